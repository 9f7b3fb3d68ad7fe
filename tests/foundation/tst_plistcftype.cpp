/*
 * Tests PlistCFType, which wraps libplist nodes. It covers binary and XML round trips, agreement
 * with a Python peer script, typed reads with defaults, ownership when values are put into
 * containers, text forms, dates and parsing. canonical turns any value into kind-tagged text that
 * the peer prints too, so values from either library compare as strings. reference holds the keyed
 * values both sides know, in the peer's order, with their texts. The peer tests exchange a binary
 * file in a QTemporaryDir and compare line lists. initTestCase sets the time zone to UTC so dates
 * read back on a known clock.
 */
#include "common/TestSupport.h"
#include "foundation/PlistCFType.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <climits>
#include <plist/plist.h>

// Needed so that PlistCFType can be a column type in QTest data tables.
Q_DECLARE_METATYPE(PlistCFType)

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// One text per value, kind included, in the shape the Python peer prints, so that both
// libraries' readings can be compared as text. Dates are read on a UTC clock.
QString canonical(const PlistCFType &v)
{
    // A value with no node is treated as PLIST_NONE and prints "none".
    const int kind = v.ref() ? plist_get_node_type(static_cast<plist_t>(v.ref())) : PLIST_NONE;
    switch (kind) {
    case PLIST_BOOLEAN:
        return v.CFNumberBool(false) ? QStringLiteral("bool:true") : QStringLiteral("bool:false");
    case PLIST_UINT:
        // Integers are read as signed 64-bit, so -1 and LLONG_MIN, held in the same node kind,
        // print with their sign.
        return QStringLiteral("int:") + QString::number(v.CFNumberInt64(0));
    case PLIST_REAL:
        // Seventeen significant digits give the same text for the same double on both sides; 2.5
        // prints as "2.5".
        return QStringLiteral("real:") + QString::number(v.CFNumberDouble(0), 'g', 17);
    case PLIST_STRING:
        return QStringLiteral("str:") + v.CFStringQString();
    case PLIST_DATA:
        // Data prints as lower-case hex, so bytes 00 01 ff give "data:0001ff".
        return QStringLiteral("data:") + QString::fromLatin1(v.CFDataBytes().toHex());
    case PLIST_DATE:
        // Milliseconds are padded with "000" to six fraction digits to match the peer's
        // microseconds: .789 becomes .789000.
        return QStringLiteral("date:")
            + v.CFDateToDateTime(0).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
            + QStringLiteral("000");
    case PLIST_UID:
        return QStringLiteral("uid:") + QString::number(v.CFKeyedArchiverUIDGetValue());
    case PLIST_ARRAY: {
        QStringList items;
        for (int i = 0; i < v.array_size(); ++i)
            items << canonical(v.at(i));
        return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    case PLIST_DICT: {
        QStringList items;
        // Dictionary items follow the order dict_keys returns, so both sides must agree on key
        // order for the texts to match.
        for (const PlistCFType &key : v.dict_keys())
            items << key.CFStringQString() + QLatin1Char('=') + canonical(v.get(key));
        return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    default:
        return QStringLiteral("none");
    }
}

// The values the Python peer also knows (plist_peer.py), in the same order, with their texts.
struct Reference {
    const char *key;
    PlistCFType value;
    QString text;
};

QList<Reference> reference()
{
    PlistCFType nested = PlistCFType::createCFArray();
    nested.append(PlistCFType::createCFNumberInt32(1))
        .append(PlistCFType::createCFString(QStringLiteral("x")))
        .append(PlistCFType::createCFArray());
    PlistCFType inner = PlistCFType::createCFDictionary();
    inner.put(QStringLiteral("b"), PlistCFType::createCFNumberInt32(1));
    PlistCFType outer = PlistCFType::createCFDictionary();
    outer.put(QStringLiteral("a"), inner);
    // The string mixes a non-ASCII letter, characters XML must escape, and a character outside the
    // Basic Multilingual Plane.
    const QString text = QStringLiteral("h\u00e4llo <&> ") + QString::fromUcs4(U"\U0001F600");
    // The rows cover integer extremes, a float read back as real, an empty string, data holding a
    // zero byte, dates both before and after 2001 and past 2038 and 2069, a UID, and nested
    // containers.
    return {
        { "t", PlistCFType::createCFBoolean(true), QStringLiteral("bool:true") },
        { "f", PlistCFType::createCFBoolean(false), QStringLiteral("bool:false") },
        { "zero", PlistCFType::createCFNumberInt32(0), QStringLiteral("int:0") },
        { "small", PlistCFType::createCFNumberInt16(300), QStringLiteral("int:300") },
        { "neg", PlistCFType::createCFNumberInt32(-1), QStringLiteral("int:-1") },
        { "min", PlistCFType::createCFNumberInt64(LLONG_MIN), QStringLiteral("int:-9223372036854775808") },
        { "max", PlistCFType::createCFNumberInt64(LLONG_MAX), QStringLiteral("int:9223372036854775807") },
        { "real", PlistCFType::createCFNumberDouble(2.5), QStringLiteral("real:2.5") },
        { "realNeg", PlistCFType::createCFNumberFloat(-0.125f), QStringLiteral("real:-0.125") },
        { "str", PlistCFType::createCFString(text), QStringLiteral("str:") + text },
        { "empty", PlistCFType::createCFString(QString()), QStringLiteral("str:") },
        { "data", PlistCFType::createCFData(QByteArray("\x00\x01\xff", 3)), QStringLiteral("data:0001ff") },
        { "date", PlistCFType::createCFDate(utc(2020, 6, 1, 12, 34, 56, 789)),
            QStringLiteral("date:2020-06-01T12:34:56.789000") },
        { "datePre2001", PlistCFType::createCFDate(utc(2000, 12, 31, 23, 59, 55, 789)),
            QStringLiteral("date:2000-12-31T23:59:55.789000") },
        { "date2040", PlistCFType::createCFDate(utc(2040, 1, 1, 0, 0, 0, 250)),
            QStringLiteral("date:2040-01-01T00:00:00.250000") },
        { "date2100", PlistCFType::createCFDate(utc(2100, 3, 1, 1, 2, 3, 500)),
            QStringLiteral("date:2100-03-01T01:02:03.500000") },
        { "uid", PlistCFType::createCFKeyedArchiverUID(7), QStringLiteral("uid:7") },
        { "array", nested, QStringLiteral("[int:1,str:x,[]]") },
        { "dict", outer, QStringLiteral("{a={b=int:1}}") },
    };
}

// One "key<TAB>text" line per reference value, in the reference order.
QStringList referenceLines()
{
    QStringList lines;
    for (const Reference &r : reference())
        lines << QString::fromLatin1(r.key) + QLatin1Char('\t') + r.text;
    return lines;
}

// Runs plist_peer.py from the source tree with the given arguments and returns its standard
// output.
QString runPeer(const QStringList &args)
{
    QProcess peer;
    peer.start(testsupport::python(),
        QStringList { testsupport::sourceDir() + QStringLiteral("/tests/foundation/plist_peer.py") } + args);
    // On a timeout or a non-zero exit, the peer's standard error is logged and "peer failed" is
    // returned, which no caller expects, so the comparison fails.
    if (!peer.waitForFinished(60000) || peer.exitCode() != 0) {
        qWarning().noquote() << QString::fromUtf8(peer.readAllStandardError());
        return QStringLiteral("peer failed");
    }
    return QString::fromUtf8(peer.readAllStandardOutput());
}

} // namespace

class TestPlistCFType : public QObject {
    Q_OBJECT

private slots:
    // "UTC0" is a POSIX zone string with no offset and no summer time.
    void initTestCase() { testsupport::setTimeZone("UTC0"); }

    void roundTrip_data();
    void roundTrip();
    void pythonReadsOurBinary();
    void weReadPythonBinary();
    void typedReads_data();
    void typedReads();
    void emptyAndFailedWrites();
    void handOverSharesNodes();
    void handOverCopiesWhatItCannotAttach();
    void textForm();
    void datesKeepWallClock();
    void parsing();
    void keysHoldingNul_data();
    void keysHoldingNul();
};

void TestPlistCFType::roundTrip_data()
{
    QTest::addColumn<PlistCFType>("value");
    QTest::addColumn<QString>("xmlText"); // canonical text after an XML round trip

    // XML has no UID element, and its dates carry whole seconds, cut toward 2001-01-01.
    const QHash<QString, QString> xmlDiffers {
        { QStringLiteral("uid"), QStringLiteral("{CF$UID=int:7}") },
        { QStringLiteral("date"), QStringLiteral("date:2020-06-01T12:34:56.000000") },
        { QStringLiteral("datePre2001"), QStringLiteral("date:2000-12-31T23:59:56.000000") },
        { QStringLiteral("date2040"), QStringLiteral("date:2040-01-01T00:00:00.000000") },
        { QStringLiteral("date2100"), QStringLiteral("date:2100-03-01T01:02:03.000000") },
    };
    // Each row takes its XML text from xmlDiffers when listed there and from the shared text
    // otherwise. For datePre2001, 23:59:55.789 lies 4.211 seconds before 2001; cutting toward 2001
    // gives 4 seconds, so 23:59:56.
    for (const Reference &r : reference())
        QTest::newRow(r.key) << r.value << xmlDiffers.value(QString::fromLatin1(r.key), r.text);
}

void TestPlistCFType::roundTrip()
{
    QFETCH(PlistCFType, value);
    QFETCH(QString, xmlText);
    const QString text = canonical(value);

    // The binary round trip must keep everything the canonical text shows, including milliseconds
    // and the UID.
    const QByteArray bin = value.CFPropertyListToBytes(CFPropertyListBinaryFormat);
    QVERIFY(bin.startsWith("bplist"));
    QCOMPARE(canonical(PlistCFType::createCFPropertyList(bin)), text);

    const QByteArray xml = value.CFPropertyListToBytes(CFPropertyListXMLFormat);
    QVERIFY(xml.startsWith("<?xml"));
    QCOMPARE(canonical(PlistCFType::createCFPropertyList(xml)), xmlText);
}

void TestPlistCFType::pythonReadsOurBinary()
{
    PlistCFType root = PlistCFType::createCFDictionary();
    // All reference values go into one dictionary under their keys, in reference order.
    for (const Reference &r : reference())
        root.put(QString::fromLatin1(r.key), r.value);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ours.plist"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(root.CFPropertyListToBytes(CFPropertyListBinaryFormat));
    file.close();

    const QStringList lines
        = runPeer({ QStringLiteral("read"), path }).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines, referenceLines());
}

void TestPlistCFType::weReadPythonBinary()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("theirs.plist"));
    // In write mode the peer must print nothing.
    QCOMPARE(runPeer({ QStringLiteral("write"), path }), QString());
    const PlistCFType root = PlistCFType::createCFPropertyListFromFile(path);
    QVERIFY(root.isCFDictionary());

    QStringList lines;
    // The lines are built in dict_keys order, so this also checks that the file's key order is
    // read back unchanged.
    for (const PlistCFType &key : root.dict_keys())
        lines << key.CFStringQString() + QLatin1Char('\t') + canonical(root.get(key));
    QCOMPARE(lines, referenceLines());
}

void TestPlistCFType::typedReads_data()
{
    // Each reader is asked with a default that the value cannot produce, so a default shows.
    QTest::addColumn<PlistCFType>("value");
    // The eight reads in the order the string lists them; "typeId" and "text" are compared with
    // typeId() and toString().
    QTest::addColumn<QString>("reads"); // int8 int16 int int64 double bool uid string
    QTest::addColumn<unsigned long>("typeId");
    QTest::addColumn<QString>("text");

    // Integer nodes give the default 1.5 to the double reader and the default true to the bool
    // reader; no value is converted across kinds.
    QTest::newRow("int 3") << PlistCFType::createCFNumberInt32(3) << "3 3 3 3 1.5 1 0 ''" << 22ul << "3";
    // The 8-bit read keeps the low byte of 300, and 300 - 256 gives 44.
    QTest::newRow("int 300 cut") << PlistCFType::createCFNumberInt32(300) << "44 300 300 300 1.5 1 0 ''"
                                 << 22ul << "300";
    // Zero is an integer, not a boolean, so the bool reader returns its default of 1.
    QTest::newRow("int 0 is no bool")
        << PlistCFType::createCFNumberInt8(0) << "0 0 0 0 1.5 1 0 ''" << 22ul << "0";
    QTest::newRow("int -1") << PlistCFType::createCFNumberInt32(-1) << "-1 -1 -1 -1 1.5 1 0 ''" << 22ul
                            << "-1";
    // The 8-, 16- and 32-bit readers keep the low bits of 4294967301, which is 2^32 + 5, and so
    // return 5.
    QTest::newRow("int 2^32+5") << PlistCFType::createCFNumberInt64(4294967301LL)
                                << "5 5 5 4294967301 1.5 1 0 ''" << 22ul << "4294967301";
    // A real gives the integer default of 9 to every integer reader, not a truncated 2.
    QTest::newRow("real") << PlistCFType::createCFNumberDouble(2.5) << "9 9 9 9 2.5 1 0 ''" << 22ul << "2.5";
    // toString shows six significant digits, so one third prints as 0.333333.
    QTest::newRow("real text") << PlistCFType::createCFNumberDouble(1.0 / 3) << "9 9 9 9 0.333333 1 0 ''"
                               << 22ul << "0.333333";
    QTest::newRow("bool") << PlistCFType::createCFBoolean(false) << "9 9 9 9 1.5 0 0 ''" << 21ul << "0";
    QTest::newRow("string") << PlistCFType::createCFString(QStringLiteral("7")) << "9 9 9 9 1.5 1 0 '7'"
                            << 7ul << "7";
    // The string reader stops at U+0000, so "ab\0c" reads back as "ab".
    QTest::newRow("string cut at zero")
        << PlistCFType::createCFString(QStringLiteral("ab") + QChar(0) + QStringLiteral("c"))
        << "9 9 9 9 1.5 1 0 'ab'" << 7ul << "ab";
    // The UID reader returns 4294967295 for all 32 bits set, while toString shows the same value
    // as -1.
    QTest::newRow("uid all bits") << PlistCFType::createCFKeyedArchiverUID(0xffffffffL)
                                  << "9 9 9 9 1.5 1 4294967295 ''" << 35ul << "-1";
    // The text form of data is base64: "ab" shows as YWI=.
    QTest::newRow("data") << PlistCFType::createCFData("ab") << "9 9 9 9 1.5 1 0 ''" << 20ul << "YWI=";
    QTest::newRow("dict") << PlistCFType::createCFDictionary() << "9 9 9 9 1.5 1 0 ''" << 18ul << "{}";
    QTest::newRow("array") << PlistCFType::createCFArray() << "9 9 9 9 1.5 1 0 ''" << 19ul << "[]";
    // A default-constructed value and one built on a null node behave the same way in every read.
    QTest::newRow("empty") << PlistCFType() << "9 9 9 9 1.5 1 0 ''" << 16ul << "NULL";
    QTest::newRow("null node") << PlistCFType(nullptr, true) << "9 9 9 9 1.5 1 0 ''" << 16ul << "NULL";
}

void TestPlistCFType::typedReads()
{
    QFETCH(PlistCFType, value);
    QFETCH(QString, reads);
    QFETCH(unsigned long, typeId);
    QFETCH(QString, text);

    // Each reader is given a default the value can't produce, so a returned default is told apart
    // from a real read.
    const QString got = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 '%8'")
                            .arg(int(value.CFNumberInt8(9)))
                            .arg(value.CFNumberInt16(9))
                            .arg(value.CFNumberInt(9))
                            .arg(value.CFNumberInt64(9))
                            .arg(value.CFNumberDouble(1.5))
                            .arg(value.CFNumberBool(true) ? 1 : 0)
                            .arg(value.CFKeyedArchiverUIDGetValue())
                            .arg(value.CFStringQString());
    QCOMPARE(got, reads);
    QCOMPARE(value.typeId(), typeId);
    QCOMPARE(value.toString(), text);
    // isCFNumber holds only for the rows with type 22. The length readers agree with the text and
    // bytes readers, and no row gives a valid date.
    QCOMPARE(value.isCFNumber(), typeId == 22ul);
    QCOMPARE(value.CFStringLength(), value.CFStringQString().size());
    QCOMPARE(value.CFDataLength(), value.CFDataBytes().size());
    QVERIFY(!value.CFDateToDateTime(0).isValid());
}

void TestPlistCFType::emptyAndFailedWrites()
{
    PlistCFType array = PlistCFType::createCFArray();
    // Reading a key from an array, or an absent key from a dictionary, gives an empty value whose
    // reads return their defaults.
    QCOMPARE(array.get(QStringLiteral("k")).toString(), QStringLiteral("NULL"));
    QCOMPARE(array.get(QStringLiteral("k")).typeId(), 16ul);
    QCOMPARE(PlistCFType::createCFDictionary().get(QStringLiteral("absent")).CFNumberInt(7), 7);
    QVERIFY(!PlistCFType::createCFDictionary().at(0).ref());
    QVERIFY(PlistCFType().dict_keys().isEmpty());

    PlistCFType dict = PlistCFType::createCFDictionary();
    // Empty values, whether given as an item or as a key, are not inserted.
    dict.put(QStringLiteral("e"), PlistCFType());
    dict.put(PlistCFType(), PlistCFType::createCFBoolean(true));
    QCOMPARE(dict.dict_size(), 0);
    array.append(PlistCFType()).append(PlistCFType(nullptr, true));
    QCOMPARE(array.array_size(), 0);

    // Writes through the wrong kind, or past the end, leave the offered value owning its node.
    for (int i = 0; i < 3; ++i)
        array.append(PlistCFType::createCFNumberInt32(i));
    PlistCFType offered = PlistCFType::createCFString(QStringLiteral("x"));
    // Indexes past the end and below zero, appending to a dictionary and putting into an array all
    // leave the container unchanged.
    array.array_replace(5, offered);
    array.array_replace(-1, offered);
    dict.append(offered);
    array.put(QStringLiteral("k"), offered);
    QCOMPARE(array.toString(), QStringLiteral("[0, 1, 2]"));
    QCOMPARE(dict.dict_size(), 0);
    // This replacement only works if none of the failed writes above took the string's node.
    array.array_replace(1, offered); // succeeds only if offered still owns its node
    QCOMPARE(array.toString(), QStringLiteral("[0, x, 2]"));
    // Indexes out of range read as empty values.
    QVERIFY(!array.at(-1).ref());
    QVERIFY(!array.at(3).ref());

    PlistCFType none;
    // Writes into an empty value are ignored. Cloning or serializing it gives nothing, and its
    // archive fields form an empty hash.
    none.put(QStringLiteral("k"), PlistCFType::createCFBoolean(true));
    none.append(PlistCFType::createCFBoolean(true));
    QVERIFY(!none.ref());
    QVERIFY(!PlistCFType::clone(none).ref());
    QVERIFY(none.CFPropertyListToBytes(CFPropertyListBinaryFormat).isEmpty());
    QVERIFY(none.NSKeyedArchiver().isEmpty());
}

void TestPlistCFType::handOverSharesNodes()
{
    PlistCFType d = PlistCFType::createCFDictionary();
    {
        PlistCFType a = PlistCFType::createCFArray();
        PlistCFType copyOfA = a;
        // After the put, a and copyOfA refer to the node now inside d, so appends made through
        // either of them show in d.
        d.put(QStringLiteral("list"), a);
        a.append(PlistCFType::createCFString(QStringLiteral("x")));
        QCOMPARE(d.toString(), QStringLiteral("{list : [x]}"));
        copyOfA.append(PlistCFType::createCFString(QStringLiteral("y")));
        QCOMPARE(d.toString(), QStringLiteral("{list : [x, y]}"));
    } // a and its copy go; the array stays in d (the sanitizer build catches a double free here)
    QCOMPARE(d.toString(), QStringLiteral("{list : [x, y]}"));

    // Replacing an item frees the old one inside the library; the value that was handed over
    // frees nothing when it goes afterwards.
    PlistCFType first = PlistCFType::createCFNumberInt32(1);
    d.put(QStringLiteral("n"), first);
    // Putting "n" again replaces the node that first handed over.
    d.put(QStringLiteral("n"), PlistCFType::createCFNumberInt32(2));
    QCOMPARE(d.get(QStringLiteral("n")).CFNumberInt(0), 2);
    // Resetting first after the replacement must not free the node the library has already freed.
    first = PlistCFType();

    // The list form of the constructors hands its values over in order.
    PlistCFType s = PlistCFType::createCFString(QStringLiteral("v"));
    // Keys pair with values by position. The third key has no value and is dropped, and the number
    // 5 is accepted as a key and shown as 5.
    const PlistCFType built = PlistCFType::createCFDictionary(
        { PlistCFType::createCFString(QStringLiteral("k")), PlistCFType::createCFNumberInt32(5),
            PlistCFType::createCFString(QStringLiteral("extra")) },
        { s, PlistCFType::createCFBoolean(true) });
    QCOMPARE(built.toString(), QStringLiteral("{k : v, 5 : 1}"));
    // s's node is the one inside built, shared and not copied.
    QCOMPARE(s.ref(), built.get(QStringLiteral("k")).ref());
    const PlistCFType arr = PlistCFType::createCFArray({ s, PlistCFType::createCFNumberInt32(3) });
    QCOMPARE(arr.toString(), QStringLiteral("[v, 3]"));
}

void TestPlistCFType::handOverCopiesWhatItCannotAttach()
{
    PlistCFType src = PlistCFType::createCFDictionary();
    src.put(QStringLiteral("k"), PlistCFType::createCFString(QStringLiteral("v")));
    PlistCFType dst = PlistCFType::createCFArray();
    // A value obtained through get belongs to src, so append stores a copy; the two nodes differ,
    // as checked below.
    dst.append(src.get(QStringLiteral("k"))); // a view: goes in as a copy
    dst.append(dst); // the container itself: a copy as well, no cycle
    // Putting a dictionary into itself stores a snapshot of it, so the result holds {k : v} once
    // and no cycle.
    src.put(QStringLiteral("self"), src);
    QCOMPARE(src.toString(), QStringLiteral("{k : v, self : {k : v}}"));
    QCOMPARE(dst.toString(), QStringLiteral("[v, [v]]"));
    QVERIFY(src.get(QStringLiteral("k")).ref() != dst.at(0).ref());

    // The mutable copy is deep: changing "k" in src afterwards does not reach it.
    const PlistCFType copy = PlistCFType::createCFDictionaryCreateMutableCopy(src);
    src.put(QStringLiteral("k"), PlistCFType::createCFString(QStringLiteral("changed")));
    QCOMPARE(copy.get(QStringLiteral("k")).toString(), QStringLiteral("v"));
    // Copying from an array gives an empty dictionary, not an empty value.
    QVERIFY(PlistCFType::createCFDictionaryCreateMutableCopy(dst).isCFDictionary());
    QCOMPARE(PlistCFType::createCFDictionaryCreateMutableCopy(dst).dict_size(), 0);
}

void TestPlistCFType::textForm()
{
    PlistCFType d = PlistCFType::createCFDictionary();
    d.put(QStringLiteral("b"), PlistCFType::createCFNumberInt32(1));
    PlistCFType inner = PlistCFType::createCFArray();
    inner.append(PlistCFType::createCFBoolean(true)).append(PlistCFType::createCFString(QStringLiteral("x")));
    d.put(QStringLiteral("a"), inner);
    // toString keeps insertion order, shows true as 1, and writes strings without quotes.
    QCOMPARE(d.toString(), QStringLiteral("{b : 1, a : [1, x]}"));
    const QList<PlistCFType> keys = d.dict_keys();
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys.at(0).toString(), QStringLiteral("b"));
    QCOMPARE(keys.at(1).toString(), QStringLiteral("a"));

    // Keys and items holding place markers are shown as they are.
    PlistCFType odd = PlistCFType::createCFDictionary();
    // Text that looks like "%1" or "%2" in keys and values is printed literally, not replaced.
    odd.put(QStringLiteral("k%1"), PlistCFType::createCFString(QStringLiteral("v")));
    odd.put(QStringLiteral("a%2b"), PlistCFType::createCFString(QStringLiteral("%1")));
    QCOMPARE(odd.toString(), QStringLiteral("{k%1 : v, a%2b : %1}"));

    // A date prints in a fixed weekday-month-day-time-year form, with the day not zero-padded.
    QCOMPARE(PlistCFType::createCFDate(utc(2020, 6, 1, 12, 34, 56)).toString(),
        QStringLiteral("Mon Jun 1 12:34:56 2020"));
}

void TestPlistCFType::datesKeepWallClock()
{
    // Nine hours ahead of UTC with no summer time, so every date here has the same fixed offset.
    testsupport::setTimeZone("JST-9"); // no summer time
    const QDateTime local(QDate(2020, 6, 1), QTime(12, 34, 56, 789), Qt::LocalTime);
    const QDateTime caller = local;
    const PlistCFType date = PlistCFType::createCFDate(local);
    // Creating the date leaves the caller's QDateTime unchanged.
    QCOMPARE(local, caller);
    QCOMPARE(date.CFDateToDateTime(0), local);
    // The argument is a number of seconds added to the date that is read back: 3600 gives one hour
    // later.
    QCOMPARE(date.CFDateToDateTime(3600), local.addSecs(3600));
    QCOMPARE(date.CFDateToDateTime(0).timeSpec(), Qt::LocalTime);
    int32_t sec = 0, usec = 0;
    plist_get_date_val(static_cast<plist_t>(date.ref()), &sec, &usec);
    QCOMPARE(usec, 789000);
    // The stored seconds come from the local wall-clock time taken as if it were UTC, not from the
    // actual instant; the 789 ms are kept as 789000 µs.
    QCOMPARE(sec, qint32(utc(2020, 6, 1, 12, 34, 56).toSecsSinceEpoch() - 978307200));

    // After 2038 and after 2069 (past the library's 32-bit seconds) the reading survives too.
    for (const QDateTime &far : { QDateTime(QDate(2039, 1, 1), QTime(0, 0, 1, 5), Qt::LocalTime),
             QDateTime(QDate(2200, 7, 4), QTime(8, 9, 10, 11), Qt::LocalTime),
             QDateTime(QDate(1900, 2, 3), QTime(4, 5, 6, 7), Qt::LocalTime) }) {
        // Each date must survive both a direct read and a binary round trip; the 1900 date lies
        // before 2001 and so checks negative values.
        const PlistCFType d = PlistCFType::createCFDate(far);
        QCOMPARE(d.CFDateToDateTime(0), far);
        QCOMPARE(PlistCFType::createCFPropertyList(d.CFPropertyListToBytes(CFPropertyListBinaryFormat))
                     .CFDateToDateTime(0),
            far);
    }

    testsupport::setTimeZone("UTC0");
    // A node built directly through libplist with 500000 µs reads back as 500 ms.
    const PlistCFType half(
        plist_new_date(int32_t(utc(2020, 1, 1, 12, 0, 0).toSecsSinceEpoch() - 978307200), 500000), true);
    QCOMPARE(half.CFDateToDateTime(0), QDateTime(QDate(2020, 1, 1), QTime(12, 0, 0, 500), Qt::LocalTime));
    // Half a second before the epoch keeps its sign.
    const PlistCFType justBefore = PlistCFType::createCFDate(utc(2000, 12, 31, 23, 59, 59, 500));
    // The value must read back as 23:59:59.500.
    QCOMPARE(justBefore.CFDateToDateTime(0),
        QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59, 500), Qt::LocalTime));
}

void TestPlistCFType::parsing()
{
    // A bare header, no bytes, a corrupt binary body, unclosed XML and a missing file all give an
    // empty value.
    QVERIFY(!PlistCFType::createCFPropertyList("bplist").ref());
    QVERIFY(!PlistCFType::createCFPropertyList(QByteArray()).ref());
    QVERIFY(!PlistCFType::createCFPropertyList("bplist00 not really").ref());
    QVERIFY(!PlistCFType::createCFPropertyList("<plist><dict><key>a</key>").ref());
    QVERIFY(!PlistCFType::createCFPropertyListFromFile(QStringLiteral("/nonexistent/x.plist")).ref());

    const PlistCFType empty = PlistCFType::createCFDictionary();
    const QByteArray xml = empty.CFPropertyListToBytes(CFPropertyListXMLFormat);
    const QByteArray bin = empty.CFPropertyListToBytes(CFPropertyListBinaryFormat);
    QVERIFY(xml.startsWith("<?xml"));
    QVERIFY(bin.startsWith("bplist"));
    QVERIFY(PlistCFType::createCFPropertyList(xml).isCFDictionary());
    QVERIFY(PlistCFType::createCFPropertyList(bin).isCFDictionary());
    QCOMPARE(PlistCFType::createCFPropertyList(bin).dict_size(), 0);

    // The data value holds the same bytes that CFPropertyListToBytes returns.
    const PlistCFType data = empty.CFPropertyListToData(CFPropertyListBinaryFormat);
    QVERIFY(data.isCFData());
    QCOMPARE(data.CFDataBytes(), bin);

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("s.plist")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // XML without a declaration is accepted; the escaped angle brackets decode and the negative
    // integer is kept.
    file.write("<plist><array><integer>-5</integer><string>&lt;a&gt;</string></array></plist>");
    file.close();
    const PlistCFType parsed = PlistCFType::createCFPropertyListFromFile(file.fileName());
    QCOMPARE(parsed.toString(), QStringLiteral("[-5, <a>]"));
}

// A dictionary key holding U+0000 makes the property-list library abort when it hands the key out:
// such lists from bytes are refused, and dictionaries from elsewhere (a device's messages) pass
// over the key when iterated.
void TestPlistCFType::keysHoldingNul_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // archive selects the NSKeyedArchiver path in place of iterating the dictionary keys.
    QTest::addColumn<bool>("archive");
    // The library keeps an ASCII key only up to its zero byte: iterating it is safe.
    QTest::addColumn<bool>("iterationWarns");
    QTest::newRow("key in UTF-16") << QByteArray::fromHex(
        "62706c6973743030d201020304526f6b6300e90000006210021001080d101719000000000000010100000000000000050000"
        "000000000000000000000000001b")
                                   << false << true;
    QTest::newRow("key in ASCII") << QByteArray::fromHex(
        "62706c6973743030d20102030453610062526f6b10011002080d111416000000000000010100000000000000050000000000"
        "0000000000000000000018") << false
                                  << false;
    QTest::newRow("keyed archive's root object") << QByteArray::fromHex(
        "62706c6973743030d40102030405060d105924617263686976657258246f626a656374735424746f70582476657273"
        "696f6e5f100f4e534b657965644172636869766572a2070855246e756c6cd2090a0b0c5453697a656300e900000062"
        "10051001d10e0f54726f6f74800112000186a008111b24293244474d52575e6062656a6c00000000000001010000000"
        "00000001100000000000000000000000000000071")
                                                 << true << true;
}

void TestPlistCFType::keysHoldingNul()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, archive);
    QFETCH(bool, iterationWarns);
    // The key is found by scanning the raw bytes, before any parsing.
    QVERIFY(PlistCFType::hasKeyWithNul(bytes));
    // createCFPropertyList refuses these bytes and logs a warning that names U+0000.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("U\\+0000"));
    QVERIFY(!PlistCFType::createCFPropertyList(bytes).ref());

    plist_t node = nullptr;
    // libplist is called directly, without that check, to get a node that holds such a key, as a
    // dictionary from elsewhere would.
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &node);
    QVERIFY(node);
    const PlistCFType parsed(node, true);
    // Only rows whose key survives parsing with its zero intact warn while being iterated.
    if (iterationWarns)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("U\\+0000"));
    if (archive) {
        // The archive's fields include only "Size", read back as 5; the key holding U+0000 is
        // passed over.
        const QHash<QString, PlistCFType> fields = parsed.NSKeyedArchiver();
        QCOMPARE(fields.keys(), QStringList { "Size" });
        QCOMPARE(fields.value("Size").CFNumberInt(0), 5);
        return;
    }
    QList<QString> keys;
    for (const PlistCFType &key : parsed.dict_keys())
        keys << key.toString();
    // The other key is still listed and readable while the bad key is passed over.
    QVERIFY(keys.contains("ok"));
    QCOMPARE(parsed.get("ok").CFNumberInt(0), 2);
}

QTEST_GUILESS_MAIN(TestPlistCFType)

#include "tst_plistcftype.moc"
