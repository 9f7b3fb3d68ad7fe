/*
 * Restores a prepared backup folder to the device on a worker thread, and drives the flow that
 * changes device data through a backup. IOSMobileRestoreThread mirrors the backup worker: the
 * constructor creates the tool and wires progress and cancel, and run() sends one restore request
 * with fixed options, reporting the outcome to the form. transferThroughBackup takes a backup into
 * the "sys" temporary folder when none was taken yet, opens and unlocks it, then passes it to
 * merge. restorePrunedBackup then writes Manifest-sys.db and restores with that file standing in
 * for Manifest.db.
 */
#include "IOSMobileRestoreThread.h"

#include "backup/BackupManifest.h"
#include "backup/PasscodeDlg.h"
#include "device/IOSDevice.h"
#include "device/IOSMobileBackupThread.h"
#include "device/backup2tool.h"
#include "device/iDevice.h"
#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QDateTime>
#include <QFileInfo>
#include <exception>

IOSMobileRestoreThread::IOSMobileRestoreThread(bool showTutorialNote, QSharedPointer<IOSDevice> device,
    const QDir &root, bool minimalOptions, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , showTutorialNote(showTutorialNote)
    , device(std::move(device))
    , root(root)
    , form(&form)
    , minimalOptions(minimalOptions)
    , restoreSystemFiles(true)
{
    // The empty hook pointer makes the tool fall back to a default hook.
    tool = new backup2tool(this->device->udid, root, {}, nullptr);
    // Made here rather than in run(), so that a cancel confirmed before the worker got going still
    // reaches the client, which keeps it for the run.
    connect(tool, &backup2tool::update, this, &IOSMobileRestoreThread::backupUpdate);
    connect(&form, &ProgressForm::userCancel, tool, &backup2tool::cancel);
}

IOSMobileRestoreThread::~IOSMobileRestoreThread()
{
    tool->deleteLater();
}

QString IOSMobileRestoreThread::composeError(const QString &error, bool showTutorialNote)
{
    if (!showTutorialNote)
        return error + tr("<br/><br/>Note: You can restart your device to try again.");
    // Unlike the backup worker, the device's error text is never replaced here; only a note is
    // appended to it.
    return error + tr("<br/><br/>Tip: You can follow this ")
        + QStringLiteral("<a href=\"%1\"><b>%2</b></a>")
              .arg(WebSettings::sitePage(QStringLiteral("/help/transfer-messages.html")).toHtmlEscaped(),
                  tr("tutorial"))
        + tr(" to try.");
}

void IOSMobileRestoreThread::backupUpdate(double pg, const QString &status1, const QString &status2)
{
    form->invokeUpdateProgress(status1, static_cast<int>(pg), status2);
}

void IOSMobileRestoreThread::run()
{
    form->invokeUpdateProgress(tr("Transferring data to Device..."), 0, QString());

    // With minimalOptions set, the tool sends only RestoreDontCopyBackup of the three options
    // below. It leaves out a true shouldReboot and a false removeItemsNotRestored.
    _backup2tool_req req(backup2tool_restore);
    req.minimalOptions = minimalOptions;
    req.restoreSystemFiles = restoreSystemFiles;
    req.shouldReboot = true;
    req.dontCopyBackup = true;
    req.preserveSettings = true;
    req.removeItemsNotRestored = false;
    // An empty password adds no Password key to the request.
    req.password = password;
    // This is set before runThrow, so every Manifest.db request in the run is answered from the
    // substitute; an empty value sends the real file.
    tool->manifestSubstitute = manifestSubstitute;

    try {
        tool->runThrow(req);
    } catch (const std::exception &e) {
        // An unplugged device keeps the tool's own text; any other failure gets the closing note.
        const QString text
            = tool->deviceLeft() ? g_errorText(e) : composeError(g_errorText(e), showTutorialNote);
        // The device found the backup unusable: the next transfer must take a new one.
        if (text.contains(QLatin1String("MBErrorDomain/205"), Qt::CaseInsensitive)
            && mobiledevice_udid_is_valid(device->udid))
            g_delDirCascade(root.absoluteFilePath(device->udid));
        form->invokeErrorOccurred(RichText(text));
        return;
    }
    form->invokeSucceed(QString());
}

namespace {

bool restorePrunedBackup(
    BackupManifest &backup, const QSharedPointer<IOSDevice> &device, const QDir &tempRoot, QWidget *parent)
{
    try {
        // The pruned manifest is written beside the original in the same folder. A failure is
        // shown and stops the flow before anything is sent to the device.
        backup.saveManifestDbAsThrow(
            true, QSet<QString>(), backup.dir.absoluteFilePath(QStringLiteral("Manifest-sys.db")), nullptr);
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
        return false;
    }
    ProgressForm form(QString(), parent);
    // Both the worker and the form live on this stack frame and end with the function. Here the
    // tutorial note is shown and the minimal option set is used.
    IOSMobileRestoreThread worker(true, device, tempRoot, true, form, parent);
    worker.manifestSubstitute = QStringLiteral("Manifest-sys.db");
    // The passcode is the one remembered, or entered in the dialog, when transferThroughBackup
    // opened the backup.
    if (!device->backupPasscode.isEmpty())
        worker.setBackupPasscode(device->backupPasscode);
    return form.runWorker(worker);
}

} // namespace

bool transferThroughBackup(const QSharedPointer<IOSDevice> &device, const QString &olderLayoutText,
    QWidget *parent, const std::function<bool(BackupManifest &)> &merge)
{
    Tips::info(RichText(
        QStringLiteral(
            "Notes: \"Find My iPhone\" must be disabled on iPhone. Check <a href=\"%1\">detail</a>.")
            .arg(
                WebSettings::sitePage(QStringLiteral("/help/disable-device-locator.html")).toHtmlEscaped())));
    // An invalid backupTime means this connection has not taken a backup yet. After a successful
    // one the time is stamped, so later transfers reuse the folder.
    if (!device->backupTime.isValid()) {
        ProgressForm form(QString(), parent);
        // Non-app data is kept, and the backup goes into the "sys" sub, which is the same folder
        // tempRoot names below.
        IOSMobileBackupThread worker(true, device, true, QStringLiteral("sys"), form, parent);
        if (!form.runWorker(worker))
            return false;
        device->backupTime = QDateTime::currentDateTime();
    }
    const QDir tempRoot = iosbackup_temp_dir(QStringLiteral("sys"));
    BackupManifest backup(tempRoot.absoluteFilePath(device->udid));
    try {
        backup.readManifestInfo();
        if (!QFileInfo(backup.dir.absoluteFilePath(QStringLiteral("Manifest.db"))).isFile()) {
            Tips::error(olderLayoutText);
            return false;
        }
        // The remembered passcode is tried first. The dialog appears only when that passcode is
        // empty or rejected, and any dialog result other than 1 cancels.
        if (backup.info.isEncrypted
            && (device->backupPasscode.isEmpty() || !backup.setPasscode(device->backupPasscode))) {
            PasscodeDlg dialog(&backup, parent);
            if (dialog.exec() != 1)
                return false;
            // The accepted passcode is remembered on the device record for the restore and for
            // later transfers.
            device->backupPasscode = dialog.passcode;
        }
        // Parsing runs only after the passcode is settled, since an encrypted backup needs it.
        backup.parseInfo();
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
        return false;
    }
    // If merge returns false, the restore never starts.
    return merge(backup) && restorePrunedBackup(backup, device, tempRoot, parent);
}
