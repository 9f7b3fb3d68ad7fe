#pragma once

#include "IOSDevice.h"
#include "shell/AbsMainForm.h"

#include <QSharedPointer>

class ElidedLabel;
class QLabel;

// The page of a device node: its name, a picture, its model, system version, serial number,
// identifier, IMEI and a link that opens its cache folder. Holds the device record for its life.
class IOSDeviceInfoForm : public AbsMainForm {
    Q_OBJECT
public:
    IOSDeviceInfoForm(QSharedPointer<IOSDevice> device, QWidget *parent = nullptr);

    QList<QAction *> toolbarActions() override { return {}; }

public slots:
    void openBackupFolder(const QString &path);

private:
    QSharedPointer<IOSDevice> device;
    ElidedLabel *lbDeviceName;
    QLabel *lbPicture;
    QWidget *infoArea;
};
