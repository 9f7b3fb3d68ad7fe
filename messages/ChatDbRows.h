#pragma once

#include "foundation/Sqlite3DB.h"
#include "messages/MsgData.h"

#include <functional>

// Reading the tables chat, handle, message and attachment of the iOS 6 layout, which the device's
// database and the computer's "chat.db" share. The readers differ only in how a stored date counts
// and where an attachment's file lies; those are the parameters here.
namespace chatdb {

// A conversation, a handle (addresses as stored) and an attachment made from their row.
_MsgChat *newChat(const Sqlite3Cursor &row);
_MsgHandle *newHandle(const Sqlite3Cursor &row);
_MsgAttachment *newAttachment(const Sqlite3Cursor &row);

// Turns a stored date into seconds from 2001.
using DateColumn = std::function<int(qint64 stored)>;

// Reads the messages joined to conversations (every conversation for chatId 0 or below) into d,
// linking them to their handles and conversations; rows already there are relinked, not refilled.
// withItemType: the message table has "item_type"; only rows of item type 0 are read.
// setLast: each conversation met takes as its _last the date of the largest stored date of the
// rows joined to it, read or not.
void readMessages(Sqlite3DB &db, __MsgData *d, qint64 chatId, bool withItemType, const DateColumn &date,
    bool setLast = false);

// Sets the _last of each conversation with rows joined to it as readMessages with setLast does.
void readNewestDates(Sqlite3DB &db, __MsgData *d, const DateColumn &date);

// Reads the attachments of those messages into d and links them under their rowid; place is
// called for every attachment met, with whether it was made from this row.
void readAttachments(Sqlite3DB &db, __MsgData *d, qint64 chatId,
    const std::function<void(_MsgAttachment &, bool made)> &place);

} // namespace chatdb
