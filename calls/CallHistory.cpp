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

QString derivedCallId(const QByteArray &key, int n)
{
    QByteArray hex = QCryptographicHash::hash(key, QCryptographicHash::Md5).toHex().toUpper();
    if (n >= 2) {
        const QByteArray own
            = QCryptographicHash::hash(key + '#' + QByteArray::number(n), QCryptographicHash::Md5)
                  .toHex()
                  .toUpper();
        hex = hex.left(16) + own.mid(16);
    }
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-'
        + hex.mid(16, 4) + '-' + hex.mid(20));
}

void restoreNoDirection(_CallHistory &call)
{
    if (call.flags != CallHistoryFlagMissed || call.unique_id.size() != 36)
        return;
    _CallHistory none = call;
    none.flags = CallHistoryFlagNone;
    const QString derived = derivedCallId(none.toHash());
    // 8-4-4: the first 16 digits with their hyphens.
    if (QStringRef(&call.unique_id, 0, 18) == QStringRef(&derived, 0, 18))
        call.flags = CallHistoryFlagNone;
}

int readDirection(int flags)
{
    return flags == CallHistoryFlagIncoming || flags == CallHistoryFlagOutgoing
            || flags == CallHistoryFlagMissed
        ? flags
        : CallHistoryFlagNone;
}

QByteArray callMatchKey(const _CallHistory &call)
{
    if (readDirection(call.flags) != CallHistoryFlagNone)
        return call.toHash();
    _CallHistory incoming = call;
    incoming.flags = CallHistoryFlagIncoming;
    return incoming.toHash();
}

QString ownCallId(const _CallHistory &call)
{
    if (call.unique_id.size() != 36)
        return call.unique_id;
    // Every derived identifier of a key shares the first 16 digits (8-4-4 with the hyphens).
    const QString derived = derivedCallId(call.toHash());
    return QStringRef(&call.unique_id, 0, 18) == QStringRef(&derived, 0, 18) ? QString() : call.unique_id;
}

// CallTally ------------------------------------------------------------------------------------

void CallTally::clear()
{
    m_known.clear();
    m_rows.clear();
    m_buckets.clear();
    m_rowsOfId.clear();
    m_claimed.clear();
    m_idsSet.clear();
    m_placed.clear();
    m_placedKeys.clear();
}

QByteArray CallTally::bucketKey(const QByteArray &key, int duration, int flags, bool identified)
{
    return key + ':' + QByteArray::number(duration) + ':' + QByteArray::number(flags)
        + (identified ? ":i" : ":n");
}

int CallTally::addRow(const QByteArray &key, qint64 row, const _CallHistory &held, Rank rank)
{
    const int index = m_rows.size();
    const QString id = ownCallId(held);
    m_rows.append({ row, key, rank, -1, !id.isEmpty(), id.isEmpty() ? held.unique_id : QString() });
    // A row added in the transfer is taken already: only a call of its identifier may look for it.
    if (rank == Free)
        m_buckets[bucketKey(key, held.duration, readDirection(held.flags), !id.isEmpty())].rows.append(index);
    if (!id.isEmpty())
        m_rowsOfId[id].append(index);
    return index;
}

void CallTally::hold(const QByteArray &key, qint64 row, const _CallHistory &held)
{
    addRow(key, row, held, Free);
}

int CallTally::claim(int row, Rank rank, int call)
{
    Row &held = m_rows[row];
    const int previous = held.rank == Free ? -1 : held.call;
    held.rank = rank;
    held.call = call;
    m_claimed.append(row);
    return previous;
}

int CallTally::firstFree(const QByteArray &bucketKey, Rank rank)
{
    const auto found = m_buckets.find(bucketKey);
    if (found == m_buckets.end())
        return -1;
    Bucket &bucket = *found;
    int &next = rank == Alike ? bucket.nextAlike : bucket.nextKin;
    while (next < bucket.rows.size() && m_rows.at(bucket.rows.at(next)).rank >= rank)
        ++next;
    return next < bucket.rows.size() ? bucket.rows.at(next) : -1;
}

QPair<int, int> CallTally::settle(int call)
{
    const _CallHistory &placed = m_placed.at(call);
    const QByteArray &key = m_placedKeys.at(call);
    const bool identified = !ownCallId(placed).isEmpty();
    const int flags = readDirection(placed.flags);
    // The direction the file may have made of this call, or this call of it.
    const int kinFlags = flags == CallHistoryFlagNone ? int(CallHistoryFlagIncoming)
        : flags == CallHistoryFlagIncoming            ? int(CallHistoryFlagNone)
                                                      : -1;
    if (!identified) {
        const int row = firstFree(bucketKey(key, placed.duration, flags, false), Alike);
        if (row >= 0)
            return { row, claim(row, Alike, call) };
    }
    QVector<QByteArray> kin;
    kin << bucketKey(key, placed.duration, flags, !identified);
    // The file that keeps a call without a direction as incoming keeps no identifiers: a call
    // with one of its own, on either side, is what it says.
    if (kinFlags >= 0 && !identified)
        kin << bucketKey(key, placed.duration, kinFlags, false);
    for (const QByteArray &bucket : qAsConst(kin)) {
        const int row = firstFree(bucket, Kin);
        if (row >= 0)
            return { row, claim(row, Kin, call) };
    }
    return { -1, -1 };
}

qint64 CallTally::place(const QByteArray &key, const _CallHistory &call, const Add &add, const SetId &setId)
{
    m_known.insert(key);
    m_claimed.clear();
    int row = -1;
    int displaced = -1;
    const QString id = ownCallId(call);
    if (!id.isEmpty()) {
        const auto ids = m_rowsOfId.constFind(id);
        if (ids != m_rowsOfId.constEnd()) {
            for (const int candidate : *ids) {
                if (m_rows.at(candidate).key == key && m_rows.at(candidate).rank < Identified) {
                    row = candidate;
                    displaced = claim(row, Identified, -1);
                    break;
                }
            }
        }
    }
    if (row < 0) {
        m_placed.append(call);
        m_placedKeys.append(key);
        const QPair<int, int> settled = settle(m_placed.size() - 1);
        row = settled.first;
        displaced = settled.second;
        if (row < 0) {
            m_placed.removeLast();
            m_placedKeys.removeLast();
        }
    }
    // A call that gave its row up takes another, which may leave a third without one.
    QVector<int> homeless;
    while (displaced >= 0) {
        const QPair<int, int> settled = settle(displaced);
        if (settled.first < 0)
            homeless.append(displaced);
        displaced = settled.second;
    }
    qint64 result;
    if (row >= 0) {
        result = m_rows.at(row).row;
    } else {
        result = add(call);
        addRow(key, result, call, Added);
    }
    for (const int lost : qAsConst(homeless)) {
        const _CallHistory &again = m_placed.at(lost);
        addRow(m_placedKeys.at(lost), add(again), again, Added);
    }
    // Sent back to a device, a call whose row holds no identifier of its own would be given one
    // derived from its key: the row takes the identifier of the call that holds it.
    if (setId) {
        for (const int index : qAsConst(m_claimed)) {
            const Row &held = m_rows.at(index);
            if (held.identified)
                continue;
            QString id
                = held.rank == Kin || held.rank == Alike ? ownCallId(m_placed.at(held.call)) : QString();
            if (id.isEmpty())
                id = held.heldId;
            const auto set = m_idsSet.constFind(index);
            if (id == (set == m_idsSet.constEnd() ? held.heldId : *set))
                continue;
            setId(held.row, id);
            if (id == held.heldId)
                m_idsSet.remove(index);
            else
                m_idsSet.insert(index, id);
        }
    }
    m_claimed.clear();
    return result;
}
