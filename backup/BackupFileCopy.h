#pragma once

#include "backup/BackupManifest.h"

#include <QString>

// What the workers that copy backup files out share: file names made of backup nodes, and copies
// that appear at their destination only once complete.
class BackupFileCopy {
public:
    BackupFileCopy() = delete;

    // A node's name after cleaning, usable as one path component: a name that cleans to nothing,
    // "." or ".." would write into the target folder itself or above it, so it gives way to the
    // record's file identifier.
    static QString componentName(const BackupManifest::_FileNode *node, const QString &cleaned);

    // The node's backed-up file (decrypted as BackupManifest::copyFile does) written to a
    // temporary file beside target and renamed over it when complete: a failed or interrupted copy
    // never leaves a half file under the real name, nor destroys a good one there. Raises what the
    // copy raises, and when the rename fails.
    static void copyIntoPlaceThrow(const BackupManifest &manifest, const BackupManifest::_FileNode *node,
        const QString &target, void *context = nullptr, BackupManifest::CopyProgress progress = nullptr);
    static void copyIntoPlaceThrow(const BackupManifest &manifest, const MBDBParser::_MBDBItem &item,
        const QString &target, void *context = nullptr, BackupManifest::CopyProgress progress = nullptr);
};
