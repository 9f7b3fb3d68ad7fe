#pragma once

#include "organizer/Bookmark.h"
#include "shell/AbsLocalDb.h"

// The archive "bookmarks.db" of a local database, also a device's bookmarks cache. Incoming trees
// are merged into what it holds: folders by parent and title, bookmarks by parent and address.
class LocalBookmarkDb : public AbsLocalDb, public IBookmarkDb {
public:
    explicit LocalBookmarkDb(const QString &path);
    ~LocalBookmarkDb() override;

    void open() override;
    void create();

    QList<_Bookmark *> bookmarks() override;
    // Merges the node's ancestors (top down), the node and its subtree, in a transaction nested in
    // the caller's. Nodes that got a new row are appended to `added` in insertion order. A save that
    // fails outside a batch rolls back the transaction it began; within a batch, what it wrote
    // waits for the batch's rollback.
    void saveBookmarks(const _Bookmark *node, QList<_Bookmark *> &added);
    // Removes the rows of the node and of everything in its children lists; the caller has opened
    // the archive.
    void deleteBookmark(const _Bookmark *node);
    // The number of bookmarks, folders not counted; as AbsLocalDb::countOrUncounted when the
    // archive cannot be read.
    qint64 total();

    qint64 saveBookmarkOne(qint64 parentId, const _Bookmark *bookmark, QList<_Bookmark *> &added);
    qint64 saveBookmarFolderOne(qint64 parentId, const _Bookmark *folder, QList<_Bookmark *> &added);
    qint64 createFolderAndParent(const _Bookmark *folder, QList<_Bookmark *> &added);
    void saveThisAndChilds(qint64 parentId, const _Bookmark *node, QList<_Bookmark *> &added);

private:
    qint64 mergeOne(qint64 parentId, const _Bookmark *node, QList<_Bookmark *> &added);
};
