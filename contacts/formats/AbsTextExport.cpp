/*
 * Turns a list of contacts into a table for the CSV and fixed-width text exports. init() runs
 * every contact through cellsOf to learn, for each heading, the most values any one contact has
 * under it. It then sorts the headings by colPriority, writes the heading line and records where
 * each heading's columns start. write() spreads one contact's cells into a row of that width. Both
 * go through the subclass's cols2Bytes and rowData2Bytes, so the header is written before any row,
 * and a contact outside those init() saw loses any cell whose heading or occurrence has no column.
 */
#include "AbsTextExport.h"

#include "contacts/LabelTables.h"
#include "foundation/CsvHelper.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTextStream>
#include <algorithm>
#include <stdexcept>

namespace {

// The entity's value under the key "dataN" as text, so text(e, 2) reads "data2".
QString text(const pim::Entity &e, int key)
{
    return e.values.value(QStringLiteral("data%1").arg(key)).toString();
}

// Reads "dataN" as a number, with a missing value reading as 0, and looks it up in the label
// table; a code the table lacks gives an empty label, so the heading is the prefix alone, as in
// "Tel:".
QString label(const QMap<int, QString> &table, const pim::Entity &e, int key)
{
    return table.value(e.values.value(QStringLiteral("data%1").arg(key)).toInt());
}

} // namespace

AbsTextExport::AbsTextExport(const QString &path, const QList<pim::_Contact> &contacts)
    : file(path)
    , contacts(contacts)
{
}

// Each heading is a fixed prefix plus the label of the entity's type code, read from data2, except
// instant messaging, which is labelled by its protocol in data5. These are the texts CSVImport
// builds its table from, so an exported heading reads back.
QString AbsTextExport::telCol(const pim::Entity &e)
{
    return QStringLiteral("Tel:") + label(pim::phoneTypeMap(), e, 2);
}
QString AbsTextExport::emailCol(const pim::Entity &e)
{
    return QStringLiteral("Email:") + label(pim::emailTypeMap(), e, 2);
}
QString AbsTextExport::eventCol(const pim::Entity &e)
{
    return QStringLiteral("Date:") + label(pim::eventTypeMap(), e, 2);
}
QString AbsTextExport::imCol(const pim::Entity &e)
{
    return QStringLiteral("IM:") + label(pim::imProtocolMap(), e, 5);
}
QString AbsTextExport::relCol(const pim::Entity &e)
{
    return QStringLiteral("Rel:") + label(pim::relTypeMap(), e, 2);
}
QString AbsTextExport::urlCol(const pim::Entity &e)
{
    return QStringLiteral("Url:") + label(pim::urlTypeMap(), e, 2);
}
// The five address headings share the label in the middle, so one label gives a family from
// "Addr:Home:Country" to "Addr:Home:Postcode".
QString AbsTextExport::addrCountryCol(const pim::Entity &e)
{
    return QStringLiteral("Addr:") + label(pim::addrTypeMap(), e, 2) + QStringLiteral(":Country");
}
QString AbsTextExport::addrStateCol(const pim::Entity &e)
{
    return QStringLiteral("Addr:") + label(pim::addrTypeMap(), e, 2) + QStringLiteral(":State");
}
QString AbsTextExport::addrCityCol(const pim::Entity &e)
{
    return QStringLiteral("Addr:") + label(pim::addrTypeMap(), e, 2) + QStringLiteral(":City");
}
QString AbsTextExport::addrStreetCol(const pim::Entity &e)
{
    return QStringLiteral("Addr:") + label(pim::addrTypeMap(), e, 2) + QStringLiteral(":Street");
}
QString AbsTextExport::addrPostcodeCol(const pim::Entity &e)
{
    return QStringLiteral("Addr:") + label(pim::addrTypeMap(), e, 2) + QStringLiteral(":Postcode");
}

// Ranks a heading for the column order: the name, nickname, category and organization fields first
// in fixed ranks, then phones at 100, e-mails, dates, the address parts from country (401) to
// postcode (405), instant messaging, relations and web addresses. Notes come at 800, and an
// address heading with another ending or any unknown heading ranks 1000, at the end.
int AbsTextExport::colPriority(const QString &h)
{
    static const QHash<QString, int> fixed { { "Prefix", 10 }, { "First Name", 20 }, { "Middle Name", 30 },
        { "Last Name", 40 }, { "Suffix", 50 }, { "Nickname", 51 }, { "Category", 60 }, { "Company", 70 },
        { "Department", 80 }, { "Job Title", 90 }, { "Notes", 800 } };
    const auto it = fixed.constFind(h);
    if (it != fixed.constEnd())
        return it.value();
    if (h.startsWith(QLatin1String("Tel:")))
        return 100;
    if (h.startsWith(QLatin1String("Email:")))
        return 200;
    if (h.startsWith(QLatin1String("Date:")))
        return 300;
    if (h.startsWith(QLatin1String("Addr:"))) {
        if (h.endsWith(QLatin1String(":Country")))
            return 401;
        if (h.endsWith(QLatin1String(":State")))
            return 402;
        if (h.endsWith(QLatin1String(":City")))
            return 403;
        if (h.endsWith(QLatin1String(":Street")))
            return 404;
        if (h.endsWith(QLatin1String(":Postcode")))
            return 405;
        return 1000;
    }
    if (h.startsWith(QLatin1String("IM:")))
        return 500;
    if (h.startsWith(QLatin1String("Rel:")))
        return 600;
    if (h.startsWith(QLatin1String("Url:")))
        return 700;
    return 1000;
}

// Two phone headings both rank 100, so they fall back to text order and "Tel:Home" precedes
// "Tel:Mobile".
bool AbsTextExport::compareColNameLess(const QString &a, const QString &b)
{
    const int pa = colPriority(a), pb = colPriority(b);
    return pa != pb ? pa < pb : a < b;
}

// Lists every value of the contact as a cell, in the order of its entity map. Name, organization
// and address entities give one cell per non-empty part, all parts sharing the entity's
// occurrence. Every other type gives one cell even when empty, so a contact's second value under a
// heading always lands in that heading's second column.
QList<AbsTextExport::Cell> AbsTextExport::cellsOf(const pim::_Contact &contact)
{
    QList<Cell> cells;
    // How many values each heading (for an address: each label) has had in this contact.
    QHash<QString, int> count;
    // evenEmpty keeps a blank value's place; a blank part of a name, organization or address is
    // dropped, since its entity's occurrence is counted anyway.
    auto add = [&](const QString &heading, int occurrence, const QString &value, bool evenEmpty) {
        if (evenEmpty || !value.isEmpty())
            cells.append(Cell { heading, occurrence, value });
    };
    for (auto it = contact.entities.cbegin(); it != contact.entities.cend(); ++it) {
        for (const pim::Entity &e : it.value()) {
            switch (it.key()) {
            case pim::ENTITY_NAME: {
                // A second name entity gets occurrence 1, so its parts fill the second First Name,
                // Last Name and other name columns.
                const int n = count[QStringLiteral("name")]++;
                add(QStringLiteral("Prefix"), n, text(e, 5), false);
                add(QStringLiteral("First Name"), n, text(e, 2), false);
                add(QStringLiteral("Middle Name"), n, text(e, 4), false);
                add(QStringLiteral("Last Name"), n, text(e, 3), false);
                add(QStringLiteral("Suffix"), n, text(e, 6), false);
                break;
            }
            case pim::ENTITY_ORG: {
                const int n = count[QStringLiteral("org")]++;
                add(QStringLiteral("Company"), n, text(e, 1), false);
                add(QStringLiteral("Department"), n, text(e, 5), false);
                add(QStringLiteral("Job Title"), n, text(e, 4), false);
                break;
            }
            case pim::ENTITY_ADDRESS: {
                // The parts of one address share one occurrence, so they read back as one.
                const int n = count[addrStreetCol(e)]++;
                add(addrCountryCol(e), n, text(e, 10), false);
                add(addrStateCol(e), n, text(e, 8), false);
                add(addrCityCol(e), n, text(e, 7), false);
                add(addrStreetCol(e), n, text(e, 4), false);
                add(addrPostcodeCol(e), n, text(e, 9), false);
                break;
            }
            default: {
                QString heading;
                // Every other type keeps its value in data1, except a group, whose name is in
                // data2.
                QString value = text(e, 1);
                switch (it.key()) {
                case pim::ENTITY_PHONE:
                    heading = telCol(e);
                    break;
                case pim::ENTITY_EMAIL:
                    heading = emailCol(e);
                    break;
                case pim::ENTITY_EVENT:
                    heading = eventCol(e);
                    break;
                case pim::ENTITY_IM:
                    heading = imCol(e);
                    break;
                case pim::ENTITY_RELATION:
                    heading = relCol(e);
                    break;
                case pim::ENTITY_URL:
                    heading = urlCol(e);
                    break;
                case pim::ENTITY_NICKNAME:
                    heading = QStringLiteral("Nickname");
                    break;
                case pim::ENTITY_GROUP:
                    heading = QStringLiteral("Category");
                    value = text(e, 2);
                    break;
                case pim::ENTITY_NOTE:
                    heading = QStringLiteral("Notes");
                    break;
                default:
                    continue; // photos and unknown types have no column
                }
                // Counted by the heading itself: two mobile numbers give Tel:Mobile occurrences 0
                // and 1, and so two Tel:Mobile columns.
                add(heading, count[heading]++, value, true);
            }
            }
        }
    }
    return cells;
}

void AbsTextExport::writeThrow(const QByteArray &bytes)
{
    contactfile::writeOrRaise(file, bytes);
}

// Sizes the table from all contacts before any row is written. Contacts with one and with two
// Tel:Mobile numbers give colCount 2 for that heading, so the header holds Tel:Mobile twice and
// colIndex points at the first of the two.
void AbsTextExport::init()
{
    contactfile::openOrRaise(file);
    colCount.clear();
    for (const pim::_Contact &contact : contacts) {
        for (const Cell &cell : cellsOf(contact))
            colCount[cell.heading] = std::max(colCount.value(cell.heading), cell.occurrence + 1);
    }
    QStringList headings = colCount.keys();
    std::sort(headings.begin(), headings.end(), compareColNameLess);
    QStringList line;
    colIndex.clear();
    for (const QString &heading : qAsConst(headings)) {
        // The heading's first column is the number of columns written before it.
        colIndex.insert(heading, line.size());
        for (int i = 0; i < colCount.value(heading); ++i)
            line << heading;
    }
    // columns fixes the width of every row that write() builds.
    columns = line.size();
    writeThrow(cols2Bytes(line));
}

// Starts from a row of empty texts so a missing value still leaves its field, then puts each cell
// at its heading's first column plus its occurrence.
void AbsTextExport::write(const pim::_Contact &contact)
{
    QVector<QString> row(columns);
    for (const Cell &cell : cellsOf(contact)) {
        const auto it = colIndex.constFind(cell.heading);
        // A heading or occurrence beyond what init() saw among contacts has no column, and its
        // cell is dropped.
        if (it != colIndex.constEnd() && cell.occurrence < colCount.value(cell.heading))
            row[it.value() + cell.occurrence] = cell.text;
    }
    writeThrow(rowData2Bytes(row.constData(), row.size()));
}

// closeError takes what close() returns only while it is empty, so a text already there is what
// finishError() reports.
void AbsTextExport::uninit()
{
    const QString error = contactfile::close(file);
    if (closeError.isEmpty())
        closeError = error;
}

// The heading line is joined as it stands, while each data cell in rowData2Bytes goes through
// csvhelper::formatCell.
QByteArray CSVExport::cols2Bytes(const QStringList &headings)
{
    return headings.join(QLatin1Char(',')).toUtf8() + '\n';
}

QByteArray CSVExport::rowData2Bytes(const QString *cells, int count)
{
    QStringList fields;
    fields.reserve(count);
    for (int i = 0; i < count; ++i)
        fields << csvhelper::formatCell(cells[i]);
    return fields.join(QLatin1Char(',')).toUtf8() + '\n';
}

// The width in characters of a heading's column; a longer text is written in full and pushes the
// rest of its line to the right.
int TxtExport::colWidth(const QString &h)
{
    if (h.startsWith(QLatin1String("Date:")))
        return 20;
    if (h.startsWith(QLatin1String("Addr:")) && h.endsWith(QLatin1String(":Street")))
        return 50;
    if (h.startsWith(QLatin1String("Url:")))
        return 60;
    if (h == QLatin1String("Notes"))
        return 100;
    return 25;
}

namespace {

// Pads each field on the right with blanks to its width; a field past the end of widths gets width
// 0 and is written bare.
QByteArray fixedLine(const QStringList &fields, const QVector<int> &widths)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QTextStream out(&buffer);
    out.setCodec("UTF-8");
    out.setFieldAlignment(QTextStream::AlignLeft);
    out.setPadChar(QLatin1Char(' '));
    for (int i = 0; i < fields.size(); ++i) {
        out.setFieldWidth(widths.value(i));
        out << fields[i];
    }
    // Width back to 0 so the line feed is not padded.
    out.setFieldWidth(0);
    out << '\n';
    // The stream holds text not yet in bytes, and the return takes bytes before the stream is
    // destroyed.
    out.flush();
    return bytes;
}

} // namespace

// Records each column's width for rowData2Bytes, which is why the heading line is written first;
// the same widths pad the headings.
QByteArray TxtExport::cols2Bytes(const QStringList &headings)
{
    colWidths.clear();
    for (const QString &heading : headings)
        colWidths << colWidth(heading);
    return fixedLine(headings, colWidths);
}

// Each carriage return and each line feed becomes one blank, so "a\r\nb" becomes "a  b" and the
// row stays on one line.
QByteArray TxtExport::rowData2Bytes(const QString *cells, int count)
{
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
    QStringList fields;
    for (int i = 0; i < count; ++i)
        fields << QString(cells[i]).replace(lineBreak, QStringLiteral(" "));
    return fixedLine(fields, colWidths);
}
