#include "MessageScan.h"

#include "foundation/LocalCopy.h"
#include "messages/MessageRecycleDb.h"
#include "messages/MsgMessage.h"
#include "messages/PrivateTemp.h"
#include "shell/ProgressForm.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>

namespace messagescan {

namespace {

std::function<void(int)> &probe()
{
    static std::function<void(int)> p;
    return p;
}

} // namespace

WorkCopy::WorkCopy(const QString &dbPath)
{
    QTemporaryDir folder(g_privateTempDir().filePath(QStringLiteral("scan-XXXXXX")));
    if (!folder.isValid())
        throw std::runtime_error(QStringLiteral("create %1 failed.").arg(folder.path()).toStdString());
    folder.setAutoRemove(false);
    m_folder = folder.path();
    ::chmod(QFile::encodeName(m_folder).constData(), 0700);
    m_path = QDir(m_folder).filePath(QStringLiteral("scan.db"));
    try {
        // With the companions a copy takes (DbCompanions): the log, whose rows the checkpoint below
        // moves into the main file, and a hot journal, rolled back in the copy, so that the scan
        // sees the committed rows as the live reader does.
        if (!copyLocalDbWithCompanions(dbPath, m_path))
            throw std::runtime_error(QStringLiteral("copy %1 failed.").arg(dbPath).toStdString());
        m_db.openThrow(m_path, 2);
        // Moves what the log holds into the main file, which the page reader reads alone; an
        // incomplete checkpoint leaves the main file as it was, which is still worth reading.
        QString error;
        m_db.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE);"), error);
    } catch (...) {
        m_db.close();
        QDir(m_folder).removeRecursively();
        throw;
    }
}

WorkCopy::~WorkCopy()
{
    m_db.close();
    QDir(m_folder).removeRecursively();
}

bool canceled(ProgressForm *form, int pass)
{
    if (probe())
        probe()(pass);
    return form && form->canceled;
}

void setCancelProbe(std::function<void(int pass)> p)
{
    probe() = std::move(p);
}

int percent(int i, int n)
{
    return n > 0 ? int(double(i) / double(n) * 100.0) : 0;
}

const char kIncompleteMark[] = " [\xe2\x80\xa6]";

bool soundText(const _SqliteFileRowData &row, int column, QString &text)
{
    if (column >= row.values.size() || (row.cutAt >= 0 && row.cutAt < column))
        return false;
    const QVariant &value = row.values.at(column);
    text = value.isNull() ? QString() : value.toString();
    int bad = -1;
    for (int i = 0; i < text.size() && bad < 0; ++i) {
        const ushort u = text.at(i).unicode();
        if (u == QChar::ReplacementCharacter || u == 0x7f || (u < 0x20 && u != '\t' && u != '\n' && u != '\r'))
            bad = i;
    }
    const bool cut = row.cutAt == column;
    if (bad < 0 && !cut)
        return true;
    if (!cut && !row.spilled)
        return false;
    if (bad >= 0) {
        // The word the bad bytes broke into may already hold some of them.
        text.truncate(bad);
        const int space = text.lastIndexOf(QRegularExpression(QStringLiteral("\\s")));
        if (space > 0)
            text.truncate(space);
    }
    // A fragment of one or two characters says nothing a user could trust.
    if (text.trimmed().size() < 3)
        return false;
    text += QString::fromUtf8(kIncompleteMark);
    return true;
}

QString textOf(const QVariant &v)
{
    return v.isNull() ? QString() : v.toString();
}

int intOf(const QVariant &v)
{
    return int(v.toLongLong());
}

bool plausibleDate(qint64 seconds)
{
    // An hour's slack for a device clock ahead of the computer's.
    return seconds > 0 && seconds <= QDateTime::currentSecsSinceEpoch() - kDate21Offset + 3600;
}

QList<_SqliteFileRowData> carve(const Sqlite3File &file, const Layout &layout, const _SqliteBtreePage &page,
    const Sqlite3File::RowFilter &filter)
{
    if (page.isBtreePage())
        return file.recoverFreeBlockRows(layout, 0, page, filter);
    return file.recoverFreeBlockRowsRaw(layout, 0, page.pageNo, 0, filter);
}

Layout layout(const QList<std::tuple<const char *, const char *, int>> &columns)
{
    Layout out;
    for (const auto &[name, type, flags] : columns) {
        out.append(_SqliteCol(QString::fromLatin1(name), QString::fromLatin1(type), (flags & 1) != 0,
            (flags & 2) != 0, (flags & 4) != 0));
    }
    return out;
}

namespace {

bool sameLayout(const Layout &a, const Layout &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].type.compare(b[i].type, Qt::CaseInsensitive) != 0 || a[i].notNull != b[i].notNull
            || a[i].hasDefault != b[i].hasDefault || a[i].primaryKey != b[i].primaryKey)
            return false;
    }
    return true;
}

void addLayout(QList<Layout> &layouts, const Layout &candidate)
{
    if (candidate.isEmpty())
        return;
    for (const Layout &known : layouts) {
        if (sameLayout(known, candidate))
            return;
    }
    layouts.append(candidate);
}

} // namespace

void addOwnLayouts(QList<Layout> &layouts, Sqlite3DB &db, const QString &table, int prefix)
{
    const Layout own = db.tbCols(table);
    addLayout(layouts, own);
    if (own.size() > prefix)
        addLayout(layouts, own.mid(0, prefix));
}

void run(const QString &dbPath, MessageRecycleDb &archive, const Walk &walk)
{
    WorkCopy copy(dbPath);
    Sqlite3File file(copy.path());
    file.open();

    archive.beginEdit();
    try {
        QList<int> pages;
        QSet<int> seen;
        const auto addPage = [&](int n) {
            if (!seen.contains(n)) {
                seen.insert(n);
                pages.append(n);
            }
        };

        // The freelist: trunk pages, and leaves that still hold b-tree pages, whose table cells
        // stand whole.
        QSet<int> trunks;
        for (int p = file.firstFreeTrunkPage(); p > 0 && !trunks.contains(p);) {
            if (canceled(walk.form, 1))
                break;
            trunks.insert(p);
            addPage(p);
            const _SqliteFreeTrunkPage trunk = file.freeTrunkPage(p);
            bool stop = false;
            for (int leafNo : trunk.leaves) {
                if ((stop = canceled(walk.form, 1)))
                    break;
                const _SqliteBtreePage freed = file.btreePage(leafNo);
                if (!freed.isBtreePage()) {
                    addPage(leafNo);
                    continue;
                }
                for (const _SqliteBtreePage &leaf : file.leafs(freed)) {
                    if ((stop = canceled(walk.form, 1)))
                        break;
                    if (seen.contains(leaf.pageNo))
                        continue;
                    addPage(leaf.pageNo);
                    if (leaf.type != 13)
                        continue;
                    for (const char *cell : leaf.cells)
                        walk.standingRow(file.cellRowData(file.pageCellRow(leaf, cell)));
                }
                if (stop)
                    break;
            }
            if (stop)
                break;
            p = trunk.nextTrunk;
        }

        const QList<Layout> layouts = walk.layouts(copy);
        Sqlite3Sql rootSql(
            QStringLiteral("select rootpage from sqlite_master where type='table' and name=?"));
        rootSql.addTextParam(walk.table);
        Sqlite3Cursor rootRow = copy.db().queryThrow(rootSql);
        if (rootRow.moveNext()) {
            for (const _SqliteBtreePage &leaf : file.leafs(file.btreePage(rootRow.getInt("rootpage"))))
                addPage(leaf.pageNo);
            // Deleting rebalances the trees: a page a deleted row lived on can be taken by
            // another table or index while part of its old bytes stay in the free space.
            for (qint64 n = 1; n <= file.pages() && n <= std::numeric_limits<int>::max(); ++n) {
                if (!seen.contains(int(n)) && file.btreePage(int(n)).isBtreePage())
                    addPage(int(n));
            }

            const int n = pages.size();
            int i = 0;
            for (int pageNo : pages) {
                if (canceled(walk.form, 2))
                    break;
                ++i;
                if (walk.form)
                    walk.form->invokeUpdateProgress(QString(), percent(i, n), QString());
                walk.carvePage(copy, file, layouts, file.btreePage(pageNo));
            }
        }
        // What was stored stays, after the last page and after a cancel alike.
        archive.endEdit(true);
    } catch (...) {
        archive.rollbackQuietly();
        archive.inEdit = false;
        throw;
    }
}

} // namespace messagescan
