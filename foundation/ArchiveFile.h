#pragma once

// The life of a database file the application keeps for itself (an archive): made where it lies or
// stood in for where its place cannot take it, brought up to date once or read as it is, known by
// its file while kept open, emptied, held while its names are removed. The connection and its
// statements are the SQLite wrapper's (Sqlite3DB).

#include "Sqlite3DB.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class ArchiveFile : public Sqlite3DB {
public:
    ArchiveFile() = default;

    void close() override;

    // How the owner opens the file where the connection is closed (or checks that it is open), as its
    // uses do, one-time changes included; raises on failure. The batches below and an opening kept for
    // a lock use it.
    void setOpener(std::function<void()> open) { m_open = std::move(open); }

    // A batch of changes of the owner (beginBatch), the file opened through the opener and readied for
    // the change: a lock met on the way refuses the batch. An opening that the owner should open again
    // (reopenWanted, or one kept for a lock that may be gone by now) is opened again first, outside
    // every transaction only, whose work the close would take with it.
    void beginEdit();
    // Ends the latest batch (endBatch); does nothing where none is open. A commit opens the file
    // through the opener first: a failure there leaves the batch open, for the caller's rollback. A
    // rollback of a closed connection opens nothing, as opening it again would meet whatever kept its
    // batch from beginning a second time.
    void endEdit(bool commit);
    // Rolls back on a path that is already failing: the rollback's own failure is logged, not raised,
    // so the error that led here is the one the user sees.
    void rollbackQuietly() noexcept;
    // The batch open now, 0 when none is: each beginEdit opens one under a number of its own, so that
    // an owner can keep what it learns for the length of one batch.
    quint64 currentEdit() const { return m_editNumbers.empty() ? 0 : m_editNumbers.back(); }

    // Opens the database at `path` read-write when it is made, as SQLite reads it: it holds tables
    // once a journal that a change or a making cut short left beside it is played back; what an
    // emptying left undone is done then where nothing is in the way (finishEmptyingLeft). False, with
    // the connection closed, when it is not made (g_databaseNotMade, or a file that holds nothing
    // once played back): makeOrStandInThrow makes it.
    bool openIfMadeThrow(const QString &path);
    // Makes the database at `path`, one not made yet (openIfMadeThrow), with `build` (makeThrow),
    // making first the folders on the way to it that are missing below `root` (none when `root` is
    // empty): `root` itself is never made, so that a folder deleted meanwhile (a local database) is not
    // brought back by an opening. Where its place cannot make it (g_placeCannotTakeChange of the
    // failure's code, or a folder that does not exist), the connection becomes an empty stand-in,
    // `build` run on a database in memory, which reads no records and refuses every change with that
    // cause; the log says so, the folders made on the way go again, and the next opening tries to
    // make the file again. Raises where the failure had another cause, or where another opening made
    // the database meanwhile (it is no stand-in's).
    void makeOrStandInThrow(
        const QString &path, const std::function<void()> &build, const QString &root = QString());
    // Makes the database at `path`, one not made yet (openIfMadeThrow), with `build` run on this
    // connection in one transaction, and leaves the connection open on it read-write. It is made
    // where it lies, from a file of no bytes, under the write lock: a rename or a second name, which
    // some file systems refuse, is never needed. Of makings at once, the first to take the write lock
    // builds, and the others find its tables and build nothing. SQLite plays back a
    // journal that a making cut short left, and drops a log or a journal that a database removed
    // alone left beside its name, for a file of no bytes there, before anything is built. A making
    // that fails raises, with SQLite's code where SQLite met the failure (Sqlite3Error), and takes
    // what it wrote with it; the file of no bytes stays, as not made: another making may have it
    // open, and would build in a file that no longer has the name. Files an earlier way of making
    // left beside the database when it was cut short go at the start.
    void makeThrow(const QString &path, const std::function<void()> &build);

    // Makes `change` to the open file in one transaction unless `needed` says that the file has it;
    // whether the file has it now. For one-time changes of an archive's layout. `needed` is asked
    // first outside a transaction, so that a file up to date costs no write lock, and again inside
    // it, where no other writer can come between: another connection that found the change missing
    // at the same moment may have made it meanwhile. When the place cannot take a change (a
    // read-only file or folder, a full disk, a journal that cannot be made, an I/O error, no
    // permission) the file keeps its content and gets false: the change is rolled back, the log says
    // why (once per opening), and the connection goes on read-only, so that the file reads as it is
    // and nothing is written beside a change it lacks; a change refused later raises that cause.
    // Another connection's lock met anywhere in it, a writer's or a reader's (which a commit waits
    // for), is met the same way, its cause "another program is using it" (keptForALock), without a
    // wait: the next opening tries again. Only within a batch (ForChange) is the lock waited for,
    // once, holding nothing meanwhile that keeps other connections out; past the wait the batch is
    // refused in the lock's words. Any other failure raises with the connection closed, so that the
    // next use opens the file and tries again.
    bool changeOrKeepThrow(const std::function<bool()> &needed, const std::function<void()> &change);
    // This opening reads the file as it is because another program's lock outlasted the wait. A
    // change outside a transaction on it has the opener open the file again first, while a ForChange
    // lives, so that the change waits for that lock as any change does (once, and refused in the
    // lock's words past the wait), then finds the file up to date.
    bool keptForALock() const { return m_keptForALock; }
    // Whether the owner should close this opening, so that its next use opens the file again: outside
    // every transaction and batch, the path leads to another file than the one opened (device and
    // inode), to none, or to one of no bytes (g_databaseNotMade), which the next opening reads as it
    // is and makes in place where it can; a stand-in finds a file at its path; or the opening was kept
    // for a lock and no other connection now holds one that a change would wait for, a reader's
    // included (asked at once, without waiting). One system call, a stat, where no lock was met.
    bool reopenWanted() const;

    // Empties the database at `path` through SQLite, as one change of it: in one transaction that
    // holds the file's exclusive lock, every record of every table is removed (the file's own triggers
    // and other programs' left unfired), each table's numbering (sqlite_sequence) kept, so that a
    // number never names a second record; then the space is given back (VACUUM), which takes the
    // records' bytes out of the file, with no more room on the disk than the deletion's few pages.
    // With a rollback journal the lock is kept from the deletion through the VACUUM. Where the VACUUM
    // cannot run (a log writer's lock past the wait, no room), the emptying is done all the same and
    // the log says that a later opening gives the space back (openIfMadeThrow), which a mark in the
    // file tells it. The file keeps its name, its layout and its place; the change counter
    // and the schema cookie only move on, so every connection that keeps it open, of this process or
    // another program, a mapped one included, reads no records at its next statement and writes into
    // the same file. A database in write-ahead-log mode stays in it, its log copied in, which cuts the
    // file, once no reader is left on it within the wait; past it the log says that a later opening
    // copies it in. Another program's lock is waited for once, up to kLockWaitMs (the wait a
    // OneLockWait of the thread shares), and past the wait refuses the change in the words of any
    // refused change ("cannot be changed: another program is using it."), as does a file that cannot
    // be written: then the file stays as it was. A path where no database is made (g_databaseNotMade)
    // is passed over; a file that is no database (SQLITE_NOTADB) is one no program uses as one, and is
    // cut to no bytes, which the next opening makes again in place; a damaged one is refused in
    // SQLite's words and stays as it is.
    static void emptyDatabaseThrow(const QString &path);
    // Runs `remove` while holding the lock of each database at `paths` that a change would wait for
    // (a writer's, and in a file with a rollback journal a reader's too), so that no other connection
    // is inside a transaction on any of them: for removing their names, which leaves every file's
    // content as it is. Other programs' locks are waited for once in all, and past the wait refuse all
    // of them in the words of a refused change, `remove` not run. A file met under two names is held
    // once. One this process may only read is held by a read, its shared lock: in a file with a
    // rollback journal that waits for a writer's commit and keeps the next one out, though a writer
    // may have begun its changes in its own memory; in one with a write-ahead log it keeps no writer
    // out, whose commits go into the log. Not held at all are such a file that SQLite reads only once
    // a connection that may write has set it in order (a journal a writer cut short left, a log no
    // connection keeps open: no live writer's), one SQLite cannot read as a database, and one this
    // process cannot open, or a file beside which (its journal, its log, the log's index) it cannot
    // open: their locks it can neither see nor take.
    static void holdDatabasesThrow(const QStringList &paths, const std::function<void()> &remove);

protected:
    void opened() override;
    void readyForChangeThrow() override;
    // After a beginEdit or an endEdit, whether it raised or not.
    virtual void batchesChanged() { }

private:
    // While one lives, another connection's lock fails a statement at once, without a wait, and a
    // statement that fails writes no line to the log: for work that tells its outcome in its own words.
    class Unwaited {
    public:
        explicit Unwaited(ArchiveFile &db)
            : m_db(db)
            , m_logged(db.m_failuresLogged)
        {
            db.m_noLockWait = true;
            db.m_failuresLogged = false;
        }
        ~Unwaited()
        {
            m_db.m_noLockWait = false;
            m_db.m_failuresLogged = m_logged;
        }
        Unwaited(const Unwaited &) = delete;
        Unwaited &operator=(const Unwaited &) = delete;

    private:
        ArchiveFile &m_db;
        const bool m_logged;
    };

    // A connection of its own to the database at `path`, opened for a change (ForChange).
    static std::unique_ptr<ArchiveFile> openForChangeThrow(const QString &path);
    // Takes the lock a change would wait for, the exclusive one, in a transaction begun with a read.
    void holdLockThrow();
    // Readies the connection for an emptying and takes the lock (holdLockThrow): a file that cannot be
    // written refuses it; the file's triggers are off; freed pages are not zeroed, as the VACUUM after
    // drops them; with a rollback journal the lock is kept past the deletion's commit. Its caller
    // leaves the kept lock's modes on every way out (leaveKeptLock), a failure here included.
    void readyForEmptyingThrow();
    // After an emptying's deletion, or at a later opening of a file one left so: gives the space the
    // records took back to the disk (VACUUM), which takes their bytes out of the file, then drops the
    // mark that it is still to be done, and in log mode copies the log in (copyLogInOrSay). False,
    // the log saying so, where the VACUUM cannot run now (another connection's lock, no room): a
    // later opening tries again. `emptying`: called by the emptying, whose log lines it words.
    bool giveBackEmptiedSpace(bool emptying) noexcept;
    // Copies a log in and cuts it (a TRUNCATE checkpoint), saying in the log where a reader of the
    // file as it was keeps it from being done.
    void copyLogInOrSay(bool emptying);
    // At an opening: what an emptying left undone, its space not given back or its log not copied
    // in, done now where no other connection is in the way; otherwise left to a later opening.
    void finishEmptyingLeft() noexcept;
    // Runs `build` on the open, empty database in one transaction, unless it holds tables by the
    // time the write lock is taken.
    void buildWhereEmptyThrow(const std::function<void()> &build);
    // After making the database at `path` failed with `failure`: the stand-in, where the failure came
    // from the place; false where it had another cause or another opening made the database meanwhile.
    bool standInForUnmadeThrow(
        const QString &path, const std::exception &failure, const std::function<void()> &build);
    // Tries `attempt` until it returns, another connection's lock (SQLITE_BUSY) failing it at once
    // rather than waited for by SQLite: between the tries `between` may end the whole as done (true),
    // and the tries and what runs between them are one wait, in the steps of the busy handler. Past the
    // wait the last failure raises. For work that must hold nothing while it waits.
    bool retryPastLocksThrow(const std::function<void()> &attempt, const std::function<bool()> &between);

    std::function<void()> m_open;
    bool m_reopeningForChange = false;
    // The file the opening holds, as the path led to it when opened; both 0 where it led to none.
    quint64 m_device = 0;
    quint64 m_inode = 0;
    // An empty database in memory stands in for one its place cannot make.
    bool m_standIn = false;
    // This opening already reads the file as it is, and the log has said why.
    bool m_keptAsItIs = false;
    // ... because another program's lock outlasted the wait.
    bool m_keptForALock = false;
    quint64 m_edits = 0;
    // The number of each batch open now, the latest last.
    std::vector<quint64> m_editNumbers;
};

// Whether the database at `path` is still to be made: no file is there, or a file of no bytes, as
// a copy or a synchronising tool cut short leaves one. It holds nothing: SQLite reads it as a
// database without tables, and a log beside it is dropped.
bool g_databaseNotMade(const QString &path);
// Raises that the database at `path` cannot be made for the system's error `error`, met on the way
// to it (its file or a folder cannot be made), as a Sqlite3Error with g_placeCodeOfSystemError.
[[noreturn]] void g_raiseCannotMake(const QString &path, int error);

// Test seam: while set, `hook` is called with the database's path each time a making
// (ArchiveFile::makeThrow) has opened the file it is to build in, before it looks for tables in it, so
// that a test can have another connection make the database first, or make this making fail by
// raising, in one thread and in a set order. An empty hook ends it.
// Likewise `hook` is called each time an emptying (ArchiveFile::emptyDatabaseThrow) has deleted the
// records and is about to give the space they took back, so that a test can have another connection
// take the file's lock between the two.
class ArchiveFileSeam {
public:
    static void setBeforeBuilding(std::function<void(const QString &path)> hook);
    static void beforeBuilding(const QString &path);
    static void setBeforeGivingBack(std::function<void(const QString &path)> hook);
    static void beforeGivingBack(const QString &path);
};
