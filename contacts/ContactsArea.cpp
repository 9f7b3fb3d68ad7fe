/*
 * Registers the contacts area's counter and page with the application registry.
 */
#include "ContactsArea.h"

#include "LocalContactsDb.h"
#include "contacts/workspace/ContactsMainForm.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"

#include <QDir>

void registerContactsArea(AppRegistry &registry)
{
    // Each count opens its own archive at contacts.db in the given folder, using the
    // local-database combine rule, and returns its total.
    registry.registerCounter(AppRegistry::Contacts, [](const QDir &folder) -> qint64 {
        LocalContactsDb archive(folder.filePath(QStringLiteral("contacts.db")),
            QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
        return archive.total();
    });
    registry.registerPage(
        ITEMNODE_CONTACTS,
        [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root,
            QWidget *parent) -> AbsMainForm * { return new ContactsMainForm(owner, root, parent); },
        true);
}
