/*
 * Checks PlistCFType's keyed-archive support: turning a string-keyed hash into an archive whose
 * $objects list holds "$null", the root dictionary, the keys, the values and a class description
 * in that order, reading such archives back, and reading a root object's fields with one level of
 * references resolved. The golden XML is assembled by small helpers that reproduce the writer's
 * layout, a Python peer confirms another reader sees the same structure, and damaged archives must
 * give partial or empty results.
 */
#include "common/TestSupport.h"
#include "foundation/PlistCFType.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Golden XML documents are written with two spaces per level here; the writer indents with tabs.
QByteArray xmlDocument(const QByteArray &body)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n";
    // Blank lines are dropped and each pair of leading spaces becomes one tab; an odd space is
    // lost, since all leading spaces are cut.
    for (const QByteArray &line : body.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        int spaces = 0;
        while (spaces < line.size() && line.at(spaces) == ' ')
            ++spaces;
        out += QByteArray(spaces / 2, '\t') + line.mid(spaces) + '\n';
    }
    return out + "</plist>\n";
}

// The XML form of a reference to object n, a dictionary with a single CF$UID integer, indented by
// indent spaces.
QByteArray uid(int indent, int n)
{
    const QByteArray pad(indent, ' ');
    return pad + "<dict>\n" + pad + "  <key>CF$UID</key>\n" + pad + "  <integer>" + QByteArray::number(n)
        + "</integer>\n" + pad + "</dict>\n";
}

// keyRefs and valueRefs are ready-made reference lines, empty giving <array/>; classRef is the
// index of the class dictionary that follows keysAndValues, and $top's root always points at index
// 1.
QByteArray archiveBody(const QByteArray &keyRefs, const QByteArray &valueRefs, int classRef,
    const QByteArray &keysAndValues, bool mutableFlag)
{
    // A mutable archive lists NSMutableDictionary first in its class chain and uses it as its
    // class name.
    const QByteArray classes = mutableFlag ? "        <string>NSMutableDictionary</string>\n"
                                             "        <string>NSDictionary</string>\n"
                                             "        <string>NSObject</string>\n"
                                           : "        <string>NSDictionary</string>\n"
                                             "        <string>NSObject</string>\n";
    return "<dict>\n"
           "  <key>$archiver</key>\n"
           "  <string>NSKeyedArchiver</string>\n"
           "  <key>$objects</key>\n"
           "  <array>\n"
           "    <string>$null</string>\n"
           "    <dict>\n"
           "      <key>NS.keys</key>\n"
        + (keyRefs.isEmpty() ? QByteArray("      <array/>\n")
                             : "      <array>\n" + keyRefs + "      </array>\n")
        + "      <key>NS.objects</key>\n"
        + (valueRefs.isEmpty() ? QByteArray("      <array/>\n")
                               : "      <array>\n" + valueRefs + "      </array>\n")
        + "      <key>$class</key>\n" + uid(6, classRef) + "    </dict>\n" + keysAndValues
        + "    <dict>\n"
          "      <key>$classes</key>\n"
          "      <array>\n"
        + classes
        + "      </array>\n"
          "      <key>$classname</key>\n"
          "      <string>"
        + (mutableFlag ? "NSMutableDictionary" : "NSDictionary")
        + "</string>\n"
          "    </dict>\n"
          "  </array>\n"
          "  <key>$top</key>\n"
          "  <dict>\n"
          "    <key>root</key>\n"
        + uid(4, 1)
        + "  </dict>\n"
          "  <key>$version</key>\n"
          "  <integer>100000</integer>\n"
          "</dict>\n";
}

PlistCFType uidValue(long n)
{
    return PlistCFType::createCFKeyedArchiverUID(n);
}

PlistCFType str(const char *text)
{
    return PlistCFType::createCFString(QString::fromUtf8(text));
}

} // namespace

class TestKeyedArchive : public QObject {
    Q_OBJECT

private slots:
    void writesObjectList_data();
    void writesObjectList();
    void roundTrip();
    void pythonSeesTheArchive();
    void readsRootFields();
    void parseToleratesDamage();
};

void TestKeyedArchive::writesObjectList_data()
{
    QTest::addColumn<bool>("withEntry");
    QTest::addColumn<bool>("mutableFlag");
    QTest::addColumn<QByteArray>("xml");

    // With one entry the key sits at index 2 and its value at 3, pushing the class description to
    // 4; without entries it is at 2.
    const QByteArray entry = "    <string>a</string>\n"
                             "    <integer>7</integer>\n";
    QTest::newRow("empty") << false << false << xmlDocument(archiveBody({}, {}, 2, {}, false));
    QTest::newRow("empty mutable") << false << true << xmlDocument(archiveBody({}, {}, 2, {}, true));
    QTest::newRow("a=7") << true << false << xmlDocument(archiveBody(uid(8, 2), uid(8, 3), 4, entry, false));
    QTest::newRow("a=7 mutable") << true << true
                                 << xmlDocument(archiveBody(uid(8, 2), uid(8, 3), 4, entry, true));
}

void TestKeyedArchive::writesObjectList()
{
    QFETCH(bool, withEntry);
    QFETCH(bool, mutableFlag);
    QFETCH(QByteArray, xml);

    QHash<QString, PlistCFType> dict;
    if (withEntry)
        dict.insert(QStringLiteral("a"), PlistCFType::createCFNumberInt32(7));
    const PlistCFType archive = PlistCFType::createNSDictionaryStringCFType(dict, mutableFlag);
    // The comparison is byte for byte, so indentation, element order and the empty-array form all
    // matter.
    QCOMPARE(archive.CFPropertyListToBytes(CFPropertyListXMLFormat), xml);
    // Three objects for an empty hash ($null, root, class) and two more per entry.
    QCOMPARE(archive.get(QStringLiteral("$objects")).array_size(), withEntry ? 5 : 3);

    const QHash<QString, PlistCFType> back = PlistCFType::parseNSDictionaryStringCFType(archive);
    // With at most one key, hash order cannot upset this comparison.
    QCOMPARE(back.keys(), dict.keys());
    if (withEntry) {
        QCOMPARE(back.value(QStringLiteral("a")).CFNumberInt(0), 7);
        // The caller's value went into the archive; what comes back is a copy of its own.
        QCOMPARE(dict.value(QStringLiteral("a")).ref(), archive.get(QStringLiteral("$objects")).at(3).ref());
        QVERIFY(back.value(QStringLiteral("a")).ref() != dict.value(QStringLiteral("a")).ref());
    }
}

void TestKeyedArchive::roundTrip()
{
    PlistCFType nested = PlistCFType::createCFArray();
    nested.append(str("x")).append(PlistCFType::createCFBoolean(true));
    // Several property-list types, a nested array and an empty key, which must survive as a key
    // like any other.
    QHash<QString, PlistCFType> dict {
        { QStringLiteral("Size"), PlistCFType::createCFNumberInt64(-42) },
        { QStringLiteral("Name"), str("n\u00e4me") },
        { QStringLiteral("Key"), PlistCFType::createCFData(QByteArray("\x00\x10", 2)) },
        { QStringLiteral("When"),
            PlistCFType::createCFDate(QDateTime(QDate(2021, 2, 3), QTime(4, 5, 6), Qt::UTC)) },
        { QStringLiteral("List"), nested },
        { QString(), str("empty key") },
    };
    // Values are compared through their text forms, recorded before archiving.
    QHash<QString, QString> texts;
    for (auto it = dict.cbegin(); it != dict.cend(); ++it)
        texts.insert(it.key(), it.value().toString());

    const PlistCFType archive = PlistCFType::createNSDictionaryStringCFType(dict, true);
    // The archive goes through binary bytes and is parsed again, so the reader works on a parsed
    // tree rather than the writer's own objects.
    const QHash<QString, PlistCFType> back = PlistCFType::parseNSDictionaryStringCFType(
        PlistCFType::createCFPropertyList(archive.CFPropertyListToBytes(CFPropertyListBinaryFormat)));
    QHash<QString, QString> backTexts;
    for (auto it = back.cbegin(); it != back.cend(); ++it)
        backTexts.insert(it.key(), it.value().toString());
    QCOMPARE(backTexts, texts);

    // The n keys stand at 2..n+1 and their values at n+2..2n+1, in the same order.
    const PlistCFType objects = archive.get(QStringLiteral("$objects"));
    const PlistCFType root = objects.at(1);
    const int n = dict.size();
    // With the six entries here n is 6: fifteen objects, keys at 2 to 7, values at 8 to 13 and the
    // class at 14.
    QCOMPARE(objects.array_size(), 2 * n + 3);
    QCOMPARE(root.get(QStringLiteral("$class")).CFKeyedArchiverUIDGetValue(), unsigned(2 * n + 2));
    for (int j = 0; j < n; ++j) {
        QCOMPARE(root.get(QStringLiteral("NS.keys")).at(j).CFKeyedArchiverUIDGetValue(), unsigned(2 + j));
        QCOMPARE(
            root.get(QStringLiteral("NS.objects")).at(j).CFKeyedArchiverUIDGetValue(), unsigned(n + 2 + j));
        // Hash order is not fixed, so each value is matched to the text recorded for the key at
        // the same position rather than to a fixed name.
        QCOMPARE(objects.at(n + 2 + j).toString(), texts.value(objects.at(2 + j).CFStringQString()));
    }
}

void TestKeyedArchive::pythonSeesTheArchive()
{
    const PlistCFType archive = PlistCFType::createNSDictionaryStringCFType(
        { { QStringLiteral("a"), PlistCFType::createCFNumberInt32(7) } }, false);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.plist")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(archive.CFPropertyListToBytes(CFPropertyListBinaryFormat));
    file.close();

    QProcess peer;
    // Runs the peer script in its read mode on the written file; its output gives each top-level
    // key, a tab and its value with type prefixes.
    peer.start(testsupport::python(),
        { testsupport::sourceDir() + QStringLiteral("/tests/foundation/plist_peer.py"),
            QStringLiteral("read"), file.fileName() });
    QVERIFY(peer.waitForFinished(60000));
    QCOMPARE(peer.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(peer.readAllStandardOutput()),
        QStringLiteral("$archiver\tstr:NSKeyedArchiver\n"
                       "$objects\t[str:$null,{NS.keys=[uid:2],NS.objects=[uid:3],$class=uid:4},str:a,int:7,"
                       "{$classes=[str:NSDictionary,str:NSObject],$classname=str:NSDictionary}]\n"
                       "$top\t{root=uid:1}\n"
                       "$version\tint:100000\n"));
}

void TestKeyedArchive::readsRootFields()
{
    // A file record as the backup manifest stores it: plain fields, references to objects
    // (one of them a dictionary that itself holds references), and a reference past the end.
    PlistCFType keyObject = PlistCFType::createCFDictionary();
    keyObject.put(QStringLiteral("NS.data"), PlistCFType::createCFData("key"));
    keyObject.put(QStringLiteral("$class"), uidValue(4));
    PlistCFType record = PlistCFType::createCFDictionary();
    record.put(QStringLiteral("Size"), PlistCFType::createCFNumberInt64(1234));
    record.put(QStringLiteral("RelativePath"), uidValue(2));
    record.put(QStringLiteral("EncryptionKey"), uidValue(3));
    record.put(QStringLiteral("$class"), uidValue(5));
    record.put(QStringLiteral("Missing"), uidValue(9));
    PlistCFType mbClass = PlistCFType::createCFDictionary();
    mbClass.put(QStringLiteral("$classname"), str("MBFile"));
    // Indices: 0 "$null", 1 the record, 2 the path, 3 the key object, 4 a class name string, 5 the
    // class dictionary; Missing's reference 9 lies past the end.
    const PlistCFType objects = PlistCFType::createCFArray(
        { str("$null"), record, str("Library/SMS/sms.db"), keyObject, str("NSMutableData"), mbClass });
    PlistCFType top = PlistCFType::createCFDictionary();
    top.put(QStringLiteral("root"), uidValue(1));
    PlistCFType archive = PlistCFType::createCFDictionary();
    archive.put(QStringLiteral("$objects"), objects);
    archive.put(QStringLiteral("$top"), top);

    // Written and parsed again so the fields are read from a parsed tree.
    const PlistCFType parsed
        = PlistCFType::createCFPropertyList(archive.CFPropertyListToBytes(CFPropertyListBinaryFormat));
    const QHash<QString, PlistCFType> fields = parsed.NSKeyedArchiver();
    // All five entries of the record come back, Missing and $class included.
    QCOMPARE(fields.size(), 5);
    QCOMPARE(fields.value(QStringLiteral("Size")).CFNumberInt64(0), 1234LL);
    QCOMPARE(
        fields.value(QStringLiteral("RelativePath")).CFStringQString(), QStringLiteral("Library/SMS/sms.db"));
    const PlistCFType key = fields.value(QStringLiteral("EncryptionKey"));
    QCOMPARE(key.get(QStringLiteral("NS.data")).CFDataBytes(), QByteArray("key"));
    QVERIFY(key.get(QStringLiteral("$class")).isCFKeyedArchiverUID()); // one level only
    QCOMPARE(fields.value(QStringLiteral("$class")).get(QStringLiteral("$classname")).toString(),
        QStringLiteral("MBFile"));
    QVERIFY(fields.contains(QStringLiteral("Missing")));
    // An out-of-range reference keeps its key but yields a value with no object behind it.
    QVERIFY(!fields.value(QStringLiteral("Missing")).ref());
    // Views into the parsed tree, not copies.
    QCOMPARE(fields.value(QStringLiteral("RelativePath")).ref(),
        parsed.get(QStringLiteral("$objects")).at(2).ref());

    // "root" at 0 reaches the "$null" string: no fields, and nothing for the dictionary reader either.
    top.put(QStringLiteral("root"), uidValue(0));
    // These checks read archive itself, which sees the root changed through top after top was put
    // into it.
    QVERIFY(archive.NSKeyedArchiver().isEmpty());
    QVERIFY(PlistCFType::parseNSDictionaryStringCFType(archive).isEmpty());
    top.put(QStringLiteral("root"), PlistCFType::createCFNumberInt32(1)); // not a UID: index 0 as well
    QVERIFY(archive.NSKeyedArchiver().isEmpty());
    // An array, or an archive whose $objects is a dictionary, has no object list to index, so both
    // give nothing.
    QVERIFY(PlistCFType::createCFArray().NSKeyedArchiver().isEmpty());
    archive.put(QStringLiteral("$objects"), PlistCFType::createCFDictionary());
    QVERIFY(archive.NSKeyedArchiver().isEmpty());
}

void TestKeyedArchive::parseToleratesDamage()
{
    // Three key references but two value references; the third key reference points to an
    // integer, and the second key repeats the first key's text.
    PlistCFType root = PlistCFType::createCFDictionary();
    root.put(
        QStringLiteral("NS.keys"), PlistCFType::createCFArray({ uidValue(2), uidValue(3), uidValue(4) }));
    root.put(QStringLiteral("NS.objects"), PlistCFType::createCFArray({ uidValue(5), uidValue(6) }));
    PlistCFType archive = PlistCFType::createCFDictionary();
    // Indices: 0 "$null", 1 root, 2 and 3 the text k, 4 the integer 1, 5 "first", 6 "second".
    archive.put(QStringLiteral("$objects"),
        PlistCFType::createCFArray({ str("$null"), root, str("k"), str("k"),
            PlistCFType::createCFNumberInt32(1), str("first"), str("second") }));
    PlistCFType top = PlistCFType::createCFDictionary();
    top.put(QStringLiteral("root"), uidValue(1));
    archive.put(QStringLiteral("$top"), top);

    QHash<QString, PlistCFType> entries = PlistCFType::parseNSDictionaryStringCFType(archive);
    // Pairs stop at the shorter list, so the third key is never read, and the repeated k keeps the
    // later value, "second".
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.value(QStringLiteral("k")).toString(), QStringLiteral("second"));

    // A key that is no string gives the empty text; a value reference past the end an empty value.
    root.put(QStringLiteral("NS.keys"), PlistCFType::createCFArray({ uidValue(4), uidValue(2) }));
    root.put(QStringLiteral("NS.objects"), PlistCFType::createCFArray({ uidValue(5), uidValue(99) }));
    entries = PlistCFType::parseNSDictionaryStringCFType(archive);
    // Key 4 is the integer and pairs with object 5, giving the empty key with "first"; k pairs
    // with 99 and stays as an entry with no object.
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.value(QString()).toString(), QStringLiteral("first"));
    QVERIFY(entries.contains(QStringLiteral("k")));
    QVERIFY(!entries.value(QStringLiteral("k")).ref());

    // A null value and a plain string have no archive structure, so both give an empty hash.
    QVERIFY(PlistCFType::parseNSDictionaryStringCFType(PlistCFType()).isEmpty());
    QVERIFY(PlistCFType::parseNSDictionaryStringCFType(str("x")).isEmpty());
}

QTEST_GUILESS_MAIN(TestKeyedArchive)
#include "tst_keyedarchive.moc"
