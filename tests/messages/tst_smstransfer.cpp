// Messages of a local database sent to the simulated devices: the restore carries them into the
// device's message database once, in date order among the device's own, with their picture; and
// the checks that refuse a target before anything is written.

#include "backup/PasscodeDlg.h"
#include "common/CacheEntries.h"
#include "common/PasswordScript.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "common/WindowGrab.h"
#include "device/IOSDevice.h"
#include "device/IOSMobileBackupThread.h"
#include "device/iDevice.h"
#include "messages/IOS6MessageDb.h"
#include "messages/SMSMainForm.h"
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
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QtTest>
#include <memory>

using namespace testsupport;

namespace {

const QString kSmsDb = QStringLiteral("HomeDomain/Library/SMS/sms.db");
const QString kPicture = QStringLiteral("Library/SMS/Attachments/zz/new-picture.jpg");

// Picks the first device of the device choice as soon as it shows; notes how many it offered.
class PickFirst : public QObject {
public:
    PickFirst()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *picker = qobject_cast<DataSourceSelForm *>(QApplication::activeModalWidget());
            if (!picker)
                return;
            m_timer.stop();
            shown = true;
            QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
        m_timer.start(20);
    }
    bool shown = false;

private:
    QTimer m_timer;
};

// Rows of a query on a device database, read by Python's sqlite3 with its "-wal".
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
            "print(c.execute('pragma integrity_check').fetchone()[0]); "
            "print('\\n'.join('|'.join(str(v) for v in r) for r in c.execute(sys.argv[2])))",
            copy, query });
    python.waitForFinished(kPatienceMs);
    return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A local database with two messages to Ann Lee of the devices' address book, the second with a
// picture, dated between the device's own.
void writeLocalDb(const QDir &folder)
{
    IOS6MessageDb db(folder, _CountryInfo(), true);
    db.beginEdit();
    _MsgHandle ann;
    ann.id = QStringLiteral("+447400123456");
    ann.service = QStringLiteral("SMS");
    _MsgChat chat;
    chat.guid = QStringLiteral("SMS;-;+447400123456");
    chat.chat_identifier = ann.id;
    chat.service_name = QStringLiteral("SMS");
    chat.style = 45;
    chat._handles.insert(QStringLiteral("1"), &ann);
    const qint64 c = db.insertChatAndHandles(chat);
    const qint64 h = db.findHandle(ann);
    const int day = 400000000;
    for (int i = 0; i < 2; ++i) {
        _MsgMessage m;
        m.guid = QStringLiteral("L0CA1000-0000-4000-8000-00000000000%1").arg(i);
        m.text = QStringLiteral("From the archive %1").arg(i);
        m.date = day + (i == 0 ? 45 : 5000);
        m.is_from_me = 1;
        m.service = QStringLiteral("SMS");
        const qint64 row = db.insertMessage(m, h, 0, QString());
        db.joinChatMessage(c, row, m.date);
        if (i == 1) {
            _MsgAttachment a;
            a.guid = QStringLiteral("L0CA1A77-0000-4000-8000-000000000001");
            a.filename = QStringLiteral("~/") + kPicture;
            a.mime_type = QStringLiteral("image/jpeg");
            writeFile(folder.filePath(QStringLiteral("file-relay/var/mobile/") + kPicture), "new picture");
            db.joinMessageAtta(row, db.insertAttachment(a));
        }
    }
    db.endEdit(true);
}

} // namespace

class TestSmsTransfer : public QObject {
    Q_OBJECT

    TemporaryHome home;
    QTranslator translator;
    std::unique_ptr<SimDevice> sim;
    _RootDeviceItemNode root { QStringLiteral("Devices") };
    QTemporaryDir localFolder;

    _IOSDeviceItemNode *plug(const char *udid, const char *type, const char *version)
    {
        QSharedPointer<IOSDevice> device(new IOSDevice);
        device->udid = QLatin1String(udid);
        device->deviceName = QStringLiteral("Sim device");
        device->productType = QLatin1String(type);
        device->productVersion = QLatin1String(version);
        auto *node = new _IOSDeviceItemNode(device, device->deviceName, device->udid, &root);
        root.children << node;
        return node;
    }
    QString workingCopy(const char *udid, const QString &domainPath = QString()) const
    {
        return sim->statePath() + QStringLiteral("/devices/") + QLatin1String(udid)
            + QStringLiteral("/backup/") + domainPath;
    }
    static QDir backupFolder(const char *udid)
    {
        return QDir(iosbackup_temp_dir(QStringLiteral("sys")).absoluteFilePath(QLatin1String(udid)));
    }
    void waitAttached(const char *udid)
    {
        QTRY_VERIFY_WITH_TIMEOUT(sim->control(QStringLiteral("list"))
                                     .split(QLatin1Char(' '))
                                     .filter(QLatin1String(udid))
                                     .value(0)
                                     .contains(QLatin1String(":attached:")),
            kPatienceMs);
    }
    // Runs the transfer of every message of the local database and one without a conversation;
    // the boxes shown.
    QList<MessageBoxSeam::Box> transfer(SMSMainForm &page, bool *offered = nullptr)
    {
        PickFirst pick;
        _MsgMessage orphan;
        orphan.guid = QStringLiteral("L0CA1000-0000-4000-8000-0000000000ff");
        orphan.date = 400000050;
        page.transfer2IOS(page.messageData().messages() + QList<_MsgMessage *> { &orphan });
        if (offered)
            *offered = pick.shown;
        return MessageBoxSeam::takeShown();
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
        sim.reset(new SimDevice());
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
        writeLocalDb(QDir(localFolder.path()));
    }

    void init() { MessageBoxSeam::clear(); }

    void cleanup()
    {
        MessageBoxSeam::clear();
        for (const char *udid : { simdev::OLD, simdev::NEW, simdev::IPAD })
            QVERIFY(sim->ok(QStringLiteral("clear ") + QLatin1String(udid)));
        qDeleteAll(root.children);
        root.children.clear();
        iosbackup_temp_dir(QStringLiteral("sys")).removeRecursively();
    }

    // The device's next backup holds the two messages once, row ids in date order among its own,
    // its conversations, handles and attachments unchanged, the picture in its attachment folder;
    // the one without conversation is counted. A second transfer adds none. The encrypted iPad asks
    // whether to go on, and its stale remembered password brings the dialog.
    void transfer_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("version");
        QTest::newRow("iPhone") << QString(simdev::NEW) << "iPhone12,1"
                                << "16.7.2";
        QTest::newRow("encrypted iPad") << QString(simdev::IPAD) << "iPad7,5"
                                        << "12.4.1";
    }

    void transfer()
    {
        QFETCH(QString, udid);
        QFETCH(QString, type);
        QFETCH(QString, version);
        const QByteArray id = udid.toLatin1();
        const bool ipad = udid == QLatin1String(simdev::IPAD);
        QVERIFY(sim->ok("lockdown-value IPAD com.apple.mobile.backup CloudBackupEnabled bool false"));
        _IOSDeviceItemNode *target
            = plug(id.constData(), type.toLatin1().constData(), version.toLatin1().constData());
        if (ipad)
            target->device->backupPasscode = QStringLiteral("no longer this one");
        _LocalDbItemNode owner(QDir(localFolder.path()), _LocalDbStat(), nullptr);
        SMSMainForm page(&owner, &root);
        QCOMPARE(page.messageData().messages().size(), 2);
        const QString deviceDb = workingCopy(id.constData(), kSmsDb);
        const QStringList chatsBefore = pythonRows(deviceDb, "select rowid, guid from chat order by rowid");
        const QStringList handlesBefore = pythonRows(deviceDb, "select rowid, id from handle order by rowid");
        const QStringList attachmentsBefore
            = pythonRows(deviceDb, "select rowid, guid, filename from attachment order by rowid");

        for (int run = 0; run < 2; ++run) {
            waitAttached(id.constData());
            PasswordScript script({ QStringLiteral("ipad-backup") });
            if (ipad)
                MessageBoxSeam::setNextAnswer(QMessageBox::Yes); // iPad: go on
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok); // the locating-feature note
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok); // the success
            // The second transfer reads the backup of the first: its cache as that transfer's first
            // step leaves it is known beforehand.
            const QString backup = backupFolder(id.constData()).absolutePath();
            QStringList cacheBefore;
            if (run == 1) {
                QVERIFY(cacheBackup(backup, target->device->backupPasscode));
                cacheBefore = cacheEntries(backup);
                QVERIFY(!cacheBefore.isEmpty());
            }
            const QList<MessageBoxSeam::Box> boxes = transfer(page);
            QCOMPARE(script.answers, ipad && run == 0 ? 1 : 0);
            QCOMPARE(boxes.size(), ipad ? 3 : 2);
            if (ipad)
                QCOMPARE(boxes[0].text,
                    QStringLiteral("You can recover iMessage only to an iPad/iPod. Want to continue?"));
            // The whole note, so that nothing strays into it (a bracket of a text joined from pieces).
            QCOMPARE(boxes[ipad ? 1 : 0].text,
                QStringLiteral("Notes: \"Find My iPhone\" must be disabled on iPhone. Check <a "
                               "href=\"%1/help/disable-device-locator.html\">detail</a>.")
                    .arg(WebSettings::homePage().toString()));
            QCOMPARE(boxes.last().text,
                QStringLiteral(
                    "Successfully recovered 2 messages to iPhone. 1 messages with unknown contact info "
                    "can't be recovered. Please right click the messages to set contact info and "
                    "reconnect your iPhone to computer to try again."));
            QVERIFY(QFileInfo::exists(backupFolder(id.constData()).filePath("Manifest-sys.db")));

            const QStringList messages
                = pythonRows(deviceDb, "select rowid, substr(guid, 1, 8), text from message order by rowid");
            QCOMPARE(messages.value(0), QStringLiteral("ok"));
            QCOMPARE(messages.mid(1),
                QStringList({ "1|5A1E0003|Are we still on for lunch?", "2|L0CA1000|From the archive 0",
                    "3|5A1E0003|Yes, see you at noon", "4|5A1E0003|Who is coming on Saturday?",
                    "5|5A1E0003|Count me in", "6|5A1E0003|Great, I'll book a table",
                    "7|5A1E0003|\xef\xbf\xbc", "8|L0CA1000|From the archive 1",
                    "9|5A1E0003|Hello from iMessage \xf0\x9f\x98\x84" }));
            QCOMPARE(pythonRows(deviceDb, "select rowid, guid from chat order by rowid"), chatsBefore);
            QCOMPARE(pythonRows(deviceDb, "select rowid, id from handle order by rowid"), handlesBefore);
            const QStringList after
                = pythonRows(deviceDb, "select rowid, guid, filename from attachment order by rowid");
            QCOMPARE(after.mid(0, attachmentsBefore.size()), attachmentsBefore);
            QCOMPARE(after.size(), attachmentsBefore.size() + 1);
            QVERIFY(after.last().endsWith(QStringLiteral("|~/") + kPicture));
            QCOMPARE(
                pythonRows(deviceDb,
                    "select m.text from message m join chat_message_join j on j.message_id=m.rowid where "
                    "j.chat_id=1 order by m.rowid")
                    .mid(1),
                QStringList({ "Are we still on for lunch?", "From the archive 0", "Yes, see you at noon",
                    "From the archive 1" }));
            QCOMPARE(readFile(workingCopy(id.constData(), QStringLiteral("MediaDomain/") + kPicture)),
                QByteArray("new picture"));
            if (QFileInfo::exists(deviceDb + "-wal"))
                QCOMPARE(QFileInfo(deviceDb + "-wal").size(), qint64(0));
            // What the transfer made for its own use is gone: the backup's cache is as it was.
            const QStringList left = run == 1 ? cacheEntriesAdded(backup, cacheBefore) : QStringList();
            QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
        }
        QCOMPARE(target->device->backupPasscode, ipad ? QStringLiteral("ipad-backup") : QString());
    }

    // Targets refused before anything is written: a page's own device is not offered; iOS 5; cloud
    // backup on; the device of the older manifest layout, whose temporary backup stays as it is; an
    // iPad whose user says No.
    void refused_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");
        QTest::newRow("iOS 5") << QString(simdev::NEW) << "iPhone4,1"
                               << "5.1.1"
                               << "Failed to recover. Only iOS 6 or above is supported.";
        QTest::newRow("cloud backup on")
            << QString(simdev::IPAD) << "iPad7,5"
            << "12.4.1"
            << "Failed to transfer data to device. Please turn off iCloud backup";
        QTest::newRow("iPad, No") << QString(simdev::IPAD) << "iPad7,5"
                                  << "12.4.1"
                                  << "You can recover iMessage only to an iPad/iPod. Want to continue?";
        QTest::newRow("older manifest") << QString(simdev::OLD) << "iPhone4,1"
                                        << "6.1.3"
                                        << "Failed to recover. The backup of this device uses the older";
        // Unplugged and plugged in again after the tree listed it: the record is of a connection
        // that is over.
        QTest::newRow("connection ended")
            << QString(simdev::NEW) << "iPhone12,1"
            << "16.7.2"
            << "The device was disconnected. Connect it again and try once more.";
    }

    void refused()
    {
        QFETCH(QString, udid);
        QFETCH(QString, type);
        QFETCH(QString, version);
        QFETCH(QString, text);
        const QByteArray id = udid.toLatin1();
        const bool cloud = text.contains(QLatin1String("iCloud"));
        QVERIFY(sim->ok(QStringLiteral("lockdown-value IPAD com.apple.mobile.backup CloudBackupEnabled bool ")
            + (cloud ? "true" : "false")));
        _IOSDeviceItemNode *target
            = plug(id.constData(), type.toLatin1().constData(), version.toLatin1().constData());
        const bool older = udid == QLatin1String(simdev::OLD);
        // A device restored by an earlier case reboots; its settings are read once it is back.
        waitAttached(id.constData());
        if (text.startsWith(QLatin1String("The device was disconnected"))) {
            target->device->connection = mobiledevice_connection(udid);
            QVERIFY(target->device->connection != 0);
            QVERIFY(sim->ok(QStringLiteral("detach NEW")));
            QVERIFY(sim->ok(QStringLiteral("attach NEW")));
        }
        QHash<QString, QByteArray> before;
        if (older) {
            ProgressForm form(QStringLiteral("Backup"));
            IOSMobileBackupThread backup(true, target->device, true, QStringLiteral("sys"), form);
            backup.start();
            form.exec();
            form.waitForThread(backup, true);
            target->device->backupTime = QDateTime::currentDateTime();
            before = fileHashes(backupFolder(id.constData()).absolutePath());
            QVERIFY(!before.isEmpty());
        }
        _LocalDbItemNode owner(QDir(localFolder.path()), _LocalDbStat(), nullptr);
        SMSMainForm page(&owner, &root);
        const QStringList deviceRows
            = pythonRows(workingCopy(id.constData(), kSmsDb), "select guid from message");
        MessageBoxSeam::setNextAnswer(QMessageBox::No);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        const QList<MessageBoxSeam::Box> boxes = transfer(page);
        QVERIFY(!boxes.isEmpty());
        QVERIFY2(boxes.last().text.contains(text), qPrintable(boxes.last().text));
        if (older)
            QCOMPARE(fileHashes(backupFolder(id.constData()).absolutePath()), before);
        else
            QVERIFY(!backupFolder(id.constData()).exists());
        QCOMPARE(pythonRows(workingCopy(id.constData(), kSmsDb), "select guid from message"), deviceRows);
    }

    // The choice offers the connected devices but the page's own, never a device folder, and
    // opens with the only one chosen, so that OK goes on with it (here to the refusal of its old
    // system); with several the user must choose.
    void picker_data()
    {
        QTest::addColumn<bool>("devicePage"); // else a local database's page
        QTest::addColumn<QStringList>("tree"); // device names; "folder:" marks a device folder
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<int>("preselected");
        QTest::newRow("local database: a device and a folder")
            << false << QStringList { "folder:Old iPhone (folder)", "Ann's iPhone" }
            << QStringList { "Ann's iPhone" } << 0;
        QTest::newRow("device page: its own, another and a folder")
            << true << QStringList { "Own", "folder:Old iPhone (folder)", "Bob's iPhone" }
            << QStringList { "Bob's iPhone" } << 0;
        QTest::newRow("two connected") << false << QStringList { "Ann's iPhone", "Bob's iPhone" }
                                       << QStringList { "Ann's iPhone", "Bob's iPhone" } << -1;
        QTest::newRow("only folders")
            << false << QStringList { "folder:Old iPhone (folder)" } << QStringList() << -1;
        QTest::newRow("only the page's own device") << true << QStringList { "Own" } << QStringList() << -1;
    }

    void picker()
    {
        QFETCH(bool, devicePage);
        QFETCH(QStringList, tree);
        QFETCH(QStringList, offered);
        QFETCH(int, preselected);
        QTemporaryDir folders;
        for (const QString &entry : tree) {
            const bool folder = entry.startsWith(QLatin1String("folder:"));
            const QByteArray udid = entry.toLatin1().toHex();
            _IOSDeviceItemNode *node = plug(udid.constData(), "iPhone4,1", "5.1.1");
            node->device->deviceName = folder ? entry.mid(7) : entry;
            if (folder)
                node->device->virtualFolder = folders.filePath(entry.mid(7));
        }
        std::unique_ptr<_LocalDbItemNode> local;
        AbsTreeItemModel::_ItemNode *owner = nullptr;
        if (devicePage) {
            owner = root.children.first();
            // The page's own device is read as a folder here, so that no backup is made.
            static_cast<_IOSDeviceItemNode *>(owner)->device->virtualFolder = folders.filePath("own");
        } else {
            local.reset(new _LocalDbItemNode(QDir(localFolder.path()), _LocalDbStat(), nullptr));
            owner = local.get();
        }
        SMSMainForm page(owner, &root);
        MessageBoxSeam::clear();
        QStringList shown;
        int current = -2;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *picker = qobject_cast<DataSourceSelForm *>(QApplication::activeModalWidget());
            if (!picker)
                return;
            poll.stop();
            auto *combo = picker->findChild<QComboBox *>(QStringLiteral("cbDevice"));
            for (int i = 0; i < combo->count(); ++i)
                shown << combo->itemData(i, Qt::ToolTipRole).toString();
            current = combo->currentIndex();
            // Run by hand under a virtual X server with TR_SCREENSHOT_DIR set, to look at it.
            const QString shots = qEnvironmentVariable("TR_SCREENSHOT_DIR");
            if (!shots.isEmpty() && current >= 0 && !devicePage)
                grabWindow(picker, QDir(shots).filePath(QStringLiteral("transfer-picker.png")));
            QTest::mouseClick(
                picker->findChild<QPushButton *>(current >= 0 ? "btnOK" : "btnClose"), Qt::LeftButton);
        });
        poll.start(20);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        page.transfer2IOS(page.messageData().messages());
        QCOMPARE(shown, offered);
        QCOMPARE(current, preselected);
        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        if (preselected < 0) {
            QCOMPARE(boxes.size(), 0);
        } else {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(
                boxes.first().text, QStringLiteral("Failed to recover. Only iOS 6 or above is supported."));
        }
    }
};

QTEST_MAIN(TestSmsTransfer)
#include "tst_smstransfer.moc"
