#pragma once

#include <QDateTime>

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
