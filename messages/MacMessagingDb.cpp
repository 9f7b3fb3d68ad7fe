#include "MacMessagingDb.h"

#include <QFileInfo>

MacMessagingDb::MacMessagingDb(const QDir &folder)
    : folder(folder)
    , dbPath(folder.absoluteFilePath(QStringLiteral("chat.db")))
{
}

MacMessagingDb::~MacMessagingDb()
{
    close();
}

void MacMessagingDb::openCheck()
{
    if (handle)
        return;
    openThrow(dbPath, 1);
    tableSql.clear();
    Sqlite3Cursor tables = queryThrow("select * from sqlite_master where type='table'");
    while (tables.moveNext())
        tableSql.insert(tables.getText("name"), tables.getText("sql"));
}

void MacMessagingDb::chats(MsgData &data)
{
    openCheck();
    __MsgData *d = data.p();
    Sqlite3Cursor chatRows = queryThrow("select * from chat");
    while (chatRows.moveNext()) {
        const qint64 rowid = chatRows.getInt64("rowid");
        if (d->chats.contains(rowid))
            continue;
        auto *chat = new _MsgChat;
        chat->rowid = rowid;
        chat->guid = chatRows.getText("guid");
        chat->style = chatRows.getInt("style");
        chat->state = chatRows.getInt("state");
        chat->account_id = chatRows.getText("account_id");
        chat->properties = chatRows.getBlob("properties");
        chat->chat_identifier = chatRows.getText("chat_identifier");
        chat->service_name = chatRows.getText("service_name");
        chat->room_name = chatRows.getText("room_name");
        chat->account_login = chatRows.getText("account_login");
        chat->is_archived = chatRows.getInt("is_archived");
        chat->last_addressed_handle = chatRows.getText("last_addressed_handle");
        chat->display_name = chatRows.getText("display_name");
        chat->_last = chatRows.getInt("_last");
        chat->group_id = chatRows.getText("group_id");
        d->chats.insert(rowid, chat);
    }
    Sqlite3Cursor joins = queryThrow(
        "select j.chat_id, h.* from chat_handle_join as j inner join handle as h on j.handle_id = h.rowid");
    while (joins.moveNext()) {
        const qint64 rowid = joins.getInt64("rowid");
        _MsgHandle *handle = d->handles.value(rowid);
        if (!handle) {
            handle = new _MsgHandle;
            handle->rowid = rowid;
            handle->id = joins.getText("id");
            handle->country = joins.getText("country");
            handle->service = joins.getText("service");
            handle->uncanonicalized_id = joins.getText("uncanonicalized_id");
            handle->_ct_name = joins.getText("_ct_name");
            handle->_photo = joins.getBlob("_photo");
            d->handles.insert(rowid, handle);
        }
        if (_MsgChat *chat = d->chats.value(joins.getInt64("chat_id")))
            chat->_handles.insert(QString::number(rowid), handle);
    }
}

void MacMessagingDb::fillMessage(Sqlite3Cursor &row, _MsgMessage &m)
{
    // The whole database counts nanoseconds once its message table has the cloud columns, however
    // small a value is; C++ division truncates toward zero, as negative dates need.
    const bool nanoseconds = tableSql.value(QStringLiteral("message"))
                                 .contains(QLatin1String("ck_record_id"), Qt::CaseInsensitive);
    const auto date = [&](const char *column) {
        return nanoseconds ? int(row.getInt64(column) / 1000000000LL) : row.getInt(column);
    };
    m.rowid = row.getInt64("rowid");
    m.guid = row.getText("guid");
    m.text = row.getText("text");
    m.replace = row.getInt("replace");
    m.service_center = row.getText("service_center");
    m.handle_id = row.getInt64("handle_id");
    m.subject = row.getText("subject");
    m.country = row.getText("country");
    m.attributedBody = row.getBlob("attributedBody");
    m.version = row.getInt("version");
    m.type = row.getInt("type");
    m.service = row.getText("service");
    m.account = row.getText("account");
    m.account_guid = row.getText("account_guid");
    m.error = row.getInt("error");
    m.date = date("date");
    m.date_read = date("date_read");
    m.date_delivered = date("date_delivered");
    m.is_delivered = row.getInt("is_delivered");
    m.is_finished = row.getInt("is_finished");
    m.is_emote = row.getInt("is_emote");
    m.is_from_me = row.getInt("is_from_me");
    m.is_empty = row.getInt("is_empty");
    m.is_delayed = row.getInt("is_delayed");
    m.is_auto_reply = row.getInt("is_auto_reply");
    m.is_prepared = row.getInt("is_prepared");
    m.is_read = row.getInt("is_read");
    m.is_system_message = row.getInt("is_system_message");
    m.is_sent = row.getInt("is_sent");
    m.has_dd_results = row.getInt("has_dd_results");
    m.is_service_message = row.getInt("is_service_message");
    m.is_forward = row.getInt("is_forward");
    m.was_downgraded = row.getInt("was_downgraded");
    m.is_archive = row.getInt("is_archive");
    m.cache_has_attachments = row.getInt("cache_has_attachments");
    m.cache_roomnames = row.getText("cache_roomnames");
    m.was_data_detected = row.getInt("was_data_detected");
    m.was_deduplicated = row.getInt("was_deduplicated");
    m.is_audio_message = row.getInt("is_audio_message");
    m.is_played = row.getInt("is_played");
    m.date_played = row.getInt("date_played");
    m.item_type = row.getInt("item_type");
    m.other_handle = row.getInt("other_handle");
    m.group_title = row.getText("group_title");
    m.group_action_type = row.getInt("group_action_type");
    m.share_status = row.getInt("share_status");
    m.share_direction = row.getInt("share_direction");
    m.is_expirable = row.getInt("is_expirable");
    m.expire_state = row.getInt("expire_state");
    m.message_action_type = row.getInt("message_action_type");
}

QString MacMessagingDb::attachmentLocalPath(const QString &filename)
{
    QString home = QDir::cleanPath(QDir::homePath());
    if (!home.endsWith(QLatin1Char('/')))
        home += QLatin1Char('/');
    QString path = filename;
    if (path.startsWith(QLatin1String("~/")))
        path.replace(0, 2, home);
    // The database is outside input: a path that names a file elsewhere is not followed.
    path = QDir::cleanPath(path);
    if (!path.startsWith(home) || path.size() == home.size())
        return QString();
    return path;
}

QString MacMessagingDb::deviceFilename(const QString &guid, const QString &filename)
{
    return QStringLiteral("~/Library/SMS/Attachments/%1/%2/%3/%4")
        .arg(guid.left(2).toLower(), guid.mid(2, 2).toLower(), guid, QFileInfo(filename).fileName());
}

void MacMessagingDb::messages(MsgData &data, qint64 chatId)
{
    openCheck();
    chats(data);
    __MsgData *d = data.p();
    QString sql = QStringLiteral("select j.chat_id, m.* from chat_message_join as j inner join message as m "
                                 "on j.message_id = m.rowid");
    if (tableSql.value(QStringLiteral("message")).contains(QLatin1String("item_type")))
        sql += QStringLiteral(" and m.item_type <> 4");
    if (chatId > 0)
        sql += QStringLiteral(" and j.chat_id=%1").arg(chatId);
    Sqlite3Cursor rows = queryThrow(sql);
    while (rows.moveNext()) {
        if (rows.getInt("item_type") != 0)
            continue;
        const qint64 rowid = rows.getInt64("rowid");
        _MsgMessage *message = d->messages.value(rowid);
        if (!message) {
            message = new _MsgMessage;
            d->messages.insert(rowid, message);
            message->_src_rowid = rowid;
            fillMessage(rows, *message);
        }
        if (_MsgHandle *handle = d->handles.value(message->handle_id)) {
            message->_handle = handle;
            if (message->country.isEmpty())
                message->country = handle->country;
        }
        if (message->other_handle > 0) {
            if (_MsgHandle *other = d->handles.value(message->other_handle))
                message->_other_handle = other;
        }
        if (_MsgChat *chat = d->chats.value(rows.getInt64("chat_id"))) {
            message->_chat = chat;
            chat->_messages.insert(QString::number(rowid), message);
        }
    }
    QString attachmentSql
        = QStringLiteral("select ma.message_id, ma.attachment_id, cm.chat_id, a.* from "
                         "message_attachment_join as ma inner join "
                         "attachment as a on ma.attachment_id=a.rowid inner join chat_message_join as cm on "
                         "ma.message_id=cm.message_id");
    if (chatId > 0)
        attachmentSql += QStringLiteral(" and cm.chat_id=%1").arg(chatId);
    Sqlite3Cursor attachments = queryThrow(attachmentSql);
    while (attachments.moveNext()) {
        const qint64 id = attachments.getInt64("attachment_id");
        _MsgAttachment *attachment = d->attachments.value(id);
        if (!attachment) {
            attachment = new _MsgAttachment;
            attachment->rowid = attachments.getInt64("rowid");
            attachment->guid = attachments.getText("guid");
            attachment->created_date = attachments.getInt("created_date");
            attachment->start_date = attachments.getInt("start_date");
            attachment->filename = attachments.getText("filename");
            attachment->uti = attachments.getText("uti");
            attachment->mime_type = attachments.getText("mime_type");
            attachment->transfer_state = attachments.getInt("transfer_state");
            attachment->is_outgoing = attachments.getInt("is_outgoing");
            attachment->user_info = attachments.getBlob("user_info");
            attachment->transfer_name = attachments.getText("transfer_name");
            attachment->total_bytes = attachments.getInt64("total_bytes");
            d->attachments.insert(id, attachment);
            if (!attachment->filename.isEmpty()) {
                attachment->_local_path = attachmentLocalPath(attachment->filename);
                attachment->filename = deviceFilename(attachment->guid, attachment->filename);
            }
        }
        if (_MsgMessage *message = d->messages.value(attachments.getInt64("message_id")))
            message->_attachments.insert(QString::number(id), attachment);
    }
}
