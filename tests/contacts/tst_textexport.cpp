/*
 * Tests the CSV and plain-text table exporters by writing contacts into a temporary directory and
 * checking the bytes that result. Every test goes through exportBytes, which calls init, then
 * write once per contact, then uninit, and reads the file back. Python's csv module
 * (testsupport::csvByPython) and CSVImport both read the CSV output back, so the test checks what
 * other readers see as well as the raw bytes. The text table is checked cell by cell against the
 * widths that TxtExport::colWidth gives. A file that cannot be created must make init throw
 * std::runtime_error.
 */
#include "ContactText.h"
#include "common/TestSupport.h"
#include "contacts/formats/AbsTextExport.h"
#include "contacts/formats/CSVImport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using contacttext::contact;

namespace {

// Builds the row that a contact with no value in any column reads back as. For example, count 3
// gives three null strings. A null QString compares equal to the empty cells the csv reader
// returns.
QStringList emptyCells(int count)
{
    QStringList cells;
    for (int i = 0; i < count; ++i)
        cells << QString();
    return cells;
}

// Three contacts: one that fills nearly every column kind, one with a single name, phone and
// address, and one with only a display name. Table row 3 shows that a display name alone fills no
// column.
QList<pim::_Contact> sampleContacts()
{
    return {
        contact(QStringLiteral(
            "Dr. J\u00fcrgen "
            "M\u00fcller|1:5=Dr.,2=J\u00fcrgen,3=M\u00fcller|2:15=b:jpeg|3:1=M1,2=#2|3:1=F,2=#4|"
            "3:1=L0,2=#0,3=Label|3:1=M2,2=#2|4:1=h@x,2=#1|5:1=J\u00fc|6:1=1980-01-31,2=#3|7:1=#4,2=Friends\\,"
            " close|"
            "8:1=joe,2=#2,5=#4,6=x|9:1=a\\, \"b\"\nc|10:1=Acme,5=R&D,4=Boss|11:1=Mum,2=#8|"
            "12:2=#1,4=1 Main St,7=Springfield,8=IL,9=62701,10=USA,11=us|12:2=#1,4=2 Side St,7=Shelbyville|"
            "13:1=b,2=#2")),
        contact(QStringLiteral("Ann|1:2=Ann|3:1=99,2=#7|12:2=#2,7=Metz")),
        contact(QStringLiteral("Nobody")),
    };
}

// The expected heading row for sampleContacts. A heading repeats once for each extra value of the
// same kind, such as two Tel:Mobile and two Addr:Home:City. The order is the exporter's column
// order, not the order of the contact's entities. Phone code #7 (Ann) lands in "Tel:", which has
// an empty label, while the custom-labelled code #0 lands in Tel:Other.
const QStringList kHeader { "Prefix", "First Name", "Last Name", "Nickname", "Category", "Company",
    "Department", "Job Title", "Tel:", "Tel:Mobile", "Tel:Mobile", "Tel:Other", "Tel:Work Fax", "Email:Home",
    "Date:Birthday", "Addr:Home:Country", "Addr:Home:State", "Addr:Home:City", "Addr:Home:City",
    "Addr:Work:City", "Addr:Home:Street", "Addr:Home:Street", "Addr:Home:Postcode", "IM:Skype", "Rel:Mother",
    "Url:Blog", "Notes" };

// Runs the one call order every exporter here needs: construct with the whole list, init, write
// each contact in turn, uninit, then read the finished file. The list goes both to the constructor
// and through write one contact at a time.
template <typename Export> QByteArray exportBytes(const QString &path, const QList<pim::_Contact> &contacts)
{
    Export writer(path, contacts);
    writer.init();
    for (const pim::_Contact &c : contacts)
        writer.write(c);
    writer.uninit();
    return testsupport::readFile(path);
}

} // namespace

class TestTextExport : public QObject {
    Q_OBJECT

private slots:
    void csvReadsBack();
    void csvHostileValues_data();
    void csvHostileValues();
    void emptyList();
    void columnWidths_data();
    void columnWidths();
    void textTable();
    void fileErrors();

private:
    // One temporary directory serves the whole test object. Data rows that reuse a file name, such
    // as hostile.csv, overwrite the previous row's file.
    QTemporaryDir m_dir;
};

void TestTextExport::csvReadsBack()
{
    const QList<pim::_Contact> contacts = sampleContacts();
    const QString path = m_dir.filePath(QStringLiteral("out.csv"));
    const QByteArray bytes = exportBytes<CSVExport>(path, contacts);
    // The output must have no UTF-8 byte-order mark, and decoding then re-encoding it must give
    // the same bytes.
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(QString::fromUtf8(bytes).toUtf8() == bytes);
    // Line ends are LF only, and the file ends with one.
    QVERIFY(bytes.endsWith("\n") && !bytes.contains("\r\n"));

    // Python's csv module sees the same headings and cells.
    const QList<QStringList> table = testsupport::csvByPython(path);
    // The count is the heading row plus one row per contact. "Nobody" gives an all-empty row; it
    // is not dropped.
    QCOMPARE(table.size(), 4);
    QCOMPARE(table[0], kHeader);
    // Phones follow column order, not entity order: M1, M2 under the two Tel:Mobile headings, L0
    // under Tel:Other, F under Tel:Work Fax, and an empty "Tel:" cell. The escaped comma in the
    // group comes out as a literal comma. The comma, quotes and line break in the note survive the
    // CSV quoting.
    QCOMPARE(table[1],
        (QStringList { "Dr.", "J\u00fcrgen", "M\u00fcller", "J\u00fc", "Friends, close", "Acme", "R&D",
            "Boss", "", "M1", "M2", "L0", "F", "h@x", "1980-01-31", "USA", "IL", "Springfield", "Shelbyville",
            "", "1 Main St", "2 Side St", "62701", "joe", "Mum", "b", "a, \"b\"\nc" }));
    // Ann's cells fall at index 1 (First Name), 8 ("Tel:", phone code #7) and 19 (Addr:Work:City,
    // address code #2). Every other cell is empty.
    QStringList second = emptyCells(kHeader.size());
    second[1] = QStringLiteral("Ann");
    second[8] = QStringLiteral("99");
    second[19] = QStringLiteral("Metz");
    QCOMPARE(table[2], second);
    QCOMPARE(table[3], emptyCells(kHeader.size()));

    // Our reader takes back what CSV carries: no photo, custom labels, IM type or protocol name,
    // country code, nor a code that has no label (the "Tel:" column).
    CSVImport reader;
    reader.initialize(path);
    QCOMPARE(reader.total(), 3);
    // The reader rebuilds data1 from the name parts ("Dr. Jürgen Müller"). Phone and e-mail types
    // come back as plain numbers. The custom-labelled phone loses its code. Addresses get a
    // formatted data1 of street, "city, state postcode" and country on separate lines, and the
    // country code "us" and the photo are gone.
    QCOMPARE(contacttext::contactText(reader.nextContact()),
        QStringLiteral(
            "Dr. J\u00fcrgen M\u00fcller|1:1=Dr. J\u00fcrgen M\u00fcller,2=J\u00fcrgen,3=M\u00fcller,5=Dr.|"
            "3:1=L0|3:1=M1,2=2|3:1=M2,2=2|3:1=F,2=4|4:1=h@x,2=1|5:1=J\u00fc|6:1=1980-01-31,2=3|"
            "7:2=Friends, close|8:1=joe,2=1,5=4|9:1=a, \"b\"\nc|10:1=Acme,4=Boss,5=R&D|11:1=Mum,2=8|"
            "12:1=1 Main St\nSpringfield, IL 62701\nUSA,2=1,4=1 Main St,7=Springfield,8=IL,9=62701,10=USA|"
            "12:1=2 Side St\nShelbyville,2=1,4=2 Side St,7=Shelbyville|13:1=b,2=2"));
    QCOMPARE(contacttext::contactText(reader.nextContact()),
        QStringLiteral("Ann|1:1=Ann,2=Ann|12:1=Metz,2=2,7=Metz"));
    // The third record reads back as nothing, even though total() counted it: the display name
    // "Nobody" was never in any column.
    QCOMPARE(contacttext::contactText(reader.nextContact()), QString());

    // Written twice, the same bytes.
    QCOMPARE(exportBytes<CSVExport>(m_dir.filePath(QStringLiteral("again.csv")), contacts), bytes);
}

// Values an address book may hold, read back by Python's csv module and by our own import: the
// cells as they were, less the control characters but tab and line breaks.
void TestTextExport::csvHostileValues_data()
{
    testsupport::addHostileTextRows(QLatin1Char('n'));
}

void TestTextExport::csvHostileValues()
{
    QFETCH(QString, value);
    QFETCH(QString, readBack);
    // The source contact has one name entity and one note entity, so index 0 exists for both. The
    // value is put straight into data2 and data1, which skips the text parser, so every character
    // reaches the exporter as is.
    pim::_Contact hostile = contact(QStringLiteral("X|1:2=F|9:1=N"));
    hostile.entities[pim::ENTITY_NAME][0].values[QStringLiteral("data2")] = value;
    hostile.entities[pim::ENTITY_NOTE][0].values[QStringLiteral("data1")] = value;
    const QString path = m_dir.filePath(QStringLiteral("hostile.csv"));
    // A second contact follows the first, so a value that broke a row or a cell would show up as a
    // misplaced table[2].
    exportBytes<CSVExport>(path, { hostile, contact(QStringLiteral("Ann|1:2=Ann|9:1=after")) });

    const QList<QStringList> table = testsupport::csvByPython(path);
    QCOMPARE(table.size(), 3);
    // Only the two columns these contacts use appear. The heading row depends on the data, not on
    // a fixed list.
    QCOMPARE(table[0], QStringList({ "First Name", "Notes" }));
    QCOMPARE(table[1], QStringList({ readBack, readBack }));
    QCOMPARE(table[2], QStringList({ "Ann", "after" }));

    CSVImport reader;
    reader.initialize(path);
    QCOMPARE(reader.total(), 2);
    const pim::_Contact first = reader.nextContact();
    QCOMPARE(first.entities.value(pim::ENTITY_NAME).value(0).values.value(QStringLiteral("data2")).toString(),
        readBack);
    QCOMPARE(first.entities.value(pim::ENTITY_NOTE).value(0).values.value(QStringLiteral("data1")).toString(),
        readBack);
    // After the hostile row the reader is still in step, and the next record is Ann.
    QCOMPARE(reader.nextContact().fullName, QStringLiteral("Ann"));
}

void TestTextExport::emptyList()
{
    // With no contacts, each exporter writes just an empty heading line. A contact whose only
    // entity is a photo adds one empty row, because photos have no column.
    QCOMPARE(exportBytes<CSVExport>(m_dir.filePath(QStringLiteral("empty.csv")), {}), QByteArray("\n"));
    QCOMPARE(exportBytes<TxtExport>(m_dir.filePath(QStringLiteral("empty.txt")), {}), QByteArray("\n"));
    QCOMPARE(exportBytes<CSVExport>(m_dir.filePath(QStringLiteral("bare.csv")), { contact("A|2:15=b:x") }),
        QByteArray("\n\n"));
}

void TestTextExport::columnWidths_data()
{
    QTest::addColumn<QString>("heading");
    QTest::addColumn<int>("width");
    // Most headings get 25, including the unknown "Other" and "Addr::Postcode", whose type part is
    // empty.
    for (const char *h : { "Prefix", "First Name", "Middle Name", "Last Name", "Suffix", "Nickname",
             "Category", "Company", "Department", "Job Title", "Tel:Mobile", "Email:", "IM:Skype",
             "Rel:Other", "Addr:Home:City", "Addr:Work:Country", "Addr::Postcode", "Other" })
        QTest::newRow(h) << h << 25;
    // Wider columns go only to these exact headings. The lowercase "notes" row falls back to 25,
    // so the match is case-sensitive.
    QTest::newRow("Date:Birthday") << "Date:Birthday" << 20;
    QTest::newRow("Addr:Home:Street") << "Addr:Home:Street" << 50;
    QTest::newRow("Url:Blog") << "Url:Blog" << 60;
    QTest::newRow("Notes") << "Notes" << 100;
    QTest::newRow("notes") << "notes" << 25;
}

void TestTextExport::columnWidths()
{
    QFETCH(QString, heading);
    QFETCH(int, width);
    QCOMPARE(TxtExport::colWidth(heading), width);
}

void TestTextExport::textTable()
{
    // left(40) trims the address to 40 characters, which is wider than its 25-character column.
    const QString email = QStringLiteral("forty.characters.long.address@example.org").left(40);
    const QString note = QString(QStringLiteral("0123456789")).repeated(15);
    const QList<pim::_Contact> contacts { contact(QStringLiteral("x|1:2=\u00c9ve\r\nMarie|4:2=#1,1=") + email
                                              + QStringLiteral("|9:1=") + note),
        contact(QStringLiteral("y|1:2=Bo|6:1=2000-01-01,2=#3")) };
    const QByteArray bytes = exportBytes<TxtExport>(m_dir.filePath(QStringLiteral("out.txt")), contacts);
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    // The file has a heading line, two rows, and an empty string after the final LF.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0],
        QStringLiteral("First Name").leftJustified(25) + QStringLiteral("Email:Home").leftJustified(25)
            + QStringLiteral("Date:Birthday").leftJustified(20) + QStringLiteral("Notes").leftJustified(100));
    // A value wider than its column is written whole, not cut, and pushes later cells to the
    // right. The 40-character address is followed by the full 20 spaces of the empty date column,
    // then the 150-character note with no padding.
    QCOMPARE(lines[1],
        QStringLiteral("\u00c9ve  Marie").leftJustified(25) + email + QString(20, QLatin1Char(' ')) + note);
    // Empty cells are blanks of their full width. The 100-space notes cell at the end of the line
    // is kept, not trimmed.
    QCOMPARE(lines[2],
        QStringLiteral("Bo").leftJustified(25) + QString(25, QLatin1Char(' '))
            + QStringLiteral("2000-01-01").leftJustified(20) + QString(100, QLatin1Char(' ')));
    QCOMPARE(lines[3], QString());
}

void TestTextExport::fileErrors()
{
    const QList<pim::_Contact> none;
    // The parent folders do not exist, so init must throw. The test then expects uninit to be
    // callable after that failed init.
    CSVExport writer(m_dir.filePath(QStringLiteral("no/such/dir/out.csv")), none);
    try {
        writer.init();
        QFAIL("no error");
    } catch (const std::runtime_error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(QLatin1String("create file error. ")), e.what());
    }
    writer.uninit();
}

QTEST_GUILESS_MAIN(TestTextExport)
#include "tst_textexport.moc"
