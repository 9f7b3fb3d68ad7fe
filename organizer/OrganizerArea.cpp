#include "OrganizerArea.h"

#include "organizer/LocalBookmarkDb.h"
#include "organizer/LocalCalendarsDb.h"
#include "organizer/LocalNotesDb.h"
#include "shell/AppRegistry.h"

void registerOrganizerArea(AppRegistry &registry)
{
    registry.registerCounter(AppRegistry::Calendars, [](const QDir &folder) {
        return LocalCalendarsDb(folder.filePath(QStringLiteral("calendars.db"))).total();
    });
    registry.registerCounter(AppRegistry::Notes,
        [](const QDir &folder) { return LocalNotesDb(folder.filePath(QStringLiteral("notes.db"))).total(); });
    registry.registerCounter(AppRegistry::Bookmarks, [](const QDir &folder) {
        return LocalBookmarkDb(folder.filePath(QStringLiteral("bookmarks.db"))).total();
    });
}
