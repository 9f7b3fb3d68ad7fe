#pragma once

#include <QObject>
#include <QString>
#include <atomic>

// Arrivals and removals of devices on the USB multiplexer, as signals carrying the device
// identifier; a device whose identifier is not one (mobiledevice_udid_is_valid) is left out, with
// a log line. The library calls back on its own event thread and the signals are emitted there, so
// receivers in the GUI thread connected with the automatic type get them queued, in event order.
// libimobiledevice keeps one subscription per process: create one instance.
class MobiledeviceSubscribe : public QObject {
    Q_OBJECT
public:
    explicit MobiledeviceSubscribe(QObject *parent = nullptr);
    ~MobiledeviceSubscribe() override;

    // Resets the count and subscribes; the library reports the devices already present as
    // arrivals. True when the subscription started.
    bool start();
    void stop();

    void invokeNewDevice(const QString &devid);
    void invokeKickDevice(const QString &devid);

    // Written on the event thread, read on the GUI thread.
    std::atomic<int> newDeviceCount { 0 };

signals:
    void newDevice(const QString &devid);
    void kickDevice(const QString &devid);
};
