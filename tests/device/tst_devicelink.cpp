/*
 * Exercises the device link layer against a simulated device: pairing, reading and writing
 * lockdown values, ending a device record's connection, and checking identifier forms. Each test
 * starts a SimDevice, which must report ready, and scripts it through ok() with text commands. The
 * test then checks what the link functions return and the error text they leave behind. Pairing
 * failures are compared against a fixed HTML advice prefix followed by the detail text. The
 * temporary home is checked once before any test runs and also serves as a folder path in one
 * case.
 */
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "device/DeviceLink.h"
#include "device/iDevice.h"

#include <QTest>

using namespace testsupport;

namespace {

// Every pairing failure message starts with this HTML prefix, so the tests build each expected
// errorText as kAdvice followed by the detail.
const QString kAdvice = QStringLiteral(
    "Please launch iTunes (Finder if MacOS 10.15 or above) first and then re-connect your iPhone. Once your "
    "iPhone is visible in iTunes (Finder if MacOS 10.15 or above), please restart Tessivarune "
    "software.<br/><br/>"
    "Error detail: ");

} // namespace

class TestDeviceLink : public QObject {
    Q_OBJECT

private slots:
    // Stops the whole run early if the temporary home could not be set up, because connectionEnded
    // uses its path.
    void initTestCase() { QVERIFY(home.isValid()); }

    void unknownDevice()
    {
        SimDevice sim;
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        // Forty hex digits are a well-formed identifier, but the simulator knows no device by it,
        // so every call below fails.
        const QString unknown = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
        mobiledevice_pair pairing(unknown);
        QVERIFY(!pairing.pair());
        // The pairing refusal keeps the advice prefix even when no device is present at all.
        QCOMPARE(pairing.errorText, kAdvice + QStringLiteral("No device found."));
        // With an empty domain and key, mobiledevice_info returns a null value here, because there
        // is no device to ask.
        QVERIFY(!mobiledevice_info(unknown, QString(), QString()).ref());
        QVERIFY(!mobiledevice_set(unknown, QStringLiteral("com.apple.mobile.backup"),
            QStringLiteral("WillEncrypt"), PlistCFType::createCFBoolean(true)));
    }

    void pairing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QList<bool>>("attempts");
        QTest::addColumn<QString>("detail");
        // Each row gives the simulator's pairing mode and the result expected from each successive
        // pair() call on the same object. The detail is the text expected after kAdvice whenever a
        // call returns false.
        QTest::newRow("accepted at once") << "accept" << QList<bool> { true } << QString();
        QTest::newRow("after pending tries") << "pending 2" << QList<bool> { false, true }
                                             << "Could not pair with the device, error code -19\n";
        QTest::newRow("denied") << "denied" << QList<bool> { false, false }
                                << "Could not pair with the device, error code -18\n";
        QTest::newRow("locked") << "locked" << QList<bool> { false }
                                << "Could not pair with the device, error code -17\n";
    }

    // One pairing object per arrival, asked again for every retry, as the trust prompt does.
    void pairing()
    {
        QFETCH(QString, mode);
        QFETCH(QList<bool>, attempts);
        QFETCH(QString, detail);
        SimDevice sim(SimDevice::Fresh);
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        QVERIFY(sim.ok(QStringLiteral("pair NEW ") + mode));
        // The same pairing object is reused across attempts, so errorText is checked after each
        // failed call, not only after the last one.
        mobiledevice_pair pairing(QLatin1String(simdev::NEW));
        for (int i = 0; i < attempts.size(); ++i) {
            // The log tail and the attempt index are printed on failure to show which retry went
            // wrong.
            QVERIFY2(pairing.pair() == attempts.at(i), qPrintable(QString::number(i) + sim.logTail()));
            // errorText is HTML, so the expected detail is escaped before the comparison; its
            // trailing newline and any markup characters must match exactly.
            if (!attempts.at(i))
                QCOMPARE(pairing.errorText, kAdvice + detail.toHtmlEscaped());
        }
        // Once paired, the device opens with a session without asking again.
        if (attempts.last()) {
            // Switching the simulator to refuse pairing proves that open() relies on the pairing
            // already made and does not request a new one.
            QVERIFY(sim.ok(QStringLiteral("pair NEW denied")));
            iDevice device(QLatin1String(simdev::NEW));
            QVERIFY(device.open());
        }
    }

    // A device that trusts this computer already is not asked again: a request would be refused.
    void trustedDeviceIsNotAsked()
    {
        SimDevice sim;
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        // The simulator would refuse a new request, so success here shows that pair() skips the
        // request for a device that is already trusted.
        QVERIFY(sim.ok(QStringLiteral("pair OLD denied")));
        mobiledevice_pair pairing(QLatin1String(simdev::OLD));
        QVERIFY(pairing.pair());
        QVERIFY(pairing.errorText.isEmpty());
    }

    void lockdownRefused()
    {
        SimDevice sim(SimDevice::Fresh);
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        // The first connection unplugs the device: the handshake fails, and so does the plain client.
        QVERIFY(sim.ok(QStringLiteral("cut NEW lockdown 0 detach 1")));
        mobiledevice_pair pairing(QLatin1String(simdev::NEW));
        QVERIFY(!pairing.pair());
        // Only the prefix is compared, because more text can follow the lockdown connection error.
        QVERIFY2(pairing.errorText.startsWith(
                     kAdvice + QStringLiteral("Could not connect to lockdownd, error code -8\n")),
            qPrintable(pairing.errorText));
    }

    void values_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("imei");
        QTest::addColumn<QString>("locale");
        // The iPhone 11 runs its session over TLS, the iPhone 4S in the clear.
        QTest::newRow("iPhone 4S") << simdev::OLD << "Ada's iPhone"
                                   << "iPhone4,1"
                                   << "6.1.3"
                                   << "DX4HK0ABDTC0"
                                   << "013033001234567"
                                   << "en_US";
        QTest::newRow("iPhone 11") << simdev::NEW << "Testing iPhone"
                                   << "iPhone12,1"
                                   << "16.7.2"
                                   << "F2LZK1ABN72J"
                                   << "356789101234560"
                                   << "en_GB";
    }

    void values()
    {
        QFETCH(QString, udid);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, version);
        QFETCH(QString, serial);
        QFETCH(QString, imei);
        QFETCH(QString, locale);
        SimDevice sim;
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));

        // An empty domain and key return the device's whole value dictionary, which is checked
        // field by field against the row.
        const PlistCFType all = mobiledevice_info(udid, QString(), QString());
        QVERIFY2(all.isCFDictionary(), qPrintable(sim.logTail()));
        QCOMPARE(all.get(QStringLiteral("DeviceName")).CFStringQString(), name);
        QCOMPARE(all.get(QStringLiteral("ProductType")).CFStringQString(), type);
        QCOMPARE(all.get(QStringLiteral("ProductVersion")).CFStringQString(), version);
        QCOMPARE(all.get(QStringLiteral("SerialNumber")).CFStringQString(), serial);
        QCOMPARE(all.get(QStringLiteral("InternationalMobileEquipmentIdentity")).CFStringQString(), imei);
        QCOMPARE(all.get(QStringLiteral("UniqueDeviceID")).CFStringQString(), udid);

        // Naming a domain limits the result to that domain's keys, so the check below finds no
        // DeviceName in it.
        const PlistCFType international
            = mobiledevice_info(udid, QStringLiteral("com.apple.international"), QString());
        QCOMPARE(international.get(QStringLiteral("Locale")).CFStringQString(), locale);
        QVERIFY(!international.get(QStringLiteral("DeviceName")).ref());
        // A key with no domain returns that single value directly, not a dictionary.
        QCOMPARE(mobiledevice_info(udid, QString(), QStringLiteral("DeviceName")).CFStringQString(), name);
        const PlistCFType encrypt = mobiledevice_info(
            udid, QStringLiteral("com.apple.mobile.backup"), QStringLiteral("WillEncrypt"));
        QVERIFY(encrypt.isCFBoolean());
        // An unknown key in a known domain gives a null value rather than an empty one.
        QVERIFY(!mobiledevice_info(udid, QStringLiteral("com.apple.mobile.backup"), QStringLiteral("Nothing"))
                     .ref());

        // A written value reads back, and the caller's value stays whole.
        PlistCFType setting = PlistCFType::createCFDictionary();
        setting.put(QStringLiteral("DisableTethered"), PlistCFType::createCFBoolean(true));
        // Writes a dictionary under a domain and key. The read-back below checks that the value
        // arrived, and the check before it shows that setting still holds its entry after the
        // call.
        QVERIFY(mobiledevice_set(
            udid, QStringLiteral("com.apple.mobile.tethered_sync"), QStringLiteral("Notes"), setting));
        QCOMPARE(setting.get(QStringLiteral("DisableTethered")).CFNumberBool(false), true);
        const PlistCFType back = mobiledevice_info(
            udid, QStringLiteral("com.apple.mobile.tethered_sync"), QStringLiteral("Notes"));
        QCOMPARE(back.get(QStringLiteral("DisableTethered")).CFNumberBool(false), true);
    }

    void connectionEnded_data()
    {
        QTest::addColumn<QString>("record"); // "read" at arrival, "unknown" connection, "virtual"
        QTest::addColumn<QStringList>("commands"); // to the simulator once the record is made
        QTest::addColumn<bool>("ended");
        QTest::newRow("still plugged in") << "read" << QStringList() << false;
        QTest::newRow("unplugged") << "read" << QStringList { "detach NEW" } << true;
        QTest::newRow("plugged in again") << "read" << QStringList { "detach NEW", "attach NEW" } << true;
        QTest::newRow("connection not known") << "unknown" << QStringList { "detach NEW" } << false;
        QTest::newRow("virtual device") << "virtual" << QStringList { "detach NEW" } << false;
    }

    // The record of a device belongs to the connection it was read on: one that the device left,
    // even if it came back since, is over.
    void connectionEnded()
    {
        QFETCH(QString, record);
        QFETCH(QStringList, commands);
        QFETCH(bool, ended);
        SimDevice sim;
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        const QString udid = QLatin1String(simdev::NEW);
        DeviceLink link;
        // readDevice returns a record bound to the connection current at the time of the read;
        // that connection must match the one mobiledevice_connection reports and must be nonzero.
        const QSharedPointer<IOSDevice> device = link.readDevice(udid).record;
        QCOMPARE(device->connection, mobiledevice_connection(udid));
        QVERIFY(device->connection != 0);
        // A zero connection stands for a record with no known connection, and a virtual folder
        // stands for a device with no live link. The table expects neither to count as ended after
        // a detach.
        if (record == QLatin1String("unknown"))
            device->connection = 0;
        else if (record == QLatin1String("virtual"))
            device->virtualFolder = home.path();
        for (const QString &command : commands)
            QVERIFY2(sim.ok(command), qPrintable(command));
        // Per the table, a detach ends the record, and a later attach does not revive it.
        QCOMPARE(device->connectionEnded(), ended);
    }

    // Without an open lockdown client nothing reaches the library.
    void setWithoutClient()
    {
        const PlistCFType value = PlistCFType::createCFBoolean(true);
        // A null device and an iDevice that was never opened both fail before anything is sent, so
        // the domain and key values do not matter.
        QVERIFY(!mobiledevice_set(
            static_cast<iDevice *>(nullptr), QStringLiteral("d"), QStringLiteral("k"), value));
        iDevice closed(QLatin1String(simdev::NEW));
        QVERIFY(!mobiledevice_set(&closed, QStringLiteral("d"), QStringLiteral("k"), value));
        QVERIFY(!mobiledevice_info(&closed, QString(), QString()).ref());
    }

    void identifierForms_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<bool>("valid");
        QTest::newRow("40 digits") << simdev::OLD << true;
        QTest::newRow("with hyphen") << simdev::NEW << true;
        // The rejected forms cover empty text, more than one hyphen, path parts such as a parent
        // folder or a separator, non-hex digits and a trailing newline.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("two hyphens") << "0000-1111-2222" << false;
        QTest::newRow("parent folder") << "../00008030" << false;
        QTest::newRow("separator") << "00008030/001A" << false;
        QTest::newRow("not hex") << "00008030-001G" << false;
        QTest::newRow("trailing line break") << "00008030\n" << false;
    }

    void identifierForms()
    {
        QFETCH(QString, udid);
        QFETCH(bool, valid);
        QCOMPARE(mobiledevice_udid_is_valid(udid), valid);
    }

private:
    // Provides the temporary home directory that initTestCase checks and connectionEnded uses as a
    // virtual folder.
    TemporaryHome home;
};

QTEST_GUILESS_MAIN(TestDeviceLink)
#include "tst_devicelink.moc"
