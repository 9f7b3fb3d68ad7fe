/*
 * Checks how vCards become contacts, by comparing each contact's text from
 * contacttext::contactText with an expected string. fromCard wraps a property body in a version
 * 3.0 card, parses it with QVCardParser and converts the first card with
 * VCardImport::contactFromCard. readAll drives a VCardImport reader through initialize,
 * hasNext/nextContact and uninitialize, and turns a thrown error into the result. The card table
 * is also rerun in child processes under several hash seeds. Files come from a Python peer script
 * and are written into the temporary directory m_dir, which all the file tests share.
 */
#include "ContactText.h"
#include "common/TestSupport.h"
#include "contacts/formats/VCardImport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns a default-constructed contact when the parser yields no card, so a body the parser
// rejects compares as the text of an empty contact.
pim::_Contact fromCard(const QByteArray &body)
{
    // Properties in a multi-line body must already be joined by CRLF, because only the closing
    // CRLF before END is added here.
    const auto cards = QVCardParser().parse("BEGIN:VCARD\r\nVERSION:3.0\r\n" + body + "\r\nEND:VCARD\r\n");
    return cards.isEmpty() ? pim::_Contact() : VCardImport::contactFromCard(cards.first());
}

// The contacts of a file, or the error that refused it.
QStringList readAll(const QString &path)
{
    VCardImport reader;
    // initialize reports failure by throwing std::runtime_error, and the message becomes the only
    // list entry, so expected errors compare in the same way as expected contacts.
    try {
        reader.initialize(path);
    } catch (const std::runtime_error &e) {
        return { QString::fromUtf8(e.what()) };
    }
    QStringList contacts;
    // total is taken before reading starts, so a reader whose count disagrees with what it
    // delivers shows up below.
    const int total = reader.total();
    while (reader.hasNext())
        contacts << contacttext::contactText(reader.nextContact());
    reader.uninitialize();
    // A mismatch appends a visible marker: a total of 3 with two contacts read gives the two
    // contact texts followed by "<total 3>", and the comparison fails.
    if (contacts.size() != total)
        contacts << QStringLiteral("<total %1>").arg(total);
    return contacts;
}

// Builds the expected text of the photo in the peer's files: bytes 0 to 255 three times, 768 bytes
// in all, prefixed "b:" and passed through QString::fromUtf8, so invalid sequences are replaced
// just as they are for the photo read from the file.
QString photoText()
{
    QByteArray photo;
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 256; ++b)
            photo += char(b);
    return QStringLiteral("b:") + QString::fromUtf8(photo);
}

} // namespace

// Each row of the data functions runs the matching test once. The child processes started by
// sameCodesUnderEveryHashSeed run only the card function, chosen by name on their command line.
class TestVCardImport : public QObject {
    Q_OBJECT

private slots:
    void card_data();
    void card();
    void sameCodesUnderEveryHashSeed();
    void dates_data();
    void dates();
    void filesWrittenByVobject_data();
    void filesWrittenByVobject();
    void fileErrors();

private:
    // Created when the test object is constructed and removed with it. Each file test writes its
    // .vcf files here under names derived from the row.
    QTemporaryDir m_dir;
};

// Each expected string starts with the display name and has one "|" segment per entity, written as
// the entity number, a colon and numbered values, exactly as contactText renders them.
void TestVCardImport::card_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("contact");

    // The display name is put together as prefix, given, middle, family, suffix:
    // N:Doe;John;Q;Dr.;Jr. becomes "Dr. John Q Doe Jr.".
    QTest::newRow("name parts") << QByteArray("N:Doe;John;Q;Dr.;Jr.")
                                << "Dr. John Q Doe Jr.|1:1=Dr. John Q Doe Jr.,2=John,3=Doe,4=Q,5=Dr.,6=Jr.";
    QTest::newRow("family name only") << QByteArray("N:Doe") << "Doe|1:1=Doe,3=Doe";
    // The escaped semicolon stays inside the family name, and FN:x is ignored because N names a
    // person.
    QTest::newRow("escaped semicolon in a name") << QByteArray("N:O'Brien\\; Jr;Ann;;;\r\nFN:x")
                                                 << "Ann O'Brien; Jr|1:1=Ann O'Brien; Jr,2=Ann,3=O'Brien; Jr";
    // An N whose parts are all empty falls back to FN, which then fills both name fields.
    QTest::newRow("formatted name when N names nobody") << QByteArray(
        "N:;;;;\r\nFN:Acme Support\r\nTEL:1") << "Acme Support|1:1=Acme Support,2=Acme Support|3:1=1,2=2";
    QTest::newRow("formatted name without N") << QByteArray("FN:Solo") << "Solo|1:1=Solo,2=Solo";
    // A company's card, known by its own marks, is the nameless contact of the company.
    QTest::newRow("company card: N names nobody, FN is the organization")
        << QByteArray("N:;;;;\r\nFN:Smith\\, Jones\r\nORG:Smith\\, Jones;Ovens\r\nTEL:1")
        << "|1:|3:1=1,2=2|10:1=Smith, Jones,5=Ovens";
    // With no N at all, an FN equal to ORG still makes the contact nameless and leaves only the
    // organization.
    QTest::newRow("company card without N")
        << QByteArray("FN:Corner Bakery\r\nORG:Corner Bakery") << "|10:1=Corner Bakery";
    // Shown as the company or not, a formatted name other than the organization's is the only name
    // the card holds.
    QTest::newRow("shown as the company, formatted name another")
        << QByteArray("N:;;;;\r\nFN:John Smith\r\nORG:Acme\r\nX-ABShowAs:COMPANY")
        << "John Smith|1:1=John Smith,2=John Smith|10:1=Acme";
    // An FN that differs from ORG is kept as the person's name beside the organization.
    QTest::newRow("formatted name other than the organization")
        << QByteArray("N:;;;;\r\nFN:Dana\r\nORG:Corner Bakery") << "Dana|1:1=Dana,2=Dana|10:1=Corner Bakery";
    QTest::newRow("nameless") << QByteArray("TEL:1") << "|3:1=1,2=2";
    // Phone entities keep the card's order, while of two nicknames only the last, b, remains.
    QTest::newRow("phones in order, one nickname")
        << QByteArray("TEL:1\r\nTEL:2\r\nNICKNAME:a\r\nNICKNAME:b") << "|3:1=1,2=2|3:1=2,2=2|5:1=b";
    // TYPE values and parameter names are matched case-insensitively and may come as comma lists,
    // as repeated TYPE parameters or as bare parameters such as HOME;FAX. An untyped number gets
    // the same code as cell.
    QTest::newRow("phone types") << QByteArray(
        "TEL;TYPE=cell:1\r\nTEL;TYPE=CELL:2\r\nTEL;TYPE=home:3\r\nTEL:4\r\nTEL;TYPE=home,voice:5\r\n"
        "TEL;HOME;FAX:6\r\nTEL;TYPE=work;TYPE=fax:7\r\ntel;type=PAGER:8\r\nTEL;TYPE=fax:9\r\n"
        "TEL;TYPE=work,voice,pref:10\r\nTEL;TYPE=isdn:11\r\nTEL;TYPE=car:12")
                                 << "|3:1=1,2=2|3:1=2,2=2|3:1=3,2=1|3:1=4,2=2|3:1=5,2=1|3:1=6,2=5|3:1=7,2=4|"
                                    "3:1=8,2=6|3:1=9,2=13|3:1=10,2=3|"
                                    "3:1=11,2=11|3:1=12,2=9";
    // A property and the X-ABLabel in its item group are paired, and group names are compared
    // case-insensitively (item1 and ITEM1). A bracketed label maps to a type code, while a plain
    // label such as Cottage is kept as the text of a custom type coded 0.
    QTest::newRow("labels of item groups") << QByteArray(
        "item1.TEL:1\r\nITEM1.X-ABLABEL:_$!<Main>!$_\r\nitem2.TEL;type=CELL:2\r\nitem2.X-ABLabel:Cottage\r\n"
        "item3.URL:u\r\nitem3.X-ABLabel:_$!<HomePage>!$_\r\nitem4.EMAIL:e\r\nitem4.X-ABLabel:_$!<Other>!$_"
        "\r\n"
        "item5.X-ABDATE:2001-02-03\r\nitem5.X-ABLabel:_$!<Anniversary>!$_\r\n"
        "item6.X-ABRELATEDNAMES:Mum\r\nitem6.X-ABLabel:_$!<Mother>!$_")
                                           << "|3:1=1,2=12|3:1=2,2=0,3=Cottage|4:1=e,2=0|6:1=2001-02-03T00:"
                                              "00:00.000,2=1|11:1=Mum,2=8|13:1=u,2=1";
    // INTERNET alone gets the same code as home, and INTERNET,WORK takes the work code.
    QTest::newRow("e-mail types") << QByteArray(
        "EMAIL;TYPE=internet:a\r\nEMAIL;TYPE=INTERNET,WORK:b\r\nEMAIL;TYPE=home:c")
                                  << "|4:1=a,2=1|4:1=b,2=2|4:1=c,2=1";
    // The full address is street, then "city, region postcode", then country, each on its own
    // line, and missing parts leave no blank lines. The unknown type intl gets 0, like an untyped
    // address.
    QTest::newRow("address parts") << QByteArray(
        "ADR;TYPE=home:;;1 Main St;Springfield;ON;K1A 0B1;Canada\r\nADR;TYPE=intl:;;x;y\r\nADR:;;Only")
                                   << "|12:1=1 Main St\nSpringfield, ON K1A 0B1\nCanada,2=1,4=1 Main "
                                      "St,7=Springfield,8=ON,9=K1A 0B1,10=Canada|"
                                      "12:1=x\ny,2=0,4=x,7=y|12:1=Only,2=0,4=Only";
    // The post-office box and extended address go before the street, one per line, and an escaped
    // \n inside the extended address becomes a real line break.
    QTest::newRow("post-office box and extended address kept as street lines")
        << QByteArray("ADR;TYPE=work:PO Box 7;Suite 100;222 Broadway;New York;NY;98765;USA\r\n"
                      "ADR:;12 Long Road\\nFlat 3\\, Hilltown;;;;;\r\nADR;TYPE=home:Box 9;;Mill Lane")
        << "|12:1=PO Box 7\nSuite 100\n222 Broadway\nNew York, NY 98765\nUSA,2=2,4=PO Box 7\nSuite 100\n222 "
           "Broadway,7=New York,8=NY,9=98765,10=USA|"
           "12:1=12 Long Road\nFlat 3, Hilltown,2=0,4=12 Long Road\nFlat 3, Hilltown|"
           "12:1=Box 9\nMill Lane,2=1,4=Box 9\nMill Lane";
    // Several types on one line: the first the card names that means something.
    QTest::newRow("types taken in the card's order")
        << QByteArray("URL;TYPE=home,work,blog:u\r\nX-IM;TYPE=aim,msn,skype:i\r\nX-REL;TYPE=father,mother:r\r\n"
                      "URL;TYPE=pref,blog;TYPE=home:v\r\nX-IM;TYPE=xmpp,qq,icq:j")
        << "|8:1=i,2=1,5=1|8:1=j,2=1,5=5|11:1=r,2=5|13:1=u,2=4|13:1=v,2=2";
    // TITLE and ORG land in one organization entity even though TITLE comes first. The escaped
    // comma stays in the company name, and the second ORG component becomes field 5.
    QTest::newRow("organization and title share one")
        << QByteArray("TITLE:Boss\r\nORG:Acme\\, Inc.;Sales") << "|10:1=Acme, Inc.,4=Boss,5=Sales";
    // The unrecognised type netmetting and xmpp give the same first two fields but differ in
    // whether field 5 is written.
    QTest::newRow("instant messaging")
        << QByteArray("X-IM;TYPE=netmetting:a\r\nX-IM;TYPE=xmpp:b") << "|8:1=a,2=1,5=9|8:1=b,2=1";
    // Extended, basic and year-less birthdays are all parsed, and a year-less date is stored in
    // 1604. The anniversary and other event types give different codes.
    QTest::newRow("dates")
        << QByteArray(
               "BDAY:1980-01-31\r\nBDAY:19800131\r\nBDAY:--0131\r\nX-EVENT;TYPE=anniversary:2000-05-06\r\n"
               "X-EVENT;TYPE=other:2000-05-07")
        << "|6:1=1980-01-31T00:00:00.000,2=3|6:1=1980-01-31T00:00:00.000,2=3|6:1=1604-01-31T00:00:00.000,2=3|"
           "6:1=2000-05-06T00:00:00.000,2=1|6:1=2000-05-07T00:00:00.000,2=0";
    // The escaped comma keeps "Friends, Close" as one group, NOTE escapes become a newline and a
    // comma, and an untyped X-REL gets 0.
    QTest::newRow("group, note and relations")
        << QByteArray("CATEGORIES:Friends\\, Close\r\nNOTE:a\\nb\\, "
                      "c\r\nX-REL;TYPE=dompartner:P\r\nX-REL:Q\r\nURL;TYPE=blog:w")
        << "|7:2=Friends, Close|9:1=a\nb, c|11:1=P,2=4|11:1=Q,2=0|13:1=w,2=2";
    // Properties of one name sharing an ALTID are one value in other forms (another language, a
    // date as text); the same ALTID on other names, another ALTID or none keeps values apart.
    QTest::newRow("alternatives of one value")
        << QByteArray(
               "FN;ALTID=1;LANGUAGE=en:Jon Doe\r\nFN;ALTID=1;LANGUAGE=fr:Jean Dupont\r\n"
               "N;ALTID=1;LANGUAGE=en:Doe;Jon;;;\r\nN;ALTID=1;LANGUAGE=fr:Dupont;Jean;;;\r\n"
               "BDAY;ALTID=1:20160801\r\nBDAY;ALTID=1;VALUE=text:2016-08-01\r\n"
               "TEL;ALTID=1;TYPE=cell:1\r\ntel;altid=1;TYPE=home:2\r\nTEL;ALTID=2:3\r\nTEL:4\r\nTEL:5\r\n"
               "ADR;ALTID=1;LANGUAGE=en:;;1 Main St;Springfield\r\n"
               "ADR;ALTID=1;LANGUAGE=fr:;;1 rue Principale;Sprinfeld")
        << "Jon Doe|1:1=Jon Doe,2=Jon,3=Doe|3:1=1,2=2|3:1=3,2=2|3:1=4,2=2|3:1=5,2=2|"
           "6:1=2016-08-01T00:00:00.000,2=3|12:1=1 Main St\nSpringfield,2=0,4=1 Main St,7=Springfield";
    // The first form this reader understands stands for the value.
    QTest::newRow("alternatives, the first one read")
        << QByteArray(
               "N:Doe;Jon\r\nBDAY;ALTID=1;VALUE=text:circa 1800\r\nBDAY;ALTID=1:18000101\r\n"
               "BDAY;ALTID=1:18000202\r\nNOTE;ALTID=1;LANGUAGE=fr:\r\nNOTE;ALTID=1;LANGUAGE=en:Hello\r\n"
               "NOTE;ALTID=1;LANGUAGE=de:Hallo")
        << "Jon Doe|1:1=Jon Doe,2=Jon,3=Doe|6:1=1800-01-01T00:00:00.000,2=3|9:1=Hello";
    // The base64 value QUJD decodes to the three bytes ABC, which contactText shows as "b:ABC".
    QTest::newRow("photo") << QByteArray("PHOTO;ENCODING=b;TYPE=JPEG:QUJD") << "|2:15=b:ABC";
    // The quoted-printable N is decoded and read as UTF-8, while the NOTE byte 0xE9 is converted
    // from ISO-8859-1 to é.
    QTest::newRow("quoted-printable and charsets")
        << QByteArray("N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen\r\nNOTE;CHARSET=ISO-"
                      "8859-1:caf\xe9")
        << QString::fromUtf8("J\xc3\xbcrgen M\xc3\xbcller|1:1=J\xc3\xbcrgen "
                             "M\xc3\xbcller,2=J\xc3\xbcrgen,3=M\xc3\xbcller|9:1=caf\xc3\xa9");
}

void TestVCardImport::card()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, contact);
    // Runs one row of card_data through fromCard and compares the whole rendered contact text.
    QCOMPARE(contacttext::contactText(fromCard(body)), contact);
}

// The table again in processes with other hash seeds: no code may follow the order of a hash.
void TestVCardImport::sameCodesUnderEveryHashSeed()
{
    // Each child reruns this same binary with only "card" as an argument. Naming only that
    // function keeps the child from starting this test again, which would recurse.
    for (const char *seed : { "0", "1", "2", "3", "7", "42", "1234", "99999" }) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_HASH_SEED"), QString::fromLatin1(seed));
        child.setProcessEnvironment(env);
        // Merged channels put the child's whole test log into the failure message.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("card") });
        QVERIFY(child.waitForFinished(testsupport::kPatienceMs));
        // A nonzero exit means some card row rendered differently under this seed, and the seed is
        // named together with the child's output.
        QVERIFY2(child.exitCode() == 0, qPrintable(QStringLiteral("seed %1:\n").arg(QLatin1String(seed))
                                                + QString::fromUtf8(child.readAll())));
    }
}

// Rows expect the stored value as ISO date-time text when the input names a whole day, and
// otherwise the input unchanged.
void TestVCardImport::dates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored"); // a date-time as ISO text, or the text kept
    QTest::newRow("extended") << "1985-04-12" << "1985-04-12T00:00:00.000";
    QTest::newRow("basic") << "19850412" << "1985-04-12T00:00:00.000";
    QTest::newRow("with time, UTC") << "1985-04-12T00:00:00Z" << "1985-04-12T00:00:00.000";
    QTest::newRow("basic with time, UTC") << "19850412T000000Z" << "1985-04-12T00:00:00.000";
    // The zone offset is not applied, so 23:30 at -05:00 stays 23:30 on the same day.
    QTest::newRow("zone keeps the day") << "1985-04-12T23:30:00-05:00" << "1985-04-12T23:30:00.000";
    QTest::newRow("fraction with comma") << "1996-10-22T14:00:00,5Z" << "1996-10-22T14:00:00.500";
    QTest::newRow("hours and minutes, basic zone") << "20090808T1430-0500" << "2009-08-08T14:30:00.000";
    QTest::newRow("hour alone") << "20090808T14" << "2009-08-08T14:00:00.000";
    // A date with no year is stored in 1604, which also lets the leap day --0229 be valid.
    QTest::newRow("no year") << "--0412" << "1604-04-12T00:00:00.000";
    QTest::newRow("no year, extended") << "--04-12" << "1604-04-12T00:00:00.000";
    QTest::newRow("no year, leap day") << "--0229" << "1604-02-29T00:00:00.000";
    QTest::newRow("no year, with time") << "--0412T0930" << "1604-04-12T09:30:00.000";
    QTest::newRow("blanks around") << " 1985-04-12 " << "1985-04-12T00:00:00.000";
    QTest::newRow("year only stays text") << "1985" << "1985";
    QTest::newRow("year and month stay text") << "1985-04" << "1985-04";
    QTest::newRow("month only stays text") << "--04" << "--04";
    QTest::newRow("day only stays text") << "---12" << "---12";
    QTest::newRow("time only stays text") << "T1430" << "T1430";
    // February 30 names no real day, so the text is kept unchanged.
    QTest::newRow("no such day stays text") << "2001-02-30" << "2001-02-30";
    QTest::newRow("mixed separators stay text") << "1985-0412" << "1985-0412";
    QTest::newRow("free text") << "circa 1800" << "circa 1800";
}

// Every date form is kept: as a date when it names a day, else as the text written.
void TestVCardImport::dates()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    // The same text goes under BDAY and under an anniversary X-EVENT, so both import paths are
    // checked against one expectation.
    const QByteArray body = "BDAY:" + text.toUtf8() + "\r\nX-EVENT;TYPE=anniversary:" + text.toUtf8();
    const pim::_Contact c = fromCard(body);
    const QList<pim::Entity> events = c.entities.value(pim::ENTITY_EVENT);
    // Both properties must yield an event, including when the text could not be parsed as a date.
    QCOMPARE(events.size(), 2);
    for (const pim::Entity &e : events) {
        const QVariant value = e.values.value(QStringLiteral("data1"));
        QCOMPARE(value.toString(), stored);
        // A kept text equals the trimmed input, while a parsed value always renders with a time
        // part, so the two differ. For example, "1985" stored as "1985" must not be a DateTime,
        // and " 1985-04-12 " stored as "1985-04-12T00:00:00.000" must be one.
        QCOMPARE(value.type() == QVariant::DateTime, stored != text.trimmed());
    }
}

// The mode column holds the peer's mode and, after a space, an optional encoding name. The
// expected lists are shared by every encoding of one mode.
void TestVCardImport::filesWrittenByVobject_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("contacts");
    // The shared end of each 3.0 contact, with %1 replaced by the contact's index (0 to 2). The
    // note carries 150 characters of repeated "long ", a comma, a semicolon and é.
    const QString tail
        = QStringLiteral("|6:1=1980-01-31T00:00:00.000,2=3|9:1=Line one, with comma; and semicolon\nLine two "
                         "\u00e9 %1 ")
        + QStringLiteral("long ").repeated(30)
        + QStringLiteral("|10:1=Acme, Inc.,4=Engineer,5=Sales|12:1=%1 Main St\nFlat 2\n"
                         "Springfield, IL 62701\nUSA,2=1,4=%1 Main St\nFlat 2,7=Springfield,"
                         "8=IL,9=62701,10=USA|13:1=https://example.org/a,b,2=0");
    const QStringList written30 { QStringLiteral("Dr. John Doe|1:1=Dr. John Doe,2=John,3=Doe,5=Dr.|2:15=")
            + photoText() + QStringLiteral("|3:1=+1 555 0000,2=2|4:1=user0@example.org,2=2") + tail.arg(0),
        QStringLiteral("J\u00fcrgen M\u00fcller|1:1=J\u00fcrgen "
                       "M\u00fcller,2=J\u00fcrgen,3=M\u00fcller|3:1=+1 555 0001,2=1|"
                       "4:1=user1@example.org,2=2")
            + tail.arg(1),
        QStringLiteral("Ann, Marie O'Brien; Jr|1:1=Ann, Marie O'Brien; Jr,2=Ann, Marie,3=O'Brien; "
                       "Jr|3:1=+1 555 0002,2=2|"
                       "4:1=user2@example.org,2=2")
            + tail.arg(2) };
    const QStringList written21 { QStringLiteral("J\u00fcrgen M\u00fcller|1:1=J\u00fcrgen "
                                                 "M\u00fcller,2=J\u00fcrgen,3=M\u00fcller|3:1=555-1234,2=1|"
                                                 "9:1=caf\u00e9 line1\nline2 = x"),
        QStringLiteral("Ann Smith|1:1=Ann Smith,2=Ann,3=Smith|3:1=555-1234,2=1|9:1=plain") };
    QTest::newRow("vCard 3.0") << "write30" << written30;
    QTest::newRow("vCard 2.1, quoted-printable") << "write21" << written21;
    // A file saved in UTF-16 or with a UTF-8 mark reads as its byte-order mark says.
    QTest::newRow("vCard 3.0, UTF-16LE with a mark") << "write30 utf-16-le" << written30;
    QTest::newRow("vCard 3.0, UTF-16BE with a mark") << "write30 utf-16-be" << written30;
    QTest::newRow("vCard 3.0, UTF-8 with a mark") << "write30 utf-8-sig" << written30;
    QTest::newRow("vCard 2.1, quoted-printable, UTF-16LE with a mark") << "write21 utf-16-le" << written21;
    QTest::newRow("phone shape")
        << "phone"
        << QStringList { QStringLiteral("Jane Appleseed|1:1=Jane Appleseed,2=Jane,3=Appleseed|2:15=")
               + photoText()
               + QStringLiteral("|3:1=+1 555 999,2=12|3:1=+1 555 777,2=0,3=Cottage|3:1=+1 555 "
                                "123,2=2|4:1=jane@example.org,2=1|"
                                "13:1=https://jane.example.org,2=1") };
}

void TestVCardImport::filesWrittenByVobject()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, contacts);
    const QStringList args = mode.split(QLatin1Char(' ')); // the peer's mode, then its encoding
    // "write30 utf-16-le" gives the file write30-utf-16-le.vcf, so each row writes its own file in
    // m_dir.
    const QString path = m_dir.filePath(args.join(QLatin1Char('-')) + QStringLiteral(".vcf"));
    QProcess peer;
    // The peer is called as script, mode, output path, then the optional encoding.
    peer.start(testsupport::python(),
        QStringList {
            testsupport::sourceDir() + QStringLiteral("/tests/contacts/vcard_peer.py"), args.first(), path }
            + args.mid(1));
    QVERIFY(peer.waitForFinished(testsupport::kPatienceMs));
    // A failing peer shows its standard error as the message, before any reading is tried.
    QVERIFY2(peer.exitCode() == 0, peer.readAllStandardError().constData());
    // readAll returns the thrown error as a one-entry list, so a refused file fails this
    // comparison with the error text visible.
    QCOMPARE(readAll(path), contacts);
}

void TestVCardImport::fileErrors()
{
    VCardImport missing;
    try {
        // The file is never created, so initialize must throw with the system's message for a
        // missing file.
        missing.initialize(m_dir.filePath(QStringLiteral("none.vcf")));
        QFAIL("no error");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("No such file or directory"));
    }
    // After a failed initialize the reader stays empty: total is 0 and hasNext is false.
    QCOMPARE(missing.total(), 0);
    QVERIFY(!missing.hasNext());

    // A file without a card says so, rather than reading as a file of no contacts.
    for (const QByteArray &content : { QByteArray("no cards here\r\nN:Doe;Jo\r\n"), QByteArray() }) {
        // Both rounds overwrite the same empty.vcf, and each round uses a fresh reader.
        const QString path = m_dir.filePath(QStringLiteral("empty.vcf"));
        testsupport::writeFile(path, content);
        VCardImport empty;
        try {
            empty.initialize(path);
            QFAIL("no error");
        } catch (const std::runtime_error &e) {
            // Text with no BEGIN:VCARD and a zero-byte file both throw this message identifier
            // instead of yielding zero contacts.
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("IDS_VCARD_FILE_HOLDS_NO_CONTACTS"));
        }
        QCOMPARE(empty.total(), 0);
    }
}

// The generated main reads test function names from its arguments, which lets the hash-seed
// children run only card.
QTEST_GUILESS_MAIN(TestVCardImport)
#include "tst_vcardimport.moc"
