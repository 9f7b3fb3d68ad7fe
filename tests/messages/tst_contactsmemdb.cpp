/*
 * Tests IOSContactsMemDb, which turns a backup's address book into a phone-number cache,
 * ct-phone.db, beside the backup root, and answers lookups by normalised number with names and
 * photo. The cache's modification time records the source it was built from: the book's, or the
 * later one of its -wal file. Any difference from that time makes the next open rebuild the cache,
 * while equal times reuse it as it is. A book that cannot be read raises and leaves no cache
 * behind. The tests also check how IOS6MessageDb names handles from the cache, how display names
 * are joined, and the mime-type and suffix conversions.
 */
#include "common/BackupGenerator.h"
#include "common/MsgGenerator.h"
#include "common/TestSupport.h"
#include "messages/IOS6MessageDb.h"
#include "messages/IOSContactsMemDb.h"
#include "resources/Resources.h"

#include <QJsonArray>
#include <QtTest>
#include <stdexcept>
#include <sys/stat.h>
#include <utime.h>

namespace {

// The address-book folder below a backup root, where writeAddressBook puts AddressBook.sqlitedb.
const char kBook[] = "file-relay/var/mobile/Library/AddressBook";

// Sets both access and modification time. On failure, QCOMPARE returns from this helper only, and
// the calling test goes on.
void setTime(const QString &path, qint64 secs)
{
    struct utimbuf t;
    t.actime = t.modtime = time_t(secs);
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &t), 0);
}

// Modification time in seconds, or -1 when stat fails.
qint64 mtime(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_mtime) : -1;
}

// One person in the JSON form backupgen::writeAddressBook takes.
QJsonObject person(int rowid, const QString &first, const QString &last, const QStringList &phones)
{
    return QJsonObject { { "rowid", rowid }, { "first", first }, { "last", last },
        { "phones", QJsonArray::fromStringList(phones) } };
}

// Number of rows in the cache's tel table, or -1 if the count query gives no row.
int telRows(const QString &cache)
{
    Sqlite3DB db;
    db.openThrow(cache, 1);
    Sqlite3Cursor c = db.queryThrow("select count(*) from tel");
    return c.moveNext() ? c.getInt(0) : -1;
}

} // namespace

class TestContactsMemDb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void buildAndLookup();
    void rebuildWhenTimesDiffer();
    void corruptBookLeavesNoCache();
    void readerNamesHandles();
    void displayName_data();
    void displayName();
    void mimeTypes();

private:
    _CountryInfo gb();
    testsupport::TemporaryHome m_home;
    QTemporaryDir m_dir;
};

void TestContactsMemDb::initTestCase()
{
    tr_initResources();
}

// The GB record, whose rules turn numbers into their normalised form for the cache and its
// lookups.
_CountryInfo TestContactsMemDb::gb()
{
    CountryLibDb countries { QString() };
    return countries.infoByCode("GB", nullptr);
}

void TestContactsMemDb::buildAndLookup()
{
    const QDir root(m_dir.filePath("build"));
    // The first two numbers both become +447400111111 and the landline becomes 02079460000. With
    // Bo's number, that gives three tel rows.
    QJsonObject ann = person(7, "Ann", "Lee", { "07400 111111", "+44 7400 111111", "020 7946 0000" });
    ann["thumbnails"] = QJsonArray { QJsonObject { { "hex", "ffd8ffe0" } } };
    QVERIFY(backupgen::writeAddressBook(root.absoluteFilePath(kBook),
        QJsonObject { { "persons", QJsonArray { ann, person(9, "Bo", "", { "07400 222222" }) } } }));
    IOSContactsMemDb db(root, gb());
    db.openCheck();
    QVERIFY(db.handle);
    const QString cache = root.absoluteFilePath("ct-phone.db");
    // Two of Ann's numbers normalise alike: one row.
    QCOMPARE(telRows(cache), 3);
    const _IOSContactPhoneInfo found = db.contactInfoByNumber("+447400111111");
    QCOMPARE(found.displayName(), QStringLiteral("Ann Lee"));
    QCOMPARE(found.photo, QByteArray::fromHex("ffd8ffe0"));
    QCOMPARE(db.contactInfoByNumber("02079460000").first, QStringLiteral("Ann"));
    // Lookups compare against the normalised form, so the national form finds nothing.
    QVERIFY(db.contactInfoByNumber("07400111111").first.isEmpty());
    QCOMPARE(db.contactInfoByNumber("+447400222222").photo, QByteArray());
    // The cache carries the book's modification time, which the next open compares with.
    QCOMPARE(mtime(cache), mtime(root.absoluteFilePath(QString(kBook) + "/AddressBook.sqlitedb")));

    // No address book: closed, no error.
    IOSContactsMemDb none(QDir(m_dir.filePath("none")), gb());
    none.openCheck();
    QVERIFY(!none.handle);
    QVERIFY(none.contactInfoByNumber("+447400111111").first.isEmpty());
}

void TestContactsMemDb::rebuildWhenTimesDiffer()
{
    const QDir root(m_dir.filePath("times"));
    const QString book = root.absoluteFilePath(QString(kBook) + "/AddressBook.sqlitedb");
    const QString cache = root.absoluteFilePath("ct-phone.db");
    QVERIFY(backupgen::writeAddressBook(root.absoluteFilePath(kBook),
        QJsonObject { { "persons", QJsonArray { person(1, "Ann", "", { "07400 111111" }) } },
            { "wal_persons", QJsonArray { person(2, "Late", "", { "07400 333333" }) } } }));
    setTime(book, 1500000000);
    setTime(book + "-wal", 1600000000);
    {
        IOSContactsMemDb db(root, gb());
        // No openCheck call here: the lookup builds the cache by itself.
        QCOMPARE(db.contactInfoByNumber("+447400333333").first, QStringLiteral("Late"));
    }
    QCOMPARE(mtime(cache), qint64(1600000000));

    // Equal times: the cache is used as it is (a marker row shows it was not rebuilt).
    {
        Sqlite3DB db;
        db.openThrow(cache, 2);
        // A fourth row that only survives while the cache is reused.
        db.executeThrow("insert into tel values (99, 'marker')");
    }
    setTime(cache, 1600000000);
    {
        IOSContactsMemDb db(root, gb());
        db.openCheck();
        QCOMPARE(telRows(cache), 3);
    }
    // A newer log, and then an older address book copied in: both rebuild.
    for (const qint64 when : { qint64(1700000000), qint64(1400000000) }) {
        {
            Sqlite3DB db;
            db.openThrow(cache, 2);
            db.executeThrow("insert or ignore into tel values (99, 'marker')");
        }
        setTime(cache, 1600000000);
        setTime(book + "-wal", when);
        IOSContactsMemDb db(root, gb());
        db.openCheck();
        QCOMPARE(telRows(cache), 2);
        QCOMPARE(mtime(cache), when);
    }
}

void TestContactsMemDb::corruptBookLeavesNoCache()
{
    const QDir root(m_dir.filePath("corrupt"));
    // Starts like an SQLite file but holds no valid database. The older cache's time differs, so a
    // rebuild is tried and throws, and it leaves neither that cache nor any ct-phone* file.
    testsupport::writeFile(root.absoluteFilePath(QString(kBook) + "/AddressBook.sqlitedb"),
        QByteArray("SQLite format 3") + QByteArray(200, '\x7f'));
    testsupport::writeFile(root.absoluteFilePath("ct-phone.db"), "an old cache");
    setTime(root.absoluteFilePath("ct-phone.db"), 1000);
    IOSContactsMemDb db(root, gb());
    QVERIFY_EXCEPTION_THROWN(db.openCheck(), std::runtime_error);
    QVERIFY(!QFileInfo::exists(root.absoluteFilePath("ct-phone.db")));
    QVERIFY(QDir(root).entryList({ "ct-phone*" }, QDir::Files).isEmpty());
}

void TestContactsMemDb::readerNamesHandles()
{
    const QDir root(m_dir.filePath("reader"));
    QJsonObject ann = person(7, "Ann", "Lee", { "07400 111111" });
    ann["thumbnails"] = QJsonArray { QJsonObject { { "hex", "0102" } } };
    QVERIFY(backupgen::writeAddressBook(
        root.absoluteFilePath(kBook), QJsonObject { { "persons", QJsonArray { ann } } }));
    QJsonObject desc;
    // Handle 1's national id matches Ann after normalising; handle 2 matches no one.
    desc["handle"]
        = QJsonArray { QJsonObject { { "ROWID", 1 }, { "id", "07400111111" }, { "service", "SMS" } },
              QJsonObject { { "ROWID", 2 }, { "id", "07400999999" }, { "service", "SMS" } } };
    desc["chat"] = QJsonArray { QJsonObject { { "ROWID", 1 }, { "guid", "c" } } };
    desc["chat_handle_join"] = QJsonArray { QJsonObject { { "chat_id", 1 }, { "handle_id", 1 } },
        QJsonObject { { "chat_id", 1 }, { "handle_id", 2 } } };
    QVERIFY(msggen::write(root.absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db"), "ios6", desc));
    IOS6MessageDb reader(root, gb(), false);
    MsgData data;
    reader.chats(data);
    QCOMPARE(data.p()->handles.value(1)->_ct_name, QStringLiteral("Ann Lee"));
    QCOMPARE(data.p()->handles.value(1)->_photo, QByteArray("\x01\x02"));
    QCOMPARE(data.p()->handles.value(2)->_ct_name, QString());
    // The chat name joins each handle's contact name or, without one, its normalised number,
    // separated by ", ".
    QCOMPARE(data.p()->chats.value(1)->displayName(false), QStringLiteral("Ann Lee, +447400999999"));
}

void TestContactsMemDb::displayName_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("middle");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("expected");
    // Middle and last are trimmed and left out when blank, while first is kept as given, so "Ann
    // " plus "Lee" gives "Ann   Lee".
    QTest::newRow("blank middle") << "Ann"
                                  << "  "
                                  << " Lee "
                                  << "Ann Lee";
    QTest::newRow("all three") << "Ann"
                               << " Marie"
                               << "Lee"
                               << "Ann Marie Lee";
    QTest::newRow("first keeps its blanks") << "Ann  "
                                            << ""
                                            << "Lee"
                                            << "Ann   Lee";
    QTest::newRow("last only") << ""
                               << ""
                               << "Lee"
                               << "Lee";
    QTest::newRow("nothing") << ""
                             << ""
                             << ""
                             << "";
}

void TestContactsMemDb::displayName()
{
    QFETCH(QString, first);
    QFETCH(QString, middle);
    QFETCH(QString, last);
    QFETCH(QString, expected);
    _IOSContactPhoneInfo info;
    info.first = first;
    info.middle = middle;
    info.last = last;
    QCOMPARE(info.displayName(), expected);
}

void TestContactsMemDb::mimeTypes()
{
    QCOMPARE(mimetype2ext("image/jpeg"), QStringLiteral("jpg"));
    QCOMPARE(mimetype2ext("audio/mpeg"), QStringLiteral("mp3"));
    QCOMPARE(mimetype2ext("video/quicktime"), QStringLiteral("mov"));
    QCOMPARE(mimetype2ext("text/plain"), QString());
    QCOMPARE(ext2mimetype("mp4", QString()), QStringLiteral("video/mp4"));
    QCOMPARE(ext2mimetype("mp3", QString()), QStringLiteral("audio/mpeg"));
    // The second argument limits the answer to a type prefix, compared without regard to case; a
    // suffix outside that prefix gives an empty string.
    QCOMPARE(ext2mimetype("mp4", "VIDEO/"), QStringLiteral("video/mp4"));
    QCOMPARE(ext2mimetype("mp4", "audio/"), QString());
}

QTEST_GUILESS_MAIN(TestContactsMemDb)
#include "tst_contactsmemdb.moc"
