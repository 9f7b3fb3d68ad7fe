#pragma once

#include "media/Playlist.h"
#include "shell/AbsTreeItemModel.h"

// The list of the playlists page: one row per playlist, names in case-insensitive order, members
// in the second column.
class ItemModelPlaylist : public AbsTreeItemModel {
public:
    class _PlaylistItemNode : public AbsTreeItemModel::_ItemNode {
    public:
        explicit _PlaylistItemNode(const _PlaylistStruct &playlist)
            : _ItemNode(0, playlist.name, nullptr)
            , playlist(playlist)
        {
        }
        _PlaylistStruct playlist;
    };

    explicit ItemModelPlaylist(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Replaces every row.
    void loadPlaylists(const QList<_PlaylistStruct> &list);

    // The list last loaded, sorted.
    QList<_PlaylistStruct> playlists;
};
