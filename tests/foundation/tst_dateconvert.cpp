/*
 * Checks that second counts from 1970 or from 2001, and property-list dates stored as doubles from
 * 2001, become QDateTime values only when the result lies between the first second of year 1 and
 * the last of 9999, giving an invalid date otherwise, even at the qint64 and double limits. Each
 * case prints its result as ISO text, with "none" for an invalid date, and the zone is fixed to
 * UTC first. plistDate builds a minimal binary property list holding one date, so the reader runs
 * on real file bytes.
 */
#include "common/TestSupport.h"
#include "foundation/DateConvert.h"
#include "foundation/PlistCFType.h"

#include <QtEndian>
#include <QtTest>
#include <cstring>
#include <limits>

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

QString text(const QDateTime &date)
{
    return date.isValid() ? date.toString(Qt::ISODate) : QStringLiteral("none");
}

// A binary property list of one date holding `seconds` from 2001 as its double.
QByteArray plistDate(double seconds)
{
    // The header ends at offset 8 and the type byte sits there, so the eight value bytes take
    // offsets 9 to 16 and the offset table starts at 17.
    QByteArray bytes("bplist00\x33", 9);
    quint64 bits = 0;
    // memcpy moves the double's bit pattern into an integer unchanged, which is then written most
    // significant byte first.
    std::memcpy(&bits, &seconds, sizeof bits);
    char big[8];
    qToBigEndian(bits, big);
    bytes.append(big, 8);
    bytes.append('\x08'); // the offset table: the one object at offset 8
    QByteArray trailer(32, '\0');
    trailer[6] = 1; // offset size
    trailer[7] = 1; // reference size
    trailer[15] = 1; // one object
    trailer[31] = 17; // the offset table's place
    return bytes + trailer;
}

} // namespace

// Counts read from outside files turn into dates without overflow: what no date can hold is no
// date, whatever its size.
class TestDateConvert : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testsupport::setTimeZone("UTC"); }

    void counts_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("fromUnix");
        QTest::addColumn<QString>("from2001");
        QTest::newRow("zero") << qint64(0) << "1970-01-01T00:00:00Z"
                              << "2001-01-01T00:00:00Z";
        QTest::newRow("one before") << qint64(-1) << "1969-12-31T23:59:59Z"
                                    << "2000-12-31T23:59:59Z";
        QTest::newRow("past 32 bits") << (qint64(1) << 32) << "2106-02-07T06:28:16Z"
                                      << "2137-02-07T06:28:16Z";
        // kSecondsTo2001 is the gap between the two starting points: minus that count is 1970
        // counted from 2001 and 1939 counted from 1970, 31 years earlier.
        QTest::newRow("1970 from 2001") << -kSecondsTo2001 << "1939-01-01T00:00:00Z"
                                        << "1970-01-01T00:00:00Z";
        QTest::newRow("last second of 9999") << kLastDateUnix << "9999-12-31T23:59:59Z"
                                             << "none";
        QTest::newRow("first second of 10000") << kLastDateUnix + 1 << "none"
                                               << "none";
        QTest::newRow("last second of 9999 from 2001")
            << kLastDateUnix - kSecondsTo2001 << "9968-12-30T23:59:59Z"
            << "9999-12-31T23:59:59Z";
        // Year 1 plus those 31 years lands on 2 January of year 32, because 1970 to 2000 hold
        // eight leap days and years 1 to 31 only seven.
        QTest::newRow("first second of year 1") << kFirstDateUnix << "0001-01-01T00:00:00Z"
                                                << "0032-01-02T00:00:00Z";
        QTest::newRow("before year 1") << kFirstDateUnix - 1 << "none"
                                       << "0032-01-01T23:59:59Z";
        QTest::newRow("first second of year 1 from 2001") << kFirstDateUnix - kSecondsTo2001 << "none"
                                                          << "0001-01-01T00:00:00Z";
        QTest::newRow("largest") << kMax << "none"
                                 << "none";
        // This count plus the 2001 offset is exactly one past the largest qint64, and kMin has no
        // positive counterpart, so these rows sit on the overflow edges.
        QTest::newRow("largest less the offset") << kMax - kSecondsTo2001 + 1 << "none"
                                                 << "none";
        QTest::newRow("smallest") << kMin << "none"
                                  << "none";
        QTest::newRow("smallest plus one") << kMin + 1 << "none"
                                           << "none";
    }

    void counts()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, fromUnix);
        QFETCH(QString, from2001);
        QCOMPARE(text(g_dateFromUnix(seconds, Qt::UTC)), fromUnix);
        QCOMPARE(text(g_dateFrom2001(seconds, Qt::UTC)), from2001);
    }

    // Property-list dates are doubles from 2001: infinities, NaN and sizes beyond any calendar
    // are no date.
    void plistDates_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("zero") << 0.0 << "2001-01-01T00:00:00.000Z";
        // A negative fraction keeps its half second, so readings are not rounded to whole seconds.
        QTest::newRow("fraction") << -0.5 << "2000-12-31T23:59:59.500Z";
        QTest::newRow("past 32 bits") << 4294967296.25 << "2137-02-07T06:28:16.250Z";
        QTest::newRow("last second of 9999")
            << double(kLastDateUnix - kSecondsTo2001) << "9999-12-31T23:59:59.000Z";
        QTest::newRow("first second of 10000") << double(kLastDateUnix - kSecondsTo2001 + 1) << "none";
        // As a double the largest qint64 rounds up to 2^63, far past any date.
        QTest::newRow("largest 64-bit count") << double(kMax) << "none";
        QTest::newRow("huge") << 1e300 << "none";
        QTest::newRow("minus huge") << -1e300 << "none";
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "none";
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "none";
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "none";
    }

    void plistDates()
    {
        QFETCH(double, stored);
        QFETCH(QString, read);
        const PlistCFType date = PlistCFType::createCFPropertyList(plistDate(stored));
        QVERIFY(date.isCFDate());
        const QDateTime when = date.CFDateToDateTime(0);
        QCOMPARE(when.isValid() ? when.toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("none"), read);
    }
};

QTEST_GUILESS_MAIN(TestDateConvert)
#include "tst_dateconvert.moc"
