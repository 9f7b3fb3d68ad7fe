#pragma once

#include "foundation/AbsFormatExport.h"
#include "messages/MsgMessage.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QThread>

class ExportOutput;
class ProgressForm;

// Conversations in ascending order of their newest message, each conversation's messages together
// in message order; messages without conversation count as a conversation whose newest message is 0.
bool compareMsgMessageChatDateAsc(const _MsgMessage *a, const _MsgMessage *b);

// Exports chosen messages behind a progress form: plain text and CSV into one file, PDF and HTML
// into a folder with one file per conversation. A cancel or an error takes back what the run
// wrote and nothing else: a file or folder that was there before keeps its content.
class ExportMessagesThread : public QThread {
    Q_OBJECT
public:
    enum FormatType { TXT = 0, CSV = 1, PDF = 2, HTML = 3 };

    // destPath: the file for TXT and CSV, the folder for PDF and HTML.
    ExportMessagesThread(const QList<_MsgMessage *> &messages, const QString &destPath, FormatType format,
        ProgressForm &form, QObject *parent);
    ~ExportMessagesThread() override;

protected:
    void run() override;

private:
    // The exporter of the conversation file that message opens, initialised.
    QSharedPointer<AbsFormatExport<_MsgMessage>> openConversationFile(
        ExportOutput &output, const _MsgMessage *message);

    QList<_MsgMessage *> msgList;
    QString destPath;
    FormatType formatType;
    ProgressForm *form;
    bool filesPrepared = false;
};
