/*
 * SQLite cache of bookmark trees. bookmarks() rebuilds a tree of heap nodes from the rows, and the
 * caller owns the result. saveBookmarks merges a node, its ancestor folders and its subtree in one
 * transaction. Matching rows are reused, other rows are inserted, and each inserted node is
 * reported in `added`. deleteBookmark removes a subtree row by row.
 */
#include "LocalBookmarkDb.h"

#include <QHash>

LocalBookmarkDb::LocalBookmarkDb(const QString &path)
    : AbsLocalDb(path)
{
}

LocalBookmarkDb::~LocalBookmarkDb() = default;

void LocalBookmarkDb::open()
{
    openAndPrepareThrow([this] { create(); }, [] {});
}

void LocalBookmarkDb::create()
{
    createFromScriptThrow(QStringLiteral(":res/local_bookmarks_db.sql"));
}

QList<_Bookmark *> LocalBookmarkDb::bookmarks()
{
    ensureOpen();
    QList<_Bookmark *> top;
    // Maps the id of each folder already built to its node, so later rows can find their parent.
    QHash<qint64, _Bookmark *> folders;
    try {
        // A folder's row always comes before the rows inside it (it is inserted first, so its id is
        // smaller than theirs); under one parent bookmarks come before folders.
        Sqlite3Cursor cursor
            = db.queryThrow("select id,parent,type,title,url,order_index,src_id from bookmarks "
                            "where id > 0 order by parent asc, type asc, order_index asc, id asc");
        while (cursor.moveNext()) {
            const qint64 id = cursor.getInt64(0);
            const qint64 parentId = cursor.getInt64(1);
            const bool isFolder = cursor.getInt(2) == 1;
            _Bookmark *parent = nullptr;
            if (parentId != 0) {
                parent = folders.value(parentId);
                // A row whose parent was not built is skipped. Its own children then find no
                // parent either, so the whole subtree is left out.
                if (!parent)
                    continue;
            }
            // Only bookmarks carry an address; folders get empty text.
            auto *node = new _Bookmark(parent, isFolder, cursor.getText(3),
                isFolder ? QString() : cursor.getText(4), cursor.getInt(5), cursor.getText(6), id);
            (parent ? parent->children : top).append(node);
            if (isFolder)
                folders.insert(id, node);
        }
    } catch (...) {
        // On a failure the top-level nodes built so far are deleted before the error is passed on.
        qDeleteAll(top);
        throw;
    }
    return top;
}

void LocalBookmarkDb::saveBookmarks(const _Bookmark *node, QList<_Bookmark *> &added)
{
    ensureOpen();
    Sqlite3DB::Transaction save(db);
    // Ancestors are merged first, from the root down. For a node in folder B inside A, A is merged
    // with parent 0, then B under A's id, and that id is the node's parent.
    const qint64 parentId = node->parent ? createFolderAndParent(node->parent, added) : 0;
    saveThisAndChilds(parentId, node, added);
    // Any throw before this point leaves the transaction uncommitted.
    save.commit();
}

qint64 LocalBookmarkDb::createFolderAndParent(const _Bookmark *folder, QList<_Bookmark *> &added)
{
    const qint64 parentId = folder->parent ? createFolderAndParent(folder->parent, added) : 0;
    return saveBookmarFolderOne(parentId, folder, added);
}

void LocalBookmarkDb::saveThisAndChilds(qint64 parentId, const _Bookmark *node, QList<_Bookmark *> &added)
{
    if (!node->isFolder) {
        saveBookmarkOne(parentId, node, added);
        return;
    }
    // The folder's id is obtained before its children so they attach to it.
    const qint64 id = saveBookmarFolderOne(parentId, node, added);
    for (const _Bookmark *child : node->children)
        saveThisAndChilds(id, child, added);
}

qint64 LocalBookmarkDb::saveBookmarFolderOne(
    qint64 parentId, const _Bookmark *folder, QList<_Bookmark *> &added)
{
    return mergeOne(parentId, folder, added);
}

qint64 LocalBookmarkDb::saveBookmarkOne(qint64 parentId, const _Bookmark *bookmark, QList<_Bookmark *> &added)
{
    return mergeOne(parentId, bookmark, added);
}

qint64 LocalBookmarkDb::mergeOne(qint64 parentId, const _Bookmark *node, QList<_Bookmark *> &added)
{
    // Folders match by title exactly; bookmarks by address, which the column compares without
    // regard to ASCII case.
    Sqlite3Sql find("select id,order_index from bookmarks where parent");
    // Root rows store NULL as their parent, not 0, so they need "is null"; "=?" with 0 would match
    // none.
    if (parentId != 0) {
        find.appendSql(QStringLiteral("=?"));
        find.addInt64Param(parentId);
    } else {
        find.appendSql(QStringLiteral(" is null"));
    }
    find.appendSql(
        node->isFolder ? QStringLiteral(" and type=1 and title=?") : QStringLiteral(" and type=0 and url=?"));
    find.addTextParam(node->isFolder ? node->title : node->url);
    Sqlite3Cursor cursor = db.queryThrow(find);
    if (cursor.moveNext()) {
        const qint64 id = cursor.getInt64(0);
        // A match only has its order updated and is not reported in `added`; its other columns
        // stay as stored.
        if (cursor.getInt(1) != node->order)
            db.executeThrow(
                QStringLiteral("update bookmarks set order_index=%1 where id=%2").arg(node->order).arg(id));
        return id;
    }

    // Folder rows store a NULL address, so the folder statement binds one parameter fewer.
    Sqlite3Sql insert(node->isFolder
            ? "insert into bookmarks(parent,type,title,url,order_index,src_id) values(?,1,?,null,?,?)"
            : "insert into bookmarks(parent,type,title,url,order_index,src_id) values(?,0,?,?,?,?)");
    if (parentId != 0)
        insert.addInt64Param(parentId);
    else
        insert.addNullParam();
    insert.addTextParam(node->title);
    if (!node->isFolder)
        insert.addTextParam(node->url);
    insert.addIntParam(node->order);
    // The column is NOT NULL; a node without a record identifier gets the empty text.
    insert.addTextParam(node->srcId);
    db.executeThrow(insert);
    added.append(const_cast<_Bookmark *>(node));
    // The new row's id becomes the parent id for the node's children.
    return db.lastInsertId();
}

void LocalBookmarkDb::deleteBookmark(const _Bookmark *node)
{
    // Children first, depth-first, then the node by its id. Each delete runs as its own statement,
    // with no transaction opened here.
    for (const _Bookmark *child : node->children)
        deleteBookmark(child);
    db.executeThrow(QStringLiteral("delete from bookmarks where id=%1").arg(node->id));
}

qint64 LocalBookmarkDb::total()
{
    // Counts bookmarks only (type 0); folders are left out.
    return countOrUncounted("select count(*) from bookmarks where type=0");
}
