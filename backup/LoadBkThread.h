#pragma once

#include "backup/BackupDbSets.h"
#include "backup/BackupManifest.h"
#include "backup/BkCacheDb.h"

#include <QDir>
#include <QList>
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
// earlier set. A database named by where the device keeps it that the backup does not hold (not
// listed, listed without its backed-up file, or only its companions listed) leaves no copy of an
// earlier backup in the folder.
class LoadBkThread : public QThread {
    Q_OBJECT
public:
    // Creates dest, with its parents, when it does not exist.
    LoadBkThread(const BackupManifest *manifest, const QList<const BackupManifest::_FileNode *> &nodes,
        const QDir &dest, ProgressForm *form, QObject *parent = nullptr);

    const BackupManifest *manifest; // not owned
    QList<const BackupManifest::_FileNode *> nodes; // null entries are skipped
    // The databases a reader opens in dest, by where the device keeps them, after the nodes.
    QList<BackupDbSets::Path> databases;
    ProgressForm *form; // not owned
    QDir destDir;
    BkCacheDb cacheDb;

protected:
    void run() override;

private:
    // node: the listed node, or null for a database named by its path (item: its record).
    void updateProgress(
        const BackupManifest::_FileNode *node, const MBDBParser::_MBDBItem *item, int total, int done);
};
