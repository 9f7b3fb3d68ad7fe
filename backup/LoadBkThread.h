#pragma once

#include "backup/BackupManifest.h"
#include "backup/BkCacheDb.h"

#include <QDir>
#include <QList>
#include <QThread>

class ProgressForm;

// Copies the files of chosen backup nodes into a plain folder under their file identifiers,
// decrypted, where the readers of device databases open them. "manifest2.db" in that folder keeps
// the record time of each copy, so that opening the same device again copies only what changed.
class LoadBkThread : public QThread {
    Q_OBJECT
public:
    // Creates dest, with its parents, when it does not exist.
    LoadBkThread(const BackupManifest *manifest, const QList<const BackupManifest::_FileNode *> &nodes,
        const QDir &dest, ProgressForm *form, QObject *parent = nullptr);

    const BackupManifest *manifest; // not owned
    QList<const BackupManifest::_FileNode *> nodes; // null entries are skipped
    ProgressForm *form; // not owned
    QDir destDir;
    BkCacheDb cacheDb;

protected:
    void run() override;

private:
    void updateProgress(const BackupManifest::_FileNode *node, int total, int done);
};
