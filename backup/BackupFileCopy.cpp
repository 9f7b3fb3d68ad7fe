/*
 * Helpers for workers copying backup files: a usable path component for a node, and a copy that is
 * written to a staged temporary beside the target and committed over it only when complete.
 */
#include "BackupFileCopy.h"

#include "foundation/ErrorText.h"
#include "foundation/StagedFile.h"

#include <QDir>
#include <QFileInfo>
#include <exception>
#include <stdexcept>

QString BackupFileCopy::componentName(const BackupManifest::_FileNode *node, const QString &cleaned)
{
    // For example, a node whose name cleans to ".." is written under its record's file identifier
    // instead.
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String(".."))
        return node->item.backupFileName();
    return cleaned;
}

void BackupFileCopy::copyIntoPlaceThrow(const BackupManifest &manifest, const BackupManifest::_FileNode *node,
    const QString &target, void *context, BackupManifest::CopyProgress progress)
{
    // A null node copies nothing and raises nothing.
    if (node)
        copyIntoPlaceThrow(manifest, node->item, target, context, progress);
}

void BackupFileCopy::copyIntoPlaceThrow(const BackupManifest &manifest, const MBDBParser::_MBDBItem &item,
    const QString &target, void *context, BackupManifest::CopyProgress progress)
{
    // The target's folder is made first, since the staged temporary is created beside the target.
    QDir().mkpath(QFileInfo(target).absolutePath());
    StagedFile staged(target);
    if (!staged.open())
        throw std::runtime_error(BackupManifest::tr("can not create %1. %2")
                                     .arg(target, staged.errorString())
                                     .toUtf8()
                                     .toStdString());
    // The copy writes the file by its path; what it raises leaves the temporary to the destructor.
    try {
        manifest.copyItemThrow(item, staged.temporaryPath(), context, progress);
    } catch (const std::exception &e) {
        // The user knows the file by the target's name, not by the temporary's.
        QString text = g_errorText(e);
        // Only std::exception is caught; its text is raised again with every occurrence of the
        // temporary's path replaced by the target's.
        g_raise(text.replace(staged.temporaryPath(), target));
    }
    if (!staged.commit())
        throw std::runtime_error(BackupManifest::tr("can not create %1. %2")
                                     .arg(target, staged.errorString())
                                     .toUtf8()
                                     .toStdString());
}
