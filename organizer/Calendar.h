#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

// One reminder of an event, as a calendars archive stores it; minutes and method are kept as given.
class _CalEventReminder {
public:
    _CalEventReminder(qint64 id = 0, qint64 eventId = 0)
        : id(id)
        , eventId(eventId)
    {
    }

    qint64 id;
    qint64 eventId;
    int minutes = 0;
    int method = 0;
    QString srcId;
};

class _CalEvent {
public:
    _CalEvent() = default;
    _CalEvent(qint64 id, qint64 calendarId, const QString &calendarName)
        : id(id)
        , calendarId(calendarId)
        , calendarName(calendarName)
    {
    }

    // The duplicate key every calendars archive recognises an event by: the MD5 of the start's
    // seconds (low 32 bits, little-endian) and the title line. Archives made by other builds store
    // these keys, so the wrap after 2038 stays as it is. An event without a start has a key no
    // dated event has, with its other fields in it (foundation/RecordKey.h).
    QByteArray toHash() const;
    // The rule's KEY=VALUE parts, both upper-cased; a key met again replaces the earlier value.
    QMap<QString, QString> ruleDict() const;

    qint64 id = 0;
    qint64 calendarId = 0;
    QString calendarName;
    QString tz;
    QDateTime start;
    QDateTime end;
    // The title, then one line per location.
    QString summary;
    QString description;
    QString url;
    QString rrule;
    int allDay = 0;
    QString srcId;
    QList<_CalEventReminder> reminders;
};

class _Calendar {
public:
    _Calendar() = default;
    _Calendar(qint64 id, const QString &name)
        : id(id)
        , name(name)
    {
    }

    qint64 id = 0;
    QString name;
    QString srcId;
    QList<_CalEvent> events;
};

// By name without regard to case (code units, no locale collation).
bool compareCalendarLess(const _Calendar &a, const _Calendar &b);
// Newest first; events without a start come after every dated one.
bool compareCalEventLess(const _CalEvent &a, const _CalEvent &b);

// Every source of calendars: the archives and the backup reader.
class ICalendarDb {
public:
    virtual ~ICalendarDb() = default;
    virtual QList<_Calendar> calendars() = 0;
};
