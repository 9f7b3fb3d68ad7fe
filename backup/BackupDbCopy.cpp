#include "BackupDbCopy.h"

#include <QFile>

QString prepareBackupDbCopy(const QDir &folder, const MBDBParser::_MBDBItem &item)
{
    const QString copy = folder.absoluteFilePath(item.backupFileName());
    const QString walCopy = folder.absoluteFilePath(MBDBParser::getFileHashName(
        item.domain.toString(), item.relativePath.toString() + QStringLiteral("-wal")));
    if (QFile::exists(walCopy)) {
        // A log left from an earlier opening belongs to an older copy; the backup's own goes in.
        QFile::remove(copy + QStringLiteral("-shm"));
        QFile::remove(copy + QStringLiteral("-wal"));
        QFile::copy(walCopy, copy + QStringLiteral("-wal"));
    }
    return copy;
}
