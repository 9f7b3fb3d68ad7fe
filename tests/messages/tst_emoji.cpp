/*
 * Checks emoji_replace, which walks a string, hands each emoji code point to a callback and
 * splices in what it returns, leaving every other character as it was. The callback here wraps the
 * code in angle brackets and counts its calls, so each expected string shows which points counted
 * as emoji and how surrogate pairs were joined.
 */
#include "messages/Emoji.h"

#include <QtTest>

namespace {

// userData, when not null, points to an int counting the emoji handed over; the code arrives as
// uppercase hex, so U+1F604 gives "<1F604>".
QString tagHandler(void *userData, QString code)
{
    if (userData)
        ++*static_cast<int *>(userData);
    return QStringLiteral("<") + code + QStringLiteral(">");
}

QString fromUcs4(uint point)
{
    // Points above U+FFFF come out as a surrogate pair, as real text holds them.
    return QString::fromUcs4(&point, 1);
}

} // namespace

class TestEmoji : public QObject {
    Q_OBJECT

private slots:
    void replace_data();
    void replace();
    void everyEmojiReplaced();
    void othersKept_data();
    void othersKept();
};

void TestEmoji::replace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("plain") << QStringLiteral("no emoji here") << QStringLiteral("no emoji here");
    QTest::newRow("private use") << QString::fromUtf16(u"a\xE415"
                                                       u"b")
                                 << QStringLiteral("a<E415>b");
    // The pair D83D DE04 is joined into the single point U+1F604 and replaced whole.
    QTest::newRow("pair") << QString::fromUtf16(u"x\xD83D\xDE04y") << QStringLiteral("x<1F604>y");
    QTest::newRow("symbols") << QString::fromUtf16(u"\x2714 and \x3030")
                             << QStringLiteral("<2714> and <3030>");
    QTest::newRow("neighbours") << QString::fromUtf16(u"\xE001\xD83C\xDF89\x203C-")
                                << QStringLiteral("<E001><1F389><203C>-");
    // A high surrogate without its low half is no emoji: the next character is not swallowed.
    QTest::newRow("lone high surrogate") << QString::fromUtf16(u"\xD83D"
                                                               u"a")
                                         << QString::fromUtf16(u"\xD83D"
                                                               u"a");
    // The high surrogate keeps its place while the private-use character after it is still
    // replaced on its own.
    QTest::newRow("high surrogate then emoji")
        << QString::fromUtf16(u"\xD83D\xE415") << QString::fromUtf16(u"\xD83D<E415>");
    QTest::newRow("high surrogate at end")
        << QString::fromUtf16(u"ab\xD83C") << QString::fromUtf16(u"ab\xD83C");
}

void TestEmoji::replace()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(emoji_replace(text, tagHandler, nullptr), expected);
}

void TestEmoji::everyEmojiReplaced()
{
    QList<uint> points;
    // The emoji set: the private-use block E000–E537 (1336 points), 44 single symbols and the
    // range 1F000–1F7FF (2048 points), 3428 in all.
    for (uint u = 0xE000; u <= 0xE537; ++u)
        points << u;
    points << 0x203C << 0x2049 << 0x2139 << 0x2194 << 0x2195 << 0x21A9 << 0x21AA << 0x231A << 0x231B << 0x23EB
           << 0x23EC << 0x23F0 << 0x23F3 << 0x24C2 << 0x25AA << 0x25AB << 0x25FB << 0x25FC << 0x25FD << 0x25FE
           << 0x2611 << 0x267B << 0x2693 << 0x26AA << 0x26AB << 0x26C5 << 0x26D4 << 0x2705 << 0x2709 << 0x270F
           << 0x2712 << 0x2714 << 0x2744 << 0x2747 << 0x274E << 0x2795 << 0x2796 << 0x2797 << 0x27B0 << 0x2934
           << 0x2935 << 0x2B1B << 0x2B1C << 0x3030;
    for (uint u = 0x1F000; u <= 0x1F7FF; ++u)
        points << u;
    QString text;
    QString expected;
    for (uint point : qAsConst(points)) {
        // A '.' after each point keeps every emoji apart, so exactly one callback call per point
        // is expected; U+203C, for one, adds "<203C>." to expected.
        text += fromUcs4(point) + QLatin1Char('.');
        expected += QStringLiteral("<%1>.").arg(QString::number(point, 16).toUpper());
    }
    int calls = 0;
    QCOMPARE(emoji_replace(text, tagHandler, &calls), expected);
    QCOMPARE(calls, points.size());
}

void TestEmoji::othersKept_data()
{
    QTest::addColumn<uint>("point");
    // Points just outside the set, such as U+2713 beside U+2714 or U+E538 after the block, stay
    // unchanged along with their neighbours.
    QTest::newRow("U+2600") << 0x2600u;
    QTest::newRow("U+2713 beside U+2714") << 0x2713u;
    QTest::newRow("U+E538 after the block") << 0xE538u;
    QTest::newRow("U+1F800") << 0x1F800u;
    QTest::newRow("U+1F900") << 0x1F900u;
    QTest::newRow("U+20000") << 0x20000u;
    QTest::newRow("U+1EFFF") << 0x1EFFFu;
}

void TestEmoji::othersKept()
{
    QFETCH(uint, point);
    const QString text = QStringLiteral("a") + fromUcs4(point) + QStringLiteral("b");
    QCOMPARE(emoji_replace(text, tagHandler, nullptr), text);
}

QTEST_GUILESS_MAIN(TestEmoji)
#include "tst_emoji.moc"
