/*
 * Checks power_assertion_create and power_assertion_release against the
 * org.freedesktop.ScreenSaver interface on the session D-Bus. Create returns the Inhibit cookie,
 * or 0 when there is no bus or no such service, and release passes that cookie to UnInhibit. The
 * slots depend on their order, because the process keeps the first session bus it finds. The
 * no-bus case therefore runs first; only then is a private dbus-daemon started and a fake service
 * registered on it.
 */
#include "shell/PowerAssertion.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Stands in for the desktop's screen saver on a private session bus.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Each call the fake receives, in arrival order, for comparison at the end.
    QStringList calls;

public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        calls << QStringLiteral("Inhibit %1 / %2").arg(application, reason);
        // Fixed cookie: create must return it and release must pass it back.
        return 42;
    }
    void UnInhibit(uint cookie) { calls << QStringLiteral("UnInhibit %1").arg(cookie); }
};

} // namespace

class TestPowerAssertion : public QObject {
    Q_OBJECT

    QProcess m_bus;
    // An empty runtime folder, so no session bus can be found there either.
    QTemporaryDir m_runtime;

private slots:
    // Runs first: once a session bus is known, this process keeps its connection.
    void withoutSessionBusNothingIsHeld()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        QCOMPARE(power_assertion_create(QStringLiteral("Describe Activity Type")), 0u);
        power_assertion_release(0);
    }

    void inhibitsTheScreenSaverUntilReleased()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        // --print-address=1 writes the bus address to standard output; --nofork keeps the daemon
        // as this child, so terminate ends it.
        m_bus.start(daemon,
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        QVERIFY(m_bus.waitForStarted());
        // Spins the event loop until the address line has arrived.
        QTRY_VERIFY(m_bus.canReadLine());
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        // A bus without a screen saver: nothing is held.
        QCOMPARE(power_assertion_create(QStringLiteral("Describe Activity Type")), 0u);

        FakeScreenSaver saver;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        QVERIFY(bus.registerObject(
            QStringLiteral("/org/freedesktop/ScreenSaver"), &saver, QDBusConnection::ExportAllSlots));
        const quint32 id = power_assertion_create(QStringLiteral("Describe Activity Type"));
        QCOMPARE(id, 42u);
        power_assertion_release(id);
        QCOMPARE(
            saver.calls, QStringList({ "Inhibit Tessivarune / Describe Activity Type", "UnInhibit 42" }));
        // Removed before saver is destroyed at the end of the slot.
        bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
    }

    void cleanupTestCase()
    {
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished();
        }
    }
};

QTEST_GUILESS_MAIN(TestPowerAssertion)
#include "tst_powerassertion.moc"
