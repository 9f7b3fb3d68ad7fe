#pragma once

#include <QString>
#include <QStringList>

// The address book adds names to calls and messages, and photos to contacts and message senders;
// a reader that cannot read those goes on with what its own file holds and keeps why here, for
// whoever tells the user.
struct AddressBookLeftOut {
    QString names; // why the contact names were left out; empty when they were not
    QString photos; // why the contact photos were left out

    bool isEmpty() const { return names.isEmpty() && photos.isEmpty(); }
    // Takes the other's reasons where this holds none.
    void add(const AddressBookLeftOut &other);
    // "Contact names: <reason>" and "Contact photos: <reason>", for those left out.
    QStringList lines() const;
    // What a page that shows its records without them tells the user.
    QString notice() const;
};
