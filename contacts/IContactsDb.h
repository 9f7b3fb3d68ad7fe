#pragma once

#include "Contact.h"

#include <QList>

// A source of contacts: a contacts archive, or the address book inside a device backup.
class IContactsDb {
public:
    virtual ~IContactsDb() = default;
    virtual QList<pim::_Contact> contacts() = 0;
};
