/*
 * Tests the contacts page form against a local archive seeded once in initTestCase and against
 * device nodes that each test hangs under a shared root. Each test builds a page from a tree node
 * and drives it through its selection model, keyword edit and search slot. It then checks the
 * count label, the name label in the contact view, the message boxes recorded by MessageBoxSeam,
 * and the page's actions. initTestCase must run first: it loads the English translation the
 * expected texts depend on and turns on box recording. init and cleanup reset the recorded boxes
 * and the devices between tests.
 */
#include "ContactText.h"
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "contacts/ContactsArea.h"
#include "contacts/LocalContactsDb.h"
#include "contacts/workspace/ContactDisplayer.h"
#include "contacts/workspace/ContactsMainForm.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/Tips.h"

#include <QLabel>
#include <QLineEdit>
#include <QTranslator>
#include <QtTest>
#include <memory>

using namespace testsupport;

namespace {

// Opens the archive at path with a LocalDbCombineRule and writes each spec parsed by
// contacttext::contact: first its base record, then every entity under its kind key, all between
// beginEdit and endEdit(true). It adds to an archive that already exists, which listAndView relies
// on to add a sixth contact.
void store(const QString &path, const QStringList &specs)
{
    LocalContactsDb archive(path, QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
    archive.beginEdit();
    for (const QString &spec : specs) {
        pim::_Contact c = contacttext::contact(spec);
        archive.insertContactBase(c);
        for (auto it = c.entities.begin(); it != c.entities.end(); ++it)
            for (pim::Entity &e : it.value())
                archive.insertEntity(c.id, it.key(), e);
    }
    archive.endEdit(true);
}

// Collects the texts of the boxes handed back by MessageBoxSeam::takeShown, in order. Tests count
// on each call seeing only the boxes shown since the previous take, as unreadableArchive's second
// check shows.
QStringList boxTexts()
{
    QStringList texts;
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
        texts << box.text;
    return texts;
}

// An empty result stands both for a missing "lbName" label and for an empty one; tests use it to
// mean that no contact is shown.
QString nameLine(ContactsMainForm &page)
{
    QLabel *name = page.contactView()->content()->findChild<QLabel *>(QStringLiteral("lbName"));
    return name ? name->text() : QString();
}

// Prefixes "(off) " to each disabled action, so one list comparison checks both the label and the
// enabled state.
QStringList actionTexts(const QList<QAction *> &actions)
{
    QStringList texts;
    for (QAction *action : actions)
        texts << (action->isEnabled() ? QString() : QStringLiteral("(off) ")) + action->text();
    return texts;
}

} // namespace

// Fields shared by all tests: a temporary home, the installed translator, a device tree root, the
// node of the seeded "Work" archive and that archive's folder.
class TestContactsPage : public QObject {
    Q_OBJECT

    TemporaryHome home;
    QTranslator translator;
    // Pages receive this root. addDevice adds nodes to it and cleanup deletes them, so every test
    // starts with no devices.
    _RootDeviceItemNode root { QStringLiteral("Devices") };
    std::unique_ptr<_LocalDbItemNode> localDb;
    // Also used as the virtual folder of the "own" device in entries, so that page lists the same
    // five contacts.
    QString dbFolder;

    // The udid doubles as the device name. entries passes an empty folder for a connected device
    // and a path for a device folder. The node lives in root.children until cleanup frees it.
    _IOSDeviceItemNode *addDevice(const QString &udid, const QString &folder = QString())
    {
        auto device = QSharedPointer<IOSDevice>::create();
        device->udid = udid;
        device->deviceName = udid;
        device->virtualFolder = folder;
        auto *node = new _IOSDeviceItemNode(device, udid, udid, &root);
        root.children << node;
        return node;
    }

private slots:
    // The translator must be installed and the seam enabled before any page exists, because
    // expected strings such as "Total:5" are English and boxes must be recorded rather than shown.
    void initTestCase()
    {
        QVERIFY(home.isValid());
        tr_initResources();
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&translator);
        MessageBoxSeam::enable();
        dbFolder = g_localDbDir().filePath(QStringLiteral("Work"));
        QDir().mkpath(dbFolder);
        // Five contacts, one of which has an empty name part and only a company; the list shows
        // that company as its name. Ann's birthday field backs the search row checking that
        // birthdays are not searched.
        store(QDir(dbFolder).filePath(QStringLiteral("contacts.db")),
            { "Zed Quinn|1:2=Zed,3=Quinn|3:1=555 0199,2=#2|10:1=Acme,4=Chief Baker,5=Ovens",
                "Ann Lee|1:2=Ann,3=Lee|3:1=555 0101,2=#1|4:1=ann@example.org|6:1=1980-02-03,2=#3",
                "Bob Stone|1:2=Bob,3=Stone|9:1=plays the tuba|12:1=1 Main St\nSpringfield,4=1 Main "
                "St,7=Springfield,2=#1",
                "|10:1=Corner Bakery,2=#1", "Émile Ørsted|1:2=Émile,3=Ørsted|8:1=emile,5=#4" });
        // Created after seeding, so the node sees the finished archive.
        localDb.reset(new _LocalDbItemNode(QDir(dbFolder), _LocalDbStat(), nullptr));
    }

    // Drops boxes left over from an earlier test so they cannot reach this test's checks.
    void init() { MessageBoxSeam::clear(); }

    void cleanup()
    {
        qDeleteAll(root.children);
        root.children.clear();
    }

    // The list, its count and the view of the chosen row; a reload clears the view and refills.
    void listAndView()
    {
        ContactsMainForm page(localDb.get(), &root);
        QVERIFY(boxTexts().isEmpty());
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:5"));
        QStringList names;
        for (int row = 0; row < page.itemModel()->rowCount(); ++row)
            names << page.itemModel()->index(row, 0).data().toString();
        QCOMPARE(
            names, QStringList({ "Corner Bakery", "Ann Lee", "Bob Stone", "Zed Quinn", "Émile Ørsted" }));

        MyTreeView *view = page.view();
        view->selectionModel()->select(
            page.itemModel()->index(3, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Row 3 is Zed Quinn. The label puts the name, then "title - department", then the company
        // on separate lines.
        QCOMPARE(nameLine(page), QStringLiteral("Zed Quinn\nChief Baker - Ovens\nAcme"));
        // Two more rows at once: the first of them is shown.
        QItemSelection more(page.itemModel()->index(1, 0), page.itemModel()->index(2, 3));
        view->selectionModel()->select(more, QItemSelectionModel::Select);
        QCOMPARE(nameLine(page), QStringLiteral("Ann Lee"));
        QCOMPARE(page.getSelections().size(), 3);
        // Deselecting one of several clears the view.
        view->selectionModel()->select(
            page.itemModel()->index(2, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        QCOMPARE(nameLine(page), QString());
        // Selecting a row that was selected already selects nothing new: the view stays empty.
        view->selectionModel()->select(
            page.itemModel()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCOMPARE(nameLine(page), QString());
        // Clearing first makes the next select a real change, so Ann is shown again.
        view->clearSelection();
        view->selectionModel()->select(
            page.itemModel()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCOMPARE(nameLine(page), QStringLiteral("Ann Lee"));
        // Adds Aaron Ames to the same archive. The reload empties the view, and by the listed
        // order Aaron sorts into row 1, just after the company-only card.
        store(QDir(dbFolder).filePath(QStringLiteral("contacts.db")), { "Aaron Ames|1:2=Aaron,3=Ames" });
        page.loadContacts();
        QCOMPARE(nameLine(page), QString());
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:6"));
        view->selectionModel()->select(
            page.itemModel()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCOMPARE(nameLine(page), QStringLiteral("Aaron Ames"));
        QCOMPARE(page.getSelections().first().fullName, QStringLiteral("Aaron Ames"));
        // Removes Aaron again so later tests, which expect Total:5, see only the seeded contacts.
        LocalContactsDb(QDir(dbFolder).filePath(QStringLiteral("contacts.db")),
            QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule))
            .removeContact(page.getSelections().first().id);
    }

    // found is the row expected to be current after the search. Example: "a" with current row 0
    // lands on row 1. Row 0 ("Corner Bakery") also contains "a", but the search starts after the
    // current row. "ann" from row 4 wraps past the end to row 1.
    void search_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<int>("current"); // -1: no current row
        QTest::addColumn<int>("found"); // -1: a message
        // Rows: 0 Corner Bakery, 1 Ann Lee, 2 Bob Stone, 3 Zed Quinn, 4 Émile Ørsted.
        QTest::newRow("name, no current row") << "lee" << -1 << 1;
        QTest::newRow("wraps after the last row") << "ann" << 4 << 1;
        QTest::newRow("only the current row matches") << "bob" << 2 << 2;
        QTest::newRow("next match after the current") << "a" << 0 << 1;
        QTest::newRow("job title") << "chief" << -1 << 3;
        QTest::newRow("department") << "OVENS" << -1 << 3;
        QTest::newRow("company of a nameless card") << "corner" << 3 << 0;
        QTest::newRow("phone") << "0101" << -1 << 1;
        QTest::newRow("address") << "springfield" << -1 << 2;
        QTest::newRow("note") << "tuba" << -1 << 2;
        QTest::newRow("im") << "emile" << -1 << 4;
        QTest::newRow("non-ASCII, any case") << "ØRSTED" << -1 << 4;
        QTest::newRow("birthday is not searched") << "1980" << -1 << -1;
        // Surrounding spaces and HTML tags check that the message quotes the trimmed, escaped
        // keyword and that current row 1 is kept.
        QTest::newRow("no match") << "  <b>xyz</b>  " << 1 << -1;
    }

    void search()
    {
        QFETCH(QString, keyword);
        QFETCH(int, current);
        QFETCH(int, found);
        ContactsMainForm page(localDb.get(), &root);
        // With -1 no index is set, and currentIndex().row() of the invalid index is -1, which
        // matches the -1 rows.
        if (current >= 0)
            page.view()->setCurrentIndex(page.itemModel()->index(current, 0));
        page.keywordEdit()->setText(keyword);
        page.onBtnSearchPressed();
        const QStringList boxes = boxTexts();
        if (found < 0) {
            // The box is rich text: the trimmed keyword shows as typed.
            QCOMPARE(boxes,
                QStringList { "Find no contact with keyword " + keyword.trimmed().toHtmlEscaped() + "." });
            QCOMPARE(page.view()->currentIndex().row(), current);
            return;
        }
        QVERIFY(boxes.isEmpty());
        // A match becomes the current row, is selected, and its contact appears in the view.
        QCOMPARE(page.view()->currentIndex().row(), found);
        QVERIFY(page.view()->selectionModel()->isRowSelected(found, QModelIndex()));
        QVERIFY(!nameLine(page).isEmpty());
    }

    // A blank keyword does nothing, not even a message; an empty list tells that nothing matched.
    void searchBlankAndEmpty()
    {
        ContactsMainForm page(localDb.get(), &root);
        page.keywordEdit()->setText(QStringLiteral("   "));
        page.onBtnSearchPressed();
        QVERIFY(boxTexts().isEmpty());
        QVERIFY(!page.view()->currentIndex().isValid());

        // The folder is created but no archive is written. The only box collected afterwards is
        // the search message, so opening it shows no error.
        const QString empty = g_localDbDir().filePath(QStringLiteral("Empty"));
        QDir().mkpath(empty);
        _LocalDbItemNode emptyNode { QDir(empty), _LocalDbStat(), nullptr };
        ContactsMainForm emptyPage(&emptyNode, &root);
        QCOMPARE(emptyPage.countLabel()->text(), QStringLiteral("Total:0"));
        emptyPage.keywordEdit()->setText(QStringLiteral("x"));
        emptyPage.onBtnSearchPressed();
        QCOMPARE(boxTexts(), QStringList { "Find no contact with keyword x." });
    }

    // owner picks the page's node; every other entry in others adds one device. Transfer entries
    // are enabled only when another device is connected.
    void entries_data()
    {
        QTest::addColumn<QString>("owner"); // "local", "folder" or "device"
        QTest::addColumn<QStringList>("others"); // further devices in the tree: "connected" or "folder"
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QStringList>("toolbar");
        const QStringList common { "Extract selected Contacts", "Print selected Contacts", "Edit Contact",
            "Delete selected Contacts" };
        const QStringList commonBar { "Extract Contacts", "Print Contacts", "Add Contact",
            "Import Contacts from file", "Delete Contacts" };
        QTest::newRow("local database, no device")
            << "local" << QStringList()
            << QStringList { "(off) Transfer selected Contacts from Database to iPhone" } + common
            << QStringList { "(off) Transfer Contacts from Database to iPhone" } + commonBar;
        QTest::newRow("local database, only a device folder")
            << "local" << QStringList { "folder" }
            << QStringList { "(off) Transfer selected Contacts from Database to iPhone" } + common
            << QStringList { "(off) Transfer Contacts from Database to iPhone" } + commonBar;
        QTest::newRow("local database, a connected device")
            << "local" << QStringList { "connected" }
            << QStringList { "Transfer selected Contacts from Database to iPhone" } + common
            << QStringList { "Transfer Contacts from Database to iPhone" } + commonBar;
        QTest::newRow("device folder alone")
            << "folder" << QStringList()
            << QStringList { "Backup selected Contacts", "(off) Transfer selected Contacts to other iPhone" }
                + common
            << QStringList { "Backup Contacts", "(off) Transfer iPhone Contacts to other iPhone" }
                + commonBar;
        QTest::newRow("device folder and a connected device")
            << "folder" << QStringList { "connected" }
            << QStringList { "Backup selected Contacts", "Transfer selected Contacts to other iPhone" }
                + common
            << QStringList { "Backup Contacts", "Transfer iPhone Contacts to other iPhone" } + commonBar;
        QTest::newRow("device folder and another device folder")
            << "folder" << QStringList { "folder" }
            << QStringList { "Backup selected Contacts", "(off) Transfer selected Contacts to other iPhone" }
                + common
            << QStringList { "Backup Contacts", "(off) Transfer iPhone Contacts to other iPhone" }
                + commonBar;
    }

    // Entries per owner, enabled when a connected device other than the owner can receive contacts.
    void entries()
    {
        QFETCH(QString, owner);
        QFETCH(QStringList, others);
        QFETCH(QStringList, menu);
        QFETCH(QStringList, toolbar);
        AbsTreeItemModel::_ItemNode *ownerNode = localDb.get();
        // The "own" device reads dbFolder, so it too counts five contacts.
        if (owner == QLatin1String("folder"))
            ownerNode = addDevice(QStringLiteral("own"), dbFolder);
        int n = 0;
        // Other devices get udids other1, other2 and so on. A "folder" device points at an "Else"
        // path under the database directory.
        for (const QString &other : others)
            addDevice(QStringLiteral("other%1").arg(++n),
                other == QLatin1String("folder") ? g_localDbDir().filePath(QStringLiteral("Else"))
                                                 : QString());
        ContactsMainForm page(ownerNode, &root);
        QVERIFY(boxTexts().isEmpty());
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:5"));
        QCOMPARE(actionTexts(page.contextActions()), menu);
        const QList<QAction *> bar = page.toolbarActions();
        QCOMPARE(actionTexts(bar), toolbar);
        // Every toolbar action is owned by the page and carries an icon.
        for (QAction *action : bar) {
            QCOMPARE(action->parent(), &page);
            QVERIFY(!action->icon().isNull());
        }
        // Without a selected row the context menu is not shown (and would block if it were).
        page.contextMenu();
    }

    // A virtual device folder's page reads the folder's archive and never writes into the folder,
    // not while open, not once closed, whatever layout the archive has (an older one that opening
    // gives its lookups, a log kept beside it) or when it has none.
    void virtualFolder_data()
    {
        // count is the expected label text: the seeded five whenever an archive is present, zero
        // when it is absent.
        QTest::addColumn<QString>("archive"); // "as made", "older layout", "log mode" or "missing"
        QTest::addColumn<QString>("count");
        QTest::newRow("as made") << "as made"
                                 << "Total:5";
        QTest::newRow("older layout") << "older layout"
                                      << "Total:5";
        QTest::newRow("log mode") << "log mode"
                                  << "Total:5";
        QTest::newRow("missing") << "missing"
                                 << "Total:0";
    }

    void virtualFolder()
    {
        QFETCH(QString, archive);
        QFETCH(QString, count);
        // Removed with its contents when the test returns.
        QTemporaryDir folder;
        const QString kept = QDir(folder.path()).filePath(QStringLiteral("contacts.db"));
        if (archive != QLatin1String("missing")) {
            QVERIFY(QFile::copy(QDir(dbFolder).filePath(QStringLiteral("contacts.db")), kept));
            // Drops the two nocase indexes. The trailing count of 5 confirms the archive still
            // reads.
            if (archive == QLatin1String("older layout"))
                QCOMPARE(sqliteShell(kept,
                             "DROP INDEX index_contacts_full_name_nocase; DROP INDEX "
                             "index_contact_group_name_nocase; select count(*) from contact"),
                    QStringLiteral("5"));
            // SQLite answers "wal" once the journal mode is switched.
            if (archive == QLatin1String("log mode"))
                QCOMPARE(sqliteShell(kept, "PRAGMA journal_mode=WAL"), QStringLiteral("wal"));
            QVERIFY(ageFile(kept));
        }
        // Snapshot taken before the page opens. It is compared while the page is alive and again
        // after the inner block destroys it.
        const QHash<QString, QString> before = folderState(folder.path());
        {
            ContactsMainForm page(addDevice(QStringLiteral("v"), folder.path()), &root);
            QCOMPARE(page.countLabel()->text(), count);
            // Searching only when an archive exists: with none, the search would show a no-match
            // box, which the final check forbids.
            if (archive != QLatin1String("missing")) {
                page.keywordEdit()->setText(QStringLiteral("Ann"));
                page.onBtnSearchPressed();
            }
            QCOMPARE(folderState(folder.path()), before);
        }
        QCOMPARE(folderState(folder.path()), before);
        QVERIFY(boxTexts().isEmpty());
    }

    // An archive that cannot be read is reported once, with its file, escaped, and the page stays
    // usable.
    void unreadableArchive()
    {
        // The folder name holds HTML tags so the message can be checked for escaping.
        const QString broken = g_localDbDir().filePath(QStringLiteral("<b>Broken</b>"));
        QDir().mkpath(broken);
        const QString path = QDir(broken).filePath(QStringLiteral("contacts.db"));
        // 4096 'x' bytes, which the page must report as not a database.
        writeFile(path, QByteArray(4096, 'x'));
        _LocalDbItemNode node { QDir(broken), _LocalDbStat(), nullptr };
        ContactsMainForm page(&node, &root);
        const QList<MessageBoxSeam::Box> shown = MessageBoxSeam::takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().icon, QMessageBox::Critical);
        QVERIFY2(!shown.first().text.contains(QStringLiteral("<b>Broken")), qPrintable(shown.first().text));
        const QString told
            = QDir::toNativeSeparators(path) + QStringLiteral(" cannot be read: file is not a database.");
        QVERIFY2(shown.first().text.contains(told.toHtmlEscaped()), qPrintable(shown.first().text));
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:0"));
        page.keywordEdit()->setText(QStringLiteral("x"));
        page.onBtnSearchPressed();
        // Searching the empty page still answers with exactly one box, so the failed load left it
        // working.
        QCOMPARE(boxTexts().size(), 1);
    }

    // Contacts that hold no entity (another program's, or an earlier version's) are listed as the
    // tree counts them.
    void contactsWithoutEntitiesListed()
    {
        const QString folder = g_localDbDir().filePath(QStringLiteral("Bare"));
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("contacts.db"));
        // Only Ann carries entities. "Zoe Bare" has just a name and the last spec is empty, yet
        // all three count.
        store(path, { "Ann Lee|1:2=Ann,3=Lee|3:1=555 0101", "Zoe Bare", "" });
        AppRegistry registry;
        registerContactsArea(registry);
        // The registry's count for the folder has to match the page's Total:3.
        QCOMPARE(registry.count(QDir(folder)).contacts, qint64(3));
        _LocalDbItemNode node { QDir(folder), _LocalDbStat(), nullptr };
        ContactsMainForm page(&node, &root);
        QVERIFY(boxTexts().isEmpty());
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:3"));
        QStringList names;
        for (int row = 0; row < page.itemModel()->rowCount(); ++row)
            names << page.itemModel()->index(row, 0).data().toString();
        QCOMPARE(names, QStringList({ "", "Ann Lee", "Zoe Bare" }));
        // Making a row current is enough to show it, with no selection step.
        page.view()->setCurrentIndex(page.itemModel()->index(2, 0));
        QCOMPARE(page.contactView()->shownContact().fullName, QStringLiteral("Zoe Bare"));
        QCOMPARE(nameLine(page), QStringLiteral("Zoe Bare"));
    }
};

// Creates the application object and runs every private slot. The moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestContactsPage)
#include "tst_contactspage.moc"
