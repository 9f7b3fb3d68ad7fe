#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

// The contact model every part of the application passes contacts in: a contact is an archive
// row id, a device record id, a full name and its entities by type; an entity is one typed item
// whose values sit under the keys "data1" to "data15". What each key holds per type is fixed
// below; readers, writers, the archive and the merge all follow it.
namespace pim {

// Entity types. They travel as plain int everywhere (archive rows, interfaces).
enum {
    ENTITY_NAME = 1, // data1 full name, data2 first, data3 last, data4 middle, data5 prefix,
                     // data6 suffix, data7 phonetic first, data8 phonetic last
    ENTITY_PHOTO = 2, // data4 photoHash() of data15, data15 image bytes
    ENTITY_PHONE = 3, // data1 number, data2 phoneTypeMap code, data3 custom label
    ENTITY_EMAIL = 4, // data1 address, data2 emailTypeMap code, data3 custom label
    ENTITY_NICKNAME = 5, // data1 nickname, data2 nicknameTypeMap code, data3 custom label
    ENTITY_EVENT = 6, // data1 ISO 8601 date, data2 eventTypeMap code, data3 custom label
    ENTITY_GROUP = 7, // data1 contact_group _id, data2 group name
    ENTITY_IM = 8, // data1 handle, data2 imTypeMap code, data3 custom label, data5 imProtocolMap
                   // code, data6 custom protocol
    ENTITY_NOTE = 9, // data1 text
    ENTITY_ORG = 10, // data1 company, data2 orgTypeMap code, data3 custom label, data4 job title,
                     // data5 department; data6, data7, data9 carried unchanged
    ENTITY_RELATION = 11, // data1 name, data2 relTypeMap code, data3 custom label
    ENTITY_ADDRESS = 12, // data1 formattedAddr(), data2 addrTypeMap code, data3 custom label,
                         // data4 street, data7 city, data8 state, data9 postal code, data10 country,
                         // data11 country code; data5, data6 carried unchanged
    ENTITY_URL = 13, // data1 URL, data2 urlTypeMap code, data3 custom label
};

// The year of a date known by its day and month only (a birthday given without its year), as the
// device's address book stores it: a leap year, so that 29 February fits.
constexpr int kUnknownYear = 1604;

// A date entity's date ("data1") in the one spelling the archive stores, the merge compares and the
// files carry, yyyy-MM-ddTHH:mm:ss, whatever form a road gave it in: a date-time value (a vCard
// file), ISO 8601 text with a fraction or a zone (an earlier version's archive and its files), a day
// alone (another program's CSV file). The clock fields are kept as written: a zone never moves a
// birthday to another day. Text that names no day of the calendar stays as it is, so nothing is lost.
QString dateText(const QVariant &date);

constexpr int kFirstEntityType = ENTITY_NAME;
constexpr int kLastEntityType = ENTITY_URL;

class Entity {
public:
    Entity() = default;
    Entity(quint64 id, const QString &srcId)
        : id(id)
        , srcId(srcId)
    {
    }

    // The value under `key` ("data1" to "data15") as text, "" when there is none.
    QString text(const char *key) const { return values.value(QLatin1String(key)).toString(); }
    // Prefix, first, middle, last and suffix joined by blanks, empty parts left out.
    QString fullName() const;
    // Street; city, state and postal code; country, one per line.
    QString formattedAddr() const;
    // Base64 of the MD5 of the "data15" bytes.
    QString photoHash() const;
    static QString photoHash(const QByteArray &bytes);

    QMap<QString, QVariant> values;
    quint64 id = 0;
    QString srcId;
    // The type code ("data2") is the reader's assumption, where its source names no type (a card's
    // phone without TYPE is read as a mobile): it types a new entity, never a stored one it matches.
    bool typeAssumed = false;
};

class _Contact {
public:
    _Contact() = default;
    _Contact(quint64 id, const QString &srcId, const QString &fullName)
        : id(id)
        , srcId(srcId)
        , fullName(fullName)
    {
    }

    // The company of the first organization that names one, "" when none does: what a contact
    // without a name is known by.
    QString companyName() const;

    quint64 id = 0;
    QString srcId;
    QString fullName;
    QMap<int, QList<Entity>> entities;
};

class _Group {
public:
    _Group() = default;
    _Group(quint64 id, const QString &name)
        : id(id)
        , name(name)
    {
    }

    quint64 id = 0;
    QString name;
};

// Phones by type for display: Mobile, Main, Home, Work, then the rest.
bool comparePhoneLess(const Entity &a, const Entity &b);

} // namespace pim

// Contacts travel in variants (item models, test tables).
Q_DECLARE_METATYPE(pim::Entity)
Q_DECLARE_METATYPE(pim::_Contact)
