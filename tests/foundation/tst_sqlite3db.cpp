#include "common/TestSupport.h"
#include "foundation/AbsDb.h"
#include "foundation/ArchiveFile.h"
#include "foundation/ErrorText.h"
#include "foundation/Sqlite3DB.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>

Q_DECLARE_METATYPE(Sqlite3Sql)

namespace {

QString errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

class TestSqlite3DB : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void bindAndRead_data();
    void bindAndRead();
    void cursorCountAndSharing();
    void missingColumnsAndLetterCase();
    void rowCopiesBetweenTables();
    void columnClassification();
    void nestedTransactions_data();
    void nestedTransactions();
    void batchOnReadOnlyConnection();
    void lifecycle();
    void reusedStatements();
    void errors_data();
    void errors();
    void failuresWithTheFile_data();
    void failuresWithTheFile();
    void emptyDatabases_data();
    void emptyDatabases();
    void emptyingKeepsItsLockThroughTheVacuum();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

// Each case binds one value into an untyped column, so SQLite keeps the type it was bound with,
// then reads it back through every getter by name, alias and index.
void TestSqlite3DB::bindAndRead_data()
{
    QTest::addColumn<Sqlite3Sql>("insert");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("int64");
    QTest::addColumn<int>("int32");
    QTest::addColumn<QByteArray>("blob");

    const auto insert = [] { return Sqlite3Sql("insert into t (v) values (?)"); };
    Sqlite3Sql sql = insert();
    sql.addTextParam(QString::fromUtf8("h\xc3\xa9llo \xe2\x9c\x93"));
    QTest::newRow("text") << sql << QString::fromUtf8("h\xc3\xa9llo \xe2\x9c\x93") << qint64(0) << 0
                          << QByteArray("h\xc3\xa9llo \xe2\x9c\x93");
    sql = insert();
    sql.addTextParam(QString::fromLatin1("a\0b", 3));
    QTest::newRow("text with NUL") << sql << QString::fromLatin1("a\0b", 3) << qint64(0) << 0
                                   << QByteArray("a\0b", 3);
    sql = insert();
    sql.addTextParam(QString());
    QTest::newRow("null text") << sql << QString() << qint64(0) << 0 << QByteArray();
    sql = insert();
    sql.addTextParam(QStringLiteral(" 42"));
    QTest::newRow("number as text") << sql << QStringLiteral(" 42") << qint64(42) << 42 << QByteArray(" 42");
    sql = insert();
    sql.addIntParam(-123);
    QTest::newRow("int") << sql << QStringLiteral("-123") << qint64(-123) << -123 << QByteArray("-123");
    sql = insert();
    sql.addInt64Param(Q_INT64_C(9223372036854775807));
    QTest::newRow("int64 max") << sql << QStringLiteral("9223372036854775807")
                               << Q_INT64_C(9223372036854775807) << -1 << QByteArray("9223372036854775807");
    sql = insert();
    sql.addInt64Param(Q_INT64_C(-9223372036854775807) - 1);
    QTest::newRow("int64 min") << sql << QStringLiteral("-9223372036854775808")
                               << Q_INT64_C(-9223372036854775807) - 1 << 0
                               << QByteArray("-9223372036854775808");
    sql = insert();
    sql.addBlobParam(QByteArray("\x00\xff\x01z", 4));
    QTest::newRow("blob") << sql << QString::fromUtf8("\0\xff\x01z", 4) << qint64(0) << 0
                          << QByteArray("\x00\xff\x01z", 4);
    sql = insert();
    sql.addBlobParam(QByteArray());
    QTest::newRow("empty blob") << sql << QString() << qint64(0) << 0 << QByteArray();
    sql = insert();
    sql.addNullParam();
    QTest::newRow("NULL") << sql << QString() << qint64(0) << 0 << QByteArray();
}

void TestSqlite3DB::bindAndRead()
{
    QFETCH(Sqlite3Sql, insert);
    QFETCH(QString, text);
    QFETCH(qint64, int64);
    QFETCH(int, int32);
    QFETCH(QByteArray, blob);

    Sqlite3DB db;
    db.openThrow(QStringLiteral(":memory:"), 6);
    db.executeThrow("create table t (v)");
    db.executeThrow(insert);
    QCOMPARE(db.lastInsertId(), qint64(1));

    Sqlite3Cursor cursor = db.queryThrow("select v, v as alias, typeof(v) as kind from t");
    QVERIFY(cursor.moveNext());
    QCOMPARE(cursor.getText("v"), text);
    QCOMPARE(cursor.getText("v").size(), text.size());
    QCOMPARE(cursor.getText("alias"), text);
    QCOMPARE(cursor.getInt64("v"), int64);
    QCOMPARE(cursor.getInt64(0), int64);
    QCOMPARE(cursor.getInt("alias"), int32);
    QCOMPARE(cursor.getBlob("v"), blob);
    // An empty text or blob must not come back as NULL, nor NULL as an empty value of a type.
    const QString kind = cursor.getText("kind");
    if (QByteArray(QTest::currentDataTag()) == "NULL")
        QCOMPARE(kind, QStringLiteral("null"));
    else
        QVERIFY(kind != QLatin1String("null"));
    QVERIFY(!cursor.moveNext());
}

void TestSqlite3DB::cursorCountAndSharing()
{
    Sqlite3DB db;
    db.openThrow(QStringLiteral(":memory:"), 6);
    db.executeThrow("create table t (n integer)");
    for (int n = 1; n <= 3; ++n) {
        Sqlite3Sql sql("insert into t (n) values (?)");
        sql.addIntParam(n);
        db.executeThrow(sql);
    }

    // Parameters bind in the order added, also when text is appended afterwards.
    Sqlite3Sql sql("select n from t where n >= ?");
    sql.addIntParam(2);
    sql.appendSql(" and n <= ? order by n");
    sql.addIntParam(3);
    Sqlite3Cursor cursor = db.queryThrow(sql);
    QCOMPARE(cursor.count(), 2);
    QVERIFY(cursor.moveNext());
    QCOMPARE(cursor.getInt("n"), 2);
    QCOMPARE(cursor.count(), 2);
    QCOMPARE(cursor.getInt("n"), 2);

    Sqlite3Cursor copy = cursor;
    QVERIFY(copy.moveNext());
    QCOMPARE(cursor.getInt("n"), 3);
    QVERIFY(!cursor.moveNext());
    QCOMPARE(copy.count(), 2);
    QVERIFY(!copy.moveNext());
    QCOMPARE(copy.getInt("n"), 0);
}

void TestSqlite3DB::missingColumnsAndLetterCase()
{
    Sqlite3DB db;
    db.openThrow(QStringLiteral(":memory:"), 6);
    db.executeThrow("create table message (ROWID integer primary key, Text text)");
    db.executeThrow("insert into message (text) values ('hi')");

    Sqlite3Cursor cursor = db.queryThrow("select * from message");
    QCOMPARE(cursor.getText("text"), QString()); // before the first row
    QVERIFY(cursor.moveNext());
    QCOMPARE(cursor.getInt64("rowid"), qint64(1));
    QCOMPARE(cursor.getText("TEXT"), QStringLiteral("hi"));
    QCOMPARE(cursor.getInt64(QStringLiteral("rowID")), qint64(1));
    QCOMPARE(cursor.getText(QStringLiteral("Text")), QStringLiteral("hi"));
    QCOMPARE(cursor.getInt("is_from_me"), 0);
    QCOMPARE(cursor.getText("subject"), QString());
    QCOMPARE(cursor.getBlob("attributedBody"), QByteArray());
    QCOMPARE(cursor.getInt64(7), qint64(0));
}

void TestSqlite3DB::rowCopiesBetweenTables()
{
    Sqlite3DB db;
    db.openThrow(QStringLiteral(":memory:"), 6);
    const char *schema
        = "(ROWID integer primary key, name text, n integer, r real, b blob, z text, \"group\" text)";
    db.executeThrow(QStringLiteral("create table src ") + QLatin1String(schema));
    db.executeThrow(QStringLiteral("create table dst ") + QLatin1String(schema));
    db.executeThrow("insert into dst (name) values ('first')");
    Sqlite3Sql insert("insert into src values (7, ?, ?, 2.5, ?, null, 'g')");
    insert.addTextParam(QStringLiteral("n\xe4me"));
    insert.addInt64Param(Q_INT64_C(1) << 40);
    insert.addBlobParam(QByteArray("\0\1", 2));
    db.executeThrow(insert);

    Sqlite3Cursor cursor = db.queryThrow("select * from src");
    QVERIFY(cursor.moveNext());
    Sqlite3Row row = cursor.getRow();
    QCOMPARE(row.val("rowid"), QVariant(qint64(7)));
    QCOMPARE(row.val("r").toDouble(), 2.5);
    QVERIFY(!row.val("z").isValid());
    QVERIFY(!row.val("absent").isValid());
    row["NAME"] = QStringLiteral("renamed");
    row["extra"];

    // Leaving out the row id (in any letter case) lets the table assign the next one.
    Sqlite3Row copy = row;
    copy["extra"] = QVariant();
    Sqlite3Sql sql
        = copy.insertSql(QStringLiteral("dst"), { QStringLiteral("rowid"), QStringLiteral("Extra") });
    db.executeThrow(sql);
    QCOMPARE(db.lastInsertId(), qint64(2));
    QVERIFY_EXCEPTION_THROWN(db.executeThrow(row.insertSql(QStringLiteral("dst"), {})), std::runtime_error);

    cursor
        = db.queryThrow("select rowid, name, n, r, b, typeof(z) as zt, \"group\" from dst where rowid = 2");
    QVERIFY(cursor.moveNext());
    QCOMPARE(cursor.getText("name"), QStringLiteral("renamed"));
    QCOMPARE(cursor.getInt64("n"), Q_INT64_C(1) << 40);
    QCOMPARE(cursor.getText("r"), QStringLiteral("2.5"));
    QCOMPARE(cursor.getBlob("b"), QByteArray("\0\1", 2));
    QCOMPARE(cursor.getText("zt"), QStringLiteral("null"));
    QCOMPARE(cursor.getText("group"), QStringLiteral("g"));

    // With nothing left out, the row id is copied too.
    Sqlite3Row whole = db.queryThrow("select * from src").getRow();
    QVERIFY(!whole.val("rowid").isValid()); // not on a row yet
    cursor = db.queryThrow("select * from src");
    QVERIFY(cursor.moveNext());
    db.executeThrow(cursor.getRow().insertSql(QStringLiteral("dst"), {}));
    QCOMPARE(db.lastInsertId(), qint64(7));
}

void TestSqlite3DB::columnClassification()
{
    Sqlite3DB db;
    db.openThrow(QStringLiteral(":memory:"), 6);
    db.executeThrow("create table t (id INTEGER PRIMARY KEY, t TEXT NOT NULL DEFAULT '', b BLOB, d DOUBLE, "
                    "n NUMERIC, v VARCHAR(10), u, big BIGINT, f FLOAT, dt DATETIME)");
    struct Expected {
        const char *name;
        const char *kind;
        bool notNull, hasDefault, primaryKey;
    };
    const Expected expected[] = {
        { "id", "integer", false, false, true },
        { "t", "text", true, true, false },
        { "b", "blob", false, false, false },
        { "d", "real", false, false, false },
        { "n", "numeric", false, false, false },
        { "v", "text", false, false, false },
        { "u", "blob", false, false, false },
        { "big", "integer", false, false, false },
        { "f", "real", false, false, false },
        { "dt", "numeric", false, false, false },
    };
    const QList<_SqliteCol> cols = db.tbCols(QStringLiteral("t"));
    QCOMPARE(cols.size(), int(sizeof expected / sizeof expected[0]));
    for (int i = 0; i < cols.size(); ++i) {
        const _SqliteCol &col = cols.at(i);
        const Expected &e = expected[i];
        QCOMPARE(col.name, QString::fromLatin1(e.name));
        const QStringList kinds = { col.isInteger() ? "integer" : "", col.isText() ? "text" : "",
            col.isBlob() ? "blob" : "", col.isReal() ? "real" : "", col.isNumeric() ? "numeric" : "" };
        QCOMPARE(kinds.join(QString()), QString::fromLatin1(e.kind));
        QCOMPARE(col.notNull, e.notNull);
        QCOMPARE(col.hasDefault, e.hasDefault);
        QCOMPARE(col.primaryKey, e.primaryKey);
    }

    const QHash<QString, _SqliteCol> info = db.tbInfo(QStringLiteral("T"));
    QCOMPARE(info.size(), cols.size());
    QVERIFY(info.contains(QStringLiteral("big")));
    QVERIFY(!info.contains(QStringLiteral("BIG")));
    QVERIFY(db.tbCols(QStringLiteral("absent")).isEmpty());
    QVERIFY(db.tbCols(QStringLiteral("x\"); drop table t; --")).isEmpty());
    QCOMPARE(db.tbCols(QStringLiteral("t")).size(), cols.size());
}

// Ops: B begin, C commit, R rollback, I insert one row; another program's read begins (L) and ends
// (U), a commit that meets it being refused; a call in a Sqlite3DB::Transaction of its own inserts
// one row and commits (G) or fails after its insert (F). A second connection tells what is durable.
void TestSqlite3DB::nestedTransactions_data()
{
    QTest::addColumn<QString>("ops");
    QTest::addColumn<int>("durableRows");
    QTest::addColumn<bool>("stillOpen");

    QTest::newRow("inner commit, outer commit") << "BIBICC" << 2 << false;
    QTest::newRow("inner commit commits nothing") << "BIBIC" << 0 << true;
    QTest::newRow("inner commit, outer rollback") << "BIBICR" << 0 << false;
    QTest::newRow("inner begin never closed") << "BIBIR" << 0 << false;
    QTest::newRow("three levels") << "BBIBICCIC" << 3 << false;
    QTest::newRow("new transaction after rollback") << "BIRBIC" << 1 << false;
    QTest::newRow("stray commit and rollback") << "CRI" << 1 << false;
    QTest::newRow("refused commit ends the transaction") << "BILCUBIC" << 1 << false;
    QTest::newRow("failed call ends the transaction it began") << "FBIC" << 1 << false;
    QTest::newRow("failed call leaves the batch to its caller") << "BIF" << 0 << true;
    QTest::newRow("call within a batch waits for its commit") << "BGR" << 0 << false;
    // A call that fails within a batch leaves the batch as deep as it found it: what the batch
    // holds, the failed call's writes before its failure among them, is the batch's to end.
    QTest::newRow("failed call within a batch, batch committed") << "BIFC" << 2 << false;
    QTest::newRow("failed call within a batch, batch rolled back") << "BIFR" << 0 << false;
    QTest::newRow("batch goes on after a failed call") << "BIFGC" << 3 << false;
    QTest::newRow("failed calls within nested batches") << "BBFIFCGC" << 4 << false;
    // A failure after which SQLite rolled the whole batch back: nothing later in it is saved on its
    // own, and its commit says so.
    QTest::newRow("batch ended by a failed call") << "BIKgE" << 0 << false;
    QTest::newRow("batch ended by a failed call, rolled back") << "BIKgRGI" << 2 << false;
    QTest::newRow("batch ended by a failed call, a change after it") << "BIKiE" << 0 << false;
    // A rollback within a batch discards all of it, and ends the batch as such a failure does: a
    // merge, a change and the batch's commit after it raise rather than be saved on their own.
    QTest::newRow("inner rollback, then a merge and the commit") << "BIBIRgE" << 0 << false;
    QTest::newRow("inner rollback, then a change and the commit") << "BIBIRiE" << 0 << false;
    QTest::newRow("inner rollback, outer rollback, a new batch") << "BIBIRRBGIC" << 2 << false;
    // An owner's edits (b begins one, c commits it, r rolls it back, e commits one whose transaction
    // ended before) keep the depth each began at in the connection, however they nest.
    QTest::newRow("two edits, the owner's rollback, a new edit") << "bIbIrrbIc" << 1 << false;
    QTest::newRow("two edits, the inner rolled back, a change, the owner's commit, a new edit")
        << "bIbIriebIc" << 1 << false;
    QTest::newRow("the owner's commit over an inner begin never closed") << "bIBIc" << 2 << false;
    // x: an edit whose begin raises, ended as every caller ends a failed one (rollbackQuietly). Its
    // end is its own: the owner's later change and commit raise, and nothing is saved on its own.
    QTest::newRow("an edit that cannot begin within an ended one, then the owner's change and commit")
        << "bIbIrxiebIc" << 1 << false;
    // M: another object leaves a file of no bytes at its name; O: the owner's next use, which opens
    // the file again when its opening wants it. Within the batch it does not: nothing is saved on its
    // own, the owner's commit says so, and a new edit goes into the file there now.
    QTest::newRow("an edit ended by an inner rollback, its file emptied meanwhile")
        << "bIbIrMOiebIc" << 1 << false;
}

namespace {

// A database that is its own connection, opened on its first use.
class OwnedDb : public AbsDb {
public:
    explicit OwnedDb(const QString &file)
        : m_file(file)
    {
    }
    void openCheck() override
    {
        if (handle)
            return;
        openThrow(m_file, 6);
        executeThrow("create table if not exists t (n integer)");
        executeThrow("create trigger if not exists undo before insert on t when new.n=9 begin "
                     "select raise(rollback, 'undo'); end");
    }

private:
    const QString m_file;
};

} // namespace

void TestSqlite3DB::nestedTransactions()
{
    QFETCH(QString, ops);
    QFETCH(int, durableRows);
    QFETCH(bool, stillOpen);

    const QString file = path(QStringLiteral("tran.db"));
    QFile::remove(file);
    OwnedDb db(file);
    db.openCheck();
    Sqlite3DB other;
    other.openThrow(file, 1);
    QString error;
    for (const QChar op : ops) {
        switch (op.toLatin1()) {
        case 'B':
            db.beginTran();
            break;
        case 'C':
            try {
                db.commitTran();
            } catch (const std::runtime_error &e) {
                QVERIFY2(g_errorText(e).endsWith(
                             QLatin1String(" cannot be changed: another program is using it.")),
                    qPrintable(g_errorText(e)));
            }
            break;
        case 'G': {
            Sqlite3DB::Transaction call(db);
            db.executeThrow("insert into t values (1)");
            call.commit();
            break;
        }
        case 'F':
            QVERIFY_EXCEPTION_THROWN(
                {
                    Sqlite3DB::Transaction call(db);
                    db.executeThrow("insert into t values (1)");
                    db.executeThrow("insert into missing values (1)");
                    call.commit();
                },
                std::runtime_error);
            break;
        case 'K':
            QVERIFY_EXCEPTION_THROWN(
                {
                    Sqlite3DB::Transaction call(db);
                    db.executeThrow("insert into t values (9)");
                    call.commit();
                },
                std::runtime_error);
            break;
        case 'g':
            QCOMPARE(errorOf([&] {
                Sqlite3DB::Transaction call(db);
                db.executeThrow("insert into t values (1)");
                call.commit();
            }),
                QStringLiteral("The transaction was ended by an earlier error; its changes were not saved."));
            break;
        case 'E':
            QCOMPARE(errorOf([&] { db.commitTran(); }),
                QStringLiteral("The transaction was ended by an earlier error; its changes were not saved."));
            break;
        case 'L':
            QCOMPARE(other.exec(QStringLiteral("BEGIN; SELECT count(*) FROM sqlite_master;"), error), 0);
            break;
        case 'U':
            QCOMPARE(other.exec(QStringLiteral("ROLLBACK"), error), 0);
            break;
        case 'R':
            db.rollbackTran();
            break;
        case 'I':
            db.executeThrow("insert into t values (1)");
            break;
        case 'i':
            QCOMPARE(errorOf([&] { db.executeThrow("insert into t values (1)"); }),
                QStringLiteral("The transaction was ended by an earlier error; its changes were not saved."));
            break;
        case 'b':
            db.beginEdit();
            break;
        case 'x':
            QCOMPARE(errorOf([&] { db.beginEdit(); }),
                QStringLiteral("The transaction was ended by an earlier error; its changes were not saved."));
            db.rollbackQuietly();
            break;
        case 'c':
            db.endEdit(true);
            break;
        case 'r':
            db.endEdit(false);
            break;
        case 'e':
            QCOMPARE(errorOf([&] { db.endEdit(true); }),
                QStringLiteral("The transaction was ended by an earlier error; its changes were not saved."));
            break;
        case 'M':
            QVERIFY(QFile::remove(file));
            testsupport::writeFile(file, QByteArray());
            break;
        case 'O':
            if (db.reopenWanted())
                db.close();
            db.openCheck();
            break;
        }
    }
    QCOMPARE(sqlite3_get_autocommit(db.handle) == 0, stillOpen);

    Sqlite3DB reader;
    reader.openThrow(file, 1);
    Sqlite3Cursor cursor = reader.queryThrow("select count(*) as c from t");
    QVERIFY(cursor.moveNext());
    QCOMPARE(cursor.getInt("c"), durableRows);
}

// A batch takes the write lock at its start, also on a connection that cannot write: there a batch
// that only reads still runs, and its first change is refused.
void TestSqlite3DB::batchOnReadOnlyConnection()
{
    const QString file = path(QStringLiteral("readonly-batch.db"));
    {
        Sqlite3DB setup;
        setup.openThrow(file, 6);
        setup.executeThrow("create table if not exists t (n integer)");
    }
    Sqlite3DB db;
    db.openThrow(file, 1);
    db.beginTran();
    Sqlite3Cursor cursor = db.queryThrow("select count(*) from t");
    QVERIFY(cursor.moveNext());
    db.commitTran();
    db.beginTran();
    const QString message = errorOf([&] { db.executeThrow("insert into t values (1)"); });
    QVERIFY2(message.contains(QLatin1String("attempt to write a readonly database")), qPrintable(message));
    db.rollbackTran();
}

void TestSqlite3DB::lifecycle()
{
    const QString file = path(QStringLiteral("life.db"));
    {
        Sqlite3DB db;
        QVERIFY(!db.handle);
        db.close();
        db.openThrow(file, 6);
        QVERIFY(db.handle);
        QString error = QStringLiteral("stale");
        QCOMPARE(
            db.exec(QStringLiteral("create table t (n); insert into t values (1); insert into t values (2);"),
                error),
            0);
        QVERIFY(error.isEmpty());
        db.close();
        QVERIFY(!db.handle);
        db.openThrow(file, 2);
        // Destroying the connection inside a transaction must not commit it.
        db.beginTran();
        db.executeThrow("delete from t");
    }
    Sqlite3DB db;
    db.openThrow(file, 1);
    QCOMPARE(db.queryThrow("select * from t").count(), 2);
    // A cursor outliving its connection's close still finishes cleanly.
    Sqlite3Cursor cursor = db.queryThrow("select n from t order by n");
    db.close();
    QVERIFY(cursor.moveNext());
    QCOMPARE(cursor.getInt(0), 1);
}

// Statements are kept for the next use of the same text; none of that may show.
void TestSqlite3DB::reusedStatements()
{
    const QString file = path(QStringLiteral("reuse.db"));
    QFile::remove(file);
    Sqlite3DB db;
    db.openThrow(file, 6);
    QString error;
    QCOMPARE(db.exec(QStringLiteral("pragma journal_mode=wal; create table t (n integer);"
                                    "insert into t values (1); insert into t values (2);"),
                 error),
        0);

    // Bindings of an earlier use do not leak into a use that binds fewer values.
    Sqlite3Sql bound("select count(*) from t where n = ?");
    bound.addIntParam(2);
    Sqlite3Cursor counted = db.queryThrow(bound);
    QVERIFY(counted.moveNext());
    QCOMPARE(counted.getInt(0), 1);
    counted = Sqlite3Cursor();
    counted = db.queryThrow("select count(*) from t where n = ?");
    QVERIFY(counted.moveNext());
    QCOMPARE(counted.getInt(0), 0);
    counted = Sqlite3Cursor();

    // A cursor let go after its first row holds no read: another connection can write and
    // checkpoint the whole log.
    {
        Sqlite3Cursor unfinished = db.queryThrow("select * from t order by n");
        QVERIFY(unfinished.moveNext());
    }
    Sqlite3DB other;
    other.openThrow(file, 2);
    other.executeThrow("insert into t values (3)");
    int logFrames = -1;
    int checkpointed = -1;
    QCOMPARE(sqlite3_wal_checkpoint_v2(
                 other.handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &checkpointed),
        SQLITE_OK);
    other.close();

    // The same text after a schema change names the new columns.
    db.executeThrow("alter table t add column label text default 'x'");
    Sqlite3Cursor all = db.queryThrow("select * from t order by n");
    QVERIFY(all.moveNext());
    QCOMPARE(all.getText("label"), QStringLiteral("x"));
    QCOMPARE(all.getRow().val(QStringLiteral("label")).toString(), QStringLiteral("x"));
    all = Sqlite3Cursor();
    QCOMPARE(db.queryThrow("select * from t").count(), 3);

    // Closing leaves no log beside the file, even with statements kept.
    db.close();
    QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));
}

void TestSqlite3DB::errors_data()
{
    QTest::addColumn<int>("scenario");
    QTest::addColumn<QString>("expected");

    QTest::newRow("open missing file read-write") << 0 << "unable to open database file";
    QTest::newRow("open unsupported mode") << 1 << "unsupported open mode";
    QTest::newRow("query missing table") << 2 << "no such table: nope";
    QTest::newRow("execute syntax error") << 3 << "syntax error";
    QTest::newRow("constraint") << 4 << "UNIQUE constraint failed: t.k";
    QTest::newRow("write read-only") << 5 << "attempt to write a readonly database";
    QTest::newRow("closed connection") << 6 << "database is not open";
    QTest::newRow("too many parameters") << 7 << "column index out of range";
    QTest::newRow("begin on closed") << 8 << "database is not open";
}

void TestSqlite3DB::errors()
{
    QFETCH(int, scenario);
    QFETCH(QString, expected);

    const QString file = path(QStringLiteral("errors.db"));
    {
        Sqlite3DB setup;
        setup.openThrow(file, 6);
        QString error;
        setup.exec(
            QStringLiteral(
                "create table if not exists t (k integer unique); insert or ignore into t values (1);"),
            error);
    }
    Sqlite3DB db;
    const QString message = errorOf([&] {
        switch (scenario) {
        case 0:
            db.openThrow(path(QStringLiteral("missing.db")), 2);
            break;
        case 1:
            db.openThrow(file, 4);
            break;
        case 2:
            db.openThrow(file, 2);
            db.queryThrow("select * from nope");
            break;
        case 3:
            db.openThrow(file, 2);
            db.executeThrow("insert into t values (,)");
            break;
        case 4:
            db.openThrow(file, 2);
            db.executeThrow("insert into t values (1)");
            break;
        case 5:
            db.openThrow(file, 1);
            db.executeThrow("insert into t values (2)");
            break;
        case 6:
            db.queryThrow("select 1");
            break;
        case 7: {
            db.openThrow(file, 2);
            Sqlite3Sql sql("select ?");
            sql.addIntParam(1);
            sql.addIntParam(2);
            db.queryThrow(sql);
            break;
        }
        case 8:
            db.beginTran();
            break;
        }
    });
    QVERIFY2(message.contains(expected), qPrintable(message));
    // The failing statement goes to the log, never to the text a user is shown.
    for (const char *statement : { "select", "insert", "BEGIN" })
        QVERIFY2(!message.contains(QLatin1String(statement)), qPrintable(message));
    QVERIFY(!QFile::exists(path(QStringLiteral("missing.db"))));

    // exec reports instead of raising.
    QString error;
    QVERIFY(db.exec(QStringLiteral("select * from nope"), error) != 0);
    QVERIFY(!error.isEmpty());
}

void TestSqlite3DB::failuresWithTheFile_data()
{
    QTest::addColumn<bool>("archive"); // the connection tells its failures with its file
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("expected"); // %1: the file
    QTest::newRow("archive, a read of a file that is no database")
        << true << "select count(*) from sqlite_master"
        << "%1 cannot be read: file is not a database.";
    QTest::newRow("archive, a change of a file that is no database")
        << true << "create table t(x)"
        << "%1 cannot be changed: file is not a database.";
    // A copy's reader tells it under the name of what it holds.
    QTest::newRow("copy, a read of a file that is no database")
        << false << "select count(*) from sqlite_master"
        << "file is not a database";
    QTest::newRow("copy, a change of a file that is no database")
        << false << "create table t(x)"
        << "%1 cannot be changed: file is not a database.";
}

// Every failure of an archive names its file and SQLite's cause, in the words of a refused change
// or read; a copy's read keeps SQLite's words alone.
void TestSqlite3DB::failuresWithTheFile()
{
    QFETCH(bool, archive);
    QFETCH(QString, statement);
    QFETCH(QString, expected);
    const QString file = path(QStringLiteral("garbage.db"));
    testsupport::writeFile(file, QByteArray(4096, 'x'));
    Sqlite3DB db;
    if (archive)
        db.tellFailuresWithFile();
    // Told so across a close and a new open.
    db.openThrow(file, 2);
    db.close();
    db.openThrow(file, 2);
    QCOMPARE(errorOf([&] { db.executeThrow(statement); }), expected.arg(QDir::toNativeSeparators(file)));
    QString error;
    QVERIFY(db.exec(statement, error) != 0);
    QCOMPARE(error, expected.arg(QDir::toNativeSeparators(file)));
}

void TestSqlite3DB::emptyDatabases_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("refused"); // the cause, when the file stays as it was
    QTest::newRow("a file alone") << "alone" << QString();
    QTest::newRow("in log mode, rows only in its log") << "log" << QString();
    QTest::newRow("in log mode, open elsewhere") << "log kept" << QString();
    QTest::newRow("a file of no bytes") << "empty" << QString();
    QTest::newRow("missing, its journal left beside it") << "missing" << QString();
    QTest::newRow("not a database") << "garbage" << QString();
    // Others may still read what is whole of it: it is no file to cut.
    QTest::newRow("a damaged database") << "damaged"
                                        << "database disk image is malformed";
    QTest::newRow("open elsewhere") << "kept" << QString();
    QTest::newRow("open elsewhere through a memory map") << "mapped" << QString();
    QTest::newRow("with a trigger that keeps what goes") << "trigger" << QString();
    QTest::newRow("through a link") << "link" << QString();
    // Its journal is written beside it, as for any change.
    QTest::newRow("in a folder that cannot be written") << "read-only folder"
                                                        << "the folder cannot be written";
    QTest::newRow("a file that cannot be written") << "read-only file"
                                                   << "the file is read-only";
    // Deleting is what a user does to free the disk: the room a few pages take is enough, never the
    // file's size again.
    QTest::newRow("on a nearly full disk") << "nearly full" << QString();
    QTest::newRow("in log mode, on a nearly full disk") << "log nearly full" << QString();
}

namespace {

// The file header's change counter and schema cookie, which SQLite relies on only ever moving on.
QPair<quint32, quint32> headerCounters(const QByteArray &file)
{
    if (file.size() < 100)
        return {};
    return { qFromBigEndian<quint32>(file.constData() + 24), qFromBigEndian<quint32>(file.constData() + 40) };
}

} // namespace

// A database is emptied through SQLite: the name keeps its file, its tables and its mode; every
// connection that keeps it open, a mapped one included, reads no records and writes into it; no byte
// of a record stays; the header's counters move on. One the place refuses leaves every file as it was.
void TestSqlite3DB::emptyDatabases()
{
    QFETCH(QString, state);
    QFETCH(QString, refused);
    std::unique_ptr<testsupport::WriteFault> fault;
    if (state == QLatin1String("read-only folder"))
        fault = std::make_unique<testsupport::WriteFault>(testsupport::WriteFault::ReadOnlyFolder);
    if (state == QLatin1String("read-only file"))
        fault = std::make_unique<testsupport::WriteFault>(testsupport::WriteFault::ReadOnlyFile);
    const bool nearlyFull = state.endsWith(QLatin1String("nearly full"));
    // A log and its index take room of their own beside the file.
    if (nearlyFull)
        fault = std::make_unique<testsupport::WriteFault>(testsupport::WriteFault::FullDisk,
            state.startsWith(QLatin1String("log")) ? 128 * 1024 : 32 * 1024);
    if (fault && !fault->isValid())
        QSKIP(qPrintable(fault->skipReason()));
    const QDir folder(fault ? fault->folder() : path(state));
    QVERIFY(QDir().mkpath(folder.path()));
    const bool link = state == QLatin1String("link");
    const bool logMode = state.startsWith(QLatin1String("log"));
    const bool kept = state == QLatin1String("kept") || state == QLatin1String("log kept")
        || state == QLatin1String("mapped");
    const QString named = folder.filePath(QStringLiteral("elsewhere.db"));
    const QString file = folder.filePath(QStringLiteral("emptied.db"));
    const QString written = link ? named : file;
    if (link)
        QVERIFY(QFile::link(named, file));
    Sqlite3DB keeper; // holds the file open, as a page of another copy of the application would
    if (state == QLatin1String("empty")) {
        QFile empty(file);
        QVERIFY(empty.open(QIODevice::WriteOnly));
    } else if (state == QLatin1String("garbage")) {
        testsupport::writeFile(file, QByteArray(4096, 'x'));
    } else {
        Sqlite3DB old;
        old.openThrow(written, 6);
        QString error;
        QCOMPARE(old.exec(QStringLiteral("create table old(x); insert into old values('deleted record');"
                                         "create index old_x on old(x); analyze;"),
                     error),
            0);
        if (nearlyFull) {
            // Larger than the room left beside it.
            QCOMPARE(
                old.exec(QStringLiteral("insert into old select 'deleted record ' || hex(randomblob(100)) "
                                        "from (with recursive n(i) as (select 1 union all select i+1 "
                                        "from n where i<600) select i from n);"),
                    error),
                0);
        }
        if (state == QLatin1String("trigger")) {
            QCOMPARE(old.exec(QStringLiteral("create table gone(x); create trigger keep before delete on "
                                             "old begin insert into gone values(old.x); end;"),
                         error),
                0);
        }
        if (logMode) {
            QCOMPARE(old.exec(QStringLiteral("pragma journal_mode=wal; pragma wal_autocheckpoint=0; "
                                             "insert into old values('deleted record 2');"),
                         error),
                0);
        }
        if (state == QLatin1String("damaged")) {
            QCOMPARE(old.exec(QStringLiteral("insert into old select hex(randomblob(500)) from "
                                             "(with recursive n(i) as (select 1 union all select i+1 "
                                             "from n where i<40) select i from n);"),
                         error),
                0);
            old.close();
            QFile damaged(file);
            QVERIFY(damaged.open(QIODevice::ReadWrite));
            QVERIFY(damaged.seek(4096));
            damaged.write(QByteArray(4096, '\x5a'));
        }
        if (kept) {
            keeper.openThrow(file, 2);
            if (state == QLatin1String("mapped"))
                keeper.executeThrow("pragma mmap_size=268435456");
            Sqlite3Cursor rows = keeper.queryThrow("select count(*) from old");
            QVERIFY(rows.moveNext());
            QVERIFY(rows.getInt(0) > 0);
        }
    }
    if (state == QLatin1String("missing")) {
        QVERIFY(QFile::copy(file, file + QStringLiteral("-journal")));
        QVERIFY(QFile::remove(file));
    }
    if (fault && !fault->apply(file))
        QSKIP(qPrintable(fault->skipReason()));
    const QStringList before = folder.entryList(QDir::Files | QDir::System, QDir::Name);
    const QByteArray bytes = testsupport::readFile(written);
    const quint64 inode = testsupport::inodeOf(written);

    const QString error = errorOf([&] { ArchiveFile::emptyDatabaseThrow(file); });
    if (fault)
        fault->lift();
    if (!refused.isEmpty()) {
        QCOMPARE(error, g_cannotBeChangedText(file, refused));
        QCOMPARE(folder.entryList(QDir::Files | QDir::System, QDir::Name), before);
        QCOMPARE(testsupport::readFile(written), bytes);
        return;
    }
    QCOMPARE(error, QString());
    if (inode != 0)
        QCOMPARE(testsupport::inodeOf(written), inode);
    if (link)
        QVERIFY(QFileInfo(file).isSymLink());
    const QByteArray after = testsupport::readFile(written);
    QVERIFY(!after.contains("deleted record"));
    const bool made = state != QLatin1String("empty") && state != QLatin1String("missing")
        && state != QLatin1String("garbage");
    QCOMPARE(g_databaseNotMade(file), !made);
    if (made) {
        // Never below its header; its counters only move on. The space the records took is given
        // back.
        QVERIFY(after.size() >= 512);
        QVERIFY2(after.size() <= 8 * 4096, QByteArray::number(after.size()).constData());
        const auto was = headerCounters(bytes);
        const auto now = headerCounters(after);
        QVERIFY2(now.first > was.first && now.second > was.second,
            qPrintable(QStringLiteral("%1/%2 after %3/%4")
                           .arg(now.first)
                           .arg(now.second)
                           .arg(was.first)
                           .arg(was.second)));
    }
    if (kept) {
        // The connection kept open reads the file as it is now, and writes into it.
        Sqlite3Cursor rows = keeper.queryThrow("select count(*) from old");
        QVERIFY(rows.moveNext());
        QCOMPARE(rows.getInt(0), 0);
        rows = Sqlite3Cursor();
        keeper.executeThrow("insert into old values('kept')");
        keeper.close();
    }
    Sqlite3DB db;
    db.openThrow(file, 6);
    if (made) {
        Sqlite3Cursor rows
            = db.queryThrow("select (select count(*) from old) || ',' || "
                            "(select count(*) from sqlite_stat1) || ',' || "
                            "(select group_concat(name) from sqlite_master where type='table')");
        QVERIFY(rows.moveNext());
        const QString tables
            = state == QLatin1String("trigger") ? "old,sqlite_stat1,gone" : "old,sqlite_stat1";
        QCOMPARE(rows.getText(0), QStringLiteral("%1,0,%2").arg(kept ? 1 : 0).arg(tables));
        rows = db.queryThrow("pragma journal_mode");
        QVERIFY(rows.moveNext());
        QCOMPARE(rows.getText(0), logMode ? QStringLiteral("wal") : QStringLiteral("delete"));
        rows = db.queryThrow("pragma integrity_check");
        QVERIFY(rows.moveNext());
        QCOMPARE(rows.getText(0), QStringLiteral("ok"));
    } else {
        QCOMPARE(db.tableNames(), QStringList());
    }
    db.close();
    QStringList left = { link ? "elsewhere.db" : "emptied.db" };
    if (link)
        left << "emptied.db";
    QCOMPARE(folder.entryList(QDir::Files | QDir::System, QDir::Name), left);
}

// With a rollback journal no other connection comes between the emptying's deletion and its VACUUM:
// a write asked for between them, without a wait, is refused; once the emptying is done it goes in.
void TestSqlite3DB::emptyingKeepsItsLockThroughTheVacuum()
{
    const QString file = path(QStringLiteral("kept.db"));
    QFile::remove(file);
    {
        Sqlite3DB db;
        db.openThrow(file, 6);
        QString error;
        QCOMPARE(db.exec(QStringLiteral("create table t (id integer primary key autoincrement, x);"
                                        "with recursive n(i) as (select 1 union all select i+1 from n "
                                        "where i<300) insert into t (x) select randomblob(200) from n;"),
                     error),
            0);
    }
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(file).constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    int between = -1;
    ArchiveFileSeam::setBeforeGivingBack([&](const QString &) {
        between = sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (between == SQLITE_OK)
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    });
    try {
        ArchiveFile::emptyDatabaseThrow(file);
    } catch (const std::exception &e) {
        ArchiveFileSeam::setBeforeGivingBack(nullptr);
        sqlite3_close(other);
        QFAIL(e.what());
    }
    ArchiveFileSeam::setBeforeGivingBack(nullptr);
    QCOMPARE(between, int(SQLITE_BUSY));
    QCOMPARE(sqlite3_exec(other, "insert into t (x) values (1)", nullptr, nullptr, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_last_insert_rowid(other), qint64(301));
    sqlite3_close(other);
}

QTEST_GUILESS_MAIN(TestSqlite3DB)
#include "tst_sqlite3db.moc"
