/*
 * Reads a CSV contact file into memory and turns each row into a contact by its headings. The
 * first row is the header. colInfo looks each heading up in a table built once, which gives the
 * entity kind, its type code and the keys for the type and the value. nextContact() then fills the
 * entities column by column. The table holds the headings AbsTextExport writes, built from the
 * same label tables, along with the headings of other address books.
 */
#include "CSVImport.h"

#include "contacts/LabelTables.h"
#include "foundation/CsvHelper.h"
#include "foundation/ErrorText.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <stdexcept>

namespace {

using Table = QHash<QString, CSVImport::_ColInfo>;

// One heading per label: prefix, the label's text and the suffix, such as "Addr:" + label +
// ":City", carrying the label's code as the entity's type.
void addLabelled(Table &table, const QString &prefix, const QMap<int, QString> &labels, int kind,
    const QString &typeKey, const QString &valueKey, const QString &suffix = QString())
{
    for (auto it = labels.cbegin(); it != labels.cend(); ++it)
        table.insert(prefix + it.value() + suffix, CSVImport::_ColInfo(kind, it.key(), typeKey, valueKey));
}

// Each entry gives the entity kind, the type code to store (0 stores none), the key the type goes
// under and the key the value goes under. The value keys match what AbsTextExport reads, such as
// First Name in data2 and Company in data1.
Table buildTable()
{
    const QString d1 = QStringLiteral("data1"), d2 = QStringLiteral("data2"), d4 = QStringLiteral("data4"),
                  d5 = QStringLiteral("data5"), d7 = QStringLiteral("data7"), d8 = QStringLiteral("data8"),
                  d9 = QStringLiteral("data9"), d10 = QStringLiteral("data10"), d3 = QStringLiteral("data3"),
                  d6 = QStringLiteral("data6");
    using Info = CSVImport::_ColInfo;
    Table t;
    // The program's own export.
    t.insert(QStringLiteral("Prefix"), Info(1, 0, QString(), d5));
    t.insert(QStringLiteral("First Name"), Info(1, 0, QString(), d2));
    t.insert(QStringLiteral("Middle Name"), Info(1, 0, QString(), d4));
    t.insert(QStringLiteral("Last Name"), Info(1, 0, QString(), d3));
    t.insert(QStringLiteral("Suffix"), Info(1, 0, QString(), d6));
    addLabelled(t, QStringLiteral("Tel:"), pim::phoneTypeMap(), 3, d2, d1);
    addLabelled(t, QStringLiteral("Email:"), pim::emailTypeMap(), 4, d2, d1);
    t.insert(QStringLiteral("Nickname"), Info(5, 1, QString(), d1));
    addLabelled(t, QStringLiteral("Date:"), pim::eventTypeMap(), 6, d2, d1);
    t.insert(QStringLiteral("Category"), Info(7, 0, QString(), d2));
    addLabelled(t, QStringLiteral("IM:"), pim::imProtocolMap(), 8, d5, d1);
    t.insert(QStringLiteral("Notes"), Info(9, 0, QString(), d1));
    // Organization columns name data2 as their type key but carry code 0, so nextContact writes no
    // type for them.
    t.insert(QStringLiteral("Company"), Info(10, 0, d2, d1));
    t.insert(QStringLiteral("Department"), Info(10, 0, d2, d5));
    t.insert(QStringLiteral("Job Title"), Info(10, 0, d2, d4));
    addLabelled(t, QStringLiteral("Rel:"), pim::relTypeMap(), 11, d2, d1);
    const QMap<int, QString> addr = pim::addrTypeMap();
    addLabelled(t, QStringLiteral("Addr:"), addr, 12, d2, d4, QStringLiteral(":Street"));
    addLabelled(t, QStringLiteral("Addr:"), addr, 12, d2, d7, QStringLiteral(":City"));
    addLabelled(t, QStringLiteral("Addr:"), addr, 12, d2, d8, QStringLiteral(":State"));
    addLabelled(t, QStringLiteral("Addr:"), addr, 12, d2, d9, QStringLiteral(":Postcode"));
    addLabelled(t, QStringLiteral("Addr:"), addr, 12, d2, d10, QStringLiteral(":Country"));
    addLabelled(t, QStringLiteral("Url:"), pim::urlTypeMap(), 13, d2, d1);

    // Files of other address books.
    auto many = [&](std::initializer_list<std::pair<const char *, int>> headings, int kind,
                    const QString &typeKey, const QString &valueKey) {
        for (const auto &h : headings)
            t.insert(QString::fromLatin1(h.first), Info(kind, h.second, typeKey, valueKey));
    };
    // A numbered column such as Home Phone 2 carries the same code as Home Phone and becomes a
    // second entity, while Home Street 2 and 3 join the first street line.
    many({ { "Title", 0 }, { "Name Prefix", 0 } }, 1, QString(), d5);
    many({ { "Given Name", 0 } }, 1, QString(), d2);
    many({ { "Additional Name", 0 } }, 1, QString(), d4);
    many({ { "Family Name", 0 } }, 1, QString(), d3);
    many({ { "Name Suffix", 0 } }, 1, QString(), d6);
    many(
        { { "Primary Phone", 12 }, { "Home Phone", 1 }, { "Home Phone 2", 1 }, { "Mobile Phone", 2 },
            { "Pager", 6 }, { "Company Main Phone", 10 }, { "Business Phone", 3 }, { "Business Phone 2", 17 },
            { "Business Fax", 4 }, { "Assistant's Phone", 19 }, { "Other Phone", 0 }, { "Other Fax", 13 },
            { "Home Fax", 5 }, { "Callback", 8 }, { "Car Phone", 9 }, { "ISDN", 11 }, { "Radio Phone", 14 },
            { "TTY/TDD Phone", 16 }, { "Telex", 15 } },
        3, d2, d1);
    many({ { "E-mail Address", 1 }, { "E-mail 1 - Value", 1 }, { "E-mail 2 Address", 2 },
             { "E-mail 3 Address", 0 } },
        4, d2, d1);
    many({ { "Birthday", 3 }, { "Anniversary", 1 } }, 6, d2, d1);
    many({ { "Categories", 0 } }, 7, QString(), d2);
    many({ { "Spouse", 14 }, { "Children", 3 }, { "Manager's Name", 7 }, { "Assistant's Name", 1 },
             { "Referred By", 11 } },
        11, d2, d1);
    many({ { "Home Street", 1 }, { "Home Street 2", 1 }, { "Home Street 3", 1 }, { "Business Street", 2 },
             { "Business Street 2", 2 }, { "Business Street 3", 2 }, { "Other Street", 0 },
             { "Other Street 2", 0 }, { "Other Street 3", 0 } },
        12, d2, d4);
    many({ { "Home City", 1 }, { "Business City", 2 }, { "Other City", 0 } }, 12, d2, d7);
    many({ { "Home State", 1 }, { "Business State", 2 }, { "Other State", 0 } }, 12, d2, d8);
    many(
        { { "Home Postal Code", 1 }, { "Business Postal Code", 2 }, { "Other Postal Code", 0 } }, 12, d2, d9);
    many({ { "Home Country", 1 }, { "Business Country", 2 }, { "Other Country", 0 } }, 12, d2, d10);
    many({ { "Web Page", 1 } }, 13, d2, d1);
    return t;
}

} // namespace

CSVImport::_ColInfo CSVImport::colInfo(const QString &heading)
{
    // Built on the first call and kept; a heading missing from the table gets a
    // default-constructed _ColInfo.
    static const Table table = buildTable();
    return table.value(heading);
}

// Reads the whole file at once into header and rows and rewinds nextRow, so a second call starts
// over with the new file. A file that cannot be opened goes to g_raise with its error text.
void CSVImport::initialize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        g_raise(file.errorString());
    header.clear();
    rows.clear();
    if (csvhelper::utf8CSVRow(header, &file, true)) {
        QStringList row;
        bool more = true;
        while (more) {
            // An empty line before the end is still appended as a row of one empty field and reads
            // as a contact with no entities; only a last read that is a single empty field is
            // dropped.
            more = csvhelper::utf8CSVRow(row, &file, false);
            // Other programs often end the last line without a line feed; it is a row all the same.
            if (more || !(row.size() == 1 && row.first().isEmpty()))
                rows.append(row);
            row.clear();
        }
    }
    nextRow = 0;
}

pim::_Contact CSVImport::nextContact()
{
    // Cells match header by position.
    const QStringList &row = rows.at(nextRow++);
    // Entities by key "kind-type", each key holding the entities of its columns in order: the
    // n-th column of a heading fills the n-th entity, and a second value for a filled key (Home
    // Phone and Home Phone 2) makes a further entity. Only street parts join into one text.
    QMap<QString, QList<pim::Entity>> work;
    QHash<QString, int> seen;
    for (int i = 0; i < header.size(); ++i) {
        // A short row reads its missing cells as empty, and cells past the header are ignored.
        const QString cell = i < row.size() ? row.at(i) : QString();
        const QString &heading = header.at(i);
        // Counted before the empty check, so a heading's n-th column keeps its place even when
        // earlier ones are blank.
        const int occurrence = seen[heading]++;
        if (cell.isEmpty())
            continue;
        const _ColInfo info = colInfo(heading);
        if (info.kind == 0)
            continue;
        // Street parts stay at their occurrence and are joined with a blank. Home Street "1 Main
        // St" and Home Street 2 "Apt 4" both land in entity 0 of one key as "1 Main St Apt 4", and
        // the city or postcode of that label fills the same entity while its slot is free.
        const bool streetPart = info.kind == pim::ENTITY_ADDRESS && info.valueKey == QLatin1String("data4");
        QList<pim::Entity> &list = work[QStringLiteral("%1-%2").arg(info.kind).arg(info.type)];
        int index = occurrence;
        // Other columns move on to the first entity whose slot is free. Home Phone and Home Phone
        // 2 share a key, so the second skips the filled entity 0 and opens entity 1.
        while (index < list.size() && !list[index].values.value(info.valueKey).toString().isEmpty()
            && !streetPart)
            ++index;
        // Entities appended only to reach the index stay empty unless a later column fills them,
        // and the loop below drops them.
        while (list.size() <= index)
            list.append(pim::Entity());
        pim::Entity &e = list[index];
        // Code 0, as for an Other label or a column without a type, leaves the type key unset.
        if (!info.typeKey.isEmpty() && info.type != 0)
            e.values.insert(info.typeKey, info.type);
        const QString before = e.values.value(info.valueKey).toString();
        e.values.insert(info.valueKey, before.isEmpty() ? cell : before + QLatin1Char(' ') + cell);
    }

    pim::_Contact contact;
    // QMap walks the keys in text order, so within one kind a type code of 10 comes before 2.
    for (auto it = work.begin(); it != work.end(); ++it) {
        const int kind = it.key().section(QLatin1Char('-'), 0, 0).toInt();
        for (pim::Entity &e : it.value()) {
            if (e.values.isEmpty())
                continue; // a place kept for a later column of the same heading
            // An address gets the text combined from its parts in data1; an instant-messaging
            // entry gets data2 set.
            if (kind == pim::ENTITY_ADDRESS)
                e.values.insert(QStringLiteral("data1"), e.formattedAddr());
            else if (kind == pim::ENTITY_IM)
                e.values.insert(QStringLiteral("data2"), 1);
            else if (kind == pim::ENTITY_NAME && contact.fullName.isEmpty()) {
                // Only the first name entity that gives a non-empty full name names the contact; a
                // row with no name columns yields a contact with an empty full name.
                contact.fullName = e.fullName();
                e.values.insert(QStringLiteral("data1"), contact.fullName);
            }
            contact.entities[kind].append(e);
        }
    }
    return contact;
}
