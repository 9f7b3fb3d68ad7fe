/*
 * Checks the readers of a device backup's calendar, notes and bookmark databases against hand-made
 * rows. devicedbs.py turns JSON row descriptions into device-style SQLite files, with some rows
 * written only into the -wal log. backupgen packs those files into a backup folder, and
 * BackupManifest copies each database and its log into a cache, where IOSCalendarDb, IOSNotesDb
 * and IOSBookmarkDb read them. Each reader's output is flattened into strings and compared whole
 * with the expected text, so a change in trimming, date conversion, recurrence rules or tree shape
 * shows as one diff. Further tests push stored dates to their limits, leave the databases out of
 * the backup, and cut the calendar database down to a few tables.
 */
#include "backup/BackupManifest.h"
#include "common/BackupGenerator.h"
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "organizer/IOSBookmarkDb.h"
#include "organizer/IOSCalendarDb.h"
#include "organizer/IOSNotesDb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <algorithm>

namespace {

// Offset between stored dates and Unix time: a stored 0 reads back as 978307200, as the expected
// rows show. The rows store values like x - k2001 so that they read back as Unix second x.
const qint64 k2001 = 978307200;

using testsupport::row;

// The device databases as a device leaves them: the rows of the edge cases, and the last rows
// only in the "-wal" file.
QJsonObject calendarRows()
{
    // A default QJsonValue is JSON null; it gives a row an explicit null where a column is meant
    // to be empty.
    const QJsonValue null;
    // Only Home (1) and Work (3) appear in the reader's output. Birthdays holds only a birthday
    // item, Other kinds only a task and an item with availability 1, and Empty holds nothing; none
    // of the three has a kept event, and none is listed.
    QJsonArray calendars { row({ { "ROWID", 1 }, { "title", "Home" } }),
        row({ { "ROWID", 2 }, { "title", "Birthdays" } }), row({ { "ROWID", 3 }, { "title", "Work" } }),
        row({ { "ROWID", 4 }, { "title", "Other kinds" } }), row({ { "ROWID", 5 }, { "title", "Empty" } }) };
    // Stored 10.9 reads as second 10 and a NULL end_date as no date. Item 3's ' Lunch ' has no
    // location and keeps its spaces, while item 2, which has one, reads 'Lunch \nCafe'. Item 5
    // reads back as Unix -1136073600 and 4102444800, with the fraction dropped.
    QJsonArray items {
        row({ { "ROWID", 1 }, { "calendar_id", 1 }, { "summary", "Lunch" }, { "start_date", 0 },
            { "end_date", null } }),
        row({ { "ROWID", 2 }, { "calendar_id", 1 }, { "summary", " Lunch " }, { "start_date", 10.9 },
            { "end_date", 3600 } }),
        row({ { "ROWID", 3 }, { "calendar_id", 1 }, { "summary", " Lunch " }, { "start_date", 20 },
            { "end_date", 30 } }),
        row({ { "ROWID", 4 }, { "calendar_id", 2 }, { "summary", "Ann" }, { "birthday_id", 5 } }),
        row({ { "ROWID", 5 }, { "calendar_id", 3 }, { "summary", "Old" },
            { "start_date", -1136073600.5 - k2001 }, { "end_date", 4102444800.0 - k2001 } }),
        row({ { "ROWID", 6 }, { "calendar_id", 3 }, { "summary", "Twice" }, { "start_date", 100 } }),
        row({ { "ROWID", 7 }, { "calendar_id", 4 }, { "summary", "Task" }, { "entity_type", 3 } }),
        row({ { "ROWID", 8 }, { "calendar_id", 4 }, { "summary", "Free" }, { "availability", 1 } }),
        row({ { "ROWID", 9 }, { "calendar_id", 3 }, { "summary", "Trip" }, { "birthday_id", null },
            { "all_day", 1 }, { "url", "http://trip/" }, { "start_tz", "Europe/Paris" },
            { "description", "pack" }, { "start_date", 200 } }),
    };
    // Frequency codes as the expected rules read them: 1 is DAILY, 2 WEEKLY and 4 YEARLY, while 5
    // gives no FREQ part, only ';INTERVAL=3'. Interval 0 adds nothing, but 1 is written out. Item
    // 6 has two rules and so comes out as two events.
    QJsonArray recurrences { row({ { "owner_id", 1 }, { "frequency", 2 }, { "interval", 2 } }),
        row({ { "owner_id", 2 }, { "frequency", 2 }, { "interval", 1 } }),
        row({ { "owner_id", 5 }, { "frequency", 5 }, { "interval", 3 } }),
        row({ { "owner_id", 6 }, { "frequency", 1 }, { "interval", 0 } }),
        row({ { "owner_id", 6 }, { "frequency", 4 }, { "interval", 1 } }) };
    // Item 1 has two locations, the second one empty. Its summary gains only 'Cafe', yet
    // eventLocations(1) returns both.
    QJsonArray locations { row({ { "item_owner_id", 1 }, { "title", "Cafe" } }),
        row({ { "item_owner_id", 1 }, { "title", "" } }),
        row({ { "item_owner_id", 2 }, { "title", "Cafe" } }) };
    // Item 10 exists only in the log, so it is read only if the -wal copy sits next to the
    // database in the cache.
    QJsonObject wal { { "CalendarItem",
        QJsonArray { row({ { "ROWID", 10 }, { "calendar_id", 3 }, { "summary", "From the log" },
            { "start_date", 300 } }) } } };
    return { { "Calendar", calendars }, { "CalendarItem", items }, { "Recurrence", recurrences },
        { "Location", locations }, { "wal", wal } };
}

QJsonObject notesRows()
{
    const QJsonValue null;
    // Bodies of exactly 100 and of 101 characters. The first is used whole as a summary; the
    // second is cut to 100 characters and given '...'.
    const QString hundred(100, QLatin1Char('h'));
    QJsonArray bodies { row({ { "Z_PK", 1 }, { "ZCONTENT", "<div>milk</div>" } }),
        row({ { "Z_PK", 2 }, { "ZCONTENT", hundred } }),
        row({ { "Z_PK", 3 }, { "ZCONTENT", QString(hundred + "i") } }),
        row({ { "Z_PK", 4 }, { "ZCONTENT", "<div>Markup</div>" } }),
        row({ { "Z_PK", 5 }, { "ZCONTENT", "x" } }), row({ { "Z_PK", 6 }, { "ZCONTENT", "y" } }) };
    // Groceries keeps its own summary. Hundred (NULL) and Hundred and one (empty) get one made
    // from the body, and Markup, with no value, gets its body with the div kept. Dates has a NULL
    // ZINTEGERID, read as source id '0', and its summary's line separator becomes a newline and
    // its no-break space a plain space. No body points at a missing body row and is left out, yet
    // total() still counts it: six notes, total 7.
    QJsonArray notes {
        row({ { "Z_PK", 1 }, { "ZINTEGERID", 42 }, { "ZBODY", 1 }, { "ZTITLE", "Groceries" },
            { "ZSUMMARY", "Shopping list" }, { "ZCREATIONDATE", null }, { "ZMODIFICATIONDATE", 0 } }),
        row({ { "Z_PK", 2 }, { "ZINTEGERID", 43 }, { "ZBODY", 2 }, { "ZTITLE", "Hundred" },
            { "ZSUMMARY", null } }),
        row({ { "Z_PK", 3 }, { "ZINTEGERID", 44 }, { "ZBODY", 3 }, { "ZTITLE", "Hundred and one" },
            { "ZSUMMARY", "" } }),
        row({ { "Z_PK", 4 }, { "ZINTEGERID", 45 }, { "ZBODY", 4 }, { "ZTITLE", "Markup" } }),
        row({ { "Z_PK", 5 }, { "ZINTEGERID", null }, { "ZBODY", 5 }, { "ZTITLE", "Dates" },
            { "ZSUMMARY", QString("a\u2028b\u00a0c") }, { "ZCREATIONDATE", -1200000000.0 - k2001 },
            { "ZMODIFICATIONDATE", 2300000000.7 - k2001 } }),
        row({ { "Z_PK", 6 }, { "ZINTEGERID", 47 }, { "ZBODY", 99 }, { "ZTITLE", "No body" } }),
    };
    // Both the note and its body exist only in the log; the note's summary 'late' is made from
    // that body.
    QJsonObject wal { { "ZNOTEBODY", QJsonArray { row({ { "Z_PK", 7 }, { "ZCONTENT", "late" } }) } },
        { "ZNOTE",
            QJsonArray { row(
                { { "Z_PK", 7 }, { "ZINTEGERID", 48 }, { "ZBODY", 7 }, { "ZTITLE", "From the log" } }) } } };
    return { { "ZNOTEBODY", bodies }, { "ZNOTE", notes }, { "wal", wal } };
}

QJsonObject bookmarkRows()
{
    const auto mark = [](int id, int parent, int type, const QString &title, int order, int hidden = 0) {
        return row({ { "id", id }, { "parent", parent }, { "type", type }, { "title", title },
            { "url",
                type == 1 ? QJsonValue()
                          : QJsonValue(QString("http://" + QString(title).toLower().remove(' ') + "/")) },
            { "order_index", order }, { "hidden", hidden },
            { "external_uuid", type == 1 ? QString("F" + title) : QString() } });
    };
    // Mid (id 5) sits under Bar (id 10), so a child has a smaller id than its parent. Left out:
    // the hidden folder with its child, the hidden link, the orphan whose parent 999 is no row,
    // the loop of folders 50 and 51 with its link, and folder 60, which is its own parent.
    QJsonArray rows { mark(10, 0, 1, "Bar", 1), mark(5, 10, 1, "Mid", 5), mark(20, 5, 1, "Deep", 0),
        mark(21, 20, 0, "Deep link", 0), mark(30, 0, 1, "Hidden folder", 2, 1),
        mark(31, 30, 0, "Under hidden", 0), mark(11, 10, 0, "Hidden link", 0, 1),
        mark(12, 10, 0, "Visible", 2), mark(40, 999, 0, "Orphan", 0), mark(50, 51, 1, "Loop A", 0),
        mark(51, 50, 1, "Loop B", 0), mark(52, 50, 0, "In loop", 0), mark(60, 60, 1, "Own parent", 0),
        mark(70, 0, 0, "Top link", 0) };
    // A link added to Bar only in the log. With order 3 it lands between Visible (2) and Mid (5).
    QJsonObject wal { { "bookmarks", QJsonArray { mark(80, 10, 0, "From the log", 3) } } };
    return { { "bookmarks", rows }, { "wal", wal } };
}

// Hands the rows to devicedbs.py through a temporary JSON file. Fails the test if the script does
// not finish in time or exits non-zero, and shows its stderr.
void writeDeviceDb(const QString &path, const QString &kind, const QJsonObject &rows)
{
    QTemporaryFile desc;
    QVERIFY(desc.open());
    desc.write(QJsonDocument(rows).toJson());
    // Flushed while still open so that the script reads the whole JSON.
    desc.flush();
    QProcess python;
    python.start(testsupport::python(),
        { testsupport::sourceDir() + "/tests/backupgen/devicedbs.py", "write", path, kind, "--json",
            desc.fileName() });
    QVERIFY(python.waitForFinished(testsupport::kPatienceMs));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
}

// Flattens a bookmark tree into one line per node, indented two spaces per level. Folders end in
// '/', links show their URL, then come order, source id and id, as in '  Mid/ @5 [FMid] #0'.
QString dump(const QList<_Bookmark *> &nodes, int depth = 0)
{
    QString out;
    for (const _Bookmark *node : nodes) {
        out += QString(depth * 2, QLatin1Char(' ')) + node->title
            + (node->isFolder ? QStringLiteral("/") : QString(" " + node->url))
            + QStringLiteral(" @%1 [%2] #%3\n").arg(node->order).arg(node->srcId).arg(node->id);
        out += dump(node->children, depth + 1);
    }
    return out;
}

} // namespace

// m_dir holds every database, backup and cache of the run. m_dbs is the folder of device databases
// that initTestCase writes and the tests pack into backups.
class TestBackupReaders : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_dbs;

private slots:
    void initTestCase()
    {
        // The readers return local times (see the LocalTime check), so the zone is fixed for every
        // run.
        testsupport::setTimeZone("America/Los_Angeles");
        m_dbs = m_dir.filePath("dbs");
        writeDeviceDb(m_dbs + "/Calendar.sqlitedb", "calendar", calendarRows());
        writeDeviceDb(m_dbs + "/notes.sqlite", "notes", notesRows());
        writeDeviceDb(m_dbs + "/Bookmarks.db", "bookmarks", bookmarkRows());
        // The generator must leave a -wal file beside the bookmark database, or the log-only rows
        // would not be read through a log.
        QVERIFY(QFile::exists(m_dbs + "/Bookmarks.db-wal"));
    }

    void readers_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("password");
        // Each manifest format, named by its row, is run plain and encrypted with the passcode
        // 'pw'.
        QTest::newRow("manifest database") << QString("14.4") << QString();
        QTest::newRow("manifest database, encrypted") << QString("14.4") << QString("pw");
        QTest::newRow("old manifest") << QString("8.4") << QString();
        QTest::newRow("old manifest, encrypted") << QString("8.4") << QString("pw");
    }

    void readers()
    {
        QFETCH(QString, version);
        QFETCH(QString, password);

        // Each data row gets its own backup folder and cache folder, named from version and
        // passcode.
        const QString folder = m_dir.filePath(QStringLiteral("backup-%1-%2").arg(version, password));
        QJsonArray files;
        for (const char *path : { "Library/Calendar/Calendar.sqlitedb", "Library/Notes/notes.sqlite",
                 "Library/Safari/Bookmarks.db" }) {
            // A -wal file goes into the backup only where one exists locally, under the database's
            // path with '-wal' appended.
            for (const QString &suffix : { QString(), QStringLiteral("-wal") }) {
                const QString local = m_dbs + "/" + QFileInfo(QLatin1String(path)).fileName() + suffix;
                if (QFile::exists(local))
                    files.append(row({ { "domain", "HomeDomain" },
                        { "path", QString(QLatin1String(path) + suffix) }, { "file", local } }));
            }
        }
        QStringList extra { "--ios-version", version };
        extra << backupgen::passwordArgs(password);
        QVERIFY(backupgen::write(folder, QJsonObject { { "files", files } }, extra));
        const QByteArray before = backupgen::folderHash(folder);

        BackupManifest manifest(folder);
        manifest.readManifestInfo();
        // Encrypted rows give the passcode after the manifest info is read and before the file
        // list is parsed.
        if (!password.isEmpty())
            QVERIFY(manifest.setPasscodeNoUIThrow(password));
        manifest.parseInfo();
        const QDir cache(m_dir.filePath(QStringLiteral("cache-%1-%2").arg(version, password)));
        for (const BackupManifest::_FileNode *node :
            { manifest.calendarNode, manifest.notesNode, manifest.bookmarksNode }) {
            QVERIFY(node);
            manifest.copyFile(node, cache.filePath(node->item.backupFileName()));
            // The log has no node of its own, so its item is looked up by the hashed name of its
            // domain and of its path plus '-wal'. It is then copied under that name, next to the
            // database in the cache.
            const QString walId = MBDBParser::getFileHashName(
                node->item.domain.toString(), node->item.relativePath.toString() + "-wal");
            QVERIFY(manifest.items.contains(walId));
            manifest.copyItemThrow(manifest.items.value(walId), cache.filePath(walId));
        }

        // Calendars: events only, with their rules, locations and dates.
        IOSCalendarDb calendarDb(&manifest, cache);
        const QList<_Calendar> calendars = calendarDb.calendars();
        QStringList names;
        for (const _Calendar &calendar : calendars)
            names << QStringLiteral("%1:%2").arg(calendar.id).arg(calendar.name);
        QCOMPARE(names, QStringList({ "1:Home", "3:Work" }));
        // Dates compare as Unix seconds, and an invalid date as 'none', so the zone does not
        // change the text.
        const auto when = [](const QDateTime &date) {
            return date.isValid() ? QString::number(date.toSecsSinceEpoch()) : QStringLiteral("none");
        };
        QStringList events;
        for (const _Calendar &calendar : calendars) {
            QList<_CalEvent> list = calendar.events;
            // A stable sort by id keeps item 6's two rules in reader order, DAILY before YEARLY.
            std::stable_sort(
                list.begin(), list.end(), [](const _CalEvent &a, const _CalEvent &b) { return a.id < b.id; });
            for (const _CalEvent &e : list) {
                QCOMPARE(e.calendarName, calendar.name);
                events << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                              .arg(e.id)
                              .arg(e.summary, e.rrule)
                              .arg(when(e.start), when(e.end))
                              .arg(e.allDay)
                              .arg(e.tz, e.url, e.description);
            }
        }
        QCOMPARE(events,
            QStringList({ "1|Lunch\nCafe|FREQ=WEEKLY;INTERVAL=2|978307200|none|0|||",
                "2|Lunch \nCafe|FREQ=WEEKLY;INTERVAL=1|978307210|978310800|0|||",
                "3| Lunch ||978307220|978307230|0|||", "5|Old|;INTERVAL=3|-1136073600|4102444800|0|||",
                "6|Twice|FREQ=DAILY|978307300|none|0|||",
                "6|Twice|FREQ=YEARLY;INTERVAL=1|978307300|none|0|||",
                "9|Trip||978307400|none|1|Europe/Paris|http://trip/|pack",
                "10|From the log||978307500|none|0|||" }));
        // calendars[1] is Work; its dates carry Qt::LocalTime.
        QCOMPARE(calendars[1].events.first().start.timeSpec(), Qt::LocalTime);
        QCOMPARE(calendarDb.total(), qint64(7)); // items, not rows: the twice-repeated one counts once
        QCOMPARE(calendarDb.eventLocations(1), QStringList({ "Cafe", "" }));

        // Notes: summaries as given or made from the content.
        IOSNotesDb notesDb(&manifest, cache);
        QList<_Notes> notes = notesDb.notes();
        std::stable_sort(
            notes.begin(), notes.end(), [](const _Notes &a, const _Notes &b) { return a.title < b.title; });
        QStringList got;
        for (const _Notes &n : notes) {
            // Every note carries the device id from the backup's manifest.
            QCOMPARE(n.devId, manifest.info.uniqueDeviceID);
            got << QStringList { n.title, n.srcId, n.summary, n.content, when(n.created), when(n.modified) }
                       .join('|');
        }
        const QString hundred(100, QLatin1Char('h'));
        QCOMPARE(got,
            QStringList({ "Dates|0|a\nb c|x|-1200000000|2300000000", "From the log|48|late|late|none|none",
                "Groceries|42|Shopping list|<div>milk</div>|none|978307200",
                "Hundred|43|" + hundred + "|" + hundred + "|none|none",
                "Hundred and one|44|" + hundred + "...|" + hundred + "i|none|none",
                "Markup|45|<div>Markup</div>|<div>Markup</div>|none|none" }));
        QCOMPARE(notesDb.total(), qint64(7));

        // Bookmarks: the tree whole whatever the numbering, hidden rows and loops left out.
        IOSBookmarkDb bookmarkDb(&manifest, cache);
        // Each of the four loop rows must raise a warning matching 'left out' and its title; QTest
        // fails the test if any one of them is missing.
        for (const char *name : { "In loop", "Loop B", "Loop A", "Own parent" })
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("left out.*%1").arg(QLatin1String(name))));
        // Roots come ordered by order_index: Top link (0) before Bar (1). Ids are 0 and links have
        // no source id.
        const QList<_Bookmark *> tree = bookmarkDb.bookmarks();
        QCOMPARE(dump(tree),
            QStringLiteral("Top link http://toplink/ @0 [] #0\n"
                           "Bar/ @1 [FBar] #0\n"
                           "  Visible http://visible/ @2 [] #0\n"
                           "  From the log http://fromthelog/ @3 [] #0\n"
                           "  Mid/ @5 [FMid] #0\n"
                           "    Deep/ @0 [FDeep] #0\n"
                           "      Deep link http://deeplink/ @0 [] #0\n"));
        // Mid's parent pointer is Bar, the node it is listed under.
        QCOMPARE(tree[1]->children[2]->parent, tree[1]);
        qDeleteAll(tree);
        // Seven, as many as the nodes in the dump.
        QCOMPARE(bookmarkDb.total(), qint64(7));

        // The folder hash matches the one taken before reading, so copying and reading left the
        // backup unchanged, encrypted or not.
        QCOMPARE(backupgen::folderHash(folder), before);
    }

    // Dates are REAL seconds from 2001 as the file holds them, hostile ones included: NULL, or a
    // count whose date no calendar can hold, is no date, never 2001 and never a wrapped one.
    void hostileDates_data()
    {
        QTest::addColumn<QString>("stored"); // an SQL expression
        QTest::addColumn<QString>("read"); // Unix seconds, or "none"
        QTest::newRow("zero") << "0"
                              << "978307200";
        QTest::newRow("fraction before 1970") << "-1136073600.5 - 978307200"
                                              << "-1136073600";
        QTest::newRow("past 2038") << "4102444800 - 978307200"
                                   << "4102444800";
        QTest::newRow("last second of 9999") << "253402300799 - 978307200"
                                             << "253402300799";
        QTest::newRow("first second of 10000") << "253402300800 - 978307200"
                                               << "none";
        // Going by the row names, the readable range is from the first second of year 1 to the
        // last second of 9999, and the rows on either side of each end read as no date.
        QTest::newRow("first second of year 1") << "-62135596800 - 978307200"
                                                << "-62135596800";
        QTest::newRow("before year 1") << "-62135596801 - 978307200"
                                       << "none";
        QTest::newRow("largest integer") << "9223372036854775807"
                                         << "none";
        QTest::newRow("smallest integer") << "-9223372036854775808"
                                          << "none";
        // 978307199 below the largest integer, so adding the 978307200 offset exceeds it by one.
        // The read must give no date, not a wrapped one.
        QTest::newRow("sum just past the largest") << "9223372036854775807 - 978307199"
                                                   << "none";
        QTest::newRow("huge real") << "1e300"
                                   << "none";
        // SQLite reads 9e999 as infinity.
        QTest::newRow("infinity") << "9e999"
                                  << "none";
        QTest::newRow("minus infinity") << "-9e999"
                                        << "none";
        QTest::newRow("NULL") << "NULL"
                              << "none";
        QTest::newRow("NaN, kept as NULL") << "9e999 - 9e999"
                                           << "none";
    }

    void hostileDates()
    {
        QFETCH(QString, stored);
        QFETCH(QString, read);
        const QString folder = m_dir.filePath(QStringLiteral("hostile-backup"));
        // The backup is built once and shared by every data row. Only the main database files go
        // in, without their -wal files.
        if (!QFileInfo::exists(folder)) {
            QJsonArray files;
            for (const char *path : { "Library/Calendar/Calendar.sqlitedb", "Library/Notes/notes.sqlite" })
                files.append(row({ { "domain", "HomeDomain" }, { "path", path },
                    { "file", QString(m_dbs + "/" + QFileInfo(QLatin1String(path)).fileName()) } }));
            QVERIFY(backupgen::write(folder, QJsonObject { { "files", files } }, {}));
        }
        BackupManifest manifest(folder);
        manifest.readManifestInfo();
        manifest.parseInfo();
        const QDir cache(m_dir.filePath(QStringLiteral("hostile-cache")));
        // Each row copies both databases into the cache again and edits the copies, so the backup
        // stays as built.
        const QString calendarFile = cache.filePath(manifest.calendarNode->item.backupFileName());
        const QString notesFile = cache.filePath(manifest.notesNode->item.backupFileName());
        manifest.copyFile(manifest.calendarNode, calendarFile);
        manifest.copyFile(manifest.notesNode, notesFile);
        // The count must be 1, which shows that row 3 exists and the update reached it. The same
        // expression fills both start and end.
        QCOMPARE(testsupport::sqliteShell(calendarFile,
                     "update CalendarItem set start_date=" + stored + ", end_date=" + stored
                         + " where ROWID=3; select count(*) from CalendarItem where ROWID=3"),
            "1");
        // Note 4 is Markup, the note the loop below picks by title.
        QCOMPARE(testsupport::sqliteShell(notesFile,
                     "update ZNOTE set ZCREATIONDATE=" + stored + ", ZMODIFICATIONDATE=" + stored
                         + " where Z_PK=4; select count(*) from ZNOTE where Z_PK=4"),
            "1");
        const auto text = [](const QDateTime &date) {
            return date.isValid() ? QString::number(date.toSecsSinceEpoch()) : QStringLiteral("none");
        };

        QStringList got;
        for (const _Calendar &calendar : IOSCalendarDb(&manifest, cache).calendars())
            for (const _CalEvent &e : calendar.events)
                if (e.id == 3)
                    got << text(e.start) << text(e.end);
        for (const _Notes &n : IOSNotesDb(&manifest, cache).notes())
            if (n.title == QLatin1String("Markup"))
                got << text(n.created) << text(n.modified);
        // The event's start and end, then the note's creation and modification, must all read the
        // same.
        QCOMPARE(got, QStringList({ read, read, read, read }));
    }

    void missingDatabases()
    {
        const QString folder = m_dir.filePath("empty-backup");
        // The backup holds one unrelated file, so none of the three databases is in it.
        QVERIFY(backupgen::write(folder,
            QJsonObject { { "files",
                QJsonArray {
                    row({ { "domain", "HomeDomain" }, { "path", "Library/x" }, { "text", "x" } }) } } },
            {}));
        BackupManifest manifest(folder);
        manifest.readManifestInfo();
        manifest.parseInfo();
        const QDir cache(m_dir.filePath("empty-cache"));
        // Returns the text of a thrown std::runtime_error, or an empty string when the call does
        // not throw, which then fails the compare.
        const auto message = [](const std::function<void()> &read) {
            try {
                read();
            } catch (const std::runtime_error &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        };
        // Each reader names the file it cannot find. The calendar text ends without a full stop;
        // the other two end with one.
        QCOMPARE(message([&] { IOSCalendarDb(&manifest, cache).calendars(); }),
            QStringLiteral("Cannot find Calendar.sqlitedb"));
        QCOMPARE(message([&] { IOSNotesDb(&manifest, cache).notes(); }),
            QStringLiteral("Cannot find notes.sqlite."));
        QCOMPARE(message([&] { IOSBookmarkDb(&manifest, cache).bookmarks(); }),
            QStringLiteral("Cannot find Bookmarks.db."));
    }

    // A calendar database of only some of its tables (as forensic collections publish them) is
    // refused in words that name the file and what it lacks, not with SQLite's text and a query.
    void cutDownCalendar()
    {
        const QString db = m_dir.filePath("cut/Calendar.sqlitedb");
        // Starts from a full calendar database holding one item, then cuts it down.
        writeDeviceDb(db, "calendar",
            QJsonObject { { "CalendarItem",
                QJsonArray { row({ { "ROWID", 1 }, { "calendar_id", 1 }, { "summary", "Lunch" } }) } } });
        {
            // The inner block ends this connection before the file is packed into the backup. exec
            // returns 0 when the drops and the create succeed.
            Sqlite3DB cut;
            cut.openThrow(db, 2);
            QString error;
            QCOMPARE(cut.exec("drop table Calendar; drop table Recurrence; drop table Location;"
                              "create table Participant (ROWID INTEGER PRIMARY KEY, owner_id INTEGER, "
                              "email TEXT)",
                         error),
                0);
        }
        const QString folder = m_dir.filePath("cut-backup");
        QVERIFY(backupgen::write(folder,
            QJsonObject { { "files",
                QJsonArray { row({ { "domain", "HomeDomain" },
                    { "path", "Library/Calendar/Calendar.sqlitedb" }, { "file", db } }) } } },
            {}));
        BackupManifest manifest(folder);
        manifest.readManifestInfo();
        manifest.parseInfo();
        // The backup still lists the cut file as the calendar database.
        QVERIFY(manifest.calendarNode);
        const QDir cache(m_dir.filePath("cut-cache"));
        manifest.copyFile(
            manifest.calendarNode, cache.filePath(manifest.calendarNode->item.backupFileName()));
        const auto message = [](const std::function<void()> &read) {
            try {
                read();
            } catch (const std::runtime_error &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        };
        IOSCalendarDb reader(&manifest, cache);
        // calendars() and total() must both refuse with the same text, naming the file and the
        // three missing tables.
        for (const QString &refusal :
            { message([&] { reader.calendars(); }), message([&] { reader.total(); }) }) {
            QCOMPARE(refusal,
                QStringLiteral("Calendar.sqlitedb is not a calendar database that can be read: its tables "
                               "Calendar, Recurrence and Location are missing."));
        }
    }
};

QTEST_MAIN(TestBackupReaders)
#include "tst_backupreaders.moc"
