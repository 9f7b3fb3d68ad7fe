/*
 * Checks ItemModelContacts (row order, cells, roles, headers, photo icons), the contactlines
 * formatters that turn one entity into a display line, and ContactDisplayer, which lays out a
 * contact's sections and saves its photo on a click. Contacts come from contacttext specs, and
 * photos from bytes that imageBytes encodes. MessageBoxSeam and FileDialogSeam stand in for real
 * dialogs: they record what would have been shown or asked and hand back preset answers and file
 * names, and init clears both before every test. StagedFileSeam forces write errors so failed
 * saves can be checked on disk.
 */
#include "ContactText.h"
#include "common/TestSupport.h"
#include "contacts/ContactLines.h"
#include "contacts/workspace/ContactDisplayer.h"
#include "contacts/workspace/ItemModelContacts.h"
#include "foundation/StagedFile.h"
#include "resources/Resources.h"
#include "shell/FileDialog.h"
#include "shell/Tips.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest>
#include <cerrno>
#include <sys/stat.h>

using namespace testsupport;
using contacttext::contact;
using contacttext::entity;

namespace {

// Encodes a solid-filled image in the given format; the default 40x20 size is what makes the icon
// test expect a height of 9 after scaling to width 18.
QByteArray imageBytes(const char *format, QSize size = QSize(40, 20))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Stores the bytes under "data15" of a single photo entity, which is where the model and the view
// read the photo from.
pim::_Contact withPhoto(const QString &name, const QByteArray &bytes)
{
    pim::_Contact c = contact(name);
    pim::Entity photo;
    photo.values.insert(QStringLiteral("data15"), bytes);
    c.entities[pim::ENTITY_PHOTO] << photo;
    return c;
}

QStringList rowNames(const ItemModelContacts &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.index(row, 0).data().toString();
    return names;
}

// The texts of the view's labels, top to bottom, with their text formats.
QStringList shownLines(const ContactDisplayer &view, QList<Qt::TextFormat> *formats = nullptr)
{
    QStringList lines;
    for (QLabel *label : view.content()->findChildren<QLabel *>()) {
        if (label->accessibleName() == QLatin1String("imgPhoto"))
            continue;
        lines << label->text();
        if (formats)
            *formats << label->textFormat();
    }
    return lines;
}

// Uses the system locale's short format, so date expectations follow the machine running the
// tests.
QString shortDate(int y, int m, int d)
{
    return QLocale::system().toString(QDate(y, m, d), QLocale::ShortFormat);
}

} // namespace

class TestContactsView : public QObject {
    Q_OBJECT

    TemporaryHome home;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        tr_initResources();
        MessageBoxSeam::enable();
        FileDialogSeam::enable();
    }

    void init()
    {
        MessageBoxSeam::clear();
        FileDialogSeam::clear();
    }

    // Loads, inserts and reloads under the model tester; rows sort by UTF-16 units, an inserted row
    // goes last and leaves the loaded list alone.
    void modelRows()
    {
        ItemModelContacts model;
        // The tester checks the model's invariants after every change and fails the test through
        // QtTest.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        // Sorting compares UTF-16 units, so uppercase comes first: 'A' (0x41) and 'B' (0x42) sort
        // before 'a' (0x61), giving Alice, Bob, alice, bob.
        model.loadContacts({ contact("bob"), contact("Alice"), contact("alice"), contact("Bob") });
        QCOMPARE(resets.count(), 1);
        QCOMPARE(rowNames(model), QStringList({ "Alice", "Bob", "alice", "bob" }));
        QCOMPARE(model.columnCount(), 4);
        // The list is flat: no index has a valid parent and no row has children.
        QVERIFY(!model.parent(model.index(1, 2)).isValid());
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);

        // Although "Aaron" would sort first, the inserted row is appended at row 4 and
        // loadedContacts keeps only the four loaded contacts.
        auto *node = model.insertContact(contact("Aaron"));
        QCOMPARE(model.indexOfItemNode(node).row(), 4);
        QCOMPARE(model.loadedContacts.size(), 4);
        QCOMPARE(static_cast<ItemModelContacts::_ContactsItemNode *>(model.index(4, 0).internalPointer())
                     ->contact.fullName,
            QStringLiteral("Aaron"));

        // A reload drops the inserted row too, and 'Z' (0x5A) sorts before 'a' (0x61).
        model.loadContacts({ contact("Zoe"), contact("adam") });
        QCOMPARE(rowNames(model), QStringList({ "Zoe", "adam" }));
        model.loadContacts({});
        QCOMPARE(model.rowCount(), 0);
    }

    void cells_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QStringList>("columns"); // display text of the four columns
        // The columns are name, phone, e-mail and address; empty strings mean an empty cell.
        QTest::newRow("a mobile among others wins")
            << "A|3:1=111,2=#1|3:1=222,2=#2|3:1=333,2=#2" << QStringList { "A", "222", "", "" };
        QTest::newRow("no mobile: the first phone")
            << "B|3:1=444,2=#3|3:1=555,2=#1" << QStringList { "B", "444", "", "" };
        QTest::newRow("phone without a type code") << "C|3:1=777" << QStringList { "C", "777", "", "" };
        QTest::newRow("first e-mail and address")
            << "D|4:1=d@x.org,2=#1|4:1=e@x.org|12:1=1 Main St\nSpringfield,2=#1|12:1=Second"
            << QStringList { "D", "", "d@x.org", "1 Main St\nSpringfield" };
        QTest::newRow("company without a name shows the company")
            << "|10:1=Acme Ltd,2=#1|10:1=Other Co" << QStringList { "Acme Ltd", "", "", "" };
        QTest::newRow("nameless, no company") << "|3:1=999" << QStringList { "", "999", "", "" };
        // Markup in values must show as typed, not be rendered.
        QTest::newRow("markup stays text")
            << "<b>x</b> & <img src=http://a/>|4:1=<i>m</i>"
            << QStringList { "<b>x</b> & <img src=http://a/>", "", "<i>m</i>", "" };
    }

    // Display and tool tip per column; empty cells have neither; tool tips show markup as typed.
    void cells()
    {
        QFETCH(QString, spec);
        QFETCH(QStringList, columns);
        pim::_Contact c = contact(spec);
        // An e-mail list that exists but is empty counts as none.
        c.entities[pim::ENTITY_EMAIL];
        ItemModelContacts model;
        model.loadContacts({ c });
        for (int column = 0; column < 4; ++column) {
            const QModelIndex index = model.index(0, column);
            QCOMPARE(index.data(Qt::DisplayRole).toString(), columns.at(column));
            const QVariant tip = index.data(Qt::ToolTipRole);
            // A cell has a tool tip only if it shows text; the tip is parsed as HTML, and getting
            // the plain text back shows that markup in it is escaped.
            QCOMPARE(tip.isValid(), !columns.at(column).isEmpty());
            if (tip.isValid()) {
                QTextDocument doc;
                doc.setHtml(tip.toString());
                QCOMPARE(doc.toPlainText(), columns.at(column));
            }
            // Only the name column has an icon; no cell has edit data, and every row asks for a
            // height of 25.
            QCOMPARE(index.data(Qt::DecorationRole).isValid(), column == 0);
            QCOMPARE(index.data(Qt::EditRole).isValid(), false);
            QCOMPARE(index.data(Qt::SizeHintRole).toSize(), QSize(0, 25));
        }
        QVERIFY(model.loadedContacts.first().fullName == c.fullName);
    }

    void rolesAndHeaders()
    {
        ItemModelContacts model;
        model.loadContacts({ contact("a"), contact("b"), contact("c"), contact("d") });
        // Rows alternate backgrounds: even rows get the light grey 250, odd rows white, so row 0
        // is grey.
        for (int row = 0; row < 4; ++row)
            QCOMPARE(model.index(row, 3).data(Qt::BackgroundRole).value<QBrush>(),
                QBrush(row % 2 ? QColor(255, 255, 255) : QColor(250, 250, 250), Qt::SolidPattern));
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
        QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Address"));
        // An out-of-range column, the vertical header and any role but display all give no header
        // data.
        QVERIFY(!model.headerData(4, Qt::Horizontal).isValid());
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        QVERIFY(!model.flags(model.index(0, 0)).testFlag(Qt::ItemIsEditable));
    }

    void photoIcon_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("hasPhoto");
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("jpeg") << imageBytes("JPEG") << true << false;
        QTest::newRow("png") << imageBytes("PNG") << true << false;
        // Bytes that are neither JPEG nor PNG, and empty bytes, fall back to the placeholder even
        // though a photo entity exists.
        QTest::newRow("neither") << QByteArray("GIF89a not really") << true << true;
        QTest::newRow("empty bytes") << QByteArray() << true << true;
        QTest::newRow("no photo entity") << QByteArray() << false << true;
    }

    // 18 pixels wide; the placeholder when nothing decodes.
    void photoIcon()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, hasPhoto);
        QFETCH(bool, placeholder);
        ItemModelContacts model;
        model.loadContacts({ hasPhoto ? withPhoto("P", bytes) : contact("P") });
        const QPixmap icon = model.index(0, 0).data(Qt::DecorationRole).value<QPixmap>();
        // The icon is 18 pixels wide in every row, and the placeholder is compared with the
        // resource image scaled the same way.
        QCOMPARE(icon.width(), 18);
        const QImage expected = QPixmap(QStringLiteral(":res/empty_contact.png"))
                                    .scaledToWidth(18, Qt::FastTransformation)
                                    .toImage();
        QCOMPARE(icon.toImage() == expected, placeholder);
        if (!placeholder)
            QCOMPARE(icon.height(), 9);
    }

    void formatters_data()
    {
        QTest::addColumn<QString>("formatter");
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QString>("expected");
        // Each row names a formatter, the entity spec it gets and the "label:value" line it must
        // return.
        QTest::newRow("phone mobile") << "phone"
                                      << "3:1=555-0100,2=#2"
                                      << "Mobile:555-0100";
        QTest::newRow("phone custom label wins") << "phone"
                                                 << "3:1=1,2=#2,3=Boat"
                                                 << "Boat:1";
        // A type code the formatter has no name for gives an empty label, hence ":42".
        QTest::newRow("phone code outside the map") << "phone"
                                                    << "3:1=42,2=#7"
                                                    << ":42";
        QTest::newRow("phone markup kept") << "phone"
                                           << "3:1=<b>1</b>,3=<i>x"
                                           << "<i>x:<b>1</b>";
        // These rows check that placeholders such as %1, %2 and %3 inside values or labels come
        // out literally and are not filled in.
        QTest::newRow("value holding %1") << "email"
                                          << "4:1=%1@x,2=#2"
                                          << "Work:%1@x";
        QTest::newRow("label holding %2") << "phone"
                                          << "3:1=555-0100,3=Line %2"
                                          << "Line %2:555-0100";
        QTest::newRow("im name holding %3") << "im"
                                            << "8:1=user%3x,2=#1,5=#4"
                                            << "Home:user%3x(Skype)";
        QTest::newRow("address label holding %2") << "addr"
                                                  << "12:3=Lab %2,4=1 Main St"
                                                  << "<b>Lab %2</b><br/>1 Main St";
        QTest::newRow("email no code") << "email"
                                       << "4:1=a@b"
                                       << "Other:a@b";
        QTest::newRow("relation") << "rel"
                                  << "11:1=Sam,2=#14"
                                  << "Spouse:Sam";
        QTest::newRow("url") << "url"
                             << "13:1=http://x,2=#6"
                             << "FTP:http://x";
        QTest::newRow("birthday") << "event"
                                  << "6:1=1990-05-17,2=#3"
                                  << "Birthday:" + shortDate(1990, 5, 17);
        QTest::newRow("date-time") << "event"
                                   << "6:1=2001-02-03T00:00:00,2=#1"
                                   << "Anniversary:" + shortDate(2001, 2, 3);
        // The year 1604 is shown as day and month only; the 2001 date only serves to format that
        // day and month.
        QTest::newRow("birthday without a year")
            << "event"
            << "6:1=1604-04-12T00:00:00,2=#3"
            << "Birthday:" + QLocale::system().toString(QDate(2001, 4, 12), QStringLiteral("d MMMM"));
        // Text that does not parse as a date leaves the value empty after the label.
        QTest::newRow("no date") << "event"
                                 << "6:1=next spring,2=#3"
                                 << "Birthday:";
        QTest::newRow("im") << "im"
                            << "8:1=bob,2=#2,5=#4"
                            << "Work:bob(Skype)";
        QTest::newRow("im custom protocol and label") << "im"
                                                      << "8:1=al,2=#1,3=Games,5=#4,6=Tox"
                                                      << "Games:al(Tox)";
        QTest::newRow("org full") << "org"
                                  << "10:1=Acme,2=#1,4=CEO"
                                  << "Work:CEO Acme";
        QTest::newRow("org department only") << "org"
                                             << "10:5=Sales"
                                             << "Other:Sales";
        // Address lines: the bold label, the street, then "city, region postal code", then the
        // country, joined by <br/>.
        QTest::newRow("address") << "addr"
                                 << "12:2=#1,4=1 Main St,7=Springfield,8=IL,9=627,10=USA"
                                 << "<b>Home</b><br/>1 Main St<br/>Springfield, IL 627<br/>USA";
        // Address output is rich text, so each part is HTML-escaped, unlike the other formatters,
        // which return markup as typed.
        QTest::newRow("address escaped")
            << "addr"
            << "12:3=<Lab>,4=A & B <b>\"q\"</b>"
            << "<b>&lt;Lab&gt;</b><br/>A &amp; B &lt;b&gt;&quot;q&quot;&lt;/b&gt;";
        // A postal code with no city or region produces no address line.
        QTest::newRow("address postal code alone") << "addr"
                                                   << "12:2=#2,9=12345"
                                                   << "<b>Work</b><br/>";
        QTest::newRow("notes") << "notes"
                               << "9:1=line one\nline two <b>"
                               << "line one\nline two <b>";
    }

    void formatters()
    {
        QFETCH(QString, formatter);
        QFETCH(QString, spec);
        QFETCH(QString, expected);
        // Maps each row's formatter name to the contactlines function under test.
        const QMap<QString, QString (*)(const pim::Entity &)> functions { { "phone", &contactlines::phone },
            { "email", &contactlines::email }, { "event", &contactlines::event }, { "im", &contactlines::im },
            { "org", &contactlines::organization }, { "rel", &contactlines::relation },
            { "addr", &contactlines::address }, { "url", &contactlines::web },
            { "notes", &contactlines::notes } };
        QCOMPARE(functions.value(formatter)(entity(spec)), expected);
    }

    void nameText_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name alone") << "Ann Lee|10:2=#1"
                                    << "Ann Lee";
        // Only the first nickname is shown, in quotes; a title and department make one "title -
        // department" line, followed by the company.
        QTest::newRow("nickname and full org") << "Ann Lee|5:1=Annie|5:1=Second|10:1=Acme,4=CEO,5=Board"
                                               << "Ann Lee\n\"Annie\"\nCEO - Board\nAcme";
        // A department without a title is appended to the name line after " - ".
        QTest::newRow("department without title") << "Ann Lee|10:5=Sales"
                                                  << "Ann Lee - Sales";
        // With no name, the first line is empty and the company follows on the next.
        QTest::newRow("company without name") << "|10:1=Corner Bakery"
                                              << "\nCorner Bakery";
    }

    void nameText()
    {
        QFETCH(QString, spec);
        QFETCH(QString, expected);
        QCOMPARE(ContactDisplayer::nameText(contact(spec)), expected);
    }

    // Sections in order with their lines; one organization only in the name, markup as typed.
    void sections()
    {
        ContactDisplayer view;
        view.resize(400, 600);
        QList<Qt::TextFormat> formats;
        // The first organization goes into the name text, so the Organization section lists only
        // the other two, each as title then company.
        pim::_Contact c = contact(
            "<img src=\"file:///etc/x.png\"> & Co|3:1=<b>1</b>,2=#2|"
            "10:1=Acme|10:1=Beta,4=Boss|10:1=Gamma|12:4=Main & Co,2=#1|9:1=<u>note</u>|7:1=#1,2=Friends");
        view.showContact(&c);
        QCOMPARE(shownLines(view, &formats),
            QStringList({ "<img src=\"file:///etc/x.png\"> & Co\nAcme", "Phone:", "Mobile:<b>1</b>",
                "Organization:", "Other:Boss Beta", "Other:Gamma",
                "Address:", "<b>Home</b><br/>Main &amp; Co", "Notes:", "<u>note</u>" }));
        // Only the address line (index 7) is rich text; every other label is plain, so markup in
        // names, phones and notes shows as typed.
        for (int i = 0; i < formats.size(); ++i)
            QCOMPARE(formats.at(i), i == 7 ? Qt::RichText : Qt::PlainText);

        // The view keeps its own copy: the caller's contact may go.
        {
            pim::_Contact temporary = contact("Short Lived|3:1=5");
            view.showContact(&temporary);
        }
        QCOMPARE(view.shownContact().fullName, QStringLiteral("Short Lived"));
        // clear removes every line; showing again rebuilds the sections from scratch.
        view.clear();
        QVERIFY(shownLines(view).isEmpty());
        c = contact("Again|13:1=http://x,2=#1");
        view.showContact(&c);
        QCOMPARE(shownLines(view), QStringList({ "Again", "Website:", "Home page:http://x" }));
    }

    void savePhoto_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("clickable");
        QTest::newRow("png") << imageBytes("PNG") << true;
        QTest::newRow("jpeg") << imageBytes("JPEG") << true;
        QTest::newRow("undecodable") << QByteArray("not an image") << false;
    }

    // The left button saves the bytes as stored; the right one does nothing; undecodable bytes
    // give the placeholder and no click. A save that fails (a missing folder, a full disk, a pipe
    // chosen as the name, as a device would be) is reported and leaves what stood at the chosen
    // name as it was, and the next proposal stays in the folder of the last photo saved.
    void savePhoto()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, clickable);
        ContactDisplayer view;
        // The slash in the name becomes an underscore in the proposed file name.
        pim::_Contact c = withPhoto("Pat/Doe", bytes);
        view.showContact(&c);
        QLabel *photo = nullptr;
        for (QLabel *label : view.content()->findChildren<QLabel *>())
            if (label->accessibleName() == QLatin1String("imgPhoto"))
                photo = label;
        QVERIFY(photo);
        // Only a photo that decodes gets the pointing-hand cursor and reacts to clicks.
        QCOMPARE(photo->cursor().shape() == Qt::PointingHandCursor, clickable);

        const QString target = home.path() + QStringLiteral("/saved.png");
        FileDialogSeam::setNextFileName(target);
        // A right click asks for no file name.
        QTest::mouseClick(photo, Qt::RightButton);
        QCOMPARE(FileDialogSeam::takeRequests().size(), 0);
        QTest::mouseClick(photo, Qt::LeftButton);
        const QList<FileDialogSeam::Request> asked = FileDialogSeam::takeRequests();
        if (!clickable) {
            QVERIFY(asked.isEmpty());
            return;
        }
        QCOMPARE(asked.size(), 1);
        // The proposal lies in the home folder with a .jpg name, whatever the format of the bytes.
        const QString proposed = home.path() + QStringLiteral("/Pat_Doe.jpg");
        QCOMPARE(asked.first().dir, proposed);
        // The saved file holds exactly the stored bytes, even for JPEG data saved under a .png
        // name.
        QCOMPARE(readFile(target), bytes);

        // An empty file name is a cancelled dialog: nothing is saved and no box appears.
        FileDialogSeam::setNextFileName(QString());
        QTest::mouseClick(photo, Qt::LeftButton);
        QVERIFY(MessageBoxSeam::takeShown().isEmpty());

        // A folder that does not exist makes the save fail with one box.
        FileDialogSeam::setNextFileName(home.path() + QStringLiteral("/missing/folder/x.png"));
        QTest::mouseClick(photo, Qt::LeftButton);
        QCOMPARE(MessageBoxSeam::takeShown().size(), 1);

        QTemporaryDir full(home.path() + QStringLiteral("/full-XXXXXX"));
        QTemporaryDir special(home.path() + QStringLiteral("/special-XXXXXX"));
        QVERIFY(full.isValid() && special.isValid());
        const QString earlier = full.filePath(QStringLiteral("earlier.jpg"));
        const QByteArray earlierBytes = imageBytes("PNG", QSize(7, 3));
        writeFile(earlier, earlierBytes);
        const QString pipe = special.filePath(QStringLiteral("photo.jpg"));
        // A named pipe at the target stands for a name that cannot be written like a regular file.
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        {
            // Forces the next staged write to fail with ENOSPC; the scope guard clears it after
            // the click so later saves write normally.
            StagedFileSeam::setWriteError(ENOSPC);
            const auto diskBack = qScopeGuard([] { StagedFileSeam::setWriteError(0); });
            FileDialogSeam::setNextFileName(earlier);
            QTest::mouseClick(photo, Qt::LeftButton);
        }
        QList<MessageBoxSeam::Box> shown = MessageBoxSeam::takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().icon, QMessageBox::Warning);
        QVERIFY2(
            shown.first().text.contains(QStringLiteral("The disk is full.")), qPrintable(shown.first().text));
        // The failed save left the earlier file's bytes untouched and no extra entry, hidden ones
        // included, in its folder.
        QCOMPARE(readFile(earlier), earlierBytes);
        QCOMPARE(QDir(full.path())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("earlier.jpg") });

        FileDialogSeam::setNextFileName(pipe);
        QTest::mouseClick(photo, Qt::LeftButton);
        shown = MessageBoxSeam::takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().icon, QMessageBox::Warning);
        struct stat st { };
        // lstat does not follow links, so this checks that the name is still the pipe itself and
        // was not replaced.
        QVERIFY(::lstat(QFile::encodeName(pipe).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        QCOMPARE(QDir(special.path())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("photo.jpg") });

        // Drains old requests; because the two saves just made failed, the next proposal is still
        // in the home folder where the last successful save went.
        FileDialogSeam::takeRequests();
        FileDialogSeam::setNextFileName(QString());
        QTest::mouseClick(photo, Qt::LeftButton);
        QCOMPARE(FileDialogSeam::takeRequests().value(0).dir, proposed);
    }
};

QTEST_MAIN(TestContactsView)
#include "tst_contactsview.moc"
