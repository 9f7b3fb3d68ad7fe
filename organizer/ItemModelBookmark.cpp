/*
 * Tree model over bookmark trees. loadBookmarks rebuilds one row node per bookmark, recursing into
 * folders, and sorts each level with compareBookmarkLess. A stable sort is used, so equal keys
 * keep the input order. data fills a title column and an address column, with folder or file icons
 * in the first one and a fixed row height. Nodes point at the bookmarks without owning them.
 */
#include "ItemModelBookmark.h"

#include <QPixmap>
#include <QSize>
#include <algorithm>

ItemModelBookmark::ItemModelBookmark(QObject *parent)
    : AbsTreeItemModel(parent)
{
}

ItemModelBookmark::~ItemModelBookmark() = default;

int ItemModelBookmark::columnCount(const QModelIndex &) const
{
    return 2;
}

QVariant ItemModelBookmark::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return QStringLiteral("Title");
    if (section == 1)
        return QStringLiteral("Url");
    return QVariant();
}

void ItemModelBookmark::loadBookmarks(const QList<_Bookmark *> &list)
{
    beginResetModel();
    // Old nodes go between beginResetModel and endResetModel, so attached views drop their indexes
    // before the pointers become invalid.
    qDeleteAll(rootNodes);
    rootNodes.clear();
    QList<_Bookmark *> sorted = list;
    std::stable_sort(sorted.begin(), sorted.end(), compareBookmarkLess);
    for (_Bookmark *bookmark : sorted) {
        auto *node = new _BookmarkItemNode(bookmark, nullptr);
        rootNodes.append(node);
        // Only folders recurse, so the depth equals the folder nesting.
        if (bookmark->isFolder)
            loadSubNodes(node);
    }
    endResetModel();
}

void ItemModelBookmark::loadSubNodes(_BookmarkItemNode *node)
{
    QList<_Bookmark *> sorted = node->bookmark->children;
    std::stable_sort(sorted.begin(), sorted.end(), compareBookmarkLess);
    for (_Bookmark *child : sorted) {
        auto *childNode = new _BookmarkItemNode(child, node);
        node->children.append(childNode);
        if (child->isFolder)
            loadSubNodes(childNode);
    }
}

QVariant ItemModelBookmark::data(const QModelIndex &index, int role) const
{
    const auto *node = static_cast<const _BookmarkItemNode *>(index.internalPointer());
    if (!index.isValid() || !node)
        return QVariant();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        QString text;
        if (column == 0)
            text = node->bookmark->title;
        else if (column == 1)
            text = node->bookmark->url;
        else
            return QVariant();
        // Tooltips go through plainToolTip; display rows show the raw text.
        return role == Qt::ToolTipRole ? plainToolTip(text) : text;
    }
    case Qt::DecorationRole: {
        // Loaded and scaled to 18 pixels wide on the first decoration request, then shared by
        // every instance of the model.
        static const QPixmap folder
            = QPixmap(QStringLiteral(":res/folder.png")).scaledToWidth(18, Qt::FastTransformation);
        static const QPixmap file
            = QPixmap(QStringLiteral(":res/file.png")).scaledToWidth(18, Qt::FastTransformation);
        if (column != 0)
            return QVariant();
        return node->bookmark->isFolder ? folder : file;
    }
    case Qt::SizeHintRole:
        // Fixes the height at 25; a width of 0 leaves the width to the view.
        return QSize(0, 25);
    default:
        return QVariant();
    }
}
