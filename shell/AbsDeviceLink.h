#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <memory>

// The device record; defined by the device link. The window only hands it to the tree.
class IOSDevice;

// What the main window needs of the device link, which lives in an area that builds on this one:
// the subscription to device events, the number of devices connected now, and the steps of a
// device arrival that talk to the device. Events come from the device library's own thread;
// emitting the signals from there is fine, since the window connects them with the automatic type
// and so receives them queued on the GUI thread.
class AbsDeviceLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The trust pairing of one device arrival: pair() is called again for each retry the user
    // asks for; errorText() is what to show when the user gives up. deviceGone() tells that the
    // last attempt found the device no longer there, when asking again is pointless.
    class Pairing {
    public:
        virtual ~Pairing() = default;
        virtual bool pair() = 0;
        virtual QString errorText() const = 0;
        virtual bool deviceGone() const = 0;
    };

    // A device record with what the tree shows of it.
    struct Device {
        QSharedPointer<IOSDevice> record;
        QString name;
        QString udid;
    };

    // Subscribes to device events; false when the subscription cannot start.
    virtual bool start() = 0;
    virtual int deviceCount() const = 0;

    virtual std::unique_ptr<Pairing> newPairing(const QString &devid) = 0;
    // A new record filled from the values of a device that trusts this computer; values the
    // device does not give stay empty. May raise std::runtime_error.
    virtual Device readDevice(const QString &devid) = 0;
    // A new record for a virtual device folder, from its description file.
    virtual Device virtualDevice(const QString &folder) = 0;

signals:
    void newDevice(const QString &devid);
    void kickDevice(const QString &devid);
};
