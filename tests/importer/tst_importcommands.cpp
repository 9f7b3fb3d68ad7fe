// The import commands run as a user runs them: the backup chooser, the password dialog, the
// database chooser and the progress forms, answered by a driver that acts on each modal window
// in turn.

#include "backup/BackupManifest.h"
#include "backup/LoadItunesBackupDlg.h"
#include "backup/PasscodeDlg.h"
#include "calls/CallsArea.h"
#include "common/BackupGenerator.h"
#include "common/MsgGenerator.h"
#include "common/TestSupport.h"
#include "contacts/ContactsArea.h"
#include "foundation/DataFolders.h"
#include "importer/ImportCommands.h"
#include "importer/ImportItunesBackupThread.h"
#include "importer/ImporterArea.h"
#include "messages/MessagesArea.h"
#include "organizer/OrganizerArea.h"
#include "resources/Resources.h"
#include "shell/AbsMainForm.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"
#include "shell/LocalDbSelForm.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QtTest>

using namespace testsupport;

namespace {

const QString kPassword = QStringLiteral("command-pw");

// Acts on the modal windows as they come: each handler is offered the active modal window and
// returns true once it has dealt with it; windows no handler wants (progress forms) are left to
// run. Handlers are used up in order. A handler is taken off the list before it runs, as it may
// open nested event loops of its own (the password check runs behind a progress form), and the
// same window may be handled again (a wrong password keeps the dialog open).
class Driver : public QObject {
public:
    using Handler = std::function<bool(QWidget *)>;
    explicit Driver(QList<Handler> handlers)
        : handlers(std::move(handlers))
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || this->handlers.isEmpty())
                return;
            const Handler handler = this->handlers.takeFirst();
            if (!handler(modal))
                this->handlers.prepend(handler);
        });
        timer.start();
    }
    QList<Handler> handlers;
    QTimer timer;
};

Driver::Handler chooseBackup(const QString &folder)
{
    return [folder](QWidget *w) {
        auto *dialog = qobject_cast<LoadItunesBackupDlg *>(w);
        if (!dialog)
            return false;
        auto *view = dialog->findChild<QTreeView *>(QStringLiteral("listBackups"));
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            if (QFileInfo(view->model()->index(row, 2).data().toString()).fileName() == folder)
                view->setCurrentIndex(view->model()->index(row, 0));
        }
        emit dialog->findChild<QPushButton *>(QStringLiteral("btnLoad"))->pressed();
        return true;
    };
}

Driver::Handler typePassword(const QString &password)
{
    return [password](QWidget *w) {
        auto *dialog = qobject_cast<PasscodeDlg *>(w);
        if (!dialog)
            return false;
        if (password.isNull()) {
            emit dialog->findChild<QPushButton *>(QStringLiteral("btnCancel"))->pressed();
            return true;
        }
        dialog->findChild<QLineEdit *>(QStringLiteral("txtPasscode"))->setText(password);
        emit dialog->findChild<QPushButton *>(QStringLiteral("btnOK"))->pressed();
        return true;
    };
}

// Types a name into the database chooser and confirms it.
Driver::Handler nameDatabase(const QString &name)
{
    return [name](QWidget *w) {
        auto *dialog = qobject_cast<LocalDbSelForm *>(w);
        if (!dialog)
            return false;
        dialog->findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"))->setEditText(name);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        return true;
    };
}

Driver::Handler chooseDatabase(QString *proposed)
{
    return [proposed](QWidget *w) {
        auto *dialog = qobject_cast<LocalDbSelForm *>(w);
        if (!dialog)
            return false;
        *proposed = dialog->findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"))->currentText();
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        return true;
    };
}

QStringList errorBoxes()
{
    QStringList texts;
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown()) {
        if (box.icon == QMessageBox::Critical)
            texts << box.text;
    }
    return texts;
}

// Presses Cancel on the first progress form it is offered (with that title, when one is given),
// confirming the question, then runs `after` (on the GUI thread).
Driver::Handler cancelProgress(std::function<void()> after, const QString &title = QString())
{
    return [after, title](QWidget *w) {
        auto *form = qobject_cast<ProgressForm *>(w);
        if (!form || (!title.isNull() && form->windowTitle() != title))
            return false;
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        emit form->findChild<QPushButton *>(QStringLiteral("btnCancel"))->pressed();
        after();
        return true;
    };
}

QString trCommand(const char *key)
{
    return QCoreApplication::translate("ImporterCommands", key);
}

AbsTreeItemModel::_ItemNode *childNamed(AbsTreeItemModel::_ItemNode *parent, const QString &name)
{
    for (AbsTreeItemModel::_ItemNode *child : parent->children) {
        if (child->name == name)
            return child;
    }
    return nullptr;
}

// The category names of a local database's node, as the tree shows them.
QStringList categories(MainWindow &window, const QString &name)
{
    for (const AbsTreeItemModel::_ItemNode *node : window.model()->localDbRoot->children) {
        if (node->name != name)
            continue;
        QStringList names;
        for (const AbsTreeItemModel::_ItemNode *child : node->children)
            names << child->name;
        return names;
    }
    return { QStringLiteral("no node %1").arg(name) };
}

} // namespace

class TestImportCommands : public QObject {
    Q_OBJECT

    TemporaryHome home;
    QTranslator translator;
    AppRegistry registry;
    QWidget window;
    const QString encryptedId = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    const QString plainId = QStringLiteral("89abcdef0123456789abcdef0123456789abcdef");
    const QString damagedId = QStringLiteral("fedcba9876543210fedcba9876543210fedcba98");
    // Backups that fail in the cache step (no message database; an address book that cannot be
    // decrypted, in an encrypted backup), in the first section of the import (a message database
    // that is no database) and in a later one (the notes).
    const QString noMessagesId = QStringLiteral("1111111111111111111111111111111111111111");
    const QString badMessagesId = QStringLiteral("2222222222222222222222222222222222222222");
    const QString badNotesId = QStringLiteral("3333333333333333333333333333333333333333");
    const QString undecryptableMessagesId = QStringLiteral("4444444444444444444444444444444444444444");
    const QString allBadId = QStringLiteral("5555555555555555555555555555555555555555");
    const QString kSmsDb = QStringLiteral("HomeDomain/Library/SMS/sms.db");
    const QString kAddressBook = QStringLiteral("HomeDomain/Library/AddressBook/AddressBook.sqlitedb");
    const QString kAddressBookImages
        = QStringLiteral("HomeDomain/Library/AddressBook/AddressBookImages.sqlitedb");
    QTemporaryDir trees;
    QSet<QString> encrypted; // the backups written with a password

    // The backup with one file of the address book spoiled in one way.
    static QString addressBookBackup(const QString &file, const QString &kind)
    {
        return QString::fromLatin1(
            QCryptographicHash::hash((file + kind).toUtf8(), QCryptographicHash::Sha1).toHex());
    }

    QString backupPath(const QString &id) const
    {
        return BackupManifest::iTunesBackupDirs().first().absoluteFilePath(id);
    }
    QDir cacheOf(const QString &id) const
    {
        return ImportItunesBackupThread::cacheDirOf(BackupManifest(backupPath(id)));
    }
    // Nothing decrypted is left in the cache root.
    bool cacheRootEmpty() const
    {
        return QDir(g_dataSaveDir().absoluteFilePath(QStringLiteral("itunes_cache")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
            .isEmpty();
    }
    // The backup of the iPhone 4S's tree, or of a copy with folders left out (`dropped`), with the
    // files `damaged` names spoiled by the generator ("Domain/relative path=kind").
    bool writeBackup(const QString &id, const QString &password, const QStringList &damaged = QStringList(),
        const QStringList &dropped = QStringList())
    {
        QString tree = sourceDir() + QStringLiteral("/tests/simdevice/devices/iphone4s-ios6/backup");
        if (!dropped.isEmpty()) {
            const QString copy = trees.filePath(id);
            if (!copyTree(tree, copy))
                return false;
            tree = copy;
            for (const QString &folder : dropped) {
                if (!QDir(tree + QLatin1Char('/') + folder).removeRecursively())
                    return false;
            }
        }
        QStringList damage;
        for (const QString &file : damaged)
            damage << QStringLiteral("--damage") << file;
        const QString folder = backupPath(id);
        if (!password.isEmpty())
            encrypted << id;
        backupgen::run(
            QStringList { QStringLiteral("write"), folder, QStringLiteral("--tree"), tree,
                QStringLiteral("--device-name"), QStringLiteral("a/b?c"), QStringLiteral("--iterations"),
                QStringLiteral("3"), QStringLiteral("--dp-iterations"), QStringLiteral("5") }
            + damage + backupgen::passwordArgs(password));
        return QFileInfo::exists(folder + QStringLiteral("/Manifest.plist"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        tr_initResources();
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QApplication::installTranslator(&translator);
        // A check answered a moment ago: the main window asks no update service.
        versioncheck::writeCheckTime(versioncheck::now());
        MessageBoxSeam::enable();
        // A case that runs long on a busy machine would also meet the hint of a phone not found
        // among the boxes it counts.
        MainWindow::holdNoDeviceHint();
        registerMessagesArea(registry);
        registerContactsArea(registry);
        registerOrganizerArea(registry);
        registerCallsArea(registry);
        registerImporterArea(registry);

        QVERIFY(QDir().mkpath(BackupManifest::iTunesBackupDirs().first().absolutePath()));
        QVERIFY(writeBackup(encryptedId, kPassword));
        QVERIFY(writeBackup(plainId, QString()));
        // A summary the chooser reads, over a manifest database that is no database.
        QVERIFY(writeBackup(damagedId, QString()));
        QFile manifest(backupPath(damagedId) + QStringLiteral("/Manifest.db"));
        QVERIFY(manifest.open(QIODevice::WriteOnly | QIODevice::Truncate));
        manifest.write(QByteArray(4096, 'x'));
        QVERIFY(trees.isValid());
        QVERIFY(writeBackup(noMessagesId, QString(), QStringList(),
            { QStringLiteral("HomeDomain/Library/SMS"), QStringLiteral("MediaDomain") }));
        QVERIFY(writeBackup(badMessagesId, QString(), { kSmsDb + QStringLiteral("=garbage") }));
        QVERIFY(writeBackup(
            badNotesId, QString(), { QStringLiteral("HomeDomain/Library/Notes/notes.sqlite=garbage") }));
        QVERIFY(
            writeBackup(undecryptableMessagesId, kPassword, { kSmsDb + QStringLiteral("=undecryptable") }));
        QVERIFY(writeBackup(allBadId, QString(),
            { kSmsDb + QStringLiteral("=garbage"), kAddressBook + QStringLiteral("=garbage"),
                QStringLiteral("HomeDomain/Library/Calendar/Calendar.sqlitedb=garbage"),
                QStringLiteral("WirelessDomain/Library/CallHistory/call_history.db=garbage"),
                QStringLiteral("HomeDomain/Library/Notes/notes.sqlite=garbage"),
                QStringLiteral("HomeDomain/Library/Safari/Bookmarks.db=garbage") }));
        // Each file of the address book spoiled in each way, the one that cannot be decrypted in an
        // encrypted backup.
        for (const QString &file : { kAddressBook, kAddressBookImages }) {
            for (const QString &kind :
                { QStringLiteral("garbage"), QStringLiteral("cut"), QStringLiteral("undecryptable") })
                QVERIFY(writeBackup(addressBookBackup(file, kind),
                    kind == QLatin1String("undecryptable") ? kPassword : QString(),
                    { file + QLatin1Char('=') + kind }));
        }
    }

    // The cache step's copy of the message database waits in the open of its backed-up file until
    // the cancel has been made, so that the cancel surely comes while the step runs. Null where
    // opens cannot be held.
    std::unique_ptr<OpenGate> holdMessageDatabase(const QString &backup) const
    {
        return holdFile(backup, QStringLiteral("Library/SMS/sms.db"));
    }
    // The open of a backed-up file of the home domain waits until released; null where opens
    // cannot be held.
    std::unique_ptr<OpenGate> holdFile(const QString &backup, const QString &relativePath) const
    {
        auto gate = std::make_unique<OpenGate>(MBDBParser::getBKFilePath(QDir(backupPath(backup)),
            MBDBParser::getFileHashName(QStringLiteral("HomeDomain"), relativePath), false));
        return gate->isValid() ? std::move(gate) : nullptr;
    }
    void init() { MessageBoxSeam::clear(); }

    void suggestedName_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("name");
        QTest::newRow("slash and question mark") << "a/b?c"
                                                 << "abc-backup";
        QTest::newRow("runs and controls") << "My\t\"Phone\": <1>|\r\n\\"
                                           << "MyPhone 1-backup";
        QTest::newRow("plain") << "Anna's iPhone"
                               << "Anna's iPhone-backup";
    }

    void suggestedName()
    {
        QFETCH(QString, device);
        QFETCH(QString, name);
        QCOMPARE(importcommands::suggestedName(device), name);
    }

    // From the main window's menu: chooser, a wrong password (the dialog stays open) then the
    // right one, the database chooser proposing the device's name, both steps; the tree shows the
    // new database with its counts. Importing again into it from its own node adds nothing, and the
    // backup folder is untouched.
    void importBackup()
    {
        const QByteArray before = backupgen::folderHash(backupPath(encryptedId));
        MainWindow main(registry);
        QString proposed;
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok); // the wrong password's warning
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok); // the success box
        {
            Driver driver({ chooseBackup(encryptedId), typePassword(QStringLiteral("wrong")),
                typePassword(kPassword), chooseDatabase(&proposed) });
            QVERIFY(QMetaObject::invokeMethod(&main, "loadItunesBackup"));
            QVERIFY(driver.handlers.isEmpty());
        }
        QCOMPARE(proposed, QStringLiteral("abc-backup"));
        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), 2);
        QVERIFY2(boxes[0].text.contains(QLatin1String("Invalid password.")), qPrintable(boxes[0].text));
        QCOMPARE(boxes[1].icon, QMessageBox::Information);
        const QStringList expected { "SMS(7)", "Contacts(2)", "Calendar(2)", "Call History(4)", "Notes(1)",
            "Bookmarks(2)", "Playlists(0)" };
        QCOMPARE(categories(main, QStringLiteral("abc-backup")), expected);
        QVERIFY(cacheRootEmpty());

        // The second time from the database's node: no database chooser.
        for (const AbsTreeItemModel::_ItemNode *node : main.model()->localDbRoot->children) {
            if (node->name == QLatin1String("abc-backup"))
                main.tree()->setCurrentIndex(main.model()->indexOfItemNode(node));
        }
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        {
            Driver driver({ chooseBackup(encryptedId), typePassword(kPassword) });
            QVERIFY(QMetaObject::invokeMethod(&main, "loadItunesBackupToLocalDb"));
            QVERIFY(driver.handlers.isEmpty());
        }
        QCOMPARE(categories(main, QStringLiteral("abc-backup")), expected);
        QCOMPARE(errorBoxes(), QStringList());
        QVERIFY(cacheRootEmpty());
        QCOMPARE(backupgen::folderHash(backupPath(encryptedId)), before);
    }

    // Ways the command ends before the import: nothing lands in the database, nothing decrypted
    // stays behind, and a backup that cannot be read says why.
    void importEndsEarly_data()
    {
        QTest::addColumn<QString>("backup");
        QTest::addColumn<QString>("error"); // a part of the error box's text, if one shows
        QTest::newRow("password cancelled") << encryptedId << QString();
        QTest::newRow("cancel in the cache step") << plainId << QString();
        QTest::newRow("unparsable backup") << damagedId << "file is not a database";
    }

    void importEndsEarly()
    {
        QFETCH(QString, backup);
        QFETCH(QString, error);
        const QDir target(g_localDbDir().absoluteFilePath(QStringLiteral("untouched")));
        QVERIFY(QDir().mkpath(target.absolutePath()));
        const QByteArray before = backupgen::folderHash(backupPath(backup));

        QList<Driver::Handler> steps { chooseBackup(backup) };
        if (backup == encryptedId)
            steps << typePassword(QString());
        std::unique_ptr<OpenGate> gate;
        if (backup == plainId) {
            gate = holdMessageDatabase(backup);
            if (!gate)
                QSKIP("opens cannot be held here");
            steps << cancelProgress([&gate] { gate->release(); });
        }
        // Answers are used up in order: the error box's is queued only where one is to show, so that
        // the cancel's question gets its own Yes.
        if (!error.isEmpty())
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        {
            Driver driver(steps);
            const importcommands::Result result
                = importcommands::importBackup(&window, target.absolutePath());
            QVERIFY(!result.succeeded);
            QVERIFY(!result.createdFolder);
            QVERIFY(driver.handlers.isEmpty());
        }
        QCOMPARE(target.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!cacheOf(backup).exists());
        const QStringList errors = errorBoxes();
        if (error.isEmpty()) {
            QCOMPARE(errors, QStringList());
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors[0].contains(error), qPrintable(errors[0]));
        }
        QCOMPARE(backupgen::folderHash(backupPath(backup)), before);
    }

    // A backup imported from the main menu into a database whose messages page is open: the counts
    // follow, and the page and the selection stay.
    void importWhileItsPageIsOpen()
    {
        const QString name = QStringLiteral("Open page");
        QVERIFY(g_localDbDir().mkpath(name));
        MainWindow main(registry);
        AbsTreeItemModel::_ItemNode *database = childNamed(main.model()->localDbRoot, name);
        QVERIFY(database);
        main.tree()->setCurrentIndex(main.model()->indexOfItemNode(database));
        AbsTreeItemModel::_ItemNode *sms = database->children.value(0);
        QVERIFY(sms);
        QCOMPARE(sms->name, QStringLiteral("SMS(0)"));
        main.tree()->setCurrentIndex(main.model()->indexOfItemNode(sms));
        QPointer<AbsMainForm> page = main.page();
        QVERIFY(page);

        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        {
            Driver driver({ chooseBackup(plainId), nameDatabase(name) });
            QVERIFY(QMetaObject::invokeMethod(&main, "loadItunesBackup"));
            QVERIFY(driver.handlers.isEmpty());
        }
        QCOMPARE(errorBoxes(), QStringList());
        QCOMPARE(categories(main, name),
            (QStringList { "SMS(7)", "Contacts(2)", "Calendar(2)", "Call History(4)", "Notes(1)",
                "Bookmarks(2)", "Playlists(0)" }));
        QCOMPARE(database->children.value(0), sms);
        QCOMPARE(main.tree()->currentIndex(), main.model()->indexOfItemNode(sms));
        QCoreApplication::processEvents();
        QCOMPARE(main.page(), page.data());
    }

    // A database named for an import that then wrote nothing goes with the cancel, and never shows
    // in the tree; one the import wrote some categories into stays, counted, and one box names each
    // category left out with its reason, and the names and photos the address book could not give.
    void newDatabaseEndsEarly_data()
    {
        QTest::addColumn<QString>("backup");
        QTest::addColumn<QString>("cancelIn"); // the progress form cancelled: "cache", "import", none
        QTest::addColumn<QStringList>("errors"); // the lines the error box holds, if one shows
        QTest::addColumn<QStringList>("expected"); // of the database's node; empty: no database
        const QStringList all { "SMS(7)", "Contacts(2)", "Calendar(2)", "Call History(4)", "Notes(1)",
            "Bookmarks(2)", "Playlists(0)" };
        const QStringList noContacts { "SMS(7)", "Contacts(0)", "Calendar(2)", "Call History(4)", "Notes(1)",
            "Bookmarks(2)", "Playlists(0)" };
        const QString undecryptable
            = QStringLiteral("A file of the backup could not be decrypted: the backup may be damaged, or its "
                             "password changed.");
        QTest::newRow("cancel in the cache step") << plainId << "cache" << QStringList() << QStringList();
        // Before the cancel the cache step had failed: the box that the cancel would hide is shown.
        QTest::newRow("cancel after a failure")
            << undecryptableMessagesId << "import" << QStringList { "Messages: " + undecryptable }
            << QStringList();
        // A backup without messages has nothing to leave out.
        QTest::newRow("no messages") << noMessagesId << QString() << QStringList()
                                     << QStringList { "SMS(0)", "Contacts(2)", "Calendar(2)",
                                            "Call History(4)", "Notes(1)", "Bookmarks(2)", "Playlists(0)" };
        QTest::newRow("first section fails")
            << badMessagesId << QString() << QStringList { "Messages: file is not a database" }
            << QStringList { "SMS(0)", "Contacts(2)", "Calendar(2)", "Call History(4)", "Notes(1)",
                   "Bookmarks(2)", "Playlists(0)" };
        QTest::newRow("a later section fails")
            << badNotesId << QString() << QStringList { "Notes: file is not a database" }
            << QStringList { "SMS(7)", "Contacts(2)", "Calendar(2)", "Call History(4)", "Notes(0)",
                   "Bookmarks(2)", "Playlists(0)" };
        QTest::newRow("every section fails")
            << allBadId << QString()
            << QStringList { "Nothing could be imported", "Messages: file is not a database",
                   "Contacts: file is not a database", "Calendars: file is not a database",
                   "Call history: file is not a database", "Notes: file is not a database",
                   "Bookmarks: file is not a database" }
            << QStringList();
        // The address book takes out the contacts alone: the calls and messages come without names;
        // its photos take out nothing but the photos.
        const struct {
            const char *kind;
            const char *name;
            QString reason;
        } damages[] = { { "garbage", "not a database", QStringLiteral("file is not a database") },
            { "cut", "cut short", QStringLiteral("database disk image is malformed") },
            { "undecryptable", "cannot be decrypted", undecryptable } };
        for (const auto &damage : damages) {
            QTest::addRow("address book %s", damage.name)
                << addressBookBackup(kAddressBook, QLatin1String(damage.kind)) << QString()
                << QStringList { "Contacts: " + damage.reason, "Contact names: " + damage.reason }
                << noContacts;
            QTest::addRow("address-book images %s", damage.name)
                << addressBookBackup(kAddressBookImages, QLatin1String(damage.kind)) << QString()
                << QStringList { "Contact photos: " + damage.reason } << all;
        }
    }

    void newDatabaseEndsEarly()
    {
        QFETCH(QString, backup);
        QFETCH(QString, cancelIn);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, expected);
        const QString name = QStringLiteral("New ") + QString::fromLatin1(QTest::currentDataTag());
        MainWindow main(registry);
        QList<Driver::Handler> steps { chooseBackup(backup) };
        if (encrypted.contains(backup))
            steps << typePassword(kPassword);
        steps << nameDatabase(name);
        std::unique_ptr<OpenGate> gate;
        if (cancelIn == QLatin1String("cache")) {
            gate = holdMessageDatabase(backup);
            if (!gate)
                QSKIP("opens cannot be held here");
            steps << cancelProgress([&gate] { gate->release(); });
        } else if (cancelIn == QLatin1String("import")) {
            // The import's first copy, the address book's, waits until the cancel is made.
            gate = holdFile(backup, QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"));
            if (!gate)
                QSKIP("opens cannot be held here");
            steps << cancelProgress([&gate] { gate->release(); }, trCommand("IMPORTING_ITUNES_BACKUP"));
        } else {
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        }
        {
            Driver driver(steps);
            QVERIFY(QMetaObject::invokeMethod(&main, "loadItunesBackup"));
            QVERIFY(driver.handlers.isEmpty());
        }
        // One box at most, the error's, or the success's: the cache step shows none of its own.
        QStringList shown;
        for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown()) {
            if (box.icon == QMessageBox::Question)
                continue; // the cancel's
            if (box.icon == QMessageBox::Information && errors.isEmpty() && cancelIn.isEmpty())
                continue;
            QCOMPARE(box.icon, QMessageBox::Critical);
            shown << box.text;
        }
        QCOMPARE(shown.size(), errors.isEmpty() ? 0 : 1);
        for (const QString &line : errors)
            QVERIFY2(shown[0].contains(line.toHtmlEscaped()), qPrintable(shown[0]));
        // Only those.
        for (const char *category : { "Messages: ", "Contacts: ", "Calendars: ", "Call history: ", "Notes: ",
                 "Bookmarks: ", "Contact names: ", "Contact photos: " }) {
            if (!shown.isEmpty() && !errors.join(QLatin1Char('\n')).contains(QLatin1String(category)))
                QVERIFY2(!shown[0].contains(QLatin1String(category)), qPrintable(shown[0]));
        }
        QCOMPARE(QFileInfo::exists(g_localDbDir().absoluteFilePath(name)), !expected.isEmpty());
        QCOMPARE(categories(main, name),
            expected.isEmpty() ? QStringList { QStringLiteral("no node %1").arg(name) } : expected);
        QVERIFY(cacheRootEmpty());
        // A window opened afterwards lists no such database either.
        MainWindow later(registry);
        QCOMPARE(childNamed(later.model()->localDbRoot, name) == nullptr, expected.isEmpty());
    }

    // The computer's Messages database with nanosecond dates lands in the chosen database; without
    // it the reader's error shows and no chooser opens.
    void computerMessages()
    {
        const QString chatDb = QDir::homePath() + QStringLiteral("/Library/Messages/chat.db");
        QString proposed;
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        {
            Driver driver({ chooseDatabase(&proposed) });
            QCOMPARE(importcommands::importComputerMessages(&window).folderName, QString());
            QCOMPARE(proposed, QString());
            QCOMPARE(errorBoxes().size(), 1);
        }

        QVERIFY(QDir().mkpath(QFileInfo(chatDb).absolutePath()));
        const auto message = [](int row, qint64 date) {
            return QJsonObject { { "ROWID", row }, { "guid", QStringLiteral("m%1").arg(row) },
                { "handle_id", 1 }, { "text", QStringLiteral("text %1").arg(row) },
                { "date", QJsonObject { { "raw", date } } } };
        };
        QVERIFY(msggen::write(chatDb, QStringLiteral("chatdb-ns"),
            { { "chat",
                  QJsonArray { QJsonObject { { "ROWID", 1 }, { "guid", "iMessage;-;ann@example.com" } } } },
                { "handle",
                    QJsonArray { QJsonObject {
                        { "ROWID", 1 }, { "id", "ann@example.com" }, { "service", "iMessage" } } } },
                { "chat_handle_join", QJsonArray { QJsonObject { { "chat_id", 1 }, { "handle_id", 1 } } } },
                { "message",
                    QJsonArray { message(1, 600000000123456789LL), message(2, 600000100987654321LL) } },
                { "chat_message_join",
                    QJsonArray { QJsonObject { { "chat_id", 1 }, { "message_id", 1 } },
                        QJsonObject { { "chat_id", 1 }, { "message_id", 2 } } } } }));
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        Driver driver({ chooseDatabase(&proposed) });
        const importcommands::Result result = importcommands::importComputerMessages(&window);
        const QString name = result.folderName;
        QCOMPARE(proposed, QStringLiteral("MAC_Messages_Backup"));
        QCOMPARE(name, QStringLiteral("MAC_Messages_Backup"));
        QVERIFY(result.succeeded);
        QVERIFY(result.createdFolder);
        QCOMPARE(registry.count(QDir(g_localDbDir().absoluteFilePath(name))).messages, 2);
        // The nanosecond dates arrive as the seconds they stand for, read by a reader of our own.
        QProcess python;
        python.start(testsupport::python(),
            { QStringLiteral("-c"),
                QStringLiteral("import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); print(','.join("
                               "str(r[0]) for r in c.execute('select date from message order by date')))"),
                g_localDbDir().absoluteFilePath(
                    name + QStringLiteral("/file-relay/var/mobile/Library/SMS/sms.db")) });
        QVERIFY(python.waitForFinished(kPatienceMs));
        QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("600000000,600000100"));
        QCOMPARE(errorBoxes(), QStringList());
    }
};

QTEST_MAIN(TestImportCommands)
#include "tst_importcommands.moc"
