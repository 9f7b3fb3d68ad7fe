/*
 * Opens a message archive kept as a device's sms.db under root/file-relay, brings a local
 * archive's schema up to date or makes a new one from a resource, reads its chats, handles,
 * messages and attachments into MsgData, and writes records back. Nearly every public method
 * starts with openCheck, which (re)opens the connection and refills tableSql with each table's
 * CREATE text; names() searches that text to decide which optional columns a copy has. Writers
 * build rows and queries as text and go through lookup and run, whose values boundSql binds. Dates
 * are read through dateRule and written as seconds or nanoseconds, depending on the copy's schema.
 */
#include "IOS6MessageDb.h"

#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "messages/ChatDbRows.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// Devices of iOS 11 and later count nanoseconds; anything above 10^17 cannot be seconds.
int dateRule(qint64 value)
{
    // Example: 600000000000000000 is above the limit and becomes 600000000 seconds; a seconds
    // value such as 600000000 passes unchanged.
    if (value > 100000000000000000LL)
        value /= 1000000000LL;
    return int(value);
}

// A device's triggers call these; here they do nothing, so that rows of a copy can be changed.
void noopFunction(sqlite3_context *context, int, sqlite3_value **)
{
    // Every registered trigger function answers 0. Without a function of that name, any statement
    // whose trigger calls it fails, including the deletes in openCheck and deleteMessage.
    sqlite3_result_int(context, 0);
}

} // namespace

// Only paths are derived here: file-relay under the root, sms.db below it, and recycle.db at the
// root. No database is opened until openCheck.
IOS6MessageDb::IOS6MessageDb(const QDir &root, const _CountryInfo &country, bool isLocalArchive)
    : rootDir(root)
    , fileRelayDir(QDir(root.absoluteFilePath(QStringLiteral("file-relay"))).absolutePath())
    , contactsDb(root, country)
    , recycle(root.absoluteFilePath(QStringLiteral("recycle.db")))
    , countryLib(QString())
    , defaultCountry(country)
    , dbPath(fileRelayDir.absoluteFilePath(QStringLiteral("var/mobile/Library/SMS/sms.db")))
    , isLocalArchive(isLocalArchive)
{
    // Only a local archive takes this setting; other copies keep the default.
    if (isLocalArchive)
        tellFailuresWithFile();
}

IOS6MessageDb::~IOS6MessageDb()
{
    // Closing releases the connection together with the statements it keeps.
    close();
}

void IOS6MessageDb::openCheck()
{
    // An open handle is reused unless reopenWanted asks for a fresh opening, in which case it is
    // closed and opened again below.
    if (handle) {
        // An opening kept as it is for another program's lock, opened again once the lock is
        // gone, makes the change it lacks; one whose path leads to another file now, or to none,
        // opens or makes what is there.
        if (!reopenWanted())
            return;
        close();
    }
    // When the file opens, only a local archive is upgraded; otherwise makeOrStandInThrow runs
    // createSchemaThrow for a new file.
    if (openIfMadeThrow(dbPath)) {
        if (isLocalArchive)
            upgradeThrow();
    } else {
        // As every archive of a local database: one that its place cannot make reads as empty, and
        // a change to it is refused saying why. The folders below the root are the archive's; the
        // root is not, and a root deleted meanwhile stays deleted.
        makeOrStandInThrow(
            dbPath, [this] { createSchemaThrow(); }, rootDir.absolutePath());
    }
    // Functions belong to one connection, so they are registered after every opening, before any
    // statement below can fire a trigger.
    sqlite3_create_function_v2(
        handle, "delete_attachment_path", 1, SQLITE_ANY, nullptr, noopFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(handle, "before_delete_attachment_path", 2, SQLITE_ANY, nullptr, noopFunction,
        nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(handle, "after_delete_message_plugin", 2, SQLITE_ANY, nullptr, noopFunction,
        nullptr, nullptr, nullptr);
    // Refilled only after the upgrade, so the CREATE text that names() searches already shows the
    // columns just added.
    tableSql.clear();
    {
        // The cursor lives only inside this block, so it is destroyed before the checks and
        // deletes that follow.
        Sqlite3Cursor tables = queryThrow("select * from sqlite_master where type='table'");
        while (tables.moveNext())
            tableSql.insert(tables.getText("name"), tables.getText("sql"));
    }
    try {
        // Any failure here closes the connection before rethrowing, so a later call opens and
        // checks again.
        requireTablesThrow(dbPath, tableSql.keys(), 6);
    } catch (...) {
        // Left open, the next call would take the file as checked.
        close();
        throw;
    }
    // Each of these tables is emptied on every opening when present; a copy lacking one simply
    // skips it.
    for (const char *table :
        { "sync_deleted_attachments", "sync_deleted_chats", "sync_deleted_messages", "deleted_messages" }) {
        if (tableSql.contains(QLatin1String(table)))
            executeThrow(QStringLiteral("delete from ") + QLatin1String(table));
    }
}

void IOS6MessageDb::createSchemaThrow()
{
    // The whole schema comes from a Qt resource and runs as one script through exec; a failure to
    // read it or to run it raises with the error text.
    QFile ddl(QStringLiteral(":res/localmsgdb_ddl.sql"));
    if (!ddl.open(QIODevice::ReadOnly))
        g_raise(QStringLiteral("read IOS6MessageDb ddl error. %1").arg(ddl.errorString()));
    QString error;
    if (exec(QString::fromUtf8(ddl.readAll()), error) != 0)
        g_raise(QStringLiteral("create IOS6MessageDb error. %1").arg(error));
}

void IOS6MessageDb::execThrow(int line, const QString &sql)
{
    // The line number goes only into the log next to the failing statement; the raised text names
    // the archive path and the error.
    QString error;
    if (exec(sql, error) != 0) {
        qWarning().noquote()
            << QStringLiteral("IOS6MessageDb upgrade, line %1: %2 [%3]").arg(line).arg(error, sql);
        g_raise(
            QStringLiteral("The message archive %1 could not be brought up to date: %2").arg(dbPath, error));
    }
}

// One change, which an archive that cannot take it now (its place, another program's lock) is read
// without: its rows read as they are, and the next opening tries again.
void IOS6MessageDb::upgradeThrow()
{
    // Each pair holds the column to look for and the statement that adds it; the defaults fill
    // existing rows, for example -1 for other_handle.
    static const char *const columns[][2] = {
        { "is_audio_message", "ALTER TABLE message ADD COLUMN is_audio_message INTEGER DEFAULT 0;" },
        { "is_played", "ALTER TABLE message ADD COLUMN is_played INTEGER DEFAULT 0;" },
        { "date_played", "ALTER TABLE message ADD COLUMN date_played INTEGER;" },
        { "item_type", "ALTER TABLE message ADD COLUMN item_type INTEGER DEFAULT 0;" },
        { "other_handle", "ALTER TABLE message ADD COLUMN other_handle INTEGER DEFAULT -1;" },
        { "group_title", "ALTER TABLE message ADD COLUMN group_title TEXT;" },
        { "group_action_type", "ALTER TABLE message ADD COLUMN group_action_type INTEGER DEFAULT 0;" },
        { "share_status", "ALTER TABLE message ADD COLUMN share_status INTEGER;" },
        { "share_direction", "ALTER TABLE message ADD COLUMN share_direction INTEGER;" },
        { "is_expirable", "ALTER TABLE message ADD COLUMN is_expirable INTEGER DEFAULT 0;" },
        { "expire_state", "ALTER TABLE message ADD COLUMN expire_state INTEGER DEFAULT 0;" },
        { "message_action_type", "ALTER TABLE message ADD COLUMN message_action_type INTEGER DEFAULT 0;" },
    };
    QList<QPair<int, QString>> missing;
    // The first lambda works out what is missing and returns whether anything is; the second runs
    // exactly the statements that the last test collected, in order.
    changeOrKeepThrow(
        [&] {
            // Cleared first, so that a repeated test does not add the same statement twice.
            missing.clear();
            if (!tbInfo(QStringLiteral("chat")).contains(QStringLiteral("group_id")))
                missing.append({ __LINE__, QStringLiteral("ALTER TABLE chat ADD COLUMN group_id TEXT;") });
            const QHash<QString, _SqliteCol> message = tbInfo(QStringLiteral("message"));
            for (const auto &column : columns) {
                if (!message.contains(QLatin1String(column[0])))
                    missing.append({ __LINE__, QLatin1String(column[1]) });
            }
            // The column is added before its index, because the index cannot be made on a column
            // that is not there yet.
            if (!message.contains(QStringLiteral("logic_hash"))) {
                missing.append(
                    { __LINE__, QStringLiteral("ALTER TABLE message ADD COLUMN logic_hash TEXT;") });
                missing.append({ __LINE__,
                    QStringLiteral("CREATE INDEX message_idx_logic_hash ON message(logic_hash);") });
            }
            return !missing.isEmpty();
        },
        [&] {
            for (const auto &statement : missing)
                execThrow(statement.first, statement.second);
        });
}

// This is a substring search in the table's CREATE text, not a lookup of a column list; an unknown
// table gives empty text and therefore false.
bool IOS6MessageDb::names(const QString &table, const QString &column, Qt::CaseSensitivity cs) const
{
    return tableSql.value(table).contains(column, cs);
}

bool IOS6MessageDb::isItemTypeEnabled() const
{
    return names(QStringLiteral("message"), QStringLiteral("item_type"));
}

// Example: "~/Library/SMS/Attachments/ab/x.jpg" becomes
// "var/mobile/Library/SMS/Attachments/ab/x.jpg". An empty result means there is no local path for
// the file.
QString IOS6MessageDb::attachmentRelativePath(const QString &filename)
{
    QString path = filename;
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.startsWith(QLatin1String("~/")))
        path.replace(0, 2, QStringLiteral("var/mobile/"));
    // Each name on the way loses what file systems refuse; the folders stay apart.
    QStringList names = path.split(QLatin1Char('/'));
    for (QString &name : names)
        name = g_stripRefusedChars(name);
    const QString clean = names.join(QLatin1Char('/'));
    // Example: "//x" loses one slash above and then rejoins as "/x", which is refused here because
    // it would lead out of the folder.
    if (clean.isEmpty() || clean.startsWith(QLatin1Char('/')))
        return QString();
    const QStringList parts = clean.split(QLatin1Char('/'));
    // Any ".." part is refused, so the result always stays below fileRelayDir.
    if (parts.contains(QStringLiteral("..")))
        return QString();
    return clean;
}

QString IOS6MessageDb::attachmentLocalPath(const QString &filename) const
{
    const QString relative = attachmentRelativePath(filename);
    return relative.isEmpty() ? QString() : fileRelayDir.absoluteFilePath(relative);
}

bool IOS6MessageDb::hasOwnLast() const
{
    // The type is part of the searched text, so only a column declared as "_last INTEGER" counts.
    return names(QStringLiteral("chat"), QStringLiteral("_last INTEGER"), Qt::CaseInsensitive);
}

void IOS6MessageDb::chats(MsgData &data)
{
    readChats(data, true);
}

void IOS6MessageDb::readChats(MsgData &data, bool withLast)
{
    // Failing contacts do not stop the reading: the error text is kept in
    // contactsDb.leftOut.names, and handles are simply left without names.
    openCheck();
    try {
        contactsDb.openCheck();
    } catch (const std::exception &e) {
        qWarning() << "IOS6MessageDb::chats, IOSContactsMemDb error." << e.what();
        contactsDb.leftOut.names = g_errorText(e);
    }
    __MsgData *d = data.p();
    Sqlite3Cursor chatRows = queryThrow("select * from chat");
    while (chatRows.moveNext()) {
        const qint64 rowid = chatRows.getInt64("rowid");
        // Chats that data already holds are kept as they are, so a second reading adds only new
        // rows.
        if (d->chats.contains(rowid))
            continue;
        _MsgChat *chat = chatdb::newChat(chatRows);
        d->chats.insert(rowid, chat);
    }
    // Newest dates are worked out from the messages only when the caller wants them and the chat
    // table has no _last column of its own.
    if (withLast && !hasOwnLast())
        chatdb::readNewestDates(*this, d, dateRule);
    Sqlite3Cursor joins = queryThrow(
        "select j.chat_id, h.* from chat_handle_join as j inner join handle as h on j.handle_id = h.rowid");
    while (joins.moveNext()) {
        const qint64 rowid = joins.getInt64("rowid");
        _MsgHandle *handle = d->handles.value(rowid);
        // Handles are shared by rowid across chats; only a handle seen for the first time has its
        // number formatted and its contact looked up.
        if (!handle) {
            handle = chatdb::newHandle(joins);
            d->handles.insert(rowid, handle);
            if (!handle->country.isEmpty()) {
                handle->id = countryLib.infoByCode(handle->country, nullptr).formatNumber(handle->id);
            } else {
                // A handle without a country takes the default country's code in lower case, and
                // its number is formatted by that country.
                handle->country = defaultCountry.countryCode.toLower();
                handle->id = defaultCountry.formatNumber(handle->id);
            }
            if (contactsDb.handle) {
                try {
                    const _IOSContactPhoneInfo info = contactsDb.contactInfoByNumber(handle->id);
                    handle->_ct_name = info.displayName();
                    handle->_photo = info.photo;
                } catch (const std::exception &e) {
                    qWarning() << "IOS6MessageDb::chats, IOSContactsMemDb error." << e.what();
                }
            }
        }
        // A join row pointing to a chat that was not read is skipped; the handle is filed under
        // its rowid written as text.
        _MsgChat *chat = d->chats.value(joins.getInt64("chat_id"));
        if (chat)
            chat->_handles.insert(QString::number(rowid), handle);
    }
}

void IOS6MessageDb::messages(MsgData &data, qint64 chatId)
{
    openCheck();
    // Reading every conversation finds each one's newest date among its rows; the query that
    // would find it apart visits the messages in conversation order, all over the file.
    const bool lastFromRows = chatId <= 0 && !hasOwnLast();
    // When the newest dates will come from the message rows, readChats is told not to work them
    // out a second time.
    readChats(data, !lastFromRows);
    __MsgData *d = data.p();
    chatdb::readMessages(*this, d, chatId, isItemTypeEnabled(), dateRule, lastFromRows);
    // Only an attachment with a filename gets a local path; attachmentLocalPath may still leave it
    // empty.
    chatdb::readAttachments(*this, d, chatId, [this](_MsgAttachment &attachment, bool) {
        if (!attachment.filename.isEmpty())
            attachment._local_path = attachmentLocalPath(attachment.filename);
    });
}

qint64 IOS6MessageDb::total()
{
    openCheck();
    QString sql = QStringLiteral(
        "select count(*) from chat_message_join as j inner join message as m on j.message_id = m.rowid");
    // When the column exists, rows with item_type 4 are not counted. The condition is added to the
    // join's ON clause, which for an inner join filters the same rows.
    if (names(QStringLiteral("message"), QStringLiteral("item_type")))
        sql += QStringLiteral(" and m.item_type <> 4");
    Sqlite3Cursor cursor = queryThrow(sql);
    // Returns 0 when the query gives no row.
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}

// --- writing ---

namespace {

// Text and bytes keep their kind; every other value is written as an integer.
Sqlite3Sql boundSql(const QString &text, const QVector<QVariant> &params)
{
    Sqlite3Sql sql(text);
    for (const QVariant &value : params) {
        switch (value.userType()) {
        case QMetaType::QString:
            sql.addTextParam(value.toString());
            break;
        case QMetaType::QByteArray:
            sql.addBlobParam(value.toByteArray());
            break;
        default:
            // An invalid QVariant also lands here and binds 0, not NULL; a bool true binds 1.
            sql.addInt64Param(value.toLongLong());
        }
    }
    return sql;
}

} // namespace

// Both go through the connection's own statements, which it keeps per text for the one-record-at-
// a-time loops of the writers and finalizes when it closes.
qint64 IOS6MessageDb::lookup(const QString &sql, const QVector<QVariant> &params)
{
    openCheck();
    Sqlite3Cursor cursor = queryThrow(boundSql(sql, params));
    // Gives the first column of the first row, or 0 when there is none; the find methods return
    // this 0 as not found.
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}

void IOS6MessageDb::run(const QString &sql, const QVector<QVariant> &params)
{
    openCheck();
    executeThrow(boundSql(sql, params));
}

qint64 IOS6MessageDb::insertRow(const QString &table, const QVector<QPair<QString, QVariant>> &row)
{
    QStringList columns;
    QVector<QVariant> values;
    for (const auto &cell : row) {
        columns << cell.first;
        values << cell.second;
    }
    // Example: three columns give "?,?,?,", which is chopped to "?,?,?". Table and column names
    // are put into the text, while the values are bound.
    const QString marks = QStringLiteral("?,").repeated(columns.size()).chopped(1);
    run(QStringLiteral("insert into %1 (%2) values (%3)").arg(table, columns.join(QLatin1Char(',')), marks),
        values);
    // Read straight after the insert on the same connection, so it is the rowid of this row.
    return lastInsertId();
}

qint64 IOS6MessageDb::findChat(const QString &guid)
{
    return lookup(QStringLiteral("select rowid from chat where guid=?"), { guid });
}

qint64 IOS6MessageDb::findHandle(const _MsgHandle &h)
{
    return lookup(QStringLiteral("select rowid from handle where id=? and service=?"), { h.id, h.service });
}

qint64 IOS6MessageDb::findMessage(const QString &guid)
{
    return lookup(QStringLiteral("select rowid from message where guid=?"), { guid });
}

qint64 IOS6MessageDb::findMessageHash(const _MsgMessage &message)
{
    openCheck();
    // A copy without logic_hash cannot match by hash at all, so 0 (not found) is returned.
    // openCheck runs first because names relies on the tableSql that the opening fills.
    if (!names(QStringLiteral("message"), QStringLiteral("logic_hash")))
        return 0;
    return lookup(QStringLiteral("select rowid from message where logic_hash=?"), { message.logicalHash() });
}

qint64 IOS6MessageDb::findAttachment(const _MsgAttachment &attachment)
{
    return lookup(QStringLiteral("select rowid from attachment where guid=?"), { attachment.guid });
}

bool IOS6MessageDb::isHandleBelong2Chat(qint64 chat, qint64 handle)
{
    // The query yields 1 when the join row exists, and lookup yields 0 when it does not.
    return lookup(QStringLiteral("select 1 from chat_handle_join where chat_id=? and handle_id=?"),
               { chat, handle })
        != 0;
}

bool IOS6MessageDb::isAttaBelong2Message(qint64 message, qint64 attachment)
{
    return lookup(
               QStringLiteral("select 1 from message_attachment_join where message_id=? and attachment_id=?"),
               { message, attachment })
        != 0;
}

qint64 IOS6MessageDb::insertChatAndHandles(const _MsgChat &chat)
{
    openCheck();
    const QString table = QStringLiteral("chat");
    QVector<QPair<QString, QVariant>> row;
    row.append({ "guid", chat.guid });
    row.append({ "style", chat.style });
    row.append({ "state", chat.state });
    if (!chat.account_id.isEmpty())
        row.append({ "account_id", chat.account_id });
    row.append({ "chat_identifier", chat.chat_identifier });
    row.append({ "service_name", chat.service_name });
    if (!chat.room_name.isEmpty())
        row.append({ "room_name", chat.room_name });
    row.append({ "account_login", chat.account_login });
    row.append({ "is_archived", chat.is_archived });
    if (names(table, QStringLiteral("display_name")))
        row.append({ "display_name", chat.display_name });
    // A chat without a group_id gets one hashed from its guid, so the same chat always gets the
    // same value; it is written both to group_id and to original_group_id.
    const QString groupId = chat.group_id.isEmpty() ? hashUUID(chat.guid.toUtf8()) : chat.group_id;
    if (names(table, QStringLiteral("group_id")))
        row.append({ "group_id", groupId });
    // last_addressed_handle is written only for chats whose own group_id was empty.
    if (names(table, QStringLiteral("last_addressed_handle")) && chat.group_id.isEmpty())
        row.append({ "last_addressed_handle", chat.chat_identifier });
    if (names(table, QStringLiteral("is_filtered")))
        row.append({ "is_filtered", 1 });
    if (names(table, QStringLiteral("successful_query")))
        row.append({ "successful_query", 0 });
    if (names(table, QStringLiteral("original_group_id")))
        row.append({ "original_group_id", groupId });
    const qint64 chatRow = insertRow(table, row);
    // Null entries are skipped. A handle already present (same id and service) is reused;
    // otherwise it is inserted first, and then joined to the chat.
    for (const _MsgHandle *h : chat._handles) {
        if (!h)
            continue;
        qint64 handleRow = findHandle(*h);
        if (handleRow == 0)
            handleRow = insertHandle(*h);
        joinChatHandle(chatRow, handleRow);
    }
    return chatRow;
}

qint64 IOS6MessageDb::insertHandle(const _MsgHandle &h)
{
    openCheck();
    const QString table = QStringLiteral("handle");
    QVector<QPair<QString, QVariant>> row;
    row.append({ "id", h.id });
    row.append({ "service", h.service });
    if (!h.country.isEmpty())
        row.append({ "country", h.country });
    if (!h.uncanonicalized_id.isEmpty())
        row.append({ "uncanonicalized_id", h.uncanonicalized_id });
    // Matched together with the declared type, ignoring case, because names() searches the CREATE
    // text.
    if (names(table, QStringLiteral("_ct_name TEXT"), Qt::CaseInsensitive))
        row.append({ "_ct_name", h._ct_name });
    if (names(table, QStringLiteral("_photo BLOB"), Qt::CaseInsensitive))
        row.append({ "_photo", h._photo });
    return insertRow(table, row);
}

qint64 IOS6MessageDb::insertAttachment(const _MsgAttachment &a)
{
    openCheck();
    const QString table = QStringLiteral("attachment");
    QVector<QPair<QString, QVariant>> row;
    row.append({ "guid", a.guid });
    row.append({ "created_date", a.created_date });
    row.append({ "start_date", a.start_date });
    row.append({ "filename", a.filename });
    row.append({ "uti", a.uti });
    row.append({ "mime_type", a.mime_type });
    row.append({ "transfer_state", a.transfer_state });
    row.append({ "is_outgoing", a.is_outgoing });
    if (names(table, QStringLiteral("user_info")) && !a.user_info.isEmpty())
        row.append({ "user_info", a.user_info });
    // Taken from the local path's file name, so an attachment without a local path writes an empty
    // name.
    if (names(table, QStringLiteral("transfer_name")))
        row.append({ "transfer_name", QFileInfo(a._local_path).fileName() });
    if (names(table, QStringLiteral("total_bytes")))
        row.append({ "total_bytes", a.total_bytes });
    if (names(table, QStringLiteral("original_guid")))
        row.append({ "original_guid", a.guid });
    return insertRow(table, row);
}

qint64 IOS6MessageDb::insertMessage(
    const _MsgMessage &m, qint64 handleRow, qint64 otherHandle, const QString &logicHash)
{
    openCheck();
    const QString table = QStringLiteral("message");
    QVector<QPair<QString, QVariant>> row;
    row.append({ "guid", m.guid });
    // Made a QString so that boundSql binds it as text.
    row.append({ "text", QString(m.text) });
    row.append({ "replace", m.replace });
    if (!m.service_center.isEmpty())
        row.append({ "service_center", m.service_center });
    row.append({ "handle_id", handleRow });
    if (!m.subject.isEmpty())
        row.append({ "subject", m.subject });
    if (!m.country.isEmpty())
        row.append({ "country", m.country });
    // The attributed body is stored only for a message that has attachments.
    if (!m.attributedBody.isEmpty() && !m.attachments().isEmpty())
        row.append({ "attributedBody", m.attributedBody });
    row.append({ "version", m.version });
    row.append({ "type", m.type });
    row.append({ "service", m.service });
    row.append({ "account", m.account });
    row.append({ "account_guid", m.account_guid });
    row.append({ "error", m.error });
    // A ck_record_id column is taken to mean a nanosecond schema. Example: 600000000 seconds is
    // written as 600000000000000000, which dateRule later reads back as 600000000.
    const bool nanoseconds = names(table, QStringLiteral("ck_record_id"), Qt::CaseInsensitive);
    auto date = [nanoseconds](int seconds) -> QVariant {
        return nanoseconds ? qint64(seconds) * 1000000000LL : qint64(seconds);
    };
    row.append({ "date", date(m.date) });
    row.append({ "date_read", date(m.date_read) });
    row.append({ "date_delivered", date(m.date_delivered) });
    const QPair<const char *, int> flags[] = { { "is_delivered", m.is_delivered },
        { "is_finished", m.is_finished }, { "is_emote", m.is_emote }, { "is_from_me", m.is_from_me },
        { "is_empty", m.is_empty }, { "is_delayed", m.is_delayed }, { "is_auto_reply", m.is_auto_reply },
        { "is_prepared", m.is_prepared }, { "is_read", m.is_read },
        { "is_system_message", m.is_system_message }, { "is_sent", m.is_sent },
        { "has_dd_results", m.has_dd_results }, { "is_service_message", m.is_service_message },
        { "is_forward", m.is_forward }, { "was_downgraded", m.was_downgraded },
        { "is_archive", m.is_archive }, { "cache_has_attachments", m.cache_has_attachments } };
    // The flags are plain ints and therefore bind as integers.
    for (const auto &flag : flags)
        row.append({ QLatin1String(flag.first), flag.second });
    row.append({ "cache_roomnames", m.cache_roomnames });
    row.append({ "was_data_detected", m.was_data_detected });
    row.append({ "was_deduplicated", m.was_deduplicated });
    // Optional columns are added only when the schema has them, so the same code writes to older
    // and newer copies.
    auto optional = [&](const char *column, const QVariant &value) {
        if (names(table, QLatin1String(column)))
            row.append({ QLatin1String(column), value });
    };
    optional("is_audio_message", m.is_audio_message);
    optional("is_played", m.is_played);
    optional("date_played", m.date_played);
    optional("item_type", m.item_type);
    // Without a positive other handle, the column is left to its default, which is -1 in an
    // upgraded copy.
    if (otherHandle > 0)
        optional("other_handle", otherHandle);
    if (!m.group_title.isEmpty())
        optional("group_title", m.group_title);
    optional("group_action_type", m.group_action_type);
    optional("share_status", m.share_status);
    optional("share_direction", m.share_direction);
    optional("is_expirable", m.is_expirable);
    optional("expire_state", m.expire_state);
    optional("message_action_type", m.message_action_type);
    // The caller's hash is used when it gives one; otherwise it is computed from the message.
    optional("logic_hash", logicHash.isEmpty() ? m.logicalHash() : logicHash);
    return insertRow(table, row);
}

void IOS6MessageDb::joinChatHandle(qint64 chat, qint64 handleRow)
{
    // "replace into" keeps a single join row for each pair, so repeated joins add nothing.
    run(QStringLiteral("replace into chat_handle_join(chat_id,handle_id) values(?,?)"), { chat, handleRow });
}

void IOS6MessageDb::joinChatMessage(qint64 chat, qint64 message, qint64 dateNanoseconds)
{
    openCheck();
    // message_date is written only to copies whose join table has that column; the caller passes
    // it in nanoseconds.
    if (names(QStringLiteral("chat_message_join"), QStringLiteral("message_date")))
        run(QStringLiteral("replace into chat_message_join(chat_id,message_id,message_date) values(?,?,?)"),
            { chat, message, dateNanoseconds });
    else
        run(QStringLiteral("replace into chat_message_join(chat_id,message_id) values(?,?)"),
            { chat, message });
}

void IOS6MessageDb::joinMessageAtta(qint64 message, qint64 attachment)
{
    run(QStringLiteral("replace into message_attachment_join(message_id,attachment_id) values(?,?)"),
        { message, attachment });
}

void IOS6MessageDb::updateChatLastHandle(qint64 chat, const QString &handleId)
{
    run(QStringLiteral("update chat set last_addressed_handle=? where rowid=?"), { handleId, chat });
}

void IOS6MessageDb::updateChatLastDate21(qint64 chat, int date)
{
    openCheck();
    // Copies without a _last column are not changed.
    if (!hasOwnLast())
        return;
    // The date only moves forward: with _last at 500, a date of 400 leaves the row as it is.
    run(QStringLiteral("update chat set _last=? where rowid=? and _last < ?"), { date, chat, date });
}

void IOS6MessageDb::deleteMessage(const _MsgMessage *message)
{
    openCheck();
    const qint64 row = message->rowid;
    run(QStringLiteral("DELETE FROM message WHERE rowid=?"), { row });
    // The message's join rows are removed before the chat check below; otherwise its own join row
    // would keep the chat alive.
    run(QStringLiteral("DELETE FROM chat_message_join where message_id=?"), { row });
    run(QStringLiteral("DELETE FROM message_attachment_join where message_id=?"), { row });
    if (message->_chat) {
        const qint64 chat = message->_chat->rowid;
        // The chat itself is deleted only once no message is joined to it; a message without _chat
        // leaves every chat in place.
        run(QStringLiteral("DELETE FROM chat WHERE rowid=? and (SELECT 1 from chat_message_join WHERE "
                           "chat_id=? LIMIT 1) IS NULL"),
            { chat, chat });
    }
}
