#include "BackupCallsThread.h"

#include "calls/LocalCallHistoryDb.h"

BackupCallsThread::BackupCallsThread(
    LocalCallHistoryDb &db, const QList<_CallHistory> &calls, ProgressForm &progress, QObject *parent)
    : SaveRecordsThread(db, progress, parent)
    , m_db(db)
    , m_calls(calls)
{
}

void BackupCallsThread::saveItem(int index)
{
    // A call the archive holds already stores nothing and counts all the same.
    m_db.insertCallHistory(m_calls.at(index));
}

QString BackupCallsThread::progressText(int done, int total) const
{
    return tr("Calls:%1 / %2").arg(done).arg(total);
}

QString BackupCallsThread::successText(int done) const
{
    return tr("IDS_SUC_BACKUP_%1_CALLS").arg(done);
}
