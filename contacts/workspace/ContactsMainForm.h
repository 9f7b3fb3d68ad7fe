#pragma once

#include "contacts/Contact.h"
#include "contacts/workspace/ItemModelContacts.h"
#include "shell/AbsMainForm.h"

#include <QItemSelection>
#include <QSharedPointer>

class ContactDisplayer;
class IOSDevice;
class LocalContactsDb;
class MyTreeView;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QSplitter;
class QToolButton;
class QVBoxLayout;
class _RootDeviceItemNode;

class Ui_ContactsMainForm {
public:
    void setupUi(QWidget *form);
    void retranslateUi(QWidget *form);

    QVBoxLayout *verticalLayout_2 = nullptr;
    QSplitter *splitter = nullptr;
    QWidget *widget_2 = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QWidget *widget = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QLineEdit *txtKeyword = nullptr;
    QToolButton *btnSearch = nullptr;
    MyTreeView *treeContacts = nullptr;
    QLabel *lbCount = nullptr;
    ContactDisplayer *wdContactInfo = nullptr;
};

// The contacts page (node type 7) of a local database, a device folder or a connected device: the
// counted, searchable list of the archive's contacts and the view of the chosen one. A connected
// device's contacts are downloaded into its cache once per connection.
class ContactsMainForm : public AbsMainForm {
    Q_OBJECT
public:
    ContactsMainForm(
        AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root, QWidget *parent = nullptr);
    ~ContactsMainForm() override;

    QList<QAction *> toolbarActions() override;

    void loadContacts();
    QList<pim::_Contact> getSelections() const;

    // The page's device: null on a local database.
    QSharedPointer<IOSDevice> device() const;
    // A connected device other than the page's own is in the tree, so a transfer has a target.
    bool hasTransferTarget() const;

    LocalContactsDb *archive() const { return db; }
    ItemModelContacts *itemModel() { return &model; }
    MyTreeView *view() const;
    QLabel *countLabel() const;
    QLineEdit *keywordEdit() const;
    ContactDisplayer *contactView() const;
    // The context menu's entries as they would be shown now (the menu itself runs modally).
    QList<QAction *> contextActions();

signals:
    void backupFinished(QString dbName);

public slots:
    void onContactsTreeItemSelected(const QItemSelection &selected, const QItemSelection &deselected);
    void onContactsTreeItemDoubleClicked(const QModelIndex &index);
    void onBtnSearchPressed();
    void contextMenu();
    void miBackup();
    void miToolbarBackup();
    void miExport();
    void miToolbarExport();
    void miPrint();
    void miToolbarPrint();
    void miAdd();
    void miEdit();
    void miImport();
    void miDelete();
    void miToolbarDelete();
    void miI2I();
    void miToolbarI2I();
    void miDB2I();
    void miToolbarDB2I();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Edits the contact of a row in place (the page actions fill this in).
    void editContact(ItemModelContacts::_ContactsItemNode *node);
    // Makes the row of the contact stored under `id` current and shows it, when a row holds it.
    void showRowOf(quint64 id);
    // The selected contacts, or with none selected those the list was last loaded with.
    QList<pim::_Contact> selectedOrLoaded() const;
    // A device on the line, not a device folder kept in the data folder.
    bool isConnectedDevice() const;
    // A device folder is read through a copy of its archive, so that reading never writes into
    // it; a change the user made on the page is put back into the folder whole.
    void putBackIntoFolder();
    void backupContacts(const QList<pim::_Contact> &contacts);
    void exportContacts(const QList<pim::_Contact> &contacts);
    void printContacts(const QList<pim::_Contact> &contacts);
    void transfer2IOS(const QList<pim::_Contact> &contacts);
    // Deletes the contacts on the connected device inside the archive's open transaction; true
    // when the device accepted it.
    bool sendDeletions(const QList<pim::_Contact> &contacts);
    void downloadFromDevice();
    static bool matches(const pim::_Contact &contact, const QString &keyword);

    struct Entry {
        const char *icon;
        const char *text;
        void (ContactsMainForm::*slot)();
        bool enabled;
    };
    QList<Entry> menuEntries() const;
    QList<Entry> toolbarEntries() const;

    Ui_ContactsMainForm *ui;
    AbsTreeItemModel::_ItemNode *owner;
    _RootDeviceItemNode *root;
    LocalContactsDb *db = nullptr;
    ItemModelContacts model;
    // The last read of the archive failed (another program's lock outlasted the wait, a damaged
    // file): the list may lack what the archive holds, so the next change reads it again whole
    // rather than adding to the list.
    bool listStale = false;
};
