#pragma once

#include "messages/AbsMessageDb.h"
#include "messages/CountryLibDb.h"
#include "messages/IOSContactsMemDb.h"
#include "messages/MessageRecycleDb.h"

#include <QDir>
#include <QMap>
#include <QString>
#include <QStringList>

// The message database of iOS 5 and older at "file-relay/var/mobile/Library/SMS/sms.db" under a
// root folder, read into the records of the later layout. The file is only read; the one thing
// written is each MMS part's file under the file-relay folder.
//
// Row ids in the container: SMS conversations and members keep their rowid, iMessage
// conversations and attachments take minus theirs, iMessage participants count down from -1, and
// a further MMS part becomes an extra message at kExtraPartBase minus the part's rowid.
struct _SqliteFileRowData;
class ProgressForm;

// A deleted message of this layout as found, with its conversation and address.
struct IOS5RecycleMsgItem : public RecycleMsg { };

class IOS5MessageDb : public AbsIOSMessageDb {
public:
    AddressBookLeftOut addressBookLeftOut() const override { return contactsDb.leftOut; }
    static constexpr qint64 kExtraPartBase = -1647483648LL;

    IOS5MessageDb(const QDir &root, const _CountryInfo &home);
    ~IOS5MessageDb() override;

    // Opens once, read-only; raises std::runtime_error when the file cannot be opened or read.
    void openCheck() override;
    void chats(MsgData &data) override;
    // chatId 0 reads everything, a positive one the SMS group of that rowid, a negative one the
    // iMessage conversation of minus that rowid (without MMS parts).
    void messages(MsgData &data, qint64 chatId) override;
    qint64 total();
    int type() const override { return 5; }

    // The identifiers of iMessage attachments named in an attachment-info blob, left to right.
    static QStringList attachmentGuids(const QByteArray &info);

    MessageRecycleDb &recycleDb() { return recycle; }
    // Deleted messages found in the database file's free space and freed pages, kept in the
    // recovery archive; the file itself is never written (the scan reads a copy).
    void recycleDeletedMessages(ProgressForm *form);
    bool recoverFetchMessage(const _SqliteFileRowData &row, IOS5RecycleMsgItem &item);
    // Adds the archive's messages that the database no longer holds.
    void deletedMessages(MsgData &data);

    QDir fileRelayDir;
    IOSContactsMemDb contactsDb;
    MessageRecycleDb recycle;
    CountryLibDb countryLib;
    _CountryInfo homeCountry;
    QMap<QString, QString> tableSql;
    QString dbPath;

private:
    void nameHandle(_MsgHandle &handle);
    void readMadridAttachments(
        __MsgData *d, _MsgMessage &message, const QByteArray &info, const QByteArray &body);
    void readParts(__MsgData *d, qint64 chatId);
};
