/*
 * Tests the reading of an iOS address book out of a backup. makeBackup has the backup generator
 * write an AddressBook database from a JSON list of persons, then packs that database's files into
 * a backup folder, plain or encrypted, as Manifest.db or Manifest.mbdb. readThroughCache opens
 * that backup, copies the address book into a temporary cache and reads the contacts with
 * IOSContactsDb. dump flattens the contacts into lines that are compared with kExpected or a
 * variant of it. The cases cover the write-ahead log, books without their optional tables, row
 * numbers that run against storage order, and a folder with no address book.
 */
#include "backup/BackupManifest.h"
#include "common/BackupGenerator.h"
#include "common/TestSupport.h"
#include "contacts/IOSContactsDb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <stdexcept>

using namespace testsupport;

namespace {

// The password of the encrypted rows; makeBackup passes it to the generator and readThroughCache
// to the backup.
const QString kPassword = QStringLiteral("pw");

// The persons of the address book: every column, label and sub-value kind the reader reads, and
// the odd ones it passes over. A value without a label (none set, or a label id with no row) is
// kept with the "other" label. A date the device leaves NULL is no date at all (no birthday, no
// anniversary); a stored 0 is 2001-01-01 itself in the list of dates but no birthday, as the
// address book writes it for none; a count no calendar can hold keeps its
// entity and label with an empty date.
const char *const kPersons = R"({"persons": [
 {"first": "Ada", "last": "Fenwick", "middle": "M", "prefix": "Dr", "suffix": "Jr",
  "organization": "Harbour Works", "department": "Docks", "jobtitle": "Engineer",
  "note": "Met at the fair", "nickname": "Addy", "birthday": -620000000, "image": "89504e47",
  "multi": [
   {"property": 3, "value": "+44 7700 900111", "label": "_$!<Mobile>!$_"},
   {"property": 3, "value": "+44 1", "label": "_$!<HomePage>!$_"},
   {"property": 3, "value": "+44 2", "label": "_$!<Other>!$_"},
   {"property": 3, "value": "+44 3", "label": "_$!<mobile>!$_"},
   {"property": 3, "value": "+44 4", "label": null},
   {"property": 4, "value": "ada@example.org", "label": "_$!<Work>!$_"},
   {"property": 4, "value": "ada@home.example", "label_id": 999},
   {"property": 5, "label": "_$!<Home>!$_", "entries": {"Street": "1 Quay Road", "ZIP": "BS1 1AA", "Planet": "Earth"}},
   {"property": 5, "label": "Boat"},
   {"property": 12, "value": "0", "label": "_$!<Anniversary>!$_"},
   {"property": 12, "value": "86400", "label": "Name day"},
   {"property": 13, "label": "_$!<Work>!$_", "entries": {"username": "ada", "service": "Jabber"}},
   {"property": 13, "label": "_$!<Home>!$_", "entries": {"username": "ada2", "service": "msn"}},
   {"property": 22, "value": "https://example.com", "label": "_$!<HomePage>!$_"},
   {"property": 23, "value": "Marco", "label": "_$!<Spouse>!$_"},
   {"property": 99, "value": "skipped", "label": "_$!<Home>!$_"}]},
 {"jobtitle": "Clerk", "image": ""},
 {"first": "Far", "birthday": 2200000000},
 {"first": "Old", "birthday": -2540000000},
 {"first": "Undated", "birthday": null, "multi": [
   {"property": 12, "value": null, "label": "_$!<Anniversary>!$_"},
   {"property": 12, "value": "99999999999999", "label": "Name day"},
   {"property": 12, "value": "3600", "label": null}]},
 {"first": "Zero", "birthday": 0}
]})";

// A contact's full name, then one "  type {values}" line per entity. The nameless second person
// gives an empty line. Dates count seconds from 2001-01-01 UTC: -620000000 s is 7175 days and
// 22:13:20 earlier, which is 1981-05-10T01:46:40. A label the reader does not match exactly, such
// as "_$!<mobile>!$_" or HomePage on a phone, is kept as data3 with data2=0. Property 99 and the
// "Planet" entry leave no trace.
const QStringList kExpected = {
    "Dr Ada M Fenwick Jr",
    "  1 {data1=Dr Ada M Fenwick Jr,data2=Ada,data3=Fenwick,data4=M,data5=Dr,data6=Jr}",
    "  2 {data15=89504e47}",
    "  3 {data1=+44 7700 900111,data2=2}",
    "  3 {data1=+44 1,data2=0,data3=_$!<HomePage>!$_}",
    "  3 {data1=+44 2,data2=0}",
    "  3 {data1=+44 3,data2=0,data3=_$!<mobile>!$_}",
    "  3 {data1=+44 4,data2=0}",
    "  4 {data1=ada@example.org,data2=2}",
    "  4 {data1=ada@home.example,data2=0}",
    "  5 {data1=Addy}",
    "  6 {data1=1981-05-10T01:46:40,data2=3}",
    "  6 {data1=2001-01-01T00:00:00,data2=1}",
    "  6 {data1=2001-01-02T00:00:00,data2=0,data3=Name day}",
    "  8 {data1=ada,data2=2,data5=8}",
    "  8 {data1=ada2,data2=1}",
    "  9 {data1=Met at the fair}",
    "  10 {data1=Harbour Works,data4=Engineer,data5=Docks}",
    "  11 {data1=Marco,data2=14}",
    "  12 {data1=1 Quay Road,data2=1,data4=1 Quay Road,data9=BS1 1AA}",
    "  12 {data2=0,data3=Boat}",
    "  13 {data1=https://example.com,data2=1}",
    "",
    "  1 {}",
    "  10 {data4=Clerk}",
    "Far",
    "  1 {data1=Far,data2=Far}",
    "  6 {data1=2070-09-18T23:06:40,data2=3}",
    "Old",
    "  1 {data1=Old,data2=Old}",
    "  6 {data1=1920-07-06T20:26:40,data2=3}",
    "Undated",
    "  1 {data1=Undated,data2=Undated}",
    "  6 {data2=0,data3=Name day}",
    "  6 {data1=2001-01-01T01:00:00,data2=0}",
    "Zero",
    "  1 {data1=Zero,data2=Zero}",
};

// Values whose text is empty are dropped, except data15, which is shown in hex. An "identifiers
// set" line is added only when an id or srcId is set, so kExpected requires that none is set.
QStringList dump(const QList<pim::_Contact> &contacts)
{
    QStringList lines;
    for (const pim::_Contact &c : contacts) {
        lines << c.fullName;
        for (auto it = c.entities.cbegin(); it != c.entities.cend(); ++it)
            for (const pim::Entity &e : it.value()) {
                QStringList values;
                for (auto v = e.values.cbegin(); v != e.values.cend(); ++v)
                    if (!v.value().toString().isEmpty() || v.key() == QLatin1String("data15"))
                        values << v.key() + QLatin1Char('=')
                                + (v.key() == QLatin1String("data15")
                                        ? QString::fromLatin1(v.value().toByteArray().toHex())
                                        : v.value().toString());
                lines << QStringLiteral("  %1 {%2}").arg(it.key()).arg(values.join(QLatin1Char(',')));
                if (e.id != 0 || !e.srcId.isEmpty())
                    lines << QStringLiteral("  identifiers set");
            }
        if (c.id != 0 || !c.srcId.isEmpty())
            lines << QStringLiteral("identifiers set");
    }
    return lines;
}

} // namespace

// home and tmp live for the whole run. Each backup is written to its own folder inside tmp, named
// after its case.
class TestBackupAddressBook : public QObject {
    Q_OBJECT
    TemporaryHome home;
    QTemporaryDir tmp;

    // A backup holding the address book written from the persons given (kPersons by default).
    QString makeBackup(const QString &name, bool wal, bool images, const QStringList &extra,
        const char *personsJson = kPersons, bool partsTables = true)
    {
        const QString books = tmp.filePath(name + QStringLiteral("-books"));
        QJsonObject persons = QJsonDocument::fromJson(personsJson).object();
        // With the log on, only the first person stays in the main database. Every other person is
        // written only to the log.
        if (wal) {
            // Every person after the first only in the log.
            QJsonArray all = persons.value(QStringLiteral("persons")).toArray();
            QJsonArray walPersons;
            while (all.size() > 1)
                walPersons.append(all.takeAt(1));
            persons.insert(QStringLiteral("persons"), all);
            persons.insert(QStringLiteral("wal_persons"), walPersons);
        }
        persons.insert(QStringLiteral("images"), images);
        persons.insert(QStringLiteral("parts_tables"), partsTables);
        const QString descPath = tmp.filePath(name + QStringLiteral("-persons.json"));
        writeFile(descPath, QJsonDocument(persons).toJson());
        // An empty result from the generator means it failed. makeBackup then returns an empty
        // path, which the tests' QVERIFY rejects.
        if (backupgen::run({ QStringLiteral("addressbook"), books, QStringLiteral("--json"), descPath })
                .isEmpty())
            return QString();
        // The test is only meaningful if the -wal file exists exactly when it was asked for.
        if (wal != QFile::exists(books + QStringLiteral("/AddressBook.sqlitedb-wal")))
            return QString();
        QJsonArray files;
        // Each generated file goes into the backup under HomeDomain at Library/AddressBook/<name>,
        // base64-encoded.
        for (const QString &file : QDir(books).entryList(QDir::Files)) {
            QJsonObject entry;
            entry.insert(QStringLiteral("domain"), QStringLiteral("HomeDomain"));
            entry.insert(QStringLiteral("path"), QString(QStringLiteral("Library/AddressBook/") + file));
            entry.insert(QStringLiteral("base64"),
                QString::fromLatin1(readFile(books + QLatin1Char('/') + file).toBase64()));
            files.append(entry);
        }
        const QString folder = tmp.filePath(name);
        QJsonObject description;
        description.insert(QStringLiteral("files"), files);
        // extra passes the row's own options, such as the password or "--ios-version 9.3".
        if (!backupgen::write(folder, description, extra))
            return QString();
        return folder;
    }

    QList<pim::_Contact> readThroughCache(const QString &folder, const QString &password)
    {
        BackupManifest backup(folder);
        backup.readManifestInfo();
        // A wrong password gives an empty list, which then fails the comparison.
        if (backup.info.isEncrypted && !backup.setPasscodeNoUIThrow(password))
            return {};
        backup.parseInfo();
        QTemporaryDir cache;
        // The cache folder is removed when this function returns, after contacts() has read from
        // it.
        IOSContactsDb::copyFromBackup(backup, QDir(cache.path()));
        IOSContactsDb reader { QDir(cache.path()) };
        return reader.contacts();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid() && tmp.isValid());
        // Kiritimati is UTC+14, so any conversion to local time would shift the expected UTC dates
        // by 14 hours.
        setTimeZone("Pacific/Kiritimati");
    }

    void everyValue_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("wal");
        QTest::newRow("plain, Manifest.db") << QStringList() << QString() << false;
        QTest::newRow("plain, Manifest.db, log not folded in") << QStringList() << QString() << true;
        QTest::newRow("encrypted, Manifest.db")
            << QStringList { "--password", kPassword } << kPassword << true;
        QTest::newRow("plain, Manifest.mbdb") << QStringList { "--ios-version", "9.3" } << QString() << true;
        QTest::newRow("encrypted, Manifest.mbdb")
            << QStringList { "--ios-version", "9.3", "--password", kPassword } << kPassword << false;
    }

    // Every value as described, in UTC whatever the zone; the backup's files are left as they were.
    void everyValue()
    {
        QFETCH(QStringList, extra);
        QFETCH(QString, password);
        QFETCH(bool, wal);
        // The data tag becomes the folder name: "plain, Manifest.db" turns into
        // "plain,_Manifest.db" and then "plain_Manifest.db".
        const QString folder = makeBackup(QString::fromLatin1(QTest::currentDataTag())
                                              .replace(QLatin1Char(' '), QLatin1Char('_'))
                                              .remove(QLatin1Char(',')),
            wal, true, extra);
        QVERIFY(!folder.isEmpty());
        // Hashing the folder before and after shows that reading leaves the backup's files
        // unchanged.
        const QByteArray before = backupgen::folderHash(folder);
        QCOMPARE(dump(readThroughCache(folder, password)), kExpected);
        QCOMPARE(backupgen::folderHash(folder), before);
    }

    void withoutOptionalTables_data()
    {
        QTest::addColumn<bool>("images");
        QTest::addColumn<bool>("partsTables");
        QTest::addColumn<QStringList>("expected");
        QStringList expected = kExpected;
        // Without the photo database, only the photo line disappears.
        expected.removeAll(QStringLiteral("  2 {data15=89504e47}"));
        QTest::newRow("without the photo database") << false << true << expected;
        // Addresses and messaging accounts are their labels alone in a book without the tables of
        // their parts.
        expected = kExpected;
        expected.replace(expected.indexOf(QStringLiteral("  8 {data1=ada,data2=2,data5=8}")),
            QStringLiteral("  8 {data2=2}"));
        expected.replace(
            expected.indexOf(QStringLiteral("  8 {data1=ada2,data2=1}")), QStringLiteral("  8 {data2=1}"));
        expected.replace(expected.indexOf(QStringLiteral(
                             "  12 {data1=1 Quay Road,data2=1,data4=1 Quay Road,data9=BS1 1AA}")),
            QStringLiteral("  12 {data2=1}"));
        QTest::newRow("without the tables of sub-values") << true << false << expected;
    }

    void withoutOptionalTables()
    {
        QFETCH(bool, images);
        QFETCH(bool, partsTables);
        QFETCH(QStringList, expected);
        // The bools print as digits, so the folders are "optional01" and "optional10".
        const QString folder = makeBackup(QStringLiteral("optional%1%2").arg(images).arg(partsTables), false,
            images, {}, kPersons, partsTables);
        QVERIFY(!folder.isEmpty());
        QCOMPARE(dump(readThroughCache(folder, QString())), expected);
    }

    // Each person keeps its own values and photo when the book's row numbers run against the
    // order the values were stored in.
    void valuesStayWithTheirPerson()
    {
        // The rowids 30, 10, 20 run against the order in which the persons are written. Each
        // photo, phone, e-mail, address or messaging entry must still come back under its own
        // person. The expected order Al, Bo, Cy follows both the rowids and the names.
        const char *const persons = R"({"persons": [
         {"rowid": 30, "first": "Cy", "image": "0c", "phones": ["3"],
          "multi": [{"property": 5, "label": null, "entries": {"City": "C-town"}}]},
         {"rowid": 10, "first": "Al", "phones": ["1", "11"], "emails": ["a@x"]},
         {"rowid": 20, "first": "Bo", "image": "0b",
          "multi": [{"property": 13, "label": null, "entries": {"username": "bo", "service": "ICQ"}}]}
        ]})";
        const QString folder = makeBackup(QStringLiteral("order"), false, true, {}, persons);
        QVERIFY(!folder.isEmpty());
        QCOMPARE(dump(readThroughCache(folder, QString())),
            (QStringList { "Al", "  1 {data1=Al,data2=Al}", "  3 {data1=1,data2=0}", "  3 {data1=11,data2=0}",
                "  4 {data1=a@x,data2=0}", "Bo", "  1 {data1=Bo,data2=Bo}", "  2 {data15=0b}",
                "  8 {data1=bo,data2=0,data5=7}", "Cy", "  1 {data1=Cy,data2=Cy}", "  2 {data15=0c}",
                "  3 {data1=3,data2=0}", "  12 {data1=C-town,data2=0,data7=C-town}" }));
    }

    void missingAddressBook()
    {
        QTemporaryDir empty;
        // A reader over an empty folder must throw on contacts() and must leave no file behind in
        // that folder.
        IOSContactsDb reader { QDir(empty.path()) };
        try {
            reader.contacts();
            QFAIL("no error");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Cannot find AddressBook.sqlitedb"));
        }
        QCOMPARE(QDir(empty.path()).entryList(QDir::Files), QStringList());
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestBackupAddressBook)
#include "tst_backupaddressbook.moc"
