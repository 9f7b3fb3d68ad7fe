#include "ITunesCacheSMSThread.h"

#include "backup/BackupDbSets.h"
#include "backup/BackupFileCopy.h"
#include "foundation/DataFolders.h"
#include "foundation/DbCompanions.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <QFile>
#include <QFileInfo>
#include <exception>

namespace {

const char kTarget[] = "file-relay/var/mobile/Library";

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
        fail(tr("IDS_NOT_CONTAIN_SMS_DB_IN_ITUNES_BACKUP"));
        return;
    }

    const QDir target(cacheFolder.absoluteFilePath(QLatin1String(kTarget)));
    try {
        target.mkpath(QStringLiteral("."));
        fetched.clear();
        leftOut = AddressBookLeftOut();
        QSet<QString> kept { copy(sms, target) };
        if (addressBook) {
            // The names and photos are an addition to the messages: a file of the address book
            // that cannot be copied is left out, and the messages go on without what it gives.
            additions = true;
            struct Reset {
                bool &flag;
                ~Reset() { flag = false; }
            } reset { additions };
            kept << copy(addressBook, target);
        }
        if (form->canceled)
            throw -1;
        // An address book the backup no longer holds leaves nothing behind: the readers would take
        // its names for the current ones.
        for (const QFileInfo &entry :
            target.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (!kept.contains(entry.fileName())
                && (entry.fileName().compare(QLatin1String("SMS"), Qt::CaseInsensitive) == 0
                    || entry.fileName().compare(QLatin1String("AddressBook"), Qt::CaseInsensitive) == 0))
                removeEntry(entry);
        }
        const QSet<QString> stale = cacheIndex.names() - fetched;
        for (const QString &name : stale) {
            cacheIndex.remove(name);
            cacheIndex.removeFetchedSet(name);
        }
        cacheIndex.commit();
    } catch (int) {
        discard();
        return;
    } catch (const std::exception &e) {
        discard();
        fail(g_errorText(e));
        return;
    }
    form->invokeSucceed(QString());
}

void ITunesCacheSMSThread::fail(const QString &reason)
{
    if (!failed) {
        form->invokeErrorOccurred(reason);
        return;
    }
    failed(reason);
    form->invokeSucceed(QString());
}

void ITunesCacheSMSThread::report(const BackupManifest::_FileNode *node)
{
    form->invokeUpdateProgress(QString(), -1, tr("IDS_CACHING_BACKUP_FILE_%1").arg(node->name));
    if (form->canceled)
        throw -1;
}

void ITunesCacheSMSThread::removeEntry(const QFileInfo &entry)
{
    if (entry.isDir() && !entry.isSymLink())
        g_delDirCascade(entry.absoluteFilePath());
    else
        QFile::remove(entry.absoluteFilePath());
}

QString ITunesCacheSMSThread::copy(const BackupManifest::_FileNode *node, const QDir &target)
{
    report(node);
    const QString name = BackupFileCopy::componentName(node, g_formatFileName(node->name));
    if (!node->item.isFolder()) {
        const BackupDbSets alone(node->parent);
        copySet(alone.listedOf(node), target, name, BackupDbSets::fileNames(target));
        return name;
    }

    target.mkdir(name);
    const QDir folder(target.absoluteFilePath(name));
    const BackupDbSets sets(node);
    const QSet<QString> cached = BackupDbSets::fileNames(folder);
    // What the folder may hold: the copies of the backup's files, and beside each file the places
    // where SQLite keeps its companions, whatever a reader left there.
    QSet<QString> kept;
    for (const BackupManifest::_FileNode *child : node->children) {
        if (child->item.isFolder()) {
            kept << copy(child, folder);
            continue;
        }
        report(child);
        if (sets.isCompanion(child))
            continue; // with its database
        const QString childName = BackupFileCopy::componentName(child, g_formatFileName(child->name));
        kept << childName;
        for (const char *suffix : DbCompanions::kSuffixes)
            kept << childName + QLatin1String(suffix);
        if (!additions) {
            copySet(sets.listedOf(child), folder, childName, cached);
            continue;
        }
        // A copy that fails leaves no copy of its set behind.
        try {
            copySet(sets.listedOf(child), folder, childName, cached);
        } catch (const std::exception &e) {
            QString &reason = child == manifest->addressBookImagesNode ? leftOut.photos : leftOut.names;
            if (reason.isEmpty())
                reason = g_errorText(e);
        }
    }
    // Files and folders the backup no longer lists go: a fresh cache would not hold them.
    for (const QFileInfo &entry :
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!kept.contains(entry.fileName()))
            removeEntry(entry);
    }
    return name;
}

void ITunesCacheSMSThread::copySet(const BackupDbSets::Listed &set, const QDir &folder, const QString &name,
    const QSet<QString> &cachedNames)
{
    // SQLite looks for the companions under the database's name, whatever cleaning made of theirs.
    QStringList names { name };
    for (const char *suffix : DbCompanions::kSuffixes)
        names << name + QLatin1String(suffix);
    fetched << set.key;
    for (const MBDBParser::_MBDBItem *companion : set.companions) {
        if (companion)
            fetched << companion->backupFileName();
    }
    if (BackupDbSets::refreshThrow(*manifest, cacheIndex, set, folder, names, cachedNames))
        DbCompanions::rollBackHotJournal(folder.absoluteFilePath(name));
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
            removeEntry(entry);
        }
    }
    // The folders made for the copies go when nothing else is in them; so does a cache folder that
    // held nothing else.
    QDir(cacheFolder).rmpath(QLatin1String(kTarget));
    cacheFolder.rmdir(cacheFolder.absolutePath());
}
