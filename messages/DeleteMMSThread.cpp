#include "DeleteMMSThread.h"

#include "foundation/ErrorText.h"
#include "messages/IOS6MessageDb.h"
#include "shell/ProgressForm.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <memory>
#include <stdexcept>

namespace {

// The attachment files, relative to "file-relay", that rows of the archive still name.
QSet<QString> filesStillNamed(IOS6MessageDb &db)
{
    QSet<QString> named;
    Sqlite3Cursor rows = db.queryThrow(Sqlite3Sql(QStringLiteral("select filename from attachment")));
    while (rows.moveNext())
        named.insert(IOS6MessageDb::attachmentRelativePath(rows.getText(0)));
    return named;
}

// Only a file inside the archive's "file-relay" is ours to remove, also when a link on the way
// leads elsewhere.
bool insideFileRelay(const IOS6MessageDb &db, const QString &path)
{
    const QString relay = QFileInfo(db.fileRelayDir.absolutePath()).canonicalFilePath();
    const QString folder = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    return !relay.isEmpty() && !folder.isEmpty()
        && QString(folder + QLatin1Char('/')).startsWith(QString(relay + QLatin1Char('/')));
}

} // namespace

DeleteMMSThread::DeleteMMSThread(
    const QDir &folder, const QList<_MsgMessage *> &messages, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , folder(folder)
    , messages(messages)
    , form(&form)
{
}

void DeleteMMSThread::run()
{
    form->invokeUpdateProgress(tr("IDS_DELETING_MMS"), 0, QString());
    const auto db = std::make_unique<IOS6MessageDb>(folder, _CountryInfo(), false);
    const auto rollback = [&db] {
        db->rollbackQuietly();
    };
    try {
        db->beginEdit();
        const int n = messages.size();
        int i = 0;
        for (const _MsgMessage *message : messages) {
            if (form->canceled)
                throw -1;
            ++i;
            form->invokeUpdateProgress(
                QString(), int(double(i) / n * 100), tr("Messages: %1/%2").arg(i).arg(n));
            db->deleteMessage(message);
        }
        // Two rows (of two devices, or two messages) can share one copied file: it goes only with
        // the last row that names it.
        const QSet<QString> kept = filesStillNamed(*db);
        db->endEdit(true);
        for (const _MsgMessage *message : messages) {
            for (const _MsgAttachment *attachment : message->_attachments) {
                // The archive's own mapping names the file, as it did when the file was copied in.
                const QString relative = IOS6MessageDb::attachmentRelativePath(attachment->filename);
                if (relative.isEmpty() || kept.contains(relative))
                    continue;
                const QString path = db->attachmentLocalPath(attachment->filename);
                if (insideFileRelay(*db, path))
                    QFile::remove(path);
            }
        }
        form->invokeSucceed(tr("IDS_SUC_DELETE_%1_MESSAGES").arg(n));
    } catch (int) {
        rollback();
    } catch (const std::exception &e) {
        rollback();
        form->invokeErrorOccurred(g_errorText(e));
    }
}
