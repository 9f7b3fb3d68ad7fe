#include "MobiledeviceSubscribe.h"

#include "iDevice.h"

#include <QDebug>
#include <libimobiledevice/libimobiledevice.h>

namespace {

void mobiledeviceEventCallback(const idevice_event_t *event, void *userData)
{
    // Devices reached over the network are not offered: every service of the application is opened
    // through the USB multiplexer only.
    if (!event || !event->udid || event->conn_type != CONNECTION_USBMUXD)
        return;
    auto *subscribe = static_cast<MobiledeviceSubscribe *>(userData);
    const QString devid = QString::fromLatin1(event->udid);
    // The identifier names the device's folders (cache, backup): one that is not a device
    // identifier could lead out of them, so such a device is never offered. Its removal is dropped
    // as well, which keeps the count of devices in step.
    if (!mobiledevice_udid_is_valid(devid)) {
        qWarning() << "Ignored a device with an invalid identifier:" << devid;
        return;
    }
    if (event->event == IDEVICE_DEVICE_ADD)
        subscribe->invokeNewDevice(devid);
    else if (event->event == IDEVICE_DEVICE_REMOVE)
        subscribe->invokeKickDevice(devid);
}

} // namespace

MobiledeviceSubscribe::MobiledeviceSubscribe(QObject *parent)
    : QObject(parent)
{
}

MobiledeviceSubscribe::~MobiledeviceSubscribe()
{
    // Joins the library's event thread, so no callback reaches a destroyed object.
    idevice_event_unsubscribe();
}

bool MobiledeviceSubscribe::start()
{
    newDeviceCount = 0;
    mobiledevice_ignore_sigpipe();
    return idevice_event_subscribe(mobiledeviceEventCallback, this) == IDEVICE_E_SUCCESS;
}

void MobiledeviceSubscribe::stop()
{
    idevice_event_unsubscribe();
}

void MobiledeviceSubscribe::invokeNewDevice(const QString &devid)
{
    ++newDeviceCount;
    emit newDevice(devid);
}

void MobiledeviceSubscribe::invokeKickDevice(const QString &devid)
{
    --newDeviceCount;
    emit kickDevice(devid);
}
