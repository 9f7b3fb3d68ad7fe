#include "MessagesArea.h"

#include "messages/IOS6MessageDb.h"
#include "messages/UpdateLocalDbThread.h"
#include "shell/AppRegistry.h"

void registerMessagesArea(AppRegistry &registry)
{
    registry.registerCounter(AppRegistry::Messages, [](const QDir &folder) -> qint64 {
        IOS6MessageDb db(folder, _CountryInfo(), true);
        return db.total();
    });
    registry.setArchiveConverter([](ProgressForm &form, QObject *parent) -> QThread * {
        return new UpdateLocalDbThread(form, parent);
    });
}
