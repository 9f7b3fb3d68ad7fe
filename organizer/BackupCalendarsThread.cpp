#include "BackupCalendarsThread.h"

#include "organizer/LocalCalendarsDb.h"
#include "shell/ProgressForm.h"

#include <QDebug>

BackupCalendarsThread::BackupCalendarsThread(
    LocalCalendarsDb &db, const QList<_CalEvent> &events, ProgressForm &progress, QObject *parent)
    : QThread(parent)
    , m_db(&db)
    , m_events(events)
    , m_progress(&progress)
{
}

void BackupCalendarsThread::run()
{
    bool begun = false;
    const auto rollback = [&] {
        if (!begun)
            return;
        try {
            m_db->endEdit(false);
        } catch (const std::exception &e) {
            qWarning() << "BackupCalendarsThread: rollback:" << QString::fromUtf8(e.what());
        }
    };
    try {
        const int total = m_events.size();
        m_db->beginEdit();
        begun = true;
        int done = 0;
        for (const _CalEvent &event : m_events) {
            if (m_progress->canceled)
                throw -1;
            ++done;
            m_progress->invokeUpdateProgress(QString(), int(double(done) / total * 100),
                QStringLiteral("Events:%1 / %2").arg(done).arg(total));
            // Calendar found or added by the event's calendar name; an event it holds is skipped.
            m_db->saveEvent(0, event, nullptr);
        }
        m_db->endEdit(true);
        m_progress->invokeSucceed(tr("IDS_SUC_BACKUP_%1_CALENDAR_EVENTS").arg(done));
    } catch (int) {
        rollback();
    } catch (const std::exception &e) {
        rollback();
        m_progress->invokeErrorOccurred(QString::fromUtf8(e.what()));
    }
}
