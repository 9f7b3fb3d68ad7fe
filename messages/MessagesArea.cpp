#include "MessagesArea.h"

#include "messages/IOS6MessageDb.h"
#include "messages/SMSMainForm.h"
#include "messages/UpdateLocalDbThread.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"

void registerMessagesArea(AppRegistry &registry)
{
    registry.registerCounter(AppRegistry::Messages, [](const QDir &folder) -> qint64 {
        IOS6MessageDb db(folder, _CountryInfo(), true);
        return db.total();
    });
    registry.registerPage(
        ITEMNODE_SMS,
        [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root,
            QWidget *parent) -> AbsMainForm * { return new SMSMainForm(owner, root, parent); },
        true);
    registry.setArchiveConverter([](ProgressForm &form, QObject *parent) -> QThread * {
        return new UpdateLocalDbThread(form, parent);
    });
}
