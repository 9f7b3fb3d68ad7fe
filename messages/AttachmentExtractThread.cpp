/*
 * Runs on a worker thread and copies each attachment file of the given messages that exists here
 * into one destination folder through an ExportOutput, which records the folder and files it
 * writes so that discard can take them back. Progress, success and errors reach the ProgressForm
 * through its invoke calls. A cancel is read from form->canceled before each message and each
 * attachment, and travels as a thrown int to the handler that discards the output without a
 * message.
 */
#include "AttachmentExtractThread.h"

#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "messages/ExportOutput.h"
#include "shell/ProgressForm.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// The copy's name: the last component of the device path, cleaned; a name that cleans to nothing
// usable takes the attachment's guid.
QString extractName(const _MsgAttachment &attachment)
{
    // Keeps what follows the last '/', or the whole name when there is none (lastIndexOf gives -1,
    // so mid starts at 0), before g_formatFileName cleans it.
    const QString name
        = g_formatFileName(attachment.filename.mid(attachment.filename.lastIndexOf(QLatin1Char('/')) + 1));
    if (!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String(".."))
        return name;
    const QString guid = g_formatFileName(attachment.guid);
    // A guid that cleans to nothing, or to a name starting with a dot, gives the fixed name
    // "attachment".
    return guid.isEmpty() || guid.startsWith(QLatin1Char('.')) ? QStringLiteral("attachment") : guid;
}

void setFileTime(const QString &path, qint64 unixSeconds)
{
    // Both the access and the modification time are set to the same whole second.
    const struct timespec times[2] = { { time_t(unixSeconds), 0 }, { time_t(unixSeconds), 0 } };
    // The copy stands whatever its time; a file system that keeps no times is no failure.
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

} // namespace

AttachmentExtractThread::AttachmentExtractThread(
    ProgressForm *form, const QList<_MsgMessage *> &messages, const QString &destPath, QObject *parent)
    : QThread(parent)
    , form(form)
    , msgList(messages)
    , destDir(destPath)
{
}

AttachmentExtractThread::~AttachmentExtractThread() = default;

void AttachmentExtractThread::run()
{
    ExportOutput output;
    try {
        const QString dest = destDir.absolutePath();
        if (!output.makeFolder(dest))
            g_raise(QStringLiteral("can not create %1.").arg(dest));
        const int n = msgList.size();
        int k = 0;
        int c = 0;
        for (const _MsgMessage *message : qAsConst(msgList)) {
            // The int is the cancel signal; catch (int) below discards what was written and
            // reports nothing.
            if (form->canceled)
                throw -1;
            ++k;
            // Progress counts messages, not attachments: with 4 messages the bar reads 25, 50, 75
            // and 100.
            form->invokeUpdateProgress(tr("IDS_EXTRACTING_MEDIA_FILES"), int(double(k) / n * 100), QString());
            for (const _MsgAttachment *attachment : message->_attachments) {
                if (form->canceled)
                    throw -1;
                const QFileInfo source(attachment->_local_path);
                // Only a regular file: never a folder, a device or what a link points to.
                if (attachment->_local_path.isEmpty() || source.isSymLink() || !source.isFile())
                    continue;
                const QString target
                    = destDir.absoluteFilePath(output.uniqueName(dest, extractName(*attachment)));
                ExportOutput::copyFileThrow(source.absoluteFilePath(), target);
                // Recorded so that a later cancel or failure can discard this copy too.
                output.addFile(target);
                // Adding kDate21Offset turns the message's stored date into the Unix seconds that
                // setFileTime expects.
                setFileTime(target, qint64(message->date) + kDate21Offset);
                ++c;
            }
        }
        form->invokeSucceed(tr("IDS_SUC_EXTRACT_%1_MEDIA_FILES_TO_%2").arg(c).arg(dest));
    } catch (int) {
        // A cancel removes what the run wrote and leaves the form without a success or error
        // report.
        output.discard();
    } catch (const std::exception &e) {
        output.discard();
        form->invokeErrorOccurred(g_errorText(e));
    }
}
