#include "IOSDeviceInfoForm.h"

#include "foundation/DataFolders.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::RichText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Device values are the device's own text: shown as plain text, selectable.
QLabel *value(const QString &text, QWidget *parent)
{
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
    column->addStretch();

    lbDeviceName = new QLabel(this);
    lbDeviceName->setObjectName(QStringLiteral("lbDeviceName"));
    QFont italic = lbDeviceName->font();
    italic.setItalic(true);
    lbDeviceName->setFont(italic);
    lbDeviceName->setStyleSheet(QStringLiteral("font-size:28px; font-style:italic; "));
    lbDeviceName->setAlignment(Qt::AlignCenter);
    lbDeviceName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbDeviceName->setTextFormat(Qt::PlainText);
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

    lbDeviceName->setText(this->device->deviceName);

    auto *grid = new QGridLayout(infoArea);
    grid->setColumnMinimumWidth(1, 120);
    grid->setColumnMinimumWidth(3, 120);
    grid->setSpacing(10);
    grid->setContentsMargins(0, 0, 0, 0);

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

    const QDir cache = this->device->cacheDir();
    const QString path = cache.absolutePath();
    auto *link = new QLabel(infoArea);
    link->setObjectName(QStringLiteral("lbCacheLink"));
    link->setTextFormat(Qt::RichText);
    link->setMaximumWidth(250);
    // A 40-digit identifier is wider than the link may be, and rich text is cut, not elided: the
    // name is shortened in the middle instead; the tool tip has the whole path.
    const QString name = link->fontMetrics().elidedText(cache.dirName(), Qt::ElideMiddle, 250);
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(path.toHtmlEscaped(), name.toHtmlEscaped()));
    link->setToolTip(QStringLiteral("<nobr>%1</nobr>").arg(path.toHtmlEscaped()));
    grid->addWidget(link, 2, 3);
    connect(link, &QLabel::linkActivated, this, &IOSDeviceInfoForm::openBackupFolder);
}

void IOSDeviceInfoForm::openBackupFolder(const QString &path)
{
    g_openFileOrFolder(path);
}
