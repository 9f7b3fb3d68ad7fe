/*
 * Each call creates "temp" under the data folder if it is missing, makes it owner-only again, and
 * returns it.
 */
#include "PrivateTemp.h"

#include "foundation/DataFolders.h"

#include <QFile>
#include <sys/stat.h>

QDir g_privateTempDir()
{
    const QString path = g_dataSaveDir().filePath(QStringLiteral("temp"));
    const QByteArray native = QFile::encodeName(path);
    ::mkdir(native.constData(), 0700);
    ::chmod(native.constData(), 0700);
    return QDir(path);
}
