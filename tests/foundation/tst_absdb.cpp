/*
 * Exercises AbsDb's edit brackets, nested transactions and row copy-out and insert helpers, and
 * DbSchema's loading and column adding, each against a SQLite file in a temporary directory or an
 * in-memory database. FileDb wraps AbsDb so that openCheck can be counted and made to throw. That
 * lets the tests reach the lazy-open path and an open failure inside beginEdit and endEdit.
 * countRows reads through its own connection, so it sees only what the tested connection has
 * committed. Each slot names its own file, so no state carries from one slot to the next.
 */
#include "foundation/AbsDb.h"
#include "foundation/DbSchema.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>
#include <stdexcept>

namespace {

class FileDb : public AbsDb {
public:
    explicit FileDb(const QString &path)
        : m_path(path)
    {
    }
    // Bumps the counter first, and throws before anything else when failOpen is set; otherwise it
    // opens only while handle is null, so repeated calls reuse one connection.
    void openCheck() override
    {
        ++openChecks;
        if (failOpen)
            throw std::runtime_error("cannot open");
        if (!handle)
            openThrow(m_path, 6);
    }
    // Counts every call, including calls that throw; editBrackets checks that it stays 0 when
    // endEdit runs with no edit open.
    int openChecks = 0;
    bool failOpen = false;

private:
    QString m_path;
};

// Returns the table's row count, or -1 if the query yields no row; a second connection does not
// see another connection's uncommitted transaction, which the nested test relies on.
int countRows(const QString &file, const char *table)
{
    Sqlite3DB reader;
    reader.openThrow(file, 1);
    Sqlite3Cursor cursor
        = reader.queryThrow(QStringLiteral("select count(*) from %1").arg(QLatin1String(table)));
    return cursor.moveNext() ? cursor.getInt(0) : -1;
}

} // namespace

class TestAbsDb : public QObject {
    Q_OBJECT

private slots:
    void editBrackets();
    void nestedWorkUndoneByOuterRollback();
    void rowsOutAndIn();
    void schemaLookupsIgnoreCase();
    void schemaSkipsViewsTriggersAndUnreadableTables();
    void addColumn();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void TestAbsDb::editBrackets()
{
    const QString file = path(QStringLiteral("edit.db"));
    FileDb db(file);
    QVERIFY(!db.inEdit);
    // endEdit with no edit open does nothing for either flag: it neither calls openCheck nor opens
    // a handle.
    db.endEdit(true);
    db.endEdit(false);
    QCOMPARE(db.openChecks, 0);
    QVERIFY(!db.handle);

    db.beginEdit();
    QVERIFY(db.inEdit);
    db.executeThrow("create table t (n)");
    db.executeThrow("insert into t values (1)");
    // After the commit the row is visible from countRows' separate connection.
    db.endEdit(true);
    QVERIFY(!db.inEdit);
    QCOMPARE(countRows(file, "t"), 1);

    db.beginEdit();
    db.executeThrow("insert into t values (2)");
    // endEdit(true) runs openCheck, and when that throws inEdit stays set, so the caller can still
    // roll back with endEdit(false), and row 2 is discarded.
    db.failOpen = true;
    QVERIFY_EXCEPTION_THROWN(db.endEdit(true), std::runtime_error);
    QVERIFY(db.inEdit);
    db.failOpen = false;
    db.endEdit(false);
    QVERIFY(!db.inEdit);
    QCOMPARE(countRows(file, "t"), 1);

    // A failing open inside beginEdit throws before inEdit is set.
    db.failOpen = true;
    QVERIFY_EXCEPTION_THROWN(db.beginEdit(), std::runtime_error);
    QVERIFY(!db.inEdit);
}

// A merge runs its own begin/commit inside the caller's edit, and may raise before its commit.
void TestAbsDb::nestedWorkUndoneByOuterRollback()
{
    const QString file = path(QStringLiteral("nested.db"));
    FileDb db(file);
    // Opened up front so that the table is created outside any edit and survives the rollback
    // below.
    db.openCheck();
    db.executeThrow("create table t (n)");

    db.beginEdit();
    // An inner beginTran/commitTran inside an edit does not reach the file: countRows still sees 0
    // rows after the inner commit.
    db.beginTran();
    db.executeThrow("insert into t values (1)");
    db.commitTran();
    db.beginTran();
    db.executeThrow("insert into t values (2)");
    // The failing statement throws but leaves the outer transaction open, so endEdit(false) still
    // undoes both inner inserts; autocommit afterwards shows that no transaction is left pending.
    QVERIFY_EXCEPTION_THROWN(db.executeThrow("insert into nope values (3)"), std::runtime_error);
    QCOMPARE(countRows(file, "t"), 0);
    db.endEdit(false);
    QCOMPARE(countRows(file, "t"), 0);
    QVERIFY(sqlite3_get_autocommit(db.handle));

    db.beginEdit();
    db.beginTran();
    db.executeThrow("insert into t values (1)");
    db.commitTran();
    db.endEdit(true);
    QCOMPARE(countRows(file, "t"), 1);
}

void TestAbsDb::rowsOutAndIn()
{
    FileDb db(path(QStringLiteral("rows.db")));
    // On a missing table, tableRows throws after one openCheck; the connection stays open for the
    // statements that follow.
    QVERIFY_EXCEPTION_THROWN(db.tableRows(QStringLiteral("message")), std::runtime_error);
    QCOMPARE(db.openChecks, 1);
    db.executeThrow(
        "create table message (ROWID integer primary key autoincrement, guid text, date integer)");
    db.executeThrow("insert into message (guid, date) values ('a', 10), ('b', 20)");

    const QList<Sqlite3Row> rows = db.tableRows(QStringLiteral("message"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).val("ROWID").toLongLong(), qint64(1));
    QCOMPARE(rows.at(1).val("guid").toString(), QStringLiteral("b"));

    Sqlite3Row row = rows.at(1);
    row["guid"] = QStringLiteral("c");
    // Excluding lowercase "rowid" drops the ROWID column that was read back in upper case, so the
    // autoincrement key assigns 3 after rows 1 and 2, and insertSqlRow returns it.
    QCOMPARE(db.insertSqlRow(row, QStringLiteral("message"), { QStringLiteral("rowid") }), qint64(3));
    // With rowid set and nothing excluded, the row goes in under its own key, 10; repeating the
    // same insert throws.
    row["rowid"] = 10;
    QCOMPARE(db.insertSqlRow(row, QStringLiteral("message"), {}), qint64(10));
    QVERIFY_EXCEPTION_THROWN(db.insertSqlRow(row, QStringLiteral("message"), {}), std::runtime_error);
    QCOMPARE(db.tableRows(QStringLiteral("message")).last().val("guid").toString(), QStringLiteral("c"));

    // Rows of several shapes in turn (other columns, another letter case, other exclusions, another
    // table) each go in with their own columns and values.
    db.executeThrow("create table copy (ROWID integer primary key, guid text, date integer, note text)");
    Sqlite3Row note;
    note["note"] = QStringLiteral("between");
    Sqlite3Row upper;
    upper["GUID"] = QStringLiteral("U");
    for (const Sqlite3Row &each : db.tableRows(QStringLiteral("message"))) {
        db.insertSqlRow(each, QStringLiteral("copy"), { QStringLiteral("rowid") });
        db.insertSqlRow(note, QStringLiteral("copy"), {});
        db.insertSqlRow(each, QStringLiteral("copy"), { QStringLiteral("ROWID"), QStringLiteral("date") });
        db.insertSqlRow(upper, QStringLiteral("copy"), {});
    }
    QStringList copied;
    for (const Sqlite3Row &each : db.tableRows(QStringLiteral("copy")))
        copied << each.val("guid").toString() + QLatin1Char('/') + each.val("date").toString()
                + QLatin1Char('/') + each.val("note").toString();
    // Expected order for each message row (a, b, then the two c rows): guid and date, then the
    // note row alone, then guid alone, then U written through the GUID key, which SQLite matches
    // to the guid column regardless of case.
    QCOMPARE(copied,
        QStringList({ "a/10/", "//between", "a//", "U//", "b/20/", "//between", "b//", "U//", "c/20/",
            "//between", "c//", "U//", "c/20/", "//between", "c//", "U//" }));
    // Autoincrement continues after the largest key so far, 10, giving 11; the separate connection
    // counting 5 rows shows that inserts outside an edit are committed at once.
    QCOMPARE(db.insertSqlRow(upper, QStringLiteral("message"), {}), qint64(11));
    QCOMPARE(countRows(path(QStringLiteral("rows.db")), "message"), 5);
}

void TestAbsDb::schemaLookupsIgnoreCase()
{
    Sqlite3DB db;
    db.openThrow(QStringLiteral(":memory:"), 6);
    db.executeThrow("create table Message (ROWID integer primary key, Text text)");
    db.executeThrow("create index IDX_Text on Message (Text)");
    db.executeThrow("create table other (k unique)");

    DbSchema schema;
    schema.loadDbThrow(db);
    // Table and column lookups match names regardless of case; an unknown table gives false rather
    // than throwing.
    QVERIFY(schema.containsTable(QStringLiteral("message")));
    QVERIFY(schema.containsCol(QStringLiteral("MESSAGE"), QStringLiteral("rowid")));
    QVERIFY(!schema.containsCol(QStringLiteral("message"), QStringLiteral("subject")));
    QVERIFY(!schema.containsCol(QStringLiteral("absent"), QStringLiteral("rowid")));

    // table() keeps the declared case in name and the stored CREATE text in sql; an unknown name
    // gives an empty default table whose col() returns an unnamed column.
    const DbSchemaTable table = schema.table(QStringLiteral("MESSAGE"));
    QCOMPARE(table.name, QStringLiteral("Message"));
    QVERIFY(table.sql.startsWith(QLatin1String("CREATE TABLE Message")));
    QVERIFY(table.col(QStringLiteral("text")).isText());
    QVERIFY(table.col(QStringLiteral("rowid")).primaryKey);
    QCOMPARE(table.cols().size(), 2);

    // indexSql looks up a name regardless of case and returns an empty string for an unknown
    // index.
    QVERIFY(schema.indexSql(QStringLiteral("idx_text")).startsWith(QLatin1String("CREATE INDEX IDX_Text")));
    QVERIFY(schema.indexSql(QStringLiteral("absent")).isEmpty());

    const DbSchemaTable absent = schema.table(QStringLiteral("absent"));
    QVERIFY(absent.name.isEmpty());
    QVERIFY(absent.sql.isEmpty());
    QVERIFY(absent.colMap.isEmpty());
    QCOMPARE(absent.col(QStringLiteral("x")).name, QString());
}

void TestAbsDb::schemaSkipsViewsTriggersAndUnreadableTables()
{
    const QString file = path(QStringLiteral("schema.db"));
    {
        Sqlite3DB db;
        db.openThrow(file, 6);
        QString error;
        // The last table names a module this SQLite lacks, so its columns cannot be read.
        QCOMPARE(db.exec(QStringLiteral(
                             "create table a (x); create table b (y);"
                             "create view v as select x from a;"
                             "create trigger tr after insert on a begin insert into b values (new.x); end;"
                             "PRAGMA writable_schema=ON;"
                             "insert into sqlite_master (type, name, tbl_name, rootpage, sql) values "
                             "('table', 'vt', 'vt', 0, 'CREATE VIRTUAL TABLE vt USING nomodule(c)');"),
                     error),
            0);
    }
    Sqlite3DB db;
    db.openThrow(file, 2);
    DbSchema schema;
    // The stale entry put in beforehand is gone after loading, so loadDbThrow replaces earlier
    // contents rather than merging into them.
    schema.tableMap.insert(QStringLiteral("stale"), DbSchemaTable());
    schema.loadDbThrow(db);

    QStringList names;
    for (const DbSchemaTable &table : schema.tables())
        names << table.name;
    names.sort();
    // Only the ordinary tables remain: the view, the trigger and vt are left out without raising.
    QCOMPARE(names, QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
    QVERIFY(schema.indexMap.isEmpty());

    db.close();
    QVERIFY_EXCEPTION_THROWN(schema.loadDbThrow(db), std::runtime_error);
}

void TestAbsDb::addColumn()
{
    Sqlite3DB db;
    db.openThrow(QStringLiteral(":memory:"), 6);
    db.executeThrow("create table t (Existing text)");
    DbSchema schema;
    schema.loadDbThrow(db);

    // Running it would fail with "duplicate column name", so no error means nothing ran.
    schema.addColumnThrow(db, QStringLiteral("T"), QStringLiteral("EXISTING"), QStringLiteral("text"));

    schema.addColumnThrow(
        db, QStringLiteral("t"), QStringLiteral("added"), QStringLiteral("integer default 0"));
    // addColumnThrow alters the database but not the loaded schema; the column shows up only after
    // reloading.
    QVERIFY(!schema.containsCol(QStringLiteral("t"), QStringLiteral("added")));
    schema.loadDbThrow(db);
    QVERIFY(schema.containsCol(QStringLiteral("t"), QStringLiteral("added")));

    try {
        schema.addColumnThrow(db, QStringLiteral("absent"), QStringLiteral("c"), QStringLiteral("text"));
        QFAIL("no error for an absent table");
    } catch (const std::runtime_error &e) {
        // The message is "error:", then the reason, a comma and the ALTER TABLE text built from
        // the arguments; for an absent table the reason is "no table".
        QCOMPARE(QString::fromUtf8(e.what()),
            QStringLiteral("error:no table, ALTER TABLE absent ADD COLUMN c text"));
    }
    try {
        schema.addColumnThrow(
            db, QStringLiteral("t"), QStringLiteral("c"), QStringLiteral("text primary key"));
        QFAIL("no error for a key column");
    } catch (const std::runtime_error &e) {
        const QString text = QString::fromUtf8(e.what());
        // SQLite's own refusal of a key column comes through with the same prefix and suffix.
        QVERIFY2(text.startsWith(QLatin1String("error:Cannot add a PRIMARY KEY column")), qPrintable(text));
        QVERIFY(text.endsWith(QLatin1String(", ALTER TABLE t ADD COLUMN c text primary key")));
    }
}

QTEST_GUILESS_MAIN(TestAbsDb)
#include "tst_absdb.moc"
