/*
 * Checks the parts of IOSDevice that need no device. These are the mapping from product code to
 * model name, the parsing of a version string into numbers and their comparison, the empty state
 * of a new record, and the cache folder derived from the identifier. A temporary home keeps the
 * created cache folders out of the user's data folder.
 */
#include "common/TestSupport.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"

#include <QTest>

using namespace testsupport;

class TestIOSDevice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(home.isValid()); }

    void fullModel_data()
    {
        // Codes in the table map to names regardless of case. Anything else comes back unchanged,
        // including an unknown code of a known family.
        QTest::addColumn<QString>("productType");
        QTest::addColumn<QString>("model");
        QTest::newRow("3GS") << "iPhone2,1"
                             << "iPhone 3GS";
        QTest::newRow("4, third code") << "iPhone3,3"
                                       << "iPhone 4";
        QTest::newRow("4S in lower case") << "iphone4,1"
                                          << "iPhone 4S";
        QTest::newRow("5") << "iPhone5,2"
                           << "iPhone 5";
        QTest::newRow("5C") << "iPhone5,3"
                            << "iPhone 5C";
        QTest::newRow("5S") << "iPhone6,2"
                            << "iPhone 5S";
        QTest::newRow("iPad 2") << "iPad2,3"
                                << "iPad 2";
        QTest::newRow("iPad mini") << "iPad2,5"
                                   << "iPad mini";
        QTest::newRow("iPad 4") << "iPad3,6"
                                << "iPad 4";
        // iPad2,4 is not in the table and passes through as is.
        QTest::newRow("code not in the table") << "iPad2,4"
                                               << "iPad2,4";
        // The word part takes all digits but the last before the comma.
        QTest::newRow("two-digit major") << "iPhone10,3"
                                         << "iPhone10,3";
        QTest::newRow("other family") << "iPod5,1"
                                      << "iPod5,1";
        QTest::newRow("no match") << "Watch"
                                  << "Watch";
        // An empty code gives an empty model.
        QTest::newRow("empty") << ""
                               << "";
    }

    void fullModel()
    {
        QFETCH(QString, productType);
        IOSDevice device;
        device.productType = productType;
        QTEST(device.fullModel(), "model");
    }

    void versions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("numbers");
        QTest::newRow("three parts") << "12.4.1" << QList<int> { 12, 4, 1 };
        QTest::newRow("one part") << "10" << QList<int> { 10 };
        QTest::newRow("empty") << "" << QList<int> {};
        // Only the digit runs count, so "iOS 7.1 (b2)" gives 7, 1 and 2.
        QTest::newRow("other characters skipped") << "iOS 7.1 (b2)" << QList<int> { 7, 1, 2 };
    }

    void versions()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, numbers);
        IOSDevice device;
        device.productVersion = text;
        // versionList on the device and _IOSVersion on the text must agree for every row.
        QCOMPARE(device.versionList(), numbers);
        QCOMPARE(_IOSVersion(text).numbers, numbers);
    }

    void compare_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("result");
        // When one list is a prefix of the other, the shorter compares as -1. Otherwise the result
        // is the difference of the first unequal numbers: for 12.4 against 12.1.5 they differ at
        // the second part, so 4 - 1 = 3.
        QTest::newRow("shorter is less") << "7.1"
                                         << "7.1.2" << -1;
        QTest::newRow("first difference counts") << "8.0"
                                                 << "7.9" << 1;
        QTest::newRow("difference of the numbers") << "12.4"
                                                   << "12.1.5" << 3;
        QTest::newRow("equal") << "6.1.3"
                               << "6.1.3" << 0;
    }

    void compare()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, result);
        QCOMPARE(_IOSVersion(left).compare(_IOSVersion(right)), result);
        // Swapping the sides must negate the result.
        QCOMPARE(_IOSVersion(right).compare(_IOSVersion(left)), -result);
        // toString must give back the text the version was parsed from.
        QCOMPARE(_IOSVersion(left).toString(), left);
    }

    void newRecord()
    {
        IOSDevice device;
        QVERIFY(device.udid.isEmpty() && device.deviceName.isEmpty());
        QVERIFY(!device.backup);
        // Every remembered time starts invalid, just as the backup pointer starts empty.
        for (const QDateTime &time : { device.backupTime, device.backupOpenTime, device.contactsTime,
                 device.notesTime, device.calendarsTime, device.bookmarksTime, device.playlistsTime })
            QVERIFY(!time.isValid());
    }

    void cacheDir_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QString>("folder");
        // Identifiers of hex digits, or with a hyphen, name their folder directly.
        QTest::newRow("40 digits") << "3f2a9c1d5e7b8a6c4d2e0f1a3b5c7d9e1f2a3b4c"
                                   << "3f2a9c1d5e7b8a6c4d2e0f1a3b5c7d9e1f2a3b4c";
        QTest::newRow("with hyphen") << "00008030-001A2D4C3E68802E"
                                     << "00008030-001A2D4C3E68802E";
        // A virtual device's identifier is the user's text: it never names a path by itself.
        QTest::newRow("parent folder") << "../../escape" << g_pathHash(QStringLiteral("../../escape"));
        // An empty identifier is hashed too, so it never names ios_cache itself.
        QTest::newRow("empty") << "" << g_pathHash(QString());
    }

    // Created on first use, the same folder every time, always inside "ios_cache".
    void cacheDir()
    {
        QFETCH(QString, udid);
        QFETCH(QString, folder);
        IOSDevice device;
        device.udid = udid;
        const QString expected = g_dataSaveDir().absoluteFilePath(QStringLiteral("ios_cache/") + folder);
        // The folder must be absent first, so finding it after the call shows cacheDir created it.
        QVERIFY(!QFileInfo::exists(expected));
        QCOMPARE(device.cacheDir().absolutePath(), expected);
        QVERIFY(QFileInfo(expected).isDir());
        // A second call returns the same path.
        QCOMPARE(device.cacheDir().absolutePath(), expected);
    }

private:
    TemporaryHome home;
};

QTEST_GUILESS_MAIN(TestIOSDevice)
#include "tst_iosdevice.moc"
