#pragma once

#include "LocalDbStat.h"
#include "foundation/ArchiveFile.h"

#include <QString>
#include <functional>

// Base of the local archives of one kind of record each (contacts, calendars, notes,
// bookmarks, calls, playlists), also used as the per-device caches. A batch of changes runs
// between beginEdit and endEdit(commit). Every failure of the file is told with the file
// (Sqlite3DB::tellFailuresWithFile).
class AbsLocalDb {
public:
    explicit AbsLocalDb(const QString &path);
    virtual ~AbsLocalDb();
    AbsLocalDb(const AbsLocalDb &) = delete;
    AbsLocalDb &operator=(const AbsLocalDb &) = delete;

    // Opens the file read-write when it exists, otherwise creates it from the class's schema;
    // raises on failure. Callers test isOpened() first.
    virtual void open() = 0;

    bool isOpened() const { return db.handle != nullptr; }
    void close() { db.close(); }
    void ensureOpen()
    {
        // An opening kept as it is for another program's lock, opened again once the lock is
        // gone, makes the change it lacks; one whose path leads to another file now, or to none,
        // opens or makes what is there.
        if (db.reopenWanted())
            close();
        if (!isOpened())
            open();
    }
    // Closes the archive and empties its file through SQLite, as a change of it
    // (ArchiveFile::emptyDatabaseThrow): another program's lock refuses it after one wait and the file
    // stays as it was; every connection to it reads no records from then on and writes into the same
    // file. Raises when the file stays as it was.
    void deleteDbFile();

    // The batch of changes of ArchiveFile::beginEdit and endEdit, the archive opened through open().
    void beginEdit() { db.beginEdit(); }
    // A commit where no batch is open opens the archive all the same: one that cannot be opened says
    // why its batch never began.
    void endEdit(bool commit);
    quint64 currentEdit() const { return db.currentEdit(); }
    void rollbackQuietly() noexcept { db.rollbackQuietly(); }

    // Opens the file read-write when it is made, otherwise (no file, one of no bytes, or one that
    // holds no table once a journal a making cut short left is played back) makes it with
    // `create`, then readies it with `prepare` (the columns and one-time changes of later
    // versions). A failure after the file opened closes it again, so that the next use opens it
    // and tries again. A file not made that its place cannot make (a folder that cannot be
    // written or is gone, a disk full or without room for its schema, a file of no bytes that is
    // read-only) is an empty archive:
    // `create` makes it in memory, it reads no records, every change is refused with that cause,
    // and the next opening tries to make the file again.
    void openAndPrepareThrow(const std::function<void()> &create, const std::function<void()> &prepare);
    // Makes the file not made yet from a schema script among the resources and leaves it open, or
    // stands in for it where its place cannot make it (Sqlite3DB::makeOrStandInThrow: an archive
    // another opening makes at the same moment is opened as it made it). Raises the resource's or
    // SQLite's error text; a script that fails leaves no file behind.
    void createFromScriptThrow(const QString &resource);
    // The connection's changeOrKeepThrow: `change` unless `needed` says the file has it, asked
    // again in the change's transaction, where an archive object of its own that opened the file at
    // the same moment may have made it meanwhile. The archive reads as it is where its place cannot
    // take the change or another program's lock (a writer's or a reader's) is in its way, which only
    // a batch waits for, and the next opening tries again. A lock being no reason to stop writing,
    // the next beginEdit opens the file again and tries the change before its batch, and so does the
    // next ensureOpen once no lock is left in the way. An empty archive that stands in for one not
    // made takes none.
    bool changeOrKeepThrow(const std::function<bool()> &needed, const std::function<void()> &change);
    // Runs `step` through changeOrKeepThrow unless the file has had it: the file's user_version
    // counts the steps it has had, and rises to `version` in the step's transaction. Whether the
    // file has had it.
    bool upgradeOnceThrow(int version, const std::function<void()> &step);
    // The number `countSql` selects; when the archive cannot be read or made, what
    // _LocalDbStat::failedCount says of its file.
    qint64 countOrUncounted(const char *countSql);

    QString path;
    ArchiveFile db;
};
