/*
 * Checks MobiledeviceSubscribe against the simulated multiplexer by connecting its signals to a
 * Receiver on the test thread, which records add and remove entries. The first test walks through
 * arrivals, removals, a network attach, pairing, and stop then start. It checks newDeviceCount
 * after each phase. The second test attaches a device whose identifier contains ".." and checks
 * that neither its arrival nor its removal is signalled.
 */
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "device/MobiledeviceSubscribe.h"
#include "device/iDevice.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace testsupport;

namespace {

// Records the events on the receiving side, with the thread each arrived on.
class Receiver : public QObject {
    Q_OBJECT
public:
    // Event texts in arrival order, each "add " or "remove " followed by the identifier.
    QStringList events;
    // Stays true only while every event arrives on the receiver's own thread.
    bool allOnGuiThread = true;

public slots:
    void added(const QString &devid) { record(QStringLiteral("add ") + devid); }
    void removed(const QString &devid) { record(QStringLiteral("remove ") + devid); }

private:
    void record(const QString &event)
    {
        // Compares the calling thread with the thread the receiver belongs to, the test's thread.
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == thread();
        events << event;
    }
};

} // namespace

class TestSubscribe : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(home.isValid()); }

    // USB arrivals and removals reach the GUI thread queued and in order; devices on the network
    // and pairing notices give no signal and leave the count alone.
    void usbAndNetworkEvents()
    {
        SimDevice sim(SimDevice::Fresh);
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        const QString oldId = QLatin1String(simdev::OLD);
        const QString newId = QLatin1String(simdev::NEW);
        const QString ipadId = QLatin1String(simdev::IPAD);

        MobiledeviceSubscribe subscribe;
        Receiver receiver;
        connect(&subscribe, &MobiledeviceSubscribe::newDevice, &receiver, &Receiver::added);
        connect(&subscribe, &MobiledeviceSubscribe::kickDevice, &receiver, &Receiver::removed);
        QVERIFY(subscribe.start());

        // The devices present are reported as arrivals.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.events.size(), 3, kPatienceMs);
        QCOMPARE(QSet<QString>(receiver.events.begin(), receiver.events.end()),
            QSet<QString>({ "add " + oldId, "add " + newId, "add " + ipadId }));
        // newDeviceCount follows the devices reported as present: 3 here, 1 after NEW and IPAD
        // leave, and 2 once IPAD returns.
        QCOMPARE(subscribe.newDeviceCount.load(), 3);
        receiver.events.clear();

        QVERIFY(sim.ok(QStringLiteral("detach NEW")));
        // NEW leaves USB and returns over the network, so only its removal is signalled.
        QVERIFY(sim.ok(QStringLiteral("attach NEW network")));
        // Pairing sends the multiplexer's pairing notice for the device.
        mobiledevice_pair pairing(oldId);
        QVERIFY(pairing.pair());
        QVERIFY(sim.ok(QStringLiteral("detach IPAD")));
        // Exactly two events, NEW's removal and IPAD's; the network attach and the pairing add
        // none.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.events.size(), 2, kPatienceMs);
        QCOMPARE(receiver.events, QStringList({ "remove " + newId, "remove " + ipadId }));
        QCOMPARE(subscribe.newDeviceCount.load(), 1);

        // NEW goes from network to USB and leaves again, then IPAD returns over USB, giving three
        // more events.
        QVERIFY(sim.ok(QStringLiteral("detach NEW")));
        QVERIFY(sim.ok(QStringLiteral("attach NEW usb")));
        QVERIFY(sim.ok(QStringLiteral("detach NEW")));
        QVERIFY(sim.ok(QStringLiteral("attach IPAD usb")));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.events.size(), 5, kPatienceMs);
        QCOMPARE(receiver.events.mid(2), QStringList({ "add " + newId, "remove " + newId, "add " + ipadId }));
        QCOMPARE(subscribe.newDeviceCount.load(), 2);
        QVERIFY(receiver.allOnGuiThread);

        // After stop() nothing more arrives; a new start counts afresh.
        subscribe.stop();
        receiver.events.clear();
        QVERIFY(sim.ok(QStringLiteral("detach IPAD")));
        // Waits 300 ms for any late event before checking that none came.
        QTest::qWait(300);
        QVERIFY(receiver.events.isEmpty());
        QVERIFY(subscribe.start());
        // After the restart only OLD is present, and the count starts again from 1.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.events, QStringList({ "add " + oldId }), kPatienceMs);
        QCOMPARE(subscribe.newDeviceCount.load(), 1);
    }

    // A device whose identifier could name a folder outside the application's own is never
    // offered, nor its removal: the valid device's removal after it is the next event.
    void invalidIdentifierIgnored()
    {
        SimDevice sim(SimDevice::Paired, { "iphone11-ios16" });
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QByteArray description
            = readFile(sourceDir() + QStringLiteral("/tests/simdevice/devices/iphone4s-ios6/device.plist"));
        const QByteArray validId = simdev::OLD;
        QVERIFY(description.contains(validId));
        // Swaps the valid identifier for one starting with "..", leaving the rest of the device
        // description as it was.
        description.replace(validId, "..3f2a9c1d");
        writeFile(folder.path() + QStringLiteral("/device.plist"), description);

        MobiledeviceSubscribe subscribe;
        Receiver receiver;
        connect(&subscribe, &MobiledeviceSubscribe::newDevice, &receiver, &Receiver::added);
        connect(&subscribe, &MobiledeviceSubscribe::kickDevice, &receiver, &Receiver::removed);
        QVERIFY(subscribe.start());
        const QString newId = QLatin1String(simdev::NEW);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.events, QStringList({ "add " + newId }), kPatienceMs);

        // Two identical warnings are expected, one for each event about the invalid device.
        for (int i = 0; i < 2; ++i)
            QTest::ignoreMessage(QtWarningMsg, "Ignored a device with an invalid identifier: \"..3f2a9c1d\"");
        QVERIFY(sim.ok(QStringLiteral("attach ") + folder.path()));
        QVERIFY(sim.ok(QStringLiteral("detach ..3f2a9c1d")));
        QVERIFY(sim.ok(QStringLiteral("detach NEW")));
        // Only NEW's add and remove appear; nothing from the invalid device came between them.
        QTRY_COMPARE_WITH_TIMEOUT(
            receiver.events, QStringList({ "add " + newId, "remove " + newId }), kPatienceMs);
        // The count is back to 0, so the invalid device was never counted.
        QCOMPARE(subscribe.newDeviceCount.load(), 0);
    }

private:
    TemporaryHome home;
};

QTEST_GUILESS_MAIN(TestSubscribe)
#include "tst_subscribe.moc"
