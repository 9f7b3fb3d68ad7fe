#pragma once

#include <QByteArray>
#include <QDateTime>

class QCryptographicHash;

// The duplicate keys of dated records (a call, a calendar event) begin with the record's second
// since 1970, its low 32 bits little-endian, followed by text in UTF-8; archives made elsewhere
// store such keys, so a dated record's key stays as it is. A record without a date has no second
// to put there, and any four bytes are some real date's (0 is 1970, and the 32 bits wrap): it
// puts four zero bytes and then 0xFF, a byte UTF-8 never holds, so its key equals no dated
// record's. Nothing but its other fields tells two undated records apart, so their keys go on
// with fields of the record (g_addKeyField): each kind names its own. An event takes every field
// that makes it what it is; a call takes only what every store of calls keeps (its duration and
// name), since a field that one store fills or drops would make it another call after a trip
// through that store. Two calls the key does not tell apart are still two when one file holds
// them as two rows: the call stores match the calls of a key through a transfer (CallTally).
void g_addKeySeconds(QCryptographicHash &hash, const QDateTime &date);

// One field of an undated record's key, its length first so that no two lists of fields run
// together into the same bytes.
void g_addKeyField(QCryptographicHash &hash, const QByteArray &bytes);
void g_addKeyField(QCryptographicHash &hash, const QString &text);
void g_addKeyField(QCryptographicHash &hash, qint64 number);
// A date as a field: whether there is one, then its whole seconds.
void g_addKeyDateField(QCryptographicHash &hash, const QDateTime &date);
