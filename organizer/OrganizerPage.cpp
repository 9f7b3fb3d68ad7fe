/*
 * Provides the note viewer folder and the base that the organizer pages share. commands() picks
 * the menu and tool-bar entries from the node type; every export, backup and transfer slot goes to
 * the subclass's runJob with a flag that says whether it came from the tool bar. The deletion
 * slots confirm with the user, delete inside a beginEdit/endEdit pair or delete the whole database
 * file, then emit localDbChanged and reload. saveRecords reports a backup through backupFinished.
 */
#include "OrganizerPage.h"

#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "shell/AbsLocalDb.h"
#include "shell/ItemModelMain.h"
#include "shell/Tips.h"

#include <QCoreApplication>
#include <QFile>

namespace organizerpage {

QDir noteViewerDir()
{
    // Inside "ios_cache", so that clearing the caches takes it too.
    const QString path = g_dataSaveDir().filePath(QStringLiteral("ios_cache/note-viewer"));
    // The folder is created before its permissions are set, so that setting the permissions has a
    // folder to act on.
    QDir().mkpath(path);
    // Notes are personal text: no other local user may read them or plant files among them.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QDir(path);
}

void clearNoteViewerDir()
{
    // The same path as noteViewerDir, but it is not created here.
    const QString path = g_dataSaveDir().filePath(QStringLiteral("ios_cache/note-viewer"));
    // Only this application writes here, so hidden names (a note identifier may start with a dot)
    // go too.
    QDir(path).removeRecursively();
}

} // namespace organizerpage

using namespace devicenodes;
using namespace organizerpage;

OrganizerPage::OrganizerPage(
    AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, const Keys &keys, QWidget *parent)
    : RecordListPage(node, root, parent)
    , keys(keys)
{
}

void OrganizerPage::saveRecords(const std::function<bool(const QDir &folder)> &job)
{
    // An empty name from saveIntoLocalDb means nothing was kept, and then no signal is emitted.
    const QString saved = saveIntoLocalDb(defaultBackupName(device()), job);
    if (!saved.isEmpty())
        emit backupFinished(saved);
}

QList<RecordListPage::Command> OrganizerPage::commands()
{
    QList<Command> list;
    // A local database gets transfer, export and delete; a device node gets backup,
    // device-to-device transfer and export; any other node type gets no commands.
    if (node && node->type == ITEMNODE_LOCALDB) {
        list << Command { text("IDS_MI_TOOLBAR_TRANSFER_DB2I"), text("IDS_MI_TRANSFER_DB2I"), ":res/db2i.png",
            slot(&OrganizerPage::miToolbarDB2I), slot(&OrganizerPage::miDB2I),
            !transferTargets(root, nullptr).isEmpty() };
        list << Command { text(keys.toolbarExport), text(keys.menuExport), ":res/mi_export-sms.png",
            slot(&OrganizerPage::miToolbarExport), slot(&OrganizerPage::miExport), true };
        list << Command { text(keys.toolbarDelete), text("IDS_MI_DELETE"), ":res/mi_delete.png",
            slot(&OrganizerPage::miToolbarDelete), slot(&OrganizerPage::miDelete), true };
    } else if (node && node->type == ITEMNODE_IOS_DEVICE) {
        list << Command { text(keys.toolbarBackup), text(keys.menuBackup), ":res/save-to-database.png",
            slot(&OrganizerPage::miToolbarBackup), slot(&OrganizerPage::miBackup), true };
        list << Command { text("IDS_MI_TOOLBAR_TRANSFER_I2I"), text("IDS_MI_TRANSFER_I2I"), ":res/i2i.png",
            slot(&OrganizerPage::miToolbarI2I), slot(&OrganizerPage::miI2I),
            !transferTargets(root, node).isEmpty() };
        list << Command { text(keys.toolbarExport), text(keys.menuExport), ":res/mi_export-sms.png",
            slot(&OrganizerPage::miToolbarExport), slot(&OrganizerPage::miExport), true };
    }
    return list;
}

void OrganizerPage::miDelete()
{
    if (!Tips::question(text(keys.confirmDelete)))
        return;
    AbsLocalDb &archive = localArchive();
    try {
        // If deleteSelection throws, the edit is ended without keeping it and the exception is
        // rethrown, so the outer handler shows it and neither the signal nor the reload below
        // runs.
        archive.beginEdit();
        try {
            deleteSelection();
        } catch (...) {
            archive.endEdit(false);
            throw;
        }
        // localDbChanged, the success tip and the reload follow only after the edit has been kept.
        archive.endEdit(true);
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
        return;
    }
    emit localDbChanged();
    Tips::info(text(keys.deleted));
    reload();
}

void OrganizerPage::miToolbarDelete()
{
    // With a selection, the tool-bar delete behaves exactly like the menu delete.
    if (hasSelection()) {
        miDelete();
        return;
    }
    if (!Tips::question(text(keys.confirmDeleteAll)))
        return;
    try {
        // This deletes the whole database file, with its own confirmation text, and is not wrapped
        // in beginEdit/endEdit.
        localArchive().deleteDbFile();
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
        return;
    }
    emit localDbChanged();
    Tips::info(text(keys.deletedAll));
    reload();
}

void OrganizerPage::miExport()
{
    // The menu slots pass false, so they always work on the selection; the tool-bar slots pass
    // true, which lets runJob take every record when nothing is selected.
    runJob(Job::Export, false);
}

void OrganizerPage::miToolbarExport()
{
    runJob(Job::Export, true);
}

void OrganizerPage::miBackup()
{
    runJob(Job::Backup, false);
}

void OrganizerPage::miToolbarBackup()
{
    runJob(Job::Backup, true);
}

// Both transfer pairs send to a device; they differ only in where they are offered.
void OrganizerPage::miI2I()
{
    runJob(Job::Transfer, false);
}

void OrganizerPage::miToolbarI2I()
{
    runJob(Job::Transfer, true);
}

void OrganizerPage::miDB2I()
{
    runJob(Job::Transfer, false);
}

void OrganizerPage::miToolbarDB2I()
{
    runJob(Job::Transfer, true);
}
