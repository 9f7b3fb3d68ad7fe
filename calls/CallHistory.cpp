#include "CallHistory.h"

#include "foundation/RecordKey.h"

#include <QCryptographicHash>
#include <QtEndian>

QByteArray _CallHistory::toHash() const
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    g_addKeySeconds(md5, date);
    md5.addData(address.toUtf8());
    char bytes[4];
    qToLittleEndian<qint32>(flags, bytes);
    md5.addData(bytes, 4);
    if (!date.isValid()) {
        // Only what the archive and both device generations all keep: a field one of them fills or
        // drops (the country codes, the identifier, the read mark, FaceTime data, which the oldest
        // first-generation files have no column for) would make the call another one after a trip
        // through it. The person is the address book's, not the call's.
        g_addKeyField(md5, duration);
        g_addKeyField(md5, name);
    }
    return md5.result().toHex();
}

QString callFlagText(int flags)
{
    switch (flags) {
    case CallHistoryFlagIncoming:
        return QStringLiteral("Incoming");
    case CallHistoryFlagOutgoing:
        return QStringLiteral("Outgoing");
    case CallHistoryFlagMissed:
        return QStringLiteral("Missed");
    default:
        return QStringLiteral("Blocked");
    }
}

QString callDurationText(int seconds)
{
    return QStringLiteral("%1' %2''").arg(seconds / 60).arg(seconds % 60);
}
