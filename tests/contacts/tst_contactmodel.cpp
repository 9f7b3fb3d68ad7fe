/*
 * Qt Test cases for the contact model's formatting, photo hashing, phone ordering, label tables
 * and combine rules, built mostly as data-driven pairs. Each "_data" slot adds named rows and its
 * partner slot fetches one row's columns with QFETCH; QtTest runs the partner once per row. The
 * two anonymous-namespace helpers expand short strings into entities and "dataN" key lists, so the
 * rows stay compact. The photo test also needs a Python interpreter, whose path and time limit
 * come from testsupport.
 */
#include "common/TestSupport.h"
#include "contacts/Contact.h"
#include "contacts/ContactCombineRule.h"
#include "contacts/LabelTables.h"

#include <QProcess>
#include <QtTest>
#include <algorithm>
#include <functional>

using pim::Entity;

namespace {

// An entity from "key=value" pairs, e.g. {"data2=A", "data3=B"}; keys without "data" are numbers.
Entity entity(const QStringList &pairs)
{
    Entity e;
    for (const QString &pair : pairs) {
        // The key is the text before the first '='. Without '=', indexOf gives -1, so left(-1) and
        // mid(0) both return the whole pair, which then becomes both the key suffix and the value.
        const int eq = pair.indexOf(QLatin1Char('='));
        // A later pair with the same key replaces the earlier one, because insert overwrites.
        e.values.insert(QStringLiteral("data") + pair.left(eq), pair.mid(eq + 1));
    }
    return e;
}

// Expands a comma list of numbers into ordered keys, e.g. "1, 5,4" gives data1, data5, data4.
// Spaces are trimmed, and an empty string gives an empty list because empty parts are skipped.
// Order matters because the callers compare whole QStringLists.
QStringList keyList(const QString &numbers)
{
    QStringList list;
    for (const QString &n : numbers.split(QLatin1Char(','), Qt::SkipEmptyParts))
        list << QStringLiteral("data") + n.trimmed();
    return list;
}

} // namespace

class TestContactModel : public QObject {
    Q_OBJECT

private slots:
    void fullName_data();
    void fullName();
    void formattedAddr_data();
    void formattedAddr();
    void photoHashMatchesPython();
    void phoneOrder_data();
    void phoneOrder();
    void copiesAreIndependent();
    void labelTables_data();
    void labelTables();
    void labelTableCopiesAreIndependent();
    void ruleLists_data();
    void ruleLists();
    void equality_data();
    void equality();
    void emptiness_data();
    void emptiness();
};

void TestContactModel::fullName_data()
{
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing") << QStringList() << QString();
    QTest::newRow("last only") << QStringList { "3=Smith" } << QStringLiteral("Smith");
    // Shows the joining order prefix (5), given (2), middle (4), family (3), suffix (6), with one
    // space between parts.
    QTest::newRow("all five") << QStringList { "5=Dr.", "2=Anna", "4=Maria", "3=Smith", "6=Jr." }
                              << QStringLiteral("Dr. Anna Maria Smith Jr.");
    // The blank middle part is kept, so a single space plus two separators gives three spaces
    // between A and B.
    QTest::newRow("blank middle kept") << QStringList { "2=A", "4= ", "3=B" } << QStringLiteral("A   B");
    // Only the outer ends are trimmed: the blank prefix and the spaces around Ann and Lee vanish.
    QTest::newRow("outer blanks trimmed")
        << QStringList { "5= ", "2= Ann", "3=Lee " } << QStringLiteral("Ann Lee");
    QTest::newRow("full and phonetic ignored")
        << QStringList { "1=X", "7=Y", "8=Z", "2=Jo" } << QStringLiteral("Jo");
}

void TestContactModel::fullName()
{
    QFETCH(QStringList, parts);
    QFETCH(QString, expected);
    QCOMPARE(entity(parts).fullName(), expected);
}

void TestContactModel::formattedAddr_data()
{
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("expected");
    // A postal code with no street, city, state or country yields nothing at all.
    QTest::newRow("postal code only") << QStringList { "9=12345" } << QString();
    QTest::newRow("country only") << QStringList { "10=France" } << QStringLiteral("France");
    QTest::newRow("city and code") << QStringList { "4=1 Main St", "7=Springfield", "9=12345" }
                                   << QStringLiteral("1 Main St\nSpringfield, 12345");
    // With no city, the state line starts with the separator space, giving "\n CA".
    QTest::newRow("street and state")
        << QStringList { "4=1 Main St", "8=CA" } << QStringLiteral("1 Main St\n CA");
    QTest::newRow("full") << QStringList { "4=1 Main St", "7=Springfield", "8=IL", "9=62701", "10=USA" }
                          << QStringLiteral("1 Main St\nSpringfield, IL 62701\nUSA");
    QTest::newRow("city alone") << QStringList { "7=Paris" } << QStringLiteral("Paris");
    QTest::newRow("other keys ignored")
        << QStringList { "1=x", "2=1", "5=a", "6=b", "11=us", "7=Rome" } << QStringLiteral("Rome");
}

void TestContactModel::formattedAddr()
{
    QFETCH(QStringList, parts);
    QFETCH(QString, expected);
    QCOMPARE(entity(parts).formattedAddr(), expected);
}

void TestContactModel::photoHashMatchesPython()
{
    // The samples cover a null array (no photo key at all), a short binary header, a large
    // all-zero buffer and plain text.
    const QList<QByteArray> samples { QByteArray(), QByteArray("\xff\xd8\xff\xe0 JFIF", 10),
        QByteArray(100000, '\x00'), QByteArray("hello") };
    QStringList ours;
    QByteArray script = "import base64, hashlib, sys\n";
    for (const QByteArray &bytes : samples) {
        Entity photo;
        // A null sample leaves data15 absent, so the member photoHash must hash a missing photo
        // the same way the static overload hashes a null array.
        if (!bytes.isNull())
            photo.values.insert(QStringLiteral("data15"), bytes);
        // An unrelated key must not change the hash.
        photo.values.insert(QStringLiteral("data4"), QStringLiteral("ignored"));
        ours << photo.photoHash();
        // The member form on an entity and the static form on the raw bytes must agree for every
        // sample.
        QCOMPARE(Entity::photoHash(bytes), ours.last());
        // For each sample, the script decodes the bytes from base64, takes the MD5 digest and
        // prints it base64-encoded, one line per sample in sample order.
        script += "print(base64.b64encode(hashlib.md5(base64.b64decode('" + bytes.toBase64()
            + "')).digest()).decode())\n";
    }
    QProcess python;
    // The "-" argument makes Python read its program from standard input.
    python.start(testsupport::python(), { QStringLiteral("-") });
    python.write(script);
    // Closing the write channel sends end-of-file, without which the interpreter would keep
    // waiting for more script.
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(testsupport::kPatienceMs));
    // Empty parts are skipped, so the trailing newline adds no extra entry.
    const QStringList theirs
        = QString::fromLatin1(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(ours, theirs);
    // An MD5 digest is 16 bytes, which base64 encodes as 24 characters ending in "==" padding.
    QCOMPARE(ours.first().size(), 24);
    QVERIFY(ours.first().endsWith(QLatin1String("==")));
}

void TestContactModel::phoneOrder_data()
{
    QTest::addColumn<QVariant>("a");
    QTest::addColumn<QVariant>("b");
    QTest::addColumn<bool>("aFirst");
    QTest::addColumn<bool>("bFirst");
    QTest::newRow("work, work") << QVariant(3) << QVariant(3) << false << false;
    QTest::newRow("mobile before main") << QVariant(2) << QVariant(12) << true << false;
    QTest::newRow("main before home") << QVariant(12) << QVariant(1) << true << false;
    QTest::newRow("home before work") << QVariant(1) << QVariant(3) << true << false;
    QTest::newRow("work before pager") << QVariant(3) << QVariant(6) << true << false;
    // The text "2" must rank like the integer 2, so the comparison converts the value to a number.
    QTest::newRow("text 2 like integer 2") << QVariant(QStringLiteral("2")) << QVariant(12) << true << false;
    // A missing data2, code 0 and code 7 share one rank.
    QTest::newRow("absent, 0 and 7 alike") << QVariant() << QVariant(7) << false << false;
    QTest::newRow("0 after work") << QVariant(0) << QVariant(3) << false << true;
    // Text that is not a number ranks like 0.
    QTest::newRow("not a number is 0") << QVariant(QStringLiteral("x")) << QVariant(0) << false << false;
}

// Each row checks both orders, so equal ranks must give false both ways and a strict ordering must
// give true in exactly one direction.
void TestContactModel::phoneOrder()
{
    QFETCH(QVariant, a);
    QFETCH(QVariant, b);
    QFETCH(bool, aFirst);
    QFETCH(bool, bFirst);
    Entity first, second;
    // An invalid QVariant stands for "no data2", so the key is left out rather than stored empty.
    if (a.isValid())
        first.values.insert(QStringLiteral("data2"), a);
    second.values.insert(QStringLiteral("data2"), b);
    QCOMPARE(pim::comparePhoneLess(first, second), aFirst);
    QCOMPARE(pim::comparePhoneLess(second, first), bFirst);
}

void TestContactModel::copiesAreIndependent()
{
    // After copying, the copy's existing phone entity is edited and a new entity type is added.
    // The original must keep its phone value 555 and must still lack a note list.
    pim::_Contact original(1, QStringLiteral("src"), QStringLiteral("Ann"));
    original.entities[pim::ENTITY_PHONE].append(entity({ "1=555" }));
    pim::_Contact copy = original;
    copy.entities[pim::ENTITY_PHONE][0].values.insert(QStringLiteral("data1"), QStringLiteral("777"));
    copy.entities[pim::ENTITY_NOTE].append(entity({ "1=n" }));
    QCOMPARE(original.entities.value(pim::ENTITY_PHONE).first().values.value("data1").toString(),
        QStringLiteral("555"));
    // Checks that the copy's new note list did not appear in the original.
    QVERIFY(!original.entities.contains(pim::ENTITY_NOTE));
}

void TestContactModel::labelTables_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    // Each code in expected is looked up with value(), which yields an empty string for an absent
    // key. Entries such as "7:" or "-1:" therefore assert that the code is missing from the table.
    QTest::addColumn<QString>("expected"); // "code:label;..." for chosen codes, "" for no label
    QTest::newRow("phone")
        << "phone" << 20
        << "0:Other;1:Home;2:Mobile;3:Work;4:Work Fax;5:Home Fax;6:Pager;7:;8:Callback;9:Car;"
           "10:Company Main;11:ISDN;12:Main;13:Other Fax;14:Radio;15:Telex;16:TTY TDD;"
           "17:Work Mobile;18:Work Pager;19:Assistant;20:MMS;21:;-1:";
    QTest::newRow("email") << "email" << 4 << "0:Other;1:Home;2:Work;3:;4:Mobile;5:";
    QTest::newRow("event") << "event" << 3 << "0:Other;1:Anniversary;2:;3:Birthday";
    QTest::newRow("im protocol") << "improtocol" << 12
                                 << "0:Other;1:AIM;2:MSN;3:Yahoo;4:Skype;5:QQ;6:Google Talk;7:ICQ;8:Jabber;"
                                    "9:Net Meeting;10:Gadu Gadu;11:Facebook;12:";
    QTest::newRow("im type") << "imtype" << 3 << "0:Other;1:Home;2:Work;3:";
    QTest::newRow("nickname") << "nickname" << 6
                              << "0:Other;1:Default;2:Other;3:Maiden;4:Short;5:Initials;6:";
    QTest::newRow("organization") << "org" << 2 << "0:Other;1:Work;2:";
    QTest::newRow("relation")
        << "rel" << 15
        << "0:Other;1:Assistant;2:Brother;3:Child;4:Domestic Partner;5:Father;6:Friend;"
           "7:Manager;8:Mother;9:Parent;10:Partner;11:Referred by;12:Relative;13:Sister;"
           "14:Spouse;15:";
    QTest::newRow("address") << "addr" << 3 << "0:Other;1:Home;2:Work;3:";
    QTest::newRow("url") << "url" << 7 << "0:Other;1:Home page;2:Blog;3:Profile;4:Home;5:Work;6:FTP;7:";
}

namespace {
// Maps a row's table name to the matching pim table function and calls it, so labelTables gets a
// fresh table for each row. The name must be one of the keys listed here.
QMap<int, QString> tableByName(const QString &name)
{
    static const QMap<QString, std::function<QMap<int, QString>()>> tables { { "phone", pim::phoneTypeMap },
        { "email", pim::emailTypeMap }, { "event", pim::eventTypeMap }, { "improtocol", pim::imProtocolMap },
        { "imtype", pim::imTypeMap }, { "nickname", pim::nicknameTypeMap }, { "org", pim::orgTypeMap },
        { "rel", pim::relTypeMap }, { "addr", pim::addrTypeMap }, { "url", pim::urlTypeMap } };
    return tables.value(name)();
}
} // namespace

void TestContactModel::labelTables()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(QString, expected);
    const QMap<int, QString> table = tableByName(name);
    // The size counts only the codes the table holds. For phone, 20 entries span 0 to 20 with 7
    // missing.
    QCOMPARE(table.size(), size);
    // Every table's lowest key is 0, and its label is "Other".
    QCOMPARE(table.first(), QStringLiteral("Other"));
    QCOMPARE(table.firstKey(), 0);
    // The rows are split on ';' and each row on its first ':', so a label may contain spaces but
    // not a colon.
    for (const QString &row : expected.split(QLatin1Char(';'))) {
        const int colon = row.indexOf(QLatin1Char(':'));
        QCOMPARE(table.value(row.left(colon).toInt()), row.mid(colon + 1));
    }
}

// Inserting code 7 and touching code 99 with operator[], which adds a default entry, must not show
// up in later calls to phoneTypeMap.
void TestContactModel::labelTableCopiesAreIndependent()
{
    QMap<int, QString> mine = pim::phoneTypeMap();
    mine.insert(7, QStringLiteral("Mine"));
    mine[99];
    QVERIFY(!pim::phoneTypeMap().contains(7));
    QVERIFY(!pim::phoneTypeMap().contains(99));
}

void TestContactModel::ruleLists_data()
{
    QTest::addColumn<bool>("device");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("empty");
    QTest::addColumn<QString>("min");
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("valid");
    QTest::addColumn<bool>("single");

    // In the address lists the full comparison keys omit data1, while the valid keys put data1
    // first.
    const QString addrFull = QStringLiteral("10,11,8,7,4,9,2,3");
    const QString addrValid = QStringLiteral("1,10,11,8,7,4,9,2,3");
    // Cells that both rules share.
    for (bool device : { false, true }) {
        const char *rule = device ? "device" : "local";
        // newRow returns a reference; the lambda returns its address so each call site can
        // dereference it and stream the columns.
        auto row = [&](int type, const char *what) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1 %2 %3").arg(rule).arg(type).arg(what)));
        };
        *row(0, "none") << device << 0 << ""
                        << ""
                        << ""
                        << "" << false;
        *row(1, "name") << device << 1 << ""
                        << ""
                        << ""
                        << "" << false;
        *row(2, "photo") << device << 2 << "4"
                         << "4"
                         << "4"
                         << "4,15" << true;
        *row(3, "phone") << device << 3 << "1"
                         << "1"
                         << "1,2,3"
                         << "1,2,3" << false;
        *row(4, "email") << device << 4 << "1"
                         << "1"
                         << "1,2,3"
                         << "1,2,3" << false;
        *row(5, "nickname") << device << 5 << "1"
                            << "1"
                            << "1"
                            << "1" << true;
        *row(10, "organization") << device << 10 << "1,5,4"
                                 << "1,5,4"
                                 << "1,5,4"
                                 << "1,5,4" << true;
        *row(12, "address") << device << 12 << "1"
                            << "1" << addrFull << addrValid << false;
        *row(13, "url") << device << 13 << "1"
                        << "1"
                        << "1,2,3"
                        << "1,2,3" << false;
        *row(14, "none") << device << 14 << ""
                         << ""
                         << ""
                         << "" << false;
        *row(-1, "none") << device << -1 << ""
                         << ""
                         << ""
                         << "" << false;
    }
    // Where they differ.
    QTest::newRow("local 6 date") << false << 6 << "1"
                                  << "1"
                                  << "1,2,3"
                                  << "1,2,3" << false;
    // The device rule compares dates on data1 and data2 at minimum; the local rule uses data1
    // alone.
    QTest::newRow("device 6 date") << true << 6 << "1"
                                   << "1,2"
                                   << "1,2,3"
                                   << "1,2,3" << false;
    QTest::newRow("local 7 group") << false << 7 << "1"
                                   << "1"
                                   << "1"
                                   << "1,2" << true;
    // For the group type the device rule returns no keys at all and reports not single.
    QTest::newRow("device 7 group") << true << 7 << ""
                                    << ""
                                    << ""
                                    << "" << false;
    // For IM the local rule also compares data6 and puts it in its full list, unlike the device
    // rule.
    QTest::newRow("local 8 im") << false << 8 << "1"
                                << "1,5,6"
                                << "1,5,6,2,3"
                                << "1,5,6,2,3" << false;
    QTest::newRow("device 8 im") << true << 8 << "1"
                                 << "1,5"
                                 << "1,5,2,3"
                                 << "1,5,2,3" << false;
    QTest::newRow("local 9 note") << false << 9 << "1"
                                  << "1"
                                  << "1"
                                  << "1" << false;
    // Notes are single only under the device rule.
    QTest::newRow("device 9 note") << true << 9 << "1"
                                   << "1"
                                   << "1"
                                   << "1" << true;
    QTest::newRow("local 11 relation") << false << 11 << "1"
                                       << "1"
                                       << "1,2,3"
                                       << "1,2,3" << false;
    QTest::newRow("device 11 relation") << true << 11 << "1"
                                        << "1,2"
                                        << "1,2,3"
                                        << "1,2,3" << false;
}

void TestContactModel::ruleLists()
{
    QFETCH(bool, device);
    QFETCH(int, type);
    QFETCH(QString, empty);
    QFETCH(QString, min);
    QFETCH(QString, full);
    QFETCH(QString, valid);
    QFETCH(bool, single);
    std::unique_ptr<AbsContactCombineRule> rule(
        device ? static_cast<AbsContactCombineRule *>(new IOSContactCombineRule) : new LocalDbCombineRule);
    QCOMPARE(rule->checkEmptyFields(type), keyList(empty));
    QCOMPARE(rule->checkEqualFieldsMin(type), keyList(min));
    QCOMPARE(rule->checkEqualFieldsFull(type), keyList(full));
    // Starting from the opposite of the expected value means the check passes only if validFields
    // actually writes its output flag.
    bool flag = !single; // the call must overwrite it either way
    QCOMPARE(rule->validFields(type, flag), keyList(valid));
    QCOMPARE(flag, single);
}

void TestContactModel::equality_data()
{
    QTest::addColumn<Entity>("a");
    QTest::addColumn<Entity>("b");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("equal");

    // Here data2 holds the text "2" and data3 an empty string; the variants below change only one
    // of these.
    const Entity mobile = entity({ "1=555", "2=2", "3=" });
    Entity intCode = mobile;
    intCode.values.insert(QStringLiteral("data2"), 2);
    Entity noLabel = mobile;
    noLabel.values.remove(QStringLiteral("data3"));
    const QDateTime when(QDate(1980, 1, 31), QTime(0, 0), Qt::UTC);
    Entity dateTime;
    dateTime.values.insert(QStringLiteral("data1"), when);
    Entity dateText;
    // The text form is the QVariant's own string conversion of the date-time, so equality must
    // accept a date-time and its string.
    dateText.values.insert(QStringLiteral("data1"), QVariant(when).toString());
    Entity photoA, photoB;
    photoA.values.insert(QStringLiteral("data15"), QByteArray("\xff\xfe\x01", 3));
    photoB.values.insert(QStringLiteral("data15"), QByteArray("\xff\xfe\x02", 3));

    // With no keys to compare, any two entities count as equal.
    QTest::newRow("empty key list") << mobile << entity({ "1=other" }) << "" << true;
    // Comparing only data1 ignores the differing type in data2. The full key list in the next row
    // sees 2 against 3 and fails.
    QTest::newRow("same number, other type: min") << mobile << entity({ "1=555", "2=3" }) << "1" << true;
    QTest::newRow("same number, other type: full")
        << mobile << entity({ "1=555", "2=3", "3=" }) << "1,2,3" << false;
    QTest::newRow("integer 2 equals text 2") << intCode << mobile << "1,2,3" << true;
    // A missing data3 equals an empty data3.
    QTest::newRow("absent equals empty") << noLabel << mobile << "1,2,3" << true;
    QTest::newRow("date-time equals its text") << dateTime << dateText << "1" << true;
    // The byte arrays differ only in their last byte and must not be equal, so they are compared
    // as bytes rather than through a lossy text conversion.
    QTest::newRow("bytes compare as bytes") << photoA << photoB << "15" << false;
    // A value of one space is not treated as empty, so it differs from a missing key.
    QTest::newRow("blanks are not empty") << entity({ "1= " }) << entity({}) << "1" << false;
}

void TestContactModel::equality()
{
    QFETCH(Entity, a);
    QFETCH(Entity, b);
    QFETCH(QString, keys);
    QFETCH(bool, equal);
    // Both argument orders are checked, so the comparison must be symmetric for every row.
    QCOMPARE(AbsContactCombineRule::isEntityEqual(a, b, keyList(keys)), equal);
    QCOMPARE(AbsContactCombineRule::isEntityEqual(b, a, keyList(keys)), equal);
}

void TestContactModel::emptiness_data()
{
    QTest::addColumn<Entity>("e");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("empty");
    // With an empty key list, an entity counts as empty whatever it holds.
    QTest::newRow("empty list") << entity({ "1=x" }) << "" << true;
    // One non-empty key among those listed, here the department in data5, makes the entity
    // non-empty.
    QTest::newRow("organization with department") << entity({ "5=Sales" }) << "1,5,4" << false;
    // Only listed keys count: a street in data4 does not help when only data1 is checked.
    QTest::newRow("address without its text") << entity({ "4=1 Main St" }) << "1" << true;
    // A single space counts as content, matching the equality rows.
    QTest::newRow("blank text") << entity({ "1= " }) << "1" << false;
    QTest::newRow("nothing") << Entity() << "1,2" << true;
}

void TestContactModel::emptiness()
{
    QFETCH(Entity, e);
    QFETCH(QString, keys);
    QFETCH(bool, empty);
    QCOMPARE(AbsContactCombineRule::isEntityEmpty(e, keyList(keys)), empty);
}

// Runs the tests under a QCoreApplication with no GUI. The moc include that follows is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestContactModel)
#include "tst_contactmodel.moc"
