#include "ArchiveFile.h"

#include "DbCompanions.h"
#include "ErrorText.h"
#include "StagedFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QScopeGuard>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether no other connection holds a lock on the file that a change would wait for, a reader's
// included; asked at once, without waiting, on a connection of its own without a busy handler.
// EXCLUSIVE: in a file with a rollback journal a reader keeps a commit out as a writer does, and
// IMMEDIATE would pass it; in one with a write-ahead log a commit waits for no reader, and SQLite
// takes EXCLUSIVE as IMMEDIATE there.
bool noLockInTheWay(const QString &path)
{
    sqlite3 *probe = nullptr;
    const bool free
        = sqlite3_open_v2(QFile::encodeName(path).constData(), &probe, SQLITE_OPEN_READWRITE, nullptr)
            == SQLITE_OK
        && sqlite3_exec(probe, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (free)
        sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(probe);
    return free;
}

} // namespace

void ArchiveFile::close()
{
    Sqlite3DB::close();
    m_keptAsItIs = false;
    m_keptForALock = false;
    m_standIn = false;
    m_device = 0;
    m_inode = 0;
}

void ArchiveFile::opened()
{
    struct stat info;
    const bool there = ::stat(QFile::encodeName(m_path).constData(), &info) == 0;
    m_device = there ? quint64(info.st_dev) : 0;
    m_inode = there ? quint64(info.st_ino) : 0;
}

void ArchiveFile::readyForChangeThrow()
{
    if (!m_keptForALock || !m_open || m_reopeningForChange)
        return;
    m_reopeningForChange = true;
    const auto done = qScopeGuard([this] { m_reopeningForChange = false; });
    const ForChange forChange(*this);
    close();
    m_open();
}

void ArchiveFile::beginEdit()
{
    const ForChange forChange(*this);
    const int before = batches();
    const auto counted = qScopeGuard([this, before] {
        // A batch that failed to begin within another is numbered too: its end takes its own number.
        if (batches() > before)
            m_editNumbers.push_back(++m_edits);
        batchesChanged();
    });
    // The lock that kept this opening from bringing the file up to date may be gone by now: a
    // fresh opening tries that first, so that the batch is not refused for a lock of the past. Never
    // within a batch, whose transaction the close would take with it.
    if (tranDepth() == 0 && ((m_keptForALock && sqlite3_get_autocommit(handle)) || reopenWanted()))
        close();
    if (m_open)
        m_open();
    beginBatch();
}

void ArchiveFile::endEdit(bool commit)
{
    const int before = batches();
    if (before == 0)
        return;
    const auto counted = qScopeGuard([this, before] {
        if (batches() < before && !m_editNumbers.empty())
            m_editNumbers.pop_back();
        batchesChanged();
    });
    if (commit && m_open)
        m_open();
    endBatch(commit);
}

void ArchiveFile::rollbackQuietly() noexcept
{
    try {
        endEdit(false);
    } catch (const std::exception &e) {
        qWarning() << "rollback:" << g_errorText(e);
    }
}

bool ArchiveFile::retryPastLocksThrow(
    const std::function<void()> &attempt, const std::function<bool()> &between)
{
    for (int tries = 0;; ++tries) {
        m_noLockWait = true;
        const auto restore = qScopeGuard([this] { m_noLockWait = false; });
        try {
            attempt();
            return true;
        } catch (const Sqlite3Error &e) {
            if ((e.code() & 0xff) != SQLITE_BUSY)
                throw;
            if (between())
                return false;
            m_noLockWait = false;
            if (!waitForLock(this, tries))
                throw;
        }
    }
}

bool ArchiveFile::changeOrKeepThrow(const std::function<bool()> &needed, const std::function<void()> &change)
{
    const auto keepAsItIs = [this](const QString &cause, const QString &detail) {
        if (m_readOnlyReason.isEmpty())
            m_readOnlyReason = g_cannotBeChangedText(m_path, cause);
        if (!m_keptAsItIs) {
            qWarning().noquote() << QStringLiteral("%1: read as it is until a later opening can "
                                                   "change it: %2 (%3)")
                                        .arg(QDir::toNativeSeparators(m_path), cause, detail);
        }
        m_keptAsItIs = true;
        return false;
    };
    // Read-only from here on: a write would go in beside records the change has not reached, and a
    // later step would count this one as made.
    // Opened read-write all the same: SQLite settles a hot journal that another connection is removing
    // under its wait only where it may write, and a read-only connection is refused such a read at once.
    const auto readOnlyAsItIs = [this, &keepAsItIs](const QString &cause, const QString &detail) {
        const QString path = m_path;
        openThrow(path, 2);
        runThrow("PRAGMA query_only=1");
        m_readOnlyReason.clear();
        return keepAsItIs(cause, detail);
    };
    // A stand-in is made as the file would be, and takes none.
    if (m_standIn)
        return !needed();
    // This opening reads the file as it is already, and has said why: its later steps wait for the
    // next opening too.
    if (m_keptAsItIs)
        return false;
    if (sqlite3_db_readonly(handle, "main") == 1)
        return keepAsItIs(g_placeCannotTakeChange(SQLITE_READONLY), QStringLiteral("opened read-only"));
    QString detail;
    bool result = true;
    // Another program's lock is not waited for by SQLite here. While a commit waits for a reader,
    // SQLite's pending lock keeps every other connection from beginning even a read, so each opening
    // at the same moment would wait for the one before it; and the change serves this application's
    // later use, which a read of the file as it is does without. The change's own statements tell no
    // failure: this opening says once why it reads as it is.
    const auto attempt = [&] {
        const Unwaited unwaited(*this);
        bool asking = true;
        try {
            if (!needed())
                return;
            asking = false;
            beginTran();
            // Asked again with every other writer kept out: one that found the change missing at
            // the same moment may have made it since.
            if (needed())
                change();
            commitTran();
        } catch (const std::exception &e) {
            const int code = failureCode(e);
            detail = g_errorText(e);
            rollbackOrClose();
            if ((code & 0xff) == SQLITE_BUSY)
                throw Sqlite3Error(detail, code);
            const QString cause = asking ? QString() : g_placeCannotTakeChange(code);
            if (cause.isEmpty()) {
                close();
                throw;
            }
            result = readOnlyAsItIs(cause, detail);
        } catch (...) {
            rollbackOrClose();
            close();
            throw;
        }
    };
    // A batch needs the change before its own: it waits for the lock once, in steps that hold nothing
    // in between, and is refused in the lock's words when the wait runs out, the connection closed so
    // that the next use tries again. Any other opening reads the file as it is, and a later one tries
    // again.
    try {
        if (retryPastLocksThrow(attempt, [this] { return !m_forChange; }))
            return result;
    } catch (const Sqlite3Error &e) {
        if ((e.code() & 0xff) != SQLITE_BUSY)
            throw;
        const QString refused = g_cannotBeChangedText(m_path, QStringLiteral("another program is using it"));
        close();
        throw Sqlite3Error(refused, SQLITE_BUSY);
    }
    const bool kept = readOnlyAsItIs(QStringLiteral("another program is using it"), detail);
    m_keptForALock = true;
    m_readyBeforeChange = true;
    return kept;
}

bool ArchiveFile::reopenWanted() const
{
    if (!handle || m_tranDepth > 0 || !sqlite3_get_autocommit(handle))
        return false;
    struct stat info;
    const bool there = ::stat(QFile::encodeName(m_path).constData(), &info) == 0;
    // A stand-in's file once another opening made it; one of no bytes would only fail again.
    if (m_standIn)
        return there && info.st_size > 0;
    // A database in memory, or one opened where no file was.
    if (m_inode == 0)
        return false;
    if (!there || quint64(info.st_dev) != m_device || quint64(info.st_ino) != m_inode
        || (S_ISREG(info.st_mode) && info.st_size == 0))
        return true;
    return m_keptForALock && noLockInTheWay(m_path);
}

namespace {

// Cuts a file that is no database, which SQLite therefore cannot lock either, to no bytes: why it
// cannot be, or nothing.
QString truncateUnreadable(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    const bool done = fd >= 0 && ::ftruncate(fd, 0) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    return done ? QString() : g_systemErrorCause(error);
}

bool unreadableAsDatabase(const Sqlite3Error &failure)
{
    const int kind = failure.code() & 0xff;
    return kind == SQLITE_NOTADB || kind == SQLITE_CORRUPT;
}

// The row an emptying leaves in sqlite_sequence until the space the records took, which holds their
// bytes, is given back: a name no table can have ("sqlite_" is SQLite's own), so that no numbering
// reads it, and in the file itself, so that any later opening finds it, after a crash too.
const char kEmptyingUnfinished[] = "sqlite_emptied";

// Ends the modes an emptying of a file with a rollback journal runs in, on its way out whatever
// happened: the lock it kept goes with the connection, and the journal it kept, cut to no bytes, as
// the connection leaves the mode that kept it. A file in log mode was never put in them.
void leaveKeptLock(sqlite3 *db) noexcept
{
    if (!db)
        return;
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    QByteArray mode;
    sqlite3_exec(
        db, "PRAGMA locking_mode",
        [](void *found, int, char **values, char **) {
            *static_cast<QByteArray *>(found) = values[0];
            return 0;
        },
        &mode, nullptr);
    if (mode == "exclusive")
        sqlite3_exec(db, "PRAGMA locking_mode=NORMAL; PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
}

bool inLogMode(Sqlite3DB &db)
{
    Sqlite3Cursor mode = db.queryThrow("PRAGMA journal_mode");
    return mode.moveNext() && mode.getText(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
}

} // namespace

std::unique_ptr<ArchiveFile> ArchiveFile::openForChangeThrow(const QString &path)
{
    auto db = std::make_unique<ArchiveFile>();
    db->m_forChange = true;
    db->openThrow(path, 2);
    return db;
}

void ArchiveFile::holdLockThrow()
{
    // SQLite rolls a hot journal back as it begins; the read takes the lock of a file that cannot be
    // written as far as it can be taken.
    runThrow("BEGIN EXCLUSIVE");
    m_tranDepth = 1;
    runThrow("SELECT count(*) FROM sqlite_master");
}

void ArchiveFile::readyForEmptyingThrow()
{
    if (sqlite3_db_readonly(handle, "main") == 1)
        g_raise(m_readOnlyReason);
    // The file's own triggers, or another program's, would write as the records go.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    // The VACUUM after the deletion drops the freed pages from the file: zeroing them first, as
    // secure_delete=ON does (this SQLite's default), would write each of them twice, once through
    // the journal, and need as much room beside the file. FAST still clears what the deletion
    // writes anyway, the tables' first pages.
    runThrow("PRAGMA secure_delete=FAST");
    // What the VACUUM copies is a database without records: no room elsewhere is needed.
    runThrow("PRAGMA temp_store=MEMORY");
    // With a rollback journal the lock the deletion takes is kept past its commit, through the
    // VACUUM, so that no other connection comes between; the journal, kept as long, is cut at
    // each commit rather than left holding pages of the records. A log has no such lock. The
    // lock is kept only once it is taken: in that mode a lock taken on the way is never let go,
    // and two emptyings at once, each keeping a read lock, would wait for each other until both
    // ran out of the wait.
    const bool log = inLogMode(*this);
    if (!log)
        runThrow("PRAGMA journal_mode=TRUNCATE");
    holdLockThrow();
    if (!log)
        runThrow("PRAGMA locking_mode=EXCLUSIVE");
}

void ArchiveFile::emptyDatabaseThrow(const QString &path)
{
    if (g_databaseNotMade(path))
        return;
    const OneLockWait oneWait;
    std::unique_ptr<ArchiveFile> db;
    const auto leave = qScopeGuard([&db] {
        if (db)
            leaveKeptLock(db->handle);
    });
    try {
        db = openForChangeThrow(path);
        db->readyForEmptyingThrow();
        QStringList tables;
        bool numbered = false;
        {
            // Shadow tables are a virtual table's own, emptied with it; the schema's own is no record.
            // Each table's numbering (sqlite_sequence) stays: a number that named a deleted record
            // never names another, which a page still showing that record would act on.
            Sqlite3Cursor list = db->queryThrow("SELECT name FROM pragma_table_list WHERE schema='main' "
                                                "AND type IN ('table','virtual') AND name NOT IN "
                                                "('sqlite_schema','sqlite_master')");
            while (list.moveNext()) {
                if (list.getText(0) == QLatin1String("sqlite_sequence"))
                    numbered = true;
                else
                    tables << list.getText(0);
            }
        }
        for (const QString &table : qAsConst(tables))
            db->executeThrow(QStringLiteral("DELETE FROM main.") + g_quoteSqlName(table));
        if (numbered) {
            Sqlite3Sql mark("INSERT INTO main.sqlite_sequence(name,seq) SELECT ?,0 WHERE NOT EXISTS "
                            "(SELECT 1 FROM main.sqlite_sequence WHERE name=?)");
            mark.addTextParam(QLatin1String(kEmptyingUnfinished));
            mark.addTextParam(QLatin1String(kEmptyingUnfinished));
            db->executeThrow(mark);
        }
        db->commitTran();
    } catch (const Sqlite3Error &e) {
        // A damaged database may still be read by others, and is left as it is; a file that is no
        // database is one no program uses as one.
        if ((e.code() & 0xff) != SQLITE_NOTADB)
            throw;
        leaveKeptLock(db ? db->handle : nullptr);
        db.reset();
        const QString cause = truncateUnreadable(path);
        if (!cause.isEmpty())
            g_raise(g_cannotBeChangedText(path, cause));
        return;
    }
    db->giveBackEmptiedSpace(true);
}

bool ArchiveFile::giveBackEmptiedSpace(bool emptying) noexcept
{
    const QString file = QDir::toNativeSeparators(m_path);
    QString error;
    const auto unmark = [this] {
        Sqlite3Sql unmark("DELETE FROM main.sqlite_sequence WHERE name=?");
        unmark.addTextParam(QLatin1String(kEmptyingUnfinished));
        executeThrow(unmark);
    };
    try {
        if (emptying)
            ArchiveFileSeam::beforeGivingBack(m_path);
        // The records are gone; the pages they took still hold their bytes until the VACUUM drops
        // them from the file. The mark goes once they are gone.
        if (exec(QStringLiteral("VACUUM"), error) != SQLITE_OK) {
            qWarning().noquote() << (emptying
                    ? QStringLiteral("%1: emptied; the space the records took, which still "
                                     "holds their bytes, is given back at a later opening: %2")
                    : QStringLiteral("%1: the space an emptying left is still to be given back: %2"))
                                        .arg(file, error);
            return false;
        }
        if (tableNames().contains(QStringLiteral("sqlite_sequence")))
            unmark();
        if (!emptying)
            qInfo().noquote() << QStringLiteral("%1: the space an emptying left is given back").arg(file);
        if (inLogMode(*this))
            copyLogInOrSay(emptying);
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("%1: the space an emptying left is given back; what "
                                               "follows is left to a later opening: %2")
                                    .arg(file, g_errorText(e));
    }
    return true;
}

void ArchiveFile::copyLogInOrSay(bool emptying)
{
    // The log holds the file as the VACUUM left it until it is copied in, which also cuts the file
    // to that size; the pages past it, the records' among them, go then. A reader of the file as it
    // was is waited for within the one wait; past it the copying-in is left to a later opening.
    // SQLite tells such a reader in the statement's row, not in its result code.
    Sqlite3Cursor checkpoint = queryThrow("PRAGMA wal_checkpoint(TRUNCATE)");
    const bool busy = checkpoint.moveNext() && checkpoint.getInt(0) != 0;
    const QString file = QDir::toNativeSeparators(m_path);
    if (busy && emptying) {
        qWarning().noquote() << QStringLiteral("%1: emptied; its log, and the records' bytes the file "
                                               "still holds, go at a later opening: another program is "
                                               "reading it")
                                    .arg(file);
    } else if (!busy && !emptying) {
        qInfo().noquote() << QStringLiteral("%1: the log an emptying left is copied in").arg(file);
    }
}

void ArchiveFile::finishEmptyingLeft() noexcept
{
    if (!handle || sqlite3_db_readonly(handle, "main") == 1)
        return;
    // Done where no other connection is in the way: an opening never waits for it.
    const Unwaited unwaited(*this);
    try {
        // Free pages are where an emptying's records' bytes stay; a file without any has nothing
        // of them left there, whatever it is marked.
        bool unfinished = false;
        Sqlite3Cursor cursor = queryThrow("PRAGMA freelist_count");
        if (cursor.moveNext() && cursor.getInt64(0) > 0) {
            cursor = queryThrow("SELECT count(*) FROM sqlite_master WHERE name='sqlite_sequence'");
            if (cursor.moveNext() && cursor.getInt(0) > 0) {
                Sqlite3Sql marked("SELECT count(*) FROM sqlite_sequence WHERE name=?");
                marked.addTextParam(QLatin1String(kEmptyingUnfinished));
                cursor = queryThrow(marked);
                unfinished = cursor.moveNext() && cursor.getInt(0) > 0;
            }
        }
        // A file longer than the database it holds keeps past its end pages a VACUUM dropped: in log
        // mode until the log is copied in; with a rollback journal where a crash came between the
        // VACUUM's commit and the cut SQLite makes after it, which only a later commit makes.
        cursor = queryThrow("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size");
        const qint64 size = cursor.moveNext() ? cursor.getInt64(0) : 0;
        cursor = Sqlite3Cursor();
        struct stat info;
        const bool longer
            = size > 0 && ::stat(QFile::encodeName(m_path).constData(), &info) == 0 && info.st_size > size;
        const bool log = longer && inLogMode(*this);
        if (unfinished || (longer && !log))
            giveBackEmptiedSpace(false);
        else if (log)
            copyLogInOrSay(false);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("%1: what an emptying left is left to a later opening: %2")
                                  .arg(QDir::toNativeSeparators(m_path), g_errorText(e));
    }
}

void ArchiveFile::holdDatabasesThrow(const QStringList &paths, const std::function<void()> &remove)
{
    const OneLockWait oneWait;
    std::vector<std::unique_ptr<ArchiveFile>> held;
    // Two names of one file would wait for each other's lock.
    QSet<QPair<quint64, quint64>> met;
    for (const QString &path : paths) {
        const QByteArray name = QFile::encodeName(path);
        struct stat info;
        if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
            continue;
        const QPair<quint64, quint64> file(quint64(info.st_dev), quint64(info.st_ino));
        if (met.contains(file))
            continue;
        met.insert(file);
        // A file this process cannot open, it can neither see nor take a lock of: none is in the way.
        // So with a file beside it that SQLite opens to read it (its journal, its log, or the log's
        // index, where the log's locks are kept).
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::close(fd);
        try {
            auto db = openForChangeThrow(path);
            const bool readOnly = sqlite3_db_readonly(db->handle, "main") == 1;
            try {
                db->holdLockThrow();
                held.push_back(std::move(db));
            } catch (const Sqlite3Error &e) {
                // A file this process may not write: a journal it could not play back is no live
                // writer's.
                if (!readOnly || (e.code() & 0xff) != SQLITE_READONLY)
                    throw;
            }
        } catch (const Sqlite3Error &e) {
            if (!unreadableAsDatabase(e) && (e.code() & 0xff) != SQLITE_CANTOPEN)
                throw;
        }
    }
    remove();
}

bool ArchiveFile::standInForUnmadeThrow(
    const QString &path, const std::exception &failure, const std::function<void()> &build)
{
    if (!g_databaseNotMade(path))
        return false;
    // Asked of the failure itself, not of a small file made to see: a place with a few pages free
    // takes such a file and not the database's schema.
    QString cause = g_placeCannotTakeChange(failureCode(failure));
    if (cause.isEmpty() && !QFileInfo(path).absoluteDir().exists())
        cause = QStringLiteral("the folder does not exist");
    if (cause.isEmpty())
        return false;
    const QString detail = g_errorText(failure);
    try {
        openThrow(QStringLiteral(":memory:"), 6);
        build();
        executeThrow("PRAGMA query_only=1");
    } catch (...) {
        close();
        throw;
    }
    m_standIn = true;
    // Its file's path, where a later opening finds the file once it is made.
    m_path = path;
    setReadOnlyReason(g_cannotBeChangedText(path, cause));
    qWarning().noquote() << QStringLiteral(
        "%1: not there, read as empty until a later opening can make it: %2 (%3)")
                                .arg(QDir::toNativeSeparators(path), cause, detail);
    return true;
}

namespace {

enum SeamPoint { BeforeBuilding, BeforeGivingBack, SeamPoints };

std::function<void(const QString &)> &seamHook(SeamPoint point)
{
    static std::function<void(const QString &)> hooks[SeamPoints];
    return hooks[point];
}

void callSeamHook(SeamPoint point, const QString &path)
{
    // A copy: the hook may end the seam while it runs.
    const std::function<void(const QString &)> hook = seamHook(point);
    if (hook)
        hook(path);
}

} // namespace

void ArchiveFileSeam::setBeforeBuilding(std::function<void(const QString &path)> hook)
{
    seamHook(BeforeBuilding) = std::move(hook);
}

void ArchiveFileSeam::beforeBuilding(const QString &path)
{
    callSeamHook(BeforeBuilding, path);
}

void ArchiveFileSeam::setBeforeGivingBack(std::function<void(const QString &path)> hook)
{
    seamHook(BeforeGivingBack) = std::move(hook);
}

void ArchiveFileSeam::beforeGivingBack(const QString &path)
{
    callSeamHook(BeforeGivingBack, path);
}

bool g_databaseNotMade(const QString &path)
{
    const QFileInfo info(path);
    return !info.exists() ? !info.isSymLink() : info.isFile() && info.size() == 0;
}

void g_raiseCannotMake(const QString &path, int error)
{
    throw Sqlite3Error(QStringLiteral("Can't make database %1: %2")
                           .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))),
        g_placeCodeOfSystemError(error));
}

namespace {

bool isThere(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// An empty file at `path`, made only where nothing has that name; false where something has.
bool newEmptyFileThrow(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST)
        g_raiseCannotMake(path, errno);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// An earlier way of making built the database under "<name>.<ten letters or digits>.part" beside
// it and gave it the name once whole; one cut short left that file and its journal behind.
void removeEarlierMakingsLeftovers(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QDir folder = info.absoluteDir();
    for (const QString &entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!entry.startsWith(name))
            continue;
        QString rest = entry.mid(name.size());
        for (const char *suffix : DbCompanions::kSuffixes) {
            if (rest.endsWith(QLatin1String(suffix))) {
                rest.chop(int(qstrlen(suffix)));
                break;
            }
        }
        if (StagedFile::isShortName(rest))
            QFile::remove(folder.filePath(entry));
    }
}

} // namespace

bool ArchiveFile::openIfMadeThrow(const QString &path)
{
    close();
    if (g_databaseNotMade(path))
        return false;
    openThrow(path, 2);
    try {
        // The first read plays back a hot journal: a making killed at its commit leaves pages that
        // are rolled back to a file of no bytes.
        Sqlite3Cursor objects = queryThrow("select count(*) from sqlite_master");
        if (objects.moveNext() && objects.getInt64(0) > 0) {
            objects = Sqlite3Cursor();
            finishEmptyingLeft();
            return true;
        }
    } catch (...) {
        close();
        throw;
    }
    close();
    return false;
}

void ArchiveFile::buildWhereEmptyThrow(const std::function<void()> &build)
{
    const auto empty = [this] {
        Sqlite3Cursor objects = queryThrow("select count(*) from sqlite_master");
        return objects.moveNext() && objects.getInt64(0) == 0;
    };
    // One that another connection made meanwhile is read as it is, without waiting for the write
    // lock that connection may hold for a batch of its own: the lock is asked for without a wait, and
    // between the tries the file is read again, so that a making another connection holds the lock
    // for is read as soon as it is committed, whatever that connection holds the lock for next. A
    // read that meets the maker's commit under way waits in the same steps, and within the same time,
    // as the lock does.
    if (!empty())
        return;
    const bool begun = retryPastLocksThrow([this] { beginTran(); },
        [&] {
            try {
                return !empty();
            } catch (const Sqlite3Error &read) {
                if ((read.code() & 0xff) != SQLITE_BUSY)
                    throw;
                return false;
            }
        });
    if (!begun)
        return;
    if (empty())
        build();
    commitTran();
}

void ArchiveFile::makeThrow(const QString &path, const std::function<void()> &build)
{
    close();
    removeEarlierMakingsLeftovers(path);
    if (!isThere(path))
        newEmptyFileThrow(path);
    openThrow(path, 2);
    // The making tells its failure once, through its owner; the connection's statements would each
    // add a line.
    m_failuresLogged = false;
    try {
        ArchiveFileSeam::beforeBuilding(path);
        buildWhereEmptyThrow(build);
    } catch (const std::exception &e) {
        // Taken before the rollback sets the connection's own code: the owner asks it what kept
        // the place from taking the database.
        const int code = failureCode(e);
        const QString text = g_errorText(e);
        rollbackOrClose();
        close();
        throw Sqlite3Error(text, code);
    } catch (...) {
        rollbackOrClose();
        close();
        throw;
    }
    m_failuresLogged = true;
}

void ArchiveFile::makeOrStandInThrow(
    const QString &path, const std::function<void()> &build, const QString &root)
{
    // The folders on the way belong to the making: one that fails leaves none of them behind. The
    // root is never among them.
    QStringList madeFolders;
    if (!root.isEmpty()) {
        const QString top = QDir::cleanPath(QDir(root).absolutePath());
        for (QString folder = QFileInfo(path).absolutePath();
             folder != top && folder.startsWith(top + QLatin1Char('/')) && !QFileInfo::exists(folder);
             folder = QFileInfo(folder).absolutePath())
            madeFolders << folder;
    }
    try {
        for (auto folder = madeFolders.crbegin(); folder != madeFolders.crend(); ++folder) {
            if (::mkdir(QFile::encodeName(*folder).constData(), 0777) != 0 && errno != EEXIST)
                g_raiseCannotMake(path, errno);
        }
        makeThrow(path, build);
    } catch (const std::exception &e) {
        close();
        // Deepest first; one that another making has put a file in stays.
        for (const QString &folder : qAsConst(madeFolders))
            QDir().rmdir(folder);
        if (!standInForUnmadeThrow(path, e, build))
            throw;
    }
}
