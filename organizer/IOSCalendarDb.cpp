/*
 * Reads calendar events from a local copy of the device's calendar database in a backup and groups
 * them by calendar. openCheck opens the copy once and checks for the four tables the queries use;
 * if any is missing, it closes the copy so the next call checks again. calendars joins items with
 * their calendar and recurrence, adds location titles from a single pass over Location, and turns
 * the recurrence into an RRULE-style string.
 */
#include "IOSCalendarDb.h"

#include "backup/BackupDbCopy.h"
#include "backup/BackupManifest.h"
#include "foundation/DateConvert.h"

#include <QMap>
#include <stdexcept>

IOSCalendarDb::IOSCalendarDb(const BackupManifest *manifest, const QDir &folder)
    : m_manifest(manifest)
    , m_folder(folder)
{
}

IOSCalendarDb::~IOSCalendarDb() = default;

void IOSCalendarDb::openCheck()
{
    if (m_db.handle)
        return;
    if (!m_manifest->calendarNode)
        throw std::runtime_error("Cannot find Calendar.sqlitedb");
    m_db.openThrow(prepareBackupDbCopy(m_folder, m_manifest->calendarNode->item), 2);
    // SQL finds a table whatever the letter case of its name, and so does this check.
    QStringList missing;
    const QStringList tables = m_db.tableNames();
    for (const char *name : { "CalendarItem", "Calendar", "Recurrence", "Location" }) {
        if (!tables.contains(QLatin1String(name), Qt::CaseInsensitive))
            missing << QLatin1String(name);
    }
    if (!missing.isEmpty()) {
        // Left open, the next call would take the file as checked.
        m_db.close();
        g_raiseMissingTables(m_manifest->calendarNode->name, QStringLiteral("calendar database"), missing);
    }
}

QList<_Calendar> IOSCalendarDb::calendars()
{
    openCheck();
    // Keeps events (entity_type 2) with availability 0 and no birthday link. total applies the
    // same filter without the joins.
    Sqlite3Cursor cursor = m_db.queryThrow(
        "select i.rowid,i.calendar_id,c.title as calendar,i.summary,i.description,i.creation_date, "
        "i.start_tz,i.start_date,i.end_date,i.all_day,i.url, r.frequency,r.interval from calendaritem as i "
        "inner join calendar as c on i.calendar_id=c.rowid and (i.birthday_id <= 0 or i.birthday_id is null) "
        "and i.entity_type=2 and i.availability=0 left join recurrence as r on i.rowid=r.owner_id");
    // Locations of every item at once; looked up per event below.
    QHash<qint64, QStringList> locations;
    Sqlite3Cursor where = m_db.queryThrow("select item_owner_id,title from Location");
    while (where.moveNext())
        locations[where.getInt64(0)].append(where.getText(1));

    // A QMap keyed by calendar rowid returns calendars in id order, and a calendar appears only
    // once one of its events does.
    QMap<qint64, _Calendar> calendars;
    while (cursor.moveNext()) {
        const qint64 calendarId = cursor.getInt64("calendar_id");
        const QString calendarName = cursor.getText("calendar");
        auto it = calendars.find(calendarId);
        if (it == calendars.end())
            it = calendars.insert(calendarId, _Calendar(calendarId, calendarName));

        const qint64 rowid = cursor.getInt64("rowid");
        _CalEvent event(rowid, calendarId, calendarName);
        event.allDay = cursor.getInt("all_day");
        // REAL seconds from 2001, truncated.
        event.start = g_dateFrom2001Column(cursor, "start_date");
        event.end = g_dateFrom2001Column(cursor, "end_date");
        event.tz = cursor.getText("start_tz");
        event.summary = cursor.getText("summary");
        event.description = cursor.getText("description");
        event.url = cursor.getText("url");

        static const char *const frequencies[]
            = { "FREQ=DAILY", "FREQ=WEEKLY", "FREQ=MONTHLY", "FREQ=YEARLY" };
        const int frequency = cursor.getInt("frequency");
        const int interval = cursor.getInt("interval");
        // Frequencies 1 to 4 map to DAILY through YEARLY, e.g. frequency 2 with interval 3 gives
        // FREQ=WEEKLY;INTERVAL=3. Any other frequency adds no FREQ part.
        if (frequency >= 1 && frequency <= 4)
            event.rrule = QLatin1String(frequencies[frequency - 1]);
        if (interval > 0)
            event.rrule += QStringLiteral(";INTERVAL=%1").arg(interval);

        const QStringList titles = locations.value(rowid);
        // Each non-empty location title goes onto the summary as a line of its own; trimming drops
        // the leading newline when the summary itself was empty.
        if (!titles.isEmpty()) {
            for (const QString &title : titles) {
                if (!title.isEmpty())
                    event.summary += QLatin1Char('\n') + title;
            }
            event.summary = event.summary.trimmed();
        }
        it->events.append(event);
    }
    return calendars.values();
}

QStringList IOSCalendarDb::eventLocations(qint64 itemId)
{
    openCheck();
    QStringList titles;
    // Looks up the titles of one item, whereas calendars reads all locations in a single query.
    Sqlite3Cursor cursor
        = m_db.queryThrow(QStringLiteral("select title from Location where item_owner_id=%1").arg(itemId));
    while (cursor.moveNext())
        titles << cursor.getText(0);
    return titles;
}

qint64 IOSCalendarDb::total()
{
    openCheck();
    Sqlite3Cursor cursor
        = m_db.queryThrow("select count(*) from calendaritem where (birthday_id <= 0 or birthday_id "
                          "is null) and entity_type=2 and availability=0");
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}
