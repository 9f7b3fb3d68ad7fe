/*
 * Runs the shared save loop. It first adds up every item's records so progress can be shown as a
 * percentage. It then saves item by item inside one edit, opened by beginEdit and committed by
 * endEdit(true).
 */
#include "SaveRecordsThread.h"

#include "foundation/ErrorText.h"
#include "shell/AbsLocalDb.h"
#include "shell/ProgressForm.h"

#include <QDebug>

SaveRecordsThread::SaveRecordsThread(AbsLocalDb &db, ProgressForm &progress, QObject *parent)
    : QThread(parent)
    , m_db(db)
    , m_progress(progress)
{
}

void SaveRecordsThread::run()
{
    // begun keeps the rollback away from a transaction that was never opened, as when counting or
    // beginEdit itself throws.
    bool begun = false;
    const auto rollback = [&] {
        if (!begun)
            return;
        m_db.rollbackQuietly();
    };
    try {
        const int items = itemCount();
        int total = 0;
        for (int i = 0; i < items; ++i)
            total += recordsIn(i);
        m_db.beginEdit();
        begun = true;
        int done = 0;
        for (int i = 0; i < items; ++i) {
            if (m_progress.canceled) {
                rollback();
                return;
            }
            // done already includes the item about to be saved. With items of 3 and 1 records, the
            // reports read 75 and then 100.
            done += recordsIn(i);
            // Items that hold no record (empty folders) leave nothing to measure: the bar stays.
            const int percent = total == 0 ? -1 : int(double(done) / total * 100);
            m_progress.invokeUpdateProgress(statusText(), percent, progressText(done, total));
            saveItem(i);
        }
        m_db.endEdit(true);
        m_committed = true;
        m_progress.invokeSucceed(successText(done));
    } catch (const std::exception &e) {
        rollback();
        m_progress.invokeErrorOccurred(g_errorText(e));
    }
}
