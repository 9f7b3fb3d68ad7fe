/*
 * Sets up the playlists page and picks its source in the constructor. A virtual device reads a
 * copy of its folder's playlists.db, and a connected device reads its media library copied over
 * AFC into the cache folder. A local database reads its own playlists.db, which is also kept as
 * the archive for deletion. reload lists what the source returns. Backup writes the chosen
 * playlists through BackupPlaylistsThread into the folder saveIntoLocalDb provides. The delete
 * commands work on the archive and then reload.
 */
#include "PlaylistMainForm.h"

#include "BackupPlaylistsThread.h"
#include "IOSDownloadAfcFilesThread.h"
#include "IOSPlaylistDb.h"
#include "LocalPlaylistDb.h"
#include "device/DeviceNodes.h"
#include "device/IOSDevice.h"
#include "device/mobiledevice_afc.h"
#include "foundation/ErrorText.h"
#include "foundation/LocalCopy.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/PageParts.h"
#include "shell/ProgressForm.h"
#include "shell/StyleSheet.h"
#include "shell/Tips.h"

#include <QLabel>
#include <QVBoxLayout>
#include <stdexcept>

namespace {

// Device path of the media library fetched over AFC, also quoted in the error when the fetch
// fails.
const char kMediaLibrary[] = "/iTunes_Control/iTunes/MediaLibrary.sqlitedb";

} // namespace

void Ui_PlaylistMainForm::setupUi(QWidget *form)
{
    QVBoxLayout *rows = MediaListPage::setupFrame(form, "PlaylistMainForm", QSize(779, 534), "Form");
    listPl = pageparts::addRecordView(rows, "listPl", 0);
    listPl->setWordWrap(true);
    lbCount = pageparts::addCountLabel(rows);
    lbCount->setText(QStringLiteral("Total: 0"));
}

PlaylistMainForm::PlaylistMainForm(
    AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent)
    : MediaListPage(node, root, parent)
    , ui(new Ui_PlaylistMainForm)
    , model(this)
{
    ui->setupUi(this);
    setStyleSheet(getStyleSheet());
    attachList(ui->listPl, ui->lbCount, &model);

    const QSharedPointer<IOSDevice> ios = device();
    if (ios && !ios->virtualFolder.isEmpty()) {
        // The folder is only read: its archive is read from a copy, and a missing one stays missing.
        try {
            const QString copy = ios->cacheDir().absoluteFilePath(QStringLiteral("virtual-playlists.db"));
            // A false result leaves source null, so reload returns at once and the list stays
            // empty; a thrown error does the same after its tip.
            if (copyLocalDbWithCompanions(
                    QDir(ios->virtualFolder).filePath(QStringLiteral("playlists.db")), copy))
                source.reset(new LocalPlaylistDb(copy));
        } catch (const std::exception &e) {
            Tips::error(g_errorText(e));
        }
    } else if (ios) {
        const QString copy = ios->cacheDir().absoluteFilePath(QStringLiteral("MediaLibrary.sqlitedb"));
        // The source is set before any download, so a failed download still reads whatever copy
        // the cache already holds.
        source.reset(new IOSPlaylistDb(copy));
        // playlistsTime is set only after a successful download, so while it is valid the cached
        // copy is reused, and a failed attempt is retried on the next page.
        if (!ios->playlistsTime.isValid()) {
            try {
                mobiledevice_afc afc(ios->udid);
                afc.startService();
                // A false result becomes an exception so both kinds of failure reach the same
                // error tip.
                if (!iosDownloadAfcWalDbFile(afc, QLatin1String(kMediaLibrary), copy))
                    throw std::runtime_error(std::string("Can not load ") + kMediaLibrary + ".");
                ios->playlistsTime = QDateTime::currentDateTime();
            } catch (const std::exception &e) {
                Tips::error(g_errorText(e));
            }
        }
    } else if (isLocalDb()) {
        auto *local = new LocalPlaylistDb(
            static_cast<_LocalDbItemNode *>(node)->dir.filePath(QStringLiteral("playlists.db")));
        source.reset(local);
        // archive aliases the object owned by source and is never deleted through itself.
        archive = local;
    }
    reload();
}

PlaylistMainForm::~PlaylistMainForm()
{
    delete ui;
}

void PlaylistMainForm::reload()
{
    // Without a source the list keeps what it holds; read errors become a tip instead of
    // propagating.
    if (!source)
        return;
    try {
        model.loadPlaylists(source->playlists());
        showCount(model.playlists.size());
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
}

QList<_PlaylistStruct> PlaylistMainForm::getSelections() const
{
    return selectedRecords(&ItemModelPlaylist::_PlaylistItemNode::playlist);
}

QList<RecordListPage::Command> PlaylistMainForm::commands()
{
    // The device test comes first: a device page gets backup, a local database page gets delete,
    // any other page gets nothing.
    if (device())
        return { { tr("IDS_MI_TOOLBAR_BACKUP_PLAYLISTS"), tr("IDS_MI_BACKUP_PLAYLISTS"),
            ":res/save-to-database.png", slot(&PlaylistMainForm::miToolbarBackup),
            slot(&PlaylistMainForm::miBackup), true } };
    if (isLocalDb())
        return { { tr("IDS_MI_TOOLBAR_DELETE_PLAYLISTS"), tr("IDS_MI_DELETE"), ":res/mi_delete.png",
            slot(&PlaylistMainForm::miToolbarDelete), slot(&PlaylistMainForm::miDelete), true } };
    return {};
}

void PlaylistMainForm::miBackup()
{
    backupPlaylists(getSelections());
}

void PlaylistMainForm::miToolbarBackup()
{
    const QList<_PlaylistStruct> chosen = getSelections();
    // Toolbar backup takes the selection, or every playlist listed when nothing is selected.
    backupPlaylists(chosen.isEmpty() ? model.playlists : chosen);
}

void PlaylistMainForm::backupPlaylists(const QList<_PlaylistStruct> &list)
{
    const QSharedPointer<IOSDevice> ios = device();
    if (!ios)
        return;
    // The lambda fills the folder that saveIntoLocalDb provides and returns the worker's
    // committed() to it; backupFinished is emitted only for a non-empty name.
    const QString saved = saveIntoLocalDb(devicenodes::defaultBackupName(ios), [&](const QDir &folder) {
        LocalPlaylistDb target(folder.filePath(QStringLiteral("playlists.db")));
        ProgressForm form(tr("IDS_TITLE_BACKUPING_PLAYLISTS"), this);
        BackupPlaylistsThread worker(target, list, form, this);
        form.runWorker(worker);
        return worker.committed();
    });
    if (!saved.isEmpty())
        emit backupFinished(saved);
}

void PlaylistMainForm::miDelete()
{
    if (!archive || !Tips::question(tr("IDS_CONFIRM_DEL_SEL_PLAYLISTS")))
        return;
    try {
        // Deletes by id; an error partway keeps the deletions already made and skips the signal,
        // the success tip and the reload.
        for (const _PlaylistStruct &playlist : getSelections())
            archive->deletePlaylist(playlist.id);
        emit localDbChanged();
        Tips::info(tr("IDS_DEL_SEL_PLAYLISTS_SUC"));
        reload();
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
}

void PlaylistMainForm::miToolbarDelete()
{
    // With a selection this is just miDelete; otherwise the whole database file goes, after its
    // own confirmation.
    if (hasSelection()) {
        miDelete();
        return;
    }
    if (!archive || !Tips::question(tr("IDS_CONFIRM_DEL_ALL_PLAYLISTS")))
        return;
    try {
        archive->deleteDbFile();
        emit localDbChanged();
        Tips::info(tr("IDS_DEL_ALL_PLAYLISTS_SUC"));
        reload();
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
}

void PlaylistMainForm::resizeEvent(QResizeEvent *event)
{
    // Two columns sharing the width 20% and 80%.
    resizeColumns(event, 23, { 0.2, 0.8 });
}
