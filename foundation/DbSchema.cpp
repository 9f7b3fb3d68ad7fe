/*
 * Builds a case-insensitive snapshot of one SQLite file's tables, columns and index SQL from
 * sqlite_master, and adds columns to the file. loadDbThrow fills tableMap and indexMap with keys
 * in lower case, and every lookup lower-cases its argument the same way before it searches.
 * addColumnThrow checks the snapshot before it alters the file, and it leaves the snapshot as it
 * was.
 */
#include "DbSchema.h"

#include "ErrorText.h"

#include <exception>
#include <stdexcept>

bool DbSchemaTable::containsCol(const QString &name) const
{
    return colMap.contains(name.toLower());
}

_SqliteCol DbSchemaTable::col(const QString &name) const
{
    // A missing column gives a default-constructed _SqliteCol, so callers that need to know ask
    // containsCol first.
    return colMap.value(name.toLower());
}

QList<_SqliteCol> DbSchemaTable::cols() const
{
    // QHash values come in no fixed order.
    return colMap.values();
}

void DbSchema::loadDbThrow(Sqlite3DB &db)
{
    // Cleared first, so a reload drops tables and indexes the file no longer has.
    tableMap.clear();
    indexMap.clear();
    // A failing query raises out of the load. Only the errors of a single row are caught below.
    Sqlite3Cursor cursor = db.queryThrow("select * from sqlite_master");
    while (cursor.moveNext()) {
        // An exception from getText or tbCols skips only this row, and the rows after it are still
        // read.
        try {
            const QString type = cursor.getText(QStringLiteral("type"));
            if (type.compare(QLatin1String("table"), Qt::CaseInsensitive) == 0) {
                DbSchemaTable table;
                table.name = cursor.getText(QStringLiteral("tbl_name"));
                table.sql = cursor.getText(QStringLiteral("sql"));
                // Keys are lower-cased, so two columns that differ only in case share one entry
                // and the later one wins.
                for (const _SqliteCol &column : db.tbCols(table.name))
                    table.colMap.insert(column.name.toLower(), column);
                tableMap.insert(table.name.toLower(), table);
            } else if (type.compare(QLatin1String("index"), Qt::CaseInsensitive) == 0) {
                indexMap.insert(
                    cursor.getText(QStringLiteral("name")).toLower(), cursor.getText(QStringLiteral("sql")));
            }
        } catch (const std::exception &) {
        }
    }
}

bool DbSchema::containsTable(const QString &name) const
{
    return tableMap.contains(name.toLower());
}

DbSchemaTable DbSchema::table(const QString &name) const
{
    return tableMap.value(name.toLower());
}

bool DbSchema::containsCol(const QString &table, const QString &column) const
{
    const auto it = tableMap.constFind(table.toLower());
    // constFind looks the table up without copying it out of the hash.
    return it != tableMap.constEnd() && it->containsCol(column);
}

QList<DbSchemaTable> DbSchema::tables() const
{
    return tableMap.values();
}

QString DbSchema::indexSql(const QString &name) const
{
    return indexMap.value(name.toLower());
}

void DbSchema::addColumnThrow(Sqlite3DB &db, const QString &table, const QString &column, const QString &type)
{
    const QString sql = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, type);
    // A missing table raises before anything is sent to the database.
    if (!containsTable(table))
        g_raise(QStringLiteral("error:no table, %1").arg(sql));
    // A column already in the snapshot makes this a no-op, so a repeated call after a reload does
    // not raise.
    if (containsCol(table, column))
        return;
    QString error;
    // A non-zero result raises with SQLite's message followed by the statement.
    if (db.exec(sql, error) != 0)
        g_raise(QStringLiteral("error:%1, %2").arg(error, sql));
}
