#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Running the independent backup generator (tests/backupgen/backupgen.py) from the tests.
namespace backupgen {

// Its standard output; empty, with the output and errors in a warning, when it does not end
// with expectedExit.
QByteArray run(const QStringList &args, int expectedExit = 0);

// "--password PW", or nothing for an empty password.
QStringList passwordArgs(const QString &password);

// Writes a backup folder from a description (the generator's JSON form) with small
// key-derivation costs; extra takes further options ("--ios-version", "--password", ...).
// false when the generator failed.
bool write(const QString &folder, const QJsonObject &description, const QStringList &extra);

// The generator's own reading of a backup: one JSON object per record, by file identifier.
QHash<QString, QJsonObject> records(const QString &folder, const QString &password = QString());

// Takes out of a backup folder the stored content of the device databases a generation of
// devicedbs.py writes (messages, calls of both generations, address book, voicemail), as a backup
// that lists them without their files does; their logs and journals stay. Returns how many files
// went.
int unstoreGenerationDbs(const QString &folder);

// SHA-256 over every entry of a folder tree: relative path, kind, content or link target, and
// the modification time, so that any change to the folder shows.
QByteArray folderHash(const QString &folder);

} // namespace backupgen

namespace backupgen {

// Writes "AddressBook.sqlitedb" and "AddressBookImages.sqlitedb" into folder from the generator's
// description ({"persons": [...], "wal_persons": [...]}); false when the generator failed.
bool writeAddressBook(const QString &folder, const QJsonObject &description);

} // namespace backupgen
