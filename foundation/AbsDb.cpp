#include "AbsDb.h"

#include "foundation/ErrorText.h"

#include <QDebug>
#include <algorithm>
#include <sqlite3.h>

AbsDb::AbsDb()
{
    setReopenForChange([this] {
        close();
        openCheck();
    });
}

AbsDb::~AbsDb() = default;

void AbsDb::beginEdit()
{
    const ForChange forChange(*this);
    // The lock that kept this opening from bringing the file up to date may be gone by now: a
    // fresh opening tries that first, so that the batch is not refused for a lock of the past. Never
    // within a batch, whose transaction the close would take with it.
    if (tranDepth() == 0 && ((keptForALock() && sqlite3_get_autocommit(handle)) || reopenWanted()))
        close();
    openCheck();
    beginBatch();
    inEdit = true;
}

void AbsDb::endEdit(bool commit)
{
    if (batches() == 0)
        return;
    if (commit)
        openCheck();
    try {
        endBatch(commit);
    } catch (...) {
        inEdit = batches() > 0;
        throw;
    }
    inEdit = batches() > 0;
}

void AbsDb::rollbackQuietly() noexcept
{
    try {
        endEdit(false);
    } catch (const std::exception &e) {
        qWarning() << "rollback:" << g_errorText(e);
    }
}

QList<Sqlite3Row> AbsDb::tableRows(const QString &table)
{
    openCheck();
    QList<Sqlite3Row> rows;
    Sqlite3Cursor cursor = queryThrow(QStringLiteral("select * from %1").arg(table));
    while (cursor.moveNext())
        rows.append(cursor.getRow());
    return rows;
}

qint64 AbsDb::insertSqlRow(const Sqlite3Row &row, const QString &table, const QSet<QString> &columns)
{
    openCheck();
    constexpr size_t kShapes = 16;
    auto shape = std::find_if(m_inserts.begin(), m_inserts.end(), [&](const InsertShape &known) {
        return known.table == table && known.names == row.m_names && known.excluded == columns;
    });
    if (shape == m_inserts.end()) {
        if (m_inserts.size() >= kShapes)
            m_inserts.pop_back();
        m_inserts.insert(m_inserts.begin(),
            { table, row.m_names, columns, row.insertSql(table, columns).m_sql,
                row.insertedColumns(columns) });
    } else if (shape != m_inserts.begin()) {
        std::rotate(m_inserts.begin(), shape, shape + 1);
    }
    const InsertShape &use = m_inserts.front();
    Sqlite3Sql sql(use.sql);
    sql.m_params.reserve(use.bound.size());
    for (const int i : use.bound)
        sql.m_params.append(row.m_values.at(i));
    executeThrow(sql);
    return lastInsertId();
}
