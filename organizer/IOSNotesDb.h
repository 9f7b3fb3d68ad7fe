#pragma once

#include "foundation/Sqlite3DB.h"
#include "organizer/Notes.h"

#include <QDir>

class BackupManifest;

// The notes of a device backup (devices up to iOS 8 keep them in "notes.sqlite"), read from the
// copy copied out of the backup into `folder` under its file identifier.
class IOSNotesDb : public INotesDb {
public:
    IOSNotesDb(const BackupManifest *manifest, const QDir &folder);
    ~IOSNotesDb() override;

    // One note per row with a body; raises when the database is missing or cannot be read.
    QList<_Notes> notes() override;
    void openCheck();
    qint64 total();

private:
    const BackupManifest *m_manifest;
    QDir m_folder;
    Sqlite3DB m_db;
};
