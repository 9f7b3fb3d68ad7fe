/*
 * Looks devices up through the USB multiplexer with libimobiledevice, opens lockdown clients on
 * them, pairs, reads and writes lockdown values, and builds the text a failed device job shows.
 * Every device handle here comes from mobiledevice_lookup, which first installs the SIGPIPE
 * handler once per process. iDevice owns one device handle and one lockdown client, and it frees
 * the client before the device. open() runs the lookup and then the handshake. The failure-text
 * helpers ask the multiplexer again after a job fails, to tell an unplugged device from one that
 * answered with an error.
 */
#include "iDevice.h"

#include <QDebug>
#include <QRegularExpression>
#include <csignal>
#include <mutex>
#include <plist/plist.h>

namespace {

// Does nothing, so a SIGPIPE returns at once and the write that raised it reports EPIPE to its
// caller.
void brokenPipe(int) { }

} // namespace

void mobiledevice_ignore_sigpipe()
{
    static std::once_flag once;
    // call_once lets concurrent first calls from several threads install the handler exactly once;
    // every later call returns without touching it.
    std::call_once(once, [] {
        // A handler that does nothing rather than SIG_IGN: the write fails with EPIPE just the same,
        // and a program the application starts gets the default back at exec, where an ignored
        // signal would stay ignored. A handler someone installed that ends the process on the
        // signal (a test framework's, say) is replaced too.
        struct sigaction survive = {};
        survive.sa_handler = brokenPipe;
        // SA_RESTART makes system calls that the signal interrupted restart instead of failing
        // with EINTR.
        survive.sa_flags = SA_RESTART;
        sigemptyset(&survive.sa_mask);
        ::sigaction(SIGPIPE, &survive, nullptr);
    });
}

int mobiledevice_lookup(const QString &udid, idevice_t *device)
{
    mobiledevice_ignore_sigpipe();
    // IDEVICE_LOOKUP_USBMUX limits the search to the multiplexer. The temporary UTF-8 array lives
    // until the full expression ends, so the pointer stays valid through the call.
    return idevice_new_with_options(device, udid.toUtf8().constData(), IDEVICE_LOOKUP_USBMUX);
}

uint32_t mobiledevice_connection(const QString &udid)
{
    idevice_t device = nullptr;
    uint32_t handle = 0;
    // Either failure resets the handle to 0, so a value left by a failed get_handle is never
    // returned.
    if (mobiledevice_lookup(udid, &device) != IDEVICE_E_SUCCESS
        || idevice_get_handle(device, &handle) != IDEVICE_E_SUCCESS)
        handle = 0;
    // The handle is a plain number copied out, so freeing the device object does not change it.
    if (device)
        idevice_free(device);
    return handle;
}

bool mobiledevice_gone(const QString &udid)
{
    idevice_t device = nullptr;
    // Only the lookup's result matters; the device object is released at once.
    const int rc = mobiledevice_lookup(udid, &device);
    if (device)
        idevice_free(device);
    return rc != IDEVICE_E_SUCCESS;
}

QString mobiledevice_gone_text(const QString &jobText, mobiledevice_text form)
{
    const QString news = QCoreApplication::translate(
        "mobiledevice", "The device was disconnected. Connect it again and try once more.");
    // Only the news is escaped, because jobText is already markup and is appended as given after
    // two line breaks. Example: in plain form with jobText "Copied 3 of 5 files." the result is
    // the news, an empty line, then that sentence.
    if (form == mobiledevice_text::html)
        return jobText.isEmpty() ? news.toHtmlEscaped()
                                 : news.toHtmlEscaped() + QStringLiteral("<br/><br/>") + jobText;
    return jobText.isEmpty() ? news : news + QStringLiteral("\n\n") + jobText;
}

QString mobiledevice_gone_step_text(const QString &udid, const QString &stepText, mobiledevice_text form)
{
    // The step's own text goes only to the log, without added quotes; the user sees the news
    // alone.
    qWarning().noquote() << "device" << udid << "was unplugged; the step said:" << stepText;
    return mobiledevice_gone_text(QString(), form);
}

QString mobiledevice_failure_text(const QString &udid, const QString &jobText, mobiledevice_text form)
{
    // Asks the multiplexer at the moment of failure, not at the start of the job.
    return mobiledevice_gone(udid) ? mobiledevice_gone_text(jobText, form) : jobText;
}

mobiledevice_gone_error::mobiledevice_gone_error(const QString &text)
    : std::runtime_error(text.toUtf8().toStdString())
{
}

iDevice::iDevice(const QString &udid)
    : udid(udid)
{
}

iDevice::~iDevice()
{
    // The lockdown client is freed first, while the device it was made on still exists.
    if (lockdownClient)
        lockdownd_client_free(lockdownClient);
    if (device)
        idevice_free(device);
}

int iDevice::newDevice()
{
    // A lockdown client belongs to the previous device handle, so it is dropped before that handle
    // is replaced.
    if (lockdownClient) {
        lockdownd_client_free(lockdownClient);
        lockdownClient = nullptr;
    }
    if (device) {
        idevice_free(device);
        device = nullptr;
    }
    return mobiledevice_lookup(udid, &device);
}

int iDevice::lockdowndWithHandshake()
{
    // Any earlier client is freed first, so calling again or switching to lockdown() never leaves
    // two clients. The call expects newDevice() to have filled `device`.
    if (lockdownClient) {
        lockdownd_client_free(lockdownClient);
        lockdownClient = nullptr;
    }
    return lockdownd_client_new_with_handshake(device, &lockdownClient, MOBILEDEVICE_CLIENT_LABEL);
}

int iDevice::lockdown()
{
    if (lockdownClient) {
        lockdownd_client_free(lockdownClient);
        lockdownClient = nullptr;
    }
    return lockdownd_client_new(device, &lockdownClient, MOBILEDEVICE_CLIENT_LABEL);
}

bool iDevice::open()
{
    // Nonzero is failure, as with the library's codes; the handshake is never tried without a
    // device.
    if (newDevice() != 0)
        return false;
    return lockdowndWithHandshake() == 0;
}

mobiledevice_pair::mobiledevice_pair(const QString &udid)
    : udid(udid)
{
}

bool mobiledevice_pair::pair()
{
    // Each attempt explains itself: a retry after a refused request must not show the previous
    // attempt's composed text as its detail.
    QString detail;
    // A fresh iDevice per attempt looks the device up again, and its destructor releases
    // everything when pair() returns.
    iDevice device(udid);
    deviceGone = device.newDevice() != 0;
    if (deviceGone) {
        detail = QStringLiteral("No device found.");
    } else if (device.lockdowndWithHandshake() == 0) {
        return true;
    } else if (const int rc = device.lockdown(); rc != 0) {
        detail = QString::asprintf("Could not connect to lockdownd, error code %d\n", rc);
    } else if (const int refused = lockdownd_pair(device.lockdownClient, nullptr); refused == 0) {
        return true;
    } else {
        // The request's result has no text of its own; its code is what support can use.
        detail = QString::asprintf("Could not pair with the device, error code %d\n", refused);
    }
    // The detail is plain text placed inside rich text, hence the escaping. Example: lockdown()
    // returning -3 ends the text with "Error detail: Could not connect to lockdownd, error code
    // -3".
    errorText = QStringLiteral("%1<br/><br/>Error detail: %2")
                    .arg(tr("Please launch iTunes (Finder if MacOS 10.15 or above) first and then re-connect "
                            "your iPhone. Once your iPhone is visible in iTunes (Finder if MacOS 10.15 or "
                            "above), please restart Tessivarune software."),
                        detail.toHtmlEscaped());
    return false;
}

PlistCFType mobiledevice_info(const QString &udid, const QString &domain, const QString &key)
{
    iDevice device(udid);
    // The connection opened here closes when `device` goes out of scope on return.
    if (!device.open())
        return PlistCFType();
    return mobiledevice_info(&device, domain, key);
}

PlistCFType mobiledevice_info(iDevice *device, const QString &domain, const QString &key)
{
    // No request is made until open() has produced a lockdown client.
    if (!device || !device->lockdownClient)
        return PlistCFType();
    // The byte arrays are held in locals so the pointers passed below stay valid during the call.
    const QByteArray domainUtf8 = domain.toUtf8();
    const QByteArray keyUtf8 = key.toUtf8();
    plist_t value = nullptr;
    const int rc
        = lockdownd_get_value(device->lockdownClient, domain.isEmpty() ? nullptr : domainUtf8.constData(),
            key.isEmpty() ? nullptr : keyUtf8.constData(), &value);
    if (rc != 0) {
        // A node the library produced despite the error is freed here instead of being returned.
        if (value)
            plist_free(value);
        return PlistCFType();
    }
    // A success that yields no node still gives an empty value.
    return value ? PlistCFType(value, true) : PlistCFType();
}

bool mobiledevice_set(
    const QString &udid, const QString &domain, const QString &key, const PlistCFType &value)
{
    iDevice device(udid);
    if (!device.open())
        return false;
    return mobiledevice_set(&device, domain, key, value);
}

bool mobiledevice_set(iDevice *device, const QString &domain, const QString &key, const PlistCFType &value)
{
    if (!device || !device->lockdownClient)
        return false;
    // The library takes the node over, so it gets a copy and the caller's value stays whole. An
    // empty value travels as no node, which the device refuses like any other wrong value.
    plist_t copy = value.ref() ? plist_copy(static_cast<plist_t>(value.ref())) : nullptr;
    // Unlike mobiledevice_info, an empty domain or key is sent as an empty string, not as null.
    const int rc = lockdownd_set_value(
        device->lockdownClient, domain.toUtf8().constData(), key.toUtf8().constData(), copy);
    return rc == 0;
}

bool mobiledevice_udid_is_valid(const QString &udid)
{
    // \A and \z anchor the whole string, so even a trailing newline fails. Example:
    // "00008030-001A2B3C4D5E6F70" matches; an empty string, 41 digits in a row, two hyphens or
    // "../x" do not. Being static, the pattern is compiled once.
    static const QRegularExpression form(QStringLiteral("\\A[0-9A-Fa-f]{1,40}(-[0-9A-Fa-f]{1,40})?\\z"));
    return form.match(udid).hasMatch();
}
