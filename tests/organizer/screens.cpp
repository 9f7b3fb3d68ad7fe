// Shows the calendar, notes and bookmarks pages in the main window on a real display and saves
// what the screen shows, for a look by eye:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bin/organizer_screens OUT_DIR
// The data folder lives in a temporary home with one local database of sample records.
#include "common/ScreensApp.h"
#include "common/WindowGrab.h"
#include "foundation/DataFolders.h"
#include "organizer/BookmarksMainForm.h"
#include "organizer/LocalBookmarkDb.h"
#include "organizer/LocalCalendarsDb.h"
#include "organizer/LocalNotesDb.h"
#include "organizer/OrganizerArea.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"
#include "shell/Tips.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using testsupport::grabWindow;

// Writes one sample database of each kind into db: five calendar events, three notes and a
// bookmark tree with two roots. Each batch is written between beginEdit and endEdit(true).
void writeSamples(const QDir &db)
{
    LocalCalendarsDb calendars(db.filePath(QStringLiteral("calendars.db")));
    calendars.beginEdit();
    bool existed = false;
    const struct {
        const char *calendar, *summary;
        int day;
    } events[] = { { "Home", "Dentist\nMain Street 4", 3 }, { "Home", "Birthday party", 12 },
        { "Home", "Picnic by the lake", 20 }, { "Work", "Quarterly review", 7 },
        { "Work", "Team lunch", 14 } };
    // Each event starts at 9:30 on its day of May 2024, in calendar Home or Work.
    for (const auto &e : events) {
        _CalEvent event(0, 0, QString::fromUtf8(e.calendar));
        event.summary = QString::fromUtf8(e.summary);
        event.start = QDateTime(QDate(2024, 5, e.day), QTime(9, 30));
        // 5400 seconds is an hour and a half, so every event ends at 11:00.
        event.end = event.start.addSecs(5400);
        // Only the birthday party on day 12 gets a rule, so the page shows one repeating event
        // beside four single ones.
        event.rrule = e.day == 12 ? QStringLiteral("FREQ=YEARLY") : QString();
        calendars.saveEvent(0, event, &existed);
    }
    calendars.endEdit(true);

    LocalNotesDb notes(db.filePath(QStringLiteral("notes.db")));
    notes.beginEdit();
    const char *texts[][2] = { { "Shopping list", "Milk, eggs, bread and coffee" },
        { "Holiday ideas", "Lisbon in spring; the coast road north" },
        { "Books to read", "The Left Hand of Darkness" } };
    // day numbers the notes 1 to 3. It is each note's source id, and it sets the creation dates to
    // 4, 8 and 12 March 2024 at 18:05.
    int day = 1;
    for (const auto &text : texts) {
        _Notes note(QStringLiteral("dev"), QString::number(day));
        note.title = QString::fromUtf8(text[0]);
        note.summary = QString::fromUtf8(text[1]);
        // The content is the summary wrapped in a div, so body and summary show the same words.
        note.content = QStringLiteral("<div>%1</div>").arg(note.summary);
        note.created = QDateTime(QDate(2024, 3, day * 4), QTime(18, 5));
        note.modified = note.created;
        notes.saveNote(note);
        ++day;
    }
    notes.endEdit(true);

    // Favourites (order 0) holds two links, ordered 0 and 1, and a News folder (order 2) with one
    // link inside, so the page shows a nested folder. Reading list is the second root, with order
    // 1.
    auto *bar = new _Bookmark(nullptr, true, QStringLiteral("Favourites"), QString(), 0, QString(), 0);
    bar->children << new _Bookmark(
        bar, false, QStringLiteral("Debian"), QStringLiteral("https://www.debian.org/"), 0, QString(), 0)
                  << new _Bookmark(bar, false, QStringLiteral("Qt documentation"),
                         QStringLiteral("https://doc.qt.io/"), 1, QString(), 0);
    auto *news = new _Bookmark(bar, true, QStringLiteral("News"), QString(), 2, QString(), 0);
    news->children << new _Bookmark(
        news, false, QStringLiteral("Weather"), QStringLiteral("https://weather.example/"), 0, QString(), 0);
    bar->children << news;
    auto *reading = new _Bookmark(nullptr, true, QStringLiteral("Reading list"), QString(), 1, QString(), 0);
    reading->children << new _Bookmark(reading, false, QStringLiteral("SQLite file format"),
        QStringLiteral("https://sqlite.org/fileformat.html"), 0, QString(), 0);
    LocalBookmarkDb bookmarks(db.filePath(QStringLiteral("bookmarks.db")));
    bookmarks.beginEdit();
    QList<_Bookmark *> added;
    // Each root is saved with its subtree, and both calls append to the same added list.
    bookmarks.saveBookmarks(bar, added);
    bookmarks.saveBookmarks(reading, added);
    bookmarks.endEdit(true);
    delete bar;
    delete reading;
}

} // namespace

int main(int argc, char *argv[])
{
    testsupport::ScreensApp screens(argc, argv);
    QApplication &app = screens.app();
    const QString out = screens.out();

    // The samples go into an iPhone-backup folder under the local database folder before the
    // window is built.
    g_localDbDir().mkdir(QStringLiteral("iPhone-backup"));
    writeSamples(QDir(g_localDbDir().filePath(QStringLiteral("iPhone-backup"))));
    AppRegistry registry;
    registerOrganizerArea(registry);

    MainWindow window(registry);
    window.move(20, 20);
    window.resize(1200, 720);
    window.show();
    ItemModelMain *model = window.model();
    window.tree()->expandAll();
    auto show = [&](int type) {
        // The window adds a database's category rows when the database is selected.
        AbsTreeItemModel::_ItemNode *db = model->localDbRoot->children.value(0);
        if (db->children.isEmpty())
            window.tree()->setCurrentIndex(model->indexOfItemNode(db));
        window.tree()->expandAll();
        // Selects the category row whose type matches; if none matches, the selection stays where
        // it was.
        for (AbsTreeItemModel::_ItemNode *node : db->children)
            if (node->type == type)
                window.tree()->setCurrentIndex(model->indexOfItemNode(node));
    };
    // Each step runs from a timer nested in the one before, so the pages appear in a fixed order.
    // Each page gets 400 ms (300 after the search) to lay out and paint before grabWindow saves
    // it.
    QTimer::singleShot(500, [&] {
        show(ITEMNODE_CALENDAR);
        QTimer::singleShot(400, [&] {
            grabWindow(&window, out + QStringLiteral("/calendar.png"));
            show(ITEMNODE_NOTES);
            QTimer::singleShot(400, [&] {
                grabWindow(&window, out + QStringLiteral("/notes.png"));
                show(ITEMNODE_BOOKMARKS);
                QTimer::singleShot(400, [&] {
                    auto *page = window.findChild<BookmarksMainForm *>();
                    if (page) {
                        // 'weather' is in the Weather link's title and URL, and that link sits
                        // inside the News folder.
                        page->keyword()->setText(QStringLiteral("weather"));
                        // btnSearchClicked is invoked by name through the meta-object system. If
                        // no page is found, the search is skipped and the page is saved as it
                        // stands.
                        QMetaObject::invokeMethod(page, "btnSearchClicked");
                    }
                    QTimer::singleShot(300, [&] {
                        grabWindow(&window, out + QStringLiteral("/bookmarks.png"));
                        // Closing the window after the last grab ends the run; under Qt's default
                        // quit-on-last-window-closed setting, app.exec() then returns.
                        window.close();
                    });
                });
            });
        });
    });
    return app.exec();
}
