#pragma once

#include "organizer/Calendar.h"
#include "shell/SaveRecordsThread.h"

class LocalCalendarsDb;
class ProgressForm;

// Stores chosen events into a local database's calendars archive in one transaction, behind the
// page's progress form; a cancel or a failure leaves the archive as it was.
class BackupCalendarsThread : public SaveRecordsThread {
    Q_OBJECT
public:
    BackupCalendarsThread(LocalCalendarsDb &db, const QList<_CalEvent> &events, ProgressForm &progress,
        QObject *parent = nullptr);

protected:
    int itemCount() const override { return m_events.size(); }
    void saveItem(int index) override;
    QString progressText(int done, int total) const override;
    QString successText(int done) const override;

private:
    LocalCalendarsDb *m_db;
    QList<_CalEvent> m_events;
};
