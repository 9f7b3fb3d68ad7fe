#pragma once

// For tests that link the backup and shell libraries.

#include "backup/BackupManifest.h"
#include "backup/BkCacheDb.h"
#include "backup/ITunesCacheSMSThread.h"
#include "common/TestSupport.h"
#include "shell/ProgressForm.h"

#include <QStringList>

namespace testsupport {

// Caches a backup's messages into the backup's cache folder in the data folder, as a job that reads
// or changes the backup does first; false when the backup cannot be read or cached.
inline bool cacheBackup(const QString &backupFolder, const QString &password)
{
    try {
        BackupManifest backup(backupFolder);
        backup.readManifestInfo();
        if (backup.info.isEncrypted && !backup.setPasscodeNoUIThrow(password))
            return false;
        backup.parseInfo();
        ProgressForm form { QString() };
        ITunesCacheSMSThread cache(backup, form);
        return form.runWorker(cache);
    } catch (const std::exception &) {
        return false;
    }
}

// The entries below the cache folder of a backup in the data folder, by their relative paths,
// sorted: taken before and after a job, they show what the job left there.
inline QStringList cacheEntries(const QString &backupFolder)
{
    QStringList entries
        = folderState(BkCacheDb::cacheDir().absoluteFilePath(BackupManifest(backupFolder).dirPathMd5()))
              .keys();
    entries.sort();
    return entries;
}

// The entries below the cache folder of a backup that were not among `before`: what a job left
// there. (A reader of a cached database may take a companion away, which SQLite does by itself.)
inline QStringList cacheEntriesAdded(const QString &backupFolder, const QStringList &before)
{
    QStringList added = cacheEntries(backupFolder);
    for (const QString &entry : before)
        added.removeAll(entry);
    return added;
}

} // namespace testsupport
