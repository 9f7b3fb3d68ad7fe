/*
 * Connects the device page to the device layer. DeviceLink forwards the subscription's arrival and
 * departure signals, counts devices, creates pairings and builds the IOSDevice records that a page
 * shows. A record is either read from a connected device or parsed from a folder's dev.txt
 * description. registerDeviceArea installs the link factory, and the page factory for device
 * nodes, in the application registry.
 */
#include "DeviceLink.h"

#include "IOSDeviceInfoForm.h"
#include "iDevice.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

namespace {

// Adapts mobiledevice_pair to the Pairing interface, passing on its result, its error text and its
// flag for a device that went away.
class DevicePairing : public AbsDeviceLink::Pairing {
public:
    explicit DevicePairing(const QString &udid)
        : m_pairing(udid)
    {
    }
    bool pair() override { return m_pairing.pair(); }
    QString errorText() const override { return m_pairing.errorText; }
    bool deviceGone() const override { return m_pairing.deviceGone; }

private:
    mobiledevice_pair m_pairing;
};

} // namespace

DeviceLink::DeviceLink(QObject *parent)
    : AbsDeviceLink(parent)
{
    // With DirectConnection the subscription's signals are re-emitted on the thread that raises
    // them, not queued to this object's thread.
    connect(
        &subscribe, &MobiledeviceSubscribe::newDevice, this, &AbsDeviceLink::newDevice, Qt::DirectConnection);
    connect(&subscribe, &MobiledeviceSubscribe::kickDevice, this, &AbsDeviceLink::kickDevice,
        Qt::DirectConnection);
}

bool DeviceLink::start()
{
    return subscribe.start();
}

int DeviceLink::deviceCount() const
{
    // Read with load(), so the count can be taken while the subscription updates it.
    return subscribe.newDeviceCount.load();
}

std::unique_ptr<AbsDeviceLink::Pairing> DeviceLink::newPairing(const QString &devid)
{
    return std::make_unique<DevicePairing>(devid);
}

AbsDeviceLink::Device DeviceLink::readDevice(const QString &devid)
{
    auto record = QSharedPointer<IOSDevice>::create();
    record->udid = devid;
    // One session for both reads: each session costs the device a TLS handshake.
    iDevice device(devid);
    const bool opened = device.open();
    // The connection handle is read even when open failed, as long as a device handle exists; it
    // is 0 when it cannot be read.
    if (device.device && idevice_get_handle(device.device, &record->connection) != IDEVICE_E_SUCCESS)
        record->connection = 0;
    // Without an opened session the record keeps only udid and connection, and the name it is
    // shown under is empty.
    if (opened) {
        const PlistCFType values = mobiledevice_info(&device, QString(), QString());
        record->deviceName = values.get(QStringLiteral("DeviceName")).CFStringQString();
        record->productVersion = values.get(QStringLiteral("ProductVersion")).CFStringQString();
        record->productType = values.get(QStringLiteral("ProductType")).CFStringQString();
        record->imei = values.get(QStringLiteral("InternationalMobileEquipmentIdentity")).CFStringQString();
        record->serialNumber = values.get(QStringLiteral("SerialNumber")).CFStringQString();
        // This domain gives the device's locale, e.g. "en_US", which localeCountryCode turns into
        // "us".
        const PlistCFType international
            = mobiledevice_info(&device, QStringLiteral("com.apple.international"), QString());
        record->localeCountry
            = localeCountryCode(international.get(QStringLiteral("Locale")).CFStringQString());
    }
    return { record, record->deviceName, devid };
}

AbsDeviceLink::Device DeviceLink::virtualDevice(const QString &folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("dev.txt")));
    // A missing or unreadable dev.txt parses as empty, which gives a record with empty fields that
    // still knows its folder.
    const QByteArray description = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    QSharedPointer<IOSDevice> record = parseVirtualDevice(description);
    record->virtualFolder = QDir(folder).absolutePath();
    return { record, record->deviceName, record->udid };
}

QString localeCountryCode(const QString &locale)
{
    if (locale.isEmpty())
        return QString();
    // QLocale normalises the name first; e.g. "fr_FR" gives "fr_FR" and then "fr". A name with no
    // underscore gives an empty code.
    const QString name = QLocale(locale).name();
    const int separator = name.indexOf(QLatin1Char('_'));
    return separator < 0 ? QString() : name.mid(separator + 1).toLower();
}

QSharedPointer<IOSDevice> parseVirtualDevice(const QByteArray &description)
{
    // The text stops at the first NUL byte, if there is one.
    const int end = description.indexOf('\0');
    const QString text = QString::fromUtf8(end < 0 ? description : description.left(end));
    // Pairs are key=value, separated by ';'. E.g. "model=m1;uid=abc" gives model "m1" and uid
    // "abc". A later key replaces an earlier one, and missing keys stay empty.
    static const QRegularExpression pair(QStringLiteral("([^=;]+)=([^=;]*)"));
    QHash<QString, QString> values;
    auto it = pair.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        values.insert(match.captured(1), match.captured(2));
    }
    auto record = QSharedPointer<IOSDevice>::create();
    record->deviceName = values.value(QStringLiteral("displayName"));
    record->productType = values.value(QStringLiteral("model"));
    record->productVersion = values.value(QStringLiteral("ios"));
    record->serialNumber = values.value(QStringLiteral("serial"));
    record->udid = values.value(QStringLiteral("uid"));
    record->imei = values.value(QStringLiteral("imei"));
    return record;
}

void registerDeviceArea(AppRegistry &registry)
{
    registry.setDeviceLink([]() -> AbsDeviceLink * { return new DeviceLink; });
    registry.registerPage(
        ITEMNODE_IOS_DEVICE,
        [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *, QWidget *parent) -> AbsMainForm * {
            // owner is cast to _IOSDeviceItemNode without a check; a node without a device gets no
            // page (nullptr).
            const auto *node = static_cast<_IOSDeviceItemNode *>(owner);
            return node->device ? new IOSDeviceInfoForm(node->device, parent) : nullptr;
        },
        false);
}
