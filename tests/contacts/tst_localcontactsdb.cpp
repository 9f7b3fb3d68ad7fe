/*
 * Exercises LocalContactsDb, a SQLite-backed store of contacts, their typed data rows and their
 * groups, using real files in one temporary folder. Each slot builds its own archive from a file
 * path and a fresh local combine rule, and drives it through its public calls. It then checks the
 * results through the class's own readers and also by reading the file directly, with raw SQL on
 * archive.db or with the sqlite3 command-line tool. Helpers build entities with every data key
 * filled, read single columns raw, and give the keys each type is expected to keep. Several slots
 * close the archive before reading, and still expect the reads to work.
 */
#include "common/TestSupport.h"
#include "contacts/ContactsArea.h"
#include "contacts/LocalContactsDb.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using pim::Entity;

namespace {

// Each call makes a new LocalDbCombineRule, so no two archives in these tests share a rule
// instance.
QSharedPointer<AbsContactCombineRule> localRule()
{
    return QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule);
}

// Returns sqlite3's standard output and standard error joined, so an error message from the tool
// makes the caller's comparison fail and shows up in its output. The marker text is also returned
// when the program cannot be started, because waitForFinished then returns false.
QString sqliteTool(const QString &file, const QString &command)
{
    QProcess tool;
    // The arguments go straight to sqlite3 as the file and then the command, with no shell in
    // between, so any quoting inside the command reaches the tool as written.
    tool.start(QStringLiteral("sqlite3"), { file, command });
    if (!tool.waitForFinished(testsupport::kPatienceMs))
        return QStringLiteral("<sqlite3 did not finish>");
    return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
}

// Every key data1..data15 set, so that what the archive keeps per type shows.
Entity everyKey(int type)
{
    // Id 0 means the entity is not stored yet. The src id carries the type, so type 5 gives src-5,
    // which everyTypeStoredAndRead checks after reading.
    Entity e(0, QStringLiteral("src-%1").arg(type));
    // Text keys data1..data14 get values such as t5-k3 for type 5 and key 3, so a value read back
    // shows which type and key it came from.
    for (int n = 1; n <= 14; ++n)
        e.values.insert(QStringLiteral("data%1").arg(n), QStringLiteral("t%1-k%2").arg(type).arg(n));
    // data15 gets eight fixed binary bytes that include a zero byte. The explicit length keeps the
    // bytes after the zero, which a plain C string would cut off.
    e.values.insert(QStringLiteral("data15"), QByteArray("\x89PNG\r\n\x00\xff", 8));
    return e;
}

// A column of one data row, read raw.
QString column(LocalContactsDb &archive, quint64 id, const QString &name)
{
    // The column name is pasted into the SQL text, so callers may pass an expression such as
    // length(data15) or ifnull(src_id,'') instead of a bare name.
    Sqlite3Cursor c
        = archive.db.queryThrow(QStringLiteral("select %1 from data where _id=%2").arg(name).arg(id));
    // Only the first row is read. A missing row gives a marker text that no expected value equals.
    return c.moveNext() ? c.getText(0) : QStringLiteral("<no row>");
}

// The list is indexed by entity type. Each entry is the set of keys an entity of that type holds
// after a round trip, in lexicographic order to match values.keys(); that is why data10 and data11
// come before data2 at index 12. Index 0 is empty because types start at 1, and index 2 is the
// photo type's pair.
QList<QStringList> keysOfType()
{
    const QStringList d1_3 { "data1", "data2", "data3" };
    return {
        {},
        { "data1", "data2", "data3", "data4", "data5", "data6", "data7", "data8" },
        { "data15", "data4" },
        d1_3,
        d1_3,
        d1_3,
        d1_3,
        { "data1", "data2" },
        { "data1", "data2", "data3", "data5", "data6" },
        { "data1" },
        { "data1", "data2", "data3", "data4", "data5", "data6", "data7", "data9" },
        d1_3,
        { "data1", "data10", "data11", "data2", "data3", "data4", "data5", "data6", "data7", "data8",
            "data9" },
        d1_3,
    };
}

} // namespace

// Every slot writes into m_dir, one temporary folder kept for the whole run, so slots whose data
// rows reuse a file name remove that file first.
class TestLocalContactsDb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { tr_initResources(); }
    // This runs before each slot. If the temporary folder could not be made, every path built by
    // file() would be unusable.
    void init() { QVERIFY(m_dir.isValid()); }

    void createdFileHasTheSchema();
    void failedCreationLeavesNoFile_data();
    void failedCreationLeavesNoFile();
    void everyTypeStoredAndRead();
    void rowsOutsideTheTypes();
    void listingOrderAndBareContacts();
    void datesInOneSpelling_data();
    void datesInOneSpelling();
    void total_data();
    void total();
    void nameLookup_data();
    void nameLookup();
    void groupsByName();
    void updates_data();
    void updates();
    void updateOfUnknownTypeWritesNothing();
    void removals();
    void identifierUpdates();
    void deleteDbFile();
    void windowCountsContacts();

private:
    // Names may include subfolders, and callers create those themselves.
    QString file(const QString &name) { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void TestLocalContactsDb::createdFileHasTheSchema()
{
    const QString path = file(QStringLiteral("schema/contacts.db"));
    // The archive is not expected to make missing folders (see the missing-folder row of total),
    // so the subfolder is made here first.
    QDir().mkpath(QFileInfo(path).path());
    {
        // The block scope destroys the archive before sqlite3 reads the file.
        LocalContactsDb archive(path, localRule());
        // total() on a new path leaves a file with the schema and no contacts, which the checks
        // below inspect.
        QCOMPARE(archive.total(), qint64(0));
    }
    QCOMPARE(sqliteTool(path, QStringLiteral("PRAGMA integrity_check")).trimmed(), QStringLiteral("ok"));

    // The file holds the script's statements as written, in order, plus the lookup indexes.
    QFile script(QStringLiteral(":res/local_contacts_db.sql"));
    QVERIFY(script.open(QIODevice::ReadOnly));
    // simplified() turns every run of whitespace, newlines included, into one space, so the script
    // and the .schema output compare regardless of layout.
    const QString simplified = QString::fromLatin1(script.readAll()).simplified();
    QString schema = sqliteTool(path, QStringLiteral(".schema")).simplified();
    // SQLite creates this table itself for AUTOINCREMENT tables. It is not part of the script, so
    // it is removed before the prefix check.
    schema.remove(QStringLiteral("CREATE TABLE sqlite_sequence(name,seq); "));
    QVERIFY2(schema.startsWith(simplified), qPrintable(schema));
    // After the script's text only these two NOCASE indexes may follow. They serve the
    // case-insensitive lookups tested in nameLookup and groupsByName.
    QCOMPARE(schema.mid(simplified.size()).trimmed(),
        QStringLiteral(
            "CREATE INDEX index_contacts_full_name_nocase ON contact (full_name COLLATE NOCASE); "
            "CREATE INDEX index_contact_group_name_nocase ON contact_group (name COLLATE NOCASE);"));
    // Produces one entry per column of the data table, as name:type:notnull:default:pk, with
    // ifnull showing a missing default as -.
    const QString columns = sqliteTool(path,
        QStringLiteral("select name||':'||type||':'||\"notnull\"||':'||"
                       "ifnull(dflt_value,'-')||':'||pk from pragma_table_info('data')"))
                                .simplified();
    // Checks the first five and last two columns. _id is the primary key, type and contact_id are
    // required, text data columns default to an empty string, and data15 is a BLOB with no
    // default.
    QVERIFY(columns.startsWith(QStringLiteral("_id:INTEGER:1:-:1 type:INTEGER:1:-:0 contact_id:INTEGER:1:-:0 "
                                              "src_id:TEXT:0:-:0 data1:TEXT:0:'':0")));
    QVERIFY(columns.endsWith(QStringLiteral("data14:TEXT:0:'':0 data15:BLOB:0:-:0")));
    // With AUTOINCREMENT, SQLite does not hand out a deleted contact's id again within the same
    // file.
    QVERIFY(sqliteTool(path, QStringLiteral("select sql from sqlite_master where name='contact'"))
                .contains(QLatin1String("AUTOINCREMENT")));
}

void TestLocalContactsDb::failedCreationLeavesNoFile_data()
{
    QTest::addColumn<QByteArray>("script"); // empty: the script cannot be read
    // The first statement succeeds and the second fails, so creation stops after one table has
    // already been written.
    QTest::newRow("bad statement half way")
        << QByteArray("CREATE TABLE contact (_id INTEGER PRIMARY KEY);\nCREATE TABLE broken (;\n");
    QTest::newRow("script missing") << QByteArray();
}

void TestLocalContactsDb::failedCreationLeavesNoFile()
{
    QFETCH(QByteArray, script);
    const QString path = file(QStringLiteral("failed.db"));
    // Earlier data rows use the same path, so any leftover file is removed first.
    QFile::remove(path);
    // The schema source is changed after construction and before open(), so construction alone
    // must not create the database.
    LocalContactsDb archive(path, localRule());
    archive.schemaResource = file(QStringLiteral("schema.sql"));
    // Removed so that in the script-missing row there really is no file to read.
    QFile::remove(archive.schemaResource);
    if (!script.isEmpty())
        testsupport::writeFile(archive.schemaResource, script);
    // open() must report the failure as std::runtime_error and leave the archive closed.
    QVERIFY_EXCEPTION_THROWN(archive.open(), std::runtime_error);
    QVERIFY(!archive.isOpened());
    // What it wrote went with it: a file of no bytes, which reads as not made, is all that may stay.
    QVERIFY(g_databaseNotMade(path));
    // total() still uses the broken script, so it answers 0 and, as the next check shows, still
    // leaves no database behind.
    QCOMPARE(archive.total(), qint64(0));
    QVERIFY(g_databaseNotMade(path));
    // No journal or other side file named failed.db* may remain, hidden files included. The empty
    // failed.db itself is allowed only when it exists.
    QCOMPARE(
        QDir(QFileInfo(path).path()).entryList({ QStringLiteral("failed.db*") }, QDir::Files | QDir::Hidden),
        QFileInfo::exists(path) ? QStringList { QStringLiteral("failed.db") } : QStringList());

    // With the real script back in place the same object opens, so a failed open leaves nothing
    // that blocks a later one.
    archive.schemaResource = QStringLiteral(":res/local_contacts_db.sql");
    archive.open();
    QCOMPARE(archive.total(), qint64(0));
}

void TestLocalContactsDb::everyTypeStoredAndRead()
{
    LocalContactsDb archive(file(QStringLiteral("types.db")), localRule());
    pim::_Contact contact(0, QStringLiteral("c-src"), QStringLiteral("Ann Lee"));
    // insertContactBase writes the contact row and sets contact.id, which the entities below refer
    // to.
    archive.insertContactBase(contact);
    QVERIFY(contact.id != 0);
    QList<quint64> ids;
    // Each of types 1..13 gets one entity with all fifteen keys. Only the keys listed for that
    // type in keysOfType are expected back.
    for (int type = 1; type <= 13; ++type) {
        Entity e = everyKey(type);
        archive.insertEntity(contact.id, type, e);
        QVERIFY(e.id != 0);
        ids << e.id;
    }
    // Values in other forms come back as text.
    Entity date;
    // The date is given as a UTC QDateTime and data2 as an int, in a second entity of the event
    // type.
    date.values.insert(QStringLiteral("data1"), QDateTime(QDate(1980, 1, 31), QTime(7, 30), Qt::UTC));
    date.values.insert(QStringLiteral("data2"), 3);
    // This entity shares a type with one already stored, so the contact still has 13 type lists.
    // It is expected last in its list, with the everyKey entity first.
    archive.insertEntity(contact.id, pim::ENTITY_EVENT, date);

    const QList<QStringList> keys = keysOfType();
    archive.close(); // read from the file, not from anything the object kept
    // The single-contact reader and the listing are both held to the same result.
    for (const pim::_Contact &read : { archive.contact(contact.id), archive.contacts().value(0) }) {
        QCOMPARE(read.id, contact.id);
        QCOMPARE(read.srcId, QStringLiteral("c-src"));
        QCOMPARE(read.fullName, QStringLiteral("Ann Lee"));
        QCOMPARE(read.entities.size(), 13);
        for (int type = 1; type <= 13; ++type) {
            const Entity &e = read.entities.value(type).first();
            QCOMPARE(e.id, ids[type - 1]);
            QCOMPARE(e.srcId, QStringLiteral("src-%1").arg(type));
            // Keys outside the type's set, although given on insert, do not come back.
            QCOMPARE(e.values.keys(), keys[type]);
            for (const QString &key : e.values.keys()) {
                // Only the type whose key list holds data15 returns it: as a byte array with all 8
                // bytes, the zero byte included.
                if (key == QLatin1String("data15")) {
                    QCOMPARE(e.values[key].type(), QVariant::ByteArray);
                    QCOMPARE(e.values[key].toByteArray(), QByteArray("\x89PNG\r\n\x00\xff", 8));
                } else if (type == pim::ENTITY_PHOTO) {
                    QCOMPARE(
                        e.values[key].toString(), Entity::photoHash(QByteArray("\x89PNG\r\n\x00\xff", 8)));
                } else {
                    QCOMPARE(e.values[key].type(), QVariant::String);
                    // key.mid(4) drops the data prefix; for example data11 gives 11, which
                    // rebuilds t12-k11.
                    QCOMPARE(e.values[key].toString(), QStringLiteral("t%1-k%2").arg(type).arg(key.mid(4)));
                }
            }
        }
        const Entity &readDate = read.entities.value(pim::ENTITY_EVENT).last();
        QCOMPARE(readDate.values.value("data1").type(), QVariant::String);
        // The UTC time comes back as text with no zone; datesInOneSpelling covers the other forms
        // a date can arrive in.
        QCOMPARE(readDate.values.value("data1").toString(), QStringLiteral("1980-01-31T07:30:00"));
        // The int given for data2 is stored and read back as text.
        QCOMPARE(readDate.values.value("data2").toString(), QStringLiteral("3"));
        QCOMPARE(readDate.values.value("data3").toString(), QString());
    }
}

void TestLocalContactsDb::rowsOutsideTheTypes()
{
    LocalContactsDb archive(file(QStringLiteral("outside.db")), localRule());
    pim::_Contact contact(0, QString(), QStringLiteral("Odd"));
    archive.insertContactBase(contact);
    // A row of type 14, outside the types keysOfType covers, is written with raw SQL because
    // insertEntity refuses that type.
    archive.db.executeThrow(
        QStringLiteral("insert into data(contact_id,type,src_id,data1) values(%1,14,'s','x')")
            .arg(contact.id));
    const pim::_Contact read = archive.contact(contact.id);
    // Such a row is still read into the contact under its type, with its id and srcId but with no
    // values.
    const Entity e = read.entities.value(14).value(0);
    QVERIFY(e.id != 0);
    QCOMPARE(e.srcId, QStringLiteral("s"));
    QVERIFY(e.values.isEmpty());
    Entity any;
    // Inserting an entity of that type throws std::runtime_error, and the entity's id stays 0.
    QVERIFY_EXCEPTION_THROWN(archive.insertEntity(contact.id, 14, any), std::runtime_error);
    QCOMPARE(any.id, quint64(0));
}

void TestLocalContactsDb::listingOrderAndBareContacts()
{
    LocalContactsDb archive(file(QStringLiteral("order.db")), localRule());
    // An empty store lists no contacts.
    QVERIFY(archive.contacts().isEmpty());
    // One name is given as UTF-8 bytes, to test ordering beyond ASCII.
    for (const char *name : { "apple",
             "\xc3\x89"
             "clair",
             "Zed", "Bob" }) {
        pim::_Contact c(0, QString(), QString::fromUtf8(name));
        archive.insertContactBase(c);
        Entity note;
        note.values.insert(QStringLiteral("data1"), c.fullName);
        // Each named contact gets one note, so listed contacts with entities can be compared with
        // the bare ones.
        archive.insertEntity(c.id, pim::ENTITY_NOTE, note);
    }
    pim::_Contact bare(0, QString(), QStringLiteral("Bare"));
    // This contact has a row in contact but no data rows.
    archive.insertContactBase(bare);

    // A contact without entities (another program's or an earlier version's) is listed as counted.
    pim::_Contact nameless;
    // A default _Contact has an empty full name, and it is expected first in the listing.
    archive.insertContactBase(nameless);

    QStringList names;
    const QList<pim::_Contact> listed = archive.contacts();
    for (const pim::_Contact &c : listed)
        names << c.fullName;
    // The expected order counts case: the empty name, then names starting with an uppercase
    // letter, then lowercase, then the name that begins with a non-ASCII byte.
    QCOMPARE(names,
        (QStringList { "", "Bare", "Bob", "Zed", "apple",
            QString::fromUtf8("\xc3\x89"
                              "clair") }));
    // total() counts contact rows, so the bare and the nameless contacts are included and the
    // count matches the listing.
    QCOMPARE(archive.total(), qint64(listed.size()));
    QCOMPARE(listed[1].id, bare.id);
    QVERIFY(listed[0].entities.isEmpty() && listed[1].entities.isEmpty());
    QCOMPARE(listed[2].entities.value(pim::ENTITY_NOTE).size(), 1);
    QCOMPARE(archive.contact(bare.id).fullName, QStringLiteral("Bare"));
    QVERIFY(archive.contact(bare.id).entities.isEmpty());
    // Lookup by name ignores ASCII case, so bare finds Bare's id.
    QCOMPARE(archive.isContactBaseExist(QStringLiteral("bare")), bare.id);
    // An unknown id gives an empty contact with id 0, not an exception.
    QCOMPARE(archive.contact(9999).id, quint64(0));
    QVERIFY(archive.contact(9999).entities.isEmpty());
}

void TestLocalContactsDb::datesInOneSpelling_data()
{
    // given is the value inserted as data1. spelled is what the column must hold and what both
    // readers must return.
    QTest::addColumn<QVariant>("given");
    QTest::addColumn<QString>("spelled");
    const QString day = QStringLiteral("2023-12-16T00:00:00");
    QTest::newRow("as the edit dialog and the device give it") << QVariant(day) << day;
    QTest::newRow("date-time of a vCard file")
        << QVariant(QDateTime(QDate(2023, 12, 16), QTime(0, 0))) << day;
    QTest::newRow("with milliseconds, as an earlier version wrote it")
        << QVariant(QStringLiteral("2023-12-16T00:00:00.000")) << day;
    QTest::newRow("a day alone, as a CSV file may give it") << QVariant(QStringLiteral("2023-12-16")) << day;
    // The offset is dropped rather than applied: midnight at -08:00 is still stored as 2023-12-16
    // at time zero.
    QTest::newRow("a zone does not move the day")
        << QVariant(QStringLiteral("2023-12-16T00:00:00-08:00")) << day;
    // The milliseconds are dropped and the UTC clock time is kept unchanged.
    QTest::newRow("UTC date-time with a fraction")
        << QVariant(QDateTime(QDate(1980, 1, 31), QTime(7, 30, 0, 250), Qt::UTC))
        << QStringLiteral("1980-01-31T07:30:00");
    // This leap day is kept and only the milliseconds are removed.
    QTest::newRow("without a year") << QVariant(QStringLiteral("1604-02-29T00:00:00.000"))
                                    << QStringLiteral("1604-02-29T00:00:00");
    // Text that is not a full calendar day, including an impossible date such as 2023-02-30, is
    // stored exactly as written.
    QTest::newRow("no day: kept as written")
        << QVariant(QStringLiteral("1985-04")) << QStringLiteral("1985-04");
    QTest::newRow("no date: kept as written")
        << QVariant(QStringLiteral("next spring")) << QStringLiteral("next spring");
    QTest::newRow("not a day of the calendar: kept")
        << QVariant(QStringLiteral("2023-02-30")) << QStringLiteral("2023-02-30");
}

// A date is stored in one spelling whatever form it came in, and one an earlier version stored in
// another spelling reads in that one.
void TestLocalContactsDb::datesInOneSpelling()
{
    QFETCH(QVariant, given);
    QFETCH(QString, spelled);
    // The file name is built from a hash of the row tag, so each row gets its own file.
    LocalContactsDb archive(
        file(QStringLiteral("dates%1.db").arg(qHash(QTest::currentDataTag()))), localRule());
    pim::_Contact contact(0, QString(), QStringLiteral("Ann Lee"));
    archive.insertContactBase(contact);
    Entity date;
    date.values.insert(QStringLiteral("data1"), given);
    date.values.insert(QStringLiteral("data2"), 3);
    // insertEntity rewrites data1 before storing it, and reading the raw column shows the stored
    // text.
    archive.insertEntity(contact.id, pim::ENTITY_EVENT, date);
    QCOMPARE(column(archive, date.id, QStringLiteral("data1")), spelled);

    // This row bypasses insertEntity and stores the given value as plain text. The readers must
    // still return it among the ENTITY_EVENT entities.
    Sqlite3Sql earlier("insert into data(contact_id,type,data1,data2) values(?,6,?,'1')");
    earlier.addInt64Param(qint64(contact.id));
    // The value is stored as its toString() text, which the readers must turn into the one
    // spelling.
    earlier.addTextParam(given.toString());
    archive.db.executeThrow(earlier);
    // The archive is closed so that both readers go back to the file.
    archive.close();
    for (const pim::_Contact &read : { archive.contact(contact.id), archive.contacts().value(0) }) {
        QStringList dates;
        for (const Entity &e : read.entities.value(pim::ENTITY_EVENT))
            dates << e.values.value(QStringLiteral("data1")).toString();
        // The normalised row and the raw row both read back in the same spelling.
        QCOMPARE(dates, QStringList({ spelled, spelled }));
    }
}

void TestLocalContactsDb::total_data()
{
    QTest::addColumn<QString>("setup"); // "missing file", "damaged", "missing folder", "filled"
    QTest::addColumn<qint64>("count");
    QTest::addColumn<bool>("fileAfter");
    // A missing file is created and holds no contacts.
    QTest::newRow("missing file is created") << "missing file" << qint64(0) << true;
    // It may hold contacts it cannot give.
    QTest::newRow("damaged file") << "damaged" << _LocalDbStat::uncounted << true;
    // A missing folder is not made, so no file appears and the count is 0.
    QTest::newRow("missing folder is not made") << "missing folder" << qint64(0) << false;
    QTest::newRow("two contacts") << "filled" << qint64(2) << true;
}

void TestLocalContactsDb::total()
{
    QFETCH(QString, setup);
    QFETCH(qint64, count);
    QFETCH(bool, fileAfter);
    const QString folder
        = file(QStringLiteral("total-") + QString(QTest::currentDataTag()).replace(' ', '-'));
    if (setup != QLatin1String("missing folder"))
        QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/contacts.db");
    if (setup == QLatin1String("damaged"))
        testsupport::writeFile(path, QByteArray(4096, 'x'));
    if (setup == QLatin1String("filled")) {
        // The writer is destroyed at the end of this block, before a second archive opens the same
        // file.
        LocalContactsDb writer(path, localRule());
        for (const char *name : { "A", "B" }) {
            pim::_Contact c(0, QString(), QString::fromLatin1(name));
            writer.insertContactBase(c);
        }
    }
    LocalContactsDb archive(path, localRule());
    QCOMPARE(archive.total(), count);
    QCOMPARE(QFile::exists(path), fileAfter);
    QCOMPARE(QFileInfo::exists(folder), setup != QLatin1String("missing folder"));
    if (setup == QLatin1String("damaged"))
        QCOMPARE(testsupport::readFile(path), QByteArray(4096, 'x'));
}

void TestLocalContactsDb::nameLookup_data()
{
    QTest::addColumn<QStringList>("stored"); // in order; ids are 1, 2, ...
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("found");
    const QStringList ab { "Anna Berg", "anna berg" };
    QTest::newRow("exact") << ab << "Anna Berg" << 1;
    // Both stored names equal ANNA BERG when ASCII case is ignored, and the lower id, 1, is
    // returned.
    QTest::newRow("ASCII case, first stored wins") << ab << "ANNA BERG" << 1;
    // SQLite's NOCASE folds only ASCII letters, so this non-ASCII upper and lower case pair does
    // not match.
    QTest::newRow("non-ASCII case differs")
        << QStringList { QString::fromUtf8("\xc3\x96zil") } << QString::fromUtf8("\xc3\xb6zil") << 0;
    // Matching is by equality, not LIKE, so _ and % are ordinary characters.
    QTest::newRow("underscore is itself") << QStringList { "A_B" } << "AxB" << 0;
    QTest::newRow("underscore matches underscore") << QStringList { "AxB", "A_B" } << "a_b" << 2;
    QTest::newRow("percent is itself") << QStringList { "Ann" } << "%" << 0;
    QTest::newRow("no partial match") << QStringList { "Ann Lee" } << "Ann" << 0;
    // An empty name finds nothing, even when a contact with an empty name exists.
    QTest::newRow("empty names nothing") << QStringList { "" } << "" << 0;
}

void TestLocalContactsDb::nameLookup()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, name);
    QFETCH(int, found);
    // All rows share one file name, so the old file is removed and ids start again at 1, as the
    // found column assumes.
    QFile::remove(file(QStringLiteral("names.db")));
    LocalContactsDb archive(file(QStringLiteral("names.db")), localRule());
    for (const QString &n : stored) {
        pim::_Contact c(0, QString(), n);
        archive.insertContactBase(c);
    }
    // The archive's result is checked before the plan of the matching query is checked.
    QCOMPARE(archive.isContactBaseExist(name), quint64(found));

    // The lookup goes through an index, not a scan of every contact.
    Sqlite3Sql plan(
        "explain query plan select _id from contact where full_name = ? collate nocase order by _id "
        "limit 1");
    plan.addTextParam(name);
    Sqlite3Cursor c = archive.db.queryThrow(plan);
    QString steps;
    // EXPLAIN QUERY PLAN gives one row per step, with the text in its detail column. The steps are
    // joined with semicolons for the checks.
    while (c.moveNext())
        steps += c.getText("detail") + QLatin1Char(';');
    // The plan must use the NOCASE index and no temporary B-tree, which SQLite adds when it has to
    // sort rows itself for the order by.
    QVERIFY2(steps.contains(QLatin1String("index_contacts_full_name_nocase")), qPrintable(steps));
    QVERIFY2(!steps.contains(QLatin1String("TEMP B-TREE")), qPrintable(steps));
}

void TestLocalContactsDb::groupsByName()
{
    LocalContactsDb archive(file(QStringLiteral("groups.db")), localRule());
    const quint64 friends = archive.getGroupIdOrAdd(QStringLiteral("Friends"));
    QVERIFY(friends != 0);
    // Group names also match ignoring ASCII case, so FRIENDS returns the id of Friends.
    QCOMPARE(archive.getGroupIdOrAdd(QStringLiteral("FRIENDS")), friends);
    // % is not a wildcard here, so F% becomes a new group instead of matching Friends.
    const quint64 pattern = archive.getGroupIdOrAdd(QStringLiteral("F%"));
    QVERIFY(pattern != friends);
    QCOMPARE(archive.groups().size(), 2);
    // groups() is expected in name order, with F% first because % comes before r.
    QCOMPARE(archive.groups().first().name, QStringLiteral("F%"));
}

void TestLocalContactsDb::updates_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("changed"); // "key=value" set on a copy of the stored entity
    QTest::addColumn<QStringList>("removed"); // keys taken out of that copy
    QTest::addColumn<QString>("srcId");
    QTest::addColumn<QStringList>("columns"); // "column=value" expected in the row afterwards
    // For type 9, data1 is written, while the change to data2 is not: data2 keeps the value set
    // before the update.
    QTest::newRow("note writes data1 only")
        << 9 << QStringList { "1=new", "2=x" } << QStringList() << "s"
        << QStringList { "src_id=s", "data1=new", "data2=t9-k2", "type=9" };
    // A key removed from the entity empties its column instead of keeping the old value.
    QTest::newRow("missing key empties its column") << 3 << QStringList() << QStringList { "data3" }
                                                    << "src-3" << QStringList { "data3=", "data2=t3-k2" };
    // An empty srcId writes an empty src_id.
    QTest::newRow("empty srcId clears it")
        << 4 << QStringList() << QStringList() << "" << QStringList { "src_id=" };
    // For type 8, data4 is not written even when changed, while data5 is written.
    QTest::newRow("im leaves data4") << 8 << QStringList { "4=changed", "5=p" } << QStringList() << "src-8"
                                     << QStringList { "data4=t8-k4", "data5=p" };
    // For type 10, data8 is left alone and data9 is written. data12..data14, set to empty text
    // beforehand, stay empty.
    QTest::newRow("organization leaves data8")
        << 10 << QStringList { "8=changed", "9=n" } << QStringList() << "src-10"
        << QStringList { "data8=t10-k8", "data9=n", "data12=", "data13=", "data14=" };
    // For type 12, data11 is written, and data12, which was removed before storing, stays empty.
    QTest::newRow("address writes the country code") << 12 << QStringList { "11=fr" } << QStringList()
                                                     << "src-12" << QStringList { "data11=fr", "data12=" };
}

void TestLocalContactsDb::updates()
{
    QFETCH(int, type);
    QFETCH(QStringList, changed);
    QFETCH(QStringList, removed);
    QFETCH(QString, srcId);
    QFETCH(QStringList, columns);
    QFile::remove(file(QStringLiteral("update.db")));
    LocalContactsDb archive(file(QStringLiteral("update.db")), localRule());
    pim::_Contact contact(0, QString(), QStringLiteral("U"));
    archive.insertContactBase(contact);
    Entity stored = everyKey(type);
    // data12 is taken out so that the row starts with that column empty.
    stored.values.remove(QStringLiteral("data12"));
    // A row of the same type for another contact id is stored first, so stored.id - 1 is its id
    // and can be checked at the end.
    archive.db.executeThrow(QStringLiteral("insert into data(contact_id,type) values(99,%1)").arg(type));
    archive.insertEntity(contact.id, type, stored);
    // Only the columns of the row's type were stored; fill the rest to see what an update leaves.
    archive.db.executeThrow(
        QStringLiteral("update data set data4='t%1-k4',data8='t%1-k8',data12='',data13='',"
                       "data14='' where _id=%2 and type in (8,10)")
            .arg(type)
            .arg(stored.id));
    // For the note-type row, data2 is given a value that the update must leave unchanged.
    archive.db.executeThrow(
        QStringLiteral("update data set data2='t9-k2' where _id=%1 and type=9").arg(stored.id));

    Entity update = stored;
    for (const QString &pair : changed)
        update.values.insert(QStringLiteral("data") + pair.section('=', 0, 0), pair.section('=', 1));
    for (const QString &key : removed)
        update.values.remove(key);
    update.srcId = srcId;
    const Entity before = update;
    archive.updateEntity(type, update);
    // updateEntity must not alter the values of the entity it is given.
    QCOMPARE(update.values, before.values);
    for (const QString &expected : columns)
        QCOMPARE(column(archive, stored.id, expected.section('=', 0, 0)), expected.section('=', 1));
    // The row still belongs to the same contact. Next, the row stored just before it must still
    // have an empty data1.
    QCOMPARE(column(archive, stored.id, QStringLiteral("contact_id")), QString::number(contact.id));
    // The row stored before it is untouched.
    QCOMPARE(column(archive, stored.id - 1, QStringLiteral("data1")), QString());
}

void TestLocalContactsDb::updateOfUnknownTypeWritesNothing()
{
    LocalContactsDb archive(file(QStringLiteral("unknown.db")), localRule());
    Entity photo;
    photo.values.insert(QStringLiteral("data15"), QByteArray("one"));
    // Contact id 1 is not created first, and the insert is expected to succeed anyway.
    archive.insertEntity(1, pim::ENTITY_PHOTO, photo);

    // A photo update stores the hash of the new bytes, whatever "data4" says.
    photo.values.insert(QStringLiteral("data15"), QByteArray("two"));
    photo.values.insert(QStringLiteral("data4"), QStringLiteral("stale"));
    archive.updateEntity(pim::ENTITY_PHOTO, photo);
    // data4 is computed from the new data15 bytes, overriding the stale value that was given.
    QCOMPARE(column(archive, photo.id, "data4"), Entity::photoHash("two"));
    photo.values.remove(QStringLiteral("data15"));
    archive.updateEntity(pim::ENTITY_PHOTO, photo);
    // With data15 removed, the hash is of an empty byte array and the stored blob has length 0.
    QCOMPARE(column(archive, photo.id, "data4"), Entity::photoHash(QByteArray()));
    QCOMPARE(column(archive, photo.id, "length(data15)"), QStringLiteral("0"));

    // Another type's columns are written, the row's type stays.
    Entity asNote = photo;
    asNote.values.insert(QStringLiteral("data1"), QStringLiteral("note"));
    // Updating with the note type writes data1 into the photo row, but the row's type stays 2.
    archive.updateEntity(pim::ENTITY_NOTE, asNote);
    QCOMPARE(column(archive, photo.id, "data1"), QStringLiteral("note"));
    QCOMPARE(column(archive, photo.id, "type"), QStringLiteral("2"));

    asNote.srcId = QStringLiteral("changed");
    // Types 14 and 0 are not known. Each update throws, and the srcId change is not written, so
    // src_id stays empty.
    QVERIFY_EXCEPTION_THROWN(archive.updateEntity(14, asNote), std::runtime_error);
    QVERIFY_EXCEPTION_THROWN(archive.updateEntity(0, asNote), std::runtime_error);
    QCOMPARE(column(archive, photo.id, "ifnull(src_id,'')"), QString());
}

void TestLocalContactsDb::removals()
{
    LocalContactsDb archive(file(QStringLiteral("remove.db")), localRule());
    pim::_Contact kept(0, QString(), QStringLiteral("Kept"));
    pim::_Contact gone(0, QString(), QStringLiteral("Gone"));
    pim::_Contact bare(0, QString(), QStringLiteral("Bare"));
    for (pim::_Contact *c : { &kept, &gone, &bare })
        archive.insertContactBase(*c);
    Entity phone, note, group;
    phone.values.insert(QStringLiteral("data1"), QStringLiteral("1"));
    note.values.insert(QStringLiteral("data1"), QStringLiteral("n"));
    const quint64 groupId = archive.getGroupIdOrAdd(QStringLiteral("Team"));
    // data1 of a group entity holds the group's id, and data2 holds its name.
    group.values.insert(QStringLiteral("data1"), groupId);
    group.values.insert(QStringLiteral("data2"), QStringLiteral("Team"));
    archive.insertEntity(kept.id, pim::ENTITY_PHONE, phone);
    archive.insertEntity(kept.id, pim::ENTITY_GROUP, group);
    Entity gonePhone = phone, goneNote = note;
    archive.insertEntity(gone.id, pim::ENTITY_PHONE, gonePhone);
    archive.insertEntity(gone.id, pim::ENTITY_NOTE, goneNote);
    archive.insertEntity(kept.id, pim::ENTITY_NOTE, note);

    // Only the kept contact's note is removed. Ids 0 and 123456 match no row and must not throw.
    archive.removeEntity(note.id);
    archive.removeEntity(0);
    archive.removeEntity(123456);
    // Removing a contact also removes its data rows, as the final count of 2 shows. Removing the
    // bare contact or the unknown id 777 does not throw.
    archive.removeContact(gone.id);
    archive.removeContact(bare.id);
    archive.removeContact(777);
    // The group itself is dropped, but the group entity that refers to it keeps its id and name.
    archive.removeGroupOnly(groupId);
    QCOMPARE(archive.total(), qint64(1));
    const pim::_Contact read = archive.contact(kept.id);
    QCOMPARE(read.entities.keys(), (QList<int> { pim::ENTITY_PHONE, pim::ENTITY_GROUP }));
    QCOMPARE(read.entities[pim::ENTITY_GROUP].first().values["data1"].toString(), QString::number(groupId));
    QCOMPARE(read.entities[pim::ENTITY_GROUP].first().values["data2"].toString(), QStringLiteral("Team"));
    QVERIFY(archive.groups().isEmpty());
    Sqlite3Cursor c = archive.db.queryThrow("select count(*) from data");
    QVERIFY(c.moveNext());
    // Two data rows remain: the kept contact's phone and group.
    QCOMPARE(c.getInt(0), 2);

    kept.fullName = QStringLiteral("Renamed");
    kept.srcId = QStringLiteral("dev-1");
    // updateContactBase writes both the full name and the srcId.
    archive.updateContactBase(kept);
    QCOMPARE(archive.contact(kept.id).fullName, QStringLiteral("Renamed"));
    QCOMPARE(archive.contact(kept.id).srcId, QStringLiteral("dev-1"));
}

void TestLocalContactsDb::identifierUpdates()
{
    LocalContactsDb archive(file(QStringLiteral("ids.db")), localRule());
    pim::_Contact a(0, QStringLiteral("old"), QStringLiteral("A"));
    pim::_Contact b(0, QStringLiteral("old"), QStringLiteral("B"));
    pim::_Contact n(0, QString(), QStringLiteral("N"));
    for (pim::_Contact *c : { &a, &b, &n })
        archive.insertContactBase(*c);
    // N's src_id is set to SQL NULL directly, so the calls below meet a NULL value.
    archive.db.executeThrow("update contact set src_id=NULL where full_name='N'");
    // Every contact whose src_id is old changes, so both a and b change.
    archive.updateContactBaseSrcId(QStringLiteral("old"), QStringLiteral("new"));
    // An empty old id matches no contact, not even N's NULL, which still reads back empty.
    archive.updateContactBaseSrcId(QString(), QStringLiteral("from-empty"));
    QCOMPARE(archive.contact(a.id).srcId, QStringLiteral("new"));
    QCOMPARE(archive.contact(b.id).srcId, QStringLiteral("new"));
    QCOMPARE(archive.contact(n.id).srcId, QString());
    // This overload changes the single contact with that id.
    archive.updateContactBaseSrcId(a.id, QStringLiteral("mine"));
    QCOMPARE(archive.contact(a.id).srcId, QStringLiteral("mine"));

    Entity e1(0, QStringLiteral("e-old")), e2(0, QStringLiteral("e-old"));
    archive.insertEntity(a.id, pim::ENTITY_NOTE, e1);
    archive.insertEntity(a.id, pim::ENTITY_NOTE, e2);
    // Entities have the same two forms: by old srcId, which changes every match, and by entity id.
    archive.updateEntitySrcId(QStringLiteral("e-old"), QStringLiteral("e-new"));
    QCOMPARE(column(archive, e1.id, "src_id"), QStringLiteral("e-new"));
    QCOMPARE(column(archive, e2.id, "src_id"), QStringLiteral("e-new"));
    archive.updateEntitySrcId(e2.id, QStringLiteral("e-2"));
    QCOMPARE(column(archive, e2.id, "src_id"), QStringLiteral("e-2"));
}

void TestLocalContactsDb::deleteDbFile()
{
    const QString path = file(QStringLiteral("delete.db"));
    LocalContactsDb archive(path, localRule());
    pim::_Contact c(0, QString(), QStringLiteral("X"));
    archive.insertContactBase(c);
    // The archive ends up closed, and a new archive on the same path finds no contacts.
    archive.deleteDbFile();
    QVERIFY(!archive.isOpened());
    QCOMPARE(LocalContactsDb(path, localRule()).total(), qint64(0));
    // A second call, on the closed archive, must not throw. Afterwards total() is 0 and a file
    // exists at the path again.
    archive.deleteDbFile();
    QCOMPARE(archive.total(), qint64(0));
    QVERIFY(QFile::exists(path));
    pim::_Contact again(0, QString(), QStringLiteral("Y"));
    archive.insertContactBase(again);
    // This means again.id >= c.id. For example, c.id 1 allows again.id 1 in the new file.
    QVERIFY(again.id > c.id - 1);
}

void TestLocalContactsDb::windowCountsContacts()
{
    AppRegistry registry;
    // registry.count(folder) uses the contacts area registered here.
    registerContactsArea(registry);
    const QString folder = file(QStringLiteral("db1"));
    QVERIFY(QDir().mkpath(folder));
    // An empty folder counts 0 contacts.
    QCOMPARE(registry.count(QDir(folder)).contacts, qint64(0));
    {
        // The file is written as contacts.db inside the folder, which is the file the count then
        // reports on.
        LocalContactsDb archive(folder + QStringLiteral("/contacts.db"), localRule());
        for (const char *name : { "A", "B", "C" }) {
            pim::_Contact c(0, QString(), QString::fromLatin1(name));
            archive.insertContactBase(c);
        }
    }
    QCOMPARE(registry.count(QDir(folder)).contacts, qint64(3));
    // A folder that does not exist counts 0, and counting does not create it.
    QCOMPARE(registry.count(QDir(file(QStringLiteral("no-such-db")))).contacts, qint64(0));
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("no-such-db"))));
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestLocalContactsDb)
#include "tst_localcontactsdb.moc"
