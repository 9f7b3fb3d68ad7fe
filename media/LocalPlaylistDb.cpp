/*
 * Stores playlists in the archive's playlists table. Members are joined with '/' into one text
 * column, beside a hash column used to find an equal stored playlist. Each call first ensures the
 * archive is open, and opening creates it from the bundled schema script when it is missing.
 */
#include "LocalPlaylistDb.h"

namespace {

const QLatin1Char kMemberSeparator('/');

} // namespace

LocalPlaylistDb::LocalPlaylistDb(const QString &path)
    : AbsLocalDb(path)
{
}

LocalPlaylistDb::~LocalPlaylistDb() = default;

void LocalPlaylistDb::open()
{
    openAndPrepareThrow([this] { create(); }, [] {});
}

void LocalPlaylistDb::create()
{
    createFromScriptThrow(QStringLiteral(":res/local_playlists_db.sql"));
}

QList<_PlaylistStruct> LocalPlaylistDb::playlists()
{
    ensureOpen();
    QList<_PlaylistStruct> result;
    Sqlite3Cursor c = db.queryThrow("select * from playlists order by name asc");
    while (c.moveNext()) {
        _PlaylistStruct playlist(c.getInt64("_id"));
        playlist.name = c.getText("name");
        // Empty parts are kept, so an empty members text reads back as a list holding one empty
        // string.
        playlist.members = c.getText("members").split(kMemberSeparator, Qt::KeepEmptyParts);
        result.append(playlist);
    }
    return result;
}

qint64 LocalPlaylistDb::insertPlaylist(const _PlaylistStruct &playlist)
{
    ensureOpen();
    const QString key = QString::fromLatin1(playlist.toHash());
    const QString members = playlist.members.join(kMemberSeparator);
    // The key alone joins name and members without a separator ("ab"+"c" and "a"+"bc" share
    // one), so a stored row counts only when it is the same playlist.
    Sqlite3Sql find("select _id from playlists where hash=? and name=? and ifnull(members, '')=?");
    find.addTextParam(key);
    find.addTextParam(playlist.name);
    find.addTextParam(members);
    Sqlite3Cursor cursor = db.queryThrow(find);
    // The first matching row's _id is returned and nothing is inserted, so inserting the same
    // playlist twice yields one row.
    if (cursor.moveNext())
        return cursor.getInt64(0);

    Sqlite3Sql insert("insert into playlists(name, members, hash) values(?,?,?)");
    insert.addTextParam(playlist.name);
    insert.addTextParam(members);
    insert.addTextParam(key);
    db.executeThrow(insert);
    // The new row's _id, as SQLite assigned it.
    return db.lastInsertId();
}

void LocalPlaylistDb::deletePlaylist(qint64 id)
{
    ensureOpen();
    db.executeThrow(QStringLiteral("delete from playlists where _id=%1").arg(id));
}

qint64 LocalPlaylistDb::total()
{
    return countOrUncounted("select count(*) as total from playlists");
}
