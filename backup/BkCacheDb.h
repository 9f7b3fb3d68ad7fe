#pragma once

#include "foundation/Sqlite3DB.h"

#include <QDir>
#include <QSet>
#include <QString>
#include <exception>

// The index of a cache folder of backup files. For each set fetched there (a database and its
// companions, BackupDbSets; any other file is a set of its own), by the identifier of its
// database, it keeps the backup's records of the whole set at the time (each file present or not,
// its size, time and digest), so that a set whose records have not changed is not fetched again.
// Beside them it keeps, by file identifier, the record time of each file copied; nothing is judged
// by a time alone, which misses a log rewritten within the same second. Opened on first use; every
// change of one worker's run goes into one transaction, committed by commit() or at the latest
// when the object is destroyed.
//
// An index written before sets were recorded gains their table when opened: it holds no set, and
// every set is fetched once more. What is found at the index's path is made anew only when it is
// no index of this build: a file that is no database or is damaged (cut short, written over), and a
// database of another layout (a table without its columns, a view in a table's place, a trigger,
// an object of its own), whose stores would fail for good; every set is then fetched once more. A
// folder there is set aside under a free name beside it, never deleted. An index that another
// connection holds locked is waited for a while, never taken for a broken one; when the lock
// outlasts the wait, or the file cannot be opened or written, it stays as it is and this run goes
// without it. One that is to be made anew but cannot be removed is left aside for the run.
// Whatever keeps the index from being used is written to the log once for the object's life.
//
// The index only saves work: its errors are never passed on. A failed look-up reads as "no row",
// so the set is fetched; a failed store leaves the old row, so it is fetched again next time.
class BkCacheDb {
public:
    explicit BkCacheDb(const QString &path);
    ~BkCacheDb();
    BkCacheDb(const BkCacheDb &) = delete;
    BkCacheDb &operator=(const BkCacheDb &) = delete;

    // "itunes_cache" in the data folder: the parent of the caches of chosen backups.
    static QDir cacheDir();

    QString filePath() const { return path; }
    // Opens the index (creating it when the file is missing, adding the tables an older one lacks,
    // making it anew or setting a folder aside as above) and begins the transaction. Raises when it
    // cannot be opened or created.
    void openCheck();
    // Creates the file with its tables from ":res/cache_db.sql". Raises.
    void create();
    // The stored time of a file identifier; 0 when there is none. found tells a stored 0 from no
    // row: a record can carry the time 0.
    qint64 fileDateSecs(const QString &name, bool *found = nullptr);
    void setFileDate(const QString &name, qint64 secs);
    void remove(const QString &name);
    // The records of the set whose database has this identifier, as they were when the set was
    // fetched; empty when none are stored.
    QString fetchedSet(const QString &name);
    void setFetchedSet(const QString &name, const QString &records);
    void removeFetchedSet(const QString &name);
    // The identifiers of every stored set and file.
    QSet<QString> names();
    // Commits what is pending and keeps the index open for more.
    void commit();
    // Commits what is pending and closes the file, so that it can be deleted.
    void close();

private:
    // Runs ":res/cache_db.sql" on the open connection. Raises.
    void runScriptThrow();
    // Opens the existing file; false when it is to be made anew. Raises, leaving the file as it is,
    // when it cannot be used for another reason.
    bool openReadable();
    // Writes the first failure of this object's life to the log: an index that cannot be used for
    // a reason outside the file (a read-only folder, a full disk) is kept, and said so once.
    void noteFailure(const QString &reason);
    // Opens path with the wait for a lock.
    void openThrow(int flags);
    // noteFailure for what kept this run's copies from being recorded; after a wait for another
    // connection's lock that ran out, this object goes without the index from then on.
    void noteUnrecorded(const std::exception &error);
    // The objects of the index that ":res/cache_db.sql" makes. Raises.
    static QSet<QString> referenceLayout();

    QString path;
    Sqlite3DB db;
    // The wait for a lock ran out once: this object goes without the index from then on.
    bool lockPatienceSpent = false;
    // What stands at the index's path is no usable index and could not be removed: this object
    // goes without it, and the next that can remove it makes it anew.
    bool leftAside = false;
    bool failureLogged = false;
};
