/*
 * Runs on a worker thread to write a list of calls into the call database found in a backup
 * folder, reporting to a progress form as it goes. run opens the database reader, starts a save
 * transaction, saves each call, then commits and closes. A cancel or an exception rolls the
 * transaction back through one shared lambda. On success it records in fileItems which database
 * file was chosen, under its backup domain and path, for the caller to read after the thread has
 * ended.
 */
#include "RestoreCallsThread.h"

#include "calls/IOSCallHistoryDb.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <QDebug>

RestoreCallsThread::RestoreCallsThread(
    const QList<_CallHistory> &calls, const QDir &folder, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , m_calls(calls)
    , m_folder(folder)
    , m_form(&form)
{
}

RestoreCallsThread::~RestoreCallsThread() = default;

void RestoreCallsThread::run()
{
    IOSCallHistoryDb reader(m_folder);
    // An empty list is reported as an error before any transaction starts, so there is nothing to
    // roll back.
    if (m_calls.isEmpty()) {
        m_form->invokeErrorOccurred(tr("IDS_NO_CALLS_TO_RESTORE"));
        return;
    }
    bool begun = false;
    // begun guards the rollback: before beginSave succeeds, and after the commit, there is no open
    // transaction to cancel. A failing rollback is only logged, so the original error still
    // reaches the form.
    const auto rollback = [&] {
        if (!begun)
            return;
        try {
            reader.cancelSave();
        } catch (const std::exception &e) {
            qWarning() << "RestoreCallsThread: rollback:" << g_errorText(e);
        }
    };
    try {
        mergedCount = 0;
        reader.beginSave();
        begun = true;
        const int total = m_calls.size();
        for (const _CallHistory &call : qAsConst(m_calls)) {
            if (m_form->canceled) {
                rollback();
                return;
            }
            ++mergedCount;
            // The bar runs from 50 to 99. With 200 calls, the 100th gives 50 + 49 * 100 / 200 =
            // 74. The 64-bit product keeps large lists from overflowing.
            m_form->invokeUpdateProgress(tr("IDS_MERGING_CALL_TO_DEVICE_DB"),
                50 + int(49LL * mergedCount / total), tr("Calls: %1 / %2").arg(mergedCount).arg(total));
            // A call the database holds already is left as it is and counts all the same.
            reader.saveCall(call);
        }
        reader.endSaveCommit();
        begun = false;
        reader.close();
        // The chosen file's id decides where the backup writer files it: the call store id maps to
        // the HomeDomain store path, any other id to the WirelessDomain database path.
        const bool second = reader.chosenFileId() == QLatin1String(IOSCallHistoryDb::kCallStoreId);
        const QString path = m_folder.absoluteFilePath(reader.chosenFileId());
        fileItems.append(second ? IOSMergeWAFiles2iTunesBKThread::_Item(QStringLiteral("HomeDomain"), path,
                             QStringLiteral("Library/CallHistoryDB/CallHistory.storedata"), true, true)
                                : IOSMergeWAFiles2iTunesBKThread::_Item(QStringLiteral("WirelessDomain"),
                                    path, QStringLiteral("Library/CallHistory/call_history.db"), true, true));
        m_form->invokeSucceed(QString());
    } catch (const std::exception &e) {
        rollback();
        m_form->invokeErrorOccurred(g_errorText(e));
    }
}
