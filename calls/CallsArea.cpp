/*
 * Hooks the calls area into the application registry: a counter that opens calls.db in a local
 * database folder and reports its total, and two page factories that build the call-history page
 * and the voicemail page for their node types.
 */
#include "CallsArea.h"

#include "calls/CallHistoryMainForm.h"
#include "calls/LocalCallHistoryDb.h"
#include "calls/VoicemailMainForm.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"

void registerCallsArea(AppRegistry &registry)
{
    registry.registerCounter(AppRegistry::Calls, [](const QDir &folder) {
        return LocalCallHistoryDb(folder.filePath(QStringLiteral("calls.db"))).total();
    });
    registry.registerPage(
        ITEMNODE_CALL_HISTORY,
        [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root,
            QWidget *parent) -> AbsMainForm * { return new CallHistoryMainForm(owner, root, parent); },
        true);
    registry.registerPage(
        ITEMNODE_VOICEMAIL,
        [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root,
            QWidget *parent) -> AbsMainForm * { return new VoicemailMainForm(owner, root, parent); },
        false);
}
