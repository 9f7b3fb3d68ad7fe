#include "LocalContactsDb.h"

#include "foundation/DbCompanions.h"
#include "foundation/ErrorText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <sqlite3.h>
#include <stdexcept>

namespace {

const QString kData15 = QStringLiteral("data15");
const QString kNamelessKey = QStringLiteral("nameless_key");

// The columns of `data` that an entity of the type fills, in the order they are written.
const QStringList &columnsOf(int type)
{
    static const QStringList none;
    static const QStringList columns[] = {
        /* 1 name */ { "data1", "data2", "data3", "data4", "data5", "data6", "data7", "data8" },
        /* 2 photo */ { "data4", "data15" },
        /* 3 phone */ { "data1", "data2", "data3" },
        /* 4 e-mail */ { "data1", "data2", "data3" },
        /* 5 nickname */ { "data1", "data2", "data3" },
        /* 6 date */ { "data1", "data2", "data3" },
        /* 7 group */ { "data1", "data2" },
        /* 8 im */ { "data1", "data2", "data3", "data5", "data6" },
        /* 9 note */ { "data1" },
        /* 10 organization */ { "data1", "data2", "data3", "data4", "data5", "data6", "data7", "data9" },
        /* 11 related name */ { "data1", "data2", "data3" },
        /* 12 address */
        { "data1", "data2", "data3", "data4", "data5", "data6", "data7", "data8", "data9", "data10",
            "data11" },
        /* 13 url */ { "data1", "data2", "data3" },
    };
    return type >= pim::kFirstEntityType && type <= pim::kLastEntityType ? columns[type - 1] : none;
}

void requireType(int type)
{
    if (columnsOf(type).isEmpty())
        g_raise(QStringLiteral("Unknown contact entity type %1.").arg(type));
}

// The device's identifier of one row of table ("contact" or "data"), or of every row that carries
// oldSrcId.
void setSrcIdThrow(Sqlite3DB &db, const char *table, unsigned long long id, const QString &srcId)
{
    Sqlite3Sql sql(QStringLiteral("update %1 set src_id=? where _id=?").arg(QLatin1String(table)));
    sql.addTextParam(srcId);
    sql.addInt64Param(qint64(id));
    db.executeThrow(sql);
}

void renameSrcIdThrow(Sqlite3DB &db, const char *table, const QString &oldSrcId, const QString &newSrcId)
{
    Sqlite3Sql sql(QStringLiteral("update %1 set src_id=? where src_id=?").arg(QLatin1String(table)));
    sql.addTextParam(newSrcId);
    sql.addTextParam(oldSrcId);
    db.executeThrow(sql);
}

} // namespace

LocalContactsDb::LocalContactsDb(const QString &path, QSharedPointer<AbsContactCombineRule> rule)
    : AbsLocalDb(path)
    , rule(std::move(rule))
{
}

LocalContactsDb::~LocalContactsDb() = default;

void LocalContactsDb::open()
{
    openAndPrepareThrow([this] { create(); }, [this] { prepareThrow(); });
}

// A file that cannot take these changes now is read as it is: its lookups scan instead.
void LocalContactsDb::prepareThrow()
{
    // Names from outside are matched whole, ASCII letters in either case, through an index.
    upgradeOnceThrow(1, [this] {
        db.executeThrow("CREATE INDEX IF NOT EXISTS index_contacts_full_name_nocase ON contact (full_name "
                        "COLLATE NOCASE)");
        db.executeThrow("CREATE INDEX IF NOT EXISTS index_contact_group_name_nocase ON contact_group (name "
                        "COLLATE NOCASE)");
    });
    // A contact without a name is found by a key of what it holds (namelessContactHolding). The file
    // itself forgets a contact's key when anything it was made from changes, whoever changes it,
    // another program that knows nothing of the key included; a contact without a key gets one at
    // the next lookup.
    m_namelessKeys = upgradeOnceThrow(2, [this] {
        if (!db.tbInfo(QStringLiteral("contact")).contains(kNamelessKey))
            db.executeThrow("ALTER TABLE contact ADD COLUMN nameless_key TEXT");
        db.executeThrow("CREATE INDEX IF NOT EXISTS index_contact_nameless_key ON contact (nameless_key, "
                        "full_name)");
        db.executeThrow(
            "CREATE TRIGGER IF NOT EXISTS data_insert_forgets_nameless_key AFTER INSERT ON data "
            "BEGIN UPDATE contact SET nameless_key=NULL WHERE _id=NEW.contact_id AND nameless_key "
            "IS NOT NULL; END");
        db.executeThrow("CREATE TRIGGER IF NOT EXISTS data_update_forgets_nameless_key AFTER UPDATE ON data "
                        "BEGIN UPDATE contact SET nameless_key=NULL WHERE _id IN (OLD.contact_id, "
                        "NEW.contact_id) AND nameless_key IS NOT NULL; END");
        db.executeThrow(
            "CREATE TRIGGER IF NOT EXISTS data_delete_forgets_nameless_key AFTER DELETE ON data "
            "BEGIN UPDATE contact SET nameless_key=NULL WHERE _id=OLD.contact_id AND nameless_key "
            "IS NOT NULL; END");
        db.executeThrow(
            "CREATE TRIGGER IF NOT EXISTS contact_name_forgets_nameless_key AFTER UPDATE OF "
            "full_name ON contact BEGIN UPDATE contact SET nameless_key=NULL WHERE _id=NEW._id AND "
            "nameless_key IS NOT NULL; END");
    }) && db.tbInfo(QStringLiteral("contact")).contains(kNamelessKey);
}

void LocalContactsDb::create()
{
    const bool existed = QFileInfo::exists(path);
    openFileThrow(6);
    try {
        QFile schema(schemaResource);
        if (!schema.open(QIODevice::ReadOnly))
            g_raise(schema.errorString());
        QByteArray script = schema.readAll();
        const int nul = script.indexOf('\0');
        if (nul >= 0)
            script.truncate(nul);
        db.beginTran();
        QString error;
        if (db.exec(QString::fromLatin1(script), error) != SQLITE_OK)
            g_raise(error);
        db.commitTran();
    } catch (...) {
        // A file without its tables would be taken for an archive by every later open.
        db.close();
        if (!existed)
            DbCompanions::removeWithDatabase(path);
        throw;
    }
}

bool LocalContactsDb::removeDB()
{
    const bool existed = QFileInfo::exists(path);
    try {
        deleteDbFile();
    } catch (const std::exception &) {
        return false;
    }
    return existed;
}

quint64 LocalContactsDb::isContactBaseExist(const QString &fullName)
{
    open_check();
    if (fullName.isEmpty())
        return 0;
    Sqlite3Sql sql("select _id from contact where full_name = ? collate nocase order by _id limit 1");
    sql.addTextParam(fullName);
    Sqlite3Cursor cursor = db.queryThrow(sql);
    return cursor.moveNext() ? quint64(cursor.getInt64(0)) : 0;
}

void LocalContactsDb::insertContactBase(pim::_Contact &contact)
{
    open_check();
    Sqlite3Sql sql("insert into contact(src_id,full_name) values(?,?)");
    sql.addTextParam(contact.srcId);
    sql.addTextParam(contact.fullName);
    db.executeThrow(sql);
    contact.id = quint64(db.lastInsertId());
}

void LocalContactsDb::bindColumns(Sqlite3Sql &sql, int type, const pim::Entity &entity) const
{
    for (const QString &column : columnsOf(type)) {
        if (type == pim::ENTITY_PHOTO && column == kData15)
            sql.addBlobParam(entity.values.value(kData15).toByteArray());
        else if (type == pim::ENTITY_PHOTO) // the hash always follows the bytes stored
            sql.addTextParam(entity.photoHash());
        else
            sql.addTextParam(entity.values.value(column).toString());
    }
}

void LocalContactsDb::insertEntity(quint64 contactId, int type, pim::Entity &entity)
{
    requireType(type);
    open_check();
    const QStringList &columns = columnsOf(type);
    Sqlite3Sql sql;
    sql.addInt64Param(qint64(contactId));
    sql.addIntParam(type);
    sql.addTextParam(entity.srcId);
    QString marks = QStringLiteral("?,?,?");
    for (int i = 0; i < columns.size(); ++i)
        marks += QStringLiteral(",?");
    sql.appendSql(QStringLiteral("insert into data(contact_id,type,src_id,") + columns.join(QLatin1Char(','))
        + QStringLiteral(") values(") + marks + QLatin1Char(')'));
    bindColumns(sql, type, entity);
    db.executeThrow(sql);
    entity.id = quint64(db.lastInsertId());
}

quint64 LocalContactsDb::getGroupIdOrAdd(const QString &name)
{
    open_check();
    Sqlite3Sql query("select _id from contact_group where name = ? collate nocase order by _id limit 1");
    query.addTextParam(name);
    Sqlite3Cursor cursor = db.queryThrow(query);
    if (cursor.moveNext())
        return quint64(cursor.getInt64(0));
    Sqlite3Sql insert("insert into contact_group(name) values(?)");
    insert.addTextParam(name);
    db.executeThrow(insert);
    return quint64(db.lastInsertId());
}

void LocalContactsDb::fill_entity(const Sqlite3Cursor &cursor, int type, pim::Entity &entity)
{
    for (const QString &column : columnsOf(type)) {
        if (column == kData15)
            entity.values.insert(column, cursor.getBlob(column));
        else
            entity.values.insert(column, cursor.getText(column));
    }
}

pim::_Contact LocalContactsDb::contact(quint64 id)
{
    open_check();
    // The merge reads one contact for each it is given: one statement, its id bound rather than
    // written into a text of its own that would be prepared anew every time. A contact's lists keep
    // their entities in the order they were stored, each type apart, which is the order of the
    // index on the contact and type: the rows (a photo's bytes among them) need no sort.
    Sqlite3Sql sql(
        "select c._id as contact_row,c.src_id as contact_src_id,c.full_name,d._id,d.type,d.src_id,"
        "d.data1,d.data2,d.data3,d.data4,d.data5,d.data6,d.data7,d.data8,d.data9,d.data10,d.data11,"
        "d.data15 from contact as c left join data as d on d.contact_id=c._id where c._id=? order by "
        "d.type,d._id");
    sql.addInt64Param(qint64(id));
    Sqlite3Cursor rows = db.queryThrow(sql);
    if (!rows.moveNext())
        return pim::_Contact();
    pim::_Contact result(
        quint64(rows.getInt64("contact_row")), rows.getText("contact_src_id"), rows.getText("full_name"));
    // A contact without entities comes as one row without data.
    if (rows.isNull("_id"))
        return result;
    do {
        const int type = rows.getInt("type");
        pim::Entity entity(quint64(rows.getInt64("_id")), rows.getText("src_id"));
        fill_entity(rows, type, entity);
        result.entities[type].append(entity);
    } while (rows.moveNext());
    return result;
}

QList<pim::_Contact> LocalContactsDb::contacts()
{
    open_check();
    Sqlite3Cursor cursor = db.queryThrow(
        "select d.*,c.full_name,c.src_id as csrc_id from data as d inner join contact as c on "
        "d.contact_id=c._id order by contact_id asc, d._id asc");
    QList<pim::_Contact> result;
    pim::_Contact current;
    while (cursor.moveNext()) {
        const quint64 contactId = quint64(cursor.getInt64("contact_id"));
        if (contactId != current.id) {
            if (current.id != 0)
                result.append(current);
            current = pim::_Contact(contactId, cursor.getText("csrc_id"), cursor.getText("full_name"));
        }
        const int type = cursor.getInt("type");
        pim::Entity entity(quint64(cursor.getInt64("_id")), cursor.getText("src_id"));
        fill_entity(cursor, type, entity);
        current.entities[type].append(entity);
    }
    if (current.id != 0)
        result.append(current);
    std::stable_sort(result.begin(), result.end(), [](const pim::_Contact &a, const pim::_Contact &b) {
        return QString::compare(a.fullName, b.fullName) < 0;
    });
    return result;
}

qint64 LocalContactsDb::total()
{
    // Counting must not make folders: a database folder that is gone counts nothing.
    if (!QFileInfo(path).absoluteDir().exists())
        return 0;
    return countOrZero("select count(*) from contact");
}

QList<pim::_Group> LocalContactsDb::groups()
{
    open_check();
    Sqlite3Cursor cursor = db.queryThrow("select * from contact_group order by name asc");
    QList<pim::_Group> result;
    while (cursor.moveNext())
        result.append(pim::_Group(quint64(cursor.getInt64("_id")), cursor.getText("name")));
    return result;
}

pim::Entity LocalContactsDb::setGroup(quint64 contactId, quint64 groupId, const QString &groupName)
{
    ungroup(contactId);
    Sqlite3Sql sql("insert into data(type,contact_id,data1,data2) values(?,?,?,?)");
    sql.addIntParam(pim::ENTITY_GROUP);
    sql.addInt64Param(qint64(contactId));
    sql.addTextParam(QString::number(groupId));
    sql.addTextParam(groupName);
    db.executeThrow(sql);
    pim::Entity entity(quint64(db.lastInsertId()), QString());
    entity.values.insert(QStringLiteral("data1"), QString::number(groupId));
    entity.values.insert(QStringLiteral("data2"), groupName);
    return entity;
}

void LocalContactsDb::ungroup(quint64 contactId)
{
    open_check();
    db.executeThrow(QStringLiteral("delete from data where type=%1 and contact_id=%2")
                        .arg(pim::ENTITY_GROUP)
                        .arg(contactId));
}

void LocalContactsDb::updateEntity(int type, const pim::Entity &entity)
{
    requireType(type);
    open_check();
    Sqlite3Sql sql("update data set src_id=?,");
    sql.addTextParam(entity.srcId);
    QStringList assignments;
    for (const QString &column : columnsOf(type))
        assignments << column + QStringLiteral("=?");
    sql.appendSql(assignments.join(QLatin1Char(',')) + QStringLiteral(" where _id=?"));
    bindColumns(sql, type, entity);
    sql.addInt64Param(qint64(entity.id));
    db.executeThrow(sql);
}

void LocalContactsDb::updateContactBase(const pim::_Contact &contact)
{
    open_check();
    Sqlite3Sql sql("update contact set src_id=?, full_name=? where _id=?");
    sql.addTextParam(contact.srcId);
    sql.addTextParam(contact.fullName);
    sql.addInt64Param(qint64(contact.id));
    db.executeThrow(sql);
}

void LocalContactsDb::updateContactBaseSrcId(unsigned long long id, const QString &srcId)
{
    open_check();
    setSrcIdThrow(db, "contact", id, srcId);
}

void LocalContactsDb::updateContactBaseSrcId(const QString &oldSrcId, const QString &newSrcId)
{
    open_check();
    renameSrcIdThrow(db, "contact", oldSrcId, newSrcId);
}

void LocalContactsDb::updateEntitySrcId(unsigned long long id, const QString &srcId)
{
    open_check();
    setSrcIdThrow(db, "data", id, srcId);
}

void LocalContactsDb::updateEntitySrcId(const QString &oldSrcId, const QString &newSrcId)
{
    open_check();
    renameSrcIdThrow(db, "data", oldSrcId, newSrcId);
}

void LocalContactsDb::removeEntity(unsigned long long id)
{
    open_check();
    db.executeThrow(QStringLiteral("delete from data where _id=%1").arg(id));
}

void LocalContactsDb::removeContact(unsigned long long id)
{
    open_check();
    db.executeThrow(QStringLiteral("delete from data where contact_id=%1").arg(id));
    db.executeThrow(QStringLiteral("delete from contact where _id=%1").arg(id));
}

void LocalContactsDb::removeGroupOnly(unsigned long long id)
{
    open_check();
    db.executeThrow(QStringLiteral("delete from contact_group where _id=%1").arg(id));
}

QMap<int, QList<pim::Entity>> LocalContactsDb::combineContact(
    const pim::_Contact &in, pim::_Contact &stored, bool &existed)
{
    open_check();
    // A nameless contact found has been read already, to compare what it holds.
    pim::_Contact nameless;
    const quint64 found
        = in.fullName.isEmpty() ? namelessContactHolding(in, &nameless) : isContactBaseExist(in.fullName);
    db.beginTran();
    const int changesBefore = sqlite3_total_changes(db.handle);
    QMap<int, QList<pim::Entity>> result = stored.entities;
    if (found != 0) {
        existed = true;
        stored = nameless.id == found ? nameless : contact(found);
    } else {
        existed = false;
        stored = pim::_Contact(0, QString(), in.fullName);
        insertContactBase(stored);
        const QList<pim::Entity> names = in.entities.value(pim::ENTITY_NAME);
        if (!names.isEmpty()) {
            pim::Entity name = names.first();
            name.srcId.clear();
            insertEntity(stored.id, pim::ENTITY_NAME, name);
            stored.entities[pim::ENTITY_NAME].append(name);
            result[pim::ENTITY_NAME].append(name);
        }
    }

    bool groupSingle = false;
    const bool takesGroups = !rule->validFields(pim::ENTITY_GROUP, groupSingle).isEmpty();
    for (auto it = in.entities.cbegin(); it != in.entities.cend(); ++it) {
        const int type = it.key();
        QList<pim::Entity> &list = stored.entities[type];
        for (pim::Entity incoming : it.value()) {
            // Derived values are recomputed here so that they compare: the archive stores a
            // photo under the hash of its bytes, and a group id means a row of this archive only.
            if (type == pim::ENTITY_PHOTO && !incoming.values.value(kData15).toByteArray().isEmpty())
                incoming.values.insert(QStringLiteral("data4"), incoming.photoHash());
            if (type == pim::ENTITY_GROUP) {
                if (!takesGroups)
                    continue;
                const QString name = incoming.values.value(QStringLiteral("data2")).toString();
                if (name.isEmpty())
                    continue;
                incoming.values.insert(QStringLiteral("data1"), getGroupIdOrAdd(name));
            }
            pim::Entity target;
            int index = -1;
            if (!combine_entity(type, list, incoming, target, index))
                continue;
            if (target.id != 0)
                updateEntity(type, target);
            else
                insertEntity(stored.id, type, target);
            if (index >= 0)
                list[index] = target;
            else
                list.append(target);
            result[type].append(target);
        }
    }
    // Keyed now, as it is stored, so that merging the same card again writes nothing.
    if (in.fullName.isEmpty() && m_namelessKeys && sqlite3_total_changes(db.handle) != changesBefore)
        storeNamelessKey(stored.id, namelessKeyOf(ruleMark(), holdingsOf(contact(stored.id).entities)));
    db.commitTran();
    return result;
}

QSet<QString> LocalContactsDb::holdingsOf(
    const QMap<int, QList<pim::Entity>> &entities, QPair<int, QString> *lookup)
{
    if (lookup)
        *lookup = qMakePair(0, QString());
    QSet<QString> result;
    for (auto it = entities.cbegin(); it != entities.cend(); ++it) {
        const int type = it.key();
        bool single = false;
        const QStringList mergeKeys = rule->validFields(type, single);
        if (mergeKeys.isEmpty())
            continue;
        const QStringList emptyKeys = rule->checkEmptyFields(type);
        // A group's id names a row of one archive only; the merge finds its group by name.
        const QStringList matchKeys = type == pim::ENTITY_GROUP ? QStringList { QStringLiteral("data2") }
                                                                : rule->checkEqualFieldsMin(type);
        QList<pim::Entity> kept;
        for (pim::Entity entity : it.value()) {
            if (type == pim::ENTITY_PHOTO && !entity.values.value(kData15).toByteArray().isEmpty())
                entity.values.insert(QStringLiteral("data4"), entity.photoHash());
            const bool empty = type == pim::ENTITY_GROUP
                ? entity.values.value(QStringLiteral("data2")).toString().isEmpty()
                : !emptyKeys.isEmpty() && AbsContactCombineRule::isEntityEmpty(entity, emptyKeys);
            if (empty)
                continue;
            if (!single || kept.isEmpty()) {
                kept << entity;
                continue;
            }
            for (const QString &key : mergeKeys) {
                const QVariant value = entity.values.value(key);
                if (!AbsContactCombineRule::isValueEmpty(value))
                    kept.first().values.insert(key, value);
            }
        }
        for (const pim::Entity &entity : qAsConst(kept)) {
            QString text = QString::number(type);
            for (const QString &key : matchKeys) {
                const QString value = entity.values.value(key).toString();
                text += QChar(0x1f) + (type == pim::ENTITY_GROUP ? value.toLower() : value);
            }
            result.insert(text);
            if (lookup && lookup->first == 0 && type != pim::ENTITY_GROUP
                && matchKeys.contains(QStringLiteral("data1"))) {
                const QString data1 = entity.values.value(QStringLiteral("data1")).toString();
                if (!data1.isEmpty())
                    *lookup = qMakePair(type, data1);
            }
        }
    }
    return result;
}

QString LocalContactsDb::ruleMark()
{
    // The rule decides what a contact holds, and a device's cache is merged into under both rules:
    // a key tells the rule it was made under, and one of the other rule is made again. The number
    // in front changes with the way holdingsOf reads a contact.
    if (m_markedRule == rule.data())
        return m_ruleMark;
    QString text = QStringLiteral("1");
    for (int type = pim::kFirstEntityType; type <= pim::kLastEntityType; ++type) {
        bool single = false;
        const QStringList valid = rule->validFields(type, single);
        text += QStringLiteral(";%1:%2/%3/%4/%5")
                    .arg(type)
                    .arg(rule->checkEmptyFields(type).join(QLatin1Char(',')),
                        rule->checkEqualFieldsMin(type).join(QLatin1Char(',')), valid.join(QLatin1Char(',')),
                        single ? QStringLiteral("1") : QStringLiteral("0"));
    }
    m_markedRule = rule.data();
    m_ruleMark = QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().left(8));
    return m_ruleMark;
}

QString LocalContactsDb::namelessKeyOf(const QString &mark, const QSet<QString> &holdings)
{
    QStringList sorted = holdings.values();
    std::sort(sorted.begin(), sorted.end());
    return mark + QLatin1Char(':')
        + QString::fromLatin1(
            QCryptographicHash::hash(sorted.join(QChar(0x1e)).toUtf8(), QCryptographicHash::Sha1).toHex());
}

void LocalContactsDb::storeNamelessKey(quint64 id, const QString &key)
{
    Sqlite3Sql sql("update contact set nameless_key=? where _id=?");
    sql.addTextParam(key);
    sql.addInt64Param(qint64(id));
    db.executeThrow(sql);
}

QList<quint64> LocalContactsDb::namelessIds(Sqlite3Sql &sql)
{
    QList<quint64> ids;
    Sqlite3Cursor cursor = db.queryThrow(sql);
    while (cursor.moveNext())
        ids << quint64(cursor.getInt64(0));
    return ids;
}

quint64 LocalContactsDb::namelessContactHolding(const pim::_Contact &in, pim::_Contact *found)
{
    open_check();
    QPair<int, QString> lookup;
    const QSet<QString> holdings = holdingsOf(in.entities, &lookup);
    quint64 first = 0;
    const auto take = [&](quint64 id, pim::_Contact &candidate) {
        if (first != 0 && first < id)
            return;
        first = id;
        if (found)
            *found = std::move(candidate);
    };

    if (!m_namelessKeys) {
        // An archive without the keys, read as it is: a contact that holds all the same holds the
        // one value looked up, and through the index on type and data1 only those few are read.
        Sqlite3Sql sql;
        if (lookup.first != 0) {
            sql.appendSql(QStringLiteral(
                "select distinct c._id from data as d inner join contact as c on c._id=d.contact_id where "
                "d.type=? and d.data1=? and (c.full_name='' or c.full_name is null) order by c._id"));
            sql.addIntParam(lookup.first);
            sql.addTextParam(lookup.second);
        } else {
            sql.appendSql(QStringLiteral(
                "select _id from contact where full_name='' or full_name is null order by _id"));
        }
        for (quint64 id : namelessIds(sql)) {
            pim::_Contact candidate = contact(id);
            if (holdingsOf(candidate.entities) == holdings) {
                take(id, candidate);
                break;
            }
        }
        return first;
    }

    const QString mark = ruleMark();
    const QString key = namelessKeyOf(mark, holdings);
    // Those without a key of this rule (new, changed, made by another program or keyed under the
    // other rule) get one where the archive takes changes, and are compared as they are; each is
    // read once, so every lookup after reads only what it finds. They are found by four plain
    // searches of the key's index: an "or" of them would have SQLite walk every nameless contact
    // through the name's index.
    Sqlite3Sql unkeyedSql(
        "select _id from contact where nameless_key is null and full_name is null union all select _id "
        "from contact where nameless_key is null and full_name='' union all select _id from contact where "
        "nameless_key<? and (+full_name is null or +full_name='') union all select _id from contact where "
        "nameless_key>=? and (+full_name is null or +full_name='')");
    unkeyedSql.addTextParam(mark + QLatin1Char(':'));
    unkeyedSql.addTextParam(mark + QLatin1Char(';'));
    QList<quint64> unkeyed = namelessIds(unkeyedSql);
    std::sort(unkeyed.begin(), unkeyed.end());
    const bool keying = !unkeyed.isEmpty() && sqlite3_db_readonly(db.handle, "main") == 0;
    if (keying)
        db.beginTran();
    for (quint64 id : unkeyed) {
        pim::_Contact candidate = contact(id);
        const QSet<QString> held = holdingsOf(candidate.entities);
        if (keying)
            storeNamelessKey(id, namelessKeyOf(mark, held));
        if (held == holdings)
            take(id, candidate);
    }
    if (keying)
        db.commitTran();

    Sqlite3Sql keyedSql(
        "select _id from contact where nameless_key=? and (full_name is null or full_name='') "
        "order by _id");
    keyedSql.addTextParam(key);
    for (quint64 id : namelessIds(keyedSql)) {
        if (first != 0 && first <= id)
            break;
        // The key only narrows the search: the contact itself is compared.
        pim::_Contact candidate = contact(id);
        if (holdingsOf(candidate.entities) == holdings) {
            take(id, candidate);
            break;
        }
    }
    return first;
}

bool LocalContactsDb::combine_entity(
    int type, const QList<pim::Entity> &list, const pim::Entity &incoming, pim::Entity &target, int &index)
{
    bool single = false;
    const QStringList matchKeys = rule->checkEqualFieldsMin(type);
    const QStringList mergeKeys = rule->validFields(type, single);
    if (mergeKeys.isEmpty())
        return false;
    const QStringList emptyKeys = rule->checkEmptyFields(type);
    if (!emptyKeys.isEmpty() && AbsContactCombineRule::isEntityEmpty(incoming, emptyKeys))
        return false;

    index = -1;
    if (single) {
        if (!list.isEmpty())
            index = 0;
    } else {
        for (int i = 0; i < list.size(); ++i) {
            if (AbsContactCombineRule::isEntityEqual(list[i], incoming, matchKeys)) {
                index = i;
                break;
            }
        }
    }

    // Empty incoming values never clear a stored one, so the entity changes only where an incoming
    // value is not empty and differs from the stored one: most entities of a contact given again
    // are found unchanged without building the merged entity.
    const pim::Entity empty;
    const pim::Entity &base = index >= 0 ? list[index] : empty;
    const bool changed = std::any_of(mergeKeys.cbegin(), mergeKeys.cend(), [&](const QString &key) {
        const QVariant value = incoming.values.value(key);
        return !AbsContactCombineRule::isValueEmpty(value)
            && !AbsContactCombineRule::isValueEqual(base.values.value(key), value);
    });
    if (!changed)
        return false;
    target = base;
    for (const QString &key : mergeKeys) {
        const QVariant value = incoming.values.value(key);
        if (!AbsContactCombineRule::isValueEmpty(value))
            target.values.insert(key, value);
    }
    return true;
}
