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
        // The call's own fields; not the read mark, which the device sets later, nor the person,
        // which the address book gives: a later backup of the same call must still find it.
        g_addKeyField(md5, duration);
        g_addKeyField(md5, name);
        g_addKeyField(md5, country_code);
        g_addKeyField(md5, network_code);
        g_addKeyField(md5, assisted);
        g_addKeyField(md5, face_time_data);
        g_addKeyField(md5, originalAddress);
        g_addKeyField(md5, answered);
        g_addKeyField(md5, call_type);
        g_addKeyField(md5, availability);
        g_addKeyField(md5, device_id);
        g_addKeyField(md5, cn);
        g_addKeyField(md5, unique_id);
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
