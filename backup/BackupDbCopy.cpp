#include "BackupDbCopy.h"

#include "foundation/Sqlite3DB.h"

#include <QFile>
#include <exception>

QString prepareBackupDbCopy(const QDir &folder, const MBDBParser::_MBDBItem &item)
{
    return prepareBackupDbCopy(folder, item.domain.toString(), item.relativePath.toString());
}

QString prepareBackupDbCopy(const QDir &folder, const QString &domain, const QString &relativePath)
{
    const QString copy = folder.absoluteFilePath(MBDBParser::getFileHashName(domain, relativePath));
    bool cleared = false;
    bool journal = false;
    for (const char *suffix : { "-wal", "-journal" }) {
        const QString fetched = folder.absoluteFilePath(
            MBDBParser::getFileHashName(domain, relativePath + QLatin1String(suffix)));
        if (!QFile::exists(fetched))
            continue;
        if (!cleared) {
            // What an earlier opening left there belongs to an older copy; the backup's own go in.
            for (const char *left : { "-shm", "-wal", "-journal" })
                QFile::remove(copy + QLatin1String(left));
            cleared = true;
        }
        QFile::copy(fetched, copy + QLatin1String(suffix));
        journal = journal || QLatin1String(suffix) == QLatin1String("-journal");
    }
    if (journal)
        rollBackHotJournal(copy);
    return copy;
}

void rollBackHotJournal(const QString &database)
{
    if (!QFile::exists(database + QStringLiteral("-journal")))
        return;
    try {
        // The first read of a connection that may write rolls a hot journal back and removes it.
        Sqlite3DB db;
        db.openThrow(database, 2);
        Sqlite3Cursor rows = db.queryThrow("select count(*) from sqlite_master");
        rows.moveNext();
    } catch (const std::exception &) {
    }
}
