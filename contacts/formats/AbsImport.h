#pragma once

#include "contacts/Contact.h"

#include <QString>

// A contact-file reader: initialize(path) reads the file (raising std::runtime_error with a UTF-8
// text for the user when it cannot), then the records come one at a time. A record the reader
// cannot name comes as a contact with an empty full name.
class AbsImport {
public:
    virtual ~AbsImport() = default;
    virtual void initialize(const QString &path) = 0;
    virtual int total() = 0;
    virtual bool hasNext() = 0;
    virtual pim::_Contact nextContact() = 0;
    virtual void uninitialize() = 0;
};
