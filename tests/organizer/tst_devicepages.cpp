/*
 * Checks the calendar, notes and bookmarks pages of devices served by a simulated device process.
 * initTestCase starts one SimDevice with two paired devices and hangs a node for each under a
 * local root. init wipes both devices and their sync logs, reloads the old phone's three stores,
 * and clears each node's completion times and cache folder, so every test begins with no download.
 * kindOf and makePage map a kind name to its archive file, sync class, IOSDevice time member and
 * page class, so the data-driven tests cover all three. Results come from the boxes MessageBoxSeam
 * captures, the simulator's sync log of how sessions ended, and the store files it writes.
 */
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "foundation/PlistCFType.h"
#include "organizer/BookmarksMainForm.h"
#include "organizer/CalendarMainForm.h"
#include "organizer/LocalBookmarkDb.h"
#include "organizer/LocalCalendarsDb.h"
#include "organizer/LocalNotesDb.h"
#include "organizer/NotesMainForm.h"
#include "organizer/OrganizerArea.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/DataSourceSelForm.h"
#include "shell/ItemModelMain.h"
#include "shell/LocalDbSelForm.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"
#include "shell/Tips.h"
#include "shell/VersionCheck.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTranslator>
#include <QtTest>
#include <memory>

using namespace testsupport;

namespace {

// Ordered calendar, notes, bookmarks, the order indexed in firstDownload.
const char *const kBoxes[] = { "IDS_BEFORE_LOAD_IOS_CALENDARS_TIPS", "IDS_BEFORE_LOAD_IOS_NOTES_TIPS",
    "IDS_BEFORE_LOAD_IOS_BOOKMARKS_TIPS" };

// One kind of page: its class, archive file, sync class and completion time.
struct Kind {
    QString name;
    QString archive;
    QString dataClass;
    // Pointer to the IOSDevice member holding this kind's completion time, read as
    // (*device).*loadedAt.
    QDateTime IOSDevice::*loadedAt;
};

// Any name other than "calendar" or "notes" is treated as bookmarks; makePage follows the same
// rule.
Kind kindOf(const QString &name)
{
    if (name == QLatin1String("calendar"))
        return { name, QStringLiteral("calendars.db"), QStringLiteral("com.apple.Calendars"),
            &IOSDevice::calendarsTime };
    if (name == QLatin1String("notes"))
        return { name, QStringLiteral("notes.db"), QStringLiteral("com.apple.Notes"), &IOSDevice::notesTime };
    return { name, QStringLiteral("bookmarks.db"), QStringLiteral("com.apple.Bookmarks"),
        &IOSDevice::bookmarksTime };
}

std::unique_ptr<OrganizerPage> makePage(
    const QString &kind, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root)
{
    if (kind == QLatin1String("calendar"))
        return std::make_unique<CalendarMainForm>(owner, root);
    if (kind == QLatin1String("notes"))
        return std::make_unique<NotesMainForm>(owner, root);
    return std::make_unique<BookmarksMainForm>(owner, root);
}

QString countOf(OrganizerPage *page)
{
    // The label text differs by page, for example "Total: 45" on the calendar page and "Total:45"
    // on the notes page.
    return page->findChild<QLabel *>(QStringLiteral("lbCount"))->text();
}

// Answers the next target picker with the device named `name`, once the picker is up.
void pickDevice(QObject *context, const QString &name, QStringList *offered)
{
    // Picks one device in the next picker. The picker opens inside the call that follows, and this
    // timer then fires from the picker's own event loop. If no picker is up yet, the lambda
    // schedules itself again. Every offered name is recorded before the choice, so tests can check
    // what was excluded. offered must outlive the picker.
    QTimer::singleShot(0, context, [=] {
        auto *picker = qobject_cast<DataSourceSelForm *>(QApplication::activeModalWidget());
        if (!picker) {
            pickDevice(context, name, offered);
            return;
        }
        auto *devices = picker->findChild<QComboBox *>(QStringLiteral("cbDevice"));
        for (int i = 0; i < devices->count(); ++i)
            *offered << devices->itemText(i);
        devices->setCurrentIndex(devices->findText(name));
        QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
}

// The values of `key` over the store's records.
QStringList storeValues(const PlistCFType &records, const QString &key)
{
    QStringList values;
    // Records are a dictionary keyed by record id; values that are not strings are skipped.
    for (const PlistCFType &id : records.dict_keys()) {
        const PlistCFType value = records.get(id).get(key);
        if (value.isCFString())
            values << value.CFStringQString();
    }
    // Sorted, so results do not depend on dictionary order.
    values.sort();
    return values;
}

} // namespace

// The pages on connected devices: the download when a page is built, and the transfers to another
// device, each checked in the simulated device's own store.
class TestDevicePages : public QObject {
    Q_OBJECT

    TemporaryHome home;
    QTranslator english;
    std::unique_ptr<SimDevice> sim;
    // Owns the test's device nodes through children; cleanupTestCase deletes them.
    _RootDeviceItemNode root { QStringLiteral("Devices") };
    _IOSDeviceItemNode *oldPhone = nullptr; // iOS 6
    _IOSDeviceItemNode *newPhone = nullptr;

    // The node is appended to root's children, and root frees it at the end of the suite.
    _IOSDeviceItemNode *addDevice(const char *udid, const QString &name, const QString &version)
    {
        auto device = QSharedPointer<IOSDevice>::create();
        device->udid = QLatin1String(udid);
        device->deviceName = name;
        device->productVersion = version;
        auto *node = new _IOSDeviceItemNode(device, name, device->udid, &root);
        root.children << node;
        return node;
    }

    PlistCFType store(const QString &dataClass, const char *device) const
    {
        // Reads <state>/devices/<device>/sync/<dataClass>.plist as the simulator wrote it.
        const PlistCFType file
            = PlistCFType::createCFPropertyListFromFile(sim->statePath() + QStringLiteral("/devices/")
                + QLatin1String(device) + QStringLiteral("/sync/") + dataClass + QStringLiteral(".plist"));
        return PlistCFType::clone(file.get(QStringLiteral("Records")));
    }

    // How the device's sync sessions since the last call ended; waits for `count` of them.
    QStringList sessionEnds(const QString &device, int count)
    {
        QStringList ends;
        QElapsedTimer timer;
        timer.start();
        do {
            // Each call reads and empties the device's log. The first three characters of the
            // answer are skipped, and the rest is a JSON array of sessions.
            const QString answer = sim->control(QStringLiteral("sync-log %1 clear").arg(device));
            for (const QJsonValue &entry : QJsonDocument::fromJson(answer.mid(3).toUtf8()).array())
                ends << entry.toObject().value(QStringLiteral("end")).toString();
            if (ends.size() < count)
                QTest::qWait(20);
        } while (ends.size() < count && timer.elapsed() < kPatienceMs);
        return ends;
    }

    QStringList boxTexts()
    {
        QStringList texts;
        // Takes the shown boxes, which also empties the list for the next check.
        for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
            texts << box.text;
        return texts;
    }

    QString english_(const char *context, const char *key) { return english.translate(context, key); }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        setTimeZone("UTC");
        tr_initResources();
        QVERIFY(english.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&english);
        MessageBoxSeam::enable();
        // A check answered a moment ago: the window asks no update service.
        versioncheck::writeCheckTime(versioncheck::now());
        // Both devices are paired, so downloads run without any pairing prompt.
        sim.reset(new SimDevice(SimDevice::Paired, { "iphone4s-ios6", "iphone11-ios16" }));
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
        oldPhone = addDevice(simdev::OLD, QStringLiteral("Old phone"), QStringLiteral("6.1.3"));
        // The notes service is read from devices before iOS 11 only: this record says 10.
        newPhone = addDevice(simdev::NEW, QStringLiteral("New phone"), QStringLiteral("10.3.3"));
    }

    void cleanupTestCase()
    {
        qDeleteAll(root.children);
        root.children.clear();
    }

    void init()
    {
        MessageBoxSeam::clear();
        // Clearing each sync log here means sessionEnds only ever sees sessions from the current
        // test.
        for (const char *device : { "OLD", "NEW" }) {
            QVERIFY(sim->ok(QStringLiteral("clear %1").arg(QLatin1String(device))));
            sim->control(QStringLiteral("sync-log %1 clear").arg(QLatin1String(device)));
        }
        // The source device's stores; the other keeps its own.
        QVERIFY(sim->ok(QStringLiteral("sync-store OLD com.apple.Calendars events45")));
        QVERIFY(sim->ok(QStringLiteral("sync-store OLD com.apple.Notes notes45")));
        QVERIFY(sim->ok(QStringLiteral("sync-store OLD com.apple.Bookmarks tree")));
        for (_IOSDeviceItemNode *node : { oldPhone, newPhone }) {
            // Unset times and a removed cache make the next page download again.
            node->device->calendarsTime = QDateTime();
            node->device->notesTime = QDateTime();
            node->device->bookmarksTime = QDateTime();
            node->device->cacheDir().removeRecursively();
        }
    }

    void firstDownload_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("count");
        QTest::addColumn<bool>("boxEachTime");
        // Counts are exact label texts, so the differing spacing per page matters.
        QTest::newRow("calendar") << "calendar"
                                  << "Total: 45" << true;
        QTest::newRow("notes") << "notes"
                               << "Total:45" << false;
        QTest::newRow("bookmarks") << "bookmarks"
                                   << "Total:3" << true;
    }

    // The first page of a connected device downloads into its cache and sets the completion time;
    // the next page reads the cache alone. The note before the download comes every time on the
    // calendar and bookmarks pages, only with the download on the notes page.
    void firstDownload()
    {
        QFETCH(QString, kind);
        QFETCH(QString, count);
        QFETCH(bool, boxEachTime);
        const Kind k = kindOf(kind);
        const QString box
            = english_(qPrintable(kind == QLatin1String("calendar") ? QStringLiteral("CalendarMainForm")
                               : kind == QLatin1String("notes")     ? QStringLiteral("NotesMainForm")
                                                                    : QStringLiteral("BookmarksMainForm")),
                kBoxes[kind == QLatin1String("calendar") ? 0
                        : kind == QLatin1String("notes") ? 1
                                                         : 2]);
        QVERIFY(!box.isEmpty());

        // Answers the note shown before the download.
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        const QDateTime before = QDateTime::currentDateTime();
        {
            // The page is destroyed at the end of the block, before its boxes and sessions are
            // read.
            std::unique_ptr<OrganizerPage> page = makePage(kind, oldPhone, &root);
            QCOMPARE(countOf(page.get()), count);
        }
        QCOMPARE(boxTexts(), QStringList { box });
        // Allows the stored time to be up to one second before the moment the page was built.
        QVERIFY((*oldPhone->device).*k.loadedAt >= before.addSecs(-1));
        QCOMPARE(sessionEnds(QStringLiteral("OLD"), 1), QStringList { "finished" });
        QVERIFY(QFileInfo::exists(oldPhone->device->cacheDir().filePath(k.archive)));

        // The second page must leave this time unchanged and open no sync session.
        const QDateTime loaded = (*oldPhone->device).*k.loadedAt;
        if (boxEachTime)
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        std::unique_ptr<OrganizerPage> again = makePage(kind, oldPhone, &root);
        QCOMPARE(countOf(again.get()), count);
        QCOMPARE(boxTexts(), boxEachTime ? QStringList { box } : QStringList());
        QCOMPARE((*oldPhone->device).*k.loadedAt, loaded);
        // Gives any stray session time to start before the log is read once.
        QTest::qWait(100);
        QCOMPARE(sessionEnds(QStringLiteral("OLD"), 0), QStringList());
    }

    void failedDownload_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("count");
        QTest::newRow("calendar") << "calendar"
                                  << "Total: 45";
        QTest::newRow("notes") << "notes"
                               << "Total:45";
        QTest::newRow("bookmarks") << "bookmarks"
                                   << "Total:3";
    }

    // A download the device refuses leaves the completion time unset and shows the previous cache;
    // the next page tries again.
    void failedDownload()
    {
        QFETCH(QString, kind);
        QFETCH(QString, count);
        const Kind k = kindOf(kind);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        // A first, successful download fills the cache; resetting the time below makes the next
        // page download again.
        makePage(kind, oldPhone, &root);
        sessionEnds(QStringLiteral("OLD"), 1);
        (*oldPhone->device).*k.loadedAt = QDateTime();
        const QByteArray cache = readFile(oldPhone->device->cacheDir().filePath(k.archive));

        // What a second download would bring, had it worked.
        QVERIFY(sim->ok(QStringLiteral("sync-store OLD %1 hostile").arg(k.dataClass)));
        QVERIFY(sim->ok(QStringLiteral("sync-fault OLD %1 start refuse 1").arg(k.dataClass)));
        MessageBoxSeam::clear();
        // Two answers: one for the note and one for the error box.
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        {
            std::unique_ptr<OrganizerPage> page = makePage(kind, oldPhone, &root);
            QCOMPARE(countOf(page.get()), count);
        }
        QVERIFY(!((*oldPhone->device).*k.loadedAt).isValid());
        // The cache is byte-for-byte what the first download left.
        QCOMPARE(readFile(oldPhone->device->cacheDir().filePath(k.archive)), cache);
        const QStringList boxes = boxTexts();
        QCOMPARE(boxes.size(), 2); // the note, then the error
        QVERIFY2(
            boxes.last().contains(QLatin1String("The device refused to sync")), qPrintable(boxes.last()));
        QCOMPARE(sessionEnds(QStringLiteral("OLD"), 1), QStringList { "refused" });

        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        std::unique_ptr<OrganizerPage> retried = makePage(kind, oldPhone, &root);
        QVERIFY(((*oldPhone->device).*k.loadedAt).isValid());
        // The retry brings the replaced store, so the count changes.
        QVERIFY(countOf(retried.get()) != count);
        QCOMPARE(sessionEnds(QStringLiteral("OLD"), 1), QStringList { "finished" });
    }

    void transfer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("fromDatabase"); // else from the old phone's page
        QTest::addColumn<QString>("field"); // the store's field that names the records
        QTest::addColumn<QStringList>("arrived");
        QTest::addColumn<QString>("told");
        QStringList events;
        QStringList notes;
        // The old phone's stores hold records named "Event 1" to "Event 45" and "Note 1" to "Note
        // 45".
        for (int n = 1; n <= 45; ++n) {
            events << QStringLiteral("Event %1").arg(n);
            notes << QStringLiteral("Note %1").arg(n);
        }
        QTest::newRow("calendar, device to device") << "calendar" << false << "summary" << events
                                                    << "Successfully restored 45 Calendar events to Device.";
        QTest::newRow("notes, device to device")
            << "notes" << false << "subject" << notes << "Successfully restored 45 Notes to Device.";
        QTest::newRow("bookmarks, device to device")
            << "bookmarks" << false << "name"
            << QStringList { "Daily", "Favorites", "Loose", "News", "Tides" }
            << "Successfully restored 3 Bookmarks to Device.";
        QTest::newRow("calendar, database to device")
            << "calendar" << true << "summary" << QStringList { "From the database" }
            << "Successfully restored 1 Calendar events to Device.";
        QTest::newRow("notes, database to device")
            << "notes" << true << "subject" << QStringList { "From the database" }
            << "Successfully restored 1 Notes to Device.";
        QTest::newRow("bookmarks, database to device")
            << "bookmarks" << true << "name" << QStringList { "From the database" }
            << "Successfully restored 1 Bookmarks to Device.";
    }

    // A tool-bar transfer without a selection sends every record to the device chosen among the
    // other connected devices (never the page's own, never a virtual folder) after refreshing that
    // device's cache; the records arrive in the device's store, and its completion time stays unset.
    void transfer()
    {
        QFETCH(QString, kind);
        QFETCH(bool, fromDatabase);
        QFETCH(QString, field);
        QFETCH(QStringList, arrived);
        QFETCH(QString, told);
        const Kind k = kindOf(kind);
        QTemporaryDir virtualFolder;
        // A device node pointing at a folder must never be offered as a target.
        _IOSDeviceItemNode *folderDevice = addDevice("0000", QStringLiteral("Kept folder"), QString());
        folderDevice->device->virtualFolder = virtualFolder.path();

        std::unique_ptr<_LocalDbItemNode> database;
        std::unique_ptr<OrganizerPage> page;
        if (fromDatabase) {
            // A one-record archive in the local database folder "Kept", opened through a database
            // node with no parent.
            const QDir folder(g_localDbDir().filePath(QStringLiteral("Kept")));
            QVERIFY(folder.mkpath(QStringLiteral(".")));
            writeDatabase(kind, folder.filePath(k.archive));
            database = std::make_unique<_LocalDbItemNode>(folder, _LocalDbStat(), nullptr);
            page = makePage(kind, database.get(), &root);
        } else {
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
            page = makePage(kind, oldPhone, &root);
            sessionEnds(QStringLiteral("OLD"), 1);
        }
        // The transfer action is first on a database page and second on a device page.
        QVERIFY(page->toolbarActions().at(fromDatabase ? 0 : 1)->isEnabled());
        // Drops the boxes shown so far, so only the transfer's result box is compared.
        boxTexts();

        QStringList offered;
        // Armed before the call, which blocks in the picker's modal loop until the lambda clicks
        // OK.
        pickDevice(this, QStringLiteral("New phone"), &offered);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QMetaObject::invokeMethod(page.get(), fromDatabase ? "miToolbarDB2I" : "miToolbarI2I");
        // Removed before the comparisons, since a failing QCOMPARE returns early and would leave
        // the node in root.
        root.children.removeAll(folderDevice);
        delete folderDevice;

        QCOMPARE(
            offered, fromDatabase ? QStringList({ "Old phone", "New phone" }) : QStringList { "New phone" });
        QCOMPARE(boxTexts(), QStringList { told });
        // Two sessions on the target: first the refresh of its cache, then the transfer.
        QStringList ends = sessionEnds(QStringLiteral("NEW"), 2);
        QCOMPARE(ends.first(), QStringLiteral("finished")); // the refresh of the target's cache
        QVERIFY(!(newPhone->device.data()->*k.loadedAt).isValid());
        const QStringList values = storeValues(store(k.dataClass, simdev::NEW), field);
        // The target keeps its own records, so arrivals are checked by inclusion rather than
        // equality.
        for (const QString &value : arrived)
            QVERIFY2(values.contains(value), qPrintable(value));
    }

    // Saving from a device page in the window: the window counts the new database at once.
    void windowRecountsAfterSave()
    {
        AppRegistry registry;
        registerOrganizerArea(registry);
        MainWindow window(registry);
        window.show();
        ItemModelMain *model = window.model();
        // The window's model gets its own node for the old phone's device, separate from the
        // test's root.
        _IOSDeviceItemNode *device
            = model->addIOSDevice(oldPhone->device, oldPhone->device->deviceName, oldPhone->udid);
        model->loadIOSDeviceNode(device);
        AbsTreeItemModel::_ItemNode *calendars = nullptr;
        for (AbsTreeItemModel::_ItemNode *child : device->children)
            if (child->type == ITEMNODE_CALENDAR)
                calendars = child;
        QVERIFY(calendars);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        // Selecting the calendar node builds the page; the answer set above goes to the note
        // before its download.
        window.tree()->setCurrentIndex(model->indexOfItemNode(calendars));
        auto *page = window.findChild<CalendarMainForm *>();
        QVERIFY(page);
        QCOMPARE(page->countLabel()->text(), QStringLiteral("Total: 45"));

        // Accepts the database chooser as soon as it is up, in the same way as pickDevice.
        QTimer::singleShot(0, this, [] {
            auto *dialog = qobject_cast<LocalDbSelForm *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QMetaObject::invokeMethod(page, "miToolbarBackup");
        const _LocalDbItemNode *saved = nullptr;
        for (const AbsTreeItemModel::_ItemNode *child : model->localDbRoot->children) {
            const auto *db = static_cast<const _LocalDbItemNode *>(child);
            // The saved database is named after the device with "-backup".
            if (db->dir.dirName() == QLatin1String("Old phone-backup"))
                saved = db;
        }
        QVERIFY(saved);
        // The database's stats are filled in straight away: 45 calendar events, with child nodes
        // already built.
        QCOMPARE(saved->stat.calendars, qint64(45));
        QVERIFY(!saved->children.isEmpty());
    }

private:
    // A local database's archive with one record, written by the archive classes.
    static void writeDatabase(const QString &kind, const QString &path)
    {
        // Starts the archive from scratch, so it holds exactly one record.
        QFile::remove(path);
        if (kind == QLatin1String("calendar")) {
            LocalCalendarsDb archive(path);
            _CalEvent event(0, 0, QStringLiteral("Work"));
            event.summary = QStringLiteral("From the database");
            event.start = QDateTime(QDate(2024, 6, 1), QTime(10, 0));
            event.end = event.start.addSecs(3600);
            bool existed = false;
            archive.beginEdit();
            archive.saveEvent(0, event, &existed);
            // Each archive is written between beginEdit and endEdit(true).
            archive.endEdit(true);
        } else if (kind == QLatin1String("notes")) {
            LocalNotesDb archive(path);
            _Notes note(QStringLiteral("elsewhere"), QStringLiteral("1"));
            note.title = QStringLiteral("From the database");
            note.content = QStringLiteral("<div>kept</div>");
            note.created = QDateTime(QDate(2024, 6, 1), QTime(10, 0));
            note.modified = note.created;
            archive.beginEdit();
            archive.saveNote(note);
            archive.endEdit(true);
        } else {
            LocalBookmarkDb archive(path);
            _Bookmark bookmark(nullptr, false, QStringLiteral("From the database"),
                QStringLiteral("https://kept.example/"), 0, QString(), 0);
            // Receives what saveBookmarks added; this test does not use it.
            QList<_Bookmark *> added;
            archive.beginEdit();
            archive.saveBookmarks(&bookmark, added);
            archive.endEdit(true);
        }
    }
};

QTEST_MAIN(TestDevicePages)
#include "tst_devicepages.moc"
