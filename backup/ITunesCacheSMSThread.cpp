#include "ITunesCacheSMSThread.h"

#include "backup/BackupFileCopy.h"
#include "backup/MBDBParser.h"
#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <algorithm>
#include <exception>

namespace {

const char kTarget[] = "file-relay/var/mobile/Library";
// What SQLite keeps beside a database file: the write-ahead log, the log's index and the rollback
// journal.
const char *const kCompanions[] = { "-wal", "-shm", "-journal" };

// The names of the files in a folder, read once instead of one look-up per file.
QSet<QString> fileNames(const QDir &folder)
{
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    return QSet<QString>(names.cbegin(), names.cend());
}

const BackupManifest::_FileNode *childNamed(const BackupManifest::_FileNode *parent, const char *name,
    const BackupManifest::_FileNode *skip = nullptr)
{
    for (const BackupManifest::_FileNode *child : parent->children) {
        if (child != skip && child->name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return child;
    }
    return nullptr;
}

} // namespace

ITunesCacheSMSThread::ITunesCacheSMSThread(BackupManifest &manifest, ProgressForm &form, QObject *parent)
    : ITunesCacheSMSThread(
        manifest, QDir(BkCacheDb::cacheDir().absoluteFilePath(manifest.dirPathMd5())), form, parent)
{
}

ITunesCacheSMSThread::ITunesCacheSMSThread(
    BackupManifest &manifest, const QDir &cache, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , manifest(&manifest)
    , form(&form)
    , cacheFolder(cache)
    , cacheIndex(cache.absoluteFilePath(QStringLiteral("manifest.db")))
{
}

void ITunesCacheSMSThread::run()
{
    form->invokeUpdateProgress(tr("IDS_LOADING_ITUNES_BACKUP"), 99, QString());

    // Only the first "Library" at the top is searched: the home domain's.
    const BackupManifest::_FileNode *library = childNamed(&manifest->rootNode, "Library");
    const BackupManifest::_FileNode *sms = library ? childNamed(library, "SMS") : nullptr;
    const BackupManifest::_FileNode *addressBook = library ? childNamed(library, "AddressBook") : nullptr;
    if (!sms) {
        form->invokeErrorOccurred(tr("IDS_NOT_CONTAIN_SMS_DB_IN_ITUNES_BACKUP"));
        return;
    }

    const QDir target(cacheFolder.absoluteFilePath(QLatin1String(kTarget)));
    try {
        target.mkpath(QStringLiteral("."));
        copy(sms, target);
        if (addressBook)
            copy(addressBook, target);
        if (form->canceled)
            throw -1;
        cacheIndex.commit();
    } catch (int) {
        discard();
        return;
    } catch (const std::exception &e) {
        discard();
        form->invokeErrorOccurred(g_errorText(e));
        return;
    }
    form->invokeSucceed(QString());
}

void ITunesCacheSMSThread::report(const BackupManifest::_FileNode *node)
{
    form->invokeUpdateProgress(QString(), -1, tr("IDS_CACHING_BACKUP_FILE_%1").arg(node->name));
    if (form->canceled)
        throw -1;
}

void ITunesCacheSMSThread::copy(const BackupManifest::_FileNode *node, const QDir &target)
{
    report(node);
    const QString name = BackupFileCopy::componentName(node, g_formatFileName(node->name));
    if (!node->item.isFolder()) {
        copySet(node, {}, target.absoluteFilePath(name), fileNames(target));
        return;
    }

    target.mkdir(name);
    const QDir folder(target.absoluteFilePath(name));
    // Each file takes the siblings named after it with a companion's suffix. A companion is always
    // longer than its database, so going from the shortest names up gives every file to one set:
    // "x-wal-shm" beside "x" and "x-wal" is a file of its own, not a second companion.
    QHash<QString, const BackupManifest::_FileNode *> files;
    QList<const BackupManifest::_FileNode *> byLength;
    for (const BackupManifest::_FileNode *child : node->children) {
        if (child->item.isFolder())
            continue;
        files.insert(child->name, child);
        byLength << child;
    }
    std::stable_sort(byLength.begin(), byLength.end(),
        [](const BackupManifest::_FileNode *a, const BackupManifest::_FileNode *b) {
            return a->name.size() < b->name.size();
        });
    QHash<const BackupManifest::_FileNode *, QList<const BackupManifest::_FileNode *>> companionsOf;
    QSet<const BackupManifest::_FileNode *> companions;
    for (const BackupManifest::_FileNode *file : qAsConst(byLength)) {
        if (companions.contains(file))
            continue;
        for (const char *suffix : kCompanions) {
            const BackupManifest::_FileNode *companion = files.value(file->name + QLatin1String(suffix));
            if (companion && !companions.contains(companion)) {
                companionsOf[file] << companion;
                companions.insert(companion);
            }
        }
    }

    const QSet<QString> cached = fileNames(folder);
    for (const BackupManifest::_FileNode *child : node->children) {
        if (child->item.isFolder()) {
            copy(child, folder);
            continue;
        }
        report(child);
        if (companions.contains(child))
            continue; // with its database
        const QString childName = BackupFileCopy::componentName(child, g_formatFileName(child->name));
        copySet(child, companionsOf.value(child), folder.absoluteFilePath(childName), cached);
    }
}

void ITunesCacheSMSThread::copySet(const BackupManifest::_FileNode *file,
    const QList<const BackupManifest::_FileNode *> &companions, const QString &destination,
    const QSet<QString> &cachedNames)
{
    const QString cachedName = QFileInfo(destination).fileName();
    // A copy deleted since is made again, whatever the index says.
    bool current = isCurrent(file, cachedNames.contains(cachedName));
    QList<QPair<const BackupManifest::_FileNode *, QString>> members { { file, destination } };
    QSet<QString> listed;
    for (const BackupManifest::_FileNode *companion : companions) {
        // A companion whose backed-up file is missing is no part of the set: its copy goes.
        if (!QFileInfo::exists(
                MBDBParser::getBKFilePath(manifest->dir, companion->item.backupFileName(), false)))
            continue;
        // SQLite looks for the companions under the database's name, whatever cleaning made of theirs.
        const QString suffix = companion->name.mid(file->name.size());
        listed.insert(suffix);
        members.append({ companion, destination + suffix });
        current = current && isCurrent(companion, cachedNames.contains(cachedName + suffix));
    }
    for (const char *suffix : kCompanions) {
        if (!listed.contains(QLatin1String(suffix))
            && cachedNames.contains(cachedName + QLatin1String(suffix)))
            current = false;
    }
    if (current)
        return;
    // Without its backed-up file the database is passed over, and its cached set stays whole.
    if (!QFileInfo::exists(MBDBParser::getBKFilePath(manifest->dir, file->item.backupFileName(), false)))
        return;
    // No file of the earlier set stays beside the new database, not even until its own replaces it.
    for (const char *suffix : kCompanions)
        QFile::remove(destination + QLatin1String(suffix));
    for (const auto &member : qAsConst(members)) {
        BackupFileCopy::copyIntoPlaceThrow(*manifest, member.first, member.second);
        cacheIndex.setFileDate(member.first->item.backupFileName(), member.first->item.lastModified);
    }
}

bool ITunesCacheSMSThread::isCurrent(const BackupManifest::_FileNode *node, bool present)
{
    if (!present)
        return false;
    bool indexed = false;
    const qint64 copiedTime = cacheIndex.fileDateSecs(node->item.backupFileName(), &indexed);
    return indexed && copiedTime == node->item.lastModified;
}

void ITunesCacheSMSThread::discard()
{
    cacheIndex.close();
    QFile::remove(cacheIndex.filePath());
    const QDir target(cacheFolder.absoluteFilePath(QLatin1String(kTarget)));
    for (const QString &tree : { QStringLiteral("SMS"), QStringLiteral("AddressBook") }) {
        for (const QFileInfo &entry :
            target.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (entry.fileName().compare(tree, Qt::CaseInsensitive) != 0)
                continue;
            if (entry.isDir() && !entry.isSymLink())
                g_delDirCascade(entry.absoluteFilePath());
            else
                QFile::remove(entry.absoluteFilePath());
        }
    }
    // The folders made for the copies go when nothing else is in them; so does a cache folder that
    // held nothing else.
    QDir(cacheFolder).rmpath(QLatin1String(kTarget));
    cacheFolder.rmdir(cacheFolder.absolutePath());
}
