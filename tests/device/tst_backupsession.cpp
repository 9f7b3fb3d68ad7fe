/*
 * Runs backup2tool end to end against a simulated device (SimDevice): full, incremental and
 * selective backups, restores, device errors as the user reads them, and cancels. Backup results
 * are checked three ways: by an external Python reader (backupgen.py verify and list), by the
 * application's own BackupManifest reading back the message database, and by SpyHook's record of
 * message names, received files and end calls. initTestCase starts one simulator for the whole
 * class, init clears both simulated devices before each test, and newRoot hands each test an
 * unused root folder. Failures are injected either as control commands through sim->ok or as
 * scripted device steps through armScript.
 */
#include "BackupRunSupport.h"
#include "backup/BackupManifest.h"
#include "common/TestSupport.h"
#include "device/FakeBackup2ToolHook.h"
#include "foundation/Sqlite3DB.h"
#include "shell/WebSettings.h"

#include <QProcess>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>

using namespace testsupport;
using namespace backuprun;

namespace {

// The independent reader's opinion of a backup folder: its problem lines, "exit N" when it failed.
QStringList verifyProblems(const QString &folder)
{
    // Runs "backupgen.py verify" on the folder and treats each non-empty line of its standard
    // output as one problem.
    QProcess reader;
    reader.start(python(),
        { sourceDir() + QStringLiteral("/tests/backupgen/backupgen.py"), QStringLiteral("verify"), folder });
    // Two minutes at most; a hung reader becomes a problem line instead of stopping the test.
    if (!reader.waitForFinished(120000))
        return { QStringLiteral("verify did not finish") };
    QStringList problems
        = QString::fromUtf8(reader.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A clean reader exits 0 with no lines and 1 with some. Any other pairing, such as a crash
    // with no output, adds an "exit N" line with the error text, so it cannot pass as an empty
    // list.
    if (reader.exitCode() != (problems.isEmpty() ? 0 : 1))
        problems << QStringLiteral("exit %1: %2")
                        .arg(reader.exitCode())
                        .arg(QString::fromUtf8(reader.readAllStandardError()));
    // Sorted so the comparison does not depend on the order the reader prints in.
    problems.sort();
    return problems;
}

// The kinds of message a run saw, sorted.
QStringList uniqueNames(const QStringList &names)
{
    // The set drops repeats, and since its order is unspecified the result is sorted; e.g. {"B",
    // "A", "B"} gives {"A", "B"}.
    QStringList unique = QSet<QString>(names.begin(), names.end()).values();
    unique.sort();
    return unique;
}

// One emission of backup2tool::update: progress, then the two status lines.
struct Update {
    double pg;
    QString status1, status2;
};

} // namespace

// Whole runs of the client against the simulated device: backups (full, incremental, selective),
// a restore with the filtered manifest, the device's failures as the user reads them, and cancels.
class TestBackupSession : public QObject {
    Q_OBJECT

    TemporaryHome home;
    // Started once in initTestCase and shut down in cleanupTestCase; every test talks to the same
    // simulator.
    std::unique_ptr<SimDevice> sim;
    QTemporaryDir tmp;
    // Counter behind newRoot: root-1, root-2 and so on, so no two tests share a root.
    int folders = 0;

    // Only names the folder; nothing creates it, which restoreNeedsItsFolder and cancelBeforeRun
    // rely on when they check it does not exist.
    QString newRoot() { return tmp.path() + QStringLiteral("/root-%1").arg(++folders); }
    // A file in the simulated device's own data; changing it changes what the device sends in the
    // next backup.
    QString deviceFile(const QString &udid, const QString &domainPath) const
    {
        return sim->statePath() + QStringLiteral("/devices/") + udid + QStringLiteral("/backup/")
            + domainPath;
    }
    // Appends to the end of the file, so the device's file grows rather than being replaced. A
    // failed open records the failure and returns from this helper only.
    static void appendTo(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(data);
    }
    // The device's message database as the backup holds it, read by the application's reader.
    static QByteArray smsInBackup(const QString &folder)
    {
        // Reads the backup through the application's reader, not the simulator, so a mismatch
        // points at the backup as written.
        BackupManifest backup(folder);
        // Manifest info is read and parsed before smsDbNode is looked at.
        backup.readManifestInfo();
        backup.parseInfo();
        // A marker text instead of a crash, so a missing node shows up as a plain comparison
        // failure.
        if (!backup.smsDbNode)
            return QByteArray("<no sms node>");
        QTemporaryDir out;
        // The item is copied out into a temporary folder and its bytes are read back before that
        // folder is removed on return.
        backup.copyItemThrow(backup.smsDbNode->item, out.path() + QStringLiteral("/sms.db"));
        return readFile(out.path() + QStringLiteral("/sms.db"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(tmp.isValid());
        // The help link in the "Find my iPhone" messages is built from this home page, as
        // deviceFailures expects.
        WebSettings::setHomePage(QUrl(QStringLiteral("http://help.example")));
        sim.reset(new SimDevice);
        // The simulator's own error text is shown if it failed to start.
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
    }

    void init()
    {
        // Both simulated devices start each test with cleared state, so scripts and changes made
        // by one test do not reach the next.
        for (const char *udid : { simdev::NEW, simdev::OLD })
            QVERIFY(sim->ok(QStringLiteral("clear ") + QLatin1String(udid)));
    }

    void cleanupTestCase() { sim.reset(); }

    void fullAndIncremental_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QStringList>("messages");
        // Each row lists the sorted, de-duplicated message names of the first run and of the
        // incremental run.
        QTest::addColumn<QStringList>("incrementalMessages");
        // From iOS 10 the content goes straight into two-character folders; before, into
        // "Snapshot", moved into place at the end.
        QTest::newRow("iOS 16") << QString(simdev::NEW)
                                << QStringList { "DLContentsOfDirectory", "DLMessageCopyItem",
                                       "DLMessageCreateDirectory", "DLMessageGetFreeDiskSpace",
                                       "DLMessageProcessMessage", "DLMessageUploadFiles" }
                                << QStringList { "DLContentsOfDirectory", "DLMessageCreateDirectory",
                                       "DLMessageDownloadFiles", "DLMessageGetFreeDiskSpace",
                                       "DLMessageProcessMessage", "DLMessageRemoveItems",
                                       "DLMessageUploadFiles" };
        // The incremental lists differ from the full ones: they add DLMessageDownloadFiles and
        // drop DLMessageCopyItem, and for iOS 16 they add DLMessageRemoveItems.
        QTest::newRow("iOS 6") << QString(simdev::OLD)
                               << QStringList { "DLContentsOfDirectory", "DLMessageCopyItem",
                                      "DLMessageCreateDirectory", "DLMessageGetFreeDiskSpace",
                                      "DLMessageMoveFiles", "DLMessageProcessMessage", "DLMessageRemoveFiles",
                                      "DLMessageUploadFiles" }
                               << QStringList { "DLContentsOfDirectory", "DLMessageCreateDirectory",
                                      "DLMessageDownloadFiles", "DLMessageGetFreeDiskSpace",
                                      "DLMessageMoveFiles", "DLMessageProcessMessage", "DLMessageRemoveFiles",
                                      "DLMessageUploadFiles" };
    }

    // A backup into an empty folder, then one that carries only what changed; both read by the
    // independent reader and by the application's own.
    void fullAndIncremental()
    {
        QFETCH(QString, udid);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, incrementalMessages);
        const QString root = newRoot();
        const QString folder = root + QLatin1Char('/') + udid;
        // SpyHook wraps the real hook and records every message name, received file and end call.
        auto hook = QSharedPointer<SpyHook<Backup2ToolHook>>::create();
        backup2tool tool(udid, QDir(root), hook);
        QList<Update> updates;
        // Updates are collected here and checked after the run, from the same thread.
        connect(&tool, &backup2tool::update, this, [&](double pg, const QString &s1, const QString &s2) {
            updates << Update { pg, s1, s2 };
        });

        // An empty string from run means the run succeeded.
        QCOMPARE(run(tool, backup2tool_backup), QString());
        QCOMPARE(uniqueNames(hook->messages), messages);
        // The hook's end is reached exactly once per run.
        QCOMPARE(hook->ends, 1);
        QCOMPARE(verifyProblems(folder), QStringList());
        const QString sms = deviceFile(udid, QStringLiteral("HomeDomain/Library/SMS/sms.db"));
        QCOMPARE(smsInBackup(folder), readFile(sms));
        // Whatever layout the device used, no Snapshot folder is left when the run ends.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Snapshot")));
        // Progress as the device reports it, never going back; the status lines of the requests.
        double last = 0;
        bool sawReceiving = false;
        for (const Update &u : updates) {
            // Each progress value is at least the one before it.
            QVERIFY(u.pg >= last);
            last = u.pg;
            QVERIFY(u.status1.isEmpty());
            sawReceiving |= u.status2.startsWith(QLatin1String("Receiving files (size: "));
        }
        // By the last report the progress must have passed 50.
        QVERIFY(last > 50);
        QVERIFY(sawReceiving);

        // The device changes: a database grows, a file comes, a photo goes.
        appendTo(sms, "changed");
        writeFile(deviceFile(udid, QStringLiteral("HomeDomain/Library/extra.txt")), "extra");
        QVERIFY(QFile::remove(sim->media(udid, QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"))));
        // The recorded names and files are cleared so the second run is judged on its own; ends is
        // not cleared.
        hook->messages.clear();
        hook->received.clear();
        QCOMPARE(run(tool, backup2tool_backup), QString());
        QCOMPARE(uniqueNames(hook->messages), incrementalMessages);
        // The two changed files, the manifest database and property lists; nothing unchanged.
        QVERIFY2(hook->received.size() <= 6, qPrintable(hook->received.join(' ')));
        QCOMPARE(verifyProblems(folder), QStringList());
        QCOMPARE(smsInBackup(folder), readFile(sms));
        // Builds a map from the reader's JSON lines keyed by "domain/relative_path". An empty
        // trailing line becomes an empty object under the key "/", which no check asks for.
        const QHash<QString, QJsonObject> records = [&] {
            QHash<QString, QJsonObject> byPath;
            QProcess reader;
            reader.start(python(),
                { sourceDir() + QStringLiteral("/tests/backupgen/backupgen.py"), QStringLiteral("list"),
                    folder });
            // The result of the wait is not checked: a reader that does not finish leaves the map
            // short, and the contains checks below fail.
            reader.waitForFinished(120000);
            for (const QByteArray &line : reader.readAllStandardOutput().split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                byPath.insert(
                    o.value("domain").toString() + QLatin1Char('/') + o.value("relative_path").toString(), o);
            }
            return byPath;
        }();
        QVERIFY(records.contains(QStringLiteral("HomeDomain/Library/extra.txt")));
        // The deleted photo is gone from the new manifest, while the photo beside it remains.
        QVERIFY(!records.contains(QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/IMG_0002.JPG")));
        QVERIFY(records.contains(QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/IMG_0001.JPG")));
    }

    // The selective backup keeps what the device's own domains hold and drops what lies in the
    // user applications' containers, yet answers the device as if it held everything.
    void selective()
    {
        const QString udid = QString::fromLatin1(simdev::NEW);
        const QString root = newRoot();
        const QString folder = root + QLatin1Char('/') + udid;
        auto hook = QSharedPointer<SpyHook<FakeBackup2ToolHook>>::create();
        // keepNonAppData makes this fake hook store the device's own domains and drop application
        // container data.
        hook->keepNonAppData = true;
        backup2tool tool(udid, QDir(root), hook);
        QCOMPARE(run(tool, backup2tool_backup), QString());
        // The hook learned the container UUID of the test application during the run.
        QVERIFY(hook->containerUuidsByApp.contains(QStringLiteral("com.example.tides")));

        const QString sms = deviceFile(udid, QStringLiteral("HomeDomain/Library/SMS/sms.db"));
        QCOMPARE(smsInBackup(folder), readFile(sms));
        // The reader finds exactly these two application files listed but without content, and
        // nothing else wrong.
        QCOMPARE(verifyProblems(folder),
            (QStringList { "AppDomain-com.example.tides-Documents/data.json: content file missing",
                "AppDomain-com.example.tides-Library/Caches/data-copy.json: content file missing" }));

        // Counts the index rows whose content was kept and those that were dropped.
        int kept = 0, dropped = 0;
        {
            Sqlite3DB index;
            index.openThrow(folder + QStringLiteral("/dname.sqlite"), 1);
            // Each row of dname is one file the device sent, with its name f, size, folder text d
            // and the incl flag.
            Sqlite3Cursor rows = index.queryThrow("select * from dname");
            while (rows.moveNext()) {
                const QString f = rows.getText("f");
                QVERIFY(rows.getInt64("size") > 0);
                // A name of 32 or more characters is stored in a subfolder named by its first two
                // characters (for "abcd…" that is "ab/abcd…"); a shorter name sits in the backup
                // folder itself.
                const bool onDisk = QFileInfo::exists(folder + QLatin1Char('/')
                    + (f.size() >= 32 ? f.left(2) + QLatin1Char('/') : QString()) + f);
                // A file exists on disk exactly when incl is 1.
                QCOMPARE(onDisk, rows.getInt("incl") == 1);
                (rows.getInt("incl") == 1 ? kept : dropped)++;
                // Every dropped row belongs to the application container with this UUID.
                if (rows.getInt("incl") == 0)
                    QVERIFY2(
                        rows.getText("d").contains(QLatin1String("00000002-1111-4000-8000-000000000002")),
                        qPrintable(rows.getText("d")));
            }
        }
        QCOMPARE(dropped, 1); // the copy of the same content is made on the computer, not sent
        QVERIFY(kept > 10);

        // The next backup sees the dropped file as held and does not ask for it again.
        appendTo(sms, "changed");
        // A fresh hook for the second run, so its received list holds only that run's files.
        auto again = QSharedPointer<SpyHook<FakeBackup2ToolHook>>::create();
        again->keepNonAppData = true;
        backup2tool second(udid, QDir(root), again);
        QCOMPARE(run(second, backup2tool_backup), QString());
        // Only the changed database and the backup's own files come over; the dropped file is not
        // asked for again.
        QVERIFY2(again->received.size() <= 5, qPrintable(again->received.join(' ')));
        QCOMPARE(smsInBackup(folder), readFile(sms));
    }

    // The restore answers the device's request for "Manifest.db" with the filtered manifest.
    void restoreWithFilteredManifest()
    {
        const QString udid = QString::fromLatin1(simdev::NEW);
        const QString root = newRoot();
        const QString folder = root + QLatin1Char('/') + udid;
        // An empty hook pointer.
        backup2tool backupTool(udid, QDir(root), {});
        QCOMPARE(run(backupTool, backup2tool_backup), QString());
        const QString sms = deviceFile(udid, QStringLiteral("HomeDomain/Library/SMS/sms.db"));
        // The message database as it stood at backup time, which the successful restore must bring
        // back.
        const QByteArray backedUp = readFile(sms);
        {
            BackupManifest backup(folder);
            backup.readManifestInfo();
            backup.parseInfo();
            // Writes Manifest-sys.db beside the real manifest for the restore to use in its place.
            backup.saveManifestDbAsThrow(true, {}, folder + QStringLiteral("/Manifest-sys.db"), nullptr);
        }
        // Manifest.db is overwritten with junk, so only the substitute can make the restore work.
        writeFile(folder + QStringLiteral("/Manifest.db"), "not a manifest");
        // The device changes after the backup, so a successful restore is visible in the file's
        // content.
        appendTo(sms, "after the backup");

        _backup2tool_req req(backup2tool_restore);
        req.minimalOptions = true;
        // No reboot, so the simulated device stays available for the rest of the test.
        req.shouldReboot = false;
        backup2tool plain(udid, QDir(root), {});
        // Without a substitute the restore reads the junk Manifest.db and reports it as damaged.
        QCOMPARE(run(plain, req),
            QStringLiteral(
                "error code:205. <br/><br/>The backup's manifest is damaged (MBErrorDomain/205)."));
        // The failed restore left the device's file as it was.
        QVERIFY(readFile(sms) != backedUp);

        backup2tool restoreTool(udid, QDir(root), {});
        // A name inside the device's backup folder; the restore serves this file whenever the
        // device asks for Manifest.db.
        restoreTool.manifestSubstitute = QStringLiteral("Manifest-sys.db");
        QCOMPARE(run(restoreTool, req), QString());
        QCOMPARE(readFile(sms), backedUp);
    }

    // A backup makes the device's folder; a restore never does.
    void restoreNeedsItsFolder()
    {
        const QString udid = QString::fromLatin1(simdev::NEW);
        const QString root = newRoot();
        backup2tool tool(udid, QDir(root), {});
        // The root from newRoot was never created, so there is no backup to restore from.
        const QString error = run(tool, backup2tool_restore);
        QVERIFY2(error.startsWith(QLatin1String(
                     "error code:205. <br/><br/>The backup is incomplete (MBErrorDomain/205). ")),
            qPrintable(error));
        // The message ends with the path of the manifest that was looked for.
        QVERIFY2(error.endsWith(udid + QStringLiteral("/Manifest.mbdb not exists.")), qPrintable(error));
        // Even the root is not created by a restore.
        QVERIFY(!QFileInfo::exists(root));
    }

    // An identifier that is not a device's names no folder: the run is refused before anything is
    // created, in the root or beside it. The empty one would also pick whichever device is first.
    void invalidIdentifier_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<int>("op");
        QTest::newRow("parent folder") << "../escape" << int(backup2tool_backup);
        QTest::newRow("through a subfolder")
            << QString::fromLatin1(simdev::NEW) + "/../../escape" << int(backup2tool_backup);
        // "BOX" is replaced in the test by the temporary folder's path, which turns this into an
        // absolute identifier.
        QTest::newRow("absolute") << "BOX/escape" << int(backup2tool_backup);
        QTest::newRow("empty") << "" << int(backup2tool_backup);
        QTest::newRow("restore from a parent folder") << "../escape" << int(backup2tool_restore);
    }

    void invalidIdentifier()
    {
        QFETCH(QString, udid);
        QFETCH(int, op);
        QTemporaryDir box;
        QVERIFY(box.isValid());
        // Puts the absolute box path in place of "BOX".
        udid.replace(QLatin1String("BOX"), box.path());
        // The root lies inside the box, so anything made in the root or beside it would show up in
        // the box.
        backup2tool tool(
            udid, QDir(box.path() + QStringLiteral("/root")), QSharedPointer<FakeBackup2ToolHook>::create());
        QCOMPARE(run(tool, static_cast<backup2tool_op>(op)),
            QStringLiteral(
                "backup2tool: invalid device identifier. Please reconnect your iPhone to try again."));
        // The box holds nothing afterwards, not even the root folder.
        QCOMPARE(QDir(box.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    void deviceFailures_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("expected");
        // Uses the home page set in initTestCase.
        const QString link
            = QStringLiteral("Please follow <a href=\"http://help.example/help/disable-device-locator.html\">"
                             "this tutorial</a> to disable \"Find my iPhone\" first and then restart your "
                             "iPhone to try again.");
        const QString backupSpace = QStringLiteral(
            "Insufficient free disk space on drive to back up. Not enough free disk space on your computer.");
        const QString deviceSpace = QStringLiteral(
            "Insufficient free disk space on device to back up. Not enough free disk space on your Device.");
        const QString restart = QStringLiteral("Please restart your iPhone to try again.");
        // Builds a one-step script in which the device sends DLMessageProcessMessage with an
        // ErrorCode and, when a key is given, one text field; finish(105, {}, {}) gives
        // [{"send":["DLMessageProcessMessage",{"ErrorCode":105}]}].
        const auto finish = [](int code, const QString &key, const QString &text) {
            QJsonObject body { { "ErrorCode", code } };
            if (!key.isEmpty())
                body.insert(key, text);
            return QString::fromUtf8(QJsonDocument(
                QJsonArray { QJsonObject { { "send", QJsonArray { "DLMessageProcessMessage", body } } } })
                                         .toJson(QJsonDocument::Compact));
        };
        const int backup = backup2tool_backup, restore = backup2tool_restore;
        const QString dev = QString::fromLatin1(simdev::NEW);

        // The device's own refusals.
        QTest::newRow("locating feature on") << restore << dev << "find-my NEW on" << QString()
                                             << "error code:-37. " + link
                + "<br/><br/>Find My iPhone must be disabled before the device can be restored "
                  "(MBErrorDomain/211).";
        // The "*" stands for the byte count, which the test matches as a wildcard.
        QTest::newRow("device short of space") << restore << dev << "free-space NEW 1000" << QString()
                                               << "error code:-36. " + deviceSpace
                + "<br/><br/>Insufficient free disk space on the device to restore: * bytes needed, 1000 "
                  "free.";
        // The device asks for 1152921504606846976 bytes (2^60), more than any disk holds.
        QTest::newRow("computer short of space")
            << backup << dev << "backup-needs NEW 1152921504606846976" << QString()
            << "error code:-36. " + backupSpace
                + "<br/><br/>Error: DLMessagePurgeDiskSpace(Insufficient free disk space).";
        QTest::newRow("cancelled on the device")
            << backup << dev << "backup-cancel NEW 3" << QString()
            << "error code:202. <br/><br/>The backup was cancelled on the device.";

        // The outcomes a device can report, each composed for the user.
        QTest::newRow("success with a text")
            << backup << dev << QString() << finish(0, "ErrorDescription", "all fine") << QString();
        QTest::newRow("code without text")
            << backup << dev << QString() << finish(105, {}, {}) << "error code:105. " + restart;
        QTest::newRow("code 100 without text")
            << backup << dev << QString() << finish(100, {}, {}) << "error code:100. " + restart;
        // Code 100 means lack of space only when it comes with a text; bare, it gets the restart
        // advice like any other code.
        QTest::newRow("code 100 with text")
            << backup << dev << QString() << finish(100, "ErrorDescription", "full")
            << "error code:-36. " + backupSpace + "<br/><br/>full";
        QTest::newRow("locating feature, lower case")
            << restore << dev << QString()
            << finish(211, "ErrorDescription", "find my iphone must be disabled")
            << "error code:-37. " + link + "<br/><br/>find my iphone must be disabled";
        // "Content" is used when there is no description, with its surrounding spaces trimmed.
        QTest::newRow("content instead of a description")
            << backup << dev << QString() << finish(9, "Content", "  from the content  ")
            << "error code:9. <br/><br/>from the content";
        QTest::newRow("failed receive")
            << backup << dev << QString() << finish(1, "ErrorDescription", "Could not receive the file list")
            << "error code:-10. Error attaching to device. Please Keep your iPhone "
               "connected and active.<br/><br/>Could not receive the file list";
        QTest::newRow("restore folder not in place")
            << restore << dev << QString()
            << finish(5, "ErrorDescription",
                   "Failed to move the incomplete restore directory into place at path /x")
            << "error code:5. <br/><br/>Please restart your iPhone first.<br/><br/>Failed to move the "
               "incomplete "
               "restore directory into place at path /x";
        // The device's text is HTML-escaped before it goes into the message.
        QTest::newRow("markup in the device's text")
            << backup << dev << QString() << finish(7, "ErrorDescription", "<b>bold</b> & <a href=x>link</a>")
            << "error code:7. <br/><br/>&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=x&gt;link&lt;/a&gt;";
        QTest::newRow("purge during a restore")
            << restore << dev << QString() << R"([{"send": ["DLMessagePurgeDiskSpace", 5000]}])"
            << "error code:-36. " + deviceSpace
                + "<br/><br/>Error: DLMessagePurgeDiskSpace(Insufficient free disk space).";
        // ROOT and UDID are placeholders that the test replaces before comparing.
        QTest::newRow("missing file, then a failure")
            << restore << dev << QString()
            << R"([{"download": ["UDID/gone.db"]}, {"send": ["DLMessageProcessMessage", {"ErrorCode": 104, "ErrorDescription": "failed"}]}])"
            << "error code:104. <br/><br/>failed ROOT/UDID/gone.db not exists.";
        QTest::newRow("missing file, then a bare failure")
            << restore << dev << QString()
            << R"([{"download": ["UDID/gone.db"]}, {"send": ["DLMessageProcessMessage", {"ErrorCode": 104}]}])"
            << "error code:104. <br/><br/>ROOT/UDID/gone.db not exists.";

        // Failures before the device serves anything.
        // The device of a run is one the application listed: not found, it was unplugged.
        QTest::newRow("no such device")
            << backup << "0123456789abcdef0123456789abcdef01234567" << QString() << QString()
            << "The device was disconnected. Connect it again and try once more.";
        // 7 is not a value of backup2tool_op.
        QTest::newRow("unknown operation")
            << 7 << dev << QString() << QString() << "backup2tool: invalid op.";
    }

    void deviceFailures()
    {
        QFETCH(int, op);
        QFETCH(QString, udid);
        QFETCH(QString, control);
        QFETCH(QString, steps);
        QFETCH(QString, expected);
        // One backup of the device, for the restores that get as far as reading it.
        static QString root;
        if (root.isEmpty()) {
            root = newRoot();
            backup2tool first(QString::fromLatin1(simdev::NEW), QDir(root), {});
            QCOMPARE(run(first, backup2tool_backup), QString());
        }
        // Control commands change the simulated device's state before the run.
        if (!control.isEmpty())
            QVERIFY(sim->ok(control));
        // The script replaces the device's normal behaviour with the given steps.
        if (!steps.isEmpty())
            armScript(*sim, tmp.path(), udid, steps);
        // The canonical root is used, matching the paths the tool reports.
        expected.replace(QLatin1String("ROOT"), QDir(root).canonicalPath())
            .replace(QLatin1String("UDID"), udid);

        backup2tool tool(udid, QDir(root), {});
        _backup2tool_req req(static_cast<backup2tool_op>(op));
        req.shouldReboot = false;
        const QString error = run(tool, req);
        // Expectations containing "*" are matched as a wildcard pattern; all others must match
        // exactly.
        if (expected.contains(QLatin1Char('*')))
            QVERIFY2(
                QRegExp(expected, Qt::CaseSensitive, QRegExp::Wildcard).exactMatch(error), qPrintable(error));
        else
            QCOMPARE(error, expected);
    }

    // The device reports a failure of its own and is unplugged as the computer reads it: the user
    // reads that it left, alone, not the advice the device's words would bring (attach again,
    // restart the phone); those words go to the log.
    void deviceErrorThenGone()
    {
        // A real hook that unplugs the simulated device as the final report arrives, then handles
        // the message as usual.
        class UnplugAtEnd : public Backup2ToolHook {
        public:
            explicit UnplugAtEnd(SimDevice &sim)
                : m_sim(sim)
            {
            }
            bool onHandleMsgContinue(const QDir &root, const QString &udid, const PlistCFType &message,
                int &result, QString &error) override
            {
                // Only DLMessageProcessMessage, the message that carries the device's error,
                // triggers the detach.
                if (message.at(0).CFStringQString() == QLatin1String("DLMessageProcessMessage"))
                    unplugged = m_sim.ok(QStringLiteral("detach NEW"));
                return Backup2ToolHook::onHandleMsgContinue(root, udid, message, result, error);
            }
            bool unplugged = false;

        private:
            SimDevice &m_sim;
        };
        const QString udid = QString::fromLatin1(simdev::NEW);
        armScript(*sim, tmp.path(), udid,
            R"([{"send": ["DLMessageProcessMessage", {"ErrorCode": 1,
                "ErrorDescription": "Could not receive the file list"}]}])");
        auto hook = QSharedPointer<UnplugAtEnd>::create(*sim);
        backup2tool tool(udid, QDir(newRoot()), hook);
        LogCapture log;
        const QString error = run(tool, backup2tool_backup);
        // The device is attached again before any check can fail, so later tests find it present.
        QVERIFY(sim->ok(QStringLiteral("attach NEW")));
        QVERIFY(hook->unplugged);
        QCOMPARE(error, QStringLiteral("The device was disconnected. Connect it again and try once more."));
        // The tool itself records that the device left.
        QVERIFY(tool.deviceLeft());
        // The device's own words are still in the log even though the user is not shown them.
        QVERIFY2(!log.lines().filter(QStringLiteral("Could not receive the file list")).isEmpty(),
            qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // A cancel that comes before the run is kept for it; the next run of the same client starts
    // afresh.
    void cancelBeforeRun()
    {
        const QString udid = QString::fromLatin1(simdev::NEW);
        const QString root = newRoot();
        auto hook = QSharedPointer<SpyHook<Backup2ToolHook>>::create();
        backup2tool tool(udid, QDir(root), hook);
        // Cancelled before any run has started.
        tool.cancel();
        QCOMPARE(run(tool, backup2tool_backup), QString());
        QVERIFY(tool.isCancel());
        // The cancelled run created nothing, not even the root.
        QVERIFY(!QFileInfo::exists(root));
        // The hook's end is still reached once.
        QCOMPARE(hook->ends, 1);
        // The same tool runs again and this time talks to the device.
        QCOMPARE(run(tool, backup2tool_backup), QString());
        // The cancel flag was cleared when the new run started.
        QVERIFY(!tool.isCancel());
        QVERIFY(hook->messages.contains(QStringLiteral("DLMessageProcessMessage")));
    }

    // A cancel seen between two device messages ends the run at once as a success; the device is
    // free for the next run.
    void cancelBetweenMessages()
    {
        const QString udid = QString::fromLatin1(simdev::NEW);
        const QString root = newRoot();
        auto hook = QSharedPointer<SpyHook<Backup2ToolHook>>::create();
        backup2tool tool(udid, QDir(root), hook);
        // Cancels once the third message has been recorded.
        connect(&tool, &backup2tool::update, this, [&] {
            if (hook->messages.size() == 3)
                tool.cancel();
        });
        QCOMPARE(run(tool, backup2tool_backup), QString());
        // No message after the third was handled.
        QCOMPARE(hook->messages.size(), 3);
        // The run stopped before writing a manifest.
        QVERIFY(!QFileInfo::exists(root + QLatin1Char('/') + udid + QStringLiteral("/Manifest.db")));
        // A new tool on the same device succeeds, so the cancelled run left the device free.
        backup2tool next(udid, QDir(root), {});
        QCOMPARE(run(next, backup2tool_backup), QString());
    }

    // Files on their way from the device are not cut short by a cancel: the batch ends, the
    // device gets its answer, and the run stops before the next request.
    void cancelWhileReceiving()
    {
        const QString udid = QString::fromLatin1(simdev::NEW);
        const QString root = newRoot();
        // One upload of two files (10 + 11 = 21 bytes), then a request the run should never
        // answer. armScript returns where the script's outcome is written.
        const QString out = armScript(*sim, tmp.path(), udid,
            R"([{"upload": [{"dname": "/var/mobile/a", "path": "UDID/aa/first", "text": "first file"},
                            {"dname": "/var/mobile/b", "path": "UDID/bb/second", "text": "second file"}], "total": 21},
                {"request": ["DLContentsOfDirectory", "UDID"]}])");
        backup2tool tool(udid, QDir(root), {});
        // Cancels as soon as the receive status is reported, in the middle of the batch.
        connect(&tool, &backup2tool::update, this, [&](double, const QString &, const QString &status) {
            if (status.startsWith(QLatin1String("Receiving files")))
                tool.cancel();
        });
        QCOMPARE(run(tool, backup2tool_backup), QString());
        const QJsonArray results = scriptOutcome(out).value("results").toArray();
        // Two steps were attempted: the upload was answered with code 0, and the request found the
        // device gone, so the run stopped after the batch.
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0].toObject().value("code").toInt(), 0);
        QVERIFY(results[1].toObject().value("disconnected").toBool());
        // Both files were written whole despite the cancel.
        QCOMPARE(
            readFile(root + QLatin1Char('/') + udid + QStringLiteral("/aa/first")), QByteArray("first file"));
        QCOMPARE(readFile(root + QLatin1Char('/') + udid + QStringLiteral("/bb/second")),
            QByteArray("second file"));
    }

    // The way the workers use the client: created on this thread, run on another, cancelled from
    // here while the device is being served.
    void cancelFromAnotherThread()
    {
        const QString udid = QString::fromLatin1(simdev::NEW);
        const QString root = newRoot();
        backup2tool tool(udid, QDir(root), {});
        // Touched only on this thread, where the blocking-queued slot runs.
        int seen = 0;
        // The run waits at each report until this thread has taken it: otherwise a busy machine may
        // let the run end before the cancel comes, and there is nothing left to cancel.
        connect(
            &tool, &backup2tool::update, this,
            [&] {
                if (++seen == 2)
                    tool.cancel();
            },
            Qt::BlockingQueuedConnection);
        // A placeholder value, so a run that never happened cannot pass as an empty success.
        QString error = QStringLiteral("<not run>");
        // The run happens on a worker thread while this thread keeps the tool and sends the
        // cancel.
        std::unique_ptr<QThread> worker(QThread::create([&] { error = run(tool, backup2tool_backup); }));
        worker->start();
        // QTRY_VERIFY_WITH_TIMEOUT runs this thread's event loop while it waits, and that is what
        // delivers the blocking-queued updates; a plain wait here would leave the worker blocked
        // for good.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), kPatienceMs);
        QCOMPARE(error, QString());
        QVERIFY(tool.isCancel());
        // The cancel stopped the run before a manifest was written.
        QVERIFY(!QFileInfo::exists(root + QLatin1Char('/') + udid + QStringLiteral("/Manifest.db")));
    }
};

// Builds main() with a QCoreApplication, since these tests need no GUI.
QTEST_GUILESS_MAIN(TestBackupSession)
#include "tst_backupsession.moc"
