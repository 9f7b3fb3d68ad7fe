/*
 * Lists the files SQLite may keep beside a database and removes them with or without it. kAll is
 * the one table; kSuffixes and both suffix lists follow its order. rollBackHotJournal lets SQLite
 * settle a leftover journal.
 */
#include "DbCompanions.h"

#include "foundation/Sqlite3DB.h"

#include <QFile>
#include <QFileInfo>
#include <exception>

const DbCompanions::Companion DbCompanions::kAll[kCount] = {
    { "-wal", true },
    { "-shm", false },
    { "-journal", true },
};

const char *const DbCompanions::kSuffixes[kCount] = { kAll[0].suffix, kAll[1].suffix, kAll[2].suffix };

QStringList DbCompanions::placedSuffixes()
{
    QStringList suffixes;
    for (const Companion &companion : kAll) {
        // Only -wal and -journal are marked placed; -shm is left out.
        if (companion.placed)
            suffixes << QLatin1String(companion.suffix);
    }
    return suffixes;
}

QStringList DbCompanions::writtenBackSuffixes()
{
    QStringList suffixes;
    for (const Companion &companion : kAll)
        suffixes << QLatin1String(companion.suffix);
    return suffixes;
}

bool DbCompanions::removeAll(const QString &database)
{
    bool cleared = true;
    // Each companion is tried even after a failure; the result is false if any one remained.
    for (const Companion &companion : kAll) {
        const QString path = database + QLatin1String(companion.suffix);
        // A link is removed itself, whatever it points at.
        if ((QFileInfo::exists(path) || QFileInfo(path).isSymLink()) && !QFile::remove(path))
            cleared = false;
    }
    return cleared;
}

bool DbCompanions::removeWithDatabase(const QString &database)
{
    const bool removed
        = (!QFileInfo::exists(database) && !QFileInfo(database).isSymLink()) || QFile::remove(database);
    // removeAll comes first in the expression, so the companions go even when the database could
    // not be removed.
    return removeAll(database) && removed;
}

void DbCompanions::rollBackHotJournal(const QString &database)
{
    if (!QFileInfo::exists(database + QStringLiteral("-journal")))
        return;
    // Any failure is swallowed: a database that cannot be opened or read is left as it is, its
    // journal included.
    try {
        // The first read of a connection that may write rolls a hot journal back and removes it.
        Sqlite3DB db;
        db.openThrow(database, 2);
        Sqlite3Cursor rows = db.queryThrow("select count(*) from sqlite_master");
        rows.moveNext();
    } catch (const std::exception &) {
    }
}
