/*
 * Drives the organizer's calendar, notes and bookmark sync workers against a simulated paired
 * device, then checks the caches they write, the records the device's stores end up holding and
 * the sync sessions the device logs. Each test runs a worker through `run`, which starts it behind
 * a RecordingForm, waits on the form and on the worker's thread, and gathers the result, progress
 * reports and message boxes into an Outcome. `init` resets the device "NEW" before every test: its
 * stores go to the "hostile" sets, its version to 10.3.3, the cache files are deleted and its
 * session log is drained, so `waitSessions` counts only the sessions the test itself causes.
 * Faults, slowdowns, detaches and remap omissions are set as simulator commands before the worker
 * they should affect is started.
 */
#include "common/RecordingForm.h"
#include "common/SimDevice.h"
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "foundation/PlistCFType.h"
#include "organizer/IOSBookmarkSyncThreads.h"
#include "organizer/IOSCalendarSyncThreads.h"
#include "organizer/IOSNotesSyncThreads.h"
#include "organizer/LocalBookmarkDb.h"
#include "organizer/LocalCalendarsDb.h"
#include "organizer/LocalNotesDb.h"
#include "resources/Resources.h"
#include "shell/Tips.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTranslator>
#include <QtTest>
#include <functional>
#include <memory>

using namespace testsupport;

namespace {

// Data class names. They pick the worker and cache file in table-driven tests, name the store file
// `store` reads, and fill the class argument of "sync-fault" commands.
const QString kCalendars = QStringLiteral("com.apple.Calendars");
const QString kNotes = QStringLiteral("com.apple.Notes");
const QString kBookmarks = QStringLiteral("com.apple.Bookmarks");

// Builds a bare device record with only its identifier and version set. The workers see this
// version, not the simulator's: notesVersionGate passes 11.0 for "NEW", while `init` sets 10.3.3,
// and it still expects the refusal.
QSharedPointer<IOSDevice> deviceRecord(const QString &udid, const QString &version)
{
    auto device = QSharedPointer<IOSDevice>::create();
    device->udid = udid;
    device->productVersion = version;
    return device;
}

// What a worker left behind: the form's result, its reports and the boxes shown.
struct Outcome {
    // Stays -1 until `run` stores what the form's exec returned. The tests treat 1 as success and
    // 0 as a failure or cancel.
    int result = -1;
    // Copied from the form after the run, in the order the worker reported them.
    QList<RecordingForm::Update> updates;
    // Texts of the message boxes shown during the run, drained from MessageBoxSeam so the next run
    // starts with none.
    QStringList boxes;
    // Keeps only the non-empty detail strings, in report order, for example "Events:1 / 45" …
    // "Events:45 / 45" in calendarsUpload.
    QStringList details() const
    {
        QStringList list;
        for (const RecordingForm::Update &update : updates)
            if (!update.detail.isEmpty())
                list << update.detail;
        return list;
    }
};

// Runs a worker behind its form as a page does; `onUpdate` may cancel it.
template <typename Worker, typename... Args>
Outcome run(std::function<void(RecordingForm &, const RecordingForm::Update &)> onUpdate, Args &&...args)
{
    // The worker gets the test's arguments followed by this form and nullptr. The form lives until
    // `run` returns, so the hook below may capture it by reference.
    RecordingForm form(QStringLiteral("Sync"));
    Worker worker(std::forward<Args>(args)..., form, nullptr);
    // The hook is installed before `start`, so the worker's first report already reaches it; a
    // cancelling hook can therefore act on the first update.
    if (onUpdate)
        form.onUpdate = [&form, onUpdate](const RecordingForm::Update &update) { onUpdate(form, update); };
    worker.start();
    Outcome outcome;
    // Blocks in the form's loop until the worker ends it.
    outcome.result = form.exec();
    // Waits for the worker's thread before `run` returns, because the worker is destroyed at the
    // end of this scope.
    form.waitForThread(worker, true);
    // A canceled form always counts as 0. If the worker still ended the form with success after
    // the cancel, the tests would otherwise see 1.
    if (form.canceled && outcome.result != 0)
        outcome.result = 0;
    outcome.updates = form.updates;
    // takeShown empties the seam's record, so boxes from one run never appear in the next run's
    // Outcome.
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
        outcome.boxes << box.text;
    return outcome;
}

// Events to send: odd ones for the calendar "Work", even ones for a name the device lacks.
QList<_CalEvent> uploadEvents(int count)
{
    // Builds `count` events, one per hour from 2018-01-01 00:00, each lasting 30 minutes. For
    // example, n=3 starts at 03:00 and ends at 03:30 and goes to "Work".
    QList<_CalEvent> events;
    for (int n = 1; n <= count; ++n) {
        _CalEvent event(0, 0, n % 2 ? QStringLiteral("Work") : QStringLiteral("Nope"));
        event.summary = QStringLiteral("Upload %1").arg(n);
        event.start = QDateTime(QDate(2018, 1, 1), QTime(0, 0)).addSecs(3600 * n);
        event.end = event.start.addSecs(1800);
        // Only events 7 and 8 repeat, so uploads of fewer than 7 events carry no repeat rules
        // unless a test adds one.
        if (n == 7)
            event.rrule = QStringLiteral("FREQ=WEEKLY");
        if (n == 8)
            event.rrule = QStringLiteral("FREQ=MONTHLY;INTERVAL=3");
        events << event;
    }
    return events;
}

// Builds `count` notes numbered from 1, all created at the same moment and modified one minute
// later. Calling it twice yields the same notes, which the merge checks rely on.
QList<_Notes> uploadNotes(int count)
{
    QList<_Notes> notes;
    for (int n = 1; n <= count; ++n) {
        _Notes note(QStringLiteral("elsewhere"), QString::number(n));
        note.title = QStringLiteral("Upload %1").arg(n);
        note.content = QStringLiteral("<div>Sent %1</div>").arg(n);
        note.created = QDateTime(QDate(2019, 5, 1), QTime(10, 0));
        note.modified = note.created.addSecs(60);
        notes << note;
    }
    return notes;
}

// The store's records whose `key` holds `value`, by identifier.
QMap<QString, PlistCFType> recordsWith(const PlistCFType &store, const QString &key, const QString &value)
{
    // Walks every key of the store and keeps only dictionary records whose field equals `value`
    // exactly. Non-dictionary entries are skipped, and the map is ordered by identifier text, so
    // `firstKey` is the smallest matching identifier.
    QMap<QString, PlistCFType> found;
    for (const PlistCFType &id : store.dict_keys()) {
        const PlistCFType record = store.get(id);
        if (record.isCFDictionary() && record.get(key).CFStringQString() == value)
            found.insert(id.CFStringQString(), record);
    }
    return found;
}

// Device records keep references such as "calendar", "owner" and "parent" as arrays. This returns
// the first element, or an empty string when the field is missing, is not an array or is empty.
QString firstOf(const PlistCFType &record, const QString &key)
{
    const PlistCFType value = record.get(key);
    return value.isCFArray() && value.array_size() > 0 ? value.at(0).CFStringQString() : QString();
}

// Identifiers the computer sent in one logged session that begin with `prefix`.
QStringList received(const QJsonValue &entry, const QString &prefix)
{
    // Reads the session's "received" array. An empty prefix keeps every identifier, in the logged
    // order.
    QStringList keys;
    for (const QJsonValue &key : entry.toObject().value(QStringLiteral("received")).toArray())
        if (key.toString().startsWith(prefix))
            keys << key.toString();
    return keys;
}

// Matches substrings, because the boxes wrap the worker's message in other text.
bool anyContains(const QStringList &texts, const QString &part)
{
    for (const QString &text : texts)
        if (text.contains(part))
            return true;
    return false;
}

} // namespace

// A worker that ended with success; its error box, if any, is the failure message.
#define QVERIFY_SUCCEEDED(expression)                                                                        \
    do {                                                                                                     \
        const Outcome outcome_ = (expression);                                                               \
        QVERIFY2(outcome_.result == 1, qPrintable(outcome_.boxes.join(QLatin1Char('\n'))));                  \
    } while (false)

// Fixture state shared by every slot: one temporary home for the caches, the English translation
// the box texts are compared against, and one simulator with three device profiles that lives for
// the whole run.
class TestDeviceSync : public QObject {
    Q_OBJECT

private:
    // Every cache file lives under this folder, through `cachePath`.
    TemporaryHome home;
    // Loaded and installed in initTestCase; the box and status texts compared below are its
    // English strings.
    QTranslator english;
    // Null until initTestCase creates it; `init` and the helpers assume it exists.
    std::unique_ptr<SimDevice> sim;
    // The default device for every worker and every simulator command that names "NEW".
    const QString udid = QLatin1String(simdev::NEW);

    // For example, "calendars.db" gives "<home>/cache-calendars.db". A run may also leave
    // "<path>.download", which the fault tests expect to be gone.
    QString cachePath(const QString &name) const { return home.path() + QStringLiteral("/cache-") + name; }

    // Reads the simulator's state file for one device and data class, and returns
    // PlistCFType::clone of its "Records" entry rather than the entry held by the local root.
    PlistCFType store(const QString &dataClass, const QString &device = QLatin1String(simdev::NEW)) const
    {
        const PlistCFType root
            = PlistCFType::createCFPropertyListFromFile(sim->statePath() + QStringLiteral("/devices/")
                + device + QStringLiteral("/sync/") + dataClass + QStringLiteral(".plist"));
        return PlistCFType::clone(root.get(QStringLiteral("Records")));
    }

    // The device's sessions since the last call.
    QJsonArray sessions(const QString &device = QStringLiteral("NEW"))
    {
        // "sync-log <device> clear" answers with the log and empties it, so each call returns only
        // sessions logged since the previous one. The first three characters are dropped before
        // parsing; an answer that is not a JSON array gives an empty array.
        const QString answer = sim->control(QStringLiteral("sync-log %1 clear").arg(device));
        return QJsonDocument::fromJson(answer.mid(3).toUtf8()).array();
    }
    // The next `count` sessions' entries: a session the computer left ends on the device a moment
    // after the worker.
    QJsonArray waitSessions(int count, const QString &device = QStringLiteral("NEW"))
    {
        // Polls every 20 ms until at least `count` entries have arrived or kPatienceMs has passed.
        // It may return fewer, which the callers catch by comparing `ends`, or more when one poll
        // brings several.
        QJsonArray all;
        QElapsedTimer timer;
        timer.start();
        while (all.size() < count && timer.elapsed() < kPatienceMs) {
            for (const QJsonValue &entry : sessions(device))
                all.append(entry);
            if (all.size() < count)
                QTest::qWait(20);
        }
        return all;
    }
    // The "end" field of each entry, in log order, for example {"finished"} after a clean session.
    static QStringList ends(const QJsonArray &log)
    {
        QStringList list;
        for (const QJsonValue &entry : log)
            list << entry.toObject().value(QStringLiteral("end")).toString();
        return list;
    }

    // Calendars and bookmarks are loaded as version 16.7.2. Only notes take a caller's version,
    // because the notes worker refuses some versions.
    Outcome loadCalendars(
        LocalCalendarsDb &cache, std::function<void(RecordingForm &, const RecordingForm::Update &)> on = {})
    {
        return run<IOSLoadCalendarsThread>(on, deviceRecord(udid, QStringLiteral("16.7.2")), cache);
    }
    Outcome loadNotes(LocalNotesDb &cache, const QString &version,
        std::function<void(RecordingForm &, const RecordingForm::Update &)> on = {})
    {
        return run<IOSLoadNotesThread>(on, deviceRecord(udid, version), cache);
    }
    Outcome loadBookmarks(
        LocalBookmarkDb &cache, std::function<void(RecordingForm &, const RecordingForm::Update &)> on = {})
    {
        return run<IOSLoadBookmarksThread>(on, deviceRecord(udid, QStringLiteral("16.7.2")), cache);
    }

private slots:
    // UTC makes the local times built in uploadEvents match the Qt::UTC times in the expected
    // rows.
    void initTestCase()
    {
        QVERIFY(home.isValid());
        setTimeZone("UTC");
        // Called before the translation is loaded from the resource path ":/en.qm".
        tr_initResources();
        QVERIFY(english.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&english);
        // Enabled before any worker runs, so the boxes every worker shows are collected for
        // takeShown.
        MessageBoxSeam::enable();
        // The simulator starts paired with the three named profiles. If it is not ready, every
        // later slot would fail, so its error text is shown here.
        sim.reset(new SimDevice(SimDevice::Paired, { "iphone4s-ios6", "iphone11-ios16", "ipad-ios12" }));
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
    }

    void init()
    {
        // Drops boxes a failed earlier row left in the seam.
        MessageBoxSeam::clear();
        // What a failed row left: the device plugged in.
        sim->control(QStringLiteral("attach NEW"));
        // Each data class is reset to the "hostile" store, and the version to 10.3.3, so each row
        // starts from the same device state whatever the previous row changed.
        QVERIFY(sim->ok(QStringLiteral("clear NEW")));
        QVERIFY(sim->ok(QStringLiteral("sync-store NEW com.apple.Calendars hostile")));
        QVERIFY(sim->ok(QStringLiteral("sync-store NEW com.apple.Notes hostile")));
        QVERIFY(sim->ok(QStringLiteral("sync-store NEW com.apple.Bookmarks hostile")));
        QVERIFY(sim->ok(QStringLiteral("product-version NEW 10.3.3")));
        for (const char *name : { "calendars.db", "notes.db", "bookmarks.db" })
            QFile::remove(cachePath(QLatin1String(name)));
        // Discards the sessions earlier tests logged, so the first `waitSessions` of this test
        // sees only its own.
        sessions();
    }

    // The cache holds what the store holds, as the archive keeps it; the hostile records are
    // skipped or kept as they stand, and the session is finished.
    void calendarsDownload()
    {
        LocalCalendarsDb cache(cachePath(QStringLiteral("calendars.db")));
        const Outcome outcome = loadCalendars(cache);
        QVERIFY_SUCCEEDED(outcome);
        QVERIFY(outcome.boxes.isEmpty());
        // The first report carries the status line, before any detail.
        QCOMPARE(outcome.updates.first().status, QStringLiteral("Loading Calendars from iPhone..."));
        // Exactly one session, ended "finished".
        QCOMPARE(ends(waitSessions(1)), QStringList { "finished" });
        const QString db = cachePath(QStringLiteral("calendars.db"));
        // Ordered with SQLite's default binary collation, so uppercase "Empty", "Home" and "Work"
        // come before lowercase "home". The two "home" spellings stay separate calendars.
        QCOMPARE(sqliteShell(db, QStringLiteral("select name, src_id from calendars order by name")),
            QStringLiteral("Empty|1/3\nHome|1/1\nWork|1/2\nhome|1/4"));

        QStringList expected;
        // Event n starts n-1 days after this date at 09:00 UTC, for example n=3 on 2016-03-03. Odd
        // n belong to "Home" and even n to "Work".
        const QDateTime base(QDate(2016, 3, 1), QTime(9, 0), Qt::UTC);
        for (int n = 1; n <= 45; ++n) {
            QString summary = QStringLiteral("Event %1").arg(n);
            if (n == 3)
                summary += QStringLiteral("\nRoom 4");
            // Only events 5 and 6 repeat; the others expect the empty string that ifnull gives.
            const QString rule = n == 5 ? QStringLiteral("FREQ=WEEKLY;INTERVAL=2")
                : n == 6                ? QStringLiteral("FREQ=DAILY")
                                        : QString();
            expected << QStringLiteral("2/%1|%2|%3|%4|0|%5")
                            .arg(n)
                            .arg(n % 2 ? QStringLiteral("Home") : QStringLiteral("Work"))
                            .arg(summary)
                            .arg(base.addDays(n - 1).toSecsSinceEpoch())
                            .arg(rule);
        }
        // The 1969 start gives a negative number of seconds, and the 2040 one exceeds 2^31
        // seconds. No row for "2/48" is expected.
        expected << QStringLiteral("2/46|home|Moon landing|%1|0|")
                        .arg(QDateTime(QDate(1969, 7, 20), QTime(20, 17), Qt::UTC).toSecsSinceEpoch())
                 << QStringLiteral("2/47|home|Leap day|%1|0|")
                        .arg(QDateTime(QDate(2040, 2, 29), QTime(12, 0), Qt::UTC).toSecsSinceEpoch())
                 << QStringLiteral("2/49|Work|Boolean day|%1|0|")
                        .arg(QDateTime(QDate(2016, 7, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
        // No "order by", so the rows and the expected list are both sorted before they are
        // compared.
        QStringList rows = sqliteShell(db,
            QStringLiteral("select e.src_id, c.name, e.summary, e.start_date, e.all_day, ifnull(e.rrule, '') "
                           "from events e join calendars c on c._id = e.calendar_id"))
                               .split(QLatin1Char('\n'));
        // A summary with a location spans two lines of the shell's output.
        rows = rows.join(QLatin1Char(0x0a))
                   .replace(QStringLiteral("Event 3\nRoom"), QStringLiteral("Event 3\x01Room"))
                   .split(QLatin1Char(0x0a));
        // Turns the marker back into the line break, so the row matches the expected summary
        // "Event 3\nRoom 4".
        for (QString &row : rows)
            row.replace(QLatin1Char('\x01'), QLatin1Char('\n'));
        rows.sort();
        expected.sort();
        QCOMPARE(rows, expected);
    }

    void notesDownload()
    {
        LocalNotesDb cache(cachePath(QStringLiteral("notes.db")));
        const Outcome outcome = loadNotes(cache, QStringLiteral("10.3.3"));
        QVERIFY_SUCCEEDED(outcome);
        QCOMPARE(ends(waitSessions(1)), QStringList { "finished" });
        const QString db = cachePath(QStringLiteral("notes.db"));
        QStringList expected;
        // Note n is created n days after this moment and modified one hour later, for example n=1
        // on 2017-01-02 at 08:00 and 09:00. Every row carries the device's identifier in dev_id.
        const QDateTime base(QDate(2017, 1, 1), QTime(8, 0), Qt::UTC);
        for (int n = 1; n <= 45; ++n)
            expected << QStringLiteral("%1|Note %1|<div>Body %1</div>|%2|%3|%4")
                            .arg(n)
                            .arg(base.addDays(n).toSecsSinceEpoch())
                            .arg(base.addDays(n).addSecs(3600).toSecsSinceEpoch())
                            .arg(udid);
        // The identifier is only data: it names no file anywhere.
        expected << QStringLiteral("../../x|Escape|<script>alert('x')</script><div>Hi</div>|%1|%2|%3")
                        .arg(QDateTime(QDate(2017, 2, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch())
                        .arg(QDateTime(QDate(2017, 2, 2), QTime(0, 0), Qt::UTC).toSecsSinceEpoch())
                        .arg(udid)
                 << QStringLiteral("51|Undated|<div>c</div>|NULL|NULL|%1").arg(udid);
        // The undated note's dates are compared as the text "NULL", as sqliteShell prints them.
        QStringList rows = sqliteShell(db,
            QStringLiteral("select src_id, title, content, create_date, modified_date, dev_id from notes"))
                               .split(QLatin1Char('\n'));
        rows.sort();
        expected.sort();
        QCOMPARE(rows, expected);
    }

    void notesVersionGate_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("version");
        // Both rows name a version at or above 11: one on the "IPAD" profile, one on "NEW" with
        // the version the record carries.
        QTest::newRow("iOS 12") << "IPAD"
                                << "12.4.1";
        QTest::newRow("iOS 11.0") << "NEW"
                                  << "11.0";
    }

    // Refused before any sync call: no session, the cache as it was.
    void notesVersionGate()
    {
        QFETCH(QString, device);
        QFETCH(QString, version);
        // The row's short device name picks the full identifier; `sessions` takes the short name.
        const QString target = device == QLatin1String("IPAD") ? QLatin1String(simdev::IPAD) : udid;
        // The cache file is filled with bytes that are not a database, so any write or replacement
        // by the worker would show in the final comparison.
        writeFile(cachePath(QStringLiteral("notes.db")), "earlier cache");
        LocalNotesDb cache(cachePath(QStringLiteral("notes.db")));
        const Outcome outcome = run<IOSLoadNotesThread>({}, deviceRecord(target, version), cache);
        QCOMPARE(outcome.result, 0);
        QCOMPARE(outcome.boxes.size(), 1);
        QVERIFY2(outcome.boxes.first().contains(
                     QLatin1String("<br/>iOS 11 or later is not currently supported.<br/>")),
            qPrintable(outcome.boxes.first()));
        // No session was logged on the targeted device at all.
        QVERIFY(sessions(device).isEmpty());
        QCOMPARE(readFile(cachePath(QStringLiteral("notes.db"))), QByteArray("earlier cache"));
    }

    // Parents in any order; a parent that never came and a loop of parents give top-level nodes;
    // two bookmarks with one address in one folder are one row.
    void bookmarksDownload()
    {
        LocalBookmarkDb cache(cachePath(QStringLiteral("bookmarks.db")));
        const Outcome outcome = loadBookmarks(cache);
        QVERIFY_SUCCEEDED(outcome);
        QCOMPARE(ends(waitSessions(1)), QStringList { "finished" });
        // The left join gives '-' for a node with no parent row, and ifnull gives an empty address
        // for folders.
        QStringList rows = sqliteShell(cachePath(QStringLiteral("bookmarks.db")),
            QStringLiteral(
                "select b.src_id, b.title, ifnull(b.url, ''), ifnull(p.src_id, '-') from bookmarks b "
                "left join bookmarks p on p.id = b.parent"))
                               .split(QLatin1Char('\n'));
        rows.sort();
        // Identifiers 6 to 19 have no rows. "Loop A" keeps "Loop B" as its parent, while "Loop B"
        // and the self-parented "Self" become top-level. The script and file addresses are kept as
        // plain text.
        QStringList expected { "1|Favorites||-", "2|News||1", "3|Tides|https://tides.example/|1",
            "4|Daily|https://daily.example/|2", "5|Loose|https://loose.example/|-",
            "20|Lost|https://lost.example/|-", "21|Loop A||22", "22|Loop B||-", "23|Self||-",
            "24|Script|javascript:alert(1)|-", "25|Local|file:///etc/passwd|-",
            "26|Odd|https://odd.example/|-" };
        expected.sort();
        QCOMPARE(rows, expected);
    }

    void downloadFaults_data()
    {
        QTest::addColumn<QString>("dataClass");
        // A fault value holds a step and an action, passed as "sync-fault NEW <class> <step>
        // <action> 1".
        QTest::addColumn<QString>("fault"); // a sync-fault's step and action, or "user" for a cancel
        QTest::addColumn<QString>("end");
        // `end` is the session end the device must log for that row, for example "refused" when
        // the start is refused.
        QTest::newRow("calendars refused") << kCalendars << "start refuse"
                                           << "refused";
        QTest::newRow("calendars device cancels the records") << kCalendars << "records cancel"
                                                              << "device-cancelled";
        QTest::newRow("calendars user cancels") << kCalendars << "user"
                                                << "cancelled";
        QTest::newRow("notes connection dropped after a batch") << kNotes << "ack drop"
                                                                << "abandoned";
        QTest::newRow("notes user cancels") << kNotes << "user"
                                            << "cancelled";
        QTest::newRow("bookmarks device cancels the finish") << kBookmarks << "finish cancel"
                                                             << "device-cancelled";
        QTest::newRow("bookmarks user cancels") << kBookmarks << "user"
                                                << "cancelled";
    }

    // A failure at any step, and a cancel, keep the previous cache byte for byte; the device is
    // told the session ended.
    void downloadFaults()
    {
        QFETCH(QString, dataClass);
        QFETCH(QString, fault);
        QFETCH(QString, end);
        // The file name follows the data class, so each row compares only its own cache.
        const QString file = dataClass == kCalendars ? QStringLiteral("calendars.db")
            : dataClass == kNotes                    ? QStringLiteral("notes.db")
                                                     : QStringLiteral("bookmarks.db");
        // All three caches are opened on the same path, but only the one matching the row is used
        // by `download`.
        LocalCalendarsDb calendars(cachePath(file));
        LocalNotesDb notes(cachePath(file));
        LocalBookmarkDb bookmarks(cachePath(file));
        const auto download = [&](std::function<void(RecordingForm &, const RecordingForm::Update &)> on) {
            if (dataClass == kCalendars)
                return loadCalendars(calendars, on);
            if (dataClass == kNotes)
                return loadNotes(notes, QStringLiteral("10.3.3"), on);
            return loadBookmarks(bookmarks, on);
        };
        // A first clean download gives a non-empty cache to compare the failed run against.
        const Outcome first = download({});
        QVERIFY_SUCCEEDED(first);
        // All three caches are closed before the file is read, so `before` holds what is on disk.
        calendars.close();
        notes.close();
        bookmarks.close();
        const QByteArray before = readFile(cachePath(file));
        QVERIFY(before.size() > 0);
        // Drains the first download's session, so the next wait sees only the failed one.
        waitSessions(1);

        std::function<void(RecordingForm &, const RecordingForm::Update &)> cancel;
        if (fault == QLatin1String("user")) {
            // Slows the device's session, so a cancel issued on the first report arrives before
            // the session can finish.
            QVERIFY(sim->ok(QStringLiteral("sync-slow NEW 300")));
            cancel = [](RecordingForm &form, const RecordingForm::Update &) { form.cancelNow(); };
        } else {
            QVERIFY(sim->ok(QStringLiteral("sync-fault NEW %1 %2 1").arg(dataClass, fault)));
        }
        // A user row passes the cancelling hook; a fault row passes an empty one.
        const Outcome outcome = download(cancel);
        QCOMPARE(outcome.result, 0);
        QCOMPARE(readFile(cachePath(file)), before);
        // The partial download file must not be left next to the cache.
        QVERIFY(!QFile::exists(cachePath(file) + QStringLiteral(".download")));
        QCOMPARE(ends(waitSessions(1)), QStringList { end });
        // A cancel is not checked for boxes. Each fault must show exactly one box, and for
        // bookmarks that box carries the mobilesync_ failure text.
        if (fault != QLatin1String("user")) {
            QCOMPARE(outcome.boxes.size(), 1);
            if (dataClass == kBookmarks)
                QVERIFY2(outcome.boxes.first().contains(
                             QLatin1String("<br/>create bookmarks DB error. mobilesync_")),
                    qPrintable(outcome.boxes.first()));
        }
    }

    void deviceGone_data()
    {
        QTest::addColumn<QString>("dataClass");
        QTest::addColumn<bool>("send"); // a send of records; a download otherwise
        // The session's step at which the device is unplugged; empty: before the session starts.
        QTest::addColumn<QString>("step");
        // These rows detach the device before the worker starts.
        QTest::newRow("calendars download") << kCalendars << false << QString();
        QTest::newRow("notes download") << kNotes << false << QString();
        QTest::newRow("bookmarks download") << kBookmarks << false << QString();
        QTest::newRow("calendars send") << kCalendars << true << QString();
        QTest::newRow("notes send") << kNotes << true << QString();
        QTest::newRow("bookmarks send") << kBookmarks << true << QString();
        // These rows cut the connection at the device's step: "records" for a download, "send" for
        // a send.
        QTest::newRow("calendars download, cut") << kCalendars << false << "records";
        QTest::newRow("notes download, cut") << kNotes << false << "records";
        QTest::newRow("bookmarks download, cut") << kBookmarks << false << "records";
        QTest::newRow("calendars send, cut") << kCalendars << true << "send";
        QTest::newRow("notes send, cut") << kNotes << true << "send";
        QTest::newRow("bookmarks send, cut") << kBookmarks << true << "send";
    }

    // A device unplugged before the session starts or in its middle is told in the words every
    // device job uses, alone: neither the library's account, which goes to the log, nor the
    // worker's own words around a failure.
    void deviceGone()
    {
        QFETCH(QString, dataClass);
        QFETCH(bool, send);
        QFETCH(QString, step);
        LocalCalendarsDb calendars(cachePath(QStringLiteral("calendars.db")));
        LocalNotesDb notes(cachePath(QStringLiteral("notes.db")));
        LocalBookmarkDb bookmarks(cachePath(QStringLiteral("bookmarks.db")));
        // A send goes to the calendars the device's cache knows.
        if (send && dataClass == kCalendars) {
            QVERIFY_SUCCEEDED(loadCalendars(calendars));
            waitSessions(1);
        }
        // An empty step detaches now; otherwise the device detaches itself when the named step is
        // reached.
        if (step.isEmpty())
            QVERIFY(sim->ok(QStringLiteral("detach NEW")));
        else
            QVERIFY(sim->ok(QStringLiteral("sync-fault NEW %1 %2 detach 1").arg(dataClass, step)));
        const auto device = deviceRecord(udid, QStringLiteral("10.3.3"));
        // One top-level bookmark with source identifier "3", owned by this scope and passed by
        // pointer.
        _Bookmark bookmark(nullptr, false, QStringLiteral("Harbour"),
            QStringLiteral("https://harbour.example/"), 0, QStringLiteral("3"), 0);
        // Collects log lines written during the run, for the check on the library's account below.
        LogCapture log;
        Outcome outcome;
        if (dataClass == kCalendars)
            outcome = send ? run<IOSRestoreCalendarsThread>({}, device, calendars, uploadEvents(1))
                           : run<IOSLoadCalendarsThread>({}, device, calendars);
        else if (dataClass == kNotes)
            outcome = send ? run<IOSRestoreNotesThread>({}, device, notes, uploadNotes(1))
                           : run<IOSLoadNotesThread>({}, device, notes);
        else
            outcome = send
                ? run<IOSRestoreBookmarksThread>({}, device, bookmarks, QList<_Bookmark *> { &bookmark })
                : run<IOSLoadBookmarksThread>({}, device, bookmarks);
        // Reattaches right after the run, before any check can end the row.
        QVERIFY(sim->ok(QStringLiteral("attach NEW")));
        QCOMPARE(outcome.result, 0);
        QCOMPARE(outcome.boxes.size(), 1);
        const QString box = outcome.boxes.first();
        // The disconnection words must be there. The single-box check above means no second box
        // carries the worker's own failure text.
        QVERIFY2(
            box.contains(QLatin1String("An Error Occurred. <br/><br/>The device was disconnected. Connect it "
                                       "again and try once more.<br/><br/> Or")),
            qPrintable(box));
        // Only a mid-session cut is expected to log the library's account: a line with
        // "mobilesync_", a word, " failed. return " and a number that may be negative.
        if (!step.isEmpty()) {
            const QRegularExpression account(QStringLiteral("mobilesync_\\w+ failed\\. return -?\\d+\\."));
            QVERIFY2(!log.lines().filter(account).isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
        }
    }

    // The failure box shows rich text: a file name (as the device's own words) is shown as text.
    void downloadErrorEscaped()
    {
        // The folder name holds '<' and '>', which the box must show escaped, as "&lt;" and
        // "&gt;".
        const QDir folder(home.path() + QStringLiteral("/a<b>c"));
        // A folder where the cache file goes cannot be replaced by the download.
        QVERIFY(folder.mkpath(QStringLiteral("calendars.db/kept")));
        LocalCalendarsDb cache(folder.filePath(QStringLiteral("calendars.db")));
        // The download cannot replace a folder with its file, so the run fails with the path in
        // its message.
        const Outcome outcome = loadCalendars(cache);
        QCOMPARE(outcome.result, 0);
        QCOMPARE(outcome.boxes.size(), 1);
        QVERIFY2(outcome.boxes.first().contains(QLatin1String("/a&lt;b&gt;c/calendars.db")),
            qPrintable(outcome.boxes.first()));
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("calendars.db.download"))));
        // Drains the session the failed run left.
        waitSessions(1);
    }

    // 45 events in batches of 20, 20 and 5, each a session of its own; repeat records are owned
    // by the device's identifier of their event; sending them again merges all.
    void calendarsUpload()
    {
        LocalCalendarsDb cache(cachePath(QStringLiteral("calendars.db")));
        // The send needs the calendars the cache learned from a download.
        const Outcome load = loadCalendars(cache);
        QVERIFY_SUCCEEDED(load);
        waitSessions(1);
        const auto device = deviceRecord(udid, QStringLiteral("16.7.2"));
        // Sends 45 events: odd ones to "Work", even ones to "Nope", a name the device lacks.
        const Outcome outcome = run<IOSRestoreCalendarsThread>({}, device, cache, uploadEvents(45));
        QVERIFY_SUCCEEDED(outcome);
        QVERIFY2(
            anyContains(outcome.boxes, QStringLiteral("Successfully restored 45 Calendar events to Device.")),
            qPrintable(outcome.boxes.join(QLatin1Char('\n'))));
        QStringList details;
        for (int n = 1; n <= 45; ++n)
            details << QStringLiteral("Events:%1 / 45").arg(n);
        // One detail per event, counted across all three sessions: "Events:1 / 45" through
        // "Events:45 / 45".
        QCOMPARE(outcome.details(), details);
        QCOMPARE(outcome.updates.last().percent, 100);

        const QJsonArray log = waitSessions(3);
        QCOMPARE(ends(log), QStringList({ "finished", "finished", "finished" }));
        QList<int> sizes;
        for (const QJsonValue &entry : log) {
            // Counts the event identifiers, those beginning with "2/", that each session received,
            // and requires that no session logged new dangling entries.
            sizes << received(entry, QStringLiteral("2/")).size();
            QVERIFY(entry.toObject().value(QStringLiteral("new_dangling")).toArray().isEmpty());
        }
        QCOMPARE(sizes, QList<int>({ 20, 20, 5 }));

        const PlistCFType records = store(kCalendars);
        for (int n = 1; n <= 45; ++n) {
            const auto sent
                = recordsWith(records, QStringLiteral("summary"), QStringLiteral("Upload %1").arg(n));
            QCOMPARE(sent.size(), 1);
            // Odd events land in "1/2", which the download mapped to "Work". Even events, sent
            // under "Nope", land in "1/3", the calendar listed as "Empty".
            QCOMPARE(firstOf(sent.first(), QStringLiteral("calendar")),
                n % 2 ? QStringLiteral("1/2") : QStringLiteral("1/3"));
        }
        // Event 7's weekly rule becomes one record whose owner is Upload 7's device identifier.
        // Its interval is 1, as the rule names none.
        const auto weekly = recordsWith(records, QStringLiteral("frequency"), QStringLiteral("weekly"));
        QCOMPARE(weekly.size(), 1);
        QCOMPARE(firstOf(weekly.first(), QStringLiteral("owner")),
            recordsWith(records, QStringLiteral("summary"), QStringLiteral("Upload 7")).firstKey());
        QCOMPARE(weekly.first().get(QStringLiteral("interval")).CFNumberInt(0), 1);
        // Event 8's rule "FREQ=MONTHLY;INTERVAL=3" gives interval 3, owned by Upload 8's
        // identifier.
        const auto monthly = recordsWith(records, QStringLiteral("frequency"), QStringLiteral("monthly"));
        QCOMPARE(monthly.size(), 1);
        QCOMPARE(firstOf(monthly.first(), QStringLiteral("owner")),
            recordsWith(records, QStringLiteral("summary"), QStringLiteral("Upload 8")).firstKey());
        QCOMPARE(monthly.first().get(QStringLiteral("interval")).CFNumberInt(0), 3);

        // After a refresh, the cache knows all 45 events, so the resend merges every one and sends
        // none.
        QVERIFY_SUCCEEDED(loadCalendars(cache));
        const Outcome again = run<IOSRestoreCalendarsThread>({}, device, cache, uploadEvents(45));
        QVERIFY(anyContains(
            again.boxes, QStringLiteral("Successfully restored 0 Calendar events with 45 merged.")));
        const QJsonArray refresh = waitSessions(1);
        QVERIFY2(ends(refresh) == QStringList { "finished" },
            QJsonDocument(refresh).toJson().constData()); // the refresh alone
        // Waits so that any late session would have been logged, then requires that none was.
        QTest::qWait(200);
        QVERIFY(sessions().isEmpty());
    }

    // An event the device's remapping leaves out is not counted as restored and gets no repeat
    // record with an empty owner.
    void calendarsRemapOmitted()
    {
        LocalCalendarsDb cache(cachePath(QStringLiteral("calendars.db")));
        QVERIFY_SUCCEEDED(loadCalendars(cache));
        waitSessions(1);
        cache.close();
        // The next local event row id, for example max(_id) 49 gives 50. The test expects the
        // first event sent to carry "2/-" and this number, and tells the device to leave that one
        // out of its remapping.
        const int next = sqliteShell(cachePath(QStringLiteral("calendars.db")),
                             QStringLiteral("select max(_id) from events"))
                             .toInt()
            + 1;
        QVERIFY(sim->ok(QStringLiteral("sync-remap-omit NEW 2/-%1").arg(next)));
        QList<_CalEvent> events = uploadEvents(3);
        // Only the omitted event repeats, so no monthly record may appear on the device at all.
        events[0].rrule = QStringLiteral("FREQ=MONTHLY");
        const Outcome outcome
            = run<IOSRestoreCalendarsThread>({}, deviceRecord(udid, QStringLiteral("16.7.2")), cache, events);
        // One left-out event makes the whole run fail, while the other events still count.
        QCOMPARE(outcome.result, 0);
        QVERIFY2(anyContains(outcome.boxes, QStringLiteral("The device did not take 1 Calendar events.")),
            qPrintable(outcome.boxes.join(QLatin1Char('\n'))));
        const QJsonArray log = waitSessions(1);
        // The omitted event's repeat record is not sent, so no dangling entry is logged.
        QVERIFY(log.first().toObject().value(QStringLiteral("new_dangling")).toArray().isEmpty());
        QVERIFY(
            recordsWith(store(kCalendars), QStringLiteral("frequency"), QStringLiteral("monthly")).isEmpty());
    }

    // A cancel in the second batch keeps the first batch on the device and in the cache.
    void calendarsUploadCancel()
    {
        LocalCalendarsDb cache(cachePath(QStringLiteral("calendars.db")));
        QVERIFY_SUCCEEDED(loadCalendars(cache));
        waitSessions(1);
        // Slows the device, so the cancel lands while the second batch is still under way.
        QVERIFY(sim->ok(QStringLiteral("sync-slow NEW 400")));
        const Outcome outcome = run<IOSRestoreCalendarsThread>(
            [](RecordingForm &form, const RecordingForm::Update &update) {
                // "Events:20 / 45" is the last detail of the first batch of 20, so the cancel
                // comes as the second batch begins.
                if (update.detail == QLatin1String("Events:20 / 45"))
                    form.cancelNow();
            },
            deviceRecord(udid, QStringLiteral("16.7.2")), cache, uploadEvents(45));
        QCOMPARE(outcome.result, 0);
        // Only one session is logged, the first batch's, and it ended "finished".
        QCOMPARE(ends(waitSessions(1)), QStringList { "finished" });
        cache.close();
        // The cache holds exactly the first batch's 20 uploads.
        QCOMPARE(sqliteShell(cachePath(QStringLiteral("calendars.db")),
                     QStringLiteral("select count(*) from events where summary like 'Upload %'")),
            QStringLiteral("20"));
        int onDevice = 0;
        for (int n = 1; n <= 45; ++n)
            onDevice += recordsWith(
                store(kCalendars), QStringLiteral("summary"), QStringLiteral("Upload %1").arg(n))
                            .size();
        // The device holds the same 20 events, summed over all 45 summaries.
        QCOMPARE(onDevice, 20);
    }

    void notesUpload_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("modern");
        // Version 10.3.3 uses the "ModernNote/" identifier form, and 6.1.3 on the "OLD" profile
        // uses "Note/".
        QTest::newRow("iOS 10") << "NEW"
                                << "10.3.3" << true;
        QTest::newRow("iOS 6") << "OLD"
                               << "6.1.3" << false;
    }

    // Batches of 20, 20 and 5, numbered from -1 again in each, under the identifier form of the
    // device's version.
    void notesUpload()
    {
        QFETCH(QString, device);
        QFETCH(QString, version);
        QFETCH(bool, modern);
        // Pins what g_md5 returns for a fixed input with its second argument true: the dashed form
        // the modern identifiers below are built from.
        QCOMPARE(g_md5(QByteArray("abc"), true), QStringLiteral("90015098-3cd2-4fb0-d696-3f7d28e17f72"));
        const QString target = device == QLatin1String("OLD") ? QLatin1String(simdev::OLD) : udid;
        LocalNotesDb cache(cachePath(QStringLiteral("notes.db")));
        // The send is preceded by a download of the same device, so the cache knows its notes.
        QVERIFY_SUCCEEDED(run<IOSLoadNotesThread>({}, deviceRecord(target, version), cache));
        waitSessions(1, device);
        const Outcome outcome
            = run<IOSRestoreNotesThread>({}, deviceRecord(target, version), cache, uploadNotes(45));
        QVERIFY_SUCCEEDED(outcome);
        QVERIFY(anyContains(outcome.boxes, QStringLiteral("Successfully restored 45 Notes to Device.")));
        // One detail per note, the last being "Notes:45 / 45".
        QCOMPARE(outcome.details().size(), 45);
        QCOMPARE(outcome.details().last(), QStringLiteral("Notes:45 / 45"));

        const QJsonArray log = waitSessions(3, device);
        QCOMPARE(ends(log), QStringList({ "finished", "finished", "finished" }));
        for (int batch = 0; batch < 3; ++batch) {
            QStringList expected;
            // Batches hold 20, 20 and 5 notes, each numbered from -1 again. In the old form, the
            // third batch receives "Note/-1" through "Note/-5".
            for (int n = 1; n <= (batch < 2 ? 20 : 5); ++n)
                expected << (modern ? QStringLiteral("ModernNote/") + g_md5(QByteArray::number(-n), true)
                                    : QStringLiteral("Note/-%1").arg(n));
            // An empty prefix compares every received identifier, in order.
            QCOMPARE(received(log.at(batch), QString()), expected);
        }
        const PlistCFType records = store(kNotes, target);
        // Each uploaded note appears exactly once under its subject on the targeted device.
        for (int n = 1; n <= 45; ++n)
            QCOMPARE(
                recordsWith(records, QStringLiteral("subject"), QStringLiteral("Upload %1").arg(n)).size(),
                1);

        // Sent again after a refresh: every note is merged, nothing goes to the device.
        QVERIFY_SUCCEEDED(run<IOSLoadNotesThread>({}, deviceRecord(target, version), cache));
        waitSessions(1, device);
        const Outcome again
            = run<IOSRestoreNotesThread>({}, deviceRecord(target, version), cache, uploadNotes(3));
        QVERIFY(anyContains(again.boxes, QStringLiteral("Successfully restored 0 Notes with 3 merged.")));
        QTest::qWait(200);
        // All three notes were merged, so the device logged no session.
        QVERIFY(sessions(device).isEmpty());
    }

    // A note whose title and content run together into the text of a note already on the device
    // shares its key but is another note: it is sent, and only the same note counts as merged.
    void notesUploadSameKey()
    {
        LocalNotesDb cache(cachePath(QStringLiteral("notes.db")));
        const QSharedPointer<IOSDevice> device = deviceRecord(udid, QStringLiteral("10.3.3"));
        const QList<_Notes> first = uploadNotes(1);
        QVERIFY_SUCCEEDED(run<IOSRestoreNotesThread>({}, device, cache, first));
        waitSessions(1);

        _Notes other = first.first();
        // Title and content together give the same text as the first note's "Upload 1" and
        // "<div>Sent 1</div>", so both notes hash alike.
        other.title = QStringLiteral("Upload 1<div>Sent");
        other.content = QStringLiteral(" 1</div>");
        QCOMPARE(other.toHash(), first.first().toHash());
        const Outcome outcome
            = run<IOSRestoreNotesThread>({}, device, cache, first + QList<_Notes> { other });
        QVERIFY_SUCCEEDED(outcome);
        QVERIFY2(anyContains(outcome.boxes, QStringLiteral("Successfully restored 1 Notes with 1 merged.")),
            qPrintable(outcome.boxes.join(QLatin1Char('\n'))));
        waitSessions(1);
        const PlistCFType records = store(kNotes);
        // The device holds one record for each subject.
        QCOMPARE(recordsWith(records, QStringLiteral("subject"), other.title).size(), 1);
        QCOMPARE(recordsWith(records, QStringLiteral("subject"), first.first().title).size(), 1);
        cache.close();
        // The cache holds the first note and the newly sent one: two rows.
        QCOMPARE(
            sqliteShell(cachePath(QStringLiteral("notes.db")), QStringLiteral("select count(*) from notes")),
            QStringLiteral("2"));
    }

    // A failed send: the batch is not in the cache, and the error names the failure.
    void notesUploadFailure()
    {
        LocalNotesDb cache(cachePath(QStringLiteral("notes.db")));
        // The device cancels at the send step, so the first batch fails.
        QVERIFY(sim->ok(QStringLiteral("sync-fault NEW com.apple.Notes send cancel 1")));
        const Outcome outcome = run<IOSRestoreNotesThread>(
            {}, deviceRecord(udid, QStringLiteral("10.3.3")), cache, uploadNotes(3));
        QCOMPARE(outcome.result, 0);
        // The box carries the worker's notes text followed by the failing call's name.
        QVERIFY2(
            anyContains(outcome.boxes,
                QStringLiteral("Notes currently is not supported for device with iOS 9.0 or newer.<br/><br/> "
                               "Error:<br/>mobilesync_remap_identifiers failed.")),
            qPrintable(outcome.boxes.join(QLatin1Char('\n'))));
        cache.close();
        // None of the three notes reached the cache.
        QCOMPARE(
            sqliteShell(cachePath(QStringLiteral("notes.db")), QStringLiteral("select count(*) from notes")),
            QStringLiteral("0"));
    }

    // The target gains the chosen nodes the merge added and nothing else changes; a source
    // identifier that names another record of the target does not touch it; a second run adds
    // nothing.
    void bookmarksUpload()
    {
        // Replaces the hostile bookmark store with the "tree" set. The snapshot taken next is what
        // every later record must still match.
        QVERIFY(sim->ok(QStringLiteral("sync-store NEW com.apple.Bookmarks tree")));
        const PlistCFType before = store(kBookmarks);
        LocalBookmarkDb cache(cachePath(QStringLiteral("bookmarks.db")));
        QVERIFY_SUCCEEDED(loadBookmarks(cache));
        waitSessions(1);

        // "Favorites" with source identifier "1" holds "Harbour" ("3") and "Tides" ("9"); "Travel"
        // ("2") holds "Ferry" ("5").
        auto *favorites
            = new _Bookmark(nullptr, true, QStringLiteral("Favorites"), QString(), 0, QStringLiteral("1"), 0);
        auto *harbour = new _Bookmark(favorites, false, QStringLiteral("Harbour"),
            QStringLiteral("https://harbour.example/"), 3, QStringLiteral("3"), 0);
        auto *tides = new _Bookmark(favorites, false, QStringLiteral("Tides"),
            QStringLiteral("https://tides.example/"), 1, QStringLiteral("9"), 0);
        favorites->children << harbour << tides;
        auto *travel
            = new _Bookmark(nullptr, true, QStringLiteral("Travel"), QString(), 5, QStringLiteral("2"), 0);
        travel->children << new _Bookmark(travel, false, QStringLiteral("Ferry"),
            QStringLiteral("https://ferry.example/"), 0, QStringLiteral("5"), 0);
        // The two roots are owned here. `chosen` holds raw pointers into these trees and must not
        // outlive them.
        const std::unique_ptr<_Bookmark> ownFavorites(favorites);
        const std::unique_ptr<_Bookmark> ownTravel(travel);
        // Three chosen nodes: Harbour, the Travel folder and Tides. The run reports three
        // bookmarks.
        const QList<_Bookmark *> chosen { harbour, travel, tides };
        const auto device = deviceRecord(udid, QStringLiteral("16.7.2"));

        const Outcome outcome = run<IOSRestoreBookmarksThread>({}, device, cache, chosen);
        QVERIFY_SUCCEEDED(outcome);
        QVERIFY(anyContains(outcome.boxes, QStringLiteral("Successfully restored 3 Bookmarks to Device.")));
        QCOMPARE(outcome.details(), QStringList({ "Bookmarks:1 / 3", "Bookmarks:2 / 3", "Bookmarks:3 / 3" }));
        QCOMPARE(ends(waitSessions(1)), QStringList { "finished" });

        const PlistCFType after = store(kBookmarks);
        // Three new records: Harbour, Travel and Ferry, each found exactly once below.
        QCOMPARE(after.dict_size(), before.dict_size() + 3);
        // Every record present before is byte-for-byte the same in its XML form.
        for (const PlistCFType &key : before.dict_keys())
            QCOMPARE(after.get(key).CFPropertyListToBytes(CFPropertyListXMLFormat),
                before.get(key).CFPropertyListToBytes(CFPropertyListXMLFormat));
        const auto harbourOnDevice = recordsWith(after, QStringLiteral("name"), QStringLiteral("Harbour"));
        QCOMPARE(harbourOnDevice.size(), 1);
        // Harbour hangs under the device's record "1".
        QCOMPARE(firstOf(harbourOnDevice.first(), QStringLiteral("parent")), QStringLiteral("1"));
        const auto travelOnDevice = recordsWith(after, QStringLiteral("name"), QStringLiteral("Travel"));
        QCOMPARE(travelOnDevice.size(), 1);
        // Travel is added as a top-level node, with no parent reference.
        QVERIFY(!travelOnDevice.first().get(QStringLiteral("parent")).ref());
        const auto ferryOnDevice = recordsWith(after, QStringLiteral("name"), QStringLiteral("Ferry"));
        QCOMPARE(ferryOnDevice.size(), 1);
        // Ferry's parent is the identifier the device gave the new Travel record.
        QCOMPARE(firstOf(ferryOnDevice.first(), QStringLiteral("parent")), travelOnDevice.firstKey());

        QVERIFY_SUCCEEDED(loadBookmarks(cache));
        waitSessions(1);
        // A second send after a refresh adds nothing: no session is logged and the store keeps its
        // size.
        QVERIFY_SUCCEEDED(run<IOSRestoreBookmarksThread>({}, device, cache, chosen));
        QTest::qWait(200);
        QVERIFY(sessions().isEmpty());
        QCOMPARE(store(kBookmarks).dict_size(), after.dict_size());
    }
};

// Creates the application the tests need, then runs every private slot in declaration order, with
// `init` before each.
QTEST_MAIN(TestDeviceSync)
#include "tst_devicesync.moc"
