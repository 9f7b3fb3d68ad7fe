#include "LocalCopy.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace {

void copyOne(const QString &from, const QString &to)
{
    QFile::remove(to);
    QFile source(from);
    if (!source.copy(to))
        throw std::runtime_error(
            QStringLiteral("create %1 error. %2").arg(to, source.errorString()).toUtf8().toStdString());
    // A copy keeps the mode of the user's file, which may forbid writing.
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

bool copyLocalDbWithCompanions(const QString &sourcePath, const QString &copyPath)
{
    const QFileInfo source(sourcePath);
    if (!source.isFile())
        return false;
    copyOne(sourcePath, copyPath);
    for (const char *suffix : { "-wal", "-shm" }) {
        const QString companion = sourcePath + QLatin1String(suffix);
        if (QFileInfo(companion).isFile())
            copyOne(companion, copyPath + QLatin1String(suffix));
        else
            QFile::remove(copyPath + QLatin1String(suffix));
    }
    return true;
}
