/*
 * Checks CSVImport by writing small CSV files and comparing every contact it returns, in
 * contacttext's compact text, with an expected list. readAll calls initialize and then nextContact
 * while hasNext holds. When the number read differs from total() it appends a "<total n>" item, so
 * a wrong count also fails the comparison. The rows cover the reader's own "Kind:Label" headings,
 * other address books' headings, quoting, blank cells, a byte order mark and UTF-8. Another test
 * has Python's csv module write a file with every such heading, and a last one checks the error
 * for a missing file.
 */
#include "ContactText.h"
#include "common/TestSupport.h"
#include "contacts/formats/CSVImport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QStringList readAll(const QString &path)
{
    CSVImport reader;
    reader.initialize(path);
    QStringList contacts;
    const int total = reader.total();
    while (reader.hasNext())
        contacts << contacttext::contactText(reader.nextContact());
    // E.g. two contacts read against a total of 3 give the list plus "<total 3>".
    if (contacts.size() != total)
        contacts << QStringLiteral("<total %1>").arg(total);
    return contacts;
}

} // namespace

class TestCSVImport : public QObject {
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
    void headingsOfOtherAddressBooks();
    void fileErrors();

private:
    QTemporaryDir m_dir;
};

void TestCSVImport::rows_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("contacts");

    // Own headings give entity types and codes: "Tel:Work Fax" yields a phone with 2=4,
    // "Tel:Other" a phone with no code, and "Addr:Other:Street" an address with no code.
    QTest::newRow("own headings carry label codes")
        << QByteArray(
               "Tel:Work Fax,Date:Anniversary,Rel:Referred by,Url:Home page,Addr:Work:City,Addr:Other:Street,"
               "IM:Skype,Tel:Other\n1,2000-01-01,Bob,u,Paris,1 Main,joe,555\n")
        << QStringList {
               "|3:1=555|3:1=1,2=4|6:1=2000-01-01,2=1|8:1=joe,2=1,5=4|11:1=Bob,2=11|12:1=1 Main,4=1 Main|"
               "12:1=Paris,2=2,7=Paris|13:1=u,2=1"
           };
    // Only the exact spelling "First Name" is recognised; the lowercase and leading-space columns
    // are ignored, so only "c" is read.
    QTest::newRow("headings match exactly")
        << QByteArray("first name, First Name,First Name\na,b,c\n") << QStringList { "c|1:1=c,2=c" };
    // The full name in data1 joins title, given and family name with spaces.
    QTest::newRow("name of other address books")
        << QByteArray("Title,Given Name,Family Name\nDr.,Ann,Lee\n")
        << QStringList { "Dr. Ann Lee|1:1=Dr. Ann Lee,2=Ann,3=Lee,5=Dr." };
    // Street parts join with a space into data4, and data1 puts the street, a line break and then
    // the city.
    QTest::newRow("street parts join, one address")
        << QByteArray("Home Street,Home Street 2,Home City\n1 Main St,Apt 4,Springfield\n")
        << QStringList { "|12:1=1 Main St Apt 4\nSpringfield,2=1,4=1 Main St Apt 4,7=Springfield" };
    // A second column of the same kind, such as "Home Phone 2" or a repeated "Notes", makes a
    // second entity rather than overwriting the first.
    QTest::newRow("a second value makes a second entity")
        << QByteArray(
               "Home Phone,Home Phone 2,E-mail Address,E-mail 1 - Value,Notes,Notes\n1,2,a@x,b@x,n1,n2\n")
        << QStringList { "|3:1=1,2=1|3:1=2,2=1|4:1=a@x,2=1|4:1=b@x,2=1|9:1=n1|9:1=n2" };
    // Repeated own headings fill entities in turn; the first street cell is empty, so the first
    // address has only C1 and the second has S2 and C2.
    QTest::newRow("repeated own headings fill entity by entity")
        << QByteArray(
               "Tel:Mobile,Tel:Mobile,Addr:Home:Street,Addr:Home:Street,Addr:Home:City,Addr:Home:City\n"
               "1,2,,S2,C1,C2\n")
        << QStringList { "|3:1=1,2=2|3:1=2,2=2|12:1=C1,2=1,7=C1|12:1=S2\nC2,2=1,4=S2,7=C2" };
    // Birthday text is kept as written, and a row shorter than the heading line just lacks the
    // last cells.
    QTest::newRow("birthday text kept, short row") << QByteArray("Birthday,Given Name,Notes\n1/2/1980,Al\n")
                                                   << QStringList { "Al|1:1=Al,2=Al|6:1=1/2/1980,2=3" };
    // Blank cells are kept as they are, but a given name of only blanks sets no full name.
    QTest::newRow("blanks kept, blank name is no name")
        << QByteArray("Given Name,Nickname\n  ,  x \n") << QStringList { "|1:2=  |5:1=  x " };
    // The blank line and the row of empty cells still count as contacts with empty text.
    QTest::newRow("blank line and empty cells")
        << QByteArray("Given Name,Notes\n\n,\nA,\n") << QStringList { "", "", "A|1:1=A,2=A" };
    // The UTF-8 byte order mark is dropped, so the first heading still matches.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFGiven Name\nA\n")
                                     << QStringList { "A|1:1=A,2=A" };
    // A quoted note keeps its comma, its doubled quote as one quote, and its CRLF.
    QTest::newRow("quoted note with comma and line break") << QByteArray(
        "Given Name,Notes\r\nA,\"x, \"\"y\"\"\r\nz\"\r\n") << QStringList { "A|1:1=A,2=A|9:1=x, \"y\"\r\nz" };
    QTest::newRow("last line without line feed")
        << QByteArray("Given Name\nA\nB") << QStringList { "A|1:1=A,2=A", "B|1:1=B,2=B" };
    // Each category column becomes its own group entity, and "a;b" is not split.
    QTest::newRow("categories one group each")
        << QByteArray("Category,Categories\na;b,c\n") << QStringList { "|7:2=a;b|7:2=c" };
    QTest::newRow("heading only") << QByteArray("Given Name\n") << QStringList();
    QTest::newRow("empty file") << QByteArray() << QStringList();
    QTest::newRow("non-ASCII") << QByteArray("Given Name\nJ\xc3\xbcrgen\n")
                               << QStringList { QString::fromUtf8(
                                      "J\xc3\xbcrgen|1:1=J\xc3\xbcrgen,2=J\xc3\xbcrgen") };
}

void TestCSVImport::rows()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, contacts);
    const QString path = m_dir.filePath(QStringLiteral("rows.csv"));
    testsupport::writeFile(path, file);
    QCOMPARE(readAll(path), contacts);
}

// Every heading of other address books, each alone in a row of a file that Python's csv module
// writes (quoting what it must, no line feed after the last row).
void TestCSVImport::headingsOfOtherAddressBooks()
{
    // Each other address book's heading paired with the entity text its value "x" must give.
    // Postal-code rows carry no data1, while the other address rows do.
    const QList<QPair<QString, QString>> expected {
        { "Title", "1:5=x" },
        { "Name Prefix", "1:5=x" },
        { "Given Name", "1:2=x" },
        { "Additional Name", "1:4=x" },
        { "Family Name", "1:3=x" },
        { "Name Suffix", "1:6=x" },
        { "Primary Phone", "3:1=x,2=12" },
        { "Home Phone", "3:1=x,2=1" },
        { "Home Phone 2", "3:1=x,2=1" },
        { "Mobile Phone", "3:1=x,2=2" },
        { "Pager", "3:1=x,2=6" },
        { "Company Main Phone", "3:1=x,2=10" },
        { "Business Phone", "3:1=x,2=3" },
        { "Business Phone 2", "3:1=x,2=17" },
        { "Business Fax", "3:1=x,2=4" },
        { "Assistant's Phone", "3:1=x,2=19" },
        { "Other Phone", "3:1=x" },
        { "Other Fax", "3:1=x,2=13" },
        { "Home Fax", "3:1=x,2=5" },
        { "Callback", "3:1=x,2=8" },
        { "Car Phone", "3:1=x,2=9" },
        { "ISDN", "3:1=x,2=11" },
        { "Radio Phone", "3:1=x,2=14" },
        { "TTY/TDD Phone", "3:1=x,2=16" },
        { "Telex", "3:1=x,2=15" },
        { "E-mail Address", "4:1=x,2=1" },
        { "E-mail 1 - Value", "4:1=x,2=1" },
        { "E-mail 2 Address", "4:1=x,2=2" },
        { "E-mail 3 Address", "4:1=x" },
        { "Birthday", "6:1=x,2=3" },
        { "Anniversary", "6:1=x,2=1" },
        { "Categories", "7:2=x" },
        { "Spouse", "11:1=x,2=14" },
        { "Children", "11:1=x,2=3" },
        { "Manager's Name", "11:1=x,2=7" },
        { "Assistant's Name", "11:1=x,2=1" },
        { "Referred By", "11:1=x,2=11" },
        { "Home Street", "12:1=x,2=1,4=x" },
        { "Home Street 2", "12:1=x,2=1,4=x" },
        { "Home Street 3", "12:1=x,2=1,4=x" },
        { "Business Street", "12:1=x,2=2,4=x" },
        { "Business Street 2", "12:1=x,2=2,4=x" },
        { "Business Street 3", "12:1=x,2=2,4=x" },
        { "Other Street", "12:1=x,4=x" },
        { "Other Street 2", "12:1=x,4=x" },
        { "Other Street 3", "12:1=x,4=x" },
        { "Home City", "12:1=x,2=1,7=x" },
        { "Business City", "12:1=x,2=2,7=x" },
        { "Other City", "12:1=x,7=x" },
        { "Home State", "12:1=x,2=1,8=x" },
        { "Business State", "12:1=x,2=2,8=x" },
        { "Other State", "12:1=x,8=x" },
        { "Home Postal Code", "12:2=1,9=x" },
        { "Business Postal Code", "12:2=2,9=x" },
        { "Other Postal Code", "12:9=x" },
        { "Home Country", "12:1=x,2=1,10=x" },
        { "Business Country", "12:1=x,2=2,10=x" },
        { "Other Country", "12:1=x,10=x" },
        { "Web Page", "13:1=x,2=1" },
    };
    // Keeps the list and the reader's expected total of 59 in step.
    QCOMPARE(expected.size(), 59);
    QStringList headings;
    for (const auto &row : expected)
        headings << row.first;
    const QString path = m_dir.filePath(QStringLiteral("others.csv"));
    // The script writes row j with "x" only in column j, quoting as the csv module decides, and
    // writes the last row without a line terminator.
    const QString script = QStringLiteral(
        "import csv, sys\n"
        "headings = sys.argv[2].split('|')\n"
        "with open(sys.argv[1], 'w', newline='', encoding='utf-8') as f:\n"
        "    w = csv.writer(f, lineterminator='\\r\\n')\n"
        "    w.writerow(headings)\n"
        "    rows = [['x' if i == j else '' for i in range(len(headings))] for j in range(len(headings))]\n"
        "    for r in rows[:-1]: w.writerow(r)\n"
        "    f.write(','.join(rows[-1]))\n");
    QProcess python;
    // Headings travel as one argument joined by "|", which none of them contains.
    python.start(testsupport::python(), { QStringLiteral("-c"), script, path, headings.join('|') });
    QVERIFY(python.waitForFinished(testsupport::kPatienceMs));
    QCOMPARE(python.exitCode(), 0);

    CSVImport reader;
    reader.initialize(path);
    QCOMPARE(reader.total(), 59);
    for (const auto &row : expected) {
        QVERIFY(reader.hasNext());
        const pim::_Contact c = reader.nextContact();
        QString text = contacttext::contactText(c);
        // The name's derived full name aside: the rows of name parts are about the part.
        if (c.entities.contains(pim::ENTITY_NAME))
            text = QStringLiteral("|") + contacttext::entityText(1, [&] {
                pim::Entity e = c.entities[1][0];
                e.values.remove(QStringLiteral("data1"));
                return e;
            }());
        QCOMPARE(text, QStringLiteral("|") + row.second);
    }
}

void TestCSVImport::fileErrors()
{
    CSVImport reader;
    // A missing file makes initialize throw std::runtime_error with the system's message.
    try {
        reader.initialize(m_dir.filePath(QStringLiteral("none.csv")));
        QFAIL("no error");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("No such file or directory"));
    }
    // After the failed initialize the reader reports no rows and no contacts.
    QCOMPARE(reader.total(), 0);
    QVERIFY(!reader.hasNext());
}

QTEST_GUILESS_MAIN(TestCSVImport)
#include "tst_csvimport.moc"
