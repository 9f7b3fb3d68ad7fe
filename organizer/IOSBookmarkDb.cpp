/*
 * Reads the Safari bookmark table out of a local copy of the backup's database and rebuilds it as
 * a tree of heap nodes. openCheck opens the copy once and every query goes through that handle, so
 * bookmarks and total work in either order. bookmarks loads all visible rows, indexes children by
 * folder id, then walks depth first from the rows whose parent is 0. Rows under a missing, hidden
 * or non-folder parent are dropped, and rows cut off by a loop of folders are logged instead of
 * placed.
 */
#include "IOSBookmarkDb.h"

#include "backup/BackupDbCopy.h"
#include "backup/BackupManifest.h"

#include <QDebug>
#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <functional>
#include <stdexcept>

namespace {

struct Row {
    qint64 id;
    qint64 parent;
    bool isFolder;
    QString title;
    QString url;
    int order;
    QString srcId;
};

} // namespace

IOSBookmarkDb::IOSBookmarkDb(const BackupManifest *manifest, const QDir &folder)
    : m_manifest(manifest)
    , m_folder(folder)
{
}

IOSBookmarkDb::~IOSBookmarkDb() = default;

void IOSBookmarkDb::openCheck()
{
    // An open handle means the copy was already prepared and opened, so later calls reuse it.
    if (m_db.handle)
        return;
    if (!m_manifest->bookmarksNode)
        throw std::runtime_error("Cannot find Bookmarks.db.");
    m_db.openThrow(prepareBackupDbCopy(m_folder, m_manifest->bookmarksNode->item), 2);
}

QList<_Bookmark *> IOSBookmarkDb::bookmarks()
{
    openCheck();
    // Two passes: every row first, then each attached under its parent. A folder may have a
    // larger id than what it holds (moved folders), and must keep its subtree all the same.
    QList<Row> rows;
    QSet<qint64> folderIds;
    Sqlite3Cursor cursor = m_db.queryThrow("select * from bookmarks where id > 0 and hidden=0 order by "
                                           "parent asc, type asc, order_index asc, id asc");
    while (cursor.moveNext()) {
        Row row;
        row.id = cursor.getInt64("id");
        row.parent = cursor.getInt64("parent");
        // type 1 marks a folder; a folder keeps no url.
        row.isFolder = cursor.getInt("type") == 1;
        row.title = cursor.getText("title");
        row.url = row.isFolder ? QString() : cursor.getText("url");
        row.order = cursor.getInt("order_index");
        row.srcId = cursor.getText("external_uuid");
        if (row.isFolder)
            folderIds.insert(row.id);
        rows.append(row);
    }

    QHash<qint64, QList<int>> childrenOf;
    QList<int> topRows;
    for (int i = 0; i < rows.size(); ++i) {
        // A row whose parent is hidden, missing or not a folder lands in neither list and so is
        // never placed.
        if (rows[i].parent == 0)
            topRows.append(i);
        else if (folderIds.contains(rows[i].parent))
            childrenOf[rows[i].parent].append(i);
    }

    QList<_Bookmark *> top;
    QSet<qint64> placed;
    // Depth first from the top; a row reached again (its parents loop) is placed once only.
    std::function<void(_Bookmark *, int)> attach = [&](_Bookmark *parent, int index) {
        const Row &row = rows[index];
        // placed is keyed by id, so a duplicate id is attached only once, at the first place it is
        // reached.
        if (placed.contains(row.id))
            return;
        placed.insert(row.id);
        auto *node = new _Bookmark(parent, row.isFolder, row.title, row.url, row.order, row.srcId, 0);
        (parent ? parent->children : top).append(node);
        if (row.isFolder) {
            for (int child : childrenOf.value(row.id))
                attach(node, child);
        }
    };
    for (int index : topRows)
        attach(nullptr, index);

    // Only rows that had a valid parent yet were never reached are logged; rows under a missing or
    // hidden parent are dropped silently.
    for (const Row &row : rows) {
        if (!placed.contains(row.id) && (row.parent == 0 || folderIds.contains(row.parent)))
            qWarning() << "IOSBookmarkDb: left out, its folders form a loop:" << row.id << row.title;
    }
    return top;
}

qint64 IOSBookmarkDb::total()
{
    openCheck();
    // Counts visible bookmarks of type 0 only, so folders are excluded. Unlike bookmarks, it still
    // counts rows that sit under hidden folders.
    Sqlite3Cursor cursor = m_db.queryThrow("select count(*) from bookmarks where type=0 and hidden=0");
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}
