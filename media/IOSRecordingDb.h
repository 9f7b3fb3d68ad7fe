#pragma once

#include "foundation/Sqlite3DB.h"

#include <QDateTime>
#include <QList>
#include <QString>

// One voice recording.
class _Recording {
public:
    QDateTime date; // local time; invalid when the database holds none
    int duration = 0; // seconds
    QString path; // on the device's media partition, as AFC sees it

    // Its file name, or for a recording without a file its date, as lists and messages name it;
    // one with neither gets a name that claims no date.
    QString shownName() const;
};

// Every source of recordings.
class IRecordingDb {
public:
    virtual ~IRecordingDb() = default;
    virtual QList<_Recording> recordings() = 0;
};

// The device's voice-memo database ("Recordings.db", a Core Data store), read from a copy.
class IOSRecordingDb : public IRecordingDb {
public:
    explicit IOSRecordingDb(const QString &path);
    ~IOSRecordingDb() override;

    // Opens the copy when not open yet; raises the wrapper's text on failure.
    void openCheck();
    // Newest first.
    QList<_Recording> recordings() override;
    qint64 total();

private:
    QString path;
    Sqlite3DB db;
};
