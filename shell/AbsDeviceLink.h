#pragma once

#include <QObject>
#include <QString>

// What the main window needs of the device link, which lives in an area that builds on this one:
// the subscription to device events and the number of devices connected now. Events come from
// the device library's own thread; emitting the signals from there is fine, since the window
// connects them with the automatic type and so receives them queued on the GUI thread.
class AbsDeviceLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Subscribes to device events; false when the subscription cannot start.
    virtual bool start() = 0;
    virtual int deviceCount() const = 0;

signals:
    void newDevice(const QString &devid);
    void kickDevice(const QString &devid);
};
