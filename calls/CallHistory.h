#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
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

// The direction as every list reads it: flags none of them tells apart (6 and 7 among them) read
// as none.
int readDirection(int flags);
// The key a store matches a call under: the duplicate key (toHash) of the call with no direction
// (any value the lists do not tell apart) taken as incoming, since the later first generation's
// file without an answered column keeps such a call as an incoming one; a call and what that file
// makes of it are then one call.
QByteArray callMatchKey(const _CallHistory &call);
// The call's identifier of its own: empty for none and for one derived from its key
// (derivedCallId), which is only the n-th call of the key in the store that derived it.
QString ownCallId(const _CallHistory &call);

// Which of the calls a target (the archive, a device's call database) holds each call of one
// transfer is. A file may hold two calls of one key, such as two missed calls of one number that
// the device keeps without a date, and they are two calls; a call that comes back from a trip
// through another store is the call held. Within its match key (callMatchKey) a call is the row
// holding its own identifier; otherwise a row of its duration that nothing else tells apart from
// it (no identifier of its own on either side, the same direction); otherwise a row of its
// duration that a store may have made of it: where one side has an identifier of its own and the
// other none (the first generation keeps none), or where one is a call without a direction and
// the other an incoming call, neither with an identifier of its own (the file that keeps the one
// as the other). A row holding another identifier, or another duration, is another call: every
// store keeps both. Calls nothing tells apart are taken in the order the target keeps them, and a
// call finds none when the target holds fewer. A call gives its row up to one that tells itself
// to be that row more surely, whichever comes first, and takes another or is added. The calls the
// target takes in the transfer are held from then on. A row without an identifier of its own that
// a call with one takes holds that call's identifier from then on (where the target keeps
// identifiers), and the one it held again when it gives the call up.
class CallTally {
public:
    // Adds a call to the target, giving its row.
    using Add = std::function<qint64(const _CallHistory &)>;
    // Writes the identifier given into a row of the target.
    using SetId = std::function<void(qint64 row, const QString &id)>;

    void clear();
    // Whether the calls the target holds under a match key have been given.
    bool knows(const QByteArray &key) const { return m_known.contains(key); }
    // Marks the calls held under a match key as given, none so far.
    void know(const QByteArray &key) { m_known.insert(key); }
    // One call the target holds under a match key, by its row, as the target gives it back; in the
    // order the target keeps them.
    void hold(const QByteArray &key, qint64 row, const _CallHistory &held);
    // The row of the call `call` is, under its match key `key`, with the direction the target will
    // give it back with. Calls the target holds none for are added through `add`, this call or one
    // that gave its row up to it. Rows without an identifier of their own whose call this changed
    // get the identifier they hold now through `setId`, when given.
    qint64 place(const QByteArray &key, const _CallHistory &call, const Add &add, const SetId &setId = {});

private:
    // How surely a call of the transfer is a row; a claim gives way to a surer one.
    enum Rank { Free, Kin, Alike, Identified, Added };
    struct Row {
        qint64 row;
        QByteArray key;
        Rank rank;
        // The call in m_placed that claimed the row by Kin or Alike, which may give it up.
        int call;
        // Whether the row holds an identifier of its own, and the identifier it held when read
        // (none, or one derived from its key) where it does not.
        bool identified;
        QString heldId;
    };
    // Rows of one match key, duration and direction, with or without an identifier of their own,
    // in the order the target keeps them; and for each rank a call may claim them with, the first
    // that may be claimed so: ranks only grow, so each moves forward only.
    struct Bucket {
        QVector<int> rows;
        int nextKin = 0;
        int nextAlike = 0;
    };

    int addRow(const QByteArray &key, qint64 row, const _CallHistory &held, Rank rank);
    static QByteArray bucketKey(const QByteArray &key, int duration, int flags, bool identified);
    // The first row of a bucket a call may claim with a rank; -1 for none.
    int firstFree(const QByteArray &bucket, Rank rank);
    // Claims a row for a call; the call of a claim it replaces, -1 for none.
    int claim(int row, Rank rank, int call);
    // A row for a placed call without its own identifier's row: the row (-1 for none) and the
    // call that gave it up (-1 for none).
    QPair<int, int> settle(int call);

    QSet<QByteArray> m_known;
    QVector<Row> m_rows;
    QHash<QByteArray, Bucket> m_buckets;
    QHash<QString, QVector<int>> m_rowsOfId;
    // Rows claimed since the last place began; and the identifiers written into rows, by row.
    QVector<int> m_claimed;
    QHash<int, QString> m_idsSet;
    // Calls that may claim rows by Kin or Alike, and their keys.
    QVector<_CallHistory> m_placed;
    QVector<QByteArray> m_placedKeys;
};

// Every source of calls: the archive and the backup reader.
class ICallHistoryDb {
public:
    virtual ~ICallHistoryDb() = default;
    virtual QList<_CallHistory> callHistories() = 0;
};
