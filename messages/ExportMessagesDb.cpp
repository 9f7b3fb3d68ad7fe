#include "ExportMessagesDb.h"

#include "foundation/ErrorText.h"
#include "foundation/StagedFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace {

// Conversations made up in memory by the recovery, for messages whose conversation is unknown.
constexpr qint64 kLowestKnownChat = -2047483646;

// The page cache of the archive's connection while a run writes, in KiB. Each message goes into
// indexes of random text keys (guid, duplicate key); with SQLite's default of 2 MB their pages
// leave the cache and come back for almost every message once the archive holds some 100,000,
// and a run's time grows faster than its size. Pages are allocated only as they are used.
constexpr int kWriteCacheKiB = 64 * 1024;

} // namespace

ExportMessagesDb::ExportMessagesDb(const QDir &folder, const _CountryInfo &country)
    : db(folder, country, true)
{
}

ExportMessagesDb::~ExportMessagesDb() = default;

void ExportMessagesDb::init()
{
    // The batch opens the archive: a lock met while it is opened refuses the change.
    db.beginEdit();
    QString error;
    if (db.exec(QStringLiteral("PRAGMA cache_size=-%1").arg(kWriteCacheKiB), error) != 0)
        qWarning() << "ExportMessagesDb::init, cache size" << error;
    m_guids.clear();
    m_hashes.clear();
    // Each key on its own, so that SQLite reads it from its index alone: a walk of the message rows
    // would read the whole table and, once the archive outgrows the page cache, push out the index
    // pages that the look-ups of every message then read back. The stored bytes, as the lookups
    // compare them: text that does not survive a trip through UTF-8 unchanged is bound as the
    // bytes it became.
    Sqlite3Cursor guids = db.queryThrow(QStringLiteral("select guid from message"));
    while (guids.moveNext())
        m_guids.insert(keyOf(guids.getBlob(0)));
    if (db.tableSql.value(QStringLiteral("message")).contains(QLatin1String("logic_hash"))) {
        Sqlite3Cursor hashes
            = db.queryThrow(QStringLiteral("select logic_hash from message where logic_hash is not null"));
        while (hashes.moveNext())
            m_hashes.insert(keyOf(hashes.getBlob(0)));
    }
}

quint64 ExportMessagesDb::keyOf(const QByteArray &bytes)
{
    // FNV-1a.
    quint64 key = 14695981039346656037ULL;
    for (const char c : bytes) {
        key ^= quint8(c);
        key *= 1099511628211ULL;
    }
    return key;
}

void ExportMessagesDb::uninit()
{
    db.endEdit(true);
    db.close();
}

qint64 ExportMessagesDb::handleRow(const _MsgHandle *handle, qint64 chatRow)
{
    if (!handle)
        return 0;
    qint64 row = db.findHandle(*handle);
    if (row == 0) {
        row = db.insertHandle(*handle);
        db.joinChatHandle(chatRow, row);
    } else if (!db.isHandleBelong2Chat(chatRow, row)) {
        db.joinChatHandle(chatRow, row);
    }
    return row;
}

void ExportMessagesDb::write(_MsgMessage &message)
{
    if (message.item_type != 0) {
        db.openCheck();
        if (!db.isItemTypeEnabled())
            return;
    }
    if (!message._chat) {
        qDebug() << "ExportMessagesDb::write, a message with an empty conversation is skipped";
        return;
    }
    if (message._chat->rowid < kLowestKnownChat) {
        qDebug() << "ExportMessagesDb::write, a message with an unknown conversation is skipped";
        return;
    }
    qint64 chatRow = db.findChat(message._chat->guid);
    if (chatRow == 0)
        chatRow = db.insertChatAndHandles(*message._chat);
    const qint64 sender = handleRow(message._handle, chatRow);
    const QString hash = message.logicalHash();
    const quint64 hashKey = keyOf(hash.toUtf8());
    const quint64 guidKey = keyOf(message.guid.toUtf8());
    qint64 messageRow = m_hashes.contains(hashKey) ? db.findMessageHash(message) : 0;
    if (messageRow == 0 && m_guids.contains(guidKey))
        messageRow = db.findMessage(message.guid);
    const bool stored = messageRow != 0;
    if (!stored) {
        const qint64 other = handleRow(message._other_handle, chatRow);
        messageRow = db.insertMessage(message, sender, other, hash);
        m_guids.insert(guidKey);
        m_hashes.insert(hashKey);
        db.joinChatMessage(chatRow, messageRow, qint64(message.date) * 1000000000LL);
        db.updateChatLastDate21(chatRow, message.date);
    }
    if (message._chat->isGroup() && message._handle)
        db.updateChatLastHandle(chatRow, message._handle->id);
    for (const _MsgAttachment *attachment : message.attachments()) {
        copyAttachmentThrow(*attachment);
        // A pair the archive holds is not joined anew: that would change nothing and still write,
        // since the join table's trigger updates the message row, so that importing messages the
        // archive holds already would rewrite pages all over its message table.
        qint64 attachmentRow = db.findAttachment(*attachment);
        if (attachmentRow == 0)
            attachmentRow = db.insertAttachment(*attachment);
        else if (stored && db.isAttaBelong2Message(messageRow, attachmentRow))
            continue;
        db.joinMessageAtta(messageRow, attachmentRow);
    }
}

void ExportMessagesDb::copyAttachmentThrow(const _MsgAttachment &attachment)
{
    const QFileInfo source(attachment._local_path);
    // Only a regular file is copied; a missing one leaves the rows without their file.
    if (attachment._local_path.isEmpty() || !source.isFile() || source.isSymLink())
        return;
    const QString target = db.attachmentLocalPath(attachment.filename);
    if (target.isEmpty())
        return;
    const QFileInfo targetInfo(target);
    if (targetInfo.exists() || targetInfo.isSymLink())
        return;
    if (!QDir().mkpath(targetInfo.absolutePath()))
        g_raise(QStringLiteral("can not create %1.").arg(targetInfo.absolutePath()));
    QFile in(source.absoluteFilePath());
    if (!in.open(QIODevice::ReadOnly))
        g_raise(QStringLiteral("can not open %1. %2").arg(in.fileName(), in.errorString()));
    // Through a temporary name, so that a copy cut short never passes for the file.
    StagedFile out(target);
    if (!out.open())
        g_raise(QStringLiteral("can not create %1. %2").arg(target, out.errorString()));
    char buffer[65536];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0)
            g_raise(QStringLiteral("read %1 failed. %2").arg(in.fileName(), in.errorString()));
        if (n == 0)
            break;
        if (out.write(buffer, n) != n)
            g_raise(QStringLiteral("write %1 failed. %2").arg(target, out.errorString()));
    }
    if (!out.commit())
        g_raise(QStringLiteral("write %1 failed. %2").arg(target, out.errorString()));
}
