#pragma once

#include "foundation/DbSchema.h"
#include "foundation/Sqlite3DB.h"
#include "media/Playlist.h"

// The playlists of a device, read from a local copy of its media library. Newer libraries pack a
// playlist's members into one blob of little-endian 64-bit item identifiers (container_items),
// older ones keep one row per member (container_item); a member is shown by its item's title.
class IOSPlaylistDb : public IPlaylistDb {
public:
    explicit IOSPlaylistDb(const QString &path);
    ~IOSPlaylistDb() override;

    // Opens the copy and reads its layout once; raises the wrapper's text on failure.
    void openCheck();
    QList<_PlaylistStruct> playlists() override;

private:
    QString path;
    Sqlite3DB connection;
    DbSchema schema;
};
