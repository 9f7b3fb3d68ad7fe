#pragma once

#include "backup/BackupDbSets.h"
#include "backup/BackupManifest.h"
#include "backup/BkCacheDb.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QThread>

class ProgressForm;

// Copies device databases of a backup, each named by where the device keeps it, into a plain
// folder under their file identifiers, decrypted, where the readers of device databases open
// them. "manifest2.db" in that folder keeps the backup's records of each set fetched, so that
// opening the same device again copies only what changed.
//
// A database comes with the files SQLite keeps beside it, each under its own identifier, and the
// set is fetched and judged as one (BackupDbSets). Where SQLite looks for them, beside the
// database's copy under its identifier, a reader places them (prepareBackupDbCopy); when a set is
// copied anew, what stood there goes with the earlier set. A database that the backup does not
// hold (not listed, listed without its backed-up file, or only its companions listed) leaves no
// copy of an earlier backup in the folder.
class LoadBkThread : public QThread {
    Q_OBJECT
public:
    // Creates dest, with its parents, when it does not exist.
    LoadBkThread(
        const BackupManifest *manifest, const QDir &dest, ProgressForm *form, QObject *parent = nullptr);

    const BackupManifest *manifest; // not owned
    // The databases a reader opens in dest, by where the device keeps them.
    QList<BackupDbSets::Path> databases;
    // Databases that only add to what a reader gives (the address book that names calls), copied
    // after the others: one that cannot be copied is left out, its reason kept in additionFailures
    // under its relative path, and the load goes on.
    QList<BackupDbSets::Path> additions;
    QHash<QString, QString> additionFailures;
    ProgressForm *form; // not owned
    QDir destDir;
    BkCacheDb cacheDb;

protected:
    void run() override;

private:
    void updateProgress(const MBDBParser::_MBDBItem &item, int total, int done);
};
