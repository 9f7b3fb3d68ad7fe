#include "BackupBookmarsThread.h"

#include "organizer/LocalBookmarkDb.h"
#include "shell/ProgressForm.h"

#include <QDebug>

namespace {

// A chosen folder counts the bookmarks below it, a chosen bookmark itself.
int countOf(const _Bookmark *node)
{
    return node->isFolder ? node->bookmarkCount() : 1;
}

} // namespace

BackupBookmarsThread::BackupBookmarsThread(
    LocalBookmarkDb *db, const QList<_Bookmark *> &nodes, ProgressForm *progress, QObject *parent)
    : QThread(parent)
    , m_db(db)
    , m_nodes(nodes)
    , m_progress(progress)
{
}

void BackupBookmarsThread::run()
{
    bool begun = false;
    const auto rollback = [&] {
        if (!begun)
            return;
        try {
            m_db->endEdit(false);
        } catch (const std::exception &e) {
            qWarning() << "BackupBookmarsThread: rollback:" << QString::fromUtf8(e.what());
        }
    };
    try {
        int total = 0;
        for (const _Bookmark *node : m_nodes)
            total += countOf(node);
        m_db->beginEdit();
        begun = true;
        int done = 0;
        for (const _Bookmark *node : m_nodes) {
            if (m_progress->canceled) {
                rollback();
                return;
            }
            done += countOf(node);
            // Only empty folders chosen: nothing to measure, the bar stays.
            const int percent = total == 0 ? -1 : int(double(done) / total * 100);
            m_progress->invokeUpdateProgress(
                tr("IDS_BACKUPING_BOOKMARKS"), percent, tr("Bookmarks:%1 / %2").arg(done).arg(total));
            QList<_Bookmark *> added;
            m_db->saveBookmarks(node, added);
        }
        m_db->endEdit(true);
        m_progress->invokeSucceed(tr("IDS_SUC_BACKUP_%1_BOOKMARKS").arg(done));
    } catch (const std::exception &e) {
        rollback();
        m_progress->invokeErrorOccurred(QString::fromUtf8(e.what()));
    }
}
