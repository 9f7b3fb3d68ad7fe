/*
 * Checks QVCardParser at the level of raw cards, where each card is a list of properties holding a
 * name, a parameter map and undecoded value bytes. dump renders parsed cards as one comparable
 * string, and card wraps a body in BEGIN/END lines. Beyond the parse table, the tests bound the
 * run time on a dangling base64 character, compare results across C locales, recover from bad
 * lines among many cards, decode text and component values, and check the quoted-printable and
 * base64 encoders. vcard2Bytes output is also parsed back to prove that folding loses nothing.
 */
#include "contacts/formats/QVCardParser.h"

#include <QElapsedTimer>
#include <QtTest>
#include <clocale>

namespace {

// Cards as text: one card per line, properties "NAME{k=v,k=v}=value" joined by " | ", values
// printed with C escapes for bytes outside printable ASCII.
QString dump(const QList<QVCardParser::Card> &cards)
{
    QStringList lines;
    for (const auto &card : cards) {
        QStringList props;
        for (const auto &p : card) {
            QStringList params;
            // The expected rows list parameters in sorted key order, which is the order this
            // iteration yields them.
            for (auto it = p.params.cbegin(); it != p.params.cend(); ++it)
                params << it.key() + QLatin1Char('=') + it.value();
            QString value;
            for (const char c : p.value) {
                const unsigned char b = static_cast<unsigned char>(c);
                // Bytes 0x20 to 0x7E print as themselves, including the backslash, and any other
                // byte prints as \x and two lowercase hex digits, so 0xC3 becomes "\xc3".
                value += (b >= 0x20 && b < 0x7F) ? QString(QLatin1Char(c))
                                                 : QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
            }
            props << p.name
                    + (params.isEmpty() ? QString() : QLatin1Char('{') + params.join(',') + QLatin1Char('}'))
                    + QLatin1Char('=') + value;
        }
        lines << props.join(QStringLiteral(" | "));
    }
    return lines.join(QLatin1Char('\n'));
}

// card("N:A") gives "BEGIN:VCARD\r\nN:A\r\nEND:VCARD\r\n". No line end is added after a body that
// already ends in \n, and an empty body gives only the BEGIN and END lines.
QByteArray card(const QByteArray &body, const char *eol = "\r\n")
{
    QByteArray out = "BEGIN:VCARD" + QByteArray(eol) + body;
    if (!body.isEmpty() && !body.endsWith('\n'))
        out += eol;
    return out + "END:VCARD" + eol;
}

} // namespace

class TestVCardParser : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void loneBase64CharacterEndsAtOnce();
    void sameCardsInEveryLocale();
    void badLineAmongHundredCards();
    void text_data();
    void text();
    void encoders();
    void cardBytes();
};

void TestVCardParser::parse_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("one property") << QByteArray("BEGIN:VCARD\nN:Doe;John\nEND:VCARD\n") << "N=Doe;John";
    // A line starting with one blank continues the previous one, and that blank is removed.
    QTest::newRow("folded, LF") << card("NOTE:abc\n def", "\n") << "NOTE=abcdef";
    QTest::newRow("folded, CR LF") << card("NOTE:abc\r\n def") << "NOTE=abcdef";
    // Only the first blank of a folded line is removed, so the second one stays in the value.
    QTest::newRow("fold keeps further blanks") << card("NOTE:abc\r\n  def") << "NOTE=abc def";
    // Empty lines and a line holding a single space inside a card are ignored, and the second card
    // uses bare LF endings.
    QTest::newRow("empty lines change nothing") << QByteArray(
        "BEGIN:VCARD\r\n\r\nN:A\r\n \r\nTEL:1\r\nEND:VCARD\r\n\r\nBEGIN:VCARD\nN:B\n\nEND:VCARD\n")
                                                << "N=A | TEL=1\nN=B";
    QTest::newRow("blanks in the header dropped") << card("TEL ; TYPE = cell : 123") << "TEL{TYPE=cell}=123";
    // The quoted-printable value is decoded to bytes, but the charset is not applied at this
    // level.
    QTest::newRow("quoted-printable UTF-8") << card("NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:caf=C3=A9")
                                            << "NOTE{CHARSET=UTF-8,ENCODING=QUOTED-PRINTABLE}=caf\\xc3\\xa9";
    // A bare QUOTED-PRINTABLE parameter is stored with an empty value and still triggers decoding.
    QTest::newRow("bare QUOTED-PRINTABLE")
        << card("NOTE;QUOTED-PRINTABLE;CHARSET=UTF-8:=41") << "NOTE{CHARSET=UTF-8,QUOTED-PRINTABLE=}=A";
    // A trailing "=" joins the next line even though it starts flush. "=0" followed by the fold "
    // D" joins to "=0D", which decodes to a carriage return.
    QTest::newRow("quoted-printable soft break, next line flush")
        << card("NOTE;ENCODING=QUOTED-PRINTABLE:ab=\r\ncd=0\r\n D\r\nTEL:1")
        << "NOTE{ENCODING=QUOTED-PRINTABLE}=abcd\\x0d | TEL=1";
    QTest::newRow("base64") << card("PHOTO;ENCODING=b:QUJD") << "PHOTO{ENCODING=b}=ABC";
    // Missing padding is accepted, so QUI decodes to AB.
    QTest::newRow("base64 padded at line end") << card("PHOTO;ENCODING=B:QUI") << "PHOTO{ENCODING=B}=AB";
    QTest::newRow("base64 blank in a group")
        << card("PHOTO;ENCODING=BASE64:QU I=") << "PHOTO{ENCODING=BASE64}=AB";
    // The fold removes one blank and the base64 decoder skips the second.
    QTest::newRow("base64 folded") << card("PHOTO;ENCODING=b:QU\r\n  JD") << "PHOTO{ENCODING=b}=ABC";
    // Invalid base64 drops only its own property, and its neighbours survive.
    QTest::newRow("bad base64 loses its line only")
        << card("N:A\r\nPHOTO;ENCODING=b:Q!JD\r\nTEL:1") << "N=A | TEL=1";
    // "TYPE=" with an empty value drops the line, while a doubled semicolon yields a parameter
    // named ";" with an empty value.
    QTest::newRow("empty parameter value loses its line only")
        << card("N:A\r\nTEL;TYPE=:1\r\nTEL;;:2\r\nTEL:3") << "N=A | TEL{;=}=2 | TEL=3";
    QTest::newRow("escaped semicolon in a parameter")
        << card("X-A;P=a\\;b;Q=c\\\\d:v") << "X-A{P=a;b,Q=c\\d}=v";
    QTest::newRow("quoted parameter value") << card("ADR;LABEL=\"1 Main St: Flat 2;x\";TYPE=home:;;1 Main St")
                                            << "ADR{LABEL=1 Main St: Flat 2;x,TYPE=home}=;;1 Main St";
    QTest::newRow("repeated parameter keeps all")
        << card("TEL;TYPE=home;TYPE=voice,pref:1") << "TEL{TYPE=home,voice,pref}=1";
    // Long headers that name bare parameters again and again: each is kept once, beside the
    // values of named ones, and the last encoding named still counts.
    QByteArray bare = "X-A";
    for (int i = 0; i < 300; ++i)
        bare += ";P" + QByteArray::number(i % 7) + (i == 100 ? ";P3=v" : "");
    QTest::newRow("bare parameters repeated") << card(bare + ";Q:x")
                                              << "X-A{P0=,P1=,P2=,P3=v,P4=,P5=,P6=,Q=}=x";
    // Each repetition names b and QUOTED-PRINTABLE as bare encodings. The final ;B makes the first
    // property decode as base64 (ABC), and in the second property the last encoding named is
    // QUOTED-PRINTABLE, so =41 decodes to A.
    QByteArray encodings = "PHOTO";
    for (int i = 0; i < 100; ++i)
        encodings += ";X;b;QUOTED-PRINTABLE";
    QTest::newRow("bare encodings repeated, the last counts")
        << card(encodings + ";B:QUJD\r\n" + encodings + ";x:=41")
        << "PHOTO{B=,QUOTED-PRINTABLE=,X=,b=}=ABC | PHOTO{QUOTED-PRINTABLE=,X=,b=,x=}=A";
    QTest::newRow("doubled semicolon") << card("TEL;;TYPE=cell:1") << "TEL{;TYPE=cell}=1";
    QTest::newRow("equals after equals") << card("X-A;P==b:v") << "X-A{P==b}=v";
    // BEGIN and END are matched in any case, while property names keep the case they were written
    // in.
    QTest::newRow("BEGIN and END in any case") << QByteArray("begin:vcard\r\nn:A\r\nend:vcard\r\n") << "n=A";
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF") + card("N:A") << "N=A";
    QTest::newRow("outside a card dropped") << QByteArray("N:X\r\n") + card("N:A") + "TEL:9\r\n"
                                            << "N=A";
    QTest::newRow("line without colon dropped") << card("garbage\r\nN:A") << "N=A";
    // A card cut off without END or a final line end still yields its property.
    QTest::newRow("value without line end") << QByteArray("BEGIN:VCARD\r\nN:A") << "N=A";
    QTest::newRow("nothing") << QByteArray() << "";
    // Quirks of address books' own exports.
    QTest::newRow("soft break before an empty line ends the value") << card(
        "ORG;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C3=91=\r\n=C3=91=\r\n\r\nCATEGORIES:My Contacts")
        << "ORG{CHARSET=UTF-8,ENCODING=QUOTED-PRINTABLE}=\\xc3\\x91\\xc3\\x91 | CATEGORIES=My Contacts";
    // A soft break never takes END:VCARD as its continuation, even when the second card ends in
    // lowercase without a line end.
    QTest::newRow("soft break never takes in the card's end")
        << QByteArray("BEGIN:VCARD\r\nNOTE;ENCODING=QUOTED-PRINTABLE:ab=\r\nEND:VCARD\r\n"
                      "BEGIN:VCARD\r\nN;ENCODING=QUOTED-PRINTABLE:B=\r\nend:vcard")
        << "NOTE{ENCODING=QUOTED-PRINTABLE}=ab\nN{ENCODING=QUOTED-PRINTABLE}=B";
    // The soft break joins =0D and =0A into one CR LF pair inside the value.
    QTest::newRow("soft break inside an escaped line break")
        << card("NOTE;ENCODING=QUOTED-PRINTABLE:a=0D=\r\n=0Ab\r\nTEL;WORK;VOICE:1")
        << "NOTE{ENCODING=QUOTED-PRINTABLE}=a\\x0d\\x0ab | TEL{VOICE=,WORK=}=1";
    QTest::newRow("folded base64 ended by an empty line")
        << card("PHOTO;ENCODING=BASE64;JPEG:QUJD\r\n REVG\r\n\r\nTEL;CELL;PREF:1")
        << "PHOTO{ENCODING=BASE64,JPEG=}=ABCDEF | TEL{CELL=,PREF=}=1";
    QTest::newRow("empty base64 value, empty lines after")
        << card("KEY;X509;ENCODING=BASE64:\r\n\r\n\r\nEMAIL;PREF;INTERNET:a@b")
        << "KEY{ENCODING=BASE64,X509=}= | EMAIL{INTERNET=,PREF=}=a@b";
    QTest::newRow("lines ended by CR CR LF")
        << QByteArray("BEGIN:VCARD\r\r\nN:A\r\r\nTEL;type=CELL:1\r\r\nEND:VCARD\r\r\n")
        << "N=A | TEL{type=CELL}=1";
    QTest::newRow("quoted type list, value with colon and semicolon")
        << card("TEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+1-418-555-0102;ext=102")
        << "TEL{PREF=1,TYPE=work,voice,VALUE=uri}=tel:+1-418-555-0102;ext=102";
    QTest::newRow("8bit bytes kept") << card("N;ENCODING=8BIT:\xff\x80") << "N{ENCODING=8BIT}=\\xff\\x80";
}

void TestVCardParser::parse()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    QCOMPARE(dump(QVCardParser().parse(input)), expected);
}

void TestVCardParser::loneBase64CharacterEndsAtOnce()
{
    QElapsedTimer timer;
    timer.start();
    // QUJDQ leaves one character after a full base64 group, and that dangling character must be
    // dropped quickly instead of stalling the parse.
    const auto cards = QVCardParser().parse(card("PHOTO;ENCODING=b:QUJDQ\r\nTEL:1"));
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(dump(cards), QStringLiteral("PHOTO{ENCODING=b}=ABC | TEL=1"));
}

void TestVCardParser::sameCardsInEveryLocale()
{
    // Bytes above 0x7F in headers and values: UTF-8 names and a Latin-1 byte.
    const QByteArray input = card("X-\xc3\xa9T\xa0;P\xc3\xa9=v\xa0 w:\xa0 \xc3\xa9t\xc3\xa9\r\nN:\x85x");
    // The current locale is copied into a std::string because later setlocale calls may overwrite
    // the buffer it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    QStringList dumps;
    for (const char *locale : { "C", "C.UTF-8", "en_US.ISO-8859-1" }) {
        // The loop does not check whether setlocale succeeded, and the dumps are compared in every
        // case.
        std::setlocale(LC_ALL, locale);
        dumps << dump(QVCardParser().parse(input));
    }
    std::setlocale(LC_ALL, before.c_str());
    const auto cards = QVCardParser().parse(input);
    QCOMPARE(cards.size(), 1);
    // Header bytes map one to one onto Latin-1 characters, so toLatin1 restores exactly the bytes
    // written.
    QCOMPARE(cards[0][0].name.toLatin1(), QByteArray("X-\xc3\xa9T\xa0"));
    // The ASCII space in "v\xa0 w" is dropped, but 0xA0 is not treated as a blank.
    QCOMPARE(cards[0][0].params.value(QString::fromLatin1("P\xc3\xa9")).toLatin1(), QByteArray("v\xa0w"));
    QCOMPARE(cards[0][0].value, QByteArray("\xa0 \xc3\xa9t\xc3\xa9"));
    QCOMPARE(cards[0][1].value, QByteArray("\x85x"));
    QCOMPARE(dumps[1], dumps[0]);
    QCOMPARE(dumps[2], dumps[0]);
}

void TestVCardParser::badLineAmongHundredCards()
{
    QByteArray input;
    for (int i = 0; i < 100; ++i) {
        // Card 50 alone gains an empty TYPE and an invalid PHOTO. Both lines must be dropped while
        // all 100 cards keep N and their own TEL.
        input += card("N:Person " + QByteArray::number(i)
            + (i == 50 ? "\r\nTEL;TYPE=:bad\r\nPHOTO;B:@@@@" : "") + "\r\nTEL:" + QByteArray::number(i));
    }
    const auto cards = QVCardParser().parse(input);
    QCOMPARE(cards.size(), 100);
    for (int i = 0; i < 100; ++i) {
        QCOMPARE(cards[i].size(), 2);
        QCOMPARE(cards[i][1].value, QByteArray::number(i));
    }
}

void TestVCardParser::text_data()
{
    // text() gives the whole decoded value, and values() splits it at unescaped semicolons and
    // drops an empty last part.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("components") << QByteArray("X:a\\;b;c") << "a;b;c" << QStringList { "a;b", "c" };
    QTest::newRow("empty last part left out")
        << QByteArray("X:a;;b;") << "a;;b;" << QStringList { "a", "", "b" };
    // ";" splits into one empty part, because the empty last part is dropped.
    QTest::newRow("single semicolon") << QByteArray("X:;") << ";" << QStringList { "" };
    QTest::newRow("escapes undone") << QByteArray("X:a\\nb\\, c\\\\d\\Ne") << "a\nb, c\\d\ne"
                                    << QStringList { "a\nb, c\\d\ne" };
    QTest::newRow("UTF-8 without charset") << QByteArray("X:caf\xc3\xa9") << QString::fromUtf8("caf\xc3\xa9")
                                           << QStringList { QString::fromUtf8("caf\xc3\xa9") };
    QTest::newRow("Latin-1 when not UTF-8") << QByteArray("X:caf\xe9") << QString::fromUtf8("caf\xc3\xa9")
                                            << QStringList { QString::fromUtf8("caf\xc3\xa9") };
    QTest::newRow("named charset, any case")
        << QByteArray("X;charset=ISO-8859-7:\xe1") << QString::fromUtf8("\xce\xb1")
        << QStringList { QString::fromUtf8("\xce\xb1") };
    // With an unknown charset the bytes are decoded as UTF-8, giving é.
    QTest::newRow("unknown charset") << QByteArray("X;CHARSET=nope:\xc3\xa9") << QString::fromUtf8("\xc3\xa9")
                                     << QStringList { QString::fromUtf8("\xc3\xa9") };
    QTest::newRow("empty") << QByteArray("X:") << "" << QStringList();
}

void TestVCardParser::text()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, text);
    QFETCH(QStringList, values);
    const auto cards = QVCardParser().parse(card(line));
    QCOMPARE(cards.size(), 1);
    QCOMPARE(cards[0].size(), 1);
    QCOMPARE(cards[0][0].text(), text);
    QCOMPARE(cards[0][0].values(), values);
}

void TestVCardParser::encoders()
{
    // With a limit of 0 there is no folding, and the space, "=", newline and both bytes of é are
    // escaped as =XX.
    QCOMPARE(QVCardParser::encodeQuoted("a b=c\n\xc3\xa9", 0), QByteArray("a=20b=3Dc=0A=C3=A9"));
    // With a limit of 6 each line ends in a soft "=" and the next line starts with CRLF and a
    // space.
    QCOMPARE(QVCardParser::encodeQuoted("abcdefgh", 6), QByteArray("abc=\r\n def=\r\n gh"));
    // 100 bytes make 136 base64 characters, folded after 75 of them.
    const QByteArray base64 = QVCardParser::encodeBase64(QByteArray(100, 'x'), 75);
    const QList<QByteArray> lines = base64.split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QByteArray(QByteArray(100, 'x').toBase64().left(75) + '\r'));
    QCOMPARE(lines[1], QByteArray(' ' + QByteArray(100, 'x').toBase64().mid(75)));
    // The second line holds 136 - 75 = 61 characters after its leading space, 62 in all.
    QCOMPARE(lines[1].size(), 62);
}

void TestVCardParser::cardBytes()
{
    QVCardParser::_Property n;
    n.name = QStringLiteral("N");
    n.params.insert(QStringLiteral("CHARSET"), QStringLiteral("UTF-8"));
    n.value = "x;y";
    QCOMPARE(
        QVCardParser::vcard2Bytes({ n }), QByteArray("BEGIN:VCARD\r\nN;CHARSET=UTF-8:x;y\r\nEND:VCARD\r\n"));

    // Folding: no line over 75 octets, never inside a UTF-8 sequence or a "=XX", and unfolded
    // back to the same value.
    QVCardParser::_Property note;
    note.name = QStringLiteral("NOTE");
    // Each repeat is 9 bytes (é 2, 中 3, "=A0x" 4), so the value is 360 bytes and has to be folded
    // several times.
    note.value = QString(QStringLiteral("\u00e9\u4e2d=A0x").repeated(40)).toUtf8();
    const QByteArray bytes = QVCardParser::vcard2Bytes({ note });
    for (const QByteArray &line : bytes.split('\n')) {
        // split('\n') leaves the \r on each line, so a line of 75 octets is 76 bytes here.
        QVERIFY(line.size() <= 76);
        QVERIFY(QString::fromUtf8(line).toUtf8() == line);
        // The value contains literal "=A0", so a line ending in "=" or "=A" would mean the folding
        // cut through an "=XX" sequence.
        QVERIFY(!line.endsWith("=\r") && !line.endsWith("=A\r"));
    }
    const auto cards = QVCardParser().parse(bytes);
    QCOMPARE(cards.size(), 1);
    // Parsing the written bytes must give back the original value, byte for byte.
    QCOMPARE(cards[0][0].value, note.value);
}

QTEST_GUILESS_MAIN(TestVCardParser)
#include "tst_vcardparser.moc"
