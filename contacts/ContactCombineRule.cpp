/*
 * Holds two rule tables, one for the local archive and one for the device cache. For each entity
 * type from photo to URL, a table lists the keys that decide emptiness, identity, full equality
 * and content, and whether a contact holds only one such entity. Each table is turned into key
 * strings once, on first use, and the rule classes' methods only pick a column from it. Any type
 * outside that range, the name included, gets empty lists and single false.
 */
#include "ContactCombineRule.h"

#include <QVector>
#include <array>

namespace {

// Keys written as their numbers: {1, 5, 4} is "data1", "data5", "data4".
QStringList keys(const QVector<int> &numbers)
{
    QStringList list;
    list.reserve(numbers.size());
    for (int n : numbers)
        list << QStringLiteral("data%1").arg(n);
    return list;
}

struct RuleRow {
    QVector<int> empty;
    QVector<int> min;
    QVector<int> full;
    QVector<int> valid;
    bool single;
};

// A row's keys as the rule gives them. They are written once: the merge asks for them for every
// entity of every contact it is given.
struct RuleKeys {
    QStringList empty;
    QStringList min;
    QStringList full;
    QStringList valid;
    bool single = false;
};

// Twelve rows, photo (2) through URL (13); a type's row is at index type minus 2.
constexpr int kRuleRows = pim::ENTITY_URL - pim::ENTITY_PHOTO + 1;

std::array<RuleKeys, kRuleRows> keysOfRows(const RuleRow (&rows)[kRuleRows])
{
    std::array<RuleKeys, kRuleRows> result;
    for (int i = 0; i < kRuleRows; ++i)
        result[i] = { keys(rows[i].empty), keys(rows[i].min), keys(rows[i].full), keys(rows[i].valid),
            rows[i].single };
    return result;
}

const RuleKeys *localRow(int type)
{
    static const RuleRow rows[kRuleRows] = {
        /* 2 photo */ { { 4 }, { 4 }, { 4 }, { 4, 15 }, true },
        /* 3 phone */ { { 1 }, { 1 }, { 1, 2, 3 }, { 1, 2, 3 }, false },
        /* 4 e-mail */ { { 1 }, { 1 }, { 1, 2, 3 }, { 1, 2, 3 }, false },
        /* 5 nickname */ { { 1 }, { 1 }, { 1 }, { 1 }, true },
        /* 6 date */ { { 1 }, { 1 }, { 1, 2, 3 }, { 1, 2, 3 }, false },
        /* 7 group */ { { 1 }, { 1 }, { 1 }, { 1, 2 }, true },
        /* 8 im */ { { 1 }, { 1, 5, 6 }, { 1, 5, 6, 2, 3 }, { 1, 5, 6, 2, 3 }, false },
        /* 9 note */ { { 1 }, { 1 }, { 1 }, { 1 }, false },
        /* 10 organization */ { { 1, 5, 4 }, { 1, 5, 4 }, { 1, 5, 4 }, { 1, 5, 4 }, true },
        /* 11 related name */ { { 1 }, { 1 }, { 1, 2, 3 }, { 1, 2, 3 }, false },
        /* 12 address */
        { { 1 }, { 1 }, { 10, 11, 8, 7, 4, 9, 2, 3 }, { 1, 10, 11, 8, 7, 4, 9, 2, 3 }, false },
        /* 13 url */ { { 1 }, { 1 }, { 1, 2, 3 }, { 1, 2, 3 }, false },
    };
    static const std::array<RuleKeys, kRuleRows> keyRows = keysOfRows(rows);
    // Example: ENTITY_PHONE, 3, picks row 1.
    return type >= pim::ENTITY_PHOTO && type <= pim::ENTITY_URL ? &keyRows[type - pim::ENTITY_PHOTO]
                                                                : nullptr;
}

const RuleKeys *deviceRow(int type)
{
    // This table differs from the local one in a few rows. Date and related name also need the
    // type code data2 to count as the same entity. IM leaves out the custom protocol data6. The
    // note is single. Group has no keys at all, so isEntityEmpty and isEntityEqual return true for
    // every group entity.
    static const RuleRow rows[kRuleRows] = {
        /* 2 photo */ { { 4 }, { 4 }, { 4 }, { 4, 15 }, true },
        /* 3 phone */ { { 1 }, { 1 }, { 1, 2, 3 }, { 1, 2, 3 }, false },
        /* 4 e-mail */ { { 1 }, { 1 }, { 1, 2, 3 }, { 1, 2, 3 }, false },
        /* 5 nickname */ { { 1 }, { 1 }, { 1 }, { 1 }, true },
        /* 6 date */ { { 1 }, { 1, 2 }, { 1, 2, 3 }, { 1, 2, 3 }, false },
        /* 7 group */ { {}, {}, {}, {}, false },
        /* 8 im */ { { 1 }, { 1, 5 }, { 1, 5, 2, 3 }, { 1, 5, 2, 3 }, false },
        /* 9 note */ { { 1 }, { 1 }, { 1 }, { 1 }, true },
        /* 10 organization */ { { 1, 5, 4 }, { 1, 5, 4 }, { 1, 5, 4 }, { 1, 5, 4 }, true },
        /* 11 related name */ { { 1 }, { 1, 2 }, { 1, 2, 3 }, { 1, 2, 3 }, false },
        /* 12 address */
        { { 1 }, { 1 }, { 10, 11, 8, 7, 4, 9, 2, 3 }, { 1, 10, 11, 8, 7, 4, 9, 2, 3 }, false },
        /* 13 url */ { { 1 }, { 1 }, { 1, 2, 3 }, { 1, 2, 3 }, false },
    };
    static const std::array<RuleKeys, kRuleRows> keyRows = keysOfRows(rows);
    return type >= pim::ENTITY_PHOTO && type <= pim::ENTITY_URL ? &keyRows[type - pim::ENTITY_PHOTO]
                                                                : nullptr;
}

QStringList field(const RuleKeys *row, QStringList RuleKeys::*list)
{
    // The pointer to member selects the column; a null row gives an empty list.
    return row ? row->*list : QStringList();
}

} // namespace

bool AbsContactCombineRule::isValueEqual(const QVariant &first, const QVariant &second)
{
    // The photo's bytes are not text: compared as they are, or any two undecodable images
    // would be equal.
    if (first.type() == QVariant::ByteArray || second.type() == QVariant::ByteArray)
        return first.toByteArray() == second.toByteArray();
    // Compared by text, an absent value and an empty string are both "", so they are equal, and
    // the int 5 equals "5".
    return first.toString() == second.toString();
}

bool AbsContactCombineRule::isValueEmpty(const QVariant &value)
{
    return value.type() == QVariant::ByteArray ? value.toByteArray().isEmpty() : value.toString().isEmpty();
}

bool AbsContactCombineRule::isEntityEqual(
    const pim::Entity &first, const pim::Entity &second, QStringList keys)
{
    // An empty key list makes any two entities equal.
    for (const QString &key : qAsConst(keys)) {
        if (!isValueEqual(first.values.value(key), second.values.value(key)))
            return false;
    }
    return true;
}

bool AbsContactCombineRule::isEntityEmpty(const pim::Entity &entity, QStringList keys)
{
    for (const QString &key : qAsConst(keys)) {
        // Each value is tested by its text, and an absent key counts as empty; with no keys the
        // entity is empty.
        if (!entity.values.value(key).toString().isEmpty())
            return false;
    }
    return true;
}

QStringList LocalDbCombineRule::checkEmptyFields(int type)
{
    return field(localRow(type), &RuleKeys::empty);
}

QStringList LocalDbCombineRule::checkEqualFieldsMin(int type)
{
    return field(localRow(type), &RuleKeys::min);
}

QStringList LocalDbCombineRule::checkEqualFieldsFull(int type)
{
    return field(localRow(type), &RuleKeys::full);
}

QStringList LocalDbCombineRule::validFields(int type, bool &single)
{
    const RuleKeys *row = localRow(type);
    // single is false for any type that has no row.
    single = row && row->single;
    return field(row, &RuleKeys::valid);
}

QStringList IOSContactCombineRule::checkEmptyFields(int type)
{
    return field(deviceRow(type), &RuleKeys::empty);
}

QStringList IOSContactCombineRule::checkEqualFieldsMin(int type)
{
    return field(deviceRow(type), &RuleKeys::min);
}

QStringList IOSContactCombineRule::checkEqualFieldsFull(int type)
{
    return field(deviceRow(type), &RuleKeys::full);
}

QStringList IOSContactCombineRule::validFields(int type, bool &single)
{
    const RuleKeys *row = deviceRow(type);
    single = row && row->single;
    return field(row, &RuleKeys::valid);
}
