#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "common/WindowGrab.h"
#include "device/IOSDevice.h"
#include "device/IOSMobileBackupThread.h"
#include "messages/HtmlEncode.h"
#include "messages/SMSMainForm.h"
#include "resources/Resources.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QTranslator>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

using namespace testsupport;

// The messages page of a connected device: the device backup, its caching and the reader of the
// cached database's generation, against the simulated device.
class TestSMSDevicePage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { m_sim.reset(); }
    void connectedDevice_data();
    void connectedDevice();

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
    WebSettings::setReportService(QUrl(QStringLiteral("http://127.0.0.1:9")));
    setEmojiImageBase("http://127.0.0.1:9");
    MessageBoxSeam::enable();
    m_sim.reset(new SimDevice(SimDevice::Paired, { "iphone4s-ios6", "iphone11-ios16" }));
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
    QCOMPARE(page.smsModel.rowCount(), 7);
    QCOMPARE(page.handleModel.rowCount(), 3);
    // The newest conversation first; the group is named, its picture cached beside the database.
    QCOMPARE(
        page.handleModel.data(page.handleModel.index(0, 0)).toString(), QStringLiteral("carl@example.com"));
    QCOMPARE(page.handleModel.data(page.handleModel.index(1, 0)).toString(), QStringLiteral("Weekend plans"));
    const _MsgMessage *first = page.smsModel.messages.first();
    QCOMPARE(first->date, 400000000);
    QCOMPARE(first->_handle->_ct_name, QStringLiteral("Ann Lee"));

    page.ui->listHandle->setCurrentIndex(page.handleModel.index(1, 0));
    QCOMPARE(page.smsModel.rowCount(), 4);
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
    QCOMPARE(again.smsModel.rowCount(), 7);
}

QTEST_MAIN(TestSMSDevicePage)
#include "tst_smsdevicepage.moc"
