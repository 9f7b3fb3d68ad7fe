// Row carving: record headers found at any byte of free space by the column layout, on bytes
// placed for each case and on rows SQLite itself deleted (secure_delete off).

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

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

QString show(const QVariant &v)
{
    if (!v.isValid())
        return QStringLiteral("null");
    switch (v.userType()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    case QMetaType::Double:
        return QString::number(v.toDouble(), 'g', 17);
    case QMetaType::QString:
        return QLatin1Char('\'') + v.toString() + QLatin1Char('\'');
    case QMetaType::QByteArray:
        return QStringLiteral("x") + QString::fromLatin1(v.toByteArray().toHex());
    }
    return QStringLiteral("?");
}

QString show(const _SqliteFileRowData &row)
{
    QStringList parts;
    for (const QVariant &v : row.values)
        parts << show(v);
    return QString::number(row.rowid) + QStringLiteral(": ") + parts.join(QLatin1Char(' '));
}

QStringList show(const QList<_SqliteFileRowData> &rows)
{
    QStringList out;
    for (const auto &r : rows)
        out << show(r);
    return out;
}

// A message-like layout: column 1 may not be NULL, column 3 has a default, column 5 is
// declared "DEFAULT NULL".
QList<_SqliteCol> messageCols()
{
    return { _SqliteCol(QStringLiteral("ROWID"), QStringLiteral("INTEGER"), false, false, true),
        _SqliteCol(QStringLiteral("guid"), QStringLiteral("TEXT"), true, false, false),
        _SqliteCol(QStringLiteral("text"), QStringLiteral("TEXT"), false, false, false),
        _SqliteCol(QStringLiteral("handle_id"), QStringLiteral("INTEGER"), false, true, false),
        _SqliteCol(QStringLiteral("body"), QStringLiteral("BLOB"), false, false, false),
        _SqliteCol(QStringLiteral("thread"), QStringLiteral("TEXT"), false, true, false) };
}

QList<_SqliteCol> intTextCols()
{
    return { _SqliteCol(QStringLiteral("ROWID"), QStringLiteral("INTEGER"), false, false, true),
        _SqliteCol(QStringLiteral("a"), QStringLiteral("INTEGER"), false, false, false),
        _SqliteCol(QStringLiteral("b"), QStringLiteral("TEXT"), false, false, false) };
}

// Every column nullable: zeroed space reads as a header of NULLs here, and a record may open with
// several of them.
QList<_SqliteCol> nullableCols()
{
    return { _SqliteCol(QStringLiteral("ROWID"), QStringLiteral("INTEGER"), false, false, true),
        _SqliteCol(QStringLiteral("a"), QStringLiteral("INTEGER"), false, false, false),
        _SqliteCol(QStringLiteral("b"), QStringLiteral("TEXT"), false, false, false),
        _SqliteCol(QStringLiteral("c"), QStringLiteral("BLOB"), false, false, false),
        _SqliteCol(QStringLiteral("d"), QStringLiteral("TEXT"), false, false, false) };
}

enum Layout { IntText, Message, Nullable };

QByteArray text(const char *s)
{
    return QByteArray(s);
}

qint64 textType(int n)
{
    return 13 + 2 * n;
}

// The bytes of a message row's record from its column 1 serial type on: what is left when the
// free-block header has overwritten the cell's first four bytes.
QByteArray messageTail(const char *guid, const char *body, int handle, const QByteArray &blob)
{
    const QByteArray r = record(
        { 0, textType(int(strlen(guid))), textType(int(strlen(body))), 1, 12 + 2 * qint64(blob.size()), 0 },
        text(guid) + text(body) + QByteArray(1, char(handle)) + blob);
    return r.mid(2);
}

enum FilterKind { NoFilter, RejectFirst, RejectAll };

} // namespace

Q_DECLARE_METATYPE(FilterKind)

class TestRowCarving : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void ranges_data();
    void ranges();
    void spilledRecord();
    void oneColumnLayout();
    void pages();
    void deletedBySqlite();

private:
    QTemporaryDir m_dir;
};

void TestRowCarving::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestRowCarving::ranges_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QStringList>("rows");

    const QByteArray tail = messageTail("G1", "hi", 7, hex("beef"));
    QTest::newRow("freed row found from column 1 on")
        << int(Message) << hex("00000019") + tail << int(NoFilter)
        << QStringList { "0: null 'G1' 'hi' 7 xbeef null" };
    QTest::newRow("a whole cell keeps its rowid")
        << int(Message) << tableCell(300, record({ 0, textType(2), textType(2), 1, 12, 0 }, "G2hi\x05"))
        << int(NoFilter) << QStringList { "300: null 'G2' 'hi' 5 x null" };
    QTest::newRow("text where an integer is declared: next byte")
        << int(IntText)
        << QByteArray(1, char(textType(3))) + QByteArray(1, 1) + QByteArray(1, char(textType(3))) + "\x09xyz"
        << int(NoFilter) << QStringList { "0: null 9 'xyz'" };
    QTest::newRow("NULL refused where NOT NULL")
        << int(Message) << hex("00") + QByteArray(1, char(textType(2))) + hex("0c0c00") << int(NoFilter)
        << QStringList {};
    QTest::newRow("NULL taken for a column with a default")
        << int(Message) << QByteArray(1, char(textType(2))) + hex("00000000") + "G3" << int(NoFilter)
        << QStringList { "0: null 'G3' null null null null" };
    QTest::newRow("zeroed space holds no row of NULLs")
        << int(IntText) << QByteArray(12, '\0') + hex("8000") << int(NoFilter) << QStringList {};
    // The last zeros of a run may be a record's own leading NULLs: a skip past them loses it.
    QTest::newRow("record opening with a NULL right after zeroed space")
        << int(IntText) << QByteArray(12, '\0') + QByteArray(1, char(textType(3))) + "xyz" << int(NoFilter)
        << QStringList { "0: null null 'xyz'" };
    QTest::newRow("record opening with three NULLs right after zeroed space")
        << int(Nullable) << QByteArray(12, '\0') + QByteArray(1, char(textType(3))) + "xyz" << int(NoFilter)
        << QStringList { "0: null null null null 'xyz'" };
    QTest::newRow("types 10 and 11 fit any column")
        << int(IntText) << hex("0a0b") << int(NoFilter) << QStringList { "0: null null null" };
    QTest::newRow("varint running into the end")
        << int(IntText) << hex("0181") << int(NoFilter) << QStringList {};
    QTest::newRow("row cut by the end of its range")
        << int(IntText) << hex("04") + QByteArray(1, char(textType(10))) + hex("00000001") + "hel"
        << int(NoFilter) << QStringList { "0: null 1 'hel'" };
    QTest::newRow("numbers past the end read 0")
        << int(IntText) << hex("0413") + hex("0000") << int(NoFilter) << QStringList { "0: null 0 ''" };

    // Two rows overlapping: the second starts inside the first's data. A refused first row lets
    // the search find the second; an accepted one makes it jump past (4 bytes beyond its data).
    const QByteArray overlap = hex("0115") + QByteArray(1, char(1)) + hex("0113")
        + "\x02"
          "abc"
        + QByteArray(4, 'z');
    QTest::newRow("accepted row: search jumps past it")
        << int(IntText) << overlap << int(NoFilter) << QStringList { "0: null 1 '\x01\x13\x02\x61'" };
    QTest::newRow("refused row: next byte tried")
        << int(IntText) << overlap << int(RejectFirst) << QStringList { "0: null 2 'abc'" };
    QTest::newRow("filter refusing all") << int(IntText) << overlap << int(RejectAll) << QStringList {};
}

void TestRowCarving::ranges()
{
    QFETCH(int, layout);
    QFETCH(QByteArray, bytes);
    QFETCH(int, filter);
    QFETCH(QStringList, rows);
    Image img(4096, 2);
    img.putBytes(img.pageOffset(2) + 100, bytes);
    // Bytes after the range must not be read: 0x01 would finish a varint or a value.
    img.putBytes(img.pageOffset(2) + 100 + bytes.size(), QByteArray(16, 1));
    Sqlite3File file(img.save(QDir(m_dir.path()), QStringLiteral("range.db")));
    file.open();
    const char *begin = file.pBegin() + img.pageOffset(2) + 100;
    int offered = 0;
    Sqlite3File::RowFilter f;
    if (filter == RejectFirst)
        f = [&](const _SqliteFileRowData &) { return ++offered > 1; };
    else if (filter == RejectAll)
        f = [&](const _SqliteFileRowData &) { return false; };
    const QList<_SqliteCol> layouts[] = { intTextCols(), messageCols(), nullableCols() };
    const auto found = file.recoverRows(layouts[layout], 0, 4096, begin, begin + bytes.size(), f);
    QCOMPARE(show(found), rows);
}

void TestRowCarving::spilledRecord()
{
    // A record of 4062 payload bytes on 4096-byte pages keeps 489 bytes, counted from its
    // header-length varint; the overflow page number follows, the rest is on page 3. A deleted
    // row's overflow page went to the freelist: while it is a freelist leaf the rest is read from
    // it, and once anything else holds the page the data ends there and the row comes back cut.
    const QByteArray big(4062 - 6, 'q');
    const QByteArray rec = record({ 0, 1, 12 + 2 * qint64(big.size()) }, QByteArray(1, 9) + big);
    QCOMPARE(rec.size(), 4062);
    const QList<_SqliteCol> cols
        = { _SqliteCol(QStringLiteral("ROWID"), QStringLiteral("INTEGER"), false, false, true),
              _SqliteCol(QStringLiteral("n"), QStringLiteral("INTEGER"), false, false, false),
              _SqliteCol(QStringLiteral("data"), QStringLiteral("BLOB"), false, false, false) };
    for (bool freed : { true, false }) {
        Image img(4096, 4);
        const qint64 at = img.pageOffset(2) + 50;
        img.putBytes(at, rec.left(489) + be(3, 4));
        img.put32(img.pageOffset(3), 0);
        img.putBytes(img.pageOffset(3) + 4, rec.mid(489));
        if (freed) {
            // Page 4 is the freelist's trunk, with page 3 its one leaf.
            img.put32(32, 4);
            img.put32(36, 2);
            img.put32(img.pageOffset(4) + 4, 1);
            img.put32(img.pageOffset(4) + 8, 3);
        }
        Sqlite3File file(img.save(QDir(m_dir.path()), QStringLiteral("spilled%1.db").arg(freed)));
        file.open();
        // The range starts at column 1's serial type, after the header-length varint and column 0's.
        const auto rows
            = file.recoverRows(cols, 0, 4096, file.pBegin() + at + 2, file.pBegin() + at + 489 + 4, nullptr);
        QCOMPARE(rows.size(), 1);
        QVERIFY(rows.first().spilled);
        QCOMPARE(rows.first().values.at(1).toInt(), 9);
        if (freed) {
            QCOMPARE(rows.first().values.at(2).toByteArray(), big);
            QCOMPARE(rows.first().cutAt, -1);
        } else {
            // The local data: 489 bytes less the 5 of the record header, less n's one byte.
            QCOMPARE(rows.first().values.at(2).toByteArray(), big.left(489 - 5 - 1));
            QCOMPARE(rows.first().cutAt, 2);
        }
    }
}

void TestRowCarving::oneColumnLayout()
{
    Image img(512, 2);
    img.putBytes(img.pageOffset(2) + 8, hex("0a0b0c"));
    Sqlite3File file(img.save(QDir(m_dir.path()), QStringLiteral("one.db")));
    file.open();
    const QList<_SqliteCol> one
        = { _SqliteCol(QStringLiteral("ROWID"), QStringLiteral("INTEGER"), false, false, true) };
    // One warning for the call, not one per byte of the page.
    static QStringList warnings;
    warnings.clear();
    qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { warnings << text; });
    const bool empty = file.recoverFreeBlockRowsRaw(one, 0, 2, 0, nullptr).isEmpty();
    qInstallMessageHandler(nullptr);
    QVERIFY(empty);
    QCOMPARE(warnings, QStringList { QStringLiteral("tbCols size < 2.") });
}

void TestRowCarving::pages()
{
    // Page 2: a leaf with one live cell, a deleted whole cell in the gap, and two free blocks:
    // one holding a freed row, one running past the page end. Page 3: an interior page whose
    // bytes after its header hold a row. Page 4 is cut short by the end of the file.
    const QByteArray live = tableCell(1, record({ 0, textType(2), 1, 12, 0, 0 }, "L1\x01"));
    Image img(1024, 4);
    img.btree(2, 13, { live });
    const qint64 p2 = img.pageOffset(2);
    img.putBytes(p2 + 40, tableCell(55, record({ 0, textType(2), 0, 1, 12, 0 }, "D1\x04")));
    img.put16(p2 + 1, 300);
    const QByteArray tail = messageTail("D2", "yo", 3, hex("aa"));
    img.put16(p2 + 300, 600);
    img.put16(p2 + 302, 4 + 4 + tail.size());
    img.putBytes(p2 + 304, hex("00000000") + tail);
    img.put16(p2 + 600, 0);
    img.put16(p2 + 602, 2000);
    img.putBytes(p2 + 1024 - 20, messageTail("D3", "", 1, QByteArray()));
    img.put16(p2 + 5, 300);
    img.btree(3, 5, {}, 0, 2);
    img.putBytes(img.pageOffset(3) + 12, messageTail("D4", "in", 2, QByteArray()));
    img.putBytes(img.pageOffset(4) + 10, messageTail("D5", "cut", 1, QByteArray()));
    img.putBytes(img.pageOffset(4) + 60, messageTail("D6", "gone", 1, QByteArray()));
    img.bytes.truncate(int(img.pageOffset(4) + 50));
    Sqlite3File file(img.save(QDir(m_dir.path()), QStringLiteral("pages.db")));
    file.open();

    const auto leafRows = file.recoverFreeBlockRows(messageCols(), 0, file.btreePage(2), nullptr);
    QCOMPARE(show(leafRows),
        (QStringList {
            "55: null 'D1' null 4 x null", "0: null 'D2' 'yo' 3 xaa null", "0: null 'D3' '' 1 x null" }));
    QCOMPARE(show(file.recoverFreeBlockRows(messageCols(), 0, file.btreePage(3), nullptr)),
        QStringList { "0: null 'D4' 'in' 2 x null" });
    QCOMPARE(show(file.recoverFreeBlockRowsRaw(messageCols(), 0, 4, 0, nullptr)),
        QStringList { "0: null 'D5' 'cut' 1 x null" });
    QVERIFY(file.recoverFreeBlockRowsRaw(messageCols(), 0, 0, 0, nullptr).isEmpty());
    QVERIFY(file.recoverFreeBlockRowsRaw(messageCols(), 0, 9, 0, nullptr).isEmpty());
}

void TestRowCarving::deletedBySqlite()
{
    QProcess gen;
    gen.start(testsupport::python(),
        { testsupport::sourceDir() + QStringLiteral("/tests/recovery/sqlitefixtures.py"), m_dir.path() });
    QVERIFY(gen.waitForFinished(testsupport::kPatienceMs));
    QVERIFY2(gen.exitCode() == 0, gen.readAllStandardError().constData());
    const QJsonObject d
        = QJsonDocument::fromJson(testsupport::readFile(m_dir.filePath(QStringLiteral("expected.json"))))
              .object()
              .value(QLatin1String("deleted.db"))
              .toObject();
    const QString path = m_dir.filePath(QStringLiteral("deleted.db"));

    // The layout as SQLite describes the table: its "DEFAULT NULL" columns have a default.
    QList<_SqliteCol> cols;
    {
        Sqlite3DB db;
        db.openThrow(path, 1);
        cols = db.tbCols(QStringLiteral("message"));
    }
    QVERIFY(cols.last().hasDefault);

    Sqlite3File file(path);
    file.open();
    QList<int> pages;
    // A trunk page keeps old rows behind its list of leaves too.
    for (int t = file.firstFreeTrunkPage(); t > 0; t = file.freeTrunkPage(t).nextTrunk)
        pages += QList<int> { t } + file.freeTrunkPage(t).leaves;
    QVERIFY(!pages.isEmpty());
    // A freed table leaf still holds its cells whole, as the scans read them.
    QHash<QString, _SqliteFileRowData> found;
    for (int n : pages) {
        const _SqliteBtreePage page = file.btreePage(n);
        if (page.type != 13)
            continue;
        for (const char *cell : page.cells) {
            const _SqliteFileRowData row = file.cellRowData(file.pageCellRow(page, cell));
            found.insert(row.values.value(1).toString(), row);
        }
    }
    for (const _SqliteBtreePage &leaf : file.leafs(file.btreePage(d.value(QLatin1String("tables"))
                                                                      .toObject()
                                                                      .value(QLatin1String("message"))
                                                                      .toObject()
                                                                      .value(QLatin1String("root"))
                                                                      .toInt())))
        pages << leaf.pageNo;

    // As the scans do, a row is taken only when its values look like a message; without a filter
    // a chance match in the pointer array could claim the bytes of a real row after it.
    const auto looksLikeMessage = [](const _SqliteFileRowData &r) {
        const QString service = r.values.value(11).toString();
        return r.values.value(1).toString().size() == 36
            && (service == QLatin1String("SMS") || service == QLatin1String("iMessage"));
    };
    int carved = 0;
    for (int n : pages) {
        const _SqliteBtreePage page = file.btreePage(n);
        const auto rows = page.isBtreePage() ? file.recoverFreeBlockRows(cols, 0, page, looksLikeMessage)
                                             : file.recoverFreeBlockRowsRaw(cols, 0, n, 0, looksLikeMessage);
        carved += rows.size();
        for (const auto &r : rows)
            found.insert(r.values.value(1).toString(), r);
    }

    // The page moves of a delete can write over a few freed rows; every row whose bytes are
    // still in the file must be found.
    const QByteArray bytes = testsupport::readFile(path);
    int withRowid = 0;
    int standing = 0;
    const QJsonArray deleted = d.value(QLatin1String("deleted")).toArray();
    for (const QJsonValue &v : deleted) {
        const QJsonObject want = v.toObject();
        const QJsonArray values = want.value(QLatin1String("values")).toArray();
        const QString guid = values.at(1).toObject().value(QLatin1String("t")).toString();
        // The guid is also kept by the table's unique index; the text only by the row itself.
        if (!bytes.contains(values.at(2).toObject().value(QLatin1String("t")).toString().toUtf8()))
            continue;
        ++standing;
        QVERIFY2(found.contains(guid), qPrintable(guid));
        const _SqliteFileRowData got = found.value(guid);
        QCOMPARE(got.values.size(), values.size());
        for (int i = 1; i < values.size(); ++i) {
            const QJsonObject w = values.at(i).toObject();
            const QVariant g = got.values.at(i);
            if (values.at(i).isNull())
                QVERIFY2(!g.isValid(), qPrintable(guid + QString::number(i)));
            else if (w.contains(QLatin1String("i")))
                QCOMPARE(QString::number(g.toLongLong()), w.value(QLatin1String("i")).toString());
            else if (w.contains(QLatin1String("t")))
                QCOMPARE(g.toString(), w.value(QLatin1String("t")).toString());
            else
                QCOMPARE(
                    QString::fromLatin1(g.toByteArray().toHex()), w.value(QLatin1String("b")).toString());
        }
        // A rowid is given only when the whole cell stands; then it is the true one.
        const qint64 rowid = want.value(QLatin1String("rowid")).toInt();
        QVERIFY2(got.rowid == 0 || got.rowid == rowid, qPrintable(guid));
        withRowid += got.rowid == rowid ? 1 : 0;
    }
    QVERIFY2(carved > 50, qPrintable(QString::number(carved)));
    QVERIFY2(standing > 200, qPrintable(QString::number(standing)));
    QVERIFY(withRowid > 0);
}

QTEST_GUILESS_MAIN(TestRowCarving)
#include "tst_rowcarving.moc"
