// The device backup and restore workers behind a progress form, against the simulated device:
// when a temporary backup is reused, what a failed or cancelled run leaves, the texts the user
// reads, and what a restore sends.

#include "BackupRunSupport.h"
#include "common/RecordingForm.h"
#include "device/FakeBackup2ToolHook.h"
#include "device/IOSDevice.h"
#include "device/IOSMobileBackupThread.h"
#include "device/IOSMobileRestoreThread.h"
#include "device/backup2tool.h"
#include "foundation/DataFolders.h"
#include "foundation/Sqlite3DB.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QDirIterator>
#include <QProcess>
#include <QTimer>
#include <sys/stat.h>

using namespace testsupport;
using namespace backuprun;

namespace {

// Tail the backup worker adds to its error text when it was built with tutorial set to true. The
// link's host matches the home page set in initTestCase, so that setting and this text must change
// together.
const QString kTutorialNote
    = QStringLiteral("<br/><br/>Note: You can follow this <a "
                     "href=\"http://help.example/help/transfer-messages.html\"><b>tutorial</b></a> "
                     "to try.");
// Tail used in place of the tutorial note when the worker was built with tutorial set to false.
// The voicemail rows of errorTexts and the last row of failedRestore expect it.
const QString kRestartNote = QStringLiteral("<br/><br/>Note: You can restart your device to try again.");
// Body shown for the connection-lost and setup-not-finished failures, between their first sentence
// and the tutorial or restart note.
const QString kSolutions = QStringLiteral(
    "A:<br/>Step 1) Restart your iPhone.<br/>Step 2) Connect your iPhone to iTunes to backup your iPhone on "
    "computer. <br/>Step 3) Run Tessivarune software to try again. <br/><br/>B:<br/>Step 1) Delete the "
    "lockdown "
    "folder from your computer.(<a href=\"http://help.example/help/reset-pairing-records.html\">How to</a>) "
    "<br/>Step 2) Connect your iPhone to iTunes to backup your iPhone on computer.<br/>Step 3) Run "
    "Tessivarune "
    "software to try again. <br/>");

QSharedPointer<IOSDevice> deviceRecord(const char *udid)
{
    auto device = QSharedPointer<IOSDevice>::create();
    device->udid = QLatin1String(udid);
    device->productVersion = QLatin1String(qstrcmp(udid, simdev::OLD) == 0 ? "6.1.3" : "16.7.2");
    return device;
}

// A script whose run ends with the device's error code and description, after a file was received.
QString failingScript(int code, const QString &description)
{
    // Two steps: the device first uploads one file, so a half-made backup exists, then sends
    // DLMessageProcessMessage with the given code and description. The worker turns that message
    // into the error text that errorTexts compares.
    const QJsonArray steps {
        QJsonObject { { "upload",
            QJsonArray { QJsonObject { { "dname", "/var/mobile/Library/a" }, { "path", "UDID/aa/first" },
                { "text", "first file" } } } } },
        QJsonObject { { "send",
            QJsonArray { "DLMessageProcessMessage",
                QJsonObject { { "ErrorCode", code }, { "ErrorDescription", description } } } } },
    };
    // Compact JSON is the script text that armScript is given.
    return QString::fromUtf8(QJsonDocument(steps).toJson(QJsonDocument::Compact));
}

// Returns the permission bits, including setuid, setgid and sticky, or -1 when stat fails. A
// missing folder therefore never compares equal to 0700.
int mode(const QString &path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// "SnapshotState" of a backup's status, as Python's reader sees it; or set to a new value.
QString snapshotState(const QString &folder, const QString &newValue = QString())
{
    // Status.plist is read and written by Python's plistlib, so the check does not rest on the
    // worker's own plist code. An empty newValue reaches the script as an empty argv[2], which is
    // falsy, so the plist is only read.
    QProcess python;
    python.start(testsupport::python(),
        { QStringLiteral("-c"),
            QStringLiteral("import plistlib, sys\n"
                           "p = sys.argv[1] + '/Status.plist'\n"
                           "d = plistlib.load(open(p, 'rb'))\n"
                           "if sys.argv[2]:\n"
                           "    d['SnapshotState'] = sys.argv[2]\n"
                           "    plistlib.dump(d, open(p, 'wb'))\n"
                           "print(d['SnapshotState'])\n"),
            folder, newValue });
    python.waitForFinished(kPatienceMs);
    // The printed value ends in a newline, which trimmed() drops before the comparison.
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// What one worker run left: the form's exec() result (1 after success, 0 after failure or cancel
// in these tests), whether the form was cancelled, and the message boxes that were shown.
struct Outcome {
    int result = -1;
    bool canceled = false;
    QStringList errors; // the error texts shown
    int infoBoxes = 0;
};

Outcome runJob(QThread &worker, RecordingForm &form)
{
    // Drops boxes from earlier runs so that only this run's boxes are counted.
    MessageBoxSeam::clear();
    worker.start();
    Outcome outcome;
    // exec() runs the form's event loop until the worker or a cancel closes the form; the worker
    // reports into that loop meanwhile.
    outcome.result = form.exec();
    // Waits for the worker thread, so the worker, which lives on the caller's stack, is not
    // destroyed while its thread still runs.
    form.waitForThread(worker, true);
    // Reports queued after the form closed still arrive; they must change nothing.
    QCoreApplication::processEvents();
    outcome.canceled = form.canceled;
    // Critical boxes are error texts, and Information boxes are only counted; success must show
    // none of either.
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown()) {
        if (box.icon == QMessageBox::Critical) {
            QString text = box.text;
            // The fixed heading and the trailing contact text are cut away, so expected texts hold
            // only the part that varies with the failure.
            const QString head = QStringLiteral("An Error Occurred. <br/><br/>");
            text.remove(0, text.indexOf(head) + head.size());
            text.truncate(text.lastIndexOf(QLatin1String("<br/><br/> Or you can contact ")));
            outcome.errors << text;
        } else if (box.icon == QMessageBox::Information) {
            ++outcome.infoBoxes;
        }
    }
    return outcome;
}

} // namespace

// Drives the backup and restore workers against one simulated device process that all tests share,
// inside a temporary home folder.
class TestBackupWorkers : public QObject {
    Q_OBJECT

    TemporaryHome home;
    // Created in initTestCase and dropped in cleanupTestCase; init clears both simulated devices
    // before each test.
    std::unique_ptr<SimDevice> sim;
    // Holds the script files that armScript writes for the simulated device.
    QTemporaryDir tmp;

    // Each device's temporary backup sits under the "sys" subfolder, named by its identifier.
    static QString backupFolder(const char *udid)
    {
        return iosbackup_temp_dir(QStringLiteral("sys")).absoluteFilePath(QLatin1String(udid));
    }

    // One backup by the worker, as a page takes it; with cancelAt, the form is cancelled the way a
    // user would, once the worker's client reports that many times (0: before the worker starts).
    Outcome backup(QSharedPointer<IOSDevice> device, bool tutorial = true, int cancelAt = -1,
        bool whileReceiving = false, quint64 *indexRows = nullptr)
    {
        // The form and the worker are locals, so the updates are copied into m_updates before they
        // go away.
        RecordingForm form;
        IOSMobileBackupThread worker(tutorial, device, true, QStringLiteral("sys"), form);
        // Counts the client's reports for the non-receiving cancel point.
        int reports = 0;
        // The cancel is handed to the client on its own thread at the chosen report, so that the run
        // is surely still going when it arrives; the form then closes as the user's cancel closes it.
        connect(
            worker.tool, &backup2tool::update, this,
            [&](double, const QString &, const QString &status) {
                // The status text tells a file-receiving report apart from the other reports.
                const bool receiving = status.startsWith(QLatin1String("Receiving files"));
                // With whileReceiving the first receiving report triggers the cancel; otherwise
                // the cancelAt-th report does. For example, cancelAt = 2 cancels on the second
                // report. Resetting cancelAt to -1 keeps later reports from cancelling again.
                if (cancelAt > 0
                    && ((whileReceiving && receiving) || (!whileReceiving && ++reports == cancelAt))) {
                    cancelAt = -1;
                    // The direct connection runs this on the client's thread, so the cancel
                    // reaches the client while its run is still going. Closing the form is queued
                    // to the form's own thread.
                    worker.tool->cancel();
                    QMetaObject::invokeMethod(
                        &form, [&form] { form.cancelNow(); }, Qt::QueuedConnection);
                }
            },
            Qt::DirectConnection);
        // Cancel point 0 cancels the client before the thread starts. The zero timer fires only
        // once exec() enters its loop, so the form closes as if the user cancelled at once.
        if (cancelAt == 0) {
            worker.tool->cancel();
            QTimer::singleShot(0, &form, [&form] { form.cancelNow(); });
        }
        Outcome outcome = runJob(worker, form);
        if (indexRows)
            *indexRows = worker.hook->db.insertedRows;
        // Tests such as progressTruncated read these updates after backup() returns.
        m_updates = form.updates;
        return outcome;
    }

    QList<RecordingForm::Update> m_updates;

private slots:
    // The home page must match the links in the expected texts. The message-box seam is enabled
    // once, and runJob reads what it recorded.
    void initTestCase()
    {
        QVERIFY(home.isValid() && tmp.isValid());
        WebSettings::setHomePage(QUrl(QStringLiteral("http://help.example")));
        MessageBoxSeam::enable();
        sim.reset(new SimDevice);
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
    }

    void init()
    {
        // Every test starts with both simulated devices cleared of earlier state.
        for (const char *udid : { simdev::NEW, simdev::OLD })
            QVERIFY(sim->ok(QStringLiteral("clear ") + QLatin1String(udid)));
    }

    void cleanupTestCase() { sim.reset(); }

    void tempFolder()
    {
        // An empty name gives the top temporary folder under the default save folder; "sys" gives
        // its subfolder.
        const QString top
            = QDir(g_defaultSaveDirPath()).absoluteFilePath(QStringLiteral("__tessivarune_iosbk_temp"));
        QCOMPARE(iosbackup_temp_dir(QString()).absolutePath(), top);
        QCOMPARE(iosbackup_temp_dir(QStringLiteral("sys")).absolutePath(), top + QStringLiteral("/sys"));

        // Clearing takes every temporary backup below the folder and the folder's note.
        const QString note
            = g_dataSaveDir().absoluteFilePath(QStringLiteral("__tessivarune_iosbk_temp.path"));
        writeFile(
            top + QStringLiteral("/sys/") + QLatin1String(simdev::NEW) + QStringLiteral("/Manifest.db"), "x");
        writeFile(note, "x");
        iosbackup_clear_temp(QString());
        QVERIFY(!QFileInfo::exists(top));
        QVERIFY(!QFileInfo::exists(note));
    }

    void reuse_data()
    {
        QTest::addColumn<QString>("udid");
        // "none" skips the first backup; "" leaves it as made; "version", "Finished", "no
        // manifest" and "no status" alter it as the branches below show.
        QTest::addColumn<QString>("change"); // what happens to the finished backup before the next run
        QTest::addColumn<bool>("reused");
        QTest::newRow("no folder") << QString(simdev::NEW) << "none" << false;
        QTest::newRow("finished, same version, Manifest.db only") << QString(simdev::NEW) << "" << true;
        QTest::newRow("finished, same version, Manifest.mbdb") << QString(simdev::OLD) << "" << true;
        QTest::newRow("another product version") << QString(simdev::NEW) << "version" << false;
        QTest::newRow("Finished in other letter case") << QString(simdev::NEW) << "Finished" << false;
        QTest::newRow("neither manifest, newer layout") << QString(simdev::NEW) << "no manifest" << false;
        QTest::newRow("neither manifest, older layout") << QString(simdev::OLD) << "no manifest" << false;
        QTest::newRow("no status") << QString(simdev::NEW) << "no status" << false;
    }

    // A finished backup of the device's current version is brought up to date in place, with its
    // name index; anything else is discarded and made afresh.
    void reuse()
    {
        QFETCH(QString, udid);
        QFETCH(QString, change);
        QFETCH(bool, reused);
        const QByteArray id = udid.toLatin1();
        // Each row starts with no folder, so the first backup is a full one.
        const QString folder = backupFolder(id.constData());
        g_delDirCascade(folder);
        auto device = deviceRecord(id.constData());
        // A file that no backup writes; it survives only if the second run works in the same
        // folder instead of making it afresh.
        const QString sentinel = folder + QStringLiteral("/sentinel");

        quint64 fullRows = 0;
        if (change != QLatin1String("none")) {
            // fullRows keeps how many rows a full backup put into the name index, to compare with
            // the incremental run.
            const Outcome first = backup(device, true, -1, false, &fullRows);
            QCOMPARE(first.result, 1);
            writeFile(sentinel, "left by the earlier backup");
            // Only the newer layout keeps Manifest.db and the dname.sqlite index; a marker row
            // there must survive a reuse.
            if (QFileInfo::exists(folder + QStringLiteral("/Manifest.db"))) {
                Sqlite3DB index;
                index.openThrow(folder + QStringLiteral("/dname.sqlite"), 2);
                index.executeThrow(
                    "insert into dname(f, p, d, size, lastm, incl) values('sentinel', '', 'x', 1, 0, 1)");
            }
            if (change == QLatin1String("version"))
                device->productVersion = QStringLiteral("16.7.1");
            else if (change == QLatin1String("Finished"))
                QCOMPARE(snapshotState(folder, change), change);
            else if (change == QLatin1String("no manifest"))
                QVERIFY(QFile::remove(folder + QStringLiteral("/Manifest.db"))
                    || QFile::remove(folder + QStringLiteral("/Manifest.mbdb")));
            else if (change == QLatin1String("no status"))
                QVERIFY(QFile::remove(folder + QStringLiteral("/Status.plist")));
        }

        quint64 rows = 0;
        // rows counts only what this run inserted into the index.
        const Outcome second = backup(device, true, -1, false, &rows);
        QCOMPARE(second.result, 1);
        QVERIFY(!second.canceled);
        QCOMPARE(second.errors, QStringList());
        QCOMPARE(second.infoBoxes, 0);
        // Every row ends in a finished backup, whether it was reused or made afresh.
        QCOMPARE(snapshotState(folder), QStringLiteral("finished"));
        QCOMPARE(QFileInfo::exists(sentinel), reused);
        // Reused with its name index (kept beside "Manifest.db" only), so only what changed came again.
        if (reused && udid == QLatin1String(simdev::NEW)) {
            QVERIFY2(rows < fullRows, qPrintable(QStringLiteral("%1 of %2").arg(rows).arg(fullRows)));
            Sqlite3DB index;
            index.openThrow(folder + QStringLiteral("/dname.sqlite"), 1);
            Sqlite3Cursor row = index.queryThrow("select count(*) from dname where f='sentinel'");
            QVERIFY(row.moveNext());
            QCOMPARE(row.getInt(0), 1);
        }
        // The temporary backups are the owner's alone.
        QCOMPARE(mode(iosbackup_temp_dir(QString()).absolutePath()), 0700);
        QCOMPARE(mode(iosbackup_temp_dir(QStringLiteral("sys")).absolutePath()), 0700);
    }

    void repeatedBackups_data()
    {
        QTest::addColumn<QString>("udid");
        // One row per layout; the older device's files all pass through being moved into place.
        QTest::newRow("older layout: every file moved into place") << QString(simdev::OLD);
        QTest::newRow("newer layout") << QString(simdev::NEW);
    }

    // Backups of an unchanged device into its one folder leave what a single backup leaves: no
    // copy of a file a backup replaced stays behind, hidden or not. What an earlier build left
    // put aside goes with the next backup.
    void repeatedBackups()
    {
        QFETCH(QString, udid);
        const QByteArray id = udid.toLatin1();
        const QString folder = backupFolder(id.constData());
        // Lists every entry, hidden and system ones included, recursively, as sorted relative
        // paths. The comparisons then ignore iteration order but still see any leftover hidden
        // copy.
        const auto entries = [&folder] {
            QStringList found;
            QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                QDirIterator::Subdirectories);
            while (it.hasNext())
                found << QDir(folder).relativeFilePath(it.next());
            found.sort();
            return found;
        };
        auto device = deviceRecord(id.constData());
        g_delDirCascade(folder);
        // The listing after one fresh backup is the baseline for all later runs.
        QCOMPARE(backup(device).result, 1);
        const QStringList once = entries();
        QVERIFY(once.contains(QStringLiteral("Manifest.plist")));
        // Three more runs of an unchanged device must leave exactly the same entries.
        for (int run = 0; run < 3; ++run) {
            QCOMPARE(backup(device).result, 1);
            QCOMPARE(entries(), once);
        }
        // A hidden leftover named like a file being moved aside must be gone after the next
        // backup, or the listing would differ.
        writeFile(folder + QStringLiteral("/.Status.plist.moving-2a"), "left by an earlier build");
        QCOMPARE(backup(device).result, 1);
        QCOMPARE(entries(), once);
    }

    // Folders made by an earlier version with the default mode are closed to others.
    void folderModesTightened()
    {
        // Both folders are first made with 0755, as an earlier version would make them.
        const QString top = iosbackup_temp_dir(QString()).absolutePath();
        QVERIFY(QDir().mkpath(top + QStringLiteral("/sys")));
        QVERIFY(::chmod(QFile::encodeName(top).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(top + QStringLiteral("/sys")).constData(), 0755) == 0);
        // An empty script: the backup has nothing to receive and still must succeed and narrow
        // both modes.
        armScript(*sim, tmp.path(), QLatin1String(simdev::NEW), QStringLiteral("[]"));
        QCOMPARE(backup(deviceRecord(simdev::NEW)).result, 1);
        QCOMPARE(mode(top), 0700);
        QCOMPARE(mode(top + QStringLiteral("/sys")), 0700);
    }

    void errorTexts_data()
    {
        // The description is matched by the worker; the code is always 7 here, from errorTexts.
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("tutorial");
        QTest::addColumn<QString>("expected");
        QTest::newRow("connection lost") << "Connection to device lost" << true
                                         << "Connection to device lost. Please try the following solutions: "
                                            "<br/><br/>"
                + kSolutions + kTutorialNote;
        // Matching is case-insensitive and may sit inside a longer description.
        QTest::newRow("connection lost, any letter case, voicemail page")
            << "failed: CONNECTION TO DEVICE LOST while reading" << false
            << "Connection to device lost. Please try the following solutions: <br/><br/>" + kSolutions
                + kRestartNote;
        QTest::newRow("until Setup is finished")
            << "The device cannot be backed up until setup is finished." << true
            << "Failed to connect your iPhone. Please try the following solutions: <br/><br/>" + kSolutions
                + kTutorialNote;
        // When both phrases occur, the connection-lost text wins over the setup text.
        QTest::newRow("both") << "until Setup is finished; Connection to device lost" << true
                              << "Connection to device lost. Please try the following solutions: <br/><br/>"
                + kSolutions + kTutorialNote;
        // Any other failure shows "error code:" with the code, then the device's own description.
        QTest::newRow("other, messages page")
            << "disk on fire" << true << "error code:7. <br/><br/>disk on fire" + kTutorialNote;
        QTest::newRow("other, voicemail page")
            << "disk on fire" << false << "error code:7. <br/><br/>disk on fire" + kRestartNote;
    }

    // The device's failure as the user reads it; the half-made backup is gone.
    void errorTexts()
    {
        QFETCH(QString, description);
        QFETCH(bool, tutorial);
        QFETCH(QString, expected);
        // The script uploads one file before failing, so there is a half-made folder that must
        // then be removed.
        armScript(*sim, tmp.path(), QLatin1String(simdev::NEW), failingScript(7, description));
        const Outcome outcome = backup(deviceRecord(simdev::NEW), tutorial);
        QCOMPARE(outcome.result, 0);
        QCOMPARE(outcome.errors, QStringList { expected });
        QVERIFY(!QFileInfo::exists(backupFolder(simdev::NEW)));
    }

    // The client's progress is shown truncated, never rounded up.
    void progressTruncated()
    {
        // One uploaded file with the client's progress at 99.9.
        armScript(*sim, tmp.path(), QLatin1String(simdev::NEW),
            R"([{"upload": [{"dname": "/var/mobile/Library/a", "path": "UDID/aa/first", "text": "x"}], "progress": 99.9}])");
        QCOMPARE(backup(deviceRecord(simdev::NEW)).result, 1);
        // value(0) gives an empty update on an empty list, so a run with no updates fails here
        // instead of crashing. The first update is the loading status at 0 percent.
        QCOMPARE(m_updates.value(0).status, QStringLiteral("Loading data from Device..."));
        QCOMPARE(m_updates.value(0).percent, 0);
        // Collects the percent of each update whose detail starts with "Receiving files"; 99.9
        // must show as exactly one 99.
        QList<int> receiving;
        for (const RecordingForm::Update &u : qAsConst(m_updates)) {
            if (u.detail.startsWith(QLatin1String("Receiving files")))
                receiving << u.percent;
        }
        QCOMPARE(receiving, QList<int> { 99 });
    }

    void cancel_data()
    {
        QTest::addColumn<int>("cancelAt");
        QTest::addColumn<bool>("whileReceiving");
        // Point 0 cancels before the worker starts, 2 at the second report, and the third row at
        // the first receiving report.
        QTest::newRow("before the run") << 0 << false;
        QTest::newRow("between device messages") << 2 << false;
        QTest::newRow("while files come in") << 1 << true;
    }

    // A cancelled backup counts as a failed one: even a finished backup it was bringing up to date is
    // gone, and nothing reports success to the closed form.
    void cancel()
    {
        QFETCH(int, cancelAt);
        QFETCH(bool, whileReceiving);
        auto device = deviceRecord(simdev::NEW);
        // A finished backup first, so the cancelled run is an incremental one over a finished
        // backup, which must also go.
        QCOMPARE(backup(device).result, 1);
        QVERIFY(QFileInfo::exists(backupFolder(simdev::NEW) + QStringLiteral("/Manifest.db")));
        // Something to receive in the incremental run.
        writeFile(sim->statePath() + QStringLiteral("/devices/") + QLatin1String(simdev::NEW)
                + QStringLiteral("/backup/HomeDomain/Library/SMS/new.txt"),
            "new");

        // A cancel shows no error or information box, yet leaves result 0 and no folder.
        const Outcome outcome = backup(device, true, cancelAt, whileReceiving);
        QCOMPARE(outcome.result, 0);
        QVERIFY(outcome.canceled);
        QCOMPARE(outcome.errors, QStringList());
        QCOMPARE(outcome.infoBoxes, 0);
        QVERIFY(!QFileInfo::exists(backupFolder(simdev::NEW)));
        // Shows that a receiving report did occur, so the cancel came during the receiving and was
        // not skipped.
        if (whileReceiving) {
            bool sawReceiving = false;
            for (const RecordingForm::Update &u : qAsConst(m_updates))
                sawReceiving |= u.detail.startsWith(QLatin1String("Receiving files"));
            QVERIFY(sawReceiving);
        }
    }

    // An identifier that is not a device's names no folder: nothing of the temporary folder goes.
    void invalidIdentifier_data()
    {
        QTest::addColumn<QString>("udid");
        // Each must be refused: an empty name, "..", which would point at the top folder, and a
        // sub-folder plus "..", which would point at "sys" itself.
        QTest::newRow("empty") << QString();
        QTest::newRow("parent") << "..";
        QTest::newRow("through a sub-folder") << QString(simdev::NEW) + "/..";
    }

    void invalidIdentifier()
    {
        QFETCH(QString, udid);
        const QString top = iosbackup_temp_dir(QString()).absolutePath();
        // Files that would be deleted if an identifier resolved to the top folder or to "sys".
        writeFile(top + QStringLiteral("/keep"), "keep");
        writeFile(top + QStringLiteral("/sys/keep"), "keep");
        auto device = QSharedPointer<IOSDevice>::create();
        device->udid = udid;
        // A record with only the identifier set; the worker must fail with one error and delete
        // nothing.
        const Outcome outcome = backup(device);
        QCOMPARE(outcome.result, 0);
        QCOMPARE(outcome.errors.size(), 1);
        QVERIFY2(outcome.errors[0].startsWith(QLatin1String("backup2tool: invalid device identifier.")),
            qPrintable(outcome.errors[0]));
        QCOMPARE(readFile(top + QStringLiteral("/keep")), QByteArray("keep"));
        QCOMPARE(readFile(top + QStringLiteral("/sys/keep")), QByteArray("keep"));

        // The restore worker must refuse the same identifier and likewise leave "sys" untouched.
        RecordingForm form;
        IOSMobileRestoreThread restore(true, device, iosbackup_temp_dir(QStringLiteral("sys")), true, form);
        QCOMPARE(runJob(restore, form).result, 0);
        QCOMPARE(readFile(top + QStringLiteral("/sys/keep")), QByteArray("keep"));
    }

    // The restore of a prepared transfer answers the device's request for "Manifest.db" with the
    // filtered copy, and sends the backup password with the options the callers ask for.
    void restoreSendsSubstituteAndPassword()
    {
        const QString folder = backupFolder(simdev::NEW);
        // Two manifests with different contents, so the hash of the sent file shows which one
        // went.
        writeFile(folder + QStringLiteral("/Manifest.db"), "the backup's own manifest");
        writeFile(folder + QStringLiteral("/Manifest-sys.db"), "the filtered manifest");
        // The device asks for the backup's Manifest.db, with the progress at 42.7.
        const QString out = armScript(*sim, tmp.path(), QLatin1String(simdev::NEW),
            R"([{"download": ["UDID/Manifest.db"], "progress": 42.7}])");

        RecordingForm form;
        IOSMobileRestoreThread worker(
            true, deviceRecord(simdev::NEW), iosbackup_temp_dir(QStringLiteral("sys")), true, form);
        // The file named here is sent in place of the requested Manifest.db.
        worker.manifestSubstitute = QStringLiteral("Manifest-sys.db");
        worker.setBackupPasscode(QStringLiteral("device-pw"));
        const Outcome outcome = runJob(worker, form);
        QCOMPARE(outcome.result, 1);
        QCOMPARE(outcome.infoBoxes, 0);
        // The first update of a restore carries the transfer status.
        QCOMPARE(form.updates.value(0).status, QStringLiteral("Transferring data to Device..."));

        // What the simulated device recorded: the restore request it received and the files it was
        // sent.
        const QJsonObject recorded = scriptOutcome(out);
        const QJsonObject options = recorded.value("request").toObject().value("Options").toObject();
        // Compared as a whole, so an extra or absent option fails the test as much as a wrong
        // value.
        QCOMPARE(options,
            (QJsonObject { { "RestoreSystemFiles", true }, { "RestorePreserveSettings", true },
                { "RestoreDontCopyBackup", true }, { "Password", "device-pw" } }));
        const QJsonArray files
            = recorded.value("results").toArray().at(0).toObject().value("files").toArray();
        QCOMPARE(files.size(), 1);
        // The sent file hashes as the filtered copy, not as the backup's own manifest.
        QCOMPARE(files[0].toObject().value("sha1").toString(), sha1("the filtered manifest"));
        // A successful restore leaves the prepared backup in place.
        QVERIFY(QFileInfo::exists(folder));
    }

    void failedRestore_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("tutorial");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("expected");
        // Restore errors with the tutorial end in "Tip:" rather than the backup's "Note:"; without
        // it they end in the same restart note.
        const QString tip = QStringLiteral(
            "<br/><br/>Tip: You can follow this <a href=\"http://help.example/help/transfer-messages.html\">"
            "<b>tutorial</b></a> to try.");
        // The lower-case "mberrordomain/205" still counts as a manifest refusal, so the folder
        // goes.
        QTest::newRow("manifest refused, lower case")
            << "bad manifest (mberrordomain/205)" << true << false
            << "error code:205. <br/><br/>bad manifest (mberrordomain/205)" + tip;
        // The shown code is 205 from the ErrorCode field, though the description names 211; such a
        // failure keeps the folder.
        QTest::newRow("other failure")
            << "restore failed (MBErrorDomain/211)" << true << true
            << "error code:205. <br/><br/>restore failed (MBErrorDomain/211)" + tip;
        QTest::newRow("other failure, no tutorial")
            << "restore failed" << false << true << "error code:205. <br/><br/>restore failed" + kRestartNote;
    }

    // Only a failure that names the backup's manifest discards the prepared backup.
    void failedRestore()
    {
        QFETCH(QString, description);
        QFETCH(bool, tutorial);
        QFETCH(bool, kept);
        QFETCH(QString, expected);
        const QString folder = backupFolder(simdev::NEW);
        writeFile(folder + QStringLiteral("/Manifest.db"), "manifest");
        // One message from the device, with error code 205 and the row's description.
        const QString steps = QString::fromUtf8(QJsonDocument(
            QJsonArray { QJsonObject { { "send",
                QJsonArray { "DLMessageProcessMessage",
                    QJsonObject { { "ErrorCode", 205 }, { "ErrorDescription", description } } } } } })
                                                    .toJson(QJsonDocument::Compact));
        armScript(*sim, tmp.path(), QLatin1String(simdev::NEW), steps);
        RecordingForm form;
        IOSMobileRestoreThread worker(
            tutorial, deviceRecord(simdev::NEW), iosbackup_temp_dir(QStringLiteral("sys")), true, form);
        const Outcome outcome = runJob(worker, form);
        QCOMPARE(outcome.result, 0);
        QCOMPARE(outcome.errors, QStringList { expected });
        // The folder survives exactly when the failure did not name the manifest.
        QCOMPARE(QFileInfo::exists(folder), kept);
    }
};

// Creates the application object and runs each private slot, with its data rows, in order.
QTEST_MAIN(TestBackupWorkers)
#include "tst_backupworkers.moc"
