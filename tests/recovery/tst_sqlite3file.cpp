// The page reader on bytes written for each case, and on files SQLite made: every record it
// decodes must equal what SQLite returns for the same row.

#include "PageImage.h"
#include "common/TestSupport.h"
#include "recovery/Sqlite3File.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace pageimage;

namespace {

// Shows hex text as the raw bytes it spells, so cases can be written as hex strings.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Values compare by kind as well as by value: an integer column must not come back as text.
QString show(const QVariant &v)
{
    if (!v.isValid())
        return QStringLiteral("null");
    switch (v.userType()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        // Int and LongLong print with the same i: tag, so an integer decoded at either width
        // matches the expected one.
        return QStringLiteral("i:%1").arg(v.toLongLong());
    case QMetaType::Double:
        // Seventeen significant digits print every distinct double differently, so a float off in
        // its last bit fails. showJson formats expected floats the same way.
        return QStringLiteral("f:%1").arg(v.toDouble(), 0, 'g', 17);
    case QMetaType::QString:
        return QStringLiteral("t:") + v.toString();
    case QMetaType::QByteArray:
        return QStringLiteral("b:") + QString::fromLatin1(v.toByteArray().toHex());
    }
    // Any other variant type prints its type name, which matches no expected string and shows what
    // the reader returned.
    return QStringLiteral("?:") + QString::fromLatin1(v.typeName());
}

// Joins with " | " exactly as showJson does, so a decoded row and its expected row compare as one
// string.
QString show(const QVector<QVariant> &values)
{
    QStringList parts;
    for (const QVariant &v : values)
        parts << show(v);
    return parts.join(QStringLiteral(" | "));
}

// Renders a row of expected.json in show's format. Each value is JSON null or an object whose key
// i, f, t or b names its kind.
QString showJson(const QJsonArray &values)
{
    QStringList parts;
    for (const QJsonValue &v : values) {
        if (v.isNull()) {
            parts << QStringLiteral("null");
            continue;
        }
        const QJsonObject o = v.toObject();
        // The i value is read with toString, which gives text only for a JSON string. An integer
        // stored as a JSON number would print as a bare "i:".
        if (o.contains(QLatin1String("i")))
            parts << QStringLiteral("i:") + o.value(QLatin1String("i")).toString();
        else if (o.contains(QLatin1String("f")))
            parts << QStringLiteral("f:%1").arg(o.value(QLatin1String("f")).toDouble(), 0, 'g', 17);
        else if (o.contains(QLatin1String("t")))
            parts << QStringLiteral("t:") + o.value(QLatin1String("t")).toString();
        else
            parts << QStringLiteral("b:") + o.value(QLatin1String("b")).toString();
    }
    return parts.join(QStringLiteral(" | "));
}

// A file of two 512-byte pages whose second page is a table leaf holding one cell.
QString oneCellFile(const QDir &dir, const QByteArray &payload)
{
    // Page 1 is written as an empty table leaf. The one cell has rowid 5, and every call rewrites
    // the same cell.db.
    Image img(512, 2);
    img.btree(1, 13, {});
    img.btree(2, 13, { tableCell(5, payload) });
    return img.save(dir, QStringLiteral("cell.db"));
}

} // namespace

class TestSqlite3File : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void varints_data();
    void varints();
    void boundedReaders();
    void pageSizes_data();
    void pageSizes();
    void records_data();
    void records();
    void pageHeader();
    void spill_data();
    void spill();
    void overflowJoin();
    void freelistTrunk();
    void sqliteFiles_data();
    void sqliteFiles();

private:
    QTemporaryDir m_dir;
    QJsonObject m_expected;
};

// Runs the fixture script once. Qt calls initTestCase before any _data function, so
// sqliteFiles_data already sees m_expected.
void TestSqlite3File::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QProcess gen;
    gen.start(testsupport::python(),
        { testsupport::sourceDir() + QStringLiteral("/tests/recovery/sqlitefixtures.py"), m_dir.path() });
    QVERIFY(gen.waitForFinished(testsupport::kPatienceMs));
    QVERIFY2(gen.exitCode() == 0, gen.readAllStandardError().constData());
    m_expected
        = QJsonDocument::fromJson(testsupport::readFile(m_dir.filePath(QStringLiteral("expected.json"))))
              .object();
    // An empty object would give sqliteFiles_data no rows, and sqliteFiles would then pass without
    // checking anything.
    QVERIFY(!m_expected.isEmpty());
}

void TestSqlite3File::varints_data()
{
    // A length of 0 means no varint ended before the bound; out then keeps its sentinel -7.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length");
    QTest::addColumn<qint64>("value");
    QTest::newRow("one byte") << hex("7f") << 1 << qint64(127);
    // The low seven bits of 0x81 shifted by seven give 1 << 7 = 128. The three-byte case gives 1
    // << 14 = 16384.
    QTest::newRow("two bytes") << hex("8100") << 2 << qint64(128);
    QTest::newRow("three bytes") << hex("818000") << 3 << qint64(16384);
    // The ninth byte adds all eight of its bits: 8 × 7 + 8 = 64 one bits make -1.
    QTest::newRow("nine bytes, the last one whole") << hex("ffffffffffffffffff") << 9 << qint64(-1);
    QTest::newRow("ends exactly at the end") << hex("8100") << 2 << qint64(128);
    // 0x80 asks for another byte, but the bound comes next, so decoding fails.
    QTest::newRow("runs into the end") << hex("8180") << 0 << qint64(-7);
    QTest::newRow("nothing before the end") << QByteArray() << 0 << qint64(-7);
}

void TestSqlite3File::varints()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    QFETCH(qint64, value);
    // Bytes past the end bound must not be read: they would finish the varint.
    const QByteArray buffer = bytes + hex("00");
    qint64 out = -7;
    QCOMPARE(sqlitefile_varint(&out, buffer.constData(), buffer.constData() + bytes.size()), length);
    QCOMPARE(out, value);
    // After a successful decode, re-encoding the value must take as many bytes as were read; for
    // example, 128 takes two.
    if (length)
        QCOMPARE(sqlitefile_varint_lengh(value < 0 ? value : value), length);
}

void TestSqlite3File::boundedReaders()
{
    // The buffer is 01 02 ff fe 80 00 00 00 00 00 00 01. Each reader returns 0 when the bound
    // leaves fewer bytes than it needs.
    const QByteArray b = hex("0102fffe8000000000000001");
    const char *p = b.constData();
    const char *end = p + b.size();
    // 0xff reads as -1, so single bytes come back signed.
    QCOMPARE(sqlitefile_byte(p + 2, end), -1);
    // fffe read as signed 16 bits is -2. One byte before the bound is too few, hence the 0 that
    // follows.
    QCOMPARE(sqlitefile_int16(p + 2, p + 4), -2); // the last two bytes before the end
    QCOMPARE(sqlitefile_int16(p + 3, p + 4), 0);
    QCOMPARE(sqlitefile_int32(p, end), 0x0102fffe);
    QCOMPARE(sqlitefile_int32(p + 9, end), 0);
    // The eight bytes from offset 4 end exactly at the bound. From offset 5 only seven remain.
    QCOMPARE(sqlitefile_int64(p + 4, end), qint64(0x8000000000000001ULL));
    QCOMPARE(sqlitefile_int64(p + 5, end), qint64(0));
    char dst[8] = {};
    // Only four bytes lie before the bound, so four are copied and counted. At the bound the count
    // is 0.
    QCOMPARE(sqlitefile_bytes(dst, 8, p + 8, end), 4);
    QCOMPARE(sqlitefile_bytes(dst, 8, end, end), 0);
    // Asked for eight bytes with two left, bytearr returns the two. With none left it returns a
    // null array.
    QCOMPARE(sqlitefile_bytearr(8, p + 10, end), hex("0001"));
    QVERIFY(sqlitefile_bytearr(8, end, end).isNull());
    QCOMPARE(sqlitefile_varint_lengh(127), 1);
    // Eight varint bytes carry 56 bits, enough for 1 << 55. 1 << 56 needs 57 bits, so it takes the
    // nine-byte form.
    QCOMPARE(sqlitefile_varint_lengh(qint64(1) << 55), 8);
    QCOMPARE(sqlitefile_varint_lengh(qint64(1) << 56), 9);
}

// The field is the big-endian 16-bit value at file offset 16. 0x0200 is 512, 0x8000 is 32768, and
// 1 stands for 65536.
void TestSqlite3File::pageSizes_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<QString>("error");
    QTest::newRow("512") << hex("0200") << 1024 << 512 << QString();
    QTest::newRow("32768, the top bit set") << hex("8000") << 65536 << 32768 << QString();
    QTest::newRow("1 means 65536") << hex("0001") << 65536 << 65536 << QString();
    QTest::newRow("0") << hex("0000") << 1024 << 0 << QStringLiteral("invalid page size.");
    QTest::newRow("1000, not a power of two")
        << hex("03e8") << 2000 << 0 << QStringLiteral("invalid page size.");
    QTest::newRow("256, below the smallest")
        << hex("0100") << 1024 << 0 << QStringLiteral("invalid page size.");
    // The field says 512, but an 18-byte file is shorter than one page, so open must refuse it.
    QTest::newRow("18-byte file") << hex("0200") << 18 << 0 << QStringLiteral("invalid page size.");
    QTest::newRow("empty file") << QByteArray() << 0 << 0 << QStringLiteral("invalid page size.");
}

void TestSqlite3File::pageSizes()
{
    QFETCH(QByteArray, field);
    QFETCH(int, fileSize);
    QFETCH(int, pageSize);
    QFETCH(QString, error);
    // The buffer has at least 18 bytes so the field fits at offset 16. It is then cut back: the
    // empty case becomes 18 zeros truncated to none.
    QByteArray bytes(qMax(fileSize, 18), 0);
    if (!field.isEmpty())
        bytes.replace(16, 2, field);
    bytes.truncate(fileSize);
    const QString path = m_dir.filePath(QStringLiteral("size.db"));
    testsupport::writeFile(path, bytes);
    Sqlite3File file(path);
    QString raised;
    // open reports a bad header by throwing std::runtime_error. Its text is compared verbatim, and
    // pageSize stays 0 afterwards.
    try {
        file.open();
    } catch (const std::runtime_error &e) {
        raised = QString::fromUtf8(e.what());
    }
    QCOMPARE(raised, error);
    QCOMPARE(file.pageSize(), pageSize);
    // The page count is file size over page size, e.g. 65536 / 32768 = 2. It is 0 when the size
    // was refused.
    QCOMPARE(file.pages(), pageSize ? qint64(fileSize / pageSize) : qint64(0));
    if (!error.isEmpty())
        QVERIFY(file.btreePage(1).cells.isEmpty());
}

void TestSqlite3File::records_data()
{
    QTest::addColumn<QList<qint64>>("types");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("values");
    // Types 1 to 6 take 1, 2, 3, 4, 6 and 8 big-endian two's-complement bytes: ff is -1, 8000 is
    // -32768 and fffffe is -2.
    QTest::newRow("integers of every width")
        << QList<qint64> { 1, 2, 3, 4, 5, 6 }
        << hex("ff"
               "8000"
               "fffffe"
               "7fffffff"
               "ffffffffffff"
               "8000000000000000")
        << "i:-1 | i:-32768 | i:-2 | i:2147483647 | i:-1 | i:-9223372036854775808";
    // Type 5 is six bytes: fffffffffffe sign-extends to -2, and 000000000100 is 256.
    QTest::newRow("48-bit values") << QList<qint64> { 5, 5 }
                                   << hex("fffffffffffe"
                                          "000000000100")
                                   << "i:-2 | i:256";
    // Type 7 reads 3ff0000000000000 as the double 1.0. Types 8 and 9 take no bytes and stand for 0
    // and 1. Types 10, 11 and 0 read as null.
    QTest::newRow("float, constants, reserved types") << QList<qint64> { 7, 8, 9, 10, 11,
        0 } << hex("3ff0000000000000") << "f:1 | i:0 | i:1 | null | null | null";
    // Type 23 is text of (23 - 13) / 2 = 5 bytes, "ab\0cd", shown only up to the NUL. Type 16 is
    // the 2-byte blob "xy".
    QTest::newRow("text cut at a NUL byte")
        << QList<qint64> { 13 + 2 * 5, 12 + 2 * 2 } << QByteArray("ab\0cdxy", 7) << "t:ab | b:7879";
    QTest::newRow("text ending exactly at the payload end")
        << QList<qint64> { 13 + 2 * 4 } << QByteArray("wxyz") << "t:wxyz";
    // The 10-byte text gets the 5 bytes that exist. The four-byte integer finds none and reads 0,
    // and the 3-byte blob comes back empty.
    QTest::newRow("values past the payload end are short or 0")
        << QList<qint64> { 13 + 2 * 10, 4, 12 + 2 * 3 } << QByteArray("hello") << "t:hello | i:0 | b:";
    // Type 2 reads 0102 as 258. The blob size from type 1 << 62 far exceeds the payload, so only
    // aabb is returned.
    QTest::newRow("huge blob size takes what is there")
        << QList<qint64> { 2, (qint64(1) << 62) } << hex("0102aabb") << "i:258 | b:aabb";
    // A negative serial type reads as null and consumes no bytes, so type 1 still reads 05.
    QTest::newRow("negative serial type is null") << QList<qint64> { -2, 1 } << hex("05") << "null | i:5";
}

void TestSqlite3File::records()
{
    QFETCH(QList<qint64>, types);
    QFETCH(QByteArray, data);
    QFETCH(QString, values);
    Sqlite3File file(oneCellFile(QDir(m_dir.path()), record(types, data)));
    file.open();
    const _SqliteBtreePage page = file.btreePage(2);
    QCOMPARE(page.cells.size(), 1);
    const _SqliteFileRowData row = file.cellRowData(file.pageCellRow(page, page.cells.first()));
    QCOMPARE(row.rowid, qint64(5));
    QCOMPARE(show(row.values), values);
}

void TestSqlite3File::pageHeader()
{
    // Page 1: header at byte 100, cell offsets from byte 0 of the file. Page 2: cells, two free
    // blocks in chain order, fragmented bytes; page 3: a page whose type byte has the leaf bit
    // but is no b-tree type.
    Image img(512, 3);
    const QList<int> cells1 = img.btree(1, 13, { tableCell(1, record({ 1 }, hex("07"))) });
    const QByteArray a = tableCell(10, record({ 13 + 2 * 3 }, "abc"));
    const QByteArray b = tableCell(11, record({ 13 + 2 * 3 }, "def"));
    const QList<int> cells2 = img.btree(2, 13, { a, b });
    const qint64 p2 = img.pageOffset(2);
    // Header offset 1 names the first free block. Block 200 (20 bytes) links to 300 (40 bytes),
    // and 300 ends the chain. Offset 7 counts 3 fragmented bytes.
    img.put16(p2 + 1, 200);
    img.put16(p2 + 200, 300);
    img.put16(p2 + 202, 20);
    img.put16(p2 + 300, 0);
    img.put16(p2 + 302, 40);
    img.put8(p2 + 7, 3);
    // Type byte 8 sets the leaf bit but is none of 2, 5, 10 or 13.
    img.put8(img.pageOffset(3), 8);
    Sqlite3File file(img.save(QDir(m_dir.path()), QStringLiteral("header.db")));
    file.open();

    const _SqliteBtreePage first = file.btreePage(1);
    // Page 1's header follows the 100-byte file header. Its cell offsets, like btree's return
    // values, count from the file start.
    QCOMPARE(first.pHeader - first.pPage, 100);
    QCOMPARE(first.cells.size(), 1);
    QCOMPARE(first.cells.first() - file.pBegin(), qint64(cells1.first()));
    QCOMPARE(
        show(file.cellRowData(file.pageCellRow(first, first.cells.first())).values), QStringLiteral("i:7"));

    const _SqliteBtreePage second = file.btreePage(2);
    QCOMPARE(second.cells.size(), 2);
    QCOMPARE(second.cells.at(0) - second.pPage, qint64(cells2.at(0)));
    QCOMPARE(second.cells.at(1) - second.pPage, qint64(cells2.at(1)));
    QCOMPARE(second.freeBlocks.size(), 2);
    QCOMPARE(second.freeBlocks.at(0) - second.pPage, qint64(200));
    QCOMPARE(second.freeBlocks.at(1) - second.pPage, qint64(300));
    QCOMPARE(second.fragmentedBytes, 3);
    QCOMPARE(second.cellContentStart, cells2.last());

    const _SqliteBtreePage odd = file.btreePage(3);
    QVERIFY(!odd.isBtreePage());
    // leafs given a page that is no b-tree page returns that page alone, with no cells.
    const auto leafs = file.leafs(odd);
    QCOMPARE(leafs.size(), 1);
    QCOMPARE(leafs.first().pageNo, 3);
    QVERIFY(leafs.first().cells.isEmpty());

    // Page 0 gives a null page pointer. Page 9 lies past the three-page file and gives type 0.
    QCOMPARE(file.btreePage(0).pPage, nullptr);
    QCOMPARE(file.btreePage(9).type, 0);
}

void TestSqlite3File::spill_data()
{
    // With U = 4096 and no reserved bytes, a table leaf keeps at most U - 35 = 4061 bytes. Beyond
    // that it keeps M + (P - M) % 4092 when this fits, otherwise M = 4084 × 32 / 255 - 23 = 489.
    QTest::addColumn<int>("type");
    QTest::addColumn<qint64>("payload");
    QTest::addColumn<int>("local");
    QTest::newRow("table, largest local payload") << 13 << qint64(4061) << 4061;
    // For 4062 bytes, 489 + 3573 = 4062 exceeds 4061, so only 489 stay. For 5092 bytes, 489 + 511
    // = 1000 fits.
    QTest::newRow("table, one byte more spills to M") << 13 << qint64(4062) << 489;
    QTest::newRow("table, remainder fits") << 13 << qint64(4092 + 1000) << 1000;
    // Index cells keep at most 4084 × 64 / 255 - 23 = 1002 bytes. For 1003, 489 + 514 = 1003 is
    // too many, so 489 stay.
    QTest::newRow("index, largest local payload") << 10 << qint64(1002) << 1002;
    QTest::newRow("index, one byte more") << 10 << qint64(1003) << 489;
}

void TestSqlite3File::spill()
{
    QFETCH(int, type);
    QFETCH(qint64, payload);
    QFETCH(int, local);
    Image img(4096, 3);
    // A table cell starts with the payload-size varint and then a rowid varint, here 3. An index
    // cell has no rowid.
    QByteArray cell = varint(payload) + (type == 13 ? varint(3) : QByteArray());
    const int head = cell.size();
    cell += QByteArray(local, 'x');
    // A spilled cell ends with the four-byte number of its first overflow page, and cellSize
    // counts those four bytes.
    if (local < payload)
        cell += be(3, 4);
    img.btree(2, type, { cell });
    Sqlite3File file(img.save(QDir(m_dir.path()), QStringLiteral("spill.db")));
    file.open();
    const _SqliteBtreePage page = file.btreePage(2);
    const _SqlitePageCellRow row = file.pageCellRow(page, page.cells.first());
    QCOMPARE(row.payloadSize, payload);
    QCOMPARE(row.localSize, local);
    QCOMPARE(row.overflowPage, local < payload ? 3 : 0);
    QCOMPARE(row.cellSize, head + local + (local < payload ? 4 : 0));
    QCOMPARE(row.pPayload - page.cells.first(), qint64(head));
}

void TestSqlite3File::overflowJoin()
{
    // 489 local bytes and two overflow pages of 4092: exactly the payload size comes back; a
    // chain whose next page lies beyond the file ends short.
    Image img(4096, 4);
    // 8154 bytes keep 489 locally, since 489 + 7665 % 4092 = 4062 exceeds 4061. The other 7665
    // fill one overflow page of 4092 and 3573 bytes of the next.
    const qint64 payload = 4062 + 4092;
    QByteArray cell = varint(payload) + varint(1) + QByteArray(489, 'a') + be(3, 4);
    img.btree(2, 13, { cell });
    // Each overflow page starts with the next page's number, where 0 ends the chain, followed by
    // 4092 data bytes.
    img.put32(img.pageOffset(3), 4);
    img.putBytes(img.pageOffset(3) + 4, QByteArray(4092, 'b'));
    img.put32(img.pageOffset(4), 0);
    img.putBytes(img.pageOffset(4) + 4, QByteArray(4092, 'c'));
    const QDir dir(m_dir.path());
    {
        Sqlite3File file(img.save(dir, QStringLiteral("chain.db")));
        file.open();
        const _SqliteBtreePage page = file.btreePage(2);
        const QByteArray joined = file.cellRowPayload(file.pageCellRow(page, page.cells.first()));
        QCOMPARE(joined.size(), int(payload));
        QCOMPARE(joined, QByteArray(489, 'a') + QByteArray(4092, 'b') + QByteArray(3573, 'c'));
    }
    // Page 77 lies beyond the four-page file, so the join stops after page 3 with 489 + 4092
    // bytes.
    img.put32(img.pageOffset(3), 77);
    Sqlite3File file(img.save(dir, QStringLiteral("chain-beyond.db")));
    file.open();
    const _SqliteBtreePage page = file.btreePage(2);
    QCOMPARE(file.cellRowPayload(file.pageCellRow(page, page.cells.first())).size(), 489 + 4092);
}

void TestSqlite3File::freelistTrunk()
{
    Image img(512, 3);
    // Header offset 32 holds the first trunk page, and offset 36 holds the freelist page count.
    img.put32(32, 2);
    img.put32(36, 4);
    const qint64 t = img.pageOffset(2);
    // A trunk holds the next trunk, a leaf count, then the leaf numbers. Page 2 leads to page 3
    // and lists 7, 8 and 9.
    img.put32(t, 3);
    img.put32(t + 4, 3);
    img.put32(t + 8, 7);
    img.put32(t + 12, 8);
    img.put32(t + 16, 9);
    // The last trunk lists four leaves, but the file ends inside the third.
    const qint64 last = img.pageOffset(3);
    img.put32(last + 4, 4);
    img.put32(last + 8, 5);
    img.put32(last + 12, 6);
    // Only two bytes of the third leaf number survive. Entries that cannot be read whole come back
    // as 0, but the listed count of four is kept.
    img.bytes.truncate(int(last + 18));
    Sqlite3File file(img.save(QDir(m_dir.path()), QStringLiteral("trunk.db")));
    file.open();
    QCOMPARE(file.firstFreeTrunkPage(), 2);
    // The total is the header's value, not a count from walking the trunks.
    QCOMPARE(file.totalFreeListPages(), 4);
    const _SqliteFreeTrunkPage first = file.freeTrunkPage(2);
    QCOMPARE(first.nextTrunk, 3);
    QCOMPARE(first.leaves, (QList<int> { 7, 8, 9 }));
    const _SqliteFreeTrunkPage cut = file.freeTrunkPage(3);
    QCOMPARE(cut.nextTrunk, 0);
    QCOMPARE(cut.leaves, (QList<int> { 5, 6, 0, 0 }));
    // Page 0, and page 40 beyond the file, both give no leaves.
    QVERIFY(file.freeTrunkPage(0).leaves.isEmpty());
    QVERIFY(file.freeTrunkPage(40).leaves.isEmpty());
}

// Adds one row for every table and every index of each fixture file. The bool picks which section
// of expected.json the test reads.
void TestSqlite3File::sqliteFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("tree");
    QTest::addColumn<bool>("index");
    for (const QString &file : m_expected.keys()) {
        const QJsonObject d = m_expected.value(file).toObject();
        for (const QString &t : d.value(QLatin1String("tables")).toObject().keys())
            QTest::newRow(qPrintable(file + QLatin1Char(' ') + t)) << file << t << false;
        for (const QString &t : d.value(QLatin1String("indexes")).toObject().keys())
            QTest::newRow(qPrintable(file + QLatin1Char(' ') + t)) << file << t << true;
    }
}

void TestSqlite3File::sqliteFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, tree);
    QFETCH(bool, index);
    const QJsonObject d = m_expected.value(file).toObject();
    const QJsonObject t = d.value(index ? QLatin1String("indexes") : QLatin1String("tables"))
                              .toObject()
                              .value(tree)
                              .toObject();
    Sqlite3File reader(m_dir.filePath(file));
    reader.open();
    QCOMPARE(reader.pageSize(), d.value(QLatin1String("page_size")).toInt());
    // The usable size is the page size minus the reserved bytes that SQLite keeps at the end of
    // each page.
    QCOMPARE(reader.pageSize() - reader.usableSize(), d.value(QLatin1String("reserved")).toInt());

    const _SqliteBtreePage root = reader.btreePage(t.value(QLatin1String("root")).toInt());
    QStringList got;
    if (index) {
        // Interior index cells hold keys too: every page of the tree is read, in any order.
        for (const _SqliteBtreePage &page : reader.allBTreePages(root))
            for (const char *cell : page.cells)
                got << show(reader.cellRowData(reader.pageCellRow(page, cell)).values);
        got.sort();
    } else {
        // Table rows are compared in the order leafs returns them, each prefixed with its rowid.
        // That order must match the order of the expected rows.
        for (const _SqliteBtreePage &page : reader.leafs(root)) {
            for (const char *cell : page.cells) {
                const _SqliteFileRowData row = reader.cellRowData(reader.pageCellRow(page, cell));
                got << QString::number(row.rowid) + QStringLiteral(": ") + show(row.values);
            }
        }
    }
    QStringList want;
    for (const QJsonValue &r : t.value(QLatin1String("rows")).toArray()) {
        const QJsonObject o = r.toObject();
        const QString values = showJson(o.value(QLatin1String("values")).toArray());
        want << (index ? values
                       : QString::number(qint64(o.value(QLatin1String("rowid")).toDouble()))
                    + QStringLiteral(": ") + values);
    }
    if (index)
        want.sort();
    // Sizes are compared first so a missing row fails plainly. The row-by-row loop then names the
    // first row that differs.
    QCOMPARE(got.size(), want.size());
    for (int i = 0; i < got.size(); ++i)
        QCOMPARE(got.at(i), want.at(i));

    // More than one interior page means the root has interior children, so the tree has three
    // levels or more.
    if (file == QLatin1String("threelevel.db") && !index) {
        // Three levels: the root's children are interior pages themselves.
        int interior = 0;
        for (const _SqliteBtreePage &page : reader.allBTreePages(root))
            interior += page.isLeaf() ? 0 : 1;
        QVERIFY(!root.isLeaf());
        QVERIFY2(interior > 1, qPrintable(QString::number(interior)));
    }
}

QTEST_GUILESS_MAIN(TestSqlite3File)
#include "tst_sqlite3file.moc"
