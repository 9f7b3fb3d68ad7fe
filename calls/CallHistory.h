#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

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
    // Who is the same call, for the archive and both device generations alike. MD5 of the start's
    // seconds (low 32 bits), the address and the flags, little-endian; archives and the device's
    // newer database (which derives identifiers from it) hold such keys, so it stays as it is. A
    // call without a date has a key no dated call has, followed by its duration and name
    // (foundation/RecordKey.h).
    QByteArray toHash() const;
    bool isSameCall(const _CallHistory &other) const { return toHash() == other.toHash(); }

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

// Every source of calls: the archive and the backup reader.
class ICallHistoryDb {
public:
    virtual ~ICallHistoryDb() = default;
    virtual QList<_CallHistory> callHistories() = 0;
};
