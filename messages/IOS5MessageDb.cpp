/*
 * Reads an old iOS message database into the shared message containers without writing to it.
 * openCheck opens the file once, registers the SQL function read and records each table's SQL.
 * chats then builds SMS conversations from groups and their members, and iMessage conversations
 * from madrid_chat when that table exists. messages calls chats, reads message rows into those
 * conversations, adds iMessage attachments, and through readParts adds MMS parts, whose bytes it
 * writes as files under the file-relay folder. Contact names come from contactsDb when that
 * database opened. Rows already in the container are skipped, so repeated calls add only what is
 * new.
 */
#include "IOS5MessageDb.h"

#include "foundation/ErrorText.h"
#include "foundation/PlistCFType.h"
#include "messages/IOS6MessageDb.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <limits>
#include <sqlite3.h>

namespace {

// Registered under the name read. It returns 1 when the first argument is a non-zero integer and 0
// otherwise, including when it has no arguments.
void sqlite3fun_read(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    sqlite3_result_int(context, argc > 0 && sqlite3_value_int64(argv[0]) != 0 ? 1 : 0);
}

// The object replacement character, appended to a message's text where an attachment stands.
const QChar kAttachmentMark(0xFFFC);

// The part's own suffix, reduced to letters and digits: it becomes part of a file name we write.
QString partSuffix(const QString &contentLoc)
{
    // lastIndexOf gives -1 when there is no slash, so mid takes the whole string. Example:
    // "dir/photo.j-pg" gives "jpg", and "noext" gives an empty suffix.
    const QString name = contentLoc.mid(contentLoc.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    QString suffix;
    for (const QChar c : name.midRef(dot + 1)) {
        // Only ASCII letters and digits are kept, so no separator or dot from the database reaches
        // the file name.
        if (c.isLetterOrNumber() && c.unicode() < 128)
            suffix += c;
    }
    return suffix;
}

} // namespace

// Every path comes from root: the file-relay folder, the recovery archive, and the database inside
// file-relay.
IOS5MessageDb::IOS5MessageDb(const QDir &root, const _CountryInfo &home)
    : fileRelayDir(QDir(root.absoluteFilePath(QStringLiteral("file-relay"))).absolutePath())
    , contactsDb(root, home)
    , recycle(root.absoluteFilePath(QStringLiteral("recycle.db")))
    , countryLib(QString())
    , homeCountry(home)
    , dbPath(fileRelayDir.absoluteFilePath(QStringLiteral("var/mobile/Library/SMS/sms.db")))
{
}

IOS5MessageDb::~IOS5MessageDb()
{
    close();
}

void IOS5MessageDb::openCheck()
{
    // Once open, every later call returns here; chats, messages and total all call it first.
    if (handle)
        return;
    // Read-only: nothing of this reader writes the database.
    openThrow(dbPath, 1);
    // Registered before any query, so statements that call read() can run.
    sqlite3_create_function_v2(
        handle, "read", 1, SQLITE_ANY, nullptr, sqlite3fun_read, nullptr, nullptr, nullptr);
    tableSql.clear();
    {
        // Maps each table name to its create SQL. Whether madrid_chat and madrid_attachment are
        // listed here decides if iMessage rows are read.
        Sqlite3Cursor tables = queryThrow("select * from sqlite_master where type='table'");
        while (tables.moveNext())
            tableSql.insert(tables.getText("name"), tables.getText("sql"));
    }
    try {
        requireTablesThrow(dbPath, tableSql.keys(), 5);
    } catch (...) {
        // Left open, the next call would take the file as checked.
        close();
        throw;
    }
}

void IOS5MessageDb::nameHandle(_MsgHandle &handle)
{
    // Without an open contacts database, handles keep their address and get no name.
    if (!contactsDb.handle)
        return;
    try {
        const _IOSContactPhoneInfo info = contactsDb.contactInfoByNumber(handle.id);
        handle._ct_name = info.displayName();
        handle._photo = info.photo;
    } catch (const std::exception &e) {
        // A failed lookup is only logged, and the handle stays unnamed.
        qWarning() << QStringLiteral("IOS5MessageDb::chats, IOSContactsMemDb error. %1").arg(g_errorText(e));
    }
}

void IOS5MessageDb::chats(MsgData &data)
{
    openCheck();
    try {
        contactsDb.openCheck();
    } catch (const std::exception &e) {
        // Reading goes on without names.
        contactsDb.leftOut.names = g_errorText(e);
    }
    __MsgData *d = data.p();

    // The inner join leaves out groups whose newest message row is missing.
    Sqlite3Cursor groups
        = queryThrow("select g.*,m.date-978307200 as last_date from msg_group as g inner join "
                     "message as m on g.newest_message=m.rowid");
    while (groups.moveNext()) {
        const qint64 rowid = groups.getInt64("rowid");
        // A group already in the container is kept as it is, so calling chats again adds nothing
        // twice.
        if (d->chats.contains(rowid))
            continue;
        auto *chat = new _MsgChat;
        chat->rowid = rowid;
        chat->_last = groups.getInt("last_date");
        chat->style = 45;
        chat->state = 3;
        // A provisional identifier, built from the hash column and replaced once the members are
        // read.
        chat->guid = QStringLiteral("SMS;-;") + QString::number(groups.getInt("hash"));
        chat->chat_identifier = QStringLiteral("unknown");
        chat->service_name = QStringLiteral("SMS");
        chat->account_login = QStringLiteral("E:");
        d->chats.insert(rowid, chat);
    }

    Sqlite3Cursor members = queryThrow("select * from group_member");
    while (members.moveNext()) {
        // Members of groups that were not read are skipped.
        _MsgChat *chat = d->chats.value(members.getInt64("group_id"));
        if (!chat)
            continue;
        const qint64 rowid = members.getInt64("rowid");
        _MsgHandle *handle = d->handles.value(rowid);
        if (!handle) {
            handle = new _MsgHandle;
            handle->rowid = rowid;
            handle->country = members.getText("country");
            handle->service = QStringLiteral("SMS");
            // The address is formatted by the member's own country, and that formatted form
            // becomes the key in the conversation.
            handle->id
                = countryLib.infoByCode(handle->country, nullptr).formatNumber(members.getText("address"));
            nameHandle(*handle);
            d->handles.insert(rowid, handle);
        }
        // The same formatted address listed twice in a group counts once.
        if (chat->_handles.contains(handle->id))
            continue;
        if (chat->_handles.size() == 1) {
            // The second member makes a group; its identifier comes from the first member's
            // address, so every read names the group alike.
            chat->chat_identifier = genChatIdentifier(chat->guid);
            chat->guid = QStringLiteral("SMS;+;") + chat->chat_identifier;
            chat->room_name = chat->chat_identifier;
            chat->style = 43;
            chat->account_id = hashUUID(chat->guid.toUtf8());
        } else if (chat->_handles.isEmpty()) {
            // The first member gives a one-to-one conversation whose identifier is its address.
            chat->chat_identifier = handle->id;
            chat->guid = QStringLiteral("SMS;-;") + handle->id;
            chat->style = 45;
        }
        chat->_handles.insert(handle->id, handle);
    }

    // Without a madrid_chat table there are no iMessage conversations to read.
    if (!tableSql.contains(QStringLiteral("madrid_chat")))
        return;
    QMap<QString, _MsgChat *> byIdentifier;
    Sqlite3Cursor madrid = queryThrow("select * from madrid_chat");
    while (madrid.moveNext()) {
        // Keyed by the negated row id, apart from the groups; -2^63 has no negative twin.
        if (madrid.getInt64("rowid") == std::numeric_limits<qint64>::min())
            continue;
        // Negating keeps these ids apart from the positive group rowids: madrid row 7 is held as
        // -7.
        const qint64 rowid = -madrid.getInt64("rowid");
        if (d->chats.contains(rowid))
            continue;
        const PlistCFType participants = PlistCFType::createCFPropertyList(madrid.getBlob("participants"));
        // A blob that is not a plist array gives zero participants.
        const int n = participants.isCFArray() ? participants.array_size() : 0;
        auto *chat = new _MsgChat;
        d->chats.insert(rowid, chat);
        chat->rowid = rowid;
        chat->chat_identifier = homeCountry.formatNumber(madrid.getText("chat_identifier"));
        // Two or more participants make the conversation a group.
        chat->guid = (n >= 2 ? QStringLiteral("iMessage;+;") : QStringLiteral("iMessage;-;"))
            + chat->chat_identifier;
        chat->style = madrid.getInt("style");
        chat->state = madrid.getInt("state");
        chat->account_id = madrid.getText("account_id");
        chat->service_name = QStringLiteral("iMessage");
        chat->account_login = madrid.getText("account_login");
        // Zero until the latest message date is filled in below.
        chat->_last = 0;
        byIdentifier.insert(chat->chat_identifier, chat);
        for (int i = 0; i < n; ++i) {
            auto *handle = new _MsgHandle;
            // The id is minus one more than the number of handles held so far. With 3 handles in
            // the container, the next participant gets -4, and each insert grows the count, so ids
            // never repeat.
            handle->rowid = -(1 + d->handles.size());
            handle->service = QStringLiteral("iMessage");
            handle->id = homeCountry.formatNumber(participants.at(i).toString());
            nameHandle(*handle);
            d->handles.insert(handle->rowid, handle);
            chat->_handles.insert(handle->id, handle);
        }
    }
    // For each column, the latest message date per value becomes the last date of the conversation
    // with that identifier. The madrid_handle pass runs second and overwrites a date already set
    // by the room name.
    for (const char *column : { "madrid_roomname", "madrid_handle" }) {
        const QString name = QLatin1String(column);
        Sqlite3Cursor last
            = queryThrow(QStringLiteral("select %1,max(date) as last_date from message group by %1 "
                                        "having %1 is not null and %1 <> ''")
                             .arg(name));
        while (last.moveNext()) {
            if (_MsgChat *chat = byIdentifier.value(last.getText(column)))
                chat->_last = last.getInt("last_date");
        }
    }
}

QStringList IOS5MessageDb::attachmentGuids(const QByteArray &info)
{
    // Each byte becomes one character: ASCII letters, digits and '-' are kept and every other byte
    // becomes a space. A binary blob therefore turns into text whose only runs are
    // identifier-like.
    QString text(info.size(), QLatin1Char(' '));
    for (int i = 0; i < info.size(); ++i) {
        const char c = info.at(i);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
            text[i] = QLatin1Char(c);
    }
    // Matches the 8-4-4-4-12 pattern without overlap, from left to right.
    static const QRegularExpression rx(QStringLiteral(
        "[a-zA-Z0-9]{8}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{12}"));
    QStringList guids;
    QRegularExpressionMatchIterator it = rx.globalMatch(text);
    while (it.hasNext())
        guids.append(it.next().captured(0));
    return guids;
}

void IOS5MessageDb::readMadridAttachments(
    __MsgData *d, _MsgMessage &message, const QByteArray &info, const QByteArray &body)
{
    const QStringList guids = attachmentGuids(info);
    for (const QString &guid : guids) {
        // A guid that is already on the message is not looked up again.
        if (message._attachments.contains(guid))
            continue;
        Sqlite3Sql sql("select * from madrid_attachment where attachment_guid=?");
        sql.addTextParam(guid);
        Sqlite3Cursor row = queryThrow(sql);
        if (!row.moveNext())
            continue;
        // The smallest row id has no negative twin to be kept under.
        if (row.getInt64("rowid") == std::numeric_limits<qint64>::min())
            continue;
        // Negated like the madrid conversations, which keeps these ids apart from the MMS part
        // rowids.
        const qint64 rowid = -row.getInt64("rowid");
        _MsgAttachment *attachment = d->attachments.value(rowid);
        // Attachments are held once per rowid, so messages that name the same attachment share it.
        if (!attachment) {
            attachment = new _MsgAttachment;
            attachment->rowid = rowid;
            attachment->guid = row.getText("attachment_guid");
            attachment->created_date = row.getInt("created_date");
            attachment->start_date = row.getInt("start_date");
            attachment->filename = row.getText("filename");
            // Device paths are rewritten to the home form: "/var/mobile/Library/SMS/x.jpg" becomes
            // "~/Library/SMS/x.jpg".
            if (attachment->filename.startsWith(QLatin1String("/var/mobile/")))
                attachment->filename.replace(0, int(qstrlen("/var/mobile/")), QStringLiteral("~/"));
            if (!attachment->filename.isEmpty()) {
                // One mapping with the later reader: a path that would leave the file-relay
                // folder gives no local file.
                const QString relative = IOS6MessageDb::attachmentRelativePath(attachment->filename);
                if (!relative.isEmpty())
                    attachment->_local_path = fileRelayDir.absoluteFilePath(relative);
            }
            attachment->uti = row.getText("uti_type");
            attachment->mime_type = row.getText("mime_type");
            attachment->transfer_state = row.getInt("transfer_state");
            // The database stores the incoming flag, so outgoing is its inverse.
            attachment->is_outgoing = row.getInt("is_incoming") == 0 ? 1 : 0;
            d->attachments.insert(rowid, attachment);
        }
        message._attachments.insert(attachment->guid, attachment);
        // This is set again on each loop, so the final state decides. With one attachment, the
        // body is built from its guid; with more, the blob's body stays.
        message.attributedBody = message._attachments.size() == 1
            ? msgAttaAttributeBody(message._attachments.first()->guid)
            : body;
    }
}

void IOS5MessageDb::messages(MsgData &data, qint64 chatId)
{
    openCheck();
    // Conversations must be in place before rows can be matched to them by identifier or group id.
    chats(data);
    __MsgData *d = data.p();
    QMap<QString, _MsgChat *> byIdentifier;
    // This index holds every conversation, SMS and iMessage alike, keyed by its chat identifier.
    for (_MsgChat *chat : qAsConst(d->chats))
        byIdentifier.insert(chat->chat_identifier, chat);
    const bool withAttachments = tableSql.contains(QStringLiteral("madrid_attachment"));

    // chatId is inserted as a number, so no text from the database reaches this statement.
    QString sql = QStringLiteral("select m.* from message as m");
    if (chatId > 0)
        sql += QStringLiteral(" where m.group_id=%1").arg(chatId);
    else if (chatId < 0)
        sql += QStringLiteral(" inner join madrid_chat as c on (m.madrid_roomname=c.chat_identifier or "
                              "m.madrid_handle=c.chat_identifier) and c.rowid=%1")
                   .arg(-chatId);
    QList<_MsgMessage *> sms;
    Sqlite3Cursor rows = queryThrow(sql);
    while (rows.moveNext()) {
        const qint64 rowid = rows.getInt64("rowid");
        // Messages already read are skipped, which lets messages run again with another chatId.
        if (d->messages.contains(rowid))
            continue;
        auto *m = new _MsgMessage;
        m->_src_rowid = m->rowid = rowid;
        d->messages.insert(rowid, m);
        m->text = rows.getText("text");
        m->replace = 0;
        m->service_center = rows.getText("svc_center");
        m->subject = rows.getText("subject");
        m->country = rows.getText("country");
        m->version = 10;
        m->type = 0;
        m->is_finished = m->is_prepared = m->is_read = m->is_sent = m->was_data_detected = 1;

        // iMessage rows end here; only SMS rows go on to the code below.
        if (rows.getInt("is_madrid") != 0) {
            m->guid = rows.getText("madrid_guid");
            m->service = QStringLiteral("iMessage");
            m->account = rows.getText("madrid_account");
            m->account_guid = rows.getText("madrid_account_guid");
            m->error = rows.getInt("madrid_error");
            m->date = rows.getInt("date");
            m->date_read = rows.getInt("madrid_date_read");
            m->date_delivered = rows.getInt("madrid_date_delivered");
            // A row counts as sent by the owner when it has a delivery date.
            m->is_from_me = m->date_delivered > 0 ? 1 : 0;
            const QString room = rows.getText("madrid_roomname");
            const QString sender = homeCountry.formatNumber(rows.getText("madrid_handle"));
            // A room name selects a group conversation; otherwise the formatted sender selects the
            // one-to-one conversation.
            if (_MsgChat *chat = byIdentifier.value(room.isEmpty() ? sender : room)) {
                m->_chat = chat;
                chat->_messages.insert(QString::number(rowid), m);
                // With one member, that member is the handle. In a group, only incoming messages
                // get a handle, chosen by sender.
                if (chat->_handles.size() == 1)
                    m->_handle = chat->_handles.first();
                else if (!chat->_handles.isEmpty() && m->is_from_me == 0)
                    m->_handle = chat->_handles.value(sender);
            }
            if (withAttachments)
                readMadridAttachments(
                    d, *m, rows.getBlob("madrid_attachmentInfo"), rows.getBlob("madrid_attributedBody"));
            // iMessage rows keep their stored guid and stay out of the sms list.
            continue;
        }

        sms.append(m);
        m->service = QStringLiteral("SMS");
        m->account = QStringLiteral("e:");
        m->error = 0;
        // The subtraction is done in unsigned arithmetic, so it wraps instead of overflowing a
        // signed int, and then it is cast to int. All three dates share the one value.
        m->date = m->date_read = m->date_delivered
            = int(quint32(rows.getInt("date")) - quint32(kDate21Offset));
        // A flags value of 3 marks a sent SMS, as it does for parts below.
        m->is_from_me = rows.getInt("flags") == 3 ? 1 : 0;
        _MsgChat *chat = d->chats.value(rows.getInt64("group_id"));
        if (!chat)
            continue;
        m->_chat = chat;
        chat->_messages.insert(QString::number(rowid), m);
        if (chat->_handles.size() == 1) {
            m->_handle = chat->_handles.first();
        } else if (chat->_handles.size() > 1 && m->is_from_me == 0) {
            const QString address = countryLib.infoByCode(rows.getText("country"), nullptr)
                                        .formatNumber(rows.getText("address"));
            m->_handle = chat->_handles.value(address);
        }
    }
    // Negative chatIds select iMessage conversations, which have no MMS parts.
    if (chatId >= 0)
        readParts(d, chatId);
    // The old layout gives SMS rows no identifier; one made from what the message says finds it
    // again in a second read, a save or a transfer.
    for (_MsgMessage *m : qAsConst(sms))
        m->guid = hashUUID(m->logicalHash().toUtf8());
}

void IOS5MessageDb::readParts(__MsgData *d, qint64 chatId)
{
    // When chatId is positive, the group filter is part of the join condition, limiting parts to
    // that group's messages.
    QString sql = QStringLiteral("select p.*,m.group_id,m.flags as msg_flags from msg_pieces as p inner join "
                                 "message as m on p.message_id=m.rowid");
    if (chatId > 0)
        sql += QStringLiteral(" and m.group_id=%1").arg(chatId);
    Sqlite3Cursor rows = queryThrow(sql);
    while (rows.moveNext()) {
        const qint64 pieceId = rows.getInt64("rowid");
        // A part already read is not read again.
        if (d->attachments.contains(pieceId))
            continue;
        const qint64 messageId = rows.getInt64("message_id");
        _MsgMessage *message = d->messages.value(messageId);
        // Parts of messages outside the container, such as those of other groups, are skipped.
        if (!message)
            continue;
        const QString contentType = rows.getText("content_type");
        if (contentType.isEmpty()
            || contentType.startsWith(QLatin1String("application/"), Qt::CaseInsensitive))
            continue;
        const QByteArray bytes = rows.getBlob("data");
        if (contentType.compare(QLatin1String("text/plain"), Qt::CaseInsensitive) == 0) {
            // The part text runs up to its first NUL and is added on a new line. The result is
            // trimmed, so an empty text plus "hi" gives "hi".
            const int zero = bytes.indexOf('\0');
            const QString part = QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
            message->text = QString(QString(message->text) + QLatin1Char('\n') + part).trimmed();
            continue;
        }
        const QString contentLoc = rows.getText("content_loc");
        if (contentLoc.isEmpty())
            continue;
        const qint64 groupId = rows.getInt64("group_id");
        // Example: group 300, message 37, part 2, suffix jpg gives "Parts/2c/05/37-2.jpg", because
        // 300 % 256 is 0x2c and 37 % 16 is 5.
        const QString relative = QStringLiteral("var/mobile/Library/SMS/Parts/%1/%2/%3-%4.%5")
                                     .arg(int(groupId % 256), 2, 16, QLatin1Char('0'))
                                     .arg(int(messageId % 16), 2, 10, QLatin1Char('0'))
                                     .arg(messageId)
                                     .arg(rows.getInt64("part_id"))
                                     .arg(partSuffix(contentLoc));
        const QString fullPath = fileRelayDir.absoluteFilePath(relative);
        // An empty blob writes nothing and leaves any file already at that path.
        if (!bytes.isEmpty()) {
            QDir().mkpath(QFileInfo(fullPath).absolutePath());
            QFile file(fullPath);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(bytes);
        }
        auto *attachment = new _MsgAttachment;
        attachment->rowid = pieceId;
        // The relative path repeats from device to device; with the bytes it names this picture.
        attachment->guid = hashUUID(relative.toUtf8() + bytes);
        attachment->created_date = int(QDateTime::currentSecsSinceEpoch() - kDate21Offset);
        attachment->start_date = 0;
        // The folders come from the guid: its first two characters, then the next two, both in
        // lower case, then the guid itself and the part's own name.
        attachment->filename = QStringLiteral("~/Library/SMS/Attachments/%1/%2/%3/%4")
                                   .arg(attachment->guid.left(2).toLower(),
                                       attachment->guid.mid(2, 2).toLower(), attachment->guid, contentLoc);
        attachment->_local_path = fullPath;
        attachment->mime_type = contentType;
        const QStringList typeParts = contentType.split(QLatin1Char('/'));
        // The subtype follows "public.": "image/jpeg" gives "public.jpeg", and a type without a
        // slash gives just "public.".
        attachment->uti = QStringLiteral("public.") + (typeParts.size() >= 2 ? typeParts.at(1) : QString());
        attachment->transfer_state = 5;
        attachment->is_outgoing = rows.getInt("msg_flags") == 3 ? 1 : 0;
        attachment->transfer_name = contentLoc;
        d->attachments.insert(pieceId, attachment);

        // The first media part goes onto the message itself, and the mark is appended to its text.
        if (message->_attachments.isEmpty()) {
            message->_attachments.insert(attachment->guid, attachment);
            message->text = QString(message->text) + kAttachmentMark;
            message->attributedBody = msgAttaAttributeBody(attachment->guid);
            continue;
        }
        // A part id too large for a key below the extra parts' base gets no message of its own.
        qint64 extraId = 0;
        // Each further part becomes its own message with id kExtraPartBase minus the part rowid;
        // part 10 gets kExtraPartBase - 10.
        if (__builtin_sub_overflow(kExtraPartBase, pieceId, &extraId))
            continue;
        qDebug() << "IOS5MessageDb::messages, clone attachment message.";
        // The copy keeps the parent's conversation, handle and dates, and the lines below replace
        // its guid, text and attachments.
        auto *extra = new _MsgMessage(*message);
        extra->rowid = extraId;
        d->messages.insert(extra->rowid, extra);
        // Built from the attachment's guid and the parent's rowid, so each extra part gets its own
        // guid.
        extra->guid = hashUUID(QStringLiteral("%1(%2)").arg(attachment->guid, QString::number(message->rowid)).toUtf8());
        extra->text = QString(kAttachmentMark);
        extra->_attachments.clear();
        extra->_attachments.insert(attachment->guid, attachment);
        extra->attributedBody = msgAttaAttributeBody(attachment->guid);
        // Listed in the conversation under its own rowid, next to the parent.
        if (extra->_chat)
            extra->_chat->_messages.insert(QString::number(extra->rowid), extra);
    }
}

qint64 IOS5MessageDb::total()
{
    openCheck();
    Sqlite3Cursor cursor = queryThrow("select count(*) from message");
    // A query that returns no row counts as zero.
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}
