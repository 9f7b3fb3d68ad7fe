#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A playlist: a name and its member titles in order (titles of media items, not files).
class _PlaylistStruct {
public:
    _PlaylistStruct() = default;
    explicit _PlaylistStruct(qint64 id)
        : id(id)
    {
    }

    // Lower-case hex MD5 of the name's UTF-8 bytes followed directly by the members joined with
    // "/". Archives already hold keys made this way, so it stays as it is even though two
    // different playlists can share one; the archive compares name and members on a match.
    QByteArray toHash() const;

    qint64 id = 0;
    QString name;
    QStringList members;
};

// Case-insensitive name order (lower-cased, then code unit by code unit).
bool comparePlaylistLess(const _PlaylistStruct &a, const _PlaylistStruct &b);

// Every source of playlists: the archive and the device's media library.
class IPlaylistDb {
public:
    virtual ~IPlaylistDb() = default;
    virtual QList<_PlaylistStruct> playlists() = 0;
};
