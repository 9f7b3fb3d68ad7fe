#pragma once

#include "foundation/AbsDb.h"
#include "foundation/AddressBookLeftOut.h"
#include "messages/MsgData.h"

#include <QString>
#include <QStringList>

// A message database that reads into a MsgData.
class AbsMessageDb : public AbsDb {
public:
    // Adds the conversations and their handles; raises std::runtime_error on a database error.
    virtual void chats(MsgData &data) = 0;
    // Adds the messages of conversation chatId (every conversation for 0, and for any value not
    // above 0 unless a reader says otherwise) with their attachments, reading the conversations
    // first; raises std::runtime_error on a database error.
    virtual void messages(MsgData &data, qint64 chatId) = 0;
};

// A device's message database, of the iOS 5 or the iOS 6 generation.
class AbsIOSMessageDb : public AbsMessageDb {
public:
    virtual int type() const = 0;

    // The generation of the device message database file at path: 6 when it has the five tables
    // chat, handle, chat_handle_join, message and chat_message_join, 5 when it has the older
    // layout's message, msg_group, group_member and msg_pieces (exact names). Opens the file
    // read-only; raises the open error when it cannot be opened, and a refusal that names the file
    // and the tables it lacks when it fits neither layout (a database cut down to some tables is
    // no older layout).
    static int checkDbType(const QString &path);

    // The senders' names and photos the last read left out, and why: the reader goes on without
    // an address book it cannot read.
    virtual AddressBookLeftOut addressBookLeftOut() const = 0;

protected:
    // The refusal of checkDbType, for a reader of one generation on the tables of its open file.
    static void requireTablesThrow(const QString &path, const QStringList &tables, int generation);
};
