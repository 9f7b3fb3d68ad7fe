#pragma once

#include "foundation/Sqlite3DB.h"

#include <QDir>
#include <QString>

// The index of a cache folder of backup files: for each backup file copied there, by its file
// identifier, the modification time its record had when it was copied, so that a file whose record
// has not changed is not copied again. Opened on first use; every change of one worker's run goes
// into one transaction, committed by commit() or at the latest when the object is destroyed.
//
// The index only saves work: its errors are never passed on. A failed look-up reads as "no row",
// so the file is copied; a failed store leaves the old row, so it is copied again next time.
class BkCacheDb {
public:
    explicit BkCacheDb(const QString &path);
    ~BkCacheDb();
    BkCacheDb(const BkCacheDb &) = delete;
    BkCacheDb &operator=(const BkCacheDb &) = delete;

    // "itunes_cache" in the data folder: the parent of the caches of chosen backups.
    static QDir cacheDir();

    QString filePath() const { return path; }
    // Opens the index (creating it when the file is missing) and begins the transaction. Raises
    // when it cannot be opened or created.
    void openCheck();
    // Creates the file with its table from ":res/cache_db.sql". Raises.
    void create();
    // The stored time of a file identifier; 0 when there is none. found tells a stored 0 from no
    // row: a record can carry the time 0.
    qint64 fileDateSecs(const QString &name, bool *found = nullptr);
    void setFileDate(const QString &name, qint64 secs);
    void remove(const QString &name);
    // Commits what is pending and keeps the index open for more.
    void commit();
    // Commits what is pending and closes the file, so that it can be deleted.
    void close();

private:
    QString path;
    Sqlite3DB db;
};
