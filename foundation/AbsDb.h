#pragma once

#include "foundation/ArchiveFile.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVector>
#include <vector>

// Base of the databases that are their own connection and open their file on demand; a
// writer runs between beginEdit and endEdit (ArchiveFile), which open the file through openCheck.
class AbsDb : public ArchiveFile {
public:
    AbsDb();
    ~AbsDb() override;

    // Opens the file when not yet open (or checks that it is); raises on failure.
    virtual void openCheck() = 0;

    QList<Sqlite3Row> tableRows(const QString &table);
    // Inserts the row's values but those of the excluded columns (any letter case) and returns
    // the new row id.
    qint64 insertSqlRow(const Sqlite3Row &row, const QString &table, const QSet<QString> &columns);

    // Whether an edit is open, the outermost of nested ones included.
    bool inEdit = false;

protected:
    void batchesChanged() override { inEdit = batches() > 0; }

private:
    // An INSERT made by insertSqlRow. Rows read from one cursor or filled by one writer share
    // their column names, so a statement text is made once per shape and each further row of
    // that shape only binds its values to the pooled statement.
    struct InsertShape {
        QString table;
        QVector<QString> names;
        QSet<QString> excluded;
        QString sql;
        QVector<int> bound;
    };
    // The shapes met last, the latest first: a writer that leaves out its empty columns
    // alternates between a few.
    std::vector<InsertShape> m_inserts;
};
