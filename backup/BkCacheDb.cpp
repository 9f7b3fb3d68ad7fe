#include "BkCacheDb.h"

#include "foundation/DataFolders.h"
#include "foundation/DbCompanions.h"
#include "foundation/ErrorText.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <exception>
#include <stdexcept>

BkCacheDb::BkCacheDb(const QString &path)
    : path(path)
{
}

BkCacheDb::~BkCacheDb()
{
    close();
}

QDir BkCacheDb::cacheDir()
{
    return QDir(g_dataSaveDir().absoluteFilePath(QStringLiteral("itunes_cache")));
}

void BkCacheDb::openCheck()
{
    if (db.handle)
        return;
    if (!QFileInfo::exists(path)) {
        create();
    } else if (!openReadable()) {
        // An index cut short, written over or not a database at all fails every look-up and every
        // store for good, so that every later run would copy everything again: a new one takes its
        // place, and this run's copies fill it.
        db.close();
        qWarning() << "BkCacheDb: cannot read" << path << "- making it anew";
        DbCompanions::removeWithDatabase(path);
        create();
    }
    try {
        db.beginTran();
    } catch (const std::exception &) {
        // Without a transaction every change is committed on its own: slower, not wrong.
    }
}

bool BkCacheDb::openReadable()
{
    try {
        db.openThrow(path, 2);
        // An index written before sets were recorded gains their table here.
        runScriptThrow();
        Sqlite3Cursor check = db.queryThrow("PRAGMA quick_check");
        if (!check.moveNext() || check.getText(0) != QLatin1String("ok"))
            return false;
        for (const char *table : { "select count(*) from manifest", "select count(*) from fetched_set" }) {
            Sqlite3Cursor rows = db.queryThrow(table);
            rows.moveNext();
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void BkCacheDb::create()
{
    db.openThrow(path, 6);
    try {
        runScriptThrow();
    } catch (...) {
        db.close();
        throw;
    }
}

void BkCacheDb::runScriptThrow()
{
    QFile script(QStringLiteral(":res/cache_db.sql"));
    if (!script.open(QIODevice::ReadOnly))
        g_raise(script.errorString());
    QString error;
    if (db.exec(QString::fromLocal8Bit(script.readAll()), error) != 0)
        g_raise(error);
}

qint64 BkCacheDb::fileDateSecs(const QString &name, bool *found)
{
    if (found)
        *found = false;
    try {
        openCheck();
        // Identifiers are stored as the records give them (lower-case hex): "=" finds them through
        // the primary key, where a pattern match would read the whole table for every file.
        Sqlite3Sql sql("select last_date from manifest where file_name=?");
        sql.addTextParam(name);
        Sqlite3Cursor rows = db.queryThrow(sql);
        if (!rows.moveNext())
            return 0;
        if (found)
            *found = true;
        return rows.getInt64(0);
    } catch (const std::exception &) {
        if (found)
            *found = false;
        return 0;
    }
}

void BkCacheDb::setFileDate(const QString &name, qint64 secs)
{
    try {
        openCheck();
        bool stored = false;
        qint64 storedSecs = 0;
        {
            Sqlite3Sql select("select last_date from manifest where file_name=?");
            select.addTextParam(name);
            Sqlite3Cursor rows = db.queryThrow(select);
            stored = rows.moveNext();
            storedSecs = stored ? rows.getInt64(0) : 0;
        }
        if (stored) {
            if (storedSecs == secs)
                return;
            Sqlite3Sql update("update manifest set last_date=? where file_name=?");
            update.addInt64Param(secs);
            update.addTextParam(name);
            db.executeThrow(update);
        } else {
            Sqlite3Sql insert("insert into manifest(file_name,last_date) values(?,?)");
            insert.addTextParam(name);
            insert.addInt64Param(secs);
            db.executeThrow(insert);
        }
    } catch (const std::exception &) {
    }
}

void BkCacheDb::remove(const QString &name)
{
    try {
        openCheck();
        Sqlite3Sql sql("delete from manifest where file_name=?");
        sql.addTextParam(name);
        db.executeThrow(sql);
    } catch (const std::exception &) {
    }
}

QString BkCacheDb::fetchedSet(const QString &name)
{
    try {
        openCheck();
        Sqlite3Sql sql("select records from fetched_set where file_name=?");
        sql.addTextParam(name);
        Sqlite3Cursor rows = db.queryThrow(sql);
        return rows.moveNext() ? rows.getText(0) : QString();
    } catch (const std::exception &) {
        return QString();
    }
}

void BkCacheDb::setFetchedSet(const QString &name, const QString &records)
{
    try {
        openCheck();
        Sqlite3Sql sql("insert or replace into fetched_set(file_name,records) values(?,?)");
        sql.addTextParam(name);
        sql.addTextParam(records);
        db.executeThrow(sql);
    } catch (const std::exception &) {
    }
}

void BkCacheDb::removeFetchedSet(const QString &name)
{
    try {
        openCheck();
        Sqlite3Sql sql("delete from fetched_set where file_name=?");
        sql.addTextParam(name);
        db.executeThrow(sql);
    } catch (const std::exception &) {
    }
}

QSet<QString> BkCacheDb::names()
{
    QSet<QString> found;
    try {
        openCheck();
        Sqlite3Cursor rows
            = db.queryThrow("select file_name from manifest union select file_name from fetched_set");
        while (rows.moveNext())
            found.insert(rows.getText(0));
    } catch (const std::exception &) {
    }
    return found;
}

void BkCacheDb::commit()
{
    if (!db.handle)
        return;
    try {
        db.commitTran();
        db.beginTran();
    } catch (const std::exception &) {
    }
}

void BkCacheDb::close()
{
    if (!db.handle)
        return;
    try {
        db.commitTran();
    } catch (const std::exception &) {
    }
    db.close();
}
