/*
 * Converts the old message archives of the local databases at start-up, one folder at a time, and
 * reports through the progress form. run walks the subfolders of the local database folder and
 * passes each folder holding "mms.db" to updateMessagesDbThrow. That method reads every message
 * with its sender and attachments and writes them through an ExportMessagesDb into the same
 * folder; run then moves "mms.db" aside. Any std::exception ends the whole pass and is shown as an
 * error: folders already converted stay converted and renamed, and later ones wait for the next
 * start.
 */
#include "UpdateLocalDbThread.h"

#include "foundation/DataFolders.h"
#include "foundation/DateConvert.h"
#include "foundation/ErrorText.h"
#include "messages/ExportMessagesDb.h"
#include "shell/ProgressForm.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <limits>
#include <memory>
#include <stdexcept>

UpdateLocalDbThread::UpdateLocalDbThread(ProgressForm &form, QObject *parent)
    : QThread(parent)
    , m_form(form)
{
}

void UpdateLocalDbThread::run()
{
    try {
        const QDir root = g_localDbDir();
        const QFileInfoList folders = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &folder : folders) {
            const QDir dir(folder.absoluteFilePath());
            const QString old = dir.filePath(QStringLiteral("mms.db"));
            // Folders without the old archive are skipped, including those whose archive was
            // already renamed, so the pass does nothing once every folder is done.
            if (!QFileInfo(old).isFile())
                continue;
            m_form.invokeUpdateProgress(
                QCoreApplication::translate("UpdateLocalDbThread", "Updating local database %1...")
                    .arg(folder.fileName()),
                0, QString());
            // Source and target name the same folder, so the new archive is written beside the old
            // one.
            updateMessagesDbThrow(dir, QDir(root.filePath(folder.fileName())));
            // A "mms.db-bak" already there must not make the conversion run again at every start.
            QFile::rename(old, g_getValidFilePath(dir.filePath(QStringLiteral("mms.db-bak"))));
        }
        m_form.invokeSucceed(
            QCoreApplication::translate("UpdateLocalDbThread", "Successfully updated local database."));
    } catch (const std::exception &e) {
        m_form.invokeErrorOccurred(g_errorText(e));
    }
}

namespace {

// The old archive's attachment path, kept inside its "attachments" folder; empty otherwise.
QString oldAttachmentPath(const QDir &source, const QString &filename)
{
    // Both the folder and the joined path are cleaned, so ".." parts are resolved before the
    // prefix check: filename "../mms.db" cleans to a file beside the "attachments" folder, which
    // fails the check and gives an empty result.
    const QString folder = QDir::cleanPath(source.absoluteFilePath(QStringLiteral("attachments")));
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + filename);
    if (filename.isEmpty() || !path.startsWith(folder + QLatin1Char('/')))
        return QString();
    // A link on the way must not lead out of the folder either.
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so a missing file passes this
    // check and its cleaned path is still returned.
    if (!real.isEmpty() && !real.startsWith(realFolder + QLatin1Char('/')))
        return QString();
    return path;
}

} // namespace

void UpdateLocalDbThread::updateMessagesDbThrow(const QDir &source, const QDir &target)
{
    const QString old = source.filePath(QStringLiteral("mms.db"));
    if (!QFileInfo(old).isFile())
        return;
    Sqlite3DB mms;
    mms.openThrow(old, 1);
    // The inner join leaves out every message whose handle_id matches no handle row.
    Sqlite3Cursor rows = mms.queryThrow(
        "select m.*, h.address,h.person from message as m inner join handle as h on m.handle_id=h.rowid");
    const int count = rows.count();
    // One default country info both formats the addresses and is handed to the writer.
    const _CountryInfo noCountry;
    ExportMessagesDb writer(target, noCountry);
    writer.init();
    int done = 0;
    while (rows.moveNext()) {
        ++done;
        // done counts from 1, so the last row gives 100. With 12 rows, the third gives 3 / 12 *
        // 100 = 25. With no rows the loop never runs, so there is no division by zero.
        m_form.invokeUpdateProgress(QString(), int(double(done) / count * 100), QString());
        const QString address = noCountry.formatNumber(rows.getText("address"));
        // handle and chat live on the stack for this row only, and m keeps pointers to them, so
        // every write for this row happens before the iteration ends.
        _MsgHandle handle;
        handle.id = address;
        handle.service = QStringLiteral("SMS");
        handle._ct_name = rows.getText("person");
        _MsgChat chat;
        chat._handles.insert(QStringLiteral("0"), &handle);
        chat.guid = QStringLiteral("SMS;-;") + address;
        chat.chat_identifier = address;
        _MsgMessage m;
        m._handle = &handle;
        m._chat = &chat;
        m.text = rows.getText("body");
        m.subject = rows.getText("subject");
        m.service = QStringLiteral("SMS");
        m.account = QStringLiteral("e:");
        // Checked before the shift: a count no message date can be is no date.
        const qint64 unix = rows.getInt64("date");
        const qint64 since2001 = unix >= kFirstDateUnix && unix <= kLastDateUnix ? unix - kDate21Offset : 0;
        // The shifted value is narrowed to int only when it fits. Otherwise all three dates become
        // 0, as they do for a count outside the accepted range.
        m.date = m.date_read = m.date_delivered
            = since2001 >= std::numeric_limits<int>::min() && since2001 <= std::numeric_limits<int>::max()
            ? int(since2001)
            : 0;
        m.is_from_me = rows.getInt("is_send") != 0 ? 1 : 0;
        m.is_finished = m.is_prepared = m.is_read = m.is_sent = m.was_data_detected = 1;
        const qint64 oldRow = rows.getInt64("rowid");
        m._src_rowid = oldRow;
        // A message with an empty body is not written itself; its attachments below still are,
        // each as a message of its own.
        if (!m.text().isEmpty()) {
            m.text = m.text();
            m.guid = hashUUID(m.logicalHash().toUtf8());
            writer.write(m);
        }
        // The attachments query runs once per message, with the old rowid put into the query text.
        Sqlite3Cursor attachments = mms.queryThrow(
            QStringLiteral("select a.* from attachment as a  inner join message_attachment as ma on "
                           "ma.attachment_id=a.rowid and ma.message_id=%1")
                .arg(oldRow));
        while (attachments.moveNext()) {
            const QString mime = attachments.getText("mime_type");
            // Attachments with no MIME type or with an application type are dropped.
            if (mime.isEmpty() || mime.startsWith(QLatin1String("application/"), Qt::CaseInsensitive))
                continue;
            const QString relative = QStringLiteral("attachments/%1").arg(attachments.getText("filename"));
            const QString local = oldAttachmentPath(source, attachments.getText("filename"));
            // A plain-text attachment is read and written as one more text message, not as a file.
            // An empty, missing, linked or unreadable file is skipped.
            if (mime.compare(QLatin1String("text/plain"), Qt::CaseInsensitive) == 0) {
                QFile file(local);
                if (local.isEmpty() || !QFileInfo(local).isFile() || QFileInfo(local).isSymLink()
                    || !file.open(QIODevice::ReadOnly))
                    continue;
                const QString content = QString::fromUtf8(file.readAll());
                if (content.trimmed().isEmpty())
                    continue;
                m._attachments.clear();
                m.text = content;
                // The guid is taken again from the logical hash after every change of text or
                // attachments.
                m.guid = hashUUID(m.logicalHash().toUtf8());
                writer.write(m);
                continue;
            }
            _MsgAttachment attachment;
            // The guid comes from the relative path alone, so the same file name always gives the
            // same guid.
            attachment.guid = hashUUID(relative.toUtf8());
            const QString name = relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
            // The first two and the next two characters of the guid, lower-cased, make two folder
            // levels: a guid starting "3F9A" gives ".../Attachments/3f/9a/<guid>/<name>".
            attachment.filename = QStringLiteral("~/Library/SMS/Attachments/%1/%2/%3/%4")
                                      .arg(attachment.guid.left(2).toLower(),
                                          attachment.guid.mid(2, 2).toLower(), attachment.guid, name);
            attachment._local_path = local;
            attachment.mime_type = mime;
            const int slash = mime.indexOf(QLatin1Char('/'));
            // "image/jpeg" gives "public.jpeg"; a type with no slash gives just "public.".
            attachment.uti
                = QStringLiteral("public.") + (slash >= 0 ? mime.section(QLatin1Char('/'), 1, 1) : QString());
            attachment.created_date = m.date;
            attachment.transfer_state = 5;
            attachment.is_outgoing = m.is_from_me;
            attachment.transfer_name = name;
            m._attachments.clear();
            m._attachments.insert(QStringLiteral("0"), &attachment);
            // The text is the single object replacement character U+FFFC standing for the
            // attachment, and attributedBody ties it to the attachment's guid.
            m.text = QString(QChar(0xFFFC));
            m.guid = hashUUID(m.logicalHash().toUtf8());
            m.attributedBody = msgAttaAttributeBody(attachment.guid);
            writer.write(m);
            // attachment is destroyed at the end of this iteration, so the message must not keep a
            // pointer to it, and the next written message must not carry this attributed body.
            m._attachments.clear();
            m.attributedBody.clear();
        }
    }
    // Ends the writer after the last row, before the old database is closed.
    writer.uninit();
    mms.close();
}
