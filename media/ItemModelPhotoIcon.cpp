/*
 * Serves the photo page's icon grid, which has a single column. Each row shows a shortened name, a
 * tooltip with the name, date and path, and a picture read from the row's thumbnail file on each
 * request, with a bundled placeholder as fallback. Rows are appended quietly by addPhotoNode, and
 * updateThumbnail re-announces one row so that views repaint it once its thumbnail has been
 * written.
 */
#include "ItemModelPhotoIcon.h"

#include <QFileInfo>
#include <QImage>
#include <QLocale>

ItemModelPhotoIcon::ItemModelPhotoIcon(QObject *parent)
    : AbsTreeItemModel(parent)
{
}

int ItemModelPhotoIcon::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant ItemModelPhotoIcon::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

QVariant ItemModelPhotoIcon::data(const QModelIndex &index, int role) const
{
    const auto *node = static_cast<const _PhotoIconItemNode *>(index.internalPointer());
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || !index.model() || !node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        // Names of 16 characters or more are cut to their first 15 plus "...", so a 20-character
        // name shows as 18 characters.
        return node->name.size() < 16 ? node->name : node->name.left(15) + QStringLiteral("...");
    case Qt::ToolTipRole:
        return plainToolTip(
            QStringLiteral("Name:%1\nDate:%2\nPath:%3")
                .arg(node->image.name, QLocale::system().toString(node->image.date, QLocale::ShortFormat),
                    node->image.path));
    case Qt::DecorationRole: {
        // The file is read anew on every call. A missing or unreadable thumbnail falls through to
        // the placeholder.
        if (QFileInfo::exists(node->thumbFile)) {
            const QImage thumb(node->thumbFile, "JPG");
            if (!thumb.isNull())
                return thumb;
        }
        // The placeholder is loaded once and shared by all rows.
        static const QImage empty(QStringLiteral(":res/empty_photo.jpg"));
        return empty;
    }
    default:
        return QVariant();
    }
}

void ItemModelPhotoIcon::addPhotoNode(_PhotoIconItemNode *node)
{
    rootNodes.append(node);
}

QList<_ImageStruct> ItemModelPhotoIcon::images() const
{
    QList<_ImageStruct> list;
    for (const _ItemNode *node : rootNodes)
        list << static_cast<const _PhotoIconItemNode *>(node)->image;
    return list;
}

void ItemModelPhotoIcon::updateThumbnail(int row)
{
    if (row < 0 || row >= rootNodes.size())
        return;
    // Only column 0 is announced because the model has one column.
    const QModelIndex index = indexOfItemNode(rootNodes.at(row)).siblingAtColumn(0);
    emit dataChanged(index, index);
}
