#include "AbsLocalDb.h"

#include "foundation/DbCompanions.h"
#include "foundation/ErrorText.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <sqlite3.h>
#include <stdexcept>

AbsLocalDb::AbsLocalDb(const QString &path)
    : path(path)
{
}

AbsLocalDb::~AbsLocalDb() = default;

void AbsLocalDb::beginEdit()
{
    const Sqlite3DB::ForChange forChange(db);
    // The lock that kept this opening from bringing the file up to date may be gone by now: a
    // fresh opening tries that first, so that the batch is not refused for a lock of the past.
    if (m_keptForALock && isOpened() && sqlite3_get_autocommit(db.handle))
        close();
    if (!isOpened())
        open();
    db.beginTran();
    m_currentEdit = ++m_edits;
}

void AbsLocalDb::endEdit(bool commit)
{
    m_currentEdit = 0;
    // A closed archive holds no batch to roll back (one that failed to begin, or whose connection
    // went): opening it for nothing would wait for the lock that refused the batch a second time.
    if (!commit && !isOpened())
        return;
    if (!isOpened())
        open();
    if (commit)
        db.commitTran();
    else
        db.rollbackTran();
}

void AbsLocalDb::reopenOnceUnlocked()
{
    if (!isOpened() || !sqlite3_get_autocommit(db.handle))
        return;
    // A connection of its own without a busy handler: it is refused the write lock at once while
    // another program holds it, and takes nothing from a batch of this archive.
    sqlite3 *probe = nullptr;
    bool unlocked
        = sqlite3_open_v2(QFile::encodeName(path).constData(), &probe, SQLITE_OPEN_READWRITE, nullptr)
            == SQLITE_OK
        && sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (unlocked)
        sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(probe);
    if (unlocked)
        close();
}

void AbsLocalDb::rollbackQuietly() noexcept
{
    try {
        endEdit(false);
    } catch (const std::exception &e) {
        qWarning() << "rollback:" << g_errorText(e);
    }
}

void AbsLocalDb::deleteDbFile()
{
    close();
    QFile file(path);
    if (file.exists() && !file.remove())
        throw std::runtime_error(file.errorString().toStdString());
    DbCompanions::removeAll(path);
}

qint64 AbsLocalDb::countOrZero(const char *countSql)
{
    try {
        ensureOpen();
        Sqlite3Cursor cursor = db.queryThrow(countSql);
        return cursor.moveNext() ? cursor.getInt64(0) : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

void AbsLocalDb::openFileThrow(int flags)
{
    db.openThrow(m_standIn ? QStringLiteral(":memory:") : path, flags);
    m_keptAsItIs = false;
    m_keptForALock = false;
}

bool AbsLocalDb::changeOrKeepThrow(const std::function<void()> &change)
{
    const auto keepAsItIs = [this](const QString &cause, const QString &detail) {
        if (db.readOnlyReason().isEmpty())
            db.setReadOnlyReason(g_cannotBeChangedText(path, cause));
        if (!m_keptAsItIs) {
            qWarning().noquote() << QStringLiteral("%1: read as it is until a later opening can "
                                                   "change it: %2 (%3)")
                                        .arg(QDir::toNativeSeparators(path), cause, detail);
        }
        m_keptAsItIs = true;
        return false;
    };
    if (m_standIn)
        return false;
    if (sqlite3_db_readonly(db.handle, "main") == 1)
        return keepAsItIs(g_placeCannotTakeChange(SQLITE_READONLY), QStringLiteral("opened read-only"));
    try {
        db.beginTran();
        change();
        db.commitTran();
        return true;
    } catch (const std::exception &e) {
        // Taken before the rollback, which sets the connection's own code.
        const int code = sqlite3_extended_errcode(db.handle);
        QString cause = g_placeCannotTakeChange(code);
        // Another program's lock past the wait would otherwise keep every page of the archive
        // from opening for as long as it lasts, where the archive as it is can be read.
        const bool locked = cause.isEmpty() && (code & 0xff) == SQLITE_BUSY;
        if (locked)
            cause = QStringLiteral("another program is using it");
        const QString detail = g_errorText(e);
        rollbackQuietly();
        if (cause.isEmpty()) {
            db.close();
            throw;
        }
        // Read-only from here on: a write would go in beside records the change has not reached,
        // and a later step would count this one as made.
        openFileThrow(1);
        m_keptForALock = locked;
        return keepAsItIs(cause, detail);
    } catch (...) {
        rollbackQuietly();
        db.close();
        throw;
    }
}

bool AbsLocalDb::upgradeOnceThrow(int version, const std::function<void()> &step)
{
    {
        Sqlite3Cursor cursor = db.queryThrow("PRAGMA user_version");
        if (cursor.moveNext() && cursor.getInt(0) >= version)
            return true;
    }
    return changeOrKeepThrow([&] {
        step();
        db.executeThrow(QStringLiteral("PRAGMA user_version=%1").arg(version));
    });
}

void AbsLocalDb::openAndPrepareThrow(
    const std::function<void()> &create, const std::function<void()> &prepare)
{
    if (isOpened())
        return;
    m_standIn = false;
    if (!g_databaseNotMade(path))
        openFileThrow(2);
    else
        createOrStandInThrow(create);
    try {
        prepare();
    } catch (...) {
        close();
        throw;
    }
}

void AbsLocalDb::createOrStandInThrow(const std::function<void()> &create)
{
    try {
        create();
        return;
    } catch (const std::exception &e) {
        // What SQLite says of the file it could not make names a file of our own making in its
        // own words; the place is asked what keeps it from making one. An archive that another
        // opening made meanwhile is no stand-in's.
        if (!g_databaseNotMade(path))
            throw;
        // `create` makes the stand-in in memory while it is one.
        m_standIn = true;
        bool standsIn = false;
        try {
            standsIn = db.standInForUnmadeThrow(path, path, e, create);
        } catch (...) {
            m_standIn = false;
            throw;
        }
        m_standIn = standsIn;
        if (!standsIn)
            throw;
        m_keptAsItIs = true;
    }
}

void AbsLocalDb::createFromScriptThrow(const QString &resource)
{
    QFile script(resource);
    if (!script.open(QIODevice::ReadOnly))
        throw std::runtime_error(script.errorString().toStdString());
    const QString sql = QString::fromUtf8(script.readAll());

    const auto build = [&] {
        QString error;
        if (db.exec(sql, error) != 0)
            throw std::runtime_error(error.toStdString());
    };
    if (m_standIn) {
        openFileThrow(6);
        try {
            build();
        } catch (...) {
            db.close();
            throw;
        }
        return;
    }
    db.makeThrow(path, build);
    m_keptAsItIs = false;
    m_keptForALock = false;
}
