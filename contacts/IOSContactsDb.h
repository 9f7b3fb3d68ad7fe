#pragma once

#include "IContactsDb.h"
#include "foundation/AddressBookLeftOut.h"
#include "foundation/Sqlite3DB.h"

#include <QDir>
#include <QVector>

class BackupManifest;

// The address book inside a device backup, copied into a folder under its backup file names
// ("31bb7ba8914766d4ba40d6dfb6113c8b614be442" for the address book,
// "cd6702cea29fe89cf280a76794405adb17f9a0ee" for the full-size photos), each with the files SQLite
// keeps beside it under their own, fetched by the rule of the caches (BackupDbSets) and placed
// beside the copy when it is opened (prepareBackupDbCopy). Every person comes back as a contact
// without identifiers. The files are opened read-only.
//
// The photos are an addition: an image database that cannot be opened or read leaves every contact
// without its photo, and leftOut() tells why.
class IOSContactsDb : public IContactsDb {
public:
    explicit IOSContactsDb(const QDir &dir);
    ~IOSContactsDb() override;

    static const char *const kAddressBookId;
    static const char *const kImagesId;

    // Copies the backup's address book and photo database, each with the files SQLite keeps beside
    // it, into the folder under the names this reader opens, by the rule of the caches
    // (BackupDbSets). Raises what the copy raises.
    static void copyFromBackup(const BackupManifest &manifest, const QDir &target);

    // Raises "Cannot find AddressBook.sqlitedb" when the folder lacks the address book.
    void open();
    bool isOpened() const { return addressBook.handle != nullptr; }
    QList<pim::_Contact> contacts() override;
    qint64 total();
    const AddressBookLeftOut &leftOut() const { return m_leftOut; }

private:
    // One part of an address or messaging entry: its key name and value.
    struct Part {
        QString key;
        QString value;
    };
    // An address or messaging entry filled from its parts (street, city, user name, service ...).
    static void fillAddr(const QVector<Part> &parts, pim::Entity &entity);
    static void fillIM(const QVector<Part> &parts, pim::Entity &entity);

    QDir dir;
    Sqlite3DB addressBook;
    Sqlite3DB images;
    AddressBookLeftOut m_leftOut;

    void leaveOutPhotos(const QString &reason);
};
