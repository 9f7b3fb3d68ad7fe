#include "LocalCalendarsDb.h"

#include "foundation/DateConvert.h"


namespace {

QDateTime storedTime(const Sqlite3Cursor &e, const char *column, bool zeroIsUnset)
{
    return zeroIsUnset && e.getInt64(column) == 0 ? QDateTime() : g_dateFromUnixColumn(e, column);
}

// A stored row as an event of the named calendar, without its reminders.
_CalEvent storedEvent(const Sqlite3Cursor &e, const QString &calendarName, bool zeroIsUnset)
{
    _CalEvent event(e.getInt64("_id"), e.getInt64("calendar_id"), calendarName);
    event.tz = e.getText("tz");
    event.start = storedTime(e, "start_date", zeroIsUnset);
    event.end = storedTime(e, "end_date", zeroIsUnset);
    event.summary = e.getText("summary");
    event.description = e.getText("description");
    event.rrule = e.getText("rrule");
    event.allDay = e.getInt("all_day");
    event.srcId = e.getText("src_id");
    event.url = e.getText("url");
    return event;
}

} // namespace

LocalCalendarsDb::LocalCalendarsDb(const QString &path)
    : AbsLocalDb(path)
{
}

LocalCalendarsDb::~LocalCalendarsDb() = default;

void LocalCalendarsDb::open()
{
    openAndPrepareThrow([this] { create(); }, [this] { upgradeThrow(); });
}

void LocalCalendarsDb::upgradeThrow()
{
    // An archive that cannot take the column now is read without it: its events have no address.
    changeOrKeepThrow(
        [this] {
            m_tableSql.clear();
            Sqlite3Cursor tables = db.queryThrow("select * from sqlite_master where type='table'");
            while (tables.moveNext())
                m_tableSql.insert(tables.getText("name"), tables.getText("sql"));
            return !m_tableSql.value(QStringLiteral("events"))
                        .contains(QLatin1String("url TEXT"), Qt::CaseInsensitive);
        },
        [this] { db.executeThrow("ALTER TABLE events ADD COLUMN url TEXT;"); });

    // Archives made elsewhere hold 0 for a time an event does not have, and earlier builds read
    // every 0 so. Once made NULL, which is what this archive writes for no time, a 0 is 1970-01-01
    // 00:00 UTC like any other second; the events without a start take the key such an event has
    // now, so that the same event comes to the same row again. A read-only archive, which cannot
    // have the change, reads as before.
    m_zeroIsUnset = !upgradeOnceThrow(1, [this] {
        db.executeThrow("update events set start_date=NULL where start_date=0");
        db.executeThrow("update events set end_date=NULL where end_date=0");
        QList<QPair<qint64, QString>> keys;
        {
            Sqlite3Cursor e = db.queryThrow("select * from events where start_date is null");
            while (e.moveNext())
                keys.append(
                    { e.getInt64("_id"), QString::fromLatin1(storedEvent(e, QString(), false).toHash()) });
        }
        for (const auto &key : keys) {
            Sqlite3Sql update("update events set hash=? where _id=?");
            update.addTextParam(key.second);
            update.addInt64Param(key.first);
            db.executeThrow(update);
        }
    });
}

void LocalCalendarsDb::create()
{
    createFromScriptThrow(QStringLiteral(":res/local_calendars_db.sql"));
}

QList<_CalEvent> LocalCalendarsDb::readEvents(
    const Sqlite3Sql &eventSql, const Sqlite3Sql &reminderSql, const QHash<qint64, QString> &calendarNames)
{
    // Two statements for any number of events: the pages read archives on the GUI thread.
    QHash<qint64, QList<_CalEventReminder>> reminders;
    Sqlite3Cursor r = db.queryThrow(reminderSql);
    while (r.moveNext()) {
        _CalEventReminder reminder(r.getInt64("_id"), r.getInt64("event_id"));
        reminder.minutes = r.getInt("minutes");
        reminder.method = r.getInt("method");
        reminder.srcId = r.getText("src_id");
        reminders[reminder.eventId].append(reminder);
    }

    QList<_CalEvent> events;
    Sqlite3Cursor e = db.queryThrow(eventSql);
    while (e.moveNext()) {
        _CalEvent event = storedEvent(e, calendarNames.value(e.getInt64("calendar_id")), m_zeroIsUnset);
        event.reminders = reminders.value(event.id);
        events.append(event);
    }
    return events;
}

QList<_Calendar> LocalCalendarsDb::calendars()
{
    ensureOpen();
    QList<_Calendar> calendars;
    QHash<qint64, QString> names;
    Sqlite3Cursor c = db.queryThrow("select * from calendars order by name asc");
    while (c.moveNext()) {
        _Calendar calendar(c.getInt64("_id"), c.getText("name"));
        calendar.srcId = c.getText("src_id");
        names.insert(calendar.id, calendar.name);
        calendars.append(calendar);
    }

    const QList<_CalEvent> all
        = readEvents("select * from events order by _id", "select * from reminders order by _id", names);
    QHash<qint64, int> position;
    for (int i = 0; i < calendars.size(); ++i)
        position.insert(calendars[i].id, i);
    for (const _CalEvent &event : all) {
        const auto it = position.constFind(event.calendarId);
        if (it != position.constEnd())
            calendars[it.value()].events.append(event);
    }
    return calendars;
}

QList<_CalEvent> LocalCalendarsDb::events(qint64 calendarId, const QString &calendarName)
{
    ensureOpen();
    Sqlite3Sql eventSql("select * from events where calendar_id=? order by _id");
    eventSql.addInt64Param(calendarId);
    Sqlite3Sql reminderSql("select * from reminders where event_id in (select _id from events where "
                           "calendar_id=?) order by _id");
    reminderSql.addInt64Param(calendarId);
    QHash<qint64, QString> names;
    names.insert(calendarId, calendarName);
    return readEvents(eventSql, reminderSql, names);
}

qint64 LocalCalendarsDb::getCalendarOrAdd(const QString &name, const QString &srcId)
{
    ensureOpen();
    // Looked up and added under the write lock: another connection that found it missing at the
    // same moment would add it too.
    Sqlite3DB::Transaction change(db);
    // An exact match: LIKE would let "%" or "_" in a name pick another calendar.
    Sqlite3Sql find("select _id from calendars where name=?");
    find.addTextParam(name);
    Sqlite3Cursor cursor = db.queryThrow(find);
    if (cursor.moveNext() && cursor.getInt64(0) != 0) {
        const qint64 id = cursor.getInt64(0);
        cursor = Sqlite3Cursor();
        change.commit();
        return id;
    }
    cursor = Sqlite3Cursor();

    Sqlite3Sql insert("insert into calendars(name,src_id) values(?,?)");
    insert.addTextParam(name);
    insert.addTextParam(srcId);
    db.executeThrow(insert);
    const qint64 id = db.lastInsertId();
    change.commit();
    return id;
}

qint64 LocalCalendarsDb::saveEvent(qint64 calendarId, const _CalEvent &event, bool *existed)
{
    ensureOpen();
    // Looked up and placed as one change under the write lock, as a merge of contacts is: two
    // connections saving the same event at the same moment would each find it missing.
    Sqlite3DB::Transaction change(db);
    if (calendarId == 0)
        calendarId = getCalendarOrAdd(event.calendarName, QString());

    const QString key = QString::fromLatin1(event.toHash());
    Sqlite3Sql find("select _id from events where calendar_id=? and hash=?");
    find.addInt64Param(calendarId);
    find.addTextParam(key);
    Sqlite3Cursor cursor = db.queryThrow(find);
    if (cursor.moveNext() && cursor.getInt64(0) != 0) {
        const qint64 id = cursor.getInt64(0);
        cursor = Sqlite3Cursor();
        change.commit();
        if (existed)
            *existed = true;
        return id;
    }
    cursor = Sqlite3Cursor();
    if (existed)
        *existed = false;

    Sqlite3Sql insert("insert into events(calendar_id,tz,start_date,end_date,summary,description,rrule,"
                      "all_day,hash,src_id,url) values(?,?,?,?,?,?,?,?,?,?,?)");
    insert.addInt64Param(calendarId);
    insert.addTextParam(event.tz);
    g_bindUnixSeconds(insert, event.start);
    g_bindUnixSeconds(insert, event.end);
    insert.addTextParam(event.summary);
    insert.addTextParam(event.description);
    insert.addTextParam(event.rrule);
    insert.addIntParam(event.allDay);
    insert.addTextParam(key);
    insert.addTextParam(event.srcId);
    insert.addTextParam(event.url);
    db.executeThrow(insert);
    const qint64 eventId = db.lastInsertId();

    for (const _CalEventReminder &reminder : event.reminders) {
        Sqlite3Sql add("insert into reminders(event_id,minutes,method,src_id) values(?,?,?,?)");
        add.addInt64Param(eventId);
        add.addIntParam(reminder.minutes);
        add.addIntParam(reminder.method);
        add.addTextParam(reminder.srcId);
        db.executeThrow(add);
    }
    change.commit();
    return eventId;
}

void LocalCalendarsDb::deleteEvent(qint64 eventId)
{
    ensureOpen();
    db.executeThrow(QStringLiteral("delete from reminders where event_id=%1").arg(eventId));
    db.executeThrow(QStringLiteral("delete from events where _id=%1").arg(eventId));
    db.executeThrow(
        "delete from calendars where _id not in (select calendar_id from events group by calendar_id)");
}

qint64 LocalCalendarsDb::total()
{
    return countOrUncounted("select count(*) from events");
}
