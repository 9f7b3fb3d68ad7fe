// The call-history page on a local database and on a virtual device folder: the list and its
// count, the commands offered, export, saving into another database and deletion.

#include "backup/BackupManifest.h"
#include "backup/LoadItunesBackupDlg.h"
#include "backup/PasscodeDlg.h"
#include "calls/CallHistoryMainForm.h"
#include "calls/LocalCallHistoryDb.h"
#include "common/BackupGenerator.h"
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "resources/Resources.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/LocalDbSelForm.h"
#include "shell/MyTreeView.h"
#include "shell/Tips.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

using namespace testsupport;

namespace {

// Drains the message-box seam's record and keeps only the texts. Later tests compare successive
// calls as separate batches, so this relies on takeShown emptying the record: in deleting, the
// second check sees two boxes, not three.
QStringList boxTexts()
{
    QStringList texts;
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
        texts << box.text;
    return texts;
}

// Clears any earlier selection first, so rows from a previous call never add to this one. Each row
// is selected whole through its column-0 index. An empty list leaves nothing selected, which the
// page treats as every call.
void select(QTreeView *view, const QList<int> &rows)
{
    view->selectionModel()->clearSelection();
    for (int row : rows)
        view->selectionModel()->select(
            view->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Reduces calls to their addresses so the order of a list can be compared as plain strings.
QStringList addresses(const QList<_CallHistory> &calls)
{
    QStringList list;
    for (const _CallHistory &call : calls)
        list << call.address;
    return list;
}

// Four calls stored oldest first: the page shows them newest first.
void fillArchive(const QString &path)
{
    // Rows are written with i = 0..3. Addresses run from 07400123450 to 07400123453, durations are
    // 5, 65, 125 and 185 seconds, and dates run from 1 to 4 April at 10:00. Shown newest first,
    // the row with i = 3 comes first.
    LocalCallHistoryDb archive(path);
    archive.beginEdit();
    // Newest first, the second row is i = 2 with flags 8, the row listAndSelections expects to
    // read "Missed".
    const int flags[] = { 4, 5, 8, 0 };
    for (int i = 0; i < 4; ++i) {
        _CallHistory call;
        call.address = QStringLiteral("0740012345%1").arg(i);
        call.person = QStringLiteral("Person %1").arg(i);
        call.flags = flags[i];
        call.duration = 60 * i + 5;
        // The time zone is set to UTC in initTestCase before this runs, so these wall-clock times
        // map to fixed instants.
        call.date = QDateTime(QDate(2024, 4, 1 + i), QTime(10, 0));
        archive.insertCallHistory(call);
    }
    // Closes the edit opened by beginEdit, so the inserts go in as one edit before any page reads
    // the file.
    archive.endEdit(true);
}

// The generator's extraction of a backup: SHA-256 of every file by domain and path.
QHash<QString, QByteArray> extracted(const QString &backup, const QString &password, const QString &dest)
{
    // The generator extracts the backup into dest, decrypting it when a password is given. Every
    // file, hidden ones included, is hashed under its path relative to dest. Two extractions into
    // different folders can therefore be compared key by key.
    QStringList args { "extract", backup, dest };
    args += backupgen::passwordArgs(password);
    backupgen::run(args);
    QHash<QString, QByteArray> hashes;
    QDirIterator it(dest, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        hashes.insert(QDir(dest).relativeFilePath(path),
            QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256));
    }
    return hashes;
}

// Reads the call store with Python's own sqlite3 module rather than the application's code. It
// returns ZADDRESS values sorted, one per output line. SkipEmptyParts drops the empty entry left
// by the trailing newline.
QStringList callStoreAddresses(const QString &path)
{
    QProcess python;
    python.start(testsupport::python(),
        { "-c",
            "import sqlite3,sys; print('\\n'.join(r[0] for r in sqlite3.connect(sys.argv[1]).execute("
            "'select ZADDRESS from ZCALLRECORD order by ZADDRESS')))",
            path });
    python.waitForFinished(kPatienceMs);
    return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Shares one temporary home, an English translator and a device tree across all tests. The local
// database folder is filled once, and tests that delete or alter calls work on a copy of it.
// Device nodes live under root only for the length of one test.
class TestCallPage : public QObject {
    Q_OBJECT

    TemporaryHome home;
    // Kept as a member because an installed translator must stay alive while it is installed.
    QTranslator translator;
    // Parent of the device nodes; each page receives it to see which other devices exist.
    _RootDeviceItemNode root { QStringLiteral("Devices") };
    // Path of the shared "Work" local database, whose calls.db holds the four calls from
    // fillArchive.
    QString db;

    // The node has no parent and a default stat, so the caller owns it; the tests wrap it in a
    // unique_ptr.
    _LocalDbItemNode *localDb(const QString &folder)
    {
        return new _LocalDbItemNode(QDir(folder), _LocalDbStat(), nullptr);
    }
    // An empty virtualFolder stands for a connected device and a non-empty one for a virtual
    // device folder. The node is appended to root.children so pages see it and cleanup deletes it.
    _IOSDeviceItemNode *addDevice(const QString &udid, const QString &virtualFolder = QString())
    {
        QSharedPointer<IOSDevice> device(new IOSDevice);
        device->udid = udid;
        device->deviceName = udid;
        device->virtualFolder = virtualFolder;
        auto *node = new _IOSDeviceItemNode(device, udid, udid, &root);
        root.children << node;
        return node;
    }

private slots:
    // The translator is installed before any page exists, so its texts compare against English.
    // The time zone is fixed before fillArchive writes dates. Both seams are enabled so no real
    // dialog blocks the run.
    void initTestCase()
    {
        QVERIFY(home.isValid());
        tr_initResources();
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&translator);
        setTimeZone("UTC");
        MessageBoxSeam::enable();
        FileDialogSeam::enable();
        db = g_localDbDir().filePath(QStringLiteral("Work"));
        QDir().mkpath(db);
        fillArchive(QDir(db).filePath(QStringLiteral("calls.db")));
    }

    // Empties the seams' queued answers and records so leftovers from a failed test cannot satisfy
    // the next one.
    void init()
    {
        MessageBoxSeam::clear();
        FileDialogSeam::clear();
    }

    // Deletes the device nodes added by addDevice and empties the list, so no later test sees
    // dangling pointers.
    void cleanup()
    {
        qDeleteAll(root.children);
        root.children.clear();
    }

    // Newest first with the count; selections in the order the view reports them; nothing
    // selected gives every call of the page; columns share the width.
    void listAndSelections()
    {
        std::unique_ptr<_LocalDbItemNode> owner(localDb(db));
        CallHistoryMainForm page(owner.get(), &root);
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:4"));
        // Column 1 holds the address, and the newest call, i = 3, comes first.
        QCOMPARE(page.itemModel()->index(0, 1).data().toString(), QStringLiteral("07400123453"));
        QCOMPARE(page.itemModel()->index(1, 0).data().toString(), QStringLiteral("Missed"));
        QCOMPARE(addresses(page.itemModel()->calls),
            QStringList({ "07400123453", "07400123452", "07400123451", "07400123450" }));
        // Rows are selected in the order 2, 0. Only the count and membership are checked, since
        // the result follows the view's own order.
        select(page.view(), { 2, 0 });
        QCOMPARE(addresses(page.getSelections()).size(), 2);
        QVERIFY(addresses(page.getSelections()).contains(QStringLiteral("07400123451")));
        // At a width of 523 pixels each of the five columns is expected to be exactly 100 wide, so
        // the page does not hand out the whole width.
        QResizeEvent resize(QSize(523, 400), QSize());
        QCoreApplication::sendEvent(&page, &resize);
        for (int column = 0; column < 5; ++column)
            QCOMPARE(page.view()->columnWidth(column), 100);
        // Opening and using the page must not show any message box.
        QVERIFY(boxTexts().isEmpty());
    }

    // The tool-bar entries of each kind of page; the transfers are enabled only while a connected
    // device other than the page's own is there (a virtual device folder takes no calls).
    void entries_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("others"); // "c": a connected device, "v": a virtual one
        QTest::addColumn<QStringList>("toolbar"); // a leading "-" marks a disabled entry
        // Index 1 is the transfer entry that needs another connected device; the "Off" copies mark
        // only that entry disabled.
        const QStringList db { "Export Call History to iTunes Backup",
            "Transfer Call history from Database to iPhone", "Extract Call history", "Delete Call history" };
        QStringList dbOff = db;
        dbOff[1].prepend(QLatin1Char('-'));
        const QStringList device { "Backup Call history", "Transfer iPhone Call history to other iPhone",
            "Extract Call history" };
        QStringList deviceOff = device;
        deviceOff[1].prepend(QLatin1Char('-'));
        QTest::newRow("database, no device") << "db" << QStringList() << dbOff;
        // A virtual device among the others does not count, so the transfer stays disabled.
        QTest::newRow("database, virtual device only") << "db" << QStringList { "v" } << dbOff;
        QTest::newRow("database, one device") << "db" << QStringList { "c" } << db;
        QTest::newRow("virtual folder alone") << "virtual" << QStringList() << deviceOff;
        QTest::newRow("virtual folder and another") << "virtual" << QStringList { "v" } << deviceOff;
        QTest::newRow("virtual folder and a connected one") << "virtual" << QStringList { "c" } << device;
        // A node that is neither a database nor a device offers no tool-bar entries at all.
        QTest::newRow("other node") << "other" << QStringList { "c" } << QStringList();
    }

    void entries()
    {
        QFETCH(QString, page);
        QFETCH(QStringList, others);
        QFETCH(QStringList, toolbar);
        QTemporaryDir folder;
        int n = 0;
        // Others are named other1, other2 and so on. A "v" entry shares the temporary folder with
        // the page's own virtual device in the "virtual" rows.
        for (const QString &other : others)
            addDevice(
                QStringLiteral("other%1").arg(++n), other == QLatin1String("v") ? folder.path() : QString());
        std::unique_ptr<AbsTreeItemModel::_ItemNode> own;
        AbsTreeItemModel::_ItemNode *owner = nullptr;
        if (page == QLatin1String("db")) {
            own.reset(localDb(db));
            owner = own.get();
        } else if (page == QLatin1String("virtual")) {
            owner = addDevice(QStringLiteral("own"), folder.path());
        } else {
            // A bare node of the call-history kind, with no database or device behind it.
            own.reset(new AbsTreeItemModel::_ItemNode(ITEMNODE_CALL_HISTORY, QStringLiteral("x"), nullptr));
            owner = own.get();
        }
        CallHistoryMainForm form(owner, &root);
        QStringList shown;
        // Prefixes a "-" to disabled entries, the notation the data rows use.
        for (QAction *action : form.toolbarActions())
            shown << (action->isEnabled() ? QString() : QStringLiteral("-")) + action->text();
        QCOMPARE(shown, toolbar);
        QVERIFY(boxTexts().isEmpty());
    }

    // The export's file name and form: a bare name takes the chosen filter's suffix, another
    // suffix decides the form whatever the filter; two selected rows export those two only.
    void exportName_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("lines");
        // Five lines are one header plus four calls; three lines are the header plus the two
        // selected calls.
        QTest::newRow("CSV filter, bare name") << "calls"
                                               << "CSV Files(*.csv)"
                                               << "calls.csv" << QList<int>() << 5;
        QTest::newRow("CSV filter, .txt name") << "calls.txt"
                                               << "CSV Files(*.csv)"
                                               << "calls.txt" << QList<int> { 0, 3 } << 3;
        QTest::newRow("text filter, bare name") << "calls"
                                                << "Text Files(*.txt)"
                                                << "calls.txt" << QList<int>() << 5;
        // With a filter whose suffix the page does not know, nothing is written and no success box
        // is expected.
        QTest::newRow("unknown filter") << "calls"
                                        << "All Files(*)" << QString() << QList<int>() << 0;
    }

    void exportName()
    {
        QFETCH(QString, answer);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        QFETCH(QList<int>, selected);
        QFETCH(int, lines);
        QTemporaryDir out;
        std::unique_ptr<_LocalDbItemNode> owner(localDb(db));
        CallHistoryMainForm page(owner.get(), &root);
        select(page.view(), selected);
        // The seam answers the next save dialog with this path and filter.
        FileDialogSeam::setNextFileName(QDir(out.path()).filePath(answer), filter);
        // Queued for the success box that follows a written export.
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        // Calls the slot by name. On an object of the same thread this runs synchronously, so the
        // checks below see its result.
        QMetaObject::invokeMethod(&page, "miToolbarExport");
        const QList<FileDialogSeam::Request> asked = FileDialogSeam::takeRequests();
        QCOMPARE(asked.size(), 1);
        // Text comes first among the filters offered, then CSV.
        QCOMPARE(asked.first().filter, QStringLiteral("Text Files(*.txt);;CSV Files(*.csv)"));
        // The proposed folder lies in the home directory and its name begins with
        // "call_histories-".
        QVERIFY(asked.first().dir.startsWith(QDir::homePath() + QStringLiteral("/call_histories-")));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files),
            written.isEmpty() ? QStringList() : QStringList(written));
        if (written.isEmpty())
            return;
        const QByteArray bytes = readFile(QDir(out.path()).filePath(written));
        QCOMPARE(bytes.count('\n'), lines);
        // Only the CSV form begins with a "Flag," header. The text form still has a first line, as
        // the line counts show.
        QCOMPARE(bytes.startsWith("Flag,"), written.endsWith(QLatin1String(".csv")));
        QCOMPARE(
            boxTexts().value(0), QStringLiteral("Successfully extracted %1 Call history.").arg(lines - 1));
    }

    // A virtual device folder shows its own archive; saving proposes the device's name made safe,
    // keeps what the target holds already (giving a call it holds without an identifier of its own
    // the one the call brings), and names the database for the window's recount.
    void virtualFolderAndSaving()
    {
        QTemporaryDir folder;
        const QString source = QDir(folder.path()).filePath(QStringLiteral("calls.db"));
        QVERIFY(QFile::copy(QDir(db).filePath(QStringLiteral("calls.db")), source));
        // The source call with _id 2 (i = 1, address 07400123451) gets the identifier U-1. An
        // empty shell output means the update ran without error.
        QCOMPARE(sqliteShell(source, "update call set unique_id='U-1' where _id=2"), QString());
        // "My iPhone: 2" loses its colon and gains "-backup", giving "My iPhone 2-backup".
        const QString target = g_localDbDir().filePath(QStringLiteral("My iPhone 2-backup/calls.db"));
        _IOSDeviceItemNode *owner = addDevice(QStringLiteral("v"), folder.path());
        owner->device->deviceName = QStringLiteral("My iPhone: 2");
        CallHistoryMainForm page(owner, &root);
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:4"));
        QSignalSpy finished(&page, &CallHistoryMainForm::backupFinished);
        // The second run saves into a target that already holds the four calls.
        for (int run = 0; run < 2; ++run) {
            QString proposed;
            // Fires once the modal selection dialog's event loop is running. It records the
            // proposed database name, then presses OK.
            QTimer::singleShot(0, this, [&] {
                auto *dialog = qobject_cast<LocalDbSelForm *>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                proposed = dialog->findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"))->currentText();
                QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
            });
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
            QMetaObject::invokeMethod(&page, "miToolbarBackup");
            QCOMPARE(proposed, QStringLiteral("My iPhone 2-backup"));
            // Both runs report all four calls, even when the target already held them.
            QCOMPARE(boxTexts(), QStringList("Successfully backup 4 Call History."));
            // As the target holds the calls when a phone that keeps no identifiers gave them.
            if (run == 0)
                QCOMPARE(sqliteShell(target, "update call set unique_id=''"), QString());
        }
        // backupFinished fires once per save, carrying the target database's name.
        QCOMPARE(finished.size(), 2);
        QCOMPARE(finished.first().first().toString(), QStringLiteral("My iPhone 2-backup"));
        // Still four calls after two saves, so nothing was duplicated.
        QCOMPARE(LocalCallHistoryDb(target).total(), 4);
        // U-1 came from _id 2, the second call inserted, whose address is 07400123451.
        QCOMPARE(sqliteShell(target, "select address from call where unique_id='U-1'"),
            QStringLiteral("07400123451"));
    }

    // A virtual device folder is only read: its archive, whatever its layout, or its lack of one
    // is as it was while the page is open and after.
    void virtualFolderUntouched_data()
    {
        QTest::addColumn<QString>("archive"); // "as made", "first layout", "log mode" or "missing"
        QTest::addColumn<QString>("count");
        QTest::newRow("as made") << "as made"
                                 << "Total:4";
        QTest::newRow("first layout") << "first layout"
                                      << "Total:1";
        QTest::newRow("log mode") << "log mode"
                                  << "Total:4";
        // Unlike a local database, a missing archive here is not created, as the unchanged folder
        // state below shows.
        QTest::newRow("missing") << "missing"
                                 << "Total:0";
    }

    void virtualFolderUntouched()
    {
        QFETCH(QString, archive);
        QFETCH(QString, count);
        QTemporaryDir folder;
        const QString kept = QDir(folder.path()).filePath(QStringLiteral("calls.db"));
        if (archive == QLatin1String("as made") || archive == QLatin1String("log mode"))
            QVERIFY(QFile::copy(QDir(db).filePath(QStringLiteral("calls.db")), kept));
        if (archive == QLatin1String("log mode"))
            QCOMPARE(sqliteShell(kept, "PRAGMA journal_mode=WAL"), QStringLiteral("wal"));
        if (archive == QLatin1String("first layout"))
            QCOMPARE(sqliteShell(kept,
                         "CREATE TABLE call (_id INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date "
                         "INTEGER, duration INTEGER, flags INTEGER, person TEXT, hash TEXT); INSERT INTO "
                         "call(address,date,duration,flags) VALUES('+1555',1700000000,5,4); "
                         "select count(*) from call"),
                QStringLiteral("1"));
        if (archive != QLatin1String("missing")) {
            // Applied to an existing archive before the snapshot is taken; a missing archive has
            // no file to pass.
            QVERIFY(ageFile(kept));
        }
        // Taken before the page opens, then compared while it is open and again after the inner
        // block has destroyed it.
        const QHash<QString, QString> before = folderState(folder.path());
        {
            CallHistoryMainForm page(addDevice(QStringLiteral("v"), folder.path()), &root);
            QCOMPARE(page.countLabel()->text(), count);
            QCOMPARE(folderState(folder.path()), before);
        }
        QCOMPARE(folderState(folder.path()), before);
        QVERIFY(boxTexts().isEmpty());
    }

    // Deleting the selection, then everything, each after a confirmation; "No" deletes nothing.
    void deleting()
    {
        // Works on a copy so the shared database keeps its four calls for other tests.
        QTemporaryDir copy;
        const QDir dir(copy.path());
        QVERIFY(QFile::copy(
            QDir(db).filePath(QStringLiteral("calls.db")), dir.filePath(QStringLiteral("calls.db"))));
        std::unique_ptr<_LocalDbItemNode> owner(localDb(dir.path()));
        CallHistoryMainForm page(owner.get(), &root);
        QSignalSpy finished(&page, &CallHistoryMainForm::backupFinished);
        select(page.view(), { 0, 2 });
        // "No" at the confirmation, so the count stays at 4.
        MessageBoxSeam::setNextAnswer(QMessageBox::No);
        QMetaObject::invokeMethod(&page, "miDelete");
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:4"));
        QCOMPARE(boxTexts(), QStringList("Confirm to delete selected Call History?"));

        // Rows 0 and 2 hold 07400123453 and 07400123451, leaving 07400123452 and 07400123450.
        select(page.view(), { 0, 2 });
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        // Two answers are queued in order: Yes for the confirmation, then Ok for the success box.
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QMetaObject::invokeMethod(&page, "miToolbarDelete");
        QCOMPARE(boxTexts(),
            QStringList({ "Confirm to delete selected Call History?",
                "Successfully deleted selected Call History." }));
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:2"));
        QCOMPARE(addresses(page.itemModel()->calls), QStringList({ "07400123452", "07400123450" }));

        // With nothing selected, the page asks about and deletes all calls.
        page.view()->selectionModel()->clearSelection();
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QMetaObject::invokeMethod(&page, "miToolbarDelete");
        QCOMPARE(boxTexts(),
            QStringList({ "Confirm to delete all Call History?", "Successfully deleted all Call History." }));
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:0"));
        QCOMPARE(page.itemModel()->rowCount(), 0);
        // Deleting never emits backupFinished.
        QVERIFY(finished.isEmpty());
    }

    // A local database without an archive: the first reading makes an empty one.
    void missingArchive()
    {
        QTemporaryDir empty;
        std::unique_ptr<_LocalDbItemNode> owner(localDb(empty.path()));
        CallHistoryMainForm page(owner.get(), &root);
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:0"));
        // For a local database, reading creates an empty calls.db.
        QVERIFY(QFileInfo::exists(QDir(empty.path()).filePath(QStringLiteral("calls.db"))));
        QVERIFY(boxTexts().isEmpty());
    }

    // Calls written into a backup on the computer, both layouts, plain and encrypted: the
    // generator's reader finds them once in the call store, every other file as it was, and a
    // second export adds nothing.
    void exportToComputerBackup_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("password");
        // An empty password gives an unencrypted backup; 14.4 and 9.3 select the two layouts.
        QTest::newRow("plain") << "14.4" << QString();
        QTest::newRow("plain, older layout") << "9.3" << QString();
        QTest::newRow("encrypted") << "14.4"
                                   << "bk-pw";
        QTest::newRow("encrypted, older layout") << "9.3"
                                                 << "bk-pw";
    }

    void exportToComputerBackup()
    {
        QFETCH(QString, version);
        QFETCH(QString, password);
        // Wiping the first backup folder leaves exactly one backup for the chooser, which is
        // checked below.
        QDir computer = BackupManifest::iTunesBackupDirs().first();
        computer.removeRecursively();
        const QString backup = computer.absoluteFilePath(QStringLiteral("00008030-001A2D4C3E68802E"));
        QStringList args { "write", backup, "--tree",
            sourceDir() + "/tests/simdevice/devices/iphone11-ios16/backup", "--ios-version", version,
            "--iterations", "10", "--dp-iterations", "10" };
        args += backupgen::passwordArgs(password);
        backupgen::run(args);
        QTemporaryDir out;
        // Snapshot of every file before any export, for the comparison at the end.
        const QHash<QString, QByteArray> before
            = extracted(backup, password, out.filePath(QStringLiteral("before")));
        const QString store = QStringLiteral("HomeDomain/Library/CallHistoryDB/CallHistory.storedata");
        // The generator's backup already holds a call store for the export to merge into.
        QVERIFY(before.contains(store));

        std::unique_ptr<_LocalDbItemNode> owner(localDb(db));
        CallHistoryMainForm page(owner.get(), &root);
        // The second export of the same four calls must add nothing.
        for (int run = 0; run < 2; ++run) {
            // Polls every 20 ms for the passcode dialog. It types the password and stops only when
            // there is one; for a plain backup it keeps polling harmlessly until destroyed at the
            // end of the iteration.
            QTimer poll;
            connect(&poll, &QTimer::timeout, this, [&poll, password] {
                auto *dialog = qobject_cast<PasscodeDlg *>(QApplication::activeModalWidget());
                if (!dialog || password.isEmpty())
                    return;
                poll.stop();
                dialog->findChild<QLineEdit *>(QStringLiteral("txtPasscode"))->setText(password);
                emit dialog->findChild<QPushButton *>(QStringLiteral("btnOK"))->pressed();
            });
            poll.start(20);
            // Runs once the chooser is modal. It checks that exactly one backup is listed, selects
            // it and presses Load.
            QTimer::singleShot(0, this, [] {
                auto *chooser = qobject_cast<LoadItunesBackupDlg *>(QApplication::activeModalWidget());
                QVERIFY(chooser);
                auto *view = chooser->findChild<QTreeView *>(QStringLiteral("listBackups"));
                QCOMPARE(view->model()->rowCount(), 1);
                view->setCurrentIndex(view->model()->index(0, 0));
                emit chooser->findChild<QPushButton *>(QStringLiteral("btnLoad"))->pressed();
            });
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
            QMetaObject::invokeMethod(&page, "miAll2Itunes");
            QCOMPARE(boxTexts(), QStringList("Successfully exported 4 Call history."));
        }
        const QString dest = out.filePath(QStringLiteral("after"));
        const QHash<QString, QByteArray> after = extracted(backup, password, dest);
        // Only the store changed, and its log, index and journal are empty beside it, whether the
        // backup held them before or not.
        QStringList companions;
        // Each companion file must exist and hold nothing, its hash being that of empty data.
        for (const char *suffix : { "-wal", "-shm", "-journal" }) {
            companions << store + suffix;
            QVERIFY2(after.contains(store + suffix), suffix);
            QCOMPARE(after.value(store + suffix), QCryptographicHash::hash({}, QCryptographicHash::Sha256));
        }
        // No file may appear other than those the backup had and the three companions.
        for (auto it = after.begin(); it != after.end(); ++it)
            QVERIFY2(before.contains(it.key()) || companions.contains(it.key()), qPrintable(it.key()));
        // Apart from the store and its companions, every file must keep its exact bytes.
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (it.key() != store && !companions.contains(it.key()))
                QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
        }
        // Each of the four database addresses appears once after two exports; the other three are
        // already in the generator's call store.
        QCOMPARE(callStoreAddresses(QDir(dest).filePath(store)),
            QStringList({ "+15550100999", "07400123450", "07400123451", "07400123452", "07400123453",
                "07400123456", "5550100200" }));
        // The export leaves no Manifest-sys.db in the backup folder.
        QVERIFY(!QFileInfo::exists(QDir(backup).filePath(QStringLiteral("Manifest-sys.db"))));

        // A write that fails halfway, after the file was staged and before the manifest: the
        // backup stays byte for byte as it was, and no success is reported.
        const QByteArray written = backupgen::folderHash(backup);
        // The static seam throws at the "manifest" step, after staging. It is reset after use so
        // later runs are unaffected.
        CallHistoryMainForm::writerStepSeam = [](const QString &step, const QString &) {
            if (step == QLatin1String("manifest"))
                throw std::runtime_error("injected failure");
        };
        // The same passcode and chooser handling as in the loop, for the one export that is made
        // to fail.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&poll, password] {
            auto *dialog = qobject_cast<PasscodeDlg *>(QApplication::activeModalWidget());
            if (!dialog || password.isEmpty())
                return;
            poll.stop();
            dialog->findChild<QLineEdit *>(QStringLiteral("txtPasscode"))->setText(password);
            emit dialog->findChild<QPushButton *>(QStringLiteral("btnOK"))->pressed();
        });
        poll.start(20);
        QTimer::singleShot(0, this, [] {
            auto *chooser = qobject_cast<LoadItunesBackupDlg *>(QApplication::activeModalWidget());
            QVERIFY(chooser);
            auto *view = chooser->findChild<QTreeView *>(QStringLiteral("listBackups"));
            view->setCurrentIndex(view->model()->index(0, 0));
            emit chooser->findChild<QPushButton *>(QStringLiteral("btnLoad"))->pressed();
        });
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        {
            // Another local database's calls, so that the merge has something to write.
            QTemporaryDir other;
            // A one-call database at address 0999. The call is new to the store, so the failing
            // write has something to merge; its page and folder are gone at the end of the block.
            LocalCallHistoryDb archive(QDir(other.path()).filePath(QStringLiteral("calls.db")));
            _CallHistory call;
            call.address = QStringLiteral("0999");
            call.flags = 4;
            call.date = QDateTime::fromSecsSinceEpoch(1600000000);
            archive.insertCallHistory(call);
            std::unique_ptr<_LocalDbItemNode> otherNode(localDb(other.path()));
            CallHistoryMainForm otherPage(otherNode.get(), &root);
            QMetaObject::invokeMethod(&otherPage, "miAll2Itunes");
        }
        CallHistoryMainForm::writerStepSeam = nullptr;
        const QStringList failed = boxTexts();
        // Exactly one box is shown, and it carries the thrown message.
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0].contains(QLatin1String("injected failure")), qPrintable(failed[0]));
        // The failed write leaves the backup byte for byte as it was.
        QCOMPARE(backupgen::folderHash(backup), written);
        // No staging entries named call-merge-* remain in the cache folder after the failure.
        const QStringList left
            = QDir(g_dataSaveDir().filePath(QStringLiteral("ios_cache")))
                  .entryList({ QStringLiteral("call-merge-*") }, QDir::AllEntries | QDir::Hidden);
        QVERIFY(left.isEmpty());
    }
};

// Builds the application object the widgets need and runs every private slot as a test.
QTEST_MAIN(TestCallPage)
#include "tst_callpage.moc"
