// The device record's backup operations: opening the device's backup with the remembered
// password or the password dialog, and the check of the device's backup settings against the
// simulated device.

#include "backup/BackupManifest.h"
#include "backup/PasscodeDlg.h"
#include "common/BackupGenerator.h"
#include "common/PasswordScript.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "device/IOSDevice.h"
#include "device/iDevice.h"
#include "resources/Resources.h"
#include "shell/Tips.h"

#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

using namespace testsupport;

namespace {

// The password backupgen uses to encrypt the second test backup in initTestCase.
const QString kPassword = QStringLiteral("device-pw");

// Collects the texts of the message boxes MessageBoxSeam::takeShown returns, in the order given.
QStringList boxTexts()
{
    QStringList texts;
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
        texts.append(box.text);
    return texts;
}

} // namespace

class TestIOSDeviceBackup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Each test starts with no recorded boxes, so boxTexts sees only the boxes from that test.
    void init() { MessageBoxSeam::clear(); }
    void plainBackup();
    void rememberedPassword();
    void passwordDialog_data();
    void passwordDialog();
    void missingBackup();
    void backupSettings_data();
    void backupSettings();

private:
    TemporaryHome m_home;
    QTemporaryDir m_tmp;
    QTranslator m_translator;
    QString m_plain;
    QString m_encrypted;
};

void TestIOSDeviceBackup::initTestCase()
{
    QVERIFY(m_home.isValid() && m_tmp.isValid());
    tr_initResources();
    // With the English translation installed, the warning texts can be compared against fixed
    // English strings.
    QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
    QApplication::installTranslator(&m_translator);
    // Enables the recording that boxTexts reads back for the warning checks.
    MessageBoxSeam::enable();
    // One file with the text "sms" at Library/SMS/sms.db, enough for a loaded backup to have an
    // smsDbNode.
    const QJsonObject desc { { "files",
        QJsonArray { QJsonObject {
            { "domain", "HomeDomain" }, { "path", "Library/SMS/sms.db" }, { "text", "sms" } } } } };
    m_plain = m_tmp.filePath(QStringLiteral("plain"));
    m_encrypted = m_tmp.filePath(QStringLiteral("encrypted"));
    QVERIFY(backupgen::write(m_plain, desc, QStringList()));
    // The same content, encrypted with kPassword.
    QVERIFY(backupgen::write(m_encrypted, desc, backupgen::passwordArgs(kPassword)));
}

void TestIOSDeviceBackup::plainBackup()
{
    IOSDevice device;
    // An empty script: any password dialog would raise script.dialogs, which must stay 0.
    PasswordScript script({});
    QVERIFY(device.loadBackupWithUIThrow(m_plain));
    QVERIFY(device.backup);
    QVERIFY(device.backup->smsDbNode);
    // A second call reuses the open object, whatever folder it is given.
    BackupManifest *first = device.backup.data();
    // This folder does not exist, yet the call succeeds with the object already loaded.
    QVERIFY(device.loadBackupWithUIThrow(m_encrypted + QStringLiteral("-elsewhere")));
    QCOMPARE(device.backup.data(), first);
    QCOMPARE(script.dialogs, 0);
    // A plain backup leaves the remembered password empty.
    QVERIFY(device.backupPasscode.isEmpty());
}

void TestIOSDeviceBackup::rememberedPassword()
{
    IOSDevice device;
    // A remembered password that unlocks the backup means no dialog is shown.
    device.backupPasscode = kPassword;
    PasswordScript script({});
    QVERIFY(device.loadBackupWithUIThrow(m_encrypted));
    QCOMPARE(script.dialogs, 0);
    QCOMPARE(device.backup->passcode, kPassword);
    QVERIFY(device.backup->smsDbNode);
}

void TestIOSDeviceBackup::passwordDialog_data()
{
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QStringList>("warnings");
    // Each step is typed into the dialog in turn, and the row with a trailing null string ends in
    // a cancel. The empty entry brings the "required" warning and a wrong one the "invalid"
    // warning. The wrong remembered password brings none.
    QTest::newRow("none remembered, right at once")
        << QString() << QStringList({ kPassword }) << true << QStringList();
    QTest::newRow("wrong remembered, empty, wrong, right")
        << "old" << QStringList({ "", "nope", kPassword }) << true
        << QStringList({ "Password is required.", "Invalid password." });
    QTest::newRow("cancelled after a wrong try")
        << "old" << QStringList({ "nope", QString() }) << false << QStringList({ "Invalid password." });
}

// A password that does not unlock leaves the dialog open; the one that does is remembered, and
// a cancel leaves the remembered password as it was.
void TestIOSDeviceBackup::passwordDialog()
{
    QFETCH(QString, remembered);
    QFETCH(QStringList, steps);
    QFETCH(bool, opened);
    QFETCH(QStringList, warnings);
    IOSDevice device;
    device.backupPasscode = remembered;
    PasswordScript script(steps);
    QCOMPARE(device.loadBackupWithUIThrow(m_encrypted), opened);
    // Exactly one dialog opens however many tries it takes, and every scripted step is used.
    QCOMPARE(script.dialogs, 1);
    QCOMPARE(script.stepsLeft(), 0);
    QCOMPARE(device.backupPasscode, opened ? kPassword : remembered);
    // After a cancel the backup object is still dereferenced here, but it has no SMS node.
    QCOMPARE(device.backup->smsDbNode != nullptr, opened);
    QCOMPARE(boxTexts(), warnings);
}

void TestIOSDeviceBackup::missingBackup()
{
    IOSDevice device;
    // A folder with no backup throws instead of returning false.
    QVERIFY_EXCEPTION_THROWN(
        device.loadBackupWithUIThrow(m_tmp.filePath(QStringLiteral("none"))), std::runtime_error);
}

void TestIOSDeviceBackup::backupSettings_data()
{
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<bool>("checkICloud");
    QTest::addColumn<bool>("checkEncrypt");
    QTest::addColumn<QString>("box"); // the picture of the box shown, or empty
    // A box appears only for a setting that is on and whose check was asked for; its picture tells
    // which setting it was.
    QTest::newRow("both off") << false << false << true << true << QString();
    QTest::newRow("iCloud on") << true << false << true << false << ":res/close_icloudbk.jpg";
    QTest::newRow("iCloud on, not checked") << true << false << false << true << QString();
    QTest::newRow("encrypted") << false << true << true << true << ":res/close_itunesbkenc.jpg";
    QTest::newRow("encrypted, not checked") << false << true << true << false << QString();
    // With both settings on, only the cloud box is shown.
    QTest::newRow("both on: one box") << true << true << true << true << ":res/close_icloudbk.jpg";
}

void TestIOSDeviceBackup::backupSettings()
{
    QFETCH(bool, cloud);
    QFETCH(bool, encrypt);
    QFETCH(bool, checkICloud);
    QFETCH(bool, checkEncrypt);
    QFETCH(QString, box);
    SimDevice sim;
    QVERIFY2(sim.isReady(), qPrintable(sim.error()));
    IOSDevice device;
    // NEW is one of the simulator's devices; its two backup settings are set below, before the
    // check.
    device.udid = QLatin1String(simdev::NEW);
    const QString domain = QStringLiteral("com.apple.mobile.backup");
    QVERIFY(mobiledevice_set(
        device.udid, domain, QStringLiteral("CloudBackupEnabled"), PlistCFType::createCFBoolean(cloud)));
    QVERIFY(mobiledevice_set(
        device.udid, domain, QStringLiteral("WillEncrypt"), PlistCFType::createCFBoolean(encrypt)));

    // The check returns true exactly when no box was shown.
    QCOMPARE(device.checkiTunesBackupSettings(checkICloud, checkEncrypt), box.isEmpty());
    const QStringList texts = boxTexts();
    QCOMPARE(texts.size(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty()) {
        // The box text is the transfer-failure message followed by the picture in an img tag.
        QVERIFY(texts.at(0).startsWith(QLatin1String("Failed to transfer data to device. ")));
        QVERIFY(texts.at(0).endsWith(QStringLiteral("<br/><br/><img src=\"%1\"/>").arg(box)));
        // The picture must exist in the compiled resources.
        QVERIFY(!QPixmap(box).isNull());
    }

    // A device whose settings cannot be read is not held back.
    device.udid = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    QVERIFY(device.checkiTunesBackupSettings(true, true));
    QVERIFY(boxTexts().isEmpty());
}

QTEST_MAIN(TestIOSDeviceBackup)
#include "tst_iosdevicebackup.moc"
