#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVector>
#include <functional>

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

// The identifier the device's newer call database keeps a call under when the call has none of
// its own, derived from its key (toHash): 32 upper-case hexadecimal digits in groups of 8, 4, 4,
// 4 and 12. The n-th (n >= 2) is one of its own that shares the first 16 digits with the first.
QString derivedCallId(const QByteArray &key, int n = 1);
// The newer call database has no code for a call without a direction (blocked, or none known):
// written with neither direction set, it comes back as a missed call, which is another call. The
// identifier derived for it tells it (its first 16 digits, which a device's own identifier
// matches by chance only): such a missed call is made the call without a direction again. Every
// store of calls does so with a call it takes, so that the trip leaves one call; the lists show
// the call as the device does.
void restoreNoDirection(_CallHistory &call);

// Which of the calls a target (the archive, a device's call database) holds each call of one
// transfer is. A file may hold two calls of one key, such as two missed calls of one number that
// the device keeps without a date, and they are two calls; a call that comes back from a trip
// through another store is the call held. Within the key the target gives a call back with, the
// call is first matched by what tells calls apart: a row holding the call's own identifier, then
// a row of equal values (the duration, which a dated call's key leaves out); only the calls left
// then take the rows left, in the order the target keeps them, and a call finds none when the
// target holds fewer. A call that took a row by count or by values gives it up to a call that
// tells itself to be that row more surely, whichever comes first, and takes another or is added.
// The calls the target takes in the transfer are held from then on. Where the target cannot hold
// a call as it is (a direction it has no code for), calls of several keys meet under one: the
// calls of each key sent are matched apart, so a trip there and back makes the target hold as
// many of them as the larger count, and goes on to add none.
class CallTally {
public:
    // Adds a call to the target, giving its row.
    using Add = std::function<qint64(const _CallHistory &)>;

    void clear();
    // Whether the calls the target holds under a key have been given.
    bool knows(const QByteArray &key) const { return m_rowsOfKey.contains(key); }
    // Marks the calls held under a key as given, none so far.
    void know(const QByteArray &key) { m_rowsOfKey[key]; }
    // One call the target holds under a key, by its row; in the order the target keeps them.
    void hold(const QByteArray &key, qint64 row, const _CallHistory &held);
    // The row of the call `call` is: sent under `sentKey`, given back by the target under `key`.
    // Calls the target holds none for are added through `add`, this call or one that gave its
    // row up to it.
    qint64 place(const QByteArray &sentKey, const QByteArray &key, const _CallHistory &call, const Add &add);

private:
    // How surely a call of the transfer is a row; a claim gives way to a surer one.
    enum Rank { Free, Counted, Alike, Identified, Added };
    struct Row {
        qint64 row;
        QByteArray key;
        QString id;
        int duration;
    };
    struct Claim {
        Rank rank = Free;
        // The call in m_placed, for a claim that may give way.
        int call = -1;
    };
    // The calls of one key sent: their claims on the rows of the key they are given back under.
    struct Group {
        QByteArray key;
        QHash<int, Claim> claims;
        // The first row of the key that may be free, and of each duration one that may be claimed
        // by values: claims only grow surer, so each moves forward only.
        int counted = 0;
        QHash<int, int> alike;
    };

    int addRow(const QByteArray &key, qint64 row, const _CallHistory &held);
    Rank rankOf(const Group &group, int row) const;
    // Claims a row for a call; the call of a claim it replaces, -1 for none.
    int claim(Group &group, int row, Rank rank, int call);
    // A row for a placed call by values, else by count: the row (-1 for none) and the call that
    // gave it up (-1 for none).
    QPair<int, int> settle(Group &group, int call);

    QVector<Row> m_rows;
    QHash<QByteArray, QVector<int>> m_rowsOfKey;
    // By key and duration.
    QHash<QByteArray, QVector<int>> m_alikeRows;
    QHash<QString, QVector<int>> m_rowsOfId;
    QHash<QByteArray, Group> m_groups;
    // Calls that took a row by values or count, which they may give up.
    QVector<_CallHistory> m_placed;
};

// Every source of calls: the archive and the backup reader.
class ICallHistoryDb {
public:
    virtual ~ICallHistoryDb() = default;
    virtual QList<_CallHistory> callHistories() = 0;
};
