#include "AbsLocalDb.h"

#include "foundation/DbCompanions.h"
#include "foundation/ErrorText.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    db.openThrow(path, flags);
    m_keptAsItIs = false;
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
    if (sqlite3_db_readonly(db.handle, "main") == 1)
        return keepAsItIs(g_placeCannotTakeChange(SQLITE_READONLY), QStringLiteral("opened read-only"));
    try {
        db.beginTran();
        change();
        db.commitTran();
        return true;
    } catch (const std::exception &e) {
        // Taken before the rollback, which sets the connection's own code.
        const QString cause = g_placeCannotTakeChange(sqlite3_extended_errcode(db.handle));
        const QString detail = g_errorText(e);
        rollbackQuietly();
        if (cause.isEmpty()) {
            db.close();
            throw;
        }
        // Read-only from here on: a write would go in beside records the change has not reached,
        // and a later step would count this one as made.
        openFileThrow(1);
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

void AbsLocalDb::openAndPrepareThrow(const std::function<void()> &create, const std::function<void()> &prepare)
{
    if (isOpened())
        return;
    if (QFileInfo::exists(path))
        openFileThrow(2);
    else
        create();
    try {
        prepare();
    } catch (...) {
        close();
        throw;
    }
}

void AbsLocalDb::createFromScriptThrow(const QString &resource)
{
    QFile script(resource);
    if (!script.open(QIODevice::ReadOnly))
        throw std::runtime_error(script.errorString().toStdString());
    const QString sql = QString::fromUtf8(script.readAll());

    // Built under a name of its own and renamed once whole: a half-made file under the archive's
    // name would be opened as an archive every later time and fail on every statement.
    const QString partial = path + QStringLiteral(".creating");
    QFile::remove(partial);
    db.openThrow(partial, 6);
    QString error;
    if (db.exec(sql, error) != 0) {
        db.close();
        QFile::remove(partial);
        throw std::runtime_error(error.toStdString());
    }
    db.close();
    QFile made(partial);
    if (!made.rename(path)) {
        const QString reason = made.errorString();
        QFile::remove(partial);
        throw std::runtime_error(reason.toStdString());
    }
    openFileThrow(2);
}
