/*
 * Speaks the device backup protocol over libimobiledevice. It connects through lockdown, starts
 * the backup service and sends one Backup or Restore request. It then answers the device's
 * device-link messages until the device disconnects or reports an outcome. File data travels on
 * the raw stream as big-endian length-prefixed blocks, each led by a code byte. Every path the
 * device names is first resolved under root through Backup2ToolHook::resolve, and the hook carries
 * out or filters each file operation. runThrow wraps the message loop and turns failures into user
 * messages, giving an unplugged device its own text. Cancel is a mutex-guarded flag checked
 * between messages and between files.
 */
#include "backup2tool.h"

#include "device/iDevice.h"
#include "foundation/ErrorText.h"
#include "shell/WebSettings.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QtEndian>
#include <cerrno>
#include <libimobiledevice/lockdown.h>
#include <limits>
#include <plist/plist.h>
#include <stdexcept>
#include <sys/statvfs.h>

namespace {

// Payload bytes of one block of the raw stream, as the protocol frames file data.
constexpr quint32 kBlockPayload = 32768;
// Name lengths above this are refused before anything is allocated for them.
constexpr quint32 kMaxNameLength = 4096;

// These are the code bytes that lead each block: file data, end of file, and an error from the
// computer's side or the device's side.
constexpr char kCodeData = 0x0C;
constexpr char kCodeEnd = 0x00;
constexpr char kCodeComputerError = 0x06;
constexpr char kCodeDeviceError = 0x0B;

// Device status codes of the device-link layer.
constexpr int kStatusMultiStatus = -13;
// These device-link statuses are the answers deviceStatus maps the hooks' errno results onto.
constexpr int kStatusNotFound = -6;
constexpr int kStatusExists = -7;
constexpr int kStatusOther = -1;

// A raw read that returns nothing at once, again and again, means the connection is gone; a read
// that waited first and then returned nothing only met the library's receive time-out while the
// device was busy.
constexpr int kFastEmptyReadsLost = 3;
// Example: three reads in a row that each return nothing within 500 ms end the transfer as lost. A
// read that returns nothing only after waiting 600 ms neither counts toward the three nor resets
// the count.
constexpr qint64 kFastReadMs = 500;

QString attachError()
{
    // This shared text leads every message about a failed raw send or receive.
    return backup2tool::tr("Error attaching to device. Please Keep your iPhone connected and active.");
}

// The device's answers know "not found", "exists" and a general failure; the hooks report errno.
int deviceStatus(int result)
{
    // Example: EACCES, like any value other than 0, ENOENT and EEXIST, becomes kStatusOther.
    switch (result) {
    case 0:
        return 0;
    case ENOENT:
        return kStatusNotFound;
    case EEXIST:
        return kStatusExists;
    default:
        return kStatusOther;
    }
}

// A status answer: the description goes with it only when there is one; the value, when none is
// given, is an empty dictionary.
int sendStatus(mobilebackup2_client_t client, int code, const QString &description,
    const PlistCFType &value = PlistCFType::createCFDictionary())
{
    const QByteArray text = description.toUtf8();
    // A null description makes the library send the status without any description text.
    return mobilebackup2_send_status_response(
        client, code, text.isEmpty() ? nullptr : text.constData(), static_cast<plist_t>(value.ref()));
}

// A progress element: integers and reals alike, 0 for anything else.
double numberOf(const PlistCFType &value)
{
    // A boolean gives 0 even when the number test accepts it.
    if (value.isCFNumber() && !value.isCFBoolean()) {
        const double real = value.CFNumberDouble(-1);
        // When the real read returns its fallback of -1, the integer read decides instead, with 0
        // as its fallback.
        return real != -1 ? real : double(value.CFNumberInt64(0));
    }
    return 0;
}

QString lastComponent(const QString &path)
{
    const int cut = path.lastIndexOf(QLatin1Char('/'));
    // A path without a slash gives an empty string. So "Manifest.db" alone gives "", while
    // "<udid>/Manifest.db" gives "Manifest.db".
    return cut < 0 ? QString() : path.mid(cut + 1);
}

QString sizeText(quint64 size)
{
    // Units are decimal. For example, 1,500,000 gives "1.5 MB", and any size below 1000 is printed
    // as an exact count of bytes.
    if (size >= 1000000000000ULL)
        return QString::asprintf("%0.1f TB", double(size) / double(1e12f));
    if (size >= 1000000000ULL)
        return QString::asprintf("%0.1f GB", double(size) / 1e9);
    if (size >= 1000000ULL)
        return QString::asprintf("%0.1f MB", double(size) / 1e6);
    if (size >= 1000ULL)
        return QString::asprintf("%0.1f KB", double(size) / 1000.0);
    return QString::asprintf("%d Bytes", int(size));
}

// The whole buffer onto the raw stream; the library may take part of it per call. 0, or the
// failing call's result (a call that takes nothing without an error counts as a lost link).
int sendAll(mobilebackup2_client_t client, const char *data, quint32 length)
{
    quint32 done = 0;
    while (done < length) {
        uint32_t sent = 0;
        // Each call is given only the part not yet sent, starting after the bytes already taken.
        const int rc = mobilebackup2_send_raw(client, data + done, length - done, &sent);
        if (rc != MOBILEBACKUP2_E_SUCCESS)
            return rc;
        // A successful call that took no bytes would loop forever, so it is reported as a mux
        // error instead.
        if (sent == 0)
            return MOBILEBACKUP2_E_MUX_ERROR;
        done += sent;
    }
    return 0;
}

// Reads exactly length bytes, across short reads and receive time-outs; false when the
// connection was lost first.
bool recvAll(mobilebackup2_client_t client, char *data, quint32 length)
{
    quint32 done = 0;
    int fastEmpty = 0;
    while (done < length) {
        uint32_t got = 0;
        QElapsedTimer timer;
        timer.start();
        const int rc = mobilebackup2_receive_raw(client, data + done, length - done, &got);
        // A receive time-out is not a failure; the loop keeps waiting for the rest of the bytes.
        if (rc != MOBILEBACKUP2_E_SUCCESS && rc != MOBILEBACKUP2_E_RECEIVE_TIMEOUT)
            return false;
        // Any data at all resets the count of fast empty reads.
        if (got > 0) {
            done += got;
            fastEmpty = 0;
        } else if (timer.elapsed() < kFastReadMs && ++fastEmpty >= kFastEmptyReadsLost) {
            return false;
        }
    }
    return true;
}

bool sendLength(mobilebackup2_client_t client, quint32 length, int &rc)
{
    // Lengths go as four big-endian bytes, so a length of 5 is sent as 00 00 00 05.
    const quint32 big = qToBigEndian(length);
    rc = sendAll(client, reinterpret_cast<const char *>(&big), 4);
    return rc == 0;
}

// Frees the library objects of one run in a fixed order, however the run ends.
struct RunHandles {
    // Any handle still set when the scope ends is freed. innerRunThrow frees the lockdown client
    // and the service descriptor early and nulls them, so they are not freed twice.
    idevice_t device = nullptr;
    lockdownd_client_t lockdown = nullptr;
    lockdownd_service_descriptor_t service = nullptr;
    mobilebackup2_client_t backup = nullptr;

    void release()
    {
        if (service) {
            lockdownd_service_descriptor_free(service);
            service = nullptr;
        }
        if (lockdown) {
            lockdownd_client_free(lockdown);
            lockdown = nullptr;
        }
        if (backup) {
            mobilebackup2_client_free(backup);
            backup = nullptr;
        }
        if (device) {
            idevice_free(device);
            device = nullptr;
        }
    }
    ~RunHandles() { release(); }
};

// RunEnd is constructed before beginThrow, so endRun runs on every exit from innerRunThrow after
// that point, including when beginThrow itself throws.
struct RunEnd {
    Backup2ToolHook &hook;
    const QDir &root;
    const QString &udid;
    ~RunEnd() { hook.endRun(root, udid); }
};

} // namespace

_backup2tool_req::_backup2tool_req(backup2tool_op op)
    : op(op)
{
}

backup2tool::backup2tool(
    const QString &udid, const QDir &root, QSharedPointer<Backup2ToolHook> hook, QObject *parent)
    : QObject(parent)
    , udid(udid)
    , root(root)
    // The identifier comes from the device and names a folder: an invalid one builds no path and
    // the run refuses it.
    , deviceDir(mobiledevice_udid_is_valid(udid) ? root.absoluteFilePath(udid) : root.absolutePath())
    , hook(hook ? hook : QSharedPointer<Backup2ToolHook>::create())
{
}

// The members are defined in the header; nothing beyond their own destructors runs here.
backup2tool::~backup2tool() = default;

void backup2tool::cancel()
{
    // The form's userCancel calls this, possibly on another thread than the one running the loop,
    // which is why the flag is behind a mutex.
    setCancel();
}

void backup2tool::setCancel()
{
    QMutexLocker lock(&cancelMutex);
    cancelled = true;
}

bool backup2tool::isCancel()
{
    QMutexLocker lock(&cancelMutex);
    return cancelled;
}

int backup2tool::checkPath(
    const QString &path, Backup2ToolHook::Follow follow, QString &absolute, QString &error) const
{
    // A nonzero result means the path was refused, and absolute is meaningful only when the result
    // is 0. Every refusal also goes to the log.
    const int rc = Backup2ToolHook::resolve(root, path, follow, absolute, error);
    if (rc != 0)
        qWarning() << "backup2tool: refused the device's path" << path << "-" << error;
    return rc;
}

void backup2tool::runThrow(const _backup2tool_req &req)
{
    QString error;
    int code = 0;
    // Whatever step met the unplugging, the user reads that the device left, alone: the protocol's
    // account of the broken step (attaching failed, restart the phone) would send them the wrong
    // way, and goes to the log.
    reached = false;
    // Both flags are reset per run, so an unplugging seen in an earlier run does not colour this
    // one.
    left = false;
    // The lambda raises at most once per run. Until the lookup has succeeded there is no device to
    // lose, so a failed lookup sets left itself.
    const auto raiseWhenGone = [this](const QString &account) {
        if (left)
            return;
        if (reached && mobiledevice_gone(udid)) {
            left = true;
            g_raise(mobiledevice_gone_step_text(udid, account, mobiledevice_text::html));
        }
    };
    try {
        code = innerRunThrow(req, error);
    } catch (const std::exception &e) {
        // This is raised in place of the caught exception only when the device is gone; otherwise
        // the original is rethrown.
        raiseWhenGone(g_errorText(e));
        throw;
    }
    // A cancelled run also returns 0 and ends here without an error; callers ask isCancel or the
    // form.
    if (code == 0)
        return;
    error = error.trimmed();
    // The code and the trimmed device text become the logged account when the device turns out to
    // be gone.
    raiseWhenGone(QStringLiteral("error code:%1. %2").arg(code).arg(error));
    // The device's own text goes into a rich-text message: shown as written, never as markup.
    QString detail = error.toHtmlEscaped();
    // Known device texts are mapped onto three message codes, in this order of precedence. Code
    // 100 becomes -36 only when some device text came with it; otherwise the device's own code is
    // kept.
    if (!error.isEmpty()) {
        if (error.contains(QLatin1String("Find My iPhone must be disabled"), Qt::CaseInsensitive)) {
            code = -37;
        } else if (error.contains(QLatin1String("could not send"), Qt::CaseInsensitive)
            || error.contains(QLatin1String("could only send"), Qt::CaseInsensitive)
            || error.contains(QLatin1String("Could not receive"), Qt::CaseInsensitive)) {
            code = -10;
        } else if (code == 100 || error.contains(QLatin1String("Insufficient free"), Qt::CaseInsensitive)) {
            code = -36;
        } else if (error.contains(
                       QLatin1String("Failed to move the incomplete restore directory into place at path"),
                       Qt::CaseInsensitive)) {
            // Here the code stays as it was; only the shown detail gains a lead sentence.
            detail = tr("Please restart your iPhone first.") + QStringLiteral("<br/><br/>") + detail;
        }
    }

    QString message = QStringLiteral("error code:%1. ").arg(code);
    switch (code) {
    case -37:
        message += tr("Please follow ")
            + QStringLiteral("<a href=\"%1\">")
                  .arg(WebSettings::sitePage(QStringLiteral("/help/disable-device-locator.html"))
                           .toHtmlEscaped())
            + tr("this tutorial") + QStringLiteral("</a>") + tr(" to disable ") + tr("\"Find my iPhone\"")
            + tr(" first and then restart your iPhone to try again.");
        break;
    case -36:
        // During a restore the device is the side that ran out of space; during a backup it is the
        // computer.
        message += req.op == backup2tool_restore ? tr("Insufficient free disk space on device to back up. "
                                                      "Not enough free disk space on your Device.")
                                                 : tr("Insufficient free disk space on drive to back up. Not "
                                                      "enough free disk space on your computer.");
        break;
    case -10:
        message += attachError();
        break;
    default:
        // A generic hint is added only when there is no device text; otherwise the escaped detail
        // below follows the code alone.
        if (error.isEmpty())
            message += tr("Please restart your iPhone to try again.");
        break;
    }
    if (!error.isEmpty())
        message += QStringLiteral("<br/><br/>") + detail;
    // This always raises; a nonzero code never returns normally.
    g_raise(message);
}

int backup2tool::innerRunThrow(const _backup2tool_req &req, QString &error)
{
    {
        // The first run keeps a cancel that came before it; a later run starts afresh.
        QMutexLocker lock(&cancelMutex);
        // runs counts calls to this function. A cancel made before the first run therefore stops
        // it at once, while a later run clears the flag left by the one before.
        if (runs++ > 0)
            cancelled = false;
    }
    currentProgress = 0;

    // This is raised before RunEnd exists, so the hook sees neither beginThrow nor endRun for such
    // a run.
    if (!mobiledevice_udid_is_valid(udid))
        g_raise(tr("backup2tool: invalid device identifier. Please reconnect your iPhone to try again."));

    RunEnd runEnd { *hook, root, udid };
    hook->beginThrow(root, udid);
    // A cancel here returns 0 before any device connection is opened.
    if (isCancel())
        return 0;

    RunHandles h;
    // Every run is for a device the application listed: one the multiplexer no longer knows was
    // unplugged, and the run did nothing yet.
    if (mobiledevice_lookup(udid, &h.device) != IDEVICE_E_SUCCESS) {
        // left is set before raising, so raiseWhenGone in runThrow passes this text through
        // unchanged.
        left = true;
        g_raise(mobiledevice_gone_text(QString(), mobiledevice_text::html));
    }
    // From here on, a failure is first checked against an unplugging by runThrow.
    reached = true;
    if (const int rc = lockdownd_client_new_with_handshake(h.device, &h.lockdown, MOBILEDEVICE_CLIENT_LABEL);
        rc != LOCKDOWN_E_SUCCESS)
        g_raise(tr("backup2tool: open device failed, return %1. Please restart your iPhone to try again.")
                    .arg(rc));

    // Only a backup creates the device folder; a restore reads the one already prepared.
    if (req.op == backup2tool_backup && !deviceDir.exists())
        QDir().mkpath(deviceDir.absolutePath());

    const int started
        = lockdownd_start_service_with_escrow_bag(h.lockdown, MOBILEBACKUP2_SERVICE_NAME, &h.service);
    // Once the service start has been tried, the lockdown client is no longer needed, so it is
    // freed before the result is checked.
    lockdownd_client_free(h.lockdown);
    h.lockdown = nullptr;
    // A port of 0 counts as a failed start, even when lockdown reported success.
    if (started != LOCKDOWN_E_SUCCESS || !h.service || h.service->port == 0)
        g_raise(tr("backup2tool: start service com.apple.mobilebackup2 failed. Please restart your iPhone to "
                   "try again."));

    const int created = mobilebackup2_client_new(h.device, h.service, &h.backup);
    // The descriptor is needed only to create the client and is freed whatever the result.
    lockdownd_service_descriptor_free(h.service);
    h.service = nullptr;
    if (created != MOBILEBACKUP2_E_SUCCESS)
        g_raise(tr("backup2tool: start service com.apple.mobilebackup2 failed. Please restart your iPhone to "
                   "try again."));

    // Two protocol versions are offered, and the device's choice lands in remoteVersion.
    double versions[] = { 2.0, 2.1 };
    double remoteVersion = 0;
    if (const int rc = mobilebackup2_version_exchange(h.backup, versions, 2, &remoteVersion); rc != 0)
        g_raise(tr("Could not perform backup protocol version exchange, error code %1").arg(rc));

    // The same identifier goes into both identifier arguments of the request.
    const QByteArray id = udid.toLocal8Bit();
    if (req.op == backup2tool_restore) {
        PlistCFType options = PlistCFType::createCFDictionary();
        options.put(
            QStringLiteral("RestoreSystemFiles"), PlistCFType::createCFBoolean(req.restoreSystemFiles));
        options.put(
            QStringLiteral("RestorePreserveSettings"), PlistCFType::createCFBoolean(req.preserveSettings));
        // The minimal set sends each of the three options only in the state written here. The full
        // set always sends all three keys.
        if (req.minimalOptions) {
            if (!req.shouldReboot)
                options.put(QStringLiteral("RestoreShouldReboot"), PlistCFType::createCFBoolean(false));
            if (req.dontCopyBackup)
                options.put(QStringLiteral("RestoreDontCopyBackup"), PlistCFType::createCFBoolean(true));
            if (req.removeItemsNotRestored)
                options.put(QStringLiteral("RemoveItemsNotRestored"), PlistCFType::createCFBoolean(true));
        } else {
            options.put(
                QStringLiteral("RestoreShouldReboot"), PlistCFType::createCFBoolean(req.shouldReboot));
            options.put(
                QStringLiteral("RestoreDontCopyBackup"), PlistCFType::createCFBoolean(req.dontCopyBackup));
            options.put(QStringLiteral("RemoveItemsNotRestored"),
                PlistCFType::createCFBoolean(req.removeItemsNotRestored));
        }
        if (!req.password.isEmpty())
            options.put(QStringLiteral("Password"), PlistCFType::createCFString(req.password));
        const int rc = mobilebackup2_send_request(
            h.backup, "Restore", id.constData(), id.constData(), static_cast<plist_t>(options.ref()));
        if (rc == MOBILEBACKUP2_E_REPLY_NOT_OK)
            g_raise(tr("ERROR: Could not start restore process: device refused to start the restore process. "
                       "Please restart your iPhone to try again."));
        if (rc == MOBILEBACKUP2_E_BAD_VERSION)
            g_raise(tr("ERROR: Could not start restore process: backup protocol version mismatch!"));
        if (rc != 0)
            g_raise(tr("ERROR: Could not start restore process: unspecified error occurred. "
                       "Please restart your iPhone to try again."));
    } else if (req.op == backup2tool_backup) {
        const int rc
            = mobilebackup2_send_request(h.backup, "Backup", id.constData(), id.constData(), nullptr);
        if (rc == MOBILEBACKUP2_E_REPLY_NOT_OK)
            g_raise(tr("Please restart your iPhone to try again. ERROR: Could not start backup process: "
                       "device refused to start the backup process."));
        if (rc == MOBILEBACKUP2_E_BAD_VERSION)
            g_raise(tr("ERROR: Could not start backup process: backup protocol version mismatch!"));
        if (rc != 0)
            g_raise(tr("Please restart your iPhone to try again. ERROR: Could not start backup process: "
                       "unspecified error occurred"));
    } else {
        g_raise(tr("backup2tool: invalid op."));
    }

    const QString waitText = tr("This may take a few minutes. Please wait...");
    for (;;) {
        if (isCancel())
            return 0;
        // Progress is re-sent before every wait, including after each time-out, so the form keeps
        // showing the latest known value while the device is silent.
        emit update(currentProgress, QString(), waitText);

        plist_t node = nullptr;
        char *name = nullptr;
        const int rc = mobilebackup2_receive_message(h.backup, &node, &name);
        const QString messageName = name ? QString::fromUtf8(name) : QString();
        // The name is copied before it is freed, and it is freed before any branch can raise or
        // return.
        free(name);
        const PlistCFType message(node, true);
        // The time-out continues only after the cancel check at the top, so a cancel is seen
        // within one receive time-out.
        if (rc == MOBILEBACKUP2_E_RECEIVE_TIMEOUT)
            continue;
        if (rc != MOBILEBACKUP2_E_SUCCESS)
            g_raise(tr(
                "ERROR: Could not receive from mobilebackup2 (%1). Please restart your iPhone to try again.")
                        .arg(rc));

        // The overall progress sits at index 3 of the file messages and at index 2 of an upload. A
        // value of 0 or below leaves the previous progress in place.
        int progressAt = -1;
        if (messageName == QLatin1String("DLMessageDownloadFiles")
            || messageName == QLatin1String("DLMessageMoveFiles")
            || messageName == QLatin1String("DLMessageMoveItems")
            || messageName == QLatin1String("DLMessageRemoveFiles")
            || messageName == QLatin1String("DLMessageRemoveItems"))
            progressAt = 3;
        else if (messageName == QLatin1String("DLMessageUploadFiles"))
            progressAt = 2;
        if (progressAt > 0) {
            const double reported = numberOf(message.at(progressAt));
            if (reported > 0)
                currentProgress = reported;
        }

        int result = 0;
        // The hook sees every message first. If it returns false, the run ends with the result and
        // error it set as the outcome, and the message is not handled here.
        if (!hook->onHandleMsgContinue(root, udid, message, result, error))
            return result;

        if (messageName == QLatin1String("DLMessageDownloadFiles")) {
            sendFilesThrow(h.backup, message);
        } else if (messageName == QLatin1String("DLMessageUploadFiles")) {
            recvFilesThrow(h.backup, message);
        } else if (messageName == QLatin1String("DLMessageGetFreeDiskSpace")) {
            sendFreeDiskSpace(h.backup);
        } else if (messageName == QLatin1String("DLContentsOfDirectory")) {
            sendDirContentsThrow(h.backup, message);
        } else if (messageName == QLatin1String("DLMessageCreateDirectory")) {
            createDirectory(h.backup, message);
        } else if (messageName == QLatin1String("DLMessageMoveFiles")
            || messageName == QLatin1String("DLMessageMoveItems")) {
            moveFilesThrow(h.backup, message);
        } else if (messageName == QLatin1String("DLMessageRemoveFiles")
            || messageName == QLatin1String("DLMessageRemoveItems")) {
            removeFilesThrow(h.backup, message);
        } else if (messageName == QLatin1String("DLMessageCopyItem")) {
            copyItemThrow(h.backup, message);
        } else if (messageName == QLatin1String("DLMessageDisconnect")) {
            return 0;
        } else if (messageName == QLatin1String("DLMessageProcessMessage")) {
            // The device's own outcome ends the loop. An ErrorCode of 0 means success; otherwise
            // runThrow turns the code and text into the user's message.
            const PlistCFType outcome = message.at(1);
            const int code = int(outcome.get(QStringLiteral("ErrorCode")).CFNumberInt64(0));
            error = outcome.get(QStringLiteral("ErrorDescription")).CFStringQString();
            if (error.isEmpty())
                error = outcome.get(QStringLiteral("Content")).CFStringQString();
            // The note names the last local file found missing while sending, which adds context
            // to the device's error.
            if (!missingFileNote.isEmpty())
                error += QLatin1Char(' ') + missingFileNote;
            return code;
        } else if (messageName == QLatin1String("DLMessagePurgeDiskSpace")) {
            error = tr("Error: DLMessagePurgeDiskSpace(Insufficient free disk space).");
            // This is returned as -36, so runThrow shows the message about insufficient space.
            return -36;
        } else {
            // Any message not handled above aborts the run rather than leaving the device waiting
            // for an answer.
            g_raise(tr("Message can not handle: %1").arg(messageName.toHtmlEscaped()));
        }
    }
}

void backup2tool::sendFilesThrow(mobilebackup2_client_t client, const PlistCFType &message)
{
    const PlistCFType paths = message.at(1);
    PlistCFType errors;
    const int count = paths.array_size();
    for (int i = 0; i < count; ++i) {
        if (isCancel())
            return;
        const QString path = paths.at(i).CFStringQString();
        // An empty entry is skipped without sending anything for it.
        if (path.isEmpty())
            continue;
        emit update(currentProgress, QString(),
            tr("Sending %1 to device...").arg(path.section(QLatin1Char('/'), -1)));
        sendFileThrow(client, path, errors);
    }
    // A zero length closes the file list; the result of this send is not checked.
    const quint32 end = 0;
    sendAll(client, reinterpret_cast<const char *>(&end), 4);
    // errors becomes a dictionary only when some file failed, and that turns the answer into a
    // multi-status.
    if (errors.isCFDictionary())
        sendStatus(client, kStatusMultiStatus, QStringLiteral("Multi status"), errors);
    else
        sendStatus(client, 0, QString());
}

void backup2tool::sendFileThrow(mobilebackup2_client_t client, const QString &path, PlistCFType &errors)
{
    QString error;
    const QByteArray pathBytes = path.toUtf8();
    // The lambda logs and then raises. It captures error by reference, so the log shows its value
    // at the moment of failure.
    const auto fail = [&](const char *step, int rc, const QString &text) {
        qDebug("backup2tool::sendFileThrow%s, %s, return %d. %s", step, pathBytes.constData(), rc,
            error.toUtf8().constData());
        g_raise(text);
    };

    int rc = 0;
    // The requested path is echoed first, before anything is known about the local file.
    if (!sendLength(client, quint32(pathBytes.size()), rc)
        || (rc = sendAll(client, pathBytes.constData(), quint32(pathBytes.size()))) != 0)
        fail("", rc,
            attachError()
                + QStringLiteral(" backup2tool::sendFileThrow: send path(%1) failed. return %2.")
                      .arg(path.toHtmlEscaped(), QString::number(rc)));

    // The name sent stays the one the device asked for, also when a substitute is read.
    QString local;
    int refused = 0;
    // Example: with manifestSubstitute "Manifest-sys.db", a request for "<udid>/Manifest.db"
    // resolves "<udid>/Manifest-sys.db" under root instead.
    if (!manifestSubstitute.isEmpty()
        && lastComponent(path).compare(QLatin1String("Manifest.db"), Qt::CaseInsensitive) == 0)
        refused = checkPath(
            udid + QLatin1Char('/') + manifestSubstitute, Backup2ToolHook::Follow::Through, local, error);
    else
        refused = checkPath(path, Backup2ToolHook::Follow::Through, local, error);

    const QFileInfo info(local);
    // A refused path, or one that is not a regular file, answers with an error block instead of
    // data. Only a plain absence is reported as not found and recorded in missingFileNote.
    if (refused != 0 || !info.isFile()) {
        int code = kStatusOther;
        if (refused == 0) {
            missingFileNote = tr("%1 not exists.").arg(local);
            error.clear();
            code = kStatusNotFound;
        }
        if (!errors.isCFDictionary())
            errors = PlistCFType::createCFDictionary();
        PlistCFType entry = PlistCFType::createCFDictionary();
        entry.put(QStringLiteral("DLFileErrorString"), PlistCFType::createCFString(error));
        entry.put(QStringLiteral("DLFileErrorCode"), PlistCFType::createCFNumberInt32(code));
        errors.put(path, entry);
        // The error block is the computer-error code byte followed by the UTF-8 text, which may be
        // empty.
        const QByteArray block = QByteArray(1, kCodeComputerError) + error.toUtf8();
        if (!sendLength(client, quint32(block.size()), rc)
            || (rc = sendAll(client, block.constData(), quint32(block.size()))) != 0)
            fail("(send error string failed)", rc,
                attachError()
                    + QStringLiteral(" backup2tool::sendFileThrow: send error string failed. return %1.")
                          .arg(rc));
        return;
    }

    // An empty file sends no data block, only the end block below.
    if (info.size() > 0) {
        QFile file(local);
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
            fail("(can not open)", int(file.error()),
                tr("backup2tool::sendFileThrow: can not open %1. %2")
                    .arg(local.toHtmlEscaped(), error.toHtmlEscaped()));
        }
        // One buffer per file, the code byte in front of the data read after it.
        QByteArray buffer(int(kBlockPayload) + 1, Qt::Uninitialized);
        buffer[0] = kCodeData;
        while (!file.atEnd()) {
            if (isCancel())
                return;
            const qint64 got = file.read(buffer.data() + 1, kBlockPayload);
            // The file was not at its end, so a read of nothing is a failure, not the end of the
            // file.
            if (got <= 0) {
                error = file.errorString();
                fail("(can not read)", int(file.error()),
                    tr("backup2tool::sendFileThrow: can not read %1. %2")
                        .arg(local.toHtmlEscaped(), error.toHtmlEscaped()));
            }
            // The length counts the code byte, so a full block of 32768 bytes goes out as length
            // 32769.
            if (!sendLength(client, quint32(got + 1), rc)
                || (rc = sendAll(client, buffer.constData(), quint32(got + 1))) != 0)
                fail("(send buf failed)", rc,
                    attachError()
                        + QStringLiteral(" backup2tool::sendFileThrow: send buf failed. return %1.").arg(rc));
        }
    }

    // The end block is a length of 1 followed by the single end code byte.
    const char end = kCodeEnd;
    if (!sendLength(client, 1, rc) || (rc = sendAll(client, &end, 1)) != 0)
        fail("(send status failed)", rc,
            attachError()
                + QStringLiteral(" backup2tool::sendFileThrow: send status failed. return %1.").arg(rc));
}

void backup2tool::recvFilesThrow(mobilebackup2_client_t client, const PlistCFType &message)
{
    // The total size is only shown to the user; nothing below checks it against what arrives.
    const quint64 total = quint64(message.at(3).CFNumberInt64(0));
    emit update(currentProgress, QString(), tr("Receiving files (size: %1)...").arg(sizeText(total)));

    QString error;
    int refusals = 0;
    for (;;) {
        // Each file arrives as two names, the device's own first and then the backup path. An
        // empty name ends the list.
        const QString dname = recvFileNameThrow(client);
        if (dname.isEmpty())
            break;
        const QString path = recvFileNameThrow(client);
        if (path.isEmpty())
            break;
        QString absolute, refusal;
        // A refused file is still received and thrown away, since its blocks must be read to keep
        // the stream in step.
        const bool refused = checkPath(path, Backup2ToolHook::Follow::Entry, absolute, refusal) != 0;
        if (refused) {
            ++refusals;
            error = refusal;
        } else {
            hook->recvFileBegin(root, udid, path, dname);
        }
        recvFileThrow(client, dname, path, refused, error);
    }

    // Any refusal makes the answer a general failure carrying the text of the last refusal.
    const int rc = sendStatus(client, refusals > 0 ? kStatusOther : 0, error);
    if (rc != 0)
        g_raise(attachError()
            + QStringLiteral(" backup2tool::recvFilesThrow, Could not send status response, error %1")
                  .arg(rc));
}

QString backup2tool::recvFileNameThrow(mobilebackup2_client_t client)
{
    quint32 big = 0;
    if (!recvAll(client, reinterpret_cast<char *>(&big), 4))
        g_raise(attachError() + QStringLiteral(" backup2tool::recvFileNamesThrow: could not read filename."));
    const quint32 length = qFromBigEndian(big);
    // A zero length is the end of the list, not a file name.
    if (length == 0)
        return QString();
    // Example: a length of 5000 is refused before the buffer for it is allocated.
    if (length > kMaxNameLength)
        g_raise(tr("backup2tool::recvFileNamesThrow: too large filename length (%1)!").arg(length));
    QByteArray name(int(length), Qt::Uninitialized);
    if (!recvAll(client, name.data(), length))
        g_raise(attachError() + QStringLiteral(" backup2tool::recvFileNamesThrow: could not read filename."));
    return QString::fromUtf8(name);
}

int backup2tool::recvFileThrow(
    mobilebackup2_client_t client, const QString &, const QString &path, bool refused, QString &error)
{
    QFile file;
    int r = 0;
    if (!refused) {
        QString absolute;
        // recvFilesThrow already accepted this path; it is resolved again only to get the file
        // name.
        Backup2ToolHook::resolve(root, path, Backup2ToolHook::Follow::Entry, absolute, error);
        file.setFileName(absolute);
        // If the hook refuses to open the file, r becomes nonzero; the data are then still read
        // and dropped, and the failure is raised after the end block.
        r = hook->recvFileOpenWrite(root, path, file, error);
    }
    // A file is whole only when its end block came after all its data; anything else leaves no
    // partial file behind.
    struct Partial {
        QFile &file;
        bool complete = false;
        // The destructor runs on every exit, including a throw, and removes a file that was opened
        // but not finished.
        ~Partial()
        {
            if (!file.isOpen())
                return;
            file.close();
            if (!complete)
                file.remove();
        }
    } partial { file };

    quint64 received = 0;
    QByteArray buffer;
    for (;;) {
        quint32 big = 0;
        if (!recvAll(client, reinterpret_cast<char *>(&big), 4))
            g_raise(attachError() + QStringLiteral(" backup2tool::recvFileThrow: recv null data."));
        const quint32 length = qFromBigEndian(big);
        if (length == 0)
            g_raise(attachError() + QStringLiteral(" backup2tool::recvFileThrow: recv null data."));
        // A block carries at most one code byte plus kBlockPayload bytes of data.
        if (length > kBlockPayload + 1)
            g_raise(tr("backup2tool::recvFileThrow: invalid block length %1.").arg(length));
        buffer.resize(int(length));
        if (!recvAll(client, buffer.data(), length))
            g_raise(attachError() + QStringLiteral(" backup2tool::recvFileThrow: recv null data."));
        const char code = buffer.at(0);
        const qint64 payload = qint64(length) - 1;
        if (code == kCodeData) {
            // Data are written only while no write has failed; after a failure the rest is still
            // read to reach the end block.
            if (r == 0 && file.isOpen() && file.write(buffer.constData() + 1, payload) != payload) {
                r = EIO;
                error = file.errorString();
            }
            // received counts every data byte, written or not, and goes to recvFileEnd.
            received += quint64(payload);
            continue;
        }
        if (code == kCodeDeviceError) {
            // The device's error text ends the whole run, not only this file.
            error = QString::fromUtf8(buffer.constData() + 1, int(payload));
            g_raise(
                tr("Please restart your iPhone to try again. backup2tool::recvFileThrow: remote error. %1")
                    .arg(error.toHtmlEscaped()));
        }
        if (code != kCodeEnd)
            g_raise(
                tr("backup2tool::recvFileThrow: invalid code %1.").arg(int(static_cast<signed char>(code))));
        break;
    }
    // A refused file leaves nothing behind and counts as handled.
    if (refused)
        return 0;
    if (r == 0 && file.isOpen() && !file.flush()) {
        r = EIO;
        error = file.errorString();
    }
    if (r != 0)
        g_raise(tr("backup2tool::recvFileThrow: Write %1 failed. %2")
                    .arg(file.fileName().toHtmlEscaped(), error.toHtmlEscaped()));
    // After the close below, Partial finds the file closed and leaves it in place.
    partial.complete = true;
    file.close();
    // recvFileEnd comes only after the file is complete and closed.
    hook->recvFileEnd(root, path, received);
    return 0;
}

void backup2tool::sendDirContentsThrow(mobilebackup2_client_t client, const PlistCFType &message)
{
    const QString path = message.at(1).CFStringQString();
    if (path.isEmpty())
        g_raise(tr("ERROR: Malformed DLContentsOfDirectory message"));

    PlistCFType listing = PlistCFType::createCFDictionary();
    QString absolute, error;
    const int refused = checkPath(path, Backup2ToolHook::Follow::Through, absolute, error);
    if (refused == 0) {
        // Each listing entry comes from the hook, which may filter or rewrite what the device
        // sees; item type 2 is listed as a directory and any other type as regular.
        for (const Backup2ToolHook::DirItem &item : hook->dirContents(root, path)) {
            PlistCFType entry = PlistCFType::createCFDictionary();
            entry.put(QStringLiteral("DLFileType"),
                PlistCFType::createCFString(item.type == 2 ? QStringLiteral("DLFileTypeDirectory")
                                                           : QStringLiteral("DLFileTypeRegular")));
            entry.put(QStringLiteral("DLFileSize"), PlistCFType::createCFNumberInt64(item.size));
            entry.put(
                QStringLiteral("DLFileModificationDate"), PlistCFType::createCFDate(item.modificationTime));
            listing.put(item.name, entry);
        }
    }
    // A refused path gets its status together with an empty listing.
    const int rc = sendStatus(client, deviceStatus(refused), refused ? error : QString(), listing);
    if (rc != 0)
        g_raise(QStringLiteral("backup2tool::sendDirContentsThrow, Could not send status response, error %1")
                    .arg(rc));
}

void backup2tool::moveFilesThrow(mobilebackup2_client_t client, const PlistCFType &message)
{
    const PlistCFType pairs = message.at(1);
    QString error;
    int result = 0;
    // The first failure stops the remaining moves. A pair with an empty name is skipped and does
    // not count as a failure.
    for (const PlistCFType &key : pairs.dict_keys()) {
        const QString from = key.CFStringQString();
        const QString to = pairs.get(key).CFStringQString();
        if (from.isEmpty() || to.isEmpty())
            continue;
        QString absolute;
        // Both the source and the target must resolve before the hook moves anything.
        result = checkPath(from, Backup2ToolHook::Follow::Entry, absolute, error);
        if (result == 0)
            result = checkPath(to, Backup2ToolHook::Follow::Entry, absolute, error);
        if (result == 0)
            result = hook->moveFile(root, from, to, error);
        if (result != 0)
            break;
    }
    const int rc = sendStatus(client, deviceStatus(result), error);
    if (rc != 0)
        g_raise(
            QStringLiteral("backup2tool::moveFilesThrow: Could not send status response, error %1.").arg(rc));
}

void backup2tool::removeFilesThrow(mobilebackup2_client_t client, const PlistCFType &message)
{
    const PlistCFType paths = message.at(1);
    QString error;
    int result = 0;
    const int count = paths.array_size();
    for (int i = 0; i < count; ++i) {
        const QString path = paths.at(i).CFStringQString();
        if (path.isEmpty())
            continue;
        QString absolute, pathError;
        int rc = checkPath(path, Backup2ToolHook::Follow::Entry, absolute, pathError);
        if (rc == 0)
            rc = hook->removeFile(root, path, pathError);
        // Every path is tried; the answer carries the first failure.
        if (rc != 0 && result == 0) {
            result = rc;
            error = pathError;
        }
    }
    const int rc = sendStatus(client, deviceStatus(result), error);
    if (rc != 0)
        g_raise(QStringLiteral("backup2tool::removeFilesThrow: Could not send status response, error %1.")
                    .arg(rc));
}

void backup2tool::copyItemThrow(mobilebackup2_client_t client, const PlistCFType &message)
{
    const QString from = message.at(1).CFStringQString();
    const QString to = message.at(2).CFStringQString();
    // A copy without both names raises instead of answering with a status.
    if (from.isEmpty() || to.isEmpty())
        g_raise(tr("backup2tool::copyItemThrow: invalid message."));
    QString absolute, error;
    // The source resolves with Follow::Through and the target with Follow::Entry.
    int result = checkPath(from, Backup2ToolHook::Follow::Through, absolute, error);
    if (result == 0)
        result = checkPath(to, Backup2ToolHook::Follow::Entry, absolute, error);
    if (result == 0)
        result = hook->copyFile(root, from, to, error);
    const int rc = sendStatus(client, deviceStatus(result), error);
    if (rc != 0)
        g_raise(
            QStringLiteral("backup2tool::copyItemThrow: Could not send status response, error %1.").arg(rc));
}

void backup2tool::createDirectory(mobilebackup2_client_t client, const PlistCFType &message)
{
    const QString path = message.at(1).CFStringQString();
    QString absolute, error;
    int result = checkPath(path, Backup2ToolHook::Follow::Entry, absolute, error);
    if (result == 0)
        result = hook->mkdir(root, path, error);
    const QByteArray description = error.toUtf8();
    // The description goes only with a failure. Unlike the other handlers, the result of this send
    // is not checked.
    mobilebackup2_send_status_response(
        client, deviceStatus(result), result ? description.constData() : nullptr, nullptr);
}

void backup2tool::sendFreeDiskSpace(mobilebackup2_client_t client)
{
    // The volume that holds (or will hold) the device's folder, so that a full disk is known
    // before the device starts sending.
    QString existing = deviceDir.absolutePath();
    // This walks up to the nearest existing ancestor. For example, a <root>/<udid> that is not
    // made yet is measured at <root>.
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).absolutePath();
    // statvfs answers for any path; a volume lookup by mount point finds none where the root is
    // no mount point (a chroot, some containers), and would answer 0 bytes free there.
    struct statvfs fs;
    qint64 available = 0;
    // If statvfs fails, the answer is 0 bytes free. Otherwise the free bytes available to an
    // unprivileged user are capped at the largest qint64.
    if (::statvfs(QFile::encodeName(existing).constData(), &fs) == 0)
        available = static_cast<qint64>(qMin<quint64>(
            quint64(fs.f_bavail) * quint64(fs.f_frsize), quint64(std::numeric_limits<qint64>::max())));
    const PlistCFType value = PlistCFType::createCFNumberInt64(available);
    // The status always reports success, with the number as its value.
    sendStatus(client, 0, QString(), value);
}
