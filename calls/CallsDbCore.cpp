/*
 * Reads and writes device call databases of two generations through one shared core interface.
 * Each core's openCheck opens the file once and learns its layout: the columns and client version
 * for the first generation, the schema and call entity number for the second. readCall maps a row
 * to a _CallHistory, and callHistories adds each call's person through the reader. On a transfer's
 * first save, tallyThrow reads every stored row into m_tally; the tally's place then gives back a
 * matching row or calls addThrow, which builds the INSERT with RowInsert from only the columns the
 * file has. The second generation also keys rows by unique identifier, and endSaveThrow updates
 * its Z_PRIMARYKEY maximum.
 */
#include "CallsDbCore.h"

#include "calls/IOSCallHistoryDb.h"
#include "foundation/DateConvert.h"

#include <QCoreApplication>
#include <stdexcept>

namespace {

qint64 unixSeconds(const QDateTime &date)
{
    // Dividing milliseconds by 1000 truncates toward zero: 1500 ms gives 1 s, and -1500 ms gives
    // -1 s.
    return date.toMSecsSinceEpoch() / 1000;
}

// An INSERT built column by column, so that a column the file lacks is simply never named.
class RowInsert {
public:
    void text(const char *column, const QString &value)
    {
        add(column);
        m_sql.addTextParam(value);
    }
    void integer(const char *column, qint64 value)
    {
        add(column);
        m_sql.addInt64Param(value);
    }
    // Whole seconds, stored as a real number as the device does.
    void real(const char *column, qint64 value)
    {
        // The mark casts the bound integer, so the column receives a real: 3600 is stored as
        // 3600.0.
        add(column, "cast(? as real)");
        m_sql.addInt64Param(value);
    }
    void blob(const char *column, const QByteArray &value)
    {
        add(column);
        m_sql.addBlobParam(value);
    }
    // A call without a date keeps none in the device's file either.
    void null(const char *column)
    {
        add(column);
        m_sql.addNullParam();
    }
    Sqlite3Sql sql(const char *table)
    {
        // Gives, for example, "insert into call (address,duration) values (?,?)". The parameters
        // were bound in column order, so this is called once, after the last column.
        m_sql.appendSql(QStringLiteral("insert into %1 (%2) values (%3)")
                            .arg(QLatin1String(table), m_columns.join(QLatin1Char(',')),
                                QStringList(m_marks).join(QLatin1Char(','))));
        return m_sql;
    }

private:
    void add(const char *column, const char *mark = "?")
    {
        // Columns, marks and bound parameters grow in step, so the nth column, the nth mark and
        // the nth value belong together.
        m_columns.append(QLatin1String(column));
        m_marks.append(QLatin1String(mark));
    }

    QStringList m_columns;
    QStringList m_marks;
    Sqlite3Sql m_sql;
};

// The direction the second generation's two columns give.
int storeFlags(bool originated, bool answered)
{
    // Originated takes precedence over answered: (true, false) gives outgoing, (false, true)
    // incoming, (false, false) missed.
    if (originated)
        return CallHistoryFlagOutgoing;
    return answered ? CallHistoryFlagIncoming : CallHistoryFlagMissed;
}

} // namespace

// First generation ---------------------------------------------------------------------------

IOS5CallsDbCore::IOS5CallsDbCore()
    : m_countries(QString())
{
}

void IOS5CallsDbCore::openCheck(const QString &path)
{
    // A second call while a file is open does nothing, so the first path stays in use.
    if (handle)
        return;
    openThrow(path, 2);
    // The column set decides which optional columns readCall reads and addThrow writes.
    m_columns = tbInfo(QStringLiteral("call"));
    Sqlite3Cursor cursor
        = queryThrow("select value from _SqliteDatabaseProperties where key='_ClientVersion'");
    // A file with no _ClientVersion row counts as version 0, which selects the oldest coding in
    // callFlag and callRawFlag.
    m_clientVersion = cursor.moveNext() ? cursor.getInt(0) : 0;
}

int IOS5CallsDbCore::callFlag(int raw, int answered) const
{
    // With an answered column, raw 0 splits by answered, 9 is outgoing and any other value has no
    // direction: raw 0 with answered 0 gives missed.
    if (hasColumn("answered")) {
        if (raw == 0)
            return answered ? CallHistoryFlagIncoming : CallHistoryFlagMissed;
        return raw == 9 ? CallHistoryFlagOutgoing : CallHistoryFlagNone;
    }
    // Without that column but at version 12 or later, raw 0 is incoming, 9 is outgoing and every
    // other value is missed.
    if (m_clientVersion >= 12) {
        if (raw == 0)
            return CallHistoryFlagIncoming;
        return raw == 9 ? CallHistoryFlagOutgoing : CallHistoryFlagMissed;
    }
    // Oldest coding: a raw 4, 5 or 8 is taken as the flag itself, and anything else as no
    // direction.
    return raw == 4 || raw == 5 || raw == 8 ? raw : CallHistoryFlagNone;
}

int IOS5CallsDbCore::callRawFlag(int flag, int &answered) const
{
    // This is the inverse of callFlag: incoming is 0 with answered 1, missed is 0 with answered 0,
    // outgoing is 9, and a call without direction gets a value that callFlag reads back as none.
    if (hasColumn("answered")) {
        switch (flag) {
        case CallHistoryFlagIncoming:
            answered = 1;
            return 0;
        case CallHistoryFlagOutgoing:
            answered = 1;
            return 9;
        case CallHistoryFlagMissed:
            answered = 0;
            return 0;
        default:
            answered = 1;
            return 1507328;
        }
    }
    // Here answered stays as the caller set it; incoming and no direction both write 0, which
    // callFlag reads back as incoming.
    if (m_clientVersion >= 12) {
        switch (flag) {
        case CallHistoryFlagOutgoing:
            return 9;
        case CallHistoryFlagMissed:
            return 17;
        default:
            return 0;
        }
    }
    // A flag outside 4, 5 and 8 writes 0, which the branch above reads back as no direction.
    return flag == 4 || flag == 5 || flag == 8 ? flag : 0;
}

_CallHistory IOS5CallsDbCore::readCall(const Sqlite3Cursor &cursor) const
{
    _CallHistory call;
    call.address = cursor.getText("address");
    call.date = g_dateFromUnixColumn(cursor, "date", Qt::UTC);
    call.duration = cursor.getInt("duration");
    call.name = cursor.getText("name");
    call.country_code = cursor.getText("country_code");
    call.network_code = cursor.getText("network_code");
    // The oldest files lack these columns; their calls keep the record's defaults.
    if (hasColumn("read"))
        call.read = cursor.getInt("read");
    if (hasColumn("assisted"))
        call.assisted = cursor.getInt("assisted");
    call.face_time_data = cursor.getBlob("face_time_data");
    call.originalAddress = cursor.getText("originalAddress");
    if (hasColumn("answered"))
        call.answered = cursor.getInt("answered");
    // answered is read first because callFlag needs it; without that column the record's default
    // is used.
    call.flags = callFlag(cursor.getInt("flags"), call.answered);
    return call;
}

QList<_CallHistory> IOS5CallsDbCore::callHistories(IOSCallHistoryDb &reader)
{
    QList<_CallHistory> calls;
    // Newest first; each call's person is looked up by its address.
    Sqlite3Cursor cursor = queryThrow("select * from call order by date desc");
    while (cursor.moveNext()) {
        _CallHistory call = readCall(cursor);
        call.person = reader.personOf(call.address);
        calls.append(call);
    }
    return calls;
}

qint64 IOS5CallsDbCore::total(IOSCallHistoryDb &)
{
    Sqlite3Cursor cursor = queryThrow("select count(*) from call");
    // If the query returns no row, the total is 0.
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}

void IOS5CallsDbCore::tallyThrow()
{
    m_tally.clear();
    // ROWID comes first, so getInt64(0) is the row id. readCall reads by column name, so the extra
    // column does not disturb it.
    Sqlite3Cursor cursor = queryThrow("select ROWID, * from call order by ROWID");
    while (cursor.moveNext()) {
        const _CallHistory stored = readCall(cursor);
        m_tally.hold(callMatchKey(stored), cursor.getInt64(0), stored);
    }
    // Set only after every row is held; a throw partway leaves it false, so the next save reads
    // the file again.
    m_tallied = true;
}

qint64 IOS5CallsDbCore::saveCall(IOSCallHistoryDb &reader, const _CallHistory &given)
{
    // The work is done on a copy, so the caller's call stays as given.
    _CallHistory call = given;
    restoreNoDirection(call);
    if (!m_tallied)
        tallyThrow();
    // The file gives a call without a direction back as incoming where its coding has none for it,
    // which is the call's match key all the same.
    return m_tally.place(
        callMatchKey(call), call, [&](const _CallHistory &added) { return addThrow(reader, added); });
}

qint64 IOS5CallsDbCore::addThrow(IOSCallHistoryDb &reader, const _CallHistory &call)
{
    // Starts at 1 and is kept when the table has no answered column, since callRawFlag then leaves
    // it alone.
    int answered = 1;
    const int rawFlags = callRawFlag(call.flags, answered);
    RowInsert row;
    row.text("address", call.address);
    // An invalid date is stored as NULL; a valid one as Unix seconds, so 1970-01-01T00:01:00Z
    // gives 60.
    if (call.date.isValid())
        row.integer("date", unixSeconds(call.date));
    else
        row.null("date");
    row.integer("duration", call.duration);
    row.integer("flags", rawFlags);
    row.integer("id", reader.contactIdByNumber(call.address, -1));
    row.text("name", call.name);
    // An explicit country_code takes precedence; otherwise the ISO code in cn is looked up and the
    // first entry of its list is used, so "a, b" gives "a". With neither, the column is left out.
    if (!call.country_code.isEmpty()) {
        row.text("country_code", call.country_code);
    } else if (!call.cn.isEmpty()) {
        // The column holds one mobile country code; a country with several gives its first.
        const QString codes = m_countries.infoByCode(call.cn, nullptr).mmcList;
        row.text("country_code", codes.section(QLatin1Char(','), 0, 0).trimmed());
    }
    row.text("network_code", call.network_code);
    if (hasColumn("read"))
        row.integer("read", call.read);
    if (hasColumn("assisted"))
        row.integer("assisted", call.assisted);
    if (hasColumn("originalAddress"))
        row.text("originalAddress", call.originalAddress);
    // Written only when non-empty, so an empty blob leaves the column to the table's default.
    if (hasColumn("face_time_data") && !call.face_time_data.isEmpty())
        row.blob("face_time_data", call.face_time_data);
    if (hasColumn("answered"))
        row.integer("answered", answered);
    executeThrow(row.sql("call"));
    // The new row's id, which saveCall returns through the tally.
    return lastInsertId();
}

// Second generation --------------------------------------------------------------------------

IOS8CallsDbCore::IOS8CallsDbCore()
    : m_countries(QString())
{
}

void IOS8CallsDbCore::openCheck(const QString &path)
{
    if (handle)
        return;
    openThrow(path, 2);
    // The schema is kept so that addThrow can test for optional columns.
    m_schema.loadDbThrow(*this);
    Sqlite3Cursor cursor = queryThrow("select * from Z_PRIMARYKEY");
    // The name is compared case-insensitively; if several rows match, the last one wins, and no
    // match leaves 0.
    while (cursor.moveNext()) {
        if (cursor.getText("Z_NAME").compare(QLatin1String("CallRecord"), Qt::CaseInsensitive) == 0)
            m_callEntity = cursor.getInt("Z_ENT");
    }
}

_CallHistory IOS8CallsDbCore::readCall(const Sqlite3Cursor &cursor)
{
    _CallHistory call;
    call.address = cursor.getText("ZADDRESS");
    call.date = g_dateFrom2001Column(cursor, "ZDATE", Qt::UTC);
    // Read as 64-bit and narrowed to int.
    call.duration = int(cursor.getInt64("ZDURATION"));
    call.name = cursor.getText("ZNAME");
    call.read = cursor.getInt("ZREAD");
    call.face_time_data = cursor.getBlob("ZFACE_TIME_DATA");
    call.answered = cursor.getInt("ZANSWERED");
    call.call_type = cursor.getInt("ZCALLTYPE");
    call.availability = cursor.getInt("ZNUMBER_AVAILABILITY");
    call.device_id = cursor.getText("ZDEVICE_ID");
    call.cn = cursor.getText("ZISO_COUNTRY_CODE");
    call.unique_id = cursor.getText("ZUNIQUE_ID");
    call.flags = storeFlags(cursor.getInt("ZORIGINATED"), call.answered);
    return call;
}

QList<_CallHistory> IOS8CallsDbCore::callHistories(IOSCallHistoryDb &reader)
{
    QList<_CallHistory> calls;
    Sqlite3Cursor cursor = queryThrow("select * from ZCALLRECORD order by ZDATE desc");
    while (cursor.moveNext()) {
        _CallHistory call = readCall(cursor);
        call.person = reader.personOf(call.address);
        calls.append(call);
    }
    return calls;
}

qint64 IOS8CallsDbCore::total(IOSCallHistoryDb &)
{
    Sqlite3Cursor cursor = queryThrow("select count(*) from ZCALLRECORD");
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}

QString IOS8CallsDbCore::uniqueId(const _CallHistory &call, int occurrence)
{
    // A call with its own identifier keeps it whatever occurrence is asked for; only a call
    // without one gets a derived identifier.
    return call.unique_id.isEmpty() ? derivedCallId(call.toHash(), occurrence) : call.unique_id;
}

void IOS8CallsDbCore::tallyThrow()
{
    // All three maps are cleared, so a new transfer never sees rows left from the last one.
    m_tally.clear();
    m_rowsById.clear();
    m_nextOccurrence.clear();
    Sqlite3Cursor cursor = queryThrow("select rowid, * from ZCALLRECORD order by rowid");
    while (cursor.moveNext()) {
        _CallHistory stored = readCall(cursor);
        // Stored rows go through restoreNoDirection, as given calls do in saveCall, so both sides'
        // keys compare alike.
        restoreNoDirection(stored);
        const qint64 row = cursor.getInt64(0);
        m_tally.hold(callMatchKey(stored), row, stored);
        // Rows come in rowid order, so a repeated identifier keeps its lowest row.
        if (!stored.unique_id.isEmpty() && !m_rowsById.contains(stored.unique_id))
            m_rowsById.insert(stored.unique_id, row);
    }
    m_tallied = true;
}

void IOS8CallsDbCore::endTransfer()
{
    // The base class clears the tally; the two maps belong to the same transfer and are cleared
    // with it.
    AbsCallsDbCore::endTransfer();
    m_rowsById.clear();
    m_nextOccurrence.clear();
}

qint64 IOS8CallsDbCore::saveCall(IOSCallHistoryDb &, const _CallHistory &given)
{
    _CallHistory call = given;
    restoreNoDirection(call);
    if (!m_tallied)
        tallyThrow();
    // Held as the store will give the call back: a direction it has no code for comes back as
    // missed, unless the identifier derived for it tells it.
    _CallHistory kept = call;
    // The derived identifier is set only while restoreNoDirection runs, and the call's own,
    // possibly empty, identifier is put back before the key is taken.
    kept.unique_id = uniqueId(call);
    // A call without direction becomes missed here, because addThrow writes ZORIGINATED 0 and
    // ZANSWERED 0 for it and readCall reads that back as missed.
    kept.flags = storeFlags(call.flags == CallHistoryFlagOutgoing, call.flags == CallHistoryFlagIncoming);
    restoreNoDirection(kept);
    kept.unique_id = call.unique_id;
    return m_tally.place(
        callMatchKey(kept), kept, [this](const _CallHistory &added) { return addThrow(added); });
}

qint64 IOS8CallsDbCore::addThrow(const _CallHistory &call)
{
    // A second row under one identifier would break the store: a row under the call's own
    // identifier is the call whatever the device has changed in it since.
    QString id = ownCallId(call);
    // If the call's own identifier is already held in this transfer, its row is returned and
    // nothing is inserted.
    if (!id.isEmpty()) {
        const auto held = m_rowsById.constFind(id);
        if (held != m_rowsById.constEnd())
            return held.value();
    } else {
        // The first derived identifier no row holds: a row may hold one for a call of the key
        // that this call is not. Rows are only added in a transfer, so the search for the next
        // call of the key goes on from there.
        const QByteArray key = call.toHash();
        // Example: the first call of a key starts next at 1. If rows hold derived identifiers 1
        // and 2, the loop stops at 3, that identifier is used and next becomes 4, so a second such
        // call in the transfer starts at 4.
        int &next = m_nextOccurrence[key];
        for (next = qMax(next, 1); m_rowsById.contains(id = derivedCallId(key, next));)
            ++next;
        ++next;
    }
    // Checked only after the identifier lookup, so a call that is already held is still returned;
    // only an actual insert raises.
    if (m_callEntity == 0)
        throw std::runtime_error(QCoreApplication::translate("IOS8CallsDbCore",
            "The device's call database has no entry for call records; no call can be added to it.")
                                     .toStdString());
    RowInsert row;
    row.integer("Z_ENT", m_callEntity);
    row.integer("Z_OPT", 1);
    // The reverse of storeFlags: outgoing gives (1,0), incoming (0,1), and missed or no direction
    // (0,0).
    row.integer("ZORIGINATED", call.flags == CallHistoryFlagOutgoing ? 1 : 0);
    row.integer("ZANSWERED", call.flags == CallHistoryFlagIncoming ? 1 : 0);
    row.integer("ZCALLTYPE", call.call_type);
    if (!call.face_time_data.isEmpty())
        row.blob("ZFACE_TIME_DATA", call.face_time_data);
    row.integer("ZNUMBER_AVAILABILITY", call.availability);
    row.integer("ZREAD", call.read);
    if (call.date.isValid())
        row.real("ZDATE", unixSeconds(call.date) - kSecondsTo2001);
    else
        row.null("ZDATE");
    row.real("ZDURATION", call.duration);
    row.text("ZADDRESS", call.address);
    if (!call.device_id.isEmpty())
        row.text("ZDEVICE_ID", call.device_id);
    // cn is used as it is; otherwise country_code is looked up by MMC and its country code
    // lower-cased; with neither, the column is left out.
    if (!call.cn.isEmpty())
        row.text("ZISO_COUNTRY_CODE", call.cn);
    else if (!call.country_code.isEmpty())
        row.text(
            "ZISO_COUNTRY_CODE", m_countries.infoByMMC(call.country_code, nullptr).countryCode.toLower());
    if (!call.name.isEmpty())
        row.text("ZNAME", call.name);
    row.text("ZUNIQUE_ID", id);
    const QString table = QStringLiteral("ZCALLRECORD");
    // These columns are written, with fixed values, only when the store's schema has them.
    if (m_schema.containsCol(table, QStringLiteral("ZCALL_CATEGORY")))
        row.integer("ZCALL_CATEGORY", 1);
    if (m_schema.containsCol(table, QStringLiteral("ZHANDLE_TYPE")))
        row.integer("ZHANDLE_TYPE", 2);
    if (m_schema.containsCol(table, QStringLiteral("ZLOCATION")))
        row.text("ZLOCATION", QStringLiteral("<<RecentsNumberLocationNotFound>>"));
    if (m_schema.containsCol(table, QStringLiteral("ZSERVICE_PROVIDER")))
        row.text("ZSERVICE_PROVIDER", QStringLiteral("com.apple.Telephony"));
    if (m_schema.containsCol(table, QStringLiteral("ZFILTERED_OUT_REASON")))
        row.integer("ZFILTERED_OUT_REASON", 0);
    if (m_schema.containsCol(table, QStringLiteral("ZJUNKCONFIDENCE")))
        row.integer("ZJUNKCONFIDENCE", 0);
    if (m_schema.containsCol(table, QStringLiteral("ZVERIFICATIONSTATUS")))
        row.integer("ZVERIFICATIONSTATUS", 4);
    executeThrow(row.sql("ZCALLRECORD"));
    const qint64 added = lastInsertId();
    // Recorded under its identifier, so a later call with the same identifier in this transfer
    // returns this row.
    m_rowsById.insert(id, added);
    return added;
}

void IOS8CallsDbCore::endSaveThrow()
{
    // Z_MAX becomes the largest Z_PK in ZCALLRECORD, so it covers the rows just inserted.
    executeThrow(
        "update Z_PRIMARYKEY set Z_MAX=(select max(Z_PK) from ZCALLRECORD) where Z_NAME='CallRecord'");
}

QList<Sqlite3Row> IOS8CallsDbCore::tableRows(const QString &table)
{
    // The name is spliced into the statement, so only a table of the file itself is accepted.
    Sqlite3Sql find("select name from sqlite_master where type='table' and name=?");
    find.addTextParam(table);
    Sqlite3Cursor tables = queryThrow(find);
    if (!tables.moveNext())
        throw std::runtime_error(
            QStringLiteral("No table %1 in the call database.").arg(table).toStdString());
    QString quoted = table;
    // Double quotes are doubled, so a name like a"b becomes the single identifier "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    QList<Sqlite3Row> rows;
    Sqlite3Cursor cursor = queryThrow(QStringLiteral("select * from \"%1\"").arg(quoted));
    while (cursor.moveNext())
        rows.append(cursor.getRow());
    return rows;
}
