/*
 * Converts contacts and their entities to and from the property-list dictionaries of a contact
 * sync class. One static table ties each of seven sub-record entity types to its property number,
 * its entity name and the words the device uses for its type codes. Sending and reading back both
 * look kinds up in that table, so a code and its word stay paired in both directions. Sending puts
 * one contact record, and then one sub-record per other entity, into a shared records dictionary,
 * each under an identifier. Each sub-record names its parent's identifier in "contact". Reading
 * back builds a contact from the contact record, and an entity from each sub-record whose entity
 * name subRecordType recognises.
 */
#include "ContactSyncRecords.h"

#include <QDateTime>

namespace {

// Key that every record carries to say which kind it is: the contact record's value is
// kContactEntity, and each sub-record's value is its kind's entityName.
const QString kEntityName = QStringLiteral("com.apple.syncservices.RecordEntityName");
const QString kContactEntity = QStringLiteral("com.apple.contacts.Contact");

// A numeric type code paired with its word; within each table the codes and the words are
// distinct, so a linear search finds at most one row.
struct CodeText {
    int code;
    const char *text;
};

// One sub-record kind: the entity type, the property number that leads its temporary identifiers,
// the entity name sent under kEntityName, and its type-code words.
struct SubRecordKind {
    int type;
    int property;
    const char *entityName;
    QList<CodeText> types;
};

// Built on the first call and kept for the program's life, so the pointers kindOf returns stay
// valid.
const QList<SubRecordKind> &subRecordKinds()
{
    static const QList<SubRecordKind> kinds = {
        { pim::ENTITY_PHONE, 3, "com.apple.contacts.Phone Number",
            { { 1, "home" }, { 2, "mobile" }, { 3, "work" }, { 4, "work fax" }, { 5, "home fax" },
                { 6, "pager" }, { 12, "main" } } },
        { pim::ENTITY_EMAIL, 4, "com.apple.contacts.Email Address", { { 1, "home" }, { 2, "work" } } },
        { pim::ENTITY_ADDRESS, 5, "com.apple.contacts.Street Address", { { 1, "home" }, { 2, "work" } } },
        { pim::ENTITY_EVENT, 12, "com.apple.contacts.Date", { { 1, "anniversary" } } },
        { pim::ENTITY_IM, 13, "com.apple.contacts.IM", { { 1, "home" }, { 2, "work" } } },
        { pim::ENTITY_URL, 22, "com.apple.contacts.URL",
            { { 1, "home page" }, { 4, "home" }, { 5, "work" } } },
        { pim::ENTITY_RELATION, 23, "com.apple.contacts.Related Name",
            { { 1, "assistant" }, { 2, "brother" }, { 3, "child" }, { 5, "father" }, { 6, "friend" },
                { 7, "manager" }, { 8, "mother" }, { 9, "parent" }, { 10, "partner" }, { 13, "sister" },
                { 14, "spouse" } } },
    };
    return kinds;
}

// Messaging service codes, held in entity field data5. A code that is not listed sends no service,
// and a word that is not listed reads back with data5 unset.
const QList<CodeText> &services()
{
    static const QList<CodeText> table
        = { { 1, "aim" }, { 2, "msn" }, { 3, "yahoo" }, { 4, "skype" }, { 5, "qq" }, { 6, "googletalk" },
              { 7, "icq" }, { 8, "jabber" }, { 10, "gadugadu" }, { 11, "facebook" } };
    return table;
}

// Linear search over the seven kinds. It returns nullptr for types with no sub-record, such as
// name or note, and both directions then map nothing.
const SubRecordKind *kindOf(int type)
{
    for (const SubRecordKind &kind : subRecordKinds())
        if (kind.type == type)
            return &kind;
    return nullptr;
}

// Gives empty text for an unknown code; callers turn that into "other" or into no key at all.
QString textOf(const QList<CodeText> &table, int code)
{
    for (const CodeText &row : table)
        if (row.code == code)
            return QString::fromLatin1(row.text);
    return QString();
}

// An empty value leaves the key out entirely instead of sending an empty string.
void putText(PlistCFType &record, const char *key, const QString &value)
{
    if (!value.isEmpty())
        record.put(QLatin1String(key), PlistCFType::createCFString(value));
}

// ISO date or date-time text as a sync date: its date and clock fields taken as UTC, whatever
// zone the text names, so that a day written on one computer reads as the same day anywhere.
bool isoDate(const QString &text, QDateTime &out)
{
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return false;
    out = QDateTime(parsed.date(), parsed.time(), Qt::UTC);
    return true;
}

QString recordText(const PlistCFType &record, const char *key)
{
    return record.get(QLatin1String(key)).CFStringQString();
}

// Tests only that the key is present, not what it holds: an empty string still counts, so
// contactFromRecord makes a nickname or note entity for it.
bool has(const PlistCFType &record, const char *key)
{
    return record.get(QLatin1String(key)).ref() != nullptr;
}

// Only the structured parts count; data1, the composed full name, is not checked.
bool hasNamePart(const pim::Entity &name)
{
    for (const char *key : { "data2", "data3", "data4", "data5", "data6", "data7", "data8" })
        if (!name.text(key).isEmpty())
            return true;
    return false;
}

} // namespace

void addPlistDataFromContact(PlistCFType &records, const pim::_Contact &contact)
{
    PlistCFType record = PlistCFType::createCFDictionary();
    record.put(kEntityName, PlistCFType::createCFString(kContactEntity));

    const QList<pim::Entity> names = contact.entities.value(pim::ENTITY_NAME);
    const QList<pim::Entity> orgs = contact.entities.value(pim::ENTITY_ORG);
    // Only the first name entity and the first organization are used; further ones have no place
    // in the contact record.
    const bool named = !names.isEmpty() && hasNamePart(names.first());
    const bool company = !orgs.isEmpty() && !orgs.first().text("data1").isEmpty();
    // A company without any name part is shown by the device under the company's name.
    record.put(QStringLiteral("display as company"),
        PlistCFType::createCFString(
            company && !named ? QStringLiteral("company") : QStringLiteral("person")));

    if (!names.isEmpty()) {
        const pim::Entity &name = names.first();
        putText(record, "first name", name.text("data2"));
        putText(record, "first name yomi", name.text("data7"));
        putText(record, "middle name", name.text("data4"));
        putText(record, "last name", name.text("data3"));
        putText(record, "last name yomi", name.text("data8"));
        putText(record, "title", name.text("data5"));
        putText(record, "suffix", name.text("data6"));
    }
    if (!orgs.isEmpty()) {
        putText(record, "company name", orgs.first().text("data1"));
        putText(record, "department", orgs.first().text("data5"));
        putText(record, "job title", orgs.first().text("data4"));
    }
    const QList<pim::Entity> nicknames = contact.entities.value(pim::ENTITY_NICKNAME);
    if (!nicknames.isEmpty())
        putText(record, "nickname", nicknames.first().text("data1"));
    // Each event that carriedByContactRecord accepts and whose date parses is put under
    // "birthday". An unparsable date sends no birthday.
    for (const pim::Entity &date : contact.entities.value(pim::ENTITY_EVENT)) {
        QDateTime when;
        if (contactsync::carriedByContactRecord(pim::ENTITY_EVENT, date) && isoDate(date.text("data1"), when))
            record.put(QStringLiteral("birthday"), PlistCFType::createCFDate(when));
    }
    const QList<pim::Entity> photos = contact.entities.value(pim::ENTITY_PHOTO);
    if (!photos.isEmpty()) {
        // data15 holds the raw image bytes; an empty photo sends no image key.
        const QByteArray bytes = photos.first().values.value(QStringLiteral("data15")).toByteArray();
        if (!bytes.isEmpty())
            record.put(QStringLiteral("image"), PlistCFType::createCFData(bytes));
    }
    const QList<pim::Entity> notes = contact.entities.value(pim::ENTITY_NOTE);
    if (!notes.isEmpty())
        putText(record, "notes", notes.first().text("data1"));

    // Example: a contact with an empty srcId and id 42 is put under "-42".
    const QString id = contact.srcId.isEmpty() ? QStringLiteral("-%1").arg(contact.id) : contact.srcId;
    records.put(id, record);
}

void addPlistDataFromEntity(
    PlistCFType &records, const QString &parentSrcId, int type, qint64 tempNumber, const pim::Entity &entity)
{
    // The kind decides everything below; a type without a kind adds nothing to records.
    const SubRecordKind *kind = kindOf(type);
    if (!kind)
        return;
    PlistCFType record = PlistCFType::createCFDictionary();
    // The record is made here but only put into records at the end, so an entity that returns
    // early leaves nothing behind.
    const PlistCFType entityName = PlistCFType::createCFString(QString::fromLatin1(kind->entityName));
    switch (type) {
    case pim::ENTITY_PHONE:
    case pim::ENTITY_EMAIL:
    case pim::ENTITY_URL:
    case pim::ENTITY_RELATION:
    case pim::ENTITY_IM: {
        // These five kinds all carry their value in data1; only IM sends it under the key "user".
        const QString value = entity.text("data1");
        if (value.isEmpty())
            return;
        record.put(kEntityName, entityName);
        putText(record, type == pim::ENTITY_IM ? "user" : "value", value);
        break;
    }
    case pim::ENTITY_EVENT: {
        QDateTime when;
        // A date that does not parse as ISO text drops the whole sub-record.
        if (!isoDate(entity.text("data1"), when))
            return;
        record.put(kEntityName, entityName);
        record.put(QStringLiteral("value"), PlistCFType::createCFDate(when));
        break;
    }
    case pim::ENTITY_ADDRESS:
        // Sent only when formattedAddr gives text; the structured parts go out and data1 does not.
        if (entity.formattedAddr().isEmpty())
            return;
        record.put(kEntityName, entityName);
        putText(record, "country", entity.text("data10"));
        putText(record, "country code", entity.text("data11"));
        putText(record, "state", entity.text("data8"));
        putText(record, "city", entity.text("data7"));
        putText(record, "street", entity.text("data4"));
        putText(record, "postal code", entity.text("data9"));
        break;
    }

    // A custom label wins over the type code. It is sent with type "other", and
    // entityFromSubRecord reads "other" back as code 0 with the label in data3.
    const QString label = entity.text("data3");
    if (!label.isEmpty()) {
        record.put(QStringLiteral("label"), PlistCFType::createCFString(label));
        record.put(QStringLiteral("type"), PlistCFType::createCFString(QStringLiteral("other")));
    } else {
        // Example: a phone with code 2 sends "mobile"; code 7 is not in the phone table, so it
        // sends "other".
        const int code = entity.values.value(QStringLiteral("data2")).toInt();
        if (type == pim::ENTITY_EVENT && code == 3)
            return; // a birthday travels in the contact record
        const QString typeText = textOf(kind->types, code);
        record.put(QStringLiteral("type"),
            PlistCFType::createCFString(typeText.isEmpty() ? QStringLiteral("other") : typeText));
    }
    if (type == pim::ENTITY_IM) {
        // An unknown service code gives empty text, so putText leaves "service" out.
        const QString service = textOf(services(), entity.values.value(QStringLiteral("data5")).toInt());
        putText(record, "service", service);
    }
    // "contact" is an array holding the one parent identifier.
    PlistCFType parents = PlistCFType::createCFArray();
    parents.append(PlistCFType::createCFString(parentSrcId));
    record.put(QStringLiteral("contact"), parents);

    // An entity read from the contact record carries the contact's own identifier (a birthday
    // merged into an anniversary, say); sent under it, the sub-record would replace the contact.
    const bool ownIdentifier = !entity.srcId.isEmpty() && entity.srcId != parentSrcId;
    // Example: a phone (property 3) of contact "p1" with tempNumber 7 is put under "3/p1/7".
    const QString id = ownIdentifier
        ? entity.srcId
        : QStringLiteral("%1/%2/%3")
              .arg(QString::number(kind->property), parentSrcId, QString::number(tempNumber));
    records.put(id, record);
}

namespace contactsync {

// For events, only code 3 with an empty data3 counts; every other event, labelled or not, travels
// as a sub-record.
bool carriedByContactRecord(int type, const pim::Entity &entity)
{
    switch (type) {
    case pim::ENTITY_NAME:
    case pim::ENTITY_PHOTO:
    case pim::ENTITY_NICKNAME:
    case pim::ENTITY_NOTE:
    case pim::ENTITY_ORG:
        return true;
    case pim::ENTITY_EVENT:
        return entity.values.value(QStringLiteral("data2")).toInt() == 3 && entity.text("data3").isEmpty();
    default:
        return false;
    }
}

int propertyNumber(int type)
{
    const SubRecordKind *kind = kindOf(type);
    return kind ? kind->property : 0;
}

QString dateText(const PlistCFType &value)
{
    // An invalid reading gives empty text before any base arithmetic is done.
    const QDateTime local = value.CFDateToDateTime(0);
    if (!local.isValid())
        return QString();
    // The foundation reading is 2001-01-01 local plus the stored count; taking that base off
    // again gives the stored count, which read from 2001-01-01 UTC is the date as written.
    const qint64 base = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    const QDateTime utc
        = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(local.toMSecsSinceEpoch() - base);
    return pim::dateText(utc);
}

pim::_Contact contactFromRecord(const QString &id, const PlistCFType &record)
{
    // Every entity gets the contact's own identifier, which is why addPlistDataFromEntity compares
    // srcId with parentSrcId. The name entity is made even when every part is empty, and its data1
    // and the contact's full name both come from fullName() once all the parts are set.
    pim::Entity name(0, id);
    name.values.insert(QStringLiteral("data2"), recordText(record, "first name"));
    name.values.insert(QStringLiteral("data7"), recordText(record, "first name yomi"));
    name.values.insert(QStringLiteral("data4"), recordText(record, "middle name"));
    name.values.insert(QStringLiteral("data3"), recordText(record, "last name"));
    name.values.insert(QStringLiteral("data8"), recordText(record, "last name yomi"));
    name.values.insert(QStringLiteral("data5"), recordText(record, "title"));
    name.values.insert(QStringLiteral("data6"), recordText(record, "suffix"));
    const QString fullName = name.fullName();
    name.values.insert(QStringLiteral("data1"), fullName);

    pim::_Contact contact(0, id, fullName);
    contact.entities[pim::ENTITY_NAME].append(name);
    // A key that is present makes an entity even when its text is empty; an absent key makes none.
    if (has(record, "nickname")) {
        pim::Entity e(0, id);
        e.values.insert(QStringLiteral("data1"), recordText(record, "nickname"));
        contact.entities[pim::ENTITY_NICKNAME].append(e);
    }
    // Any one of the three keys is enough for an organization; the missing ones read as empty
    // text.
    if (has(record, "company name") || has(record, "department") || has(record, "job title")) {
        pim::Entity e(0, id);
        e.values.insert(QStringLiteral("data2"), 1);
        e.values.insert(QStringLiteral("data1"), recordText(record, "company name"));
        e.values.insert(QStringLiteral("data5"), recordText(record, "department"));
        e.values.insert(QStringLiteral("data4"), recordText(record, "job title"));
        contact.entities[pim::ENTITY_ORG].append(e);
    }
    if (has(record, "birthday")) {
        pim::Entity e(0, id);
        // Read back with code 3 and no label, so carriedByContactRecord puts it in the contact
        // record again on the next send.
        e.values.insert(QStringLiteral("data2"), 3);
        e.values.insert(QStringLiteral("data1"), dateText(record.get(QStringLiteral("birthday"))));
        contact.entities[pim::ENTITY_EVENT].append(e);
    }
    if (has(record, "image")) {
        pim::Entity e(0, id);
        e.values.insert(QStringLiteral("data15"), record.get(QStringLiteral("image")).CFDataBytes());
        contact.entities[pim::ENTITY_PHOTO].append(e);
    }
    if (has(record, "notes")) {
        pim::Entity e(0, id);
        e.values.insert(QStringLiteral("data1"), recordText(record, "notes"));
        contact.entities[pim::ENTITY_NOTE].append(e);
    }
    return contact;
}

int subRecordType(const QString &entityName)
{
    for (const SubRecordKind &kind : subRecordKinds())
        if (entityName == QLatin1String(kind.entityName))
            return kind.type;
    return 0;
}

pim::Entity entityFromSubRecord(const QString &id, int type, const PlistCFType &record)
{
    pim::Entity e(0, id);
    switch (type) {
    case pim::ENTITY_ADDRESS:
        e.values.insert(QStringLiteral("data9"), recordText(record, "postal code"));
        e.values.insert(QStringLiteral("data7"), recordText(record, "city"));
        e.values.insert(QStringLiteral("data8"), recordText(record, "state"));
        e.values.insert(QStringLiteral("data10"), recordText(record, "country"));
        e.values.insert(QStringLiteral("data11"), recordText(record, "country code"));
        e.values.insert(QStringLiteral("data4"), recordText(record, "street"));
        e.values.insert(QStringLiteral("data3"), recordText(record, "label"));
        // Composed only after the parts are inserted, since formattedAddr reads them.
        e.values.insert(QStringLiteral("data1"), e.formattedAddr());
        break;
    case pim::ENTITY_EVENT:
        e.values.insert(QStringLiteral("data1"), dateText(record.get(QStringLiteral("value"))));
        e.values.insert(QStringLiteral("data3"), recordText(record, "label"));
        break;
    case pim::ENTITY_IM:
        e.values.insert(QStringLiteral("data1"), recordText(record, "user"));
        e.values.insert(QStringLiteral("data3"), recordText(record, "label"));
        break;
    default:
        e.values.insert(QStringLiteral("data1"), recordText(record, "value"));
        e.values.insert(QStringLiteral("data3"), recordText(record, "label"));
        break;
    }
    const SubRecordKind *kind = kindOf(type);
    const QString typeText = recordText(record, "type");
    // "other" maps to 0 and a listed word maps to its code; any other word, or a type with no
    // kind, leaves data2 unset.
    if (kind && !typeText.isEmpty()) {
        if (typeText == QLatin1String("other"))
            e.values.insert(QStringLiteral("data2"), 0);
        for (const CodeText &row : kind->types)
            if (typeText == QLatin1String(row.text))
                e.values.insert(QStringLiteral("data2"), row.code);
    }
    if (type == pim::ENTITY_IM) {
        const QString service = recordText(record, "service");
        for (const CodeText &row : services())
            if (!service.isEmpty() && service == QLatin1String(row.text))
                e.values.insert(QStringLiteral("data5"), row.code);
    }
    return e;
}

} // namespace contactsync
