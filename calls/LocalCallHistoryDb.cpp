#include "LocalCallHistoryDb.h"

#include "foundation/DateConvert.h"

namespace {

struct AddedColumn {
    const char *name;
    const char *statement;
};

// Columns later versions added, in the order they were added.
const AddedColumn kAddedColumns[] = {
    { "name", "ALTER TABLE call ADD COLUMN name TEXT;" },
    { "country_code", "ALTER TABLE call ADD COLUMN country_code TEXT;" },
    { "network_code", "ALTER TABLE call ADD COLUMN network_code TEXT;" },
    { "read", "ALTER TABLE call ADD COLUMN read INTEGER;" },
    { "assisted", "ALTER TABLE call ADD COLUMN assisted INTEGER;" },
    { "face_time_data", "ALTER TABLE call ADD COLUMN face_time_data BLOB;" },
    { "originalAddress", "ALTER TABLE call ADD COLUMN originalAddress TEXT;" },
    { "answered", "ALTER TABLE call ADD COLUMN answered INTEGER DEFAULT '1';" },
    { "call_type", "ALTER TABLE call ADD COLUMN call_type INTEGER DEFAULT 1;" },
    { "availability", "ALTER TABLE call ADD COLUMN availability INTEGER DEFAULT 0;" },
    { "device_id", "ALTER TABLE call ADD COLUMN device_id TEXT;" },
    { "cn", "ALTER TABLE call ADD COLUMN cn TEXT;" },
    { "unique_id", "ALTER TABLE call ADD COLUMN unique_id TEXT;" },
};

// The key a call is held under: that of the call as the archive gives it back, so that a call
// whose flags read as none is the call of no direction.
QByteArray keptKey(const _CallHistory &call)
{
    _CallHistory kept = call;
    kept.flags = readDirection(call.flags);
    return kept.toHash();
}

// A column the archive lacks, which an opening could not add, reads as the column once added would.
int intOr(const Sqlite3Cursor &c, const char *column, int absent)
{
    return c.columnIndex(column) < 0 ? absent : c.getInt(column);
}

// A stored row as the record it was stored from: the flags as stored, which reading maps.
_CallHistory storedCall(const Sqlite3Cursor &c)
{
    _CallHistory call;
    call.id = c.getInt64("_id");
    call.address = c.getText("address");
    call.date = g_dateFromUnixColumn(c, "date", Qt::UTC);
    call.duration = c.getInt("duration");
    call.flags = c.getInt("flags");
    call.person = c.getText("person");
    call.name = c.getText("name");
    call.country_code = c.getText("country_code");
    call.network_code = c.getText("network_code");
    call.read = c.getInt("read");
    call.assisted = c.getInt("assisted");
    call.face_time_data = c.getBlob("face_time_data");
    call.originalAddress = c.getText("originalAddress");
    call.answered = intOr(c, "answered", 1);
    call.call_type = intOr(c, "call_type", 1);
    call.availability = c.getInt("availability");
    call.device_id = c.getText("device_id");
    call.cn = c.getText("cn");
    call.unique_id = c.getText("unique_id");
    return call;
}

} // namespace

LocalCallHistoryDb::LocalCallHistoryDb(const QString &path)
    : AbsLocalDb(path)
{
}

LocalCallHistoryDb::~LocalCallHistoryDb() = default;

void LocalCallHistoryDb::open()
{
    openAndPrepareThrow([this] { createFromScriptThrow(QStringLiteral(":res/local_callhistory_db.sql")); },
        [this] { upgradeThrow(); });
}

void LocalCallHistoryDb::upgradeThrow()
{
    // An archive that cannot take the columns now is read with those it has.
    QList<const char *> missing;
    changeOrKeepThrow(
        [&] {
            m_columns = db.tbInfo(QStringLiteral("call"));
            missing.clear();
            for (const AddedColumn &column : kAddedColumns) {
                if (!m_columns.contains(QLatin1String(column.name)))
                    missing.append(column.statement);
            }
            return !missing.isEmpty();
        },
        [&] {
            for (const char *statement : missing)
                db.executeThrow(statement);
        });
    // Calls without a date were keyed by earlier builds as if made in 1970 with nothing else of
    // the call in the key, and then with fields a trip through a device's call database fills or
    // drops; they take the key a call without a date has now, so that the same call comes to the
    // same row again. Rows that now share a key all stay.
    upgradeOnceThrow(2, [this] {
        QList<QPair<qint64, QString>> keys;
        {
            Sqlite3Cursor c = db.queryThrow("select * from call where date is null");
            while (c.moveNext())
                keys.append({ c.getInt64("_id"), QString::fromLatin1(storedCall(c).toHash()) });
        }
        rekeyThrow(keys);
    });
    // Earlier builds keyed calls with the flags as stored, which read as none unless the lists
    // tell them apart (6 and 7 among them): each trip of such a call through a device file came
    // back as a call of its own.
    upgradeOnceThrow(3, [this] {
        QList<QPair<qint64, QString>> keys;
        {
            Sqlite3Cursor c
                = db.queryThrow("select * from call where flags is null or flags not in (0,4,5,8)");
            while (c.moveNext())
                keys.append({ c.getInt64("_id"), QString::fromLatin1(keptKey(storedCall(c))) });
        }
        rekeyThrow(keys);
    });
}

void LocalCallHistoryDb::rekeyThrow(const QList<QPair<qint64, QString>> &keys)
{
    for (const auto &key : keys) {
        Sqlite3Sql update("update call set hash=? where _id=?");
        update.addTextParam(key.second);
        update.addInt64Param(key.first);
        db.executeThrow(update);
    }
}

QList<_CallHistory> LocalCallHistoryDb::callHistories()
{
    ensureOpen();
    QList<_CallHistory> calls;
    Sqlite3Cursor c = db.queryThrow("select * from call order by date desc");
    while (c.moveNext()) {
        _CallHistory call = storedCall(c);
        call.flags = readDirection(call.flags);
        calls.append(call);
    }
    return calls;
}

qint64 LocalCallHistoryDb::total()
{
    return countOrUncounted("select count(*) from call");
}

qint64 LocalCallHistoryDb::insertCallHistory(const _CallHistory &given)
{
    ensureOpen();
    // The stored calls are read and the call placed, a row added and identifiers written, as one
    // change under one write lock: another program adding the same call at the same moment would
    // otherwise find it missing as well.
    Sqlite3DB::Transaction placing(db);
    const quint64 edit = currentEdit();
    if (edit == 0 || edit != m_tallyEdit) {
        m_tally.clear();
        m_tallyEdit = edit;
    }
    _CallHistory call = given;
    restoreNoDirection(call);
    const QByteArray key = callMatchKey(call);
    if (!m_tally.knows(key)) {
        m_tally.know(key);
        // The rows kept under the keys that share the match key: a call without a direction is
        // kept under a key of its own.
        QByteArray noneKey = key;
        if (readDirection(call.flags) == CallHistoryFlagNone || call.flags == CallHistoryFlagIncoming) {
            _CallHistory none = call;
            none.flags = CallHistoryFlagNone;
            noneKey = none.toHash();
        }
        // Every column: an archive that could not take the later ones is read as it is.
        Sqlite3Sql find("select * from call where hash in (?,?) order by _id");
        find.addTextParam(QString::fromLatin1(key));
        find.addTextParam(QString::fromLatin1(noneKey));
        Sqlite3Cursor cursor = db.queryThrow(find);
        while (cursor.moveNext()) {
            const _CallHistory stored = storedCall(cursor);
            m_tally.hold(key, stored.id, stored);
        }
    }
    const qint64 row = m_tally.place(
        key, call, [this](const _CallHistory &added) { return addThrow(added); },
        [this](qint64 row, const QString &id) {
            Sqlite3Sql update("update call set unique_id=? where _id=?");
            update.addTextParam(id);
            update.addInt64Param(row);
            db.executeThrow(update);
        });
    placing.commit();
    return row;
}

qint64 LocalCallHistoryDb::addThrow(const _CallHistory &call)
{
    Sqlite3Sql insert(
        "insert into call(address,date,duration,flags,person,hash,name,country_code,network_code,"
        "read,assisted,face_time_data,originalAddress,answered,call_type,availability,device_id,cn,"
        "unique_id) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    insert.addTextParam(call.address);
    g_bindUnixSeconds(insert, call.date);
    insert.addIntParam(call.duration);
    insert.addIntParam(call.flags);
    insert.addTextParam(call.person);
    insert.addTextParam(QString::fromLatin1(keptKey(call)));
    insert.addTextParam(call.name);
    insert.addTextParam(call.country_code);
    insert.addTextParam(call.network_code);
    insert.addIntParam(call.read);
    insert.addIntParam(call.assisted);
    insert.addBlobParam(call.face_time_data);
    insert.addTextParam(call.originalAddress);
    insert.addIntParam(call.answered);
    insert.addIntParam(call.call_type);
    insert.addIntParam(call.availability);
    insert.addTextParam(call.device_id);
    insert.addTextParam(call.cn);
    insert.addTextParam(call.unique_id);
    db.executeThrow(insert);
    return db.lastInsertId();
}

void LocalCallHistoryDb::deleteCallHistory(qint64 id)
{
    ensureOpen();
    db.executeThrow(QStringLiteral("delete from call where _id=%1").arg(id));
}
