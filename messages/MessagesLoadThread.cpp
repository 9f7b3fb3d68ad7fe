#include "MessagesLoadThread.h"

#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <QCoreApplication>
#include <exception>
#include <sqlite3.h>

namespace {

struct ReadWatch {
    ProgressForm *form;
    const __MsgData *data;
    qint64 total;
    int percent;
};

// SQLite calls this every few thousand steps of the reader's queries: the messages read so far are
// those the container holds. A nonzero answer interrupts the query under way.
int onReading(void *context)
{
    auto *watch = static_cast<ReadWatch *>(context);
    if (watch->form->canceled)
        return 1;
    const qint64 read = watch->data->messages.size();
    const int percent = watch->total > 0 ? int(qMin<qint64>(99, read * 100 / watch->total)) : 0;
    if (percent != watch->percent) {
        watch->percent = percent;
        watch->form->invokeUpdateProgress(QString(), percent,
            QCoreApplication::translate("SMSMainForm", "Reading messages: %1/%2")
                .arg(read)
                .arg(qMax(read, watch->total)));
    }
    return 0;
}

} // namespace

MessagesLoadThread::MessagesLoadThread(AbsIOSMessageDb &reader, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , reader(reader)
    , form(form)
{
}

void MessagesLoadThread::run()
{
    sqlite3 *connection = nullptr;
    try {
        reader.openCheck();
        connection = reader.handle;
        qint64 total = 0;
        {
            Sqlite3Cursor rows = reader.queryThrow("select count(*) from message");
            if (rows.moveNext())
                total = rows.getInt64(0);
        }
        ReadWatch watch { &form, data.p(), total, -1 };
        sqlite3_progress_handler(connection, 4000, &onReading, &watch);
        // Reading the messages reads the conversations first: once is enough.
        reader.messages(data, 0);
        sqlite3_progress_handler(connection, 0, nullptr, nullptr);
        // A read the cancel interrupted may end like a complete one.
        complete = !form.canceled;
    } catch (const std::exception &e) {
        if (connection)
            sqlite3_progress_handler(connection, 0, nullptr, nullptr);
        if (!form.canceled)
            error = g_errorText(e);
    }
    form.invokeSucceed(QString());
}
