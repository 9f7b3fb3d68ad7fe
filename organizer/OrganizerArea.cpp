/*
 * Registers, for each archive type, a counter that opens the local database by its fixed file name
 * in the given folder and returns its total. It also registers the factories for the calendar,
 * notes and bookmarks pages, and a hook at quit that empties the note viewer folder.
 */
#include "OrganizerArea.h"

#include "organizer/BookmarksMainForm.h"
#include "organizer/CalendarMainForm.h"
#include "organizer/LocalBookmarkDb.h"
#include "organizer/LocalCalendarsDb.h"
#include "organizer/LocalNotesDb.h"
#include "organizer/NotesMainForm.h"
#include "organizer/OrganizerPage.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"

#include <QCoreApplication>

void registerOrganizerArea(AppRegistry &registry)
{
    // Each call builds a temporary database object for the folder and reads its total, so nothing
    // is held open between counts.
    registry.registerCounter(AppRegistry::Calendars, [](const QDir &folder) {
        return LocalCalendarsDb(folder.filePath(QStringLiteral("calendars.db"))).total();
    });
    registry.registerCounter(AppRegistry::Notes,
        [](const QDir &folder) { return LocalNotesDb(folder.filePath(QStringLiteral("notes.db"))).total(); });
    registry.registerCounter(AppRegistry::Bookmarks, [](const QDir &folder) {
        return LocalBookmarkDb(folder.filePath(QStringLiteral("bookmarks.db"))).total();
    });

    // The factory ignores its int argument and builds the page from the owner node, the root node
    // and the parent it is given.
    registry.registerPage(
        ITEMNODE_CALENDAR,
        [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root,
            QWidget *parent) -> AbsMainForm * { return new CalendarMainForm(owner, root, parent); },
        true);
    registry.registerPage(
        ITEMNODE_NOTES,
        [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root,
            QWidget *parent) -> AbsMainForm * { return new NotesMainForm(owner, root, parent); },
        true);
    registry.registerPage(
        ITEMNODE_BOOKMARKS,
        [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root,
            QWidget *parent) -> AbsMainForm * { return new BookmarksMainForm(owner, root, parent); },
        true);

    // Notes opened for viewing are personal text; none outlives the session.
    if (QCoreApplication::instance())
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
            [] { organizerpage::clearNoteViewerDir(); });
}
