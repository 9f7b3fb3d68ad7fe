#pragma once

#include "Contact.h"
#include "foundation/PlistCFType.h"

#include <QString>

// The contact records of the device's "com.apple.Contacts" sync class, both ways: a contact
// record carries the name, organization, nickname, birthday, photo and note; every other kind of
// entity travels as a sub-record that names its contact in "contact".

// Puts the contact record of `contact` into `records` under the contact's device identifier, or
// "-<id>" for a contact the device does not know yet.
void addPlistDataFromContact(PlistCFType &records, const pim::_Contact &contact);

// Puts the sub-record of `entity` (of entity type `type`) into `records`, naming `parentSrcId` as
// its contact, under the entity's device identifier or "<property>/<parentSrcId>/<tempNumber>".
// Entities without a sub-record kind, without a value, or birthdays without a label add nothing.
void addPlistDataFromEntity(
    PlistCFType &records, const QString &parentSrcId, int type, qint64 tempNumber, const pim::Entity &entity);

namespace contactsync {

// Whether the contact record itself carries `entity` of entity type `type`: the name, photo,
// nickname, note, organization, and a birthday without a label. A labelled birthday travels once,
// as a date sub-record, so the contact record never repeats it.
bool carriedByContactRecord(int type, const pim::Entity &entity);

// The property number of an entity type inside sub-record identifiers; 0 for types without one.
int propertyNumber(int type);

// A sync date as ISO text of its reading in UTC, without a zone ("" for a value that is no date).
QString dateText(const PlistCFType &value);

// A contact record read back: the contact (srcId `id`) with its entities, each with srcId `id`.
pim::_Contact contactFromRecord(const QString &id, const PlistCFType &record);

// The entity type of a sub-record's entity name, 0 when it names none of the seven.
int subRecordType(const QString &entityName);

// A sub-record read back into an entity of `type` with srcId `id`.
pim::Entity entityFromSubRecord(const QString &id, int type, const PlistCFType &record);

} // namespace contactsync
