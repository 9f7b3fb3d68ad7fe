#pragma once

#include "calls/CallHistory.h"
#include "shell/SaveRecordsThread.h"

class LocalCallHistoryDb;
class ProgressForm;

// Stores calls into a local database's call archive in one transaction, behind the call page's
// progress form; a cancel or a failure leaves none of the run's calls. The list is the caller's,
// kept alive and unchanged until the worker has ended.
class BackupCallsThread : public SaveRecordsThread {
    Q_OBJECT
public:
    BackupCallsThread(LocalCallHistoryDb &db, const QList<_CallHistory> &calls, ProgressForm &progress,
        QObject *parent = nullptr);

protected:
    int itemCount() const override { return m_calls.size(); }
    void saveItem(int index) override;
    QString progressText(int done, int total) const override;
    QString successText(int done) const override;

private:
    LocalCallHistoryDb &m_db;
    const QList<_CallHistory> &m_calls;
};
