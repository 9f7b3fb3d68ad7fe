/*
 * Runs a selective device backup on a worker thread into a private temporary folder and reports
 * progress, errors and success to a ProgressForm. The constructor creates the backup2tool client
 * and its hook on the creating thread and wires progress and cancel to it. run() clears a restore
 * list on the device, then keeps, cleans or discards the existing device folder. It runs the
 * protocol once and deletes the folder after any failure or cancel. The free functions name and
 * clear the temporary folder, and isReusable and composeError are the static helpers run() relies
 * on.
 */
#include "IOSMobileBackupThread.h"

#include "device/FakeBackup2ToolHook.h"
#include "device/IOSDevice.h"
#include "device/backup2tool.h"
#include "device/iDevice.h"
#include "device/mobiledevice_afc.h"
#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "foundation/PlistCFType.h"
#include "shell/ProgressForm.h"
#include "shell/WebSettings.h"

#include <QFile>
#include <QFileInfo>
#include <exception>
#include <sys/stat.h>

namespace {

const char kTempFolder[] = "__tessivarune_iosbk_temp";

// The temporary backups hold the device's messages and address book: the folders that hold them are
// the owner's alone, also when an earlier version made them with the default mode.
void makePrivateFolders(const QDir &root)
{
    // top is the temporary folder itself; root is top, or a subfolder of it when a sub was given.
    const QString top = QDir(g_defaultSaveDirPath()).absoluteFilePath(QLatin1String(kTempFolder));
    // The parents of the save folder are created with the default mode. The save folder itself
    // gets 0700 only when this mkdir creates it, since no chmod follows for it.
    QDir().mkpath(QFileInfo(g_defaultSaveDirPath()).absolutePath());
    ::mkdir(QFile::encodeName(g_defaultSaveDirPath()).constData(), 0700);
    // top comes first, so it exists before root is made inside it. mkdir fails on a folder that
    // already exists, and chmod then narrows the mode of such an older folder. Errors from both
    // calls are ignored.
    for (const QString &folder : { top, root.absolutePath() }) {
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
}

} // namespace

QDir iosbackup_temp_dir(const QString &sub)
{
    // Example: sub "sys" gives <default save dir>/__tessivarune_iosbk_temp/sys; an empty sub gives
    // the temporary folder itself.
    QDir dir(QDir(g_defaultSaveDirPath()).absoluteFilePath(QLatin1String(kTempFolder)));
    if (!sub.isEmpty())
        dir.setPath(dir.absoluteFilePath(sub));
    return dir;
}

void iosbackup_clear_temp(const QString &sub)
{
    // With an empty sub this removes the whole temporary folder, including the backups of every
    // sub.
    g_delDirCascade(iosbackup_temp_dir(sub).absolutePath());
    // The ".path" note sits in the data save folder, not the default save folder, and it is
    // removed whatever sub is.
    QFile::remove(g_dataSaveDir().absoluteFilePath(QLatin1String(kTempFolder) + QStringLiteral(".path")));
}

IOSMobileBackupThread::IOSMobileBackupThread(bool showTutorialNote, QSharedPointer<IOSDevice> device,
    bool keepNonAppData, const QString &sub, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , showTutorialNote(showTutorialNote)
    , device(std::move(device))
    , form(&form)
    , hook(QSharedPointer<FakeBackup2ToolHook>::create())
    , m_root(iosbackup_temp_dir(sub))
{
    // The hook is shared with the tool through the pointer, so this setting, and the bundle ids
    // added later in run(), reach the tool without being passed again.
    hook->keepNonAppData = keepNonAppData;
    // The tool gets no parent; the destructor releases it.
    tool = new backup2tool(this->device->udid, m_root, hook, nullptr);
    // Made here rather than in run(): a cancel confirmed before the worker got going must still
    // reach the client, which keeps it for the run.
    connect(tool, &backup2tool::update, this, &IOSMobileBackupThread::backupUpdate);
    connect(&form, &ProgressForm::userCancel, tool, &backup2tool::cancel);
}

IOSMobileBackupThread::~IOSMobileBackupThread()
{
    // The tool was created on the constructing thread, and deleteLater leaves its deletion to that
    // thread's event loop.
    tool->deleteLater();
}

bool IOSMobileBackupThread::isReusable(const QDir &folder, const QString &productVersion)
{
    // Status.plist, Manifest.plist and at least one of the two manifest layouts must all exist; if
    // any is missing, the folder is made afresh.
    if (!QFileInfo::exists(folder.filePath(QStringLiteral("Status.plist")))
        || !QFileInfo::exists(folder.filePath(QStringLiteral("Manifest.plist")))
        || (!QFileInfo::exists(folder.filePath(QStringLiteral("Manifest.mbdb")))
            && !QFileInfo::exists(folder.filePath(QStringLiteral("Manifest.db")))))
        return false;
    const PlistCFType status
        = PlistCFType::createCFPropertyListFromFile(folder.filePath(QStringLiteral("Status.plist")));
    // Only a snapshot recorded as "finished" counts; any other state, or a missing key, gives
    // false.
    if (status.get(QStringLiteral("SnapshotState")).CFStringQString() != QLatin1String("finished"))
        return false;
    const PlistCFType manifest
        = PlistCFType::createCFPropertyListFromFile(folder.filePath(QStringLiteral("Manifest.plist")));
    // The system version recorded in the backup must equal the device's current productVersion
    // exactly; after a system update the folder is discarded.
    return manifest.get(QStringLiteral("Lockdown")).get(QStringLiteral("ProductVersion")).CFStringQString()
        == productVersion;
}

QString IOSMobileBackupThread::composeError(const QString &error, bool showTutorialNote)
{
    QString text = error;
    // Two known device failures get a troubleshooting text in place of the device's own text; when
    // both phrases appear, the lost-connection heading wins.
    const bool lost = error.contains(QLatin1String("Connection to device lost"), Qt::CaseInsensitive);
    if (lost || error.contains(QLatin1String("until Setup is finished"), Qt::CaseInsensitive)) {
        text = lost ? tr("Connection to device lost. Please try the following solutions: <br/><br/>")
                    : tr("Failed to connect your iPhone. Please try the following solutions: <br/><br/>");
        text += tr("A:<br/>Step 1) Restart your iPhone.<br/>Step 2) Connect your iPhone to iTunes to backup "
                   "your iPhone on computer. <br/>Step 3) Run Tessivarune software to try again. <br/><br/>");
        text += tr("B:<br/>Step 1) Delete the lockdown folder from your computer.(")
            + QStringLiteral("<a href=\"%1\">%2</a>")
                  .arg(WebSettings::sitePage(QStringLiteral("/help/reset-pairing-records.html"))
                           .toHtmlEscaped(),
                      tr("How to"))
            + tr(
                ") <br/>Step 2) Connect your iPhone to iTunes to backup your iPhone on computer.<br/>Step 3) "
                "Run Tessivarune software to try again. <br/>");
    }
    // The closing note is added in every case, also to a device text that the branch above left
    // unchanged.
    if (showTutorialNote) {
        text += tr("<br/><br/>Note: You can follow this ")
            + QStringLiteral("<a href=\"%1\"><b>%2</b></a>")
                  .arg(WebSettings::sitePage(QStringLiteral("/help/transfer-messages.html")).toHtmlEscaped(),
                      tr("tutorial"))
            + tr(" to try.");
    } else {
        text += tr("<br/><br/>Note: You can restart your device to try again.");
    }
    return text;
}

void IOSMobileBackupThread::backupUpdate(double pg, const QString &status1, const QString &status2)
{
    // The progress value is truncated toward zero, so 42.9 shows as 42.
    form->invokeUpdateProgress(status1, static_cast<int>(pg), status2);
}

void IOSMobileBackupThread::run()
{
    form->invokeUpdateProgress(tr("Loading data from Device..."), 0, QString());

    // A restore list left on the device by an earlier transfer would make the device reinstall
    // applications; whether it was there does not matter.
    {
        // The service connection lives only in this block. If it fails to start, the deletion is
        // skipped and the backup goes ahead anyway.
        mobiledevice_afc afc(device->udid);
        if (afc.startService()) {
            afc.del(QStringLiteral("/iTunesRestore/RestoreApplications.plist"));
            afc.closeService();
        }
    }

    // The hook is what decides which files are kept, so the ids must be in it before the run
    // starts.
    for (const QString &bundleId : qAsConst(bundleIds))
        hook->chosenBundleIds.insert(bundleId);

    // An identifier that is not a device's names no folder: the client refuses such a run, and
    // nothing is made or deleted for it here.
    const bool named = mobiledevice_udid_is_valid(device->udid);
    // Every file-system step below depends on named, so an invalid udid never becomes a path under
    // m_root.
    const QString folder = named ? m_root.absoluteFilePath(device->udid) : QString();
    // The lambda captures by reference and is called only after folder is set; when the identifier
    // is invalid, it deletes nothing.
    const auto discard = [&] {
        if (named)
            g_delDirCascade(folder);
    };
    if (named) {
        makePrivateFolders(m_root);
        // A new device has no folder yet, and the tool creates one for the backup. An existing
        // folder is either deleted or kept and cleaned.
        if (QFileInfo::exists(folder)) {
            if (!isReusable(QDir(folder), device->productVersion))
                discard();
            else
                // Earlier builds left the files each backup replaced there, hidden, for good.
                Backup2ToolHook::removeLeftAside(QDir(folder));
        }
    }

    // Every failure of the protocol run arrives here as an exception; a cancel returns normally
    // instead.
    try {
        tool->runThrow(_backup2tool_req(backup2tool_backup));
    } catch (const std::exception &e) {
        discard();
        const QString text = g_errorText(e);
        // When the device was unplugged, the tool's text already says so and is shown alone;
        // otherwise the troubleshooting text is composed around it.
        form->invokeErrorOccurred(RichText(tool->deviceLeft() ? text : composeError(text, showTutorialNote)));
        return;
    }
    // A cancel reported by either the tool or the form ends with neither an error nor a success
    // report, and the half-updated folder is deleted.
    if (tool->isCancel() || form->canceled) {
        discard();
        return;
    }
    // Success is reported only when the protocol finished and nothing cancelled the run.
    form->invokeSucceed(QString());
}
