#pragma once

#include "foundation/Sqlite3DB.h"

#include <QList>
#include <QSet>
#include <QString>

// Base of the databases that are their own connection and open their file on demand; a
// writer runs between beginEdit and endEdit.
class AbsDb : public Sqlite3DB {
public:
    AbsDb() = default;
    ~AbsDb() override;

    // Opens the file when not yet open (or checks that it is); raises on failure.
    virtual void openCheck() = 0;

    void beginEdit();
    // Does nothing outside an edit; a failure leaves the edit open so the caller can roll back.
    void endEdit(bool commit);

    QList<Sqlite3Row> tableRows(const QString &table);
    // Inserts the row's values but those of the excluded columns (any letter case) and returns
    // the new row id.
    qint64 insertSqlRow(const Sqlite3Row &row, const QString &table, const QSet<QString> &columns);

    bool inEdit = false;
};
