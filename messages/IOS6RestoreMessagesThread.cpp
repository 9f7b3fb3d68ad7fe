/*
 * Builds a replacement message database for a device from the device's own rows plus the chosen
 * messages. `run` copies the device database through SQLite's online backup and closes the device
 * connection. `runThrow` then empties the copy's message tables and refills chats, handles,
 * chat-handle joins and attachments from the device. It merges the device's messages and the
 * chosen ones in one sorted pass and renumbers the message ids other tables hold. Its result is
 * `restoreItems`: the copy, an empty companion file and each attachment's local file. On failure
 * or cancel the copy and its companions are removed.
 */
#include "IOS6RestoreMessagesThread.h"

#include "foundation/DbCompanions.h"
#include "foundation/ErrorText.h"
#include "foundation/Utf8Mac.h"
#include "messages/IOS6MessageDb.h"
#include "shell/ProgressForm.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// Devices of iOS 11 and later count nanoseconds; anything above 10^17 cannot be seconds.
int secondsOf(qint64 value)
{
    // For example, 600000000000000000 becomes 600000000, while 600000000 stays as it is.
    if (value > 100000000000000000LL)
        value /= 1000000000LL;
    return int(value);
}

// A copy through SQLite's online backup: rows the source still holds only in its "-wal" are part
// of what the connection reads, so they are part of the copy, which a file copy would lose.
void backupDatabase(sqlite3 *source, const QString &target)
{
    sqlite3 *dest = nullptr;
    int rc = sqlite3_open_v2(target.toUtf8().constData(), &dest,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup *backup = sqlite3_backup_init(dest, "main", source, "main");
        if (backup) {
            // A step of -1 copies every page in one call.
            sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        }
        // Both a failed backup step and a failed `sqlite3_backup_init` leave their error code on
        // the destination connection, so this single read covers every stage.
        rc = sqlite3_errcode(dest);
    }
    // Runs on every path, including a failed open.
    sqlite3_close(dest);
    if (rc != SQLITE_OK)
        g_raise(QStringLiteral("copy database to %1 failed.").arg(target));
}

// The tables that name message rows by id apart from the join tables the merge refills.
QStringList messageIdTables(IOS6MessageDb &db)
{
    static const QSet<QString> refilled = { QStringLiteral("chat_message_join"),
        QStringLiteral("message_attachment_join"), QStringLiteral("chat_handle_join") };
    QStringList tables;
    for (auto it = db.tableSql.cbegin(); it != db.tableSql.cend(); ++it) {
        const QString name = it.key();
        // Internal `sqlite_` tables are skipped, and the refilled join tables are matched in
        // lowercase.
        if (name.startsWith(QLatin1String("sqlite_")) || refilled.contains(name.toLower()))
            continue;
        const QList<_SqliteCol> cols = db.tbCols(name);
        if (std::any_of(cols.cbegin(), cols.cend(), [](const _SqliteCol &c) {
                return c.name.compare(QLatin1String("message_id"), Qt::CaseInsensitive) == 0;
            }))
            tables << name;
    }
    return tables;
}

QString quoted(const QString &name)
{
    // For example, my"t becomes "my""t".
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\""))
        + QLatin1Char('"');
}

// Gives the rows of the other tables that name a message the message's new id; rows of messages
// that are gone go too. Negated first, so that no row meets another's old id on the way.
void renumberMessageIds(IOS6MessageDb &db, const QHash<qint64, qint64> &renumbered)
{
    const QStringList tables = messageIdTables(db);
    if (tables.isEmpty())
        return;
    db.executeThrow(
        "create temp table if not exists tr_message_ids(old_id integer primary key, new_id integer)");
    db.executeThrow("delete from temp.tr_message_ids");
    // The old-to-new map goes into a temporary table so each table can be rewritten with one
    // subquery.
    for (auto it = renumbered.cbegin(); it != renumbered.cend(); ++it) {
        Sqlite3Sql insert("insert into temp.tr_message_ids(old_id,new_id) values(?,?)");
        insert.addInt64Param(it.key());
        insert.addInt64Param(it.value());
        db.executeThrow(insert);
    }
    for (const QString &table : tables) {
        const QString t = quoted(table);
        // A row whose `message_id` has no entry in the map names a message that was not carried
        // over, so the row is dropped.
        db.executeThrow(QStringLiteral("delete from %1 where message_id not in (select old_id from "
                                       "temp.tr_message_ids)")
                            .arg(t));
        // For example, with 5→7 and 7→9, row 5 becomes -7 and row 7 becomes -9, and the next
        // statement flips them to 7 and 9.
        db.executeThrow(
            QStringLiteral("update %1 set message_id=-(select new_id from temp.tr_message_ids where "
                           "old_id=%1.message_id)")
                .arg(t));
        db.executeThrow(QStringLiteral("update %1 set message_id=-message_id").arg(t));
    }
    db.executeThrow("drop table temp.tr_message_ids");
}

} // namespace

// Two unmarked entries with known source ids order by row id when they lie within 20 ids and 120
// seconds of each other; otherwise they order by date. For example, ids 100 and 110 with dates 100
// seconds apart order by id.
bool compareInsertDataLess(const _MsgInsertData &a, const _MsgInsertData &b)
{
    bool tie;
    if (a.rowid > 0 && b.rowid > 0 && !a.marked && !b.marked && qAbs(a.rowid - b.rowid) <= 20
        && qAbs(qint64(a.date) - qint64(b.date)) <= 120) {
        if (a.rowid != b.rowid)
            return a.rowid < b.rowid;
        tie = true;
    } else {
        if (a.date != b.date)
            return a.date < b.date;
        tie = true;
    }
    // On equal keys only an existing device row comes before a chosen message.
    return tie && a.existing && !b.existing;
}

// Only the form's address is kept, so the form must outlive the thread.
IOS6RestoreMessagesThread::IOS6RestoreMessagesThread(const _CountryInfo &country,
    const QList<_MsgMessage *> &messages, IOS6MessageDb *deviceDb, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , country(country)
    , chosenMessages(messages)
    , deviceDb(deviceDb)
    , form(&form)
{
}

IOS6RestoreMessagesThread::~IOS6RestoreMessagesThread() = default;

// Cuts the name at its first "Library/" and requires the SMS attachment folder. For example,
// "~/Library/SMS/Attachments/ab/x.jpg" gives "Library/SMS/Attachments/ab/x.jpg". A name with an
// empty, "." or ".." segment (a double slash, for one) gives an empty path.
QString IOS6RestoreMessagesThread::attachmentBackupPath(const QString &filename)
{
    const int at = filename.indexOf(QLatin1String("Library/"));
    if (at < 0)
        return QString();
    const QString relative = filename.mid(at);
    if (!relative.startsWith(QLatin1String("Library/SMS/Attachments/")))
        return QString();
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
    }
    return utf8mac_to(relative);
}

void IOS6RestoreMessagesThread::run()
{
    form->invokeUpdateProgress(tr("IDS_MERGING_IOS6_MESSAGES"), 0, QString());
    unknownChatCount = 0;
    acceptedCount = 0;
    restoreItems.clear();

    // The copy sits beside the database, named after it with the current second count appended.
    const QString copyPath = deviceDb->dbPath + QString::number(QDateTime::currentSecsSinceEpoch());
    try {
        deviceDb->openCheck();
        QFile::remove(copyPath);
        // The backup reads through the open connection, so rows still held only in the "-wal" are
        // part of the copy.
        backupDatabase(deviceDb->handle, copyPath);
    } catch (const std::exception &) {
        QFile::remove(copyPath);
        form->invokeErrorOccurred(tr("copy database to %1 failed.").arg(copyPath));
        return;
    }
    deviceDb->close();

    try {
        runThrow(copyPath);
        form->invokeSucceed(QString());
    } catch (int) {
        restoreItems.clear();
        discardCopy(copyPath);
    } catch (const std::exception &e) {
        restoreItems.clear();
        discardCopy(copyPath);
        form->invokeErrorOccurred(g_errorText(e));
    }
}

void IOS6RestoreMessagesThread::discardCopy(const QString &copyPath)
{
    // Removes the copy together with its companion files, then the ".empty" marker made at the end
    // of `runThrow`.
    DbCompanions::removeWithDatabase(copyPath);
    QFile::remove(copyPath + QLatin1String(".empty"));
}

void IOS6RestoreMessagesThread::runThrow(const QString &copyPath)
{
    // The copy's connection ends with this object: its statements are finalized first, so that
    // closing moves everything out of the copy's "-wal".
    auto copyDb = std::make_unique<IOS6MessageDb>(deviceDb->rootDir, country, false);
    IOS6MessageDb &copy = *copyDb;
    copy.setIOSDbPath(copyPath);
    // Runs on every exit, a throw included: it rolls back any open edit, then destroys the
    // database object. After the reset near the end it does nothing.
    struct Closer {
        std::unique_ptr<IOS6MessageDb> &db;
        ~Closer()
        {
            if (!db)
                return;
            db->rollbackQuietly();
            db.reset();
        }
    } closer { copyDb };

    copy.openCheck();
    // This runs before `beginEdit` because VACUUM cannot run inside a transaction. Resetting the
    // sequences makes new rows number from 1.
    for (const char *sql : { "delete from attachment", "delete from chat", "delete from handle",
             "delete from message", "delete from message_attachment_join", "delete from chat_message_join",
             "delete from chat_handle_join",
             "update sqlite_sequence set seq=0 where name in ('handle', 'chat', 'message', 'attachment')",
             "vacuum" })
        copy.executeThrow(sql);

    copy.beginEdit();

    const QList<_SqliteCol> chatCols = copy.tbCols(QStringLiteral("chat"));
    const bool hasProperties = std::any_of(chatCols.cbegin(), chatCols.cend(), [](const _SqliteCol &c) {
        return c.name.compare(QLatin1String("properties"), Qt::CaseInsensitive) == 0;
    });
    for (Sqlite3Row row : deviceDb->tableRows(QStringLiteral("chat"))) {
        if (hasProperties)
            row[QStringLiteral("properties")] = QVariant();
        copy.insertSqlRow(row, QStringLiteral("chat"), {});
    }
    // The chat and attachment ids read from the device below are joined as they stand, so these
    // rows are copied with no column left out.
    for (const char *table : { "handle", "chat_handle_join", "attachment" }) {
        for (const Sqlite3Row &row : deviceDb->tableRows(QLatin1String(table)))
            copy.insertSqlRow(row, QLatin1String(table), {});
    }

    QHash<QString, QList<qint64>> attachmentMap;
    QHash<QString, QList<qint64>> chatMap;
    {
        // Keyed by guid because message row ids change in the copy.
        Sqlite3Cursor rows
            = deviceDb->queryThrow("select ma.*, m.guid from message_attachment_join as ma inner "
                                   "join message as m on ma.message_id=m.rowid");
        while (rows.moveNext())
            attachmentMap[rows.getText("guid")].append(rows.getInt64("attachment_id"));
        rows = deviceDb->queryThrow(
            "select cm.*, m.guid from chat_message_join as cm inner join message as m on "
            "cm.message_id=m.rowid");
        while (rows.moveNext())
            chatMap[rows.getText("guid")].append(rows.getInt64("chat_id"));
    }

    const QList<Sqlite3Row> existingRows = deviceDb->tableRows(QStringLiteral("message"));
    std::vector<_MsgInsertData> entries;
    entries.reserve(size_t(existingRows.size() + chosenMessages.size()));
    // Each entry points into `existingRows`, which must outlive the merge loop.
    for (const Sqlite3Row &row : existingRows) {
        _MsgInsertData e;
        e.rowid = row.val(QStringLiteral("rowid")).toLongLong();
        e.date = secondsOf(row.val(QStringLiteral("date")).toLongLong());
        e.source = &row;
        e.existing = true;
        entries.push_back(e);
    }
    QList<_MsgMessage *> withAttachments;
    const bool itemTypes = copy.isItemTypeEnabled();
    for (_MsgMessage *m : chosenMessages) {
        // Messages with no conversation, or whose conversation id falls below this bound, are
        // counted as unknown and left out.
        if (!m->_chat || m->_chat->rowid < -2047483646) {
            qDebug() << "IOS6RestoreMessagesThread skip message with unknown chat.";
            ++unknownChatCount;
            continue;
        }
        // Item-type messages are dropped without counting when the copy's schema does not take
        // them.
        if (m->item_type != 0 && !itemTypes)
            continue;
        ++acceptedCount;
        if (!m->attachments().isEmpty())
            withAttachments << m;
        _MsgInsertData e;
        e.rowid = m->_src_rowid;
        e.date = m->date;
        e.source = m;
        e.marked = m->_marked;
        entries.push_back(e);
    }
    if (acceptedCount == 0)
        g_raise(tr("IDS_NO_VALID_MESSAGE_RESTORE_TO_IOS_%1_UNKNOWN_CHAT_MSG").arg(unknownChatCount));

    // A stable sort keeps device rows ahead of chosen ones wherever the comparison sees no order.
    std::stable_sort(entries.begin(), entries.end(), compareInsertDataLess);

    const auto handleRow = [&copy](const _MsgHandle *h) -> qint64 {
        if (!h)
            return 0;
        qint64 row = copy.findHandle(*h);
        return row ? row : copy.insertHandle(*h);
    };

    QHash<qint64, qint64> renumbered;
    const size_t n = entries.size();
    for (size_t i = 0; i < n; ++i) {
        // The int thrown here is caught in `run`.
        if (form->canceled)
            throw -1;
        // For example, with n=200 at i=99 the progress is 100/200*99, which truncates to 49.
        form->invokeUpdateProgress(QString(), int(double(i + 1) / double(n) * 99), QString());
        const _MsgInsertData &e = entries[i];
        if (e.existing) {
            const Sqlite3Row &row = *static_cast<const Sqlite3Row *>(e.source);
            const QString guid = row.val(QStringLiteral("guid")).toString();
            // A guid already in the copy reuses that row. `renumbered` maps the device's old id to
            // the id in the copy.
            qint64 m = copy.findMessage(guid);
            if (m == 0)
                m = copy.insertSqlRow(row, QStringLiteral("message"), { QStringLiteral("rowid") });
            renumbered.insert(e.rowid, m);
            // The device's raw date is kept for the join. A chosen message's date is in seconds
            // and is scaled to nanoseconds below.
            const qint64 date = row.val(QStringLiteral("date")).toLongLong();
            for (qint64 chat : chatMap.value(guid))
                copy.joinChatMessage(chat, m, date);
            for (qint64 attachment : attachmentMap.value(guid))
                copy.joinMessageAtta(m, attachment);
            continue;
        }
        const _MsgMessage &msg = *static_cast<const _MsgMessage *>(e.source);
        qint64 c = copy.findChat(msg._chat->guid);
        if (c == 0)
            c = copy.insertChatAndHandles(*msg._chat);
        qint64 h = 0;
        if (msg._handle) {
            h = copy.findHandle(*msg._handle);
            if (h == 0) {
                h = copy.insertHandle(*msg._handle);
                // A new handle is always joined to the conversation; a found one is joined only if
                // it is not already.
                copy.joinChatHandle(c, h);
            } else if (!copy.isHandleBelong2Chat(c, h)) {
                copy.joinChatHandle(c, h);
            }
        }
        qint64 m = copy.findMessage(msg.guid);
        // A message already present is not inserted again, but its attachments are still joined
        // below.
        if (m == 0) {
            const qint64 o = handleRow(msg._other_handle);
            m = copy.insertMessage(msg, h, o, QString());
            copy.joinChatMessage(c, m, qint64(msg.date) * 1000000000LL);
            copy.updateChatLastDate21(c, msg.date);
        }
        if (msg._chat->isGroup() && msg._handle)
            copy.updateChatLastHandle(c, msg._handle->id);
        for (const _MsgAttachment *a : msg.attachments()) {
            qint64 row = copy.findAttachment(*a);
            if (row == 0)
                row = copy.insertAttachment(*a);
            copy.joinMessageAtta(m, row);
        }
    }

    // Runs after the loop so the map covers every device message.
    renumberMessageIds(copy, renumbered);
    copy.executeThrow("update message set has_dd_results=0");
    copy.endEdit(true);
    copyDb.reset();
    // With every statement finalized and the connection closed, the "-wal" must be empty; anything
    // left there would be lost from the copy.
    if (QFileInfo(copyPath + QLatin1String("-wal")).size() > 0)
        g_raise(tr("copy database to %1 failed.").arg(copyPath));

    // The log and journal of the old database would be played over the new one on the device.
    const QString empty = copyPath + QLatin1String(".empty");
    // Truncating guarantees the marker file is empty even if it already existed.
    QFile emptyFile(empty);
    if (!emptyFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        g_raise(QStringLiteral("%1: %2").arg(empty, emptyFile.errorString()));
    emptyFile.close();

    restoreItems << IOSMergeWAFiles2iTunesBKThread::databaseItems(
        { QStringLiteral("HomeDomain"), copyPath, QStringLiteral("Library/SMS/sms.db"), true, true }, empty);
    for (const _MsgMessage *m : withAttachments) {
        for (const _MsgAttachment *a : m->attachments()) {
            const QFileInfo local(a->_local_path);
            // Attachments with no local file, or whose device name lacks "Library/", are skipped.
            if (a->_local_path.isEmpty() || !local.isFile())
                continue;
            if (!a->filename.contains(QLatin1String("Library/")))
                continue;
            const QString relative = attachmentBackupPath(a->filename);
            if (relative.isEmpty()) {
                qWarning() << "attachment outside the message attachment folder left out:" << a->filename;
                continue;
            }
            restoreItems.append({ QStringLiteral("MediaDomain"), a->_local_path, relative, false, true });
        }
    }
}
