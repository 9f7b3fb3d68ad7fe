/*
 * Opens the file on demand: the opener set in the constructor calls openCheck, and each method
 * here calls it first as well. insertSqlRow keeps a pool of up to 16 INSERT texts keyed by table,
 * column names and excluded set, and binds only the included values.
 */
#include "AbsDb.h"

#include <algorithm>

AbsDb::AbsDb()
{
    setOpener([this] { openCheck(); });
}

AbsDb::~AbsDb() = default;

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
        // At 16 shapes the one used least recently, at the back, is dropped.
        if (m_inserts.size() >= kShapes)
            m_inserts.pop_back();
        m_inserts.insert(m_inserts.begin(),
            { table, row.m_names, columns, row.insertSql(table, columns).m_sql,
                row.insertedColumns(columns) });
    } else if (shape != m_inserts.begin()) {
        // Moves the found shape to the front; for example, the order A,B,C with C used becomes
        // C,A,B.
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
