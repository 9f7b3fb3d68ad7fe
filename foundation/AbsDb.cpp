#include "AbsDb.h"

AbsDb::~AbsDb() = default;

void AbsDb::beginEdit()
{
    openCheck();
    beginTran();
    inEdit = true;
}

void AbsDb::endEdit(bool commit)
{
    if (!inEdit)
        return;
    openCheck();
    if (commit)
        commitTran();
    else
        rollbackTran();
    inEdit = false;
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
    executeThrow(row.insertSql(table, columns));
    return lastInsertId();
}
