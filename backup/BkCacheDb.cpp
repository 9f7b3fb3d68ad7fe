#include "BkCacheDb.h"

#include "foundation/DataFolders.h"
#include "foundation/DbCompanions.h"
#include "foundation/ErrorText.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <exception>
#include <sqlite3.h>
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

namespace {

// The objects of the index this build writes, one line each: a file holding any other (a table
// without its columns, a view or an index in a table's place, a trigger, a table of its own) is
// not this index, whatever it holds.
QSet<QString> layoutOf(Sqlite3DB &db)
{
    QSet<QString> objects;
    Sqlite3Cursor rows = db.queryThrow("select type, name, tbl_name, sql from sqlite_master");
    while (rows.moveNext())
        objects.insert(
            QStringList { rows.getText(0), rows.getText(1), rows.getText(2), rows.getText(3) }.join(
                QLatin1Char('\n')));
    return objects;
}

QString cacheScriptThrow()
{
    QFile script(QStringLiteral(":res/cache_db.sql"));
    if (!script.open(QIODevice::ReadOnly))
        g_raise(script.errorString());
    return QString::fromLocal8Bit(script.readAll());
}

// Whether the last failure on the connection came from around the file (a lock, the folder's or
// the file's rights, the disk) rather than from what the file holds: only then is the file kept.
// Anything else the file itself brings about (not a database, damaged, a header SQLite does not
// support, sizes it cannot allocate) makes it no usable index.
bool failedOutsideTheFile(sqlite3 *handle)
{
    switch (handle ? sqlite3_errcode(handle) & 0xff : SQLITE_CANTOPEN) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_NOLFS:
    case SQLITE_AUTH:
    case SQLITE_INTERRUPT:
        return true;
    default:
        return false;
    }
}

// The header's write version (byte 18) is 1 or 2 in every file SQLite writes.
bool asksNewerWriter(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(19);
    return header.size() == 19 && quint8(header.at(18)) > 2;
}

} // namespace

void BkCacheDb::openCheck()
{
    if (db.handle)
        return;
    // Every later use would wait as long again for the same lock: the run goes without the index.
    if (lockPatienceSpent)
        g_raise(QStringLiteral("%1 stays locked by another connection.").arg(path));
    if (leftAside)
        g_raise(QStringLiteral("%1 cannot be made anew.").arg(path));
    if (QFileInfo(path).isDir()) {
        // Nothing this build writes is a folder, and what it holds may be anyone's: it goes aside
        // whole, under a free name beside the index, and a new index takes its place.
        const QString aside = g_getValidFilePath(path + QStringLiteral("-aside"));
        if (QDir().rename(path, aside))
            qWarning() << "BkCacheDb: a folder stood at" << path << "- set aside as" << aside;
    }
    if (!QFileInfo::exists(path)) {
        create();
    } else if (!openReadable()) {
        // An index cut short, written over, not a database at all, or of a layout that refuses the
        // stores fails every look-up or every store for good, so that every later run would copy
        // everything again: a new one takes its place, and this run's copies fill it.
        db.close();
        if (!DbCompanions::removeWithDatabase(path)) {
            // Opened anew in place, the same file would fail every look-up and store of the run
            // again; and a companion of it left beside a new index would be read into it.
            leftAside = true;
            noteFailure(QStringLiteral("it is damaged or of another layout, and cannot be replaced here"));
            g_raise(QStringLiteral("%1 cannot be made anew.").arg(path));
        }
        qWarning() << "BkCacheDb: cannot use" << path << "as the index - making it anew";
        create();
    }
    try {
        db.beginTran();
    } catch (const std::exception &e) {
        // Without a transaction every change is committed on its own: slower, not wrong; unless
        // none can be made.
        noteUnrecorded(e);
    }
}

void BkCacheDb::openThrow(int flags)
{
    db.openThrow(path, flags);
    // The index only saves work: one run does not wait as long again at every store, and what
    // keeps it from being used is said once, by noteFailure, not again at every statement.
    db.waitForLocksOnce();
    db.leaveFailuresToOwner();
}

void BkCacheDb::noteUnrecorded(const std::exception &error)
{
    lockPatienceSpent = lockPatienceSpent || db.lockWaitRanOut();
    noteFailure(g_errorText(error));
}

bool BkCacheDb::openReadable()
{
    openThrow(2);
    try {
        // integrity_check, unlike quick_check, also finds an index b-tree that lacks rows of its
        // table, whose look-ups miss for good. It costs a few milliseconds on an index of ten
        // thousand files and about a tenth of a second on one of a hundred thousand, beside a load
        // that compares as many backup records.
        Sqlite3Cursor check = db.queryThrow("PRAGMA integrity_check");
        if (!check.moveNext() || check.getText(0) != QLatin1String("ok"))
            return false;
        // An index written before sets were recorded lacks only their table, which the script adds.
        if (!(layoutOf(db) - referenceLayout()).isEmpty())
            return false;
        // SQLite opens a file read-only when its header asks for a newer writer, and every store
        // then fails; any other read-only open comes from the rights on the file.
        if (sqlite3_db_readonly(db.handle, "main") == 1) {
            if (asksNewerWriter(path))
                return false;
            noteFailure(QStringLiteral("the file cannot be written"));
            return true;
        }
        runScriptThrow();
        return true;
    } catch (const std::exception &e) {
        // A lock held past the wait or a file that cannot be read or written says nothing of the
        // index: it stays as it is, for the next use to try again. Anything else makes it anew.
        if (!db.lockWaitRanOut() && !failedOutsideTheFile(db.handle))
            return false;
        if (db.lockWaitRanOut())
            noteUnrecorded(e);
        db.close();
        throw;
    }
}

void BkCacheDb::noteFailure(const QString &reason)
{
    if (failureLogged)
        return;
    failureLogged = true;
    qWarning() << "BkCacheDb: cannot use" << path << "fully -" << reason
               << "- it is left as it is, and what it does not hold is fetched again";
}

QSet<QString> BkCacheDb::referenceLayout()
{
    Sqlite3DB reference;
    reference.openThrow(QStringLiteral(":memory:"), 6);
    QString error;
    if (reference.exec(cacheScriptThrow(), error) != 0)
        g_raise(error);
    return layoutOf(reference);
}

void BkCacheDb::create()
{
    openThrow(6);
    try {
        runScriptThrow();
    } catch (...) {
        db.close();
        throw;
    }
}

void BkCacheDb::runScriptThrow()
{
    QString error;
    if (db.exec(cacheScriptThrow(), error) != 0)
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
    } catch (const std::exception &e) {
        noteFailure(QString::fromUtf8(e.what()));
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
    } catch (const std::exception &e) {
        noteFailure(QString::fromUtf8(e.what()));
    }
}

void BkCacheDb::remove(const QString &name)
{
    try {
        openCheck();
        Sqlite3Sql sql("delete from manifest where file_name=?");
        sql.addTextParam(name);
        db.executeThrow(sql);
    } catch (const std::exception &e) {
        noteFailure(QString::fromUtf8(e.what()));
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
    } catch (const std::exception &e) {
        noteFailure(QString::fromUtf8(e.what()));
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
    } catch (const std::exception &e) {
        noteFailure(QString::fromUtf8(e.what()));
    }
}

void BkCacheDb::removeFetchedSet(const QString &name)
{
    try {
        openCheck();
        Sqlite3Sql sql("delete from fetched_set where file_name=?");
        sql.addTextParam(name);
        db.executeThrow(sql);
    } catch (const std::exception &e) {
        noteFailure(QString::fromUtf8(e.what()));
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
    } catch (const std::exception &e) {
        noteFailure(QString::fromUtf8(e.what()));
    }
    return found;
}

void BkCacheDb::commit()
{
    if (!db.handle)
        return;
    // A refused commit has ended its batch: the next one is begun all the same, so that the stores
    // after it are still written together rather than one transaction each.
    try {
        db.commitTran();
    } catch (const std::exception &e) {
        noteUnrecorded(e);
    }
    try {
        db.beginTran();
    } catch (const std::exception &e) {
        noteUnrecorded(e);
    }
}

void BkCacheDb::close()
{
    if (!db.handle)
        return;
    try {
        db.commitTran();
    } catch (const std::exception &e) {
        noteUnrecorded(e);
    }
    db.close();
}
