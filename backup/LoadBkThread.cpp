#include "LoadBkThread.h"

#include "backup/BackupDbSets.h"
#include "backup/MBDBParser.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <QFileInfo>
#include <QSet>
#include <exception>

LoadBkThread::LoadBkThread(
    const BackupManifest *manifest, const QDir &dest, ProgressForm *form, QObject *parent)
    : QThread(parent)
    , manifest(manifest)
    , form(form)
    , destDir(dest)
    , cacheDb(dest.absoluteFilePath(QStringLiteral("manifest2.db")))
{
    if (!destDir.exists())
        destDir.mkpath(QStringLiteral("."));
}

void LoadBkThread::run()
{
    if (!QFileInfo::exists(cacheDb.filePath())) {
        try {
            cacheDb.create();
        } catch (const std::exception &e) {
            form->invokeErrorOccurred(QStringLiteral("open cache DB error.%1").arg(g_errorText(e)));
            return;
        }
    }

    const QList<BackupDbSets::Path> all = databases + additions;
    const int total = manifest ? all.size() : 0;
    int done = 0;
    QSet<QString> fetched;
    for (int i = 0; i < total; ++i) {
        if (form->canceled)
            break;
        const BackupDbSets::Listed listed = BackupDbSets::listedOf(*manifest, all[i]);
        // A database the backup lists with its content counts in the progress.
        if (listed.database
            && QFileInfo::exists(
                MBDBParser::getBKFilePath(manifest->dir, listed.database->backupFileName(), false))) {
            ++done;
            updateProgress(*listed.database, total, done);
        }
        if (fetched.contains(listed.key))
            continue;
        fetched.insert(listed.key);
        try {
            BackupDbSets::refreshCopyThrow(*manifest, cacheDb, all[i], destDir);
        } catch (const std::exception &e) {
            // A failed copy leaves no copy of the database behind.
            if (i >= databases.size()) {
                additionFailures.insert(all[i].relativePath, g_errorText(e));
                continue;
            }
            cacheDb.commit();
            form->invokeErrorOccurred(QStringLiteral("Copy %1 error. %2").arg(listed.key, g_errorText(e)));
            return;
        }
    }
    cacheDb.commit();
    form->invokeSucceed(QString());
}

void LoadBkThread::updateProgress(const MBDBParser::_MBDBItem &item, int total, int done)
{
    const QString name = QFileInfo(item.relativePath.toString()).fileName();
    form->invokeUpdateProgress(tr("IDS_LOADING_ITUNES_DB"), static_cast<int>(double(done) / total * 100.0),
        tr("IDS_CACHING_FILE_%1").arg(name));
}
