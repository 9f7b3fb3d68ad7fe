/*
 * Checks csvhelper's CSV writing and reading. formatCell output is read back through utf8CSVRow.
 * Row reading runs over both a buffered QBuffer and an unbuffered sequential StreamDevice, and the
 * two must agree. Device failures must surface as exceptions with a debug message, utf8CSVRowSkip
 * must pass over rows with too few cells, and toHeader with getCell must map column names to
 * cells. shown and readAll turn each reader call into text, so that a whole sequence of calls
 * compares as one string.
 */
#include "foundation/CsvHelper.h"

#include <QBuffer>
#include <QtTest>
#include <stdexcept>

namespace {

// Renders one call as each cell in angle brackets, then T or F for the returned flag; a call with
// no cells gives just the letter.
QString shown(const QStringList &cells, bool more)
{
    QString row;
    for (const QString &c : cells)
        row += QLatin1Char('<') + c + QLatin1Char('>');
    return row + (more ? QLatin1Char('T') : QLatin1Char('F'));
}

// Reads every row the way the contact importer does (atStart for the first call only) and shows
// each as <cell><cell>... followed by T (ended by a line feed) or F (data ended).
QString readAll(QIODevice *device)
{
    QStringList rows;
    for (bool first = true;; first = false) {
        QStringList cells;
        const bool more = csvhelper::utf8CSVRow(cells, device, first);
        rows << shown(cells, more);
        // The final false call still adds its cells, so data ending in a line feed shows a
        // trailing <>F.
        if (!more)
            return rows.join(QLatin1Char(' '));
    }
}

// A sequential, unbuffered device that gives its bytes, then ends (or fails).
class StreamDevice : public QIODevice {
public:
    explicit StreamDevice(const QByteArray &bytes, bool failAtEnd = true)
        : m_bytes(bytes)
        , m_failAtEnd(failAtEnd)
    {
        // Opened at construction and unbuffered, so every read reaches readData; being sequential,
        // it cannot be rewound.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        // Once drained, it reports end of data with 0, or fails with -1 after setting the error
        // string that the reader is expected to raise.
        if (m_bytes.isEmpty()) {
            if (!m_failAtEnd)
                return 0;
            setErrorString(QStringLiteral("disk on fire"));
            return -1;
        }
        // Hands out up to max bytes from the front and removes them, so the next call continues
        // where this one stopped.
        const qint64 n = qMin<qint64>(max, m_bytes.size());
        memcpy(data, m_bytes.constData(), size_t(n));
        m_bytes.remove(0, int(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    bool m_failAtEnd;
};

} // namespace

class TestCsvHelper : public QObject {
    Q_OBJECT

private slots:
    void formatCell_data();
    void formatCell();
    void readRows_data();
    void readRows();
    void readErrorsRaise();
    void skipShortRows_data();
    void skipShortRows();
    void header();
};

void TestCsvHelper::formatCell_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("readBack"); // as one cell of a row

    QTest::newRow("plain") << "abc"
                           << "abc"
                           << "abc";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    // A quote is doubled and the cell is wrapped in quotes; comma, CR and LF also force wrapping,
    // but tab does not.
    QTest::newRow("quote") << "a\"b"
                           << "\"a\"\"b\""
                           << "a\"b";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\""
                           << "a,b";
    QTest::newRow("line feed") << "a\nb"
                               << "\"a\nb\""
                               << "a\nb";
    QTest::newRow("carriage return alone") << "a\rb"
                                           << "\"a\rb\""
                                           << "a\rb";
    QTest::newRow("crlf") << "a\r\nb"
                          << "\"a\r\nb\""
                          << "a\r\nb";
    QTest::newRow("tab") << "a\tb"
                         << "a\tb"
                         << "a\tb";
    // A NUL would cut the cell for this reader and stop others.
    QTest::newRow("nul") << QString::fromUtf16(u"a\0b", 3) << "ab"
                         << "ab";
    // ESC and DEL are removed, the comma still forces quoting, and the rest of the escape sequence
    // stays as text.
    QTest::newRow("escape and delete") << QStringLiteral("\x1b[0m\x7f,x") << "\"[0m,x\""
                                       << "[0m,x";
    QTest::newRow("formula stays") << "=1+2"
                                   << "=1+2"
                                   << "=1+2";
    QTest::newRow("non-ascii") << QStringLiteral("\u00e9\u4e2d\U0001F600")
                               << QStringLiteral("\u00e9\u4e2d\U0001F600")
                               << QStringLiteral("\u00e9\u4e2d\U0001F600");
}

void TestCsvHelper::formatCell()
{
    QFETCH(QString, cell);
    QFETCH(QString, written);
    QFETCH(QString, readBack);
    QCOMPARE(csvhelper::formatCell(cell), written);

    QBuffer buffer;
    // Puts the expected text and formatCell's own output side by side on one line, so a single
    // read checks both the written form and the round trip.
    buffer.setData(
        (written + QStringLiteral(",") + csvhelper::formatCell(cell) + QStringLiteral("\n")).toUtf8());
    buffer.open(QIODevice::ReadOnly);
    QStringList cells;
    QVERIFY(csvhelper::utf8CSVRow(cells, &buffer, true));
    QCOMPARE(cells, QStringList({ readBack, readBack }));
}

void TestCsvHelper::readRows_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("records");

    // In every row here, records equals the number of rows ended by a line feed (the T results); a
    // line feed inside quotes and a last line without one are not counted.
    QTest::newRow("simple") << QByteArray("a,b\nc,d\n") << "<a><b>T <c><d>T <>F" << 2;
    QTest::newRow("no final line feed") << QByteArray("a,b") << "<a><b>F" << 0;
    QTest::newRow("empty cells") << QByteArray(",,\n") << "<><><>T <>F" << 1;
    QTest::newRow("quoted comma") << QByteArray("\"a,b\",c\n") << "<a,b><c>T <>F" << 1;
    QTest::newRow("line feed in quotes") << QByteArray("\"l1\nl2\",x\ny\n") << "<l1\nl2><x>T <y>T <>F" << 2;
    QTest::newRow("doubled quote") << QByteArray("\"a\"\"b\",c\n") << "<a\"b><c>T <>F" << 1;
    // A quote inside an unquoted cell starts quoting there, so the comma after it belongs to the
    // cell.
    QTest::newRow("quote opens mid cell") << QByteArray("x\"y,z\"\n") << "<xy,z>T <>F" << 1;
    // After a closing quote, further characters, quotes included, are kept as literal text.
    QTest::newRow("quote after closing") << QByteArray("\"ab\"c\"d") << "<abc\"d>F" << 0;
    QTest::newRow("closing quote at end") << QByteArray("\"abc\"") << "<abc>F" << 0;
    QTest::newRow("unterminated quote") << QByteArray("\"a,b\nc") << "<a,b\nc>F" << 0;
    QTest::newRow("crlf") << QByteArray("a,b\r\nc\r\n") << "<a><b>T <c>T <>F" << 2;
    QTest::newRow("cr kept in quotes") << QByteArray("\"a\rb\"\n") << "<a\rb>T <>F" << 1;
    // A byte order mark is dropped only at the very start; later in the data it stays as U+FEFF.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFh1,h2\nx\xEF\xBB\xBF\n")
                                     << QStringLiteral("<h1><h2>T <x\ufeff>T <>F") << 2;
    QTest::newRow("short first row") << QByteArray("ab") << "<ab>F" << 0;
    QTest::newRow("one-byte first row") << QByteArray("a\nbc,d\n") << "<a>T <bc><d>T <>F" << 2;
    QTest::newRow("empty first line") << QByteArray("\nname,phone\n") << "<>T <name><phone>T <>F" << 2;
    // Two bytes of a mark are not a mark, and they decode as two replacement characters.
    QTest::newRow("part of a mark") << QByteArray("\xEF\xBB\nx\n")
                                    << QStringLiteral("<\ufffd\ufffd>T <x>T <>F") << 2;
    // A mark alone still gives one empty cell, while no data at all gives no cells.
    QTest::newRow("mark only") << QByteArray("\xEF\xBB\xBF") << "<>F" << 0;
    QTest::newRow("nothing") << QByteArray() << "F" << 0;
    // Bytes after a NUL are dropped up to the next comma, which still starts the next cell.
    QTest::newRow("nul byte ends the cell") << QByteArray("ab\0cd,e\n", 8) << "<ab><e>T <>F" << 1;
    QTest::newRow("utf-8") << QByteArray("\xC3\xA9,\xE4\xB8\xAD\n") << QStringLiteral("<\u00e9><\u4e2d>T <>F")
                           << 1;
}

void TestCsvHelper::readRows()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, rows);
    QFETCH(int, records);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QCOMPARE(readAll(&buffer), rows);
    StreamDevice stream(data, false);
    QCOMPARE(readAll(&stream), rows);

    // readAll left the buffer at its end; totalRecords must read from the start and consume
    // everything.
    buffer.seek(0);
    QCOMPARE(csvhelper::totalRecords(&buffer), records);
    QVERIFY(buffer.atEnd());
}

void TestCsvHelper::readErrorsRaise()
{
    // The device fails after giving "a,b": the error text becomes the exception message, a debug
    // line is logged, and cells keep the finished cell a but not the unfinished b.
    StreamDevice device("a,b");
    QStringList cells;
    QTest::ignoreMessage(QtDebugMsg, "utf8CSVRow::error:disk on fire");
    try {
        csvhelper::utf8CSVRow(cells, &device, false);
        QFAIL("no exception");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("disk on fire"));
    }
    QCOMPARE(cells, QStringList { QStringLiteral("a") });

    StreamDevice atStart("");
    QTest::ignoreMessage(QtDebugMsg, "utf8CSVRow::error:disk on fire");
    // A failure on the very first read, at the start of the data, raises too.
    QVERIFY_EXCEPTION_THROWN(csvhelper::utf8CSVRow(cells, &atStart, true), std::runtime_error);

    StreamDevice counting("\n\n");
    // totalRecords logs under its own prefix, with a trailing line feed.
    QTest::ignoreMessage(QtDebugMsg, "totalRecords::error:disk on fire\n");
    QVERIFY_EXCEPTION_THROWN(csvhelper::totalRecords(&counting), std::runtime_error);
}

void TestCsvHelper::skipShortRows_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("minCells");
    QTest::addColumn<QString>("calls"); // each call's cells and result, until the data ends

    // The one-cell x and the empty line are skipped, and so is the one-cell line after the mark;
    // the short last row e is still returned, flagged F because the data ended.
    QTest::newRow("marks and short rows") << QByteArray("x\n\na,b,c\n\xEF\xBB\xBF"
                                                        "d\n"
                                                        "e")
                                          << 2 << "<a><b><c>T <e>F";
    QTest::newRow("empty line after the header")
        << QByteArray("h1,h2\n\nab,cd\n") << 2 << "<h1><h2>T <ab><cd>T F";
    QTest::newRow("one-byte rows skipped") << QByteArray("a\nb\ncd,e\n") << 2 << "<cd><e>T F";
    QTest::newRow("one-byte rows kept") << QByteArray("x\ny\nz\n") << 1 << "<x>T <y>T <z>T F";
}

void TestCsvHelper::skipShortRows()
{
    QFETCH(QByteArray, data);
    QFETCH(int, minCells);
    QFETCH(QString, calls);

    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QStringList results;
    for (;;) {
        QStringList cells;
        const bool found = csvhelper::utf8CSVRowSkip(cells, &buffer, minCells);
        results << shown(cells, found);
        if (!found)
            break;
    }
    QCOMPARE(results.join(QLatin1Char(' ')), calls);
}

void TestCsvHelper::header()
{
    const QHash<QString, int> h = csvhelper::toHeader({ "name", "phone", "name" });
    // A duplicated name maps to its last position.
    QCOMPARE(h.value("name"), 2);
    const QStringList row { "n0", "p", "n2" };
    QCOMPARE(csvhelper::getCell(h, row, "name", "-"), QStringLiteral("n2"));
    QCOMPARE(csvhelper::getCell(h, row, "phone", "-"), QStringLiteral("p"));
    // A name not in the header, or an index past the end of the row, gives the default.
    QCOMPARE(csvhelper::getCell(h, row, "mail", "-"), QStringLiteral("-"));
    QCOMPARE(csvhelper::getCell(h, { "only" }, "phone", "-"), QStringLiteral("-"));
}

QTEST_GUILESS_MAIN(TestCsvHelper)
#include "tst_csvhelper.moc"
