/*
 * Builds the device page: a vertically centred column with the device name above a row holding a
 * picture and a four-column grid of captions and values. Every value is read from the shared
 * device record once, here in the constructor, and nothing refreshes it later. The cache folder is
 * shown as a link whose activation reaches openBackupFolder.
 */
#include "IOSDeviceInfoForm.h"

#include "foundation/DataFolders.h"
#include "shell/DescriptionPage.h"
#include "shell/ElidedLabel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

using descpage::caption;

// Device values are the device's own text: shown as plain text, selectable.
QLabel *value(const QString &text, QWidget *parent)
{
    // Plain-text format keeps markup inside a device-supplied name or serial from being rendered,
    // and selection lets the user copy identifiers such as the serial or UDID.
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

IOSDeviceInfoForm::IOSDeviceInfoForm(QSharedPointer<IOSDevice> device, QWidget *parent)
    : AbsMainForm(parent)
    , device(std::move(device))
{
    setObjectName(QStringLiteral("IOSDeviceInfoForm"));
    resize(480, 640);

    auto *column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    // This stretch and the one added after the row share the spare height, which keeps the title
    // and the row centred.
    column->addStretch();

    lbDeviceName = descpage::titleLabel(QStringLiteral("lbDeviceName"), this);
    column->addWidget(lbDeviceName);

    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 30, 0, 0);
    row->addStretch();
    lbPicture = new QLabel(this);
    lbPicture->setObjectName(QStringLiteral("lbPicture"));
    lbPicture->setTextFormat(Qt::RichText);
    lbPicture->setText(QStringLiteral("<img src=\":res/iphone-big.png\" height=\"150\"/>"));
    row->addWidget(lbPicture);
    infoArea = new QWidget(this);
    infoArea->setObjectName(QStringLiteral("infoArea"));
    row->addWidget(infoArea);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();

    // This reads the member, not the constructor parameter of the same name: the parameter was
    // moved into the member above and is null from then on.
    lbDeviceName->setText(this->device->deviceName);

    auto *grid = new QGridLayout(infoArea);
    // Columns 1 and 3 hold the values and 0 and 2 the captions; the minimum width keeps a short
    // value from narrowing its column.
    grid->setColumnMinimumWidth(1, 120);
    grid->setColumnMinimumWidth(3, 120);
    grid->setSpacing(10);
    grid->setContentsMargins(0, 0, 0, 0);

    // Each row pairs two captions with their values, giving three rows in all; the last value cell
    // holds the cache link rather than a plain value.
    grid->addWidget(caption(tr("<b><i>Device:</i></b>"), infoArea), 0, 0);
    grid->addWidget(value(this->device->fullModel(), infoArea), 0, 1);
    grid->addWidget(caption(tr("<b><i>IOS Version:</i></b>"), infoArea), 0, 2);
    grid->addWidget(value(this->device->productVersion, infoArea), 0, 3);
    grid->addWidget(caption(tr("<b><i>Serial:</i></b>"), infoArea), 1, 0);
    grid->addWidget(value(this->device->serialNumber, infoArea), 1, 1);
    grid->addWidget(caption(tr("<b><i>Device ID:</i></b>"), infoArea), 1, 2);
    grid->addWidget(value(this->device->udid, infoArea), 1, 3);
    grid->addWidget(caption(tr("<b><i>IMEI:</i></b>"), infoArea), 2, 0);
    grid->addWidget(value(this->device->imei, infoArea), 2, 1);
    grid->addWidget(caption(tr("<b><i>Cache Path:</i></b>"), infoArea), 2, 2);

    // A 40-digit identifier is wider than the link may be.
    auto *link = descpage::folderLink(this->device->cacheDir(), 250, QStringLiteral("lbCacheLink"), infoArea);
    grid->addWidget(link, 2, 3);
    // The text passed by linkActivated is the link's target, and it goes to openBackupFolder
    // unchanged.
    connect(link, &QLabel::linkActivated, this, &IOSDeviceInfoForm::openBackupFolder);
}

void IOSDeviceInfoForm::openBackupFolder(const QString &path)
{
    // The path is handed over exactly as the link reported it.
    g_openFileOrFolder(path);
}
