#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QString>

// Item-model base of the source tree and of most lists and trees on the pages: a forest of heap
// nodes, each owned by exactly one list (its parent's children, or the model's top level).
// A subclass adds columns and data, usually with its own node type derived from _ItemNode.
//
// Structural changes go through the model with Qt's notifications: insertNode for a new node,
// removeNode and clearChilds to take nodes out, and beginResetModel/endResetModel around a refill
// of `rootNodes`. contentsUpdate() is there for owners that append nodes directly; it makes views
// re-read the whole layout.
class AbsTreeItemModel : public QAbstractItemModel {
public:
    class _ItemNode {
    public:
        _ItemNode(int type, const QString &name, _ItemNode *parent)
            : type(type)
            , name(name)
            , parent(parent)
        {
        }
        // Deletes the children (derived nodes whole, through this virtual destructor).
        virtual ~_ItemNode();

        int type;
        QString name;
        // The node's index as last handed out by index(); invalid until then.
        QModelIndex modelIndex;
        _ItemNode *parent; // not owned
        QList<_ItemNode *> children; // owned

    private:
        Q_DISABLE_COPY(_ItemNode)
    };

    explicit AbsTreeItemModel(QObject *parent = nullptr);
    ~AbsTreeItemModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;

    void contentsUpdate();
    QModelIndex indexOfItemNode(const _ItemNode *node) const;
    // Adds `node` to its parent's children (or the top level when it has none) at `row`, at the end
    // when `row` is out of range; the model takes ownership.
    void insertNode(_ItemNode *node, int row = -1);
    // Removes and deletes the node with its subtree; the caller must not use it afterwards.
    void removeNode(const _ItemNode *node);
    // Removes and deletes all children of the node, or every top-level node for null.
    void clearChilds(const _ItemNode *node);
    QList<_ItemNode *> nodes() const;
    void appendNode(QList<_ItemNode *> &list, const _ItemNode *node) const;
    // Tells the views that the node and its children changed (nothing for a node without children).
    void invokeDataChanged(const _ItemNode *node);

protected:
    QList<_ItemNode *> rootNodes;

private:
    QList<_ItemNode *> &siblingsOf(const _ItemNode *node);
    const QList<_ItemNode *> &siblingsOf(const _ItemNode *node) const;
    QModelIndex firstColumnIndex(const _ItemNode *node) const;
    QModelIndex parentIndexOf(const _ItemNode *node) const;
    bool isInTree(const _ItemNode *node) const;
};

// Record text for a tool tip: Qt would take text that looks like markup for rich text.
QString plainToolTip(const QString &text);
