/*
 * Checks how contacts and their entities become sync record dictionaries. Each case writes records
 * into a binary property list, has Python's plistlib read that file back through a helper script,
 * and compares the result with an expected text. Both sides pass through QJsonDocument's compact
 * output, which stores object keys sorted, so key order and spacing never decide a comparison.
 * contactRecord sends whole contacts through addPlistDataFromContact. subRecord sends one entity
 * through addPlistDataFromEntity under contact identifier "215". readBack writes birthdays under
 * several time zones and parses them again with contactFromRecord.
 */
#include "common/TestSupport.h"
#include "contacts/ContactSyncRecords.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

namespace {

// The record-entity pair that every contact record carries, already in double quotes, so expected
// texts can splice it in with arg.
const char *const C = "\"com.apple.syncservices.RecordEntityName\":\"com.apple.contacts.Contact\"";

// Builds an entity with the given row id and device identifier, inserting the pairs in list order.
pim::Entity entity(
    const QList<QPair<QString, QVariant>> &values, const QString &srcId = QString(), quint64 id = 0)
{
    pim::Entity e(id, srcId);
    for (const auto &v : values)
        e.values.insert(v.first, v.second);
    return e;
}

// Groups entities by their type key and appends them in list order, so rows that expect "the
// first" name, note or photo depend on this order.
pim::_Contact contact(quint64 id, const QString &srcId, const QList<QPair<int, pim::Entity>> &entities)
{
    pim::_Contact c(id, srcId, QString());
    for (const auto &e : entities)
        c.entities[e.first].append(e.second);
    return c;
}

// The records dictionary as Python's plistlib reads it, as canonical JSON.
QString readByPlistlib(const PlistCFType &records)
{
    // The directory and the plist inside it live only until this function returns, which is after
    // Python has finished reading.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.plist"));
    writeFile(path, records.CFPropertyListToBytes(CFPropertyListBinaryFormat));
    QProcess p;
    p.start(python(), { sourceDir() + QStringLiteral("/tests/contacts/plist_records.py"), path });
    // On a timeout or a non-zero exit, the returned text starts with "python failed:" and carries
    // stderr, so QCOMPARE fails and shows the script's error.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("python failed: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Canonical JSON of an expected text written with single quotes for readability.
QString canonical(QString text)
{
    // Every single quote becomes a double quote, so an expected value can never hold an
    // apostrophe.
    text.replace(QLatin1Char('\''), QLatin1Char('"'));
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // Malformed expected JSON is returned marked, so the comparison fails visibly instead of
    // matching an empty document.
    if (doc.isNull())
        return QStringLiteral("bad expected JSON: ") + text;
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

QString canonicalRead(const PlistCFType &records)
{
    const QString read = readByPlistlib(records);
    const QJsonDocument doc = QJsonDocument::fromJson(read.toUtf8());
    // When the script's output is not JSON it is compared raw, so the failure message shows
    // exactly what the script printed.
    return doc.isNull() ? read : QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

using V = QList<QPair<QString, QVariant>>;

} // namespace

// Lets the QTest data columns below hold a list of contacts.
Q_DECLARE_METATYPE(QList<pim::_Contact>)

class TestContactSyncRecords : public QObject {
    Q_OBJECT

private slots:
    // Birthday handling depends on the local zone, so it is fixed here; readBack changes it per
    // row and sets Berlin again at its end.
    void initTestCase() { setTimeZone("Europe/Berlin"); }

    void contactRecord_data()
    {
        QTest::addColumn<QList<pim::_Contact>>("contacts");
        QTest::addColumn<QString>("expected");
        // The two keys every contact record has in these rows: the entity name and 'display as
        // company':'person'.
        const QString base = QStringLiteral("%1,'display as company':'person'").arg(QLatin1String(C));
        // Wraps base and any extra keys in a dictionary under one record key, e.g. rec("-1",
        // "'notes':'n1'") gives {'-1':{C,'display as company':'person','notes':'n1'}}.
        auto rec = [&](const QString &key, const QString &extra) {
            return QStringLiteral("{'%1':{%2%3}}")
                .arg(key, base, extra.isEmpty() ? QString() : QStringLiteral(",") + extra);
        };

        // Without a device identifier the record key is the id negated as text: 42 gives "-42".
        QTest::newRow("no entities: the two fixed keys, under -id")
            << QList<pim::_Contact> { contact(42, {}, {}) } << rec(QStringLiteral("-42"), QString());
        QTest::newRow("device identifier wins over the id")
            << QList<pim::_Contact> { contact(42, QStringLiteral("123"), {}) }
            << rec(QStringLiteral("123"), QString());
        // A name entity with only data1 adds no name key at all.
        QTest::newRow("full name alone sends no name key") << QList<pim::_Contact> {
            contact(1, {}, { { pim::ENTITY_NAME, entity({ { "data1", "Ada Fenwick" } }) } })
        } << rec(QStringLiteral("-1"), QString());
        // Only the first name entity is read: data2 "Ada" gives first name and data3 " " gives
        // last name, blank as it is. The second entity's data2 and data4 are not sent.
        QTest::newRow("first of two names, blanks kept") << QList<pim::_Contact> {
            contact(1, {},
                { { pim::ENTITY_NAME, entity({ { "data2", "Ada" }, { "data3", " " }, { "data1", "Ada" } }) },
                    { pim::ENTITY_NAME, entity({ { "data2", "Other" }, { "data4", "M" } }) } })
        } << rec(QStringLiteral("-1"), QStringLiteral("'first name':'Ada','last name':' '"));
        // data2 to data8 map in turn to first, last and middle name, title, suffix and the two
        // yomi keys.
        QTest::newRow("every name key")
            << QList<pim::_Contact> { contact(1, {},
                   { { pim::ENTITY_NAME,
                       entity({ { "data2", "F" }, { "data3", "L" }, { "data4", "M" }, { "data5", "Dr" },
                           { "data6", "Jr" }, { "data7", "fy" }, { "data8", "ly" } }) } }) }
            << rec(QStringLiteral("-1"),
                   QStringLiteral(
                       "'first name':'F','last name':'L','middle name':'M','title':'Dr','suffix':'Jr',"
                       "'first name yomi':'fy','last name yomi':'ly'"));
        // An organisation with only data5 sends a department and leaves the contact a person.
        QTest::newRow("department alone: a person") << QList<pim::_Contact> {
            contact(1, {}, { { pim::ENTITY_ORG, entity({ { "data5", "Sales" } }) } })
        } << rec(QStringLiteral("-1"), QStringLiteral("'department':'Sales'"));
        // An empty data2 counts as no name, so the organisation turns the record into 'company'.
        // Only the first organisation's data1 and data4 are sent.
        QTest::newRow("company without a name shows as company")
            << QList<pim::_Contact> { contact(1, {},
                   { { pim::ENTITY_NAME, entity({ { "data2", "" } }) },
                       { pim::ENTITY_ORG, entity({ { "data1", "Bakery" }, { "data4", "Owner" } }) },
                       { pim::ENTITY_ORG, entity({ { "data1", "Second" } }) } }) }
            << QStringLiteral(
                   "{'-1':{%1,'display as company':'company','company name':'Bakery','job title':'Owner'}}")
                   .arg(QLatin1String(C));
        // Once a name part is present, the same organisation keeps 'person' and only adds the
        // company name.
        QTest::newRow("company with a name is a person")
            << QList<pim::_Contact> { contact(1, {},
                   { { pim::ENTITY_NAME, entity({ { "data3", "Baker" } }) },
                       { pim::ENTITY_ORG, entity({ { "data1", "Bakery" } }) } }) }
            << rec(QStringLiteral("-1"), QStringLiteral("'last name':'Baker','company name':'Bakery'"));
        // The first of each kind wins. The first photo's five data15 bytes appear as 'hex:'
        // followed by their hex digits, and its data4 is not sent.
        QTest::newRow("first nickname, first note, first photo")
            << QList<pim::_Contact> { contact(1, {},
                   { { pim::ENTITY_NICKNAME, entity({ { "data1", "Bee" } }) },
                       { pim::ENTITY_NICKNAME, entity({ { "data1", "Second" } }) },
                       { pim::ENTITY_NOTE, entity({ { "data1", "n1" } }) },
                       { pim::ENTITY_NOTE, entity({ { "data1", "n2" } }) },
                       { pim::ENTITY_PHOTO,
                           entity({ { "data15", QByteArray("\x89PNG\0", 5) }, { "data4", "hash" } }) },
                       { pim::ENTITY_PHOTO, entity({ { "data15", QByteArray("x") } }) } }) }
            << rec(QStringLiteral("-1"),
                   QStringLiteral("'nickname':'Bee','notes':'n1','image':'hex:89504e4700'"));
        // A photo whose data15 is an empty byte array adds no image key.
        QTest::newRow("empty photo sends no image") << QList<pim::_Contact> {
            contact(1, {}, { { pim::ENTITY_PHOTO, entity({ { "data15", QByteArray() } }) } })
        } << rec(QStringLiteral("-1"), QString());

        // Four spellings of one day, two of them with a zone suffix, must all give the same
        // midnight date, so the suffix shifts neither the date nor the time.
        const QStringList sameDay
            = { "1980-05-17", "1980-05-17T00:00:00", "1980-05-17T00:00:00Z", "1980-05-17T00:00:00+02:00" };
        for (const QString &text : sameDay)
            QTest::addRow("birthday %s", qPrintable(text)) << QList<pim::_Contact> {
                contact(1, {}, { { pim::ENTITY_EVENT, entity({ { "data1", text }, { "data2", 3 } }) } })
            } << rec(QStringLiteral("-1"), QStringLiteral("'birthday':'date:1980-05-17T00:00:00'"));
        // data2 1 is the anniversary code, not a birthday. A dotted date and an empty text do not
        // parse, so none of the three events sends a birthday.
        QTest::newRow("anniversary, dotted and empty dates are no birthday")
            << QList<pim::_Contact> { contact(1, {},
                   { { pim::ENTITY_EVENT, entity({ { "data1", "1980-05-17" }, { "data2", 1 } }) },
                       { pim::ENTITY_EVENT, entity({ { "data1", "17.05.1980" }, { "data2", 3 } }) },
                       { pim::ENTITY_EVENT, entity({ { "data1", "" }, { "data2", 3 } }) } }) }
            << rec(QStringLiteral("-1"), QString());
        // Of two birthday events the record holds the second, with its 14:30 time kept. Its code
        // given as the text "3" counts like the integer 3.
        QTest::newRow("the later of two birthdays, code as text") << QList<pim::_Contact> {
            contact(1, {},
                { { pim::ENTITY_EVENT, entity({ { "data1", "1980-05-17" }, { "data2", 3 } }) },
                    { pim::ENTITY_EVENT, entity({ { "data1", "1981-06-18T14:30:00" }, { "data2", "3" } }) } })
        } << rec(QStringLiteral("-1"), QStringLiteral("'birthday':'date:1981-06-18T14:30:00'"));
        // Two contacts fill one dictionary under "-1" and "-2", and both far-off dates must
        // survive the binary plist and plistlib round trip unchanged.
        QTest::newRow("birthdays outside the 32-bit count")
            << QList<pim::_Contact> { contact(1, {},
                                          { { pim::ENTITY_EVENT,
                                              entity({ { "data1", "1920-03-04" }, { "data2", 3 } }) } }),
                   contact(2, {},
                       { { pim::ENTITY_EVENT, entity({ { "data1", "2070-08-09" }, { "data2", 3 } }) } }) }
            << QStringLiteral(
                   "{'-1':{%1,'display as company':'person','birthday':'date:1920-03-04T00:00:00'},"
                   "'-2':{%1,'display as company':'person','birthday':'date:2070-08-09T00:00:00'}}")
                   .arg(QLatin1String(C));
        // Both contacts have device identifier "7", so the second write replaces the first record,
        // and the old note is gone.
        QTest::newRow("a second record under one identifier replaces the first") << QList<pim::_Contact> {
            contact(1, QStringLiteral("7"), { { pim::ENTITY_NOTE, entity({ { "data1", "old" } }) } }),
            contact(2, QStringLiteral("7"), {})
        } << rec(QStringLiteral("7"), QString());
    }

    void contactRecord()
    {
        QFETCH(QList<pim::_Contact>, contacts);
        QFETCH(QString, expected);
        // All rows' contacts go into one dictionary, so several contacts, or a repeated key, are
        // compared together.
        PlistCFType records = PlistCFType::createCFDictionary();
        for (const pim::_Contact &c : contacts)
            addPlistDataFromContact(records, c);
        QCOMPARE(canonicalRead(records), canonical(expected));
    }

    void subRecord_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<pim::Entity>("entity");
        QTest::addColumn<QString>("expected"); // the records dictionary; "{}" when nothing is added
        // The entity-name pairs of phone and date sub-records, spliced into the expected texts
        // below.
        const QString phone
            = QStringLiteral("'com.apple.syncservices.RecordEntityName':'com.apple.contacts.Phone Number'");
        const QString date
            = QStringLiteral("'com.apple.syncservices.RecordEntityName':'com.apple.contacts.Date'");

        // A sub-record key is type/contact/row: phone type 3, contact 215, and -48 from id 48
        // negated by subRecord. Code 4 gives 'work fax', and the contact link is a one-item list.
        QTest::newRow("work fax under property/contact/-row")
            << int(pim::ENTITY_PHONE) << entity({ { "data1", "+44 1" }, { "data2", 4 } }, {}, 48)
            << QStringLiteral("{'3/215/-48':{%1,'value':'+44 1','type':'work fax','contact':['215']}}")
                   .arg(phone);
        // Codes 7, 13 and 0 all fall back to 'other'.
        for (int code : { 7, 13, 0 })
            QTest::addRow("phone code %d is other", code)
                << int(pim::ENTITY_PHONE) << entity({ { "data1", "1" }, { "data2", code } }, {}, 48)
                << QStringLiteral("{'3/215/-48':{%1,'value':'1','type':'other','contact':['215']}}")
                       .arg(phone);
        // Code 12 gives 'main', and a value of one blank is still sent.
        QTest::newRow("phone code 12 is main")
            << int(pim::ENTITY_PHONE) << entity({ { "data1", " " }, { "data2", 12 } }, {}, 48)
            << QStringLiteral("{'3/215/-48':{%1,'value':' ','type':'main','contact':['215']}}").arg(phone);
        // A data3 label is sent as 'label' and forces 'other', although code 2 alone gives
        // 'mobile', as the next row shows.
        QTest::newRow("custom label over the code")
            << int(pim::ENTITY_PHONE)
            << entity({ { "data1", "1" }, { "data2", 2 }, { "data3", "Boat" } }, {}, 48)
            << QStringLiteral(
                   "{'3/215/-48':{%1,'value':'1','label':'Boat','type':'other','contact':['215']}}")
                   .arg(phone);
        // An entity's own device identifier replaces the generated type/contact/row key.
        QTest::newRow("device identifier of its own")
            << int(pim::ENTITY_PHONE)
            << entity({ { "data1", "1" }, { "data2", 2 } }, QStringLiteral("3/215/9"), 48)
            << QStringLiteral("{'3/215/9':{%1,'value':'1','type':'mobile','contact':['215']}}").arg(phone);
        // A device identifier equal to the contact's id is not used for the sub-record, which keys
        // on row -50 instead. Event type 12 with code 1 is 'anniversary'.
        QTest::newRow("the contact's own identifier is not the sub-record's")
            << int(pim::ENTITY_EVENT)
            << entity({ { "data1", "1980-05-17" }, { "data2", 1 } }, QStringLiteral("215"), 50)
            << QStringLiteral(
                   "{'12/215/"
                   "-50':{%1,'value':'date:1980-05-17T00:00:00','type':'anniversary','contact':['215']}}")
                   .arg(date);
        // Without a data1 value nothing is added, even though a code and a label are present.
        QTest::newRow("empty phone") << int(pim::ENTITY_PHONE)
                                     << entity({ { "data2", 2 }, { "data3", "x" } }, {}, 48)
                                     << QStringLiteral("{}");
        // February 30 is no valid date, so the event adds no record.
        QTest::newRow("no such day") << int(pim::ENTITY_EVENT)
                                     << entity({ { "data1", "1990-02-30" }, { "data2", 1 } }, {}, 5)
                                     << QStringLiteral("{}");
        // The +05:00 offset is dropped while 14:30 is kept, and code 0 gives 'other'.
        QTest::newRow("date with a time, zone ignored")
            << int(pim::ENTITY_EVENT)
            << entity({ { "data1", "1990-02-28T14:30:00+05:00" }, { "data2", 0 } }, {}, 5)
            << QStringLiteral(
                   "{'12/215/-5':{%1,'value':'date:1990-02-28T14:30:00','type':'other','contact':['215']}}")
                   .arg(date);
        // A birthday without a label adds no sub-record; contactRecord shows it sent as the
        // contact's 'birthday' key instead.
        QTest::newRow("birthday without a label")
            << int(pim::ENTITY_EVENT) << entity({ { "data1", "1990-02-28" }, { "data2", 3 } }, {}, 5)
            << QStringLiteral("{}");
        // A labelled birthday does become a date sub-record, typed 'other' with its label.
        QTest::newRow("birthday with a label")
            << int(pim::ENTITY_EVENT)
            << entity({ { "data1", "1990-02-28" }, { "data2", 3 }, { "data3", "Name day" } }, {}, 5)
            << QStringLiteral("{'12/215/-5':{%1,'value':'date:1990-02-28T00:00:00','label':'Name "
                              "day','type':'other','contact':['215']}}")
                   .arg(date);
        // Messaging type 13: code 2 gives 'work' and service code 8 gives 'jabber'. The data6
        // custom protocol is not sent.
        QTest::newRow("messaging with service, custom protocol not sent")
            << int(pim::ENTITY_IM)
            << entity({ { "data1", "ada" }, { "data2", 2 }, { "data5", 8 }, { "data6", "Mine" } }, {}, 6)
            << QStringLiteral(
                   "{'13/215/"
                   "-6':{'com.apple.syncservices.RecordEntityName':'com.apple.contacts.IM','user':'ada',"
                   "'type':'work','service':'jabber','contact':['215']}}");
        // Service code 9 adds no 'service' key, and a missing data2 gives 'other'.
        QTest::newRow("messaging code 9 has no service")
            << int(pim::ENTITY_IM) << entity({ { "data1", "ada" }, { "data5", 9 } }, {}, 6)
            << QStringLiteral(
                   "{'13/215/"
                   "-6':{'com.apple.syncservices.RecordEntityName':'com.apple.contacts.IM','user':'ada',"
                   "'type':'other','contact':['215']}}");
        // Address type 5: data4 street, data7 city, data9 postal code, data11 country code, and
        // code 1 'home'.
        QTest::newRow("address parts")
            << int(pim::ENTITY_ADDRESS)
            << entity({ { "data4", "1 Quay Road" }, { "data7", "Bristol" }, { "data9", "BS1" },
                          { "data11", "gb" }, { "data2", 1 } },
                   {}, 7)
            << QStringLiteral(
                   "{'5/215/-7':{'com.apple.syncservices.RecordEntityName':'com.apple.contacts.Street "
                   "Address',"
                   "'country code':'gb','city':'Bristol','street':'1 Quay Road','postal "
                   "code':'BS1','type':'home',"
                   "'contact':['215']}}");
        // A country code without any other part adds no address.
        QTest::newRow("address of a country code alone")
            << int(pim::ENTITY_ADDRESS) << entity({ { "data11", "gb" } }, {}, 7) << QStringLiteral("{}");
        // Web type 22 with code 2 is sent as 'other'.
        QTest::newRow("web blog is other, related spouse")
            << int(pim::ENTITY_URL) << entity({ { "data1", "https://x" }, { "data2", 2 } }, {}, 8)
            << QStringLiteral("{'22/215/"
                              "-8':{'com.apple.syncservices.RecordEntityName':'com.apple.contacts.URL','"
                              "value':'https://x',"
                              "'type':'other','contact':['215']}}");
        // Entities of these type numbers add nothing to the dictionary.
        for (int type : { 0, 1, 2, 5, 7, 9, 10, 14 })
            QTest::addRow("type %d has no sub-record", type)
                << type << entity({ { "data1", "x" } }, {}, 9) << QStringLiteral("{}");
    }

    void subRecord()
    {
        QFETCH(int, type);
        QFETCH(pim::Entity, entity);
        QFETCH(QString, expected);
        PlistCFType records = PlistCFType::createCFDictionary();
        // The row id passed is the entity id negated, so id 48 appears as -48 in the expected key.
        addPlistDataFromEntity(records, QStringLiteral("215"), type, -qint64(entity.id), entity);
        QCOMPARE(canonicalRead(records), canonical(expected));
    }

    // What the download reads back of a written contact record.
    void readBack_data()
    {
        QTest::addColumn<QByteArray>("tz");
        // Zones on both sides of UTC, up to Kiritimati at +14 hours, must all read back the same
        // calendar day.
        for (const char *tz : { "UTC", "America/Los_Angeles", "Europe/Berlin", "Pacific/Kiritimati" })
            QTest::newRow(tz) << QByteArray(tz);
    }

    void readBack()
    {
        QFETCH(QByteArray, tz);
        setTimeZone(tz.constData());
        PlistCFType records = PlistCFType::createCFDictionary();
        // Each contact's device identifier is its date text, so the three records sit under
        // separate keys and can be fetched by that text.
        for (const char *day : { "1980-07-17", "1920-03-04", "2070-08-09" })
            addPlistDataFromContact(records,
                contact(1, QString::fromLatin1(day),
                    { { pim::ENTITY_EVENT, entity({ { "data1", day }, { "data2", 3 } }) } }));
        for (const char *day : { "1980-07-17", "1920-03-04", "2070-08-09" }) {
            // Parses each record again; its first event's data1 must be the same day at T00:00:00,
            // with no shift by the zone's offset.
            const pim::_Contact read = contactsync::contactFromRecord(
                QString::fromLatin1(day), records.get(QString::fromLatin1(day)));
            QCOMPARE(read.entities.value(pim::ENTITY_EVENT)
                         .value(0)
                         .values.value(QStringLiteral("data1"))
                         .toString(),
                QString::fromLatin1(day) + QStringLiteral("T00:00:00"));
        }
        // The zone is process-wide, so the one initTestCase set is restored for the functions that
        // follow.
        setTimeZone("Europe/Berlin");
    }
};

QTEST_GUILESS_MAIN(TestContactSyncRecords)
#include "tst_contactsyncrecords.moc"
