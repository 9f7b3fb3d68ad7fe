#include "CallsArea.h"

#include "calls/LocalCallHistoryDb.h"
#include "shell/AppRegistry.h"

void registerCallsArea(AppRegistry &registry)
{
    registry.registerCounter(AppRegistry::Calls, [](const QDir &folder) {
        return LocalCallHistoryDb(folder.filePath(QStringLiteral("calls.db"))).total();
    });
}
