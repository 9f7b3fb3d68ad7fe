/*
 * Writes one XHTML document per conversation group through a staged file and a UTF-8 text stream,
 * plus the free helpers that build bubble markup. The calls must come in order: init() opens the
 * staged file, binds the stream and writes the head; write() turns each message into a date line
 * and bubbles; uninit() closes the body and commits. Attachment copies, thumbnails and card
 * pictures go into the shared "files" folder through ExportOutput, which hands out unique names
 * and records each copy. ThumbnailMaker's worker threads make picture thumbnails ahead of the
 * writer, which makes any still missing itself.
 */
#include "ExportMessagesHtml.h"

#include "foundation/ErrorText.h"
#include "messages/ExportOutput.h"
#include "messages/HtmlEncode.h"
#include "messages/MsgData.h"
#include "messages/PrivateTemp.h"
#include "messages/VCardThumbnail.h"
#include "shell/ProductText.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

// Characters XML 1.0 does not allow in a document (C0 controls other than tab, line feed and
// carriage return, U+FFFE, U+FFFF) would leave the file ill-formed: they are dropped.
bool xmlAllows(char16_t u)
{
    // For example a tab (0x09) is kept, while 0x01, U+FFFE and U+FFFF are dropped; every other
    // code unit, 0x20 and above, passes.
    return !((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF);
}

QString xmlText(const QString &text)
{
    // Most texts hold no such character, so they are returned unchanged without building a copy.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return xmlAllows(c.unicode()); }))
        return text;
    QString clean;
    // The cleaned text can only be shorter, so the original size is enough room.
    clean.reserve(text.size());
    for (const QChar c : text) {
        if (xmlAllows(c.unicode()))
            clean += c;
    }
    return clean;
}

QString htmlText(const QString &text)
{
    // Characters are dropped before encoding, so the encoder only ever sees text the document may
    // hold.
    return g_htmlEncode(xmlText(text));
}

bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    // Symbolic links are refused, so a link is never followed and copied; folders fail isFile(),
    // and an empty path fails at once.
    return !path.isEmpty() && !info.isSymLink() && info.isFile();
}

} // namespace

// The sender line goes to the right (ct_right) for sent messages and to the left otherwise; the
// bubble is bb2 for sent, bb1 for received. Only the sender is escaped here.
QString exportedBubbleHtml(const QString &content, bool sent, const QString &sender)
{
    QString html;
    if (!sender.isEmpty()) {
        html += QStringLiteral("<div class=\"%1\">%2</div><div class=\"clear\"></div>")
                    .arg(sent ? QStringLiteral("ct_right") : QStringLiteral("ct_left"), htmlText(sender));
    }
    html += QStringLiteral("<div class=\"%1\">").arg(sent ? QStringLiteral("bb2") : QStringLiteral("bb1"));
    html += QLatin1String("<div class=\"bb_bg top_left\"></div><div class=\"bb_bg top_middle\"></div>"
                          "<div class=\"bb_bg top_right\"></div><div class=\"bb_bg middle_left\"></div>"
                          "<div class=\"bb_bg middle_middle\"></div><div class=\"bb_bg middle_right\"></div>"
                          "<div class=\"bb_bg bottom_left\"></div><div class=\"bb_bg bottom_middle\"></div>"
                          "<div class=\"bb_bg bottom_right\"></div>");
    // Content goes in as given, so callers pass markup that is already escaped: write() hands over
    // htmlText(body) or link and picture markup.
    html += content;
    html += QLatin1String("</div><div class=\"clear\"></div>");
    return html;
}

QString imgClickableHtml(const QString &link, const QString &picture, const QString &style)
{
    // Closed as XML wants it, so that the document stays well formed.
    return QStringLiteral("<a href=\"%1\"><img src=\"%2\" style=\"%3\" /></a>").arg(link, picture, style);
}

ExportMessagesHtml::ExportMessagesHtml(const QDir &exportDir, const QString &fileName, ExportOutput &output)
    : exportDir(exportDir)
    , filesDir(exportDir.filePath(QStringLiteral("files")))
    , output(output)
    , file(exportDir.filePath(fileName))
{
    // The folder is made only when missing, through output, so it is among what the export made.
    if (!filesDir.exists() && !output.makeFolder(filesDir.absolutePath()))
        g_raise(QStringLiteral("can not create %1.").arg(filesDir.absolutePath()));
}

// An unfinished document is dropped with its temporary name.
ExportMessagesHtml::~ExportMessagesHtml() = default;

void ExportMessagesHtml::prepareFilesDir(const QDir &exportDir, ExportOutput &output)
{
    const QString files = exportDir.filePath(QStringLiteral("files"));
    if (!output.makeFolder(files))
        g_raise(QStringLiteral("can not create %1.").arg(files));
    // Without a bubble folder beside the executable no style files are copied and the export goes
    // on.
    const QDir bubble(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bubble")));
    if (!bubble.exists())
        return;
    for (const QFileInfo &entry : bubble.entryInfoList(QDir::Files, QDir::Unsorted)) {
        const QString target = QDir(files).filePath(entry.fileName());
        const QFileInfo existing(target);
        // A broken link does not exist but is a link: either way the name is left alone, so
        // nothing there is overwritten or written through.
        if (existing.exists() || existing.isSymLink())
            continue;
        ExportOutput::copyFileThrow(entry.absoluteFilePath(), target);
        // Each copy is recorded so that discarding the export takes back only what this run
        // copied.
        output.addFile(target);
    }
}

ThumbnailMaker::ThumbnailMaker(const QList<_MsgMessage *> &messages, const std::atomic<bool> &cancelled)
    : m_cancelled(cancelled)
{
    // Two attachments of one file would write one thumbnail, so each file goes once.
    QSet<QString> seen;
    for (const _MsgMessage *message : messages) {
        for (const _MsgAttachment *attachment : message->attachments()) {
            if (mimeStarts(attachment, "image/") && !seen.contains(attachment->_local_path)) {
                seen.insert(attachment->_local_path);
                m_pictures.push_back(attachment);
            }
        }
    }
    // The data folder's path is settled once, here, not by the first of several threads at once.
    g_privateTempDir();
    // idealThreadCount() can report 0 or less when unknown; qBound makes that one worker and caps
    // many cores at eight.
    const int workers = qBound(1, QThread::idealThreadCount(), 8);
    // No more workers than pictures: with no pictures no thread starts.
    for (int w = 0; w < workers && size_t(w) < m_pictures.size(); ++w) {
        m_workers.emplace_back([this] {
            // The atomic increment hands each index to exactly one worker: with two workers and
            // three pictures, indices 0, 1 and 2 go out in turn and the next fetch, 3, ends the
            // loop. The stop and cancel flags are checked before each picture, so a picture in
            // progress is finished.
            for (size_t i = m_next++; i < m_pictures.size() && !m_stop && !m_cancelled; i = m_next++)
                m_pictures[i]->thumbnail();
        });
    }
}

ThumbnailMaker::~ThumbnailMaker()
{
    // Setting the flag first lets each worker end after at most the picture it is on; the join is
    // needed because every worker uses this object's members.
    m_stop = true;
    for (std::thread &worker : m_workers)
        worker.join();
}

QString ExportMessagesHtml::filesLink(const QString &name)
{
    // Every character outside letters, digits and "-._~" is escaped, e.g. "a b#1.jpg" becomes
    // "files/a%20b%231.jpg"; the result is ASCII, so reading it as Latin-1 is exact.
    return QStringLiteral("files/") + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QString ExportMessagesHtml::saveAttaFile(const QString &path)
{
    // A missing, linked or special file gives an empty name, which write() turns into a "#" link
    // or a placeholder.
    if (!isRegularFile(path))
        return QString();
    // uniqueName keeps two attachments called "IMG.jpg" from replacing each other in the shared
    // folder.
    const QString name = output.uniqueName(filesDir.absolutePath(), QFileInfo(path).fileName());
    const QString target = filesDir.filePath(name);
    ExportOutput::copyFileThrow(path, target);
    output.addFile(target);
    return name;
}

void ExportMessagesHtml::writeThrow(const QString &text)
{
    stream << text;
    // The status is checked after every write, so a refused block stops the export at the message
    // that hit it.
    if (stream.status() != QTextStream::Ok)
        g_raise(QStringLiteral("write %1 failed. %2").arg(file.target(), file.errorString()));
}

void ExportMessagesHtml::init()
{
    // The staged file is opened under its temporary name; write() and uninit() need the stream
    // bound here.
    if (!file.open())
        g_raise(file.errorString());
    stream.setDevice(&file);
    stream.setCodec("UTF-8");
    stream.setGenerateByteOrderMark(false);
    // The product title is escaped like any other outside text.
    writeThrow(
        QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                       "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                       "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
                       "<title>%1</title>\n"
                       "<link href=\"files/style.css\" type=\"text/css\" rel=\"stylesheet\"/></head><body>\n")
            .arg(htmlText(product::title())));
}

void ExportMessagesHtml::write(_MsgMessage &message)
{
    // A non-zero item type is a system line: its summary is written as one centred line without
    // bubble.
    if (message.item_type != 0) {
        writeThrow(QStringLiteral("<div class=\"sysif\">%1</div>\n").arg(htmlText(message.summary())));
        return;
    }
    const bool sent = message.is_from_me != 0;
    QString sender;
    if (const _MsgChat *chat = message._chat) {
        // Group chats are titled by their identifier, others by display name; sent messages read
        // "To: title", received ones the handle's name, falling back to the title. Without a chat
        // the sender stays empty and no sender line is written.
        const QString title = chat->isGroup() ? chat->chat_identifier : chat->displayName(true);
        if (sent)
            sender = QStringLiteral("To: ") + title;
        else if (message._handle)
            sender = message._handle->displayName(true);
        else
            sender = title;
    }
    QString line
        = QStringLiteral("<div class=\"dt\">%1</div>")
              .arg(htmlText(QLocale::system().toString(dtFromDate21(message.date), QLocale::ShortFormat)));
    QString body;
    // The subject is wrapped before escaping, so its angle brackets are shown as text.
    if (!message.subject.isEmpty())
        body = QStringLiteral("<Subject:%1>\n").arg(message.subject);
    body += message.text();
    // A message with neither text nor attachments still gets an empty bubble; one with only
    // attachments gets only theirs.
    if (!body.isEmpty() || message._attachments.isEmpty())
        line += exportedBubbleHtml(htmlText(body), sent, sender);

    for (const _MsgAttachment *attachment : message.attachments()) {
        const QString copy = saveAttaFile(attachment->_local_path);
        // An attachment whose file is missing links to "#".
        const QString link = copy.isEmpty() ? QStringLiteral("#") : filesLink(copy);
        QString content;
        if (mimeStarts(attachment, "image/")) {
            // The thumbnail may already exist from ThumbnailMaker; otherwise thumbnail() makes it
            // here.
            QString picture = saveAttaFile(attachment->thumbnail());
            // A picture that could not be made shows the placeholder rather than a dead reference.
            if (picture.isEmpty() && QFileInfo::exists(filesDir.filePath(QStringLiteral("empty_photo.jpg"))))
                picture = QStringLiteral("empty_photo.jpg");
            content = picture.isEmpty() ? QStringLiteral("<a href=\"%1\">[IMAGE]</a>").arg(link)
                                        : imgClickableHtml(link, filesLink(picture),
                                            QStringLiteral("max-width:120px;max-height:120px"));
        } else if (mimeStarts(attachment, "video/")) {
            content = QStringLiteral("<a href=\"%1\">[VIDEO]</a>").arg(link);
        } else if (mimeStarts(attachment, "audio/")) {
            content = QStringLiteral("<a href=\"%1\">[AUDIO]</a>").arg(link);
        } else if (mimeIs(attachment, "text/x-vCard") || mimeIs(attachment, "text/vcard")) {
            const QString card = saveAttaFile(vcard_thumbnail(attachment->_local_path));
            content = card.isEmpty()
                ? QStringLiteral("<a href=\"%1\">[VCARD]</a>").arg(link)
                : imgClickableHtml(link, filesLink(card), QStringLiteral("max-width:200px;max-height:200px"));
        } else if (!mimeIs(attachment, "text/plain")) {
            content = QStringLiteral("<a href=\"%1\">[ATTACHMENT]</a>").arg(link);
        } else if (isRegularFile(attachment->_local_path)) {
            QFile text(attachment->_local_path);
            if (text.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = text.readAll();
                // The text ends at the first NUL: bytes "hi\0xx" show as "hi", then decode as
                // UTF-8, are cleaned and escaped. An unreadable file leaves content empty.
                const int zero = bytes.indexOf('\0');
                content = htmlText(QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero)));
            }
        }
        // Empty content, such as an empty or unreadable text file, adds no bubble.
        if (!content.isEmpty())
            line += exportedBubbleHtml(content, sent, sender);
    }
    line += QLatin1Char('\n');
    // The whole message goes out in one write, so an error never leaves half of a line in the
    // stream.
    writeThrow(line);
}

void ExportMessagesHtml::uninit()
{
    // The flush pushes out buffered bytes, so a disk error shows in the status before commit gives
    // the file its name.
    writeThrow(QStringLiteral("</body></html>"));
    stream.flush();
    if (stream.status() != QTextStream::Ok || !file.commit())
        g_raise(QStringLiteral("write %1 failed. %2").arg(file.target(), file.errorString()));
}
