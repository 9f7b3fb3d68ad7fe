// The page's entries (the two context menus and the tool bar) and the jobs they start on the chosen
// messages: saving into a local database, extracting attachments, exporting, printing and deleting.

#include "SMSMainForm.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "foundation/DbCompanions.h"
#include "foundation/ErrorText.h"
#include "messages/AttachmentExtractThread.h"
#include "messages/BackupMMSThread.h"
#include "messages/CountryLibDb.h"
#include "messages/DeleteMMSThread.h"
#include "messages/ExportMessagesThread.h"
#include "messages/IOS6MessageDb.h"
#include "messages/MMSPrinter.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"

#include <QAction>
#include <QCursor>
#include <QDateTime>
#include <QFileInfo>
#include <QMenu>
#include <QSet>

namespace {

using Slot = void (SMSMainForm::*)();

// Which page lists an entry: a local database's page, a device's page, or both.
enum Owner { LocalOwner, DeviceOwner, BothOwners };

// One job as the three places offer it. A null text is the iTunes backup entry, which is not
// translated; a transfer is enabled only while there is a device to take it.
struct Entry {
    // Compared with the page's own owner in entryActions. BothOwners rows appear on every page
    // that gets entries at all.
    Owner owner;
    // A Qt resource path, or null for no icon.
    const char *icon;
    // The three texts are untranslated sources, one per EntryPlace. tr() translates the chosen one
    // only when its action is built.
    const char *handleText;
    const char *messageText;
    const char *toolbarText;
    // The three slots are ordered like the texts. The handle slots pass smsModel.messages and the
    // message slots pass the selected rows. The tool bar slots mostly pass the selection, or what
    // is shown when no row is selected.
    Slot handleSlot;
    Slot messageSlot;
    Slot toolbarSlot;
    // True only for the two transfer rows. Those are disabled when transferTargets is empty at
    // build time.
    bool transfer;
};

// Returns false when the view has no selection model yet, so callers need not check for one. It
// asks only for column 0, so each selected row counts once.
bool hasSelectedRow(const MyTreeView *view)
{
    return view->selectionModel() && !view->selectionModel()->selectedRows(0).isEmpty();
}

// The stamp is the local time as year, month, day, a dash, then hours, minutes and seconds. It
// uses digits and a dash only, so it can sit inside a file or folder name.
QString nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
}

} // namespace

// Builds new actions on every call, in table order, parented to the caller's object so they die
// with it. For example, a local database page gets: iTunes export, transfer, extract, export,
// print, delete. A device page gets: backup, transfer, extract, export, print. Any other node, or
// no node, gets an empty list.
QList<QAction *> SMSMainForm::entryActions(EntryPlace place, QObject *parent)
{
    // QT_TRANSLATE_NOOP only marks these texts for the translation tools. The first row has null
    // texts and icon, so every place shows its fixed English label. Its tool bar slot is the
    // handle one, which works on all shown messages.
    static const Entry kEntries[] = {
        { LocalOwner, nullptr, nullptr, nullptr, nullptr, &SMSMainForm::miHandle2Itunes,
            &SMSMainForm::miMMS2Itunes, &SMSMainForm::miHandle2Itunes, false },
        { LocalOwner, ":res/db2i.png", QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_TRANSFER_HANDLE_MMS_DB2I"),
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_TRANSFER_SEL_MMS_DB2I"),
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_TRANSFER_TOOLBAR_MMS_DB2I"), &SMSMainForm::miHandleDB2I,
            &SMSMainForm::miMMSDB2I, &SMSMainForm::miToolbarDB2I, true },
        { DeviceOwner, ":res/save-to-database.png",
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_BACKUP_HANDLE_MMS"),
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_BACKUP_SEL_MMS"),
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_BACKUP_TOOLBAR_MMS"), &SMSMainForm::miBackupHandle,
            &SMSMainForm::miBackupMMS, &SMSMainForm::miToolbarBackup, false },
        { DeviceOwner, ":res/i2i.png", QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_TRANSFER_HANDLE_MMS_I2I"),
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_TRANSFER_SEL_MMS_I2I"),
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_TRANSFER_TOOLBAR_MMS_I2I"), &SMSMainForm::miHandleI2I,
            &SMSMainForm::miMMSI2I, &SMSMainForm::miToolbarI2I, true },
        { BothOwners, ":res/extract_meida_files.png",
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_EXTRACT_HANDLE_MMS_MEDIA_FILES"),
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_EXTRACT_SEL_MMS_MEDIA_FILES"),
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_EXTRACT_TOOLBAR_MMS_MEDIA_FILES"),
            &SMSMainForm::miExtractHandleMedia, &SMSMainForm::miExtractMMSMedia,
            &SMSMainForm::miToolbarExtractMedia, false },
        { BothOwners, ":res/mi_export-sms.png", QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_EXPORT_HANDLE_MMS"),
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_EXPORT_SEL_MMS"),
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_EXPORT_TOOLBAR_MMS"), &SMSMainForm::miExportHandle,
            &SMSMainForm::miExportMMS, &SMSMainForm::miToolbarExport, false },
        { BothOwners, ":res/mi_print.png", QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_PRINT_HANDLE_MMS"),
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_PRINT_SEL_MMS"),
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_PRINT_TOOLBAR_MMS"), &SMSMainForm::miPrintHandle,
            &SMSMainForm::miPrintMMS, &SMSMainForm::miToolbarPrint, false },
        { LocalOwner, ":res/mi_delete.png", QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_DEL_HANDLE_MMS"),
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_DEL_SEL_MMS"),
            QT_TRANSLATE_NOOP("SMSMainForm", "IDS_MI_DEL_TOOLBAR_MMS"), &SMSMainForm::miDelHandle,
            &SMSMainForm::miDelMMS, &SMSMainForm::miToolbarDel, false },
    };
    QList<QAction *> actions;
    // Only these two node types own entries. This also keeps the owner test below to two cases.
    if (!node || (node->type != ITEMNODE_LOCALDB && node->type != ITEMNODE_IOS_DEVICE))
        return actions;
    const Owner owner = node->type == ITEMNODE_LOCALDB ? LocalOwner : DeviceOwner;
    // Looked at once: an entry keeps the state it was built with while devices come and go.
    const bool targets = !transferTargets().isEmpty();
    for (const Entry &entry : kEntries) {
        if (entry.owner != BothOwners && entry.owner != owner)
            continue;
        // The text and the slot come from the same row and the same place. For example,
        // MessageMenu takes messageText with messageSlot.
        const char *text = place == EntryPlace::HandleMenu
            ? entry.handleText
            : (place == EntryPlace::MessageMenu ? entry.messageText : entry.toolbarText);
        const Slot slot = place == EntryPlace::HandleMenu
            ? entry.handleSlot
            : (place == EntryPlace::MessageMenu ? entry.messageSlot : entry.toolbarSlot);
        // A null icon path gives an empty QIcon. A null text gives the untranslated iTunes label.
        auto *action = new QAction(entry.icon ? QIcon(QString::fromLatin1(entry.icon)) : QIcon(),
            text ? tr(text) : QStringLiteral("Export SMS to iTunes Backup"), parent);
        if (place != EntryPlace::Toolbar)
            action->setShortcut(QKeySequence());
        // Entries that are not transfers are always enabled. Transfers follow the single check
        // made above.
        action->setEnabled(!entry.transfer || targets);
        // The slot always runs on this page, whichever object owns the action.
        connect(action, &QAction::triggered, this, slot);
        actions << action;
    }
    return actions;
}

// The page parents the tool bar actions. Each call makes a fresh set, so a caller that asks twice
// gets duplicates.
QList<QAction *> SMSMainForm::toolbarActions()
{
    return entryActions(EntryPlace::Toolbar, this);
}

// Opens nothing over a view without a selected row. The menu lives on the stack and owns its
// actions, so they are deleted once exec returns. exec blocks until the user picks an entry or
// closes the menu.
void SMSMainForm::showContextMenu(MyTreeView *view, EntryPlace place)
{
    if (!hasSelectedRow(view))
        return;
    QMenu menu(this);
    menu.addActions(entryActions(place, &menu));
    menu.exec(QCursor::pos());
}

void SMSMainForm::handleContextMenu()
{
    showContextMenu(ui->listHandle, EntryPlace::HandleMenu);
}

void SMSMainForm::SMSContextMenu()
{
    showContextMenu(ui->treeViewSMS, EntryPlace::MessageMenu);
}

// Reads each selected row's message pointer from its index and skips rows that carry none. The
// result is empty when the view has no selection model.
QList<_MsgMessage *> SMSMainForm::getSMSSelections() const
{
    QList<_MsgMessage *> list;
    if (!ui->treeViewSMS->selectionModel())
        return list;
    for (const QModelIndex &index : ui->treeViewSMS->selectionModel()->selectedRows(0)) {
        if (auto *message = static_cast<_MsgMessage *>(index.internalPointer()))
            list << message;
    }
    return list;
}

// The tool bar rule: the selected messages when any row of the message list is selected. Otherwise
// it takes every message the list holds now.
QList<_MsgMessage *> SMSMainForm::selectedOrShown() const
{
    return hasSelectedRow(ui->treeViewSMS) ? getSMSSelections() : smsModel.messages;
}

void SMSMainForm::miExportMMS()
{
    exportMMS(getSMSSelections());
}

void SMSMainForm::miExtractMMSMedia()
{
    extractMediaFiles(getSMSSelections());
}

void SMSMainForm::miPrintMMS()
{
    printMMS(getSMSSelections());
}

void SMSMainForm::miBackupMMS()
{
    backupMMS(getSMSSelections());
}

// The handle entries ignore the handle list's own selection. They act on smsModel.messages,
// everything the message list currently holds.
void SMSMainForm::miExportHandle()
{
    exportMMS(smsModel.messages);
}

void SMSMainForm::miExtractHandleMedia()
{
    extractMediaFiles(smsModel.messages);
}

void SMSMainForm::miPrintHandle()
{
    printMMS(smsModel.messages);
}

void SMSMainForm::miBackupHandle()
{
    backupMMS(smsModel.messages);
}

void SMSMainForm::miHandleI2I()
{
    transfer2IOS(smsModel.messages);
}

void SMSMainForm::miMMSI2I()
{
    transfer2IOS(getSMSSelections());
}

void SMSMainForm::miToolbarI2I()
{
    transfer2IOS(selectedOrShown());
}

void SMSMainForm::miHandle2Itunes()
{
    export2iTunes(smsModel.messages);
}

void SMSMainForm::miMMS2Itunes()
{
    export2iTunes(getSMSSelections());
}

// The local database's transfer takes the same path as the device one, through transfer2IOS.
void SMSMainForm::miHandleDB2I()
{
    transfer2IOS(smsModel.messages);
}

void SMSMainForm::miMMSDB2I()
{
    transfer2IOS(getSMSSelections());
}

void SMSMainForm::miToolbarDB2I()
{
    transfer2IOS(selectedOrShown());
}

void SMSMainForm::miToolbarBackup()
{
    backupMMS(selectedOrShown());
}

void SMSMainForm::miToolbarExtractMedia()
{
    extractMediaFiles(selectedOrShown());
}

void SMSMainForm::miToolbarExport()
{
    exportMMS(selectedOrShown());
}

void SMSMainForm::miToolbarPrint()
{
    printMMS(selectedOrShown());
}

// Names the new local database after the page's device plus "-backup". With no device, the name is
// only the suffix and the country is default. backupFinished is emitted only when saveIntoLocalDb
// returns a non-empty name.
void SMSMainForm::backupMMS(QList<_MsgMessage *> list)
{
    try {
        QString name;
        _CountryInfo country;
        if (node && node->type == ITEMNODE_IOS_DEVICE) {
            if (const QSharedPointer<IOSDevice> device = static_cast<_IOSDeviceItemNode *>(node)->device) {
                name = device->deviceName;
                country = CountryLibDb::ofDevice(device->localeCountry);
            }
        }
        name = g_stripRefusedChars(name) + QStringLiteral("-backup");
        // The lambda runs the worker inside the folder that saveIntoLocalDb prepares. Its return
        // value reports whether the worker committed.
        const QString saved = saveIntoLocalDb(name, [&](const QDir &folder) {
            ProgressForm form(tr("IDS_TITLE_BACKUPING_MMS"), this);
            BackupMMSThread worker(folder, country, list, form, this);
            form.runWorker(worker);
            return worker.committed();
        });
        if (!saved.isEmpty())
            emit backupFinished(saved);
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
}

// Writes into a new subfolder, attachments(stamp), of the chosen folder, so repeated runs never
// share a folder. An empty answer from the dialog ends the job.
void SMSMainForm::extractMediaFiles(QList<_MsgMessage *> list)
{
    const QString folder = FileDialog::getExistingDirectory(QStringLiteral("attachmentsExtract"), this,
        tr("IDS_TITLE_SEL_OUTPUT_FOLDER_EXTRACT_MEDIA_FILES"), QDir::home().absolutePath(),
        QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    const QString destination = QDir(folder).filePath(QStringLiteral("attachments(%1)").arg(nowText()));
    ProgressForm form(tr("IDS_TITLE_EXTRACT_MEDIA_FILES"), this);
    AttachmentExtractThread worker(&form, list, destination, nullptr);
    form.runWorker(worker);
}

// Loops on the save dialog until a usable path and format are settled. The filter's index becomes
// ExportMessagesThread::FormatType, so the filters list must keep the enum's order. Cancelling
// returns without writing.
void SMSMainForm::exportMMS(QList<_MsgMessage *> list)
{
    const QStringList filters { tr("Text Files(*.txt)"), tr("CSV Files(*.csv)"), tr("PDF Files(*.pdf)"),
        tr("HTML Files(*.html)") };
    // The first suggestion is mms(stamp) in the home folder. After a refused overwrite, the
    // suggestion becomes the last path.
    QString start = QDir(QDir::homePath()).filePath(QStringLiteral("mms(%1)").arg(nowText()));
    const QString kind = QStringLiteral("messagesExport");
    QString path;
    int format = -1;
    for (;;) {
        QString selected;
        path = FileDialog::getSaveFileName(kind, this, tr("IDS_SEL_EXPORT_MMS_PATH"), start,
            filters.join(QStringLiteral(";;")), &selected, QFileDialog::Options());
        if (path.isEmpty())
            return;
        // A filter text not in the list gives -1, which matches no format and ends in the error
        // below.
        format = filters.indexOf(selected);
        const QFileInfo info(path);
        // Example: "report" typed under the CSV filter becomes "report.csv". A name with any
        // suffix, such as "report.dat", is kept as typed.
        if (format == ExportMessagesThread::TXT || format == ExportMessagesThread::CSV) {
            if (!info.suffix().isEmpty())
                break;
            // The dialog asked about the name as typed; the file written is the one with the
            // suffix, which must not be replaced without the same question.
            path += format == ExportMessagesThread::TXT ? QStringLiteral(".txt") : QStringLiteral(".csv");
            const QFileInfo target(path);
            // A symlink whose target is missing is also treated as an existing file, because
            // exists() follows links.
            if ((!target.exists() && !target.isSymLink())
                || Tips::question(tr("IDS_CONFIRM_REPLACE_FILE_%1").arg(target.fileName())))
                break;
            // No: back to the dialog, as its own question does.
            start = path;
            continue;
        }
        if (format == ExportMessagesThread::PDF || format == ExportMessagesThread::HTML) {
            // PDF and HTML exports go to a folder-like name. For example, out.v2.html becomes
            // out-html, since baseName drops everything from the first dot.
            if (!info.suffix().isEmpty())
                path = QDir(info.path()).filePath(info.baseName());
            path += format == ExportMessagesThread::PDF ? QStringLiteral("-pdf") : QStringLiteral("-html");
            break;
        }
        Tips::error(tr("unknown export format."));
        return;
    }
    ProgressForm form(QString(), this);
    ExportMessagesThread worker(list, path, ExportMessagesThread::FormatType(format), form, this);
    // The path is handed to rememberSaved only when runWorker reports success.
    if (form.runWorker(worker))
        FileDialog::rememberSaved(kind, path);
}

void SMSMainForm::printMMS(QList<_MsgMessage *> list)
{
    MMSPrinter printer(this);
    printer.printMMS(list);
}

// Null on device pages, and also when the reader is missing or is not an IOS6MessageDb.
// dynamic_cast yields null for a null pointer.
IOS6MessageDb *SMSMainForm::localArchive() const
{
    if (!node || node->type != ITEMNODE_LOCALDB)
        return nullptr;
    return dynamic_cast<IOS6MessageDb *>(msgDb.data());
}

// Without an archive nothing is deleted and the result is false, so device pages never delete.
// localDbChanged follows only a successful run.
bool SMSMainForm::deleteFromArchive(const QList<_MsgMessage *> &list)
{
    IOS6MessageDb *archive = localArchive();
    if (!archive)
        return false;
    ProgressForm form(QString(), this);
    DeleteMMSThread worker(archive->rootDir, list, form, this);
    // A deletion that failed is rolled back: nothing to count again.
    const bool deleted = form.runWorker(worker);
    if (deleted)
        emit localDbChanged();
    return deleted;
}

// Callers run clearShowSMS first, because the views may still point at the records deleted here.
void SMSMainForm::forgetMessages(const QList<_MsgMessage *> &list)
{
    const QSet<_MsgMessage *> gone(list.cbegin(), list.cend());
    // A message joined to two conversations is listed by both: each must let go of it, not only
    // the one it names as its own.
    for (_MsgChat *chat : qAsConst(msgData.p()->chats)) {
        for (auto it = chat->_messages.begin(); it != chat->_messages.end();)
            it = gone.contains(it.value()) ? chat->_messages.erase(it) : std::next(it);
    }
    // The set removes duplicates, so a message named twice in the list is deleted once. The map
    // entry is erased only when it points at this very record.
    for (_MsgMessage *message : gone) {
        const auto it = msgData.p()->messages.find(message->rowid);
        if (it != msgData.p()->messages.end() && it.value() == message)
            msgData.p()->messages.erase(it);
        delete message;
    }
}

// Order: confirm, delete in the archive, clear the views, free the records. A refused or failed
// deletion leaves the page untouched.
void SMSMainForm::miDelMMS()
{
    const QList<_MsgMessage *> list = getSMSSelections();
    if (list.isEmpty())
        return;
    if (!Tips::question(tr("IDS_CONFIRM_DEL_SEL_MMS")))
        return;
    if (!deleteFromArchive(list))
        return;
    clearShowSMS();
    forgetMessages(list);
    const QModelIndex current = ui->listHandle->currentIndex();
    if (current.isValid() && current.internalPointer()) {
        const auto *row = static_cast<AbsTreeItemModel::_ItemNode *>(current.internalPointer());
        // Selected again once the event loop runs, the conversation shows what is left of it.
        ui->listHandle->setCurrentIndex(QModelIndex());
        // The row's index is looked up now, while the row node is still alive.
        QMetaObject::invokeMethod(ui->listHandle, "setCurrentIndex", Qt::QueuedConnection,
            Q_ARG(QModelIndex, handleModel.indexOfItemNode(row)));
    } else {
        // With no current conversation, the list shows every message that is left.
        showSMS(msgData.messages(), nullptr);
    }
}

// Deletes every message the message list shows as the current conversation's. It then frees that
// conversation's chats and removes its row. An empty current index ends it after the question,
// without deleting.
void SMSMainForm::miDelHandle()
{
    if (!Tips::question(tr("IDS_CONFIRM_DEL_HANDEL_MMS")))
        return;
    const QModelIndex current = ui->listHandle->currentIndex();
    auto *row
        = current.isValid() ? static_cast<AbsTreeItemModel::_ItemNode *>(current.internalPointer()) : nullptr;
    if (!row)
        return;
    const QList<_MsgMessage *> list = smsModel.messages;
    if (!deleteFromArchive(list))
        return;
    clearShowSMS();
    forgetMessages(list);
    // The current index is cleared before the row and its chats are freed, so the view holds no
    // pointer to them.
    ui->listHandle->setCurrentIndex(QModelIndex());
    // mergeOf gives every chat joined under the row. Each is taken out of msgData by rowid and
    // deleted.
    for (_MsgChat *chat : ItemModelSMSHandle::mergeOf(row).chats) {
        msgData.p()->chats.remove(chat->rowid);
        delete chat;
    }
    handleModel.removeNode(row);
    showSMS(msgData.messages(), nullptr);
}

// Tries the narrowest choice first: selected messages, then the selected conversation. Only with
// neither does it offer to empty the whole local archive.
void SMSMainForm::miToolbarDel()
{
    if (hasSelectedRow(ui->treeViewSMS)) {
        miDelMMS();
        return;
    }
    if (hasSelectedRow(ui->listHandle)) {
        miDelHandle();
        return;
    }
    IOS6MessageDb *archive = localArchive();
    if (!archive || !Tips::question(tr("IDS_DELETE_ALL_MMS")))
        return;
    try {
        // The archive is emptied first, as any change of it: another program's lock refuses it, and
        // then nothing of the folder is touched.
        archive->close();
        ArchiveFile::emptyDatabaseThrow(archive->dbPath);
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
        return;
    }
    // Then its attachment files, all but the archive, which keeps its place emptied, and the files
    // SQLite keeps beside it; the local database's other archives stay.
    QStringList kept { archive->dbPath };
    // The files named by DbCompanions::kSuffixes next to the database are spared as well.
    for (const char *suffix : DbCompanions::kSuffixes)
        kept << archive->dbPath + QLatin1String(suffix);
    QString failure;
    try {
        // Even when this fails, localDbChanged is emitted, because the database itself was already
        // emptied.
        g_delDirCascadeThrow(archive->fileRelayDir.absolutePath(), kept);
    } catch (const std::exception &e) {
        failure = g_errorText(e);
    }
    emit localDbChanged();
    if (failure.isEmpty())
        Tips::info(tr("IDS_DELETE_ALL_MMS_SUC"));
    else
        Tips::error(failure);
    // Both lists are emptied whether or not the attachment files all went.
    handleModel.loadHandles({});
    clearShowSMS();
}
