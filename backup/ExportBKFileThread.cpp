/*
 * Copies chosen nodes of a backup's file tree into a folder on a worker thread, reporting to a
 * progress form. run first counts the files, so that the percent has a total, then walks each node
 * depth first: it makes folders and copies each file whose backup file exists. The first exception
 * stops the walk and is reported as an error; otherwise success is reported. m_written is reset
 * each run, so a later file landing on a path this run already wrote gets a fresh name.
 */
#include "ExportBKFileThread.h"

#include "backup/BackupFileCopy.h"
#include "backup/MBDBParser.h"
#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <QFileInfo>
#include <QLocale>
#include <exception>

namespace {

// The byte progress of the file being copied; the detail line changes at most once per percent,
// so that a large file does not flood the form with queued updates.
struct ByteProgress {
    ProgressForm *form;
    int lastPercent = -1;
};

void copyFileProgress(qint64 total, qint64 done, void *context)
{
    auto *progress = static_cast<ByteProgress *>(context);
    // A total of 0 reads as 100 percent, which avoids dividing by zero; for example, 512 KB done
    // of 1024 KB gives 50.
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    if (percent == progress->lastPercent)
        return;
    progress->lastPercent = percent;
    const QLocale locale;
    progress->form->invokeUpdateProgress(QString(), -1,
        QStringLiteral("%1KB / %2KB").arg(locale.toString(done / 1024), locale.toString(total / 1024)));
}

} // namespace

ExportBKFileThread::ExportBKFileThread(const BackupManifest *manifest,
    const QList<const BackupManifest::_FileNode *> &nodes, const QDir &destDir, ProgressForm &form,
    QObject *parent)
    : QThread(parent)
    , manifest(manifest)
    , nodes(nodes)
    , destDir(destDir)
    , form(&form)
{
}

QString ExportBKFileThread::cleanName(const QString &name)
{
    return g_stripRefusedChars(name);
}

void ExportBKFileThread::run()
{
    // Counters and written paths are reset so that a thread started again counts from zero.
    totalFiles = 0;
    processedFiles = 0;
    copiedFiles = 0;
    m_written.clear();
    // Only files are counted, never folders, so the percent below reflects files alone.
    for (const BackupManifest::_FileNode *node : qAsConst(nodes))
        computeTotalFiles(node);
    try {
        for (const BackupManifest::_FileNode *node : qAsConst(nodes))
            copy(destDir, node);
    } catch (const std::exception &e) {
        form->invokeErrorOccurred(g_errorText(e));
        return;
    }
    form->invokeSucceed(QString());
}

void ExportBKFileThread::computeTotalFiles(const BackupManifest::_FileNode *node)
{
    if (!node->item.isFolder()) {
        ++totalFiles;
        return;
    }
    for (const BackupManifest::_FileNode *child : node->children)
        computeTotalFiles(child);
}

void ExportBKFileThread::copy(const QDir &folder, const BackupManifest::_FileNode *node)
{
    // A cancel stops at the next node; files copied so far stay.
    if (form->canceled)
        return;
    if (node->item.isFolder()) {
        const QString name = BackupFileCopy::componentName(node, node->name);
        // The result is not checked: a folder already there is used as it is.
        folder.mkdir(name);
        const QDir sub(folder.absoluteFilePath(name));
        for (const BackupManifest::_FileNode *child : node->children)
            copy(sub, child);
        return;
    }

    ++processedFiles;
    // For example, file 3 of 8 gives 37 percent.
    form->invokeUpdateProgress(tr("IDS_COPYING_FILE_%1").arg(node->name),
        static_cast<int>(double(processedFiles) / double(totalFiles) * 100.0),
        QStringLiteral("Files:%1/%2").arg(processedFiles).arg(totalFiles));
    // A file missing from the backup counts as processed but is not copied.
    if (!QFileInfo::exists(MBDBParser::getBKFilePath(manifest->dir, node->item.backupFileName(), false)))
        return;

    QString target = folder.absoluteFilePath(BackupFileCopy::componentName(node, cleanName(node->name)));
    // A file that was there before the export is replaced, as the user asked for the copy; one this
    // run wrote is kept.
    if (m_written.contains(target))
        target = g_getValidFilePath(target);
    ByteProgress progress { form };
    // An error here ends the whole run through the catch in run.
    BackupFileCopy::copyIntoPlaceThrow(*manifest, node, target, &progress, copyFileProgress);
    m_written.insert(target);
    ++copiedFiles;
}
