#pragma once

#include "shell/AbsTreeItemModel.h"

class _FileStruct;

// The four-column model of the file browser. It shows what the page puts into it and lists,
// sorts and fetches nothing itself; the records stay with the page.
class ItemModelFileSys : public AbsTreeItemModel {
    Q_OBJECT
public:
    class _FileItemNode : public AbsTreeItemModel::_ItemNode {
    public:
        _FileItemNode(AbsTreeItemModel::_ItemNode *parent, _FileStruct *file);

        _FileStruct *file; // not owned
        // The page has added this folder's child nodes (or found none to add).
        bool loaded = false;
    };

    explicit ItemModelFileSys(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Appends a node without notifying views; the caller adds a batch, then calls contentsUpdate().
    _FileItemNode *addFileNode(_FileItemNode *parent, _FileStruct *file);
};

using _FileItemNode = ItemModelFileSys::_FileItemNode;
