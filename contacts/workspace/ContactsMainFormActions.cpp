/*
 * Implements the contacts page's commands: backup into a local database, export to a file,
 * printing, transfer to a device, import, delete, add and edit. Each menu action works on the
 * selected rows. Most toolbar actions fall back to every loaded contact when no row is selected,
 * through selectedOrLoaded. Long jobs run as worker threads inside a ProgressForm, and the result
 * of runWorker decides what comes next. Edits to the page's database run between beginEdit and
 * endEdit, or are rolled back on an exception, and are then followed by putBackIntoFolder,
 * loadContacts and localDbChanged. When the page shows a connected device, the same changes are
 * sent to it, and a failed send clears that device's contactsTime.
 */
#include "ContactsMainForm.h"
#include "contacts/BackupContactsThread.h"
#include "contacts/IOSLoadContactsThread.h"
#include "contacts/IOSRestoreContactsThread.h"
#include "contacts/IOSSendChangesThread.h"
#include "contacts/ImportContactsToLocalThread.h"
#include "contacts/LocalContactsDb.h"
#include "contacts/formats/ExportToFileThread.h"
#include "contacts/workspace/ContactDisplayer.h"
#include "contacts/workspace/ContactsPrinter.h"
#include "contacts/workspace/EditContactForm.h"
#include "device/DeviceNodes.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "shell/DataSourceSelForm.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"

#include <QDateTime>

// The actions of the contacts page's menu and tool bar: saving into a local database, export,
// printing, adding, editing, importing, deleting and the transfers to a device.

QList<pim::_Contact> ContactsMainForm::selectedOrLoaded() const
{
    // The selection model can be null, so it is tested first. Rows are counted in column 0 only,
    // so each selected row counts once. With no row selected, the result is the whole of
    // model.loadedContacts.
    if (ui->treeContacts->selectionModel() && !ui->treeContacts->selectionModel()->selectedRows(0).isEmpty())
        return getSelections();
    return model.loadedContacts;
}

bool ContactsMainForm::isConnectedDevice() const
{
    const QSharedPointer<IOSDevice> dev = device();
    // Only a device with an empty virtualFolder counts as connected. Only for such a device are
    // deletions, edits and imports also sent to the device.
    return dev && dev->virtualFolder.isEmpty();
}

void ContactsMainForm::miBackup()
{
    backupContacts(getSelections());
}

void ContactsMainForm::miToolbarBackup()
{
    backupContacts(selectedOrLoaded());
}

void ContactsMainForm::miExport()
{
    exportContacts(getSelections());
}

void ContactsMainForm::miToolbarExport()
{
    exportContacts(selectedOrLoaded());
}

void ContactsMainForm::miPrint()
{
    printContacts(getSelections());
}

void ContactsMainForm::miToolbarPrint()
{
    printContacts(selectedOrLoaded());
}

void ContactsMainForm::miI2I()
{
    transfer2IOS(getSelections());
}

void ContactsMainForm::miToolbarI2I()
{
    transfer2IOS(selectedOrLoaded());
}

// Runs the same transfer as miI2I; the two differ only in the menu entry that calls them.
void ContactsMainForm::miDB2I()
{
    transfer2IOS(getSelections());
}

void ContactsMainForm::miToolbarDB2I()
{
    transfer2IOS(selectedOrLoaded());
}

void ContactsMainForm::backupContacts(const QList<pim::_Contact> &contacts)
{
    QString name;
    // With no device the name stays empty, and only the "-backup" suffix is passed on.
    if (const QSharedPointer<IOSDevice> dev = device())
        name = dev->deviceName;
    // The lambda fills the folder that saveIntoLocalDb chooses and returns whether anything was
    // kept. backupFinished is emitted only when the returned string is not empty.
    const QString saved
        = saveIntoLocalDb(g_stripRefusedChars(name) + QStringLiteral("-backup"), [&](const QDir &folder) {
              LocalContactsDb target(folder.filePath(QStringLiteral("contacts.db")),
                  QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
              bool kept = false;
              {
                  // The scope destroys the form and the worker before target.close(), so the
                  // database is closed only after the worker is done with it.
                  ProgressForm form(tr("IDS_TITLE_BACKUPING_CONTACTS"), this);
                  BackupContactsThread worker(&target, contacts, &form, this);
                  form.runWorker(worker);
                  // Also after a cancel: the contacts merged before it stay.
                  kept = worker.committed();
              }
              target.close();
              return kept;
          });
    if (!saved.isEmpty())
        emit backupFinished(saved);
}

void ContactsMainForm::exportContacts(const QList<pim::_Contact> &contacts)
{
    // The dialog's chosen filter is looked up by its index in this table, so the order of the
    // filters and the order of the rows must match. The Word row writes HTML under a .doc name.
    struct Choice {
        const char *filter;
        ExportToFileThread::TYPE type;
        const char *suffix;
    };
    static const Choice choices[] = {
        { QT_TR_NOOP("VCard Files(*.vcf)"), ExportToFileThread::VCARD, ".vcf" },
        { QT_TR_NOOP("CSV Files(*.csv)"), ExportToFileThread::CSV, ".csv" },
        { QT_TR_NOOP("Text Files(*.txt)"), ExportToFileThread::TXT, ".txt" },
        { QT_TR_NOOP("HTML files(*.html)"), ExportToFileThread::HTML, ".html" },
        { QT_TR_NOOP("Word files(*.doc)"), ExportToFileThread::HTML, ".doc" },
        { QT_TR_NOOP("PDF files(*.pdf)"), ExportToFileThread::PDF, ".pdf" },
    };
    QStringList filters;
    for (const Choice &choice : choices)
        filters << tr(choice.filter);
    const QString start = QDir::home().filePath(
        QStringLiteral("contacts(%1)")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"))));
    QString chosenFilter;
    const QString kind = QStringLiteral("contactsExport");
    QString path = FileDialog::getSaveFileName(
        kind, this, QString(), start, filters.join(QStringLiteral(";;")), &chosenFilter);
    if (path.isEmpty())
        return;
    // A filter string that is not in the list gives -1, and then nothing is exported.
    const int index = filters.indexOf(chosenFilter);
    if (index < 0)
        return;
    // A suffix is added only when the typed name has none. For example, "list" with the CSV filter
    // becomes "list.csv", while "list.txt" with the CSV filter keeps its name and is still written
    // as CSV.
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1String(choices[index].suffix);
    ProgressForm form(tr("IDS_STARTING_EXPORT_CONTACTS_TO_FILE"), this);
    ExportToFileThread worker(contacts, choices[index].type, path, &form, this);
    // The path is remembered under the "contactsExport" kind only after the worker succeeds.
    if (form.runWorker(worker))
        FileDialog::rememberSaved(kind, path);
}

void ContactsMainForm::printContacts(const QList<pim::_Contact> &contacts)
{
    ContactsPrinter printer(this);
    printer.printContacts(contacts);
}

void ContactsMainForm::transfer2IOS(const QList<pim::_Contact> &contacts)
{
    if (!root)
        return;
    QList<DataSourceSelForm::_SelItem> items;
    // Each transfer target becomes a picker item that shows the device's name. The node pointer
    // rides along as the item's data, and execSel returns it.
    for (AbsTreeItemModel::_ItemNode *child : devicenodes::transferTargets(root, owner))
        items << DataSourceSelForm::_SelItem(
            QStringLiteral(":res/iphone.png"), devicenodes::deviceOf(child)->deviceName, child);
    DataSourceSelForm picker(this);
    // The pointer from execSel is cast back to a tree node to find its device. When
    // connectedTarget gives no device, nothing is transferred.
    const QSharedPointer<IOSDevice> target
        = devicenodes::connectedTarget(devicenodes::deviceOf(static_cast<AbsTreeItemModel::_ItemNode *>(
            picker.execSel(QCoreApplication::translate("QObject", "IDS_SEL_ONE_IOS_DEVICE"), items))));
    if (!target)
        return;

    // The target's own cache database is first filled from the device by the load worker. The
    // restore runs only when that load succeeded, so it always works against the device's current
    // contacts.
    LocalContactsDb cache(target->cacheDir().filePath(QStringLiteral("contacts.db")),
        QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
    bool loaded = false;
    {
        ProgressForm form(QString(), this);
        IOSLoadContactsThread worker(target, cache, form, this);
        loaded = form.runWorker(worker);
    }
    bool sent = false;
    if (loaded) {
        ProgressForm form(tr("IDS_TRANSFERING_CONTACTS_TO_IOS"), this);
        IOSRestoreContactsThread worker(target, cache, contacts, form, this);
        sent = form.runWorker(worker);
    }
    // Closed only after both scoped workers have been destroyed.
    cache.close();
    // The cache may now differ from the device (a batch the device refused, a download cut
    // short): the device's next contacts page downloads afresh.
    if (!sent)
        target->contactsTime = QDateTime();
}

void ContactsMainForm::miImport()
{
    // Index 0 of this list selects vCard and any other index selects CSV, so the order here sets
    // the format.
    const QStringList filters { tr("VCard Files(*.vcf)"), tr("CSV Files(*.csv)") };
    QString chosenFilter;
    const QString path = FileDialog::getOpenFileName(
        this, QString(), QDir::homePath(), filters.join(QStringLiteral(";;")), &chosenFilter);
    if (path.isEmpty())
        return;
    const int index = filters.indexOf(chosenFilter);
    if (index < 0)
        return;

    QList<pim::_Contact> contacts;
    int skipped = 0;
    {
        ProgressForm form(tr("IDS_LOADING_CONTACTS_FROM_FILE"));
        ImportContactsToLocalThread worker(path,
            index == 0 ? ImportContactsToLocalThread::VCARD : ImportContactsToLocalThread::CSV, &form, this);
        // A failed or cancelled read leaves the page and the database untouched.
        if (!form.runWorker(worker))
            return;
        contacts = worker.contacts();
        skipped = worker.skipped();
    }
    // This is reported even when nothing usable was read. For example, a file of three nameless
    // cards shows this note and then the warning below.
    if (skipped > 0)
        Tips::info(tr("IDS_IMPORT_SKIPPED_%1_NAMELESS").arg(skipped));
    if (contacts.isEmpty()) {
        Tips::warning(tr("IDS_FOUND_NO_CONTACTS_IN_THE_FILE"));
        return;
    }
    // On a connected device the imported contacts go to the device, with the page's database as
    // its cache. Otherwise they are merged into the local database.
    if (isConnectedDevice()) {
        const QSharedPointer<IOSDevice> dev = device();
        ProgressForm form(tr("IDS_TRANSFERING_CONTACTS_TO_IOS"), this);
        IOSRestoreContactsThread worker(dev, *db, contacts, form, this);
        if (!form.runWorker(worker))
            dev->contactsTime = QDateTime();
    } else {
        ProgressForm form(tr("IDS_TITLE_BACKUPING_CONTACTS"), this);
        BackupContactsThread worker(db, contacts, &form, this);
        if (form.runWorker(worker))
            putBackIntoFolder();
        // A batch that failed was rolled back: the page and the tree show what the file holds, and
        // reading it again would wait for the lock that refused it. A cancel keeps the contacts
        // merged before it.
        if (!worker.committed())
            return;
    }
    loadContacts();
    emit localDbChanged();
}

void ContactsMainForm::miDelete()
{
    // The selection is taken before the question, which is modal.
    const QList<pim::_Contact> contacts = getSelections();
    if (!Tips::question(tr("IDS_CONFIRM_DEL_SEL_CONTACTS")))
        return;
    try {
        // The local removals and the device deletions share one edit. If the device refuses,
        // endEdit(false) discards the removals, so the database keeps matching the device.
        db->beginEdit();
        for (const pim::_Contact &contact : contacts)
            db->removeContact(contact.id);
        if (isConnectedDevice() && !sendDeletions(contacts)) {
            db->endEdit(false);
            return;
        }
        db->endEdit(true);
    } catch (const std::exception &e) {
        db->rollbackQuietly();
        Tips::error(g_errorText(e));
        return;
    }
    putBackIntoFolder();
    loadContacts();
    emit localDbChanged();
    Tips::info(tr("IDS_REMOVE_CONTACTS_SUC"));
}

void ContactsMainForm::miToolbarDelete()
{
    if (ui->treeContacts->selectionModel()
        && !ui->treeContacts->selectionModel()->selectedRows(0).isEmpty()) {
        miDelete();
        return;
    }
    // With nothing selected, only a local database page can be emptied as a whole; a device page
    // needs a selection.
    if (!owner || owner->type != ITEMNODE_LOCALDB) {
        Tips::warning(tr("IDS_PLEASE_SEL_CONTACTS_TO_DELETE_FROM_DEVICE"));
        return;
    }
    if (!Tips::question(tr("IDS_CONFIRM_DEL_ALL_CONTACTS")))
        return;
    try {
        // Removes the whole database file rather than its rows one by one.
        db->deleteDbFile();
    } catch (const std::exception &e) {
        // The file stays as it was, and so does the list: reading it again would wait for the
        // lock that refused the deletion a second time.
        Tips::error(g_errorText(e));
        return;
    }
    emit localDbChanged();
    Tips::info(tr("IDS_DEL_ALL_CONTACTS_SUC"));
    loadContacts();
}

void ContactsMainForm::miAdd()
{
    editContact(nullptr);
}

void ContactsMainForm::editContact(ItemModelContacts::_ContactsItemNode *node)
{
    pim::_Contact added;
    // A new contact is built in a local value; an existing one is the row's own contact. A db is
    // passed only for a contact with id 0, so the duplicate-name check runs only when adding.
    pim::_Contact &contact = node ? node->contact : added;
    QList<EditContactForm::_ChangeData> changes;
    {
        EditContactForm dialog(&contact, contact.id == 0 ? db : nullptr, nullptr);
        // Only an accepted dialog goes on.
        if (dialog.exec() != 1)
            return;
        changes = dialog.getChanges(db->rule.data(), contact);
    }
    if (changes.isEmpty())
        return;

    // Taken before insertContactBase gives working an id.
    const bool isNew = contact.id == 0;
    pim::_Contact working = contact;
    try {
        db->beginEdit();
        // The new row needs its name before it is inserted, so the first added name change
        // supplies it.
        if (isNew) {
            for (const EditContactForm::_ChangeData &change : qAsConst(changes)) {
                if (change.type == pim::ENTITY_NAME && change.action == EditContactForm::ACTION_ADDED) {
                    working.fullName = change.entity.fullName();
                    break;
                }
            }
            // working.id is used to read the row back, so insertContactBase must set it.
            db->insertContactBase(working);
            working = db->contact(working.id);
        }
        // The entities get their row ids here; the device upload needs them to store the device's
        // identifiers.
        for (EditContactForm::_ChangeData &change : changes) {
            switch (change.action) {
            case EditContactForm::ACTION_ADDED:
                db->insertEntity(working.id, change.type, change.entity);
                break;
            case EditContactForm::ACTION_UPDATED:
                db->updateEntity(change.type, change.entity);
                break;
            case EditContactForm::ACTION_DELETED:
                db->removeEntity(change.entity.id);
                break;
            }
            // The list, the view, the files and the merge know a contact by the name of its row: a
            // name given to a contact that had none is its name as a changed one is. A name left
            // empty where there was none (a company card edited) keeps the name the row has.
            const bool renames = change.type == pim::ENTITY_NAME
                && (change.action == EditContactForm::ACTION_UPDATED
                    || (change.action == EditContactForm::ACTION_ADDED
                        && !change.entity.fullName().isEmpty()));
            if (renames && change.entity.fullName() != working.fullName) {
                working.fullName = change.entity.fullName();
                db->updateContactBase(working);
            }
        }
        if (isConnectedDevice()) {
            // Read again so that working carries the entities' new row ids for the upload.
            working = db->contact(working.id);
            const QSharedPointer<IOSDevice> dev = device();
            ProgressForm form(tr("IDS_SENGING_CHANGES_TO_IOS_DEVICE"), this);
            IOSSendChangesThread worker(&form, dev, db, &working, changes, {}, nullptr);
            // A failed upload discards every local change of this edit, makes the device download
            // afresh, and reloads the list from the unchanged database.
            if (!form.runWorker(worker)) {
                db->endEdit(false);
                dev->contactsTime = QDateTime();
                loadContacts();
                return;
            }
        }
        db->endEdit(true);
    } catch (const std::exception &e) {
        db->rollbackQuietly();
        Tips::error(g_errorText(e));
        return;
    }
    putBackIntoFolder();
    if (isNew)
        emit localDbChanged();
    // When the list is stale it is rebuilt instead of patched. The edited row is shown only if
    // that reload cleared the flag.
    if (listStale) {
        loadContacts();
        if (!listStale)
            showRowOf(working.id);
        return;
    }

    pim::_Contact stored;
    try {
        stored = db->contact(working.id);
    } catch (const std::exception &e) {
        // Saved, but not readable now: the list shows what the archive holds.
        Tips::error(g_errorText(e));
        loadContacts();
        return;
    }
    // A new contact gets a new row, which becomes the current one; an existing contact's row is
    // updated in place.
    if (isNew) {
        node = model.insertContact(stored);
        ui->treeContacts->setCurrentIndex(model.indexOfItemNode(node));
    } else {
        model.updateContact(node, stored);
    }
    // The view keeps a copy; the row's own contact is the one it shows.
    ui->wdContactInfo->showContact(&node->contact);
}

// Runs inside the caller's open edit. Returning false tells the caller to end that edit with
// endEdit(false).
bool ContactsMainForm::sendDeletions(const QList<pim::_Contact> &contacts)
{
    const QSharedPointer<IOSDevice> dev = device();
    ProgressForm form(tr("IDS_DELETING_CONTACTS_FROM_IOS"), this);
    IOSSendChangesThread worker(&form, dev, db, nullptr, {}, contacts, nullptr);
    if (form.runWorker(worker))
        return true;
    dev->contactsTime = QDateTime();
    return false;
}
