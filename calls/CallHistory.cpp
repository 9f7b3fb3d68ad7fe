#include "CallHistory.h"

#include <QCryptographicHash>
#include <QtEndian>

QByteArray _CallHistory::toHash() const
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    const qint64 seconds = date.isValid() ? date.toMSecsSinceEpoch() / 1000 : 0;
    char bytes[4];
    qToLittleEndian<qint32>(qint32(quint32(quint64(seconds))), bytes);
    md5.addData(bytes, 4);
    md5.addData(address.toUtf8());
    qToLittleEndian<qint32>(flags, bytes);
    md5.addData(bytes, 4);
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
