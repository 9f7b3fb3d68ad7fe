#pragma once

#include "foundation/ArchiveFile.h"

#include <QFileInfo>
#include <QString>
#include <QtGlobal>

// The record counts of one local database, in the order its page and tree node show them.
struct _LocalDbStat {
    // The count of an archive that could not be counted (another program held it past the wait,
    // the file could not be read): it may hold records, so it is never taken for 0.
    static constexpr qint64 uncounted = -1;
    // What a count of the archive at `file` that failed stands for: a file that is there may hold
    // records; where there is none, or one of no bytes that a making which failed leaves, or a folder
    // stands at its name, there are none.
    static qint64 failedCount(const QString &file)
    {
        return QFileInfo(file).isFile() && !g_databaseNotMade(file) ? uncounted : 0;
    }

    qint64 messages = 0;
    qint64 contacts = 0;
    qint64 calendars = 0;
    qint64 notes = 0;
    qint64 bookmarks = 0;
    qint64 calls = 0;
    qint64 playlists = 0;

    static constexpr qint64 _LocalDbStat::*counts[]
        = { &_LocalDbStat::messages, &_LocalDbStat::contacts, &_LocalDbStat::calendars, &_LocalDbStat::notes,
              &_LocalDbStat::bookmarks, &_LocalDbStat::calls, &_LocalDbStat::playlists };

    // No archive holds a record.
    bool isEmpty() const
    {
        return messages == 0 && contacts == 0 && calendars == 0 && notes == 0 && bookmarks == 0 && calls == 0
            && playlists == 0;
    }
};
