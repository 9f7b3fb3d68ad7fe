#pragma once

#include "calls/CallHistory.h"
#include "foundation/AddressBookLeftOut.h"
#include "foundation/Sqlite3DB.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <memory>

class AbsCallsDbCore;
struct sqlite3_stmt;

// The key that joins call addresses to address-book numbers whatever their national prefix or
// punctuation: an address with a letter as it stands, otherwise its last 9 digits.
QString message_numberSuffix(const QString &number);

// The call history of a device backup, in a folder of files copied out of it under their file
// identifiers: the call database of either generation (the newer one when both are present) and
// the address book that names the calls. Calls are also merged into that call database through
// its save transaction.
//
// The names are an addition: an address book that cannot be opened or read leaves the calls
// without names (and saved calls without their contact's row), and leftOut() tells why.
class IOSCallHistoryDb : public ICallHistoryDb {
    Q_DECLARE_TR_FUNCTIONS(IOSCallHistoryDb)
public:
    static const char *const kCallStoreId; // second generation
    static const char *const kCallHistoryId; // first generation
    static const char *const kAddressBookId;

    explicit IOSCallHistoryDb(const QDir &folder);
    ~IOSCallHistoryDb() override;

    // Newest first, each with the name of its contact.
    QList<_CallHistory> callHistories() override;
    qint64 total();
    qint64 contactIdByNumber(const QString &number, qint64 noMatch);

    // The calls saved from beginSave to the end of the save are one transfer: two calls of one key
    // among them are two calls (CallTally).
    void beginSave();
    qint64 saveCall(const _CallHistory &call);
    void cancelSave();
    // Commits, leaving the file complete on its own: nothing pending in a "-wal" beside it.
    void endSaveCommit();
    void close();

    void openCheck();
    bool openContactsDbCheck();

    // Why the names were left out, once the address book failed; empty otherwise.
    const AddressBookLeftOut &leftOut() const { return m_leftOut; }

    // The contact name of a matching key, empty for none.
    QString personOf(const QString &address) const;

    // The file identifier of the call database in use; empty until chosen.
    QString chosenFileId() const { return m_fileId; }

private:
    QDir m_folder;
    std::shared_ptr<AbsCallsDbCore> m_core;
    Sqlite3DB m_contacts;
    QHash<QString, QString> m_names;
    QString m_fileId;
    sqlite3_stmt *m_contactStmt = nullptr;
    AddressBookLeftOut m_leftOut;

    // Closes the address book for good, keeping why.
    void leaveOutNames(const QString &reason);
};
