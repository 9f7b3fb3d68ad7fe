#include "BackupDbCopy.h"

#include "backup/BackupFileCopy.h"

#include <QFile>
#include <QFileInfo>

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

const BackupManifest::_FileNode *backupWalNodeOf(const BackupManifest::_FileNode *node)
{
    if (!node || !node->parent)
        return nullptr;
    const QString name = node->name + QStringLiteral("-wal");
    for (const BackupManifest::_FileNode *sibling : node->parent->children) {
        if (sibling->name == name && !sibling->item.isFolder())
            return sibling;
    }
    return nullptr;
}

void copyBackupDbThrow(
    const BackupManifest &manifest, const BackupManifest::_FileNode *node, const QString &target)
{
    const QString wal = target + QStringLiteral("-wal");
    QFile::remove(wal);
    QFile::remove(target + QStringLiteral("-shm"));
    BackupFileCopy::copyIntoPlaceThrow(manifest, node, target);
    const BackupManifest::_FileNode *walNode = backupWalNodeOf(node);
    // A log the manifest lists but the folder lacks is no log: the database stands alone.
    if (walNode
        && QFileInfo::exists(MBDBParser::getBKFilePath(manifest.dir, walNode->item.backupFileName(), false)))
        BackupFileCopy::copyIntoPlaceThrow(manifest, walNode, wal);
}
