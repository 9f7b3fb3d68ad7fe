/*
 * Opens the organizer pages for calendars, notes and bookmarks, over a local database and over
 * IOSDevice objects made in the test, and checks counts, selections, exports, deleting, searching,
 * opening addresses and the note viewer. initTestCase builds a temporary home whose data folder
 * name contains markup and fills the three archives of the Work database once. It also installs
 * seams that record message boxes, file dialog requests and launcher calls instead of showing or
 * running anything. Pages are built on nodes from localDb or addDevice, and device nodes hang
 * under root until cleanup deletes them. Archives are read back with sqliteShell, and boxes are
 * drained with boxTexts.
 */
#include "common/LockHolder.h"
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "foundation/Opener.h"
#include "organizer/BookmarksMainForm.h"
#include "organizer/CalendarMainForm.h"
#include "organizer/LocalBookmarkDb.h"
#include "organizer/LocalCalendarsDb.h"
#include "organizer/LocalNotesDb.h"
#include "organizer/NotesMainForm.h"
#include "organizer/OrganizerPage.h"
#include "resources/Resources.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/LocalDbSelForm.h"
#include "shell/MyTreeView.h"
#include "shell/Tips.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

using namespace testsupport;

namespace {

// Takes every box recorded since the last take, so each call returns only the boxes shown after
// the previous call.
QStringList boxTexts()
{
    QStringList texts;
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
        texts << box.text;
    return texts;
}

// Replaces the whole selection with the given rows, in the order listed. Selecting with Rows marks
// every column of each row.
void select(QTreeView *view, const QList<QModelIndex> &rows)
{
    view->selectionModel()->clearSelection();
    for (const QModelIndex &row : rows)
        view->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Events start at 9:00 on the given day of May and last one hour; the id and the second argument
// are 0.
_CalEvent makeEvent(const QString &calendar, const QString &summary, int day)
{
    _CalEvent e(0, 0, calendar);
    e.summary = summary;
    e.start = QDateTime(QDate(2024, 5, day), QTime(9, 0));
    e.end = e.start.addSecs(3600);
    return e;
}

// The srcId src-day keeps notes apart by day. created and modified are both 8:00 on that day of
// January, so later days count as newer.
_Notes note(const QString &title, const QString &content, int day)
{
    _Notes n(QStringLiteral("dev"), QStringLiteral("src-%1").arg(day));
    n.title = title;
    n.summary = title;
    n.content = content;
    n.created = QDateTime(QDate(2024, 1, day), QTime(8, 0));
    n.modified = n.created;
    return n;
}

} // namespace

class TestOrganizerPages : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The temporary home must exist before anything writes under the home path.
        QVERIFY(home.isValid());
        tr_initResources();
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&translator);
        setTimeZone("UTC");
        // Anything put in the system temporary folder now lands in tmp, which noteViewer checks
        // stays empty.
        qputenv("TMPDIR", tmp.path().toUtf8());
        MessageBoxSeam::enable();
        FileDialogSeam::enable();
        // Each call is recorded as the program followed by its arguments and reported as
        // successful, so nothing is opened.
        opener::setLauncher([this](const QString &program, const QStringList &arguments) {
            launched << (QStringList(program) + arguments);
            return true;
        });

        // The program's data lie in a folder whose name reads as markup, so every box that shows
        // one of their paths shows whether it was escaped once, as the box does.
        const QString data = QDir(home.path()).filePath(QStringLiteral("<i>Data & more</i>"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY(QDir().mkpath(g_defaultSaveDirPath()));
        // db is built from the data folder, so its path contains the markup characters too.
        g_setDataSaveDirLink(data);
        db = g_localDbDir().filePath(QStringLiteral("Work"));
        QVERIFY(db.startsWith(data));
        QDir().mkpath(db);
        LocalCalendarsDb calendars(QDir(db).filePath(QStringLiteral("calendars.db")));
        calendars.beginEdit();
        // Receives whether a saved event was already there; the tests never check it.
        bool existed = false;
        // Stored oldest first, so the rows (newest first) differ from the archive's order.
        for (const _CalEvent &e : { makeEvent("Home", "Dentist", 1), makeEvent("Home", "Party", 9),
                 makeEvent("Work", "Review", 5), makeEvent("Home", "Picnic", 20) })
            calendars.saveEvent(0, e, &existed);
        // endEdit(true) commits the batch that beginEdit started. The notes and bookmarks archives
        // follow the same pattern.
        calendars.endEdit(true);

        LocalNotesDb notes(QDir(db).filePath(QStringLiteral("notes.db")));
        notes.beginEdit();
        notes.saveNote(note("Shopping", "<div>milk</div>", 2));
        notes.saveNote(note("Ideas", "<div>ship it</div>", 7));
        notes.endEdit(true);

        // Bar: "Web" folder {"Debian" http, "Search" https, "Tools" folder {"Script" javascript:}}, then
        // "Local" file:, "Inline" data:, "Dash" "-https://x", "Plain web" http at the top.
        auto *web = new _Bookmark(nullptr, true, QStringLiteral("Web"), QString(), 0, QString(), 0);
        web->children << new _Bookmark(
            web, false, QStringLiteral("Debian"), QStringLiteral("http://debian.org/"), 0, QString(), 0)
                      << new _Bookmark(web, false, QStringLiteral("Search web"),
                             QStringLiteral("https://search.example/"), 1, QString(), 0);
        auto *tools = new _Bookmark(web, true, QStringLiteral("Tools"), QString(), 2, QString(), 0);
        tools->children << new _Bookmark(
            tools, false, QStringLiteral("Script"), QStringLiteral("javascript:alert(1)"), 0, QString(), 0);
        web->children << tools;
        // The order values 0 to 4 fix the top rows as Web, Local, Inline, Dash, Plain web. Under
        // Web the order is Debian, Search web, Tools.
        QList<_Bookmark *> tops { web,
            new _Bookmark(nullptr, false, QStringLiteral("Local"), QStringLiteral("file:///etc/passwd"), 1,
                QString(), 0),
            new _Bookmark(nullptr, false, QStringLiteral("Inline"), QStringLiteral("data:text/html,<b>x</b>"),
                2, QString(), 0),
            new _Bookmark(nullptr, false, QStringLiteral("Dash"), QStringLiteral("-https://x.example/"), 3,
                QString(), 0),
            new _Bookmark(nullptr, false, QStringLiteral("Plain web"),
                QStringLiteral("http://plain.example/"), 4, QString(), 0) };
        LocalBookmarkDb bookmarks(QDir(db).filePath(QStringLiteral("bookmarks.db")));
        bookmarks.beginEdit();
        QList<_Bookmark *> added;
        for (_Bookmark *top : tops)
            bookmarks.saveBookmarks(top, added);
        bookmarks.endEdit(true);
        // The records are freed once they are saved, because the pages read the archive and not
        // these objects.
        qDeleteAll(tops);
    }

    void init()
    {
        MessageBoxSeam::clear();
        FileDialogSeam::clear();
        launched.clear();
    }

    void cleanup()
    {
        // Device nodes from addDevice belong to root. Deleting them here starts each test with no
        // devices.
        qDeleteAll(root.children);
        root.children.clear();
    }

    // The count, the expanded tree, and selections: a calendar row with one of its events gives
    // that event once, in the archive's order; nothing selected gives every event as displayed.
    void calendarSelections()
    {
        // Total: 4 counts events, three in Home and one in Work.
        CalendarMainForm page(localDb(), &root);
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total: 4"));
        ItemModelCalendar *model = page.itemModel();
        // Home sorts before Work, so it is row 0.
        const QModelIndex home = model->index(0, 0);
        QCOMPARE(model->data(home, Qt::DisplayRole).toString().left(4), QStringLiteral("Home"));
        QVERIFY(page.view()->isExpanded(home));
        QCOMPARE(
            summaries(page.allCalendarEvetns()), QStringList({ "Picnic", "Party", "Dentist", "Review" }));
        // Row 1 under Home is Party. The expected list has it once, followed by Dentist and Picnic
        // from Home.
        select(page.view(), { model->index(1, 0, home), home });
        QCOMPARE(summaries(page.getSelections()), QStringList({ "Party", "Dentist", "Picnic" }));
        QVERIFY(boxTexts().isEmpty());
    }

    // The export's file name: a name without a suffix gets the chosen filter's, any other suffix stays;
    // a filter that is neither exports nothing.
    void calendarExportName_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written"); // empty: nothing
        QTest::newRow("bare name, iCalendar") << "ev"
                                              << "iCalendar Files(*.ics)"
                                              << "ev.ics";
        QTest::newRow("bare name, CSV") << "ev"
                                        << "CSV Files(*.csv)"
                                        << "ev.csv";
        QTest::newRow("other suffix stays") << "ev.txt"
                                            << "CSV Files(*.csv)"
                                            << "ev.txt";
        // All Files(*) is neither of the two filters the page offers, so no file appears.
        QTest::newRow("unknown filter") << "ev"
                                        << "All Files(*)" << QString();
    }

    void calendarExportName()
    {
        QFETCH(QString, answer);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        QTemporaryDir out;
        CalendarMainForm page(localDb(), &root);
        // The seam answers the next save dialog with this path and filter.
        FileDialogSeam::setNextFileName(QDir(out.path()).filePath(answer), filter);
        // Ok is ready for a box after the export; its text is not checked.
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        // Invoked by name through the meta-object system, as a toolbar click would call it.
        QMetaObject::invokeMethod(&page, "miToolbarExport");
        const QList<FileDialogSeam::Request> asked = FileDialogSeam::takeRequests();
        QCOMPARE(asked.size(), 1);
        // The dialog offers CSV first, and its default name sits in the home folder and starts
        // with calendar-events-.
        QCOMPARE(asked.first().filter, QStringLiteral("CSV Files(*.csv);;iCalendar Files(*.ics)"));
        QVERIFY(asked.first().dir.startsWith(QDir::homePath() + QStringLiteral("/calendar-events-")));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files),
            written.isEmpty() ? QStringList() : QStringList(written));
        // Picnic, one of the archive's events, must be in the written file.
        if (!written.isEmpty())
            QVERIFY(readFile(QDir(out.path()).filePath(written)).contains("Picnic"));
    }

    // Which entries each page offers and when the transfers are enabled: only connected devices
    // count as targets, never the page's own device or a virtual device folder.
    void entries_data()
    {
        QTest::addColumn<QString>("page"); // "db", "device", "virtual"
        QTest::addColumn<QStringList>("others"); // "c": another connected device, "v": a virtual one
        QTest::addColumn<QStringList>("toolbar"); // texts; a leading "-" marks a disabled entry
        const QStringList db { "Transfer Notes from Database to iPhone", "Extract Notes", "Delete Notes" };
        const QStringList dbOff { "-Transfer Notes from Database to iPhone", "Extract Notes",
            "Delete Notes" };
        const QStringList device { "Backup Notes", "Transfer iPhone Notes to other iPhone", "Extract Notes" };
        const QStringList deviceOff { "Backup Notes", "-Transfer iPhone Notes to other iPhone",
            "Extract Notes" };
        QTest::newRow("database, no device") << "db" << QStringList() << dbOff;
        QTest::newRow("database, virtual device only") << "db" << QStringList { "v" } << dbOff;
        QTest::newRow("database, one device") << "db" << QStringList { "c" } << db;
        QTest::newRow("device alone") << "device" << QStringList() << deviceOff;
        QTest::newRow("device and a virtual one") << "device" << QStringList { "v" } << deviceOff;
        QTest::newRow("device and another") << "device" << QStringList { "c" } << device;
        QTest::newRow("virtual device and a connected one") << "virtual" << QStringList { "c" } << device;
    }

    void entries()
    {
        QFETCH(QString, page);
        QFETCH(QStringList, others);
        QFETCH(QStringList, toolbar);
        QTemporaryDir folder;
        // db uses the local database node, device adds a connected device named own, and virtual
        // adds one whose virtual folder is the temporary folder.
        AbsTreeItemModel::_ItemNode *owner = page == QLatin1String("db") ? localDb()
            : page == QLatin1String("device")                            ? addDevice(QStringLiteral("own"))
                                              : addDevice(QStringLiteral("own"), folder.path());
        // The other devices are named other1, other2 and so on; v gives them the same temporary
        // folder as their virtual folder.
        int n = 0;
        for (const QString &other : others)
            addDevice(
                QStringLiteral("other%1").arg(++n), other == QLatin1String("v") ? folder.path() : QString());
        // Loaded during this connection already: the page reads its cache alone.
        if (page == QLatin1String("device"))
            deviceOf(owner)->notesTime = QDateTime::currentDateTime();
        // QFile::copy does not overwrite. If an earlier row left notes.db in the device's cache
        // the copy fails, and the file that is already there is accepted instead.
        if (page == QLatin1String("device"))
            QVERIFY(QFile::copy(QDir(db).filePath(QStringLiteral("notes.db")),
                        deviceOf(owner)->cacheDir().filePath(QStringLiteral("notes.db")))
                || QFileInfo::exists(deviceOf(owner)->cacheDir().filePath(QStringLiteral("notes.db"))));
        NotesMainForm form(owner, &root);
        QStringList shown;
        // A leading - for disabled entries puts each action's enabled state into the compared
        // list.
        for (QAction *action : form.toolbarActions())
            shown << (action->isEnabled() ? QString() : QStringLiteral("-")) + action->text();
        QCOMPARE(shown, toolbar);
        // Drops any boxes the page showed; they are not part of what this test checks.
        boxTexts();
    }

    // A virtual device folder's page reads the folder's archive and shows no box, and never
    // writes into the folder: not while open, not once closed, whatever layout the archive has
    // (an older one that opening upgrades, a log kept beside it) or when it has none.
    void virtualFolder_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("archive"); // "as made", "older layout", "log mode" or "missing"
        QTest::addColumn<QString>("count");
        QTest::newRow("calendar") << "calendar"
                                  << "as made"
                                  << "Total: 4";
        QTest::newRow("calendar, older layout") << "calendar"
                                                << "older layout"
                                                << "Total: 4";
        QTest::newRow("calendar, log mode") << "calendar"
                                            << "log mode"
                                            << "Total: 4";
        QTest::newRow("calendar, missing") << "calendar"
                                           << "missing"
                                           << "Total: 0";
        QTest::newRow("notes") << "notes"
                               << "as made"
                               << "Total:2";
        QTest::newRow("notes, older layout") << "notes"
                                             << "older layout"
                                             << "Total:2";
        QTest::newRow("notes, missing") << "notes"
                                        << "missing"
                                        << "Total:0";
        QTest::newRow("bookmarks") << "bookmarks"
                                   << "as made"
                                   << "Total:7";
        QTest::newRow("bookmarks, log mode") << "bookmarks"
                                             << "log mode"
                                             << "Total:7";
        QTest::newRow("bookmarks, missing") << "bookmarks"
                                            << "missing"
                                            << "Total:0";
    }

    void virtualFolder()
    {
        QFETCH(QString, page);
        QFETCH(QString, archive);
        QFETCH(QString, count);
        QTemporaryDir folder;
        // The calendar page reads calendars.db, and the other pages read notes.db and
        // bookmarks.db.
        const QString file = page == QLatin1String("calendar") ? QStringLiteral("calendars.db")
                                                               : page + QStringLiteral(".db");
        const QString kept = QDir(folder.path()).filePath(file);
        if (archive != QLatin1String("missing"))
            QVERIFY(QFile::copy(QDir(db).filePath(file), kept));
        // For notes, the older layout replaces note_hash_index with a unique index on hash; for
        // calendars, the url column is dropped. The count read back, 2 notes or 4 events, confirms
        // the archive still opens after the change.
        if (archive == QLatin1String("older layout"))
            QCOMPARE(
                sqliteShell(kept,
                    page == QLatin1String("notes")
                        ? "DROP INDEX note_hash_index; CREATE UNIQUE INDEX note_hash_index ON notes(hash); "
                          "select count(*) from notes"
                        : "ALTER TABLE events DROP COLUMN url; select count(*) from events"),
                page == QLatin1String("notes") ? "2" : "4");
        // Switches the archive to WAL journaling; the shell answers wal when the switch took
        // effect.
        if (archive == QLatin1String("log mode"))
            QCOMPARE(sqliteShell(kept, "PRAGMA journal_mode=WAL"), QStringLiteral("wal"));
        if (archive != QLatin1String("missing")) {
            QVERIFY(ageFile(kept));
        }
        // Taken before the page opens and compared both while it is open and after it closes, so
        // any change folderState records in the folder fails the test.
        const QHash<QString, QString> before = folderState(folder.path());

        _IOSDeviceItemNode *node = addDevice(QStringLiteral("v"), folder.path());
        {
            // Holds whichever page is built. Leaving the block deletes the page before the second
            // comparison.
            QScopedPointer<QWidget> shown;
            QLabel *label = nullptr;
            if (page == QLatin1String("calendar")) {
                auto *form = new CalendarMainForm(node, &root);
                label = form->countLabel();
                shown.reset(form);
            } else if (page == QLatin1String("notes")) {
                auto *form = new NotesMainForm(node, &root);
                label = form->countLabel();
                shown.reset(form);
            } else {
                auto *form = new BookmarksMainForm(node, &root);
                label = form->countLabel();
                shown.reset(form);
            }
            // The calendar page writes Total: with a space and the other pages without one; a
            // missing archive gives zero.
            QCOMPARE(label->text(), count);
            QCOMPARE(folderState(folder.path()), before);
        }
        QCOMPARE(folderState(folder.path()), before);
        // No row shows any box.
        QVERIFY(boxTexts().isEmpty());
    }

    // A device folder's archive whose copy cannot be made is told in a box, the path as written,
    // and the page shows an empty list.
    void virtualFolderCopyRefused()
    {
        QTemporaryDir folder;
        QVERIFY(QFile::copy(QDir(db).filePath(QStringLiteral("calendars.db")),
            QDir(folder.path()).filePath(QStringLiteral("calendars.db"))));
        _IOSDeviceItemNode *node = addDevice(QStringLiteral("refused"), folder.path());
        // A folder where the copy belongs: no file can be put in its place.
        const QString copy = node->device->cacheDir().filePath(QStringLiteral("virtual-calendars.db"));
        // A directory with a child in it sits at that path, so no file can be put there.
        QVERIFY(QDir().mkpath(copy + QStringLiteral("/kept")));
        {
            CalendarMainForm page(node, &root);
            QCOMPARE(page.countLabel()->text(), QStringLiteral("Total: 0"));
        }
        const QStringList texts = boxTexts();
        QVERIFY(!texts.isEmpty());
        // The expected text runs the path through g_plainToRich, so the markup-like characters of
        // the data folder must appear converted exactly once.
        QVERIFY2(texts.first().contains(QStringLiteral("create %1 error.").arg(g_plainToRich(copy))),
            qPrintable(texts.first()));
        // Removes the directory the test put in the cache.
        QVERIFY(QDir(copy).removeRecursively());
    }

    // Saving from a device page proposes the device's name made safe, and reports the database it
    // wrote so that the window recounts it.
    void saveReportsDatabase()
    {
        QTemporaryDir folder;
        QVERIFY(QFile::copy(QDir(db).filePath(QStringLiteral("calendars.db")),
            QDir(folder.path()).filePath(QStringLiteral("calendars.db"))));
        _IOSDeviceItemNode *owner = addDevice(QStringLiteral("v"), folder.path());
        // The colon, question mark, slash and tab are expected to vanish, which leaves MyPhone for
        // the proposed name.
        owner->device->deviceName = QStringLiteral("My:Phone?/\t");
        CalendarMainForm page(owner, &root);
        QSignalSpy finished(&page, &CalendarMainForm::backupFinished);
        QString proposed;
        // miToolbarBackup opens LocalDbSelForm modally and blocks. This timer fires inside the
        // dialog's own event loop, reads the proposed name and presses OK.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<LocalDbSelForm *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            proposed = dialog->findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"))->currentText();
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
        // Answers the box that follows the save.
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QMetaObject::invokeMethod(&page, "miToolbarBackup");
        QCOMPARE(proposed, QStringLiteral("MyPhone-backup"));
        // One signal, carrying the name that was chosen.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toString(), QStringLiteral("MyPhone-backup"));
        // The new database holds all four events from the copied archive.
        QCOMPARE(
            LocalCalendarsDb(g_localDbDir().filePath(QStringLiteral("MyPhone-backup/calendars.db"))).total(),
            4);
    }

    // Deleting the selection, then everything, each after a confirmation; a "No" deletes nothing.
    void deleting()
    {
        QTemporaryDir copy;
        const QDir dir(copy.path());
        QVERIFY(QFile::copy(
            QDir(db).filePath(QStringLiteral("notes.db")), dir.filePath(QStringLiteral("notes.db"))));
        // A local database node over a copy, so deleting leaves the shared Work archive as it was.
        _LocalDbItemNode owner(dir, _LocalDbStat(), nullptr);
        NotesMainForm page(&owner, &root);
        // Row 0 is Ideas, the newer note (day 7), ahead of Shopping (day 2).
        select(page.view(), { page.itemModel()->index(0, 0) });
        // No to the confirmation deletes nothing, and the count stays at 2.
        MessageBoxSeam::setNextAnswer(QMessageBox::No);
        QMetaObject::invokeMethod(&page, "miDelete");
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:2"));
        // The answers are used in order: Yes for the confirmation, then Ok for the success box.
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        // A row is still selected, so the toolbar delete acts on the selection and only Ideas
        // goes.
        QMetaObject::invokeMethod(&page, "miToolbarDelete");
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:1"));
        QCOMPARE(page.itemModel()->notes.first().title, QStringLiteral("Shopping"));
        // The first confirmation, answered No, was never drained, so it leads the list.
        QCOMPARE(boxTexts(),
            QStringList({ "Confirm to delete selected Notes?", "Confirm to delete selected Notes?",
                "Successfully deleted Notes." }));
        // With nothing selected, the same action asks to delete all.
        page.view()->selectionModel()->clearSelection();
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QMetaObject::invokeMethod(&page, "miToolbarDelete");
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:0"));
        QCOMPARE(
            boxTexts(), QStringList({ "Confirm to delete all Notes?", "Successfully deleted all Notes." }));
    }

    void deleteUnderAnotherProgramsRead_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("deleted");
        QTest::newRow("notes") << "notes.db"
                               << "notes"
                               << "Successfully deleted Notes.";
        QTest::newRow("calendars") << "calendars.db"
                                   << "events"
                                   << "Successfully deleted Calendar events.";
        QTest::newRow("bookmarks") << "bookmarks.db"
                                   << "bookmarks"
                                   << "Successfully deleted Bookmarks.";
    }

    // Another program keeps a read of the archive open past the wait: the deletion's commit is
    // refused in words and ends there, the page and the file keep every record, and others can
    // read the file at once. Once the reader is gone the same deletion is saved, and the file
    // holds what the page shows, also after the page is closed.
    void deleteUnderAnotherProgramsRead()
    {
        QFETCH(QString, archive);
        QFETCH(QString, table);
        QFETCH(QString, deleted);
        // Counts the records straight from the file, bypassing the page.
        const QString count = QStringLiteral("select count(*) from ") + table;
        QTemporaryDir copies;
        // Each name gets its own subfolder with a copy of the archive, so the free run and the
        // locked run start from the same records.
        const auto copy = [&](const QString &name) {
            const QDir dir(copies.filePath(name));
            QDir().mkpath(dir.path());
            QFile::copy(QDir(db).filePath(archive), dir.filePath(archive));
            return dir;
        };
        // Selects row 0, answers Yes then Ok, and returns the boxes after the first one, which is
        // the confirmation.
        const auto deleteFirstRow = [](OrganizerPage &page) {
            select(page.view(), { page.view()->model()->index(0, 0) });
            MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
            QMetaObject::invokeMethod(&page, "miDelete");
            return boxTexts().mid(1);
        };
        // What the deletion leaves with no other program about.
        QString left;
        {
            const QDir dir = copy(QStringLiteral("free"));
            _LocalDbItemNode owner(dir, _LocalDbStat(), nullptr);
            const auto page = organizerPage(archive, &owner);
            QCOMPARE(deleteFirstRow(*page), QStringList { deleted });
            // left is the count that a successful deletion of row 0 leaves behind.
            left = sqliteShell(dir.filePath(archive), count);
        }

        const QDir dir = copy(QStringLiteral("read"));
        const QString path = dir.filePath(archive);
        // Counted before the page opens; the free run must have changed it, otherwise the checks
        // below would prove nothing.
        const QString before = sqliteShell(path, count);
        QVERIFY(left != before);
        {
            _LocalDbItemNode owner(dir, _LocalDbStat(), nullptr);
            const auto page = organizerPage(archive, &owner);
            const QString shown = page->countLabel()->text();
            {
                // Another program holds a read lock for longer than the page waits, so the commit
                // cannot go through.
                LockHolder lock(path, LockHolder::kRead, LockHolder::PastTheWait);
                QVERIFY(lock.held());
                const QStringList boxes = deleteFirstRow(*page);
                // The page waited once for the lock before giving up.
                QCOMPARE(lock.waits(), 1);
                QCOMPARE(boxes.size(), 1);
                // The box names the archive by its native path, and the expected text is
                // HTML-escaped as the box shows it.
                const QString told = QDir::toNativeSeparators(path)
                    + QStringLiteral(" cannot be changed: another program is using it.");
                QVERIFY2(boxes.first().contains(told.toHtmlEscaped()), qPrintable(boxes.first()));
                // The page still lists every record, and the file still has the count from before.
                QCOMPARE(page->countLabel()->text(), shown);
                QCOMPARE(sqliteShell(path, count), before);
            }
            // The lock was released at the end of the block, so the same deletion now succeeds and
            // the file matches the free run.
            QCOMPARE(deleteFirstRow(*page), QStringList { deleted });
            QVERIFY(page->countLabel()->text() != shown);
            QCOMPARE(sqliteShell(path, count), left);
        }
        // Once the page is gone the file still holds that count.
        QCOMPARE(sqliteShell(path, count), left);
    }

    void archiveBoxesNameTheFile_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("damage"); // "garbage": no database at all; "cut": cut short
        QTest::addColumn<bool>("deleteAll");
        QTest::addColumn<QStringList>("boxes"); // %1: the archive's file
        QTest::newRow("opening bookmarks on a file that is no database")
            << "bookmarks.db"
            << "garbage" << false << QStringList { "%1 cannot be read: file is not a database." };
        QTest::newRow("delete all on a damaged notes archive")
            << "notes.db"
            << "cut" << true
            << QStringList { "%1 cannot be read: database disk image is malformed.",
                   "Confirm to delete all Notes?",
                   "%1 cannot be changed: database disk image is malformed." };
    }

    // Every box about an archive names its file beside the cause, in the words a lock's refusal
    // is told in; the page stays as it was and the file is left as it is.
    void archiveBoxesNameTheFile()
    {
        QFETCH(QString, archive);
        QFETCH(QString, damage);
        QFETCH(bool, deleteAll);
        QFETCH(QStringList, boxes);
        QTemporaryDir copy;
        const QDir dir(copy.path());
        const QString path = dir.filePath(archive);
        // garbage is 4096 bytes of x, which no database can open.
        if (damage == QLatin1String("garbage")) {
            writeFile(path, QByteArray(4096, 'x'));
        } else {
            QVERIFY(QFile::copy(QDir(db).filePath(archive), path));
            {
                // For the cut case the archive is first grown with 28 notes of 2000 characters
                // each, then cut to half its size.
                LocalNotesDb notes(path);
                notes.beginEdit();
                for (int day = 1; day <= 28; ++day)
                    notes.saveNote(
                        note(QStringLiteral("Long %1").arg(day), QString(2000, QLatin1Char('n')), day));
                notes.endEdit(true);
            }
            QFile file(path);
            QVERIFY(file.resize(file.size() / 2));
        }
        // The file's bytes before the page opens; the end of the test compares them to show the
        // page left the file alone.
        const QByteArray bytes = readFile(path);
        _LocalDbItemNode owner(dir, _LocalDbStat(), nullptr);
        // One answer per expected box: Yes for the second box, which is the delete-all
        // confirmation, and Ok for the rest.
        for (int i = 0; i < boxes.size(); ++i)
            MessageBoxSeam::setNextAnswer(i == 1 ? QMessageBox::Yes : QMessageBox::Ok);
        const auto page = organizerPage(archive, &owner);
        if (deleteAll)
            QMetaObject::invokeMethod(page.get(), "miToolbarDelete");
        const QStringList shown = boxTexts();
        QCOMPARE(shown.size(), boxes.size());
        for (int i = 0; i < boxes.size(); ++i) {
            // %1 becomes the native path, then the whole expected sentence is escaped, as the box
            // shows it.
            const QString told = boxes[i].arg(QDir::toNativeSeparators(path)).toHtmlEscaped();
            QVERIFY2(shown[i].contains(told), qPrintable(shown[i]));
        }
        // The page opens empty after the read error and stays that way.
        QCOMPARE(page->countLabel()->text(), QStringLiteral("Total: 0"));
        QCOMPARE(readFile(path), bytes);
    }

    // Another copy of the application deletes all events and saves one, while this page still lists
    // the events it deleted: the page's deletion of them touches the new event not.
    void deleteEventsDeletedElsewhere()
    {
        QTemporaryDir copy;
        const QDir dir(copy.path());
        const QString path = dir.filePath(QStringLiteral("calendars.db"));
        QVERIFY(QFile::copy(QDir(db).filePath(QStringLiteral("calendars.db")), path));
        _LocalDbItemNode owner(dir, _LocalDbStat(), nullptr);
        CalendarMainForm page(&owner, &root);
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total: 4"));
        // The archive file is deleted and a new one is made holding only Checkup, while the page
        // still lists the four old events.
        LocalCalendarsDb(path).deleteDbFile();
        {
            LocalCalendarsDb other(path);
            other.beginEdit();
            bool existed = false;
            other.saveEvent(0, makeEvent("Home", "Checkup", 3), &existed);
            other.endEdit(true);
        }
        // Selecting every calendar row covers every event the page lists.
        QList<QModelIndex> calendars;
        for (int row = 0; row < page.view()->model()->rowCount(); ++row)
            calendars << page.view()->model()->index(row, 0);
        select(page.view(), calendars);
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QMetaObject::invokeMethod(&page, "miDelete");
        // value(1) skips the confirmation and gives an empty string if no second box was shown.
        QCOMPARE(boxTexts().value(1), QStringLiteral("Successfully deleted Calendar events."));
        // Only Checkup is left, so the deletion removed none of the records the other copy saved.
        QCOMPARE(sqliteShell(path, QStringLiteral("select group_concat(summary) from events")),
            QStringLiteral("Checkup"));
    }

    // A folder selected with something inside it stands for its whole subtree.
    void bookmarkSelections()
    {
        BookmarksMainForm page(localDb(), &root);
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:7"));
        const QModelIndex web = page.itemModel()->index(0, 0);
        // Tools is row 2 under Web, after Debian and Search web.
        const QModelIndex tools = page.itemModel()->index(2, 0, web);
        // Script (inside Tools, inside Web), Web itself and Local are selected. Web already covers
        // Script, so only Web and Local come back.
        select(page.view(), { page.itemModel()->index(0, 0, tools), web, page.itemModel()->index(1, 0) });
        QStringList titles;
        for (const _Bookmark *b : page.getSelections())
            titles << b->title;
        QCOMPARE(titles, QStringList({ "Web", "Local" }));
    }

    // Each search starts after the current row and wraps; the keyword is trimmed, and a keyword
    // found nowhere is told, escaped.
    void bookmarkSearch_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("hits"); // titles of successive searches; "!" a not-found box
        // Trimmed to WEB and matched on titles regardless of case: Web, Search web, Plain web,
        // then back round to Web.
        QTest::newRow("moves and wraps")
            << "  WEB " << QStringList { "Web", "Search web", "Plain web", "Web" };
        QTest::newRow("only match found again") << "script" << QStringList { "Script", "Script" };
        // debian.org appears only in an address, so nothing is found.
        QTest::newRow("addresses not searched") << "debian.org" << QStringList { "!" };
        QTest::newRow("blank does nothing") << "   " << QStringList { "" };
    }

    void bookmarkSearch()
    {
        QFETCH(QString, keyword);
        QFETCH(QStringList, hits);
        BookmarksMainForm page(localDb(), &root);
        // Collapsed first, so any expanded parents checked below must have been expanded by the
        // search.
        page.view()->collapseAll();
        page.keyword()->setText(keyword);
        for (const QString &hit : hits) {
            // Ok answers a not-found box if one appears; answers left unused are cleared at the
            // end.
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
            QMetaObject::invokeMethod(&page, "btnSearchClicked");
            const QModelIndex current = page.view()->currentIndex();
            const QStringList boxes = boxTexts();
            if (hit == QLatin1String("!")) {
                QCOMPARE(boxes,
                    QStringList(QStringLiteral("Find no Bookmarks with keyword %1.").arg(keyword.trimmed())));
            } else if (hit.isEmpty()) {
                QVERIFY(!current.isValid());
                QVERIFY(boxes.isEmpty());
            } else {
                QCOMPARE(page.itemModel()->data(current, Qt::DisplayRole).toString(), hit);
                // Every ancestor of the found row must be expanded so that the row can be seen.
                for (QModelIndex up = current.parent(); up.isValid(); up = up.parent())
                    QVERIFY(page.view()->isExpanded(up));
            }
        }
        MessageBoxSeam::clear();
    }

    void bookmarkSearchEscapes()
    {
        BookmarksMainForm page(localDb(), &root);
        page.keyword()->setText(QStringLiteral("<b>x</b>"));
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QMetaObject::invokeMethod(&page, "btnSearchClicked");
        // The keyword appears escaped in the box text.
        QCOMPARE(
            boxTexts(), QStringList(QStringLiteral("Find no Bookmarks with keyword &lt;b&gt;x&lt;/b&gt;.")));
    }

    // A double click opens the selected web addresses in selection order, through the launcher;
    // folders and every other kind of address are left alone.
    void bookmarkOpen()
    {
        BookmarksMainForm page(localDb(), &root);
        ItemModelBookmark *model = page.itemModel();
        const QModelIndex web = model->index(0, 0);
        const QModelIndex tools = model->index(2, 0, web);
        // Selection order: Plain web, Search web, the Web folder, Script (javascript:), Local
        // (file:), Inline (data:), Dash (-https) and Debian. Only the three http and https
        // addresses are opened, in that order, and the selected Web folder does not add its
        // children.
        select(page.view(),
            { model->index(4, 0), model->index(1, 0, web), web, model->index(0, 0, tools), model->index(1, 0),
                model->index(2, 0), model->index(3, 0), model->index(0, 0, web) });
        QMetaObject::invokeMethod(&page, "bookmarkDoubleClicked");
        QStringList opened;
        for (const QStringList &call : launched)
            opened << call.last();
        QCOMPARE(opened,
            QStringList({ "http://plain.example/", "https://search.example/", "http://debian.org/" }));
        // Each address goes to xdg-open as the last argument.
        for (const QStringList &call : launched)
            QCOMPARE(call.first(), QStringLiteral("xdg-open"));
    }

    // The viewer writes into the owner-only cache folder, never the shared temporary folder, and
    // a hostile note's document holds no script.
    void noteViewer()
    {
        _Notes hostile = note(QStringLiteral("</title><script>alert(1)</script>"),
            QStringLiteral("<div>hi<script>alert(2)</script><img src=x onerror=alert(3)></div>"), 3);
        // A srcId whose path segments lead upward; the viewer's file must still land in
        // note-viewer.
        hostile.srcId = QStringLiteral("../../evil");
        const QString first = NotesMainForm::viewNote(hostile);
        const QString second = NotesMainForm::viewNote(hostile);
        QVERIFY(!first.isEmpty());
        // Two views of the same note give two different files.
        QVERIFY(first != second);
        const QString folder = g_dataSaveDir().filePath(QStringLiteral("ios_cache/note-viewer"));
        QCOMPARE(QFileInfo(first).absolutePath(), QFileInfo(folder).absoluteFilePath());
        QCOMPARE(int(QFileInfo(folder).permissions() & 0x0777), 0x0700);
        QCOMPARE(int(QFileInfo(first).permissions() & 0x0077), 0);
        // Lowercased, so tags and handlers are found whatever their case.
        const QByteArray html = readFile(first).toLower();
        QVERIFY(!html.contains("<script"));
        QVERIFY(!html.contains("onerror"));
        // Each view launches its file once.
        QCOMPARE(launched.size(), 2);
        QCOMPARE(launched.first().last(), first);
        // Nothing, hidden files included, was put in the redirected temporary folder.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
        // clearNoteViewerDir removes the folder itself, not only the files in it.
        organizerpage::clearNoteViewerDir();
        QVERIFY(!QFileInfo::exists(folder));
    }

private:
    static QStringList summaries(const QList<_CalEvent> &events)
    {
        QStringList list;
        for (const _CalEvent &e : events)
            list << e.summary;
        return list;
    }

    // Valid only for nodes made by addDevice, because the cast is not checked.
    static QSharedPointer<IOSDevice> deviceOf(AbsTreeItemModel::_ItemNode *node)
    {
        return static_cast<_IOSDeviceItemNode *>(node)->device;
    }

    // Picks the page by archive name; any name other than notes.db or calendars.db gives a
    // bookmarks page.
    std::unique_ptr<OrganizerPage> organizerPage(const QString &archive, AbsTreeItemModel::_ItemNode *owner)
    {
        if (archive == QLatin1String("notes.db"))
            return std::make_unique<NotesMainForm>(owner, &root);
        if (archive == QLatin1String("calendars.db"))
            return std::make_unique<CalendarMainForm>(owner, &root);
        return std::make_unique<BookmarksMainForm>(owner, &root);
    }

    // Each call replaces the previous node, so a pointer from an earlier call is freed by the next
    // one.
    AbsTreeItemModel::_ItemNode *localDb()
    {
        localNode.reset(new _LocalDbItemNode(QDir(db), _LocalDbStat(), nullptr));
        return localNode.data();
    }

    // An empty virtualFolder makes a connected device, and a path makes a virtual one that reads
    // that folder. The name and the udid are the same, and root owns the node until cleanup.
    _IOSDeviceItemNode *addDevice(const QString &udid, const QString &virtualFolder = QString())
    {
        auto device = QSharedPointer<IOSDevice>::create();
        device->udid = udid;
        device->deviceName = udid;
        device->virtualFolder = virtualFolder;
        auto *node = new _IOSDeviceItemNode(device, udid, udid, &root);
        root.children << node;
        return node;
    }

    // Declared first, so the home exists before the other members and is removed after them.
    TemporaryHome home;
    // Created before initTestCase points TMPDIR at it, so it lies in the system's own temporary
    // folder.
    QTemporaryDir tmp;
    QTranslator translator;
    QString db;
    QScopedPointer<_LocalDbItemNode> localNode;
    // Filled by the launcher seam, one entry per call, and cleared in init.
    QList<QStringList> launched;
    // Root of the device nodes: addDevice appends under it and cleanup empties it.
    _RootDeviceItemNode root { QStringLiteral("Devices") };
};

QTEST_MAIN(TestOrganizerPages)
#include "tst_pages.moc"
