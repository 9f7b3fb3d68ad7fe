/*
 * Writes the chosen messages into an ExportMessagesDb on a worker thread, reporting progress to a
 * ProgressForm. init opens the write, each message goes through write, and only after uninit
 * returns is m_committed set. A cancel, sent as a thrown int, or any std::exception rolls the
 * transaction back and closes the connection through discard.
 */
#include "BackupMMSThread.h"

#include "foundation/ErrorText.h"
#include "messages/ExportMessagesDb.h"
#include "messages/MsgData.h"
#include "shell/ProgressForm.h"

#include <memory>
#include <stdexcept>

BackupMMSThread::BackupMMSThread(const QDir &folder, const _CountryInfo &country,
    const QList<_MsgMessage *> &messages, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , folder(folder)
    , country(country)
    , messages(messages)
    , form(&form)
{
    // The thread's own copy of the list is sorted, so the caller's list keeps its order while run
    // writes in compareMsgMessageAsc order.
    msgMergeSort(this->messages, compareMsgMessageAsc);
}

BackupMMSThread::~BackupMMSThread() = default;

void BackupMMSThread::run()
{
    form->invokeUpdateProgress(tr("IDS_BACKING_UP_MESSAGES"), 0, QString());
    const auto writer = std::make_unique<ExportMessagesDb>(folder, country);
    // The run's rows go with its transaction; the connection is closed either way.
    const auto discard = [&writer] {
        writer->db.rollbackQuietly();
        writer->db.close();
    };
    try {
        writer->init();
        const int n = messages.size();
        int i = 0;
        for (_MsgMessage *message : qAsConst(messages)) {
            // Caught by catch (int), which rolls back without an error message.
            if (form->canceled)
                throw -1;
            ++i;
            form->invokeUpdateProgress(
                tr("IDS_BACKING_UP_MMS"), int(double(i) / n * 100), tr("SMS: %1/%2").arg(i).arg(n));
            writer->write(*message);
        }
        writer->uninit();
        // Reached only when uninit did not throw, so committed() stays false after a cancel or an
        // error.
        m_committed = true;
        form->invokeSucceed(tr("IDS_SUC_BACKUP_%1_MMS").arg(n));
    } catch (int) {
        discard();
    } catch (const std::exception &e) {
        discard();
        form->invokeErrorOccurred(g_errorText(e));
    }
}
