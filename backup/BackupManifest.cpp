// The backup folder object: summary, folder digest and the file tree with its well-known files.
// The unlock and the per-file cipher are in BackupManifestCipher.cpp, the filtered manifest for
// a restore in BackupManifestRestore.cpp.

#include "BackupManifest.h"

#include "foundation/DataFolders.h"
#include "foundation/PlistCFType.h"
#include "shell/WebSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <future>
#include <stdexcept>
#include <vector>

namespace {

[[noreturn]] void raise(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

MBDBParser::_MBDBItem folderRecord()
{
    MBDBParser::_MBDBItem item;
    item.mode = 0x4000;
    return item;
}

// Record texts for the log: a NUL would end the line there.
QString printable(const MBDBParser::_MBDBBinary &binary)
{
    return binary.length == -1 ? QStringLiteral("(null)") : MBDBParser::printableName(binary.value);
}

// A record's text as the tree names it: two records whose stored bytes differ only where they are
// not UTF-8 would otherwise decode to one text and share one node.
QString treeText(const MBDBParser::_MBDBBinary &binary)
{
    return binary.isValid() ? MBDBParser::printableName(binary.value) : QString();
}

// Whether a record can become a node: node names turn into file and folder names wherever the
// tree is copied, so a name must be one component that stays inside the folder it is made in.
// The domain's own text is judged once per domain by the caller (no "/", not "." or "..").
bool isConfined(const MBDBParser::_MBDBItem &item, const QString &relativePath, const QString &treePath)
{
    if (item.domain.value.contains('\0') || item.relativePath.value.contains('\0'))
        return false;
    if (relativePath.startsWith(QLatin1Char('/')))
        return false;
    // No component of the tree path is "." or "..".
    const QChar *text = treePath.constData();
    const int size = treePath.size();
    for (int start = 0; start <= size;) {
        int end = start;
        while (end < size && text[end] != QLatin1Char('/'))
            ++end;
        const int length = end - start;
        if ((length == 1 || length == 2) && text[start] == QLatin1Char('.')
            && (length == 1 || text[start + 1] == QLatin1Char('.')))
            return false;
        start = end + 1;
    }
    return true;
}

bool isMergedDomain(const QString &domain)
{
    static const QString merged
        = QStringLiteral("=Domain=MediaDomain=RootDomain=HomeDomain="
                         "SystemPreferencesDomain=MobileDeviceDomain=WirelessDomain="
                         "DatabaseDomain=CameraRollDomain=HealthDomain=KeychainDomain="
                         "KeyboardDomain=ManagedPreferencesDomain=");
    return merged.contains(QLatin1Char('=') + domain + QLatin1Char('='));
}

QRegularExpression anyCase(const char *pattern)
{
    return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption);
}

bool startsWith(const QString &text, const char *prefix)
{
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// The file name up to its first ".".
QString baseName(const QString &fileName)
{
    const int dot = fileName.indexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

} // namespace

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
        raise(QStringLiteral("Cannot find ") + path
            + tr("\nIf you are using MacOS 10.14 or above, please read ")
            + WebSettings::sitePage(QStringLiteral("/help/allow-backup-folder-access.html"))
            + QLatin1Char('.'));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        raise(file.errorString());
    const PlistCFType plist = PlistCFType::createCFPropertyList(file.readAll());
    file.close();
    // A summary that is no dictionary names no device: such a folder is no backup to offer.
    if (!plist.isCFDictionary())
        raise(tr("%1 is damaged: it holds no property list.").arg(path));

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
    MBDBParser::MBDBItemMap map = MBDBParser::parse(*this);
    items = std::move(map.items);
    maxInode = map.maxInode;
    m_itemsRead = true;
}

void BackupManifest::parseInfo()
{
    if (!rootNode.children.isEmpty())
        return;
    readItemsThrow();

    // Every record's texts are decoded once; a domain's text is decoded once per slice and shared
    // by its records, which a backup holds by the thousand. The slices are decoded and sorted on
    // worker threads, then merged in order: a stable sort of the whole, in a fraction of its time.
    struct Entry {
        QString domain;
        QString path;
        const MBDBParser::_MBDBItem *item;
    };
    std::vector<const MBDBParser::_MBDBItem *> records;
    records.reserve(static_cast<size_t>(items.size()));
    for (auto it = items.constBegin(); it != items.constEnd(); ++it)
        records.push_back(&it.value());
    // compareMBDBItemLess, with each record's texts decoded once.
    const auto less = [](const Entry &a, const Entry &b) {
        return a.domain != b.domain ? a.domain < b.domain : a.path < b.path;
    };
    std::vector<Entry> sorted(records.size());
    const size_t sliceCount
        = records.size() < 4096 ? 1 : static_cast<size_t>(qBound(1, QThread::idealThreadCount(), 8));
    std::vector<size_t> bounds;
    for (size_t i = 0; i <= sliceCount; ++i)
        bounds.push_back(records.size() * i / sliceCount);
    {
        std::vector<std::future<void>> slices;
        for (size_t i = 0; i < sliceCount; ++i) {
            slices.push_back(std::async(std::launch::async, [&, i] {
                QHash<QByteArray, QString> domains;
                for (size_t r = bounds[i]; r < bounds[i + 1]; ++r) {
                    const MBDBParser::_MBDBItem *item = records[r];
                    auto domain = domains.constFind(item->domain.value);
                    if (domain == domains.constEnd())
                        domain = domains.insert(item->domain.value, treeText(item->domain));
                    sorted[r] = { *domain, treeText(item->relativePath), item };
                }
                std::stable_sort(sorted.begin() + static_cast<std::ptrdiff_t>(bounds[i]),
                    sorted.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]), less);
            }));
        }
        for (std::future<void> &slice : slices)
            slice.get();
    }
    // Neighbouring sorted runs merged, the earlier run first among equals, until one is left.
    for (size_t width = 1; width < sliceCount; width *= 2) {
        std::vector<std::future<void>> merges;
        for (size_t i = 0; i + width < sliceCount; i += 2 * width) {
            const auto at = [&](size_t slice) {
                return sorted.begin() + static_cast<std::ptrdiff_t>(bounds[qMin(slice, sliceCount)]);
            };
            merges.push_back(std::async(
                std::launch::async, [&less, first = at(i), middle = at(i + width), last = at(i + 2 * width)] {
                    std::inplace_merge(first, middle, last, less);
                }));
        }
        for (std::future<void> &merge : merges)
            merge.get();
    }
    records = {};

    static const QRegularExpression cameraFile = anyCase("^Media/DCIM/\\d+APPLE/[^/\\.]+(\\.[^/\\.]+)");
    static const QRegularExpression cameraMeta
        = anyCase("^Media/PhotoData/MetaData/DCIM/\\d+APPLE/([^/\\.]+)(\\.[^/\\.]+)");
    static const QRegularExpression cameraThumb
        = anyCase("^Media/DCIM/\\.THMB/[^/]+/\\d+APPLE___([^/\\.]+)(\\.[^/\\.]+)");
    static const QRegularExpression voicemail = anyCase("^Library/Voicemail/(\\d+)\\.amr$");
    static const QRegularExpression recording = anyCase("^Media/Recordings/([^/.]+\\.m4a)$");
    static const QRegularExpression smsPart = anyCase("^Library/SMS/Parts/[^/]+/[^/]+/([^/]+)$");
    static const QRegularExpression smsAttachment = anyCase("^Library/SMS/Attachments/([^/]+)/([^/]+)$");

    struct WellKnown {
        const char *path;
        _FileNode **node;
    };
    const WellKnown homeFiles[] = {
        { "Library/SMS/sms.db", &smsDbNode },
        { "Library/AddressBook/AddressBook.sqlitedb", &addressBookNode },
        { "Library/AddressBook/AddressBookImages.sqlitedb", &addressBookImagesNode },
        { "Library/Notes/notes.sqlite", &notesNode },
        { "Library/Calendar/Calendar.sqlitedb", &calendarNode },
        { "Library/Calendar/Extras.db", &calendarExtrasNode },
        { "Library/Voicemail/voicemail.db", &voicemailDbNode },
        { "Library/Safari/Bookmarks.db", &bookmarksNode },
        { "Library/CallHistoryDB/CallHistory.storedata", &callHistoryStoreNode },
    };
    const auto sameText = [](const QString &a, const char *b) {
        return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
    };

    // What a record's domain decides, worked out when the domain changes (the records are
    // sorted by domain): where its records go in the tree and which well-known files it holds.
    enum class Kind { App, Merged, Plain };
    enum class Area { Other, CameraRoll, Home, Media, Wireless };
    struct Domain {
        QString text;
        Kind kind = Kind::Plain;
        Area area = Area::Other;
        QString topFolder;
        // The tree path of the domain's root record: records go below it.
        QString prefix;
        bool confined = false;
        bool topKnown = false;
    } current;
    bool haveDomain = false;

    QHash<QString, _FileNode *> byPath;
    byPath.reserve(static_cast<int>(sorted.size()));
    // Records of one folder come together: their parent is looked up once.
    QString lastParentPath;
    _FileNode *lastParent = nullptr;
    int rejected = 0;
    for (Entry &entry : sorted) {
        if (!haveDomain || entry.domain != current.text) {
            current = Domain();
            current.text = entry.domain;
            haveDomain = true;
            const QString &domain = current.text;
            // "AppDomain<group>-<bundle>": the group (often empty) names the top folder.
            const int dash
                = domain.startsWith(QLatin1String("AppDomain")) ? domain.indexOf(QLatin1Char('-'), 9) : -1;
            if (dash >= 0 && dash + 1 < domain.size()) {
                current.kind = Kind::App;
                const QStringRef group = domain.midRef(9, dash - 9);
                current.topFolder = group.isEmpty() ? QStringLiteral("Applications")
                                                    : QString(QLatin1String("AppDomain") + group);
                current.prefix = current.topFolder + QLatin1Char('/') + domain.midRef(dash + 1);
            } else if (isMergedDomain(domain)) {
                current.kind = Kind::Merged;
            } else {
                current.topFolder = domain;
                current.prefix = domain;
            }
            current.confined = !domain.contains(QLatin1Char('/')) && domain != QLatin1String(".")
                && domain != QLatin1String("..");
            if (sameText(domain, "CameraRollDomain"))
                current.area = Area::CameraRoll;
            else if (sameText(domain, "HomeDomain"))
                current.area = Area::Home;
            else if (sameText(domain, "MediaDomain"))
                current.area = Area::Media;
            else if (sameText(domain, "WirelessDomain"))
                current.area = Area::Wireless;
        }
        // The relative path's text lives on in the tree path and the name where they share it.
        const QString relativePath = std::move(entry.path);
        QString path;
        switch (current.kind) {
        case Kind::App:
            path = relativePath.isEmpty() ? current.prefix : current.prefix + QLatin1Char('/') + relativePath;
            break;
        case Kind::Merged:
            path = relativePath;
            break;
        case Kind::Plain:
            path = current.prefix + QLatin1Char('/') + relativePath;
            break;
        }
        if (!current.confined || !isConfined(*entry.item, relativePath, path)) {
            ++rejected;
            qWarning("BackupManifest::parseInfo, record left out of the file tree, its domain or path leaves "
                     "the folder: domain \"%s\", path \"%s\"",
                qPrintable(printable(entry.item->domain)), qPrintable(printable(entry.item->relativePath)));
            continue;
        }
        if (!current.topKnown) {
            current.topKnown = true;
            if (!current.topFolder.isEmpty()) {
                _FileNode *&top = byPath[current.topFolder];
                if (!top) {
                    top = new _FileNode(&rootNode, folderRecord(), current.topFolder);
                    rootNode.children.append(top);
                }
            }
        }

        const int slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash == path.size() - 1)
            continue;
        // One lookup finds a record already placed and makes the slot of a new one.
        _FileNode *&slot = byPath[path];
        if (slot)
            continue;
        const QString name = slash < 0 ? path : path.mid(slash + 1);
        _FileNode *parent = nullptr;
        if (slash >= 0) {
            const QStringRef parentPath(&path, 0, slash);
            if (lastParent && parentPath == lastParentPath) {
                parent = lastParent;
            } else {
                lastParentPath = parentPath.toString();
                parent = lastParent = byPath.value(lastParentPath);
            }
        }
        if (!parent)
            parent = &rootNode;
        auto *node = new _FileNode(parent, *entry.item, name);
        parent->children.append(node);
        slot = node;

        const bool isFolder = entry.item->isFolder();
        switch (current.area) {
        case Area::CameraRoll: {
            // The patterns are only tried on paths that start as they do: most records match none.
            QRegularExpressionMatch m;
            const bool inDcim = startsWith(relativePath, "Media/DCIM/");
            if (inDcim && (m = cameraFile.match(relativePath)).hasMatch()) {
                const QString extension = m.captured(1).toLower();
                if (extension == QLatin1String(".mov"))
                    videoNodes.append(node);
                else if (extension == QLatin1String(".jpg") || extension == QLatin1String(".png"))
                    photoNodes.append(node);
            } else if (startsWith(relativePath, "Media/PhotoData/MetaData/DCIM/")
                && (m = cameraMeta.match(relativePath)).hasMatch()) {
                if (sameText(m.captured(2), ".thm"))
                    photoThumbNodes[m.captured(1)] = node;
            } else if (inDcim && (m = cameraThumb.match(relativePath)).hasMatch()) {
                if (sameText(m.captured(2), ".jpg") || sameText(m.captured(2), ".png"))
                    photoThumbNodes[m.captured(1)] = node;
            }
            break;
        }
        case Area::Home: {
            bool known = false;
            for (const WellKnown &file : homeFiles) {
                if (!*file.node && sameText(relativePath, file.path)) {
                    *file.node = node;
                    known = true;
                    break;
                }
            }
            if (known || !startsWith(relativePath, "Library/Voicemail/"))
                continue;
            const QRegularExpressionMatch m = voicemail.match(relativePath);
            bool ok = false;
            const int number = m.hasMatch() ? m.captured(1).toInt(&ok) : 0;
            if (ok)
                voicemailNodes[number] = node;
            break;
        }
        case Area::Media:
            if (!recordingsDbNode && sameText(relativePath, "Media/Recordings/Recordings.db")) {
                recordingsDbNode = node;
            } else if (relativePath.startsWith(QLatin1String("Library/SMS/"), Qt::CaseInsensitive)) {
                if (isFolder)
                    continue;
                // Keys by device path without the extension, as the message database names its
                // attachments; previews keep their "-preview" part.
                const int preview = relativePath.lastIndexOf(QLatin1String("-preview"));
                if (preview <= 0) {
                    const int dot = relativePath.lastIndexOf(QLatin1Char('.'));
                    const QString base = dot <= 0 ? relativePath : relativePath.left(dot);
                    smsFileNodes[QStringLiteral("/var/mobile/") + base] = node;
                } else {
                    const QString key = QStringLiteral("/var/mobile/") + relativePath.left(preview);
                    smsFileNodes[key + QLatin1String("-preview")] = node;
                    if (name.contains(QLatin1String("-preview-left"), Qt::CaseInsensitive))
                        smsFileNodes[key + QLatin1String("-preview-left")] = node;
                }
                QRegularExpressionMatch m;
                if (startsWith(relativePath, "Library/SMS/Parts/")
                    && (m = smsPart.match(relativePath)).hasMatch())
                    smsPartNodes[baseName(m.captured(1))] = node;
                else if (startsWith(relativePath, "Library/SMS/Attachments/")
                    && (m = smsAttachment.match(relativePath)).hasMatch())
                    smsAttachmentNodes[m.captured(1) + QLatin1Char('/') + baseName(m.captured(2))] = node;
            } else if (!isFolder && startsWith(relativePath, "Media/Recordings/")) {
                const QRegularExpressionMatch m = recording.match(relativePath);
                if (m.hasMatch())
                    recordingNodes[m.captured(1)] = node;
            }
            break;
        case Area::Wireless:
            if (!callHistoryDbNode && sameText(relativePath, "Library/CallHistory/call_history.db"))
                callHistoryDbNode = node;
            break;
        case Area::Other:
            break;
        }
    }
    if (rejected)
        qWarning("BackupManifest::parseInfo, %d records of %s left out of the file tree", rejected,
            qPrintable(dir.absolutePath()));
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
        raise(tr("can not create %1. %2").arg(made->path(), made->errorString()));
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
