// The voicemail page on virtual device folders (generated backups, plain and encrypted) and on a
// connected simulated device: three messages of which two have sound files, the copy of the sound
// files, and the refusal that names a message without one.

#include "backup/PasscodeDlg.h"
#include "calls/VoicemailMainForm.h"
#include "common/BackupGenerator.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "device/IOSDevice.h"
#include "resources/Resources.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

using namespace testsupport;

namespace {

// Answers the password dialog whenever it is the active modal window: the text, or Cancel for a
// null one.
class PasswordScript : public QObject {
public:
    // The timer's timeouts are delivered only while an event loop runs, such as the loop a modal
    // dialog runs while it is open. That lets the script answer a password dialog opened inside
    // the page's constructor.
    explicit PasswordScript(const QString &answer)
        : m_answer(answer)
    {
        connect(&m_timer, &QTimer::timeout, this, &PasswordScript::poll);
        m_timer.start(20);
    }
    // Counts distinct dialogs answered. virtualFolder expects 1 for an encrypted backup, including
    // when the answer is Cancel, and 0 for a plain one.
    int dialogs = 0;

private:
    void poll()
    {
        auto *dialog = qobject_cast<PasscodeDlg *>(QApplication::activeModalWidget());
        // m_last stops the same dialog, still active on the next 20 ms tick, from being answered
        // twice.
        if (!dialog || dialog == m_last)
            return;
        m_last = dialog;
        ++dialogs;
        // Only a null QString means Cancel; an empty but non-null string would be typed in as an
        // empty password.
        if (m_answer.isNull()) {
            // The buttons and field are found by object name, and pressed is emitted directly, so
            // no mouse events are involved.
            emit dialog->findChild<QPushButton *>(QStringLiteral("btnCancel"))->pressed();
            return;
        }
        dialog->findChild<QLineEdit *>(QStringLiteral("txtPasscode"))->setText(m_answer);
        emit dialog->findChild<QPushButton *>(QStringLiteral("btnOK"))->pressed();
    }
    QString m_answer;
    QTimer m_timer;
    PasscodeDlg *m_last = nullptr;
};

// Reference copy of a sound file in a simulated device's backup tree. For example,
// ("iphone11-ios16", "1.amr") gives
// <sourceDir>/tests/simdevice/devices/iphone11-ios16/backup/HomeDomain/Library/Voicemail/1.amr.
QString fixtureFile(const QString &device, const QString &name)
{
    return sourceDir() + QStringLiteral("/tests/simdevice/devices/") + device
        + QStringLiteral("/backup/HomeDomain/Library/Voicemail/") + name;
}

// Display text of column c for every row, in model order; empty when the model has no rows.
QStringList column(ItemModelVoicemail *model, int c)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, c).data().toString();
    return texts;
}

} // namespace

class TestVoicemail : public QObject {
    Q_OBJECT

    TemporaryHome home;
    QTranslator translator;
    QTemporaryDir work;
    // Parent of every device node a test adds; cleanup deletes its children after each test
    // function.
    _RootDeviceItemNode root { QStringLiteral("Devices") };

    // The udid doubles as the device name, and productVersion defaults to "16.7.2", which
    // connectedDevice overrides. An empty virtualFolder leaves the node a connected device rather
    // than a backup folder.
    _IOSDeviceItemNode *addDevice(const QString &udid, const QString &virtualFolder = QString())
    {
        QSharedPointer<IOSDevice> device(new IOSDevice);
        device->udid = udid;
        device->deviceName = udid;
        device->virtualFolder = virtualFolder;
        device->productVersion = QStringLiteral("16.7.2");
        // Appended to root.children so that cleanup's qDeleteAll frees it.
        auto *node = new _IOSDeviceItemNode(device, udid, udid, &root);
        root.children << node;
        return node;
    }

    // The page's list and both exports: all three refused with the message naming the third,
    // the first two copied byte for byte.
    void checkPage(VoicemailMainForm &page, const QString &fixture)
    {
        // Label texts are compared exactly, as rendered through the en.qm translator installed in
        // initTestCase.
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:3"));
        // Column 0 is the sound file name, which is empty for the third message because it has no
        // file; column 2 is the sender and column 3 the duration.
        QCOMPARE(column(page.itemModel(), 0), QStringList({ "1.amr", "2.amr", "" }));
        QCOMPARE(column(page.itemModel(), 2), QStringList({ "07400123456", "5550100200", "+15550100999" }));
        QCOMPARE(column(page.itemModel(), 3), QStringList({ "1 s", "2 s", "75 s" }));

        // A fresh folder per export, because checkPage runs once per data row and twice per call.
        const QString all = work.filePath(QStringLiteral("all-%1").arg(++m_serial));
        QDir().mkpath(all);
        // The seams make the next folder dialog return `all` and the next message box answer Ok.
        // The export slot is invoked by name, so miToolbarExport must stay invokable through the
        // meta-object.
        FileDialogSeam::setNextFolder(all);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QMetaObject::invokeMethod(&page, "miToolbarExport");
        // With nothing selected, the export covers all three messages. The third has no sound
        // file, so the whole export is refused with one critical box and nothing is copied, not
        // even the two files that exist.
        const QList<MessageBoxSeam::Box> refused = MessageBoxSeam::takeShown();
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused[0].icon, QMessageBox::Critical);
        // The third message's time, 1372007300 seconds since the epoch, formatted in the system
        // locale's short form. The UTC zone set in initTestCase keeps this formatting equal to the
        // page's.
        const QString date
            = QLocale::system().toString(QDateTime::fromSecsSinceEpoch(1372007300), QLocale::ShortFormat);
        // Escaped because the box text is checked in its HTML-escaped form.
        const QString which
            = QStringLiteral("Can't find 'date:%1, sender:+15550100999'.").arg(date).toHtmlEscaped();
        QVERIFY2(refused[0].text.contains(which), qPrintable(refused[0].text));
        QVERIFY(QDir(all).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());

        const QString two = work.filePath(QStringLiteral("two-%1").arg(++m_serial));
        QDir().mkpath(two);
        // Selecting only rows 0 and 1, the two messages with files, limits the export to them, so
        // it succeeds.
        page.view()->selectionModel()->select(
            page.itemModel()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        page.view()->selectionModel()->select(
            page.itemModel()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        FileDialogSeam::setNextFolder(two);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QMetaObject::invokeMethod(&page, "miToolbarExport");
        QCOMPARE(
            MessageBoxSeam::takeShown().value(0).text, QStringLiteral("Successfully extracted 2 Voicemail."));
        // entryList sorts by name by default, and the files keep their names from the backup.
        QCOMPARE(QDir(two).entryList(QDir::Files), QStringList({ "1.amr", "2.amr" }));
        for (const QString &name : { QStringLiteral("1.amr"), QStringLiteral("2.amr") })
            QCOMPARE(readFile(QDir(two).filePath(name)), readFile(fixtureFile(fixture, name)));
    }
    // Counter shared by every test function so that folder names never repeat within one run.
    int m_serial = 0;

private slots:
    // tr_initResources must come before the load, because en.qm is read from those resources. The
    // seams are enabled so that boxes and dialogs are recorded and answered instead of shown.
    void initTestCase()
    {
        QVERIFY(home.isValid());
        tr_initResources();
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&translator);
        setTimeZone("UTC");
        MessageBoxSeam::enable();
        FileDialogSeam::enable();
    }

    // Each test function sees only the boxes and folder requests it caused itself.
    void init()
    {
        MessageBoxSeam::clear();
        FileDialogSeam::clear();
    }

    void cleanup()
    {
        qDeleteAll(root.children);
        root.children.clear();
    }

    // A virtual device folder is read through a decrypted copy in the cache; the folder itself is
    // left exactly as it was.
    void virtualFolder_data()
    {
        // An empty password gives a plain backup, and a null answer makes the script press Cancel.
        // Version "9.3" gives the Manifest.mbdb layout; other versions give Manifest.db.
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("version");
        QTest::newRow("plain") << QString() << QString() << "14.4";
        QTest::newRow("plain, older layout") << QString() << QString() << "9.3";
        QTest::newRow("encrypted") << "vm-pw"
                                   << "vm-pw"
                                   << "14.4";
        QTest::newRow("encrypted, older layout") << "vm-pw"
                                                 << "vm-pw"
                                                 << "9.3";
        QTest::newRow("encrypted, password cancelled") << "vm-pw" << QString() << "14.4";
    }

    void virtualFolder()
    {
        QFETCH(QString, password);
        QFETCH(QString, answer);
        QFETCH(QString, version);
        // Small iteration counts keep key derivation fast for the encrypted rows.
        const QString folder = work.filePath(QStringLiteral("backup-%1").arg(++m_serial));
        QStringList args { "write", folder, "--tree",
            sourceDir() + "/tests/simdevice/devices/iphone11-ios16/backup", "--ios-version", version,
            "--iterations", "10", "--dp-iterations", "10" };
        args += backupgen::passwordArgs(password);
        backupgen::run(args);
        QVERIFY(QFileInfo::exists(
            folder + (version == QLatin1String("9.3") ? "/Manifest.mbdb" : "/Manifest.db")));
        // Snapshot taken before the page opens and compared at the end, to show that reading never
        // alters the folder.
        const QHash<QString, QString> before = folderState(folder);
        // The script must exist before the page is built, because the dialog opens during
        // construction and dialogs is checked right after.
        PasswordScript script(answer);
        VoicemailMainForm page(addDevice(QStringLiteral("virtual"), folder), &root);
        QCOMPARE(script.dialogs, password.isEmpty() ? 0 : 1);
        // A cancelled password leaves the page empty, showing "Total: 0", and shows no message
        // box.
        if (!password.isEmpty() && answer.isNull()) {
            QCOMPARE(page.countLabel()->text(), QStringLiteral("Total: 0"));
            QVERIFY(MessageBoxSeam::takeShown().isEmpty());
        } else {
            QVERIFY(MessageBoxSeam::takeShown().isEmpty());
            checkPage(page, QStringLiteral("iphone11-ios16"));
        }
        QCOMPARE(folderState(folder), before);
    }

    // A connected device: the selective backup, then the same list and copies.
    void connectedDevice()
    {
        // The simulated paired device serves the iphone4s-ios6 fixture; simdev::OLD is used as its
        // udid.
        SimDevice sim(SimDevice::Paired, { "iphone4s-ios6" });
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        _IOSDeviceItemNode *node = addDevice(QLatin1String(simdev::OLD));
        node->device->productVersion = QStringLiteral("6.1.3");
        VoicemailMainForm page(node, &root);
        QVERIFY(MessageBoxSeam::takeShown().isEmpty());
        // A valid backupTime shows that the page took a backup from the device before listing.
        QVERIFY(node->device->backupTime.isValid());
        checkPage(page, QStringLiteral("iphone4s-ios6"));
    }

    // A virtual device folder into which the device's backups are taken one after the other (from
    // the generations of its databases): the page reads the voicemail database with the log and
    // journal the backup holds beside it, and one the later backup holds without its file leaves
    // nothing of the earlier one in view.
    void laterBackup_data()
    {
        // The rows cover three cases. "older" keeps two voicemails only in the log, so two senders
        // are shown. A later backup listing voicemail.db without its file must show an empty list
        // and a box, not the earlier backup's three rows. A hot journal must still yield all
        // three.
        QTest::addColumn<QString>("earlier"); // the generation of the earlier backup, if any
        QTest::addColumn<QString>("later");
        QTest::addColumn<bool>("unstore"); // the later backup lists its databases without their files
        QTest::addColumn<QStringList>("senders");
        QTest::addColumn<QString>("box");
        const QStringList all { "07400123456", "5550100200", "+15550100999" };
        QTest::newRow("voicemails only in the log")
            << QString() << "older" << false << QStringList { "07400123456", "5550100200" } << QString();
        QTest::newRow("database listed, its backed-up file missing")
            << "newer"
            << "newer" << true << QStringList() << "Cannot find voicemail.db.";
        QTest::newRow("hot journal") << "newer"
                                     << "newer-journal" << false << all << QString();
    }

    void laterBackup()
    {
        QFETCH(QString, earlier);
        QFETCH(QString, later);
        QFETCH(bool, unstore);
        QFETCH(QStringList, senders);
        QFETCH(QString, box);
        const QString folder = work.filePath(QStringLiteral("taken-%1").arg(++m_serial));
        // Writes a database tree for the generation with devicedbs.py, then replaces the folder
        // with a backup built from it. The lambda returns false on a timeout or non-zero exit, on
        // a missing Manifest.plist, or, when withoutFiles is set, if no database file was removed.
        const auto takeBackup = [&](const QString &generation, bool withoutFiles) {
            const QString tree = work.filePath(QStringLiteral("tree-%1").arg(++m_serial));
            QProcess generator;
            generator.start(python(),
                { sourceDir() + QStringLiteral("/tests/backupgen/devicedbs.py"), QStringLiteral("generation"),
                    tree, generation });
            if (!generator.waitForFinished(kPatienceMs) || generator.exitCode() != 0)
                return false;
            // The folder is reused by the same node, so it is emptied first; otherwise the later
            // backup would still hold the earlier one's files.
            QDir(folder).removeRecursively();
            backupgen::run({ QStringLiteral("write"), folder, QStringLiteral("--tree"), tree });
            return QFileInfo::exists(folder + QStringLiteral("/Manifest.plist"))
                && (!withoutFiles || backupgen::unstoreGenerationDbs(folder) > 0);
        };
        // The node is named with the serial used for the folder, before takeBackup advances
        // m_serial further; both pages share this one node.
        _IOSDeviceItemNode *node = addDevice(QStringLiteral("taken-%1").arg(m_serial), folder);
        if (!earlier.isEmpty()) {
            QVERIFY(takeBackup(earlier, false));
            // The earlier page lives only inside this block, so it is destroyed before the later
            // backup overwrites the folder.
            VoicemailMainForm page(node, &root);
            QVERIFY(MessageBoxSeam::takeShown().isEmpty());
            QCOMPARE(page.itemModel()->rowCount(), 3);
        }
        QVERIFY(takeBackup(later, unstore));
        VoicemailMainForm page(node, &root);
        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty())
            QVERIFY2(boxes[0].text.contains(box), qPrintable(boxes[0].text));
        QCOMPARE(column(page.itemModel(), 2), senders);
    }

    // Not a device: nothing is loaded, and an export asks for a folder and does nothing more.
    void otherNode()
    {
        // A plain item node, not a device, so the page loads nothing. The export still asks for a
        // folder once, but writes no file and shows no box.
        AbsTreeItemModel::_ItemNode other(ITEMNODE_VOICEMAIL, QStringLiteral("x"), nullptr);
        VoicemailMainForm page(&other, &root);
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total: 0"));
        const QString out = work.filePath(QStringLiteral("other"));
        QDir().mkpath(out);
        FileDialogSeam::setNextFolder(out);
        QMetaObject::invokeMethod(&page, "miToolbarExport");
        QCOMPARE(FileDialogSeam::takeRequests().size(), 1);
        QVERIFY(QDir(out).entryList(QDir::Files).isEmpty());
        QVERIFY(MessageBoxSeam::takeShown().isEmpty());
    }
};

QTEST_MAIN(TestVoicemail)
#include "tst_voicemail.moc"
