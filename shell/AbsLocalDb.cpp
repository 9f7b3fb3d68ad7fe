#include "AbsLocalDb.h"

#include "foundation/ErrorText.h"

#include <QDebug>
#include <QFile>
#include <sqlite3.h>
#include <stdexcept>

AbsLocalDb::AbsLocalDb(const QString &path)
    : path(path)
{
    db.tellFailuresWithFile();
    db.setReopenForChange([this] {
        close();
        open();
    });
}

AbsLocalDb::~AbsLocalDb() = default;

void AbsLocalDb::beginEdit()
{
    const Sqlite3DB::ForChange forChange(db);
    // The lock that kept this opening from bringing the file up to date may be gone by now: a
    // fresh opening tries that first, so that the batch is not refused for a lock of the past. Never
    // within a batch, whose transaction the close would take with it.
    if (db.tranDepth() == 0
        && ((db.keptForALock() && sqlite3_get_autocommit(db.handle)) || db.reopenWanted()))
        close();
    if (!isOpened())
        open();
    db.beginBatch();
    m_editNumbers.push_back(++m_edits);
}

void AbsLocalDb::endEdit(bool commit)
{
    if (!m_editNumbers.empty())
        m_editNumbers.pop_back();
    // A closed archive holds no batch to roll back (one that failed to begin, or whose connection
    // went): opening it for nothing would wait for the lock that refused the batch a second time.
    if (!commit && !isOpened()) {
        db.endBatch(false);
        return;
    }
    if (!isOpened())
        open();
    db.endBatch(commit);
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
    Sqlite3DB::emptyDatabaseThrow(path);
}

qint64 AbsLocalDb::countOrUncounted(const char *countSql)
{
    try {
        ensureOpen();
        Sqlite3Cursor cursor = db.queryThrow(countSql);
        return cursor.moveNext() ? cursor.getInt64(0) : 0;
    } catch (const std::exception &) {
        return _LocalDbStat::failedCount(path);
    }
}

bool AbsLocalDb::changeOrKeepThrow(const std::function<bool()> &needed, const std::function<void()> &change)
{
    return db.changeOrKeepThrow(needed, change);
}

bool AbsLocalDb::upgradeOnceThrow(int version, const std::function<void()> &step)
{
    return changeOrKeepThrow(
        [&] {
            Sqlite3Cursor cursor = db.queryThrow("PRAGMA user_version");
            return !cursor.moveNext() || cursor.getInt(0) < version;
        },
        [&] {
            step();
            db.executeThrow(QStringLiteral("PRAGMA user_version=%1").arg(version));
        });
}

void AbsLocalDb::openAndPrepareThrow(
    const std::function<void()> &create, const std::function<void()> &prepare)
{
    if (isOpened())
        return;
    if (!db.openIfMadeThrow(path))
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
    db.makeOrStandInThrow(path, [&] {
        QString error;
        if (db.exec(sql, error) != 0)
            throw std::runtime_error(error.toStdString());
    });
}
