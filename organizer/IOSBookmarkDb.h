#pragma once

#include "foundation/Sqlite3DB.h"
#include "organizer/Bookmark.h"

#include <QDir>

class BackupManifest;

// The Safari bookmark tree of a device backup, read from the copy of "Bookmarks.db" copied out
// of the backup into `folder` under its file identifier. Hidden rows and what lies below them
// stay out.
class IOSBookmarkDb : public IBookmarkDb {
public:
    IOSBookmarkDb(const BackupManifest *manifest, const QDir &folder);
    ~IOSBookmarkDb() override;

    // The top-level nodes with their subtrees, owned by the caller; raises when the database is
    // missing or cannot be read.
    QList<_Bookmark *> bookmarks() override;
    void openCheck();
    qint64 total();

private:
    const BackupManifest *m_manifest;
    QDir m_folder;
    Sqlite3DB m_db;
};
