// Recovery of deleted messages of the iOS 5 layout, where SMS rows and iMessage ("madrid") rows
// share one table, and their way back into the message model.

#include "IOS5MessageDb.h"
#include "messages/MessageScan.h"
#include "messages/MsgData.h"
#include "recovery/Sqlite3File.h"

#include <QDateTime>

using messagescan::intOf;
using messagescan::Layout;
using messagescan::textOf;

namespace {

bool isUIFlags(qint64 flags)
{
    return flags == 0 || flags == 4 || flags == 5 || flags == 6;
}

bool checkMessageRow(const _SqliteFileRowData &row)
{
    const QVector<QVariant> &v = row.values;
    if (v.size() < 17)
        return false;
    const qint64 read = v[16].toLongLong();
    if ((read != 0 && read != 1) || !isUIFlags(v[10].toLongLong()))
        return false;
    if (v.size() < 33)
        return true;
    const qint64 madrid = v[29].toLongLong();
    return madrid == 0 || madrid == 1;
}

// The message table in its three shapes: with every madrid column, without the account guid that
// came last, and from before iMessage.
QList<Layout> messageLayouts()
{
    const Layout full = messagescan::layout({ { "ROWID", "INTEGER", 4 }, { "address", "TEXT", 0 },
        { "date", "INTEGER", 0 }, { "text", "TEXT", 0 }, { "flags", "INTEGER", 0 },
        { "replace", "INTEGER", 0 }, { "svc_center", "TEXT", 0 }, { "group_id", "INTEGER", 0 },
        { "association_id", "INTEGER", 0 }, { "height", "INTEGER", 0 }, { "UIFlags", "INTEGER", 0 },
        { "version", "INTEGER", 0 }, { "subject", "TEXT", 0 }, { "country", "TEXT", 0 },
        { "headers", "BLOB", 0 }, { "recipients", "BLOB", 0 }, { "read", "INTEGER", 0 },
        { "madrid_attributedBody", "BLOB", 0 }, { "madrid_handle", "TEXT", 0 },
        { "madrid_version", "INTEGER", 0 }, { "madrid_guid", "TEXT", 0 }, { "madrid_type", "INTEGER", 0 },
        { "madrid_roomname", "TEXT", 0 }, { "madrid_service", "TEXT", 0 }, { "madrid_account", "TEXT", 0 },
        { "madrid_flags", "INTEGER", 0 }, { "madrid_attachmentInfo", "BLOB", 0 }, { "madrid_url", "TEXT", 0 },
        { "madrid_error", "INTEGER", 0 }, { "is_madrid", "INTEGER", 0 }, { "madrid_date_read", "INTEGER", 0 },
        { "madrid_date_delivered", "INTEGER", 0 }, { "madrid_account_guid", "TEXT", 0 } });
    return { full, full.mid(0, 32), full.mid(0, 17) };
}

} // namespace

bool IOS5MessageDb::recoverFetchMessage(const _SqliteFileRowData &row, IOS5RecycleMsgItem &item)
{
    const QVector<QVariant> &v = row.values;
    // Only a cut in the text itself leaves a message to show (its start, marked incomplete, with
    // the columns after it unknown); a cut elsewhere took the flags or the address with it.
    if (v.size() < 17 || !row.framed || (row.cutAt >= 0 && row.cutAt != 3))
        return false;
    const qint64 read = v[16].toLongLong();
    if ((read != 0 && read != 1) || !isUIFlags(v[10].toLongLong()))
        return false;

    // The kind of row and its date come first: a carving offers a row at nearly every byte of
    // empty space, and those rows have neither.
    bool madrid = false;
    if (v.size() >= 33) {
        const qint64 isMadrid = v[29].toLongLong();
        if (isMadrid == 1) {
            madrid = true;
        } else if (isMadrid == 0) {
            for (int i = 17; i <= 31; ++i) {
                if (i != 29 && !v[i].isNull())
                    return false;
            }
        } else {
            return false;
        }
    }
    const qint64 stored = v[2].toLongLong();
    if (madrid) {
        if (!messagescan::plausibleDate(stored))
            return false;
        item.date = int(stored);
    } else {
        // Seconds from 1970 here; checked before the shift so that no value can wrap.
        if (stored <= kDate21Offset || !messagescan::plausibleDate(stored - kDate21Offset))
            return false;
        item.date = int(stored - kDate21Offset);
    }

    QString text;
    if (!messagescan::soundText(row, 3, text))
        return false;
    item.rowid = row.rowid;
    item.replace = intOf(v[5]);
    item.text = text;
    item.service_center = textOf(v[6]);
    item.subject = textOf(v[12]);
    item.country = textOf(v[13]);
    bool found = false;
    const _CountryInfo rowCountry = countryLib.infoByCode(item.country, &found);
    if (!item.country.isEmpty() && !found)
        return false;
    item.version = intOf(v[11]);
    item.type = 0;
    item.handle_id = 0;
    item.is_delivered = 0;
    item.is_finished = 1;
    item.is_emote = 0;
    item.is_empty = 0;
    item.is_delayed = 0;
    item.is_auto_reply = 0;
    item.is_prepared = 1;
    item.is_read = 1;
    item.is_system_message = 0;
    item.is_sent = 1;
    item.has_dd_results = 0;
    item.is_service_message = 0;
    item.is_forward = 0;
    item.was_downgraded = 0;
    item.is_archive = 0;
    item.cache_has_attachments = 0;
    item.was_data_detected = 1;
    item.was_deduplicated = 0;

    if (madrid) {
        if (textOf(v[23]) != QLatin1String("Madrid"))
            return false;
        item.guid = textOf(v[20]);
        item.service = QStringLiteral("iMessage");
        item.account = textOf(v[24]);
        item.account_guid = textOf(v[32]);
        item.error = intOf(v[28]);
        item.date_read = intOf(v[30]);
        item.date_delivered = intOf(v[31]);
        item.is_from_me = item.date_delivered > 0 ? 1 : 0;
        item.handle_address = homeCountry.formatNumber(textOf(v[18]));
        const QString room = textOf(v[22]);
        item.chat_identifier = room.isEmpty() ? item.handle_address : room;
        return true;
    }
    const QString address = textOf(v[1]);
    if (address.isEmpty())
        return false;
    item.service = QStringLiteral("SMS");
    item.account = QStringLiteral("e:");
    item.error = 0;
    item.date_read = item.date;
    item.date_delivered = item.date;
    item.is_from_me = v[4].toLongLong() == 3 ? 1 : 0;
    item.chat_identifier = rowCountry.formatNumber(address);
    item.handle_address = item.chat_identifier;
    // Made last, for a row that is kept: the random source is the dearest step of the mapping.
    item.guid = genUUID();
    return true;
}

void IOS5MessageDb::recycleDeletedMessages(ProgressForm *form)
{
    messagescan::Walk walk;
    walk.table = QStringLiteral("message");
    walk.form = form;
    walk.standingRow = [&](const _SqliteFileRowData &row) {
        IOS5RecycleMsgItem item;
        if (recoverFetchMessage(row, item) && recycle.findMessage(&item) == 0)
            recycle.insertMessage(&item, item.chat_identifier, item.handle_address, row.rowid);
    };
    walk.layouts = [](messagescan::WorkCopy &copy) {
        QList<Layout> layouts = messageLayouts();
        messagescan::addOwnLayouts(layouts, copy.db(), QStringLiteral("message"), 17);
        return layouts;
    };
    walk.carvePage = [&](messagescan::WorkCopy &, const Sqlite3File &file, const QList<Layout> &layouts,
                         const _SqliteBtreePage &page) {
        QList<IOS5RecycleMsgItem> found;
        for (const Layout &layout : layouts) {
            if (messagescan::canceled(form, 2))
                break;
            // The carving jumps past every row its filter takes, so the filter is the whole test:
            // a row taken on its flags alone and dropped later can hide the real row it overlaps.
            // Every row it takes is mapped there, once, so a layout that gives rows has mapped
            // them all and the next is not tried.
            const QList<_SqliteFileRowData> rows
                = messagescan::carve(file, layout, page, [&](const _SqliteFileRowData &row) {
                      IOS5RecycleMsgItem item;
                      if (!checkMessageRow(row) || !recoverFetchMessage(row, item))
                          return false;
                      found.append(item);
                      return true;
                  });
            if (!rows.isEmpty())
                break;
        }
        for (const IOS5RecycleMsgItem &item : qAsConst(found)) {
            if (messagescan::canceled(form, 2))
                return;
            if (recycle.findMessage(&item) == 0)
                recycle.insertMessage(&item, item.chat_identifier, item.handle_address, item.rowid);
        }
    };
    messagescan::run(dbPath, recycle, walk);
}

void IOS5MessageDb::deletedMessages(MsgData &data)
{
    openCheck();
    QList<RecycleMsg> list = recycle.messages();
    // A message still in the database is shown from there; its carved remnant would show twice.
    for (int i = 0; i < list.size();) {
        const RecycleMsg &m = list[i];
        bool live = false;
        if (m.service == QLatin1String("iMessage")) {
            Sqlite3Sql sql(QStringLiteral("select rowid from message where madrid_guid=?"));
            sql.addTextParam(m.guid);
            live = queryThrow(sql).moveNext();
        } else {
            // A carved copy of a live row can come out with its text damaged at the end, so a live
            // row found by the copy's own key (its row id, or its date with its address) whose
            // text begins with what the copy holds is the same message.
            QString start = m.text;
            const QString mark = QString::fromUtf8(messagescan::kIncompleteMark);
            if (start.endsWith(mark))
                start.chop(mark.size());
            Sqlite3Sql sql(QStringLiteral("select rowid, date, address, country, text from message "
                                          "where (rowid=? or date=?) and ifnull(is_madrid,0)=0"));
            sql.addInt64Param(m.src_rowid > 0 ? m.src_rowid : -1);
            sql.addInt64Param(qint64(m.date) + kDate21Offset);
            Sqlite3Cursor rows = queryThrow(sql);
            while (!live && rows.moveNext()) {
                const QString text = rows.getText("text");
                if (m.text.isNull() ? !text.isEmpty() : !text.startsWith(start))
                    continue;
                if (m.src_rowid > 0 && rows.getInt64("rowid") == m.src_rowid) {
                    live = true;
                    break;
                }
                if (rows.getInt64("date") != qint64(m.date) + kDate21Offset)
                    continue;
                bool found = false;
                const _CountryInfo country = countryLib.infoByCode(rows.getText("country"), &found);
                live = country.formatNumber(rows.getText("address")) == m.handle_address;
            }
        }
        if (live)
            list.removeAt(i);
        else
            ++i;
    }
    recycle.mergeMessages(data, list);
}
