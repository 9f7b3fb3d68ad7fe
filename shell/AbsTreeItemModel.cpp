/*
 * Keeps the node forest of a Qt item model and turns each structural change into the row
 * notifications Qt expects. Indexes carry the node as their internal pointer. parent() and the
 * notifications rebuild a node's index from its position among its siblings (its parent's
 * children, or rootNodes), and reuse the index cached in modelIndex only while it still names the
 * node. Deleting a node deletes its subtree through _ItemNode's destructor, so removal and
 * clearing take nodes out of their list and delete them between the begin and end notifications.
 */
#include "AbsTreeItemModel.h"

#include <QTextDocument>

AbsTreeItemModel::_ItemNode::~_ItemNode()
{
    // Each child's destructor deletes its own children in turn, so the whole subtree goes.
    qDeleteAll(children);
    children.clear();
}

AbsTreeItemModel::AbsTreeItemModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

AbsTreeItemModel::~AbsTreeItemModel()
{
    qDeleteAll(rootNodes);
}

QList<AbsTreeItemModel::_ItemNode *> &AbsTreeItemModel::siblingsOf(const _ItemNode *node)
{
    // A node without a parent lives in the model's top level.
    return node->parent ? node->parent->children : rootNodes;
}

const QList<AbsTreeItemModel::_ItemNode *> &AbsTreeItemModel::siblingsOf(const _ItemNode *node) const
{
    return node->parent ? node->parent->children : rootNodes;
}

QModelIndex AbsTreeItemModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // Null for the top level; it is only read when the parent is valid.
    const auto *parentNode = static_cast<const _ItemNode *>(parent.internalPointer());
    _ItemNode *node = parent.isValid() ? parentNode->children.at(row) : rootNodes.at(row);
    // Cached so indexOfItemNode can skip a search while the row still holds; the column is
    // whichever one the view asked for last.
    node->modelIndex = createIndex(row, column, node);
    return node->modelIndex;
}

QModelIndex AbsTreeItemModel::parent(const QModelIndex &child) const
{
    const auto *node = static_cast<const _ItemNode *>(child.internalPointer());
    if (!child.isValid() || !node || !node->parent)
        return QModelIndex();
    return firstColumnIndex(node->parent);
}

int AbsTreeItemModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return rootNodes.size();
    // Only the first column has children, as the views assume.
    if (parent.column() > 0)
        return 0;
    const auto *node = static_cast<const _ItemNode *>(parent.internalPointer());
    return node ? node->children.size() : 0;
}

void AbsTreeItemModel::contentsUpdate()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

QModelIndex AbsTreeItemModel::indexOfItemNode(const _ItemNode *node) const
{
    // The stored index names the row the node had when a view last asked; after an insert or a
    // removal before it that row is stale, so it is only trusted while it still points at the node.
    const QList<_ItemNode *> &siblings = siblingsOf(node);
    const QModelIndex &stored = node->modelIndex;
    if (stored.isValid() && stored.model() == this && stored.row() < siblings.size()
        && siblings.at(stored.row()) == node)
        return stored;
    // A node found in no list, because it was taken out already, gets an invalid index.
    const int row = siblings.indexOf(const_cast<_ItemNode *>(node));
    if (row < 0)
        return QModelIndex();
    return createIndex(row, 0, const_cast<_ItemNode *>(node));
}

// Qt's views, proxies and row notifications expect parents in column 0, whichever column a view
// asked for last.
QModelIndex AbsTreeItemModel::firstColumnIndex(const _ItemNode *node) const
{
    const QModelIndex index = indexOfItemNode(node);
    if (!index.isValid() || index.column() == 0)
        return index;
    return createIndex(index.row(), 0, const_cast<_ItemNode *>(node));
}

QModelIndex AbsTreeItemModel::parentIndexOf(const _ItemNode *node) const
{
    return node->parent ? firstColumnIndex(node->parent) : QModelIndex();
}

void AbsTreeItemModel::insertNode(_ItemNode *node, int row)
{
    QList<_ItemNode *> &siblings = siblingsOf(node);
    // Row -1, or a row past the end, appends: with 3 siblings, row 7 becomes 3.
    if (row < 0 || row > siblings.size())
        row = siblings.size();
    beginInsertRows(parentIndexOf(node), row, row);
    siblings.insert(row, node);
    endInsertRows();
}

void AbsTreeItemModel::removeNode(const _ItemNode *node)
{
    // The children go first, with their own notification, so views drop the subtree's rows while
    // the node is still in place.
    clearChilds(node);
    QList<_ItemNode *> &siblings = siblingsOf(node);
    const int row = siblings.indexOf(const_cast<_ItemNode *>(node));
    // A node not found among its siblings is not deleted, though its children already were.
    if (row < 0)
        return;
    beginRemoveRows(parentIndexOf(node), row, row);
    delete siblings.takeAt(row);
    endRemoveRows();
}

bool AbsTreeItemModel::isInTree(const _ItemNode *node) const
{
    for (; node; node = node->parent) {
        // If the node or any of its ancestors is missing from its list, the subtree is detached.
        if (!siblingsOf(node).contains(const_cast<_ItemNode *>(node)))
            return false;
    }
    return true;
}

void AbsTreeItemModel::clearChilds(const _ItemNode *node)
{
    QList<_ItemNode *> &list = node ? const_cast<_ItemNode *>(node)->children : rootNodes;
    if (list.isEmpty())
        return;
    if (!isInTree(node)) {
        // No view can see these rows, and a notice would name the top level instead.
        qDeleteAll(list);
        list.clear();
        return;
    }
    // One notice covers rows 0 to count-1 under the node's first-column index, or under the top
    // level for null.
    beginRemoveRows(node ? firstColumnIndex(node) : QModelIndex(), 0, list.size() - 1);
    qDeleteAll(list);
    list.clear();
    endRemoveRows();
}

QList<AbsTreeItemModel::_ItemNode *> AbsTreeItemModel::nodes() const
{
    QList<_ItemNode *> list;
    for (const _ItemNode *root : rootNodes)
        appendNode(list, root);
    return list;
}

void AbsTreeItemModel::appendNode(QList<_ItemNode *> &list, const _ItemNode *node) const
{
    if (!node)
        return;
    list.append(const_cast<_ItemNode *>(node));
    for (const _ItemNode *child : node->children)
        appendNode(list, child);
}

void AbsTreeItemModel::invokeDataChanged(const _ItemNode *node)
{
    // A node without children gets no notice at all, not even for its own row.
    if (node->children.isEmpty())
        return;
    // Qt takes a changed range within one parent only: the node's own row, then its children.
    const QModelIndex index = firstColumnIndex(node);
    const int lastColumn = columnCount(index.parent()) - 1;
    emit dataChanged(index, index.sibling(index.row(), qMax(lastColumn, 0)));
    // The second range spans every child row and column under the node's index.
    emit dataChanged(this->index(0, 0, index),
        this->index(node->children.size() - 1, qMax(columnCount(index) - 1, 0), index));
}

QString plainToolTip(const QString &text)
{
    // Text that Qt might take for markup is escaped into plain text with its white space kept;
    // other text passes unchanged.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}
