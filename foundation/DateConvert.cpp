/*
 * Turns second counts read from device databases into QDateTime values, rejecting any count
 * outside the supported years instead of wrapping, and binds dates back as whole Unix seconds.
 */
#include "DateConvert.h"

#include "Sqlite3DB.h"

QDateTime g_dateFromUnix(qint64 seconds, Qt::TimeSpec spec)
{
    // Example: 253402300800, one second past the last allowed count, gives an invalid date.
    if (seconds < kFirstDateUnix || seconds > kLastDateUnix)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(seconds, spec);
}

QDateTime g_dateFrom2001(qint64 seconds, Qt::TimeSpec spec)
{
    // Compared before adding: near the ends of the 64-bit range the sum would overflow.
    if (seconds < kFirstDateUnix - kSecondsTo2001 || seconds > kLastDateUnix - kSecondsTo2001)
        return QDateTime();
    // Example: 0 becomes 978307200 Unix seconds, 2001-01-01 00:00:00 UTC.
    return QDateTime::fromSecsSinceEpoch(seconds + kSecondsTo2001, spec);
}

QDateTime g_dateFromUnixColumn(const Sqlite3Cursor &cursor, int index, Qt::TimeSpec spec)
{
    // NULL is checked before the value is read, since getInt64 would read it as 0.
    return cursor.isNull(index) ? QDateTime() : g_dateFromUnix(cursor.getInt64(index), spec);
}

QDateTime g_dateFromUnixColumn(const Sqlite3Cursor &cursor, const char *name, Qt::TimeSpec spec)
{
    return g_dateFromUnixColumn(cursor, cursor.columnIndex(name), spec);
}

QDateTime g_dateFrom2001Column(const Sqlite3Cursor &cursor, int index, Qt::TimeSpec spec)
{
    return cursor.isNull(index) ? QDateTime() : g_dateFrom2001(cursor.getInt64(index), spec);
}

QDateTime g_dateFrom2001Column(const Sqlite3Cursor &cursor, const char *name, Qt::TimeSpec spec)
{
    return g_dateFrom2001Column(cursor, cursor.columnIndex(name), spec);
}

void g_bindUnixSeconds(Sqlite3Sql &sql, const QDateTime &date)
{
    // Example: -1500 ms binds -1, not -2.
    if (date.isValid())
        sql.addInt64Param(date.toMSecsSinceEpoch() / 1000);
    else
        sql.addNullParam();
}
