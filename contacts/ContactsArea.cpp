#include "ContactsArea.h"

#include "LocalContactsDb.h"
#include "shell/AppRegistry.h"

#include <QDir>

void registerContactsArea(AppRegistry &registry)
{
    registry.registerCounter(AppRegistry::Contacts, [](const QDir &folder) -> qint64 {
        LocalContactsDb archive(folder.filePath(QStringLiteral("contacts.db")),
            QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
        return archive.total();
    });
}
