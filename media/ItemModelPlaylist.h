#pragma once

#include "media/Playlist.h"
#include "shell/RecordListModel.h"

// The list of the playlists page: one row per playlist, names in case-insensitive order, members
// in the second column.
class ItemModelPlaylist : public RecordListModel {
public:
    class _PlaylistItemNode : public AbsTreeItemModel::_ItemNode {
    public:
        _PlaylistItemNode(_ItemNode *parent, const _PlaylistStruct &playlist)
            : _ItemNode(0, playlist.name, parent)
            , playlist(playlist)
        {
        }
        _PlaylistStruct playlist;
    };

    explicit ItemModelPlaylist(QObject *parent = nullptr);

    // Replaces every row.
    void loadPlaylists(const QList<_PlaylistStruct> &list);

    // The list last loaded, sorted.
    QList<_PlaylistStruct> playlists;

protected:
    QString cellText(const _ItemNode *node, int column) const override;
};
