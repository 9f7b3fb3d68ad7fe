/*
 * Keeps recovered messages in a SQLite file of its own, with message, chat and handle tables, and
 * turns them back into records of a MsgData container. openCheck opens an existing file or builds
 * the schema through makeOrStandInThrow. insertMessage and insertHandle write rows; findMessage
 * and findHandle look for an earlier copy, so a scan stores each message once; updateMessageChat
 * re-points a stored message. messages() reads rows not flagged is_skip as RecycleMsg records with
 * negative rowids. mergeMessages attaches each to a conversation matched by identifier and
 * service, making a one-to-one chat and handle under a free negative id when none matches.
 */
#include "MessageRecycleDb.h"

#include "messages/MessageScan.h"

#include <QHash>
#include <QRegularExpression>
#include <limits>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// The message table carries the first 38 columns of the device's own table, so that a carved
// row goes in column by column.
const char kSchema[]
    = "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
      "text TEXT, replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, "
      "subject TEXT, country TEXT, attributedBody BLOB, version INTEGER DEFAULT 0, "
      "type INTEGER DEFAULT 0, service TEXT, account TEXT, account_guid TEXT, "
      "error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER, "
      "is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0, "
      "is_from_me INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0, "
      "is_auto_reply INTEGER DEFAULT 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, "
      "is_system_message INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, "
      "has_dd_results INTEGER DEFAULT 0, is_service_message INTEGER DEFAULT 0, "
      "is_forward INTEGER DEFAULT 0, was_downgraded INTEGER DEFAULT 0, is_archive INTEGER DEFAULT 0, "
      "cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT, "
      "was_data_detected INTEGER DEFAULT 0, was_deduplicated INTEGER DEFAULT 0, "
      "chat_identifier TEXT, handle TEXT, src_rowid INTEGER, is_skip INTEGER NOT NULL DEFAULT 0);"
      "CREATE INDEX message_idx_chat_identifier on message(is_skip, chat_identifier, date);"
      "CREATE INDEX message_idx_chat_date on message(date);"
      "CREATE INDEX message_idx_handle_id on message(handle_id);"
      "CREATE INDEX message_idx_src_rowid on message(src_rowid);"
      "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
      "style INTEGER, state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, "
      "service_name TEXT, room_name TEXT, account_login TEXT, is_archived INTEGER DEFAULT 0, "
      "last_addressed_handle TEXT, display_name TEXT, src_rowid INTEGER);"
      "CREATE INDEX chat_idx_identifier ON chat(chat_identifier);"
      "CREATE INDEX chat_idx_src_rowid ON chat(src_rowid);"
      "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, "
      "country TEXT, service TEXT NOT NULL, uncanonicalized_id TEXT, src_rowid INTEGER, "
      "UNIQUE (id, service));"
      "CREATE INDEX handle_idx_src_rowid ON handle(src_rowid);";

// Recovered rows take negative ids: message ROWID r becomes kMessageBase - r, so ROWID 1 gives
// -2047483649. Named conversations take ids from kChatTop down to kChatBottom. Unknown ones start
// at kUnknownTop, one below kChatBottom, and go down from there, so the two kinds never share an
// id.
constexpr qint64 kMessageBase = -2047483648LL;
constexpr qint64 kChatTop = -1947483647LL;
constexpr qint64 kChatBottom = -2047483646LL;
constexpr qint64 kUnknownTop = -2047483647LL;
constexpr qint64 kHandleIdRange = 100000000LL;

bool isUuidShaped(const QString &s)
{
    // Anchored as a whole: "$" alone would also accept a guid followed by a line feed.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral(
        "[a-zA-Z0-9]{8}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{12}")));
    // The pattern accepts any letters and digits in groups of 8-4-4-4-12, not only hexadecimal
    // ones.
    return re.match(s).hasMatch();
}

// Conversations and their handles share one identifier. Derived from handle_id alone, the
// identifiers of two conversations can meet (every iOS 5 message carries handle_id 0), and the
// later one would push the earlier out of the container's maps; the next free one in the same
// range keeps both listed and inside the range the skip rule tests.
bool isFree(const __MsgData *p, qint64 n)
{
    // Chat and handle ids are tested together because createChat files both under the same rowid.
    return !p->chats.contains(n) && !p->handles.contains(n);
}

qint64 namedChatId(const __MsgData *p, qint64 handleId)
{
    // For handleId 5 the walk starts at kChatTop - 5, that is -1947483652; a negative id, or one
    // of kHandleIdRange or more, starts at kChatTop.
    const qint64 start = (handleId >= 0 && handleId < kHandleIdRange) ? kChatTop - handleId : kChatTop;
    // The walk goes down to kChatBottom, then searches again from kChatTop down to just above
    // start; when neither finds a free id, start itself is returned.
    for (qint64 n = start; n >= kChatBottom; --n)
        if (isFree(p, n))
            return n;
    for (qint64 n = kChatTop; n > start; --n)
        if (isFree(p, n))
            return n;
    return start;
}

qint64 unknownChatId(const __MsgData *p, qint64 handleId)
{
    // Far enough from the end of the 64-bit range that the walk down cannot wrap.
    const qint64 h = qBound<qint64>(0, handleId, std::numeric_limits<qint64>::max() / 4);
    // The loop has no lower bound; it ends at the first id found in neither map.
    for (qint64 n = kUnknownTop - h;; --n)
        if (isFree(p, n))
            return n;
}

// A one-to-one conversation of the service with its only handle, both under rowid.
_MsgChat *createChat(MsgData &data, qint64 rowid, const QString &identifier, const QString &service)
{
    // The chat begins with _last 0, which mergeMessages raises to its newest message date; its
    // guid joins service and identifier, e.g. "SMS;-;unknown7".
    auto *chat = new _MsgChat;
    chat->rowid = rowid;
    chat->_last = 0;
    chat->style = 45;
    chat->state = 3;
    chat->guid = service + QStringLiteral(";-;") + identifier;
    chat->chat_identifier = identifier;
    chat->service_name = service;
    data.p()->chats.insert(rowid, chat);
    auto *handle = new _MsgHandle;
    handle->rowid = rowid;
    handle->service = service;
    handle->id = identifier;
    data.p()->handles.insert(rowid, handle);
    // The handle is filed in the chat under its identifier, so a chat made here has exactly one
    // handle.
    chat->_handles.insert(identifier, handle);
    return chat;
}

_MsgChat *createSMSChat(MsgData &data, qint64 rowid, const QString &identifier)
{
    _MsgChat *chat = createChat(data, rowid, identifier, QStringLiteral("SMS"));
    chat->account_login = QStringLiteral("E:");
    return chat;
}

_MsgChat *createIMessageChat(MsgData &data, qint64 rowid, const QString &identifier, const _MsgMessage *m)
{
    _MsgChat *chat = createChat(data, rowid, identifier, QStringLiteral("iMessage"));
    // An account_guid shaped like a uuid is kept; otherwise the account id is hashUUID of the
    // identifier's UTF-8 bytes.
    chat->account_id = isUuidShaped(m->account_guid) ? m->account_guid : hashUUID(identifier.toUtf8());
    chat->account_login = m->account;
    return chat;
}

bool isIMessage(const QString &service)
{
    // Any other service, including an empty one, falls to the SMS side in mergeMessages.
    return service.compare(QLatin1String("iMessage"), Qt::CaseInsensitive) == 0;
}


} // namespace

MessageRecycleDb::~MessageRecycleDb() = default;

void MessageRecycleDb::openCheck()
{
    if (handle)
        return;
    // When openIfMadeThrow returns true, the file is used as it stands and the schema below is not
    // run.
    if (openIfMadeThrow(m_path))
        return;
    const auto build = [this] {
        char *error = nullptr;
        // sqlite3_exec runs every statement of kSchema in one call; the message is copied before
        // sqlite3_free releases it, and a null message gives empty text.
        const int rc = sqlite3_exec(handle, kSchema, nullptr, nullptr, &error);
        const QString text = QString::fromUtf8(error ? error : "");
        sqlite3_free(error);
        if (rc != SQLITE_OK)
            throw Sqlite3Error(QStringLiteral("create MessageRecycleDb error. %1").arg(text),
                sqlite3_extended_errcode(handle));
    };
    // Made as every archive is: a failed making leaves nothing made, one that another opening
    // finished first is opened, its rows kept, and one that its place cannot make reads as empty.
    makeOrStandInThrow(m_path, build);
}

qint64 MessageRecycleDb::insertMessage(
    const _MsgMessage *message, const QString &chatIdentifier, const QString &handleAddress, qint64 srcRowid)
{
    Sqlite3Row row;
    // A guid not shaped like a uuid, the empty one included, is replaced by a fresh one, since the
    // column is unique and not null.
    row[QStringLiteral("guid")] = isUuidShaped(message->guid) ? message->guid : genUUID();
    // Empty text, subject and the other optional columns are left out of the row so they stay
    // NULL, which findMessage reads back as empty.
    if (!message->text.isEmpty())
        row[QStringLiteral("text")] = QString(message->text);
    row[QStringLiteral("replace")] = message->replace;
    if (!message->service_center.isEmpty())
        row[QStringLiteral("service_center")] = message->service_center;
    row[QStringLiteral("handle_id")] = qlonglong(message->handle_id);
    if (!message->subject.isEmpty())
        row[QStringLiteral("subject")] = message->subject;
    if (!message->country.isEmpty())
        row[QStringLiteral("country")] = message->country;
    if (!message->attributedBody.isEmpty())
        row[QStringLiteral("attributedBody")] = message->attributedBody;
    row[QStringLiteral("version")] = message->version;
    row[QStringLiteral("type")] = message->type;
    row[QStringLiteral("service")] = message->service;
    row[QStringLiteral("account")] = message->account;
    row[QStringLiteral("account_guid")] = message->account_guid;
    row[QStringLiteral("error")] = message->error;
    row[QStringLiteral("date")] = message->date;
    row[QStringLiteral("date_read")] = message->date_read;
    row[QStringLiteral("date_delivered")] = message->date_delivered;
    row[QStringLiteral("is_delivered")] = message->is_delivered;
    row[QStringLiteral("is_finished")] = message->is_finished;
    row[QStringLiteral("is_emote")] = message->is_emote;
    row[QStringLiteral("is_from_me")] = message->is_from_me;
    row[QStringLiteral("is_empty")] = message->is_empty;
    row[QStringLiteral("is_delayed")] = message->is_delayed;
    row[QStringLiteral("is_auto_reply")] = message->is_auto_reply;
    row[QStringLiteral("is_prepared")] = message->is_prepared;
    row[QStringLiteral("is_read")] = message->is_read;
    row[QStringLiteral("is_system_message")] = message->is_system_message;
    row[QStringLiteral("is_sent")] = message->is_sent;
    row[QStringLiteral("has_dd_results")] = message->has_dd_results;
    row[QStringLiteral("is_service_message")] = message->is_service_message;
    row[QStringLiteral("is_forward")] = message->is_forward;
    row[QStringLiteral("was_downgraded")] = message->was_downgraded;
    row[QStringLiteral("is_archive")] = message->is_archive;
    // The flag is derived from the message's attachment list, not copied from a stored field.
    row[QStringLiteral("cache_has_attachments")] = message->attachments().isEmpty() ? 0 : 1;
    row[QStringLiteral("cache_roomnames")] = message->cache_roomnames;
    row[QStringLiteral("was_data_detected")] = message->was_data_detected;
    row[QStringLiteral("was_deduplicated")] = message->was_deduplicated;
    row[QStringLiteral("chat_identifier")] = chatIdentifier;
    row[QStringLiteral("handle")] = handleAddress;
    // A source rowid of 0 or below leaves src_rowid NULL.
    if (srcRowid > 0)
        row[QStringLiteral("src_rowid")] = qlonglong(srcRowid);
    return insertSqlRow(row, QStringLiteral("message"), {});
}

qint64 MessageRecycleDb::findMessage(const _MsgMessage *message)
{
    openCheck();
    // A message can stand in the file more than once (a cell copied when a page was rebalanced,
    // the same row carved with two layouts), once with its text whole and once cut where its
    // overflow chain was lost, or once with its flags written over by a later cell: the same date
    // with one text the start of the other is the same message. A message without text must match its own
    // stored row, or every scan stores it again.
    Sqlite3Sql sql("select rowid, guid, text from message where guid=? or date=?");
    // Candidates are rows with the same guid or the same date; the first row in cursor order that
    // passes any test below is returned, even when a later row holds the guid.
    sql.addTextParam(message->guid);
    sql.addIntParam(message->date);
    Sqlite3Cursor cursor = queryThrow(sql);
    // A text cut short ends in kIncompleteMark; start drops that mark so the beginning that
    // remains can be compared.
    const QString mark = QString::fromUtf8(messagescan::kIncompleteMark);
    const auto start = [&](const QString &text) { return text.endsWith(mark) ? text.chopped(mark.size()) : text; };
    const QString text = message->text;
    while (cursor.moveNext()) {
        if (cursor.getText(1) == message->guid)
            return cursor.getInt64(0);
        const QString stored = cursor.getText(2);
        // Stored as NULL when empty.
        if (stored.isEmpty() || text.isEmpty()) {
            if (stored.isEmpty() && text.isEmpty())
                return cursor.getInt64(0);
            continue;
        }
        // With stored "Hello wo" plus the mark and incoming "Hello world", start(stored) is "Hello
        // wo" and the incoming text begins with it, so the row matches; the same holds the other
        // way round.
        if (stored == text || (stored.endsWith(mark) && text.startsWith(start(stored)))
            || (text.endsWith(mark) && stored.startsWith(start(text))))
            return cursor.getInt64(0);
    }
    // AUTOINCREMENT rowids start at 1, so 0 names no row and means not found.
    return 0;
}

QList<RecycleMsg> MessageRecycleDb::messages()
{
    openCheck();
    QList<RecycleMsg> out;
    // Rows flagged is_skip are not read.
    Sqlite3Cursor c = queryThrow("select * from message where is_skip=0");
    while (c.moveNext()) {
        RecycleMsg m;
        const qint64 r = c.getInt64("ROWID");
        m.rowid = kMessageBase - r;
        m.guid = c.getText("guid");
        m.text = c.getText("text");
        m.service_center = c.getText("service_center");
        m.subject = c.getText("subject");
        m.country = c.getText("country");
        m.service = c.getText("service");
        m.account = c.getText("account");
        m.account_guid = c.getText("account_guid");
        m.cache_roomnames = c.getText("cache_roomnames");
        m.attributedBody = c.getBlob("attributedBody");
        m.handle_id = c.getInt64("handle_id");
        m.replace = c.getInt("replace");
        m.version = c.getInt("version");
        m.type = c.getInt("type");
        m.error = c.getInt("error");
        m.date = c.getInt("date");
        m.date_read = c.getInt("date_read");
        m.date_delivered = c.getInt("date_delivered");
        m.is_delivered = c.getInt("is_delivered");
        m.is_finished = c.getInt("is_finished");
        m.is_emote = c.getInt("is_emote");
        m.is_from_me = c.getInt("is_from_me");
        m.is_empty = c.getInt("is_empty");
        m.is_delayed = c.getInt("is_delayed");
        m.is_auto_reply = c.getInt("is_auto_reply");
        m.is_prepared = c.getInt("is_prepared");
        m.is_read = c.getInt("is_read");
        m.is_system_message = c.getInt("is_system_message");
        m.is_sent = c.getInt("is_sent");
        m.has_dd_results = c.getInt("has_dd_results");
        m.is_service_message = c.getInt("is_service_message");
        m.is_forward = c.getInt("is_forward");
        m.was_downgraded = c.getInt("was_downgraded");
        m.is_archive = c.getInt("is_archive");
        m.cache_has_attachments = c.getInt("cache_has_attachments");
        m.was_data_detected = c.getInt("was_data_detected");
        m.was_deduplicated = c.getInt("was_deduplicated");
        // Recovered messages are shown marked.
        m._marked = true;
        m.chat_identifier = c.getText("chat_identifier");
        m.handle_address = c.getText("handle");
        m.src_rowid = c.getInt64("src_rowid");
        out.append(m);
    }
    return out;
}

void MessageRecycleDb::mergeMessages(MsgData &data, const QList<RecycleMsg> &list)
{
    __MsgData *p = data.p();
    QHash<QString, _MsgChat *> imessage;
    QHash<QString, _MsgChat *> sms;
    // Chats are indexed by identifier on two sides, iMessage and the rest, so an SMS and an
    // iMessage conversation with one identifier stay apart.
    for (_MsgChat *chat : data.chats())
        (isIMessage(chat->service_name) ? imessage : sms).insert(chat->chat_identifier, chat);

    for (const RecycleMsg &r : list) {
        // A message whose negative rowid is already in the container was merged before and is
        // passed over, so merging the same list twice adds nothing.
        if (p->messages.contains(r.rowid))
            continue;
        auto *m = new _MsgMessage;
        p->messages.insert(r.rowid, m);
        *m = r;
        // _src_rowid turns the negative id back into a positive number: rowid -2047483649 gives
        // 2047483649.
        m->_src_rowid = -m->rowid;

        QString c = r.chat_identifier;
        _MsgChat *chat = nullptr;
        if (c.isEmpty()) {
            // Without an identifier, the message joins an SMS chat named after its handle id, e.g.
            // handle_id 7 gives "unknown7", and a new chat takes its id from unknownChatId.
            c = QStringLiteral("unknown%1").arg(m->handle_id);
            chat = sms.value(c);
            if (!chat) {
                chat = createSMSChat(data, unknownChatId(p, m->handle_id), c);
                sms.insert(c, chat);
            }
            m->_chat = chat;
            chat->_last = qMax(chat->_last, m->date);
            // The message takes the chat's first handle, or null when the chat has none.
            m->_handle = chat->_handles.isEmpty() ? nullptr : chat->_handles.first();
        } else {
            // A named message goes to the side its service selects, and a chat is made there with
            // an id from namedChatId when the identifier is not yet known.
            if (!isIMessage(m->service)) {
                chat = sms.value(c);
                if (!chat) {
                    chat = createSMSChat(data, namedChatId(p, m->handle_id), c);
                    sms.insert(c, chat);
                }
            } else {
                chat = imessage.value(c);
                if (!chat) {
                    chat = createIMessageChat(data, namedChatId(p, m->handle_id), c, m);
                    imessage.insert(c, chat);
                }
            }
            m->_chat = chat;
            chat->_last = qMax(chat->_last, m->date);
            // With two or more handles, the message's handle_address picks one, or null when none
            // matches; a single handle is taken as is; with none, _handle is not set here.
            if (chat->_handles.size() >= 2)
                m->_handle = chat->_handles.value(r.handle_address);
            else if (chat->_handles.size() == 1)
                m->_handle = chat->_handles.first();
        }
        // A message already in the conversation under this guid, live or recovered, stays.
        if (!chat->_messages.contains(m->guid))
            chat->_messages.insert(m->guid, m);
    }
}

qint64 MessageRecycleDb::findHandle(const _MsgHandle *handle)
{
    openCheck();
    // id and service are unique together in the handle table, so at most one row matches; 0 means
    // none.
    Sqlite3Sql sql("select rowid from handle where id=? and service=?");
    sql.addTextParam(handle->id);
    sql.addTextParam(handle->service);
    Sqlite3Cursor cursor = queryThrow(sql);
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}

qint64 MessageRecycleDb::insertHandle(const _MsgHandle *handle, qint64 srcRowid)
{
    Sqlite3Row row;
    row[QStringLiteral("id")] = handle->id;
    row[QStringLiteral("country")] = handle->country;
    row[QStringLiteral("service")] = handle->service;
    row[QStringLiteral("uncanonicalized_id")] = handle->uncanonicalized_id;
    if (srcRowid > 0)
        row[QStringLiteral("src_rowid")] = qlonglong(srcRowid);
    return insertSqlRow(row, QStringLiteral("handle"), {});
}

QList<_MsgHandle> MessageRecycleDb::handles()
{
    openCheck();
    QList<_MsgHandle> out;
    Sqlite3Cursor c = queryThrow("select * from handle");
    while (c.moveNext()) {
        _MsgHandle h;
        // rowid here is the file's own row, whereas handleBySrcRowId fills rowid with the source
        // row id.
        h.rowid = c.getInt64("rowid");
        h.id = c.getText("id");
        h.service = c.getText("service");
        h.uncanonicalized_id = c.getText("uncanonicalized_id");
        out.append(h);
    }
    return out;
}

_MsgHandle MessageRecycleDb::handleBySrcRowId(qint64 srcRowid)
{
    openCheck();
    Sqlite3Sql sql("select * from handle where src_rowid=?");
    sql.addInt64Param(srcRowid);
    Sqlite3Cursor c = queryThrow(sql);
    _MsgHandle h;
    if (c.moveNext()) {
        // The handle takes the source rowid it was looked up by; no matching row gives a
        // default-constructed handle.
        h.rowid = c.getInt64("src_rowid");
        h.id = c.getText("id");
        h.service = c.getText("service");
        h.uncanonicalized_id = c.getText("uncanonicalized_id");
    }
    return h;
}

void MessageRecycleDb::updateMessageChat(
    const _MsgMessage *message, const QString &chatIdentifier, const QString &handleAddress)
{
    // A message with no stored copy is left alone; the lookup uses findMessage's guid, date and
    // text matching.
    const qint64 rowid = findMessage(message);
    if (!rowid)
        return;
    Sqlite3Sql sql("update message set chat_identifier=?, handle=? where rowid=?");
    sql.addTextParam(chatIdentifier);
    sql.addTextParam(handleAddress);
    sql.addInt64Param(rowid);
    executeThrow(sql);
}
