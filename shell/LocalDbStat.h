#pragma once

#include <QtGlobal>

// The record counts of one local database, in the order its page and tree node show them.
struct _LocalDbStat {
    qint64 messages = 0;
    qint64 contacts = 0;
    qint64 calendars = 0;
    qint64 notes = 0;
    qint64 bookmarks = 0;
    qint64 calls = 0;
    qint64 playlists = 0;

    // No archive holds a record.
    bool isEmpty() const
    {
        return messages == 0 && contacts == 0 && calendars == 0 && notes == 0 && bookmarks == 0 && calls == 0
            && playlists == 0;
    }
};
