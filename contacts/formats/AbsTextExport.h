#pragma once

#include "ContactFileExport.h"
#include "contacts/Contact.h"

#include <QFile>
#include <QMap>
#include <QStringList>

// The table of the column exports: one column per kind of value that the contacts hold, titled
// with the headings the CSV reader knows ("First Name", "Tel:Mobile", "Addr:Home:City", ...).
// Every value gets a cell: a contact with two values under one heading makes that heading appear
// twice. How a line becomes bytes is the subclass's.
class AbsTextExport : public ContactFileExport {
public:
    AbsTextExport(const QString &path, const QList<pim::_Contact> &contacts);

    void init() override;
    void write(const pim::_Contact &contact) override;
    void uninit() override;
    QString finishError() const override { return closeError; }

    virtual QByteArray cols2Bytes(const QStringList &headings) = 0;
    virtual QByteArray rowData2Bytes(const QString *cells, int count) = 0;

    static QString telCol(const pim::Entity &e);
    static QString emailCol(const pim::Entity &e);
    static QString eventCol(const pim::Entity &e);
    static QString imCol(const pim::Entity &e);
    static QString relCol(const pim::Entity &e);
    static QString urlCol(const pim::Entity &e);
    static QString addrCountryCol(const pim::Entity &e);
    static QString addrStateCol(const pim::Entity &e);
    static QString addrCityCol(const pim::Entity &e);
    static QString addrStreetCol(const pim::Entity &e);
    static QString addrPostcodeCol(const pim::Entity &e);
    static int colPriority(const QString &heading);
    // By rank; headings of equal rank by their text, so that the output is repeatable.
    static bool compareColNameLess(const QString &a, const QString &b);

    // One cell of a contact: its heading, which of the contact's values under that heading it is
    // (from 0), and its text.
    struct Cell {
        QString heading;
        int occurrence;
        QString text;
    };
    static QList<Cell> cellsOf(const pim::_Contact &contact);

protected:
    QFile file;
    QString closeError;
    const QList<pim::_Contact> &contacts;
    // The first column of each heading, and how many columns the heading has.
    QMap<QString, int> colIndex;
    QMap<QString, int> colCount;
    int columns = 0;

private:
    void writeThrow(const QByteArray &bytes);
};

class CSVExport : public AbsTextExport {
public:
    using AbsTextExport::AbsTextExport;
    QByteArray cols2Bytes(const QStringList &headings) override;
    QByteArray rowData2Bytes(const QString *cells, int count) override;
};

// A text table of fixed-width columns: each field padded with blanks to its column's width (a
// longer text is written whole), line breaks inside a cell written as blanks.
class TxtExport : public AbsTextExport {
public:
    using AbsTextExport::AbsTextExport;
    QByteArray cols2Bytes(const QStringList &headings) override;
    QByteArray rowData2Bytes(const QString *cells, int count) override;
    static int colWidth(const QString &heading);

private:
    QVector<int> colWidths;
};
