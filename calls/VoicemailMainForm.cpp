/*
 * Builds the voicemail page and fills it from the device's backup. load picks a source. For a
 * virtual folder it opens the folder as a backup manifest, asking for a passcode when the backup
 * is encrypted. For a connected device it makes a selective backup and opens it, each at most
 * once, and reuses both on later loads. Either way copyDatabase pulls the voicemail database into
 * the cache before an IOSVoicemailDb reads it, and the model then lists the messages. The export
 * commands gather the chosen messages' backup file nodes and copy them into a folder the user
 * picks.
 */
#include "VoicemailMainForm.h"

#include "backup/ExportBKFileThread.h"
#include "backup/LoadBkThread.h"
#include "backup/PasscodeDlg.h"
#include "device/DeviceNodes.h"
#include "device/IOSDevice.h"
#include "device/IOSMobileBackupThread.h"
#include "foundation/ErrorText.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/PageParts.h"
#include "shell/ProgressForm.h"
#include "shell/StyleSheet.h"
#include "shell/Tips.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QResizeEvent>
#include <QVBoxLayout>

using namespace devicenodes;

void Ui_VoicemailMainForm::setupUi(QWidget *form)
{
    QVBoxLayout *rows = pageparts::setupPageFrame(form, "VoicemailMainForm", 822);
    listVoicemails = pageparts::addRecordView(rows, "listVoicemails", 0);
    listVoicemails->header()->setVisible(true);
    lbCount = pageparts::addCountLabel(rows);
    retranslateUi(form);
}

void Ui_VoicemailMainForm::retranslateUi(QWidget *form)
{
    form->setWindowTitle(QCoreApplication::translate("VoicemailMainForm", "Form"));
    lbCount->setText(QStringLiteral("Total: 0"));
}

VoicemailMainForm::VoicemailMainForm(
    AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent)
    : RecordListPage(node, root, parent)
    , ui(new Ui_VoicemailMainForm)
    , model(this)
{
    ui->setupUi(this);
    setStyleSheet(getStyleSheet());
    connect(
        ui->listVoicemails, &QAbstractItemView::doubleClicked, this, &VoicemailMainForm::voicemailDbClick);
    attachList(ui->listVoicemails, ui->lbCount, &model);
    load();
}

VoicemailMainForm::~VoicemailMainForm()
{
    delete ui;
}

bool VoicemailMainForm::copyDatabase(const QSharedPointer<IOSDevice> &device)
{
    ProgressForm form(tr("IDS_LOADING_VOICEMAIL"), this);
    const BackupManifest *backup = device->backup.data();
    LoadBkThread worker(backup, device->cacheDir(), &form, this);
    // Only the voicemail database is requested; the worker is given the device's cache folder as
    // its target.
    worker.databases = { { QStringLiteral("HomeDomain"), QStringLiteral("Library/Voicemail/voicemail.db") } };
    // load builds a source only when this returns true.
    return form.runWorker(worker);
}

void VoicemailMainForm::load()
{
    const QSharedPointer<IOSDevice> device = deviceOf(node);
    try {
        if (device && !device->virtualFolder.isEmpty()) {
            // The folder is the user's: it is read through a copy in the cache, decrypted when the
            // backup is encrypted, never opened in place.
            QSharedPointer<BackupManifest> backup(new BackupManifest(device->virtualFolder));
            // The manifest is stored on the device before it is read, so that exportVoicemail can
            // later reach it through device->backup.
            device->backup = backup;
            backup->readManifestInfo();
            if (backup->info.isEncrypted) {
                PasscodeDlg dialog(backup.data(), this);
                // Any dialog result other than 1 ends the load with no source, and the list stays
                // empty.
                if (dialog.exec() != 1)
                    return;
            }
            backup->parseInfo();
            if (copyDatabase(device))
                source.reset(new IOSVoicemailDb(backup.data(), device->cacheDir()));
        } else if (device) {
            // backupTime and backupOpenTime are set only after their step succeeds. A failed or
            // refused backup is therefore tried again on the next load, while a finished one is
            // not repeated.
            if (!device->backupTime.isValid()) {
                ProgressForm form(QCoreApplication::translate("QObject", "IDS_BACKUPING_IOS_DEVICE"), this);
                IOSMobileBackupThread worker(false, device, true, QStringLiteral("sys"), form, this);
                if (!form.runWorker(worker))
                    return;
                device->backupTime = QDateTime::currentDateTime();
            }
            // When loadBackupWithUIThrow returns false, backupOpenTime stays unset, but the
            // database copy below is still attempted.
            if (!device->backupOpenTime.isValid()
                && device->loadBackupWithUIThrow(
                    iosbackup_temp_dir(QStringLiteral("sys")).filePath(device->udid)))
                device->backupOpenTime = QDateTime::currentDateTime();
            if (copyDatabase(device))
                source.reset(new IOSVoicemailDb(device->backup.data(), device->cacheDir()));
        }
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
    // Without a source, whether from no device, a failed copy or an exception above, the page
    // shows nothing.
    if (!source)
        return;
    // Reading the messages has its own handler, so a failure here is reported apart from a failure
    // in opening the backup.
    try {
        const QList<_Voicemail> list = source->voicemails();
        model.loadVoicemail(list);
        showCount(list.size());
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
}

void VoicemailMainForm::exportVoicemail(const QList<_Voicemail> &list)
{
    const QString folder = FileDialog::getExistingDirectory(
        QStringLiteral("voicemailExtract"), nullptr, QString(), QDir::homePath());
    // An empty folder means the dialog was dismissed.
    if (folder.isEmpty())
        return;
    const QSharedPointer<IOSDevice> device = deviceOf(node);
    // Exporting needs the manifest, because the files are read from the backup.
    if (!device || !device->backup)
        return;
    QList<const BackupManifest::_FileNode *> nodes;
    // A single message without a backup file node stops the whole export before anything is
    // copied, and the error names that message by its date and sender.
    for (const _Voicemail &voicemail : list) {
        if (!voicemail.fileNode) {
            const QString which = QStringLiteral("'date:%1, sender:%2'")
                                      .arg(QLocale::system().toString(voicemail.date, QLocale::ShortFormat),
                                          voicemail.sender);
            Tips::error(tr("IDS_CAN_NOT_FIND_VOICEMAIL_%1").arg(which));
            return;
        }
        nodes << voicemail.fileNode;
    }
    ProgressForm form(tr("IDS_TITLE_EXPORT_VOICEMAILS"), this);
    ExportBKFileThread worker(device->backup.data(), nodes, QDir(folder), form, this);
    // copiedFiles is read only after the worker has succeeded.
    if (form.runWorker(worker))
        Tips::info(tr("SUC_EXPORT_%1_FILES").arg(worker.copiedFiles));
}

QList<RecordListPage::Command> VoicemailMainForm::commands()
{
    return { { tr("IDS_EXPORT_VOICEMAIL"), tr("IDS_MI_EXPORT_VOICEMAILS"), ":res/mi_export-sms.png",
        slot(&VoicemailMainForm::miToolbarExport), slot(&VoicemailMainForm::miExport), true } };
}

void VoicemailMainForm::miExport()
{
    exportVoicemail(selectedRecords(&ItemModelVoicemail::_VoicemailItemNode::voicemail));
}

void VoicemailMainForm::miToolbarExport()
{
    // The toolbar exports the selection when there is one; otherwise it exports every message in
    // the model.
    if (hasSelection())
        miExport();
    else
        exportVoicemail(model.voicemails);
}

void VoicemailMainForm::voicemailDbClick(const QModelIndex &index)
{
    // The index's internal pointer is taken to be the model's voicemail row node. A null pointer
    // exports nothing.
    const auto *row = static_cast<const ItemModelVoicemail::_VoicemailItemNode *>(index.internalPointer());
    if (row)
        exportVoicemail({ row->voicemail });
}

void VoicemailMainForm::resizeEvent(QResizeEvent *event)
{
    // The four fractions add up to 1 and split the width among the columns.
    resizeColumns(event, 23, { 0.3, 0.25, 0.25, 0.2 });
}
