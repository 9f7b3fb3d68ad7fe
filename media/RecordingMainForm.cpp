/*
 * Shows a device's voice recordings and extracts them. The constructor reads Recordings.db from a
 * cache copy, taken from the virtual folder's backup-named file or downloaded over AFC each time
 * the page opens. It then fills the model and shows the count; any failure leaves the list empty
 * after an error tip. exportRecordings turns recordings into _FileStruct records for
 * mediaextract::run. In a virtual folder it looks each one up by backup name and lists those it
 * cannot find in a warning.
 */
#include "RecordingMainForm.h"

#include "FileStruct.h"
#include "IOSDownloadAfcFilesThread.h"
#include "MediaExtract.h"
#include "device/IOSDevice.h"
#include "device/mobiledevice_afc.h"
#include "foundation/ErrorText.h"
#include "foundation/LocalCopy.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/PageParts.h"
#include "shell/StyleSheet.h"
#include "shell/Tips.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>
#include <stdexcept>

// Hex SHA-1 of "MediaDomain-Media" joined directly to the device path; e.g.
// "/Recordings/Recordings.db" is hashed as "MediaDomain-Media/Recordings/Recordings.db". The
// virtual folder keeps files under these names.
QString mediaBackupName(const QString &devicePath)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(("MediaDomain-Media" + devicePath).toUtf8(), QCryptographicHash::Sha1)
            .toHex());
}

void Ui_RecordingMainForm::setupUi(QWidget *form)
{
    QVBoxLayout *rows = MediaListPage::setupFrame(form, "RecordingMainForm", QSize(816, 640), "Form");
    listRecordings = pageparts::addRecordView(rows, "listRecordings", 0);
    lbCount = pageparts::addCountLabel(rows);
    lbCount->setText(QCoreApplication::translate("RecordingMainForm", "Total: 0"));
}

RecordingMainForm::RecordingMainForm(
    AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent)
    : MediaListPage(node, root, parent)
    , ui(new Ui_RecordingMainForm)
    , model(this)
{
    ui->setupUi(this);
    setStyleSheet(getStyleSheet());
    connect(ui->listRecordings, &QTreeView::doubleClicked, this, &RecordingMainForm::recordingDoubleClicked);
    attachList(ui->listRecordings, ui->lbCount, &model);

    const QSharedPointer<IOSDevice> ios = device();
    if (!ios)
        return;
    try {
        if (!ios->virtualFolder.isEmpty()) {
            // Read from a copy: opening the folder's own file read-write could change it.
            const QString copy = ios->cacheDir().absoluteFilePath(QStringLiteral("virtual-Recordings.db"));
            // A failed copy deletes any earlier copy, so the database opened next cannot be a
            // leftover from a previous read.
            if (!copyLocalDbWithCompanions(
                    QDir(ios->virtualFolder)
                        .filePath(mediaBackupName(QStringLiteral("/Recordings/Recordings.db"))),
                    copy))
                QFile::remove(copy);
            db.reset(new IOSRecordingDb(copy));
        } else {
            // A connected device's database is downloaded afresh on every opening of the page,
            // unlike the playlists' once-per-connection copy.
            mobiledevice_afc afc(ios->udid);
            afc.startService();
            const QString copy = ios->cacheDir().absoluteFilePath(QStringLiteral("Recordings.db"));
            if (!iosDownloadAfcWalDbFile(afc, QStringLiteral("/Recordings/Recordings.db"), copy))
                throw std::runtime_error("can not load /Recordings/Recordings.db.");
            db.reset(new IOSRecordingDb(copy));
        }
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
        // A failure at any step leaves db null, so the page stays empty apart from the error tip.
        db.reset();
    }
    if (!db)
        return;
    try {
        model.loadRecordings(db->recordings());
        showCount(model.recordings.size());
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
}

RecordingMainForm::~RecordingMainForm()
{
    delete ui;
}

void RecordingMainForm::exportRecordings(const QList<_Recording> &items)
{
    const QSharedPointer<IOSDevice> ios = device();
    if (!ios)
        return;
    const QString folder = mediaextract::chooseFolder(this, QStringLiteral("recordingsExtract"));
    if (folder.isEmpty())
        return;
    const bool isVirtual = !ios->virtualFolder.isEmpty();
    QList<_FileStruct *> records;
    // Collects one line per recording not found in the virtual folder, for the warning at the end.
    QString missing;
    for (const _Recording &recording : items) {
        if (!isVirtual) {
            // With no name of its own the file keeps its device name; a recording without a file
            // is handed over too, named, so that the engine counts and names it among those it
            // could not extract.
            records << new _FileStruct(nullptr, false, recording.path,
                recording.path.isEmpty() ? recording.shownName() : QString(), true, true, true, QString());
            continue;
        }
        // A virtual device folder holds a recording under its backup name, if at all.
        const QString kept = QDir(ios->virtualFolder).filePath(mediaBackupName(recording.path));
        // A recording with no path, or whose backup-named file is absent, is listed by shown name
        // or path and skipped.
        if (recording.path.isEmpty() || !QFileInfo(kept).isFile()) {
            missing
                += QLatin1Char('\n') + (recording.path.isEmpty() ? recording.shownName() : recording.path);
            continue;
        }
        // The file is saved under the recording's device file name rather than its hashed backup
        // name.
        records << new _FileStruct(
            nullptr, false, kept, QFileInfo(recording.path).fileName(), true, true, true, QString());
    }
    // If nothing was found, no extraction runs, but the warning still lists every missing
    // recording.
    if (!records.isEmpty())
        mediaextract::run(this, ios, records, QDir(folder), tr("IDS_TITLE_EXPORT_RECORDINGS"));
    qDeleteAll(records);
    if (!missing.isEmpty())
        Tips::warning(tr("IDS_VIRTUAL_RECORDINGS_NOT_EXTRACTED_%1").arg(missing));
}

void RecordingMainForm::recordingDoubleClicked(const QModelIndex &index)
{
    // Nothing happens without a node or on an Android device node.
    if (!node || node->type == ITEMNODE_ANDROID_DEVICE)
        return;
    const auto *entry = static_cast<const ItemModelRecording::_RecordingItemNode *>(index.internalPointer());
    if (entry)
        exportRecordings({ entry->recording });
}

void RecordingMainForm::miExport()
{
    exportRecordings(selectedRecords(&ItemModelRecording::_RecordingItemNode::recording));
}

void RecordingMainForm::miToolbarExport()
{
    // The toolbar exports the selection, or every recording listed when nothing is selected.
    if (hasSelection())
        miExport();
    else
        exportRecordings(model.recordings);
}

QList<RecordListPage::Command> RecordingMainForm::commands()
{
    return { { tr("IDS_EXPORT_RECORDINGS"), tr("IDS_MI_EXPORT_RECORDINGS"), ":res/mi_export-sms.png",
        slot(&RecordingMainForm::miToolbarExport), slot(&RecordingMainForm::miExport), true } };
}

void RecordingMainForm::resizeEvent(QResizeEvent *event)
{
    // Three columns sharing the width 40%, 40% and 20%.
    resizeColumns(event, 23, { 0.4, 0.4, 0.2 });
}
