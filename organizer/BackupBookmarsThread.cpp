/*
 * Fills in the steps of SaveRecordsThread for bookmarks. Each chosen node is one item, saved with
 * its subtree through the bookmark database, and counted by the bookmarks it holds for the
 * progress and success texts.
 */
#include "BackupBookmarsThread.h"

#include "organizer/LocalBookmarkDb.h"

BackupBookmarsThread::BackupBookmarsThread(
    LocalBookmarkDb *db, const QList<_Bookmark *> &nodes, ProgressForm *progress, QObject *parent)
    : SaveRecordsThread(*db, *progress, parent)
    , m_db(db)
    , m_nodes(nodes)
{
}

// A chosen folder counts the bookmarks below it, a chosen bookmark itself.
int BackupBookmarsThread::recordsIn(int index) const
{
    const _Bookmark *node = m_nodes.at(index);
    return node->isFolder ? node->bookmarkCount() : 1;
}

void BackupBookmarsThread::saveItem(int index)
{
    QList<_Bookmark *> added;
    m_db->saveBookmarks(m_nodes.at(index), added);
}

QString BackupBookmarsThread::statusText() const
{
    return tr("IDS_BACKUPING_BOOKMARKS");
}

QString BackupBookmarsThread::progressText(int done, int total) const
{
    // With done 3 and total 10 this gives "Bookmarks:3 / 10".
    return tr("Bookmarks:%1 / %2").arg(done).arg(total);
}

QString BackupBookmarsThread::successText(int done) const
{
    return tr("IDS_SUC_BACKUP_%1_BOOKMARKS").arg(done);
}
