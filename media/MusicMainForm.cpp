/*
 * Lists a device's music or ringtones and exports chosen items to a folder on the computer. The
 * constructor calls reload, which reads a virtual device from its text file or a connected device
 * over AFC and shows any read error as a tip. Export turns items into _FileStruct records named
 * after their titles, hands them to the download engine and frees them afterwards. Transfer to
 * another device only shows a notice and then exports.
 */
#include "MusicMainForm.h"

#include "FileStruct.h"
#include "MediaExtract.h"
#include "device/IOSDevice.h"
#include "device/mobiledevice_afc.h"
#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "shell/MyTreeView.h"
#include "shell/PageParts.h"
#include "shell/Tips.h"

#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

void Ui_MusicMainForm::setupUi(QWidget *form)
{
    QVBoxLayout *rows = MediaListPage::setupFrame(form, "MusicMainForm", QSize(794, 573), "Dialog");
    listMusic = pageparts::addRecordView(rows, "listMusic", 5);
    lbCount = pageparts::addCountLabel(rows);
    lbCount->setText(QCoreApplication::translate("MusicMainForm", "Total:0"));
    lbCount->setMinimumSize(25, 25);
    lbCount->setSizeIncrement(25, 25);
}

MusicMainForm::MusicMainForm(
    ITEMNODE_TYPE type, AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent)
    : MediaListPage(node, root, parent)
    , ui(new Ui_MusicMainForm)
    , nodeType(type)
    , model(type, this)
{
    ui->setupUi(this);
    connect(ui->listMusic, &QTreeView::doubleClicked, this, &MusicMainForm::dbClicked);
    attachList(ui->listMusic, ui->lbCount, &model);
    // The list is read once, when the page is built.
    reload();
}

MusicMainForm::~MusicMainForm()
{
    delete ui;
}

void MusicMainForm::reload()
{
    // Clearing first makes a repeated reload replace the rows instead of adding to them.
    model.clearChilds(nullptr);
    QList<_MusicStruct> list;
    const QSharedPointer<IOSDevice> ios = device();
    // On a virtual device, every type but music reads "ringtones.txt". The AFC branch below runs
    // only for music and ringtones, so other types leave the list empty.
    if (ios && !ios->virtualFolder.isEmpty()) {
        list = readMusicTextFile(QDir(ios->virtualFolder)
                                     .filePath(nodeType == ITEMNODE_MUSIC ? QStringLiteral("music.txt")
                                                                          : QStringLiteral("ringtones.txt")));
    } else if (ios && (nodeType == ITEMNODE_MUSIC || nodeType == ITEMNODE_RINGTONES)) {
        try {
            mobiledevice_afc afc(ios->udid);
            // startService, the media library copy and the ringtone read may all raise. They are
            // caught below.
            afc.startService();
            list = nodeType == ITEMNODE_MUSIC ? readMediaLibrary(
                       afc, ios->cacheDir().absoluteFilePath(QStringLiteral("MediaLibrary.sqlitedb")))
                                              : readRingtoneList(afc);
        } catch (const std::exception &e) {
            // The list is assigned only after the read completes, so a failure leaves it empty and
            // the count shows 0.
            Tips::error(g_errorText(e));
        }
    }
    // Nodes are added without notifying views; the single contentsUpdate then announces them all.
    for (const _MusicStruct &music : qAsConst(list))
        model.addMusicNode(new ItemModelMusic::_MusicItemNode(music));
    model.contentsUpdate();
    showCount(list.size());
}

QList<_MusicStruct> MusicMainForm::getSelections() const
{
    // Copies the music field of each selected row.
    return selectedRecords(&ItemModelMusic::_MusicItemNode::music);
}

QList<_MusicStruct> MusicMainForm::allMusic() const
{
    QList<_MusicStruct> list;
    // All rows, in model order.
    for (int row = 0; row < model.rowCount(); ++row)
        list << static_cast<const ItemModelMusic::_MusicItemNode *>(model.index(row, 0).internalPointer())
                    ->music;
    return list;
}

void MusicMainForm::exportMusic(const QList<_MusicStruct> &items)
{
    const QSharedPointer<IOSDevice> ios = device();
    if (!ios)
        return;
    // Titles are joined with a leading newline each, so "A" and "B" give "\nA\nB" in the warning.
    if (!ios->virtualFolder.isEmpty()) {
        // The folder's lists name no file, so there is nothing to copy; nothing of such a device goes
        // over AFC, whatever its identifier.
        QString names;
        for (const _MusicStruct &music : items)
            names += QLatin1Char('\n') + music.title;
        Tips::warning(tr("IDS_VIRTUAL_MUSIC_NOT_EXTRACTED_%1").arg(names));
        return;
    }
    const QString folder = mediaextract::chooseFolder(this, QStringLiteral("musicExtract"));
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QList<_FileStruct *> records;
    for (const _MusicStruct &music : items) {
        QString name = music.title;
        // A title without a dot takes the device file's suffix, so "Song" with path ".../ABCD.mp3"
        // becomes "Song.mp3", while "Mr. X" is kept as it is.
        if (!name.contains(QLatin1Char('.')))
            name += QLatin1Char('.') + QFileInfo(music.path).suffix();
        // A title that leaves no name of its own (nothing, "." or "..") is stored under the device
        // file's name, inside the chosen folder.
        const QString cleaned = g_formatFileName(music.title);
        // For example, an empty title with path ".../x.m4a" first becomes ".m4a" through the
        // suffix rule, then is cleared because the cleaned title is empty.
        if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String("..")
            || !isPlainEntryName(g_formatFileName(name)))
            name.clear();
        // The records are owned here until qDeleteAll frees them once run has returned.
        records << new _FileStruct(nullptr, false, music.path, name, true, true, true, QString());
    }
    mediaextract::run(this, ios, records, QDir(folder), tr("IDS_DOWNLOADING_FILES"));
    qDeleteAll(records);
}

void MusicMainForm::transferI2I(const QList<_MusicStruct> &items)
{
    // The notice comes first; the same items are then exported to the computer.
    mediaextract::showTransferNotice("MusicMainForm", "NOT_SUPPORT_MUSIC_TO_IOS_EXPORT_USE_ITUNES");
    exportMusic(items);
}

void MusicMainForm::dbClicked(const QModelIndex &index)
{
    // There is nothing to do without a node or on an Android device's page.
    if (!node || node->type == ITEMNODE_ANDROID_DEVICE)
        return;
    const auto *entry = static_cast<const ItemModelMusic::_MusicItemNode *>(index.internalPointer());
    if (entry)
        exportMusic({ entry->music });
}

void MusicMainForm::miExport()
{
    exportMusic(getSelections());
}

void MusicMainForm::miToolbarExport()
{
    const QList<_MusicStruct> chosen = getSelections();
    // The toolbar acts on every row when nothing is selected, while the menu entries act on the
    // selection only.
    exportMusic(chosen.isEmpty() ? allMusic() : chosen);
}

void MusicMainForm::miI2I()
{
    transferI2I(getSelections());
}

void MusicMainForm::miToolbarI2I()
{
    const QList<_MusicStruct> chosen = getSelections();
    transferI2I(chosen.isEmpty() ? allMusic() : chosen);
}

QList<RecordListPage::Command> MusicMainForm::commands()
{
    const bool music = nodeType == ITEMNODE_MUSIC;
    QList<Command> list;
    // Transfer is offered only on the music page of a device, its last field set from
    // manyDevices(). Export is offered on both pages with true.
    if (music && device())
        list << Command { tr("IDS_TRANSFER_TOOLBAR_MUSIC_I2I"), tr("IDS_TRANSFER_SEL_MUSIC_I2I"),
            ":res/i2i.png", slot(&MusicMainForm::miToolbarI2I), slot(&MusicMainForm::miI2I), manyDevices() };
    list << Command { music ? tr("IDS_EXPORT_TOOLBAR_MUSIC") : tr("IDS_EXPORT_TOOLBAR_RINGTONE"),
        music ? tr("IDS_EXPORT_SEL_MUSIC") : tr("IDS_EXPORT_SEL_RINGTONE"), ":res/mi_export-sms.png",
        slot(&MusicMainForm::miToolbarExport), slot(&MusicMainForm::miExport), true };
    return list;
}

void MusicMainForm::resizeEvent(QResizeEvent *event)
{
    // The four column shares add up to the whole: 0.5 + 0.2 + 0.15 + 0.15.
    resizeColumns(event, 30, { 0.5, 0.2, 0.15, 0.15 });
}
