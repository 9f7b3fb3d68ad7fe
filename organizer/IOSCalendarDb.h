#pragma once

#include "foundation/Sqlite3DB.h"
#include "organizer/Calendar.h"

#include <QDir>
#include <QStringList>

class BackupManifest;

// The calendars of a device backup, read from the copy of the device's calendar database that
// was copied out of the backup into `folder` under its file identifier (never the backup's own
// file). Events only: birthdays, reminders and unavailable items are left out.
class IOSCalendarDb : public ICalendarDb {
public:
    IOSCalendarDb(const BackupManifest *manifest, const QDir &folder);
    ~IOSCalendarDb() override;

    // Calendars holding at least one event, by identifier; raises when the database is missing or
    // cannot be read.
    QList<_Calendar> calendars() override;
    void openCheck();
    QStringList eventLocations(qint64 itemId);
    qint64 total();

private:
    const BackupManifest *m_manifest;
    QDir m_folder;
    Sqlite3DB m_db;
};
