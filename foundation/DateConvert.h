#pragma once

#include <QDateTime>

class Sqlite3Cursor;
class Sqlite3Sql;

// Unix time of 2001-01-01 00:00:00 UTC: the device's databases and property lists count their
// dates in seconds from there.
constexpr qint64 kSecondsTo2001 = 978307200;

// The Unix seconds a date may take: the years 1 to 9999, which every page, file name and export
// format can write.
constexpr qint64 kFirstDateUnix = -62135596800;
constexpr qint64 kLastDateUnix = 253402300799;

// Counts of seconds read from outside (a device database, a backup, an archive made elsewhere)
// may be anything a 64-bit column holds. They are checked, never wrapped: a count whose date falls
// outside the years above is no date (an invalid QDateTime), which the pages and exports show
// empty. SQLite hands a REAL infinity over as the largest integer and a NaN as NULL.
QDateTime g_dateFromUnix(qint64 seconds, Qt::TimeSpec spec = Qt::LocalTime);
QDateTime g_dateFrom2001(qint64 seconds, Qt::TimeSpec spec = Qt::LocalTime);

// A date column of a device database or an archive. A device leaves a date it does not know NULL:
// that, and a column the file lacks, is no date, never the 0 that SQLite reads NULL as (which
// would show as 1970-01-01, or 2001-01-01 counted from 2001). A stored 0 stays a date.
QDateTime g_dateFromUnixColumn(const Sqlite3Cursor &cursor, int index, Qt::TimeSpec spec = Qt::LocalTime);
QDateTime g_dateFromUnixColumn(
    const Sqlite3Cursor &cursor, const char *name, Qt::TimeSpec spec = Qt::LocalTime);
QDateTime g_dateFrom2001Column(const Sqlite3Cursor &cursor, int index, Qt::TimeSpec spec = Qt::LocalTime);
QDateTime g_dateFrom2001Column(
    const Sqlite3Cursor &cursor, const char *name, Qt::TimeSpec spec = Qt::LocalTime);

// The archives' form of a date: whole Unix seconds (truncated toward zero), NULL for no date.
void g_bindUnixSeconds(Sqlite3Sql &sql, const QDateTime &date);
