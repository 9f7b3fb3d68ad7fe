/*
 * Computes an event's duplicate key and splits its recurrence rule into parts. Also holds the
 * orderings used to sort calendars and events for display.
 */
#include "Calendar.h"

#include "foundation/RecordKey.h"

#include <QCryptographicHash>
#include <QRegularExpression>

QByteArray _CalEvent::toHash() const
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    g_addKeySeconds(md5, start);
    if (start.isValid()) {
        // A dated event is keyed by its first summary line alone. indexOf gives -1 when there is
        // no line break, and then the whole summary is used: "Lunch\nCafe" keys as "Lunch".
        const int lineEnd = summary.indexOf(QLatin1Char('\n'));
        md5.addData(summary.left(lineEnd < 0 ? summary.size() : lineEnd).toUtf8());
    } else {
        // Without a start, the title alone would make two events of a calendar one; the
        // reminders and the device's identifier are not the event's own.
        g_addKeyField(md5, summary);
        g_addKeyDateField(md5, end);
        g_addKeyField(md5, tz);
        g_addKeyField(md5, description);
        g_addKeyField(md5, rrule);
        g_addKeyField(md5, allDay);
        g_addKeyField(md5, url);
    }
    return md5.result().toHex();
}

QMap<QString, QString> _CalEvent::ruleDict() const
{
    // Each match is one KEY=VALUE piece with an optional trailing semicolon. "FREQ=weekly;COUNT=3"
    // gives FREQ→WEEKLY and COUNT→3.
    static const QRegularExpression part(QStringLiteral("([^;=]+)=([^;=]+);?"));
    QMap<QString, QString> parts;
    QRegularExpressionMatchIterator it = part.globalMatch(rrule);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        parts.insert(match.captured(1).toUpper(), match.captured(2).toUpper());
    }
    return parts;
}

bool compareCalendarLess(const _Calendar &a, const _Calendar &b)
{
    return a.name.toLower() < b.name.toLower();
}

bool compareCalEventLess(const _CalEvent &a, const _CalEvent &b)
{
    // When either start is missing, a dated event sorts before an undated one, and two undated
    // events compare equal.
    if (!a.start.isValid() || !b.start.isValid())
        return a.start.isValid() && !b.start.isValid();
    // Greater-than on the milliseconds puts the later start first.
    return a.start.toMSecsSinceEpoch() > b.start.toMSecsSinceEpoch();
}
