#pragma once

#include "foundation/AbsDb.h"
#include "messages/MsgData.h"
#include "messages/MsgMessage.h"

#include <QList>
#include <QString>

// A message kept in the recovery archive, with the conversation identifier and the address of
// the sender or recipient that the scan found for it.
struct RecycleMsg : public _MsgMessage {
    QString chat_identifier;
    QString handle_address;
    // The row identifier in the scanned database, when the scan could read it; else 0.
    qint64 src_rowid = 0;
};

// The archive of deleted messages and handles that the recovery carves out of a device message
// database, "recycle.db" in that database's root folder, and the way back from it into the
// message model. Nothing is opened until an operation needs the file.
//
// Read-back records get row identifiers far below any a device uses: messages from
// -2047483649 down, conversations and their handles from -1947483647 down to -2047483646 when
// the message names its conversation, and from -2047483647 down when it does not. The archive
// writer and the transfer to a device skip conversations at or below -2047483647.
class MessageRecycleDb : public AbsDb {
public:
    explicit MessageRecycleDb(const QString &path)
        : m_path(path)
    {
    }
    ~MessageRecycleDb() override;

    // Opens the file, or creates it with its schema; a creation that fails leaves no file. Where its
    // place cannot make it (a folder that cannot be written, a full disk), it is an empty archive
    // that reads no message and refuses every change saying why, until a later object makes it.
    void openCheck() override;
    QString path() const { return m_path; }

    qint64 insertMessage(const _MsgMessage *message, const QString &chatIdentifier,
        const QString &handleAddress, qint64 srcRowid);
    // The archive row of the message by its guid, or by its date and a text that is the other's
    // (or, where one is marked incomplete, begins it); 0 when none.
    qint64 findMessage(const _MsgMessage *message);
    QList<RecycleMsg> messages();
    // Adds the archive's messages to a container, joining the conversations it holds by
    // identifier and making SMS or iMessage conversations for the others.
    void mergeMessages(MsgData &data, const QList<RecycleMsg> &list);

    qint64 findHandle(const _MsgHandle *handle);
    qint64 insertHandle(const _MsgHandle *handle, qint64 srcRowid);
    QList<_MsgHandle> handles();
    // The handle stored with that row identifier of the scanned database, under that identifier;
    // a default handle when there is none.
    _MsgHandle handleBySrcRowId(qint64 srcRowid);
    void updateMessageChat(
        const _MsgMessage *message, const QString &chatIdentifier, const QString &handleAddress);

private:
    QString m_path;
};
