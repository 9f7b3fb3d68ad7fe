#pragma once

#include "organizer/Bookmark.h"
#include "shell/AbsTreeItemModel.h"

// The bookmarks page's tree: every level in bookmark order; title and address.
class ItemModelBookmark : public AbsTreeItemModel {
public:
    // A row showing one bookmark or folder of the page's trees (not owned).
    class _BookmarkItemNode : public AbsTreeItemModel::_ItemNode {
    public:
        _BookmarkItemNode(_Bookmark *bookmark, _ItemNode *parent)
            : _ItemNode(1, QString(), parent)
            , bookmark(bookmark)
        {
        }
        _Bookmark *bookmark;
    };

    explicit ItemModelBookmark(QObject *parent = nullptr);
    ~ItemModelBookmark() override;

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The given trees stay alive until the model is loaded with others or destroyed.
    void loadBookmarks(const QList<_Bookmark *> &list);
    void loadSubNodes(_BookmarkItemNode *node);
};
