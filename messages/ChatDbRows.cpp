/*
 * Turns rows of a message database with chat, handle, message, attachment and join tables into the
 * objects of a __MsgData, linking messages to conversations, handles and attachments. readMessages
 * makes the messages and fills each conversation's _messages map. readNewestDates sets only the
 * conversations' _last. readAttachments links attachments only to messages d already holds, so
 * messages are read before it. Messages and attachments link only to the conversations and handles
 * already in d, and an object already in d is reused rather than made again.
 */
#include "ChatDbRows.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <vector>

namespace chatdb {

_MsgChat *newChat(const Sqlite3Cursor &row)
{
    // Each field is read by its column name; the message rows below use positions found once per
    // query instead.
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

namespace {

// Pairs a column name with the _MsgMessage member it fills, so fillMessage copies each table of
// columns in one loop.
template <typename Field> struct Column {
    const char *name;
    Field _MsgMessage::*field;
};

// The message's columns that are read as they are stored.
const Column<QString> kTextColumns[] = { { "guid", &_MsgMessage::guid },
    { "service_center", &_MsgMessage::service_center }, { "subject", &_MsgMessage::subject },
    { "country", &_MsgMessage::country }, { "service", &_MsgMessage::service },
    { "account", &_MsgMessage::account }, { "account_guid", &_MsgMessage::account_guid },
    { "cache_roomnames", &_MsgMessage::cache_roomnames }, { "group_title", &_MsgMessage::group_title } };
const Column<int> kIntColumns[] = { { "replace", &_MsgMessage::replace },
    { "version", &_MsgMessage::version }, { "type", &_MsgMessage::type }, { "error", &_MsgMessage::error },
    { "is_delivered", &_MsgMessage::is_delivered }, { "is_finished", &_MsgMessage::is_finished },
    { "is_emote", &_MsgMessage::is_emote }, { "is_from_me", &_MsgMessage::is_from_me },
    { "is_empty", &_MsgMessage::is_empty }, { "is_delayed", &_MsgMessage::is_delayed },
    { "is_auto_reply", &_MsgMessage::is_auto_reply }, { "is_prepared", &_MsgMessage::is_prepared },
    { "is_read", &_MsgMessage::is_read }, { "is_system_message", &_MsgMessage::is_system_message },
    { "is_sent", &_MsgMessage::is_sent }, { "has_dd_results", &_MsgMessage::has_dd_results },
    { "is_service_message", &_MsgMessage::is_service_message }, { "is_forward", &_MsgMessage::is_forward },
    { "was_downgraded", &_MsgMessage::was_downgraded }, { "is_archive", &_MsgMessage::is_archive },
    { "cache_has_attachments", &_MsgMessage::cache_has_attachments },
    { "was_data_detected", &_MsgMessage::was_data_detected },
    { "was_deduplicated", &_MsgMessage::was_deduplicated },
    { "is_audio_message", &_MsgMessage::is_audio_message }, { "is_played", &_MsgMessage::is_played },
    // Carried as stored, whatever its unit.
    { "date_played", &_MsgMessage::date_played }, { "item_type", &_MsgMessage::item_type },
    { "other_handle", &_MsgMessage::other_handle }, { "group_action_type", &_MsgMessage::group_action_type },
    { "share_status", &_MsgMessage::share_status }, { "share_direction", &_MsgMessage::share_direction },
    { "is_expirable", &_MsgMessage::is_expirable }, { "expire_state", &_MsgMessage::expire_state },
    { "message_action_type", &_MsgMessage::message_action_type } };
// These stored values go through the DateColumn conversion instead of being copied.
const Column<int> kDateColumns[] = { { "date", &_MsgMessage::date }, { "date_read", &_MsgMessage::date_read },
    { "date_delivered", &_MsgMessage::date_delivered } };

// Where the columns of a message row sit in one query's result, looked up once for all its rows.
struct MessageColumns {
    // Built from the first row: every row of one query shares the same column layout.
    explicit MessageColumns(const Sqlite3Cursor &row)
        : rowid(row.columnIndex("rowid"))
        , chatId(row.columnIndex("chat_id"))
        , text(row.columnIndex("text"))
        , handleId(row.columnIndex("handle_id"))
        , attributedBody(row.columnIndex("attributedBody"))
        , itemType(row.columnIndex("item_type"))
        , date(row.columnIndex("date"))
    {
        // The arrays are sized from the tables, so texts[i], ints[i] and dates[i] line up with
        // entry i of kTextColumns, kIntColumns and kDateColumns.
        for (size_t i = 0; i < std::size(kTextColumns); ++i)
            texts[i] = row.columnIndex(kTextColumns[i].name);
        for (size_t i = 0; i < std::size(kIntColumns); ++i)
            ints[i] = row.columnIndex(kIntColumns[i].name);
        for (size_t i = 0; i < std::size(kDateColumns); ++i)
            dates[i] = row.columnIndex(kDateColumns[i].name);
    }

    int rowid, chatId, text, handleId, attributedBody, itemType, date;
    std::array<int, std::size(kTextColumns)> texts;
    std::array<int, std::size(kIntColumns)> ints;
    std::array<int, std::size(kDateColumns)> dates;
};

// at must come from the same query as row.
void fillMessage(const Sqlite3Cursor &row, const MessageColumns &at, _MsgMessage &m, const DateColumn &date)
{
    m.rowid = row.getInt64(at.rowid);
    m.text = row.getText(at.text);
    m.handle_id = row.getInt64(at.handleId);
    m.attributedBody = row.getBlob(at.attributedBody);
    for (size_t i = 0; i < at.texts.size(); ++i)
        m.*kTextColumns[i].field = row.getText(at.texts[i]);
    for (size_t i = 0; i < at.ints.size(); ++i)
        m.*kIntColumns[i].field = row.getInt(at.ints[i]);
    for (size_t i = 0; i < at.dates.size(); ++i)
        m.*kDateColumns[i].field = date(row.getInt64(at.dates[i]));
}

// The conversation's map is keyed by the row id in decimal, and QMap orders those texts as text
// ("10" before "9"). Each key padded with NULs to the longest a row id can be written in compares
// bytewise in that same order, so a conversation's rows are sorted once and appended at the map's
// end instead of each being placed by a search through the map.
struct DecimalKey {
    explicit DecimalKey(qint64 rowid, _MsgMessage *message)
        : message(message)
    {
        // to_chars writes only the digits; the rest of the 20 zeroed bytes stay NUL, and length
        // counts the digits. 20 bytes hold the longest qint64, "-9223372036854775808".
        length = int(std::to_chars(text.data(), text.data() + text.size(), rowid).ptr - text.data());
    }
    bool operator<(const DecimalKey &other) const
    {
        // All 20 bytes are compared, so "10" sorts before "9" because '1' < '9', and "1" sorts
        // before "10" because its padding NUL is below '0'.
        return std::memcmp(text.data(), other.text.data(), text.size()) < 0;
    }

    std::array<char, 20> text {};
    int length = 0;
    _MsgMessage *message;
};

// A conversation's newest date: that of the largest stored date among its rows that have one, or
// 0 without any.
struct Newest {
    void add(const Sqlite3Cursor &row, int column)
    {
        // A NULL date is skipped. The first dated row sets largest and later rows keep the
        // maximum, so a negative stored date is handled as well.
        if (row.isNull(column))
            return;
        const qint64 stored = row.getInt64(column);
        largest = dated ? qMax(largest, stored) : stored;
        dated = true;
    }
    // The conversion runs once, on the largest stored value.
    int value(const DateColumn &date) const { return dated ? date(largest) : 0; }

    bool dated = false;
    qint64 largest = 0;
};

// What the rows of one conversation leave until every row is read.
struct ChatRows {
    _MsgChat *chat = nullptr;
    std::vector<DecimalKey> messages;
    Newest newest;
};

void linkMessages(_MsgChat *chat, std::vector<DecimalKey> &rows)
{
    // A map that already has entries takes each key by a searching insert, because appended keys
    // would have to sort after the ones already there.
    if (!chat->_messages.isEmpty()) {
        for (const DecimalKey &row : rows)
            chat->_messages.insert(QString::fromLatin1(row.text.data(), row.length), row.message);
        return;
    }
    // Sorting by DecimalKey puts the keys in QMap's order, so each insert with the constEnd hint
    // goes at the end.
    std::sort(rows.begin(), rows.end());
    for (const DecimalKey &row : rows)
        chat->_messages.insert(
            chat->_messages.constEnd(), QString::fromLatin1(row.text.data(), row.length), row.message);
}

} // namespace

void readMessages(
    Sqlite3DB &db, __MsgData *d, qint64 chatId, bool withItemType, const DateColumn &date, bool setLast)
{
    // Every joined row is selected, of any item type, because the newest date of a conversation
    // counts them all.
    QString sql = QStringLiteral("select j.chat_id, m.* from chat_message_join as j inner join message as m "
                                 "on j.message_id = m.rowid");
    // A chatId of 0 or below reads every conversation; a positive one joins only that
    // conversation's rows.
    if (chatId > 0)
        sql += QStringLiteral(" and j.chat_id=%1").arg(chatId);
    Sqlite3Cursor rows = db.queryThrow(sql);
    // Made on the first row, so an empty result looks up no columns.
    std::unique_ptr<MessageColumns> at;
    std::unordered_map<qint64, ChatRows> chats;
    // Most databases give their rows in row id order: a row id above every other one goes in at
    // the end of the map, without a search from its root.
    qint64 highest = d->messages.isEmpty() ? 0 : d->messages.lastKey();
    while (rows.moveNext()) {
        if (!at)
            at = std::make_unique<MessageColumns>(rows);
        const qint64 chatRow = rows.getInt64(at->chatId);
        auto found = chats.find(chatRow);
        if (found == chats.end()) {
            found = chats.emplace(chatRow, ChatRows()).first;
            // A chat_id missing from d->chats gives a null chat: its rows still become messages,
            // but they link to no conversation.
            found->second.chat = d->chats.value(chatRow);
        }
        ChatRows &chat = found->second;
        // Counted before the item type filter, so rows that are not messages still set the
        // conversation's newest date.
        if (setLast)
            chat.newest.add(rows, at->date);
        if (withItemType && rows.isNull(at->itemType))
            continue;
        // Only rows with item_type 0 become messages; with withItemType a NULL item_type is
        // skipped first.
        if (rows.getInt(at->itemType) != 0)
            continue;
        const qint64 rowid = rows.getInt64(at->rowid);
        // With highest at 100, row 101 is appended at the map's end and becomes the new highest,
        // while row 57 is looked up and inserted by a search if it is absent.
        const bool above = d->messages.isEmpty() || rowid > highest;
        // A row id above every key cannot be in the map yet, so it is not looked up.
        _MsgMessage *message = above ? nullptr : d->messages.value(rowid);
        if (!message) {
            message = new _MsgMessage;
            if (above) {
                d->messages.insert(d->messages.constEnd(), rowid, message);
                highest = rowid;
            } else {
                d->messages.insert(rowid, message);
            }
            // A message already in d, such as one joined to a second conversation, is not filled
            // again, but it is still linked to its handles and to this conversation, and _chat
            // ends up as the last conversation seen.
            message->_src_rowid = rowid;
            fillMessage(rows, *at, *message, date);
        }
        if (_MsgHandle *handle = d->handles.value(message->handle_id)) {
            message->_handle = handle;
            // A message with no country takes its handle's country.
            if (message->country.isEmpty())
                message->country = handle->country;
        }
        if (message->other_handle > 0) {
            if (_MsgHandle *other = d->handles.value(message->other_handle))
                message->_other_handle = other;
        }
        if (chat.chat) {
            message->_chat = chat.chat;
            chat.messages.emplace_back(rowid, message);
        }
    }
    for (auto &entry : chats) {
        ChatRows &chat = entry.second;
        if (!chat.chat)
            continue;
        // _last is set even for a conversation whose rows were all filtered out as non-messages.
        if (setLast)
            chat.chat->_last = chat.newest.value(date);
        linkMessages(chat.chat, chat.messages);
    }
}

void readNewestDates(Sqlite3DB &db, __MsgData *d, const DateColumn &date)
{
    // Rows in the join table's order, which follows the file: a search by conversation would
    // visit the messages all over it, as often as there are conversations.
    Sqlite3Cursor rows = db.queryThrow("select cm.chat_id, m.date from chat_message_join as cm inner join "
                                       "message as m on cm.message_id=m.rowid");
    std::unordered_map<qint64, Newest> newest;
    // operator[] creates an empty Newest for each chat_id on first sight.
    while (rows.moveNext())
        newest[rows.getInt64(0)].add(rows, 1);
    for (const auto &entry : newest) {
        // A chat_id missing from d->chats is ignored, and a conversation with no joined rows keeps
        // its _last.
        if (_MsgChat *chat = d->chats.value(entry.first))
            chat->_last = entry.second.value(date);
    }
}

void readAttachments(
    Sqlite3DB &db, __MsgData *d, qint64 chatId, const std::function<void(_MsgAttachment &, bool made)> &place)
{
    // The query gives one row per message, attachment and conversation, so an attachment of a
    // message in two conversations comes twice.
    QString sql
        = QStringLiteral("select ma.message_id, ma.attachment_id, cm.chat_id, a.* from "
                         "message_attachment_join as ma inner join "
                         "attachment as a on ma.attachment_id=a.rowid inner join chat_message_join as cm on "
                         "ma.message_id=cm.message_id");
    // The chatId filter works as in readMessages: 0 or below reads every conversation.
    if (chatId > 0)
        sql += QStringLiteral(" and cm.chat_id=%1").arg(chatId);
    Sqlite3Cursor rows = db.queryThrow(sql);
    while (rows.moveNext()) {
        const qint64 id = rows.getInt64("attachment_id");
        _MsgAttachment *attachment = d->attachments.value(id);
        // made tells place whether this row created the object; a repeat of the same attachment
        // reaches place with false.
        const bool made = !attachment;
        if (made) {
            attachment = newAttachment(rows);
            d->attachments.insert(id, attachment);
        }
        place(*attachment, made);
        // The map key is the attachment id in decimal. A message not in d gets no link, but the
        // attachment stays in d->attachments.
        if (_MsgMessage *message = d->messages.value(rows.getInt64("message_id")))
            message->_attachments.insert(QString::number(id), attachment);
    }
}

} // namespace chatdb
