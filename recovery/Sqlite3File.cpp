/*
 * Reads a SQLite database file through a read-only memory mapping: the header fields, b-tree pages
 * with their cells and free blocks, the freelist, overflow chains and record values. It also
 * carves deleted rows out of raw byte ranges, such as a page's unused gap, its free blocks or
 * whole pages, by finding runs of serial types that each fit the columns' declared types and
 * rebuilding the record around them. open() must run before anything else. Every read is checked
 * against the mapping and returns 0 or an empty value when it falls outside, and the freelist's
 * leaf pages are read once and then kept.
 */
#include "Sqlite3File.h"

#include <QDebug>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

// Deeper than any tree SQLite itself builds (its cursors stop at 20 levels); a deeper walk can
// only be a damaged file whose child pointers lead round in a chain.
constexpr int kMaxTreeDepth = 64;

// Byte counts from a record header can be as large as 2^62; added up they must not wrap.
constexpr qint64 kHugeSize = qint64(1) << 56;

// True when p lies before end and at least k bytes remain; a null pointer gives false.
bool before(const char *p, const char *end, qint64 k)
{
    return p && end && p < end && end - p >= k;
}

// Data sizes of the record format's serial types: 0 through 11 come from the table, where 10 and
// 11 take no bytes. From 12 upwards, even types are blobs and odd ones text of (t-12)/2 bytes, so
// 14 is a 1-byte blob, 13 an empty text and 25 a 6-byte text.
qint64 serialTypeSize(qint64 t)
{
    static const int kSizes[] = { 0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0 };
    if (t < 0)
        return 0;
    if (t < 12)
        return kSizes[t];
    return (t - 12) / 2;
}

QString decodeText(const char *p, qint64 len, int encoding, bool *stopped = nullptr)
{
    // Encodings 2 and 3 are UTF-16 little- and big-endian, as in the header's text encoding field;
    // an odd trailing byte is ignored, and the first zero unit ends the text and sets stopped.
    if (encoding == 2 || encoding == 3) {
        const qint64 units = len / 2;
        QString s;
        s.reserve(int(units));
        for (qint64 i = 0; i < units; ++i) {
            const auto *b = reinterpret_cast<const uchar *>(p + 2 * i);
            const ushort u = encoding == 2 ? ushort(b[0] | (b[1] << 8)) : ushort((b[0] << 8) | b[1]);
            if (u == 0) {
                if (stopped)
                    *stopped = true;
                break;
            }
            s.append(QChar(u));
        }
        return s;
    }
    // In UTF-8 the text likewise ends at the first NUL byte.
    const void *nul = std::memchr(p, 0, size_t(len));
    if (nul) {
        len = static_cast<const char *>(nul) - p;
        if (stopped)
            *stopped = true;
    }
    return QString::fromUtf8(p, int(len));
}

// The spill rule of the file format: how much of a payload of P bytes stays in its cell.
qint64 localPayload(qint64 P, qint64 U, bool index)
{
    // Example for a table page with U=4096 and P=5000: X=4061, and P is above it;
    // M=(4084*32/255)-23=489; K=489+(4511%4092)=908, which is within X, so 908 bytes stay in the
    // cell and the rest goes to overflow pages.
    const qint64 X = index ? ((U - 12) * 64 / 255) - 23 : U - 35;
    if (P <= X)
        return P;
    const qint64 M = ((U - 12) * 32 / 255) - 23;
    const qint64 K = M + ((P - M) % (U - 4));
    return K <= X ? K : M;
}

} // namespace

// Which serial types a column takes, worked out once per carving call rather than at every byte
// or free block (the declared type is matched as text).
struct _SqliteColumnFit {
    // A NUMERIC column admits both integer and real types; types 10 and 11 pass any column, and a
    // column that has no flag for a type refuses the match.
    explicit _SqliteColumnFit(const _SqliteCol &col)
        // A DEFAULT does not forbid NULL: newer message tables declare columns "DEFAULT NULL"
        // that are NULL in almost every row.
        : null(!col.notNull)
        , integer(col.isInteger() || col.isNumeric())
        , real(col.isReal() || col.isNumeric())
        , blob(col.isBlob())
        , text(col.isText())
    {
    }

    bool accepts(qint64 t) const
    {
        if (t == 0)
            return null;
        if ((t >= 1 && t <= 6) || t == 8 || t == 9)
            return integer;
        if (t == 7)
            return real;
        if (t < 12)
            return true;
        return (t % 2 == 0) ? blob : text;
    }

    bool null, integer, real, blob, text;
};

namespace {

std::vector<_SqliteColumnFit> columnFits(const QList<_SqliteCol> &cols)
{
    // A scan carves page after page with the same few column layouts, and matching the declared
    // types as text cost a fifth of it: the answers for the last layouts are kept.
    struct Known {
        QList<_SqliteCol> cols;
        std::vector<_SqliteColumnFit> fits;
    };
    // Per thread, up to 16 layouts are kept and the oldest is dropped first; a layout matches on
    // each column's NOT NULL flag and declared type, and the fits are returned as a copy.
    thread_local std::vector<Known> known;
    const auto same = [](const _SqliteCol &a, const _SqliteCol &b) {
        return a.notNull == b.notNull && (a.type.isSharedWith(b.type) || a.type == b.type);
    };
    for (const Known &entry : known) {
        if (entry.cols.size() == cols.size()
            && std::equal(cols.begin(), cols.end(), entry.cols.begin(), same))
            return entry.fits;
    }
    std::vector<_SqliteColumnFit> fits;
    fits.reserve(size_t(cols.size()));
    for (const _SqliteCol &col : cols)
        fits.emplace_back(col);
    if (known.size() >= 16)
        known.erase(known.begin());
    known.push_back({ cols, fits });
    return fits;
}

} // namespace

// Big-endian groups of 7 bits in which a set high bit means another byte follows, with the ninth
// byte giving all 8 of its bits. For example, 0x81 0x00 gives 128 and a length of 2. A varint cut
// off by end gives 0.
int sqlitefile_varint(qint64 *out, const char *p, const char *end)
{
    if (!p || !end || p >= end)
        return 0;
    quint64 v = 0;
    for (int i = 0; i < 9; ++i) {
        if (end - p <= i)
            return 0;
        const quint8 b = quint8(p[i]);
        if (i == 8) {
            v = (v << 8) | b;
            *out = qint64(v);
            return 9;
        }
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            *out = qint64(v);
            return i + 1;
        }
    }
    return 0;
}

int sqlitefile_varint_lengh(const qint64 &v)
{
    const quint64 u = quint64(v);
    int n = 1;
    // 127 needs 1 byte and 128 needs 2; a negative value, taken as unsigned, needs 9.
    for (quint64 limit = quint64(1) << 7; n < 9 && u >= limit; limit <<= 7)
        ++n;
    return n;
}

int sqlitefile_byte(const char *p, const char *end)
{
    // The byte is read as signed, so 0xFF gives -1.
    return before(p, end, 1) ? int(qint8(*p)) : 0;
}

int sqlitefile_int16(const char *p, const char *end)
{
    return before(p, end, 2) ? int(qFromBigEndian<qint16>(p)) : 0;
}

int sqlitefile_int32(const char *p, const char *end)
{
    return before(p, end, 4) ? qFromBigEndian<qint32>(p) : 0;
}

qint64 sqlitefile_int64(const char *p, const char *end)
{
    return before(p, end, 8) ? qFromBigEndian<qint64>(p) : 0;
}

int sqlitefile_bytes(void *dst, int len, const char *src, const char *end)
{
    if (!src || !end || src >= end || len <= 0)
        return 0;
    // Copies no more than the bytes left before end and returns that count.
    const int n = int(qMin<qint64>(len, end - src));
    std::memcpy(dst, src, size_t(n));
    return n;
}

QByteArray sqlitefile_bytearr(int len, const char *src, const char *end)
{
    if (!src || !end || src >= end || len <= 0)
        return QByteArray();
    return QByteArray(src, int(qMin<qint64>(len, end - src)));
}

Sqlite3File::Sqlite3File(const QString &path)
    : m_file(path)
{
}

void Sqlite3File::open()
{
    const QString name = QFileInfo(m_file.fileName()).fileName();
    // Only read access is asked for; the mapping below covers the whole file.
    if (!m_file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("open %1 failed. %2").arg(name, m_file.errorString()).toStdString());
    m_size = m_file.size();
    if (m_size > 0) {
        uchar *map = m_file.map(0, m_size);
        if (!map)
            throw std::runtime_error(
                QStringLiteral("map %1 failed. %2").arg(name, m_file.errorString()).toStdString());
        m_begin = reinterpret_cast<const char *>(map);
        m_end = m_begin + m_size;
    }
    // Files shorter than 19 bytes, an empty one included, are refused here. Header fields beyond
    // the end of the file read as 0, so a header that short gives 0 reserved bytes and encoding 1.
    if (m_size < 19)
        throw std::runtime_error("invalid page size.");
    // The field is unsigned; 1 stands for 65536, which 16 bits cannot hold.
    const quint32 stored = u16(16, m_size);
    const int size = stored == 1 ? 65536 : int(stored);
    // A page size must be a power of two from 512 to 65536.
    if (size < 512 || size > 65536 || (size & (size - 1)) != 0)
        throw std::runtime_error("invalid page size.");
    m_pageSize = size;
    // The usable size is the page size minus the per-page reserved bytes stored at offset 20.
    m_usable = size - int(u8(20, m_size));
    const quint32 encoding = u32(56, m_size);
    // Any value other than 2 or 3 falls back to 1, which is UTF-8.
    m_encoding = (encoding == 2 || encoding == 3) ? int(encoding) : 1;
}

quint32 Sqlite3File::u8(qint64 off, qint64 limit) const
{
    limit = qMin(limit, m_size);
    // The limit is clipped to the file, and a read that does not fit returns 0 instead of failing.
    return (off >= 0 && off + 1 <= limit) ? quint8(m_begin[off]) : 0;
}

quint32 Sqlite3File::u16(qint64 off, qint64 limit) const
{
    limit = qMin(limit, m_size);
    return (off >= 0 && off + 2 <= limit) ? qFromBigEndian<quint16>(m_begin + off) : 0;
}

quint32 Sqlite3File::u32(qint64 off, qint64 limit) const
{
    limit = qMin(limit, m_size);
    return (off >= 0 && off + 4 <= limit) ? qFromBigEndian<quint32>(m_begin + off) : 0;
}

// Page numbers above what an int holds cannot name a page of any file that can be mapped.
int Sqlite3File::pageNumber(qint64 off, qint64 limit) const
{
    const quint32 n = u32(off, limit);
    return n > quint32(std::numeric_limits<int>::max()) ? 0 : int(n);
}

int Sqlite3File::varintAt(qint64 off, qint64 limit, qint64 *out) const
{
    limit = qMin(limit, m_size);
    if (off < 0 || off >= limit)
        return 0;
    return sqlitefile_varint(out, m_begin + off, m_begin + limit);
}

qint64 Sqlite3File::offsetOf(const char *p) const
{
    const auto a = reinterpret_cast<quintptr>(p);
    const auto b = reinterpret_cast<quintptr>(m_begin);
    // An address outside the mapping gives -1, and every caller checks for it.
    if (!m_begin || !p || a < b || a - b >= quintptr(m_size))
        return -1;
    return qint64(a - b);
}

int Sqlite3File::firstFreeTrunkPage() const
{
    return pageNumber(32, 36);
}

int Sqlite3File::totalFreeListPages() const
{
    return int(u32(36, 40));
}

qint64 Sqlite3File::pages() const
{
    // A final page cut short by the end of the file is not counted.
    return m_pageSize < 1 ? 0 : m_size / m_pageSize;
}

_SqliteBtreePage Sqlite3File::btreePage(int n) const
{
    _SqliteBtreePage page;
    if (n < 1 || !m_begin || m_pageSize < 1)
        return page;
    page.pageNo = n;
    const qint64 start = pageStart(n);
    if (start >= m_size)
        return page;
    page.pPage = m_begin + start;
    // Page 1 starts with the 100-byte file header, so its b-tree header lies after it.
    const qint64 hdr = n == 1 ? 100 : 0;
    if (start + hdr >= m_size)
        return page;
    page.pHeader = page.pPage + hdr;
    const qint64 pageEnd = qMin(start + m_pageSize, m_size);
    page.type = int(u8(start + hdr, pageEnd));
    if (!page.isBtreePage())
        return page;

    page.firstFreeBlock = int(u16(start + hdr + 1, pageEnd));
    const qint64 count = u16(start + hdr + 3, pageEnd);
    page.cellContentStart = int(u16(start + hdr + 5, pageEnd));
    // A stored 0 means 65536 in the format.
    if (page.cellContentStart == 0 && start + hdr + 7 <= pageEnd)
        page.cellContentStart = 65536;
    page.fragmentedBytes = int(u8(start + hdr + 7, pageEnd));
    // Interior pages have a 12-byte header, and its last four bytes are the right child.
    const qint64 hdrSize = page.isLeaf() ? 8 : 12;
    if (!page.isLeaf())
        page.rightChild = pageNumber(start + hdr + 8, pageEnd);

    // Cells and free blocks lie between the pointer array and the reserved bytes of the page,
    // and within what the file holds of it.
    const qint64 arrayStart = hdr + hdrSize;
    const qint64 arrayEnd = arrayStart + 2 * count;
    const qint64 usableEnd = qMin<qint64>(m_usable, m_size - start);
    bool dropped = false;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 entry = arrayStart + 2 * i;
        // Pointers are dropped, with one warning per page, when their entry runs past the usable
        // area or when they point into the header, into the pointer array, or past the usable
        // area.
        if (entry + 2 > usableEnd) {
            dropped = true;
            break;
        }
        const qint64 off = u16(start + entry, start + usableEnd);
        if (off < arrayEnd || off >= usableEnd) {
            dropped = true;
            continue;
        }
        page.cells.append(page.pPage + off);
    }
    // The format keeps the chain in increasing order, which also bounds it.
    qint64 prev = 0;
    // Each free block begins with the offset of the next one, and 0 ends the chain.
    for (qint64 off = page.firstFreeBlock; off > 0; off = u16(start + off, start + usableEnd)) {
        if (off <= prev || off < arrayEnd || off + 4 > usableEnd) {
            dropped = true;
            break;
        }
        page.freeBlocks.append(page.pPage + off);
        prev = off;
    }
    if (dropped)
        qWarning("Sqlite3File: page %d holds cells or free blocks outside its bounds.", n);
    return page;
}

_SqliteFreeTrunkPage Sqlite3File::freeTrunkPage(int n) const
{
    _SqliteFreeTrunkPage trunk;
    if (n < 1 || !m_begin || m_pageSize < 1)
        return trunk;
    trunk.pageNo = n;
    const qint64 start = pageStart(n);
    if (start >= m_size)
        return trunk;
    trunk.pPage = m_begin + start;
    const qint64 pageEnd = qMin(start + m_pageSize, m_size);
    trunk.nextTrunk = pageNumber(start, pageEnd);
    // The count is read as signed, so a negative value lists no leaves; the cap for a 4096-byte
    // usable size is 1022.
    qint64 count = qint32(u32(start + 4, pageEnd));
    const qint64 cap = m_usable / 4 - 2;
    if (count > cap) {
        qWarning("Sqlite3File: freelist trunk page %d lists %lld leaves, more than a page holds.", n, count);
        count = cap;
    }
    for (qint64 i = 0; i < count; ++i)
        trunk.leaves.append(pageNumber(start + 8 + 4 * i, pageEnd));
    return trunk;
}

void Sqlite3File::collectPages(const _SqliteBtreePage &page, bool leavesOnly, int depth, QSet<int> &visited,
    QList<_SqliteBtreePage> &out, bool &damaged) const
{
    // Pre-order: a page is appended before its children, and the children follow in cell order,
    // the right child last.
    if (!leavesOnly || page.isLeaf())
        out.append(page);
    if (page.isLeaf())
        return;
    if (depth >= kMaxTreeDepth) {
        damaged = true;
        return;
    }
    auto visit = [&](int child) {
        // Child numbers outside the file are skipped without marking the tree as damaged.
        if (child < 1 || child > pages())
            return;
        if (visited.contains(child)) {
            damaged = true;
            return;
        }
        visited.insert(child);
        collectPages(btreePage(child), leavesOnly, depth + 1, visited, out, damaged);
    };
    for (const char *cell : page.cells)
        visit(pageCellRow(page, cell).leftChild);
    visit(page.rightChild);
}

QList<_SqliteBtreePage> Sqlite3File::walkTree(const _SqliteBtreePage &page, bool leavesOnly) const
{
    QList<_SqliteBtreePage> out;
    // Only one visited set serves the whole walk, so a page reachable twice is taken once and the
    // second path is reported.
    QSet<int> visited { page.pageNo };
    bool damaged = false;
    collectPages(page, leavesOnly, 0, visited, out, damaged);
    if (damaged)
        qWarning("Sqlite3File: the b-tree below page %d revisits a page or is too deep.", page.pageNo);
    return out;
}

QList<_SqliteBtreePage> Sqlite3File::leafs(const _SqliteBtreePage &page) const
{
    return walkTree(page, true);
}

QList<_SqliteBtreePage> Sqlite3File::allBTreePages(const _SqliteBtreePage &page) const
{
    return walkTree(page, false);
}

_SqlitePageCellRow Sqlite3File::pageCellRow(const _SqliteBtreePage &page, const char *cell) const
{
    _SqlitePageCellRow row;
    qint64 pos = offsetOf(cell);
    if (pos < 0 || !page.isBtreePage())
        return row;
    const qint64 start = pos;
    // Interior cells begin with a 4-byte left child.
    if (!page.isLeaf()) {
        row.leftChild = pageNumber(pos, m_size);
        pos += 4;
    }
    auto readVarint = [&](qint64 *field) {
        qint64 v = 0;
        const int len = varintAt(pos, m_size, &v);
        if (len > 0) {
            *field = v;
            pos += len;
        }
    };
    // Table leaf (13): payload size and rowid; index leaf (10) and index interior (2): payload
    // size only; table interior (5): rowid only.
    switch (page.type) {
    case 13:
        readVarint(&row.payloadSize);
        readVarint(&row.rowid);
        break;
    case 10:
    case 2:
        readVarint(&row.payloadSize);
        break;
    case 5:
        readVarint(&row.rowid);
        break;
    }
    // If the cell's varints reach the end of the file, the payload pointer is clamped to its end.
    row.pPayload = pos < m_size ? m_begin + pos : m_end;
    row.cellSize = int(pos - start);
    if (row.payloadSize <= 0)
        return row;
    // A payload larger than the whole file is marked damaged, and cellRowPayload then returns
    // nothing for it.
    if (row.payloadSize > m_size)
        row.damaged = true;
    const qint64 local = localPayload(row.payloadSize, m_usable, page.isIndex());
    row.localSize = int(local);
    // cellSize counts the cell's header bytes, the local payload and, when the payload spills, the
    // 4-byte overflow pointer.
    row.cellSize += row.localSize;
    if (local < row.payloadSize) {
        row.overflowPage = pageNumber(pos + local, m_size);
        row.cellSize += 4;
    }
    return row;
}

const QSet<int> &Sqlite3File::freeLeaves() const
{
    // The set is built once and kept in mutable members. The trunk walk stops when a trunk
    // repeats, and any leaf that is also a trunk is removed, because a trunk's start holds
    // freelist data.
    if (!m_freeLeavesRead) {
        m_freeLeavesRead = true;
        QSet<int> trunks;
        for (int t = firstFreeTrunkPage(); t > 0 && !trunks.contains(t);) {
            trunks.insert(t);
            const _SqliteFreeTrunkPage trunk = freeTrunkPage(t);
            for (int leaf : trunk.leaves)
                m_freeLeaves.insert(leaf);
            t = trunk.nextTrunk;
        }
        for (int t : qAsConst(trunks))
            m_freeLeaves.remove(t);
    }
    return m_freeLeaves;
}

QByteArray Sqlite3File::overflowChain(int first, qint64 count, bool &looped, const QSet<int> *allowed) const
{
    QByteArray out;
    QSet<int> visited;
    const qint64 chunkMax = m_usable - 4;
    // Each page holds a 4-byte next pointer and then up to usable-4 bytes. The walk ends when
    // count is used up, at page 0 or 1 or past the file, at a page seen before (which sets looped)
    // or at one outside allowed. With usable 4096 and count 5000, the chain gives 4092 bytes and
    // then 908.
    for (int pg = first; count > 0 && pg >= 2 && pg <= pages();) {
        if (visited.contains(pg)) {
            looped = true;
            break;
        }
        if (allowed && !allowed->contains(pg))
            break;
        visited.insert(pg);
        const qint64 start = pageStart(pg);
        const int next = pageNumber(start, m_size);
        const qint64 chunk = qMin(chunkMax, count);
        const qint64 avail = qMax<qint64>(0, qMin(chunk, m_size - (start + 4)));
        out.append(m_begin + start + 4, int(avail));
        count -= chunk;
        pg = next;
    }
    return out;
}

QByteArray Sqlite3File::cellRowPayload(const _SqlitePageCellRow &row) const
{
    if (row.payloadSize <= 0 || row.damaged)
        return QByteArray();
    const qint64 pos = offsetOf(row.pPayload);
    QByteArray out;
    if (pos >= 0 && row.localSize > 0)
        out = QByteArray(row.pPayload, int(qMin<qint64>(row.localSize, m_size - pos)));
    bool looped = false;
    // The local bytes come first, then the overflow chain for what remains.
    out.append(overflowChain(row.overflowPage, row.payloadSize - row.localSize, looped));
    if (looped)
        qWarning(
            "Sqlite3File: an overflow chain from page %d returns to a page it passed.", row.overflowPage);
    return out;
}

void Sqlite3File::decodeValues(const QVector<qint64> &types, const char *data, qint64 dataLen, qint64 pos,
    QVector<QVariant> &values, int *cutAt) const
{
    const auto cut = [&] {
        // cutAt keeps the first index that was cut short.
        if (cutAt && *cutAt < 0)
            *cutAt = values.size();
    };
    for (qint64 t : types) {
        const qint64 size = serialTypeSize(t);
        const qint64 avail = qMax<qint64>(0, dataLen - pos);
        const char *p = data + qMin(pos, dataLen);
        if (t >= 1 && t <= 7) {
            qint64 v = 0;
            // A truncated integer is still appended, as 0, and its index goes into cutAt.
            if (avail < size)
                cut();
            if (avail >= size) {
                for (qint64 i = 0; i < size; ++i)
                    v = (v << 8) | quint8(p[i]);
                // Sign-extend from the field's width.
                const int shift = int(64 - 8 * size);
                if (t != 7 && shift > 0)
                    v = qint64(quint64(v) << shift) >> shift;
            }
            if (t == 7) {
                double d;
                std::memcpy(&d, &v, sizeof d);
                values.append(d);
            } else if (t <= 4) {
                // Types 1 to 4 are at most 4 bytes and fit an int; types 5 and 6 are stored as
                // qlonglong.
                values.append(int(v));
            } else {
                values.append(qlonglong(v));
            }
            pos += size;
        } else if (t == 8 || t == 9) {
            // Types 8 and 9 are the constants 0 and 1 and take no bytes.
            values.append(int(t - 8));
        } else if (t < 12) {
            values.append(QVariant());
        } else {
            const qint64 taken = qMin(size, avail);
            bool stopped = false;
            if (taken < size)
                cut();
            if (t % 2 == 0)
                values.append(QByteArray(p, int(taken)));
            else
                values.append(decodeText(p, taken, m_encoding, &stopped));
            // A text that ended at a NUL marks its own index, even though its bytes were all
            // there.
            if (stopped && cutAt && *cutAt < 0)
                *cutAt = values.size() - 1;
            pos += taken;
        }
    }
}

_SqliteFileRowData Sqlite3File::cellRowData(const _SqlitePageCellRow &row) const
{
    _SqliteFileRowData data;
    data.rowid = row.rowid;
    data.framed = true;
    data.spilled = row.payloadSize > row.localSize;
    const QByteArray payload = cellRowPayload(row);
    if (payload.isEmpty())
        return data;
    const char *p = payload.constData();
    const char *end = p + payload.size();
    qint64 headerLen = 0;
    // The header length counts its own varint, so the serial types run from after it up to
    // headerLen, and the values start where the last type ended.
    const int hl = sqlitefile_varint(&headerLen, p, end);
    if (!hl) {
        qWarning("Sqlite3File::rowData, read header length failed.");
        return data;
    }
    QVector<qint64> types;
    qint64 pos = hl;
    while (pos < headerLen) {
        qint64 t = 0;
        const int len = sqlitefile_varint(&t, p + qMin<qint64>(pos, payload.size()), end);
        if (!len) {
            qWarning("Sqlite3File::rowData, read column type failed.");
            return data;
        }
        types.append(t);
        pos += len;
    }
    decodeValues(types, p, payload.size(), pos, data.values, &data.cutAt);
    return data;
}

bool Sqlite3File::framedAt(qint64 rangeBegin, qint64 cursor, int c, short S, qint64 P) const
{
    // The byte before the match is column 0's serial type, unless the free block header that
    // SQLite writes over the first four bytes of a freed cell reached it: then the two bytes
    // before the match are that block's size, which covers the whole record. (The header length
    // before column 0 is no help: it is overwritten whenever the cell's first varints are short,
    // even in a gap that free blocks were merged into.)
    if (cursor - c < rangeBegin)
        return true;
    qint64 value = 0;
    // Column 0 is taken to be a blob of S bytes, or NULL when S is 0, so with S=5 the byte before
    // the match must be the type 22.
    if (varintAt(cursor - c, cursor, &value) == c && value == (S == 0 ? 0 : 12 + 2 * qint64(S)))
        return true;
    if (c != 1 || cursor - 2 < rangeBegin)
        return false;
    const qint64 size = qint64(u16(cursor - 2, cursor));
    // The two bytes before the match are read as a free block's size, which must cover the payload
    // plus those two bytes and stay within the usable size.
    return size >= P + 2 && size <= m_usable;
}

qint64 Sqlite3File::carvedRowid(
    qint64 rangeBegin, qint64 cursor, int c, short S, int v, qint64 h, qint64 P) const
{
    // A whole cell reads: payload size, rowid, header length, column 0's serial type. The
    // rowid is trusted only when the varints around it say exactly what the match implies.
    const qint64 hdrAt = cursor - c - v;
    if (hdrAt < rangeBegin)
        return 0;
    qint64 value = 0;
    if (varintAt(cursor - c, cursor, &value) != c || value != (S == 0 ? 0 : 12 + 2 * qint64(S)))
        return 0;
    if (varintAt(hdrAt, cursor - c, &value) != v || value != h)
        return 0;
    const int a = sqlitefile_varint_lengh(P);
    // The rowid's length is unknown, so each of 1 to 9 bytes is tried: the rowid must read as
    // exactly r bytes and the payload size before it as exactly a bytes equal to P. When no length
    // fits, 0 is returned.
    for (int r = 1; r <= 9; ++r) {
        const qint64 q = hdrAt - r - a;
        if (q < rangeBegin)
            break;
        qint64 rowid = 0;
        qint64 size = 0;
        if (varintAt(q + a, hdrAt, &rowid) == r && varintAt(q, q + a, &size) == a && size == P)
            return rowid;
    }
    return 0;
}

void Sqlite3File::carveRange(const std::vector<_SqliteColumnFit> &fits, short S, int U, qint64 begin,
    qint64 end, const RowFilter &filter, QList<_SqliteFileRowData> &rows) const
{
    // M is the smallest local payload of the spill rule; a usable size of 35 or less would leave
    // no room for it.
    const qint64 M = ((qint64(U) - 12) * 32 / 255) - 23;
    if (U <= 35 || M < 0 || S < 0)
        return;
    const int n = int(fits.size());
    // Column 0's serial type lies before the match, and S stands for its size, so only columns 1
    // to n-1 are read at cursor.
    QVector<qint64> types(n - 1);
    const int c = S == 0 ? 1 : sqlitefile_varint_lengh(12 + 2 * qint64(S));
    // Most matches are refused by the filter: one row is decoded into again and again.
    _SqliteFileRowData row;
    row.values.reserve(n);
    qint64 cursor = begin;
    while (cursor < end) {
        // A record whose every value is NULL holds nothing to bring back, and zeroed space (the
        // unused gap of a page, the unwritten end of a freed one) reads as one at every byte for
        // a layout of nullable columns: such a match is no row, and a run of zeros long enough
        // to give one at each of its bytes is passed over whole.
        if (S == 0 && m_begin[cursor] == 0) {
            qint64 zeros = cursor;
            while (zeros < end && m_begin[zeros] == 0)
                ++zeros;
            if (zeros - cursor >= n - 1) {
                // Example with n=4 and zeros from 100 up to 110: the cursor moves to 108, the
                // first place where the three types would reach the non-zero byte at 110.
                cursor = zeros - (n - 1) + 1;
                continue;
            }
        }
        qint64 p = cursor;
        bool matched = true;
        bool allNull = true;
        qint64 D = S;
        for (int i = 1; i < n && matched; ++i) {
            qint64 t = 0;
            const int len = varintAt(p, end, &t);
            if (!len || !fits[size_t(i)].accepts(t)) {
                matched = false;
                break;
            }
            types[i - 1] = t;
            allNull = allNull && t == 0;
            // D starts with column 0's S bytes and is capped, so header sizes up to 2^62 cannot
            // wrap the sum.
            D = qMin(kHugeSize, D + qMin(kHugeSize, serialTypeSize(t)));
            p += len;
        }
        if (!matched || (S == 0 && allNull)) {
            ++cursor;
            continue;
        }
        const qint64 T = p - cursor;
        // The header length, counting itself, fits one varint byte while it is 127 or less.
        const int v = (c + T + 1 <= 127) ? 1 : 2;
        const qint64 h = v + c + T;
        // Example with S=0 and types 1 and 17: T=2, c=1, v=1, h=4, D=0+1+2=3, P=7.
        const qint64 P = h + D;

        QByteArray gathered;
        const char *data = m_begin + p;
        qint64 dataLen = 0;
        qint64 L = 0;
        if (P <= U - 35) {
            // A payload that does not spill is decoded from what the range holds of it, and a
            // value cut short by the range's end is marked through cutAt.
            L = qMin(D, end - p);
            dataLen = L;
        } else {
            const qint64 K = M + ((P - M) % (U - 4));
            const qint64 local = K <= U - 35 ? K : M;
            // The same spill rule as a table page's localPayload; the local data is the local
            // payload less the header, and the first overflow page number follows it.
            L = local - h;
            if (L < 0 || p + L + 4 > end) {
                ++cursor;
                continue;
            }
            const int first = pageNumber(p + L, end);
            if (first < 1 || first > pages()) {
                ++cursor;
                continue;
            }
            bool looped = false;
            gathered = QByteArray(data, int(L));
            // The overflow pages of a deleted row went to the freelist: one that is anywhere else
            // now (or became a trunk, whose start is overwritten) holds other data, so the text
            // ends before it and is cut.
            gathered.append(overflowChain(first, D - L, looped, &freeLeaves()));
            data = gathered.constData();
            dataLen = gathered.size();
        }

        row.values.clear();
        row.cutAt = -1;
        if (S == 0)
            row.values.append(QVariant());
        else
            row.values.append(QByteArray(data, int(qMin<qint64>(S, dataLen))));
        decodeValues(types, data, dataLen, S, row.values, &row.cutAt);
        row.rowid = carvedRowid(begin, cursor, c, S, v, h, P);
        row.spilled = P > U - 35;
        row.framed = framedAt(begin, cursor, c, S, P);
        if (filter && !filter(row)) {
            ++cursor;
            continue;
        }
        rows.append(row);
        // The row kept shares its values; the next one decodes into a block of its own.
        row.values = QVector<QVariant>();
        row.values.reserve(n);
        // Scanning resumes at p+L+4 instead of the next byte, so the bytes of a kept row are not
        // matched again; a refused match moves on by one byte.
        cursor = p + L + 4;
    }
}

QList<_SqliteFileRowData> Sqlite3File::recoverRows(const QList<_SqliteCol> &cols, short S, int U,
    const char *begin, const char *end, const RowFilter &filter) const
{
    QList<_SqliteFileRowData> rows;
    if (!m_begin || !begin || !end)
        return rows;
    // At least two columns are needed, because column 0 is supplied through S rather than read at
    // the match.
    if (cols.size() < 2) {
        qWarning("tbCols size < 2.");
        return rows;
    }
    // The range is limited to the mapping, whatever the caller passed.
    const auto base = reinterpret_cast<quintptr>(m_begin);
    const auto b = reinterpret_cast<quintptr>(begin);
    const auto e = reinterpret_cast<quintptr>(end);
    // An address before the mapping becomes 0, and one beyond it becomes the file size.
    const qint64 from = b <= base ? 0 : qint64(qMin<quintptr>(b - base, quintptr(m_size)));
    const qint64 to = e <= base ? 0 : qint64(qMin<quintptr>(e - base, quintptr(m_size)));
    if (from < to)
        carveRange(columnFits(cols), S, U, from, to, filter, rows);
    return rows;
}

QList<_SqliteFileRowData> Sqlite3File::recoverFreeBlockRows(
    const QList<_SqliteCol> &cols, short S, const _SqliteBtreePage &page, const RowFilter &filter) const
{
    QList<_SqliteFileRowData> rows;
    const qint64 start = offsetOf(page.pPage);
    if (start < 0)
        return rows;
    // Interior pages are scanned whole from offset 8, past the leaf-sized header.
    if (!page.isLeaf())
        return recoverFreeBlockRowsRaw(cols, S, page.pageNo, 8, filter);
    if (cols.size() < 2) {
        qWarning("tbCols size < 2.");
        return rows;
    }
    const std::vector<_SqliteColumnFit> fits = columnFits(cols);
    // Free space ends where the page's reserved bytes, or the file, begin.
    const qint64 pageEnd = qMin<qint64>(start + m_usable, m_size);
    // The gap from the end of the 8-byte leaf header up to the cell content start is scanned,
    // followed by each free block after its 4-byte header.
    if (page.cellContentStart > 0) {
        const qint64 gapEnd = qMin<qint64>(start + page.cellContentStart, pageEnd);
        if (start + 8 < gapEnd)
            carveRange(fits, S, m_usable, start + 8, gapEnd, filter, rows);
    }
    for (const char *block : page.freeBlocks) {
        const qint64 at = offsetOf(block);
        if (at < 0)
            continue;
        const qint64 size = u16(at + 2, pageEnd);
        // A block smaller than 5 bytes has no byte after its header to scan.
        if (size < 5)
            continue;
        const qint64 blockEnd = qMin(at + size, pageEnd);
        if (at + 4 < blockEnd)
            carveRange(fits, S, m_usable, at + 4, blockEnd, filter, rows);
    }
    return rows;
}

QList<_SqliteFileRowData> Sqlite3File::recoverFreeBlockRowsRaw(
    const QList<_SqliteCol> &cols, short S, int pageNo, int offset, const RowFilter &filter) const
{
    QList<_SqliteFileRowData> rows;
    if (pageNo < 1 || !m_begin || m_pageSize < 1)
        return rows;
    const qint64 start = pageStart(pageNo);
    if (start >= m_size)
        return rows;
    if (cols.size() < 2) {
        qWarning("tbCols size < 2.");
        return rows;
    }
    // The offset is clamped to 0 through the usable size, and the scan ends at the usable end or
    // at the end of the file.
    const qint64 from = start + qBound<qint64>(0, offset, m_usable);
    const qint64 to = qMin<qint64>(start + m_usable, m_size);
    if (from < to)
        carveRange(columnFits(cols), S, m_usable, from, to, filter, rows);
    return rows;
}
