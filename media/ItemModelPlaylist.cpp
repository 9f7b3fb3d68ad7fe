#include "ItemModelPlaylist.h"

#include <QBrush>
#include <QColor>
#include <QPixmap>
#include <QSize>
#include <algorithm>

ItemModelPlaylist::ItemModelPlaylist(QObject *parent)
    : AbsTreeItemModel(parent)
{
}

int ItemModelPlaylist::columnCount(const QModelIndex &) const
{
    return 2;
}

QVariant ItemModelPlaylist::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return QStringLiteral("Name");
    if (section == 1)
        return QStringLiteral("Members");
    return QVariant();
}

QVariant ItemModelPlaylist::data(const QModelIndex &index, int role) const
{
    const auto *node = static_cast<const _PlaylistItemNode *>(index.internalPointer());
    if (!index.isValid() || !node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        if (index.column() == 0)
            return node->playlist.name;
        if (index.column() == 1)
            return node->playlist.members.join(QStringLiteral(", "));
        return QVariant();
    case Qt::DecorationRole: {
        if (index.column() != 0)
            return QVariant();
        static const QPixmap picture
            = QPixmap(QStringLiteral(":res/file.png")).scaledToWidth(18, Qt::FastTransformation);
        return picture;
    }
    case Qt::BackgroundRole:
        return QBrush(index.row() % 2 ? QColor(255, 255, 255) : QColor(250, 250, 250));
    case Qt::SizeHintRole:
        return QSize(0, 25);
    default:
        return QVariant();
    }
}

void ItemModelPlaylist::loadPlaylists(const QList<_PlaylistStruct> &list)
{
    beginResetModel();
    qDeleteAll(rootNodes);
    rootNodes.clear();
    playlists = list;
    std::stable_sort(playlists.begin(), playlists.end(), comparePlaylistLess);
    for (const _PlaylistStruct &playlist : qAsConst(playlists))
        rootNodes.append(new _PlaylistItemNode(playlist));
    endResetModel();
}
