#pragma once

#include "media/Playlist.h"
#include "shell/AbsLocalDb.h"

// The archive "playlists.db" of a local database or virtual device folder. Opened on first use
// and created from its schema when missing.
class LocalPlaylistDb : public AbsLocalDb, public IPlaylistDb {
public:
    explicit LocalPlaylistDb(const QString &path);
    ~LocalPlaylistDb() override;

    void open() override;
    void create();
    // In name order.
    QList<_PlaylistStruct> playlists() override;
    // The row of the equal stored playlist, or of the playlist inserted now.
    qint64 insertPlaylist(const _PlaylistStruct &playlist);
    void deletePlaylist(qint64 id);
    // The number of playlists; as AbsLocalDb::countOrUncounted when the archive cannot be read or
    // made.
    qint64 total();
};
