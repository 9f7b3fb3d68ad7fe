// The counts a local database shows in the main window's tree follow what its pages change in it:
// messages and contacts deleted, contacts imported from a file. The page stays open meanwhile.
// A change another program's lock refuses changes no count, whether a page of the database, a
// device's page saving into it or an import into it makes it; an archive the lock keeps from being
// counted is not shown as 0, and is counted when the database is next selected.

#include "backup/BackupManifest.h"
#include "backup/ITunesCacheSMSThread.h"
#include "backup/LoadItunesBackupDlg.h"
#include "calls/CallsArea.h"
#include "common/BackupGenerator.h"
#include "common/LockHolder.h"
#include "common/MsgGenerator.h"
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "contacts/ContactsArea.h"
#include "contacts/workspace/ContactsMainForm.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "importer/ImportItunesBackupThread.h"
#include "importer/ImporterArea.h"
#include "media/LocalPlaylistDb.h"
#include "media/MediaArea.h"
#include "messages/MessagesArea.h"
#include "messages/SMSMainForm.h"
#include "organizer/OrganizerArea.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/RecordListPage.h"
#include "shell/Tips.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QTreeView>
#include <QtTest>
#include <iterator>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Questions are answered Yes, every other box OK.
void answerEveryBox()
{
    MessageBoxSeam::clear();
    for (int i = 0; i < 6; ++i) {
        MessageBoxSeam::setNextAnswer([](const MessageBoxSeam::Box &box) {
            return int(box.icon == QMessageBox::Question ? QMessageBox::Yes : QMessageBox::Ok);
        });
    }
}

bool runStep(QThread &worker, ProgressForm &form)
{
    worker.start();
    const bool done = form.exec() == 1 && !form.canceled;
    form.waitForThread(worker, false);
    return done;
}

AbsTreeItemModel::_ItemNode *childOfType(AbsTreeItemModel::_ItemNode *parent, int type)
{
    for (AbsTreeItemModel::_ItemNode *child : parent->children) {
        if (child->type == type)
            return child;
    }
    return nullptr;
}

AbsTreeItemModel::_ItemNode *childNamed(AbsTreeItemModel::_ItemNode *parent, const QString &prefix)
{
    for (AbsTreeItemModel::_ItemNode *child : parent->children) {
        if (child->name.startsWith(prefix))
            return child;
    }
    return nullptr;
}

QStringList names(const AbsTreeItemModel::_ItemNode *node)
{
    QStringList list;
    for (const AbsTreeItemModel::_ItemNode *child : node->children)
        list << child->name;
    return list;
}

// The texts of the error boxes shown since the last look.
QStringList errorsShown()
{
    QStringList errors;
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown()) {
        if (box.icon == QMessageBox::Critical)
            errors << box.text;
    }
    return errors;
}

// Each box but the questions, by its icon and its text.
QStringList boxesShown()
{
    QStringList boxes;
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown()) {
        if (box.icon != QMessageBox::Question)
            boxes << QStringLiteral("%1: %2").arg(int(box.icon)).arg(box.text);
    }
    return boxes;
}

// Lets the window do all it was asked to, the tree view's delayed layout among it, as its event
// loop would: events are handled until a round finds none. False if they never end.
bool settle()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    const QDeadlineTimer patience(kPatienceMs);
    for (bool busy = true; busy;) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        busy = dispatcher->processEvents(QEventLoop::AllEvents) || dispatcher->hasPendingEvents();
        if (busy && patience.hasExpired())
            return false;
    }
    return true;
}

// An attachment of the local database in `folder`: a file in a folder of its own below the
// message archive's.
QString anAttachment(const QDir &folder)
{
    QDirIterator files(folder.filePath(QStringLiteral("file-relay/var/mobile/Library/SMS/Attachments")),
        QDir::Files, QDirIterator::Subdirectories);
    return files.hasNext() ? files.next() : QString();
}

// What the user is told of a file that stays where its folder cannot be written.
QString cannotBeRemovedText(const QString &file)
{
    return QDir::toNativeSeparators(file)
        + QStringLiteral(" cannot be removed: the folder cannot be written.");
}

const char kTwoPeople[] = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Marsh;Cleo;;;\r\nFN:Cleo Marsh\r\n"
                          "TEL;TYPE=CELL:+44 7400 555111\r\nEND:VCARD\r\n"
                          "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Reed;Dan;;;\r\nFN:Dan Reed\r\n"
                          "TEL;TYPE=CELL:+44 7400 555222\r\nEND:VCARD\r\n";

// Readies the page for the command `slot`: on the messages page Ann's conversation of two messages
// (and for one message the first of them), for an import the file to read, for a save everything
// shown, otherwise the first row.
bool prepare(AbsMainForm *page, const QString &slot, const QString &importFile)
{
    if (slot == QLatin1String("miToolbarBackup"))
        return true;
    if (auto *sms = qobject_cast<SMSMainForm *>(page)) {
        if (slot == QLatin1String("miToolbarDel"))
            return true;
        const AbsTreeItemModel::_ItemNode *ann = nullptr;
        for (const AbsTreeItemModel::_ItemNode *row : sms->handleItemModel().nodes()) {
            if (ItemModelSMSHandle::mergeOf(row).chats.first()->chat_identifier == "+447400123456")
                ann = row;
        }
        if (!ann)
            return false;
        sms->widgets().listHandle->setCurrentIndex(sms->handleItemModel().indexOfItemNode(ann));
        if (slot == QLatin1String("miDelMMS"))
            sms->widgets().treeViewSMS->selectionModel()->select(
                sms->smsItemModel().indexOfPos(0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        return true;
    }
    if (slot == QLatin1String("miImport")) {
        writeFile(importFile, kTwoPeople);
        FileDialogSeam::setNextFileName(importFile, QStringLiteral("VCard Files(*.vcf)"));
        return true;
    }
    auto *records = qobject_cast<RecordListPage *>(page);
    auto *contacts = qobject_cast<ContactsMainForm *>(page);
    if (!records && !contacts)
        return false;
    QTreeView *view = records ? records->view() : contacts->view();
    view->selectionModel()->select(
        view->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return true;
}

// Answers the database picker with `name`, once it shows.
void pickDatabase(QObject *context, const QString &name)
{
    QTimer::singleShot(0, context, [name] {
        auto *picker = QApplication::activeModalWidget();
        QVERIFY(picker);
        picker->findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"))->setEditText(name);
        QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
}

} // namespace

class TestTreeRecount : public QObject {
    Q_OBJECT

    TemporaryHome home;
    QTemporaryDir tmp;
    QTranslator translator;
    AppRegistry registry;
    QString filled; // a local database holding the simulated iPhone 4S's records
    // How a local database shows in the tree when it is deleted: its node selected, expanded too,
    // or one of its pages shown.
    enum Shown { Selected, Expanded, PageOpen };

    // A device folder holding what `filled` holds, in the window's device list.
    _IOSDeviceItemNode *addFolderDevice(MainWindow &main)
    {
        auto device = QSharedPointer<IOSDevice>::create();
        device->udid = device->deviceName = QStringLiteral("Folder device");
        device->virtualFolder = filled;
        device->localeCountry = QStringLiteral("us");
        // The messages page reads a device folder's messages from the device's cache.
        const QString messages = QStringLiteral("file-relay");
        if (!QFileInfo::exists(device->cacheDir().filePath(messages)))
            copyTree(QDir(filled).filePath(messages), device->cacheDir().filePath(messages));
        _IOSDeviceItemNode *node = main.model()->addIOSDevice(device, device->deviceName, device->udid);
        main.model()->loadIOSDeviceNode(node);
        return node;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid() && tmp.isValid());
        tr_initResources();
        // A row that waits for locks twice outlasts the delay of the hint that no phone is found.
        MainWindow::holdNoDeviceHint();
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QApplication::installTranslator(&translator);
        versioncheck::writeCheckTime(versioncheck::now());
        MessageBoxSeam::enable();
        FileDialogSeam::enable();
        registerMessagesArea(registry);
        registerContactsArea(registry);
        registerOrganizerArea(registry);
        registerCallsArea(registry);
        registerMediaArea(registry);
        registerImporterArea(registry);

        // Where the backup chooser lists it.
        const QString folder
            = BackupManifest::iTunesBackupDirs().first().filePath(QStringLiteral("iphone4s"));
        backupgen::run({ QStringLiteral("write"), folder, QStringLiteral("--tree"),
            sourceDir() + QStringLiteral("/tests/simdevice/devices/iphone4s-ios6/backup") });
        BackupManifest backup(folder);
        backup.readManifestInfo();
        backup.parseInfo();
        filled = tmp.filePath(QStringLiteral("filled"));
        QVERIFY(QDir().mkpath(filled));
        answerEveryBox();
        {
            ProgressForm form { QString() };
            ITunesCacheSMSThread cache(backup, form);
            QVERIFY(runStep(cache, form));
        }
        ProgressForm form { QString() };
        ImportItunesBackupThread import(&backup, QDir(filled), form);
        QVERIFY(runStep(import, form));
    }

    void pageChanges_data()
    {
        QTest::addColumn<int>("type"); // of the category whose page acts
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("category"); // its node's name afterwards
        QTest::newRow("a message deleted") << int(ITEMNODE_SMS) << "miDelMMS"
                                           << "SMS(6)";
        QTest::newRow("a conversation deleted") << int(ITEMNODE_SMS) << "miDelHandle"
                                                << "SMS(5)";
        QTest::newRow("every message deleted") << int(ITEMNODE_SMS) << "miToolbarDel"
                                               << "SMS(0)";
        QTest::newRow("contacts imported from a file") << int(ITEMNODE_CONTACTS) << "miImport"
                                                       << "Contacts(4)";
        QTest::newRow("a contact deleted") << int(ITEMNODE_CONTACTS) << "miDelete"
                                           << "Contacts(1)";
    }

    void pageChanges()
    {
        QFETCH(int, type);
        QFETCH(QString, slot);
        QFETCH(QString, category);
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(copyTree(filled, g_localDbDir().filePath(name)));

        MainWindow main(registry);
        main.show();
        ItemModelMain *model = main.model();
        auto *database = childNamed(model->localDbRoot, name);
        QVERIFY(database);
        main.tree()->setCurrentIndex(model->indexOfItemNode(database));
        const QStringList before { "SMS(7)", "Contacts(2)", "Calendar(2)", "Call History(4)", "Notes(1)",
            "Bookmarks(2)", "Playlists(0)" };
        QCOMPARE(names(database), before);
        AbsTreeItemModel::_ItemNode *node = database->children.at(type == ITEMNODE_SMS ? 0 : 1);
        main.tree()->setCurrentIndex(model->indexOfItemNode(node));
        QPointer<AbsMainForm> page = main.page();
        QVERIFY(page);
        QVERIFY(prepare(page, slot, tmp.filePath(QStringLiteral("people.vcf"))));
        answerEveryBox();
        QVERIFY(QMetaObject::invokeMethod(page.data(), slot.toLatin1().constData()));
        QCoreApplication::processEvents();
        for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
            QVERIFY2(box.icon != QMessageBox::Critical, qPrintable(box.text));

        QStringList after = before;
        after[type == ITEMNODE_SMS ? 0 : 1] = category;
        QCOMPARE(names(database), after);
        // The page and the selection stay where they were.
        QCOMPARE(database->children.at(type == ITEMNODE_SMS ? 0 : 1), node);
        QCOMPARE(main.tree()->currentIndex(), model->indexOfItemNode(node));
        QCOMPARE(main.page(), page.data());
    }

    void refusedUnderALock_data()
    {
        QTest::addColumn<int>("category"); // the row of the category whose page changes it
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("begin");
        const QString exclusive = QStringLiteral("BEGIN EXCLUSIVE");
        QTest::newRow("a message") << 0 << "file-relay/var/mobile/Library/SMS/sms.db"
                                   << "miDelMMS" << exclusive;
        QTest::newRow("a contact") << 1 << "contacts.db"
                                   << "miDelete" << exclusive;
        QTest::newRow("contacts imported from a file") << 1 << "contacts.db"
                                                       << "miImport" << exclusive;
        QTest::newRow("an event") << 2 << "calendars.db"
                                  << "miDelete" << exclusive;
        QTest::newRow("a call") << 3 << "calls.db"
                                << "miDelete" << exclusive;
        QTest::newRow("a note") << 4 << "notes.db"
                                << "miDelete" << exclusive;
        QTest::newRow("a bookmark") << 5 << "bookmarks.db"
                                    << "miDelete" << exclusive;
        // The commit waits for a reader as it does for a writer.
        QTest::newRow("a call under a read") << 3 << "calls.db"
                                             << "miDelete" << QString::fromLatin1(LockHolder::kRead);
        // Saved from the device's page of the category into this database, chosen in the picker.
        QTest::newRow("messages saved") << 0 << "file-relay/var/mobile/Library/SMS/sms.db"
                                        << "miToolbarBackup" << exclusive;
        QTest::newRow("contacts saved") << 1 << "contacts.db"
                                        << "miToolbarBackup" << exclusive;
        QTest::newRow("events saved") << 2 << "calendars.db"
                                      << "miToolbarBackup" << exclusive;
        QTest::newRow("calls saved") << 3 << "calls.db"
                                     << "miToolbarBackup" << exclusive;
        QTest::newRow("notes saved") << 4 << "notes.db"
                                     << "miToolbarBackup" << exclusive;
        QTest::newRow("bookmarks saved") << 5 << "bookmarks.db"
                                         << "miToolbarBackup" << exclusive;
        QTest::newRow("playlists saved") << 6 << "playlists.db"
                                         << "miToolbarBackup" << exclusive;
    }

    // Another program holds the archive past the wait while a page changes it, the database's own or
    // a device's saving into it: the change is refused in words after one wait, and the tree, which
    // has nothing new to count, keeps its counts.
    void refusedUnderALock()
    {
        QFETCH(int, category);
        QFETCH(QString, archive);
        QFETCH(QString, slot);
        QFETCH(QString, begin);
        const QString name = QStringLiteral("refused ") + QString::fromLatin1(QTest::currentDataTag());
        const QDir folder(g_localDbDir().filePath(name));
        QVERIFY(copyTree(filled, folder.path()));

        MainWindow main(registry);
        main.show();
        ItemModelMain *model = main.model();
        auto *database = childNamed(model->localDbRoot, name);
        QVERIFY(database);
        main.tree()->setCurrentIndex(model->indexOfItemNode(database));
        const QStringList before = names(database);
        QCOMPARE(before,
            QStringList({ "SMS(7)", "Contacts(2)", "Calendar(2)", "Call History(4)", "Notes(1)",
                "Bookmarks(2)", "Playlists(0)" }));
        AbsTreeItemModel::_ItemNode *node = database->children.at(category);
        const bool save = slot == QLatin1String("miToolbarBackup");
        if (save) {
            node = childOfType(addFolderDevice(main), node->type);
            QVERIFY(node);
        }
        main.tree()->setCurrentIndex(model->indexOfItemNode(node));
        QPointer<AbsMainForm> page = main.page();
        QVERIFY(page);
        QVERIFY(prepare(page, slot, tmp.filePath(QStringLiteral("people.vcf"))));

        LockHolder lock(folder.filePath(archive), begin, LockHolder::PastTheWait);
        QVERIFY(lock.held());
        answerEveryBox();
        if (save)
            pickDatabase(this, name);
        QVERIFY(QMetaObject::invokeMethod(page.data(), slot.toLatin1().constData()));
        QCoreApplication::processEvents();
        const QStringList errors = errorsShown();
        QVERIFY2(errors.size() == 1, qPrintable(errors.join(QLatin1Char('\n'))));
        QVERIFY2(errors.first().contains(QStringLiteral("another program is using it")),
            qPrintable(errors.first()));
        QCOMPARE(lock.waits(), 1);
        QCOMPARE(names(database), before);
    }

    void importRefusedUnderALock_data()
    {
        QTest::addColumn<QString>("command"); // the main window's, on the database's node
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QStringList>("after");
        const QString messages = QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db");
        QTest::newRow("a backup, calls refused")
            << "loadItunesBackupToLocalDb"
            << "calls.db"
            << QStringList { "SMS(7)", "Contacts(2)", "Calendar(2)", "Call History(3)", "Notes(1)",
                   "Bookmarks(2)", "Playlists(0)" };
        QTest::newRow("a backup, messages refused")
            << "loadItunesBackupToLocalDb" << messages
            << QStringList { "SMS(7)", "Contacts(2)", "Calendar(2)", "Call History(4)", "Notes(1)",
                   "Bookmarks(2)", "Playlists(0)" };
        // Into the database chosen in the picker; nothing else comes in.
        QTest::newRow("the computer's messages")
            << "miImportMacMessages" << messages
            << QStringList { "SMS(7)", "Contacts(2)", "Calendar(2)", "Call History(3)", "Notes(0)",
                   "Bookmarks(2)", "Playlists(0)" };
    }

    // A backup, or the computer's messages, imported into a database while another program holds
    // one of its archives past the wait: that archive's step is refused after one wait and keeps
    // the count the tree showed, and the others' counts follow what the import brought back.
    void importRefusedUnderALock()
    {
        QFETCH(QString, command);
        QFETCH(QString, archive);
        QFETCH(QStringList, after);
        const QString name = QStringLiteral("import refused ") + QString::fromLatin1(QTest::currentDataTag());
        const QDir folder(g_localDbDir().filePath(name));
        QVERIFY(copyTree(filled, folder.path()));
        // What the import brings back.
        QCOMPARE(
            sqliteShell(folder.filePath(QStringLiteral("notes.db")), QStringLiteral("delete from notes")),
            QString());
        QCOMPARE(sqliteShell(folder.filePath(QStringLiteral("calls.db")),
                     QStringLiteral("delete from call where _id=(select min(_id) from call)")),
            QString());

        MainWindow main(registry);
        main.show();
        ItemModelMain *model = main.model();
        auto *database = childNamed(model->localDbRoot, name);
        QVERIFY(database);
        main.tree()->setCurrentIndex(model->indexOfItemNode(database));
        const QStringList before { "SMS(7)", "Contacts(2)", "Calendar(2)", "Call History(3)", "Notes(0)",
            "Bookmarks(2)", "Playlists(0)" };
        QCOMPARE(names(database), before);

        LockHolder lock(folder.filePath(archive), QStringLiteral("BEGIN EXCLUSIVE"), LockHolder::PastTheWait);
        QVERIFY(lock.held());
        answerEveryBox();
        if (command == QLatin1String("miImportMacMessages")) {
            const QString chats = QDir::homePath() + QStringLiteral("/Library/Messages/chat.db");
            QVERIFY(QFileInfo::exists(chats) || msggen::write(chats, QStringLiteral("chatdb")));
            pickDatabase(this, name);
        } else {
            QTimer::singleShot(0, this, [] {
                auto *chooser = qobject_cast<LoadItunesBackupDlg *>(QApplication::activeModalWidget());
                QVERIFY(chooser);
                auto *view = chooser->findChild<QTreeView *>(QStringLiteral("listBackups"));
                QCOMPARE(view->model()->rowCount(), 1);
                view->setCurrentIndex(view->model()->index(0, 0));
                emit chooser->findChild<QPushButton *>(QStringLiteral("btnLoad"))->pressed();
            });
        }
        QVERIFY(QMetaObject::invokeMethod(&main, command.toLatin1().constData()));
        const QStringList errors = errorsShown();
        QVERIFY2(errors.size() == 1, qPrintable(errors.join(QLatin1Char('\n'))));
        QVERIFY2(errors.first().contains(QStringLiteral("another program is using it")),
            qPrintable(errors.first()));
        QCOMPARE(lock.waits(), 1);
        QCOMPARE(names(database), after);
    }

    void countedUnderALock_data()
    {
        // The row of the locked archive's category; -1 with no archive named: every archive is locked,
        // and `shown` says of every category whether it shows no count ("") or its count.
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("change"); // another program's, if any, once the lock has gone
        QTest::addColumn<bool>("counted"); // before the lock, so that the tree has a count to keep
        QTest::addColumn<QStringList>("shown"); // the locked category's name: kept, then counted again
        QTest::addColumn<QString>("begin");
        QTest::addColumn<int>("waits");
        const QString exclusive = QStringLiteral("BEGIN EXCLUSIVE");
        const QString calls = QStringLiteral("delete from call where _id=(select min(_id) from call)");
        const QString messages = QStringLiteral(
            "delete from chat_message_join where rowid=(select min(rowid) from chat_message_join)");
        QTest::newRow("calls, first look")
            << 3 << "calls.db" << calls << false << QStringList { "Call History", "Call History(3)" }
            << exclusive << 1;
        QTest::newRow("calls, recounted after a note was deleted")
            << 3 << "calls.db" << calls << true << QStringList { "Call History(4)", "Call History(3)" }
            << exclusive << 1;
        QTest::newRow("messages, first look") << 0 << "file-relay/var/mobile/Library/SMS/sms.db" << messages
                                              << false << QStringList { "SMS", "SMS(6)" } << exclusive << 1;
        // A read lets the count be made at once.
        QTest::newRow("calls under a read, first look")
            << 3 << "calls.db" << QString() << false << QStringList { "Call History(4)", "Call History(4)" }
            << QString::fromLatin1(LockHolder::kRead) << 0;
        // One selection waits once, however many archives are locked.
        QTest::newRow("every archive, first look") << -1 << QString() << QString() << false
                                                   << QStringList { QString(), "counted" } << exclusive << 1;
    }

    // A count that another program's lock keeps from being made is not shown as 0: the category
    // keeps the count it showed, or shows none, and the database is counted again when it is next
    // looked at. The counts of the database share one wait.
    void countedUnderALock()
    {
        QFETCH(int, category);
        QFETCH(QString, archive);
        QFETCH(QString, change);
        QFETCH(bool, counted);
        QFETCH(QStringList, shown);
        QFETCH(QString, begin);
        QFETCH(int, waits);
        const QString name = QStringLiteral("counted ") + QString::fromLatin1(QTest::currentDataTag());
        const QDir folder(g_localDbDir().filePath(name));
        QVERIFY(copyTree(filled, folder.path()));
        const QString path = folder.filePath(archive);
        QStringList locked { path };
        if (archive.isEmpty()) {
            locked.clear();
            for (const char *each : { "file-relay/var/mobile/Library/SMS/sms.db", "contacts.db",
                     "calendars.db", "calls.db", "notes.db", "bookmarks.db", "playlists.db" })
                locked << folder.filePath(QLatin1String(each));
            // Counting makes the archives that are not there yet, so that each can be held.
            registry.count(folder);
        }

        MainWindow main(registry);
        main.show();
        ItemModelMain *model = main.model();
        auto *database = childNamed(model->localDbRoot, name);
        QVERIFY(database);
        QStringList expected { "SMS(7)", "Contacts(2)", "Calendar(2)", "Call History(4)", "Notes(1)",
            "Bookmarks(2)", "Playlists(0)" };
        const QStringList counts = expected;
        const auto show = [&](const QString &shownName) {
            if (category >= 0) {
                expected[category] = shownName;
                return;
            }
            expected = counts;
            if (shownName.isEmpty()) {
                for (QString &each : expected)
                    each = each.section(QLatin1Char('('), 0, 0);
            }
        };
        QPointer<AbsMainForm> notes;
        if (counted) {
            main.tree()->setCurrentIndex(model->indexOfItemNode(database));
            QCOMPARE(names(database), expected);
            main.tree()->setCurrentIndex(model->indexOfItemNode(database->children.at(4)));
            notes = main.page();
            QVERIFY(notes && prepare(notes, QStringLiteral("miDelete"), QString()));
        }
        answerEveryBox();
        {
            LockHolder lock(locked, begin, LockHolder::PastTheWait);
            QVERIFY(lock.held());
            if (notes) {
                QVERIFY(QMetaObject::invokeMethod(notes, "miDelete"));
                expected[4] = QStringLiteral("Notes(0)");
            } else {
                main.tree()->setCurrentIndex(model->indexOfItemNode(database));
            }
            QCOMPARE(lock.waits(), waits);
            show(shown.first());
            QCOMPARE(names(database), expected);
        }
        for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
            QVERIFY2(box.icon != QMessageBox::Critical, qPrintable(box.text));
        if (!change.isEmpty())
            sqliteShell(path, change);

        main.tree()->setCurrentIndex(model->indexOfItemNode(model->localDbRoot));
        main.tree()->setCurrentIndex(model->indexOfItemNode(database));
        show(shown.last());
        QCOMPARE(names(database), expected);
    }

    void deletedAll_data()
    {
        QTest::addColumn<int>("category"); // the row of the category whose page deletes it all
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("table"); // of its records
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("told"); // when it is done
        QTest::addColumn<QString>("begin"); // another program's lock, held past the wait
        QTest::addColumn<bool>("stuck"); // an attachment's folder cannot be written, so that the file stays
        struct Page {
            const char *tag;
            const char *archive;
            const char *table;
            const char *slot;
            const char *told;
        };
        const Page pages[] = {
            { "messages", "file-relay/var/mobile/Library/SMS/sms.db", "message", "miToolbarDel",
                "Successfully deleted all Messages." },
            { "contacts", "contacts.db", "contact", "miToolbarDelete", "Successfully deleted all contacts." },
            { "calendars", "calendars.db", "events", "miToolbarDelete",
                "Successfully deleted all Calendar events." },
            { "calls", "calls.db", "call", "miToolbarDelete", "Successfully deleted all Call History." },
            { "notes", "notes.db", "notes", "miToolbarDelete", "Successfully deleted all Notes." },
            { "bookmarks", "bookmarks.db", "bookmarks", "miToolbarDelete",
                "Successfully deleted all Bookmarks." },
            { "playlists", "playlists.db", "playlists", "miToolbarDelete",
                "Successfully deleted all Playlist." },
        };
        // The writer has changed the file, so that its journal lies beside it while it holds the lock.
        const QPair<const char *, QString> locks[] = {
            { "", QString() },
            { ", another program writing", QStringLiteral("BEGIN EXCLUSIVE; CREATE TABLE held (x);") },
            { ", another program reading", QString::fromLatin1(LockHolder::kRead) },
        };
        for (int category = 0; category < int(std::size(pages)); ++category) {
            const Page &page = pages[category];
            for (const auto &lock : locks) {
                QTest::newRow(qPrintable(QLatin1String(page.tag) + QLatin1String(lock.first)))
                    << category << page.archive << page.table << page.slot << page.told << lock.second
                    << false;
            }
        }
        // The archive is emptied all the same, and the file that stays is said.
        QTest::newRow("messages, an attachment that cannot be removed")
            << 0 << pages[0].archive << pages[0].table << pages[0].slot << QString() << QString() << true;
        // The folder of the archive and its attachments lies on another disk: the link stays, and
        // what goes goes there.
        QTest::newRow("messages, its folder through a link")
            << 0 << pages[0].archive << pages[0].table << pages[0].slot << pages[0].told << QString()
            << false;
    }

    // "Delete all" of a local database's page is a change like any other: done, the box says so,
    // the page lists nothing and the tree counts 0; under another program's lock past the wait it
    // is refused after one wait in the words of any change, and the file, what lies beside it and
    // the page stay as they were. An attachment that cannot be removed is said, which and why.
    void deletedAll()
    {
        QFETCH(int, category);
        QFETCH(QString, archive);
        QFETCH(QString, table);
        QFETCH(QString, slot);
        QFETCH(QString, told);
        QFETCH(QString, begin);
        QFETCH(bool, stuck);
        const QString name = QStringLiteral("deleted ") + QString::fromLatin1(QTest::currentDataTag());
        const QDir folder(g_localDbDir().filePath(name));
        QVERIFY(copyTree(filled, folder.path()));
        const QString path = folder.filePath(archive);
        const bool throughALink = QByteArray(QTest::currentDataTag()).endsWith("through a link");
        const QString linked = QFileInfo(path).absolutePath();
        if (throughALink) {
            const QString elsewhere = tmp.filePath(QStringLiteral("another disk"));
            QVERIFY(QDir().rename(linked, elsewhere));
            QVERIFY(QFile::link(elsewhere, linked));
        }
        if (table == QLatin1String("playlists")) {
            LocalPlaylistDb playlists(path);
            for (const char *title : { "Road", "Quiet" }) {
                _PlaylistStruct playlist;
                playlist.name = QLatin1String(title);
                playlist.members << QStringLiteral("x");
                playlists.insertPlaylist(playlist);
            }
        }
        const QString count = QStringLiteral("select count(*) from ") + table;
        const QString stored = sqliteShell(path, count);
        QVERIFY(stored.toInt() > 0);

        MainWindow main(registry);
        main.show();
        ItemModelMain *model = main.model();
        auto *database = childNamed(model->localDbRoot, name);
        QVERIFY(database);
        main.tree()->setCurrentIndex(model->indexOfItemNode(database));
        const QStringList before = names(database);
        QVERIFY2(!before.at(category).endsWith(QLatin1String("(0)")), qPrintable(before.at(category)));
        main.tree()->setCurrentIndex(model->indexOfItemNode(database->children.at(category)));
        QPointer<AbsMainForm> page = main.page();
        QVERIFY(page);
        const auto listed = [&] {
            if (auto *sms = qobject_cast<SMSMainForm *>(page))
                return sms->handleItemModel().rowCount() + sms->smsItemModel().rowCount();
            if (auto *contacts = qobject_cast<ContactsMainForm *>(page))
                return contacts->view()->model()->rowCount();
            return qobject_cast<RecordListPage *>(page)->view()->model()->rowCount();
        };
        const int rows = listed();
        QVERIFY(rows > 0);

        std::unique_ptr<LockHolder> lock;
        if (!begin.isEmpty()) {
            lock = std::make_unique<LockHolder>(path, begin, LockHolder::PastTheWait);
            QVERIFY(lock->held());
        }
        const QString attachment = anAttachment(folder);
        QVERIFY(!attachment.isEmpty());
        WriteFault fault(WriteFault::ReadOnlyFolder);
        if (stuck && !fault.applyToFolder(QFileInfo(attachment).path()))
            QSKIP(qPrintable(fault.skipReason()));
        const QHash<QString, QString> files = folderState(folder.path());
        answerEveryBox();
        QVERIFY(QMetaObject::invokeMethod(page.data(), slot.toLatin1().constData()));
        fault.lift();
        QCoreApplication::processEvents();
        const QString refused = g_cannotBeChangedText(path, QStringLiteral("another program is using it"));
        const QString stays = cannotBeRemovedText(attachment);
        // Each box by its icon and the sentence it says, within the header and footer of an error box.
        QStringList boxes;
        for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown()) {
            if (box.icon != QMessageBox::Question)
                boxes << QStringLiteral("%1: %2")
                             .arg(int(box.icon))
                             .arg(box.text.contains(refused)    ? refused
                                     : box.text.contains(stays) ? stays
                                                                : box.text);
        }
        if (lock) {
            QCOMPARE(
                boxes, QStringList(QStringLiteral("%1: %2").arg(int(QMessageBox::Critical)).arg(refused)));
            QCOMPARE(lock->waits(), 1);
            QCOMPARE(folderState(folder.path()), files);
            QCOMPARE(listed(), rows);
            QCOMPARE(names(database), before);
            lock.reset();
            QCOMPARE(sqliteShell(path, count), stored);
            return;
        }
        QCOMPARE(boxes,
            QStringList(stuck ? QStringLiteral("%1: %2").arg(int(QMessageBox::Critical)).arg(stays)
                              : QStringLiteral("%1: %2").arg(int(QMessageBox::Information)).arg(told)));
        QCOMPARE(QFileInfo::exists(attachment), stuck || category != 0);
        QCOMPARE(listed(), 0);
        QStringList after = before;
        after[category] = before.at(category).section(QLatin1Char('('), 0, 0) + QStringLiteral("(0)");
        QCOMPARE(names(database), after);
        QCOMPARE(
            QFileInfo::exists(path) ? sqliteShell(path, count) : QStringLiteral("0"), QStringLiteral("0"));
        QCOMPARE(QFileInfo(linked).isSymLink(), throughALink);
    }

    void deletedDatabase_data()
    {
        QTest::addColumn<int>("shown"); // how the database shows when it is deleted (a Shown)
        QTest::addColumn<QString>("begin"); // another program's lock on its contacts, if any
        QTest::addColumn<int>("release"); // when that lock goes (a LockHolder::Release)
        QTest::addColumn<bool>("stuck"); // an attachment's folder cannot be written, so that the file stays
        QTest::addColumn<QString>("setup"); // how its files lie, as the code below reads it
        const QString writing = QStringLiteral("BEGIN EXCLUSIVE; CREATE TABLE held (x);");
        const int past = LockHolder::PastTheWait;
        QTest::newRow("selected") << int(Selected) << QString() << past << false << QString();
        // Its categories showing: the view asks for them again as the node leaves.
        QTest::newRow("expanded") << int(Expanded) << QString() << past << false << QString();
        QTest::newRow("a page of it open") << int(PageOpen) << QString() << past << false << QString();
        QTest::newRow("another program writing, past the wait")
            << int(Selected) << writing << past << false << QString();
        QTest::newRow("another program reading, past the wait")
            << int(Selected) << QString::fromLatin1(LockHolder::kRead) << past << false << QString();
        QTest::newRow("another program writing, let go within the wait")
            << int(Selected) << writing << int(LockHolder::WhenWaitedFor) << false << QString();
        QTest::newRow("a file that cannot be removed")
            << int(Selected) << QString() << past << true << QString();
        // A home kept with snapshots of hard links: the other name keeps the file whole.
        QTest::newRow("an archive with a second name outside")
            << int(Selected) << QString() << past << false << "outside";
        QTest::newRow("an archive with two names inside")
            << int(Selected) << QString() << past << false << "two names";
        // Copied from read-only media: the folders may be written, the files not.
        QTest::newRow("an archive and an attachment that is a database, neither writable")
            << int(Selected) << QString() << past << false << "read-only";
        // The lock is met after the others are held; nothing is removed.
        QTest::newRow("another program writing the message archive, past the wait")
            << int(Selected) << writing << past << false << "messages";
        // Counted while the lock was held, so that the page would count it again.
        QTest::newRow("counted under another program's lock, then refused")
            << int(Selected) << writing << past << false << "counted";
        // Apps' caches are often so named, and a desktop lets a program open 1,024 files.
        QTest::newRow("1,100 attachments that are databases, 1,024 open files")
            << int(Selected) << QString() << past << false << "many databases";
        // Copied with their owner's modes: files the owner may write but not read, the index of an
        // archive's log among them.
        QTest::newRow("an archive, another's log and an attachment that is a database, none readable")
            << int(Selected) << QString() << past << false << "unreadable";
        // The archive is held by a read: beside another read, and waiting for a writer that had
        // the file open before it became read-only.
        QTest::newRow("a read-only archive, another program reading")
            << int(Selected) << QString::fromLatin1(LockHolder::kRead) << past << false
            << "read-only archive";
        QTest::newRow("a read-only archive, another program writing, past the wait")
            << int(Selected) << writing << past << false << "read-only archive";
    }

    // The main window's "Delete local Database" is a change of each of the database's archives.
    // Done, it is said, and the folder and the node go for good: nothing the tree or the page do
    // as the node leaves makes the folder again, and a restart does not list it. Under another
    // program's lock past the wait it is refused after one wait with every file as it was; a file
    // that stays is said, which and why, with the archives emptied and counted so.
    void deletedDatabase()
    {
        QFETCH(int, shown);
        QFETCH(QString, begin);
        QFETCH(int, release);
        QFETCH(bool, stuck);
        QFETCH(QString, setup);
        const QString name = QStringLiteral("database ") + QString::fromLatin1(QTest::currentDataTag());
        const QDir folder(g_localDbDir().filePath(name));
        QVERIFY(copyTree(filled, folder.path()));
        const QString contacts = folder.filePath(QStringLiteral("contacts.db"));
        const QString attachment = anAttachment(folder);
        QVERIFY(!attachment.isEmpty());
        const QString locked = setup == QLatin1String("messages")
            ? folder.filePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"))
            : contacts;
        const QString contactCount = QStringLiteral("select count(*) from contact");
        const QString stored = sqliteShell(contacts, contactCount);
        const QString outside = tmp.filePath(QStringLiteral("snapshot of ") + name + QStringLiteral(".db"));
        if (setup == QLatin1String("outside"))
            QVERIFY(
                ::link(QFile::encodeName(contacts).constData(), QFile::encodeName(outside).constData()) == 0);
        if (setup == QLatin1String("two names")) {
            // Both names are those of archives, each held by the deletion: the file is held once.
            const QString second = folder.filePath(QStringLiteral("recycle.db"));
            QVERIFY(
                ::link(QFile::encodeName(contacts).constData(), QFile::encodeName(second).constData()) == 0);
        }
        if (setup == QLatin1String("read-only")) {
            const QString database = QFileInfo(attachment).dir().filePath(QStringLiteral("shared.db"));
            QCOMPARE(sqliteShell(database, QStringLiteral("create table t(x); insert into t values(1);")),
                QString());
            for (const QString &file : { contacts, database })
                QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        }
        const QString cache = QFileInfo(attachment).dir().filePath(QStringLiteral("photo-cache.db"));
        const QString calendars = folder.filePath(QStringLiteral("calendars.db"));
        if (setup == QLatin1String("unreadable"))
            QCOMPARE(
                sqliteShell(calendars, QStringLiteral("pragma journal_mode=wal")), QStringLiteral("wal"));
        if (setup == QLatin1String("many databases") || setup == QLatin1String("unreadable")) {
            QCOMPARE(sqliteShell(cache,
                         QStringLiteral("create table cache(key, value); insert into cache "
                                        "values('k', x'00');")),
                QString());
        }
        if (setup == QLatin1String("many databases")) {
            const QDir attachments(
                folder.filePath(QStringLiteral("file-relay/var/mobile/Library/SMS/Attachments")));
            for (int i = 0; i < 1100; ++i) {
                const QString app
                    = attachments.filePath(QStringLiteral("%1/app%2/app%2.db").arg(i % 100).arg(i));
                QVERIFY(QDir().mkpath(QFileInfo(app).path()));
                QVERIFY(QFile::copy(cache, app));
            }
        }
        // A read of an archive that cannot be written is no change, and waits for none.
        const bool readBeside = setup == QLatin1String("read-only archive") && begin == LockHolder::kRead;
        const bool refused = !begin.isEmpty() && release == LockHolder::PastTheWait && !readBeside;
        const bool deleted = !refused && !stuck;
        {
            MainWindow main(registry);
            main.show();
            ItemModelMain *model = main.model();
            auto *database = childNamed(model->localDbRoot, name);
            QVERIFY(database);
            const QModelIndex index = model->indexOfItemNode(database);
            std::unique_ptr<LockHolder> lock;
            if (setup == QLatin1String("counted")) {
                lock = std::make_unique<LockHolder>(locked, begin, LockHolder::Release(release));
                QVERIFY(lock->held());
            }
            main.tree()->setCurrentIndex(index);
            const QStringList before = names(database);
            QCOMPARE(before.size(), 7);
            if (shown == Expanded) {
                main.tree()->expand(index);
                QVERIFY(settle());
                QVERIFY(main.tree()->isExpanded(index));
            } else if (shown == PageOpen) {
                main.tree()->setCurrentIndex(model->indexOfItemNode(database->children.at(1)));
                // The command comes while the page shows: the node made current, the selection kept.
                main.tree()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
                QVERIFY(qobject_cast<ContactsMainForm *>(main.page()));
            }
            QCOMPARE(names(database), before);

            if (!begin.isEmpty() && !lock) {
                lock = std::make_unique<LockHolder>(locked, begin, LockHolder::Release(release));
                QVERIFY(lock->held());
            }
            const QHash<QString, QString> files = folderState(folder.path());
            // Where a program of another user keeps the log's index of the archive, no connection
            // of this one has it open.
            const QString calendarsIndex = calendars + QStringLiteral("-shm");
            if (setup == QLatin1String("unreadable")) {
                QVERIFY(!QFileInfo::exists(calendarsIndex));
                writeFile(calendarsIndex, QByteArray());
            }
            std::vector<std::unique_ptr<WriteFault>> faults;
            const auto fault = [&faults](WriteFault::Kind kind, const QString &file) {
                faults.push_back(std::make_unique<WriteFault>(kind));
                return kind == WriteFault::ReadOnlyFolder ? faults.back()->applyToFolder(file)
                                                          : faults.back()->apply(file);
            };
            if ((stuck && !fault(WriteFault::ReadOnlyFolder, QFileInfo(attachment).path()))
                || (setup == QLatin1String("read-only archive") && !fault(WriteFault::ReadOnlyFile, contacts))
                || (setup == QLatin1String("unreadable")
                    && (!fault(WriteFault::UnreadableFile, contacts)
                        || !fault(WriteFault::UnreadableFile, calendarsIndex)
                        || !fault(WriteFault::UnreadableFile, cache))))
                QSKIP(qPrintable(faults.back()->skipReason()));
            {
                struct rlimit openFiles;
                QCOMPARE(::getrlimit(RLIMIT_NOFILE, &openFiles), 0);
                const auto back = qScopeGuard([openFiles] { ::setrlimit(RLIMIT_NOFILE, &openFiles); });
                if (setup == QLatin1String("many databases")) {
                    struct rlimit desktop = openFiles;
                    desktop.rlim_cur = std::min<rlim_t>(1024, openFiles.rlim_max);
                    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
                }
                answerEveryBox();
                QVERIFY(QMetaObject::invokeMethod(&main, "miRemoveLocalDb"));
            }
            for (const auto &each : faults)
                each->lift();
            QVERIFY(settle());
            const QStringList boxes = boxesShown();
            if (deleted) {
                QCOMPARE(boxes,
                    QStringList(QStringLiteral("%1: Successfully deleted local Database.")
                                    .arg(int(QMessageBox::Information))));
                QVERIFY(!childNamed(model->localDbRoot, name));
                QVERIFY(!QFileInfo::exists(folder.path()));
            } else {
                const QString why = stuck
                    ? cannotBeRemovedText(attachment)
                    : g_cannotBeChangedText(locked, QStringLiteral("another program is using it"));
                QVERIFY2(boxes.size() == 1, qPrintable(boxes.join(QStringLiteral(" || "))));
                QVERIFY2(boxes.first().startsWith(QStringLiteral("%1: ").arg(int(QMessageBox::Critical)))
                        && boxes.first().contains(QStringLiteral("Failed to delete local Database."))
                        && boxes.first().contains(why),
                    qPrintable(boxes.first()));
                QCOMPARE(childNamed(model->localDbRoot, name), database);
                QStringList emptied;
                for (const QString &category : before)
                    emptied << category.section(QLatin1Char('('), 0, 0) + QStringLiteral("(0)");
                QCOMPARE(names(database), stuck ? emptied : before);
                if (refused)
                    QCOMPARE(folderState(folder.path()), files);
                QVERIFY(QFileInfo::exists(attachment));
            }
            // One wait for the deletion, and one before it for the count that met the lock.
            if (lock)
                QCOMPARE(lock->waits(), setup == QLatin1String("counted") ? 2 : readBeside ? 0 : 1);
        }
        if (setup == QLatin1String("outside")) {
            QCOMPARE(sqliteShell(outside, contactCount), stored);
            QCOMPARE(sqliteShell(outside, QStringLiteral("pragma integrity_check")), QStringLiteral("ok"));
        }
        MainWindow restarted(registry);
        QCOMPARE(childNamed(restarted.model()->localDbRoot, name) != nullptr, !deleted);
        QCOMPARE(QFileInfo::exists(folder.path()), !deleted);
    }

    void failedSave_data()
    {
        QTest::addColumn<bool>("existing"); // the database was chosen in the picker, not named anew
        QTest::newRow("into a new database") << false;
        QTest::newRow("into an existing database") << true;
    }

    // Saving messages into a database that then fails: a database the picker made for the save
    // goes again and gets no node; one the user chose stays with everything in it.
    void failedSave()
    {
        QFETCH(bool, existing);
        const QString source = QStringLiteral("Source ") + QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(copyTree(filled, g_localDbDir().filePath(source)));
        const QDir target(g_localDbDir().filePath(QStringLiteral("Target")));
        // A folder where the message archive belongs: the save cannot open its archive.
        const QString blocker = target.filePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
        if (existing)
            QVERIFY(QDir().mkpath(blocker));

        MainWindow main(registry);
        main.show();
        ItemModelMain *model = main.model();
        auto *database = childNamed(model->localDbRoot, source);
        QVERIFY(database);
        main.tree()->setCurrentIndex(model->indexOfItemNode(database));
        main.tree()->setCurrentIndex(model->indexOfItemNode(database->children.at(0)));
        auto *page = qobject_cast<SMSMainForm *>(main.page());
        QVERIFY(page);
        bool picked = false;
        QTimer::singleShot(0, this, [&] {
            QWidget *picker = QApplication::activeModalWidget();
            QVERIFY(picker);
            picker->findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"))->setEditText(target.dirName());
            QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
            picked = QDir().mkpath(blocker);
        });
        answerEveryBox();
        QVERIFY(QMetaObject::invokeMethod(page, "miToolbarBackup"));
        QVERIFY(picked);
        const QStringList errors = errorsShown();
        QCOMPARE(errors.size(), 1);

        QCOMPARE(target.exists(), existing);
        QCOMPARE(QFileInfo(blocker).isDir(), existing);
        QCOMPARE(childNamed(model->localDbRoot, target.dirName()) != nullptr, existing);
        QVERIFY(QDir(target).removeRecursively());
        QVERIFY(QDir(g_localDbDir().filePath(source)).removeRecursively());
    }
};

QTEST_MAIN(TestTreeRecount)
#include "tst_treerecount.moc"
