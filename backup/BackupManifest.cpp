// The backup folder object: summary, folder digest and the file tree with its well-known files.
// The unlock and the per-file cipher are in BackupManifestCipher.cpp, the filtered manifest for
// a restore in BackupManifestRestore.cpp.

#include "BackupManifest.h"

#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "foundation/PlistCFType.h"
#include "shell/WebSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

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

// What a record's domain decides: where its records go in the tree and which well-known files
// it holds.
enum class Kind { App, Merged, Plain };
enum class Area { Other, CameraRoll, Home, Media, Wireless };
struct DomainPlan {
    QString text;
    Kind kind = Kind::Plain;
    Area area = Area::Other;
    QString topFolder;
    // The tree path of the domain's root record: records go below it.
    QString prefix;
    bool confined = false;
    // The domain's stored bytes, copied for the worker that made the plan (see nodeItem).
    MBDBParser::_MBDBBinary bytes;
};

DomainPlan planDomain(const QString &domain)
{
    const auto sameText = [](const QString &a, const char *b) {
        return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
    };
    DomainPlan plan;
    plan.text = domain;
    // "AppDomain<group>-<bundle>": the group (often empty) names the top folder.
    const int dash = domain.startsWith(QLatin1String("AppDomain")) ? domain.indexOf(QLatin1Char('-'), 9) : -1;
    if (dash >= 0 && dash + 1 < domain.size()) {
        plan.kind = Kind::App;
        const QStringRef group = domain.midRef(9, dash - 9);
        plan.topFolder
            = group.isEmpty() ? QStringLiteral("Applications") : QString(QLatin1String("AppDomain") + group);
        plan.prefix = plan.topFolder + QLatin1Char('/') + domain.midRef(dash + 1);
    } else if (isMergedDomain(domain)) {
        plan.kind = Kind::Merged;
    } else {
        plan.topFolder = domain;
        plan.prefix = domain;
    }
    plan.confined
        = !domain.contains(QLatin1Char('/')) && domain != QLatin1String(".") && domain != QLatin1String("..");
    if (sameText(domain, "CameraRollDomain"))
        plan.area = Area::CameraRoll;
    else if (sameText(domain, "HomeDomain"))
        plan.area = Area::Home;
    else if (sameText(domain, "MediaDomain"))
        plan.area = Area::Media;
    else if (sameText(domain, "WirelessDomain"))
        plan.area = Area::Wireless;
    return plan;
}

// Where the relative path starts in a tree path of the domain.
int relativeStart(const DomainPlan &plan, const QString &treePath)
{
    if (plan.kind == Kind::Merged)
        return 0;
    return qMin(plan.prefix.size() + 1, treePath.size());
}

// Asks the processor to bring the memory at address into its cache while other work goes on.
inline void readSoon(const void *address)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    Q_UNUSED(address);
#endif
}

uint pathHash(QStringView path, uint seed)
{
    return qHashBits(path.data(), static_cast<size_t>(path.size()) * sizeof(QChar), seed);
}

// One record on its way into the tree, prepared on a worker: its tree path, the hash of that
// path, where its name starts and its node, not yet linked (none for a domain's own root and for
// a record left out).
struct TreeEntry {
    QString domain;
    // The domain's place among the backup's domains in text order.
    int domainRank = 0;
    QString path;
    const MBDBParser::_MBDBItem *item = nullptr;
    std::unique_ptr<BackupManifest::_FileNode> node;
    uint hash = 0;
    int slash = -1;
    bool rejected = false;
    // Read here, where the record was just read, and not again by the linking thread.
    bool isFolder = false;
};

// The reader gives the records of one domain one shared copy of its bytes. A node's copy of its
// record takes the domain from its worker's own copy instead: workers that each took a reference
// to the shared one would all count on one cache line and wait for each other.
MBDBParser::_MBDBItem nodeItem(const MBDBParser::_MBDBItem &item, const MBDBParser::_MBDBBinary &domain)
{
    struct SameFields {
        MBDBParser::_MBDBBinary domain, relativePath, linkTarget, digest, encryptionKey;
        quint16 mode;
        quint32 inodeHigh;
        qint64 inodeNumber;
        quint32 userId, groupId, lastModified, lastStatusChange, birth;
        qint64 size;
        quint8 protectionClass, added, changed, removed;
        QList<MBDBParser::_MBDBProperty> properties;
    };
    static_assert(sizeof(SameFields) == sizeof(MBDBParser::_MBDBItem), "a record field is not copied here");
    MBDBParser::_MBDBItem copy;
    copy.domain = domain;
    copy.relativePath = item.relativePath;
    copy.linkTarget = item.linkTarget;
    copy.digest = item.digest;
    copy.encryptionKey = item.encryptionKey;
    copy.mode = item.mode;
    copy.inodeHigh = item.inodeHigh;
    copy.inodeNumber = item.inodeNumber;
    copy.userId = item.userId;
    copy.groupId = item.groupId;
    copy.lastModified = item.lastModified;
    copy.lastStatusChange = item.lastStatusChange;
    copy.birth = item.birth;
    copy.size = item.size;
    copy.protectionClass = item.protectionClass;
    copy.added = item.added;
    copy.changed = item.changed;
    copy.removed = item.removed;
    copy.properties = item.properties;
    return copy;
}

TreeEntry makeEntry(const MBDBParser::_MBDBItem *item, QHash<QByteArray, DomainPlan> &plans, uint seed)
{
    auto plan = plans.constFind(item->domain.value);
    if (plan == plans.constEnd()) {
        DomainPlan made = planDomain(treeText(item->domain));
        made.bytes.length = item->domain.length;
        made.bytes.value = item->domain.value.isEmpty()
            ? item->domain.value
            : QByteArray(item->domain.value.constData(), item->domain.value.size());
        plan = plans.insert(made.bytes.value, made);
    }
    TreeEntry entry;
    entry.domain = plan->text;
    entry.item = item;
    const QString relativePath = treeText(item->relativePath);
    switch (plan->kind) {
    case Kind::App:
        entry.path = relativePath.isEmpty() ? plan->prefix : plan->prefix + QLatin1Char('/') + relativePath;
        break;
    case Kind::Merged:
        entry.path = relativePath;
        break;
    case Kind::Plain:
        entry.path = plan->prefix + QLatin1Char('/') + relativePath;
        break;
    }
    entry.rejected = !plan->confined || !isConfined(*item, relativePath, entry.path);
    entry.slash = entry.path.lastIndexOf(QLatin1Char('/'));
    if (entry.rejected || entry.slash == entry.path.size() - 1)
        return entry;
    entry.hash = pathHash(entry.path, seed);
    entry.isFolder = item->isFolder();
    entry.node = std::make_unique<BackupManifest::_FileNode>(
        nullptr, MBDBParser::_MBDBItem(), entry.slash < 0 ? entry.path : entry.path.mid(entry.slash + 1));
    entry.node->item = nodeItem(*item, plan->bytes);
    return entry;
}

// Tree paths to their nodes, in one open-addressed table: a slot per path, and no allocation per
// path. The keys refer to texts that outlive the table.
class PathIndex {
public:
    explicit PathIndex(size_t expected)
    {
        size_t capacity = 16;
        while (capacity < expected + expected / 2)
            capacity *= 2;
        m_slots.resize(capacity);
    }

    // The node of a path, or the empty slot to store the node of a new path in.
    BackupManifest::_FileNode *&slot(QStringView path, uint hash)
    {
        if (4 * (m_used + 1) > 3 * m_slots.size())
            grow();
        Slot &found = probe(m_slots, path, hash);
        if (!found.node) {
            found.key = path.data();
            found.size = static_cast<int>(path.size());
            found.hash = hash;
            ++m_used;
        }
        return found.node;
    }

    BackupManifest::_FileNode *find(QStringView path, uint hash) { return probe(m_slots, path, hash).node; }

    // Asks for the slot of a path a few records ahead, so that its cache miss overlaps the work
    // on the records before it.
    void prefetch(uint hash) const { readSoon(&m_slots[hash & (m_slots.size() - 1)]); }

private:
    struct Slot {
        const QChar *key = nullptr;
        int size = 0;
        uint hash = 0;
        BackupManifest::_FileNode *node = nullptr;
    };

    static Slot &probe(std::vector<Slot> &table, QStringView path, uint hash)
    {
        const size_t mask = table.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot &slot = table[i];
            if (!slot.node || (slot.hash == hash && QStringView(slot.key, slot.size) == path))
                return slot;
        }
    }

    void grow()
    {
        std::vector<Slot> larger(m_slots.size() * 2);
        for (const Slot &slot : m_slots) {
            if (slot.node)
                probe(larger, QStringView(slot.key, slot.size), slot.hash) = slot;
        }
        m_slots.swap(larger);
    }

    std::vector<Slot> m_slots;
    size_t m_used = 0;
};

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

void BackupManifest::readItemsThrow(std::vector<const MBDBParser::_MBDBItem *> *rowOrder)
{
    if (m_itemsRead)
        return;
    MBDBParser::MBDBItemMap map = MBDBParser::parse(*this, rowOrder);
    items = std::move(map.items);
    maxInode = map.maxInode;
    m_itemsRead = true;
}

void BackupManifest::parseInfo()
{
    if (!rootNode.children.isEmpty())
        return;
    // The records in the manifest's order: it is usually the tree's order already, and the
    // records lie in memory in that order, so the sort has little to do and the linking below
    // walks memory forward. Records read before (for a key) come in the table's order.
    std::vector<const MBDBParser::_MBDBItem *> records;
    if (!m_itemsRead) {
        readItemsThrow(&records);
    } else {
        records.reserve(static_cast<size_t>(items.size()));
        for (auto it = items.constBegin(); it != items.constEnd(); ++it)
            records.push_back(&it.value());
    }
    // Nearly all of the work is per record and independent of the others: decoding its texts,
    // making its tree path, judging it, making its node and sorting. That is done on worker
    // threads; this thread then only links the nodes in the sorted order, so that the tree, its
    // child order and which of two records of one tree path wins do not depend on the slicing.
    const uint seed = static_cast<uint>(qGlobalQHashSeed());
    const size_t count = static_cast<size_t>(items.size());
    // compareMBDBItemLess, with the domains' texts compared once: a domain's prefix is the same
    // for all its records, so the tree paths of one domain sort as their relative paths do. Texts
    // are equal for distinct stored bytes only where a length wrapped to zero; the bytes then
    // decide, so that the order never depends on how the records were cut into slices.
    const auto less = [](const auto &a, const auto &b) {
        if (a.domainRank != b.domainRank)
            return a.domainRank < b.domainRank;
        if (const int order = QString::compare(a.path, b.path))
            return order < 0;
        return std::tie(a.item->domain.value, a.item->relativePath.value)
            < std::tie(b.item->domain.value, b.item->relativePath.value);
    };
    std::vector<TreeEntry> sorted(count);
    const size_t sliceCount
        = count < 4096 ? 1 : static_cast<size_t>(qBound(1, QThread::idealThreadCount(), 8));
    std::vector<size_t> bounds;
    for (size_t i = 0; i <= sliceCount; ++i)
        bounds.push_back(count * i / sliceCount);
    // work(slice, first, last) on a worker per slice of the bounds.
    const auto inSlices = [&](const std::vector<size_t> &cuts, auto work) {
        std::vector<std::future<void>> slices;
        for (size_t i = 0; i + 1 < cuts.size(); ++i)
            slices.push_back(std::async(std::launch::async, work, i, cuts[i], cuts[i + 1]));
        for (std::future<void> &slice : slices)
            slice.get();
    };
    // A domain's text and plan are worked out once per slice and shared by its records.
    std::vector<QHash<QByteArray, DomainPlan>> plans(sliceCount);
    inSlices(bounds, [&](size_t slice, size_t first, size_t last) {
        // The records' texts lie elsewhere than the records: they are asked for ahead, the
        // record itself first and its texts once it has arrived.
        constexpr size_t ahead = 8;
        for (size_t r = first; r < last; ++r) {
            if (r + 2 * ahead < last)
                readSoon(records[r + 2 * ahead]);
            if (r + ahead < last) {
                const MBDBParser::_MBDBItem *later = records[r + ahead];
                readSoon(later->relativePath.value.constData());
                readSoon(later->digest.value.constData());
                readSoon(later->encryptionKey.value.constData());
            }
            sorted[r] = makeEntry(records[r], plans[slice], seed);
        }
    });
    records = {};
    {
        QStringList domains;
        for (const QHash<QByteArray, DomainPlan> &slicePlans : plans) {
            for (const DomainPlan &plan : slicePlans)
                domains.append(plan.text);
        }
        std::sort(domains.begin(), domains.end());
        domains.erase(std::unique(domains.begin(), domains.end()), domains.end());
        inSlices(bounds, [&](size_t slice, size_t first, size_t last) {
            // The slice's records share its texts: a domain's rank is found by its characters' address.
            QHash<const QChar *, int> ranks;
            for (const DomainPlan &plan : plans[slice]) {
                ranks.insert(plan.text.constData(),
                    static_cast<int>(
                        std::lower_bound(domains.cbegin(), domains.cend(), plan.text) - domains.cbegin()));
            }
            for (size_t r = first; r < last; ++r)
                sorted[r].domainRank = ranks.value(sorted[r].domain.constData());
        });
    }
    // The manifest mostly lists its records in this order already: they are then left where they
    // are. Each slice checks its own entries and the step into the next slice.
    std::vector<char> inOrder(sliceCount);
    inSlices(bounds, [&](size_t slice, size_t first, size_t last) {
        const auto begin = sorted.cbegin();
        inOrder[slice] = std::is_sorted(begin + static_cast<std::ptrdiff_t>(first),
            begin + static_cast<std::ptrdiff_t>(qMin(last + 1, sorted.size())), less);
    });
    const bool alreadySorted = std::all_of(inOrder.cbegin(), inOrder.cend(), [](char in) { return in; });
    if (!alreadySorted && sliceCount > 1) {
        // A sample of the entries cuts the order into ranges of about equal size; each slice
        // moves its entries into their ranges, and each range is then sorted on its own worker.
        constexpr size_t samplesPerRange = 32;
        struct Key {
            int domainRank;
            QString path;
            const MBDBParser::_MBDBItem *item;
        };
        std::vector<Key> sample;
        const size_t step = sorted.size() / (sliceCount * samplesPerRange);
        for (size_t i = 0; i < sliceCount * samplesPerRange; ++i)
            sample.push_back({ sorted[i * step].domainRank, sorted[i * step].path, sorted[i * step].item });
        std::sort(sample.begin(), sample.end(), less);
        std::vector<Key> splitters;
        for (size_t range = 1; range < sliceCount; ++range)
            splitters.push_back(sample[range * samplesPerRange]);
        std::vector<quint8> rangeOf(sorted.size());
        std::vector<std::vector<size_t>> counts(sliceCount, std::vector<size_t>(sliceCount));
        inSlices(bounds, [&](size_t slice, size_t first, size_t last) {
            for (size_t r = first; r < last; ++r) {
                const size_t range = static_cast<size_t>(
                    std::upper_bound(splitters.begin(), splitters.end(), sorted[r], less)
                    - splitters.begin());
                rangeOf[r] = static_cast<quint8>(range);
                ++counts[slice][range];
            }
        });
        // Where each slice's entries of each range go: the ranges in order, within a range the
        // slices in order.
        std::vector<std::vector<size_t>> next(sliceCount, std::vector<size_t>(sliceCount));
        std::vector<size_t> ranges { 0 };
        size_t at = 0;
        for (size_t range = 0; range < sliceCount; ++range) {
            for (size_t slice = 0; slice < sliceCount; ++slice) {
                next[slice][range] = at;
                at += counts[slice][range];
            }
            ranges.push_back(at);
        }
        std::vector<TreeEntry> placed(sorted.size());
        inSlices(bounds, [&](size_t slice, size_t first, size_t last) {
            for (size_t r = first; r < last; ++r)
                placed[next[slice][rangeOf[r]]++] = std::move(sorted[r]);
        });
        sorted.swap(placed);
        placed = std::vector<TreeEntry>();
        bounds = ranges;
    }
    if (!alreadySorted) {
        inSlices(bounds, [&](size_t, size_t first, size_t last) {
            std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(first),
                sorted.begin() + static_cast<std::ptrdiff_t>(last), less);
        });
    }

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

    DomainPlan current;
    int currentRank = -1;
    bool topKnown = false;
    // The top folders' texts, which the index refers to.
    QStringList topFolders;
    PathIndex byPath(sorted.size());
    // Records of one folder come together: their parent is looked up once.
    QStringView lastParentPath;
    _FileNode *lastParent = nullptr;
    int rejected = 0;
    QString relativeCopy;
    // The slots and nodes are reached in the sorted order, which is no order in memory.
    constexpr size_t ahead = 8;
    for (size_t at = 0; at < sorted.size(); ++at) {
        if (at + ahead < sorted.size()) {
            const TreeEntry &later = sorted[at + ahead];
            byPath.prefetch(later.hash);
            readSoon(later.node.get());
            readSoon(later.path.constData());
        }
        TreeEntry &entry = sorted[at];
        if (entry.domainRank != currentRank) {
            current = planDomain(entry.domain);
            currentRank = entry.domainRank;
            topKnown = false;
        }
        if (entry.rejected) {
            ++rejected;
            qWarning("BackupManifest::parseInfo, record left out of the file tree, its domain or path leaves "
                     "the folder: domain \"%s\", path \"%s\"",
                qPrintable(printable(entry.item->domain)), qPrintable(printable(entry.item->relativePath)));
            continue;
        }
        if (!topKnown) {
            topKnown = true;
            if (!current.topFolder.isEmpty()) {
                topFolders.append(current.topFolder);
                const QStringView key(topFolders.last());
                _FileNode *&top = byPath.slot(key, pathHash(key, seed));
                if (!top) {
                    top = new _FileNode(&rootNode, folderRecord(), current.topFolder);
                    rootNode.children.append(top);
                }
            }
        }
        // A domain's own root record, named by the top folder already.
        if (!entry.node)
            continue;
        // One lookup finds a record already placed and makes the slot of a new one.
        _FileNode *&slot = byPath.slot(entry.path, entry.hash);
        if (slot)
            continue;
        _FileNode *parent = nullptr;
        if (entry.slash >= 0) {
            const QStringView parentPath = QStringView(entry.path).left(entry.slash);
            if (lastParent && parentPath == lastParentPath) {
                parent = lastParent;
            } else {
                lastParentPath = parentPath;
                parent = lastParent = byPath.find(parentPath, pathHash(parentPath, seed));
            }
        }
        if (!parent)
            parent = &rootNode;
        _FileNode *node = entry.node.release();
        node->parent = parent;
        parent->children.append(node);
        slot = node;
        if (current.area == Area::Other)
            continue;

        // The system domains' paths are their relative paths.
        const QString &relativePath = current.kind == Kind::Merged
            ? entry.path
            : (relativeCopy = entry.path.mid(relativeStart(current, entry.path)));
        const QString &name = node->name;
        const bool isFolder = entry.isFolder;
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
    // The texts and the nodes left unlinked are freed where they were made, in parallel.
    inSlices(bounds, [&](size_t, size_t first, size_t last) {
        for (size_t r = first; r < last; ++r)
            sorted[r] = TreeEntry();
    });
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
