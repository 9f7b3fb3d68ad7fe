#pragma once

// A thin layer over SQLite's C interface: connections, statements with bound parameters,
// cursors, rows and column descriptions. Every database of the application goes through it.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringBuilder>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class Sqlite3StmtPool;

// One column of a table as PRAGMA table_info reports it. The type tests follow SQLite's own
// affinity rules for the declared type, so exactly one of them is true for any column.
class _SqliteCol {
public:
    _SqliteCol() = default;
    _SqliteCol(const QString &name, const QString &type, bool notNull, bool hasDefault, bool primaryKey);

    bool isInteger() const;
    bool isNumeric() const;
    bool isReal() const;
    bool isText() const;
    bool isBlob() const;

    QString name;
    QString type;
    bool notNull = false;
    bool hasDefault = false;
    bool primaryKey = false;
};

// A statement text and its positional parameters, bound to the "?" marks in the order added.
class Sqlite3Sql {
public:
    Sqlite3Sql() = default;
    Sqlite3Sql(const char *sql);
    Sqlite3Sql(const QString &sql);
    // Statements are often built with QString's "+" (a QStringBuilder when QT_USE_QSTRINGBUILDER).
    template <typename A, typename B>
    Sqlite3Sql(const QStringBuilder<A, B> &sql)
        : m_sql(sql)
    {
    }

    void appendSql(const QString &sql);
    void addTextParam(const QString &value);
    void addIntParam(int value);
    void addInt64Param(qint64 value);
    void addBlobParam(const QByteArray &value);
    void addNullParam();

private:
    friend class Sqlite3DB;
    friend class Sqlite3Row;
    friend class AbsDb;

    QString m_sql;
    // Each value keeps the type it was added with; binding picks the SQLite type from it.
    QVector<QVariant> m_params;
};

// One row of named values. Names are matched without regard to case, as SQL matches column
// names, so "rowid" finds a column that a table declares as ROWID.
class Sqlite3Row {
public:
    QVariant &operator[](const QString &name);
    QVariant val(const QString &name) const;

    // INSERT of the row's values into the table, leaving out the columns named in excluded.
    Sqlite3Sql insertSql(const QString &table, const QSet<QString> &excluded) const;

private:
    friend class Sqlite3Cursor;
    friend class AbsDb;
    int indexOf(const QString &name) const;
    // Indexes of the columns an INSERT names: all but the excluded ones, in any letter case.
    QVector<int> insertedColumns(const QSet<QString> &excluded) const;

    QVector<QString> m_names;
    QVector<QVariant> m_values;
};

// A prepared statement shared by the copies of one cursor; finalized with the last copy.
class Sqlite3Stmt {
public:
    Sqlite3Stmt(sqlite3_stmt *stmt, const QString &sql);
    ~Sqlite3Stmt();
    Sqlite3Stmt(const Sqlite3Stmt &) = delete;
    Sqlite3Stmt &operator=(const Sqlite3Stmt &) = delete;

    // Column index of a result name, or -1; the exact spelling first, then any letter case.
    int indexOf(const QString &name) const
    {
        const auto it = m_exact.constFind(name);
        return it != m_exact.constEnd() ? it.value() : indexOfFolded(name);
    }
    int indexOf(const char *name) const
    {
        // Readers ask for the same literal names row after row: a name met before at the same
        // address, with the same letters, takes the answer it got then, missing columns too.
        NameHit &hit = m_nameHits[(reinterpret_cast<std::uintptr_t>(name) >> 3) % m_nameHits.size()];
        if (hit.at == name && hit.name == name)
            return hit.index;
        const auto it = m_exactUtf8.find(std::string_view(name));
        const int index = it != m_exactUtf8.end() ? it->second : indexOfFolded(QString::fromUtf8(name));
        hit = { name, name, index };
        return index;
    }

    // Whether a column is the first of its name (letter case aside), the one a row keeps.
    bool firstOfName(int index) const;

    // Steps to the next row; raises with SQLite's text when the statement fails.
    bool step();
    void reset();

    sqlite3_stmt *stmt = nullptr;
    QString sql;
    // The connection's, when it was handed out (Sqlite3DB::setReadOnlyReason).
    QString readOnlyReason;
    // Whether it was handed out to begin a batch of changes (Sqlite3DB::ForChange).
    bool forChange = false;
    // Whether a failure writes its own log line (Sqlite3DB::leaveFailuresToOwner).
    bool failuresLogged = true;
    QVector<QString> names;
    bool onRow = false;
    bool finished = false;
    qint64 rowsStepped = 0;

private:
    int indexOfFolded(const QString &name) const;
    void readNames();

    // SQLite prepares a statement again after a schema change; "select *" may then name other
    // columns, so the names are read again when its count of such preparations moves.
    int m_reprepared = 0;
    QHash<QString, int> m_exact;
    QHash<QString, int> m_folded;
    // For names written as literals at the call: found without building a QString per call.
    std::vector<QByteArray> m_utf8Names;
    std::unordered_map<std::string_view, int> m_exactUtf8;
    struct NameHit {
        const char *at = nullptr;
        std::string name;
        int index = -1;
    };
    mutable std::array<NameHit, 128> m_nameHits;
};

// The rows of a query. A getter on a column the result lacks, or off a row, gives 0, empty text
// or empty bytes; values convert by SQLite's own rules.
class Sqlite3Cursor {
public:
    Sqlite3Cursor() = default;

    bool moveNext();
    int count();

    QString getText(const QString &name) const { return getText(indexOf(name)); }
    int getInt(const QString &name) const { return getInt(indexOf(name)); }
    qint64 getInt64(const QString &name) const { return getInt64(indexOf(name)); }
    QByteArray getBlob(const QString &name) const { return getBlob(indexOf(name)); }

    QString getText(const char *name) const { return getText(indexOf(name)); }
    int getInt(const char *name) const { return getInt(indexOf(name)); }
    qint64 getInt64(const char *name) const { return getInt64(indexOf(name)); }
    QByteArray getBlob(const char *name) const { return getBlob(indexOf(name)); }

    QString getText(int index) const;
    int getInt(int index) const;
    qint64 getInt64(int index) const;
    QByteArray getBlob(int index) const;
    // Whether the value is NULL, which the getters above read as 0 or empty; also off a row.
    bool isNull(const char *name) const { return isNull(indexOf(name)); }
    bool isNull(int index) const;
    // The position the getters by name find a column at, or -1; known once a row is read. A loop
    // over many rows and columns looks its columns up once and reads by position.
    int columnIndex(const char *name) const { return indexOf(name); }

    Sqlite3Row getRow() const;

private:
    friend class Sqlite3DB;
    explicit Sqlite3Cursor(std::shared_ptr<Sqlite3Stmt> stmt)
        : m_stmt(std::move(stmt))
    {
    }

    int indexOf(const QString &name) const { return m_stmt && m_stmt->onRow ? m_stmt->indexOf(name) : -1; }
    int indexOf(const char *name) const
    {
        return m_stmt && m_stmt->onRow && name ? m_stmt->indexOf(name) : -1;
    }
    bool readable(int index) const;

    std::shared_ptr<Sqlite3Stmt> m_stmt;
};

// A failure SQLite reported, in the words the user reads, with SQLite's extended result code: by
// the time a caller tells causes apart, the connection's own code may speak of a later statement
// (the rollback that ends a refused commit sets it back to 0).
class Sqlite3Error : public std::runtime_error {
public:
    Sqlite3Error(const QString &text, int code);
    int code() const { return m_code; }

private:
    int m_code;
};

// One connection. Transactions nest: only the outermost commit ends the transaction, while a
// rollback at any depth discards all of it, so a caller's rollback also undoes nested work
// whose own begin was never closed. The levels around a rollback are ended with it: until each has
// ended, its changes and its commit raise, as within a batch SQLite ended after an error. An
// outermost commit that fails ends the transaction too, rolled back: the next batch is saved or
// refused on its own.
class Sqlite3DB {
public:
    Sqlite3DB() = default;
    virtual ~Sqlite3DB();
    Sqlite3DB(const Sqlite3DB &) = delete;
    Sqlite3DB &operator=(const Sqlite3DB &) = delete;

    // flags: 1 read-only, 2 read-write on an existing file, 6 read-write creating a missing file.
    // A lock another connection holds on the file for a moment is waited for, up to kLockWaitMs,
    // before a statement fails. A file the system lets this process read but not write, opened for
    // changes, opens read-only with that as its read-only reason.
    void openThrow(const QString &path, int flags);
    // Read-only on a file nothing changes while it is open, leaving no file beside it: no
    // journal, and for a database in write-ahead-log mode no "-wal" or "-shm" (what a WAL file
    // left beside it holds is not read). For databases in a user's backup folder.
    void openImmutableThrow(const QString &path);
    void close();

    Sqlite3Cursor queryThrow(const Sqlite3Sql &sql);
    void executeThrow(const Sqlite3Sql &sql);
    qint64 lastInsertId() const;
    // Runs a script of one or more statements; 0 on success, else SQLite's code with its text
    // in error. Never raises.
    int exec(const QString &sql, QString &error);

    // Takes the write lock at the start of the outermost transaction, where a lock another
    // connection holds is waited for: a deferred transaction that has read first would be refused
    // the lock at its first change without any wait, as SQLite avoids a deadlock. On a read-only
    // connection it begins all the same, and the first change is refused. Within a transaction that
    // SQLite ended after an error, it raises, as the commit of that transaction does.
    void beginTran();
    void commitTran();
    void rollbackTran();
    // The levels of transaction open on the connection: 0 outside a transaction.
    int tranDepth() const { return m_tranDepth; }
    // Rolls back as rollbackTran does, and ends every level above `depth` with it: the end of a batch
    // begun at that depth, whose nested work may have left a level of its own unclosed.
    void rollbackTranTo(int depth);

    // A batch of changes of an archive's owner, begun at the depth the connection is at; batches
    // nest, and the connection keeps the depth each began at, whichever object began it. endBatch ends
    // the latest: a rollback ends every level above its beginning, and so does a commit, which saves
    // what the levels held where the batch is the outermost, saying so in the log of a level nested
    // work left unclosed. A commit of a batch whose transaction ended before (a rollback within it,
    // an error SQLite ended it with, a close) raises that nothing was saved. An end without a batch
    // does nothing.
    void beginBatch();
    void endBatch(bool commit);
    // The batches begun and not yet ended.
    int batches() const { return int(m_batchDepths.size()); }

    // The transaction of one call that writes on its own or within a caller's batch: begun when
    // made, ended by commit(). A call that fails before its commit, and that began the outermost
    // transaction, ends it here, rolled back without raising, so that the connection, which lives
    // on, is not left inside it: later changes would only nest, be reported saved and be thrown
    // away at the close; a rollback that fails closes the connection, as after a refused commit.
    // Within a caller's batch what the call wrote is left to the batch's end, and the batch is as
    // deep as the call found it, so that the batch's commit is still the one that saves.
    class Transaction {
    public:
        explicit Transaction(Sqlite3DB &db);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;
        void commit();

    private:
        Sqlite3DB &m_db;
        // The depth it found: 0 when it began the outermost transaction.
        const int m_depth;
        bool m_open = true;
    };

    // While one lives, the connection is opened and readied for a batch of changes: those
    // statements (reads among them) are part of the change, and a lock another program holds past
    // the wait refuses the change in the words of one ("cannot be changed"), whatever statement
    // met it. It lasts across a close and a new open of the connection.
    class ForChange {
    public:
        explicit ForChange(Sqlite3DB &db)
            : m_db(db)
            , m_was(db.m_forChange)
        {
            db.m_forChange = true;
        }
        ~ForChange() { m_db.m_forChange = m_was; }
        ForChange(const ForChange &) = delete;
        ForChange &operator=(const ForChange &) = delete;

    private:
        Sqlite3DB &m_db;
        const bool m_was;
    };

    // Why a connection opened read-only was opened so although changes were wanted (the file or
    // its place cannot take them): a change it refuses raises this text instead of SQLite's
    // "attempt to write a readonly database". Cleared by close().
    void setReadOnlyReason(const QString &reason);
    QString readOnlyReason() const { return m_readOnlyReason; }

    // How long a statement waits for another connection's lock, in all, before it fails.
    static constexpr int kLockWaitMs = 5000;
    // While one lives, the connections that a thread uses share one wait for other connections'
    // locks: kLockWaitMs in all, after which a statement that meets a lock fails at once. For one user
    // action that reads several files through connections of their own (the counts of a local
    // database), so that another program holding them all costs the action one wait, not one per
    // file. One made while another lives on the same thread is part of that one's wait.
    class OneLockWait {
    public:
        OneLockWait();
        ~OneLockWait();
        OneLockWait(const OneLockWait &) = delete;
        OneLockWait &operator=(const OneLockWait &) = delete;

    private:
        friend class Sqlite3DB;
        const bool m_outermost;
        int m_waitedMs = 0;
    };
    // From now on until the connection closes, a wait that ran out once is not waited again: every
    // later statement that meets a lock fails at once. For a file that only saves work, where one
    // run would otherwise wait as long again at every statement.
    void waitForLocksOnce() { m_waitOnce = true; }
    // From now on until the connection closes, a statement that fails is not written to the log:
    // for an owner that tells its failures itself, once, in its own words, where every statement
    // of a run would otherwise add a line for the same cause.
    void leaveFailuresToOwner() { m_failuresLogged = false; }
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
    // once; one that cannot be written, or that SQLite cannot read as a database, is held as far as it
    // can be read, or not at all.
    static void holdDatabasesThrow(const QStringList &paths, const std::function<void()> &remove);
    // Whether a wait for another connection's lock ran out since the connection was opened.
    bool lockWaitRanOut() const { return m_lockWaitRanOut; }
    // SQLite's extended result code of a failure raised on this connection: the one it carries,
    // else (a caller that raised exec's text) the connection's own.
    int failureCode(const std::exception &failure) const;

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
    // This opening reads the file as it is because another program's lock outlasted the wait.
    bool keptForALock() const { return m_keptForALock; }
    // How the owner opens the file again for a change: it closes the connection and opens it as its
    // uses do, one-time changes included, while a ForChange lives. A change outside a transaction on an
    // opening kept for a lock runs it first, so that the change waits for that lock as any change does
    // (once, and refused in the lock's words past the wait), then finds the file up to date.
    void setReopenForChange(std::function<void()> reopen) { m_reopenForChange = std::move(reopen); }
    // Whether the owner should close this opening, so that its next use opens the file again: outside
    // every transaction and batch, the path leads to another file than the one opened (device and
    // inode), to none, or to one of no bytes (g_databaseNotMade), which the next opening reads as it
    // is and makes in place where it can; a stand-in finds a file at its path; or the opening was kept
    // for a lock and no other connection now holds one that a change would wait for, a reader's
    // included (asked at once, without waiting). One system call, a stat, where no lock was met.
    bool reopenWanted() const;

    QList<_SqliteCol> tbCols(const QString &table);
    QHash<QString, _SqliteCol> tbInfo(const QString &table);
    // The names of the database's tables, as created.
    QStringList tableNames();

    // The raw connection, null while closed; handed to SQLite's own functions
    // (sqlite3_exec, sqlite3_create_function_v2).
    sqlite3 *handle = nullptr;

private:
    // While one lives, another connection's lock fails a statement at once, without a wait, and a
    // statement that fails writes no line to the log: for work that tells its outcome in its own words.
    class Unwaited {
    public:
        explicit Unwaited(Sqlite3DB &db)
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
        Sqlite3DB &m_db;
        const bool m_logged;
    };

    // A connection of its own to the database at `path`, opened for a change and inside a transaction
    // that holds its exclusive lock, its triggers off. When `emptying`, a file that cannot be written
    // refuses it, and the connection is readied for deleting and a VACUUM after (emptyDatabaseThrow);
    // otherwise it is held as far as it can be read, or not at all (null).
    static std::unique_ptr<Sqlite3DB> holdThrow(const QString &path, bool emptying);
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
    std::shared_ptr<Sqlite3Stmt> prepareThrow(const Sqlite3Sql &sql);
    // Within a batch that ended before its commit: nothing of it is open any more in SQLite.
    bool batchEnded() const;
    // Before a change outside a transaction: an opening kept for a lock is opened again by its owner
    // (setReopenForChange).
    void readyForChangeThrow();
    void runThrow(const char *sql);
    [[noreturn]] void raise(const QString &what) const;
    // Ends the transaction on a road that is already failing, without raising.
    void rollbackOrClose() noexcept;
    // SQLite's busy handler: nonzero to try again.
    static int waitForLock(void *connection, int tries);

    int m_tranDepth = 0;
    // The depth each batch open now began at, the latest last.
    std::vector<int> m_batchDepths;
    QString m_path;
    // The file the opening holds, as the path led to it when opened; both 0 where it led to none.
    quint64 m_device = 0;
    quint64 m_inode = 0;
    // An empty database in memory stands in for one its place cannot make.
    bool m_standIn = false;
    bool m_waitOnce = false;
    bool m_lockWaitRanOut = false;
    // Another connection's lock fails a statement at once, without a wait.
    bool m_noLockWait = false;
    bool m_failuresLogged = true;
    QString m_readOnlyReason;
    bool m_forChange = false;
    std::function<void()> m_reopenForChange;
    bool m_reopeningForChange = false;
    // This opening already reads the file as it is, and the log has said why.
    bool m_keptAsItIs = false;
    // ... because another program's lock outlasted the wait.
    bool m_keptForALock = false;
    // Statements no cursor holds any more, kept reset for the next use of the same text: loops
    // that run one statement per record would otherwise spend most of their time preparing it.
    std::shared_ptr<Sqlite3StmtPool> m_pool;
};

// What keeps a database file's place from taking a change, by SQLite's extended result code, in
// words the user can act on ("the disk is full"); empty where the code says nothing of the place (a
// lock, a damaged file, a statement the file refuses).
QString g_placeCannotTakeChange(int code);
// The one sentence a change a file's place refused is told in: the file and the cause, as
// g_placeCannotTakeChange gives it ("<file> cannot be changed: the disk is full.").
QString g_cannotBeChangedText(const QString &file, const QString &cause);
// Whether the database at `path` is still to be made: no file is there, or a file of no bytes, as
// a copy or a synchronising tool cut short leaves one. It holds nothing: SQLite reads it as a
// database without tables, and a log beside it is dropped.
bool g_databaseNotMade(const QString &path);
// The extended result code SQLite gives the cause of the system's error `error` (errno) met on a
// file's place, which g_placeCannotTakeChange tells in words: a full disk, a folder that cannot be
// written; SQLITE_NOTFOUND where it says nothing of the place.
int g_placeCodeOfSystemError(int error);
// The cause of the system's error `error` met on a file's place in the words a refused change of a
// database uses (g_placeCannotTakeChange), else in the system's own words.
QString g_systemErrorCause(int error);
// Raises that the database at `path` cannot be made for the system's error `error`, met on the way
// to it (its file or a folder cannot be made), as a Sqlite3Error with g_placeCodeOfSystemError.
[[noreturn]] void g_raiseCannotMake(const QString &path, int error);

// Test seam: while set, `hook` is called with the database's path each time a making
// (Sqlite3DB::makeThrow) has opened the file it is to build in, before it looks for tables in it, so
// that a test can have another connection make the database first, or make this making fail by
// raising, in one thread and in a set order. An empty hook ends it.
// Likewise `hook` is called each time an emptying (Sqlite3DB::emptyDatabaseThrow) has deleted the
// records and is about to give the space they took back, so that a test can have another connection
// take the file's lock between the two.
class Sqlite3DBSeam {
public:
    static void setBeforeBuilding(std::function<void(const QString &path)> hook);
    static void beforeBuilding(const QString &path);
    static void setBeforeGivingBack(std::function<void(const QString &path)> hook);
    static void beforeGivingBack(const QString &path);
};

// Refuses a database file that lacks tables its reader needs, in words a user can act on: the
// file, what it should be ("message database") and the tables missing. Without it the first
// query to reach a missing table would fail with SQLite's own text.
[[noreturn]] void g_raiseMissingTables(const QString &file, const QString &kind, const QStringList &missing);
