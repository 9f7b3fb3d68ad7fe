// The call-history page of a connected device, against the simulated device: the backup settings
// it needs, the encrypted device backup taken once per connection with its password asked once,
// the copy of the call database and address book (with their "-wal") into the cache folder, and
// the failures that leave the page empty.

#include "backup/MBDBParser.h"
#include "backup/PasscodeDlg.h"
#include "calls/CallHistoryMainForm.h"
#include "calls/IOSCallHistoryDb.h"
#include "calls/LocalCallHistoryDb.h"
#include "common/BackupGenerator.h"
#include "common/PasswordScript.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "device/IOSDevice.h"
#include "device/IOSMobileBackupThread.h"
#include "foundation/DataFolders.h"
#include "resources/Resources.h"
#include "shell/DataSourceSelForm.h"
#include "shell/ItemModelMain.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

using namespace testsupport;

namespace {

const QString kEncryptionOff = QStringLiteral(
    "This data is only available when backup encryption is enabled. You can connect your iPhone to "
    "iTunes/Finder to enable backup encryption.");

QList<MessageBoxSeam::Box> takeBoxes()
{
    return MessageBoxSeam::takeShown();
}

QStringList rowsOf(CallHistoryMainForm &page)
{
    QStringList rows;
    for (const _CallHistory &call : page.itemModel()->calls)
        rows << QStringLiteral("%1|%2|%3").arg(call.address, call.person, callFlagText(call.flags));
    return rows;
}

// Runs the generator's writer of a device database.
void writeDeviceDb(const QString &path, const QString &kind, const QJsonObject &rows)
{
    QTemporaryFile desc;
    QVERIFY(desc.open());
    desc.write(QJsonDocument(rows).toJson());
    desc.flush();
    QProcess python;
    python.start(testsupport::python(),
        { sourceDir() + "/tests/backupgen/devicedbs.py", "write", path, kind, "--json", desc.fileName() });
    QVERIFY(python.waitForFinished(kPatienceMs));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
}

// The rows of a query on a database file, read by Python's sqlite3 on a copy of the file alone.
QStringList pythonRows(const QString &path, const QString &query)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("db"));
    QFile::copy(path, copy);
    QFile::copy(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal"));
    QProcess python;
    python.start(testsupport::python(),
        { "-c",
            "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
            "print('\\n'.join('|'.join(str(v) for v in r) for r in c.execute(sys.argv[2])))",
            copy, query });
    python.waitForFinished(kPatienceMs);
    return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A local database folder whose call archive holds one call.
void writeOneCall(const QString &folder, const QString &address, int flags, qint64 secs)
{
    LocalCallHistoryDb archive(QDir(folder).filePath(QStringLiteral("calls.db")));
    _CallHistory call;
    call.address = address;
    call.flags = flags;
    call.date = QDateTime::fromSecsSinceEpoch(secs);
    archive.insertCallHistory(call);
}

} // namespace

class TestCallPageDevice : public QObject {
    Q_OBJECT

    TemporaryHome home;
    QTranslator translator;
    std::unique_ptr<SimDevice> sim;
    _RootDeviceItemNode root { QStringLiteral("Devices") };
    QString programTemp;

    _IOSDeviceItemNode *plug(const char *udid, const char *version)
    {
        QSharedPointer<IOSDevice> device(new IOSDevice);
        device->udid = QLatin1String(udid);
        device->deviceName = QStringLiteral("Sim <device>");
        device->productVersion = QLatin1String(version);
        auto *node = new _IOSDeviceItemNode(device, device->deviceName, device->udid, &root);
        root.children << node;
        return node;
    }
    QString workingCopy(const char *udid, const QString &domainPath) const
    {
        return sim->statePath() + QStringLiteral("/devices/") + QLatin1String(udid)
            + QStringLiteral("/backup/") + domainPath;
    }
    static QDir backupFolder(const char *udid)
    {
        return QDir(iosbackup_temp_dir(QStringLiteral("sys")).absoluteFilePath(QLatin1String(udid)));
    }

private:
    // The device's backup taken beforehand, as a connection's first transfer would.
    static void backUpFirst(_IOSDeviceItemNode *target)
    {
        ProgressForm form(QStringLiteral("Backup"));
        IOSMobileBackupThread backup(true, target->device, true, QStringLiteral("sys"), form);
        QVERIFY(form.runWorker(backup));
        target->device->backupTime = QDateTime::currentDateTime();
    }

    // Sends the page's calls to the device the picker offers, each box answered with OK.
    QList<MessageBoxSeam::Box> sendToPickedDevice(CallHistoryMainForm &page)
    {
        QTimer::singleShot(0, this, [] {
            auto *picker = qobject_cast<DataSourceSelForm *>(QApplication::activeModalWidget());
            QVERIFY(picker);
            QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QMetaObject::invokeMethod(&page, "miToolbarDB2I");
        return takeBoxes();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        tr_initResources();
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&translator);
        setTimeZone("UTC");
        MessageBoxSeam::enable();
        programTemp = QDir::tempPath();
        sim.reset(new SimDevice());
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
        // The iPad's backups are encrypted; cloud backup goes off for the cases that need it.
        // Its call store gets its newest call in the "-wal" only, and it also keeps the first
        // generation's database, which the page must leave alone.
        QJsonObject store { { "ZCALLRECORD",
            QJsonArray {
                QJsonObject { { "Z_PK", 1 }, { "Z_ENT", 2 }, { "ZANSWERED", 1 }, { "ZORIGINATED", 0 },
                    { "ZDATE", 600000000.0 }, { "ZDURATION", 30.0 }, { "ZADDRESS", "07400123456" } },
                QJsonObject { { "Z_PK", 2 }, { "Z_ENT", 2 }, { "ZANSWERED", 1 }, { "ZORIGINATED", 1 },
                    { "ZDATE", 600003600.0 }, { "ZDURATION", 61.0 }, { "ZADDRESS", "5550100200" } } } } };
        store.insert("wal",
            QJsonObject { { "ZCALLRECORD",
                QJsonArray { QJsonObject { { "Z_PK", 3 }, { "Z_ENT", 2 }, { "ZANSWERED", 0 },
                    { "ZORIGINATED", 0 }, { "ZDATE", 600007200.0 }, { "ZDURATION", 0.0 },
                    { "ZADDRESS", "+15550100999" } } } } });
        writeDeviceDb(workingCopy(simdev::IPAD, "HomeDomain/Library/CallHistoryDB/CallHistory.storedata"),
            "callstore", store);
        QVERIFY(QFileInfo::exists(
            workingCopy(simdev::IPAD, "HomeDomain/Library/CallHistoryDB/CallHistory.storedata-wal")));
        writeDeviceDb(workingCopy(simdev::IPAD, "WirelessDomain/Library/CallHistory/call_history.db"),
            "calls",
            QJsonObject { { "call",
                QJsonArray {
                    QJsonObject { { "address", "999" }, { "date", 1300000000 }, { "flags", 9 } } } } });
    }

    void init() { MessageBoxSeam::clear(); }

    void cleanup()
    {
        for (const char *udid : { simdev::OLD, simdev::NEW, simdev::IPAD })
            QVERIFY(sim->ok(QStringLiteral("clear ") + QLatin1String(udid)));
        qDeleteAll(root.children);
        root.children.clear();
        // A case that points the temporary folder elsewhere puts the program's own back: the later
        // folders of the program and of the programs it starts belong inside it.
        QCOMPARE(QDir::tempPath(), programTemp);
    }

    // A device whose settings stand in the way shows why and takes no backup.
    void settingsInTheWay_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QString>("text");
        QTest::newRow("encryption off") << QString(simdev::OLD) << kEncryptionOff;
        QTest::newRow("cloud backup on") << QString(simdev::IPAD)
                                         << "Failed to transfer data to device. Please turn off iCloud "
                                            "backup on your iPhone to try again.";
    }

    void settingsInTheWay()
    {
        QFETCH(QString, udid);
        QFETCH(QString, text);
        QVERIFY(sim->ok("lockdown-value IPAD com.apple.mobile.backup CloudBackupEnabled bool true"));
        _IOSDeviceItemNode *node = plug(udid.toLatin1().constData(), "6.1.3");
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        CallHistoryMainForm page(node, &root);
        const QList<MessageBoxSeam::Box> boxes = takeBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Warning);
        QVERIFY2(boxes[0].text.startsWith(text), qPrintable(boxes[0].text));
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total: 0"));
        QVERIFY(!backupFolder(udid.toLatin1().constData()).exists());
        QVERIFY(!node->device->backupTime.isValid());
    }

    // The encrypted backup with its password asked once; the calls of the "-wal" listed, with the
    // address book's names; only the second generation's database copied. A second page of the
    // same connection takes no backup and asks nothing, but copies again.
    void encryptedBackup()
    {
        QVERIFY(sim->ok("lockdown-value IPAD com.apple.mobile.backup CloudBackupEnabled bool false"));
        _IOSDeviceItemNode *node = plug(simdev::IPAD, "12.4.1");
        const QDir cache = node->device->cacheDir();
        {
            PasswordScript script({ QStringLiteral("wrong"), QStringLiteral("ipad-backup") });
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok); // the wrong password's box
            CallHistoryMainForm page(node, &root);
            QCOMPARE(script.answers, 2);
            QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:3"));
            QCOMPARE(rowsOf(page),
                QStringList({ "+15550100999||Missed", "5550100200|Bob Stone|Outgoing",
                    "07400123456|Ann Lee|Incoming" }));
        }
        takeBoxes();
        QVERIFY(node->device->backupTime.isValid());
        QVERIFY(node->device->backupOpenTime.isValid());
        QCOMPARE(node->device->backupPasscode, QStringLiteral("ipad-backup"));
        QVERIFY(QFileInfo::exists(cache.filePath(QLatin1String(IOSCallHistoryDb::kCallStoreId))));
        QVERIFY(!QFileInfo::exists(cache.filePath(QLatin1String(IOSCallHistoryDb::kCallHistoryId))));

        // Any backup now would be cancelled by the device, and a dialog would be counted.
        QVERIFY(sim->ok("backup-cancel IPAD 0"));
        const QDateTime taken = node->device->backupTime;
        QVERIFY(QFile::remove(cache.filePath(QLatin1String(IOSCallHistoryDb::kCallStoreId))));
        PasswordScript script({ QStringLiteral("ipad-backup") });
        CallHistoryMainForm again(node, &root);
        QCOMPARE(script.answers, 0);
        QCOMPARE(node->device->backupTime, taken);
        QCOMPARE(again.countLabel()->text(), QStringLiteral("Total:3"));
        QVERIFY(QFileInfo::exists(cache.filePath(QLatin1String(IOSCallHistoryDb::kCallStoreId))));
        QVERIFY(takeBoxes().isEmpty());
    }

    // A cancelled or failed backup, or a failed copy, leaves the page empty behind the worker's
    // own error box; the next page tries the backup again.
    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::newRow("backup cancelled on the device") << "backup"
                                                        << "";
        QTest::newRow("copy fails") << "copy"
                                    << "Copy ";
    }

    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QVERIFY(sim->ok("lockdown-value IPAD com.apple.mobile.backup CloudBackupEnabled bool false"));
        _IOSDeviceItemNode *node = plug(simdev::IPAD, "12.4.1");
        node->device->backupPasscode = QStringLiteral("ipad-backup");
        QDir cache = node->device->cacheDir();
        cache.removeRecursively();
        node->device->cacheDir();
        if (fault == QLatin1String("backup"))
            QVERIFY(sim->ok("backup-cancel IPAD 0"));
        else
            // A folder where the copy must go.
            QVERIFY(cache.mkpath(QLatin1String(IOSCallHistoryDb::kCallStoreId) + QStringLiteral("/x")));
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        CallHistoryMainForm page(node, &root);
        const QList<MessageBoxSeam::Box> boxes = takeBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QVERIFY2(boxes[0].text.contains(text), qPrintable(boxes[0].text));
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total: 0"));
        QCOMPARE(page.itemModel()->rowCount(), 0);
        QCOMPARE(node->device->backupTime.isValid(), fault != QLatin1String("backup"));
        if (fault == QLatin1String("backup"))
            QVERIFY(!backupFolder(simdev::IPAD).exists());
        cache.removeRecursively();
    }
    // An address book spoiled on the device, or in its backup, leaves the calls without names: the
    // page lists every call and says why the names are missing.
    void addressBookSpoiled_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a database") << "garbage"
                                        << "Contact names: file is not a database";
        QTest::newRow("cut short") << "cut"
                                   << "Contact names: database disk image is malformed";
        QTest::newRow("cannot be decrypted") << "undecryptable"
                                             << "Contact names: A file of the backup could not be decrypted";
    }

    void addressBookSpoiled()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QVERIFY(sim->ok("lockdown-value IPAD com.apple.mobile.backup CloudBackupEnabled bool false"));
        const QString book = workingCopy(simdev::IPAD, "HomeDomain/Library/AddressBook/AddressBook.sqlitedb");
        QFile file(book);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray original = file.readAll();
        struct Restore {
            QFile &file;
            const QByteArray &bytes;
            ~Restore()
            {
                file.resize(0);
                file.seek(0);
                file.write(bytes);
            }
        } restore { file, original };
        if (kind == QLatin1String("garbage"))
            QVERIFY(file.resize(0) && file.write(QByteArray(4096, 'x')) == 4096);
        else if (kind == QLatin1String("cut"))
            QVERIFY(file.resize(original.size() / 2));
        file.flush();

        _IOSDeviceItemNode *node = plug(simdev::IPAD, "12.4.1");
        node->device->backupPasscode = QStringLiteral("ipad-backup");
        backUpFirst(node);
        if (kind == QLatin1String("undecryptable")) {
            // Not a whole number of cipher blocks.
            QFile stored(MBDBParser::getBKFilePath(backupFolder(simdev::IPAD),
                MBDBParser::getFileHashName(
                    QStringLiteral("HomeDomain"), QStringLiteral("Library/AddressBook/AddressBook.sqlitedb")),
                false));
            QVERIFY(stored.open(QIODevice::ReadWrite));
            QVERIFY(stored.resize(stored.size() - 5));
        }
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        CallHistoryMainForm page(node, &root);
        const QList<MessageBoxSeam::Box> boxes = takeBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Warning);
        QVERIFY2(boxes[0].text.contains(reason), qPrintable(boxes[0].text));
        QCOMPARE(rowsOf(page),
            QStringList({ "+15550100999||Missed", "5550100200||Outgoing", "07400123456||Incoming" }));
        // The spoiled backup is no backup a later case may restore to the device.
        node->device->cacheDir().removeRecursively();
        QVERIFY(backupFolder(simdev::IPAD).removeRecursively());
    }

    // Calls sent from a local database to a connected device, plain and encrypted: only the call
    // database of the device changes and holds the calls once; a second transfer adds none; a
    // remembered password is used without asking; nothing is left in a copy folder or in the
    // shared temporary folder.
    void transfer_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("remembered"); // the password typed earlier in the connection
        QTest::addColumn<QString>("prefix"); // of the calls' numbers, new to the device in each row
        const char *store = "HomeDomain/Library/CallHistoryDB/CallHistory.storedata";
        const char *rows = "select ZADDRESS, cast(ZDURATION as int) from ZCALLRECORD order by ZADDRESS";
        QTest::newRow("plain") << QString(simdev::NEW) << "16.7.2" << store << rows << QString() << "0111";
        QTest::newRow("encrypted, remembered password")
            << QString(simdev::IPAD) << "12.4.1" << store << rows << "ipad-backup"
            << "0222";
        QTest::newRow("encrypted, wrong remembered password")
            << QString(simdev::IPAD) << "12.4.1" << store << rows << "wrong"
            << "0333";
    }

    void transfer()
    {
        QFETCH(QString, udid);
        QFETCH(QString, version);
        QFETCH(QString, database);
        QFETCH(QString, table);
        QFETCH(QString, remembered);
        QFETCH(QString, prefix);
        QVERIFY(sim->ok("lockdown-value IPAD com.apple.mobile.backup CloudBackupEnabled bool false"));
        QTemporaryDir dbFolder;
        // What the job writes outside its own folders would land here.
        QTemporaryDir shared;
        const ScopedEnv sharedTmp("TMPDIR", QFile::encodeName(shared.path()));
        {
            LocalCallHistoryDb archive(QDir(dbFolder.path()).filePath(QStringLiteral("calls.db")));
            archive.beginEdit();
            for (int i = 0; i < 2; ++i) {
                _CallHistory call;
                call.address = prefix + QString::number(i);
                call.flags = 4 + i;
                call.duration = 40 + i;
                call.date = QDateTime::fromSecsSinceEpoch(1500000000 + i * 60);
                archive.insertCallHistory(call);
            }
            archive.endEdit(true);
        }
        _IOSDeviceItemNode *target = plug(udid.toLatin1().constData(), version.toLatin1().constData());
        target->device->backupPasscode = remembered;
        _LocalDbItemNode owner(QDir(dbFolder.path()), _LocalDbStat(), nullptr);
        CallHistoryMainForm page(&owner, &root);
        const QString deviceDb = workingCopy(udid.toLatin1().constData(), database);
        const QStringList before = pythonRows(deviceDb, table);

        for (int run = 0; run < 2; ++run) {
            // The restore reboots the device: the next transfer waits until it is back.
            QTRY_VERIFY_WITH_TIMEOUT(
                sim->control(QStringLiteral("list")).contains(udid + QStringLiteral(":")), kPatienceMs);
            QTRY_VERIFY_WITH_TIMEOUT(sim->control(QStringLiteral("list"))
                                         .split(QLatin1Char(' '))
                                         .filter(udid)
                                         .value(0)
                                         .contains(QLatin1String(":attached:")),
                kPatienceMs);
            const QString backupRoot = workingCopy(udid.toLatin1().constData(), QString());
            const QHash<QString, QByteArray> hashes = fileHashes(backupRoot);
            PasswordScript script({ QStringLiteral("ipad-backup") });
            QTimer::singleShot(0, this, [] {
                auto *picker = qobject_cast<DataSourceSelForm *>(QApplication::activeModalWidget());
                QVERIFY(picker);
                QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
            });
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok); // the locating-feature note
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok); // the success
            QMetaObject::invokeMethod(&page, "miToolbarDB2I");
            // A remembered password that does not fit brings up the dialog once; its answer is kept.
            QCOMPARE(script.answers, run == 0 && remembered == QLatin1String("wrong") ? 1 : 0);
            const QList<MessageBoxSeam::Box> boxes = takeBoxes();
            QCOMPARE(boxes.size(), 2);
            QVERIFY(boxes[0].text.contains(QLatin1String("Find My iPhone")));
            QVERIFY2(boxes[1].text.startsWith(QLatin1String("Successfully")), qPrintable(boxes[1].text));
            QCOMPARE(boxes[1].text,
                QStringLiteral(
                    "Successfully restored 2 call history to iPhone. Now please disconnect your iPhone "
                    "from computer."));
            // Only the call database (and its logs) changed; it holds the two calls once.
            const QHash<QString, QByteArray> after = fileHashes(backupRoot);
            for (auto it = hashes.begin(); it != hashes.end(); ++it) {
                if (it.key().startsWith(database))
                    continue;
                QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
            }
            QStringList expected = before;
            expected << prefix + QStringLiteral("0|40") << prefix + QStringLiteral("1|41");
            expected.sort();
            if (QFileInfo::exists(deviceDb + QStringLiteral("-wal")))
                QCOMPARE(QFileInfo(deviceDb + QStringLiteral("-wal")).size(), 0);
            QStringList rows = pythonRows(deviceDb, table);
            rows.sort();
            QCOMPARE(rows, expected);
        }
        if (!remembered.isEmpty())
            QCOMPARE(target->device->backupPasscode, QStringLiteral("ipad-backup"));
        // No copy folder is left, and nothing went to the shared temporary folder.
        const QStringList caches
            = QDir(g_dataSaveDir().filePath(QStringLiteral("ios_cache")))
                  .entryList({ QStringLiteral("call-merge-*") }, QDir::AllEntries | QDir::Hidden);
        QVERIFY2(caches.isEmpty(), qPrintable(caches.join(' ')));
        const QStringList shared_
            = QDir(shared.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QVERIFY2(shared_.isEmpty(), qPrintable(shared_.join(QLatin1Char(' '))));
        QVERIFY(QFileInfo::exists(
            backupFolder(udid.toLatin1().constData()).filePath(QStringLiteral("Manifest-sys.db"))));
    }

    // The locating feature on: the restore's own error and no success; a cancelled restore leaves
    // the temporary backup with its pruned manifest.
    void refusedRestore_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("locating feature on") << "find-my NEW on";
        QTest::newRow("restore cancelled") << "backup-cancel NEW 0";
    }

    void refusedRestore()
    {
        QFETCH(QString, fault);
        QTemporaryDir dbFolder;
        writeOneCall(dbFolder.path(), QStringLiteral("0222"), 5, 1500000000);
        _IOSDeviceItemNode *target = plug(simdev::NEW, "16.7.2");
        // The device backup is taken beforehand, so that the fault meets the restore.
        QTRY_VERIFY_WITH_TIMEOUT(
            sim->control(QStringLiteral("list"))
                .contains(QLatin1String(simdev::NEW) + QStringLiteral(":iphone11-ios16:attached")),
            kPatienceMs);
        backUpFirst(target);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(sim->ok(fault));
        _LocalDbItemNode owner(QDir(dbFolder.path()), _LocalDbStat(), nullptr);
        CallHistoryMainForm page(&owner, &root);
        const QList<MessageBoxSeam::Box> boxes = sendToPickedDevice(page);
        for (const MessageBoxSeam::Box &box : boxes)
            QVERIFY2(!box.text.startsWith(QLatin1String("Successfully")), qPrintable(box.text));
        QVERIFY(QFileInfo::exists(backupFolder(simdev::NEW).filePath(QStringLiteral("Manifest-sys.db"))));
        QVERIFY(QFileInfo::exists(backupFolder(simdev::NEW).filePath(QStringLiteral("Manifest.db"))));
    }

    // A backup of the older manifest layout cannot be sent back: the transfer says so before the
    // calls are merged, and the temporary backup stays as it is.
    void olderLayoutRefused()
    {
        QTemporaryDir dbFolder;
        writeOneCall(dbFolder.path(), QStringLiteral("0444"), 5, 1500000000);
        _IOSDeviceItemNode *target = plug(simdev::OLD, "6.1.3");
        QTRY_VERIFY_WITH_TIMEOUT(
            sim->control(QStringLiteral("list")).contains(QLatin1String(simdev::OLD) + QStringLiteral(":")),
            kPatienceMs);
        backUpFirst(target);
        if (QTest::currentTestFailed())
            return;
        const QHash<QString, QByteArray> before = fileHashes(backupFolder(simdev::OLD).absolutePath());
        QVERIFY(!before.isEmpty());
        _LocalDbItemNode owner(QDir(dbFolder.path()), _LocalDbStat(), nullptr);
        CallHistoryMainForm page(&owner, &root);
        const QList<MessageBoxSeam::Box> boxes = sendToPickedDevice(page);
        QVERIFY(!boxes.isEmpty());
        QCOMPARE(boxes.last().icon, QMessageBox::Critical);
        QVERIFY2(
            boxes.last().text.contains(QLatin1String("layout, to which call history cannot be restored")),
            qPrintable(boxes.last().text));
        QCOMPARE(fileHashes(backupFolder(simdev::OLD).absolutePath()), before);
    }

    // A page of an earlier connection copied the device's call database and address book with
    // their logs into the cache. The next backup, taken into the same folder, brings newer ones
    // without a log or with one of the earlier log's second: the next connection's page shows the
    // newer calls and names, not what the earlier logs would bring back. A backup that lacks the
    // databases leaves nothing of the earlier one in view, and one taken in the middle of a
    // transaction shows the committed rows.
    void interruptedCache_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("kind"); // the layout given to the generator
        QTest::addColumn<QString>("later"); // the generation of the later backup
        QTest::addColumn<bool>("unstore"); // the later backup lists its databases without their files
        QTest::addColumn<QStringList>("earlierRows");
        QTest::addColumn<QStringList>("laterRows");
        QTest::addColumn<QString>("box"); // the error the later page shows, if any
        const QStringList earlier { "5550100200|Bob Stone|Outgoing", "07400123456|Ann Carter|Incoming" };
        const QStringList first { "123||Blocked", "+15550100999||Missed", "5550100200|Bob Stone|Outgoing",
            "07400123456|Ann Lee|Incoming" };
        const QStringList second = first.mid(1);
        const struct {
            const char *name;
            const char *later;
            bool unstore;
            bool empty;
        } cases[] = {
            { "newer database without a log", "newer", false, false },
            { "newer database with a log of the earlier log's second", "newer-log", false, false },
            { "database not listed", "missing", false, true },
            { "database listed, its backed-up file missing", "newer", true, true },
            { "only its log listed", "log-only", false, true },
            { "hot journal", "newer-journal", false, false },
        };
        for (const auto &c : cases) {
            QTest::addRow("first generation, %s", c.name)
                << QString(simdev::OLD) << "6.1.3"
                << "ios6" << c.later << c.unstore << earlier << (c.empty ? QStringList() : first)
                << (c.empty ? kEncryptionOff : QString());
            QTest::addRow("second generation, %s", c.name)
                << QString(simdev::NEW) << "16.7.2"
                << "ios16" << c.later << c.unstore << earlier << (c.empty ? QStringList() : second)
                << (c.empty ? kEncryptionOff : QString());
        }
    }

    void interruptedCache()
    {
        QFETCH(QString, udid);
        QFETCH(QString, version);
        QFETCH(QString, kind);
        QFETCH(QString, later);
        QFETCH(bool, unstore);
        QFETCH(QStringList, earlierRows);
        QFETCH(QStringList, laterRows);
        QFETCH(QString, box);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString folder = backupFolder(udid.toLatin1().constData()).absolutePath();
        // The device's backup as a connection takes it, written from one state of its databases.
        const auto takeBackup = [&](const QString &generation, bool withoutFiles) -> _IOSDeviceItemNode * {
            const QString tree = work.filePath(generation);
            QProcess generator;
            generator.start(python(),
                { sourceDir() + QStringLiteral("/tests/backupgen/devicedbs.py"), QStringLiteral("generation"),
                    tree, generation, QStringLiteral("--kind"), kind });
            if (!generator.waitForFinished(kPatienceMs) || generator.exitCode() != 0)
                return nullptr;
            QDir(folder).removeRecursively();
            backupgen::run({ QStringLiteral("write"), folder, QStringLiteral("--tree"), tree,
                QStringLiteral("--ios-version"), version });
            if (!QFileInfo::exists(folder + QStringLiteral("/Manifest.plist")))
                return nullptr;
            if (withoutFiles && backupgen::unstoreGenerationDbs(folder) == 0)
                return nullptr;
            _IOSDeviceItemNode *node = plug(udid.toLatin1().constData(), version.toLatin1().constData());
            node->device->backupTime = QDateTime::currentDateTime();
            return node;
        };

        _IOSDeviceItemNode *node = takeBackup(QStringLiteral("older"), false);
        QVERIFY(node);
        node->device->cacheDir().removeRecursively();
        {
            CallHistoryMainForm page(node, &root);
            QCOMPARE(rowsOf(page), earlierRows);
        }
        node = takeBackup(later, unstore);
        QVERIFY(node);
        CallHistoryMainForm page(node, &root);
        const QList<MessageBoxSeam::Box> boxes = takeBoxes();
        QCOMPARE(rowsOf(page), laterRows);
        QCOMPARE(boxes.size(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty())
            QVERIFY2(boxes[0].text.contains(box), qPrintable(boxes[0].text));
    }
};

QTEST_MAIN(TestCallPageDevice)
#include "tst_callpagedevice.moc"
