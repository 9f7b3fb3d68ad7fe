/*
 * Keeps the style sheet text in a function-local cache and hands that text to every caller.
 */
#include "StyleSheet.h"

#include <QFile>

QString getStyleSheet()
{
    static QString cache;
    // An empty resource also leaves the cache empty, so it is read again on every call.
    if (cache.isEmpty()) {
        QFile file(QStringLiteral(":style.css"));
        if (file.open(QIODevice::ReadOnly))
            cache = QString::fromLatin1(file.readAll());
    }
    return cache;
}
