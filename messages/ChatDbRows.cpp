#include "ChatDbRows.h"

namespace chatdb {

_MsgChat *newChat(const Sqlite3Cursor &row)
{
    auto *chat = new _MsgChat;
    chat->rowid = row.getInt64("rowid");
    chat->guid = row.getText("guid");
    chat->style = row.getInt("style");
    chat->state = row.getInt("state");
    chat->account_id = row.getText("account_id");
    chat->properties = row.getBlob("properties");
    chat->chat_identifier = row.getText("chat_identifier");
    chat->service_name = row.getText("service_name");
    chat->room_name = row.getText("room_name");
    chat->account_login = row.getText("account_login");
    chat->is_archived = row.getInt("is_archived");
    chat->last_addressed_handle = row.getText("last_addressed_handle");
    chat->display_name = row.getText("display_name");
    chat->_last = row.getInt("_last");
    chat->group_id = row.getText("group_id");
    return chat;
}

_MsgHandle *newHandle(const Sqlite3Cursor &row)
{
    auto *handle = new _MsgHandle;
    handle->rowid = row.getInt64("rowid");
    handle->id = row.getText("id");
    handle->country = row.getText("country");
    handle->service = row.getText("service");
    handle->uncanonicalized_id = row.getText("uncanonicalized_id");
    handle->_ct_name = row.getText("_ct_name");
    handle->_photo = row.getBlob("_photo");
    return handle;
}

_MsgAttachment *newAttachment(const Sqlite3Cursor &row)
{
    auto *attachment = new _MsgAttachment;
    attachment->rowid = row.getInt64("rowid");
    attachment->guid = row.getText("guid");
    attachment->created_date = row.getInt("created_date");
    attachment->start_date = row.getInt("start_date");
    attachment->filename = row.getText("filename");
    attachment->uti = row.getText("uti");
    attachment->mime_type = row.getText("mime_type");
    attachment->transfer_state = row.getInt("transfer_state");
    attachment->is_outgoing = row.getInt("is_outgoing");
    attachment->user_info = row.getBlob("user_info");
    attachment->transfer_name = row.getText("transfer_name");
    attachment->total_bytes = row.getInt64("total_bytes");
    return attachment;
}

void fillMessage(const Sqlite3Cursor &row, _MsgMessage &m, const DateColumn &date)
{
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
    m.date = date(row, "date");
    m.date_read = date(row, "date_read");
    m.date_delivered = date(row, "date_delivered");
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

void readMessages(Sqlite3DB &db, __MsgData *d, qint64 chatId, bool withItemType,
    const std::function<void(const Sqlite3Cursor &, _MsgMessage &)> &fill)
{
    QString sql = QStringLiteral("select j.chat_id, m.* from chat_message_join as j inner join message as m "
                                 "on j.message_id = m.rowid");
    if (withItemType)
        sql += QStringLiteral(" and m.item_type <> 4");
    if (chatId > 0)
        sql += QStringLiteral(" and j.chat_id=%1").arg(chatId);
    Sqlite3Cursor rows = db.queryThrow(sql);
    while (rows.moveNext()) {
        if (rows.getInt("item_type") != 0)
            continue;
        const qint64 rowid = rows.getInt64("rowid");
        _MsgMessage *message = d->messages.value(rowid);
        if (!message) {
            message = new _MsgMessage;
            d->messages.insert(rowid, message);
            message->_src_rowid = rowid;
            fill(rows, *message);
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
}

void readAttachments(
    Sqlite3DB &db, __MsgData *d, qint64 chatId, const std::function<void(_MsgAttachment &, bool made)> &place)
{
    QString sql
        = QStringLiteral("select ma.message_id, ma.attachment_id, cm.chat_id, a.* from "
                         "message_attachment_join as ma inner join "
                         "attachment as a on ma.attachment_id=a.rowid inner join chat_message_join as cm on "
                         "ma.message_id=cm.message_id");
    if (chatId > 0)
        sql += QStringLiteral(" and cm.chat_id=%1").arg(chatId);
    Sqlite3Cursor rows = db.queryThrow(sql);
    while (rows.moveNext()) {
        const qint64 id = rows.getInt64("attachment_id");
        _MsgAttachment *attachment = d->attachments.value(id);
        const bool made = !attachment;
        if (made) {
            attachment = newAttachment(rows);
            d->attachments.insert(id, attachment);
        }
        place(*attachment, made);
        if (_MsgMessage *message = d->messages.value(rows.getInt64("message_id")))
            message->_attachments.insert(QString::number(id), attachment);
    }
}

} // namespace chatdb
