#pragma once

#include "foundation/Sqlite3DB.h"

#include <QString>
#include <functional>

// Base of the local archives of one kind of record each (contacts, calendars, notes,
// bookmarks, calls, playlists), also used as the per-device caches. A batch of changes runs
// between beginEdit and endEdit(commit).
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
    void close()
    {
        m_currentEdit = 0;
        db.close();
    }
    void ensureOpen()
    {
        if (m_keptForALock)
            reopenOnceUnlocked();
        if (!isOpened())
            open();
    }
    // Closes and removes the file with its journal and logs: a journal left by an interrupted
    // write would otherwise be rolled into the next archive made under the name. Raises when the
    // file stays.
    void deleteDbFile();

    // A lock met while the batch opens and readies the file, or begins, refuses the change.
    void beginEdit();
    // A commit that fails ends the batch, rolled back. Rolling back a closed archive does nothing.
    void endEdit(bool commit);
    // The batch open now, 0 when none is: each beginEdit opens one under a number of its own, so
    // that an archive can keep what it learns for the length of one batch.
    quint64 currentEdit() const { return m_currentEdit; }
    // Rolls back on a path that is already failing: the rollback's own failure is logged, not
    // raised, so the error that led here is the one the user sees.
    void rollbackQuietly() noexcept;

    // Opens the file at path with the wrapper's flags (1 read-only, 2 read-write, 6 creating it).
    // A lock another connection holds on it for a moment is waited for, up to a few seconds,
    // before a statement fails saying that another program is using the file. A file the system
    // lets this process read but not write opens read-only, and a change refused then says that
    // the file is read-only.
    void openFileThrow(int flags);
    // Opens the file read-write when it is made, otherwise (no file, or one of no bytes) makes it
    // with `create`, then readies it with `prepare` (the columns and one-time changes of later
    // versions). A failure after the file opened closes it again, so that the next use opens it
    // and tries again. A file not made that its place cannot make (a folder that cannot be
    // written or is gone, a full disk, a file of no bytes that is read-only) is an empty archive:
    // `create` makes it in memory, it reads no records, every change is refused with that cause,
    // and the next opening tries to make the file again.
    void openAndPrepareThrow(const std::function<void()> &create, const std::function<void()> &prepare);
    // Makes the file not made yet from a schema script among the resources and leaves it open
    // (Sqlite3DB::makeThrow: an archive another opening makes at the same moment is opened as it
    // made it). Raises the resource's or SQLite's error text; a script that fails leaves no file
    // behind.
    void createFromScriptThrow(const QString &resource);
    // Makes `change` to the open file in one transaction; whether it was made. When the place
    // cannot take a change (a read-only file or folder, a full disk, a journal that cannot be
    // made, an I/O error, no permission) the file keeps its content and gets false: the change
    // is rolled back, the log says why, and the connection goes on read-only, so that the archive
    // reads as it is and nothing is written beside a change it lacks; a change refused later
    // raises that cause, and the next opening tries again. Any other failure raises with the
    // connection closed, so that the next use opens the file and tries again. A lock another
    // connection holds past the wait is met the same way, its cause "another program is using
    // it"; being no reason to stop writing, the next beginEdit opens the file again and tries
    // the change before its batch, and so does the next ensureOpen once the lock is gone.
    bool changeOrKeepThrow(const std::function<void()> &change);
    // Runs `step` through changeOrKeepThrow unless the file has had it: the file's user_version
    // counts the steps it has had, and rises to `version` in the step's transaction. Whether the
    // file has had it.
    bool upgradeOnceThrow(int version, const std::function<void()> &step);
    // The number `countSql` selects; 0 when the archive cannot be read or made.
    qint64 countOrZero(const char *countSql);

    QString path;
    Sqlite3DB db;

private:
    void createOrStandInThrow(const std::function<void()> &create);
    // Closes an opening kept as it is for a lock once the lock is gone, so that the next use
    // opens the file again and makes the change it lacks; asked without waiting.
    void reopenOnceUnlocked();

    // This opening already reads the file as it is, and the log has said why.
    bool m_keptAsItIs = false;
    // ... because another program's lock outlasted the wait: the next batch opens the file again,
    // and any other use once the lock is gone.
    bool m_keptForALock = false;
    // The file is not there and its place cannot make it: the archive is an empty one in memory
    // that takes no change.
    bool m_standIn = false;
    quint64 m_edits = 0;
    quint64 m_currentEdit = 0;
};
