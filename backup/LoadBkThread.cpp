#include "LoadBkThread.h"

#include "backup/BackupDbSets.h"
#include "backup/MBDBParser.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <QFileInfo>
#include <QSet>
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
    QSet<const BackupManifest::_FileNode *> fetched;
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

        // A listed companion stands for its database's set, which is fetched once.
        const BackupDbSets sets(node->parent);
        const BackupManifest::_FileNode *database = sets.databaseOf(node);
        if (fetched.contains(database))
            continue;
        fetched.insert(database);
        try {
            BackupDbSets::refreshThrow(*manifest, cacheDb, database, sets.companionsOf(database), destDir,
                copyNames(database), BackupDbSets::fileNames(destDir));
        } catch (const std::exception &e) {
            cacheDb.commit();
            form->invokeErrorOccurred(QStringLiteral("Copy %1 error. %2").arg(fileId, g_errorText(e)));
            return;
        }
    }
    cacheDb.commit();
    form->invokeSucceed(QString());
}

QStringList LoadBkThread::copyNames(const BackupManifest::_FileNode *database)
{
    // Each copy goes under the file identifier the device's path of the file has.
    QStringList names { database->item.backupFileName() };
    const QString domain = database->item.domain.toString();
    const QString path = database->item.relativePath.toString();
    for (const char *suffix : BackupDbSets::kCompanionSuffixes)
        names << MBDBParser::getFileHashName(domain, path + QLatin1String(suffix));
    return names;
}

void LoadBkThread::updateProgress(const BackupManifest::_FileNode *node, int total, int done)
{
    form->invokeUpdateProgress(tr("IDS_LOADING_ITUNES_DB"), static_cast<int>(double(done) / total * 100.0),
        tr("IDS_CACHING_FILE_%1").arg(node->name));
}
