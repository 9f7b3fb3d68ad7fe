#include "PowerAssertion.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDebug>
#include <QFileInfo>

namespace {

const char service[] = "org.freedesktop.ScreenSaver";
const char path[] = "/org/freedesktop/ScreenSaver";
// A screen saver that does not answer must not hold up start-up or shutdown for D-Bus's default
// 25 seconds.
const int callTimeoutMs = 3000;

// Without an address libdbus falls back to starting a bus of its own through X11 auto-launch;
// the inhibit request is not worth a new daemon.
bool sessionBusKnown()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace

quint32 power_assertion_create(const QString &name)
{
    if (!sessionBusKnown()) {
        qDebug() << "power_assertion_create: no session bus; the display may sleep";
        return 0;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qDebug() << "power_assertion_create: session bus not reachable:" << bus.lastError().message();
        return 0;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(service), QLatin1String(path), QLatin1String(service), QStringLiteral("Inhibit"));
    call << QStringLiteral("Tessivarune") << name;
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qDebug() << "power_assertion_create: screen saver refused:" << reply.errorMessage();
        return 0;
    }
    const quint32 cookie = reply.arguments().constFirst().toUInt();
    qDebug() << "power_assertion_create: holding" << cookie;
    return cookie;
}

void power_assertion_release(quint32 id)
{
    if (id == 0)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(service), QLatin1String(path), QLatin1String(service), QStringLiteral("UnInhibit"));
    call << id;
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qDebug() << "power_assertion_release:" << id << reply.errorMessage();
}
