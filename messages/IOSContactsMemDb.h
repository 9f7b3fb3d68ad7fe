#pragma once

#include "foundation/AbsDb.h"
#include "foundation/AddressBookLeftOut.h"
#include "messages/CountryLibDb.h"

#include <QByteArray>
#include <QDir>
#include <QString>

// The person that owns a phone number, as the name cache knows it; all empty when nobody does.
struct _IOSContactPhoneInfo {
    QString first;
    QString middle;
    QString last;
    QByteArray photo;

    QString displayName() const;
};

// "ct-phone.db" in a root folder: persons, their photos and their phone numbers (normalised with the
// country's formatNumber) taken from the address book the root folder holds at
// "file-relay/var/mobile/Library/AddressBook". Rebuilt whenever its modification time differs from
// the address book's (or its "-wal"'s); stays closed when there is no address book. An image
// database that cannot be read leaves the persons without photos.
class IOSContactsMemDb : public AbsDb {
public:
    IOSContactsMemDb(const QDir &root, const _CountryInfo &country);
    ~IOSContactsMemDb() override;

    // Makes the cache current and opens it read-only; raises std::runtime_error when it cannot be
    // built, and then leaves no cache file behind.
    void openCheck() override;
    _IOSContactPhoneInfo contactInfoByNumber(const QString &number);

    QDir root;
    _CountryInfo country;
    // Why the last build left out the photos (it went on without them); a reader that goes on
    // without the cache keeps here why the names were left out.
    AddressBookLeftOut leftOut;

private:
    void rebuildThrow(const QString &cachePath, const QString &bookPath, const QString &imagesPath);
};

// File suffix of a content type ("image/jpeg" gives "jpg"), empty when unknown.
QString mimetype2ext(const QString &mimeType);
// Content type of a file suffix, the first of the table; with a prefix ("video/") only types that
// start with it, in any case.
QString ext2mimetype(const QString &ext, const QString &typePrefix);
