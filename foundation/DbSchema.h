#pragma once

#include "foundation/Sqlite3DB.h"

#include <QHash>
#include <QList>
#include <QString>

// One table of a schema snapshot; columns are keyed by their lower-case name.
class DbSchemaTable {
public:
    bool containsCol(const QString &name) const;
    _SqliteCol col(const QString &name) const;
    QList<_SqliteCol> cols() const;

    QString name;
    QString sql;
    QHash<QString, _SqliteCol> colMap;
};

// The tables, columns and indexes of one SQLite file. Readers of device databases whose layout
// changes between iOS versions ask it before they use a table or column; every lookup ignores
// letter case, as SQL does.
class DbSchema {
public:
    // Reads sqlite_master; a table whose columns cannot be read (a virtual table whose module
    // is missing) is left out and the load goes on.
    void loadDbThrow(Sqlite3DB &db);

    bool containsTable(const QString &name) const;
    DbSchemaTable table(const QString &name) const;
    bool containsCol(const QString &table, const QString &column) const;
    QList<DbSchemaTable> tables() const;
    QString indexSql(const QString &name) const;

    // Adds the column unless the table already has it; the snapshot stays as loaded.
    void addColumnThrow(Sqlite3DB &db, const QString &table, const QString &column, const QString &type);

    QHash<QString, DbSchemaTable> tableMap;
    QHash<QString, QString> indexMap;
};
