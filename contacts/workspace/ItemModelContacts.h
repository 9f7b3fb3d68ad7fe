#pragma once

#include "contacts/Contact.h"
#include "shell/AbsTreeItemModel.h"

#include <QList>
#include <QPixmap>

// The contact list of the contacts page: one row per contact, four columns (name, preferred
// phone, first e-mail address, first postal address). Each row holds its own copy of the contact.
class ItemModelContacts : public AbsTreeItemModel {
    Q_OBJECT
public:
    class _ContactsItemNode : public AbsTreeItemModel::_ItemNode {
    public:
        explicit _ContactsItemNode(const pim::_Contact &contact, _ItemNode *parent = nullptr);
        ~_ContactsItemNode() override;

        pim::_Contact contact;
        // The small photo of the name column, decoded on first paint and kept, so that scrolling
        // a long list does not decode every photo again.
        mutable QPixmap icon;
        mutable bool iconReady = false;
    };

    explicit ItemModelContacts(QObject *parent = nullptr);
    ~ItemModelContacts() override;

    // Replaces every row by one per contact, sorted by full name; keeps the sorted list.
    void loadContacts(QList<pim::_Contact> contacts);
    // Appends one row at the end, unsorted; `loadedContacts` does not change.
    _ContactsItemNode *insertContact(const pim::_Contact &contact);
    // Puts an edited contact into its row: the cached icon is dropped, so a new photo shows at
    // once, and the views are told the whole row changed.
    void updateContact(_ContactsItemNode *node, const pim::_Contact &contact);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The text of a column for a contact; empty when the contact has nothing for it. A contact
    // without a full name shows its first company in the name column, so company cards are not
    // blank rows (the stored name stays empty).
    static QString columnText(const pim::_Contact &contact, int column);
    // The photo of a contact as the list shows it: 18 pixels wide, the placeholder when the
    // contact has no photo or its bytes are no JPEG or PNG image.
    static QPixmap listIcon(const pim::_Contact &contact);

    // The list given to the last loadContacts, sorted by name.
    QList<pim::_Contact> loadedContacts;
};

// Names compared by their UTF-16 code units, without locale (upper case before lower case).
bool compareContactsWithNameLess(const pim::_Contact &a, const pim::_Contact &b);
