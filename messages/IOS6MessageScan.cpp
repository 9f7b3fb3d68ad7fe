// Recovery of deleted messages and handles of the iOS 6 and later layout, and their way back
// into the message model.

#include "IOS6MessageDb.h"
#include "messages/MessageScan.h"
#include "recovery/Sqlite3File.h"
#include "shell/ProgressForm.h"

#include <QHash>
#include <QMap>
#include <QSet>

using messagescan::intOf;
using messagescan::Layout;
using messagescan::textOf;

namespace {

// Later devices store nanoseconds; anything above 10^17 cannot be seconds.
qint64 secondsOf(const QVariant &v)
{
    qint64 d = v.toLongLong();
    if (d > 100000000000000000LL)
        d /= 1000000000LL;
    return d;
}

int dateOf(const QVariant &v)
{
    return int(secondsOf(v));
}

// A guid is printable ASCII; a carve that starts inside another record reads other bytes there.
bool guidShaped(const QString &guid)
{
    if (guid.isEmpty())
        return false;
    for (const QChar ch : guid) {
        if (ch.unicode() <= 0x20 || ch.unicode() >= 0x7f)
            return false;
    }
    return true;
}

bool isMessageService(const QString &service)
{
    return service.compare(QLatin1String("SMS"), Qt::CaseInsensitive) == 0
        || service.compare(QLatin1String("iMessage"), Qt::CaseInsensitive) == 0;
}

bool checkMessageRowValid(const _SqliteFileRowData &row)
{
    return row.values.size() >= 38 && isMessageService(textOf(row.values[11]));
}

bool checkHandleRow(const _SqliteFileRowData &row)
{
    return row.values.size() >= 5 && isMessageService(textOf(row.values[3]));
}

// The message table as the later layouts declare it: 74 columns, and 78 with the last four.
QList<Layout> messageLayouts()
{
    constexpr int D = 2;
    const Layout full = messagescan::layout({ { "ROWID", "INTEGER", 4 }, { "guid", "TEXT", 1 },
        { "text", "TEXT", 0 }, { "replace", "INTEGER", D }, { "service_center", "TEXT", 0 },
        { "handle_id", "INTEGER", D }, { "subject", "TEXT", 0 }, { "country", "TEXT", 0 },
        { "attributedBody", "BLOB", 0 }, { "version", "INTEGER", D }, { "type", "INTEGER", D },
        { "service", "TEXT", 0 }, { "account", "TEXT", 0 }, { "account_guid", "TEXT", 0 },
        { "error", "INTEGER", D }, { "date", "INTEGER", 0 }, { "date_read", "INTEGER", 0 },
        { "date_delivered", "INTEGER", 0 }, { "is_delivered", "INTEGER", D }, { "is_finished", "INTEGER", D },
        { "is_emote", "INTEGER", D }, { "is_from_me", "INTEGER", D }, { "is_empty", "INTEGER", D },
        { "is_delayed", "INTEGER", D }, { "is_auto_reply", "INTEGER", D }, { "is_prepared", "INTEGER", D },
        { "is_read", "INTEGER", D }, { "is_system_message", "INTEGER", D }, { "is_sent", "INTEGER", D },
        { "has_dd_results", "INTEGER", D }, { "is_service_message", "INTEGER", D },
        { "is_forward", "INTEGER", D }, { "was_downgraded", "INTEGER", D }, { "is_archive", "INTEGER", D },
        { "cache_has_attachments", "INTEGER", D }, { "cache_roomnames", "TEXT", 0 },
        { "was_data_detected", "INTEGER", D }, { "was_deduplicated", "INTEGER", D },
        { "is_audio_message", "INTEGER", D }, { "is_played", "INTEGER", D }, { "date_played", "INTEGER", 0 },
        { "item_type", "INTEGER", D }, { "other_handle", "INTEGER", D }, { "group_title", "TEXT", 0 },
        { "group_action_type", "INTEGER", D }, { "share_status", "INTEGER", D },
        { "share_direction", "INTEGER", D }, { "is_expirable", "INTEGER", D },
        { "expire_state", "INTEGER", D }, { "message_action_type", "INTEGER", D },
        { "message_source", "INTEGER", D }, { "associated_message_guid", "TEXT", 0 },
        { "associated_message_type", "INTEGER", D }, { "balloon_bundle_id", "TEXT", 0 },
        { "payload_data", "BLOB", 0 }, { "expressive_send_style_id", "TEXT", 0 },
        { "associated_message_range_location", "INTEGER", D },
        { "associated_message_range_length", "INTEGER", D }, { "time_expressive_send_played", "INTEGER", 0 },
        { "message_summary_info", "BLOB", 0 }, { "ck_sync_state", "INTEGER", D },
        { "ck_record_id", "TEXT", 0 }, { "ck_record_change_tag", "TEXT", 0 },
        { "destination_caller_id", "TEXT", 0 }, { "sr_ck_sync_state", "INTEGER", D },
        { "sr_ck_record_id", "TEXT", 0 }, { "sr_ck_record_change_tag", "TEXT", 0 },
        { "is_corrupt", "INTEGER", D }, { "reply_to_guid", "TEXT", D }, { "sort_id", "INTEGER", D },
        { "is_spam", "INTEGER", D }, { "has_unseen_mention", "INTEGER", D },
        { "thread_originator_guid", "TEXT", D }, { "thread_originator_part", "TEXT", D },
        { "syndication_ranges", "TEXT", D }, { "was_delivered_quietly", "INTEGER", D },
        { "did_notify_recipient", "INTEGER", D }, { "synced_syndication_ranges", "TEXT", D } });
    return { full.mid(0, 74), full };
}

QList<Layout> handleLayouts()
{
    const Layout full = messagescan::layout(
        { { "ROWID", "INTEGER", 4 }, { "id", "TEXT", 1 }, { "country", "TEXT", 0 }, { "service", "TEXT", 1 },
            { "uncanonicalized_id", "TEXT", 0 }, { "person_centric_id", "TEXT", 0 } });
    return { full.mid(0, 5), full };
}

// A handle maps to the last one-to-one conversation holding it, else to the first group.
QHash<qint64, _MsgChat *> handleMap(const QList<_MsgChat *> &chats)
{
    QHash<qint64, _MsgChat *> map;
    for (_MsgChat *chat : chats) {
        if (!chat)
            continue;
        for (const _MsgHandle *handle : qAsConst(chat->_handles)) {
            if (!handle)
                continue;
            if (!chat->isGroup() || !map.contains(handle->rowid))
                map.insert(handle->rowid, chat);
        }
    }
    return map;
}

} // namespace

bool IOS6MessageDb::recoverFetchMessage(const _SqliteFileRowData &row, _MsgMessage *m)
{
    const QVector<QVariant> &v = row.values;
    // A record cut short has lost every value after the cut, among them the service, the date and
    // the flags that say what the row is: nothing of it can be trusted.
    if (v.size() < 38 || !row.framed || row.cutAt >= 0)
        return false;
    QString text;
    if (!messagescan::soundText(row, 2, text) || !messagescan::plausibleDate(secondsOf(v[15])))
        return false;
    // Read and delivery dates are unset or dates too: a record whose tail was written over by
    // another cell reads other bytes there.
    for (int i : { 16, 17 }) {
        const qint64 d = secondsOf(v[i]);
        if (d != 0 && !messagescan::plausibleDate(d))
            return false;
    }
    m->rowid = row.rowid;
    m->guid = textOf(v[1]);
    if (!guidShaped(m->guid))
        return false;
    m->text = text;
    m->replace = intOf(v[3]);
    m->service_center = textOf(v[4]);
    m->handle_id = v[5].toLongLong();
    m->subject = textOf(v[6]);
    m->country = textOf(v[7]);
    m->attributedBody = v[8].toByteArray();
    m->version = intOf(v[9]);
    m->type = intOf(v[10]);
    m->service = textOf(v[11]);
    if (!isMessageService(m->service))
        return false;
    m->account = textOf(v[12]);
    m->account_guid = textOf(v[13]);
    m->error = intOf(v[14]);
    m->date = dateOf(v[15]);
    m->date_read = dateOf(v[16]);
    m->date_delivered = dateOf(v[17]);
    int *flags[] = { &m->is_delivered, &m->is_finished, &m->is_emote, &m->is_from_me, &m->is_empty,
        &m->is_delayed, &m->is_auto_reply, &m->is_prepared, &m->is_read, &m->is_system_message, &m->is_sent,
        &m->has_dd_results, &m->is_service_message, &m->is_forward, &m->was_downgraded, &m->is_archive,
        &m->cache_has_attachments };
    for (int i = 0; i < 17; ++i)
        *flags[i] = intOf(v[18 + i]);
    m->cache_roomnames = textOf(v[35]);
    m->was_data_detected = intOf(v[36]);
    m->was_deduplicated = intOf(v[37]);
    if (v.size() >= 50) {
        m->is_audio_message = intOf(v[38]);
        m->is_played = intOf(v[39]);
        m->date_played = intOf(v[40]);
        m->item_type = intOf(v[41]);
        m->other_handle = int(v[42].toLongLong());
        m->group_title = textOf(v[43]);
        m->group_action_type = intOf(v[44]);
        m->share_status = intOf(v[45]);
        m->share_direction = intOf(v[46]);
        m->is_expirable = intOf(v[47]);
        m->expire_state = intOf(v[48]);
        m->message_action_type = intOf(v[49]);
    }
    return true;
}

bool IOS6MessageDb::recoverFetchHandle(const _SqliteFileRowData &row, _MsgHandle *handle)
{
    const QVector<QVariant> &v = row.values;
    if (v.size() < 5 || !row.framed || row.cutAt >= 0)
        return false;
    handle->rowid = row.rowid;
    if (!messagescan::soundText(row, 1, handle->id) || handle->id.isEmpty())
        return false;
    handle->country = textOf(v[2]);
    bool found = false;
    const _CountryInfo info = countryLib.infoByCode(handle->country, &found);
    if (!handle->country.isEmpty() && !found)
        return false;
    handle->id = info.formatNumber(handle->id);
    handle->service = textOf(v[3]);
    if (!isMessageService(handle->service))
        return false;
    handle->uncanonicalized_id = textOf(v[4]);
    return true;
}

void IOS6MessageDb::recycleDeletedHandles(ProgressForm *form)
{
    messagescan::Walk walk;
    walk.table = QStringLiteral("handle");
    walk.form = form;
    walk.standingRow = [&](const _SqliteFileRowData &row) {
        _MsgHandle h;
        if (recoverFetchHandle(row, &h) && recycle.findHandle(&h) == 0)
            recycle.insertHandle(&h, row.rowid);
    };
    walk.layouts = [](messagescan::WorkCopy &copy) {
        QList<Layout> layouts = handleLayouts();
        messagescan::addOwnLayouts(layouts, copy.db(), QStringLiteral("handle"), 5);
        return layouts;
    };
    walk.carvePage = [&](messagescan::WorkCopy &, const Sqlite3File &file, const QList<Layout> &layouts,
                         const _SqliteBtreePage &page) {
        QList<_MsgHandle> found;
        for (const Layout &layout : layouts) {
            if (messagescan::canceled(form, 2))
                return;
            // A page fills from its end, so of the rows found along it the last was given the
            // lowest row id: stored the other way round, the archive keeps the order the ids were
            // given in, which pairs handles that lost their id with the ids missing.
            // The carving jumps past every row its filter takes, so the filter is the whole test.
            const QList<_SqliteFileRowData> rows
                = messagescan::carve(file, layout, page, [this](const _SqliteFileRowData &row) {
                      _MsgHandle h;
                      return checkHandleRow(row) && recoverFetchHandle(row, &h);
                  });
            for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
                _MsgHandle h;
                if (recoverFetchHandle(*row, &h))
                    found.append(h);
            }
        }
        for (const _MsgHandle &h : qAsConst(found)) {
            if (messagescan::canceled(form, 2))
                return;
            if (recycle.findHandle(&h) == 0)
                recycle.insertHandle(&h, h.rowid);
        }
    };
    messagescan::run(dbPath, recycle, walk);
}

void IOS6MessageDb::recycleDeletedMessages(const QList<_MsgChat *> &chats, ProgressForm *form)
{
    const QHash<qint64, _MsgChat *> map = handleMap(chats);
    // The conversation and address of a message, and whether they came from its handle's
    // conversation (else from a handle the handle scan kept).
    const auto resolve = [&](const _MsgMessage &m, QString &chat, QString &address) {
        _MsgChat *c = map.value(m.handle_id);
        if (c) {
            chat = c->chat_identifier;
            address = c->_handles.isEmpty() || !c->_handles.first() ? QString() : c->_handles.first()->id;
            return true;
        }
        const _MsgHandle h = recycle.handleBySrcRowId(m.handle_id);
        chat = h.id;
        address = h.id;
        return false;
    };

    messagescan::Walk walk;
    walk.table = QStringLiteral("message");
    walk.form = form;
    walk.standingRow = [&](const _SqliteFileRowData &row) {
        _MsgMessage m;
        if (!recoverFetchMessage(row, &m) || m.item_type != 0 || recycle.findMessage(&m) != 0)
            return;
        QString chat, address;
        resolve(m, chat, address);
        recycle.insertMessage(&m, chat, address, row.rowid);
    };
    // The handles the table holds and the last id it gave, read from the scan's copy: the
    // database itself is never opened by a scan.
    QSet<qint64> liveIds;
    qint64 lastId = 0;
    walk.layouts = [&](messagescan::WorkCopy &copy) {
        for (Sqlite3Cursor c = copy.db().queryThrow(QStringLiteral("select rowid from handle")); c.moveNext();) {
            liveIds.insert(c.getInt64(0));
            lastId = qMax(lastId, c.getInt64(0));
        }
        if (copy.db().queryThrow(QStringLiteral("select 1 from sqlite_master where name='sqlite_sequence'"))
                .moveNext()) {
            Sqlite3Cursor c = copy.db().queryThrow(
                QStringLiteral("select seq from sqlite_sequence where name='handle'"));
            if (c.moveNext())
                lastId = qMax(lastId, c.getInt64(0));
        }
        QList<Layout> layouts = messageLayouts();
        messagescan::addOwnLayouts(layouts, copy.db(), QStringLiteral("message"), 38);
        return layouts;
    };
    walk.carvePage = [&](messagescan::WorkCopy &copy, const Sqlite3File &file, const QList<Layout> &layouts,
                         const _SqliteBtreePage &page) {
        QList<_MsgMessage> found;
        for (const Layout &layout : layouts) {
            for (const _SqliteFileRowData &row :
                messagescan::carve(file, layout, page, [](const _SqliteFileRowData &row) {
                    _MsgMessage m;
                    return checkMessageRowValid(row) && recoverFetchMessage(row, &m) && m.item_type == 0;
                })) {
                _MsgMessage m;
                if (recoverFetchMessage(row, &m) && m.item_type == 0)
                    found.append(m);
            }
        }
        for (const _MsgMessage &m : qAsConst(found)) {
            if (messagescan::canceled(form, 2))
                return;
            if (recycle.findMessage(&m) != 0)
                continue;
            Sqlite3Sql live(QStringLiteral("select rowid from message where guid=?"));
            live.addTextParam(m.guid);
            if (copy.db().queryThrow(live).moveNext())
                continue;
            QString chat, address;
            const bool fromMap = resolve(m, chat, address);
            recycle.insertMessage(&m, chat, address, fromMap ? 0 : m.rowid);
        }
    };
    messagescan::run(dbPath, recycle, walk);
    if (!form || !form->canceled)
        pairLostHandles(liveIds, lastId);
}

// A handle carved from a free block lost its row id with the block's header, and the messages of
// a deleted conversation name only that id. Ids are given in order and the archive keeps the
// handles found in that order, so they pair when nothing is left to guess: as many handles lost
// their ids as the table has ids missing, or a single handle and a single id that messages name.
// Each pair must also agree on the service of every message it would join; otherwise nothing is
// paired, as a message shown under the wrong person is worse than one shown without an address.
void IOS6MessageDb::pairLostHandles(const QSet<qint64> &liveIds, qint64 lastId)
{
    recycle.openCheck();
    QList<QPair<qint64, QString>> lost; // archive row, service
    for (Sqlite3Cursor c = recycle.queryThrow(
             QStringLiteral("select rowid, service from handle where src_rowid is null order by rowid"));
         c.moveNext();)
        lost.append({ c.getInt64(0), c.getText(1) });
    if (lost.isEmpty())
        return;
    QMap<qint64, QSet<QString>> orphans; // handle id named by a message without address -> services
    for (Sqlite3Cursor c = recycle.queryThrow(QStringLiteral(
             "select handle_id, service from message where ifnull(chat_identifier,'')='' and handle_id>0"));
         c.moveNext();) {
        if (!liveIds.contains(c.getInt64(0)))
            orphans[c.getInt64(0)].insert(c.getText(1).toLower());
    }
    if (orphans.isEmpty())
        return;

    QList<qint64> ids;
    if (lastId > 0 && lastId - liveIds.size() == lost.size()) {
        for (qint64 id = 1; id <= lastId; ++id) {
            if (!liveIds.contains(id))
                ids.append(id);
        }
    } else if (lost.size() == 1 && orphans.size() == 1) {
        ids.append(orphans.firstKey());
    } else {
        return;
    }
    for (int i = 0; i < ids.size(); ++i) {
        const QSet<QString> services = orphans.value(ids[i]);
        if (!services.isEmpty() && (services.size() > 1 || !services.contains(lost[i].second.toLower())))
            return;
    }
    // All pairs or none, and one commit for them all instead of one per statement.
    recycle.beginEdit();
    try {
        for (int i = 0; i < ids.size(); ++i) {
            Sqlite3Sql setId(QStringLiteral("update handle set src_rowid=? where rowid=?"));
            setId.addInt64Param(ids[i]);
            setId.addInt64Param(lost[i].first);
            recycle.executeThrow(setId);
            Sqlite3Sql join(
                QStringLiteral("update message set chat_identifier=(select id from handle where rowid=?), "
                               "handle=(select id from handle where rowid=?) "
                               "where handle_id=? and ifnull(chat_identifier,'')=''"));
            join.addInt64Param(lost[i].first);
            join.addInt64Param(lost[i].first);
            join.addInt64Param(ids[i]);
            recycle.executeThrow(join);
        }
        recycle.endEdit(true);
    } catch (...) {
        recycle.rollbackQuietly();
        recycle.inEdit = false;
        throw;
    }
}

void IOS6MessageDb::deletedMessages(MsgData &data)
{
    openCheck();
    QList<RecycleMsg> list = recycle.messages();
    for (int i = 0; i < list.size();) {
        if (findMessage(list[i].guid) != 0)
            list.removeAt(i);
        else
            ++i;
    }
    recycle.mergeMessages(data, list);
}
