#pragma once

#include "AbsImport.h"

#include <QStringList>

// Reads a CSV file of contacts, one contact per data line under a heading line. The headings
// known are those of the program's own column export ("Tel:Mobile", "Addr:Home:City", ...) and
// the common ones of other address books ("Business Phone", "Home Street", ...); other columns
// are passed over.
class CSVImport : public AbsImport {
public:
    // What one heading means: the entity type it fills (0: not read), the label code stored under
    // typeKey (0: none), and the key that receives the cell's text.
    struct _ColInfo {
        _ColInfo() = default;
        _ColInfo(int kind, int type, const QString &typeKey, const QString &valueKey)
            : kind(kind)
            , type(type)
            , typeKey(typeKey)
            , valueKey(valueKey)
        {
        }
        int kind = 0;
        int type = 0;
        QString typeKey;
        QString valueKey;
    };

    void initialize(const QString &path) override;
    int total() override { return rows.size(); }
    bool hasNext() override { return nextRow < rows.size(); }
    pim::_Contact nextContact() override;
    void uninitialize() override { }

    static _ColInfo colInfo(const QString &heading);

private:
    QStringList header;
    QList<QStringList> rows;
    int nextRow = 0;
};
