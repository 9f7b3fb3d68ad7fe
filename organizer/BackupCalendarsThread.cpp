#include "BackupCalendarsThread.h"

#include "organizer/LocalCalendarsDb.h"

BackupCalendarsThread::BackupCalendarsThread(
    LocalCalendarsDb &db, const QList<_CalEvent> &events, ProgressForm &progress, QObject *parent)
    : SaveRecordsThread(db, progress, parent)
    , m_db(&db)
    , m_events(events)
{
}

void BackupCalendarsThread::saveItem(int index)
{
    // Calendar found or added by the event's calendar name; an event it holds is skipped.
    m_db->saveEvent(0, m_events.at(index), nullptr);
}

QString BackupCalendarsThread::progressText(int done, int total) const
{
    return QStringLiteral("Events:%1 / %2").arg(done).arg(total);
}

QString BackupCalendarsThread::successText(int done) const
{
    return tr("IDS_SUC_BACKUP_%1_CALENDAR_EVENTS").arg(done);
}
