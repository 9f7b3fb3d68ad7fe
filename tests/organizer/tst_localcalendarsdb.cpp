/*
 * Exercises LocalCalendarsDb, an SQLite archive of calendars, events and reminders. Each test
 * saves through the class, then checks the rows with an outside sqlite shell or reads them back
 * through the class. The tests cover the table layout, upgrading older layouts (adding url and
 * re-keying undated events), deduplication of saved events, date round trips, deletion that prunes
 * empty calendars, garbage files, failing schema scripts, and two processes saving at once. main
 * doubles as the child process for that last test. Each test takes a new numbered folder under one
 * temporary directory, so tests do not share an archive.
 */
#include "common/LockHolder.h"
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "foundation/ErrorText.h"
#include "organizer/LocalCalendarsDb.h"
#include "resources/Resources.h"

#include <QtTest>
#include <stdexcept>

namespace {

using testsupport::sqliteShell;

// Builds an event in the named calendar lasting one hour: startSecs 1600000000 gives a start at
// that second and an end at 1600003600.
_CalEvent makeEvent(const QString &calendar, const QString &summary, qint64 startSecs)
{
    _CalEvent e(0, 0, calendar);
    e.summary = summary;
    e.start = QDateTime::fromSecsSinceEpoch(startSecs);
    e.end = e.start.addSecs(3600);
    return e;
}

// Runs a one-value query on the archive's own connection and returns the first column of the first
// row, or -1 when the query yields no row.
int count(LocalCalendarsDb &db, const char *sql)
{
    Sqlite3Cursor cursor = db.db.queryThrow(sql);
    return cursor.moveNext() ? cursor.getInt(0) : -1;
}

// A schema helper whose script comes from any file, to show what a broken script leaves.
class ScriptedArchive : public AbsLocalDb {
public:
    // The script argument is a file path that open hands unchanged to createFromScriptThrow.
    ScriptedArchive(const QString &path, const QString &script)
        : AbsLocalDb(path)
        , script(script)
    {
    }
    // Replaces the archive's own schema step, so a test chooses where creation fails.
    void open() override { createFromScriptThrow(script); }
    QString script;
};

// The events two programs save at the same moment: the same ones, under a calendar neither finds.
constexpr int kSharedEvents = 60;

// Another program, started by the test with "--save-events <path>": it says "ready", and once it
// reads a line saves the shared events outside a batch and writes how many it added.
int saveEventsInAnotherProcess(int argc, char *argv[])
{
    // Sets up the application and resources the same way the test's own main and initTestCase do,
    // before opening the archive at argv[2].
    QCoreApplication app(argc, argv);
    tr_initResources();
    LocalCalendarsDb archive(QString::fromLocal8Bit(argv[2]));
    QTextStream out(stdout);
    // "ready" tells the parent the archive object exists. The blocking readLine then holds the
    // saves until the parent writes a line, so both children start saving together.
    out << "ready" << Qt::endl;
    QTextStream(stdin).readLine();
    int added = 0;
    try {
        // Event i starts i hours after 1600000000 (i=1 starts at 1600003600). The 60 events differ
        // from one another but are identical in both processes.
        for (int i = 0; i < kSharedEvents; ++i) {
            bool existed = true;
            archive.saveEvent(0,
                makeEvent(QStringLiteral("Shared"), QStringLiteral("Event %1").arg(i), 1600000000 + i * 3600),
                &existed);
            // existed false means this process inserted the row. The parent sums both counts and
            // expects exactly kSharedEvents, so an event stored by both processes would push the
            // sum past 60.
            added += existed ? 0 : 1;
        }
    } catch (const std::exception &e) {
        // A failure prints the error text and exits with 1 instead of writing a count line.
        QTextStream(stderr) << e.what() << Qt::endl;
        return 1;
    }
    out << added << Qt::endl;
    return 0;
}

} // namespace

class TestLocalCalendarsDb : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;
    // Each call gives c<n>/calendars.db with a new n. The folder is not created here;
    // freshFolderPath adds that.
    QString freshPath() { return m_dir.filePath(QStringLiteral("c%1/calendars.db").arg(++m_serial)); }
    QString freshFolderPath()
    {
        const QString path = freshPath();
        QDir().mkpath(QFileInfo(path).path());
        return path;
    }

private slots:
    void initTestCase()
    {
        tr_initResources();
        // A fixed zone makes local-time values, such as the 1965 midnight row, compare the same on
        // every machine.
        testsupport::setTimeZone("America/New_York");
    }

    void createReopenAndShell()
    {
        const QString path = freshFolderPath();
        {
            // Constructing the archive neither opens nor creates the file; it appears only once
            // beginEdit runs.
            LocalCalendarsDb db(path);
            QVERIFY(!db.isOpened());
            QVERIFY(!QFile::exists(path));
            _CalEvent e = makeEvent(QStringLiteral("Home"), QStringLiteral("Dentist\nMain St"), 1700000000);
            e.tz = QStringLiteral("Europe/Paris");
            e.description = QStringLiteral("bring card");
            e.rrule = QStringLiteral("FREQ=YEARLY");
            e.url = QStringLiteral("http://example.org/x");
            e.allDay = 1;
            e.srcId = QStringLiteral("ev-1");
            // The 77 and 88 given here do not survive. The stored row is 1|1|..., so saving gives
            // the reminder its own id and points it at the new event.
            _CalEventReminder r(77, 88);
            r.minutes = -15;
            r.method = 1;
            r.srcId = QStringLiteral("al-1");
            // A default reminder stores as minutes 0, method 0 and an empty source id, as the
            // second reminders row expects.
            e.reminders << r << _CalEventReminder();
            db.beginEdit();
            QVERIFY(QFile::exists(path));
            // The first calendar gets id 1. saveEvent with calendar id 0 then finds "Home" by name
            // and reuses it, leaving one calendars row.
            QCOMPARE(db.getCalendarOrAdd(QStringLiteral("Home"), QStringLiteral("cal-1")), qint64(1));
            bool existed = true;
            QCOMPARE(db.saveEvent(0, e, &existed), qint64(1));
            QVERIFY(!existed);
            // Leaving the block destroys db before the shell reads the file.
            db.endEdit(true);
        }
        // Debian's shell reads the columns and values as they stand.
        QCOMPARE(sqliteShell(path, "PRAGMA integrity_check"), QStringLiteral("ok"));
        QCOMPARE(sqliteShell(path, "select group_concat(name) from pragma_table_info('events')"),
            QStringLiteral(
                "_id,calendar_id,tz,create_date,start_date,end_date,summary,description,rrule,all_day,"
                "dev_id,src_id,hash,url"));
        QCOMPARE(sqliteShell(path, "select * from calendars"), QStringLiteral("1|Home|NULL|cal-1"));
        // The stored hash equals the key of a probe that shares only this start, end and the
        // summary's first line. So tz, description, url, the all-day flag, the calendar and the
        // second summary line leave a dated event's key unchanged.
        _CalEvent probe = makeEvent(QString(), QStringLiteral("Dentist"), 1700000000);
        QCOMPARE(sqliteShell(path, "select * from events"),
            QStringLiteral(
                "1|1|Europe/Paris|NULL|1700000000|1700003600|Dentist\nMain St|bring card|FREQ=YEARLY|1|"
                "NULL|ev-1|%1|http://example.org/x")
                .arg(QString::fromLatin1(probe.toHash())));
        QCOMPARE(sqliteShell(path, "select * from reminders"),
            QStringLiteral("1|1|-15|1|NULL|al-1\n2|1|0|0|NULL|"));
        QCOMPARE(sqliteShell(path, "select name from sqlite_master where type='index' order by name"),
            QStringLiteral("index_calendars\nindex_events\nindex_events_hash\nindex_reminders"));

        // Reading back goes through the class's own queries, not the shell.
        LocalCalendarsDb reopened(path);
        const QList<_Calendar> calendars = reopened.calendars();
        QCOMPARE(calendars.size(), 1);
        QCOMPARE(calendars[0].srcId, QStringLiteral("cal-1"));
        QCOMPARE(calendars[0].events.size(), 1);
        const _CalEvent &back = calendars[0].events[0];
        QCOMPARE(back.calendarId, qint64(1));
        QCOMPARE(back.calendarName, QStringLiteral("Home"));
        QCOMPARE(back.start, QDateTime::fromSecsSinceEpoch(1700000000));
        QCOMPARE(back.end, QDateTime::fromSecsSinceEpoch(1700003600));
        QCOMPARE(back.summary, QStringLiteral("Dentist\nMain St"));
        QCOMPARE(back.description, QStringLiteral("bring card"));
        QCOMPARE(back.url, QStringLiteral("http://example.org/x"));
        QCOMPARE(back.allDay, 1);
        QCOMPARE(back.reminders.size(), 2);
        QCOMPARE(back.reminders[0].eventId, qint64(1));
        QCOMPARE(back.reminders[0].minutes, -15);
        QCOMPARE(back.reminders[0].srcId, QStringLiteral("al-1"));
        // events labels each event with the calendar name the caller passes, not the stored
        // "Home".
        QCOMPARE(reopened.events(1, QStringLiteral("Named")).value(0).calendarName, QStringLiteral("Named"));
        QCOMPARE(reopened.events(1, QString()).value(0).reminders.size(), 2);
        QCOMPARE(reopened.total(), qint64(1));
    }

    void upgradeAddsUrl()
    {
        // The resource script builds the older layout without url, holding one event with
        // start_date 0.
        const QString path = freshFolderPath();
        // An archive made before the address column existed.
        QFile script(QStringLiteral(":res/local_calendars_db.sql"));
        QVERIFY(script.open(QIODevice::ReadOnly));
        QCOMPARE(sqliteShell(path,
                     QString::fromUtf8(script.readAll())
                         + "insert into calendars(name) values('Old');"
                           "insert into events(calendar_id,start_date,summary,hash) values(1,0,'x','h');"
                           "select count(*) from events;"),
            QStringLiteral("1"));
        LocalCalendarsDb db(path);
        const QList<_Calendar> calendars = db.calendars();
        QCOMPARE(calendars.value(0).events.value(0).url, QString());
        // A stored 0 from the older layout reads as no start, not as 1970.
        QVERIFY(!calendars.value(0).events.value(0).start.isValid());
        // The archive is closed before the shell checks that opening added "url TEXT" to the
        // events table.
        db.close();
        QVERIFY(sqliteShell(path, "select sql from sqlite_master where name='events'").contains("url TEXT"));
    }

    // Rows name what the second save changes against "Work", "Call\nRoom 1" at 1600000000. A
    // different second summary line still matches. A one-second shift, another title or another
    // calendar make a new event.
    void savingTwiceStoresOnce_data()
    {
        QTest::addColumn<QString>("secondCalendar");
        QTest::addColumn<QString>("secondSummary");
        QTest::addColumn<qint64>("secondStart");
        QTest::addColumn<bool>("existed");
        QTest::addColumn<int>("calendars");

        QTest::newRow("same event") << QString("Work") << QString("Call\nRoom 1") << qint64(0) << true << 1;
        QTest::newRow("other location")
            << QString("Work") << QString("Call\nRoom 2") << qint64(0) << true << 1;
        QTest::newRow("other second")
            << QString("Work") << QString("Call\nRoom 1") << qint64(1) << false << 1;
        QTest::newRow("other title") << QString("Work") << QString("Calls") << qint64(0) << false << 1;
        QTest::newRow("other calendar")
            << QString("Home") << QString("Call\nRoom 1") << qint64(0) << false << 2;
        // The summary's first line, "Call", matches the first event, so only the calendar name
        // decides. A difference in case alone gives a second calendar and a new event.
        QTest::newRow("name differs in case")
            << QString("work") << QString("Call") << qint64(0) << false << 2;
        // "W_rk" and "%" would match "Work" under SQL LIKE. Here they add calendars, so names are
        // compared literally.
        QTest::newRow("underscore is no wildcard")
            << QString("W_rk") << QString("Call") << qint64(0) << false << 2;
        QTest::newRow("percent is no wildcard") << QString("%") << QString("Call") << qint64(0) << false << 2;
    }

    void savingTwiceStoresOnce()
    {
        QFETCH(QString, secondCalendar);
        QFETCH(QString, secondSummary);
        QFETCH(qint64, secondStart);
        QFETCH(bool, existed);
        QFETCH(int, calendars);

        LocalCalendarsDb db(freshFolderPath());
        _CalEvent first = makeEvent(QStringLiteral("Work"), QStringLiteral("Call\nRoom 1"), 1600000000);
        bool flag = true;
        const qint64 id = db.saveEvent(0, first, &flag);
        QVERIFY(!flag);
        _CalEvent second = makeEvent(secondCalendar, secondSummary, 1600000000 + secondStart);
        // The second copy changes description and end. When it counts as the same event, these
        // changes are not written, as the description check below shows.
        second.description = QStringLiteral("changed");
        second.end = second.start.addDays(2);
        const qint64 secondId = db.saveEvent(0, second, &flag);
        QCOMPARE(flag, existed);
        // A found event returns the first id; a new one gets another.
        QCOMPARE(secondId == id, existed);
        QCOMPARE(db.total(), qint64(existed ? 1 : 2));
        QCOMPARE(count(db, "select count(*) from calendars"), calendars);
        // The stored event keeps its own fields.
        QCOMPARE(db.events(1, QString()).value(0).description, QString());
        // Saving the second event again returns the id it got the first time, whether that was a
        // new row or the first event's.
        QCOMPARE(db.saveEvent(0, second, nullptr), secondId);
    }

    // Nothing but its other fields tells an event without a start from another one of its
    // calendar and title, or from one at 1970-01-01 00:00 UTC; the same event stored again is
    // found.
    void undatedEventsStayApart_data()
    {
        QTest::addColumn<QString>("differs"); // the second event's field that differs, or "1970"
        QTest::addColumn<bool>("firstAt1970"); // the first event at 1970 instead of without a start
        QTest::newRow("location") << "location" << false;
        QTest::newRow("description") << "description" << false;
        QTest::newRow("end") << "end" << false;
        QTest::newRow("all day") << "allDay" << false;
        QTest::newRow("beside one at 1970") << "" << true;
        QTest::newRow("one at 1970 beside it") << "1970" << false;
    }

    void undatedEventsStayApart()
    {
        QFETCH(QString, differs);
        QFETCH(bool, firstAt1970);
        _CalEvent first = makeEvent(QStringLiteral("Home"), QStringLiteral("Dinner\nCafe"), 0);
        // Only the "beside one at 1970" row keeps the first event at second 0; every other row
        // clears its start. The end is cleared in all rows.
        if (!firstAt1970)
            first.start = QDateTime();
        first.end = QDateTime();
        _CalEvent second = first;
        // The second event has no start unless the "1970" row gives it second 0.
        second.start = QDateTime();
        if (differs == "location")
            second.summary = QStringLiteral("Dinner\nPark");
        else if (differs == "description")
            second.description = QStringLiteral("Second sitting");
        else if (differs == "end")
            second.end = QDateTime::fromSecsSinceEpoch(1700000000);
        else if (differs == "allDay")
            second.allDay = 1;
        else if (differs == "1970")
            second.start = QDateTime::fromSecsSinceEpoch(0);

        const QString path = freshFolderPath();
        LocalCalendarsDb db(path);
        bool existed = true;
        // The first two saves insert ids 1 and 2. Saving each again finds its own row, so two
        // undated events are kept apart by their other fields and do not fall onto one key.
        QCOMPARE(db.saveEvent(0, first, &existed), qint64(1));
        QVERIFY(!existed);
        QCOMPARE(db.saveEvent(0, second, &existed), qint64(2));
        QVERIFY(!existed);
        QCOMPARE(db.saveEvent(0, first, &existed), qint64(1));
        QVERIFY(existed);
        QCOMPARE(db.saveEvent(0, second, &existed), qint64(2));
        QVERIFY(existed);
        // Reminders and the device's identifier are not the event's own.
        second.srcId = QStringLiteral("other");
        second.reminders << _CalEventReminder();
        QCOMPARE(db.saveEvent(0, second, nullptr), qint64(2));
        db.close();
        // start_date stores 0 for the 1970 event and NULL for no start. For example, the "1970"
        // row expects "none,0".
        const QString starts = firstAt1970 ? "0,none" : differs == "1970" ? "none,0" : "none,none";
        QCOMPARE(
            sqliteShell(path,
                "select group_concat(d) from (select ifnull(start_date, 'none') d from events order by _id)"),
            starts);
    }

    // Archives made elsewhere hold 0 for a time an event does not have, and earlier builds keyed an
    // event without a start as one at 1970 with its title alone: such an event still reads without
    // a time and is found again once the archive is opened, while one at 1970 saved later is an
    // event of its own that keeps its time.
    void undatedEventOfAnEarlierArchive()
    {
        const QString path = freshFolderPath();
        QFile script(QStringLiteral(":res/local_calendars_db.sql"));
        QVERIFY(script.open(QIODevice::ReadOnly));
        // Builds by hand the key the row is stored under, from a four-byte zero prefix and the
        // title alone, with 0 in both time columns.
        const QString oldKey = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray(4, '\0') + "Dinner", QCryptographicHash::Md5).toHex());
        QCOMPARE(sqliteShell(path,
                     QString::fromUtf8(script.readAll())
                         + "insert into calendars(name) values('Home');"
                           "insert into events(calendar_id,start_date,end_date,summary,hash) "
                           "values(1,0,0,'Dinner','"
                         + oldKey + "'); select count(*) from events;"),
            QStringLiteral("1"));
        LocalCalendarsDb db(path);
        const _CalEvent stored = db.events(1, QStringLiteral("Home")).value(0);
        QVERIFY(!stored.start.isValid());
        QVERIFY(!stored.end.isValid());
        _CalEvent undated(0, 0, QStringLiteral("Home"));
        undated.summary = QStringLiteral("Dinner");
        bool existed = false;
        // An undated "Dinner" finds the old row, id 1, so opening re-keyed it.
        QCOMPARE(db.saveEvent(0, undated, &existed), qint64(1));
        QVERIFY(existed);
        const _CalEvent at1970 = makeEvent(QStringLiteral("Home"), QStringLiteral("Dinner"), 0);
        // A "Dinner" at 1970 with the same title becomes a new row, id 2, and keeps its time.
        QCOMPARE(db.saveEvent(0, at1970, &existed), qint64(2));
        QVERIFY(!existed);
        db.close();
        // user_version 1 records that the layout was brought up to date.
        QCOMPARE(sqliteShell(path, "PRAGMA user_version"), QStringLiteral("1"));
        LocalCalendarsDb again(path);
        const QList<_CalEvent> events = again.events(1, QStringLiteral("Home"));
        QCOMPARE(events.size(), 2);
        QVERIFY(!events[0].start.isValid());
        QCOMPARE(events[1].start, at1970.start);
        QCOMPARE(events[1].end, at1970.end);
    }

    // An archive of the earlier build that cannot take the change for now, nor the column later
    // builds added where it lacks it, reads every event it holds, as it is (a 0 still no time); it
    // takes no event beside one it has not re-keyed, and a change refused says why; a later
    // opening makes the change.
    void earlierArchiveThatCannotBeChanged_data()
    {
        // WriteFault supplies the fault, reason and layout columns, with rows for the two layouts
        // named here.
        testsupport::WriteFault::addRows({ QStringLiteral("with url"), QStringLiteral("without url") });
    }

    void earlierArchiveThatCannotBeChanged()
    {
        QFETCH(int, fault);
        QFETCH(QString, reason);
        QFETCH(QString, layout);
        testsupport::WriteFault place { testsupport::WriteFault::Kind(fault) };
        // Skips when this fault cannot be produced on this machine.
        if (!place.isValid())
            QSKIP(qPrintable(place.skipReason()));
        const QString path = place.folder() + QStringLiteral("/calendars.db");
        _CalEvent undated(0, 0, QStringLiteral("Home"));
        undated.summary = QStringLiteral("Dinner");
        {
            // First builds a current archive with one dated Work event and one undated Home event.
            LocalCalendarsDb made(path);
            bool existed = false;
            made.saveEvent(
                0, makeEvent(QStringLiteral("Work"), QStringLiteral("Standup"), 1700000000), &existed);
            made.saveEvent(0, undated, &existed);
        }
        const QString oldKey = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray(4, '\0') + "Dinner", QCryptographicHash::Md5).toHex());
        // Then turns it back into the earlier form: undated rows get 0 times and the old key,
        // user_version goes back to 0, and the "without url" row drops the url column.
        QCOMPARE(
            sqliteShell(path,
                "update events set start_date=0, end_date=0, hash='" + oldKey
                    + "' where start_date is null; PRAGMA user_version=0;"
                    + (layout == QLatin1String("without url") ? "ALTER TABLE events DROP COLUMN url;" : "")
                    + "select count(*) from events;"),
            QStringLiteral("2"));
        // The file's bytes before the fault, compared at the end to show nothing was written.
        const QByteArray before = testsupport::readFile(path);
        if (!place.apply(path))
            QSKIP(qPrintable(place.skipReason()));

        // Each opening warns with the file name and the reason. ignoreMessage is set before each
        // call that triggers the warning.
        const QRegularExpression logged(QStringLiteral("calendars\\.db: read as it is .*") + reason);
        QTest::ignoreMessage(QtWarningMsg, logged);
        // Even unchangeable, the archive still counts both events.
        QCOMPARE(LocalCalendarsDb(path).total(), qint64(2));
        LocalCalendarsDb db(path);
        QTest::ignoreMessage(QtWarningMsg, logged);
        const QList<_Calendar> calendars = db.calendars();
        QCOMPARE(calendars.size(), 2);
        QCOMPARE(calendars[0].name, QStringLiteral("Home"));
        QCOMPARE(calendars[0].events.size(), 1);
        QCOMPARE(calendars[0].events[0].summary, QStringLiteral("Dinner"));
        // The Home event's stored 0 times read as no start and no end.
        QVERIFY(!calendars[0].events[0].start.isValid());
        QVERIFY(!calendars[0].events[0].end.isValid());
        QCOMPARE(calendars[1].name, QStringLiteral("Work"));
        QCOMPARE(calendars[1].events.size(), 1);
        QCOMPARE(calendars[1].events[0].start, QDateTime::fromSecsSinceEpoch(1700000000));
        // Room again, or the folder writable, while the archive is open: the undated event under
        // its new key would be a second row of the same event. The user reads why the archive
        // takes no change, not the read-only state it was opened in for that reason.
        place.lift();
        bool existed = false;
        // Both a delete and a save must throw a runtime_error whose text names the reason and the
        // file.
        const std::function<void()> changes[] = { [&] { db.deleteEvent(calendars[1].events[0].id); },
            [&] { db.saveEvent(0, undated, &existed); } };
        for (const auto &change : changes) {
            try {
                change();
                QFAIL("an archive kept as it is was changed");
            } catch (const std::runtime_error &e) {
                QVERIFY2(g_errorText(e).contains(reason), qPrintable(g_errorText(e)));
                QVERIFY2(g_errorText(e).contains(QStringLiteral("calendars.db")), qPrintable(g_errorText(e)));
            }
        }
        db.close();
        QCOMPARE(testsupport::readFile(path), before);

        LocalCalendarsDb again(path);
        // A later opening, with the fault gone, upgrades the archive. The undated event is found
        // as id 2, the Home event having been saved second. Both layouts end with user_version 1
        // and a url column.
        QCOMPARE(again.saveEvent(0, undated, &existed), qint64(2));
        QVERIFY(existed);
        QCOMPARE(again.total(), qint64(2));
        QVERIFY(!again.events(2, QStringLiteral("Home")).value(0).start.isValid());
        QCOMPARE(sqliteShell(path,
                     "PRAGMA user_version; select count(*) from pragma_table_info('events') "
                     "where name='url';"),
            QStringLiteral("1\n1"));
    }

    void eventUnderUnknownCalendar()
    {
        LocalCalendarsDb db(freshFolderPath());
        // An id that matches no calendar is stored as given: total counts the event, but calendars
        // lists nothing for it.
        db.saveEvent(42, makeEvent(QStringLiteral("Ghost"), QStringLiteral("x"), 100), nullptr);
        QVERIFY(db.calendars().isEmpty());
        QCOMPARE(db.total(), qint64(1));
        // An empty name still makes a calendar, id 1. A second call with the same empty name
        // returns it even with a different source id.
        QCOMPARE(db.getCalendarOrAdd(QString(), QString()), qint64(1));
        QCOMPARE(db.getCalendarOrAdd(QString(), QStringLiteral("again")), qint64(1));
    }

    void datesRoundTrip_data()
    {
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<bool>("valid");

        // Times are local to New York. The 1901 row is built in UTC and then converted. The rows
        // reach before 1970 and past 2038.
        QTest::newRow("1965 birthday") << QDateTime(QDate(1965, 3, 14), QTime(0, 0)) << true;
        QTest::newRow("1901") << QDateTime(QDate(1901, 12, 14), QTime(12, 0), Qt::UTC).toLocalTime() << true;
        QTest::newRow("2040") << QDateTime(QDate(2040, 6, 1), QTime(9, 30)) << true;
        QTest::newRow("2200") << QDateTime(QDate(2200, 1, 1), QTime(8, 0)) << true;
        QTest::newRow("1970 epoch") << QDateTime::fromSecsSinceEpoch(0) << true;
        QTest::newRow("unset") << QDateTime() << false;
    }

    void datesRoundTrip()
    {
        QFETCH(QDateTime, start);
        QFETCH(bool, valid);
        const QString path = freshFolderPath();
        LocalCalendarsDb db(path);
        _CalEvent e(0, 0, QStringLiteral("Dates"));
        e.summary = QStringLiteral("x");
        e.start = start;
        db.saveEvent(0, e, nullptr);
        const _CalEvent back = db.calendars().value(0).events.value(0);
        QCOMPARE(back.start.isValid(), valid);
        if (valid)
            QCOMPARE(back.start, start);
        // No end was set, so it reads back unset and is stored as NULL.
        QVERIFY(!back.end.isValid());
        QCOMPARE(sqliteShell(path, "select typeof(end_date) from events"), QStringLiteral("null"));
        // Saved again, it is the same event.
        bool existed = false;
        // Saving the read-back event finds the same row, so the key built from read values matches
        // the stored one.
        db.saveEvent(0, back, &existed);
        QVERIFY(existed);
    }

    void deleteEventDropsEmptyCalendars()
    {
        LocalCalendarsDb db(freshFolderPath());
        const qint64 a = db.saveEvent(0, makeEvent(QStringLiteral("A"), QStringLiteral("a1"), 10), nullptr);
        db.saveEvent(0, makeEvent(QStringLiteral("A"), QStringLiteral("a2"), 20), nullptr);
        const qint64 b = db.saveEvent(0, makeEvent(QStringLiteral("B"), QStringLiteral("b1"), 30), nullptr);
        _CalEvent withReminder = makeEvent(QStringLiteral("C"), QStringLiteral("c1"), 40);
        withReminder.reminders << _CalEventReminder();
        const qint64 c = db.saveEvent(0, withReminder, nullptr);
        // A calendar with no events at all.
        db.getCalendarOrAdd(QStringLiteral("Empty"), QString());
        QCOMPARE(count(db, "select count(*) from calendars"), 4);

        db.deleteEvent(a);
        QCOMPARE(count(db, "select count(*) from calendars"), 3); // A stays; Empty goes with any delete
        db.deleteEvent(b);
        // Deleting c also removes its only reminder.
        db.deleteEvent(c);
        QCOMPARE(count(db, "select count(*) from reminders"), 0);
        QStringList names;
        for (const _Calendar &calendar : db.calendars())
            names << calendar.name;
        // B and C emptied out with their last events, leaving only A.
        QCOMPARE(names, QStringList({ "A" }));
        QCOMPARE(db.total(), qint64(1));
    }

    void totalAndDeleteFile()
    {
        const QString path = freshFolderPath();
        LocalCalendarsDb missing(path);
        QCOMPARE(missing.total(), qint64(0));
        QVERIFY(QFile::exists(path)); // counting leaves an empty archive behind
        // After deleteDbFile, the shell still finds an empty calendars table at the path.
        missing.deleteDbFile();
        QCOMPARE(sqliteShell(path, QStringLiteral("select count(*) from calendars")), QStringLiteral("0"));
        QVERIFY(QFile::remove(path));
        missing.deleteDbFile(); // a missing file is no failure
        // A batch on the missing file creates it again.
        missing.beginEdit();
        missing.endEdit(true);
        QVERIFY(QFile::exists(path));

        const QString garbage = freshFolderPath();
        testsupport::writeFile(garbage, QByteArray(4096, 'x'));
        // 4096 'x' bytes are not a database. total reports _LocalDbStat::uncounted rather than
        // throwing, while calendars throws.
        QCOMPARE(LocalCalendarsDb(garbage).total(), _LocalDbStat::uncounted);
        LocalCalendarsDb broken(garbage);
        QVERIFY_EXCEPTION_THROWN(broken.calendars(), std::runtime_error);

        // A folder that cannot hold the file: nothing to count, nothing raised.
        QCOMPARE(LocalCalendarsDb(garbage + QStringLiteral("/calendars.db")).total(), qint64(0));
    }

    // Two programs save the same events at one moment outside a batch: each event is looked up and
    // stored under one write lock, so it is stored once, under one calendar. A third program's write
    // lock holds both back until each has met it, so that neither has written when the other looks.
    void twoProgramsSavingOneEvent_data()
    {
        QTest::addColumn<bool>("earlierLayout");
        QTest::newRow("an archive up to date") << false;
        // Each program opens it under the lock, reads it as it is, and its saves wait for the lock
        // to bring it up to date first.
        QTest::newRow("an archive of the earlier layout") << true;
    }

    void twoProgramsSavingOneEvent()
    {
        QFETCH(bool, earlierLayout);
        const QString path = freshFolderPath();
        if (earlierLayout) {
            QFile schema(QStringLiteral(":res/local_calendars_db.sql"));
            QVERIFY(schema.open(QIODevice::ReadOnly));
            // The resource script alone gives the earlier layout, with user_version 0.
            QCOMPARE(sqliteShell(
                         path, QString::fromUtf8(schema.readAll()) + QStringLiteral("PRAGMA user_version;")),
                QStringLiteral("0"));
        } else {
            // Opening and counting creates the current layout.
            LocalCalendarsDb(path).total();
        }
        const QStringList saving = { QStringLiteral("--save-events"), path };
        // Starts two children with the same arguments while a third process holds the write lock,
        // and collects the line each writes.
        const QStringList said = testsupport::runHeldByAWriteLock(path, { saving, saving });
        QCOMPARE(said.size(), 2);
        int added = 0;
        for (const QString &line : said) {
            bool number = false;
            added += line.toInt(&number);
            QVERIFY2(number, qPrintable(line));
        }
        // Counts summing to 60, with 60 rows under one calendar, show that no event or calendar
        // was stored twice.
        QCOMPARE(added, kSharedEvents);
        QCOMPARE(
            sqliteShell(path, QStringLiteral("select count(*) from events")), QString::number(kSharedEvents));
        QCOMPARE(sqliteShell(path, QStringLiteral("select count(*) from calendars")), QStringLiteral("1"));
        QCOMPARE(sqliteShell(path, QStringLiteral("PRAGMA user_version")), QStringLiteral("1"));
    }

    void failingScriptLeavesNoFile_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("error");
        QTest::newRow("fails half-way")
            << QByteArray("create table a(x); create tabel b(y);") << QString("syntax error");
        // An empty script is never written, so the path does not exist.
        QTest::newRow("missing resource") << QByteArray() << QString("No such file");
    }

    void failingScriptLeavesNoFile()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, error);
        // Shares the serial with the archive folders, so a script file never lands on an archive's
        // path.
        const QString scriptPath = m_dir.filePath(QStringLiteral("script%1.sql").arg(++m_serial));
        if (!script.isEmpty())
            testsupport::writeFile(scriptPath, script);
        const QString path = freshFolderPath();
        ScriptedArchive archive(path, scriptPath);
        try {
            archive.open();
            QFAIL("no error");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
        }
        QVERIFY(!archive.isOpened());
        // What it wrote went with it: a file of no bytes, which reads as not made, is all that may stay.
        QVERIFY(g_databaseNotMade(path));
        // The folder holds nothing, or only the empty calendars.db: no journal or other leftover.
        QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden),
            QFileInfo::exists(path) ? QStringList { QStringLiteral("calendars.db") } : QStringList());
    }
};

int main(int argc, char *argv[])
{
    // With exactly "--save-events <path>", the binary runs as the child for
    // twoProgramsSavingOneEvent; otherwise it runs the tests.
    if (argc == 3 && qstrcmp(argv[1], "--save-events") == 0)
        return saveEventsInAnotherProcess(argc, argv);
    QCoreApplication app(argc, argv);
    TestLocalCalendarsDb test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_localcalendarsdb.moc"
