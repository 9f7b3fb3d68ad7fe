/*
 * Tests CountryLibDb and _CountryInfo. Country records are looked up by code (in any case) or by
 * mobile country code (MMC). The constructor's MMC chooses a default record, which stands in when
 * a lookup fails. formatNumber turns raw numbers into their normalised form. The tests use
 * countries.db in g_dataSaveDir(), which appears at the size of the :res/countries.db resource,
 * and check that an existing table there is used unchanged. examplesOfEveryRegion compares
 * formatNumber with the example mobile numbers that the Python phonenumbers library gives for each
 * region.
 */
#include "common/TestSupport.h"
#include "foundation/DataFolders.h"
#include "messages/CountryLibDb.h"
#include "resources/Resources.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

class TestCountryLibDb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void lookups();
    void defaultRecord();
    void formatNumber_data();
    void formatNumber();
    void everyPatternCompiles();
    void examplesOfEveryRegion();
    void existingTableKept();

private:
    _CountryInfo record(const QString &code);
    testsupport::TemporaryHome m_home;
};

void TestCountryLibDb::initTestCase()
{
    tr_initResources();
}

// An empty code gives a default-constructed record with no country, which the "empty record" rows
// use. An unknown code only warns and returns whatever infoByCode gave.
_CountryInfo TestCountryLibDb::record(const QString &code)
{
    if (code.isEmpty())
        return _CountryInfo();
    CountryLibDb db { QString() };
    bool found = false;
    const _CountryInfo info = db.infoByCode(code, &found);
    if (!found)
        qWarning("no country %s", qPrintable(code));
    return info;
}

void TestCountryLibDb::lookups()
{
    const QString table = g_dataSaveDir().filePath("countries.db");
    CountryLibDb db { QString() };
    bool found = false;
    const _CountryInfo gb = db.infoByCode("gb", &found);
    QVERIFY(found);
    QCOMPARE(gb.countryCode, QStringLiteral("GB"));
    QCOMPARE(gb.englishName, QStringLiteral("United Kingdom"));
    QCOMPARE(gb.callingCode, QStringLiteral("44"));
    QVERIFY(gb.mmcList.split(',').contains("234"));
    // Ten digits is a valid national length for GB.
    QVERIFY(gb._isLengthValid(10));
    QVERIFY(QFileInfo(table).isFile());
    QCOMPARE(QFileInfo(table).size(), QFile(":res/countries.db").size());

    QCOMPARE(db.infoByMMC("234", &found).countryCode, QStringLiteral("GB"));
    QVERIFY(found);
    QCOMPARE(db.infoByMMC("999", &found).countryCode, QStringLiteral("AX"));
    QCOMPARE(db.infoByMMC("460", nullptr).localName, QString::fromUtf16(u"\x4E2D\x56FD"));
    QCOMPARE(db.infoByMMC("000", &found).countryCode, QString());
    QVERIFY(!found);
    // The MMC is matched as given, so a leading space finds nothing.
    QCOMPARE(db.infoByMMC(" 234", &found).countryCode, QString());
    QVERIFY(!found);
    QCOMPARE(db.infoByCode("zz", &found).countryCode, QString());
    QVERIFY(!found);
    // Asked again, in the other case, answered as the first time.
    QCOMPARE(db.infoByCode("GB", &found).englishName, QStringLiteral("United Kingdom"));
    QVERIFY(found);
    QCOMPARE(db.infoByCode("ZZ", &found).countryCode, QString());
    QVERIFY(!found);
}

void TestCountryLibDb::defaultRecord()
{
    // MMC 310 makes US the default record, and a failed code lookup returns it while setting found
    // to false.
    CountryLibDb db("310");
    QCOMPARE(db.defCountryInfo().countryCode, QStringLiteral("US"));
    bool found = true;
    QCOMPARE(db.infoByCode("zz", &found).countryCode, QStringLiteral("US"));
    QVERIFY(!found);
    // With an empty MMC the default record is empty, pattern included.
    CountryLibDb none { QString() };
    QCOMPARE(none.defCountryInfo().countryCode, QString());
    QCOMPARE(none.defCountryInfo().mobilePattern, QString());
}

void TestCountryLibDb::formatNumber_data()
{
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("expected");
    // GB mobile numbers of every form come out as +447400123456. A trunk 0 is dropped, a leading
    // calling code or a number without trunk gains +44, and spaces go. The landline does not match
    // the mobile pattern, so it keeps its 0 and loses only spaces, and a 00 prefix is left alone.
    QTest::newRow("GB trunk 0") << "GB"
                                << "07400 123456"
                                << "+447400123456";
    QTest::newRow("GB plus") << "GB"
                             << "+44 7400 123456"
                             << "+447400123456";
    QTest::newRow("GB calling code") << "GB"
                                     << "447400123456"
                                     << "+447400123456";
    QTest::newRow("GB national") << "GB"
                                 << "7400123456"
                                 << "+447400123456";
    QTest::newRow("GB landline") << "GB"
                                 << "020 7946 0000"
                                 << "02079460000";
    QTest::newRow("GB 00 prefix") << "GB"
                                  << "00447400123456"
                                  << "00447400123456";
    QTest::newRow("US brackets") << "US"
                                 << "(212) 555-0123"
                                 << "+12125550123";
    QTest::newRow("US with 1") << "US"
                               << "1 212 555 0123"
                               << "+12125550123";
    QTest::newRow("US short") << "US"
                              << "555-0123"
                              << "5550123";
    QTest::newRow("DE mobile") << "DE"
                               << "0151 23456789"
                               << "+4915123456789";
    // Without the anchors the mobile expression would match the first eleven of these twelve.
    QTest::newRow("DE longer than mobile") << "DE"
                                           << "0151 234567890"
                                           << "0151234567890";
    QTest::newRow("CN mobile") << "CN"
                               << "138 0013 8000"
                               << "+8613800138000";
    QTest::newRow("CN landline") << "CN"
                                 << "010 1234 5678"
                                 << "01012345678";
    // Mail addresses and numbers with letters are only lower-cased, keeping their dots, dashes and
    // blanks.
    QTest::newRow("mail, any record") << "GB"
                                      << "Ann.Lee-1@Example.COM "
                                      << "ann.lee-1@example.com ";
    QTest::newRow("letters") << "US"
                             << "1-800-FLOWERS"
                             << "1-800-flowers";
    // With no record, only a leading + and digits are kept, so "()" gives an empty string.
    QTest::newRow("empty record") << ""
                                  << "+1 (212) 555"
                                  << "+1212555";
    QTest::newRow("empty record, no plus") << ""
                                           << "07400 123456"
                                           << "07400123456";
    QTest::newRow("empty record, nothing") << ""
                                           << "()"
                                           << "";
    // With the mobile pattern cleared, only a number that starts with the record's calling code is
    // changed, gaining +; the trunk and national forms stay as given.
    QTest::newRow("no pattern: steps 4 and 5 never") << "nopattern"
                                                     << "3123456789"
                                                     << "3123456789";
    QTest::newRow("no pattern: trunk") << "nopattern"
                                       << "03123456789"
                                       << "03123456789";
    QTest::newRow("no pattern: calling code") << "nopattern"
                                              << "393123456789"
                                              << "+393123456789";
}

void TestCountryLibDb::formatNumber()
{
    QFETCH(QString, country);
    QFETCH(QString, number);
    QFETCH(QString, expected);
    _CountryInfo info;
    if (country == "nopattern") {
        info = record("VA");
        info.mobilePattern.clear();
        // The length is still valid, so the unchanged rows come from the empty pattern alone.
        QVERIFY(info._isLengthValid(10));
    } else {
        info = record(country);
    }
    QCOMPARE(info.formatNumber(number), expected);
}

// Every row must list number lengths and, when it has a mobile pattern, a pattern that compiles;
// more than 200 rows must be read.
void TestCountryLibDb::everyPatternCompiles()
{
    CountryLibDb db { QString() };
    db.openCheck();
    Sqlite3Cursor cursor = db.queryThrow("select * from countries");
    int rows = 0;
    while (cursor.moveNext()) {
        ++rows;
        _CountryInfo info;
        db.fillCountryInfo(info, cursor);
        QVERIFY2(!info.numberLengths.isEmpty(), qPrintable(info.countryCode));
        if (info.mobilePattern.isEmpty())
            continue;
        const QRegularExpression rx(info.mobilePattern);
        QVERIFY2(rx.isValid(), qPrintable(info.countryCode + ": " + rx.errorString()));
    }
    QVERIFY(rows > 200);
}

void TestCountryLibDb::examplesOfEveryRegion()
{
    // The example mobile number python3-phonenumbers gives for each region, national and
    // international, must come out in its E.164 form.
    QProcess peer;
    // For each region the script prints three forms of the example mobile number: the digits of
    // its national form, calling code plus national significant number, and E.164.
    peer.start(testsupport::python(), { "-c", R"(
import json, phonenumbers as p
out = {}
for r in sorted(p.SUPPORTED_REGIONS):
    n = p.example_number_for_type(r, p.PhoneNumberType.MOBILE)
    if n is None:
        continue
    national = "".join(c for c in p.format_number(n, p.PhoneNumberFormat.NATIONAL) if c.isdigit())
    out[r] = [national, str(n.country_code) + p.national_significant_number(n),
              p.format_number(n, p.PhoneNumberFormat.E164)]
print(json.dumps(out))
)" });
    QVERIFY(peer.waitForFinished(testsupport::kPatienceMs));
    const QJsonObject examples = QJsonDocument::fromJson(peer.readAllStandardOutput()).object();
    // Fewer regions means the script failed, so its error output is shown.
    QVERIFY2(examples.size() > 200, peer.readAllStandardError().constData());

    // Regions whose national form these rules cannot read, and why.
    const QHash<QString, QString> nationalExceptions {
        // Trunk prefix 8, not 0.
        { "BY", "trunk 8" },
        { "KZ", "trunk 8" },
        { "LT", "trunk 8" },
        { "RU", "trunk 8" },
        { "TM", "trunk 8" },
        { "UZ", "trunk 8" },
        // Trunk prefix 06.
        { "HU", "trunk 06" },
        // Mobile numbers are dialled nationally with 15 after the area code, which the
        // international form drops.
        { "AR", "mobile prefix 15" },
    };
    QStringList failures;
    CountryLibDb db { QString() };
    for (auto it = examples.constBegin(); it != examples.constEnd(); ++it) {
        const QJsonArray forms = it.value().toArray();
        bool found = false;
        const _CountryInfo info = db.infoByCode(it.key(), &found);
        if (!found) {
            failures << it.key() + ": no row";
            continue;
        }
        const QString e164 = forms.at(2).toString();
        const QString national = info.formatNumber(forms.at(0).toString());
        const QString international = info.formatNumber(forms.at(1).toString());
        if (international != e164)
            failures << QStringLiteral("%1 international %2 -> %3")
                            .arg(it.key(), forms.at(1).toString(), international);
        // True != true and false != false both pass, so a listed region that starts to pass is
        // reported too.
        if ((national != e164) != nationalExceptions.contains(it.key()))
            failures
                << QStringLiteral("%1 national %2 -> %3").arg(it.key(), forms.at(0).toString(), national);
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
}

// A handmade table with one country QQ under MMC 001 stands in for the resource copy.
void TestCountryLibDb::existingTableKept()
{
    const QString table = g_dataSaveDir().filePath("countries.db");
    QFile::remove(table);
    {
        Sqlite3DB db;
        db.openThrow(table, 6);
        db.executeThrow("create table countries (sn, ln, pnum, mmc, numc, u2, r1, r2, r3, r4, mnc_rx, n)");
        db.executeThrow("create table mmc_sn (mmc, sn)");
        // With pnum 9, numc 3 and r1 12[3], the three digits 123 come out as +9123.
        db.executeThrow(
            "insert into countries (sn, n, pnum, numc, r1) values ('QQ', 'Q', '9', '3', '12[3]')");
        db.executeThrow("insert into mmc_sn values ('001', 'QQ')");
    }
    const QByteArray before = testsupport::readFile(table);
    CountryLibDb db("001");
    QCOMPARE(db.defCountryInfo().countryCode, QStringLiteral("QQ"));
    QCOMPARE(db.defCountryInfo().formatNumber("123"), QStringLiteral("+9123"));
    // GB is not in this table, so the default record QQ comes back.
    QCOMPARE(db.infoByCode("GB", nullptr).countryCode, QStringLiteral("QQ"));
    // Opening and looking up must leave the file's bytes as they were, with nothing copied over
    // it.
    QCOMPARE(testsupport::readFile(table), before);
    QFile::remove(table);
}

QTEST_GUILESS_MAIN(TestCountryLibDb)
#include "tst_countrylibdb.moc"
