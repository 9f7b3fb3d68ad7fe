#pragma once

#include "IOSDevice.h"
#include "MobiledeviceSubscribe.h"
#include "shell/AbsDeviceLink.h"

class AppRegistry;

// The main window's device link: device events from MobiledeviceSubscribe, the trust pairing and
// the reading of a device's values at its arrival, and the records of virtual devices.
class DeviceLink : public AbsDeviceLink {
    Q_OBJECT
public:
    explicit DeviceLink(QObject *parent = nullptr);

    bool start() override;
    int deviceCount() const override;
    std::unique_ptr<Pairing> newPairing(const QString &devid) override;
    // Device name, product type and version, serial number, IMEI and the locale's country.
    Device readDevice(const QString &devid) override;
    // From "dev.txt" in the folder.
    Device virtualDevice(const QString &folder) override;

    MobiledeviceSubscribe subscribe;
};

// The country of a locale value such as "en_US" as a lower-case code ("us"); a language alone
// gets its usual country; empty when the value names no locale.
QString localeCountryCode(const QString &locale);

// A virtual device's record from the content of its "dev.txt": pairs "key=value" separated by
// ";", read up to the first zero byte; a later pair replaces an earlier one with the same key.
QSharedPointer<IOSDevice> parseVirtualDevice(const QByteArray &description);

// Gives the application the device link and the page of a device node.
void registerDeviceArea(AppRegistry &registry);
