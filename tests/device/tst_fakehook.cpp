/*
 * Runs FakeBackup2ToolHook with no device attached. Each test sets the application containers by
 * hand, then drives the hook's receive, list and remove calls as a backup run would. It then reads
 * the dname table of dname.sqlite through a second connection to see what was committed. init
 * gives every test an empty device folder under a temporary root, so one test's index never
 * reaches the next. The calls keep the order of a run: beginThrow opens the index, recvFileBegin
 * adds a row per file, and endRun commits what is left.
 */
#include "common/TestSupport.h"
#include "device/FakeBackup2ToolHook.h"
#include "foundation/Sqlite3DB.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

using testsupport::writeFile;

// A 40-character device identifier. Hook paths have the form identifier/xx/file, and init creates
// a folder of this name under root.
const QString kUdid = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
// The two containers of an application that is not chosen. The group one is matched in lower case
// in isFileIncluded_data.
const QString kAppUuid = QStringLiteral("00000002-1111-4000-8000-000000000002");
const QString kGroupUuid = QStringLiteral("0000000A-2222-4000-8000-00000000000A");
// The single container of the chosen application, whose data stays included.
const QString kChosenUuid = QStringLiteral("00000005-1111-4000-8000-000000000005");

QString fileId(char c)
{
    // A 40-character name of one repeated character; fileId('b') gives forty 'b's, the same length
    // as the fixed identifier in isFileIncluded_data.
    return QString(40, QLatin1Char(c));
}

// One dname row: p is the two-character subfolder and d the device-side name. size and incl stay
// -1 unless read from the table.
struct Row {
    QString p, d;
    qint64 size = -1;
    int incl = -1;
};

// The index as another connection sees it: only committed rows.
QHash<QString, Row> committedRows(const QString &path)
{
    QHash<QString, Row> rows;
    Sqlite3DB db;
    // This is a connection separate from the hook's own, which is why rows the hook has not yet
    // committed are not seen here.
    db.openThrow(path, 1);
    Sqlite3Cursor cursor = db.queryThrow("select * from dname");
    // Rows are keyed by the f column, so if two rows share an f, only the last one read is kept.
    while (cursor.moveNext())
        rows.insert(cursor.getText("f"),
            Row { cursor.getText("p"), cursor.getText("d"), cursor.getInt64("size"), cursor.getInt("incl") });
    return rows;
}

} // namespace

// The selective hook and its name index, without a device: the application containers are set
// as the installation proxy would give them.
class TestFakeHook : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QDir root;
    QString folder;
    QString index;

    // Gives one application two containers (data and group) and the other one container, and lists
    // all three as application containers. The foreign container row shows that a UUID outside
    // this list counts as no application's.
    void applications(FakeBackup2ToolHook &hook)
    {
        hook.containerUuidsByApp.insert(QStringLiteral("com.example.tides"), { kAppUuid, kGroupUuid });
        hook.containerUuidsByApp.insert(QStringLiteral("com.example.photoeditor"), { kChosenUuid });
        hook.allAppContainerUuids = { kAppUuid, kGroupUuid, kChosenUuid };
    }

private slots:
    void initTestCase()
    {
        // No multiplexer answers here: the installation proxy is out of reach.
        qputenv("USBMUXD_SOCKET_ADDRESS", QByteArray("UNIX:") + QFile::encodeName(tmp.path()) + "/no-mux");
    }

    void init()
    {
        // Removes the previous test's root first, so each test starts with no index and no
        // received files.
        QDir(tmp.path() + QStringLiteral("/root")).removeRecursively();
        root = QDir(tmp.path() + QStringLiteral("/root"));
        folder = root.absoluteFilePath(kUdid);
        QDir().mkpath(folder);
        // The index path that committedRows and the reuse test open directly.
        index = folder + QStringLiteral("/dname.sqlite");
    }

    void isFileIncluded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("dname");
        QTest::addColumn<bool>("keepNonAppData");
        QTest::addColumn<bool>("included");
        const QString app
            = "/private/var/mobile/Containers/Data/Application/" + kAppUuid + "/Documents/a.json";
        // The first three rows have fixed names or the fixed identifier. They are kept even with
        // keepNonAppData false and a device name inside an application container.
        QTest::newRow("fixed name, any case") << "Status.PLIST" << app << false << true;
        QTest::newRow("manifest database") << "Manifest.db" << app << false << true;
        QTest::newRow("fixed identifier")
            << "80fa782261261e54bb73c0253e5b6beefb6a2f39" << app << false << true;
        // Data of an application that is not chosen is dropped even when keepNonAppData is set.
        QTest::newRow("application data") << fileId('a') << app << true << false;
        QTest::newRow("application data, lower case")
            << fileId('a') << app.toLower().replace("/private", "/private") << true << false;
        // A group container written in lower case still matches its application and is dropped.
        QTest::newRow("application group")
            << fileId('a') << "/private/var/mobile/Containers/Shared/AppGroup/" + kGroupUuid.toLower() + "/x"
            << true << false;
        // The chosen application's container is kept, though its path has neither /private nor the
        // Application segment.
        QTest::newRow("chosen application")
            << fileId('a') << "/var/Containers/Data/" + kChosenUuid + "/x" << true << true;
        // A UUID that is in no application's list counts as a device file and is kept.
        QTest::newRow("foreign container")
            << fileId('a') << "/var/x/12345678-1234-1234-1234-123456789abc/y" << true << true;
        QTest::newRow("device file") << fileId('a') << "/var/mobile/Library/SMS/sms.db" << true << true;
        // With keepNonAppData false, device files are dropped too.
        QTest::newRow("device file, app data not wanted")
            << fileId('a') << "/var/mobile/Library/SMS/sms.db" << false << false;
        // A file with no recorded device name is kept.
        QTest::newRow("no name recorded") << fileId('a') << "" << true << true;
    }

    void isFileIncluded()
    {
        QFETCH(QString, name);
        QFETCH(QString, dname);
        QFETCH(bool, keepNonAppData);
        QFETCH(bool, included);
        FakeBackup2ToolHook hook;
        applications(hook);
        hook.chosenBundleIds << QStringLiteral("com.example.photoeditor");
        hook.keepNonAppData = keepNonAppData;
        // The path has the form identifier/aa/name, the same shape recvFileBegin receives during a
        // run.
        QCOMPARE(hook.isFileIncluded(root, kUdid + "/aa/" + name, dname), included);
    }

    // A dropped file's data goes nowhere, yet the index records it with the bytes the device
    // sent; listings show it as held, and show kept files as they are on disk.
    void recordAndList()
    {
        FakeBackup2ToolHook hook;
        applications(hook);
        hook.keepNonAppData = true;
        // beginThrow must come before the receives, because they record into the index it opens.
        hook.beginThrow(root, kUdid);
        const QString kept = fileId('b'), dropped = fileId('c'), gone = fileId('d');
        // A 31-character name sits directly in the device folder, not under a two-character
        // subfolder; its row later has an empty p.
        const QString short31(31, QLatin1Char('e'));
        // Plays one file through a receive: begin records the row and open-write returns 0 even
        // for a dropped file. The write is skipped when the hook leaves the file closed. end
        // passes the byte count, which the index keeps even when nothing was written.
        const auto receive = [&](const QString &path, const QString &dname, const QByteArray &data) {
            hook.recvFileBegin(root, kUdid, path, dname);
            QFile file(root.absoluteFilePath(path));
            QString error;
            QCOMPARE(hook.recvFileOpenWrite(root, path, file, error), 0);
            if (file.isOpen())
                file.write(data);
            file.close();
            hook.recvFileEnd(root, path, quint64(data.size()));
        };
        receive(kUdid + "/bb/" + kept, "/var/mobile/Library/SMS/sms.db", "kept data");
        receive(kUdid + "/cc/" + dropped,
            "/private/var/mobile/Containers/Data/Application/" + kAppUuid + "/x", "12345");
        receive(kUdid + "/dd/" + gone, "/var/mobile/Library/Notes/notes.sqlite", "gone");
        receive(kUdid + "/" + short31, "/var/mobile/short", "s");
        receive(kUdid + "/Manifest.db", "Manifest.db", "manifest");
        QVERIFY(QFile::exists(folder + "/bb/" + kept));
        QVERIFY(!QFile::exists(folder + "/cc/" + dropped));
        // Deletes the kept file behind the hook's back. dd must then list as empty, while its row
        // stays in the index.
        QVERIFY(QFile::remove(folder + "/dd/" + gone));

        // Formats each item as name:type:size and sorts, so listing order does not matter. In the
        // expected lists, files have type 1 and folders type 2.
        const auto names = [](const QList<Backup2ToolHook::DirItem> &items) {
            QStringList found;
            for (const auto &item : items)
                found << QStringLiteral("%1:%2:%3").arg(item.name).arg(item.type).arg(item.size);
            found.sort();
            return found;
        };
        QCOMPARE(names(hook.dirContents(root, kUdid)),
            (QStringList { "Manifest.db:1:8", "bb:2:0", "cc:2:0", "dd:2:0", short31 + ":1:1" }));
        QCOMPARE(names(hook.dirContents(root, kUdid + "/bb")), QStringList { kept + ":1:9" });
        // The dropped file lists with the 5 bytes the device sent, though nothing reached disk.
        QCOMPARE(names(hook.dirContents(root, kUdid + "/cc")), QStringList { dropped + ":1:5" });
        QVERIFY(hook.dirContents(root, kUdid + "/dd").isEmpty());
        // Snapshot has no rows in the index, so its listing comes from disk: real.txt with 3
        // bytes.
        writeFile(folder + "/Snapshot/real.txt", "abc");
        QCOMPARE(names(hook.dirContents(root, kUdid + "/Snapshot")), QStringList { "real.txt:1:3" });

        // Removing through a Snapshot path leaves the index alone; other removals take the row.
        QString error;
        // SNAPSHOT in capitals still counts as the snapshot path, so the kept file's row survives.
        QCOMPARE(hook.removeFile(root, kUdid + "/SNAPSHOT/" + kept, error), 0);
        QCOMPARE(hook.removeFile(root, kUdid + "/cc/" + dropped, error), 0);
        // endRun commits the open rows, so the check below sees them.
        hook.endRun(root, kUdid);

        const QHash<QString, Row> rows = committedRows(index);
        // Four rows remain: kept, gone, the short name and Manifest.db. The dropped file's row
        // went with its removal.
        QCOMPARE(rows.size(), 4);
        QVERIFY(!rows.contains(dropped));
        QCOMPARE(rows[kept].p, QStringLiteral("bb"));
        QCOMPARE(rows[kept].incl, 1);
        QCOMPARE(rows[kept].size, qint64(9));
        QCOMPARE(rows[kept].d, QStringLiteral("/var/mobile/Library/SMS/sms.db"));
        QCOMPARE(rows[short31].p, QString());
        QCOMPARE(rows["Manifest.db"].incl, 1);
    }

    // Rows are committed every 10,000 inserts and when the run ends, whatever the other hook
    // calls do in between.
    void batchedCommits()
    {
        FakeBackup2ToolHook hook;
        hook.keepNonAppData = true;
        hook.beginThrow(root, kUdid);
        // These 9,999 inserts stay uncommitted. Each file id is the counter padded with zeros to
        // 40 digits, so 1 becomes thirty-nine zeros then 1.
        for (int i = 1; i <= 9999; ++i)
            hook.recvFileBegin(root, kUdid,
                QStringLiteral("%1/aa/%2").arg(kUdid).arg(i, 40, 10, QLatin1Char('0')),
                QStringLiteral("/var/mobile/f%1").arg(i));
        QCOMPARE(committedRows(index).size(), 0);
        // The 10,000th insert reaches the batch size and commits all rows so far.
        hook.recvFileBegin(root, kUdid, kUdid + "/aa/" + fileId('f'), "/var/mobile/last");
        QCOMPARE(committedRows(index).size(), 10000);
        // The 10,001st row stays uncommitted until endRun.
        hook.recvFileBegin(root, kUdid, kUdid + "/bb/" + fileId('b'), "/var/mobile/after");
        QCOMPARE(committedRows(index).size(), 10000);
        hook.endRun(root, kUdid);
        QCOMPARE(committedRows(index).size(), 10001);
    }

    // The index is never opened, nor its folder looked at, for an identifier that could lead out
    // of the root.
    void invalidIdentifier()
    {
        const QString escape = QStringLiteral("../escape");
        FakeBackup2ToolHook hook;
        hook.keepNonAppData = true;
        // Both starting a run and receiving a file throw for ../escape.
        QVERIFY_EXCEPTION_THROWN(hook.beginThrow(root, escape), std::runtime_error);
        QVERIFY_EXCEPTION_THROWN(
            hook.recvFileBegin(root, escape, escape + "/aa/" + fileId('a'), "/var/mobile/a"),
            std::runtime_error);
        // endRun on the same identifier does not throw, and still nothing is created outside the
        // root.
        hook.endRun(root, escape);
        QVERIFY(!QFileInfo::exists(tmp.path() + QStringLiteral("/escape")));
        QVERIFY(!QFileInfo::exists(index));
    }

    // An index is reused only beside the manifest it describes.
    void reuse()
    {
        {
            FakeBackup2ToolHook hook;
            hook.keepNonAppData = true;
            hook.beginThrow(root, kUdid);
            hook.recvFileBegin(root, kUdid, kUdid + "/aa/" + fileId('a'), "/var/mobile/a");
            hook.endRun(root, kUdid);
        }
        // A Manifest.db beside the index lets the next run keep the rows already recorded.
        writeFile(folder + "/Manifest.db", "m");
        FakeBackup2ToolHook again;
        again.beginThrow(root, kUdid);
        QCOMPARE(again.db.getDName(fileId('a')), QStringLiteral("/var/mobile/a"));
        again.endRun(root, kUdid);

        QFile::remove(folder + "/Manifest.db");
        // With only Manifest.mbdb present, beginThrow deletes the old index, and the listing comes
        // back empty.
        writeFile(folder + "/Manifest.mbdb", "m");
        FakeBackup2ToolHook older;
        older.beginThrow(root, kUdid);
        QVERIFY(!QFile::exists(index));
        QVERIFY(older.dirContents(root, kUdid).isEmpty());

        // An index that cannot be opened stops the backup.
        writeFile(index, QByteArray(4096, 'x'));
        writeFile(folder + "/Manifest.db", "m");
        FakeBackup2ToolHook broken;
        try {
            broken.beginThrow(root, kUdid);
            QFAIL("no error");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith("open dname.sqlite failed. "), e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestFakeHook)
#include "tst_fakehook.moc"
