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

// CallTally ------------------------------------------------------------------------------------

void CallTally::clear()
{
    m_rows.clear();
    m_rowsOfKey.clear();
    m_alikeRows.clear();
    m_rowsOfId.clear();
    m_groups.clear();
    m_placed.clear();
}

namespace {

QByteArray alikeKey(const QByteArray &key, int duration)
{
    return key + ':' + QByteArray::number(duration);
}

} // namespace

int CallTally::addRow(const QByteArray &key, qint64 row, const _CallHistory &held)
{
    const int index = m_rows.size();
    m_rows.append({ row, key, held.unique_id, held.duration });
    m_rowsOfKey[key].append(index);
    m_alikeRows[alikeKey(key, held.duration)].append(index);
    if (!held.unique_id.isEmpty())
        m_rowsOfId[held.unique_id].append(index);
    return index;
}

void CallTally::hold(const QByteArray &key, qint64 row, const _CallHistory &held)
{
    addRow(key, row, held);
}

CallTally::Rank CallTally::rankOf(const Group &group, int row) const
{
    const auto it = group.claims.constFind(row);
    return it == group.claims.constEnd() ? Free : it->rank;
}

int CallTally::claim(Group &group, int row, Rank rank, int call)
{
    Claim &claim = group.claims[row];
    const int previous = claim.rank == Free ? -1 : claim.call;
    claim = { rank, call };
    return previous;
}

QPair<int, int> CallTally::settle(Group &group, int call)
{
    const int duration = m_placed.at(call).duration;
    const auto alike = m_alikeRows.constFind(alikeKey(group.key, duration));
    if (alike != m_alikeRows.constEnd()) {
        int &next = group.alike[duration];
        while (next < alike->size() && rankOf(group, alike->at(next)) >= Alike)
            ++next;
        if (next < alike->size()) {
            const int row = alike->at(next);
            return { row, claim(group, row, Alike, call) };
        }
    }
    const QVector<int> &rows = m_rowsOfKey[group.key];
    while (group.counted < rows.size() && rankOf(group, rows.at(group.counted)) != Free)
        ++group.counted;
    if (group.counted < rows.size()) {
        const int row = rows.at(group.counted);
        return { row, claim(group, row, Counted, call) };
    }
    return { -1, -1 };
}

qint64 CallTally::place(
    const QByteArray &sentKey, const QByteArray &key, const _CallHistory &call, const Add &add)
{
    Group &group = m_groups[sentKey];
    group.key = key;
    m_rowsOfKey[key];
    int row = -1;
    int displaced = -1;
    if (!call.unique_id.isEmpty()) {
        const auto ids = m_rowsOfId.constFind(call.unique_id);
        if (ids != m_rowsOfId.constEnd()) {
            for (const int candidate : *ids) {
                if (m_rows.at(candidate).key == key && rankOf(group, candidate) < Identified) {
                    row = candidate;
                    displaced = claim(group, row, Identified, -1);
                    break;
                }
            }
        }
    }
    if (row < 0) {
        m_placed.append(call);
        const QPair<int, int> settled = settle(group, m_placed.size() - 1);
        row = settled.first;
        displaced = settled.second;
        if (row < 0)
            m_placed.removeLast();
    }
    // A call that gave its row up takes another, which may leave a third without one.
    QVector<int> homeless;
    while (displaced >= 0) {
        const QPair<int, int> settled = settle(group, displaced);
        if (settled.first < 0)
            homeless.append(displaced);
        displaced = settled.second;
    }
    qint64 result;
    if (row >= 0) {
        result = m_rows.at(row).row;
    } else {
        result = add(call);
        claim(group, addRow(key, result, call), Added, -1);
    }
    for (const int lost : qAsConst(homeless)) {
        const _CallHistory &again = m_placed.at(lost);
        claim(group, addRow(key, add(again), again), Added, -1);
    }
    return result;
}
