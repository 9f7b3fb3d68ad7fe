/*
 * Shared steps of the local archives over one ArchiveFile connection. The constructor gives the
 * connection an opener that calls the subclass's open() whenever the archive is closed, and the
 * helpers here open, make, upgrade and count the file for those subclasses. Counting turns any
 * failure into _LocalDbStat::failedCount's value; the other steps raise.
 */
#include "AbsLocalDb.h"

#include <QFile>
#include <stdexcept>

AbsLocalDb::AbsLocalDb(const QString &path)
    : path(path)
{
    db.tellFailuresWithFile();
    db.setOpener([this] {
        if (!isOpened())
            open();
    });
}

AbsLocalDb::~AbsLocalDb() = default;

void AbsLocalDb::endEdit(bool commit)
{
    if (commit && db.batches() == 0 && !isOpened())
        open();
    db.endEdit(commit);
}

void AbsLocalDb::deleteDbFile()
{
    close();
    ArchiveFile::emptyDatabaseThrow(path);
}

qint64 AbsLocalDb::countOrUncounted(const char *countSql)
{
    try {
        ensureOpen();
        Sqlite3Cursor cursor = db.queryThrow(countSql);
        // An empty result counts 0.
        return cursor.moveNext() ? cursor.getInt64(0) : 0;
    } catch (const std::exception &) {
        // Any failure, including an opening that raises, is answered with what
        // _LocalDbStat::failedCount gives for the path instead of raising.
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
            // No row, or a value below `version`, means the step is due: with user_version 2 and
            // version 3 the step runs and the file rises to 3; at 3 or more the file is kept as it
            // is.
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
        // Closing lets the next use open and prepare the file again.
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
