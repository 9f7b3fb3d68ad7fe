#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class QIODevice;

// CSV cells and rows: rows end with a line feed, cells are separated by commas, and a cell may
// be enclosed in double quotes, a double quote inside it written twice.
namespace csvhelper {

// The cell ready to be written: control characters but tab and line breaks dropped, quotes
// doubled, and the whole enclosed in quotes when it holds a quote, a comma, a line feed or a
// carriage return.
QString formatCell(const QString &text);

// Reads one row from the device's position and appends its cells. True when the row ended with a
// line feed, false when the data ended. atStart: the row may begin with a UTF-8 byte order mark.
// Raises std::runtime_error on a read error.
bool utf8CSVRow(QStringList &cells, QIODevice *device, bool atStart);

// The line feeds outside quotes from the device's position to its end (where it is left).
// Raises std::runtime_error on a read error.
int totalRecords(QIODevice *device);

// Reads rows until one has at least minCells cells (true) or the data ends (false, with the last
// row's cells in the list). Any of the rows may begin with a byte order mark, which is dropped.
bool utf8CSVRowSkip(QStringList &cells, QIODevice *device, int minCells);

// Column positions by name (the last of repeated names), and a row's cell by column name.
QHash<QString, int> toHeader(const QStringList &names);
QString getCell(const QHash<QString, int> &header, const QStringList &row, const QString &name,
    const QString &defaultValue);

} // namespace csvhelper
