#include "DateConvert.h"

QDateTime g_dateFromUnix(qint64 seconds, Qt::TimeSpec spec)
{
    if (seconds < kFirstDateUnix || seconds > kLastDateUnix)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(seconds, spec);
}

QDateTime g_dateFrom2001(qint64 seconds, Qt::TimeSpec spec)
{
    // Compared before adding: near the ends of the 64-bit range the sum would overflow.
    if (seconds < kFirstDateUnix - kSecondsTo2001 || seconds > kLastDateUnix - kSecondsTo2001)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(seconds + kSecondsTo2001, spec);
}
