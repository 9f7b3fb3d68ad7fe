#pragma once

#include "messages/AbsMessageDb.h"
#include "messages/CountryLibDb.h"
#include "messages/IOSContactsMemDb.h"
#include "messages/MessageRecycleDb.h"

#include <QDir>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVector>

struct _SqliteFileRowData;
class ProgressForm;

// A message database of the iOS 6 and later layout at "file-relay/var/mobile/Library/SMS/sms.db"
// under a root folder: a device's database copied into a cache folder, or the local message archive
// of a local database. It opens read-write (a device's copy has its sync tables emptied), so it is
// only ever built on our own copies and archives, never on a user's file.
class IOS6MessageDb : public AbsIOSMessageDb {
public:
    AddressBookLeftOut addressBookLeftOut() const override { return contactsDb.leftOut; }
    // isLocalArchive: the database is an archive this application writes; older archives are
    // upgraded on opening.
    IOS6MessageDb(const QDir &root, const _CountryInfo &country, bool isLocalArchive);
    ~IOS6MessageDb() override;

    void setIOSDbPath(const QString &path) { dbPath = path; }
    // Opens, creating a missing file with the archive schema; raises std::runtime_error.
    void openCheck() override;
    int type() const override { return 6; }
    bool isItemTypeEnabled() const;
    MessageRecycleDb &recycleDb() { return recycle; }

    // Reading. Records already in data are kept, never read twice.
    void chats(MsgData &data) override;
    void messages(MsgData &data, qint64 chatId) override;
    // Messages joined to a conversation (location-sharing notices left out).
    qint64 total();

    // The path of an attachment's device file name relative to the file-relay folder, or empty when
    // it would leave that folder. One mapping for reading and writing.
    static QString attachmentRelativePath(const QString &filename);
    // The absolute local path of a device file name, or empty.
    QString attachmentLocalPath(const QString &filename) const;

    // Writing; each returns a row id, 0 for not found.
    qint64 findChat(const QString &guid);
    qint64 findHandle(const _MsgHandle &handle);
    qint64 findMessage(const QString &guid);
    qint64 findMessageHash(const _MsgMessage &message);
    qint64 findAttachment(const _MsgAttachment &attachment);
    bool isHandleBelong2Chat(qint64 chat, qint64 handle);
    bool isAttaBelong2Message(qint64 message, qint64 attachment);
    qint64 insertChatAndHandles(const _MsgChat &chat);
    qint64 insertHandle(const _MsgHandle &handle);
    qint64 insertAttachment(const _MsgAttachment &attachment);
    qint64 insertMessage(
        const _MsgMessage &message, qint64 handle, qint64 otherHandle, const QString &logicHash);
    void joinChatHandle(qint64 chat, qint64 handle);
    void joinChatMessage(qint64 chat, qint64 message, qint64 dateNanoseconds);
    void joinMessageAtta(qint64 message, qint64 attachment);
    void updateChatLastHandle(qint64 chat, const QString &handleId);
    void updateChatLastDate21(qint64 chat, int date);
    void deleteMessage(const _MsgMessage *message);

    // Deleted rows found in the database file's free space and freed pages, kept in the recovery
    // archive. The file itself is never written: the scans read a copy. Run the handle scan
    // first: a message whose conversation is gone takes the address of a handle it kept.
    void recycleDeletedHandles(ProgressForm *form);
    void recycleDeletedMessages(const QList<_MsgChat *> &chats, ProgressForm *form);
    static bool recoverFetchMessage(const _SqliteFileRowData &row, _MsgMessage *message);
    bool recoverFetchHandle(const _SqliteFileRowData &row, _MsgHandle *handle);
    // Adds the archive's messages whose guid the database no longer holds.
    void deletedMessages(MsgData &data);

    QMap<QString, QString> tableSql;
    QDir rootDir;
    QDir fileRelayDir;
    IOSContactsMemDb contactsDb;
    MessageRecycleDb recycle;
    CountryLibDb countryLib;
    _CountryInfo defaultCountry;
    QString dbPath;
    bool isLocalArchive;

private:
    void pairLostHandles(const QSet<qint64> &liveIds, qint64 lastId);
    void upgradeThrow();
    // Runs the archive's schema script on the open connection.
    void createSchemaThrow();
    void execThrow(int line, const QString &sql);
    // The conversations and their handles; withLast: each conversation's newest date, from a query
    // of its own.
    void readChats(MsgData &data, bool withLast);
    // An archive of ours keeps each conversation's newest date in its chat row.
    bool hasOwnLast() const;
    bool names(const QString &table, const QString &column, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    qint64 lookup(const QString &sql, const QVector<QVariant> &params);
    void run(const QString &sql, const QVector<QVariant> &params);
    qint64 insertRow(const QString &table, const QVector<QPair<QString, QVariant>> &row);
};
