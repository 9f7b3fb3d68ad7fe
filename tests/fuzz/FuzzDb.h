#pragma once

// What the database targets share besides the mutator: a home of their own (the readers keep
// work copies and archives under the user's data folder), the resources, and an application
// object for the readers that ask for one.

#include "FuzzSupport.h"
#include "resources/Resources.h"

#include <QCoreApplication>
#include <QFile>

namespace fuzzsupport {

// Sets everything up once and returns the scratch folder.
inline QDir setUpDbTarget(const char *target)
{
    quiet();
    const QDir dir = scratch(target);
    dir.mkpath(QStringLiteral("home"));
    qputenv("HOME", QFile::encodeName(dir.absoluteFilePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.absoluteFilePath(QStringLiteral("home/.local/share"))));
    qputenv("TZ", "UTC");
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = { name, nullptr };
    new QCoreApplication(argc, argv);
    tr_initResources();
    return dir;
}

// Writes the input as the only file at path, with no log or journal of an earlier run beside it.
inline bool placeDb(const QString &path, const uint8_t *data, size_t size)
{
    for (const char *suffix : { "-wal", "-shm", "-journal" })
        QFile::remove(path + QLatin1String(suffix));
    QDir().mkpath(QFileInfo(path).path());
    return writeFile(path, data, size);
}

} // namespace fuzzsupport
