// The backup folder object: summary, folder digest and records. The file tree with its
// well-known files is built in BackupManifestTree.cpp, the unlock and the per-file cipher are in
// BackupManifestCipher.cpp, the filtered manifest for a restore in BackupManifestRestore.cpp.

#include "BackupManifest.h"

#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "foundation/PlistCFType.h"
#include "shell/WebSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <vector>

BackupManifest::_FileNode::_FileNode(
    _FileNode *parent, const MBDBParser::_MBDBItem &item, const QString &name)
    : name(name)
    , item(item)
    , parent(parent)
{
}

BackupManifest::_FileNode::~_FileNode()
{
    qDeleteAll(children);
}

BackupManifest::BackupManifest(const QString &dir, QObject *parent)
    : QObject(parent)
    , dir(dir)
    , rootNode(nullptr, MBDBParser::_MBDBItem(), QString())
{
}

BackupManifest::~BackupManifest() = default;

QList<QDir> BackupManifest::iTunesBackupDirs()
{
    return { QDir(g_osAppDir().absoluteFilePath(QStringLiteral("MobileSync/Backup"))) };
}

void BackupManifest::readManifestInfo()
{
    const QString path = dir.absoluteFilePath(QStringLiteral("Manifest.plist"));
    if (!QFileInfo::exists(path)) {
        // Newer systems keep other programs out of the backup folder until the user allows it.
        g_raise(QStringLiteral("Cannot find ") + path
            + tr("\nIf you are using MacOS 10.14 or above, please read ")
            + WebSettings::sitePage(QStringLiteral("/help/allow-backup-folder-access.html"))
            + QLatin1Char('.'));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        g_raise(file.errorString());
    const PlistCFType plist = PlistCFType::createCFPropertyList(file.readAll());
    file.close();
    // A summary that is no dictionary names no device: such a folder is no backup to offer.
    if (!plist.isCFDictionary())
        g_raise(tr("%1 is damaged: it holds no property list.").arg(path));

    const PlistCFType lockdown = plist.get(QStringLiteral("Lockdown"));
    info.uniqueDeviceID = lockdown.get(QStringLiteral("UniqueDeviceID")).CFStringQString();
    info.deviceName = lockdown.get(QStringLiteral("DeviceName")).CFStringQString();
    info.productType = lockdown.get(QStringLiteral("ProductType")).CFStringQString();
    info.productVersion = lockdown.get(QStringLiteral("ProductVersion")).CFStringQString();
    info.serialNumber = lockdown.get(QStringLiteral("SerialNumber")).CFStringQString();
    info.date = plist.get(QStringLiteral("Date")).CFDateToDateTime(0);
    info.isEncrypted = plist.get(QStringLiteral("IsEncrypted")).CFNumberBool(false);
    info.backupKeyBag = plist.get(QStringLiteral("BackupKeyBag")).CFDataBytes();
    info.manifestKey = plist.get(QStringLiteral("ManifestKey")).CFDataBytes();
    // The status file is rewritten at the end of every backup run, so its time is when the
    // backup last finished, also for a backup that was only updated.
    const QFileInfo status(dir.absoluteFilePath(QStringLiteral("Status.plist")));
    if (status.exists())
        info.date = status.lastModified();

    const QString folderName = dir.dirName();
    if (info.deviceName.isEmpty())
        displayName = folderName;
    else if (!info.uniqueDeviceID.isEmpty() && folderName.contains(info.uniqueDeviceID))
        displayName = QString(folderName).replace(info.uniqueDeviceID, info.deviceName);
    else
        displayName = info.deviceName + QLatin1Char('-') + folderName;
}

QString BackupManifest::dirPathMd5() const
{
    return g_pathHash(dir.absolutePath());
}

void BackupManifest::readItemsThrow()
{
    if (m_itemsRead)
        return;
    keepItems(MBDBParser::parse(*this));
}

void BackupManifest::keepItems(MBDBParser::MBDBItemMap &&map)
{
    items = std::move(map.items);
    maxInode = map.maxInode;
    m_itemsRead = true;
}

QString BackupManifest::privateDirThrow()
{
    if (m_privateDir)
        return m_privateDir->path();
    // Inside the data folder, which only the owner can read; the folder of this object is
    // owner-only as well and goes with the object, so no decrypted manifest outlives it.
    const QString parentPath = g_dataSaveDir().absoluteFilePath(QStringLiteral("manifest_cache"));
    QDir().mkpath(parentPath);
    QFile::setPermissions(parentPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto made = std::make_unique<QTemporaryDir>(
        QDir(parentPath).absoluteFilePath(dirPathMd5() + QStringLiteral("-XXXXXX")));
    if (!made->isValid())
        g_raise(tr("can not create %1. %2").arg(made->path(), made->errorString()));
    m_privateDir = std::move(made);
    return m_privateDir->path();
}

void BackupManifest::recordsWritten(const MBDBParser::MBDBItemMap &map)
{
    if (!m_itemsRead)
        return;
    QSet<QString> rewritten;
    for (auto it = map.items.constBegin(); it != map.items.constEnd(); ++it) {
        if (it->removed) {
            items.remove(it.key());
            continue;
        }
        if (!it->added && !it->changed)
            continue;
        MBDBParser::_MBDBItem item = it.value();
        item.added = item.changed = 0;
        items.insert(it.key(), item);
        rewritten.insert(it.key());
    }
    maxInode = map.maxInode;
    if (rewritten.isEmpty())
        return;
    std::vector<_FileNode *> pending(rootNode.children.begin(), rootNode.children.end());
    while (!pending.empty()) {
        _FileNode *node = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), node->children.begin(), node->children.end());
        // Top folders made for the tree carry no record of their own.
        if (!node->item.domain.isValid())
            continue;
        const QString id = node->item.backupFileName();
        if (rewritten.contains(id))
            node->item = items.value(id);
    }
}
