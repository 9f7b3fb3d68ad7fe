/*
 * Drives backup2tool through backup and restore runs against a simulated paired device that acts
 * out a JSON script armed before each run, then checks the outcome the script records and the
 * backup folder on disk. Before every test function and data row, init clears the simulated
 * device's state and rebuilds an empty backup folder, named after the device identifier, under a
 * temporary root. Most tests write fixture files there, arm a script with armScript, run the tool
 * with run(), and read the device's side back through scriptOutcome. The checks cover each request
 * kind, the framing and faults of the raw file stream, cancelling while sending, restore options,
 * free space where the root is no mount point, paths that leave the backup folder, and the name
 * index a selective hook keeps.
 */
#include "BackupRunSupport.h"
#include "common/TestSupport.h"
#include "device/FakeBackup2ToolHook.h"
#include "foundation/Sqlite3DB.h"

#include <QDirIterator>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <sys/statvfs.h>

using namespace testsupport;
using namespace backuprun;

namespace {

// Fills size bytes with a counting sequence that wraps every 251 bytes, so byte 250 holds 250 and
// byte 251 holds 0; content that is not uniform lets a SHA-1 comparison catch a dropped or shifted
// block.
QByteArray pattern(int size)
{
    // Uninitialized skips zero-filling, since the loop writes every byte.
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(i % 251);
    return data;
}

// A value that is no object, or has no "blocks" key, gives an empty array, which then differs from
// any expected non-empty block list.
QJsonArray blocks(const QJsonValue &file)
{
    return file.toObject().value("blocks").toArray();
}

// The recorded length is one more than the data bytes a block carries: the 32768-byte fixture
// shows up as block(12, 32769), and a file's end block as block(0, 1).
QJsonArray block(int code, int length)
{
    return QJsonArray { code, length };
}

// Every file below a folder with its content, and every folder, for "nothing changed here".
QStringList snapshot(const QString &folder)
{
    QStringList found;
    // Hidden and System bring in dotfiles and dangling links; without FollowSymlinks the walk does
    // not descend through a link into its target.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // Links are tested first, so a link is recorded by its target and its target's content is
        // never hashed; a file rewritten with its old content still differs through its
        // modification time.
        found << QDir(folder).relativeFilePath(path) + QLatin1Char(' ')
                + (info.isSymLink()    ? QStringLiteral("-> ") + info.symLinkTarget()
                        : info.isDir() ? QStringLiteral("dir")
                                       : sha1(readFile(path)) + QLatin1Char(' ')
                            + QString::number(info.lastModified().toMSecsSinceEpoch()));
    }
    // Iteration order depends on the file system, so sorting is what makes two snapshots
    // comparable with QCOMPARE.
    found.sort();
    return found;
}

} // namespace

// The device's requests one by one, in runs the simulated device acts out from a script: each
// request kind, the raw stream's framing and its faults, and requests that try to leave the
// backup folder.
class TestBackupStream : public QObject {
    Q_OBJECT

    TemporaryHome home;
    // Created once in initTestCase and shared by every test; each test re-arms it with a new
    // script.
    std::unique_ptr<SimDevice> sim;
    // Holds the backup root, the scripts with their outcomes, and the sentinel folder of the
    // hostile test.
    QTemporaryDir tmp;
    // Script paths say "UDID/..." and come back under this identifier, as the missing.txt entry of
    // deviceRequests shows.
    QString udid = QString::fromLatin1(simdev::NEW);
    QString root;
    QString folder;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(tmp.isValid());
        sim.reset(new SimDevice(SimDevice::Paired, { "iphone11-ios16" }));
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
    }

    void init()
    {
        // Drops the state the previous script left on the simulated device, so each row starts
        // from a device with no backup.
        QVERIFY(sim->ok(QStringLiteral("clear NEW")));
        root = tmp.path() + QStringLiteral("/root");
        // Removing the whole root discards files that an earlier test or row left behind; the
        // device's folder is then made anew.
        QDir(root).removeRecursively();
        folder = root + QLatin1Char('/') + udid;
        QVERIFY(QDir().mkpath(folder));
    }

    // Resetting here stops the simulated device before tmp and home are destroyed with the object.
    void cleanupTestCase() { sim.reset(); }

    // Each request the device may make, answered from the backup folder.
    void deviceRequests()
    {
        writeFile(folder + "/empty.bin", QByteArray());
        // Files of 32768 and 32769 bytes sit just at and just past the largest data block.
        writeFile(folder + "/b32768.bin", pattern(32768));
        writeFile(folder + "/b32769.bin", pattern(32769));
        writeFile(folder + "/small.txt", "hello");
        writeFile(folder + "/tomove.txt", "move me");
        writeFile(folder + "/dir/x.txt", "x");
        writeFile(folder + "/toremove/sub/y.txt", "y");
        writeFile(folder + "/hidden/.keep", "k");
        writeFile(folder + "/copysrc.txt", "copy me");
        // The device performs the steps in order and each step leaves one result, so r[i] below
        // belongs to the i-th step.
        const QString out = armScript(*sim, tmp.path(), udid, R"([
            {"request": ["DLContentsOfDirectory", "UDID/dir"]},
            {"request": ["DLContentsOfDirectory", "UDID/none"]},
            {"request": ["DLMessageCreateDirectory", "UDID/made/deep"]},
            {"request": ["DLMessageCreateDirectory", "UDID/small.txt"]},
            {"request": ["DLMessageGetFreeDiskSpace", "___EmptyParameterString___"]},
            {"download": ["UDID/empty.bin", "UDID/b32768.bin", "UDID/b32769.bin", "UDID/missing.txt", "",
                          "UDID/small.txt"], "progress": 42.5},
            {"upload": [{"dname": "/var/mobile/a", "path": "UDID/up/a.bin",
                         "blocks": [{"code": 12, "text": "a", "repeat": 32768}, {"code": 12, "text": "tail"},
                                    {"code": 0}]},
                        {"dname": "/var/mobile/e", "path": "UDID/up/empty", "blocks": [{"code": 0}]},
                        {"dname": "/var/mobile/s", "path": "UDID/up/short", "text": "short"}],
             "total": 1500, "progress": 60},
            {"request": ["DLMessageMoveItems", {"UDID/tomove.txt": "UDID/moved/here.txt", "UDID/zz-missing": "UDID/w"}, {}, 70.0]},
            {"request": ["DLMessageMoveFiles", {"UDID/dir": "UDID/small.txt"}, {}, 0.0]},
            {"request": ["DLMessageRemoveItems", ["UDID/toremove", "UDID/nothing"], {}, 80.0]},
            {"request": ["DLMessageRemoveFiles", ["UDID/hidden", "UDID/copysrc.txt"], {}, 0.0]},
            {"request": ["DLMessageCopyItem", "UDID/moved/here.txt", "UDID/copies/c.txt", {}]},
            {"request": ["DLMessageCopyItem", "UDID/moved/here.txt", "UDID/made", {}]},
            {"request": ["DLMessageMoveItems", {"UDID/made": "UDID/made/deep/inner", "UDID/up/short": "UDID/never"}, {}, 0.0]},
            {"send": ["DLMessageDisconnect", "___EmptyParameterString___"]}])");
        // The spy records each message name the tool handles; the last one is checked at the end.
        auto hook = QSharedPointer<SpyHook<Backup2ToolHook>>::create();
        backup2tool tool(udid, QDir(root), hook);
        QList<double> progress;
        QStringList statuses;
        // Collects every progress value and status text the run emits, for the checks on download
        // and upload below.
        connect(&tool, &backup2tool::update, this, [&](double pg, const QString &, const QString &status) {
            progress << pg;
            statuses << status;
        });
        // An empty string means the run ended without error.
        QCOMPARE(run(tool, backup2tool_backup), QString());
        const QJsonArray r = scriptOutcome(out).value("results").toArray();
        QCOMPARE(r.size(), 15);

        const QJsonObject listing = r[0].toObject().value("value").toObject();
        QCOMPARE(listing.keys(), QStringList { "x.txt" });
        QCOMPARE(listing.value("x.txt").toObject().value("DLFileType").toString(),
            QStringLiteral("DLFileTypeRegular"));
        QCOMPARE(listing.value("x.txt").toObject().value("DLFileSize").toInt(), 1);
        // Listing a folder that does not exist gives an empty dictionary, not an error code.
        QCOMPARE(r[1].toObject().value("value").toObject(), QJsonObject());
        QCOMPARE(r[2].toObject().value("code").toInt(), 0);
        QVERIFY(QFileInfo(folder + "/made/deep").isDir());
        // Creating a folder where a file already stands is refused.
        QCOMPARE(r[3].toObject().value("code").toInt(), -7);
        // The free space of the volume that holds the folder, not a made-up figure.
        const double free = r[4].toObject().value("value").toDouble();
        struct statvfs fs;
        QCOMPARE(::statvfs(QFile::encodeName(folder).constData(), &fs), 0);
        // The answer must be positive and cannot exceed the volume's total size; the 1 GiB slack
        // on the next check allows for other writes between the run and the statvfs call.
        QVERIFY(free > 0 && free <= double(fs.f_blocks) * double(fs.f_frsize));
        QVERIFY(free != 1099511627776.0);
        QVERIFY(qAbs(free - double(fs.f_bavail) * double(fs.f_frsize)) < 1024.0 * 1024 * 1024);

        // The raw stream: a block holds at most 32768 bytes; a missing file gets an error block
        // and its own entry in the multi-status answer.
        const QJsonObject download = r[5].toObject();
        const QJsonArray files = download.value("files").toArray();
        // Six names give five entries: the empty name gets no entry here and none in the status
        // below.
        QCOMPARE(files.size(), 5);
        QCOMPARE(blocks(files[0]), (QJsonArray { block(0, 1) }));
        QCOMPARE(blocks(files[1]), (QJsonArray { block(12, 32769), block(0, 1) }));
        // 32769 bytes need a full block plus one of a single byte, recorded as 32769 and 2.
        QCOMPARE(blocks(files[2]), (QJsonArray { block(12, 32769), block(12, 2), block(0, 1) }));
        QCOMPARE(files[2].toObject().value("sha1").toString(), sha1(pattern(32769)));
        QCOMPARE(files[3].toObject().value("name").toString(), udid + "/missing.txt");
        // The missing file still gets an entry, holding only an error block with code 6.
        QCOMPARE(blocks(files[3]), (QJsonArray { block(6, 1) }));
        QCOMPARE(files[4].toObject().value("sha1").toString(), sha1("hello"));
        const QJsonObject status = download.value("status").toObject();
        QCOMPARE(status.value("code").toInt(), -13);
        QCOMPARE(status.value("description").toString(), QStringLiteral("Multi status"));
        QCOMPARE(status.value("value").toObject(),
            (QJsonObject { { udid + "/missing.txt",
                QJsonObject { { "DLFileErrorString", "" }, { "DLFileErrorCode", -6 } } } }));
        // The progress field of the download step reaches the update signal unchanged.
        QVERIFY(progress.contains(42.5));
        QVERIFY(statuses.contains(QStringLiteral("Sending b32769.bin to device...")));

        QCOMPARE(r[6].toObject().value("code").toInt(), 0);
        QCOMPARE(readFile(folder + "/up/a.bin"), QByteArray(32768, 'a') + "tail");
        QCOMPARE(readFile(folder + "/up/empty"), QByteArray());
        // The upload step's total of 1500 bytes is shown as 1500 / 1000 = 1.5 KB.
        QVERIFY(statuses.contains(QStringLiteral("Receiving files (size: 1.5 KB)...")));

        // The pair with a missing source does not fail the request, and the target's parent
        // "moved" is created.
        QCOMPARE(r[7].toObject().value("code").toInt(), 0);
        QCOMPARE(readFile(folder + "/moved/here.txt"), QByteArray("move me"));
        QCOMPARE(r[8].toObject().value("code").toInt(), 0);
        // Moving a folder onto an existing file replaces the file, so x.txt now sits beneath
        // small.txt.
        QCOMPARE(readFile(folder + "/small.txt/x.txt"), QByteArray("x"));
        // Removals try every path and report the first that failed.
        QCOMPARE(r[9].toObject().value("code").toInt(), 0);
        // UDID/nothing does not exist yet the request returns 0, so a missing path does not count
        // as a failed removal.
        QVERIFY(!QFileInfo::exists(folder + "/toremove"));
        QCOMPARE(r[10].toObject().value("code").toInt(), -1);
        QVERIFY(!r[10].toObject().value("description").toString().isEmpty());
        // Although the request returned -1, copysrc.txt, which comes after the hidden folder, was
        // removed as well.
        QVERIFY(!QFileInfo::exists(folder + "/copysrc.txt"));
        QCOMPARE(r[11].toObject().value("code").toInt(), 0);
        // The copy creates the missing parent folder "copies".
        QCOMPARE(readFile(folder + "/copies/c.txt"), QByteArray("move me"));
        QCOMPARE(r[12].toObject().value("code").toInt(), -7);
        QCOMPARE(
            r[12].toObject().value("description").toString(), QStringLiteral("Destination is a folder."));
        // A failed pair stops the move, and what stood at its target is still there.
        QCOMPARE(r[13].toObject().value("code").toInt(), -1);
        QVERIFY(QFileInfo(folder + "/made/deep").isDir());
        QCOMPARE(readFile(folder + "/up/short"), QByteArray("short"));
        QVERIFY(!QFileInfo::exists(folder + "/never"));
        // The script's disconnect is the last message handled, so the run ended on it rather than
        // on an error.
        QCOMPARE(hook->messages.last(), QStringLiteral("DLMessageDisconnect"));
    }

    // One row cancels once empty.bin's status appears, the other once big.bin's does.
    void cancelWhileSending_data()
    {
        QTest::addColumn<QString>("cancelAt");
        QTest::addColumn<QJsonArray>("sent"); // the blocks of each file the device got
        // The empty file is whole without a data block, so the cancel falls between two files.
        QTest::newRow("between files") << "empty.bin" << QJsonArray { QJsonArray { block(0, 1) } };
        // big.bin, 40000 bytes, would need two data blocks; the cancel comes with its status text,
        // before its first block, so its entry stays empty.
        QTest::newRow("inside a file")
            << "big.bin" << QJsonArray { QJsonArray { block(0, 1) }, QJsonArray {} };
    }

    // A cancel while files go to the device stops at the next file or block: no end of the list,
    // no status answer, and the run returns as cancelled.
    void cancelWhileSending()
    {
        QFETCH(QString, cancelAt);
        QFETCH(QJsonArray, sent);
        writeFile(folder + "/empty.bin", QByteArray());
        writeFile(folder + "/big.bin", pattern(40000));
        writeFile(folder + "/last.bin", "last");
        const QString out = armScript(*sim, tmp.path(), udid,
            R"([{"download": ["UDID/empty.bin", "UDID/big.bin", "UDID/last.bin"]},
                {"request": ["DLContentsOfDirectory", "UDID"]}])");
        // No hook is given, so only the stream itself is under test.
        backup2tool tool(udid, QDir(root), {});
        connect(&tool, &backup2tool::update, this, [&](double, const QString &, const QString &status) {
            // The cancel is issued from within the update signal, while the tool is in the middle
            // of sending.
            if (status == QStringLiteral("Sending %1 to device...").arg(cancelAt))
                tool.cancel();
        });
        // A cancelled run reports no error; isCancel is what marks it.
        QCOMPARE(run(tool, backup2tool_backup), QString());
        QVERIFY(tool.isCancel());
        const QJsonArray results = scriptOutcome(out).value("results").toArray();
        // The listing step still records a result, though the device never gets its answer.
        QCOMPARE(results.size(), 2);
        const QJsonObject download = results[0].toObject();
        QVERIFY(!download.contains("status"));
        QJsonArray got;
        for (const QJsonValue &file : download.value("files").toArray())
            got.append(blocks(file));
        QCOMPARE(got, sent);
        // The device saw the link close instead of an answer to its listing.
        QVERIFY(results[1].toObject().value("disconnected").toBool());
    }

    // Where the root is no mount point (a chroot in a mount namespace of its own) the answer is
    // still the volume's free space: the test runs itself again inside such a root, with the
    // backup folder on the root's own volume.
    void freeSpaceWhereTheRootIsNoMountPoint()
    {
        // This branch runs only in the child process started below, inside the chroot, where the
        // variable is set.
        if (qEnvironmentVariableIsSet("TR_ROOT_IS_NO_MOUNT_POINT")) {
            // /backups is made inside the new root, so it sits on that folder's own volume and
            // below no bind mount.
            root = QStringLiteral("/backups");
            folder = root + QLatin1Char('/') + udid;
            QVERIFY(QDir().mkpath(folder));
            // Nothing mounted holds the folder: a lookup by mount point knows no volume here.
            QVERIFY(!QStorageInfo(folder).isValid());
            const QString out = armScript(*sim, tmp.path(), udid,
                R"([{"request": ["DLMessageGetFreeDiskSpace", "___EmptyParameterString___"]}])");
            backup2tool tool(udid, QDir(root), {});
            QCOMPARE(run(tool, backup2tool_backup), QString());
            const double free
                = scriptOutcome(out).value("results").toArray()[0].toObject().value("value").toDouble();
            struct statvfs fs;
            // The expected figure comes straight from the folder's volume, which statvfs finds
            // without any mount table.
            QCOMPARE(::statvfs("/backups", &fs), 0);
            QVERIFY2(qAbs(free - double(fs.f_bavail) * double(fs.f_frsize)) < 1024.0 * 1024 * 1024,
                qPrintable(QString::number(free)));
            QVERIFY(free > 0);
            // The child's work ends here; the outer process checks its output.
            return;
        }

        QProcess probe;
        // unshare -rm makes a user and a mount namespace; if even "true" cannot run that way, the
        // test is skipped instead of failing.
        probe.start(QStringLiteral("unshare"), { QStringLiteral("-rm"), QStringLiteral("true") });
        if (!probe.waitForFinished(kPatienceMs) || probe.exitStatus() != QProcess::NormalExit
            || probe.exitCode() != 0)
            QSKIP("no mount namespace may be made here (unshare -rm)");
        // The new root holds every top folder of this one (bound, or as the same link), so the
        // test finds its libraries, the simulated device and its temporary folders there.
        QTemporaryDir newRoot;
        // The new root is a plain temporary folder, so once chroot enters it, its top is no mount
        // point.
        QVERIFY(newRoot.isValid());
        // chroot lives in the superuser's folders, which a normal user's PATH may lack.
        const QString script = QStringLiteral(R"sh(
            PATH=$PATH:/usr/sbin:/sbin
            for entry in /*; do
                name=${entry#/}
                if [ -L "$entry" ]; then ln -s "$(readlink "$entry")" "$1/$name"
                elif [ -d "$entry" ]; then mkdir "$1/$name" && mount --rbind "$entry" "$1/$name"
                fi
            done
            exec chroot "$1" env TR_ROOT_IS_NO_MOUNT_POINT=1 "$2" freeSpaceWhereTheRootIsNoMountPoint)sh");
        QProcess inner;
        // Merged channels put the child's errors and test log into one buffer for the failure
        // message.
        inner.setProcessChannelMode(QProcess::MergedChannels);
        inner.start(QStringLiteral("unshare"),
            { QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                newRoot.path(), QCoreApplication::applicationFilePath() });
        // The nested run starts a whole test process, so it gets five times the usual patience.
        QVERIFY(inner.waitForFinished(5 * kPatienceMs));
        const QByteArray output = inner.readAll();
        QVERIFY2(inner.exitStatus() == QProcess::NormalExit && inner.exitCode() == 0, output.constData());
        // A skipped inner run would also exit with 0, so the PASS line is what proves the check
        // ran.
        QVERIFY2(output.contains("PASS   : TestBackupStream::freeSpaceWhereTheRootIsNoMountPoint()"),
            output.constData());
    }

    void restoreOptions_data()
    {
        QTest::addColumn<bool>("minimal");
        QTest::addColumn<bool>("reboot");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QJsonObject>("options");
        // With reboot set, the minimal options leave RestoreShouldReboot out.
        QTest::newRow("minimal") << true << true << QString()
                                 << QJsonObject { { "RestoreSystemFiles", true },
                                        { "RestorePreserveSettings", true },
                                        { "RestoreDontCopyBackup", true } };
        // Turning reboot off adds RestoreShouldReboot false, and a non-empty password adds the
        // Password key.
        QTest::newRow("minimal, no reboot, password")
            << true << false << "pw"
            << QJsonObject { { "RestoreSystemFiles", true }, { "RestorePreserveSettings", true },
                   { "RestoreDontCopyBackup", true }, { "RestoreShouldReboot", false },
                   { "Password", "pw" } };
        // Without minimal options, RestoreShouldReboot is always present and
        // RemoveItemsNotRestored false is added; an empty password adds no key in any row.
        QTest::newRow("all options") << false << true << QString()
                                     << QJsonObject { { "RestoreSystemFiles", true },
                                            { "RestorePreserveSettings", true },
                                            { "RestoreDontCopyBackup", true },
                                            { "RestoreShouldReboot", true },
                                            { "RemoveItemsNotRestored", false } };
    }

    void restoreOptions()
    {
        QFETCH(bool, minimal);
        QFETCH(bool, reboot);
        QFETCH(QString, password);
        QFETCH(QJsonObject, options);
        // An empty script has the device do nothing further; its outcome still records the request
        // the tool sent to start the restore.
        const QString out = armScript(*sim, tmp.path(), udid, "[]");
        backup2tool tool(udid, QDir(root), {});
        _backup2tool_req req(backup2tool_restore);
        req.minimalOptions = minimal;
        req.shouldReboot = reboot;
        req.password = password;
        QCOMPARE(run(tool, req), QString());
        const QJsonObject request = scriptOutcome(out).value("request").toObject();
        // Source and target are both the device the tool was created for.
        QCOMPARE(request.value("Options").toObject(), options);
        QCOMPARE(request.value("TargetIdentifier").toString(), udid);
        QCOMPARE(request.value("SourceIdentifier").toString(), udid);
    }

    void streamFaults_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("error"); // empty: the run succeeds
        QTest::addColumn<QByteArray>("content"); // of UDID/aa/file afterwards
        // The content expected where the file must not exist, compared against readFile below.
        const QByteArray missing("<missing>");
        const QString attach
            = QStringLiteral("Error attaching to device. Please Keep your iPhone connected and active. ");
        // Wraps a list of blocks in an upload of a single file to UDID/aa/file.
        const auto upload = [](const QString &blocks) {
            return QStringLiteral(
                R"([{"upload": [{"dname": "/var/mobile/f", "path": "UDID/aa/file", "blocks": [%1]}]}])")
                .arg(blocks);
        };
        // 4096 characters is accepted and 4097 is refused with the length in the message, which
        // pins the limit between them.
        QTest::newRow("longest name")
            << QStringLiteral(R"([{"upload": [{"dname": "%1", "path": "UDID/aa/file", "text": "ok"}]}])")
                   .arg(QString(4096, 'n'))
            << QString() << QByteArray("ok");
        QTest::newRow("name too long") << QStringLiteral(
            R"([{"upload": [{"dname": "%1", "path": "UDID/aa/file", "text": "ok"}], "status": false}])")
                                              .arg(QString(4097, 'n'))
                                       << "backup2tool::recvFileNamesThrow: too large filename length (4097)!"
                                       << missing;
        // The same bytes arrive in pieces with 0.3 s pauses, so the reader must gather a block
        // over several reads.
        QTest::newRow("short reads") << upload(
            R"({"raw": "000000050c61"}, {"sleep": 0.3}, {"raw": "62"}, {"sleep": 0.3},
                                                 {"raw": "6364"}, {"code": 0})")
                                     << QString() << QByteArray("abcd");
        // An error block after data ends the run, and the file holding "abcd" so far is not kept.
        QTest::newRow("device error after data") << upload(
            R"({"code": 12, "text": "ab"}, {"code": 12, "text": "cd"}, {"code": 11, "text": "read failed"})")
                                                 << "Please restart your iPhone to try again. "
                                                    "backup2tool::recvFileThrow: remote error. read failed"
                                                 << missing;
        QTest::newRow("device error first")
            << upload(R"({"code": 11, "text": "no such file"})")
            << "Please restart your iPhone to try again. backup2tool::recvFileThrow: "
               "remote error. no such file"
            << missing;
        // A block code other than data, end or error ends the run with the code in the message.
        QTest::newRow("unknown block code")
            << upload(R"({"code": 12, "text": "ab"}, {"code": 5, "text": "x"})")
            << "backup2tool::recvFileThrow: invalid code 5." << missing;
        // A declared length above what a block may hold is refused before any data is read.
        QTest::newRow("block too large")
            << upload(R"({"raw": "000080020c"})") << "backup2tool::recvFileThrow: invalid block length 32770."
            << missing;
        // A zero-length block is treated like a lost link and gets the attach advice.
        QTest::newRow("empty block") << upload(R"({"code": 12, "text": "ab"}, {"raw": "00000000"})")
                                     << attach + "backup2tool::recvFileThrow: recv null data." << missing;
        QTest::newRow("link lost in a block")
            << R"([{"upload": [{"dname": "/var/mobile/f", "path": "UDID/aa/file", "blocks": [{"raw": "000000100c6162"}]}],
                    "end": false, "status": false}, {"close": true}])"
            << attach + "backup2tool::recvFileThrow: recv null data." << missing;
        // The link closes partway through a file name rather than a block, so the name reader
        // reports it.
        QTest::newRow("link lost in a name")
            << R"([{"upload": [], "end": false, "status": false}, {"raw": "000000106162"}, {"close": true}])"
            << attach + "backup2tool::recvFileNamesThrow: could not read filename." << missing;
        // An empty file list is no error, and no file appears.
        QTest::newRow("no files") << R"([{"upload": []}])" << QString() << missing;
        // A folder made first at the file's path makes the write fail; the message carries the
        // path and a system text, so it is matched with wildcards.
        QTest::newRow("folder in the way")
            << R"([{"request": ["DLMessageCreateDirectory", "UDID/aa/file/x"]},
                  {"upload": [{"dname": "/var/mobile/f", "path": "UDID/aa/file", "text": "ok"}], "status": false}])"
            << "backup2tool::recvFileThrow: Write *aa/file failed. *" << missing;
        QTest::newRow("listing without a path")
            << R"([{"request": ["DLContentsOfDirectory", ""]}])"
            << "ERROR: Malformed DLContentsOfDirectory message" << missing;
        QTest::newRow("copy without a target") << R"([{"request": ["DLMessageCopyItem", "UDID/a", ""]}])"
                                               << "backup2tool::copyItemThrow: invalid message." << missing;
        // An unknown message name ends the run, and so does a known one in other letter case:
        // names are compared case-sensitively.
        QTest::newRow("unknown message") << R"([{"send": ["DLMessageFrobnicate"]}])"
                                         << "Message can not handle: DLMessageFrobnicate" << missing;
        QTest::newRow("known message, other case")
            << R"([{"send": ["DLMessagedisconnect"]}])"
            << "Message can not handle: DLMessagedisconnect" << missing;
    }

    // A file is whole only when its end block follows all its data; every fault of the stream
    // ends the run with its text and leaves no partial file.
    void streamFaults()
    {
        QFETCH(QString, steps);
        QFETCH(QString, error);
        QFETCH(QByteArray, content);
        const QString out = armScript(*sim, tmp.path(), udid, steps);
        backup2tool tool(udid, QDir(root), {});
        const QString got = run(tool, backup2tool_backup);
        // A '*' in the expected text switches to wildcard matching, where '*' stands for any run
        // of characters.
        if (error.contains(QLatin1Char('*')))
            QVERIFY2(QRegExp(error, Qt::CaseSensitive, QRegExp::Wildcard).exactMatch(got), qPrintable(got));
        else
            QCOMPARE(got, error);
        // Only the folder-in-the-way row leaves a folder here; it must still hold just the x the
        // device created.
        if (QFileInfo(folder + "/aa/file").isDir())
            QCOMPARE(QDir(folder + "/aa/file").entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                QStringList { "x" });
        else
            QCOMPARE(readFile(folder + "/aa/file"), content);
        // The device reached the end of its script even where the run failed.
        QVERIFY(scriptOutcome(out).value("done").toBool());
    }

    void hostile_data()
    {
        QTest::addColumn<bool>("selective");
        QTest::newRow("plain hook") << false;
        QTest::newRow("selective hook") << true;
    }

    // A device that names paths outside the backup folder, in every kind of request: each is
    // refused with an error status, the run goes on, and nothing beside the folder is read,
    // written, moved or removed.
    void hostile()
    {
        QFETCH(bool, selective);
        // The sentinel lies in tmp beside the root, outside the backup folder.
        const QString sentinel = tmp.path() + "/sentinel";
        QDir(sentinel).removeRecursively();
        writeFile(sentinel + "/secret.txt", "secret");
        writeFile(sentinel + "/sub/inner.txt", "inner");
        writeFile(folder + "/inside.txt", "inside");
        writeFile(folder + "/Manifest.db", "m");
        // The link resolves from the device's folder up two levels, to the sentinel.
        QVERIFY(QFile::link("../../sentinel", folder + "/escape"));
        const QStringList before = snapshot(sentinel);

        // Each path names the sentinel by another route: dot-dot from the root, dot-dot through
        // the device's folder, an absolute path, and the link, to a file and to a file below a
        // folder.
        const QStringList files { QStringLiteral("../sentinel/secret.txt"),
            udid + "/../../sentinel/secret.txt", sentinel + "/secret.txt", udid + "/escape/secret.txt",
            udid + "/escape/sub/inner.txt" };
        const QStringList folders { QStringLiteral("../sentinel"), udid + "/../../sentinel", sentinel,
            udid + "/escape/sub" };
        QJsonArray steps;
        QStringList kinds;
        // kinds grows with steps, so kinds[i] names the step whose result is results[i].
        const auto request = [&](const QString &kind, const QJsonArray &message) {
            steps.append(QJsonObject { { "request", message } });
            kinds << kind;
        };
        const QString inside = udid + "/inside.txt";
        for (const QString &path : files) {
            // A name that does not exist yet, so creating a file outside is tried as well as
            // overwriting one.
            const QString fresh = path + "-new";
            steps.append(QJsonObject { { "download", QJsonArray { path } } });
            kinds << "download";
            steps.append(QJsonObject { { "upload",
                QJsonArray {
                    QJsonObject { { "dname", "/var/mobile/h" }, { "path", path }, { "text", "HOSTILE" } },
                    QJsonObject {
                        { "dname", "/var/mobile/h" }, { "path", fresh }, { "text", "HOSTILE" } } } } });
            kinds << "upload";
            const QString copied = udid + "/copied", stolen = udid + "/stolen";
            request("copy from", { "DLMessageCopyItem", path, copied, QJsonObject() });
            request("copy to", { "DLMessageCopyItem", inside, path, QJsonObject() });
            request(
                "move from", { "DLMessageMoveItems", QJsonObject { { path, stolen } }, QJsonObject(), 0.0 });
            request(
                "move to", { "DLMessageMoveFiles", QJsonObject { { inside, path } }, QJsonObject(), 0.0 });
            request("remove", { "DLMessageRemoveItems", QJsonArray { path }, QJsonObject(), 0.0 });
        }
        for (const QString &path : folders) {
            const QString made = path + "/made", stolen = udid + "/stolen-folder";
            request("list", { "DLContentsOfDirectory", path });
            request("create", { "DLMessageCreateDirectory", made });
            request("remove folder", { "DLMessageRemoveFiles", QJsonArray { path }, QJsonObject(), 0.0 });
            request("move folder",
                { "DLMessageMoveItems", QJsonObject { { path, stolen } }, QJsonObject(), 0.0 });
        }
        // The steps built above go to the device as one compact JSON text.
        const QString out = armScript(
            *sim, tmp.path(), udid, QString::fromUtf8(QJsonDocument(steps).toJson(QJsonDocument::Compact)));

        // The plain row passes a null hook; the selective row passes a fake that keeps data which
        // is not app data.
        QSharedPointer<Backup2ToolHook> hook;
        if (selective) {
            auto fake = QSharedPointer<FakeBackup2ToolHook>::create();
            fake->keepNonAppData = true;
            hook = fake;
        }
        backup2tool tool(udid, QDir(root), hook);
        QCOMPARE(run(tool, backup2tool_backup), QString());

        const QJsonArray results = scriptOutcome(out).value("results").toArray();
        QCOMPARE(results.size(), steps.size());
        for (int i = 0; i < results.size(); ++i) {
            const QJsonObject result = results[i].toObject();
            // Labels a failing check with the step's kind and the second element of its message.
            const QString what = kinds[i] + QLatin1Char(' ')
                + steps[i].toObject().begin().value().toArray().at(1).toVariant().toString();
            if (kinds[i] == "download") {
                const QJsonObject file = result.value("files").toArray().at(0).toObject();
                // A refused download looks like a missing file, one block with code 6 and no size,
                // but its status entry says -1 where a missing file says -6.
                QVERIFY2(blocks(file).size() == 1 && blocks(file).at(0).toArray().at(0).toInt() == 6,
                    qPrintable(what));
                QCOMPARE(file.value("size").toInt(), 0);
                const QJsonObject entry
                    = result.value("status").toObject().value("value").toObject().begin().value().toObject();
                QCOMPARE(entry.value("DLFileErrorCode").toInt(), -1);
                continue;
            }
            // Every other kind, uploads included, answers -1 with a description.
            QVERIFY2(result.value("code").toInt() == -1, qPrintable(what));
            QVERIFY2(!result.value("description").toString().isEmpty(), qPrintable(what));
            if (kinds[i] == "list")
                QCOMPARE(result.value("value").toObject(), QJsonObject());
        }
        // Nothing under the sentinel was created, changed or removed, by content and by
        // modification time.
        QCOMPARE(snapshot(sentinel), before);
        QCOMPARE(readFile(folder + "/inside.txt"), QByteArray("inside"));
        QVERIFY(QFileInfo(folder + "/escape").isSymLink());
        // Scans every file in tmp for the uploaded text; the script and its outcome, ending in
        // .json and .out, hold it by design and are skipped.
        QDirIterator everything(
            tmp.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (everything.hasNext()) {
            const QString path = everything.next();
            if (!path.endsWith(QLatin1String(".json")) && !path.endsWith(QLatin1String(".out")))
                QVERIFY2(!readFile(path).contains("HOSTILE"), qPrintable(path));
        }
        // No refused file reached the selective hook: none was announced to its index.
        if (selective)
            QVERIFY(!QFileInfo::exists(folder + "/dname.sqlite"));
    }

    // The name index keeps what it recorded when a run fails midway.
    void indexKeptOnFailure()
    {
        writeFile(folder + "/Manifest.db", "m");
        // The first upload finishes; the second sends data and then a block with code 5, which
        // fails the run.
        const QString out = armScript(*sim, tmp.path(), udid, R"([
            {"upload": [{"dname": "/var/mobile/Library/SMS/sms.db", "path": "UDID/aa/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "text": "kept"}]},
            {"upload": [{"dname": "/var/mobile/b", "path": "UDID/bb/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                         "blocks": [{"code": 12, "text": "part"}, {"code": 5}]}], "status": false}])");
        auto hook = QSharedPointer<FakeBackup2ToolHook>::create();
        hook->keepNonAppData = true;
        backup2tool tool(udid, QDir(root), hook);
        QCOMPARE(
            run(tool, backup2tool_backup), QStringLiteral("backup2tool::recvFileThrow: invalid code 5."));
        QVERIFY(scriptOutcome(out).value("done").toBool());
        Sqlite3DB index;
        index.openThrow(folder + "/dname.sqlite", 1);
        // Ordering by f puts the 'a' file before the 'b' file.
        Sqlite3Cursor rows = index.queryThrow("select f, size from dname order by f");
        QVERIFY(rows.moveNext());
        // The finished file is recorded with its 4 bytes.
        QCOMPARE(rows.getText("f"), QString(40, 'a'));
        QCOMPARE(rows.getInt("size"), 4);
        QVERIFY(rows.moveNext());
        QCOMPARE(rows.getText("f"), QString(40, 'b'));
        // The failed file keeps its index row, but with size 0.
        QCOMPARE(rows.getInt("size"), 0);
        // Its partial data was not kept on disk.
        QVERIFY(!QFileInfo::exists(folder + "/bb/" + QString(40, 'b')));
    }

    void scriptInAnyFolder_data()
    {
        QTest::addColumn<QString>("name");
        // Each name holds a fixture name as a substring, and NEW is also the device addressed in
        // the control command.
        QTest::newRow("holds OLD") << "xOLDy";
        QTest::newRow("holds NEW") << "NEW";
        QTest::newRow("holds IPAD") << "aIPADb";
    }

    // A temporary folder's random name may spell a fixture's name: the path still reaches the
    // device as it stands.
    void scriptInAnyFolder()
    {
        QFETCH(QString, name);
        const QString steps = tmp.path() + QLatin1Char('/') + name + QStringLiteral("/steps.json");
        writeFile(steps, "[]");
        // The script path is passed straight in a control command to the device.
        QCOMPARE(sim->control(QStringLiteral("backup-script NEW ") + steps), QStringLiteral("OK"));
        backup2tool tool(udid, QDir(root), {});
        // With an empty script, a restore run is enough to make the device read the script and
        // write its outcome.
        QCOMPARE(run(tool, backup2tool_restore), QString());
        // The outcome lands next to the script, at its path with ".out" added.
        QVERIFY(scriptOutcome(steps + QStringLiteral(".out")).value("done").toBool());
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestBackupStream)
#include "tst_backupstream.moc"
