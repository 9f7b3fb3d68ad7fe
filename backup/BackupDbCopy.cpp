#include "BackupDbCopy.h"

#include <QFile>

QString prepareBackupDbCopy(const QDir &folder, const MBDBParser::_MBDBItem &item)
{
    return prepareBackupDbCopy(folder, item.domain.toString(), item.relativePath.toString());
}

QString prepareBackupDbCopy(const QDir &folder, const QString &domain, const QString &relativePath)
{
    const QString copy = folder.absoluteFilePath(MBDBParser::getFileHashName(domain, relativePath));
    const QString walCopy
        = folder.absoluteFilePath(MBDBParser::getFileHashName(domain, relativePath + QStringLiteral("-wal")));
    if (QFile::exists(walCopy)) {
        // A log left from an earlier opening belongs to an older copy; the backup's own goes in.
        QFile::remove(copy + QStringLiteral("-shm"));
        QFile::remove(copy + QStringLiteral("-wal"));
        QFile::copy(walCopy, copy + QStringLiteral("-wal"));
    }
    return copy;
}
