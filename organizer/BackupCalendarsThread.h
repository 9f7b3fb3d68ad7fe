#pragma once

#include "organizer/Calendar.h"

#include <QThread>

class LocalCalendarsDb;
class ProgressForm;

// Stores chosen events into a local database's calendars archive in one transaction, behind the
// page's progress form; a cancel or a failure leaves the archive as it was.
class BackupCalendarsThread : public QThread {
    Q_OBJECT
public:
    BackupCalendarsThread(LocalCalendarsDb &db, const QList<_CalEvent> &events, ProgressForm &progress,
        QObject *parent = nullptr);

protected:
    void run() override;

private:
    LocalCalendarsDb *m_db;
    QList<_CalEvent> m_events;
    ProgressForm *m_progress;
};
