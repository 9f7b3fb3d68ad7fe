/*
 * Derives a device record's values and runs its checks: the cache folder from the identifier, the
 * marketing name from the product type and the version numbers. It also opens the record's backup
 * with the remembered or the asked password, tells whether the connection still stands and whether
 * the backup settings allow a transfer. versionList and _IOSVersion share parseVersion, so both
 * read a version the same way.
 */
#include "IOSDevice.h"

#include "backup/BackupManifest.h"
#include "backup/PasscodeDlg.h"
#include "foundation/DataFolders.h"
#include "iDevice.h"
#include "shell/Tips.h"

#include <QRegularExpression>

namespace {

QList<int> parseVersion(const QString &text)
{
    // Each match is a run of digits with an optional leading dot; anything else is skipped, so
    // "13.0 beta 2" gives 13, 0, 2.
    static const QRegularExpression number(QStringLiteral("\\.?(\\d+)"));
    QList<int> numbers;
    auto it = number.globalMatch(text);
    while (it.hasNext())
        numbers.append(it.next().captured(1).toInt());
    return numbers;
}

} // namespace

IOSDevice::IOSDevice() = default;
IOSDevice::~IOSDevice() = default;

QDir IOSDevice::cacheDir() const
{
    const QString name = mobiledevice_udid_is_valid(udid) ? udid : g_pathHash(udid);
    QDir dir(g_dataSaveDir().absoluteFilePath(QStringLiteral("ios_cache/") + name));
    // The folder is made on every call; the path is returned even when mkpath fails.
    dir.mkpath(QStringLiteral("."));
    return dir;
}

QString IOSDevice::fullModel() const
{
    // The word part is greedy, so the major number is the last digit before the comma: two-digit
    // majors never reach the table.
    static const QRegularExpression form(QStringLiteral("^(\\w+)(\\d+),(\\d+)$"));
    const QRegularExpressionMatch match = form.match(productType);
    if (!match.hasMatch())
        return productType;
    const QString family = match.captured(1);
    // "iPhone5,3" gives code 503, which the iPhone table names "iPhone 5C"; a code missing from
    // the table gives back productType.
    const int code = match.captured(2).toInt() * 100 + match.captured(3).toInt();

    struct Model {
        int code;
        const char *name;
    };
    static const Model iPhones[] = { { 201, "iPhone 3GS" }, { 301, "iPhone 4" }, { 302, "iPhone 4" },
        { 303, "iPhone 4" }, { 401, "iPhone 4S" }, { 501, "iPhone 5" }, { 502, "iPhone 5" },
        { 503, "iPhone 5C" }, { 504, "iPhone 5C" }, { 601, "iPhone 5S" }, { 602, "iPhone 5S" } };
    static const Model iPads[] = { { 201, "iPad 2" }, { 202, "iPad 2" }, { 203, "iPad 2" },
        { 205, "iPad mini" }, { 206, "iPad mini" }, { 207, "iPad mini" }, { 301, "iPad 3" },
        { 302, "iPad 3" }, { 303, "iPad 3" }, { 304, "iPad 4" }, { 305, "iPad 4" }, { 306, "iPad 4" } };

    auto lookUp = [&](const auto &table) -> QString {
        for (const Model &model : table) {
            if (model.code == code)
                return QString::fromLatin1(model.name);
        }
        return productType;
    };
    // The family is compared without case, so "IPHONE5,3" is named too; any other family keeps the
    // product type.
    if (family.compare(QLatin1String("iPhone"), Qt::CaseInsensitive) == 0)
        return lookUp(iPhones);
    if (family.compare(QLatin1String("iPad"), Qt::CaseInsensitive) == 0)
        return lookUp(iPads);
    return productType;
}

QList<int> IOSDevice::versionList() const
{
    return parseVersion(productVersion);
}

bool IOSDevice::loadBackupWithUIThrow(const QString &folder)
{
    if (!backup)
        backup = QSharedPointer<BackupManifest>::create(folder, nullptr);
    backup->readManifestInfo();
    if (backup->info.isEncrypted) {
        // A remembered password is tried first; a dialog result other than 1 returns false before
        // parsing and keeps the old password.
        const bool remembered = !backupPasscode.isEmpty() && backup->setPasscode(backupPasscode);
        if (!remembered) {
            PasscodeDlg dialog(backup.data(), nullptr);
            if (dialog.exec() != 1)
                return false;
            // The typed password is kept so later loads during this connection do not ask again.
            backupPasscode = dialog.passcode;
        }
    }
    backup->parseInfo();
    return true;
}

bool IOSDevice::connectionEnded() const
{
    // Virtual devices and records without a known connection never count as ended.
    if (!virtualFolder.isEmpty() || connection == 0)
        return false;
    // Any difference counts, whether the device is gone or came back under a new connection
    // number.
    return mobiledevice_connection(udid) != connection;
}

bool IOSDevice::checkiTunesBackupSettings(bool checkICloud, bool checkEncrypt)
{
    const PlistCFType settings
        = mobiledevice_info(udid, QStringLiteral("com.apple.mobile.backup"), QString());
    // Settings that cannot be read as a dictionary do not block the transfer.
    if (!settings.isCFDictionary())
        return true;
    const auto isOn = [&settings](const char *key) {
        const PlistCFType value = settings.get(QString::fromLatin1(key));
        // Only a boolean true counts; a missing key or a value of another type reads as off.
        return value.isCFBoolean() && value.CFNumberBool(false);
    };
    const auto explain = [](const QString &text, const char *image) {
        Tips::warning(
            RichText(QStringLiteral("%1<br/><br/><img src=\"%2\"/>").arg(text, QLatin1String(image))));
    };
    // A restore is refused while the device backs up to iCloud; an encrypted backup cannot be
    // changed and restored without its password.
    if (checkICloud && isOn("CloudBackupEnabled")) {
        explain(QStringLiteral("Failed to transfer data to device. Please turn off iCloud backup on your "
                               "iPhone to try again."),
            ":res/close_icloudbk.jpg");
        return false;
    }
    // Reached only when the iCloud check passed, so at most one warning appears per call.
    if (checkEncrypt && isOn("WillEncrypt")) {
        explain(
            QStringLiteral("Failed to transfer data to device. Your iTunes backup is encrypted. Please run "
                           "iTunes on computer and then uncheck \"Encrypt iPhone backup\" option to try "
                           "again."),
            ":res/close_itunesbkenc.jpg");
        return false;
    }
    return true;
}

_IOSVersion::_IOSVersion(const QString &text)
    : numbers(parseVersion(text))
{
}

int _IOSVersion::compare(const _IOSVersion &other) const
{
    // Compares position by position over the shared length: "12.4" against "12.4.1" gives 2 - 3 =
    // -1, and "13" against "12.9" gives 13 - 12 = 1.
    const int shared = qMin(numbers.size(), other.numbers.size());
    for (int i = 0; i < shared; ++i) {
        if (numbers.at(i) != other.numbers.at(i))
            return numbers.at(i) - other.numbers.at(i);
    }
    return numbers.size() - other.numbers.size();
}

QString _IOSVersion::toString() const
{
    QStringList parts;
    for (int number : numbers)
        parts.append(QString::number(number));
    // Rebuilds the text from the parsed numbers, so "13.0 beta 2" comes back as "13.0.2".
    return parts.join(QLatin1Char('.'));
}
