#include "BackupFileCopy.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

QString BackupFileCopy::componentName(const BackupManifest::_FileNode *node, const QString &cleaned)
{
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String(".."))
        return node->item.backupFileName();
    return cleaned;
}

void BackupFileCopy::copyIntoPlaceThrow(const BackupManifest &manifest, const BackupManifest::_FileNode *node,
    const QString &target, void *context, BackupManifest::CopyProgress progress)
{
    const QString partial = target + QStringLiteral(".tr-partial");
    try {
        manifest.copyFile(node, partial, context, progress);
    } catch (const std::exception &) {
        QFile::remove(partial);
        throw;
    }
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(partial);
        throw std::runtime_error(
            BackupManifest::tr("can not create %1. %2").arg(target, reason).toUtf8().toStdString());
    }
}
