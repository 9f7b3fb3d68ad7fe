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
