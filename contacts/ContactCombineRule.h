#pragma once

#include "Contact.h"

#include <QStringList>

// Per entity type, the data keys that make an entity empty, the same entity as another, or
// unchanged against another, and the keys that carry its content. The archive of a local
// database and the cache of a connected device differ in a few types, since the device's
// records hold one note, no group membership and no protocol name of the user's own.
class AbsContactCombineRule {
public:
    virtual ~AbsContactCombineRule() = default;

    virtual QStringList checkEmptyFields(int type) = 0;
    virtual QStringList checkEqualFieldsMin(int type) = 0;
    virtual QStringList checkEqualFieldsFull(int type) = 0;
    // single: a contact holds at most one entity of the type.
    virtual QStringList validFields(int type, bool &single) = 0;

    // Values compare as the archive stores them: by their text (a number equals its digits, a
    // date-time its ISO 8601 text), bytes by their bytes, an absent value like an empty one.
    static bool isEntityEqual(const pim::Entity &first, const pim::Entity &second, QStringList keys);
    static bool isEntityEmpty(const pim::Entity &entity, QStringList keys);

    // The value as the archive would store it, and whether that is empty.
    static bool isValueEqual(const QVariant &first, const QVariant &second);
    static bool isValueEmpty(const QVariant &value);
};

class LocalDbCombineRule : public AbsContactCombineRule {
public:
    QStringList checkEmptyFields(int type) override;
    QStringList checkEqualFieldsMin(int type) override;
    QStringList checkEqualFieldsFull(int type) override;
    QStringList validFields(int type, bool &single) override;
};

class IOSContactCombineRule : public AbsContactCombineRule {
public:
    QStringList checkEmptyFields(int type) override;
    QStringList checkEqualFieldsMin(int type) override;
    QStringList checkEqualFieldsFull(int type) override;
    QStringList validFields(int type, bool &single) override;
};
