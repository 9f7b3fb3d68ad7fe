#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

// Direction and outcome of a call as the device stores them; any other value shows as blocked.
// Missed is an incoming call that was not answered.
enum CallHistoryFlag {
    CallHistoryFlagNone = 0,
    CallHistoryFlagIncoming = 4,
    CallHistoryFlagOutgoing = 5,
    CallHistoryFlagMissed = 8,
};

// The direction text of a call's flags, as the list and the exports show it (not translated).
QString callFlagText(int flags);
// "%1' %2''": whole minutes and the seconds left.
QString callDurationText(int seconds);

// One phone or FaceTime call, carrying the columns of both device call databases so that a call
// read from one can be written into the other or into the archive without loss.
class _CallHistory {
public:
    // The key of the same call, for the archive and both device generations alike. MD5 of the
    // start's seconds (low 32 bits), the address and the flags, little-endian; archives and the
    // device's newer database (which derives identifiers from it) hold such keys, so it stays as it
    // is. A call without a date has a key no dated call has, followed by its duration and name
    // (foundation/RecordKey.h). Two calls of one key are still two calls where one file holds them
    // as two rows (CallTally).
    QByteArray toHash() const;

    qint64 id = 0;
    QString address;
    // The call's start. The readers give it in UTC, which costs nothing per call; it is shown in
    // local time.
    QDateTime date;
    int duration = 0;
    int flags = 0;
    QString name;
    QString country_code;
    QString network_code;
    int read = 1;
    int assisted = 0;
    QByteArray face_time_data;
    QString originalAddress;
    int answered = 1;
    int call_type = 1;
    int availability = 0;
    QString device_id;
    QString cn;
    QString unique_id;
    qint64 contactId = 0;
    QString person;
};

// Which of the calls a target (the archive, a device's call database) holds each call of one
// transfer is. A file may hold two calls of one key, such as two missed calls of one number that
// the device keeps without a date, and they are two calls; a call that comes back from a trip
// through another store is the call held. So the n-th call of a key sent in one transfer is the
// n-th call the target holds under the key the target gives that call back with, and a call of its
// own when the target holds fewer; the calls the target takes in the transfer are held from then
// on. The two keys differ where the target cannot hold a call as it is (a direction it has no code
// for): calls of several keys then meet under one, each counted apart, so a trip there and back
// makes the target hold as many of them as the larger count, and goes on to add none.
class CallTally {
public:
    void clear()
    {
        m_held.clear();
        m_sent.clear();
    }
    // Whether the calls the target holds under a key have been given.
    bool knows(const QByteArray &key) const { return m_held.contains(key); }
    // Marks the calls held under a key as given, none so far.
    void know(const QByteArray &key) { m_held[key]; }
    // One call the target holds under a key, by its row; in the order the target keeps them.
    void hold(const QByteArray &key, qint64 row) { m_held[key].append(row); }
    // Counts a call of `key` sent in the transfer; its number among the transfer's calls of that
    // key, from 1.
    int send(const QByteArray &key) { return ++m_sent[key]; }
    // The row of the n-th call held under a key; -1 when the target holds fewer.
    qint64 heldRow(const QByteArray &key, int n) const
    {
        const auto it = m_held.constFind(key);
        return it != m_held.constEnd() && n >= 1 && n <= it->size() ? it->at(n - 1) : -1;
    }

private:
    QHash<QByteArray, QVector<qint64>> m_held;
    QHash<QByteArray, int> m_sent;
};

// Every source of calls: the archive and the backup reader.
class ICallHistoryDb {
public:
    virtual ~ICallHistoryDb() = default;
    virtual QList<_CallHistory> callHistories() = 0;
};
