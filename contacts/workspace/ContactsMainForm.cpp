/*
 * Builds the contacts page and answers its list, search and menu events. setupUi lays out a
 * horizontal splitter: the keyword row, contact list and count label on the left, the contact view
 * on the right. The constructor wires the list and search controls to the page's slots and opens
 * the archive that fits the owner node. loadContacts moves the archive's contacts into the model,
 * and a failed read marks the list stale. Menu and toolbar actions are built from entry tables,
 * whose enabled flags depend on the owner type and on whether a transfer target exists.
 */
#include "ContactsMainForm.h"

#include "contacts/IOSLoadContactsThread.h"
#include "contacts/LocalContactsDb.h"
#include "contacts/workspace/ContactDisplayer.h"
#include "device/DeviceNodes.h"
#include "device/IOSDevice.h"
#include "foundation/ErrorText.h"
#include "foundation/LocalCopy.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/StyleSheet.h"
#include "shell/Tips.h"

#include <QCursor>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QResizeEvent>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

// Builds the whole widget tree under form and names each object, then calls retranslateUi and
// connectSlotsByName last, once every child exists and carries its name.
void Ui_ContactsMainForm::setupUi(QWidget *form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("ContactsMainForm"));
    // A starting size only; the splitter and the page's resizeEvent set the real proportions.
    form->resize(1000, 600);
    verticalLayout_2 = new QVBoxLayout(form);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    splitter = new QSplitter(form);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->setOrientation(Qt::Horizontal);
    splitter->setHandleWidth(2);
    splitter->setChildrenCollapsible(false);
    // The left pane stacks the keyword row, the list and the count label with no spacing or
    // margins, so they sit flush against each other.
    widget_2 = new QWidget(splitter);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    verticalLayout = new QVBoxLayout(widget_2);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    widget = new QWidget(widget_2);
    widget->setObjectName(QStringLiteral("widget"));
    // A fixed vertical policy keeps the keyword row at its hinted height, so the list below takes
    // all the extra height.
    widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    horizontalLayout = new QHBoxLayout(widget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    txtKeyword = new QLineEdit(widget);
    txtKeyword->setObjectName(QStringLiteral("txtKeyword"));
    horizontalLayout->addWidget(txtKeyword);
    btnSearch = new QToolButton(widget);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    btnSearch->setIcon(QIcon(QStringLiteral(":/res/search.png")));
    horizontalLayout->addWidget(btnSearch);
    verticalLayout->addWidget(widget);
    treeContacts = new MyTreeView(widget_2);
    treeContacts->setObjectName(QStringLiteral("treeContacts"));
    treeContacts->setStyleSheet(QString());
    // Extended selection lets the user pick several rows, which getSelections then returns
    // together.
    treeContacts->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeContacts->setIndentation(0);
    verticalLayout->addWidget(treeContacts);
    lbCount = new QLabel(widget_2);
    lbCount->setObjectName(QStringLiteral("lbCount"));
    lbCount->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    lbCount->setMinimumSize(25, 25);
    lbCount->setSizeIncrement(25, 25);
    lbCount->setStyleSheet(QString());
    lbCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbCount->setTextFormat(Qt::PlainText);
    verticalLayout->addWidget(lbCount);
    splitter->addWidget(widget_2);
    // The second splitter pane shows whichever contact the list selection or a search picks.
    wdContactInfo = new ContactDisplayer(splitter);
    wdContactInfo->setObjectName(QStringLiteral("wdContactInfo"));
    wdContactInfo->setStyleSheet(QStringLiteral("background-color:#F1F5FB;\nborder:none;"));
    splitter->addWidget(wdContactInfo);
    verticalLayout_2->addWidget(splitter);
    retranslateUi(form);
    QMetaObject::connectSlotsByName(form);
}

void Ui_ContactsMainForm::retranslateUi(QWidget *form)
{
    form->setWindowTitle(QCoreApplication::translate("ContactsMainForm", "Form"));
    btnSearch->setText(QStringLiteral("..."));
    // The count starts at zero; the constructor's lambda rewrites it from the model's row count,
    // using the same translation key.
    lbCount->setText(QCoreApplication::translate("ContactsMainForm", "Total:%1").arg(0));
}

ContactsMainForm::ContactsMainForm(
    AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root, QWidget *parent)
    : AbsMainForm(parent)
    , ui(new Ui_ContactsMainForm)
    , owner(owner)
    , root(root)
{
    // The widgets must exist before the model is attached and the signals below are connected.
    ui->setupUi(this);
    setStyleSheet(getStyleSheet());
    // The model is a member, so it lives exactly as long as the view that shows it.
    ui->treeContacts->setModel(&model);
    connect(ui->treeContacts, &MyTreeView::onSelectionChanged, this,
        &ContactsMainForm::onContactsTreeItemSelected);
    connect(ui->treeContacts, &QAbstractItemView::doubleClicked, this,
        &ContactsMainForm::onContactsTreeItemDoubleClicked);
    connect(ui->btnSearch, &QToolButton::pressed, this, &ContactsMainForm::onBtnSearchPressed);
    connect(ui->txtKeyword, &QLineEdit::returnPressed, this, &ContactsMainForm::onBtnSearchPressed);
    connect(ui->treeContacts, &MyTreeView::createContextMenu, this, &ContactsMainForm::contextMenu);
    // The count says how many rows the list shows, whatever changed them.
    const auto count = [this] { ui->lbCount->setText(tr("Total:%1").arg(model.rowCount())); };
    // A reset, an insert and a remove all refresh the count, so every path that changes the rows
    // keeps the label right.
    connect(&model, &QAbstractItemModel::modelReset, this, count);
    connect(&model, &QAbstractItemModel::rowsInserted, this, count);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, count);

    const QString name = QStringLiteral("contacts.db");
    // A local database node keeps its archive in the node's own directory and merges with the
    // local-database rule.
    if (owner && owner->type == ITEMNODE_LOCALDB) {
        db = new LocalContactsDb(static_cast<_LocalDbItemNode *>(owner)->dir.filePath(name),
            QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
    } else if (const QSharedPointer<IOSDevice> dev = device()) {
        // A device folder is read through the copy at archivePath; putBackIntoFolder later writes
        // changes back whole.
        if (!dev->virtualFolder.isEmpty()) {
            db = new LocalContactsDb(devicenodes::archivePath(owner, name),
                QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
        } else {
            // A connected device keeps its archive in its cache and merges with the device rule.
            // contactsTime is set only by a successful download, so the download runs until one
            // succeeds.
            Tips::info(RichText(tr("IDS_BEFORE_LOAD_IOS_CONTACTS_TIPS")));
            db = new LocalContactsDb(dev->cacheDir().filePath(name),
                QSharedPointer<AbsContactCombineRule>(new IOSContactCombineRule));
            if (!dev->contactsTime.isValid())
                downloadFromDevice();
        }
    }
    // When no branch opened an archive, db stays null and loadContacts returns at once, leaving
    // the list empty.
    loadContacts();
}

ContactsMainForm::~ContactsMainForm()
{
    // The archive is closed before it is deleted; a page without an archive deletes only its ui.
    if (db) {
        db->close();
        delete db;
    }
    delete ui;
}

QSharedPointer<IOSDevice> ContactsMainForm::device() const
{
    return devicenodes::deviceOf(owner);
}

void ContactsMainForm::putBackIntoFolder()
{
    const QSharedPointer<IOSDevice> dev = device();
    // Only a device folder has an archive copy to put back; a local database or connected device
    // returns here.
    if (!db || !dev || dev->virtualFolder.isEmpty())
        return;
    // Closed first, so that the copy holds every change in its main file and no log is left to
    // pair with it; the archive reopens on its next use.
    db->close();
    try {
        // If the copy throws, the error is shown and the archive stays closed until its next use
        // reopens it.
        copyLocalDbWithCompanions(db->path, QDir(dev->virtualFolder).filePath(QStringLiteral("contacts.db")));
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
}

void ContactsMainForm::downloadFromDevice()
{
    const QSharedPointer<IOSDevice> dev = device();
    // Only called from the constructor's connected-device branch, where both dev and db are set.
    bool succeeded = false;
    {
        // The inner scope ends the worker and the progress form before the time is stamped below.
        ProgressForm form(QString(), this);
        IOSLoadContactsThread worker(dev, *db, form, this);
        succeeded = form.runWorker(worker);
    }
    // A failed or cancelled download leaves the time unset, so the next page downloads again.
    if (succeeded)
        dev->contactsTime = QDateTime::currentDateTime();
}

MyTreeView *ContactsMainForm::view() const
{
    return ui->treeContacts;
}

QLabel *ContactsMainForm::countLabel() const
{
    return ui->lbCount;
}

QLineEdit *ContactsMainForm::keywordEdit() const
{
    return ui->txtKeyword;
}

ContactDisplayer *ContactsMainForm::contactView() const
{
    return ui->wdContactInfo;
}

void ContactsMainForm::loadContacts()
{
    // A null archive leaves the list and listStale as they are.
    if (!db)
        return;
    try {
        // Read first, so that a throw leaves the current list and the view untouched and only
        // marks the list stale.
        QList<pim::_Contact> contacts = db->contacts();
        ui->wdContactInfo->clear();
        model.loadContacts(std::move(contacts));
        listStale = false;
    } catch (const std::exception &e) {
        listStale = true;
        Tips::error(g_errorText(e));
    }
}

void ContactsMainForm::showRowOf(quint64 id)
{
    // A linear scan over the model's rows. When no row holds the id, the current row and the view
    // stay as they were.
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        auto *node = static_cast<ItemModelContacts::_ContactsItemNode *>(index.internalPointer());
        if (node && node->contact.id == id) {
            ui->treeContacts->setCurrentIndex(index);
            ui->wdContactInfo->showContact(&node->contact);
            return;
        }
    }
}

QList<pim::_Contact> ContactsMainForm::getSelections() const
{
    QList<pim::_Contact> contacts;
    // Before a model is attached the view has no selection model, so the result is empty.
    if (!ui->treeContacts->selectionModel())
        return contacts;
    // One index per selected row in column 0, so a row counts once whatever its number of columns.
    // Contacts are returned by value.
    for (const QModelIndex &index : ui->treeContacts->selectionModel()->selectedRows(0)) {
        const auto *node = static_cast<const ItemModelContacts::_ContactsItemNode *>(index.internalPointer());
        if (node)
            contacts << node->contact;
    }
    return contacts;
}

void ContactsMainForm::onContactsTreeItemSelected(const QItemSelection &selected, const QItemSelection &)
{
    // Only the first newly selected index drives the view. A change that selects nothing new
    // clears it, even if other rows are still selected.
    const QModelIndexList indexes = selected.indexes();
    const auto *node = indexes.isEmpty()
        ? nullptr
        : static_cast<const ItemModelContacts::_ContactsItemNode *>(indexes.first().internalPointer());
    if (!node)
        ui->wdContactInfo->clear();
    else
        ui->wdContactInfo->showContact(&node->contact);
}

void ContactsMainForm::onContactsTreeItemDoubleClicked(const QModelIndex &index)
{
    auto *node = static_cast<ItemModelContacts::_ContactsItemNode *>(index.internalPointer());
    if (node)
        editContact(node);
}

void ContactsMainForm::miEdit()
{
    const QModelIndex current = ui->treeContacts->currentIndex();
    if (!current.isValid())
        return;
    auto *node = static_cast<ItemModelContacts::_ContactsItemNode *>(current.internalPointer());
    if (node)
        editContact(node);
}

bool ContactsMainForm::matches(const pim::_Contact &contact, const QString &keyword)
{
    // All tests ignore case: the full name first, then the data1 value of each listed entity type,
    // then an organization's data1, data4 and data5. For example, "ann" matches a full name
    // "Joanna". A type the contact lacks yields an empty list and is skipped.
    if (contact.fullName.contains(keyword, Qt::CaseInsensitive))
        return true;
    for (int type : { pim::ENTITY_PHONE, pim::ENTITY_EMAIL, pim::ENTITY_NICKNAME, pim::ENTITY_IM,
             pim::ENTITY_NOTE, pim::ENTITY_RELATION, pim::ENTITY_ADDRESS, pim::ENTITY_URL }) {
        for (const pim::Entity &entity : contact.entities.value(type))
            if (entity.values.value(QStringLiteral("data1"))
                    .toString()
                    .contains(keyword, Qt::CaseInsensitive))
                return true;
    }
    for (const pim::Entity &org : contact.entities.value(pim::ENTITY_ORG))
        for (const char *key : { "data1", "data4", "data5" })
            if (org.values.value(QLatin1String(key)).toString().contains(keyword, Qt::CaseInsensitive))
                return true;
    return false;
}

void ContactsMainForm::onBtnSearchPressed()
{
    // Surrounding blanks are dropped, and an empty keyword does nothing.
    const QString keyword = ui->txtKeyword->text().trimmed();
    if (keyword.isEmpty())
        return;
    const int rows = model.rowCount();
    const QModelIndex current = ui->treeContacts->currentIndex();
    // With 5 rows and row 3 current, start is 4 and the loop visits rows 4, 0, 1, 2, 3. With no
    // rows the loop never runs, so the modulo never divides by zero, and the not-found tip is
    // shown.
    const int start = current.isValid() ? current.row() + 1 : 0;
    // From the row after the current one to the end, then round from the top, so that the
    // current row is tested last and a second press finds the next match.
    for (int step = 0; step < rows; ++step) {
        const int row = (start + step) % rows;
        const QModelIndex index = model.index(row, 0);
        const auto *node = static_cast<const ItemModelContacts::_ContactsItemNode *>(index.internalPointer());
        if (node && matches(node->contact, keyword)) {
            // The row's index is rebuilt from the node, so the search result becomes the current
            // row.
            ui->treeContacts->setCurrentIndex(model.indexOfItemNode(node));
            return;
        }
    }
    Tips::info(tr("IDS_CAN_NOT_FOUNDCONTACT_KEYWORD_%0").arg(keyword));
}

bool ContactsMainForm::hasTransferTarget() const
{
    // Without a root node there is nothing to transfer to.
    return root && !devicenodes::transferTargets(root, owner).isEmpty();
}

QList<ContactsMainForm::Entry> ContactsMainForm::menuEntries() const
{
    QList<Entry> entries;
    // Any other owner type gets no entries, so neither a menu nor a toolbar.
    if (!owner || (owner->type != ITEMNODE_LOCALDB && owner->type != ITEMNODE_IOS_DEVICE))
        return entries;
    const bool target = hasTransferTarget();
    if (owner->type == ITEMNODE_LOCALDB) {
        // Transfer entries are enabled only when another device can receive them; every other
        // entry is always enabled.
        entries << Entry { ":res/db2i.png", QT_TR_NOOP("IDS_MI_TRANSFER_DB2I"), &ContactsMainForm::miDB2I,
            target };
    } else {
        entries << Entry { ":res/save-to-database.png", QT_TR_NOOP("IDS_MI_BACKUP_CONTACTS"),
            &ContactsMainForm::miBackup, true }
                << Entry { ":res/i2i.png", QT_TR_NOOP("IDS_MI_TRANSFER_I2I"), &ContactsMainForm::miI2I,
                       target };
    }
    // These entries are the same for a local database and a device.
    entries << Entry { ":res/mi_export-sms.png", QT_TR_NOOP("IDS_MI_EXPORT_CONTACTS"),
        &ContactsMainForm::miExport, true }
            << Entry { ":res/mi_print.png", QT_TR_NOOP("IDS_MI_PRINT"), &ContactsMainForm::miPrint, true }
            << Entry { ":res/edit.png", QT_TR_NOOP("IDS_MI_EDIT"), &ContactsMainForm::miEdit, true }
            << Entry { ":res/mi_delete.png", QT_TR_NOOP("IDS_MI_DELETE"), &ContactsMainForm::miDelete, true };
    return entries;
}

QList<ContactsMainForm::Entry> ContactsMainForm::toolbarEntries() const
{
    QList<Entry> entries;
    if (!owner || (owner->type != ITEMNODE_LOCALDB && owner->type != ITEMNODE_IOS_DEVICE))
        return entries;
    const bool target = hasTransferTarget();
    if (owner->type == ITEMNODE_LOCALDB) {
        entries << Entry { ":res/db2i.png", QT_TR_NOOP("IDS_MI_TOOLBAR_TRANSFER_DB2I"),
            &ContactsMainForm::miToolbarDB2I, target };
    } else {
        entries << Entry { ":res/save-to-database.png", QT_TR_NOOP("IDS_MI_TOOLBAR_BACKUP_CONTACTS"),
            &ContactsMainForm::miToolbarBackup, true }
                << Entry { ":res/i2i.png", QT_TR_NOOP("IDS_MI_TOOLBAR_TRANSFER_I2I"),
                       &ContactsMainForm::miToolbarI2I, target };
    }
    // The toolbar also has new and import entries, which the context menu does not.
    entries << Entry { ":res/mi_export-sms.png", QT_TR_NOOP("IDS_MI_TOOLBAR_EXPORT_CONTACTS"),
        &ContactsMainForm::miToolbarExport, true }
            << Entry { ":res/mi_print.png", QT_TR_NOOP("IDS_MI_TOOLBAR_PRINT_CONTACTS"),
                   &ContactsMainForm::miToolbarPrint, true }
            << Entry { ":res/new_ct.png", QT_TR_NOOP("IDS_MI_NEW_CONTACT"), &ContactsMainForm::miAdd, true }
            << Entry { ":res/import.png", QT_TR_NOOP("IDS_MI_IMPORT"), &ContactsMainForm::miImport, true }
            << Entry { ":res/mi_delete.png", QT_TR_NOOP("IDS_MI_TOOLBAR_DELETE_CONTACTS"),
                   &ContactsMainForm::miToolbarDelete, true };
    return entries;
}

QList<QAction *> ContactsMainForm::contextActions()
{
    QList<QAction *> actions;
    for (const Entry &entry : menuEntries()) {
        // The texts were only marked with QT_TR_NOOP; they are translated here at run time in this
        // class's context.
        auto *action = new QAction(QIcon(QString::fromLatin1(entry.icon)), tr(entry.text), this);
        action->setShortcut(QKeySequence());
        action->setEnabled(entry.enabled);
        // Each entry's member-function pointer becomes the slot of its action.
        connect(action, &QAction::triggered, this, entry.slot);
        actions << action;
    }
    return actions;
}

void ContactsMainForm::contextMenu()
{
    // The menu acts on the selection, so it opens only when rows are selected.
    if (!ui->treeContacts->selectionModel() || !ui->treeContacts->selectionModel()->hasSelection())
        return;
    const QList<QAction *> actions = contextActions();
    if (actions.isEmpty())
        return;
    QMenu menu(this);
    for (QAction *action : actions)
        menu.addAction(action);
    // exec blocks until the menu closes. The actions are parented to the page, so deleting them
    // afterwards stops each opening from leaving a new set behind.
    menu.exec(QCursor::pos());
    qDeleteAll(actions);
}

QList<QAction *> ContactsMainForm::toolbarActions()
{
    // The caller gets actions parented to the page; unlike the context menu's, nothing here
    // deletes them.
    QList<QAction *> actions;
    for (const Entry &entry : toolbarEntries()) {
        auto *action = new QAction(QIcon(QString::fromLatin1(entry.icon)), tr(entry.text), this);
        action->setEnabled(entry.enabled);
        connect(action, &QAction::triggered, this, entry.slot);
        actions << action;
    }
    return actions;
}

void ContactsMainForm::resizeEvent(QResizeEvent *event)
{
    // The splitter gets 60/40 of the width, and the list's columns share the left part less 23
    // pixels. At width 1000: panes 600 and 400, list 577, column 0 is 230 and columns 1 to 3 are
    // 115 each.
    const int width = event->size().width();
    ui->splitter->setSizes({ int(width * 0.6), int(width * 0.4) });
    const int list = int(width * 0.6 - 23);
    QHeaderView *header = ui->treeContacts->header();
    header->resizeSection(0, int(list * 0.4));
    for (int column = 1; column < 4; ++column)
        header->resizeSection(column, int(list * 0.2));
}
