#pragma once

#include "foundation/PlistCFType.h"

#include <QCoreApplication>
#include <QString>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <stdexcept>

// The label every device service connection of the application presents to the device.
constexpr const char *MOBILEDEVICE_CLIENT_LABEL = "TESSIVARUNE";

// Unplugging a device closes its connections under the library, and the library's next write on
// one (a session's goodbye as a handle is freed, a request of a running job) would end the process
// with SIGPIPE. From the first call on, such a write fails with an error that its caller reports
// like any other. Every way to a device (mobiledevice_lookup, the event subscription) calls it
// before it connects; safe from any thread.
void mobiledevice_ignore_sigpipe();

// Looks a device up among the devices of the USB multiplexer only: a device known only over the
// network is not found. The one place a device handle is made. The library's result, 0 on success.
int mobiledevice_lookup(const QString &udid, idevice_t *device);

// The multiplexer's number for the device's present connection, new each time the device is
// plugged in; 0 when the multiplexer does not list the device.
uint32_t mobiledevice_connection(const QString &udid);

// True when the USB multiplexer no longer lists the device. Asked after a request failed, it tells a
// device that was unplugged from one that answered with an error.
bool mobiledevice_gone(const QString &udid);
// The form of a text a device job fails with: the plain text a box shows as written, or the markup
// of a rich-text box (the backup protocol's messages).
enum class mobiledevice_text { plain, html };

// The news a job's failure begins with when its device was unplugged, then, after an empty line,
// what the job itself says (what it did, what was left undone), given and returned in `form`; the
// news alone when the job has nothing to add. Every device job tells the unplugging this way.
QString mobiledevice_gone_text(
    const QString &jobText = QString(), mobiledevice_text form = mobiledevice_text::plain);
// The news alone, in `form`, for a device step that failed because its device was unplugged. The
// step's own account (the library's result, the protocol's words) would blame the phone or ask for
// a restart; it goes to the log instead, for support.
QString mobiledevice_gone_step_text(
    const QString &udid, const QString &stepText, mobiledevice_text form = mobiledevice_text::plain);
// The text a device job fails with: its own while the USB multiplexer still lists the device, after
// the news that the device left once the multiplexer does not (mobiledevice_gone).
QString mobiledevice_failure_text(
    const QString &udid, const QString &jobText, mobiledevice_text form = mobiledevice_text::plain);

// The error of a device step that failed because its device was unplugged; its text is the news
// (mobiledevice_gone_step_text). A job that puts words of its own around a failure (what it
// does not support, what it was making) passes this one on as it stands: they would blame the
// wrong thing.
class mobiledevice_gone_error : public std::runtime_error {
public:
    explicit mobiledevice_gone_error(const QString &text);
};

// One device reached through the USB multiplexer, with its lockdown client. Built for one
// operation (or as a member of a service connection) and used by one thread at a time; the
// services are started on `device` and `lockdownClient` once open() succeeded.
class iDevice {
public:
    explicit iDevice(const QString &udid);
    ~iDevice();
    iDevice(const iDevice &) = delete;
    iDevice &operator=(const iDevice &) = delete;

    // mobiledevice_lookup into `device`.
    int newDevice();
    // A lockdown client with a session; the library pairs on its own when no pair record exists.
    int lockdowndWithHandshake();
    // A lockdown client without a session, enough for a pairing request.
    int lockdown();
    // newDevice, then lockdowndWithHandshake; true when both succeed.
    bool open();

    QString udid;
    idevice_t device = nullptr;
    lockdownd_client_t lockdownClient = nullptr;
};

// The trust pairing of one device arrival. The caller calls pair() again each time the user asks to
// retry and shows errorText when the user gives up.
class mobiledevice_pair {
    Q_DECLARE_TR_FUNCTIONS(QObject)
public:
    explicit mobiledevice_pair(const QString &udid);

    // One attempt; on failure errorText holds the rich text for the user.
    bool pair();

    QString udid;
    QString errorText;
    // The last attempt found no such device.
    bool deviceGone = false;
};

// Lockdown values. An empty domain asks for the global domain, an empty key for the whole domain as
// one dictionary. The result is an empty value when the device cannot be opened or the value read.
PlistCFType mobiledevice_info(const QString &udid, const QString &domain, const QString &key);
PlistCFType mobiledevice_info(iDevice *device, const QString &domain, const QString &key);
// Writes a copy of the value; the caller's value is left as it is.
bool mobiledevice_set(
    const QString &udid, const QString &domain, const QString &key, const PlistCFType &value);
bool mobiledevice_set(iDevice *device, const QString &domain, const QString &key, const PlistCFType &value);

// Device identifiers become folder names (caches, backups): only the forms an identifier has, hex
// digits with at most one hyphen (40 digits on older devices, 8-16 on newer ones), are accepted.
bool mobiledevice_udid_is_valid(const QString &udid);
