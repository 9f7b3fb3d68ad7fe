/*
 * Shows playlists as rows of their name and their members joined by ", ". The sorted copy is kept
 * in playlists.
 */
#include "ItemModelPlaylist.h"

#include <algorithm>

ItemModelPlaylist::ItemModelPlaylist(QObject *parent)
    : RecordListModel({ "Name", "Members" }, parent)
{
}

QString ItemModelPlaylist::cellText(const _ItemNode *node, int column) const
{
    const _PlaylistStruct &playlist = static_cast<const _PlaylistItemNode *>(node)->playlist;
    return column == 0 ? playlist.name : playlist.members.join(QStringLiteral(", "));
}

void ItemModelPlaylist::loadPlaylists(const QList<_PlaylistStruct> &list)
{
    playlists = list;
    // The stable sort keeps playlists that compare equal in the order they were given.
    std::stable_sort(playlists.begin(), playlists.end(), comparePlaylistLess);
    resetRows<_PlaylistItemNode>(playlists);
}
