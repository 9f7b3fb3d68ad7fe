#pragma once

#include "organizer/Calendar.h"
#include "shell/AbsLocalDb.h"

#include <QHash>

// The archive "calendars.db" of a local database, also a device's calendar cache. Operations open
// (and create) the file on first use; batches run between beginEdit and endEdit. Times are kept
// as 64-bit seconds since 1970, an unset time as NULL; a 0 is 1970-01-01 00:00 UTC, once opening
// has made the 0 that archives made elsewhere hold for an unset time NULL.
class LocalCalendarsDb : public AbsLocalDb, public ICalendarDb {
public:
    explicit LocalCalendarsDb(const QString &path);
    ~LocalCalendarsDb() override;

    void open() override;
    void create();

    // Every calendar by name with its events and their reminders.
    QList<_Calendar> calendars() override;
    QList<_CalEvent> events(qint64 calendarId, const QString &calendarName);
    // The calendar of exactly that name (case counts, as the unique index does); added when none.
    qint64 getCalendarOrAdd(const QString &name, const QString &srcId);
    // Stores the event unless its calendar holds one with the same key; returns the stored or the
    // present event's identifier. calendarId 0: the calendar named by event.calendarName.
    qint64 saveEvent(qint64 calendarId, const _CalEvent &event, bool *existed);
    // Removes the event, its reminders and every calendar left without events.
    void deleteEvent(qint64 eventId);
    // The number of events; as AbsLocalDb::countOrUncounted when the archive cannot be read.
    qint64 total();

private:
    // The column later versions added, and the one-time change, on the open file.
    void upgradeThrow();
    QList<_CalEvent> readEvents(const Sqlite3Sql &eventSql, const Sqlite3Sql &reminderSql,
        const QHash<qint64, QString> &calendarNames);

    QHash<QString, QString> m_tableSql;
    // A read-only archive made elsewhere that opening could not change: its 0 is still no time.
    bool m_zeroIsUnset = false;
};
