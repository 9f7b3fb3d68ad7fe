/*
 * Shows the photos page's albums as a one-column list with no header. Each row draws its album's
 * name and tooltip, a shared bucket icon, alternating shading and a fixed 28-pixel height. Nodes
 * are appended as roots by addBucketNode.
 */
#include "ItemModelBucket.h"

#include <QBrush>
#include <QColor>
#include <QPixmap>
#include <QSize>

ItemModelBucket::ItemModelBucket(QObject *parent)
    : AbsTreeItemModel(parent)
{
}

int ItemModelBucket::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant ItemModelBucket::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

QVariant ItemModelBucket::data(const QModelIndex &index, int role) const
{
    const auto *node = static_cast<const _ItemNode *>(index.internalPointer());
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || !index.model() || !node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return node->name;
    case Qt::ToolTipRole:
        return plainToolTip(node->name);
    case Qt::DecorationRole: {
        // Loaded and scaled once, on first use, then returned for every row.
        static const QPixmap picture
            = QPixmap(QStringLiteral(":res/bucket.png")).scaledToWidth(18, Qt::FastTransformation);
        return picture;
    }
    case Qt::BackgroundRole:
        // Rows 0, 2, 4 are white, and odd rows take the light blue-grey.
        return QBrush(index.row() % 2 ? QColor(242, 246, 249) : QColor(255, 255, 255));
    case Qt::SizeHintRole:
        // Only the height of 28 matters here; a width of 0 leaves the width to the view.
        return QSize(0, 28);
    default:
        return QVariant();
    }
}

void ItemModelBucket::addBucketNode(_BucketItemNode *node)
{
    rootNodes.append(node);
}
