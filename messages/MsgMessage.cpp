/*
 * Implements the record methods that pages and exports share: the message text without attachment
 * marks, names that fall back from a stored title to contact names to addresses, one-line
 * summaries of messages and notices, thumbnails of picture attachments cached in the private
 * temporary folder, and the duplicate key. The methods only read the records and their links, and
 * they follow the links without checking them except where null is tested below.
 */
#include "MsgMessage.h"

#include "foundation/DataFolders.h"
#include "foundation/StagedFile.h"
#include "messages/Emoji.h"
#include "messages/MsgData.h"
#include "messages/PrivateTemp.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QStringList>
#include <QtEndian>

namespace {

// The object replacement character that readers leave in the text wherever an attachment sits.
const QChar kAttachmentMark(0xFFFC);

} // namespace

QString _MsgText::operator()() const
{
    QString plain(*this);
    plain.remove(kAttachmentMark);
    return plain;
}

QString _MsgChat::displayName(bool withAddress) const
{
    // A stored title wins; otherwise the handles' names are joined in the key order of _handles,
    // skipping null entries, so handles Ann and Bob give "Ann, Bob".
    if (!display_name.isEmpty())
        return display_name;
    if (_handles.isEmpty())
        return QStringLiteral("Unknown");
    QStringList names;
    for (const _MsgHandle *handle : _handles) {
        if (handle)
            names.append(handle->displayName(withAddress));
    }
    return names.join(QStringLiteral(", "));
}

QString _MsgHandle::displayName(bool withAddress) const
{
    // Without a contact name the address is shown whatever withAddress says; with one and
    // withAddress, the name is followed by the address in parentheses.
    if (_ct_name.isEmpty())
        return id;
    return withAddress ? QStringLiteral("%1 (%2)").arg(_ct_name, id) : _ct_name;
}

// Each chat's messages are appended in turn, in the key order of its map; the result is unsorted,
// and showSMS sorts it.
QList<_MsgMessage *> _MsgChatMerge::messages() const
{
    QList<_MsgMessage *> all;
    for (const _MsgChat *chat : chats)
        all += chat->_messages.values();
    return all;
}

QString _MsgAttachment::thumbnail() const
{
    // The name depends only on _local_path, so a thumbnail made once is found again by later
    // calls. The path is returned even when no file was made.
    const QString path = g_privateTempDir().filePath(g_pathHash(_local_path) + QStringLiteral(".thumb"));
    if (QFileInfo::exists(path))
        return path;
    // Opening a file that is not there costs a warning per attachment in the log.
    if (_local_path.isEmpty() || !QFileInfo(_local_path).isFile())
        return path;
    QImageReader reader(_local_path);
    reader.setDecideFormatFromContent(true);
    const QByteArray kind = reader.format();
    // Only JPEG and PNG get a thumbnail, and it is saved in the format of its source.
    const char *format = kind == "jpeg" ? "JPEG" : kind == "png" ? "PNG" : nullptr;
    const QSize size = reader.size();
    if (!format || size.isEmpty())
        return path;
    // The decoder scales while it reads (JPEG by its own eighths), far cheaper than decoding a
    // camera picture whole to throw most of it away.
    const QSize scaled = size.height() > size.width()
        ? QSize(qMax(1, qRound(size.width() * 120.0 / size.height())), 120)
        : QSize(120, qMax(1, qRound(size.height() * 120.0 / size.width())));
    // The longer side becomes 120 and the other keeps the ratio: 4000x3000 gives 120x90, 3000x4000
    // gives 90x120, and a 10000x10 strip gives 120x1 because qMax keeps at least one pixel.
    reader.setScaledSize(scaled);
    const QImage image = reader.read();
    if (image.isNull())
        return path;
    // Through a temporary name: the HTML export's workers and its writer may make one thumbnail at
    // the same time, and a reader must never take a half-written one for made.
    StagedFile out(path);
    // The file is committed at path only when both the open and the save succeed.
    if (out.open() && image.save(&out, format))
        out.commit();
    return path;
}

QString _MsgMessage::summaryRawEmoji() const
{
    // Notices ignore text and attachments: the action comes first, the time on a second line, and
    // a missing handle reads "You".
    if (item_type != 0) {
        const QString stamp = g_msgTimeText(dtFromDate21(date));
        const QString actor = _handle ? _handle->displayName(false) : QStringLiteral("You");
        const QString other = _other_handle ? _other_handle->displayName(false) : QStringLiteral("You");
        switch (item_type) {
        case 1:
            return QStringLiteral("%1 Added %2 to the conversation.\n%3").arg(actor, other, stamp);
        case 2:
            return QStringLiteral("%1 named the conversation \"%2\".\n%3").arg(actor, group_title, stamp);
        case 3:
            return QStringLiteral("%1 left the conversation.\n%2").arg(actor, stamp);
        case 4:
            // A share_status of 0 reads "started"; any other value reads "stopped".
            return QStringLiteral("%1 %2 sharing location with %3.\n%4")
                .arg(actor, share_status == 0 ? QStringLiteral("started") : QStringLiteral("stopped"), other,
                    stamp);
        default:
            return QStringLiteral("System Information.\n%1").arg(stamp);
        }
    }
    QString summary = text();
    // One tag per attachment, in the key order of _attachments: "Hi" with a picture and a PDF
    // gives "Hi [IMAGE] [ATTA]", and a picture alone gives "[IMAGE]" once trimmed.
    for (const _MsgAttachment *attachment : _attachments) {
        const QString mime = attachment->mime_type;
        if (mime.startsWith(QLatin1String("image/"), Qt::CaseInsensitive))
            summary += QLatin1String(" [IMAGE]");
        else if (mime.startsWith(QLatin1String("video/"), Qt::CaseInsensitive))
            summary += QLatin1String(" [VIDEO]");
        else if (mime.startsWith(QLatin1String("audio/"), Qt::CaseInsensitive))
            summary += QLatin1String(" [AUDIO]");
        else if (mime.compare(QLatin1String("text/x-vCard"), Qt::CaseInsensitive) == 0
            || mime.compare(QLatin1String("text/vcard"), Qt::CaseInsensitive) == 0)
            summary += QLatin1String(" [VCARD]");
        else
            summary += QLatin1String(" [ATTA]");
    }
    return summary.trimmed();
}

QString _MsgMessage::summary() const
{
    // findNextSMS searches this form, tags and placeholders included.
    return emoji_replace(summaryRawEmoji(), emoji_replace_handler, nullptr);
}

QList<_MsgAttachment *> _MsgMessage::attachments() const
{
    QList<_MsgAttachment *> list = _attachments.values();
    msgMergeSort(list, compareMsgAttachmentAsc);
    return list;
}

QString _MsgMessage::contactInfo() const
{
    if (!_chat)
        return QStringLiteral("unknown");
    QString info = _chat->displayName(true);
    // The sender is named only in conversations with two or more participants.
    if (_chat->_handles.size() >= 2 && _handle)
        info += QStringLiteral(" (%1)").arg(_handle->displayName(false));
    return info;
}

QString _MsgMessage::logicalHash() const
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    // Notices are keyed by guid alone. Ordinary messages are keyed by the lower-case address, the
    // date, the sender flag, the text without marks, and the attachments' file names.
    if (item_type != 0) {
        md5.addData(guid.toUtf8());
        return QString::fromLatin1(md5.result().toHex());
    }
    if (_handle)
        md5.addData(_handle->id.toLower().toUtf8());
    char le[4];
    // A fixed little-endian byte order gives the same key on any machine.
    qToLittleEndian<qint32>(date, le);
    md5.addData(le, 4);
    // Only the low byte of is_from_me enters the key.
    const char fromMe = char(is_from_me & 0xFF);
    md5.addData(&fromMe, 1);
    md5.addData(text().toUtf8());
    if (!_attachments.isEmpty()) {
        QStringList names;
        // Only the part after the last slash is kept, in lower case and sorted. The key then
        // ignores folders and the map's key order, and attachments without a file name are left
        // out.
        for (const _MsgAttachment *attachment : _attachments) {
            if (!attachment->filename.isEmpty())
                names.append(attachment->filename.mid(attachment->filename.lastIndexOf(QLatin1Char('/')) + 1)
                                 .toLower());
        }
        names.sort(Qt::CaseSensitive);
        for (const QString &name : qAsConst(names))
            md5.addData(name.toLower().toUtf8());
    }
    return QString::fromLatin1(md5.result().toHex());
}

QDateTime dtFromDate21(int date)
{
    // Date 0 is the 2001 epoch itself, shown in local time.
    const quint32 unix = quint32(qint64(date) + kDate21Offset);
    return QDateTime::fromSecsSinceEpoch(qint64(unix), Qt::LocalTime);
}

QString g_msgTimeText(const QDateTime &when)
{
    return QLocale::c().toString(when, QStringLiteral("dd MMM yyyy h:mm AP"));
}

QString emoji_replace_handler(void *, QString)
{
    // The code is ignored, so every emoji gets the same placeholder.
    return QStringLiteral("[EMOJI]");
}
