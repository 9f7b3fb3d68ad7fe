// The file tree of a backup: every record becomes a node under the path its domain gives it,
// and the well-known files and indexes point into the tree.
//
// The tree is built while the records are read: workers turn each batch of records into entries
// (texts, paths, nodes), and one linking thread links them in the order the manifest lists them,
// which is usually the tree's own order. Only where a record comes out of that order is the
// partial tree taken apart again, everything sorted and linked anew. Either way the tree, its
// child order and which of two records of one tree path wins come out the same, whatever the
// manifest's order and however the records were cut into batches.

#include "BackupManifest.h"

#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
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
// path, where its name starts and its node (none for a domain's own root and for a record left
// out).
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
    // Whether the node is in the tree: the entry keeps it until the tree is complete, so that a
    // tree linked in the order the records were read can be taken apart again.
    bool linked = false;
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
    explicit PathIndex(size_t expected) { clear(expected); }

    // Empty, with room for the expected number of paths.
    void clear(size_t expected)
    {
        size_t capacity = 16;
        while (capacity < expected + expected / 2)
            capacity *= 2;
        m_slots.assign(capacity, Slot());
        m_used = 0;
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

// Records per batch of entries: large enough to keep thread starts rare, small enough that
// little is left to do once the last record is read.
constexpr size_t kBatchRecords = 4096;

// The entries of one batch of records, in the order the records were read, and the texts of
// their domains (which the entries share).
struct EntryBlock {
    std::vector<TreeEntry> entries;
    QStringList domains;
};

EntryBlock makeBlock(const std::vector<const MBDBParser::_MBDBItem *> &records, uint seed)
{
    EntryBlock block;
    block.entries.reserve(records.size());
    // A domain's text and plan are worked out once per batch and shared by its records.
    QHash<QByteArray, DomainPlan> plans;
    // The records' texts lie elsewhere than the records: they are asked for ahead, the record
    // itself first and its texts once it has arrived.
    constexpr size_t ahead = 8;
    const size_t count = records.size();
    for (size_t r = 0; r < count; ++r) {
        if (r + 2 * ahead < count)
            readSoon(records[r + 2 * ahead]);
        if (r + ahead < count) {
            const MBDBParser::_MBDBItem *later = records[r + ahead];
            readSoon(later->relativePath.value.constData());
            readSoon(later->digest.value.constData());
            readSoon(later->encryptionKey.value.constData());
        }
        block.entries.push_back(makeEntry(records[r], plans, seed));
    }
    for (const DomainPlan &plan : qAsConst(plans))
        block.domains.append(plan.text);
    return block;
}

// Texts are equal for distinct stored bytes only where a length wrapped to zero; the bytes then
// decide, so that the order is one and the same however the records were read.
bool bytesLess(const MBDBParser::_MBDBItem *a, const MBDBParser::_MBDBItem *b)
{
    return std::tie(a->domain.value, a->relativePath.value) < std::tie(b->domain.value, b->relativePath.value);
}

// The tree's order: compareMBDBItemLess, with the domains compared by their texts and the
// records of one domain by their tree paths (a domain's prefix is the same for all its records).
bool textLess(const TreeEntry &a, const TreeEntry &b)
{
    // The entries of one batch share their domain's text.
    if (a.domain.constData() != b.domain.constData()) {
        if (const int order = QString::compare(a.domain, b.domain))
            return order < 0;
    }
    if (const int order = QString::compare(a.path, b.path))
        return order < 0;
    return bytesLess(a.item, b.item);
}

// The same order with each domain's place among the backup's domains in place of its text.
template <typename A, typename B>
bool rankLess(const A &a, const B &b)
{
    if (a.domainRank != b.domainRank)
        return a.domainRank < b.domainRank;
    if (const int order = QString::compare(a.path, b.path))
        return order < 0;
    return bytesLess(a.item, b.item);
}

// work(slice, first, last) on a worker per slice of the cuts.
template <typename Work>
void inSlices(const std::vector<size_t> &cuts, Work work)
{
    std::vector<std::future<void>> slices;
    for (size_t i = 0; i + 1 < cuts.size(); ++i)
        slices.push_back(std::async(std::launch::async, work, i, cuts[i], cuts[i + 1]));
    for (std::future<void> &slice : slices)
        slice.get();
}

// Cuts [0, count) into as many slices as there are processors to use.
std::vector<size_t> sliceBounds(size_t count)
{
    const size_t sliceCount
        = count < kBatchRecords ? 1 : static_cast<size_t>(qBound(1, QThread::idealThreadCount(), 8));
    std::vector<size_t> bounds;
    for (size_t i = 0; i <= sliceCount; ++i)
        bounds.push_back(count * i / sliceCount);
    return bounds;
}

// Sorts the entries on workers: a sample cuts the order into ranges of about equal size, each
// slice moves its entries into their ranges, and each range is then sorted on its own worker.
void sortEntries(std::vector<TreeEntry> &sorted)
{
    std::vector<size_t> bounds = sliceBounds(sorted.size());
    const size_t sliceCount = bounds.size() - 1;
    if (sliceCount > 1) {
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
        std::sort(sample.begin(), sample.end(), rankLess<Key, Key>);
        std::vector<Key> splitters;
        for (size_t range = 1; range < sliceCount; ++range)
            splitters.push_back(sample[range * samplesPerRange]);
        std::vector<quint8> rangeOf(sorted.size());
        std::vector<std::vector<size_t>> counts(sliceCount, std::vector<size_t>(sliceCount));
        inSlices(bounds, [&](size_t slice, size_t first, size_t last) {
            for (size_t r = first; r < last; ++r) {
                const size_t range = static_cast<size_t>(
                    std::upper_bound(splitters.begin(), splitters.end(), sorted[r], rankLess<TreeEntry, Key>)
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
    inSlices(bounds, [&](size_t, size_t first, size_t last) {
        std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(first),
            sorted.begin() + static_cast<std::ptrdiff_t>(last), rankLess<TreeEntry, TreeEntry>);
    });
}

// Links entries into the backup's tree one by one, in the tree's order, and fills the
// well-known nodes and indexes as it goes.
class TreeLinker {
public:
    TreeLinker(BackupManifest &backup, uint seed)
        : m_backup(backup)
        , m_seed(seed)
        , m_byPath(kBatchRecords)
    {
    }

    // Asks for what linking the entry will read, a few entries ahead of it.
    void prefetch(const TreeEntry &later) const
    {
        m_byPath.prefetch(later.hash);
        readSoon(later.node.get());
        readSoon(later.path.constData());
    }

    void link(TreeEntry &entry);

    // Unlinks every node linked so far (the entries still own theirs) and empties the indexes,
    // for a new start with room for the expected number of entries.
    void takeApart(size_t expected = kBatchRecords);

    // The records left out, in the tree's order; valid while their entries are.
    const std::vector<const TreeEntry *> &rejected() const { return m_rejected; }

private:
    BackupManifest &m_backup;
    const uint m_seed;
    PathIndex m_byPath;
    DomainPlan m_current;
    bool m_haveDomain = false;
    bool m_topKnown = false;
    // The top folders' texts, which the index refers to, and the top folders made.
    QStringList m_topFolders;
    std::vector<BackupManifest::_FileNode *> m_madeTops;
    // Every entry linked, to be unlinked when the tree is taken apart.
    std::vector<TreeEntry *> m_linked;
    // Records of one folder come together: their parent is looked up once.
    QStringView m_lastParentPath;
    BackupManifest::_FileNode *m_lastParent = nullptr;
    std::vector<const TreeEntry *> m_rejected;
    QString m_relativeCopy;
};

void TreeLinker::link(TreeEntry &entry)
{
    using Node = BackupManifest::_FileNode;
    if (!m_haveDomain || entry.domain.constData() != m_current.text.constData()) {
        if (!m_haveDomain || entry.domain != m_current.text) {
            m_current = planDomain(entry.domain);
            m_topKnown = false;
        }
        // The next batch shares another copy of the same text.
        m_current.text = entry.domain;
        m_haveDomain = true;
    }
    if (entry.rejected) {
        m_rejected.push_back(&entry);
        return;
    }
    BackupManifest &b = m_backup;
    if (!m_topKnown) {
        m_topKnown = true;
        if (!m_current.topFolder.isEmpty()) {
            m_topFolders.append(m_current.topFolder);
            const QStringView key(m_topFolders.last());
            Node *&top = m_byPath.slot(key, pathHash(key, m_seed));
            if (!top) {
                top = new Node(&b.rootNode, folderRecord(), m_current.topFolder);
                m_madeTops.push_back(top);
                b.rootNode.children.append(top);
            }
        }
    }
    // A domain's own root record, named by the top folder already.
    if (!entry.node)
        return;
    // One lookup finds a record already placed and makes the slot of a new one.
    Node *&slot = m_byPath.slot(entry.path, entry.hash);
    if (slot)
        return;
    Node *parent = nullptr;
    if (entry.slash >= 0) {
        const QStringView parentPath = QStringView(entry.path).left(entry.slash);
        if (m_lastParent && parentPath == m_lastParentPath) {
            parent = m_lastParent;
        } else {
            m_lastParentPath = parentPath;
            parent = m_lastParent = m_byPath.find(parentPath, pathHash(parentPath, m_seed));
        }
    }
    if (!parent)
        parent = &b.rootNode;
    Node *node = entry.node.get();
    node->parent = parent;
    parent->children.append(node);
    slot = node;
    entry.linked = true;
    m_linked.push_back(&entry);
    if (m_current.area == Area::Other)
        return;

    static const QRegularExpression cameraFile = anyCase("^Media/DCIM/\\d+APPLE/[^/\\.]+(\\.[^/\\.]+)");
    static const QRegularExpression cameraMeta
        = anyCase("^Media/PhotoData/MetaData/DCIM/\\d+APPLE/([^/\\.]+)(\\.[^/\\.]+)");
    static const QRegularExpression cameraThumb
        = anyCase("^Media/DCIM/\\.THMB/[^/]+/\\d+APPLE___([^/\\.]+)(\\.[^/\\.]+)");
    static const QRegularExpression voicemail = anyCase("^Library/Voicemail/(\\d+)\\.amr$");
    static const QRegularExpression recording = anyCase("^Media/Recordings/([^/.]+\\.m4a)$");
    static const QRegularExpression smsPart = anyCase("^Library/SMS/Parts/[^/]+/[^/]+/([^/]+)$");
    static const QRegularExpression smsAttachment = anyCase("^Library/SMS/Attachments/([^/]+)/([^/]+)$");
    const auto sameText = [](const QString &a, const char *text) {
        return a.compare(QLatin1String(text), Qt::CaseInsensitive) == 0;
    };

    // The system domains' paths are their relative paths.
    const QString &relativePath = m_current.kind == Kind::Merged
        ? entry.path
        : (m_relativeCopy = entry.path.mid(relativeStart(m_current, entry.path)));
    const QString &name = node->name;
    const bool isFolder = entry.isFolder;
    switch (m_current.area) {
    case Area::CameraRoll: {
        // The patterns are only tried on paths that start as they do: most records match none.
        QRegularExpressionMatch m;
        const bool inDcim = startsWith(relativePath, "Media/DCIM/");
        if (inDcim && (m = cameraFile.match(relativePath)).hasMatch()) {
            const QString extension = m.captured(1).toLower();
            if (extension == QLatin1String(".mov"))
                b.videoNodes.append(node);
            else if (extension == QLatin1String(".jpg") || extension == QLatin1String(".png"))
                b.photoNodes.append(node);
        } else if (startsWith(relativePath, "Media/PhotoData/MetaData/DCIM/")
            && (m = cameraMeta.match(relativePath)).hasMatch()) {
            if (sameText(m.captured(2), ".thm"))
                b.photoThumbNodes[m.captured(1)] = node;
        } else if (inDcim && (m = cameraThumb.match(relativePath)).hasMatch()) {
            if (sameText(m.captured(2), ".jpg") || sameText(m.captured(2), ".png"))
                b.photoThumbNodes[m.captured(1)] = node;
        }
        break;
    }
    case Area::Home: {
        struct WellKnown {
            const char *path;
            Node **node;
        };
        const WellKnown homeFiles[] = {
            { "Library/SMS/sms.db", &b.smsDbNode },
            { "Library/AddressBook/AddressBook.sqlitedb", &b.addressBookNode },
            { "Library/AddressBook/AddressBookImages.sqlitedb", &b.addressBookImagesNode },
            { "Library/Notes/notes.sqlite", &b.notesNode },
            { "Library/Calendar/Calendar.sqlitedb", &b.calendarNode },
            { "Library/Calendar/Extras.db", &b.calendarExtrasNode },
            { "Library/Voicemail/voicemail.db", &b.voicemailDbNode },
            { "Library/Safari/Bookmarks.db", &b.bookmarksNode },
            { "Library/CallHistoryDB/CallHistory.storedata", &b.callHistoryStoreNode },
        };
        for (const WellKnown &file : homeFiles) {
            if (!*file.node && sameText(relativePath, file.path)) {
                *file.node = node;
                return;
            }
        }
        if (!startsWith(relativePath, "Library/Voicemail/"))
            return;
        const QRegularExpressionMatch m = voicemail.match(relativePath);
        bool ok = false;
        const int number = m.hasMatch() ? m.captured(1).toInt(&ok) : 0;
        if (ok)
            b.voicemailNodes[number] = node;
        break;
    }
    case Area::Media:
        if (!b.recordingsDbNode && sameText(relativePath, "Media/Recordings/Recordings.db")) {
            b.recordingsDbNode = node;
        } else if (relativePath.startsWith(QLatin1String("Library/SMS/"), Qt::CaseInsensitive)) {
            if (isFolder)
                return;
            // Keys by device path without the extension, as the message database names its
            // attachments; previews keep their "-preview" part.
            const int preview = relativePath.lastIndexOf(QLatin1String("-preview"));
            if (preview <= 0) {
                const int dot = relativePath.lastIndexOf(QLatin1Char('.'));
                const QString base = dot <= 0 ? relativePath : relativePath.left(dot);
                b.smsFileNodes[QStringLiteral("/var/mobile/") + base] = node;
            } else {
                const QString key = QStringLiteral("/var/mobile/") + relativePath.left(preview);
                b.smsFileNodes[key + QLatin1String("-preview")] = node;
                if (name.contains(QLatin1String("-preview-left"), Qt::CaseInsensitive))
                    b.smsFileNodes[key + QLatin1String("-preview-left")] = node;
            }
            QRegularExpressionMatch m;
            if (startsWith(relativePath, "Library/SMS/Parts/") && (m = smsPart.match(relativePath)).hasMatch())
                b.smsPartNodes[baseName(m.captured(1))] = node;
            else if (startsWith(relativePath, "Library/SMS/Attachments/")
                && (m = smsAttachment.match(relativePath)).hasMatch())
                b.smsAttachmentNodes[m.captured(1) + QLatin1Char('/') + baseName(m.captured(2))] = node;
        } else if (!isFolder && startsWith(relativePath, "Media/Recordings/")) {
            const QRegularExpressionMatch m = recording.match(relativePath);
            if (m.hasMatch())
                b.recordingNodes[m.captured(1)] = node;
        }
        break;
    case Area::Wireless:
        if (!b.callHistoryDbNode && sameText(relativePath, "Library/CallHistory/call_history.db"))
            b.callHistoryDbNode = node;
        break;
    case Area::Other:
        break;
    }
}

void TreeLinker::takeApart(size_t expected)
{
    BackupManifest &b = m_backup;
    // The nodes stay with their entries: only the links between them go.
    for (TreeEntry *entry : m_linked) {
        entry->linked = false;
        entry->node->parent = nullptr;
        entry->node->children.clear();
    }
    m_linked.clear();
    for (BackupManifest::_FileNode *top : m_madeTops) {
        top->children.clear();
        delete top;
    }
    m_madeTops.clear();
    b.rootNode.children.clear();
    b.photoNodes.clear();
    b.videoNodes.clear();
    b.photoThumbNodes.clear();
    b.smsPartNodes.clear();
    b.smsAttachmentNodes.clear();
    b.smsFileNodes.clear();
    b.recordingNodes.clear();
    b.voicemailNodes.clear();
    for (BackupManifest::_FileNode **node : { &b.smsDbNode, &b.addressBookNode, &b.addressBookImagesNode,
             &b.notesNode, &b.calendarNode, &b.calendarExtrasNode, &b.recordingsDbNode, &b.voicemailDbNode,
             &b.bookmarksNode, &b.callHistoryDbNode, &b.callHistoryStoreNode })
        *node = nullptr;
    m_byPath.clear(expected);
    m_current = DomainPlan();
    m_haveDomain = m_topKnown = false;
    m_topFolders.clear();
    m_lastParentPath = QStringView();
    m_lastParent = nullptr;
    m_rejected.clear();
}

// Builds the tree from batches of records handed over as they are read (see the file's head).
class TreeBuilder {
public:
    explicit TreeBuilder(BackupManifest &backup)
        : m_backup(backup)
        , m_linker(backup, m_seed)
    {
    }

    // Stops the linking thread; a tree not finished is taken apart, so the backup is left
    // without one.
    ~TreeBuilder()
    {
        stopLinking();
        if (!m_finished)
            m_linker.takeApart();
    }

    TreeBuilder(const TreeBuilder &) = delete;
    TreeBuilder &operator=(const TreeBuilder &) = delete;

    // Records read, in the manifest's order; on the reading thread.
    void add(std::vector<const MBDBParser::_MBDBItem *> &&records)
    {
        m_waiting.insert(m_waiting.end(), records.begin(), records.end());
        if (m_waiting.size() >= kBatchRecords)
            dispatch();
    }

    // After the last record: completes the tree and hands its nodes over to it.
    void finish();

private:
    void dispatch();
    void linkInReadOrder();
    void stopLinking();
    // Everything sorted and linked anew, for records read out of the tree's order.
    void sortAndLink();
    void reportRejected() const;

    BackupManifest &m_backup;
    const uint m_seed = static_cast<uint>(qGlobalQHashSeed());
    TreeLinker m_linker;
    std::vector<const MBDBParser::_MBDBItem *> m_waiting;

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::future<EntryBlock>> m_made;
    bool m_closed = false;
    std::thread m_linking;

    // The linking thread's, until it has stopped: the batches' entries in the manifest's order,
    // whether they are in the tree's order so far, and the last one linked.
    std::vector<EntryBlock> m_blocks;
    bool m_inOrder = true;
    const TreeEntry *m_previous = nullptr;
    std::exception_ptr m_failure;

    // The entries in the tree's order, when they had to be sorted.
    std::vector<TreeEntry> m_sorted;
    bool m_finished = false;
};

void TreeBuilder::dispatch()
{
    if (m_waiting.empty())
        return;
    std::future<EntryBlock> made
        = std::async(std::launch::async, makeBlock, std::move(m_waiting), m_seed);
    m_waiting = std::vector<const MBDBParser::_MBDBItem *>();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_made.push_back(std::move(made));
    }
    m_ready.notify_one();
    if (!m_linking.joinable())
        m_linking = std::thread([this] { linkInReadOrder(); });
}

void TreeBuilder::linkInReadOrder()
{
    try {
        for (;;) {
            std::future<EntryBlock> next;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_made.empty() || m_closed; });
                if (m_made.empty())
                    return;
                next = std::move(m_made.front());
                m_made.pop_front();
            }
            m_blocks.push_back(next.get());
            if (!m_inOrder)
                continue;
            std::vector<TreeEntry> &entries = m_blocks.back().entries;
            // The slots and nodes are reached in the tree's order, which is no order in memory.
            constexpr size_t ahead = 8;
            for (size_t at = 0; at < entries.size(); ++at) {
                if (at + ahead < entries.size())
                    m_linker.prefetch(entries[at + ahead]);
                if (m_previous && textLess(entries[at], *m_previous)) {
                    m_inOrder = false;
                    break;
                }
                m_linker.link(entries[at]);
                m_previous = &entries[at];
            }
        }
    } catch (...) {
        m_failure = std::current_exception();
    }
}

void TreeBuilder::stopLinking()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_ready.notify_one();
    if (m_linking.joinable())
        m_linking.join();
    // Batches the linking thread never took (it failed) finish here.
    m_made.clear();
}

void TreeBuilder::finish()
{
    dispatch();
    stopLinking();
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (!m_inOrder)
        sortAndLink();
    reportRejected();
    m_finished = true;
    // The tree owns the linked nodes from here on; the entries' texts and the nodes left
    // unlinked are freed where they were made, in parallel.
    const auto release = [](TreeEntry &entry) {
        if (entry.linked)
            entry.node.release();
        entry = TreeEntry();
    };
    if (!m_sorted.empty()) {
        inSlices(sliceBounds(m_sorted.size()), [&](size_t, size_t first, size_t last) {
            for (size_t r = first; r < last; ++r)
                release(m_sorted[r]);
        });
        m_sorted = std::vector<TreeEntry>();
    }
    size_t entryCount = 0;
    for (const EntryBlock &block : m_blocks)
        entryCount += block.entries.size();
    // Whole batches per slice, of about equal numbers of entries.
    std::vector<size_t> cuts { 0 };
    const size_t slices = sliceBounds(entryCount).size() - 1;
    size_t sum = 0;
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        sum += m_blocks[i].entries.size();
        if (sum * slices >= entryCount * cuts.size() && i + 1 < m_blocks.size())
            cuts.push_back(i + 1);
    }
    cuts.push_back(m_blocks.size());
    inSlices(cuts, [&](size_t, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            for (TreeEntry &entry : m_blocks[i].entries)
                release(entry);
            m_blocks[i] = EntryBlock();
        }
    });
    m_blocks.clear();
}

void TreeBuilder::sortAndLink()
{
    size_t count = 0;
    for (const EntryBlock &block : m_blocks)
        count += block.entries.size();
    m_linker.takeApart(count);

    QStringList domains;
    for (const EntryBlock &block : m_blocks)
        domains += block.domains;
    std::sort(domains.begin(), domains.end());
    domains.erase(std::unique(domains.begin(), domains.end()), domains.end());
    m_sorted.reserve(count);
    for (EntryBlock &block : m_blocks) {
        // A batch's records share its texts: a domain's rank is found by its characters' address.
        QHash<const QChar *, int> ranks;
        for (const QString &domain : qAsConst(block.domains)) {
            ranks.insert(domain.constData(),
                static_cast<int>(std::lower_bound(domains.cbegin(), domains.cend(), domain) - domains.cbegin()));
        }
        for (TreeEntry &entry : block.entries) {
            entry.domainRank = ranks.value(entry.domain.constData());
            m_sorted.push_back(std::move(entry));
        }
        block = EntryBlock();
    }
    m_blocks.clear();
    sortEntries(m_sorted);

    constexpr size_t ahead = 8;
    for (size_t at = 0; at < m_sorted.size(); ++at) {
        if (at + ahead < m_sorted.size())
            m_linker.prefetch(m_sorted[at + ahead]);
        m_linker.link(m_sorted[at]);
    }
}

void TreeBuilder::reportRejected() const
{
    const std::vector<const TreeEntry *> &rejected = m_linker.rejected();
    for (const TreeEntry *entry : rejected) {
        qWarning("BackupManifest::parseInfo, record left out of the file tree, its domain or path leaves "
                 "the folder: domain \"%s\", path \"%s\"",
            qPrintable(printable(entry->item->domain)), qPrintable(printable(entry->item->relativePath)));
    }
    if (!rejected.empty())
        qWarning("BackupManifest::parseInfo, %d records of %s left out of the file tree",
            static_cast<int>(rejected.size()), qPrintable(m_backup.dir.absolutePath()));
}

} // namespace

void BackupManifest::parseInfo()
{
    if (!rootNode.children.isEmpty())
        return;
    // The builder's workers read the records until it has stopped: the map that holds them goes
    // after it, also when the reading raises part way.
    MBDBParser::MBDBItemMap map;
    TreeBuilder builder(*this);
    if (!m_itemsRead) {
        MBDBParser::parse(*this, map, [&builder](std::vector<const MBDBParser::_MBDBItem *> &&batch) {
            builder.add(std::move(batch));
        });
    } else {
        // Records read before (for a key) come in the table's order, in a batch per processor.
        const size_t perBatch = qMax<size_t>(kBatchRecords, static_cast<size_t>(items.size()) / 8 + 1);
        std::vector<const MBDBParser::_MBDBItem *> batch;
        for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
            batch.push_back(&it.value());
            if (batch.size() == perBatch) {
                builder.add(std::move(batch));
                batch.clear();
            }
        }
        builder.add(std::move(batch));
    }
    builder.finish();
    if (!m_itemsRead)
        keepItems(std::move(map));
}
