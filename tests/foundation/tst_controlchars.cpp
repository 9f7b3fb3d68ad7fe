/*
 * Table-driven checks of controlchars::stripped: each row gives an input, the result expected with
 * line breaks kept and the result expected with them dropped, and the call with no mode must match
 * the keeping form. The rows pin down which characters go. NUL, the other C0 controls and DEL are
 * always removed. CR and LF are removed only under Drop. Tab is never removed, and neither are C1,
 * no-break space, line separator, emoji or markup.
 */
#include "foundation/ControlChars.h"

#include <QtTest>

using controlchars::LineBreaks;

class TestControlChars : public QObject {
    Q_OBJECT

private slots:
    void stripped_data();
    void stripped();
};

void TestControlChars::stripped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("keepingBreaks");
    QTest::addColumn<QString>("droppingBreaks");

    QTest::newRow("plain") << "abc"
                           << "abc"
                           << "abc";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    // The explicit length keeps the embedded NUL, where a plain literal would stop.
    QTest::newRow("nul inside") << QString::fromUtf16(u"a\0b", 3) << "ab"
                                << "ab";
    QTest::newRow("nul only") << QString(QChar(0)) << ""
                              << "";
    QTest::newRow("every other C0 and DEL")
        << QStringLiteral("\x01x\x07\x08\x0b\x0c\x0e\x1b\x1f\x7fy") << "xy"
        << "xy";
    QTest::newRow("tab stays") << "a\tb"
                               << "a\tb"
                               << "a\tb";
    QTest::newRow("line breaks") << "a\r\nb\rc\nd"
                                 << "a\r\nb\rc\nd"
                                 << "abcd";
    // U+0080 is a C1 control and stays, so only C0 and DEL count as removable here.
    QTest::newRow("printable neighbours stay")
        << QStringLiteral(" ~\u0080\u00a0\u2028") << QStringLiteral(" ~\u0080\u00a0\u2028")
        << QStringLiteral(" ~\u0080\u00a0\u2028");
    QTest::newRow("emoji and markup")
        << QStringLiteral("<b>\U0001F600</b>&amp;") << QStringLiteral("<b>\U0001F600</b>&amp;")
        << QStringLiteral("<b>\U0001F600</b>&amp;");
}

void TestControlChars::stripped()
{
    QFETCH(QString, text);
    QFETCH(QString, keepingBreaks);
    QFETCH(QString, droppingBreaks);
    QCOMPARE(controlchars::stripped(text), keepingBreaks);
    QCOMPARE(controlchars::stripped(text, LineBreaks::Keep), keepingBreaks);
    QCOMPARE(controlchars::stripped(text, LineBreaks::Drop), droppingBreaks);
}

QTEST_GUILESS_MAIN(TestControlChars)
#include "tst_controlchars.moc"
