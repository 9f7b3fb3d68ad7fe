#pragma once

#include <QDateTime>
#include <QDir>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <cstdint>

class BackupManifest;

// The record of one device shown in the source tree, shared as QSharedPointer<IOSDevice> by its
// node, the device's pages and their workers. The identity values are written once, before the
// record is shown; the load times, `backup` and `backupPasscode` change on the GUI thread only,
// before a worker starts or after it has been waited for.
class IOSDevice {
public:
    IOSDevice();
    ~IOSDevice();
    IOSDevice(const IOSDevice &) = delete;
    IOSDevice &operator=(const IOSDevice &) = delete;

    // "ios_cache/<udid>" in the data folder, created when missing. An identifier that is not of a
    // device identifier's form (a virtual device's description is the user's text) is replaced by
    // its MD5 digits, so the folder always stays inside "ios_cache".
    QDir cacheDir() const;
    // The marketing name of the product type, or the product type itself when it is not known.
    QString fullModel() const;
    // The numbers of productVersion in order: 12.4.1 gives 12, 4, 1.
    QList<int> versionList() const;

    // Opens the device's backup in folder (an open `backup` is reused, whatever the folder):
    // reads its summary; unlocks an encrypted one with `backupPasscode` or, when that does not
    // unlock it, with the password dialog, whose password is then remembered; parses it. false
    // when the user cancels the dialog; raises what the backup store raises. GUI thread only.
    bool loadBackupWithUIThrow(const QString &folder);
    // Whether the device's backup settings allow a transfer to it: iCloud backup off (checkICloud)
    // and backup encryption off (checkEncrypt). A setting in the way is explained in a warning
    // box and gives false; a device whose settings cannot be read gives true. GUI thread only.
    bool checkiTunesBackupSettings(bool checkICloud, bool checkEncrypt);
    // Whether the connection the record was read on is over: the multiplexer no longer lists the
    // device, or lists it under another connection since it was plugged in again (its events may
    // still wait while a menu or a dialog is open). Never for a virtual device, nor for a record
    // whose connection is not known.
    bool connectionEnded() const;

    QString virtualFolder; // the folder of a virtual device; empty for a connected device
    QString deviceName;
    QString productType;
    QString productVersion;
    QString serialNumber;
    QString udid;
    QString imei;
    QString localeCountry; // lower case, such as "us"
    // The multiplexer's number for the connection the record was read on (mobiledevice_connection);
    // 0 when not known.
    uint32_t connection = 0;

    // The device's backup in the temporary backup folder, opened on demand, and the password the
    // user typed for it during this connection.
    QSharedPointer<BackupManifest> backup;
    QString backupPasscode;

    // When each kind of load from the device last succeeded; invalid until then. A page loads only
    // while its time is unset, so each load runs once per connection.
    QDateTime backupTime;
    QDateTime backupOpenTime;
    QDateTime contactsTime;
    QDateTime notesTime;
    QDateTime calendarsTime;
    QDateTime bookmarksTime;
    QDateTime playlistsTime;
};

// A dotted version value.
class _IOSVersion {
public:
    explicit _IOSVersion(const QString &text);

    // At the first differing position this number minus the other's; otherwise this count minus
    // the other's (0 for equal versions).
    int compare(const _IOSVersion &other) const;
    QString toString() const;

    QList<int> numbers;
};
