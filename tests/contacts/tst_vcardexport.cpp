/*
 * Tests VCardExport at two levels: single cards through the static cardBytes, and whole files
 * through init, write and uninit. Each file is read back by VCardImport and, through vobjectRead,
 * by the Python script vcard_peer.py, which reports each card as property names mapped to values.
 * The checks cover the 3.0 header, a formatted name on every card, escaping of backslash,
 * semicolon, comma and line breaks, folding at 75 octets, photo type detection from the bytes,
 * removal of control characters, and values holding card delimiters that must not split a card.
 * Round-trip data rows name their file after the data tag.
 */
#include "ContactText.h"
#include "common/TestSupport.h"
#include "contacts/formats/VCardExport.h"
#include "contacts/formats/VCardImport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using contacttext::contact;
using contacttext::contactText;

namespace {

// The photo bytes are a hex prefix, 300 filler bytes, and a tail holding NUL, CR LF and 0xff. The
// base64 path must therefore carry bytes that would break a text line.
const QByteArray kPhoto
    = QByteArray::fromHex("ffd8ffe000104a464946") + QByteArray(300, '\x7f') + "\x00\r\n\xff";

// vobject's reading of a file: per card, property name to its values in order (structured values
// joined by "|"), as text.
QList<QMap<QString, QStringList>> vobjectRead(const QString &path)
{
    QProcess peer;
    peer.start(testsupport::python(),
        { testsupport::sourceDir() + QStringLiteral("/tests/contacts/vcard_peer.py"), QStringLiteral("read"),
            path });
    // The run is bounded by kPatienceMs. A non-zero exit only logs stderr. Unparsable or empty
    // output gives an empty list, so a failed run shows up in the callers' size checks.
    peer.waitForFinished(testsupport::kPatienceMs);
    if (peer.exitCode() != 0)
        qWarning() << peer.readAllStandardError();
    QList<QMap<QString, QStringList>> cards;
    // The expected JSON is an array of cards. Each card is an array of lines of the form [name,
    // parameters, value], where value is a string or an array of components.
    for (const QJsonValue &card : QJsonDocument::fromJson(peer.readAllStandardOutput()).array()) {
        QMap<QString, QStringList> props;
        for (const QJsonValue &line : card.toArray()) {
            const QJsonArray parts = line.toArray();
            const QJsonValue value = parts.at(2);
            QString text = value.toString();
            // Structured values are joined with "|". For example, N components
            // ["Doe","Jon","","",""] become "Doe|Jon|||".
            if (value.isArray()) {
                QStringList items;
                for (const QJsonValue &item : value.toArray())
                    items << item.toString();
                text = items.join(QLatin1Char('|'));
            }
            // Only the TYPE parameter is kept, as a "type,type:" prefix. For example,
            // TEL;TYPE=cell:2 becomes "cell:2". Values of a repeated property are appended in file
            // order.
            const QJsonArray types = parts.at(1).toObject().value(QStringLiteral("TYPE")).toArray();
            QStringList typeList;
            for (const QJsonValue &t : types)
                typeList << t.toString();
            props[parts.at(0).toString()]
                << (typeList.isEmpty() ? text : typeList.join(',') + QLatin1Char(':') + text);
        }
        cards << props;
    }
    return cards;
}

// Reads values["data<key>"] of the index-th entity of the given type as text. A missing type,
// index or key gives an empty string through value()'s defaults. For example, (c, 12, 7, 1) reads
// data7 of the second entity of type 12.
QString entityValue(const pim::_Contact &c, int type, int key, int index = 0)
{
    return c.entities.value(type).value(index).values.value(QStringLiteral("data%1").arg(key)).toString();
}

} // namespace

class TestVCardExport : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void formattedName_data();
    void formattedName();
    void photoType_data();
    void photoType();
    void roundTrip_data();
    void roundTrip();
    void hostileValues_data();
    void hostileValues();
    void injectedCardStaysOne();
    void alternativesWrittenOnce();
    void fileErrors();

private:
    // Shared by every slot. hostileValues reuses hostile.vcf for each row, and each row overwrites
    // the last.
    QTemporaryDir m_dir;
};

void TestVCardExport::lines_data()
{
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QByteArray>("lines"); // after VERSION and FN

    QTest::newRow("nothing") << "" << QByteArray();
    QTest::newRow("name") << "John Doe|1:2=John,3=Doe" << QByteArray("N;CHARSET=UTF-8:Doe;John;;;\r\n");
    // Phone code #12 gives a bare TEL, #2 gives TYPE=cell, and #4 gives TYPE=work,fax.
    QTest::newRow("phones") << "|3:1=1,2=#12|3:1=2,2=#2|3:1=3,2=#4"
                            << QByteArray("TEL:1\r\nTEL;TYPE=cell:2\r\nTEL;TYPE=work,fax:3\r\n");
    // LF, CR LF and a lone CR each become one "\n". The ';', ',' and '\' characters each get a
    // backslash.
    QTest::newRow("note with line breaks") << "|9:1=a\nb;c\r\nd\re\\,f\\g"
                                           << QByteArray("NOTE;CHARSET=UTF-8:a\\nb\\;c\\nd\\ne\\,f\\\\g\r\n");
    // ADR has seven components: two empty ones, then street, city, two more empty ones, then
    // country. The line break in the street and the ';' in the city are escaped, and address code
    // #1 gives TYPE=home.
    QTest::newRow("address") << "|12:2=#1,4=1 Main St\nFlat 2,7=Spring;field,10=C\u00f4te"
                             << QByteArray("ADR;CHARSET=UTF-8;TYPE=home:;;1 Main St\\nFlat 2;Spring\\;field;;;"
                                           "C\xc3\xb4te\r\n");
    // TITLE is written before ORG, and ORG always has four components, with the empty ones
    // trailing.
    QTest::newRow("organization") << "Ann|10:1=Acme,4=Boss"
                                  << QByteArray("TITLE;CHARSET=UTF-8:Boss\r\nORG;CHARSET=UTF-8:Acme;;;\r\n");
    // Date code #3 becomes BDAY. Code #0 becomes X-EVENT with TYPE=other.
    QTest::newRow("dates") << "|6:1=2000-01-01,2=#3|6:1=2000-01-02,2=#0"
                           << QByteArray("BDAY:2000-01-01\r\nX-EVENT;TYPE=other:2000-01-02\r\n");
    // Every address gets "internet". Code #1 adds home, #2 adds work, and #4 adds nothing.
    QTest::newRow("e-mails")
        << "|4:1=a,2=#1|4:1=b,2=#2|4:1=c,2=#4"
        << QByteArray(
               "EMAIL;TYPE=internet,home:a\r\nEMAIL;TYPE=internet,work:b\r\nEMAIL;TYPE=internet:c\r\n");
    QTest::newRow("escaped texts") << "|5:1=a\\b\\,c|13:1=u;v,2=#9"
                                   << QByteArray(
                                          "NICKNAME;CHARSET=UTF-8:a\\\\b\\,c\r\nURL;TYPE=other:u\\;v\r\n");
    // 100 bytes encode to 136 base64 characters. The first physical line is "PHOTO;ENCODING=B:"
    // (17 characters) plus 58 = 75. The next line is a space plus 74 = 75, and the last is a space
    // plus the remaining 4. The bytes match no known image, so there is no TYPE.
    QTest::newRow("photo folded at 75") << "|2:15=b:" + QString(100, QLatin1Char('x'))
                                        << "PHOTO;ENCODING=B:" + QByteArray(100, 'x').toBase64().left(58)
            + "\r\n " + QByteArray(100, 'x').toBase64().mid(58, 74) + "\r\n "
            + QByteArray(100, 'x').toBase64().mid(132) + "\r\n";
}

void TestVCardExport::lines()
{
    QFETCH(QString, contact);
    QFETCH(QByteArray, lines);
    const pim::_Contact c = contacttext::contact(contact);
    // The whole card is compared, with CR LF line ends. FN is written even when empty, which is
    // what the "nothing" row expects.
    QCOMPARE(VCardExport::cardBytes(c),
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN;CHARSET=UTF-8:" + c.fullName.toUtf8() + "\r\n" + lines
            + "END:VCARD\r\n");
}

void TestVCardExport::formattedName_data()
{
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QByteArray>("fn");
    QTest::newRow("person") << "Ann Lee|1:2=Ann,3=Lee|10:1=Acme" << QByteArray("Ann Lee");
    // Without a full name, FN comes from the first organization that has a company name, escaped
    // like any other text. A title-only organization is skipped, and a full name of a single space
    // also falls back to the company.
    QTest::newRow("company without a name") << "|10:1=Corner Bakery,4=Owner" << QByteArray("Corner Bakery");
    QTest::newRow("company name escaped") << "|10:1=Smith\\, Jones; Ltd" << QByteArray("Smith\\, Jones\\; Ltd");
    QTest::newRow("first company with a name") << "|10:4=Clerk|10:1=Second" << QByteArray("Second");
    QTest::newRow("blank name, company") << " |10:1=Acme" << QByteArray("Acme");
    QTest::newRow("nothing") << "" << QByteArray();
}

// Every card has a formatted name: a company's card is named after the company.
void TestVCardExport::formattedName()
{
    QFETCH(QString, contact);
    QFETCH(QByteArray, fn);
    const QByteArray bytes = VCardExport::cardBytes(contacttext::contact(contact));
    QVERIFY2(bytes.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\nFN;CHARSET=UTF-8:" + fn + "\r\n"), bytes.constData());
}

void TestVCardExport::photoType_data()
{
    QTest::addColumn<QByteArray>("photo");
    QTest::addColumn<QByteArray>("header");
    // The explicit lengths keep the embedded NUL bytes, which would otherwise end the literal.
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << QByteArray("PHOTO;ENCODING=B;TYPE=PNG:");
    QTest::newRow("JPEG") << kPhoto << QByteArray("PHOTO;ENCODING=B;TYPE=JPEG:");
    QTest::newRow("GIF") << QByteArray("GIF89a\x01\0\x01\0", 10) << QByteArray("PHOTO;ENCODING=B;TYPE=GIF:");
    // Bytes that match none of the checked kinds get no TYPE parameter.
    QTest::newRow("unknown bytes") << QByteArray("not an image") << QByteArray("PHOTO;ENCODING=B:");
}

// A photo is labelled with the type its bytes have, never one it does not.
void TestVCardExport::photoType()
{
    QFETCH(QByteArray, photo);
    QFETCH(QByteArray, header);
    pim::_Contact c = contacttext::contact(QStringLiteral("P"));
    pim::Entity e;
    e.values.insert(QStringLiteral("data15"), photo);
    c.entities[pim::ENTITY_PHOTO] << e;
    const QByteArray bytes = VCardExport::cardBytes(c);
    // The CR LF before the header proves PHOTO starts its own line, and the base64 must follow it
    // directly.
    QVERIFY2(bytes.contains("\r\n" + header + photo.toBase64().left(20)), bytes.constData());
    // Parsing the card back through QVCardParser and VCardImport must give the exact original
    // bytes.
    const auto cards = QVCardParser().parse(bytes);
    QCOMPARE(VCardImport::contactFromCard(cards.value(0)).entities.value(pim::ENTITY_PHOTO).value(0).values.value(
                 QStringLiteral("data15")),
        QVariant(photo));
}

void TestVCardExport::roundTrip_data()
{
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QString>("back"); // as our import reads it back; what is left out does not survive

    // The given data1 "x" is ignored and rebuilt from the parts. data7 and data8 are not carried,
    // and the comma before "III" is gone from the rebuilt name.
    QTest::newRow("name, all parts")
        << "Dr. J\u00fcrgen Q M\u00fcller; Jr, III|1:1=x,2=J\u00fcrgen,3=M\u00fcller; "
           "Jr,4=Q,5=Dr.,6=III,7=Yur,8=Mul"
        << "Dr. J\u00fcrgen Q M\u00fcller; Jr III|1:1=Dr. J\u00fcrgen Q M\u00fcller; Jr "
           "III,2=J\u00fcrgen,3=M\u00fcller; Jr,4=Q,5=Dr.,6=III";
    // Codes 0, 8, 10, 12 and 19 come back as 2, and the others come back unchanged. For example,
    // #19 with "Label" becomes 2=2 and the label is dropped.
    QTest::newRow("phone codes")
        << "P|3:1=+1 (555) "
           "0,2=#0|3:1=1,2=#1|3:1=2,2=#2|3:1=3,2=#3|3:1=4,2=#4|3:1=5,2=#5|3:1=6,2=#6|3:1=8,2=#8|"
           "3:1=9,2=#9|3:1=10,2=#10|3:1=11,2=#11|3:1=12,2=#12|3:1=13,2=#13|3:1=19,2=#19,3=Label"
        << "P|1:1=P,2=P|3:1=+1 (555) "
           "0,2=2|3:1=1,2=1|3:1=2,2=2|3:1=3,2=3|3:1=4,2=4|3:1=5,2=5|3:1=6,2=6|3:1=8,2=2|3:1=9,2=9|"
           "3:1=10,2=2|3:1=11,2=11|3:1=12,2=2|3:1=13,2=13|3:1=19,2=2";
    // Codes #0, #1 and #4 all come back as 1. Only #2 stays 2.
    QTest::newRow("e-mail codes") << "E|4:1=a@x,2=#0|4:1=b@x,2=#1|4:1=c@x,2=#2|4:1=d@x,2=#4"
                                  << "E|1:1=E,2=E|4:1=a@x,2=1|4:1=b@x,2=1|4:1=c@x,2=2|4:1=d@x,2=1";
    // The photo's data4 and the group's code #3 are dropped, and the CR LF in the note comes back
    // as LF.
    QTest::newRow("photo, nickname, group, note") << "N|2:15=b:\u00ff\u00d8 photo,4=hash|5:1=Nick\u00e9\\, "
                                                     "\"q\"|7:1=#3,2=Friends\\, close; all|9:1=Line "
                                                     "1\r\nLine 2\\; x\\, y"
                                                  << "N|1:1=N,2=N|2:15=b:\u00ff\u00d8 photo|5:1=Nick\u00e9, "
                                                     "\"q\"|7:2=Friends, close; all|9:1=Line 1\nLine "
                                                     "2\\; x, y";
    // Dates come back with a midnight time part. The labelled code #0 comes back as 0 with its
    // label dropped.
    QTest::newRow("dates")
        << "D|6:1=1980-01-31,2=#3|6:1=2001-02-03,2=#1|6:1=2002-03-04,2=#0,3=Wedding"
        << "D|1:1=D,2=D|6:1=1980-01-31T00:00:00.000,2=3|6:1=2001-02-03T00:00:00.000,2=1|6:1=2002-03-"
           "04T00:00:00.000,2=0";
    // IM data2 comes back as 1 whether it was 2 or absent. Protocol #0 with the custom name "Mine"
    // comes back with no protocol at all.
    QTest::newRow("instant messaging")
        << "I|8:1=h1,2=#2,5=#9|8:1=h2,5=#11|8:1=h3,5=#0,6=Mine|8:1=h4,5=#1"
        << "I|1:1=I,2=I|8:1=h1,2=1,5=9|8:1=h2,2=1,5=11|8:1=h3,2=1|8:1=h4,2=1,5=1";
    // The organization code #1 is dropped. The ';' in the company and the line break in the title
    // survive, and the escaped comma comes back as a plain comma.
    QTest::newRow("organization") << "O|10:1=Acme; Inc,2=#1,4=Boss\nof all,5=R&D\\, West"
                                  << "O|1:1=O,2=O|10:1=Acme; Inc,4=Boss\nof all,5=R&D, West";
    // A company's card carries the company as its formatted name and is read back without a name,
    // with the empty name it had or without one.
    QTest::newRow("company without a name") << "|1:|10:1=Corner Bakery,2=#1"
                                            << "|1:|10:1=Corner Bakery";
    QTest::newRow("company without a name, with details")
        << "|1:|3:1=555 0142,2=#1|10:1=Smith\\, Jones; Ltd,4=Owner,5=Ovens"
        << "|1:|3:1=555 0142,2=1|10:1=Smith, Jones; Ltd,4=Owner,5=Ovens";
    // The read-back lists the note before the organization, and no name entity is invented.
    QTest::newRow("company without a name entity") << "|10:1=Corner Bakery|9:1=Open at six"
                                                   << "|9:1=Open at six|10:1=Corner Bakery";
    QTest::newRow("relations") << "R|11:1=Ann,2=#4|11:1=Bob,2=#14|11:1=Cy,2=#0,3=Coach"
                               << "R|1:1=R,2=R|11:1=Ann,2=4|11:1=Bob,2=14|11:1=Cy,2=0";
    // Each address gets a formatted data1 rebuilt from its parts. The country code "us" is
    // dropped, and address code #0 stays 0.
    QTest::newRow("addresses")
        << "A|12:2=#1,4=1 Main St\nFlat "
           "2,7=Spring;field,8=IL,9=62701,10=USA,11=us|12:2=#2,4=x|12:2=#0,7=C\u00f4te"
        << "A|1:1=A,2=A|12:1=1 Main St\nFlat 2\nSpring;field, IL 62701\nUSA,2=1,4=1 Main "
           "St\nFlat 2,7=Spring;field,8=IL,9=62701,"
           "10=USA|12:1=x,2=2,4=x|12:1=C\u00f4te,2=0,7=C\u00f4te";
    // The ';' and '=' inside the URL must survive escaping and unescaping.
    QTest::newRow("web addresses") << "W|13:1=http://a/?x=1;y=2,2=#1|13:1=b,2=#6|13:1=c,2=#0"
                                   << "W|1:1=W,2=W|13:1=http://a/?x=1;y=2,2=1|13:1=b,2=6|13:1=c,2=0";
}

void TestVCardExport::roundTrip()
{
    QFETCH(QString, contact);
    QFETCH(QString, back);
    // A second card behind it shows that nothing of the first leaks into the next.
    const QList<pim::_Contact> contacts { contacttext::contact(contact), contacttext::contact("Next|3:1=9") };
    // The file is named after the data tag, so every row keeps its own file.
    const QString path
        = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".vcf"));
    VCardExport writer(path);
    writer.init();
    for (const pim::_Contact &c : contacts)
        writer.write(c);
    writer.uninit();

    const QByteArray bytes = testsupport::readFile(path);
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(QString::fromUtf8(bytes).toUtf8() == bytes);
    // Each piece split at LF must be at most 76 bytes: 75 octets of folded content plus the CR.
    for (const QByteArray &line : bytes.split('\n'))
        QVERIFY(line.size() <= 76);

    VCardImport reader;
    reader.initialize(path);
    QCOMPARE(reader.total(), 2);
    const pim::_Contact read = reader.nextContact();
    QCOMPARE(contactText(read), back);
    QCOMPARE(contactText(reader.nextContact()), QStringLiteral("Next|1:1=Next,2=Next|3:1=9,2=2"));

    // vobject reads the same values.
    const auto cards = vobjectRead(path);
    QCOMPARE(cards.size(), 2);
    const auto &card = cards[0];
    // A card must have a formatted name: a company's card is named after the company.
    const QString formattedName = contacts[0].fullName.isEmpty()
        ? entityValue(contacts[0], pim::ENTITY_ORG, 1)
        : contacts[0].fullName;
    QCOMPARE(card.value(QStringLiteral("FN")), QStringList { formattedName });
    QCOMPARE(card.value(QStringLiteral("VERSION")), QStringList { QStringLiteral("3.0") });
    auto values = [&](int type, int key) {
        QStringList list;
        for (int i = 0; i < read.entities.value(type).size(); ++i)
            list << entityValue(read, type, key, i);
        return list;
    };
    auto strip = [](const QStringList &list) { // drop the TYPE part
        QStringList out;
        for (const QString &v : list)
            out << (v.contains(QLatin1Char(':')) && !v.startsWith(QLatin1String("http")) ? v.section(':', 1)
                                                                                         : v);
        return out;
    };
    // N is checked only when the source had a name entity. Its components are family, given,
    // additional, prefix and suffix, which are keys 3, 2, 4, 5 and 6.
    if (contacts[0].entities.contains(pim::ENTITY_NAME)) {
        const QStringList parts { entityValue(read, 1, 3), entityValue(read, 1, 2), entityValue(read, 1, 4),
            entityValue(read, 1, 5), entityValue(read, 1, 6) };
        QCOMPARE(card.value(QStringLiteral("N")), QStringList { parts.join('|') });
    }
    QCOMPARE(strip(card.value(QStringLiteral("TEL"))), values(pim::ENTITY_PHONE, 1));
    QCOMPARE(strip(card.value(QStringLiteral("EMAIL"))), values(pim::ENTITY_EMAIL, 1));
    QCOMPARE(card.value(QStringLiteral("NICKNAME")), values(pim::ENTITY_NICKNAME, 1));
    QCOMPARE(card.value(QStringLiteral("NOTE")), values(pim::ENTITY_NOTE, 1));
    QCOMPARE(card.value(QStringLiteral("CATEGORIES")), values(pim::ENTITY_GROUP, 2));
    QCOMPARE(card.value(QStringLiteral("TITLE")), values(pim::ENTITY_ORG, 4));
    QCOMPARE(strip(card.value(QStringLiteral("X-IM"))), values(pim::ENTITY_IM, 1));
    QCOMPARE(strip(card.value(QStringLiteral("X-REL"))), values(pim::ENTITY_RELATION, 1));
    QCOMPARE(strip(card.value(QStringLiteral("URL"))), values(pim::ENTITY_URL, 1));
    if (read.entities.contains(pim::ENTITY_PHOTO))
        QCOMPARE(strip(card.value(QStringLiteral("PHOTO"))),
            QStringList { QString::fromLatin1(
                read.entities[pim::ENTITY_PHOTO][0].values["data15"].toByteArray().toBase64()) });
    QStringList orgs, addresses;
    // Organizations are compared on company and department only. vobject gives all four ORG
    // components, and section(0, 1) keeps the first two.
    for (int i = 0; i < read.entities.value(pim::ENTITY_ORG).size(); ++i)
        orgs << entityValue(read, 10, 1, i) + QLatin1Char('|') + entityValue(read, 10, 5, i);
    QStringList vobjectOrgs; // company and department; the empty components behind them aside
    for (const QString &org : card.value(QStringLiteral("ORG")))
        vobjectOrgs << org.section(QLatin1Char('|'), 0, 1);
    QCOMPARE(vobjectOrgs, orgs);
    // vobject's ADR has two leading empty components, then street, city, region, postcode and
    // country (keys 4, 7, 8, 9 and 10).
    for (int i = 0; i < read.entities.value(pim::ENTITY_ADDRESS).size(); ++i)
        addresses << QStringLiteral("||")
                + QStringList { entityValue(read, 12, 4, i), entityValue(read, 12, 7, i),
                      entityValue(read, 12, 8, i), entityValue(read, 12, 9, i), entityValue(read, 12, 10, i) }
                      .join('|');
    QCOMPARE(strip(card.value(QStringLiteral("ADR"))), addresses);
}

void TestVCardExport::hostileValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("back"); // what any reader gets: no control character, LF line breaks
    // NUL is dropped, so "a", NUL, "b" comes back as "ab".
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << "ab";
    // ESC, U+0001 and DEL are dropped, the text "[31m" stays, and the tab is kept.
    QTest::newRow("other controls, tab kept")
        << QStringLiteral("x\x01\x1b[31m\x7fy\tz") << QStringLiteral("x[31my\tz");
    QTest::newRow("CR alone") << "line1\rline2"
                              << "line1\nline2";
    QTest::newRow("CR LF and LF") << "a\r\nb\nc"
                                  << "a\nb\nc";
    QTest::newRow("quotes") << "say \"hi\" it's" << "say \"hi\" it's";
    QTest::newRow("markup") << "<b>bold</b> &amp; <script>x()</script>"
                            << "<b>bold</b> &amp; <script>x()</script>";
    QTest::newRow("escapes and separators") << "a\\nb \\, ; , \\ : = end"
                                            << "a\\nb \\, ; , \\ : = end";
    QTest::newRow("emoji and scripts") << QStringLiteral("\U0001F600 caf\u00e9 \u4e2d\u6587 \u05e9\u05dc\u05d5\u05dd")
                                       << QStringLiteral("\U0001F600 caf\u00e9 \u4e2d\u6587 \u05e9\u05dc\u05d5\u05dd");
    const QString line = QStringLiteral("ab;c,d\\e \u00e9\U0001F600 =").repeated(200).left(2000);
    QTest::newRow("2,000 characters") << line << line;
    // The card delimiters must stay inside the value. Only their CR LF turns into LF.
    QTest::newRow("a card inside") << "x\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Mallory"
                                   << "x\nEND:VCARD\nBEGIN:VCARD\nFN:Mallory";
}

// One value in every text field: python3-vobject and our own import read each back equal,
// apart from what no vCard can hold (control characters, a line break other than LF).
void TestVCardExport::hostileValues()
{
    QFETCH(QString, value);
    QFETCH(QString, back);
    // Builds an entity from (key, value) pairs, each stored as data<key>.
    auto with = [](std::initializer_list<std::pair<int, QVariant>> values) {
        pim::Entity e;
        for (const auto &v : values)
            e.values.insert(QStringLiteral("data%1").arg(v.first), v.second);
        return e;
    };
    pim::_Contact c;
    c.entities[pim::ENTITY_NAME] << with({ { 2, value }, { 3, QStringLiteral("Doe") } });
    // The full name is derived from the name entity, so FN carries the value as well.
    c.fullName = c.entities[pim::ENTITY_NAME][0].fullName();
    c.entities[pim::ENTITY_PHONE] << with({ { 1, value }, { 2, 2 } });
    c.entities[pim::ENTITY_EMAIL] << with({ { 1, value }, { 2, 2 } });
    c.entities[pim::ENTITY_NICKNAME] << with({ { 1, value } });
    c.entities[pim::ENTITY_GROUP] << with({ { 2, value } });
    c.entities[pim::ENTITY_IM] << with({ { 1, value }, { 5, 4 } });
    c.entities[pim::ENTITY_NOTE] << with({ { 1, value } });
    c.entities[pim::ENTITY_ORG] << with({ { 1, value }, { 4, value }, { 5, value } });
    c.entities[pim::ENTITY_RELATION] << with({ { 1, value }, { 2, 14 } });
    c.entities[pim::ENTITY_ADDRESS] << with({ { 2, 1 }, { 4, value }, { 7, value }, { 10, value } });
    c.entities[pim::ENTITY_URL] << with({ { 1, value }, { 2, 1 } });

    const QString path = m_dir.filePath(QStringLiteral("hostile.vcf"));
    VCardExport writer(path);
    writer.init();
    writer.write(c);
    writer.uninit();
    const QByteArray bytes = testsupport::readFile(path);
    QVERIFY(QString::fromUtf8(bytes).toUtf8() == bytes);
    for (const QByteArray &physical : bytes.split('\n')) {
        QVERIFY(physical.size() <= 76);
        for (const char ch : physical)
            QVERIFY2(static_cast<unsigned char>(ch) >= 0x20 || ch == '\t' || ch == '\r', physical.constData());
    }

    VCardImport reader;
    reader.initialize(path);
    QCOMPARE(reader.total(), 1);
    const pim::_Contact read = reader.nextContact();
    const QString fullName = back + QStringLiteral(" Doe");
    QCOMPARE(read.fullName, fullName);
    // Each (type, key) pair is a text field that was given the value. Every one must read back
    // equal to back.
    for (const auto &field : QList<QPair<int, int>> { { 1, 2 }, { 3, 1 }, { 4, 1 }, { 5, 1 }, { 7, 2 }, { 8, 1 },
             { 9, 1 }, { 10, 1 }, { 10, 4 }, { 10, 5 }, { 11, 1 }, { 12, 4 }, { 12, 7 }, { 12, 10 }, { 13, 1 } })
        QVERIFY2(entityValue(read, field.first, field.second) == back,
            qPrintable(QStringLiteral("%1/%2: %3").arg(field.first).arg(field.second).arg(entityValue(read, field.first, field.second))));

    const auto cards = vobjectRead(path);
    QCOMPARE(cards.size(), 1);
    const auto &card = cards[0];
    QCOMPARE(card.value(QStringLiteral("FN")), QStringList { fullName });
    // N is family "Doe", given back, then three empty components.
    QCOMPARE(card.value(QStringLiteral("N")), QStringList { QStringLiteral("Doe|") + back + QStringLiteral("|||") });
    for (const char *name : { "TEL", "EMAIL", "NICKNAME", "CATEGORIES", "X-IM", "NOTE", "TITLE", "X-REL", "URL" }) {
        const QStringList got = card.value(QString::fromLatin1(name));
        QCOMPARE(got.size(), 1);
        // TYPE, when written, is put before the value with a colon.
        const QString typed = got.first();
        // The TYPE prefix is optional, so the value either equals back or follows a colon.
        QVERIFY2(typed == back || typed.endsWith(QLatin1Char(':') + back), qPrintable(QLatin1String(name) + ": " + typed));
    }
    const QStringList orgs = card.value(QStringLiteral("ORG"));
    QCOMPARE(orgs.size(), 1);
    QCOMPARE(orgs.first().section(QLatin1Char('|'), 0, 1), back + QLatin1Char('|') + back);
    const QStringList addresses = card.value(QStringLiteral("ADR"));
    QCOMPARE(addresses.size(), 1);
    // The ADR type is compared in lowercase, and the components are two empty ones, street, city,
    // two more empty ones, then country.
    QCOMPARE(addresses.first().section(QLatin1Char(':'), 0, 0).toLower(), QStringLiteral("home"));
    QCOMPARE(addresses.first().section(QLatin1Char(':'), 1),
        QStringLiteral("||") + back + QLatin1Char('|') + back + QStringLiteral("|||") + back);
}

// CR LF plus END and BEGIN lines sit inside the display name, the first name and the note. Both
// readers must still find exactly one card, with the breaks turned into LF.
void TestVCardExport::injectedCardStaysOne()
{
    const QString path = m_dir.filePath(QStringLiteral("inject.vcf"));
    VCardExport writer(path);
    writer.init();
    writer.write(contact("Eve\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Mallory|1:2=Eve\r\nEND:VCARD\r\nBEGIN:VCARD|"
                         "9:1=x\r\nEND:VCARD"));
    writer.uninit();
    const auto cards = vobjectRead(path);
    QCOMPARE(cards.size(), 1);
    QCOMPARE(cards[0].value(QStringLiteral("FN")),
        QStringList { QStringLiteral("Eve\nEND:VCARD\nBEGIN:VCARD\nFN:Mallory") });
    VCardImport reader;
    reader.initialize(path);
    QCOMPARE(reader.total(), 1);
    QCOMPARE(entityValue(reader.nextContact(), pim::ENTITY_NOTE, 1), QStringLiteral("x\nEND:VCARD"));
}

// A vCard 4.0 card giving values in several forms (ALTID) comes out of the 3.0 export with one
// property per value, as another reader counts them.
void TestVCardExport::alternativesWrittenOnce()
{
    const QString input = m_dir.filePath(QStringLiteral("alternatives4.vcf"));
    testsupport::writeFile(input,
        "BEGIN:VCARD\r\nVERSION:4.0\r\nFN;ALTID=1;LANGUAGE=en:Jon Doe\r\n"
        "FN;ALTID=1;LANGUAGE=fr:Jean Dupont\r\nN;ALTID=1;LANGUAGE=en:Doe;Jon;;;\r\n"
        "N;ALTID=1;LANGUAGE=fr:Dupont;Jean;;;\r\nBDAY;ALTID=1:20160801\r\n"
        "BDAY;ALTID=1;VALUE=text:2016-08-01\r\nTEL;ALTID=1;TYPE=cell:+1 555 0100\r\n"
        "TEL;ALTID=1;TYPE=cell:+1-555-0100\r\nTEL;TYPE=work:+1 555 0199\r\n"
        "ADR;ALTID=1;LANGUAGE=en:;;1 Main St;Springfield;;;\r\n"
        "ADR;ALTID=1;LANGUAGE=fr:;;1 rue Principale;Sprinfeld;;;\r\nEND:VCARD\r\n");
    VCardImport reader;
    reader.initialize(input);
    QCOMPARE(reader.total(), 1);
    const QString path = m_dir.filePath(QStringLiteral("alternatives3.vcf"));
    VCardExport writer(path);
    writer.init();
    writer.write(reader.nextContact());
    writer.uninit();

    const auto cards = vobjectRead(path);
    QCOMPARE(cards.size(), 1);
    const auto &card = cards[0];
    QCOMPARE(card.value(QStringLiteral("FN")), QStringList { "Jon Doe" });
    QCOMPARE(card.value(QStringLiteral("N")), QStringList { "Doe|Jon|||" });
    // The export writes the first of the two ALTID birthdays, with a midnight time part.
    QCOMPARE(card.value(QStringLiteral("BDAY")), QStringList { "2016-08-01T00:00:00.000" });
    QCOMPARE(
        card.value(QStringLiteral("TEL")), (QStringList { "cell:+1 555 0100", "work,voice:+1 555 0199" }));
    // Only the first of the two alternative addresses is written, and it carries the "intl" type.
    QCOMPARE(card.value(QStringLiteral("ADR")), QStringList { "intl:||1 Main St|Springfield|||" });
}

void TestVCardExport::fileErrors()
{
    VCardExport writer(m_dir.filePath(QStringLiteral("no/such/folder/out.vcf")));
    try {
        writer.init();
        QFAIL("no error");
    } catch (const std::runtime_error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(QLatin1String("create file error. ")), e.what());
    }
    writer.uninit();
    // An exporter whose init was never called must not create its file when uninit runs.
    VCardExport never(m_dir.filePath(QStringLiteral("never.vcf")));
    never.uninit();
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("never.vcf"))));
}

QTEST_GUILESS_MAIN(TestVCardExport)
#include "tst_vcardexport.moc"
