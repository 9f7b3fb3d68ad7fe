#pragma once

// Reads an SQLite 3 database file page by page, without the SQLite library, so that pages and
// bytes the library no longer shows (freelist pages, free blocks, the unallocated gap of a page)
// can be searched for deleted rows. It reads the main file only (never a write-ahead log) and
// never writes. Whatever the bytes hold, every reader returns empty or short results: no read
// leaves the mapping, no loop follows a chain twice, no allocation outgrows the file.

#include "foundation/Sqlite3DB.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVector>
#include <functional>
#include <vector>

// Bounded readers: each reads at p only what lies before the exclusive end; a number that does
// not fit is 0, a run of bytes is cut at the end.
int sqlitefile_varint(qint64 *out, const char *p, const char *end);
int sqlitefile_varint_lengh(const qint64 &v);
int sqlitefile_byte(const char *p, const char *end);
int sqlitefile_int16(const char *p, const char *end);
int sqlitefile_int32(const char *p, const char *end);
qint64 sqlitefile_int64(const char *p, const char *end);
int sqlitefile_bytes(void *dst, int len, const char *src, const char *end);
QByteArray sqlitefile_bytearr(int len, const char *src, const char *end);

// One b-tree page as read. Offsets are the unsigned 16-bit values of the file; a cell content
// start stored as 0 means 65536. Cells and free blocks that do not lie inside the page, after
// its header and cell pointer array, are left out.
struct _SqliteBtreePage {
    int firstFreeBlock = 0;
    int cellContentStart = 0;
    int type = 0;
    int fragmentedBytes = 0;
    int rightChild = 0;
    int pageNo = 0;
    const char *pPage = nullptr;
    const char *pHeader = nullptr;
    QList<const char *> cells;
    QList<const char *> freeBlocks;

    bool isBtreePage() const { return type == 2 || type == 5 || type == 10 || type == 13; }
    bool isIndex() const { return (type & 2) != 0; }
    bool isLeaf() const { return (type & 8) != 0; }
};

struct _SqliteFreeTrunkPage {
    int pageNo = 0;
    const char *pPage = nullptr;
    int nextTrunk = 0;
    QList<int> leaves;
};

struct _SqlitePageCellRow {
    qint64 rowid = 0;
    qint64 payloadSize = 0;
    int localSize = 0;
    int leftChild = 0;
    int overflowPage = 0;
    int cellSize = 0;
    const char *pPayload = nullptr;
    // The payload claims more bytes than the whole file holds: its size cannot be true, so
    // nothing is joined or decoded from it.
    bool damaged = false;
};

struct _SqliteColumnFit;

struct _SqliteFileRowData {
    qint64 rowid = 0;
    // Held in one block: a carving decodes a record at every byte where its serial types fit.
    QVector<QVariant> values;
    // cutAt: the first value shortened because the record's data ran out before its serial types
    // were satisfied (the end of its range, a lost overflow chain) or because its text stopped
    // at a NUL; the values after it are empty. -1 when every value is whole.
    // spilled: the record claims more than fits in its cell.
    // framed: the byte before the match reads as column 0's serial type (or, where a free block's
    // header overwrote it, as that block's size covering the record): a match that starts inside
    // another record's bytes is seldom framed.
    int cutAt = -1;
    bool spilled = false;
    bool framed = false;
};

class Sqlite3File {
public:
    using RowFilter = std::function<bool(const _SqliteFileRowData &)>;

    explicit Sqlite3File(const QString &path);
    Sqlite3File(const Sqlite3File &) = delete;
    Sqlite3File &operator=(const Sqlite3File &) = delete;

    // Maps the file read-only; raises std::runtime_error when it cannot be opened or mapped,
    // or when its page size is not a power of two from 512 to 65536.
    void open();

    const char *pBegin() const { return m_begin; }
    const char *pEnd() const { return m_end; }
    int pageSize() const { return m_pageSize; }
    // The page size less the bytes the header reserves at the end of every page.
    int usableSize() const { return m_usable; }
    // 1 UTF-8, 2 UTF-16le, 3 UTF-16be, as the header says; anything else reads as UTF-8.
    int textEncoding() const { return m_encoding; }

    int firstFreeTrunkPage() const;
    int totalFreeListPages() const;
    qint64 pages() const;

    _SqliteBtreePage btreePage(int n) const;
    _SqliteFreeTrunkPage freeTrunkPage(int n) const;
    QList<_SqliteBtreePage> leafs(const _SqliteBtreePage &page) const;
    QList<_SqliteBtreePage> allBTreePages(const _SqliteBtreePage &page) const;
    _SqlitePageCellRow pageCellRow(const _SqliteBtreePage &page, const char *cell) const;
    QByteArray cellRowPayload(const _SqlitePageCellRow &row) const;
    _SqliteFileRowData cellRowData(const _SqlitePageCellRow &row) const;

    // Carving: rows whose record header fits the column layout (column 0 being the rowid
    // column, stored as NULL when S is 0), found at any byte of the range; a record of nothing
    // but NULLs is none.
    QList<_SqliteFileRowData> recoverRows(const QList<_SqliteCol> &cols, short S, int U, const char *begin,
        const char *end, const RowFilter &filter) const;
    QList<_SqliteFileRowData> recoverFreeBlockRows(
        const QList<_SqliteCol> &cols, short S, const _SqliteBtreePage &page, const RowFilter &filter) const;
    QList<_SqliteFileRowData> recoverFreeBlockRowsRaw(
        const QList<_SqliteCol> &cols, short S, int pageNo, int offset, const RowFilter &filter) const;

private:
    quint32 u8(qint64 off, qint64 limit) const;
    quint32 u16(qint64 off, qint64 limit) const;
    quint32 u32(qint64 off, qint64 limit) const;
    int pageNumber(qint64 off, qint64 limit) const;
    int varintAt(qint64 off, qint64 limit, qint64 *out) const;
    qint64 pageStart(int n) const { return qint64(n - 1) * m_pageSize; }
    qint64 offsetOf(const char *p) const;

    // The pages of the b-tree below page (its leaves only, or every page), each page once however
    // the tree's pointers loop.
    QList<_SqliteBtreePage> walkTree(const _SqliteBtreePage &page, bool leavesOnly) const;
    void collectPages(const _SqliteBtreePage &page, bool leavesOnly, int depth, QSet<int> &visited,
        QList<_SqliteBtreePage> &out, bool &damaged) const;
    QByteArray overflowChain(int first, qint64 count, bool &looped, const QSet<int> *allowed = nullptr) const;
    // The freelist's leaf pages (not its trunks), read once.
    const QSet<int> &freeLeaves() const;
    void decodeValues(const QVector<qint64> &types, const char *data, qint64 dataLen, qint64 pos,
        QVector<QVariant> &values, int *cutAt = nullptr) const;
    bool framedAt(qint64 rangeBegin, qint64 cursor, int c, short S, qint64 P) const;
    qint64 carvedRowid(qint64 rangeBegin, qint64 cursor, int c, short S, int v, qint64 h, qint64 P) const;
    void carveRange(const std::vector<_SqliteColumnFit> &fits, short S, int U, qint64 begin, qint64 end,
        const RowFilter &filter, QList<_SqliteFileRowData> &rows) const;

    QFile m_file;
    qint64 m_size = 0;
    const char *m_begin = nullptr;
    const char *m_end = nullptr;
    int m_pageSize = 0;
    int m_usable = 0;
    int m_encoding = 1;
    mutable bool m_freeLeavesRead = false;
    mutable QSet<int> m_freeLeaves;
};
