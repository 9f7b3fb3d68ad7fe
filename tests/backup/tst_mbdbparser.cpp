/*
 * Tests MBDBParser, which reads and writes a backup's file records in two manifest forms: the
 * older Manifest.mbdb byte stream, and the Manifest.db SQLite database whose Files rows hold keyed
 * archives. Those archives are optionally encrypted with a key made from a password and the
 * Properties salt. Records are keyed by an identifier hashed from domain and path. The added,
 * changed and removed flags tell a save which rows to insert, rewrite or delete, and parsing
 * returns the records with the flags cleared plus the largest inode number. appendFile grows a
 * record map for a local file, making missing parent folder records and taking a per-file key for
 * the file's class.
 */
#include "backup/Keybag.h"
#include "backup/MBDBParser.h"
#include "backup/QOpenSSLEVPAES.h"
#include "foundation/PlistCFType.h"
#include "foundation/Sqlite3DB.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <openssl/evp.h>

using Item = MBDBParser::_MBDBItem;
using Binary = MBDBParser::_MBDBBinary;

namespace {

// setVal sets the length as well, so an empty array gives length 0 rather than the null length -1.
Binary bin(const QByteArray &bytes)
{
    Binary b;
    b.setVal(bytes);
    return b;
}

// A bare record; its default mode is one that isFolder reports as not a folder.
Item record(const QByteArray &domain, const QByteArray &path, quint16 mode = 0x81A4)
{
    Item item;
    item.domain = bin(domain);
    item.relativePath = bin(path);
    item.mode = mode;
    return item;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, so the comparison that uses it fails rather
    // than the helper.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The tables of a device's "Manifest.db"; the salt row only when given.
void createManifestDb(const QString &path, const QByteArray &salt = QByteArray())
{
    Sqlite3DB db;
    db.openThrow(path, 6);
    db.executeThrow(
        "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, "
        "file BLOB)");
    db.executeThrow("CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB)");
    // A null salt writes no row; an empty but non-null array would still write one.
    if (!salt.isNull()) {
        Sqlite3Sql sql("insert into Properties(key, value) values('salt', ?)");
        sql.addBlobParam(salt);
        db.executeThrow(sql);
    }
}

void insertRow(
    const QString &path, const QString &domain, const QString &relativePath, const QByteArray &file)
{
    Sqlite3DB db;
    db.openThrow(path, 2);
    Sqlite3Sql sql("insert into Files(fileID, domain, relativePath, flags, file) values(?,?,?,1,?)");
    // The identifier is computed from domain and path, the way the parser computes it.
    sql.addTextParam(MBDBParser::getFileHashName(domain, relativePath));
    sql.addTextParam(domain);
    sql.addTextParam(relativePath);
    sql.addBlobParam(file);
    db.executeThrow(sql);
}

struct Row {
    QString fileId;
    int flags;
    QString storage;
    QByteArray file;
};

QHash<QString, Row> rowsOf(const QString &path)
{
    Sqlite3DB db;
    db.openThrow(path, 1);
    QHash<QString, Row> rows;
    // typeof(file) tells whether the archive was stored as a blob or as text.
    Sqlite3Cursor c = db.queryThrow("select fileID, flags, typeof(file) as storage, file from Files");
    while (c.moveNext())
        rows.insert(c.getText(0), { c.getText(0), c.getInt(1), c.getText(2), c.getBlob(3) });
    return rows;
}

QByteArray aesCbc(const QByteArray &data, const QByteArray &key, bool encrypt)
{
    QByteArray in = data, out;
    QBuffer source(&in), target(&out);
    source.open(QIODevice::ReadOnly);
    target.open(QIODevice::WriteOnly);
    QOpenSSLEVPAES cipher;
    cipher.init(EVP_aes_256_cbc(), key, QByteArray(16, '\0'), encrypt);
    // Works through the whole buffer in 8192-byte steps; any failure gives an empty result, which
    // no comparison below accepts.
    if (cipher.updateAll(&source, &target, 8192) < 0 || cipher.finalAll(&target, 8192) < 0)
        return QByteArray();
    return out;
}

// Every field but the flags, so that a record read back can be compared with the one written.
void compareRecords(const Item &a, const Item &b, bool withProperties)
{
    // Lengths are compared as well as values, so a null string (-1) read back as empty (0), or the
    // reverse, fails.
    QCOMPARE(a.domain.length, b.domain.length);
    QCOMPARE(a.domain.value, b.domain.value);
    QCOMPARE(a.relativePath.value, b.relativePath.value);
    QCOMPARE(a.linkTarget.length, b.linkTarget.length);
    QCOMPARE(a.linkTarget.value, b.linkTarget.value);
    QCOMPARE(a.digest.length, b.digest.length);
    QCOMPARE(a.digest.value, b.digest.value);
    QCOMPARE(a.encryptionKey.length, b.encryptionKey.length);
    QCOMPARE(a.encryptionKey.value, b.encryptionKey.value);
    QCOMPARE(a.mode, b.mode);
    QCOMPARE(a.inodeNumber, b.inodeNumber);
    QCOMPARE(a.userId, b.userId);
    QCOMPARE(a.groupId, b.groupId);
    QCOMPARE(a.lastModified, b.lastModified);
    QCOMPARE(a.lastStatusChange, b.lastStatusChange);
    QCOMPARE(a.birth, b.birth);
    QCOMPARE(a.size, b.size);
    QCOMPARE(a.protectionClass, b.protectionClass);
    // The Manifest.db round trip passes false, so there inodeHigh and the properties are not
    // compared.
    if (withProperties) {
        QCOMPARE(a.inodeHigh, b.inodeHigh);
        QCOMPARE(a.properties.size(), b.properties.size());
        for (int i = 0; i < a.properties.size(); ++i) {
            QCOMPARE(a.properties.at(i).name.value, b.properties.at(i).name.value);
            QCOMPARE(a.properties.at(i).value.length, b.properties.at(i).value.length);
            QCOMPARE(a.properties.at(i).value.value, b.properties.at(i).value.value);
        }
    }
}

Item fullRecord()
{
    Item item = record("HomeDomain", "Library/SMS/sms.db");
    item.digest = bin(QByteArray(20, 'd'));
    // The value starts with four bytes, like the class prefix newProtectionClsKey puts before a
    // wrapped key.
    item.encryptionKey = bin(QByteArray(4, '\4') + QByteArray(40, 'k'));
    // Inode and size exceed 32 bits (5000000000 > 4294967296), so a field cut to 32 bits would
    // show.
    item.inodeNumber = 123456789012LL;
    item.userId = 501;
    item.groupId = 502;
    item.lastModified = 1600000001;
    item.lastStatusChange = 1600000002;
    item.birth = 1600000003;
    item.size = 5000000000LL;
    item.protectionClass = 4;
    return item;
}

} // namespace

class TestMBDBParser : public QObject {
    Q_OBJECT

private slots:
    void fileIdentifiers_data();
    void fileIdentifiers();
    void binaryStrings();
    void layoutAndPaths_data();
    void layoutAndPaths();
    void recordOrder();

    void mbdbRecordBytes();
    void mbdbRoundTrip();
    void mbdbEdges();
    void mbdbLongStrings_data();
    void mbdbLongStrings();

    void archiveShapes();
    void manifestDbRoundTrip_data();
    void manifestDbRoundTrip();
    void manifestDbWriteFlags();
    void manifestDbReadEdges();
    void largeManifestDb();
    void encryptedManifestDb();
    void descriptorCipherErrors();

    void appendNestedFile();
    void appendExistingFile();
    void appendFailures();
    void appendKeys_data();
    void appendKeys();
    void newFileKey();
};

void TestMBDBParser::fileIdentifiers_data()
{
    QTest::addColumn<QByteArray>("domain");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("nullPath");
    QTest::addColumn<QString>("expected");
    QTest::newRow("sms.db") << QByteArray("HomeDomain") << QByteArray("Library/SMS/sms.db") << false
                            << "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    QTest::newRow("non-ASCII counts as UTF-8")
        << QByteArray("CameraRollDomain") << QString::fromUtf8("Media/DCIM/Café.jpg").toUtf8() << false
        << "1de0489729bc4120e004039582287d9d210f343a";
    QTest::newRow("empty path") << QByteArray("HomeDomain") << QByteArray("") << false
                                << "70765829101933f25994c71bbee6dfd685535bff";
    // A null path hashes the same as an empty one.
    QTest::newRow("null path") << QByteArray("HomeDomain") << QByteArray() << true
                               << "70765829101933f25994c71bbee6dfd685535bff";
    // Stored bytes, never decoded text: a zero byte or bytes that are not UTF-8 are part of the
    // name, so such names keep identifiers of their own.
    QTest::newRow("zero byte inside") << QByteArray("Home\0Domain", 11) << QByteArray("Library") << false
                                      << "85ea1fd076b7c4067498a13b9c8ef8eca75f4106";
    QTest::newRow("byte FF") << QByteArray("HomeDomain") << QByteArray("Library/\xff") << false
                             << "67d5dfb38905fc4b5a065371b89a73dd00feecd3";
    QTest::newRow("byte FE") << QByteArray("HomeDomain") << QByteArray("Library/\xfe") << false
                             << "d5e4871cdb62b241693906716600b5fe9fe7ce81";
}

void TestMBDBParser::fileIdentifiers()
{
    QFETCH(QByteArray, domain);
    QFETCH(QByteArray, path);
    QFETCH(bool, nullPath);
    QFETCH(QString, expected);
    Item item;
    item.domain = bin(domain);
    if (!nullPath)
        item.relativePath = bin(path);
    // backupFileName works on the stored bytes, so it handles every row.
    QCOMPARE(item.backupFileName(), expected);
    // The QString form is checked only when the bytes survive conversion: toString stops at a zero
    // byte, and bytes that are not UTF-8 would change.
    const bool text = !domain.contains('\0') && QString::fromUtf8(path).toUtf8() == path;
    if (text)
        QCOMPARE(MBDBParser::getFileHashName(item.domain.toString(), item.relativePath.toString()), expected);
}

void TestMBDBParser::binaryStrings()
{
    const Binary null;
    // A default string is null, with length -1; an empty one has length 0 yet also counts as not
    // valid.
    QCOMPARE(null.length, qint16(-1));
    QVERIFY(!null.isValid());
    QVERIFY(!bin("").isValid());
    QCOMPARE(bin("").length, qint16(0));
    QCOMPARE(bin(QByteArray("a\0b", 3)).toString(), QStringLiteral("a"));
    // The length field is a signed 16-bit number: 40000 is stored as 40000 - 65536 = -25536, and
    // isValid still holds.
    QCOMPARE(bin(QByteArray(40000, 'x')).length, qint16(40000 - 65536));
    QVERIFY(bin(QByteArray(40000, 'x')).isValid());
    QVERIFY(record("D", "p", 0x41C0).isFolder());
    QVERIFY(!record("D", "p", 0x81A4).isFolder());
}

void TestMBDBParser::layoutAndPaths_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("newLayout");
    QTest::newRow("Manifest.db") << QStringList { "Manifest.db" } << true;
    QTest::newRow("Manifest.mbdb") << QStringList { "Manifest.mbdb" } << false;
    QTest::newRow("both") << QStringList { "Manifest.db", "Manifest.mbdb" } << false;
    QTest::newRow("neither") << QStringList {} << false;
}

void TestMBDBParser::layoutAndPaths()
{
    QFETCH(QStringList, files);
    QFETCH(bool, newLayout);
    QTemporaryDir tmp;
    const QDir folder(tmp.path());
    for (const QString &name : files)
        writeAll(folder.filePath(name), "x");
    const QString id = QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    // The database form is chosen only when Manifest.db is there alone; with both files, or
    // neither, the older form is assumed.
    QCOMPARE(MBDBParser::isIos10Mbdb(folder), newLayout);
    const QString expected = tmp.path() + (newLayout ? QStringLiteral("/3d/") : QStringLiteral("/")) + id;
    QCOMPARE(MBDBParser::getBKFilePath(folder, id, false), expected);
    // Asking without creation leaves the "3d" subfolder absent; asking with creation makes it, but
    // only in the database layout.
    QVERIFY(!QFileInfo::exists(tmp.path() + "/3d"));
    QCOMPARE(MBDBParser::getBKFilePath(folder, id, true), expected);
    QCOMPARE(QFileInfo(tmp.path() + "/3d").isDir(), newLayout);
}

void TestMBDBParser::recordOrder()
{
    // Expected order is byte order of domain, then path. "-" sorts before "/", so "Library-x"
    // precedes "Library/SMS", and lowercase "library" follows every "Library" path.
    const QList<QByteArray> sorted { "HomeDomain|", "HomeDomain|Library", "HomeDomain|Library-x",
        "HomeDomain|Library/SMS", "HomeDomain|Library/SMS/sms.db", "HomeDomain|library", "MediaDomain|A" };
    QList<Item> items;
    // The records are built in reverse so the sort has work to do.
    for (int i = sorted.size() - 1; i >= 0; --i) {
        const QList<QByteArray> parts = sorted.at(i).split('|');
        items << record(parts.at(0), parts.at(1));
    }
    std::sort(items.begin(), items.end(), compareMBDBItemLess);
    QList<QByteArray> got;
    for (const Item &item : items)
        got << item.domain.value + '|' + item.relativePath.value;
    QCOMPARE(got, sorted);
    // A record must not compare less than itself, as std::sort requires of its comparison.
    QVERIFY(!compareMBDBItemLess(items.at(0), items.at(0)));
}

// The byte layout of one record: three null strings as FF FF, an inode number in two words.
void TestMBDBParser::mbdbRecordBytes()
{
    QTemporaryDir tmp;
    // An empty Manifest.mbdb makes save2File choose the older form.
    writeAll(tmp.filePath("Manifest.mbdb"), QByteArray());
    Item item = record("D", "p", 0x81A4);
    // Each numeric field gets a distinct small value, so a field written in the wrong place shows
    // up in the hex.
    item.inodeHigh = 1;
    item.inodeNumber = 2;
    item.userId = 3;
    item.groupId = 4;
    item.lastModified = 5;
    item.lastStatusChange = 6;
    item.birth = 7;
    item.size = 8;
    item.protectionClass = 9;
    // One property whose value is an empty string, not a null one.
    item.properties.append({ bin("n"), bin("") });
    MBDBParser::save2File({ item }, QDir(tmp.path()));
    const QByteArray expected = QByteArray::fromHex("6d6264620500"
                                                    "000144"
                                                    "000170"
                                                    "ffff"
                                                    "ffff"
                                                    "ffff"
                                                    "81a4"
                                                    "00000001"
                                                    "00000002"
                                                    "00000003"
                                                    "00000004"
                                                    "00000005"
                                                    "00000006"
                                                    "00000007"
                                                    "0000000000000008"
                                                    "09"
                                                    "01"
                                                    "00016e"
                                                    "0000");
    QCOMPARE(readAll(tmp.filePath("Manifest.mbdb")).toHex(), expected.toHex());
}

void TestMBDBParser::mbdbRoundTrip()
{
    QTemporaryDir tmp;
    const QDir folder(tmp.path());
    // Only the six-byte header: no records, and a maximum inode of 0.
    writeAll(folder.filePath("Manifest.mbdb"), QByteArray("mbdb\x05\x00", 6));
    QCOMPARE(MBDBParser::parse(folder).items.size(), 0);
    QCOMPARE(MBDBParser::parse(folder).maxInode, 0);

    Item full = fullRecord();
    full.linkTarget = bin("../target");
    // The two halves form the 64-bit inode that parse reports as maxInode: high word 0xDEADBEEF,
    // low word 0xFEDCBA98.
    full.inodeHigh = 0xDEADBEEF;
    full.inodeNumber = 0xFEDCBA98;
    // 200 properties with alternating null and empty values check both kinds and a long list.
    for (int i = 0; i < 200; ++i)
        full.properties.append({ bin("name" + QByteArray::number(i)), i % 2 ? bin("") : Binary() });
    Item empties = record("MediaDomain", "Media/empty");
    // Empty, non-null strings must come back empty rather than null.
    empties.linkTarget = bin("");
    empties.digest = bin("");
    empties.encryptionKey = bin("");
    empties.inodeNumber = 7;
    empties.changed = 1;
    Item nulls = record("HomeDomain", "");
    nulls.mode = 0x41C0;
    nulls.added = 1;
    Item gone = record("HomeDomain", "Library/gone");
    // Removed wins even with added set, so this record is not written.
    gone.removed = 1;
    gone.added = 1;

    // The list is unsorted and carries flags. The file must be written sorted and read back with
    // flags cleared.
    MBDBParser::save2File({ empties, gone, full, nulls }, folder);
    const MBDBParser::MBDBItemMap map = MBDBParser::parse(folder);
    QCOMPARE(map.items.size(), 3);
    QVERIFY(!map.items.contains(gone.backupFileName()));
    QCOMPARE(map.maxInode, Q_UINT64_C(0xDEADBEEFFEDCBA98));
    for (const Item &written : { full, empties, nulls }) {
        const Item read = map.items.value(written.backupFileName());
        compareRecords(read, written, true);
        QCOMPARE(read.added + read.changed + read.removed, 0);
    }

    // Written in record order, whatever order the list had: the domain root first.
    const QByteArray bytes = readAll(folder.filePath("Manifest.mbdb"));
    QVERIFY(bytes.indexOf("HomeDomain") < bytes.indexOf("Library/SMS/sms.db"));
    QVERIFY(bytes.indexOf("Library/SMS/sms.db") < bytes.indexOf("MediaDomain"));
}

void TestMBDBParser::mbdbEdges()
{
    QTemporaryDir tmp;
    const QDir folder(tmp.path());
    const QString path = folder.filePath("Manifest.mbdb");
    Item a = record("HomeDomain", "a");
    a.inodeNumber = 5;
    Item b = record("HomeDomain", "b");
    b.inodeNumber = 9;
    writeAll(path, QByteArray());
    MBDBParser::save2File({ a, b }, folder);
    const QByteArray good = readAll(path);

    // A record without a domain is read whole and passed over; the next keeps its offset.
    Item nameless = record("", "nameless");
    nameless.inodeNumber = 100;
    nameless.properties.append({ bin("x"), bin("y") });
    MBDBParser::save2File({ nameless }, folder);
    // mid(6) drops the header so the nameless record can be spliced between the header and the
    // good records.
    const QByteArray namelessBytes = readAll(path).mid(6);
    writeAll(path, good.left(6) + namelessBytes + good.mid(6));
    MBDBParser::MBDBItemMap map = MBDBParser::parse(folder);
    QCOMPARE(map.items.size(), 2);
    // The nameless record's inode 100 does not count, so maxInode stays at b's 9.
    QCOMPARE(map.maxInode, quint64(9));

    // Two records of one identifier: the first one stays, the second is named in the log.
    Item b2 = b;
    b2.size = 42;
    MBDBParser::save2File({ b2 }, folder);
    // b2 is appended after the good records and shares b's identifier.
    writeAll(path, good + readAll(path).mid(6));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("second record of domain \"HomeDomain\", path \"b\""));
    // The first record's size is kept, not 42.
    QCOMPARE(MBDBParser::parse(folder).items.value(b.backupFileName()).size, b.size);

    // A file that ends inside a record fails whole.
    writeAll(path, good.left(good.size() - 3));
    QVERIFY_EXCEPTION_THROWN(MBDBParser::parse(folder), std::runtime_error);

    // A missing Manifest.mbdb throws as well.
    QFile::remove(path);
    QVERIFY_EXCEPTION_THROWN(MBDBParser::parse(folder), std::runtime_error);
}

void TestMBDBParser::mbdbLongStrings_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("written");

    // 65534 is stored as -2, which stays apart from the null length -1.
    QTest::newRow("longest the format carries") << 65534 << true;
    // The count's low 16 bits alone would read as a null or an empty string.
    QTest::newRow("one over") << 65535 << false;
    QTest::newRow("two over") << 65536 << false;
    QTest::newRow("low bits all ones") << 131071 << false;
    // 70000 would be stored as 70000 - 65536 = 4464 and read back as a shorter string, so it too
    // must be refused.
    QTest::newRow("well over") << 70000 << false;
}

void TestMBDBParser::mbdbLongStrings()
{
    QFETCH(int, length);
    QFETCH(bool, written);
    QTemporaryDir tmp;
    const QDir folder(tmp.path());
    const QString path = folder.filePath("Manifest.mbdb");
    const Item a = record("HomeDomain", "a");
    writeAll(path, QByteArray());
    // good holds the manifest with only a, for comparison after a failed write.
    MBDBParser::save2File({ a }, folder);
    const QByteArray good = readAll(path);

    const QByteArray longPath(length, 'p');
    const Item item = record("HomeDomain", longPath);
    if (written) {
        MBDBParser::save2File({ a, item }, folder);
        const MBDBParser::MBDBItemMap map = MBDBParser::parse(folder);
        QCOMPARE(map.items.size(), 2);
        QCOMPARE(map.items.value(item.backupFileName()).relativePath.value, longPath);
        return;
    }
    // The write fails before the old manifest is touched.
    QVERIFY_EXCEPTION_THROWN(MBDBParser::save2File({ a, item }, folder), std::runtime_error);
    QCOMPARE(readAll(path), good);
    // No temporary file is left beside the manifest.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList { "Manifest.mbdb" });
}

void TestMBDBParser::archiveShapes()
{
    Item bare = record("HomeDomain", "Library/x");
    // A record with only domain, path and mode archives to four objects, and the file object
    // refers to the others by index.
    PlistCFType plain = PlistCFType::createCFPropertyList(MBDBParser::mbFilePlist(bare));
    QCOMPARE(plain.get("$archiver").CFStringQString(), QStringLiteral("NSKeyedArchiver"));
    QCOMPARE(plain.get("$version").CFNumberInt(0), 100000);
    QCOMPARE(plain.get("$top").get("root").CFKeyedArchiverUIDGetValue(), 1u);
    PlistCFType objects = plain.get("$objects");
    QCOMPARE(objects.array_size(), 4);
    QCOMPARE(objects.at(0).CFStringQString(), QStringLiteral("$null"));
    QCOMPARE(objects.at(1).get("$class").CFKeyedArchiverUIDGetValue(), 3u);
    QCOMPARE(objects.at(1).get("RelativePath").CFKeyedArchiverUIDGetValue(), 2u);
    QCOMPARE(objects.at(2).CFStringQString(), QStringLiteral("Library/x"));
    QCOMPARE(objects.at(3).get("$classname").CFStringQString(), QStringLiteral("MBFile"));
    // A null digest leaves the Digest key out rather than storing empty data.
    QVERIFY(!objects.at(1).get("Digest").ref());

    const Item full = fullRecord();
    PlistCFType both = PlistCFType::createCFPropertyList(MBDBParser::mbFilePlist(full));
    objects = both.get("$objects");
    // Digest and key add three objects: the digest data, a wrapper for the key, and the wrapper's
    // class entry. This moves the MBFile class to index 6.
    QCOMPARE(objects.array_size(), 7);
    const PlistCFType file = objects.at(1);
    QCOMPARE(file.get("$class").CFKeyedArchiverUIDGetValue(), 6u);
    QCOMPARE(file.get("Digest").CFKeyedArchiverUIDGetValue(), 3u);
    QCOMPARE(file.get("EncryptionKey").CFKeyedArchiverUIDGetValue(), 4u);
    QCOMPARE(objects.at(3).CFDataBytes(), full.digest.value);
    QCOMPARE(objects.at(4).get("$class").CFKeyedArchiverUIDGetValue(), 5u);
    QCOMPARE(objects.at(4).get("NS.data").CFDataBytes(), full.encryptionKey.value);
    QCOMPARE(objects.at(5).get("$classname").CFStringQString(), QStringLiteral("NSMutableData"));
    QCOMPARE(file.get("Flags").CFNumberInt(-1), 0);
    // The 64-bit size and inode are kept whole in the archive.
    QCOMPARE(file.get("Size").CFNumberInt64(0), full.size);
    QCOMPARE(file.get("InodeNumber").CFNumberInt64(0), full.inodeNumber);

    // A link keeps its target in the archive.
    Item link = record("HomeDomain", "Library/link", 0xA1ED);
    link.linkTarget = bin("../Notes");
    PlistCFType linked = PlistCFType::createCFPropertyList(MBDBParser::mbFilePlist(link));
    QCOMPARE(linked.NSKeyedArchiver().value("Target").CFStringQString(), QStringLiteral("../Notes"));
    // The target string takes one more object, so the MBFile class moves from index 3 to 4.
    QCOMPARE(linked.get("$objects").at(1).get("$class").CFKeyedArchiverUIDGetValue(), 4u);
}

void TestMBDBParser::manifestDbRoundTrip_data()
{
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("storage");
    // Archives are stored encrypted, as Base64 text, only when there is both a salt and a
    // non-empty password; otherwise they stay blobs.
    QTest::newRow("no Properties salt") << QByteArray() << "pw"
                                        << "blob";
    QTest::newRow("salt, no password") << QByteArray("NaCl") << ""
                                       << "blob";
    QTest::newRow("salt and password") << QByteArray("NaCl") << "pw"
                                       << "text";
}

// Every flagged record written and read back; with a salt and a password the archives are
// stored encrypted, as Base64 text.
void TestMBDBParser::manifestDbRoundTrip()
{
    QFETCH(QByteArray, salt);
    QFETCH(QString, password);
    QFETCH(QString, storage);
    QTemporaryDir tmp;
    const QDir folder(tmp.path());
    createManifestDb(folder.filePath("Manifest.db"), salt);

    Item full = fullRecord();
    full.added = 1;
    Item folderRecord = record("HomeDomain", "Library", 0x41ED);
    folderRecord.added = 1;
    Item link = record("HomeDomain", "Library/link", 0xA1ED);
    link.linkTarget = bin("../Notes");
    link.added = 1;
    // With an empty key and copy path the database itself is not encrypted; the password applies
    // only to the archives.
    MBDBParser::save2File({ full, folderRecord, link }, folder, QByteArray(), QString(), password);

    const QHash<QString, Row> rows = rowsOf(folder.filePath("Manifest.db"));
    QCOMPARE(rows.size(), 3);
    // The flags column follows the kind of entry: 1 for the file, 2 for the folder, 4 for the
    // link.
    QCOMPARE(rows.value(full.backupFileName()).flags, 1);
    QCOMPARE(rows.value(folderRecord.backupFileName()).flags, 2);
    QCOMPARE(rows.value(link.backupFileName()).flags, 4);
    QCOMPARE(rows.value(full.backupFileName()).storage, storage);

    const MBDBParser::MBDBItemMap map = MBDBParser::parse(folder, QByteArray(), QString(), password);
    QCOMPARE(map.items.size(), 3);
    // The other two records have inode 0, so the maximum is the full record's.
    QCOMPARE(map.maxInode, quint64(full.inodeNumber));
    for (const Item &written : { full, folderRecord, link })
        compareRecords(map.items.value(written.backupFileName()), written, false);
}

void TestMBDBParser::manifestDbWriteFlags()
{
    QTemporaryDir tmp;
    const QDir folder(tmp.path());
    const QString path = folder.filePath("Manifest.db");
    createManifestDb(path);
    Item kept = record("HomeDomain", "kept");
    Item changed = record("HomeDomain", "changed");
    Item removed = record("HomeDomain", "removed");
    Item both = record("HomeDomain", "both");
    for (Item *item : { &kept, &changed, &removed, &both })
        item->added = 1;
    // All four records are marked added, so the first save inserts them all.
    MBDBParser::save2File({ kept, changed, removed, both }, folder);
    const QByteArray keptArchive = rowsOf(path).value(kept.backupFileName()).file;

    kept.added = 0;
    kept.size = 99; // no flag: the row is not touched
    changed.added = 0;
    changed.changed = 1;
    changed.size = 1234;
    changed.mode = 0x41C0;
    removed.added = 0;
    removed.removed = 1;
    both.removed = 1; // removed wins over added
    MBDBParser::save2File({ kept, changed, removed, both }, folder);

    const QHash<QString, Row> rows = rowsOf(path);
    // The removed record and the removed-and-added one are deleted, leaving two rows.
    QCOMPARE(rows.size(), 2);
    // A record without a flag is left alone: its archive bytes match the first save even though
    // its size changed.
    QCOMPARE(rows.value(kept.backupFileName()).file, keptArchive);
    // The changed record now has a folder mode, so its rewritten row carries flag 2.
    QCOMPARE(rows.value(changed.backupFileName()).flags, 2);
    QCOMPARE(MBDBParser::parse(folder).items.value(changed.backupFileName()).size, qint64(1234));
}

void TestMBDBParser::manifestDbReadEdges()
{
    QTemporaryDir tmp;
    const QDir folder(tmp.path());
    const QString path = folder.filePath("Manifest.db");
    createManifestDb(path);
    Item first = record("HomeDomain", "same");
    first.inodeNumber = 10;
    first.size = 1;
    Item later = first;
    later.size = 2;
    Item nameless = record("", "nameless");
    nameless.inodeNumber = 500;
    insertRow(path, "HomeDomain", "same", MBDBParser::mbFilePlist(first));
    {
        Sqlite3DB db;
        db.openThrow(path, 2);
        // This row has a different fileID but the same domain and path. The parser keys records by
        // the identifier it computes, so the row counts as a duplicate.
        Sqlite3Sql sql(
            "insert into Files(fileID, domain, relativePath, flags, file) values('x', 'HomeDomain', "
            "'same', 1, ?)");
        sql.addBlobParam(MBDBParser::mbFilePlist(later));
        db.executeThrow(sql);
    }
    insertRow(path, "", "nameless", MBDBParser::mbFilePlist(nameless));
    // This row's archive cannot be decoded.
    insertRow(path, "HomeDomain", "garbage", QByteArray("not a property list"));
    const QByteArray before = readAll(path);

    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("second record of domain \"HomeDomain\", path \"same\""));
    const MBDBParser::MBDBItemMap map = MBDBParser::parse(folder);
    QCOMPARE(map.items.size(), 2);
    QCOMPARE(map.items.value(first.backupFileName()).size, qint64(1));
    // The nameless row's inode 500 does not count.
    QCOMPARE(map.maxInode, quint64(10));
    // The undecodable row is still returned, built from the domain and path columns, with mode 0
    // and no digest.
    const Item garbage = map.items.value(MBDBParser::getFileHashName("HomeDomain", "garbage"));
    QCOMPARE(garbage.relativePath.toString(), QStringLiteral("garbage"));
    QCOMPARE(garbage.mode, quint16(0));
    QVERIFY(!garbage.digest.isValid());

    // Reading leaves the database as it was, journal files included.
    QCOMPARE(readAll(path), before);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList { "Manifest.db" });

    QFile::remove(path);
    createManifestDb(path);
    {
        Sqlite3DB db;
        db.openThrow(path, 2);
        db.executeThrow("drop table Files");
    }
    // Without a Files table, parsing throws.
    QVERIFY_EXCEPTION_THROWN(MBDBParser::parse(folder), std::runtime_error);
}

// Thousands of rows, decoded in pieces: of two rows of one file the first in row order stays,
// and a row that fails to decode fails the whole read.
void TestMBDBParser::largeManifestDb()
{
    QTemporaryDir tmp;
    const QDir folder(tmp.path());
    const QString path = folder.filePath("Manifest.db");
    createManifestDb(path, QByteArray("NaCl"));
    // The archives are encrypted with this key, and parse must derive the same key from "pw" and
    // the salt row.
    const QByteArray key = MBDBParser::fileDescKey("pw", "NaCl");
    const int rows = 9000;
    {
        Sqlite3DB db;
        db.openThrow(path, 2);
        db.beginTran();
        for (int i = 0; i < rows; ++i) {
            // Paths repeat from row 8000, so rows 8000 to 8999 duplicate the paths of rows 0 to
            // 999.
            Item item = record("MediaDomain", "Media/" + QByteArray::number(i % 8000));
            // A row far from the end holds the largest inode, so maxInode cannot just be the last
            // row's.
            item.inodeNumber = i == 4321 ? 99999 : i;
            item.size = i;
            Sqlite3Sql sql("insert into Files(fileID, domain, relativePath, flags, file) values(?,?,?,1,?)");
            sql.addTextParam(QString::number(i));
            sql.addTextParam(item.domain.toString());
            sql.addTextParam(item.relativePath.toString());
            sql.addTextParam(QString::fromLatin1(
                MBDBParser::encryptFileDescThrow(MBDBParser::mbFilePlist(item), key).toBase64()));
            db.executeThrow(sql);
        }
        db.commitTran();
    }
    // Each duplicate must log one warning naming its domain, path and identifier.
    for (int i = 8000; i < rows; ++i)
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(
                QStringLiteral(
                    "MBDBParser: a second record of domain \"MediaDomain\", path \"Media/%1\" (%2) "
                    "left out")
                    .arg(i % 8000)
                    .arg(MBDBParser::getFileHashName("MediaDomain", "Media/" + QString::number(i % 8000)))));
    const MBDBParser::MBDBItemMap map = MBDBParser::parse(folder, QByteArray(), QString(), "pw");
    QCOMPARE(map.items.size(), 8000);
    QCOMPARE(map.maxInode, quint64(99999));
    // Each checked path keeps its first row's size: path 999 has size 999, not 8999. The indices
    // fall on both sides of 1000 and 2048.
    for (int i : { 0, 999, 1000, 2047, 2048, 7999 })
        QCOMPARE(
            map.items.value(MBDBParser::getFileHashName("MediaDomain", "Media/" + QString::number(i))).size,
            qint64(i));

    {
        Sqlite3DB db;
        db.openThrow(path, 2);
        // One row whose text is not an encrypted archive must make the whole parse throw.
        db.executeThrow("update Files set file='AAAA' where fileID='6000'");
    }
    QVERIFY_EXCEPTION_THROWN(MBDBParser::parse(folder, QByteArray(), QString(), "pw"), std::runtime_error);
}

// An encrypted manifest is read and written through its decrypted copy, which is then
// encrypted back over the folder's "Manifest.db".
void TestMBDBParser::encryptedManifestDb()
{
    QTemporaryDir tmp;
    const QDir folder(tmp.path());
    const QByteArray key(32, 'M');
    const QString copy = folder.filePath("Manifest-decrypted.db");
    createManifestDb(copy);
    // Manifest.db holds the encrypted form of the plain copy; the copy path tells the parser where
    // the decrypted database lives.
    writeAll(folder.filePath("Manifest.db"), aesCbc(readAll(copy), key, true));

    Item item = fullRecord();
    item.added = 1;
    MBDBParser::save2File({ item }, folder, key, copy, QString());
    // After the save, Manifest.db decrypts to exactly the updated copy.
    QCOMPARE(aesCbc(readAll(folder.filePath("Manifest.db")), key, false), readAll(copy));
    QCOMPARE(MBDBParser::parse(folder, key, copy).items.size(), 1);
    // With a key but no copy path, the encrypted database cannot be read.
    QVERIFY_EXCEPTION_THROWN(MBDBParser::parse(folder, key, QString()), std::runtime_error);
}

void TestMBDBParser::descriptorCipherErrors()
{
    const QByteArray key(16, 'k');
    const QByteArray sealed = MBDBParser::encryptFileDescThrow("archive bytes", key);
    // 13 bytes pad to one 16-byte block.
    QCOMPARE(sealed.size(), 16);
    QCOMPARE(MBDBParser::decryptFileDescThrow(sealed, key), QByteArray("archive bytes"));
    // Empty input with an empty key returns empty without throwing.
    QVERIFY(MBDBParser::decryptFileDescThrow(QByteArray(), QByteArray()).isEmpty());
    try {
        // A wrong key fails at the final step, and the message names that step.
        MBDBParser::decryptFileDescThrow(sealed, QByteArray(16, 'x'));
        QFAIL("a wrong key must fail");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
            QStringLiteral(
                "MBDBParser::decryptFileDescThrow, QOpenSSLEVPAES::finalAll, EVP_CipherFinal return false."));
    }
    try {
        // A 20-byte key is refused before anything is encrypted.
        MBDBParser::encryptFileDescThrow("x", QByteArray(20, 'k'));
        QFAIL("a key of 20 bytes must fail");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
            QStringLiteral("MBDBParser::encryptFileDescThrow, invalid key size."));
    }
}

void TestMBDBParser::appendNestedFile()
{
    QTemporaryDir tmp;
    const QString local = tmp.filePath("x.jpg");
    writeAll(local, "picture");
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1500000000);
    {
        QFile f(local);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // A fixed modification time lets the folder and file times be checked exactly.
        QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
    }

    MBDBParser::MBDBItemMap map;
    Item sms = record("MediaDomain", "Library/SMS", 0x41ED);
    map.items.insert(sms.backupFileName(), sms);
    map.maxInode = 40;
    QString error;
    // Size -1 takes the size from the local file, 7 bytes. The missing parents Attachments and ab
    // are made as folder records.
    QVERIFY(MBDBParser::appendFile(
        map, false, local, "MediaDomain", "Library/SMS/Attachments/ab/x.jpg", -1, nullptr, nullptr, &error));
    QCOMPARE(map.items.size(), 4);
    // maxInode rises by one for each new record, from 40 to 43.
    QCOMPARE(map.maxInode, 43);
    const Item ab = map.items.value(MBDBParser::getFileHashName("MediaDomain", "Library/SMS/Attachments/ab"));
    const Item attachments
        = map.items.value(MBDBParser::getFileHashName("MediaDomain", "Library/SMS/Attachments"));
    const Item file
        = map.items.value(MBDBParser::getFileHashName("MediaDomain", "Library/SMS/Attachments/ab/x.jpg"));
    QCOMPARE(ab.inodeNumber, qint64(41));
    QCOMPARE(attachments.inodeNumber, qint64(42));
    // Inodes count up from maxInode 40, innermost new folder first: ab gets 41, Attachments 42 and
    // the file 43.
    QCOMPARE(file.inodeNumber, qint64(43));
    QCOMPARE(ab.mode, quint16(0x41C0));
    QCOMPARE(ab.added, quint8(1));
    QCOMPARE(ab.size, qint64(0));
    QCOMPARE(ab.protectionClass, quint8(0));
    QCOMPARE(ab.lastModified, quint32(1500000000));
    QCOMPARE(file.mode, quint16(0x81A4));
    QCOMPARE(file.userId, 501u);
    QCOMPARE(file.groupId, 501u);
    QCOMPARE(file.size, qint64(7));
    // With classFour false the file gets class 3; folders made along the way get class 0.
    QCOMPARE(file.protectionClass, quint8(3));
    QCOMPARE(file.birth, quint32(1500000000));
    QCOMPARE(file.lastStatusChange, quint32(1500000000));
    QCOMPARE(file.digest.value, QCryptographicHash::hash("picture", QCryptographicHash::Sha1));
    // Without a sample key, the file gets no encryption key.
    QVERIFY(!file.encryptionKey.isValid());
    QCOMPARE(file.added, quint8(1));

    // A domain without records gets its root's folder record; a path without "/" after its
    // first character no other folder.
    QVERIFY(MBDBParser::appendFile(map, true, local, "HomeDomain", "top.db", 0, nullptr, nullptr, nullptr));
    QVERIFY(
        MBDBParser::appendFile(map, true, local, "HomeDomain", "/rooted.db", 0, nullptr, nullptr, nullptr));
    // Three records are added: the HomeDomain root folder with the next inode, 44, then top.db and
    // /rooted.db.
    QCOMPARE(map.items.size(), 7);
    const Item root = map.items.value(MBDBParser::getFileHashName("HomeDomain", ""));
    QVERIFY(root.isFolder());
    QCOMPARE(root.added, quint8(1));
    QCOMPARE(root.inodeNumber, qint64(44));
    const Item top = map.items.value(MBDBParser::getFileHashName("HomeDomain", "top.db"));
    QCOMPARE(top.protectionClass, quint8(4));
    QCOMPARE(top.size, qint64(0));
    QCOMPARE(top.digest.value, QCryptographicHash::hash("picture", QCryptographicHash::Sha1));

    // An empty domain adds nothing, yet the call still returns true.
    QVERIFY(MBDBParser::appendFile(map, false, local, "", "a/b/c", 0, nullptr, nullptr, nullptr));
    QCOMPARE(map.items.size(), 7);
}

// An existing record is marked changed and takes the new file's times, size and digest; its class
// and inode stay.
void TestMBDBParser::appendExistingFile()
{
    QTemporaryDir tmp;
    const QString local = tmp.filePath("sms.db");
    writeAll(local, QByteArray(300, 's'));
    MBDBParser::MBDBItemMap map;
    Item old = fullRecord();
    // Class 4 is kept even though classFour is false below.
    old.protectionClass = 4;
    old.inodeNumber = 77;
    old.size = 10;
    map.items.insert(old.backupFileName(), old);
    const Item parent = record("HomeDomain", "Library/SMS", 0x41ED);
    map.items.insert(parent.backupFileName(), parent);
    map.maxInode = 77;

    QVERIFY(MBDBParser::appendFile(
        map, false, local, "HomeDomain", "Library/SMS/sms.db", 300, nullptr, nullptr, nullptr));
    const Item now = map.items.value(old.backupFileName());
    QCOMPARE(map.items.size(), 2);
    QCOMPARE(map.maxInode, quint64(77));
    QCOMPARE(now.changed, quint8(1));
    QCOMPARE(now.added, quint8(0));
    QCOMPARE(now.size, qint64(300));
    QCOMPARE(now.inodeNumber, qint64(77));
    QCOMPARE(now.protectionClass, quint8(4));
    QCOMPARE(now.digest.value, QCryptographicHash::hash(QByteArray(300, 's'), QCryptographicHash::Sha1));
    QCOMPARE(now.encryptionKey.value, old.encryptionKey.value);
    QCOMPARE(now.lastModified, quint32(QFileInfo(local).lastModified().toSecsSinceEpoch()));
}

void TestMBDBParser::appendFailures()
{
    QTemporaryDir tmp;
    const QString local = tmp.filePath("f");
    writeAll(local, "f");
    MBDBParser::MBDBItemMap map;
    const Item notFolder = record("HomeDomain", "Library/SMS");
    map.items.insert(notFolder.backupFileName(), notFolder);
    QString error;
    // The parent exists with a non-folder mode, so the append fails with an error naming that
    // parent.
    QVERIFY(!MBDBParser::appendFile(
        map, false, local, "HomeDomain", "Library/SMS/a/b.db", 0, nullptr, nullptr, &error));
    QCOMPARE(error,
        QStringLiteral("MBDBParser::appendFile(Library/SMS/a/b.db) error. \"Library/SMS\" is not a folder."));
    // The folder made on the way stays; the file is not added.
    QCOMPARE(map.items.size(), 2);
    QVERIFY(map.items.contains(MBDBParser::getFileHashName("HomeDomain", "Library/SMS/a")));
    // A direct child of the non-folder fails too.
    QVERIFY(!MBDBParser::appendFile(
        map, false, local, "HomeDomain", "Library/SMS/c.db", 0, nullptr, nullptr, nullptr));
}

void TestMBDBParser::appendKeys_data()
{
    QTest::addColumn<bool>("classFour");
    QTest::addColumn<bool>("give3");
    QTest::addColumn<bool>("give4");
    QTest::addColumn<int>("expectedClass");
    QTest::addColumn<QByteArray>("expectedKey");
    const QByteArray k3 = QByteArray(4, '\3') + QByteArray(40, '3');
    const QByteArray k4 = QByteArray(4, '\4') + QByteArray(40, '4');
    // A sample key is used only when its class matches the file's class; otherwise the file gets
    // no key.
    QTest::newRow("class 3 with its sample") << false << true << true << 3 << k3;
    QTest::newRow("class 4 with its sample") << true << true << true << 4 << k4;
    QTest::newRow("class 3, only a class-4 sample") << false << false << true << 3 << QByteArray();
    QTest::newRow("class 4, only a class-3 sample") << true << true << false << 4 << QByteArray();
}

void TestMBDBParser::appendKeys()
{
    QFETCH(bool, classFour);
    QFETCH(bool, give3);
    QFETCH(bool, give4);
    QFETCH(int, expectedClass);
    QFETCH(QByteArray, expectedKey);
    QTemporaryDir tmp;
    const QString local = tmp.filePath("f");
    writeAll(local, "f");
    MBDBParser::ProtectionClsKeyInfo s3, s4;
    s3.protectionClass = 3;
    s3.wrappedKey = bin(QByteArray(4, '\3') + QByteArray(40, '3'));
    s4.protectionClass = 4;
    s4.wrappedKey = bin(QByteArray(4, '\4') + QByteArray(40, '4'));
    MBDBParser::MBDBItemMap map;
    // The matching sample's wrapped key, prefix included, becomes the file's encryption key.
    QVERIFY(MBDBParser::appendFile(map, classFour, local, "HomeDomain", "f.db", 0, give3 ? &s3 : nullptr,
        give4 ? &s4 : nullptr, nullptr));
    const Item item = map.items.value(MBDBParser::getFileHashName("HomeDomain", "f.db"));
    QCOMPARE(int(item.protectionClass), expectedClass);
    QCOMPARE(item.encryptionKey.value, expectedKey);
    QCOMPARE(item.encryptionKey.isValid(), !expectedKey.isEmpty());
}

void TestMBDBParser::newFileKey()
{
    _KeybagInfo bag;
    bag.classKeys[3].insert("KEY", QByteArray(32, 'c'));
    // Class 3 has an unlocked KEY, so a fresh key is made and wrapped with it.
    const MBDBParser::ProtectionClsKeyInfo a = MBDBParser::newProtectionClsKey(bag, 3);
    const MBDBParser::ProtectionClsKeyInfo b = MBDBParser::newProtectionClsKey(bag, 3);
    QCOMPARE(a.protectionClass, 3);
    QCOMPARE(a.key.size(), 32);
    QVERIFY2(a.key != b.key, "every file gets a key of its own");
    // 44 bytes: a 4-byte little-endian class number, then the 40-byte wrap of the 32-byte key.
    QCOMPARE(a.wrappedKey.length, qint16(44));
    QCOMPARE(qFromLittleEndian<quint32>(a.wrappedKey.value.constData()), 3u);
    // Unwrapping after stripping the prefix gives back the new key.
    QCOMPARE(unwrapKeyForClass(bag, 3, a.wrappedKey.value.mid(4)), a.key);

    // Class 4 has no KEY, so nothing is made: the key is empty and the wrapped key is null.
    const MBDBParser::ProtectionClsKeyInfo none = MBDBParser::newProtectionClsKey(bag, 4);
    QVERIFY(none.key.isEmpty());
    QVERIFY(!none.wrappedKey.isValid());
}

QTEST_GUILESS_MAIN(TestMBDBParser)
#include "tst_mbdbparser.moc"
