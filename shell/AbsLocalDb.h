#pragma once

#include "foundation/Sqlite3DB.h"

#include <QString>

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
    void close() { db.close(); }
    void ensureOpen()
    {
        if (!isOpened())
            open();
    }
    // Closes and removes the file with its journal and logs: a journal left by an interrupted
    // write would otherwise be rolled into the next archive made under the name. Raises when the
    // file stays.
    void deleteDbFile();

    void beginEdit();
    void endEdit(bool commit);
    // Rolls back on a path that is already failing: the rollback's own failure is logged, not
    // raised, so the error that led here is the one the user sees.
    void rollbackQuietly() noexcept;

    // Creates the missing file from a schema script among the resources and leaves it open.
    // Raises the resource's or SQLite's error text; a script that fails leaves no file behind.
    void createFromScriptThrow(const QString &resource);
    // The number `countSql` selects; 0 when the archive cannot be read or made.
    qint64 countOrZero(const char *countSql);

    QString path;
    Sqlite3DB db;
};
