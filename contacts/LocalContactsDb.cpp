#include "LocalContactsDb.h"

#include "foundation/ErrorText.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <sqlite3.h>
#include <stdexcept>

namespace {

const QString kData1 = QStringLiteral("data1");
const QString kData2 = QStringLiteral("data2");
const QString kData15 = QStringLiteral("data15");

// Derived values recomputed so that an incoming entity compares with a stored one: the archive
// stores a photo under the hash of its bytes and a date in one spelling.
void asStored(int type, pim::Entity &entity)
{
    if (type == pim::ENTITY_PHOTO && !entity.values.value(kData15).toByteArray().isEmpty())
        entity.values.insert(QStringLiteral("data4"), entity.photoHash());
    if (type == pim::ENTITY_EVENT && entity.values.contains(kData1))
        entity.values.insert(kData1, pim::dateText(entity.values.value(kData1)));
}

// The parts of a name other than the given name.
const char *const kNotGiven[] = { "data3", "data4", "data5", "data6", "data7", "data8" };

// What a version that kept a key of each nameless contact's holdings in the file added for it.
const char *const kKeyTriggers[] = { "data_insert_forgets_nameless_key", "data_update_forgets_nameless_key",
    "data_delete_forgets_nameless_key", "contact_name_forgets_nameless_key" };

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
    // A new connection knows nothing of what the file went through since the last one.
    if (!isOpened())
        m_nameless = NamelessIndex();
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
    // A version before this one kept a key of what each nameless contact holds in the file, and
    // triggers that forgot a key when a row it was made from changed: they cost every write, and
    // keys another program's writes left standing were trusted. The column goes with them, so that
    // such a version, finding the user_version it made them at but no column, compares nameless
    // contacts as they are. Where something else of the file still names the column (another
    // program's view or index), all of it stays, the triggers keeping the keys true for that version.
    upgradeOnceThrow(3, [this] {
        db.executeThrow("SAVEPOINT drop_nameless_key");
        try {
            for (const char *trigger : kKeyTriggers)
                db.executeThrow(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1String(trigger)));
            db.executeThrow("DROP INDEX IF EXISTS index_contact_nameless_key");
            if (db.tbInfo(QStringLiteral("contact")).contains(QStringLiteral("nameless_key")))
                db.executeThrow("ALTER TABLE contact DROP COLUMN nameless_key");
        } catch (const std::exception &) {
            if ((sqlite3_extended_errcode(db.handle) & 0xff) != SQLITE_ERROR)
                throw;
            db.executeThrow("ROLLBACK TO drop_nameless_key");
        }
        db.executeThrow("RELEASE drop_nameless_key");
    });
}

void LocalContactsDb::create()
{
    createFromScriptThrow(schemaResource);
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
        else if (type == pim::ENTITY_EVENT && column == kData1)
            sql.addTextParam(pim::dateText(entity.values.value(kData1)));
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
    const bool inStep = namelessIndexFollowsWrite();
    Sqlite3Sql insert("insert into contact_group(name) values(?)");
    insert.addTextParam(name);
    db.executeThrow(insert);
    keepNamelessIndex(inStep);
    return quint64(db.lastInsertId());
}

void LocalContactsDb::fill_entity(const Sqlite3Cursor &cursor, int type, pim::Entity &entity)
{
    for (const QString &column : columnsOf(type)) {
        if (column == kData15)
            entity.values.insert(column, cursor.getBlob(column));
        else if (type == pim::ENTITY_EVENT && column == kData1) // also as an earlier version spelled it
            entity.values.insert(column, pim::dateText(cursor.getText(column)));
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
    // Every contact row, those without entities (another program's or an earlier version's) too:
    // the list shows what the tree counts.
    Sqlite3Cursor cursor = db.queryThrow(
        "select d.*,c._id as contact_row,c.full_name,c.src_id as csrc_id from contact as c left join data "
        "as d on d.contact_id=c._id order by c._id asc, d._id asc");
    QList<pim::_Contact> result;
    pim::_Contact current;
    while (cursor.moveNext()) {
        const quint64 contactId = quint64(cursor.getInt64("contact_row"));
        if (contactId != current.id) {
            if (current.id != 0)
                result.append(current);
            current = pim::_Contact(contactId, cursor.getText("csrc_id"), cursor.getText("full_name"));
        }
        if (cursor.isNull("_id"))
            continue;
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
    return countOrUncounted("select count(*) from contact");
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
    const bool inStep = namelessIndexFollowsWrite();
    setSrcIdThrow(db, "contact", id, srcId);
    keepNamelessIndex(inStep);
}

void LocalContactsDb::updateContactBaseSrcId(const QString &oldSrcId, const QString &newSrcId)
{
    open_check();
    const bool inStep = namelessIndexFollowsWrite();
    renameSrcIdThrow(db, "contact", oldSrcId, newSrcId);
    keepNamelessIndex(inStep);
}

void LocalContactsDb::updateEntitySrcId(unsigned long long id, const QString &srcId)
{
    open_check();
    const bool inStep = namelessIndexFollowsWrite();
    setSrcIdThrow(db, "data", id, srcId);
    keepNamelessIndex(inStep);
}

void LocalContactsDb::updateEntitySrcId(const QString &oldSrcId, const QString &newSrcId)
{
    open_check();
    const bool inStep = namelessIndexFollowsWrite();
    renameSrcIdThrow(db, "data", oldSrcId, newSrcId);
    keepNamelessIndex(inStep);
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
    // A membership names its group in its own row, as the index reads it.
    const bool inStep = namelessIndexFollowsWrite();
    db.executeThrow(QStringLiteral("delete from contact_group where _id=%1").arg(id));
    keepNamelessIndex(inStep);
}

QMap<int, QList<pim::Entity>> LocalContactsDb::combineContact(
    const pim::_Contact &in, pim::_Contact &stored, bool &existed)
{
    open_check();
    // Looked up under the write lock: another program merging the same card at the same moment
    // would otherwise find it missing as well, and each would add it.
    Sqlite3DB::Transaction merge(db);
    // A contact found for one without a name has been read already, to compare what it holds.
    pim::_Contact nameless;
    const bool isNameless = in.fullName.isEmpty();
    QSet<QString> holdings;
    quint64 key = 0;
    quint64 found = 0;
    if (isNameless) {
        holdings = holdingsOf(in.entities);
        key = holdingsKey(holdings);
        found = findNameless(holdings, key, &nameless);
        if (found == 0)
            found = earlierCompanyReading(in.companyName(), &nameless);
    } else {
        found = isContactBaseExist(in.fullName);
    }
    // Of the nameless contacts the merge changes only the one it merges into or adds; whether the
    // index can follow that is asked before the first write, and a merge that writes nothing keeps
    // it in step as it found it.
    int inStep = -1;
    const auto beforeWrite = [&] {
        if (inStep < 0)
            inStep = namelessIndexFollowsWrite() ? 1 : 0;
    };
    const int changesBefore = sqlite3_total_changes(db.handle);
    QMap<int, QList<pim::Entity>> result = stored.entities;
    if (found != 0) {
        existed = true;
        stored = nameless.id == found ? nameless : contact(found);
    } else {
        existed = false;
        stored = pim::_Contact(0, QString(), in.fullName);
        beforeWrite();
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
            asStored(type, incoming);
            // A group id means a row of this archive only.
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
            beforeWrite();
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
    // A contact added holds what the card holds, as holdingsOf reads a card. A named one found for
    // the card is none of the index's.
    if (isNameless && stored.fullName.isEmpty() && inStep == 1
        && sqlite3_total_changes(db.handle) != changesBefore)
        indexNameless(stored.id, existed ? holdingsKey(holdingsOf(stored.entities)) : key);
    keepNamelessIndex(inStep == 1);
    merge.commit();
    return result;
}

QSet<QString> LocalContactsDb::holdingsOf(const QMap<int, QList<pim::Entity>> &entities)
{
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
            asStored(type, entity);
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
        }
    }
    return result;
}

quint64 LocalContactsDb::holdingsKey(const QSet<QString> &holdings)
{
    // Summed, so that the order a set gives its texts in does not count.
    quint64 key = 0;
    for (const QString &text : holdings)
        key += (quint64(qHash(text, 0x6e616d65u)) << 32) | qHash(text, 0x6c657373u);
    return key;
}

qint64 LocalContactsDb::dataVersion()
{
    Sqlite3Cursor cursor = db.queryThrow("PRAGMA data_version");
    return cursor.moveNext() ? cursor.getInt64(0) : -1;
}

bool LocalContactsDb::namelessIndexInStep() const
{
    return m_nameless.made && sqlite3_total_changes(db.handle) == m_nameless.changesSeen;
}

bool LocalContactsDb::namelessIndexFollowsWrite()
{
    if (!namelessIndexInStep())
        return false;
    // Within a batch no other program can make a trigger (the batch holds the write lock) and the
    // archive makes none: the file's answer holds to the batch's end. One that was no took the
    // index out of step, and the index made anew asks again.
    const quint64 edit = currentEdit();
    const bool inBatch = edit != 0 && sqlite3_get_autocommit(db.handle) == 0;
    if (inBatch && edit == m_nameless.noTriggersIn)
        return true;
    // A trigger the archive did not make may change any contact when this write fires it.
    static const QString othersTriggers = [] {
        QStringList ours;
        for (const char *trigger : kKeyTriggers)
            ours << QStringLiteral("'%1'").arg(QLatin1String(trigger));
        return QStringLiteral(
            "select 1 from sqlite_master where type='trigger' and name not in (%1) union all "
            "select 1 from sqlite_temp_master where type='trigger' limit 1")
            .arg(ours.join(QLatin1Char(',')));
    }();
    Sqlite3Cursor triggers = db.queryThrow(othersTriggers);
    if (triggers.moveNext())
        return false;
    m_nameless.noTriggersIn = inBatch ? edit : 0;
    return true;
}

void LocalContactsDb::keepNamelessIndex(bool inStep)
{
    if (inStep)
        m_nameless.changesSeen = sqlite3_total_changes(db.handle);
}

void LocalContactsDb::namelessIndexReady()
{
    const quint64 edit = currentEdit();
    const bool inBatch = edit != 0 && sqlite3_get_autocommit(db.handle) == 0;
    const bool inStep = namelessIndexInStep() && m_nameless.rule == rule.data()
        && ((inBatch && edit == m_nameless.checkedEdit) || dataVersion() == m_nameless.dataVersion);
    if (!inStep)
        makeNamelessIndex();
    m_nameless.checkedEdit = inBatch ? edit : 0;
}

void LocalContactsDb::makeNamelessIndex()
{
    m_nameless = NamelessIndex();
    // A rollback takes back what the index may have followed, and moves no count it is checked by.
    sqlite3_rollback_hook(
        db.handle, [](void *archive) { static_cast<LocalContactsDb *>(archive)->m_nameless.made = false; },
        this);
    // Taken first: a change another program makes while the contacts are read moves it.
    m_nameless.dataVersion = dataVersion();
    // In the order contact() reads a contact's rows, which is the order holdingsOf folds them in. The
    // name is tested as no index can serve: the contacts are walked in their own order, each one's
    // rows found through the index on the contact, and nothing is sorted, photos included.
    Sqlite3Cursor rows = db.queryThrow(
        "select c._id as contact_row,d._id,d.type,d.data1,d.data2,d.data3,d.data4,d.data5,d.data6,d.data7,"
        "d.data8,d.data9,d.data10,d.data11,d.data15 from contact as c left join data as d on "
        "d.contact_id=c._id where ifnull(c.full_name,'')='' order by c._id,d.type,d._id");
    quint64 current = 0;
    QMap<int, QList<pim::Entity>> entities;
    const auto indexCurrent = [&] {
        if (current != 0)
            indexNameless(current, holdingsKey(holdingsOf(entities)));
        entities.clear();
    };
    while (rows.moveNext()) {
        const quint64 id = quint64(rows.getInt64("contact_row"));
        if (id != current) {
            indexCurrent();
            current = id;
        }
        if (rows.isNull("_id"))
            continue;
        const int type = rows.getInt("type");
        pim::Entity entity(quint64(rows.getInt64("_id")), QString());
        fill_entity(rows, type, entity);
        entities[type].append(entity);
    }
    indexCurrent();
    m_nameless.rule = rule.data();
    m_nameless.changesSeen = sqlite3_total_changes(db.handle);
    m_nameless.made = true;
}

void LocalContactsDb::indexNameless(quint64 id, quint64 key)
{
    unindexNameless(id);
    QVector<quint64> &ids = m_nameless.byKey[key];
    ids.insert(std::lower_bound(ids.begin(), ids.end(), id), id);
    m_nameless.keyOf.insert(id, key);
}

void LocalContactsDb::unindexNameless(quint64 id)
{
    const auto it = m_nameless.keyOf.find(id);
    if (it == m_nameless.keyOf.end())
        return;
    const auto bucket = m_nameless.byKey.find(it.value());
    bucket->removeOne(id);
    if (bucket->isEmpty())
        m_nameless.byKey.erase(bucket);
    m_nameless.keyOf.erase(it);
}

quint64 LocalContactsDb::namelessContactHolding(const pim::_Contact &in, pim::_Contact *found)
{
    open_check();
    const QSet<QString> holdings = holdingsOf(in.entities);
    return findNameless(holdings, holdingsKey(holdings), found);
}

quint64 LocalContactsDb::earlierCompanyReading(const QString &company, pim::_Contact *found)
{
    const QString name = company.trimmed();
    if (name.isEmpty())
        return 0;
    // Found by its name as any name is, then told from a person of that name by its shape.
    Sqlite3Sql sql("select _id from contact where full_name = ? collate nocase order by _id");
    sql.addTextParam(name);
    QList<quint64> ids;
    {
        Sqlite3Cursor cursor = db.queryThrow(sql);
        while (cursor.moveNext())
            ids << quint64(cursor.getInt64(0));
    }
    for (quint64 id : qAsConst(ids)) {
        pim::_Contact candidate = contact(id);
        const QList<pim::Entity> names = candidate.entities.value(pim::ENTITY_NAME);
        if (names.isEmpty())
            continue;
        const pim::Entity &parts = names.first();
        const bool givenAlone = std::all_of(std::begin(kNotGiven), std::end(kNotGiven),
            [&](const char *key) { return parts.text(key).trimmed().isEmpty(); });
        if (givenAlone
            && parts.text("data2").trimmed().compare(candidate.companyName().trimmed(), Qt::CaseInsensitive)
                == 0) {
            if (found)
                *found = std::move(candidate);
            return id;
        }
    }
    return 0;
}

quint64 LocalContactsDb::findNameless(const QSet<QString> &holdings, quint64 key, pim::_Contact *found)
{
    namelessIndexReady();
    // Holdings that share the key are told apart as read.
    for (quint64 id : m_nameless.byKey.value(key)) {
        pim::_Contact candidate = contact(id);
        if (candidate.id != 0 && candidate.fullName.isEmpty() && holdingsOf(candidate.entities) == holdings) {
            if (found)
                *found = std::move(candidate);
            return id;
        }
    }
    return 0;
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
    // are found unchanged without building the merged entity. A type the source did not name says
    // nothing against the stored one's (a main phone of our own card comes back without a type).
    const pim::Entity empty;
    const pim::Entity &base = index >= 0 ? list[index] : empty;
    const bool keepType = index >= 0 && incoming.typeAssumed;
    const auto given = [&](const QString &key) {
        return keepType && key == kData2 ? QVariant() : incoming.values.value(key);
    };
    const bool changed = std::any_of(mergeKeys.cbegin(), mergeKeys.cend(), [&](const QString &key) {
        const QVariant value = given(key);
        return !AbsContactCombineRule::isValueEmpty(value)
            && !AbsContactCombineRule::isValueEqual(base.values.value(key), value);
    });
    if (!changed)
        return false;
    target = base;
    for (const QString &key : mergeKeys) {
        const QVariant value = given(key);
        if (!AbsContactCombineRule::isValueEmpty(value))
            target.values.insert(key, value);
    }
    return true;
}
