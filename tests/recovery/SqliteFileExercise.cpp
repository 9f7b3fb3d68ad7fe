/*
 * Runs every reader of Sqlite3File over one file and adds up what each returns in a Summary.
 * exercise opens the file, and a failed open only records the exception text as the error before
 * returning. After that it walks the freelist trunk chain and reads each leaf it names. It then
 * reads every page as a b-tree page, decoding each cell's row, payload and values, and for
 * interior pages its leaves and subtree. Each page is also carved for free-block rows with both
 * column layouts. A partial page left past the last whole one is read last. messageLayout and
 * handleLayout turn ordered column declarations into _SqliteCol lists through the local layout
 * helper.
 */
#include "SqliteFileExercise.h"

#include "recovery/Sqlite3File.h"

#include <QSet>
#include <stdexcept>

namespace sqlitefile_exercise {

namespace {

// Bit values that are OR-ed per column; layout masks each one out separately, so a column can be
// both NotNull and Default.
enum Flag { None = 0, NotNull = 1, Default = 2, Key = 4 };

struct Col {
    const char *name;
    const char *type;
    int flags;
};

// Keeps the input order, because a column's position in the list is its position in the record.
// Each masked flag goes to _SqliteCol as its own argument, and it is nonzero exactly when that bit
// is set.
QList<_SqliteCol> layout(const QList<Col> &cols)
{
    QList<_SqliteCol> out;
    for (const Col &c : cols)
        out.append(_SqliteCol(QString::fromLatin1(c.name), QString::fromLatin1(c.type), c.flags & NotNull,
            c.flags & Default, c.flags & Key));
    return out;
}

} // namespace

QList<_SqliteCol> messageLayout()
{
    // The first 18 columns in declaration order, with ROWID at position 0. The flag loop brings
    // this to 35 and the three appends bring it to 38.
    QList<Col> cols = { { "ROWID", "INTEGER", Key }, { "guid", "TEXT", NotNull }, { "text", "TEXT", None },
        { "replace", "INTEGER", Default }, { "service_center", "TEXT", None },
        { "handle_id", "INTEGER", Default }, { "subject", "TEXT", None }, { "country", "TEXT", None },
        { "attributedBody", "BLOB", None }, { "version", "INTEGER", Default }, { "type", "INTEGER", Default },
        { "service", "TEXT", None }, { "account", "TEXT", None }, { "account_guid", "TEXT", None },
        { "error", "INTEGER", Default }, { "date", "INTEGER", None }, { "date_read", "INTEGER", None },
        { "date_delivered", "INTEGER", None } };
    // Seventeen flag columns, all INTEGER with a default, appended in the order the table declares
    // them.
    for (const char *flag :
        { "is_delivered", "is_finished", "is_emote", "is_from_me", "is_empty", "is_delayed", "is_auto_reply",
            "is_prepared", "is_read", "is_system_message", "is_sent", "has_dd_results", "is_service_message",
            "is_forward", "was_downgraded", "is_archive", "cache_has_attachments" })
        cols.append({ flag, "INTEGER", Default });
    cols.append({ "cache_roomnames", "TEXT", None });
    cols.append({ "was_data_detected", "INTEGER", Default });
    cols.append({ "was_deduplicated", "INTEGER", Default });
    return layout(cols);
}

QList<_SqliteCol> handleLayout()
{
    return layout({ { "ROWID", "INTEGER", Key }, { "id", "TEXT", NotNull }, { "country", "TEXT", None },
        { "service", "TEXT", NotNull }, { "uncanonicalized_id", "TEXT", None } });
}

Summary exercise(const QString &path)
{
    Summary s;
    Sqlite3File file(path);
    try {
        file.open();
    } catch (const std::exception &e) {
        s.error = QString::fromUtf8(e.what());
        return s;
    }
    s.opened = true;
    s.pages = file.pages();
    // The result is discarded; the call is made only so that this reader runs over the header too.
    file.totalFreeListPages();

    // The freelist, as a scan walks it; a trunk chain that returns is the caller's to stop.
    QSet<int> trunks;
    // t > 0 ends the walk at the chain's end, and the trunks set ends it when a trunk comes round
    // a second time. Each trunk is read twice: once in the body and once to step to nextTrunk.
    for (int t = file.firstFreeTrunkPage(); t > 0 && !trunks.contains(t);
         t = file.freeTrunkPage(t).nextTrunk) {
        trunks.insert(t);
        const _SqliteFreeTrunkPage trunk = file.freeTrunkPage(t);
        ++s.trunkPages;
        s.freeLeaves += trunk.leaves.size();
        // Leaf pages are read as b-tree pages only to exercise the reader; what they return is not
        // counted.
        for (int leaf : trunk.leaves)
            file.btreePage(leaf);
    }

    const QList<_SqliteCol> layouts[] = { messageLayout(), handleLayout() };
    // Pages are numbered from 1, so the loop covers 1 through pages() inclusive.
    for (int n = 1; n <= s.pages; ++n) {
        const _SqliteBtreePage page = file.btreePage(n);
        if (page.isBtreePage()) {
            ++s.btreePages;
            s.cells += page.cells.size();
            s.freeBlocks += page.freeBlocks.size();
            for (const char *cell : page.cells) {
                const _SqlitePageCellRow row = file.pageCellRow(page, cell);
                s.payloadBytes += file.cellRowPayload(row).size();
                s.values += file.cellRowData(row).values.size();
            }
            // Only interior pages are walked. walkedPages adds the leaves found under the page to
            // every b-tree page reached from it.
            if (!page.isLeaf())
                s.walkedPages += file.leafs(page).size() + file.allBTreePages(page).size();
        }
        for (const QList<_SqliteCol> &cols : layouts) {
            // A page that parses as a b-tree is carved through its parsed free blocks, and any
            // other page is carved raw by its number.
            const auto rows = page.isBtreePage() ? file.recoverFreeBlockRows(cols, 0, page, nullptr)
                                                 : file.recoverFreeBlockRowsRaw(cols, 0, n, 0, nullptr);
            s.carvedRows += rows.size();
        }
    }
    // A page cut short by the end of the file is read as far as it goes.
    if (file.pEnd() - file.pBegin() > s.pages * file.pageSize()) {
        // Page pages+1 holds the trailing bytes. For example, with 2 pages of 4096 bytes in a
        // 10000-byte file, 10000 > 8192, so page 3 is read over its 1808 bytes.
        const _SqliteBtreePage tail = file.btreePage(int(s.pages + 1));
        s.cells += tail.cells.size();
        for (const QList<_SqliteCol> &cols : layouts)
            s.carvedRows += file.recoverFreeBlockRowsRaw(cols, 0, int(s.pages + 1), 0, nullptr).size();
    }
    return s;
}

} // namespace sqlitefile_exercise
