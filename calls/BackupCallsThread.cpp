#include "BackupCallsThread.h"

#include "calls/LocalCallHistoryDb.h"
#include "shell/ProgressForm.h"

#include <QDebug>

BackupCallsThread::BackupCallsThread(
    LocalCallHistoryDb &db, const QList<_CallHistory> &calls, ProgressForm &progress, QObject *parent)
    : QThread(parent)
    , m_db(db)
    , m_calls(calls)
    , m_progress(progress)
{
}

void BackupCallsThread::run()
{
    bool begun = false;
    const auto rollback = [&] {
        if (!begun)
            return;
        try {
            m_db.endEdit(false);
        } catch (const std::exception &e) {
            qWarning() << "BackupCallsThread: rollback:" << QString::fromUtf8(e.what());
        }
    };
    try {
        m_db.beginEdit();
        begun = true;
        const int total = m_calls.size();
        int done = 0;
        for (const _CallHistory &call : m_calls) {
            if (m_progress.canceled) {
                rollback();
                return;
            }
            ++done;
            m_progress.invokeUpdateProgress(
                QString(), int(double(done) / total * 100), tr("Calls:%1 / %2").arg(done).arg(total));
            // A call the archive holds already stores nothing and counts all the same.
            m_db.insertCallHistory(call);
        }
        m_db.endEdit(true);
        m_progress.invokeSucceed(tr("IDS_SUC_BACKUP_%1_CALLS").arg(done));
    } catch (const std::exception &e) {
        rollback();
        m_progress.invokeErrorOccurred(QString::fromUtf8(e.what()));
    }
}
