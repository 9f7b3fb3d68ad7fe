/*
 * Reads a Messages database folder into a MsgData container. openCheck opens chat.db once and
 * caches each table's CREATE statement under its name. chats adds chats, handles and the links
 * between them, keyed by rowid. messages calls openCheck and chats, then has the chatdb helpers
 * read one chat's messages and attachments, taking the date unit and item_type support from the
 * cached message-table SQL. Attachment names get a local path kept inside the home folder and a
 * name in the device layout.
 */
#include "MacMessagingDb.h"

#include "messages/ChatDbRows.h"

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
    // The cached SQL belongs to the opening just made, so it is rebuilt whenever the file is
    // opened again after close.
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
        // A chat already in the map keeps its object, so pointers that other records hold to it
        // stay valid across calls.
        const qint64 rowid = chatRows.getInt64("rowid");
        if (!d->chats.contains(rowid))
            d->chats.insert(rowid, chatdb::newChat(chatRows));
    }
    // Each join row carries chat_id plus every handle column, so a handle in several chats arrives
    // once per chat and is built only from its first row.
    Sqlite3Cursor joins = queryThrow(
        "select j.chat_id, h.* from chat_handle_join as j inner join handle as h on j.handle_id = h.rowid");
    while (joins.moveNext()) {
        const qint64 rowid = joins.getInt64("rowid");
        _MsgHandle *handle = d->handles.value(rowid);
        if (!handle) {
            handle = chatdb::newHandle(joins);
            d->handles.insert(rowid, handle);
        }
        // The handle is filed in its chat under its rowid as text, e.g. 42 as "42"; a chat_id
        // naming no loaded chat is passed over.
        if (_MsgChat *chat = d->chats.value(joins.getInt64("chat_id")))
            chat->_handles.insert(QString::number(rowid), handle);
    }
}

QString MacMessagingDb::attachmentLocalPath(const QString &filename)
{
    QString home = QDir::cleanPath(QDir::homePath());
    // The trailing slash keeps the prefix test below from accepting a sibling folder, such as
    // "/home/ab/x" against "/home/a".
    if (!home.endsWith(QLatin1Char('/')))
        home += QLatin1Char('/');
    QString path = filename;
    if (path.startsWith(QLatin1String("~/")))
        path.replace(0, 2, home);
    // The database is outside input: a path that names a file elsewhere is not followed.
    path = QDir::cleanPath(path);
    // After cleanPath, "~/../b/x" lies outside home and fails the prefix test; a path equal to
    // home itself is also refused.
    if (!path.startsWith(home) || path.size() == home.size())
        return QString();
    return path;
}

QString MacMessagingDb::deviceFilename(const QString &guid, const QString &filename)
{
    // For guid "AbCdEf" and name "/tmp/p.jpg" this gives
    // "~/Library/SMS/Attachments/ab/cd/AbCdEf/p.jpg".
    return QStringLiteral("~/Library/SMS/Attachments/%1/%2/%3/%4")
        .arg(guid.left(2).toLower(), guid.mid(2, 2).toLower(), guid, QFileInfo(filename).fileName());
}

void MacMessagingDb::messages(MsgData &data, qint64 chatId)
{
    openCheck();
    chats(data);
    __MsgData *d = data.p();
    // The whole database counts nanoseconds once its message table has the cloud columns, however
    // small a value is; C++ division truncates toward zero, as negative dates need.
    const QString messageSql = tableSql.value(QStringLiteral("message"));
    // With the cloud columns, a stored 700000000000000000 becomes 700000000 and -1500000000
    // becomes -1.
    const bool nanoseconds = messageSql.contains(QLatin1String("ck_record_id"), Qt::CaseInsensitive);
    chatdb::readMessages(*this, d, chatId, messageSql.contains(QLatin1String("item_type")),
        [nanoseconds](qint64 stored) { return int(nanoseconds ? stored / 1000000000LL : stored); });
    chatdb::readAttachments(*this, d, chatId, [](_MsgAttachment &attachment, bool made) {
        if (made && !attachment.filename.isEmpty()) {
            // The local path is taken before filename is replaced, because deviceFilename keeps
            // only the last component of the stored name.
            attachment._local_path = attachmentLocalPath(attachment.filename);
            attachment.filename = deviceFilename(attachment.guid, attachment.filename);
        }
    });
}
