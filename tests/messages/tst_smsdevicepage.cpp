#include "backup/ITunesCacheSMSThread.h"
#include "backup/PasscodeDlg.h"
#include "common/BackupGenerator.h"
#include "common/PasswordScript.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "common/WindowGrab.h"
#include "device/IOSDevice.h"
#include "device/IOSMobileBackupThread.h"
#include "foundation/DataFolders.h"
#include "messages/HtmlEncode.h"
#include "messages/SMSMainForm.h"
#include "resources/Resources.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>
#include <sys/stat.h>

using namespace testsupport;

namespace {

QSharedPointer<IOSDevice> ipad()
{
    auto device = QSharedPointer<IOSDevice>::create();
    device->udid = QString::fromLatin1(simdev::IPAD);
    device->productVersion = QStringLiteral("12.4.1");
    device->localeCountry = QStringLiteral("us");
    return device;
}

// The iPhone of iOS 16, as connected.
QSharedPointer<IOSDevice> iphone16()
{
    auto device = QSharedPointer<IOSDevice>::create();
    device->udid = QString::fromLatin1(simdev::NEW);
    device->productVersion = QStringLiteral("16.7.2");
    device->localeCountry = QStringLiteral("us");
    return device;
}

// The device's backup in folder as a connection takes it, written from one state of its databases
// (a generation of devicedbs.py) into a tree under work; extra: more options of the writer.
bool takeBackup(const QDir &work, const QString &folder, const QString &generation,
    const QStringList &extra = QStringList())
{
    const QString tree = work.filePath(generation);
    QProcess generator;
    generator.start(python(),
        { sourceDir() + QStringLiteral("/tests/backupgen/devicedbs.py"), QStringLiteral("generation"), tree,
            generation, QStringLiteral("--kind"), QStringLiteral("ios16") });
    if (!generator.waitForFinished(kPatienceMs) || generator.exitCode() != 0)
        return false;
    QDir(folder).removeRecursively();
    backupgen::run(QStringList { QStringLiteral("write"), folder, QStringLiteral("--tree"), tree,
                       QStringLiteral("--ios-version"), QStringLiteral("16.7.2") }
        + extra);
    return QFileInfo::exists(folder + QStringLiteral("/Manifest.plist"));
}

} // namespace

// The messages page of a connected device: the device backup, its caching and the reader of the
// cached database's generation, against the simulated device.
class TestSMSDevicePage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { m_sim.reset(); }
    void connectedDevice_data();
    void connectedDevice();
    void cloudBackupOn();
    void encryptedBackup();
    void interruptedCache_data();
    void interruptedCache();
    void addressBookSpoiled_data();
    void addressBookSpoiled();

private:
    TemporaryHome m_home;
    std::unique_ptr<SimDevice> m_sim;
    QTranslator m_english;
    _RootDeviceItemNode m_root { QStringLiteral("Devices") };
};

void TestSMSDevicePage::initTestCase()
{
    tr_initResources();
    QVERIFY(m_english.load(QStringLiteral(":/en.qm")));
    QCoreApplication::installTranslator(&m_english);
    setTimeZone("UTC");
    setEmojiImageBase("http://127.0.0.1:9");
    MessageBoxSeam::enable();
    m_sim.reset(new SimDevice(SimDevice::Paired, { "iphone4s-ios6", "iphone11-ios16", "ipad-ios12" }));
    QVERIFY2(m_sim->isReady(), qPrintable(m_sim->error()));
}

void TestSMSDevicePage::connectedDevice_data()
{
    QTest::addColumn<QString>("udid");
    QTest::addColumn<QString>("version");
    QTest::newRow("iOS 16, nanoseconds") << QString::fromLatin1(simdev::NEW) << "16.7.2";
    QTest::newRow("iOS 6, seconds") << QString::fromLatin1(simdev::OLD) << "6.1.3";
}

void TestSMSDevicePage::connectedDevice()
{
    QFETCH(QString, udid);
    QFETCH(QString, version);
    auto device = QSharedPointer<IOSDevice>::create();
    device->udid = udid;
    device->productVersion = version;
    device->localeCountry = QStringLiteral("us");
    _IOSDeviceItemNode node(device, udid, udid, &m_root);

    SMSMainForm page(&node, &m_root);
    const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
    for (const MessageBoxSeam::Box &box : boxes)
        QVERIFY2(box.icon != QMessageBox::Critical && box.icon != QMessageBox::Warning, qPrintable(box.text));
    QVERIFY(device->backupTime.isValid());
    QVERIFY(device->backupOpenTime.isValid());
    QCOMPARE(page.smsItemModel().rowCount(), 7);
    QCOMPARE(page.handleItemModel().rowCount(), 3);
    // The newest conversation first; the group is named, its picture cached beside the database.
    QCOMPARE(page.handleItemModel().data(page.handleItemModel().index(0, 0)).toString(),
        QStringLiteral("carl@example.com"));
    QCOMPARE(page.handleItemModel().data(page.handleItemModel().index(1, 0)).toString(),
        QStringLiteral("Weekend plans"));
    const _MsgMessage *first = page.smsItemModel().messages.first();
    QCOMPARE(first->date, 400000000);
    QCOMPARE(first->_handle->_ct_name, QStringLiteral("Ann Lee"));

    page.widgets().listHandle->setCurrentIndex(page.handleItemModel().index(1, 0));
    QCOMPARE(page.smsItemModel().rowCount(), 4);
    const QString shots = qEnvironmentVariable("TR_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        page.resize(1200, 800);
        page.show();
        QTest::qWait(800);
        grabWindow(&page, QDir(shots).filePath(QStringLiteral("messages-device-%1.png").arg(version)));
    }

    // A second page of the same connection takes no second backup and reads the same messages.
    const QDateTime backedUp = device->backupTime;
    SMSMainForm again(&node, &m_root);
    QCOMPARE(device->backupTime, backedUp);
    QCOMPARE(again.smsItemModel().rowCount(), 7);
}

// iCloud backup on: only the settings' warning; no backup, nothing read, no time set.
void TestSMSDevicePage::cloudBackupOn()
{
    QVERIFY(m_sim->ok("lockdown-value IPAD com.apple.mobile.backup CloudBackupEnabled bool true"));
    const QSharedPointer<IOSDevice> device = ipad();
    _IOSDeviceItemNode node(device, device->udid, device->udid, &m_root);
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    SMSMainForm page(&node, &m_root);
    const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().icon, QMessageBox::Warning);
    QCOMPARE(page.smsItemModel().rowCount(), 0);
    QCOMPARE(page.widgets().lbCount->text(), QStringLiteral("Total: 0"));
    QVERIFY(!device->backupTime.isValid());
    QVERIFY(!device->backupOpenTime.isValid());
    QVERIFY(!page.hasReader());
}

// The encrypted backup: a cancel on the device leaves the page empty behind the worker's error; a
// cancelled password leaves the backup unopened and asks again on the next page; the right
// password, after a wrong one, shows the messages; a later page asks nothing and takes no backup.
void TestSMSDevicePage::encryptedBackup()
{
    QVERIFY(m_sim->ok("lockdown-value IPAD com.apple.mobile.backup CloudBackupEnabled bool false"));
    const QSharedPointer<IOSDevice> device = ipad();
    _IOSDeviceItemNode node(device, device->udid, device->udid, &m_root);
    {
        QVERIFY(m_sim->ok("backup-cancel IPAD 0"));
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        SMSMainForm page(&node, &m_root);
        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().icon, QMessageBox::Critical);
        QVERIFY(!device->backupTime.isValid());
        QCOMPARE(page.smsItemModel().rowCount(), 0);
        QVERIFY(m_sim->ok(QStringLiteral("clear ") + QLatin1String(simdev::IPAD)));
        QVERIFY(m_sim->ok("lockdown-value IPAD com.apple.mobile.backup CloudBackupEnabled bool false"));
    }
    {
        PasswordScript script({ QString() });
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        SMSMainForm page(&node, &m_root);
        QCOMPARE(script.answers, 1);
        QVERIFY(device->backupTime.isValid());
        QVERIFY(!device->backupOpenTime.isValid());
        QCOMPARE(page.smsItemModel().rowCount(), 0);
        for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
            QVERIFY2(box.text.contains("Found no message database file in this iTunes backup."),
                qPrintable(box.text));
    }
    {
        PasswordScript script({ QStringLiteral("wrong"), QStringLiteral("ipad-backup") });
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok); // the wrong password's box
        SMSMainForm page(&node, &m_root);
        QCOMPARE(script.answers, 2);
        QVERIFY(device->backupOpenTime.isValid());
        QCOMPARE(device->backupPasscode, QStringLiteral("ipad-backup"));
        QCOMPARE(page.smsItemModel().rowCount(), 7);
        QCOMPARE(page.smsItemModel().messages.first()->date, 400000000);
    }
    MessageBoxSeam::takeShown();
    const QDateTime taken = device->backupTime;
    QVERIFY(m_sim->ok("backup-cancel IPAD 0"));
    PasswordScript script({ QStringLiteral("ipad-backup") });
    SMSMainForm again(&node, &m_root);
    QCOMPARE(script.answers, 0);
    QCOMPARE(device->backupTime, taken);
    QCOMPARE(again.smsItemModel().rowCount(), 7);
    QVERIFY(MessageBoxSeam::takeShown().isEmpty());
    QVERIFY(m_sim->ok(QStringLiteral("clear ") + QLatin1String(simdev::IPAD)));
}

// An earlier connection's run cached the device's backup and ended before the copy was read: the
// cache holds the earlier message database and address book with their logs. The next backup, taken
// into the same folder, brings newer ones without a log, or lacks them, or holds an address book in
// the middle of a transaction: the page shows what a fresh cache would, not what the old copies
// would bring back. An unchanged backup whose log the page folded in is not copied again.
void TestSMSDevicePage::interruptedCache_data()
{
    QTest::addColumn<QString>("earlier"); // the generation of the earlier backup
    // The generation of the later backup; empty: the simulated device's own; "same": the earlier
    // backup, read once by a page before.
    QTest::addColumn<QString>("later");
    QTest::addColumn<bool>("unstore"); // the later backup lists its databases without their files
    QTest::addColumn<int>("messages");
    QTest::addColumn<QString>("name"); // of the first message's sender
    QTest::newRow("newer database without a log") << "older" << QString() << false << 7 << "Ann Lee";
    QTest::newRow("database not listed") << "older"
                                         << "missing" << false << 0 << QString();
    QTest::newRow("database listed, its backed-up file missing") << "older"
                                                                 << "newer" << true << 0 << QString();
    QTest::newRow("only its log listed") << "older"
                                         << "log-only" << false << 0 << QString();
    QTest::newRow("address book with a hot journal") << "older"
                                                     << "newer-journal" << false << 7 << "Ann Lee";
    QTest::newRow("unchanged backup, its log folded in by a reader") << "newer-log"
                                                                     << "same" << false << 7 << "Ann Lee";
}

void TestSMSDevicePage::interruptedCache()
{
    QFETCH(QString, earlier);
    QFETCH(QString, later);
    QFETCH(bool, unstore);
    QFETCH(int, messages);
    QFETCH(QString, name);
    const QSharedPointer<IOSDevice> device = iphone16();
    _IOSDeviceItemNode node(device, device->udid, device->udid, &m_root);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString folder = iosbackup_temp_dir(QStringLiteral("sys")).filePath(device->udid);
    QVERIFY(takeBackup(QDir(work.path()), folder, earlier));
    {
        BackupManifest backup(folder);
        backup.readManifestInfo();
        backup.parseInfo();
        QVERIFY(backup.rootNode.children.size() > 0);
        g_delDirCascade(device->cacheDir().absolutePath());
        ProgressForm form { QString() };
        ITunesCacheSMSThread worker(backup, device->cacheDir(), form);
        QVERIFY(form.runWorker(worker));
        QVERIFY(QFileInfo::exists(device->cacheDir().absoluteFilePath(
            QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db-wal"))));
    }
    const QString cachedDb
        = device->cacheDir().absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
    const auto inode = [&cachedDb] {
        struct stat info;
        return ::stat(QFile::encodeName(cachedDb).constData(), &info) == 0 ? qint64(info.st_ino) : -1;
    };
    qint64 readCopy = -1;
    if (later == QLatin1String("same")) {
        device->backupTime = QDateTime::currentDateTime();
        SMSMainForm page(&node, &m_root);
        QCOMPARE(page.smsItemModel().rowCount(), messages);
        device->backupOpenTime = QDateTime();
        readCopy = inode();
    } else if (!later.isEmpty()) {
        QVERIFY(takeBackup(QDir(work.path()), folder, later));
        if (unstore)
            QVERIFY(backupgen::unstoreGenerationDbs(folder) > 0);
        device->backupTime = QDateTime::currentDateTime();
    }

    SMSMainForm page(&node, &m_root);
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
        QVERIFY2(box.icon != QMessageBox::Critical && box.icon != QMessageBox::Warning, qPrintable(box.text));
    QCOMPARE(page.smsItemModel().rowCount(), messages);
    if (!name.isEmpty()) {
        const _MsgMessage *first = page.smsItemModel().messages.first();
        QCOMPARE(first->date, 400000000);
        QCOMPARE(first->_handle->_ct_name, name);
    }
    // The copy read before is the one read now: nothing was copied again.
    if (readCopy != -1)
        QCOMPARE(inode(), readCopy);
}

// A file of the address book spoiled in the device's backup: the messages are all shown, without
// the names (the address book) or the photos (its images) it would give, and the page says which
// and why.
void TestSMSDevicePage::addressBookSpoiled_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name"); // of the first message's sender
    QTest::addColumn<QString>("line"); // of the warning
    const struct {
        const char *kind;
        const char *name;
        const char *reason;
    } damages[] = { { "garbage", "not a database", "file is not a database" },
        { "cut", "cut short", "database disk image is malformed" },
        { "undecryptable", "cannot be decrypted", "A file of the backup could not be decrypted" } };
    for (const auto &damage : damages) {
        QTest::addRow("address book %s", damage.name)
            << "AddressBook.sqlitedb" << damage.kind << QString()
            << QStringLiteral("Contact names: ") + QLatin1String(damage.reason);
        QTest::addRow("address-book images %s", damage.name)
            << "AddressBookImages.sqlitedb" << damage.kind << "Ann Lee"
            << QStringLiteral("Contact photos: ") + QLatin1String(damage.reason);
    }
}

void TestSMSDevicePage::addressBookSpoiled()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, line);
    const QSharedPointer<IOSDevice> device = iphone16();
    device->backupPasscode = QStringLiteral("pw");
    _IOSDeviceItemNode node(device, device->udid, device->udid, &m_root);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString folder = iosbackup_temp_dir(QStringLiteral("sys")).filePath(device->udid);
    g_delDirCascade(device->cacheDir().absolutePath());
    QStringList spoiled { QStringLiteral("--damage"),
        QStringLiteral("HomeDomain/Library/AddressBook/") + file + QLatin1Char('=') + kind };
    if (kind == QLatin1String("undecryptable"))
        spoiled << QStringLiteral("--password") << device->backupPasscode << QStringLiteral("--iterations")
                << QStringLiteral("3") << QStringLiteral("--dp-iterations") << QStringLiteral("5");
    QVERIFY(takeBackup(QDir(work.path()), folder, QStringLiteral("newer"), spoiled));
    device->backupTime = QDateTime::currentDateTime();

    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    SMSMainForm page(&node, &m_root);
    const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().icon, QMessageBox::Warning);
    QVERIFY2(boxes.first().text.contains(line), qPrintable(boxes.first().text));
    QCOMPARE(page.smsItemModel().rowCount(), 7);
    const _MsgMessage *first = page.smsItemModel().messages.first();
    QCOMPARE(first->date, 400000000);
    QCOMPARE(first->_handle->_ct_name, name);
    QVERIFY(first->_handle->_photo.isEmpty());
}

QTEST_MAIN(TestSMSDevicePage)
#include "tst_smsdevicepage.moc"
