/*
 * Drives the contacts page (ContactsMainForm) through its menu and toolbar actions in Qt Test
 * cases, then checks what reaches the SQLite archives, exported files, simulated devices and
 * message boxes. Each test builds a page over either a local database node or a device node under
 * a shared root. Before calling an action slot it queues answers for the message-box and
 * file-dialog seams, and it answers modal dialogs through a zero-delay timer. init rebuilds the
 * Work archive with the three kStored contacts before every test, and cleanup deletes the device
 * nodes added under the root. Helpers read archives back through a separate LocalContactsDb
 * connection and compare contacts in the text form contacttext reads and writes.
 */
#include "ContactText.h"
#include "common/LockHolder.h"
#include "common/SimDevice.h"
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "contacts/LocalContactsDb.h"
#include "contacts/workspace/ContactDisplayer.h"
#include "contacts/workspace/ContactEditor.h"
#include "contacts/workspace/ContactsMainForm.h"
#include "contacts/workspace/EditContactForm.h"
#include "contacts/workspace/EntitiesEditors.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "resources/Resources.h"
#include "shell/DataSourceSelForm.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/LocalDbSelForm.h"
#include "shell/MyTreeView.h"
#include "shell/Tips.h"

#include <QBuffer>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>
#include <functional>
#include <memory>

using namespace testsupport;

namespace {

// Three contacts in the text form contacttext reads. init stores them into the Work archive before
// every test, so most tests expect the names Ann Lee, Bob Stone and Cy Young and a count of 3.
const QStringList kStored { "Ann Lee|1:2=Ann,3=Lee|3:1=555 0101,2=#1",
    "Bob Stone|1:2=Bob,3=Stone|4:1=bob@example.org", "Cy Young|1:2=Cy,3=Young|9:1=pitcher" };

void store(const QString &path, const QStringList &specs)
{
    // The archive also opens on an existing file, so a second store adds contacts beside those
    // already kept rather than replacing them; the tests that expect four names rely on this.
    LocalContactsDb archive(path, QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
    // Every insert sits between beginEdit and endEdit(true), so the specs go in as one edit. An
    // empty spec list still opens and closes the archive, which is how an empty target file is
    // made before it is locked.
    archive.beginEdit();
    for (const QString &spec : specs) {
        pim::_Contact c = contacttext::contact(spec);
        // The base row goes in before the entities, which are filed under c.id and under the key
        // of their kind in c.entities.
        archive.insertContactBase(c);
        for (auto it = c.entities.begin(); it != c.entities.end(); ++it)
            for (pim::Entity &e : it.value())
                archive.insertEntity(c.id, it.key(), e);
    }
    archive.endEdit(true);
}

QStringList storedNames(const QString &path)
{
    // A fresh connection sees what the page's own connection committed. It is closed before
    // returning, so the next step meets the file without this connection open.
    LocalContactsDb archive(path, QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
    QStringList names;
    for (const pim::_Contact &c : archive.contacts())
        names << c.fullName;
    archive.close();
    // Sorted, so the result can be compared with a fixed list whatever order the archive returns.
    names.sort();
    return names;
}

QStringList listNames(ContactsMainForm &page)
{
    QStringList names;
    // Kept in the model's row order and not sorted, so comparisons also check the order the page
    // shows.
    for (int row = 0; row < page.itemModel()->rowCount(); ++row)
        names << page.itemModel()->index(row, 0).data().toString();
    return names;
}

// The row of the contact stored last.
int newestRow(ContactsMainForm &page)
{
    const QList<pim::_Contact> &loaded = page.itemModel()->loadedContacts;
    // Keeps the row with the highest id; on an empty list it returns 0.
    int row = 0;
    for (int i = 1; i < loaded.size(); ++i)
        row = loaded[i].id > loaded[row].id ? i : row;
    return row;
}

void selectRows(ContactsMainForm &page, const QList<int> &rows)
{
    // The selection is replaced, not added to. Each row is selected whole through the view's
    // selection model, so actions that read the selection see exactly these rows.
    page.view()->clearSelection();
    for (int row : rows)
        page.view()->selectionModel()->select(
            page.itemModel()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Runs `steps` on the next modal dialog of the given class once it is shown.
template <typename Dialog> void whenShown(QObject *context, std::function<void(Dialog *)> steps)
{
    // The zero-delay timer fires only once control reaches an event loop. A modal dialog's exec
    // runs one, so the callback must be registered before the action that opens the dialog, and it
    // runs while the dialog is on screen. The context object ties the timer to that object's
    // lifetime.
    QTimer::singleShot(0, context, [steps] {
        // activeModalWidget is the dialog just opened; a dialog of another class, or none, fails
        // the check.
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        steps(dialog);
    });
}

// Answers the next edit dialog: `fill` changes the editor, then Apply (or Cancel with no fill).
void whenEditing(QObject *context, std::function<void(ContactEditor *)> fill)
{
    whenShown<EditContactForm>(context, [fill](EditContactForm *dialog) {
        if (fill) {
            fill(dialog->editor());
            // Clicking btnSave takes the dialog's own save path rather than calling accept
            // directly.
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
        } else {
            // reject stands for closing the dialog without saving, so the page must leave the
            // archive untouched.
            dialog->reject();
        }
    });
}

// A contact of an archive as text, without row ids.
QString contactIn(const QString &path, const QString &name)
{
    // Matches on fullName. If two contacts share the name, the last one read wins; a name not
    // found gives an empty string.
    LocalContactsDb archive(path, QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
    QString found;
    for (const pim::_Contact &c : archive.contacts())
        if (c.fullName == name)
            found = contacttext::contactText(c);
    archive.close();
    return found;
}

QStringList boxTexts()
{
    QStringList texts;
    // Taking the shown boxes empties the record, so each call sees only the boxes shown since the
    // previous call. Calling it and ignoring the result drains stale boxes.
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
        texts << box.text;
    return texts;
}

} // namespace

// Qt Test runs initTestCase once, then init, the slot and cleanup around every slot and every data
// row.
class TestContactsActions : public QObject {
    Q_OBJECT

    TemporaryHome home;
    // A member, so the translator outlives its installation for the whole run.
    QTranslator translator;
    // Every device node that addDevice makes hangs under this root, and each page receives the
    // root as its second constructor argument.
    _RootDeviceItemNode root { QStringLiteral("Devices") };
    // Recreated in init after the archive file is rebuilt, so every page over it starts from the
    // three kStored contacts.
    std::unique_ptr<_LocalDbItemNode> localDb;
    QString dbFolder;
    QString dbPath;

    // With a folder, the device's contacts are kept in that folder's contacts.db. Without one, the
    // tests pair a SimDevice and use the node's cache. The node is appended to root.children, and
    // cleanup deletes it after the test.
    _IOSDeviceItemNode *addDevice(const QString &udid, const QString &name, const QString &folder = QString())
    {
        auto device = QSharedPointer<IOSDevice>::create();
        device->udid = udid;
        device->deviceName = name;
        device->virtualFolder = folder;
        auto *node = new _IOSDeviceItemNode(device, name, udid, &root);
        root.children << node;
        return node;
    }

private slots:
    void initTestCase()
    {
        // Every archive path sits under the temporary home, so an invalid home stops the run
        // before anything is written.
        QVERIFY(home.isValid());
        tr_initResources();
        // Box texts are compared as English strings, so the English translation must load from the
        // resources.
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&translator);
        // With the seams on, message boxes and file dialogs return queued answers instead of
        // blocking, and they record what was shown or asked.
        MessageBoxSeam::enable();
        FileDialogSeam::enable();
        // dbFolder is the local database named Work. Tests that pick Work in a chooser write into
        // this same archive.
        dbFolder = g_localDbDir().filePath(QStringLiteral("Work"));
        dbPath = QDir(dbFolder).filePath(QStringLiteral("contacts.db"));
    }

    void init()
    {
        MessageBoxSeam::clear();
        FileDialogSeam::clear();
        // Removing and rebuilding the folder gives every test and data row the same three
        // contacts, whatever the previous one changed.
        QDir(dbFolder).removeRecursively();
        QDir().mkpath(dbFolder);
        store(dbPath, kStored);
        // Built only after the file exists, so the node sees the fresh archive.
        localDb.reset(new _LocalDbItemNode(QDir(dbFolder), _LocalDbStat(), nullptr));
    }

    void cleanup()
    {
        // Deletes the nodes addDevice made, so device nodes never carry over into the next test.
        qDeleteAll(root.children);
        root.children.clear();
    }

    void exportChoosesFormatByFilter_data();
    void exportChoosesFormatByFilter();
    void exportActsOnSelectionOrAll();
    void saveIntoLocalDatabase();
    void saveIntoLockedDatabase_data();
    void saveIntoLockedDatabase();
    void importKeepsNamedRecords_data();
    void importKeepsNamedRecords();
    void deleteSelected_data();
    void deleteSelected();
    void deleteUnderAnotherProgramsRead();
    void deleteAll_data();
    void deleteAll();
    void actOnContactDeletedElsewhere_data();
    void actOnContactDeletedElsewhere();
    void addAndEditOnLocalDatabase();
    void countFollowsRows_data();
    void countFollowsRows();
    void editAndDeleteOnDevice_data();
    void editAndDeleteOnDevice();
    void printShowsPreview();
    void transferBetweenDevices();
    void nameReachesEveryReader_data();
    void nameReachesEveryReader();
    void dateTravelsOnce_data();
    void dateTravelsOnce();
    void exportedCardComesBack_data();
    void exportedCardComesBack();
    void companyFindsEarlierReading_data();
    void companyFindsEarlierReading();
};

void TestContactsActions::exportChoosesFormatByFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written"); // empty: nothing is written
    QTest::addColumn<QByteArray>("start"); // how the file (or the page in the export folder) starts
    // In the HTML and Word rows, the written path is a folder named after the file, holding a page
    // of the same name.
    QTest::newRow("vCard, suffix added") << "VCard Files(*.vcf)"
                                         << "out"
                                         << "out.vcf" << QByteArray("BEGIN:VCARD");
    QTest::newRow("CSV, suffix added") << "CSV Files(*.csv)"
                                       << "out"
                                       << "out.csv" << QByteArray("First Name");
    // A typed suffix is kept: out.txt under the CSV filter is still written as CSV.
    QTest::newRow("CSV under another suffix") << "CSV Files(*.csv)"
                                              << "out.txt"
                                              << "out.txt" << QByteArray("First Name");
    QTest::newRow("text") << "Text Files(*.txt)"
                          << "out"
                          << "out.txt" << QByteArray("First Name");
    QTest::newRow("HTML folder") << "HTML files(*.html)"
                                 << "out"
                                 << "out.html/out.html" << QByteArray("<!DOCTYPE html");
    QTest::newRow("Word: HTML in a .doc") << "Word files(*.doc)"
                                          << "out"
                                          << "out.doc/out.doc" << QByteArray("<!DOCTYPE html");
    QTest::newRow("PDF") << "PDF files(*.pdf)"
                         << "out"
                         << "out.pdf" << QByteArray("%PDF");
    // A filter outside the offered list writes nothing and shows no box.
    QTest::newRow("unknown filter") << "All files(*)"
                                    << "out" << QString() << QByteArray();
    // An empty typed name is how this row stands for a cancelled dialog.
    QTest::newRow("dialog cancelled") << "CSV Files(*.csv)" << QString() << QString() << QByteArray();
}

void TestContactsActions::exportChoosesFormatByFilter()
{
    QFETCH(QString, filter);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(QByteArray, start);
    // Each data row gets its own folder, named from the hash of its tag, so the emptiness check
    // sees only that row's output.
    const QString folder
        = home.path() + QStringLiteral("/exports/") + QString::number(qHash(QTest::currentDataTag()));
    QDir().mkpath(folder);
    ContactsMainForm page(localDb.get(), &root);
    // The dialog opens where the previous contact export was saved, the first one in the home folder.
    const QString last = FileDialog::lastFolder(QStringLiteral("contactsExport"));
    // typed is joined to the row's folder. An empty typed value queues an empty name, which the
    // cancelled row relies on.
    FileDialogSeam::setNextFileName(typed.isEmpty() ? QString() : folder + QLatin1Char('/') + typed, filter);
    // One Ok for the success box. Rows that write nothing leave it unused, and init clears it
    // before the next test.
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    page.miToolbarExport();
    const QList<FileDialogSeam::Request> requests = FileDialogSeam::takeRequests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].kind, QStringLiteral("save"));
    // The proposed name is the starting folder plus contacts(…), holding eight digits, a dash and
    // six digits. The folder is escaped so characters in the home path are matched literally.
    QVERIFY2(QRegularExpression(QStringLiteral("^")
                 + QRegularExpression::escape(last.isEmpty() ? QDir::homePath() : last)
                 + QStringLiteral("/contacts\\(\\d{8}-\\d{6}\\)$"))
                 .match(requests[0].dir)
                 .hasMatch(),
        qPrintable(requests[0].dir));
    // The six filters are offered in this fixed order, and the chosen filter, not the typed
    // suffix, picks the format.
    QCOMPARE(requests[0].filter,
        QStringLiteral("VCard Files(*.vcf);;CSV Files(*.csv);;Text Files(*.txt);;HTML files(*.html);;Word "
                       "files(*.doc);;PDF files(*.pdf)"));
    if (written.isEmpty()) {
        QVERIFY(QDir(folder).isEmpty());
        QVERIFY(boxTexts().isEmpty());
        return;
    }
    // Nothing is selected, so the success box counts all 3 contacts.
    QCOMPARE(boxTexts(), QStringList { "Successfully extracted 3 Contacts." });
    // On failure the message lists what the folder holds, to show where the output went instead.
    QVERIFY2(readFile(folder + QLatin1Char('/') + written).startsWith(start),
        qPrintable(QDir(folder).entryList().join(QLatin1Char(' '))));
}

void TestContactsActions::exportActsOnSelectionOrAll()
{
    const QString path = home.path() + QStringLiteral("/selection.csv");
    ContactsMainForm page(localDb.get(), &root);
    // Each call overwrites the same file. The header line is subtracted from the newline count, so
    // 3 contacts written as 4 lines give 3. Boxes are cleared after each call so they do not build
    // up.
    const auto exported = [&](void (ContactsMainForm::*slot)()) {
        FileDialogSeam::setNextFileName(path, QStringLiteral("CSV Files(*.csv)"));
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        (page.*slot)();
        MessageBoxSeam::clear();
        return readFile(path).count('\n') - 1;
    };
    // With nothing selected, the toolbar export takes all 3 contacts.
    QCOMPARE(exported(&ContactsMainForm::miToolbarExport), 3);
    selectRows(page, { 0, 2 });
    // Once rows are selected, both entry points export only those rows: rows 0 and 2 give 2, and
    // row 1 alone gives 1.
    QCOMPARE(exported(&ContactsMainForm::miToolbarExport), 2);
    QCOMPARE(exported(&ContactsMainForm::miExport), 2);
    selectRows(page, { 1 });
    QCOMPARE(exported(&ContactsMainForm::miExport), 1);
}

void TestContactsActions::saveIntoLocalDatabase()
{
    const QString folder = home.path() + QStringLiteral("/devicefolder-save");
    QDir().mkpath(folder);
    // The proposed database name drops the slash and colon from the device name and appends
    // -backup, giving MyPhone1-backup.
    _IOSDeviceItemNode *node = addDevice(QStringLiteral("virtual-1"), QStringLiteral("My/Phone:1"), folder);
    store(QDir(folder).filePath(QStringLiteral("contacts.db")), kStored);
    ContactsMainForm page(node, &root);
    // backupFinished carries the chosen database name as its first argument, checked below.
    QSignalSpy finished(&page, &ContactsMainForm::backupFinished);
    QString proposed;
    // The callback records the proposed name before overwriting it with Saved.
    whenShown<LocalDbSelForm>(this, [&](LocalDbSelForm *dialog) {
        auto *names = dialog->findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"));
        proposed = names->currentText();
        names->setCurrentText(QStringLiteral("Saved"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    // Rows 0 and 1 are Ann Lee and Bob Stone, the two names expected in Saved.
    selectRows(page, { 0, 1 });
    page.miBackup();
    QCOMPARE(proposed, QStringLiteral("MyPhone1-backup"));
    QCOMPARE(boxTexts(), QStringList { "Successfully backup 2 contacts." });
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toString(), QStringLiteral("Saved"));
    QCOMPARE(storedNames(g_localDbDir().filePath(QStringLiteral("Saved/contacts.db"))),
        (QStringList { "Ann Lee", "Bob Stone" }));

    // Closing the chooser saves nothing.
    whenShown<LocalDbSelForm>(this, [&](LocalDbSelForm *dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnClose")), Qt::LeftButton);
    });
    // The toolbar entry opens the same chooser. Closing it emits no backupFinished and shows no
    // box, so the spy stays at 1.
    page.miToolbarBackup();
    QCOMPARE(finished.size(), 1);
    QVERIFY(boxTexts().isEmpty());
}

void TestContactsActions::saveIntoLockedDatabase_data()
{
    QTest::addColumn<QString>("begin");
    // The release kind travels as an int and is cast back to LockHolder::Release in the test.
    QTest::addColumn<int>("release");
    QTest::newRow("write lock of a moment") << "BEGIN IMMEDIATE" << int(LockHolder::AfterAMoment);
    QTest::newRow("write lock held past the wait") << "BEGIN IMMEDIATE" << int(LockHolder::PastTheWait);
    QTest::newRow("exclusive lock held past the wait") << "BEGIN EXCLUSIVE" << int(LockHolder::PastTheWait);
    QTest::newRow("read held past the wait") << LockHolder::kRead << int(LockHolder::PastTheWait);
}

// The save merges, reading each contact's match before it writes: another program's lock on the
// chosen database is waited for from the start. Past the wait (a read that the save's commit waits
// for among them) the box names the file and why, the file is left to others, and the next save
// goes in.
void TestContactsActions::saveIntoLockedDatabase()
{
    QFETCH(QString, begin);
    QFETCH(int, release);
    // The folder name carries the release value, and the folder is emptied first, because rows
    // with the same release reuse it.
    const QString folder = home.path() + QStringLiteral("/devicefolder-locked%1").arg(release);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    _IOSDeviceItemNode *node = addDevice(QStringLiteral("virtual-2"), QStringLiteral("Phone"), folder);
    store(QDir(folder).filePath(QStringLiteral("contacts.db")), kStored);
    const QString target = g_localDbDir().filePath(QStringLiteral("Locked/contacts.db"));
    QDir(QFileInfo(target).absolutePath()).removeRecursively();
    QDir().mkpath(QFileInfo(target).absolutePath());
    // The target must exist as an empty archive before another program can take a lock on it.
    store(target, {});
    ContactsMainForm page(node, &root);
    // Picks Locked and selects rows 0 and 1, so a successful save stores Ann Lee and Bob Stone.
    const auto save = [&] {
        whenShown<LocalDbSelForm>(this, [&](LocalDbSelForm *dialog) {
            dialog->findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"))
                ->setCurrentText(QStringLiteral("Locked"));
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        selectRows(page, { 0, 1 });
        page.miBackup();
        return boxTexts();
    };
    {
        // The lock lasts until the end of this block, and the checks after the block see it
        // released.
        LockHolder lock(target, begin, LockHolder::Release(release));
        QVERIFY(lock.held());
        const QStringList boxes = save();
        // Whatever the outcome, the save met the lock and waited on it.
        QVERIFY(lock.waitedFor());
        if (release == int(LockHolder::AfterAMoment)) {
            QCOMPARE(boxes, QStringList { "Successfully backup 2 contacts." });
        } else {
            // Past the wait, the save waits once and then gives up with a single box.
            QCOMPARE(lock.waits(), 1);
            QCOMPARE(boxes.size(), 1);
            // The box text holds the message HTML-escaped, so the expected text is escaped before
            // the search.
            const QString told = QDir::toNativeSeparators(target)
                + QStringLiteral(" cannot be changed: another program is using it.");
            QVERIFY2(boxes.first().contains(told.toHtmlEscaped()), qPrintable(boxes.first()));
            // An exclusive SQLite lock keeps the shell from reading the file, so the row count is
            // checked only under the other locks.
            if (begin != QLatin1String("BEGIN EXCLUSIVE"))
                QCOMPARE(
                    sqliteShell(target, QStringLiteral("select count(*) from contact")), QStringLiteral("0"));
        }
    }
    // Once the lock is gone, the refused save has left the target empty, and the same save goes
    // in.
    if (release == int(LockHolder::PastTheWait)) {
        QCOMPARE(storedNames(target), QStringList());
        QCOMPARE(save(), QStringList { "Successfully backup 2 contacts." });
    }
    QCOMPARE(storedNames(target), (QStringList { "Ann Lee", "Bob Stone" }));
}

void TestContactsActions::importKeepsNamedRecords_data()
{
    QTest::addColumn<bool>("deviceFolder");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("added");
    // Three records: Dee Ray is named, the second carries only a phone and no name, and the
    // third's name is the literal text <b>Eve</b>.
    const QByteArray cards = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dee Ray\r\nN:Ray;Dee;;;\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nTEL:555\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:<b>Eve</b>\r\nEND:VCARD\r\n";
    // The nameless record is reported first, then the two named ones are saved.
    const QStringList merged { "1 records of the file have no name and were skipped.",
        "Successfully backup 2 contacts." };
    // The markup-like name is stored as it stands, so the stored names include it literally.
    QTest::newRow("vCard into a local database")
        << false << cards << "VCard Files(*.vcf)" << merged << QStringList { "<b>Eve</b>", "Dee Ray" };
    QTest::newRow("vCard into a device folder")
        << true << cards << "VCard Files(*.vcf)" << merged << QStringList { "<b>Eve</b>", "Dee Ray" };
    QTest::newRow("CSV by the filter, whatever the name")
        << false << QByteArray("First Name,Last Name\nFay,Orr\n") << "CSV Files(*.csv)"
        << QStringList { "Successfully backup 1 contacts." } << QStringList { "Fay Orr" };
    // When every record lacks a name, both boxes show and nothing is added.
    QTest::newRow("no named record") << false << QByteArray("BEGIN:VCARD\r\nTEL:1\r\nEND:VCARD\r\n")
                                     << "VCard Files(*.vcf)"
                                     << QStringList { "1 records of the file have no name and were skipped.",
                                            "Found No Contact in file." }
                                     << QStringList();
    // A filter outside the offered two imports nothing and shows no box.
    QTest::newRow("other filter") << false << QByteArray() << "All files(*)" << QStringList()
                                  << QStringList();
}

void TestContactsActions::importKeepsNamedRecords()
{
    QFETCH(bool, deviceFolder);
    QFETCH(QByteArray, file);
    QFETCH(QString, filter);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, added);
    AbsTreeItemModel::_ItemNode *owner = localDb.get();
    QString archive = dbPath;
    if (deviceFolder) {
        const QString folder = home.path() + QStringLiteral("/devicefolder");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        archive = folder + QStringLiteral("/contacts.db");
        store(archive, kStored);
        owner = addDevice(QStringLiteral("virtual-2"), QStringLiteral("Folder"), folder);
    }
    const QString path = home.path() + QStringLiteral("/import.dat");
    writeFile(path, file);
    ContactsMainForm page(owner, &root);
    FileDialogSeam::setNextFileName(path, filter);
    // One Ok is queued for each expected box, in the order the boxes appear.
    for (int i = 0; i < boxes.size(); ++i)
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    page.miImport();
    // value(0) gives an empty request when none was recorded, so a missing dialog fails the
    // comparison instead of reading out of range.
    QCOMPARE(FileDialogSeam::takeRequests().value(0).filter,
        QStringLiteral("VCard Files(*.vcf);;CSV Files(*.csv)"));
    QCOMPARE(boxTexts(), boxes);
    // The three kStored names plus the imported ones, sorted the way storedNames returns them.
    QStringList expected = QStringList { "Ann Lee", "Bob Stone", "Cy Young" } + added;
    expected.sort();
    QCOMPARE(storedNames(archive), expected);
    // The count label follows the archive, as Total: then the number.
    QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:%1").arg(expected.size()));
}

void TestContactsActions::deleteSelected_data()
{
    QTest::addColumn<bool>("deviceFolder");
    QTest::addColumn<bool>("fromToolbar");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QStringList>("boxes");
    const QStringList all { "Ann Lee", "Bob Stone", "Cy Young" };
    // A confirmed deletion shows the question, then the success box.
    const QStringList asked { "Confirm to delete selected contacts?", "Successfully deleted contacts." };
    QTest::newRow("local, yes") << false << false << int(QMessageBox::Yes) << QStringList { "Bob Stone" }
                                << asked;
    QTest::newRow("local, tool bar") << false << true << int(QMessageBox::Yes) << QStringList { "Bob Stone" }
                                     << asked;
    // Answering No shows only the question and keeps all three contacts.
    QTest::newRow("local, no") << false << false << int(QMessageBox::No) << all
                               << QStringList { "Confirm to delete selected contacts?" };
    // A device kept as a folder changes only its archive.
    QTest::newRow("device folder, tool bar")
        << true << true << int(QMessageBox::Yes) << QStringList { "Bob Stone" } << asked;
}

void TestContactsActions::deleteSelected()
{
    QFETCH(bool, deviceFolder);
    QFETCH(bool, fromToolbar);
    QFETCH(int, answer);
    QFETCH(QStringList, left);
    QFETCH(QStringList, boxes);
    AbsTreeItemModel::_ItemNode *owner = localDb.get();
    QString archive = dbPath;
    if (deviceFolder) {
        const QString folder = home.path() + QStringLiteral("/devicefolder-delete");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        archive = folder + QStringLiteral("/contacts.db");
        store(archive, kStored);
        owner = addDevice(QStringLiteral("virtual-3"), QStringLiteral("Folder"), folder);
    }
    ContactsMainForm page(owner, &root);
    // Rows 0 and 2 are Ann Lee and Cy Young, leaving Bob Stone.
    selectRows(page, { 0, 2 });
    // The first answer goes to the confirmation and the Ok to the success box. When the answer is
    // No, the Ok is left unused.
    MessageBoxSeam::setNextAnswer(answer);
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    if (fromToolbar)
        page.miToolbarDelete();
    else
        page.miDelete();
    QCOMPARE(boxTexts(), boxes);
    QCOMPARE(storedNames(archive), left);
    // The page's list must match the archive after the action.
    QCOMPARE(listNames(page), left);
}

// Another program keeps a read of the archive open past the wait: the deletion's commit is refused
// in words and ends there, the page and the file keep every contact, and others can read the file
// at once. Once the reader is gone the same deletion is saved, and the file holds what the page
// shows, also after the page is closed.
void TestContactsActions::deleteUnderAnotherProgramsRead()
{
    const QStringList all { "Ann Lee", "Bob Stone", "Cy Young" };
    const QString count = QStringLiteral("select count(*) from contact");
    {
        ContactsMainForm page(localDb.get(), &root);
        // mid(1) drops the confirmation, so the caller sees only the outcome box.
        const auto remove = [&] {
            selectRows(page, { 0, 2 });
            MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
            page.miDelete();
            return boxTexts().mid(1);
        };
        {
            // A read held past the wait, released when this block ends.
            LockHolder lock(dbPath, LockHolder::kRead, LockHolder::PastTheWait);
            QVERIFY(lock.held());
            const QStringList boxes = remove();
            // The deletion waits once before it gives up.
            QCOMPARE(lock.waits(), 1);
            QCOMPARE(boxes.size(), 1);
            const QString told = QDir::toNativeSeparators(dbPath)
                + QStringLiteral(" cannot be changed: another program is using it.");
            QVERIFY2(boxes.first().contains(told.toHtmlEscaped()), qPrintable(boxes.first()));
            QCOMPARE(listNames(page), all);
            // The shell still counts 3 while the read is held: the refused deletion removed
            // nothing, and the file stays readable.
            QCOMPARE(sqliteShell(dbPath, count), QStringLiteral("3"));
        }
        // The same deletion, run again once the reader is gone, succeeds with no refusal.
        QCOMPARE(remove(), QStringList { "Successfully deleted contacts." });
        QCOMPARE(listNames(page), QStringList { "Bob Stone" });
        QCOMPARE(sqliteShell(dbPath, count), QStringLiteral("1"));
    }
    // The page is closed by now, and a new connection still finds only Bob Stone.
    QCOMPARE(storedNames(dbPath), QStringList { "Bob Stone" });
}

void TestContactsActions::deleteAll_data()
{
    QTest::addColumn<bool>("deviceFolder");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<int>("left");
    QTest::newRow("local, yes") << false << int(QMessageBox::Yes)
                                << QStringList { "Confirm to delete all contacts?",
                                       "Successfully deleted all contacts." }
                                << 0;
    // Answering No keeps all 3 contacts.
    QTest::newRow("local, no") << false << int(QMessageBox::No)
                               << QStringList { "Confirm to delete all contacts?" } << 3;
    // On a device folder, deleting with nothing selected shows a single warning that the Ok
    // closes, and keeps all three contacts.
    QTest::newRow("device folder: only a warning")
        << true << int(QMessageBox::Ok) << QStringList { "Please select Contacts to delete." } << 3;
}

void TestContactsActions::deleteAll()
{
    QFETCH(bool, deviceFolder);
    QFETCH(int, answer);
    QFETCH(QStringList, boxes);
    QFETCH(int, left);
    AbsTreeItemModel::_ItemNode *owner = localDb.get();
    QString archive = dbPath;
    if (deviceFolder) {
        const QString folder = home.path() + QStringLiteral("/devicefolder-all");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        archive = folder + QStringLiteral("/contacts.db");
        store(archive, kStored);
        owner = addDevice(QStringLiteral("virtual-4"), QStringLiteral("Folder"), folder);
    }
    ContactsMainForm page(owner, &root);
    // No rows are selected. On a local database the toolbar deletion then asks about all contacts.
    MessageBoxSeam::setNextAnswer(answer);
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    page.miToolbarDelete();
    QCOMPARE(boxTexts(), boxes);
    // The list and the archive must agree on how many contacts are left.
    QCOMPARE(listNames(page).size(), left);
    QCOMPARE(storedNames(archive).size(), left);
}

void TestContactsActions::actOnContactDeletedElsewhere_data()
{
    QTest::addColumn<bool>("edit");
    QTest::newRow("delete") << false;
    QTest::newRow("edit its name and phone") << true;
}

// Another copy of the application deletes all contacts and imports one, while this page still lists
// the contacts it deleted: the page's deletion or edit of one of them touches no other contact.
void TestContactsActions::actOnContactDeletedElsewhere()
{
    QFETCH(bool, edit);
    ContactsMainForm page(localDb.get(), &root);
    QCOMPARE(listNames(page), (QStringList { "Ann Lee", "Bob Stone", "Cy Young" }));
    // deleteDbFile removes the archive under the open page. store then makes a new file holding
    // only Dee Park, as another copy of the application would.
    LocalContactsDb(dbPath, QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule)).deleteDbFile();
    store(dbPath, { "Dee Park|1:2=Dee,3=Park|3:1=555 0199,2=#1" });
    // Dee Park's stored text is kept, so any write the page aims at its stale row would show as a
    // difference below.
    const QString imported = contactIn(dbPath, QStringLiteral("Dee Park"));
    QVERIFY(!imported.isEmpty());

    // Editing acts on the current row and deleting on the selection, so both point at row 0, Ann
    // Lee, which the file no longer holds.
    page.view()->setCurrentIndex(page.itemModel()->index(0, 0));
    selectRows(page, { 0 });
    if (edit) {
        whenEditing(this, [](ContactEditor *editor) {
            editor->nameEdit.first->setText(QStringLiteral("Anna"));
            editor->phoneEditor->items.last().valueEdit->setText(QStringLiteral("+1 555 0666"));
        });
        page.miEdit();
    } else {
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        page.miDelete();
    }
    // Boxes are drained whatever they say; only the archive is checked.
    boxTexts();
    QCOMPARE(storedNames(dbPath), QStringList { "Dee Park" });
    QCOMPARE(contactIn(dbPath, QStringLiteral("Dee Park")), imported);
}

// Adding stores the contact and its entities, appends a row and shows it; editing a phone or the
// name rewrites what changed; a dialog closed without saving changes nothing.
void TestContactsActions::addAndEditOnLocalDatabase()
{
    ContactsMainForm page(localDb.get(), &root);
    // A new contact starts without a phone row. Pressing the phone editor's first tool button adds
    // one, which items.last() then reaches.
    whenEditing(this, [](ContactEditor *editor) {
        editor->nameEdit.first->setText(QStringLiteral("Nia"));
        editor->nameEdit.last->setText(QStringLiteral("Okafor"));
        emit editor->phoneEditor->findChildren<QToolButton *>().first()->pressed();
        editor->phoneEditor->items.last().valueEdit->setText(QStringLiteral("+1 555 0777"));
    });
    page.miAdd();
    // Adding a contact shows no message box.
    QVERIFY(boxTexts().isEmpty());
    QCOMPARE(storedNames(dbPath), (QStringList { "Ann Lee", "Bob Stone", "Cy Young", "Nia Okafor" }));
    QVERIFY2(contactIn(dbPath, "Nia Okafor").contains(QStringLiteral("+1 555 0777")),
        qPrintable(contactIn(dbPath, "Nia Okafor")));
    QCOMPARE(listNames(page), (QStringList { "Ann Lee", "Bob Stone", "Cy Young", "Nia Okafor" }));
    // The added contact is appended as row 3 and becomes the current row, so the edits below act
    // on it.
    QCOMPARE(page.view()->currentIndex().row(), 3);
    QCOMPARE(page.contactView()->shownContact().fullName, QStringLiteral("Nia Okafor"));
    // The whole-list actions still act on the list as loaded.
    QCOMPARE(page.itemModel()->loadedContacts.size(), 3);

    // A new number: only the phone row changes.
    whenEditing(this, [](ContactEditor *editor) {
        editor->phoneEditor->items.last().valueEdit->setText(QStringLiteral("+1 555 0888"));
    });
    // The edit acts on the current row, still the added contact.
    page.miEdit();
    QVERIFY(contactIn(dbPath, "Nia Okafor").contains(QStringLiteral("+1 555 0888")));
    // The old number is gone, so the phone row was rewritten in place rather than added beside the
    // old one.
    QVERIFY(!contactIn(dbPath, "Nia Okafor").contains(QStringLiteral("0777")));
    // A new name: the contact row follows, and the row shows the stored contact.
    whenEditing(this, [](ContactEditor *editor) { editor->nameEdit.first->setText(QStringLiteral("Nina")); });
    // Only the first name changes, so the full name becomes Nina Okafor.
    page.miEdit();
    QCOMPARE(storedNames(dbPath), (QStringList { "Ann Lee", "Bob Stone", "Cy Young", "Nina Okafor" }));
    QCOMPARE(listNames(page).last(), QStringLiteral("Nina Okafor"));
    QCOMPARE(page.contactView()->shownContact().fullName, QStringLiteral("Nina Okafor"));

    // A new photo: the row's icon follows at once, and the list is told so.
    const QModelIndex row = page.itemModel()->index(3, 0);
    // The icon shown before the photo is set, used to prove the icon changed.
    const QImage placeholder = row.data(Qt::DecorationRole).value<QPixmap>().toImage();
    // A 40 by 20 picture filled with darkCyan, encoded as PNG bytes in memory, the form setPhoto
    // takes.
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // Counts dataChanged from the edit onward; exactly one, for row 3, is expected.
    QSignalSpy changed(page.itemModel(), &QAbstractItemModel::dataChanged);
    whenEditing(this, [png](ContactEditor *editor) { editor->photoEdit.setPhoto(png); });
    page.miEdit();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 3);
    const QImage icon = page.itemModel()->index(3, 0).data(Qt::DecorationRole).value<QPixmap>().toImage();
    QVERIFY(icon != placeholder);
    // The fill is uniform, so a pixel near the corner shows the photo's colour.
    QCOMPARE(icon.pixelColor(2, 2), QColor(Qt::darkCyan));

    // Byte-for-byte comparison: a cancelled edit must not write to the file at all.
    const QByteArray before = readFile(dbPath);
    whenEditing(this, nullptr);
    page.miEdit();
    QCOMPARE(readFile(dbPath), before);
}

void TestContactsActions::countFollowsRows_data()
{
    QTest::addColumn<QString>("change"); // "add" or "import"
    QTest::addColumn<bool>("readRefused");
    QTest::newRow("add") << "add" << false;
    QTest::newRow("add after a read refused for a lock") << "add" << true;
    QTest::newRow("import after a read refused for a lock") << "import" << true;
}

// After a change the list shows what the archive holds and the count says how many rows it shows,
// also when the page's read was refused for another program's lock held past the wait: the page
// then reads the archive again once its change is saved.
void TestContactsActions::countFollowsRows()
{
    QFETCH(QString, change);
    QFETCH(bool, readRefused);
    std::unique_ptr<ContactsMainForm> page;
    // Constructing the page while an exclusive lock is held past the wait makes its read fail. It
    // shows one refusal box and an empty list, and the lock is released when this block ends.
    if (readRefused) {
        LockHolder lock(dbPath, QStringLiteral("BEGIN EXCLUSIVE"), LockHolder::PastTheWait);
        QVERIFY(lock.held());
        // The Ok answers the refusal box.
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        page = std::make_unique<ContactsMainForm>(localDb.get(), &root);
        const QString told = QDir::toNativeSeparators(dbPath)
            + QStringLiteral(" cannot be read: another program is using it.");
        const QStringList boxes = boxTexts();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().contains(told.toHtmlEscaped()), qPrintable(boxes.first()));
        QCOMPARE(listNames(*page), QStringList());
        QCOMPARE(page->countLabel()->text(), QStringLiteral("Total:0"));
    } else {
        page = std::make_unique<ContactsMainForm>(localDb.get(), &root);
    }
    if (change == QLatin1String("add")) {
        whenEditing(this, [](ContactEditor *editor) {
            editor->nameEdit.first->setText(QStringLiteral("Nia"));
            editor->nameEdit.last->setText(QStringLiteral("Okafor"));
        });
        page->miAdd();
        QCOMPARE(boxTexts(), QStringList());
        // The added contact becomes the current row and is shown in the details.
        QCOMPARE(page->view()->currentIndex().data().toString(), QStringLiteral("Nia Okafor"));
        QCOMPARE(page->contactView()->shownContact().fullName, QStringLiteral("Nia Okafor"));
    } else {
        const QString path = home.path() + QStringLiteral("/one.vcf");
        writeFile(path, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Nia Okafor\r\nN:Okafor;Nia;;;\r\nEND:VCARD\r\n");
        FileDialogSeam::setNextFileName(path, QStringLiteral("VCard Files(*.vcf)"));
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        page->miImport();
        QCOMPARE(boxTexts(), QStringList { "Successfully backup 1 contacts." });
    }
    // Four names, although the page first loaded none: once its change is saved, the page reads
    // the archive again.
    const QStringList all { "Ann Lee", "Bob Stone", "Cy Young", "Nia Okafor" };
    QCOMPARE(storedNames(dbPath), all);
    QCOMPARE(listNames(*page), all);
    QCOMPARE(page->countLabel()->text(), QStringLiteral("Total:4"));
}

void TestContactsActions::editAndDeleteOnDevice_data()
{
    QTest::addColumn<QString>("fault"); // empty: the device accepts
    QTest::newRow("accepted") << QString();
    // The fault words are passed to the simulator's sync-fault command as given.
    QTest::newRow("session refused") << "start refuse";
    QTest::newRow("identifier left out") << "send omit";
}

// On a connected device an edit and a deletion reach the device, and the cache keeps them only
// when the device accepted them; otherwise its next page downloads again.
void TestContactsActions::editAndDeleteOnDevice()
{
    QFETCH(QString, fault);
    // A paired simulator with one device; if it cannot start, its error is printed.
    SimDevice sim(SimDevice::Paired, { "iphone4s-ios6" });
    QVERIFY2(sim.isReady(), qPrintable(sim.error()));
    // No folder is given, so the node talks to the simulated device and keeps contacts in its
    // cache directory.
    _IOSDeviceItemNode *node = addDevice(QLatin1String(simdev::OLD), QStringLiteral("Old Phone"));
    // Removing the cached archive makes the page download the device's contacts.
    QFile::remove(node->device->cacheDir().filePath(QStringLiteral("contacts.db")));
    const QString cache = node->device->cacheDir().filePath(QStringLiteral("contacts.db"));
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok); // the tip before the download
    ContactsMainForm page(node, &root);
    // Drops the tip box and any other box shown during the download.
    MessageBoxSeam::clear();
    const QStringList before = listNames(page);
    // The first row is a company without a name; the next two are named.
    QVERIFY(before.size() >= 3);
    // Row 1 is the first named contact and the one edited below.
    const QString first = before.at(1);

    if (!fault.isEmpty())
        QVERIFY(sim.ok(QStringLiteral("sync-fault OLD com.apple.Contacts %1 1").arg(fault)));
    // Editing acts on the current row, so row 1 is made current.
    page.view()->setCurrentIndex(page.itemModel()->index(1, 0));
    // Adds a phone row to the contact and types a new number into it.
    whenEditing(this, [](ContactEditor *editor) {
        emit editor->phoneEditor->findChildren<QToolButton *>().first()->pressed();
        editor->phoneEditor->items.last().valueEdit->setText(QStringLiteral("+1 555 0999"));
    });
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok); // an error box, when there is one
    page.miEdit();
    MessageBoxSeam::clear();
    // The cache holds the new number only when the device accepted the edit.
    QCOMPARE(contactIn(cache, first).contains(QStringLiteral("+1 555 0999")), fault.isEmpty());
    // After a refusal, contactsTime is left invalid, which per the comment above makes the next
    // page download again.
    QCOMPARE(node->device->contactsTime.isValid(), fault.isEmpty());

    // Resets the time, so the deletion's own outcome can be read from it.
    node->device->contactsTime = QDateTime::currentDateTime();
    // A deletion makes no new records, so only a refused session fails it.
    if (!fault.isEmpty())
        QVERIFY(sim.ok(QStringLiteral("sync-fault OLD com.apple.Contacts start refuse 1")));
    // Row 2 is the second named contact; the deletion acts on the selection.
    selectRows(page, { 2 });
    MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    page.miDelete();
    const QStringList texts = boxTexts();
    QCOMPARE(texts.first(), QStringLiteral("Confirm to delete selected contacts?"));
    // A refused deletion keeps the contact both in the cache and in the list.
    QCOMPARE(storedNames(cache).contains(before.at(2)), !fault.isEmpty());
    QCOMPARE(listNames(page).contains(before.at(2)), !fault.isEmpty());
    QCOMPARE(node->device->contactsTime.isValid(), fault.isEmpty());
    if (fault.isEmpty()) {
        QCOMPARE(texts.last(), QStringLiteral("Successfully deleted contacts."));
        // A fresh download agrees with the cache.
        node->device->contactsTime = QDateTime();
        // The Ok answers the tip shown before the download.
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        ContactsMainForm again(node, &root);
        QVERIFY(!listNames(again).contains(before.at(2)));
        QVERIFY(contactIn(cache, first).contains(QStringLiteral("+1 555 0999")));
    }
}

void TestContactsActions::printShowsPreview()
{
    ContactsMainForm page(localDb.get(), &root);
    // Printing acts on the selection, here row 1.
    selectRows(page, { 1 });
    QString title;
    // Records the preview's title and rejects it, so nothing is printed.
    whenShown<QPrintPreviewDialog>(this, [&](QPrintPreviewDialog *preview) {
        title = preview->windowTitle();
        preview->reject();
    });
    page.miPrint();
    QCOMPARE(title, QStringLiteral("Print Contacts"));
}

// From a local database to one of two simulated devices: the target's contacts are downloaded
// first, then the list goes into its store once; a second transfer adds nothing.
void TestContactsActions::transferBetweenDevices()
{
    // Two paired simulated devices; a third node below is a device kept as a folder.
    SimDevice sim(SimDevice::Paired, { "iphone4s-ios6", "iphone11-ios16" });
    QVERIFY2(sim.isReady(), qPrintable(sim.error()));
    addDevice(QLatin1String(simdev::OLD), QStringLiteral("Old Phone"));
    _IOSDeviceItemNode *target = addDevice(QLatin1String(simdev::NEW), QStringLiteral("New Phone"));
    // A folder device that the picker is expected not to offer, since only the two simulated ones
    // appear.
    addDevice(
        QStringLiteral("virtual-5"), QStringLiteral("Folder"), home.path() + QStringLiteral("/folder5"));
    // The simulator keeps the new device's contacts store in this plist.
    const QString storePath = sim.statePath() + QStringLiteral("/devices/") + QLatin1String(simdev::NEW)
        + QStringLiteral("/sync/com.apple.Contacts.plist");
    // Python loads the plist's Records and prints a sorted list of first and last names for
    // contact records. Python's list printing wraps each name in single quotes, which the checks
    // below count.
    const auto deviceContacts = [&] {
        QProcess peer;
        peer.start(python(),
            { QStringLiteral("-c"),
                QStringLiteral(
                    "import plistlib, sys\n"
                    "records = plistlib.load(open(sys.argv[1], 'rb')).get('Records', {})\n"
                    "print(sorted(str(r.get('first name', '')) + ' ' + str(r.get('last name', ''))\n"
                    "    for r in records.values()\n"
                    "    if r.get('com.apple.syncservices.RecordEntityName') == "
                    "'com.apple.contacts.Contact'))\n"),
                storePath });
        // Waits at most kPatienceMs for the script.
        peer.waitForFinished(kPatienceMs);
        return QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
    };
    const QString before = deviceContacts();

    ContactsMainForm page(localDb.get(), &root);
    // The second round sends the same list again to check that nothing is duplicated.
    for (int round = 0; round < 2; ++round) {
        QStringList offered;
        whenShown<DataSourceSelForm>(this, [&](DataSourceSelForm *picker) {
            auto *devices = picker->findChild<QComboBox *>(QStringLiteral("cbDevice"));
            for (int i = 0; i < devices->count(); ++i)
                offered << devices->itemText(i);
            // Index 1 is New Phone, per the offered order checked below.
            devices->setCurrentIndex(1);
            QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        page.miToolbarDB2I();
        QCOMPARE(offered, (QStringList { "Old Phone", "New Phone" }));
        // The first round restores 3 contacts; the second restores 0 and merges all 3.
        QCOMPARE(boxTexts(),
            QStringList { round == 0 ? "Successfully restored 3 Contacts."
                                     : "Successfully restored 0 Contacts with 3 merged." });
        const QString after = deviceContacts();
        QVERIFY2(after.contains(QStringLiteral("'Ann Lee'")) && after.contains(QStringLiteral("'Cy Young'")),
            qPrintable(after));
        // Ann Lee appears exactly once, also after the second round.
        QCOMPARE(after.count(QStringLiteral("'Ann Lee'")), 1);
        // Three new names, each wrapped in two quotes, add 6 quotes in both rounds, because the
        // second round adds nothing.
        QCOMPARE(after.count(QLatin1Char('\'')) - before.count(QLatin1Char('\'')), 6);
    }
    // The target's contactsTime is left invalid after the transfers.
    QVERIFY(!target->device->contactsTime.isValid());
}

void TestContactsActions::nameReachesEveryReader_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("typed"); // first and last name
    // The full name as the archive, the details and another connection give it, then the name the
    // list and a vCard file show.
    QTest::addColumn<QStringList>("read");
    QTest::newRow("a nameless contact named")
        << "|10:1=Corner Bakery" << QStringList { "Dana", "" } << QStringList { "Dana", "Dana" };
    QTest::newRow("a nameless contact with an empty name named")
        << "|1:|10:1=Corner Bakery" << QStringList { "Dana", "Ng" } << QStringList { "Dana Ng", "Dana Ng" };
    QTest::newRow("a named contact without a name entity renamed")
        << "Old Name|9:1=note" << QStringList { "Dee", "Ray" } << QStringList { "Dee Ray", "Dee Ray" };
    QTest::newRow("a name changed") << "Dee Ray|1:2=Dee,3=Ray|9:1=note" << QStringList { "Dee", "Roy" }
                                    << QStringList { "Dee Roy", "Dee Roy" };
    // Removing a company card's name leaves the full name empty, while the list and the vCard show
    // the company.
    QTest::newRow("a company card's name removed")
        << "Dee Ray|1:2=Dee,3=Ray|10:1=Corner Bakery" << QStringList { "", "" }
        << QStringList { "", "Corner Bakery" };
    // Typing no name keeps the stored one.
    QTest::newRow("no name typed keeps the stored one")
        << "Old Name|10:1=Corner Bakery" << QStringList { "", "" } << QStringList { "Old Name", "Old Name" };
}

// A name given, changed or removed in the edit dialog is the contact's name for every reader.
void TestContactsActions::nameReachesEveryReader()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, typed);
    QFETCH(QStringList, read);
    const QString fullName = read[0], listed = read[1];
    // Adds the contact beside the three kStored ones.
    store(dbPath, { stored });
    ContactsMainForm page(localDb.get(), &root);
    // Names decide the row order, so the added contact is found by its id instead.
    const int row = newestRow(page);
    // The id lets a separate connection read the same contact below.
    const quint64 id = page.itemModel()->loadedContacts[row].id;
    page.view()->setCurrentIndex(page.itemModel()->index(row, 0));
    whenEditing(this, [&](ContactEditor *editor) {
        editor->nameEdit.first->setText(typed[0]);
        editor->nameEdit.last->setText(typed[1]);
    });
    page.miEdit();
    QVERIFY(boxTexts().isEmpty());
    QCOMPARE(page.itemModel()->index(row, 0).data().toString(), listed);
    QCOMPARE(page.contactView()->shownContact().fullName, fullName);
    {
        // A separate connection must read the same full name that the page shows.
        LocalContactsDb other(dbPath, QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
        QCOMPARE(other.contact(id).fullName, fullName);
        other.close();
    }
    const QString path = home.path() + QStringLiteral("/named.vcf");
    selectRows(page, { row });
    FileDialogSeam::setNextFileName(path, QStringLiteral("VCard Files(*.vcf)"));
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    page.miExport();
    QVERIFY(boxTexts().value(0).startsWith(QStringLiteral("Successfully extracted 1 ")));
    // The vCard's FN line carries the listed name with a UTF-8 charset and CRLF line ends.
    QVERIFY2(readFile(path).contains("\r\nFN;CHARSET=UTF-8:" + listed.toUtf8() + "\r\n"),
        readFile(path).constData());
    // A new page reloads from the archive and lists the same name.
    ContactsMainForm again(localDb.get(), &root);
    QVERIFY(listNames(again).contains(listed));
}

void TestContactsActions::dateTravelsOnce_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("earlierVersion"); // stored by an earlier version rather than entered
    QTest::newRow("entered, vCard file") << "VCard Files(*.vcf)" << false;
    QTest::newRow("entered, CSV file") << "CSV Files(*.csv)" << false;
    QTest::newRow("an earlier version's, vCard file") << "VCard Files(*.vcf)" << true;
    QTest::newRow("an earlier version's, CSV file") << "CSV Files(*.csv)" << true;
}

// A birthday exported and imported again on the same page is the birthday the contact holds, in
// the file and in the archive spelled one way.
void TestContactsActions::dateTravelsOnce()
{
    QFETCH(QString, filter);
    QFETCH(bool, earlierVersion);
    // Writes the birthday straight into the archive with a .000 fraction, as an earlier version
    // stored it.
    if (earlierVersion) {
        LocalContactsDb archive(dbPath, QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
        archive.open();
        archive.db.executeThrow("insert into data(contact_id,type,data1,data2) select _id,6,"
                                "'2023-12-16T00:00:00.000','3' from contact where full_name='Ann Lee'");
        archive.close();
    }
    ContactsMainForm page(localDb.get(), &root);
    QCOMPARE(listNames(page).value(0), QStringLiteral("Ann Lee"));
    page.view()->setCurrentIndex(page.itemModel()->index(0, 0));
    if (!earlierVersion) {
        whenEditing(this, [](ContactEditor *editor) {
            // Adds a date row and sets it to the birthday.
            emit editor->dateEditor->findChildren<QToolButton *>().first()->pressed();
            editor->dateEditor->items.last().dateEdit->setDate(QDate(2023, 12, 16));
        });
        page.miEdit();
    }
    // The two cases must end with the same stored text, without the fraction.
    const QString withBirthday
        = QStringLiteral("Ann Lee|1:2=Ann,3=Lee|3:1=555 0101,2=1|6:1=2023-12-16T00:00:00,2=3");
    QCOMPARE(contactIn(dbPath, QStringLiteral("Ann Lee")), withBirthday);

    const QString path = home.path() + QStringLiteral("/birthday.dat");
    selectRows(page, { 0 });
    FileDialogSeam::setNextFileName(path, filter);
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    page.miExport();
    const QByteArray file = readFile(path);
    // The exported file holds the date with no fraction after the seconds.
    QVERIFY2(
        file.contains("2023-12-16T00:00:00") && !file.contains("2023-12-16T00:00:00."), file.constData());
    FileDialogSeam::setNextFileName(path, filter);
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    page.miImport();
    // The import merges into Ann Lee and adds nothing; the message keeps the double space the code
    // gives.
    QCOMPARE(boxTexts().last(), QStringLiteral("Successfully backup 0 contacts with 1  merged."));
    QCOMPARE(contactIn(dbPath, QStringLiteral("Ann Lee")), withBirthday);
    // Ann Lee still holds a single event entity, so the import did not add a second birthday.
    QCOMPARE(page.itemModel()->loadedContacts.value(0).entities.value(pim::ENTITY_EVENT).size(), 1);
}

void TestContactsActions::exportedCardComesBack_data()
{
    QTest::addColumn<QString>("contact"); // as the archive holds it
    QTest::addColumn<QString>("intoEmpty"); // as an empty archive keeps it; empty: as it was
    // Rows with an empty intoEmpty expect the empty archive to keep the same text the source
    // archive holds.
    QTest::newRow("named") << "Dee Ray|1:1=Dee Ray,2=Dee,3=Ray" << QString();
    QTest::newRow("named, with details")
        << "Dee Ray|1:1=Dee Ray,2=Dee,3=Ray|3:1=555 0199,2=#2|10:1=Corner Bakery,4=Baker" << QString();
    QTest::newRow("company without a name") << "|1:|10:1=Corner Bakery" << QString();
    QTest::newRow("company without a name, with details")
        << "|1:|3:1=555 0142,2=#1|9:1=Open at six|10:1=Corner Bakery,4=Owner" << QString();
    QTest::newRow("company without a name entity") << "|10:1=Corner Bakery" << QString();
    // The card names no type for these, and a value without one is read with the type most values
    // of its kind have; met again where it came from, it keeps the type it has there.
    QTest::newRow("phones of Main, Other and a label of its own")
        << "Dee Ray|1:1=Dee Ray,2=Dee,3=Ray|3:1=555 0101,2=#12|3:1=555 0102,2=#0|3:1=555 0103,2=#0,3=Boat|"
           "3:1=555 0104,2=#20"
        << "Dee Ray|1:1=Dee Ray,2=Dee,3=Ray|3:1=555 0101,2=2|3:1=555 0102,2=2|3:1=555 0103,2=2|"
           "3:1=555 0104,2=2";
    QTest::newRow("e-mails of Other, Mobile and a label of its own")
        << "|1:|4:1=a@example.org,2=#0|4:1=b@example.org,2=#4|4:1=c@example.org,2=#0,3=Boat|"
           "4:1=d@example.org,2=#2|10:1=Corner Bakery"
        << "|1:|4:1=a@example.org,2=1|4:1=b@example.org,2=1|4:1=c@example.org,2=1|4:1=d@example.org,2=2|"
           "10:1=Corner Bakery";
    QTest::newRow("messaging and an address of other types")
        << "Dee Ray|1:1=Dee Ray,2=Dee,3=Ray|8:1=dee,2=#2,5=#4|8:1=ray,2=#0,3=Boat|"
           "12:1=Dock 4,2=#0,3=Boat,4=Dock 4"
        << "Dee Ray|1:1=Dee Ray,2=Dee,3=Ray|8:1=dee,2=1,5=4|8:1=ray,2=1|12:1=Dock 4,2=0,4=Dock 4";
}

// A card the page exports is read back as the contact it was: imported where it came from it merges
// into it and changes nothing, into an empty archive it is kept as the card tells it.
void TestContactsActions::exportedCardComesBack()
{
    QFETCH(QString, contact);
    QFETCH(QString, intoEmpty);
    store(dbPath, { contact });
    // The full name is read from the spec and used to find the contact again.
    const QString fullName = contacttext::contact(contact).fullName;
    const QString stored = contactIn(dbPath, fullName);
    const QStringList names = storedNames(dbPath);
    const QString vcf = QStringLiteral("VCard Files(*.vcf)");
    const QString path = home.path() + QStringLiteral("/card.vcf");

    ContactsMainForm page(localDb.get(), &root);
    // The card's contact is the one stored last, found by its id.
    selectRows(page, { newestRow(page) });
    FileDialogSeam::setNextFileName(path, vcf);
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    page.miExport();
    QCOMPARE(boxTexts(), QStringList { "Successfully extracted 1 Contacts." });

    FileDialogSeam::setNextFileName(path, vcf);
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    page.miImport();
    // Imported where it came from, the card merges into its contact and adds none; names and text
    // stay as before.
    QCOMPARE(boxTexts(), QStringList { "Successfully backup 0 contacts with 1  merged." });
    QCOMPARE(storedNames(dbPath), names);
    QCOMPARE(contactIn(dbPath, fullName), stored);

    // The Empty database is rebuilt for every data row, and both steps must succeed.
    QDir emptyFolder(g_localDbDir().filePath(QStringLiteral("Empty")));
    QVERIFY(emptyFolder.removeRecursively() && QDir().mkpath(emptyFolder.path()));
    // A second local database node and page, so the card is imported where no contact can match
    // it.
    _LocalDbItemNode empty(emptyFolder, _LocalDbStat(), nullptr);
    ContactsMainForm other(&empty, &root);
    FileDialogSeam::setNextFileName(path, vcf);
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    other.miImport();
    QCOMPARE(boxTexts(), QStringList { "Successfully backup 1 contacts." });
    // The new archive holds the contact either as the source did or as the row's intoEmpty text.
    QCOMPARE(contactIn(emptyFolder.filePath(QStringLiteral("contacts.db")), fullName),
        intoEmpty.isEmpty() ? stored : intoEmpty);
}

void TestContactsActions::companyFindsEarlierReading_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QByteArray>("file"); // the file imported, or the device's archive saved
    // A card with an empty name, the company as FN and ORG, and a phone.
    QTest::newRow("vCard file") << "import"
                                << QByteArray(
                                       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:Acme\r\nORG:Acme;\r\n"
                                       "TEL:555 0142\r\nEND:VCARD\r\n");
    // A CSV row that gives only a company and a phone.
    QTest::newRow("CSV file") << "import" << QByteArray("Company,Tel:Other\nAcme,555 0142\n");
    // A device contact with no name, the company Acme and a phone.
    QTest::newRow("device's contacts saved") << "save" << QByteArray("|1:|3:1=555 0142|10:1=Acme,2=#1");
}

// An earlier version read a company's card as a person named after the company. The company met
// again, without a name as the card, the device and another program's file give it now, is that
// contact: it merges into it and changes nothing, its phone of the type that contact gave it included.
void TestContactsActions::companyFindsEarlierReading()
{
    QFETCH(QString, road);
    QFETCH(QByteArray, file);
    // Acme stored as an earlier version read it: a person named after the company.
    store(dbPath, { "Acme|1:1=Acme,2=Acme|3:1=555 0142,2=#12|10:1=Acme" });
    const QString stored = contactIn(dbPath, QStringLiteral("Acme"));
    const QStringList names = storedNames(dbPath);
    // The three kStored contacts plus Acme.
    QCOMPARE(names.size(), 4);

    if (road == QLatin1String("import")) {
        const QString path = home.path() + QStringLiteral("/company.dat");
        writeFile(path, file);
        ContactsMainForm page(localDb.get(), &root);
        // A file starting with BEGIN is imported as a vCard, and anything else as CSV.
        FileDialogSeam::setNextFileName(path,
            file.startsWith("BEGIN") ? QStringLiteral("VCard Files(*.vcf)")
                                     : QStringLiteral("CSV Files(*.csv)"));
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        page.miImport();
    } else {
        const QString folder = home.path() + QStringLiteral("/devicefolder-company");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // The device's archive holds only the nameless Acme. It is saved into Work, the same
        // archive as dbPath.
        store(QDir(folder).filePath(QStringLiteral("contacts.db")), { QString::fromUtf8(file) });
        ContactsMainForm page(addDevice(QStringLiteral("virtual-3"), QStringLiteral("Phone"), folder), &root);
        whenShown<LocalDbSelForm>(this, [&](LocalDbSelForm *dialog) {
            dialog->findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"))
                ->setCurrentText(QStringLiteral("Work"));
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        // Row 0 is the device's only contact.
        selectRows(page, { 0 });
        page.miBackup();
    }
    // No new contact and one merged, whichever road the company came by.
    QCOMPARE(boxTexts(), QStringList { "Successfully backup 0 contacts with 1  merged." });
    QCOMPARE(storedNames(dbPath), names);
    // Acme's stored text, phone type included, is left as it was.
    QCOMPARE(contactIn(dbPath, QStringLiteral("Acme")), stored);
}

// Supplies main, which creates the application object and runs the private slots in declaration
// order; the moc include provides the Q_OBJECT code for a class declared in a .cpp file.
QTEST_MAIN(TestContactsActions)
#include "tst_contactsactions.moc"
