#pragma once

#include "contacts/Contact.h"

#include <QStringList>

// Contacts written as short texts for tables of cases:
//   "Full Name|3:1=555,2=#2,@=dev|2:15=b:abc"
// a full name, then entities as "type:" and comma-separated values: "N=text" sets "dataN", a
// value "#7" is the integer 7, "b:xyz" the bytes xyz, a backslash before a comma keeps it in the value, and
// "@=id" the entity's srcId.
namespace contacttext {

pim::Entity entity(const QString &spec, int *type = nullptr);
pim::_Contact contact(const QString &spec);

// The inverse, for comparisons: entities by type, then row order; only non-empty values, keys by
// number; a photo hash that matches its bytes shows as "hash", bytes as "b:" and their text.
QString entityText(int type, const pim::Entity &e);
QString contactText(const QString &fullName, const QMap<int, QList<pim::Entity>> &entities);
inline QString contactText(const pim::_Contact &c)
{
    return contactText(c.fullName, c.entities);
}

} // namespace contacttext
