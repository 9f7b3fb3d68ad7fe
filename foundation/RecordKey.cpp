/*
 * Writes a record's date and fields into a duplicate key's hash in fixed byte layouts: a dated
 * record's low 32 bits of seconds, or the undated marker, then fields that are length-prefixed or
 * 64-bit little-endian, so equal values always give equal bytes.
 */
#include "RecordKey.h"

#include <QCryptographicHash>
#include <QString>
#include <QtEndian>

namespace {

void addInt64(QCryptographicHash &hash, qint64 number)
{
    char bytes[8];
    qToLittleEndian<qint64>(number, bytes);
    hash.addData(bytes, 8);
}

} // namespace

void g_addKeySeconds(QCryptographicHash &hash, const QDateTime &date)
{
    // Four zero bytes, then 0xFF; a valid date overwrites only the first four and hashes just
    // those.
    char bytes[5] = { 0, 0, 0, 0, char(0xFF) };
    if (!date.isValid()) {
        hash.addData(bytes, 5);
        return;
    }
    const qint64 seconds = date.toMSecsSinceEpoch() / 1000;
    // Casting through unsigned types keeps the low 32 bits: a value of 4294967296 seconds gives
    // four zero bytes.
    qToLittleEndian<qint32>(qint32(quint32(quint64(seconds))), bytes);
    hash.addData(bytes, 4);
}

void g_addKeyField(QCryptographicHash &hash, const QByteArray &bytes)
{
    addInt64(hash, bytes.size());
    hash.addData(bytes);
}

void g_addKeyField(QCryptographicHash &hash, const QString &text)
{
    g_addKeyField(hash, text.toUtf8());
}

void g_addKeyField(QCryptographicHash &hash, qint64 number)
{
    addInt64(hash, number);
}

void g_addKeyDateField(QCryptographicHash &hash, const QDateTime &date)
{
    // The presence byte keeps a missing date apart from one at second 0.
    const char present = date.isValid() ? 1 : 0;
    hash.addData(&present, 1);
    if (date.isValid())
        addInt64(hash, date.toMSecsSinceEpoch() / 1000);
}
