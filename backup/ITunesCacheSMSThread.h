#pragma once

#include "backup/BackupDbSets.h"
#include "backup/BackupManifest.h"
#include "backup/BkCacheDb.h"
#include "foundation/AddressBookLeftOut.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QThread>
#include <functional>

class ProgressForm;

// Copies a backup's message folder ("Library/SMS") and address-book folder ("Library/AddressBook")
// into "file-relay/var/mobile/Library" of a cache folder, decrypted, where the message readers find
// them as on the device. The index "manifest.db" beside them keeps the backup's records of each
// file and set copied, so that a later run copies only what changed.
//
// A database and the files SQLite keeps beside it (DbCompanions) are fetched and judged as one set
// (BackupDbSets), their copies placed beside the database's under its name, a journal rolled back
// there. What the backup no longer lists goes from the copied trees, so that the readers see what
// a fresh cache would show.
//
// A device's cache folder also holds that device's other caches: a failed or cancelled run removes
// only what it manages (the index and the two copied trees), so that the next run starts afresh
// without taking anything else with it.
class ITunesCacheSMSThread : public QThread {
    Q_OBJECT
public:
    // The cache of a chosen backup: "itunes_cache/<dirPathMd5>" in the data folder.
    ITunesCacheSMSThread(BackupManifest &manifest, ProgressForm &form, QObject *parent = nullptr);
    ITunesCacheSMSThread(
        BackupManifest &manifest, const QDir &cache, ProgressForm &form, QObject *parent = nullptr);

    QDir cacheDir() const { return cacheFolder; }

    BackupManifest *manifest; // not owned
    ProgressForm *form; // not owned
    QDir cacheFolder;
    BkCacheDb cacheIndex;
    // Set by a caller that goes on without the copies and tells why itself: a failure (no message
    // folder, a copy that cannot be made) is handed to it on the worker thread instead of shown,
    // and the form ends as after a success. A cancel still ends the form as a cancel.
    std::function<void(const QString &reason)> failed;
    // The files of the address-book folder the last run could not copy, as the names and photos
    // they would have given the messages, with the reason.
    AddressBookLeftOut leftOut;

protected:
    void run() override;

private:
    // Copies a node into target, a folder with everything below it; returns the name it has there.
    // Raises the cancel integer, or what the copy raises.
    QString copy(const BackupManifest::_FileNode *node, const QDir &target);
    void report(const BackupManifest::_FileNode *node);
    // A set copied into folder as name and beside it; cachedNames: the names of the files in
    // folder. A journal fetched is rolled back there, so that the readers that only read see the
    // committed rows. Raises what the copy raises.
    void copySet(const BackupDbSets::Listed &set, const QDir &folder, const QString &name,
        const QSet<QString> &cachedNames);
    // Shows the reason through the form, or hands it to `failed`.
    void fail(const QString &reason);
    static void removeEntry(const QFileInfo &entry);
    // Removes the index and the copied trees.
    void discard();

    // The identifiers of the files of this run's sets: the index forgets the others.
    QSet<QString> fetched;
    // Set while the address-book folder is copied.
    bool additions = false;
};
