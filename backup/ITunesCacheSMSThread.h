#pragma once

#include "backup/BackupManifest.h"
#include "backup/BkCacheDb.h"

#include <QDir>
#include <QThread>

class ProgressForm;

// Copies a backup's message folder ("Library/SMS") and address-book folder ("Library/AddressBook")
// into "file-relay/var/mobile/Library" of a cache folder, decrypted, where the message readers find
// them as on the device. The index "manifest.db" beside them keeps the record time of each file
// copied, so that a later run copies only what changed.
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

protected:
    void run() override;

private:
    // Raises the cancel integer, or what the copy raises.
    void copy(const BackupManifest::_FileNode *node, const QDir &target);
    // Removes the index and the copied trees.
    void discard();
};
