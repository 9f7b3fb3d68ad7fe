/*
 * Tests the pair utf8mac_to, which decomposes precomposed characters, and utf8mac_from, which puts
 * them back together. observedTable rebuilds the decomposition table by passing every BMP unit
 * through utf8mac_to alone. tableAgainstQtNormalization checks that table's size and entry
 * lengths, then compares each entry with Qt's NFD, allowing for listed exclusions, literal special
 * entries, the 0x030D tonos mark and the ypogegrammeni order. Data rows pin single conversions
 * both ways, and a round trip covers every multi-unit entry.
 */
#include "foundation/Utf8Mac.h"

#include <QtTest>

namespace {

// Builds a string from raw UTF-16 units, so rows can hold lone combining marks, surrogate halves
// or a zero unit exactly as written.
QString units(std::initializer_list<ushort> list)
{
    QString s;
    for (ushort u : list)
        s.append(QChar(u));
    return s;
}

// The table as the public conversion shows it: every BMP unit that utf8mac_to changes.
QMap<ushort, QString> observedTable()
{
    QMap<ushort, QString> table;
    // Starts at 1 because a zero unit ends the conversion (see the "ends at zero" rows), and skips
    // surrogates because a lone half is no character to decompose.
    for (uint c = 1; c <= 0xFFFF; ++c) {
        if (QChar::isSurrogate(c))
            continue;
        const QString one = QString(QChar(ushort(c)));
        const QString out = utf8mac_to(one);
        // A unit the conversion leaves alone counts as having no entry.
        if (out != one)
            table.insert(ushort(c), out);
    }
    return table;
}

// Blocks that have no entry whatever NFD does: 0x2000–0x2FFF, the CJK compatibility ideographs
// 0xF900–0xFAFF and the Hangul syllables 0xAC00–0xD7A3.
bool inExcludedRange(uint c)
{
    return (c >= 0x2000 && c <= 0x2FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xAC00 && c <= 0xD7A3);
}

} // namespace

class TestUtf8Mac : public QObject {
    Q_OBJECT

private slots:
    void tableAgainstQtNormalization();
    void decompose_data();
    void decompose();
    void recompose_data();
    void recompose();
    void recomposeUndoesDecompose();
};

void TestUtf8Mac::tableAgainstQtNormalization()
{
    const QMap<ushort, QString> table = observedTable();
    // Indexed by entry length; slot 0 stays zero since entries of length 0 or above 4 fail the
    // check below.
    int byLength[5] = {};
    QSet<QString> decompositions;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        QVERIFY(it.value().size() >= 1 && it.value().size() <= 4);
        ++byLength[it.value().size()];
        decompositions.insert(it.value());
    }
    // 17 + 682 + 215 + 36 = 950, so the four length counts cover the whole table.
    QCOMPARE(table.size(), 950);
    QCOMPARE(byLength[1], 17);
    QCOMPARE(byLength[2], 682);
    QCOMPARE(byLength[3], 215);
    QCOMPARE(byLength[4], 36);
    // No two characters share a decomposition, so utf8mac_from can map each entry back to one
    // character.
    QCOMPARE(decompositions.size(), table.size());

    // Where the device's table departs from the standard on purpose.
    const QSet<uint> excluded { 0x01F8, 0x01F9, 0x0218, 0x0219, 0x021A, 0x021B, 0x021E, 0x021F, 0x0226,
        0x0227, 0x0228, 0x0229, 0x022A, 0x022B, 0x022C, 0x022D, 0x022E, 0x022F, 0x0230, 0x0231, 0x0232,
        0x0233, 0x0400, 0x040D, 0x0450, 0x045D, 0x04EC, 0x04ED, 0x0A33, 0x0A36, 0x0DDA, 0x0DDC, 0x0DDD,
        0x0DDE, 0x1026, 0x1B06, 0x1B08, 0x1B0A, 0x1B0C, 0x1B0E, 0x1B12, 0x1B3B, 0x1B3D, 0x1B40, 0x1B41,
        0x1B43, 0xFB1D };
    QCOMPARE(excluded.size(), 47);
    // Greek characters whose entry carries 0x030D where NFD has 0x0301; the recompose rows show
    // 0x03B1 0x030D giving 0x03AC while 0x03B1 0x0301 gives 0x1F71.
    const QSet<uint> tonos { 0x0344, 0x0385, 0x0386, 0x0388, 0x0389, 0x038A, 0x038C, 0x038E, 0x038F, 0x0390,
        0x03AC, 0x03AD, 0x03AE, 0x03AF, 0x03B0, 0x03CC, 0x03CD, 0x03CE, 0x03D3 };
    // Entries compared literally, because NFD leaves the character whole (0x04D8 becomes 0x018F
    // here) or decomposes it differently.
    const QHash<uint, QString> special {
        { 0x0310, units({ 0x0306, 0x0307 }) },
        { 0x04D4, units({ 0x00C6 }) },
        { 0x04D5, units({ 0x00E6 }) },
        { 0x04D8, units({ 0x018F }) },
        { 0x04D9, units({ 0x0259 }) },
        { 0x04DA, units({ 0x018F, 0x0308 }) },
        { 0x04DB, units({ 0x0259, 0x0308 }) },
        { 0x04E0, units({ 0x01B7 }) },
        { 0x04E1, units({ 0x0292 }) },
        { 0x04E8, units({ 0x019F }) },
        { 0x04E9, units({ 0x0275 }) },
        { 0x04EA, units({ 0x019F, 0x0308 }) },
        { 0x04EB, units({ 0x0275, 0x0308 }) },
        { 0x09B0, units({ 0x09AC, 0x09BC }) },
        { 0x0A5C, units({ 0x0A21, 0x0A3C }) },
        { 0x0B5F, units({ 0x0B2F, 0x0B3C }) },
        { 0x0E33, units({ 0x0E4D, 0x0E32 }) },
        { 0x0EB3, units({ 0x0ECD, 0x0EB2 }) },
        { 0x0F73, units({ 0x0F72, 0x0F71 }) },
        { 0x0F75, units({ 0x0F74, 0x0F71 }) },
        { 0x0F77, units({ 0x0FB2, 0x0F80, 0x0F71 }) },
        { 0x0F79, units({ 0x0FB3, 0x0F80, 0x0F71 }) },
        { 0x0F81, units({ 0x0F80, 0x0F71 }) },
        { 0x1FF4, units({ 0x03BF, 0x0345, 0x0301 }) },
    };

    // Every BMP character: an entry exactly where Qt's NFD decomposes it (less the exclusions),
    // holding that decomposition up to the two known departures.
    int ypogegrammeni = 0;
    for (uint c = 1; c <= 0xFFFF; ++c) {
        if (QChar::isSurrogate(c))
            continue;
        const QString one = QString(QChar(ushort(c)));
        const QString nfd = one.normalized(QString::NormalizationForm_D);
        // For 0x00E9, NFD gives e + 0x0301 inside 0x00C0..0xFB4E, so an entry is required; 0xAC00
        // also changes under NFD but lies in the Hangul range, so it must have none.
        const bool expected = special.contains(c)
            || (c >= 0x00C0 && c <= 0xFB4E && nfd != one && !inExcludedRange(c) && !excluded.contains(c));
        QVERIFY2(table.contains(ushort(c)) == expected, qPrintable(QString::number(c, 16)));
        if (!expected)
            continue;
        const QString entry = table.value(ushort(c));
        if (special.contains(c)) {
            QCOMPARE(entry, special.value(c));
            continue;
        }
        QString standard = entry;
        if (tonos.contains(c)) {
            QVERIFY(entry.contains(QChar(0x030D)));
            standard.replace(QChar(0x030D), QChar(0x0301));
        }
        // These entries put 0x0345 right after the base (0x1F82 becomes 0x03B1 0x0345 0x0313
        // 0x0300), while NFD puts it last for its higher combining class; such entries are counted
        // instead of compared, and the equivalence check below still binds them.
        if (entry.contains(QChar(0x0345))) {
            QCOMPARE(entry.at(1), QChar(0x0345));
            if (standard != nfd)
                ++ypogegrammeni;
        } else {
            QCOMPARE(standard, nfd);
        }
        // Reordered or not, the entry is canonically equivalent to the standard form.
        QVERIFY2(
            standard.normalized(QString::NormalizationForm_D) == nfd, qPrintable(QString::number(c, 16)));
    }
    // The number of entries whose only departure from NFD is where 0x0345 stands.
    QCOMPARE(ypogegrammeni, 56);
}

void TestUtf8Mac::decompose_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("e acute") << units({ 0x00E9 }) << units({ 0x0065, 0x0301 });
    QTest::newRow("A ring") << units({ 0x00C5 }) << units({ 0x0041, 0x030A });
    QTest::newRow("alpha tonos") << units({ 0x03AC }) << units({ 0x03B1, 0x030D });
    QTest::newRow("ypogegrammeni first") << units({ 0x1F82 }) << units({ 0x03B1, 0x0345, 0x0313, 0x0300 });
    QTest::newRow("schwa without standard") << units({ 0x04D8 }) << units({ 0x018F });
    QTest::newRow("unchanged") << units({ 0xAC00, 0x2126, 0xF900, 0x0218, 0x1B06, 0x0041 })
                               << units({ 0xAC00, 0x2126, 0xF900, 0x0218, 0x1B06, 0x0041 });
    QTest::newRow("already decomposed")
        << units({ 0x0065, 0x0301, 0x0041, 0x030A }) << units({ 0x0065, 0x0301, 0x0041, 0x030A });
    QTest::newRow("surrogate pair") << QString::fromUcs4(U"\U0001F600\u00e9")
                                    << QString::fromUcs4(U"\U0001F600e\u0301");
    // Output stops at the first zero unit, dropping the 0x00E9 after it.
    QTest::newRow("ends at zero") << units({ 0x00E9, 0x0000, 0x00E9 }) << units({ 0x0065, 0x0301 });
    QTest::newRow("path") << QStringLiteral("Library/SMS/Attachments/caf\u00e9 \u00fcber.jpg")
                          << QStringLiteral("Library/SMS/Attachments/cafe\u0301 u\u0308ber.jpg");
    QTest::newRow("empty") << QString() << QString();
}

void TestUtf8Mac::decompose()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(utf8mac_to(input), expected);
}

void TestUtf8Mac::recompose_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("e acute") << units({ 0x0065, 0x0301 }) << units({ 0x00E9 });
    QTest::newRow("alpha 030D") << units({ 0x03B1, 0x030D }) << units({ 0x03AC });
    QTest::newRow("alpha oxia") << units({ 0x03B1, 0x0301 }) << units({ 0x1F71 });
    QTest::newRow("ypogegrammeni first") << units({ 0x03B1, 0x0345, 0x0313, 0x0300 }) << units({ 0x1F82 });
    // Recomposition follows the table's order only: with 0x0345 last, just 0x03B1 0x0313 0x0300
    // matches 0x1F02 and the mark is left over.
    QTest::newRow("canonical order is not the entry")
        << units({ 0x03B1, 0x0313, 0x0300, 0x0345 }) << units({ 0x1F02, 0x0345 });
    QTest::newRow("lone base at end") << units({ 0x0041 }) << units({ 0x0041 });
    QTest::newRow("base then other") << units({ 0x0041, 0x0042, 0x030A })
                                     << units({ 0x0041, 0x0042, 0x030A });
    // Units that are the whole of a one-unit entry, such as 0x00C6 for 0x04D4, stay as they are.
    QTest::newRow("one-unit entries kept")
        << QStringLiteral(";\u03b9`\u00c6") << QStringLiteral(";\u03b9`\u00c6");
    QTest::newRow("ends at zero") << units({ 0x0065, 0x0301, 0x0000, 0x0065 }) << units({ 0x00E9 });
}

void TestUtf8Mac::recompose()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(utf8mac_from(input), expected);
}

void TestUtf8Mac::recomposeUndoesDecompose()
{
    const QMap<ushort, QString> table = observedTable();
    QString all;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        // Only entries longer than one unit are expected back, since one-unit targets are never
        // recomposed.
        if (it.value().size() > 1)
            all += QChar(it.key()) + QStringLiteral("/"); // a separator that no entry combines with
    }
    // The whole string is converted at once, so each recomposition must stop at its separator and
    // not reach into the next entry.
    QCOMPARE(utf8mac_from(utf8mac_to(all)), all);
}

QTEST_GUILESS_MAIN(TestUtf8Mac)
#include "tst_utf8mac.moc"
