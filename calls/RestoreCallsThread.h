#pragma once

#include "backup/IOSMergeWAFiles2iTunesBKThread.h"
#include "calls/CallHistory.h"

#include <QDir>
#include <QThread>

class ProgressForm;

// Merges calls into the device's call database in a folder of backup files, behind a progress
// form, in one transaction: a cancel or a failure leaves the database as it was and lists no file.
class RestoreCallsThread : public QThread {
    Q_OBJECT
public:
    RestoreCallsThread(
        const QList<_CallHistory> &calls, const QDir &folder, ProgressForm &form, QObject *parent = nullptr);
    ~RestoreCallsThread() override;

    // After a merge that succeeded: the changed call database, for the backup writer.
    QList<IOSMergeWAFiles2iTunesBKThread::_Item> fileItems;
    // The calls handled by the last merge, those already present included.
    int mergedCount = 0;

protected:
    void run() override;

private:
    QList<_CallHistory> m_calls;
    QDir m_folder;
    ProgressForm *m_form;
};
