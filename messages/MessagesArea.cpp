/*
 * Registers the messages area with the application registry: a counter for a local folder's
 * messages, the SMS page with its form, and a factory for the thread that converts old message
 * archives.
 */
#include "MessagesArea.h"

#include "foundation/ErrorText.h"
#include "messages/IOS6MessageDb.h"
#include "messages/SMSMainForm.h"
#include "messages/UpdateLocalDbThread.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"

#include <QDebug>
#include <exception>

void registerMessagesArea(AppRegistry &registry)
{
    registry.registerCounter(AppRegistry::Messages, [](const QDir &folder) -> qint64 {
        IOS6MessageDb db(folder, _CountryInfo(), true);
        try {
            return db.total();
        } catch (const std::exception &e) {
            // A count that raises is logged with the folder's name and replaced by what
            // _LocalDbStat::failedCount gives for the database path, so one unreadable archive
            // does not break the count.
            qWarning() << "messages not counted:" << folder.dirName() << g_errorText(e);
            return _LocalDbStat::failedCount(db.dbPath);
        }
    });
    registry.registerPage(
        ITEMNODE_SMS,
        [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root,
            QWidget *parent) -> AbsMainForm * { return new SMSMainForm(owner, root, parent); },
        true);
    // Each call builds a new UpdateLocalDbThread for the form, with the given object as its Qt
    // parent.
    registry.setArchiveConverter([](ProgressForm &form, QObject *parent) -> QThread * {
        return new UpdateLocalDbThread(form, parent);
    });
}
