#pragma once

#include "backup/BackupManifest.h"
#include "backup/BkCacheDb.h"

#include <QDir>
#include <QList>
#include <QStringList>
#include <QThread>

class ProgressForm;

// Copies the files of chosen backup nodes into a plain folder under their file identifiers,
// decrypted, where the readers of device databases open them. "manifest2.db" in that folder keeps
// the record time of each copy, so that opening the same device again copies only what changed.
//
// A database comes with the files SQLite keeps beside it, each under its own identifier, and the
// set is fetched and judged as one (BackupDbSets); a listed companion stands for its database's
// set. Where SQLite looks for them, beside the database's copy under its identifier, a reader
// places them (prepareBackupDbCopy); when a set is copied anew, what stood there goes with the
// earlier set.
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
    // The names of a database's copy and of its companions' copies, in the order of
    // BackupDbSets::kCompanionSuffixes.
    static QStringList copyNames(const BackupManifest::_FileNode *database);
    void updateProgress(const BackupManifest::_FileNode *node, int total, int done);
};
