#include "LoadBkThread.h"

#include "backup/BackupFileCopy.h"
#include "backup/MBDBParser.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <QFileInfo>
#include <exception>

LoadBkThread::LoadBkThread(const BackupManifest *manifest,
    const QList<const BackupManifest::_FileNode *> &nodes, const QDir &dest, ProgressForm *form,
    QObject *parent)
    : QThread(parent)
    , manifest(manifest)
    , nodes(nodes)
    , form(form)
    , destDir(dest)
    , cacheDb(dest.absoluteFilePath(QStringLiteral("manifest2.db")))
{
    if (!destDir.exists())
        destDir.mkpath(QStringLiteral("."));
}

void LoadBkThread::run()
{
    const int total = nodes.size();
    if (!QFileInfo::exists(cacheDb.filePath())) {
        try {
            cacheDb.create();
        } catch (const std::exception &e) {
            form->invokeErrorOccurred(QStringLiteral("open cache DB error.%1").arg(g_errorText(e)));
            return;
        }
    }

    int done = 0;
    for (const BackupManifest::_FileNode *node : qAsConst(nodes)) {
        if (form->canceled)
            break;
        if (!node)
            continue;
        const QString fileId = node->item.backupFileName();
        if (!QFileInfo::exists(MBDBParser::getBKFilePath(manifest->dir, fileId, false)))
            continue;
        ++done;
        updateProgress(node, total, done);

        const QString copyPath = destDir.absoluteFilePath(fileId);
        bool indexed = false;
        const qint64 copiedTime = cacheDb.fileDateSecs(fileId, &indexed);
        // A copy deleted since is made again, whatever the index says: the readers need it.
        if (indexed && copiedTime == node->item.lastModified && QFileInfo::exists(copyPath))
            continue;
        try {
            BackupFileCopy::copyIntoPlaceThrow(*manifest, node, copyPath);
        } catch (const std::exception &e) {
            cacheDb.commit();
            form->invokeErrorOccurred(QStringLiteral("Copy %1 error. %2").arg(fileId, g_errorText(e)));
            return;
        }
        cacheDb.setFileDate(fileId, node->item.lastModified);
    }
    cacheDb.commit();
    form->invokeSucceed(QString());
}

void LoadBkThread::updateProgress(const BackupManifest::_FileNode *node, int total, int done)
{
    form->invokeUpdateProgress(tr("IDS_LOADING_ITUNES_DB"), static_cast<int>(double(done) / total * 100.0),
        tr("IDS_CACHING_FILE_%1").arg(node->name));
}
