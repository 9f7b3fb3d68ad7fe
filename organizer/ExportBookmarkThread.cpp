/*
 * Writes a bookmark HTML file from a sorted copy of the given nodes. run() first counts the
 * bookmarks to size the progress, then writes the header and each node recursively through
 * writeBookmark, into a staged file. That file is discarded on cancel and committed only once the
 * whole tree is written. m_file is valid only while run() is writing.
 */
#include "ExportBookmarkThread.h"

#include "foundation/StagedFile.h"
#include "shell/ProgressForm.h"

#include <algorithm>

ExportBookmarkThread::ExportBookmarkThread(
    const QList<_Bookmark *> &nodes, const QString &path, ProgressForm *progress, QObject *parent)
    : QThread(parent)
    , m_nodes(nodes)
    , m_path(path)
    , m_progress(progress)
{
}

void ExportBookmarkThread::writeLine(const QString &line)
{
    m_file->write(line.toUtf8() + '\n');
}

void ExportBookmarkThread::run()
{
    m_total = 0;
    m_written = 0;
    QList<_Bookmark *> top = m_nodes;
    // A sorted copy, so the caller's list keeps its order.
    std::stable_sort(top.begin(), top.end(), compareBookmarkLess);
    for (const _Bookmark *node : top)
        m_total += node->isFolder ? node->bookmarkCount() : 1;

    StagedFile file(m_path);
    if (!file.open()) {
        m_progress->invokeErrorOccurred(file.errorString());
        return;
    }
    // m_file points at this local object only while writing, and is reset before the object goes
    // out of scope.
    m_file = &file;
    writeLine(QStringLiteral("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">"));
    writeLine(QStringLiteral("<TITLE>Bookmarks</TITLE>"));
    writeLine(QStringLiteral("<DL>"));
    for (const _Bookmark *node : top)
        writeBookmark(node);
    writeLine(QStringLiteral("</DL>"));
    m_file = nullptr;

    // Checked after writing, since writeBookmark only stops recursing on cancel. The partial file
    // is then dropped.
    if (m_progress->canceled) {
        file.discard();
        return;
    }
    if (!file.commit(StagedFile::Sync)) {
        m_progress->invokeErrorOccurred(file.errorString());
        return;
    }
    m_progress->invokeSucceed(tr("IDS_SUC_EXPORT_%1_BOOKMARKS").arg(m_written));
}

void ExportBookmarkThread::writeBookmark(const _Bookmark *node)
{
    // A cancel takes effect at the next node, at any depth of the tree.
    if (m_progress->canceled)
        return;
    if (!node->isFolder) {
        ++m_written;
        // The percentage is written over total: bookmark 2 of 8 shows 25. Only bookmarks reach
        // this line, so m_total is at least 1 here.
        m_progress->invokeUpdateProgress(tr("IDS_EXPORTING_BOOKMARKS"),
            int(double(m_written) / m_total * 100), QStringLiteral("%1 / %2").arg(m_written).arg(m_total));
        // Titles are text and addresses attribute values: neither may open markup of its own.
        writeLine(QStringLiteral("<DT><A HREF=\"") + node->url.toHtmlEscaped() + QStringLiteral("\">")
            + node->title.toHtmlEscaped() + QStringLiteral("</A></DT>"));
        return;
    }
    writeLine(QStringLiteral("<DT><H3>") + node->title.toHtmlEscaped() + QStringLiteral("</H3>"));
    writeLine(QStringLiteral("<DL>"));
    // Children are sorted as a copy, leaving the caller's tree unchanged.
    QList<_Bookmark *> children = node->children;
    std::stable_sort(children.begin(), children.end(), compareBookmarkLess);
    for (const _Bookmark *child : children)
        writeBookmark(child);
    writeLine(QStringLiteral("</DL>"));
    // The folder's list is closed before the DT that opened the folder.
    writeLine(QStringLiteral("</DT>"));
}
