/*
 * Runs an export on its own thread: the messages are sorted, then fed one by one to one exporter
 * (TXT, CSV) or to a per-conversation exporter opened whenever the conversation changes (PDF,
 * HTML). Each file and folder the run creates is recorded in an ExportOutput, whose discard()
 * takes them back on a cancel or error. Progress, success and errors reach the form through its
 * invoke methods; a cancel is seen in form->canceled and unwinds as a thrown int.
 */
#include "ExportMessagesThread.h"

#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "messages/ExportMessagesHtml.h"
#include "messages/ExportMessagesTxt.h"
#include "messages/ExportOutput.h"
#include "messages/MMSPrinter.h"
#include "messages/MsgData.h"
#include "shell/ProgressForm.h"

#include <QDir>
#include <QFileInfo>
#include <QSharedPointer>
#include <memory>
#include <stdexcept>

namespace {

// The conversation file a message belongs in: its conversation's identifier, or the one file of
// the messages without conversation.
struct Group {
    // Tells messages without conversation apart from a conversation whose identifier is empty.
    bool noChat = true;
    QString identifier;

    static Group of(const _MsgMessage *message)
    {
        Group group;
        if (message->_chat) {
            group.noChat = false;
            group.identifier = message->_chat->chat_identifier;
        }
        return group;
    }
    bool operator==(const Group &other) const
    {
        return noChat == other.noChat && identifier == other.identifier;
    }
};

QString groupFileName(const _MsgMessage *message, const QString &suffix)
{
    const QString unknown = QStringLiteral("unknown-chat") + suffix;
    const _MsgChat *chat = message->_chat;
    if (!chat)
        return unknown;
    // Group chats are named by identifier, others by display name; the name is then passed through
    // g_formatFileName.
    const QString name
        = g_formatFileName((chat->isGroup() ? chat->chat_identifier : chat->displayName(true)) + suffix);
    // A title made only of refused characters would leave a hidden file named by the suffix.
    return name.size() > suffix.size() ? name : unknown;
}

} // namespace

// Same key, including two messages without conversation, falls back to message order; otherwise
// the conversation with the smaller _last comes first.
bool compareMsgMessageChatDateAsc(const _MsgMessage *a, const _MsgMessage *b)
{
    const QString keyA = a->_chat ? a->_chat->chat_identifier : QString();
    const QString keyB = b->_chat ? b->_chat->chat_identifier : QString();
    if (keyA == keyB)
        return compareMsgMessageAsc(a, b);
    const qint32 lastA = a->_chat ? a->_chat->_last : 0;
    const qint32 lastB = b->_chat ? b->_chat->_last : 0;
    return lastA < lastB;
}

ExportMessagesThread::ExportMessagesThread(const QList<_MsgMessage *> &messages, const QString &destPath,
    FormatType format, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , msgList(messages)
    , destPath(destPath)
    , formatType(format)
    , form(&form)
{
}

ExportMessagesThread::~ExportMessagesThread() = default;

QSharedPointer<AbsFormatExport<_MsgMessage>> ExportMessagesThread::openConversationFile(
    ExportOutput &output, const _MsgMessage *message)
{
    const bool html = formatType == HTML;
    if (formatType != PDF && !html)
        g_raise(QStringLiteral("not support export format."));
    // The files folder and its style files are prepared once per run, before the first HTML
    // document.
    if (html && !filesPrepared) {
        ExportMessagesHtml::prepareFilesDir(QDir(destPath), output);
        filesPrepared = true;
    }
    // uniqueName gives two conversations of the same title distinct files instead of one replacing
    // the other.
    const QString name = output.uniqueName(
        destPath, groupFileName(message, html ? QStringLiteral(".html") : QStringLiteral(".pdf")));
    const QString path = QDir(destPath).filePath(name);
    QSharedPointer<AbsFormatExport<_MsgMessage>> exporter;
    if (html)
        exporter.reset(new ExportMessagesHtml(QDir(destPath), name, output));
    else
        exporter.reset(new ExportMessagesPdf(path));
    // Each file takes its name only once complete; a later cancel or error removes it again.
    output.addFile(path);
    exporter->init();
    return exporter;
}

void ExportMessagesThread::run()
{
    form->invokeUpdateProgress(tr("IDS_EXPORTING_MESSAGES_TO_FILE"), -1, QString());
    ExportOutput output;
    QSharedPointer<AbsFormatExport<_MsgMessage>> exporter;
    try {
        // Ended (its workers joined) before the export's files are taken back on a cancel or error.
        std::unique_ptr<ThumbnailMaker> thumbnails;
        const bool perConversation = formatType == PDF || formatType == HTML;
        if (perConversation) {
            const QFileInfo dest(destPath);
            // Only a folder this run makes is recorded, so a folder that was there before is never
            // removed.
            if (!dest.exists() && !output.makeFolder(destPath))
                g_raise(QStringLiteral("can not create %1.").arg(destPath));
            if (!QFileInfo(destPath).isDir())
                g_raise(QStringLiteral("%1 is not a folder.").arg(destPath));
            // The sort puts each conversation's messages together, so each file is opened once and
            // written straight through.
            msgMergeSort(msgList, compareMsgMessageChatDateAsc);
            if (formatType == HTML)
                thumbnails = std::make_unique<ThumbnailMaker>(msgList, form->canceled);
        } else {
            msgMergeSort(msgList, compareMsgMessageAsc);
        }
        const int n = msgList.size();
        int i = 0;
        int reported = -1;
        Group open;
        for (_MsgMessage *message : qAsConst(msgList)) {
            // The int is caught below, which ends the run without an error message.
            if (form->canceled)
                throw -1;
            ++i;
            // One report per percent, and the last: a report per message of a large export kept
            // the window laying out texts long after the file was written.
            const int percent = int(double(i) / n * 100);
            if (percent != reported || i == n) {
                reported = percent;
                form->invokeUpdateProgress(QString(), percent, tr("Messages: %1/%2").arg(i).arg(n));
            }
            switch (formatType) {
            case TXT:
            case CSV:
                if (!exporter) {
                    exporter.reset(formatType == TXT ? new ExportMessagesTxt(destPath)
                                                     : new ExportMessagesCsv(destPath));
                    exporter->init();
                }
                break;
            case PDF:
            case HTML: {
                const Group group = Group::of(message);
                // A message of the open conversation keeps going into the same file.
                if (exporter && group == open)
                    break;
                if (exporter) {
                    // The previous file is committed before the next opens, so at most one
                    // document is open.
                    exporter->uninit();
                    exporter.reset();
                }
                open = group;
                exporter = openConversationFile(output, message);
                break;
            }
            default:
                g_raise(QStringLiteral("not support export format."));
            }
            exporter->write(*message);
        }
        // With no messages no exporter was made, so TXT and CSV write no file and success reports
        // 0.
        if (exporter) {
            exporter->uninit();
            exporter.reset();
        }
        thumbnails.reset();
        form->invokeSucceed(tr("IDS_SUC_EXPORT_%1_MMS").arg(i));
    } catch (int) {
        // The unfinished exporter is dropped first, leaving its temporary file behind its name,
        // then discard removes what the run recorded.
        exporter.reset();
        output.discard();
    } catch (const std::exception &e) {
        exporter.reset();
        output.discard();
        form->invokeErrorOccurred(g_errorText(e));
    }
}
