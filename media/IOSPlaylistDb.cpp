/*
 * Reads a device's playlists from a local copy of its media library, opening the copy on first
 * use. playlists() first maps item identifiers to titles, then builds one entry per playlist from
 * whichever member table the library's layout holds.
 */
#include "IOSPlaylistDb.h"

#include <QHash>
#include <QMap>
#include <QtEndian>

IOSPlaylistDb::IOSPlaylistDb(const QString &path)
    : path(path)
{
}

IOSPlaylistDb::~IOSPlaylistDb() = default;

void IOSPlaylistDb::openCheck()
{
    // A nonzero handle means the copy is open and its layout is loaded, so repeated calls do
    // nothing.
    if (connection.handle)
        return;
    connection.openThrow(path, 2);
    // Closing when the layout cannot be read clears the handle, so the next call retries both
    // steps.
    try {
        schema.loadDbThrow(connection);
    } catch (...) {
        connection.close();
        throw;
    }
}

QList<_PlaylistStruct> IOSPlaylistDb::playlists()
{
    openCheck();
    QMap<qint64, QString> titles;
    {
        Sqlite3Cursor c = connection.queryThrow("select item_pid,title from item_extra");
        while (c.moveNext())
            titles.insert(c.getText("item_pid").toLongLong(), c.getText("title"));
    }

    // When neither member table exists, the result is empty.
    QList<_PlaylistStruct> result;
    // Only playlists with is_hidden 0 are read in this layout.
    if (schema.containsTable(QStringLiteral("container_items"))) {
        Sqlite3Cursor c = connection.queryThrow(
            "select a.container_pid, a.name, b.item_pid_data from container as a inner join container_items "
            "as b on a.container_pid=b.container_pid and a.is_hidden=0");
        while (c.moveNext()) {
            _PlaylistStruct playlist(c.getInt64("container_pid"));
            playlist.name = c.getText("name");
            const QByteArray data = c.getBlob("item_pid_data");
            // Anything but whole 8-byte identifiers is not a member list this reader knows.
            if (!data.isEmpty() && data.size() % 8 == 0) {
                // Example: a 16-byte blob holds two identifiers, at offsets 0 and 8. An identifier
                // that has no title in item_extra is skipped, so a playlist may list fewer members
                // than its blob holds.
                for (int offset = 0; offset < data.size(); offset += 8) {
                    const qint64 pid = qFromLittleEndian<qint64>(data.constData() + offset);
                    const auto title = titles.constFind(pid);
                    if (title != titles.constEnd())
                        playlist.members << title.value();
                }
            }
            result << playlist;
        }
    } else if (schema.containsTable(QStringLiteral("container_item"))) {
        // Keyed by container_pid, so each member row finds its playlist. A playlist with no member
        // rows still appears, with no members.
        QHash<qint64, _PlaylistStruct> containers;
        {
            Sqlite3Cursor c = connection.queryThrow("select * from container");
            while (c.moveNext()) {
                _PlaylistStruct playlist(c.getInt64("container_pid"));
                playlist.name = c.getText("name");
                containers.insert(playlist.id, playlist);
            }
        }
        Sqlite3Cursor c = connection.queryThrow("select ie.title, ci.* from container_item as ci inner join "
                                                "item_extra as ie on ci.item_pid=ie.item_pid");
        while (c.moveNext()) {
            const auto container = containers.find(c.getInt64("container_pid"));
            if (container != containers.end())
                container->members << c.getText("title");
        }
        // QHash keeps no set order, so this layout's playlists come out unordered.
        result = containers.values();
    }
    return result;
}
