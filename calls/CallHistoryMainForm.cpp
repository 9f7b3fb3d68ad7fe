/*
 * Shows the calls of one tree node, from a local archive's calls.db or from a device, and runs the
 * page's commands on the selection or on every loaded call. init picks the source; a connected
 * device goes through loadFromDevice, which makes an encrypted backup if none was made, opens it
 * once, copies the call databases and address book into the device's cache folder and reads them
 * there. reload fills the model from whatever `source` holds, so every path that changes `source`
 * ends in it. Transfers to a device or into a chosen backup share mergeInto: it copies the
 * backup's databases into a private temporary folder, merges the calls into them, then writes the
 * files back into the backup. `copyLeftOut` carries the address-book copy failures of the last
 * load over to reload's notice.
 */
#include "CallHistoryMainForm.h"

#include "backup/BackupManifest.h"
#include "backup/IOSMergeWAFiles2iTunesBKThread.h"
#include "backup/LoadBkThread.h"
#include "backup/LoadItunesBackupDlg.h"
#include "backup/MBDBParser.h"
#include "calls/BackupCallsThread.h"
#include "calls/ExportCallHistoryThread.h"
#include "calls/IOSCallHistoryDb.h"
#include "calls/LocalCallHistoryDb.h"
#include "calls/RestoreCallsThread.h"
#include "device/DeviceNodes.h"
#include "device/IOSDevice.h"
#include "device/IOSMobileBackupThread.h"
#include "device/IOSMobileRestoreThread.h"
#include "device/iDevice.h"
#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "foundation/PlistCFType.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/PageParts.h"
#include "shell/ProgressForm.h"
#include "shell/StyleSheet.h"
#include "shell/Tips.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QResizeEvent>
#include <QSet>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace devicenodes;

// Static hook that mergeInto hands unchanged to every merge writer as its beforeStep, so a caller
// can act before each write step; default-constructed, it holds no target.
std::function<void(const QString &, const QString &)> CallHistoryMainForm::writerStepSeam;

void Ui_CallHistoryMainForm::setupUi(QWidget *form)
{
    QVBoxLayout *rows = pageparts::setupPageFrame(form, "CallHistoryMainForm", 709);
    listCalls = pageparts::addRecordView(rows, "listCalls", 0);
    // Uniform heights let the view size rows from one row instead of measuring each call, which
    // matters for long call lists.
    listCalls->setUniformRowHeights(true);
    listCalls->header()->setVisible(true);
    lbCount = pageparts::addCountLabel(rows);
    retranslateUi(form);
}

void Ui_CallHistoryMainForm::retranslateUi(QWidget *form)
{
    form->setWindowTitle(QCoreApplication::translate("CallHistoryMainForm", "Form"));
    // A placeholder only: showCount replaces it with the real total once reload has read the
    // source.
    lbCount->setText(QStringLiteral("Total: 0"));
}

CallHistoryMainForm::CallHistoryMainForm(
    AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent)
    : RecordListPage(node, root, parent)
    , ui(new Ui_CallHistoryMainForm)
    , model(this)
{
    // The widgets must exist before attachList binds them to the model, and init comes last
    // because it may reload into that model at once.
    ui->setupUi(this);
    setStyleSheet(getStyleSheet());
    attachList(ui->listCalls, ui->lbCount, &model);
    init();
}

CallHistoryMainForm::~CallHistoryMainForm()
{
    delete ui;
}

void CallHistoryMainForm::init()
{
    // An archive node and a device's virtual folder are both read from calls.db under the node's
    // archive path; only a connected device without a virtual folder is read through a backup.
    if (node && node->type == ITEMNODE_LOCALDB) {
        source.reset(new LocalCallHistoryDb(archivePath(node, QStringLiteral("calls.db"))));
    } else if (const QSharedPointer<IOSDevice> device = deviceOf(node)) {
        if (device->virtualFolder.isEmpty()) {
            loadFromDevice(device);
            return;
        }
        source.reset(new LocalCallHistoryDb(archivePath(node, QStringLiteral("calls.db"))));
    }
    reload();
}

void CallHistoryMainForm::loadFromDevice(const QSharedPointer<IOSDevice> &device)
{
    // An unset backupTime means no backup was made for this device yet; a successful one stamps
    // it, so later opens skip straight to loading the backup.
    if (!device->backupTime.isValid()) {
        if (!device->checkiTunesBackupSettings(true, false))
            return;
        // A missing WillEncrypt value reads as false, so a device that does not report the setting
        // is treated as unencrypted and nothing is backed up.
        const bool encrypted = mobiledevice_info(
            device->udid, QStringLiteral("com.apple.mobile.backup"), QStringLiteral("WillEncrypt"))
                                   .CFNumberBool(false);
        if (!encrypted) {
            Tips::warning(QCoreApplication::translate("QObject",
                "This data is only available when backup encryption is enabled. You can connect your iPhone "
                "to iTunes/Finder to enable backup encryption."));
            return;
        }
        ProgressForm form(QCoreApplication::translate("QObject", "IDS_BACKUPING_IOS_DEVICE"), this);
        IOSMobileBackupThread worker(true, device, true, QStringLiteral("sys"), form, this);
        // A failed or cancelled backup leaves `source` as it was; reload shows it again, and does
        // nothing when no source was ever set.
        if (!form.runWorker(worker)) {
            reload();
            return;
        }
        device->backupTime = QDateTime::currentDateTime();
    }

    const QDir cache = device->cacheDir();
    try {
        // The backup is opened once per device: backupOpenTime is stamped only when
        // loadBackupWithUIThrow reports success, and a throw lands in the catch below.
        if (!device->backupOpenTime.isValid()
            && device->loadBackupWithUIThrow(
                iosbackup_temp_dir(QStringLiteral("sys")).filePath(device->udid)))
            device->backupOpenTime = QDateTime::currentDateTime();
        const BackupManifest *backup = device->backup.data();
        ProgressForm form(tr("IDS_LOADING_CALL_HISTORY"), this);
        LoadBkThread worker(backup, cache, &form, this);
        // copyList decides which call databases are copied; the address book goes along as an
        // addition so the reader can attach names.
        worker.databases = copyList(backup);
        worker.additions = { addressBookPath() };
        // Only a completed copy replaces the source; a cancelled or failed one keeps the list
        // shown before.
        if (form.runWorker(worker))
            source.reset(new IOSCallHistoryDb(cache));
        // The address-book names that could not be copied are kept here and joined in reload with
        // what the reader itself left out.
        copyLeftOut.names = worker.additionFailures.value(addressBookPath().relativePath);
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
        // What an earlier load left in the cache folder is still worth showing.
        source.reset(new IOSCallHistoryDb(cache));
    }
    reload();
}

void CallHistoryMainForm::reload()
{
    if (!source)
        return;
    try {
        QList<_CallHistory> calls = source->callHistories();
        const int total = calls.size();
        model.loadCalls(std::move(calls));
        showCount(total);
        // Only the device reader reports left-out contacts; an archive source shows no notice.
        if (const auto *reader = dynamic_cast<const IOSCallHistoryDb *>(source.data())) {
            AddressBookLeftOut leftOut = copyLeftOut;
            leftOut.add(reader->leftOut());
            if (!leftOut.isEmpty())
                Tips::warning(leftOut.notice());
        }
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
}

QList<_CallHistory> CallHistoryMainForm::getSelections() const
{
    return selectedRecords(&ItemModelCall::_CallItemNode::call);
}

QList<_CallHistory> CallHistoryMainForm::selectionOrAll() const
{
    // With nothing selected, toolbar actions work on every call the model loaded.
    return hasSelection() ? getSelections() : model.calls;
}

void CallHistoryMainForm::exportCallHistories(const QList<_CallHistory> &calls)
{
    const QStringList filters { QStringLiteral("Text Files(*.txt)"), QStringLiteral("CSV Files(*.csv)") };
    // CSV is preselected; the dialog writes the filter the user chose back into `filter`.
    QString filter = filters.at(1);
    const QString proposed
        = QDir(QDir::homePath())
              .filePath(QStringLiteral("call_histories-%1")
                            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"))));
    const QString kind = QStringLiteral("callHistoryExport");
    QString path = FileDialog::getSaveFileName(
        kind, nullptr, QString(), proposed, filters.join(QStringLiteral(";;")), &filter);
    if (path.isEmpty())
        return;
    // A filter text outside the two offered gives -1 and the export stops without writing.
    const int chosen = filters.indexOf(filter);
    if (chosen < 0)
        return;
    // The extension is added only when the user typed none: index 1 gives ".csv", anything else
    // ".txt", so "calls" saved as CSV becomes "calls.csv".
    if (QFileInfo(path).suffix().isEmpty())
        path += chosen == 1 ? QStringLiteral(".csv") : QStringLiteral(".txt");
    ProgressForm form(tr("IDS_TITLE_EXPORT_CALL_HISTORIES"));
    ExportCallHistoryThread worker(calls, path, &form);
    if (form.runWorker(worker))
        FileDialog::rememberSaved(kind, path);
}

void CallHistoryMainForm::backupCallHistories(const QList<_CallHistory> &calls)
{
    // The callback reports whether the worker committed; backupFinished is emitted only when
    // saveIntoLocalDb hands back a non-empty name.
    const QString saved = saveIntoLocalDb(defaultBackupName(deviceOf(node)), [&](const QDir &folder) {
        LocalCallHistoryDb target(folder.filePath(QStringLiteral("calls.db")));
        ProgressForm form(tr("IDS_TITLE_BACKUPING_CALLS"), this);
        BackupCallsThread worker(target, calls, form, this);
        form.runWorker(worker);
        return worker.committed();
    });
    if (!saved.isEmpty())
        emit backupFinished(saved);
}

QList<BackupDbSets::Path> CallHistoryMainForm::copyList(const BackupManifest *backup)
{
    // The second generation is named whether or not the backup holds it: a copy an earlier backup
    // left would be read before the first generation's.
    QList<BackupDbSets::Path> databases { { QStringLiteral("HomeDomain"),
        QStringLiteral("Library/CallHistoryDB/CallHistory.storedata") } };
    // The first generation's call_history.db is copied only when the backup has no store node or
    // that node's file is missing from the backup folder; otherwise only the second generation is
    // named.
    const BackupManifest::_FileNode *store = backup ? backup->callHistoryStoreNode : nullptr;
    if (!store
        || !QFileInfo::exists(MBDBParser::getBKFilePath(backup->dir, store->item.backupFileName(), false)))
        databases << BackupDbSets::Path { QStringLiteral("WirelessDomain"),
            QStringLiteral("Library/CallHistory/call_history.db") };
    return databases;
}

BackupDbSets::Path CallHistoryMainForm::addressBookPath()
{
    return { QStringLiteral("HomeDomain"), QStringLiteral("Library/AddressBook/AddressBook.sqlitedb") };
}

// Returns false as soon as any stage fails or is cancelled; `merged` is written only after the
// merge stage completes, so callers read it only on true.
bool CallHistoryMainForm::mergeInto(BackupManifest &backup, const QList<_CallHistory> &calls, int *merged)
{
    // The decrypted call database and address book of a user's backup stay where only this user
    // can read them, and only for the length of the job.
    const QString cacheRoot = g_dataSaveDir().filePath(QStringLiteral("ios_cache"));
    QDir().mkpath(cacheRoot);
    QTemporaryDir copy(QDir(cacheRoot).filePath(QStringLiteral("call-merge-XXXXXX")));
    if (!copy.isValid()) {
        Tips::error(copy.errorString());
        return false;
    }
    // Owner-only permissions on the folder keep the decrypted copies from other local users;
    // QTemporaryDir removes the folder when it goes out of scope on every return path.
    QFile::setPermissions(copy.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QDir folder(copy.path());
    {
        ProgressForm form(QString(), this);
        LoadBkThread worker(&backup, folder, &form, this);
        worker.databases = copyList(&backup);
        // Calls merged without the names go in without their contact's row, as from a backup
        // without an address book.
        worker.additions = { addressBookPath() };
        if (!form.runWorker(worker))
            return false;
    }
    QList<IOSMergeWAFiles2iTunesBKThread::_Item> databases;
    {
        ProgressForm form(tr("IDS_RESTORING_CALLS_TO_IOS_DEVICE"), this);
        // RestoreCallsThread merges the calls into the copied databases and lists the files to
        // write back in fileItems.
        RestoreCallsThread worker(calls, folder, form, this);
        if (!form.runWorker(worker))
            return false;
        *merged = worker.mergedCount;
        databases = worker.fileItems;
    }
    // The merged file holds everything: no log or journal may be laid over it on the device.
    const QString empty = folder.filePath(QStringLiteral("empty"));
    // Opening for writing creates a zero-length file that stands for each database's log and
    // journal.
    QFile(empty).open(QIODevice::WriteOnly);
    QList<IOSMergeWAFiles2iTunesBKThread::_Item> items;
    for (const IOSMergeWAFiles2iTunesBKThread::_Item &database : qAsConst(databases))
        items << IOSMergeWAFiles2iTunesBKThread::databaseItems(database, empty);
    ProgressForm form(QString(), this);
    IOSMergeWAFiles2iTunesBKThread worker(backup, items, form, this);
    // The seam is set before runWorker so it is in place for the first write step.
    worker.beforeStep = writerStepSeam;
    return form.runWorker(worker);
}

void CallHistoryMainForm::transfer2IOS(const QList<_CallHistory> &calls)
{
    const QSharedPointer<IOSDevice> target = chooseTarget(this, root, node);
    if (!target || !target->checkiTunesBackupSettings(true, false))
        return;
    int merged = 0;
    // The older Manifest.mbdb layout gets the message given here; any other failure returns
    // without the success notice.
    if (!transferThroughBackup(target,
            tr("Failed to transfer data to device. The backup of this device uses the older "
               "\"Manifest.mbdb\" layout, to which call history cannot be restored."),
            this, [&](BackupManifest &backup) { return mergeInto(backup, calls, &merged); }))
        return;
    Tips::info(
        QStringLiteral("Successfully restored %1 call history to iPhone. Now please disconnect your iPhone "
                       "from computer.")
            .arg(merged));
}

void CallHistoryMainForm::export2iTunes(const QList<_CallHistory> &calls)
{
    const QSharedPointer<BackupManifest> backup = LoadItunesBackupDlg::openChosen(this);
    if (!backup)
        return;
    int merged = 0;
    // Unlike transfer2IOS, this merges straight into the chosen backup with no device involved.
    if (!mergeInto(*backup, calls, &merged))
        return;
    Tips::info(QStringLiteral("Successfully exported %1 Call history.").arg(merged));
}

void CallHistoryMainForm::miDelete()
{
    auto *archive = dynamic_cast<LocalCallHistoryDb *>(source.data());
    // Deleting needs an archive source; device data is never deleted here.
    if (!archive || !Tips::question(tr("IDS_CONFIRM_DEL_SEL_CALLS")))
        return;
    int deleted = 0;
    try {
        // Calls are deleted one by one, so `deleted` counts how many went before a throw.
        for (const _CallHistory &call : getSelections()) {
            archive->deleteCallHistory(call.id);
            ++deleted;
        }
    } catch (const std::exception &e) {
        // The calls before the failure are gone; a refused first deletion changed nothing to count
        // again, and the count would wait for the same lock.
        if (deleted > 0)
            emit localDbChanged();
        Tips::error(g_errorText(e));
        return;
    }
    emit localDbChanged();
    Tips::info(tr("IDS_DEL_SEL_CALLS_SUC"));
    reload();
}

void CallHistoryMainForm::miToolbarDelete()
{
    if (hasSelection()) {
        miDelete();
        return;
    }
    auto *archive = dynamic_cast<LocalCallHistoryDb *>(source.data());
    if (!archive || !Tips::question(tr("IDS_CONFIRM_DEL_ALL_CALLS")))
        return;
    try {
        // Removes the archive's whole database file rather than each call.
        archive->deleteDbFile();
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
        return;
    }
    emit localDbChanged();
    Tips::info(tr("IDS_DEL_ALL_CALLS_SUC"));
    reload();
}

void CallHistoryMainForm::miExport()
{
    exportCallHistories(getSelections());
}

void CallHistoryMainForm::miToolbarExport()
{
    exportCallHistories(selectionOrAll());
}

void CallHistoryMainForm::miBackup()
{
    backupCallHistories(getSelections());
}

void CallHistoryMainForm::miToolbarBackup()
{
    backupCallHistories(selectionOrAll());
}

// miI2I and miDB2I take the same path; only the labels that reach them differ.
void CallHistoryMainForm::miI2I()
{
    transfer2IOS(getSelections());
}

void CallHistoryMainForm::miToolbarI2I()
{
    transfer2IOS(selectionOrAll());
}

void CallHistoryMainForm::miDB2I()
{
    transfer2IOS(getSelections());
}

void CallHistoryMainForm::miToolbarDB2I()
{
    transfer2IOS(selectionOrAll());
}

void CallHistoryMainForm::mi2Itunes()
{
    export2iTunes(getSelections());
}

void CallHistoryMainForm::miAll2Itunes()
{
    export2iTunes(model.calls);
}

void CallHistoryMainForm::resizeEvent(QResizeEvent *event)
{
    // Five columns, each given a fifth of the width.
    resizeColumns(event, 23, { 0.2, 0.2, 0.2, 0.2, 0.2 });
}

QList<RecordListPage::Command> CallHistoryMainForm::commands()
{
    QList<Command> list;
    // Only archive and device nodes get commands; any other node gets an empty list.
    if (!node || (node->type != ITEMNODE_LOCALDB && node->type != ITEMNODE_IOS_DEVICE))
        return list;
    // Only a connected device can take calls: a virtual device folder is never backed up or restored.
    const bool targets = !transferTargets(root, node).isEmpty();
    if (node->type == ITEMNODE_LOCALDB) {
        list << Command { QStringLiteral("Export Call History to iTunes Backup"),
            QStringLiteral("Export Call History to iTunes Backup"), nullptr,
            slot(&CallHistoryMainForm::miAll2Itunes), slot(&CallHistoryMainForm::mi2Itunes), true };
        // Transfer entries are enabled only when transferTargets finds a connected device to
        // receive the calls.
        list << Command { tr("IDS_MI_TOOLBAR_TRANSFER_DB2I"), tr("IDS_MI_TRANSFER_DB2I"), ":res/db2i.png",
            slot(&CallHistoryMainForm::miToolbarDB2I), slot(&CallHistoryMainForm::miDB2I), targets };
    } else {
        list << Command { tr("IDS_MI_TOOLBAR_BACKUP_CALLS"), tr("IDS_MI_BACKUP_CALLS"),
            ":res/save-to-database.png", slot(&CallHistoryMainForm::miToolbarBackup),
            slot(&CallHistoryMainForm::miBackup), true };
        list << Command { tr("IDS_MI_TOOLBAR_TRANSFER_I2I"), tr("IDS_MI_TRANSFER_I2I"), ":res/i2i.png",
            slot(&CallHistoryMainForm::miToolbarI2I), slot(&CallHistoryMainForm::miI2I), targets };
    }
    list << Command { tr("IDS_MI_TOOLBAR_EXPORT_CALLS"), tr("IDS_MI_EXPORT_CALLS"), ":res/mi_export-sms.png",
        slot(&CallHistoryMainForm::miToolbarExport), slot(&CallHistoryMainForm::miExport), true };
    // Delete is offered only on archive nodes, matching miDelete's archive check.
    if (node->type == ITEMNODE_LOCALDB)
        list << Command { tr("IDS_MI_TOOLBAR_DELETE_CALLS"), tr("IDS_MI_DELETE"), ":res/mi_delete.png",
            slot(&CallHistoryMainForm::miToolbarDelete), slot(&CallHistoryMainForm::miDelete), true };
    return list;
}
