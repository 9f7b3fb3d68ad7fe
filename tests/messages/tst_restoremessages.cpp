/*
 * Drives IOS6RestoreMessagesThread end to end: a generated device message database, in the seconds
 * (ios6) or nanoseconds (ios16) layout, gets chosen messages merged into a copy, and
 * merge_judge.py reads the result back as JSON for comparison. Chosen builds the messages with the
 * MsgJobFixture helpers, and merge runs the worker behind a recording form and collects its items
 * and counts. The backup tests cache a generated backup, merge into the cache, write the items
 * back and cache the backup again to read the outcome. Each test works in folders from
 * freshFolder, so no two runs share files.
 */
#include "MsgJobFixture.h"
#include "backup/BackupManifest.h"
#include "backup/ITunesCacheSMSThread.h"
#include "backup/MBDBParser.h"
#include "common/BackupGenerator.h"
#include "common/MsgGenerator.h"
#include "common/RecordingForm.h"
#include "common/TestSupport.h"
#include "messages/IOS6MessageDb.h"
#include "messages/IOS6RestoreMessagesThread.h"
#include "resources/Resources.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using namespace msgjob;
using testsupport::RecordingForm;

namespace {

// Where the device's message database sits under a cache folder; merge reads it there, and copies
// lists the merged copies beside it.
const QString kSms = QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db");
// Dates are offsets from a day of 2020, so that the nanosecond layouts store them as a device does.
const int kDay = 600000000;

using testsupport::row;

// A device message row with guid "D-<rowid>", handle 1, service SMS and date kDay plus the given
// offset, so expected rows can be written with small numbers.
QJsonObject message(int rowid, int date)
{
    return row({ { "ROWID", rowid }, { "guid", QStringLiteral("D-%1").arg(rowid) }, { "text", "own" },
        { "handle_id", 1 }, { "date", kDay + date }, { "service", "SMS" } });
}

// A device with one conversation: messages 1 to 3 dated 100, 200 and 300, the second with a
// picture, and with wal a fourth dated 400 that is only in the "-wal".
QJsonObject deviceDescription(bool wal)
{
    // Keys name database tables; "wal" holds rows that msggen::write places only in the
    // write-ahead log.
    QJsonObject d;
    d["handle"] = QJsonArray { row({ { "ROWID", 1 }, { "id", "+100" }, { "service", "SMS" } }) };
    d["chat"] = QJsonArray { row({ { "ROWID", 1 }, { "guid", "SMS;-;+100" }, { "chat_identifier", "+100" },
        { "style", 45 }, { "service_name", "SMS" } }) };
    d["chat_handle_join"] = QJsonArray { row({ { "chat_id", 1 }, { "handle_id", 1 } }) };
    d["message"] = QJsonArray { message(1, 100), message(2, 200), message(3, 300) };
    d["chat_message_join"] = QJsonArray { row({ { "chat_id", 1 }, { "message_id", 1 } }),
        row({ { "chat_id", 1 }, { "message_id", 2 } }), row({ { "chat_id", 1 }, { "message_id", 3 } }) };
    d["attachment"] = QJsonArray { row(
        { { "ROWID", 1 }, { "guid", "DA-1" }, { "filename", "~/Library/SMS/Attachments/00/own.png" } }) };
    d["message_attachment_join"] = QJsonArray { row({ { "message_id", 2 }, { "attachment_id", 1 } }) };
    if (wal) {
        QJsonObject w;
        w["message"] = QJsonArray { message(4, 400) };
        w["chat_message_join"] = QJsonArray { row({ { "chat_id", 1 }, { "message_id", 4 } }) };
        d["wal"] = w;
    }
    return d;
}

// asDevice: opened as the device opens the database, a journal beside it rolled back.
QJsonObject judge(const QString &path, const QStringList &tables = {}, bool asDevice = false)
{
    // The script's JSON carries an "integrity" key and the rows of the main tables, plus any extra
    // tables named. If it does not finish or exits non-zero, only a warning is logged and whatever
    // it printed is still parsed, usually to an empty object whose fields then fail the callers'
    // comparisons.
    QStringList args { testsupport::sourceDir() + QStringLiteral("/tests/messages/merge_judge.py") };
    if (asDevice)
        args << QStringLiteral("--as-device");
    QProcess python;
    python.start(testsupport::python(), args + QStringList { path } + tables);
    if (!python.waitForFinished(testsupport::kPatienceMs) || python.exitCode() != 0)
        qWarning() << "merge_judge failed:" << python.readAllStandardError();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Turns literal rows such as {1, "D-1", kDay + 100} into nested JSON arrays, the form in which
// judge returns table rows.
QJsonArray pairs(std::initializer_list<std::initializer_list<QJsonValue>> rows)
{
    QJsonArray out;
    for (const auto &r : rows) {
        QJsonArray a;
        for (const QJsonValue &v : r)
            a.append(v);
        out.append(a);
    }
    return out;
}

// Chosen messages from another source: one in a new conversation with +200, dated 250, with a
// picture on this computer.
struct Chosen : Fixture {
    explicit Chosen(const QString &files, int date = 250)
    {
        // The chosen message's conversation, handle and picture do not exist on the device, so the
        // merge must add new rows for each of them.
        _MsgHandle *other = handle("+200");
        other->service = QStringLiteral("SMS");
        _MsgChat *withOther = chat("+200", { other });
        _MsgMessage *m = message(withOther, other, kDay + date, "chosen");
        // A source row id of 500, unrelated to the device's ids; the merge assigns its own.
        m->_src_rowid = 500;
        // The file holds the 7 bytes "picture", the size that intoGeneratedBackup checks for the
        // picture record.
        testsupport::writeFile(files + "/pic.jpg", "picture");
        // The device path is what the merge maps to a backup path; the last argument is where the
        // bytes are read from on this computer.
        attach(m, "~/Library/SMS/Attachments/ab/pic.jpg", "image/jpeg", files + "/pic.jpg");
    }
};

} // namespace

class TestRestoreMessages : public QObject {
    Q_OBJECT

    QTranslator m_english;
    // Installed as a translator as well; merge arms it with that run's form and the text id
    // IDS_MERGING_IOS6_MESSAGES.
    CancelAt m_cancel;
    QTemporaryDir m_dir;
    testsupport::TemporaryHome m_home;
    // Counter behind freshFolder; each call makes the next numbered subfolder of m_dir.
    int m_serial = 0;

    QDir freshFolder()
    {
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return QDir(folder);
    }

    // The message cache step of a backup into a folder; its form's result.
    static int cacheBackup(BackupManifest &backup, const QDir &folder)
    {
        RecordingForm form;
        // The cached folder is laid out so that merge finds the message database at kSms.
        ITunesCacheSMSThread worker(backup, folder, form);
        return runBehind(form, worker);
    }

    // Writes a merge's items back into the backup; its form's result.
    static int writeBack(BackupManifest &backup, const QList<IOSMergeWAFiles2iTunesBKThread::_Item> &items)
    {
        RecordingForm form;
        IOSMergeWAFiles2iTunesBKThread writer(backup, items, form);
        return runBehind(form, writer);
    }

    // result is the form's result, 1 on success and 0 on failure in these tests; boxes holds the
    // message boxes raised, items the files to place in the backup, and accepted and unknown the
    // worker's counts.
    struct Run {
        int result = 0;
        QList<MessageBoxSeam::Box> boxes;
        QList<IOSMergeWAFiles2iTunesBKThread::_Item> items;
        int accepted = 0;
        int unknown = 0;
    };

    Run merge(const QDir &root, const QList<_MsgMessage *> &messages, int cancelAt = 0)
    {
        RecordingForm form;
        // cancelAt 0 is used for runs meant to finish; failsAndCancelsWithoutCopy passes 1 to stop
        // a run.
        m_cancel.arm(form, "IDS_MERGING_IOS6_MESSAGES", cancelAt);
        IOS6MessageDb device(root, _CountryInfo(), false);
        IOS6RestoreMessagesThread worker(_CountryInfo(), messages, &device, form);
        Run run;
        run.result = runBehind(form, worker, &run.boxes);
        // The form is a local about to be destroyed, so the cancel must let go of it before the
        // next run.
        m_cancel.form = nullptr;
        run.items = worker.restoreItems;
        run.accepted = worker.acceptedCount;
        run.unknown = worker.unknownChatCount;
        return run;
    }

    // Merged copies are written beside the device database with names starting "sms.db1"; an empty
    // list means no copy was left.
    static QStringList copies(const QDir &root)
    {
        return QDir(root.filePath("file-relay/var/mobile/Library/SMS"))
            .entryList({ "sms.db1*" }, QDir::Files, QDir::Name);
    }

private slots:
    void initTestCase()
    {
        tr_initResources();
        // The English translation lets message box texts be compared as plain English.
        QVERIFY(m_english.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_english);
        QCoreApplication::installTranslator(&m_cancel);
        // Enabled before any run so that runBehind can collect the boxes into Run.
        MessageBoxSeam::enable();
    }

    void mergesInDateOrder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("seconds") << "ios6";
        QTest::newRow("nanoseconds") << "ios16";
    }

    // The device's own rows, one of them only in the "-wal", and a chosen message take row ids in
    // date order; conversations, handles and attachments of the device keep theirs; the copy is
    // what is placed, with empty files over its log, index and journal, and the picture under the
    // attachments.
    // A second merge into the result adds nothing.
    void mergesInDateOrder()
    {
        QFETCH(QString, kind);
        const QDir root = freshFolder();
        QVERIFY(msggen::write(root.filePath(kSms), kind, deviceDescription(true)));
        // The fourth message must really be in the "-wal", or the merge would not be tested on
        // rows found only in the log.
        QVERIFY(QFileInfo(root.filePath(kSms + "-wal")).size() > 0);
        Chosen chosen(freshFolder().path());

        // The second pass merges the same message into the database the first pass produced; the
        // expected tables are identical, so nothing is added twice.
        for (int pass = 0; pass < 2; ++pass) {
            const Run run = merge(root, chosen.list);
            QVERIFY2(run.result == 1, qPrintable(run.boxes.value(0).text));
            QCOMPARE(run.accepted, 1);
            QCOMPARE(run.unknown, 0);
            // Five items: the database copy, then empty -wal, -shm and -journal files, all four
            // marked to overwrite, and last the picture under MediaDomain without overwrite.
            QCOMPARE(run.items.size(), 5);
            const QString copy = run.items.at(0).localPath;
            QVERIFY(QFileInfo(copy).fileName().startsWith("sms.db1"));
            // The copy's own log must be absent or empty, so all rows are in the main file.
            QVERIFY(!QFileInfo::exists(copy + "-wal") || QFileInfo(copy + "-wal").size() == 0);
            QStringList placed;
            for (const auto &item : run.items)
                placed << item.domain + ":" + item.relativePath + (item.overwrite ? "!" : "");
            QCOMPARE(placed,
                QStringList({ "HomeDomain:Library/SMS/sms.db!", "HomeDomain:Library/SMS/sms.db-wal!",
                    "HomeDomain:Library/SMS/sms.db-shm!", "HomeDomain:Library/SMS/sms.db-journal!",
                    "MediaDomain:Library/SMS/Attachments/ab/pic.jpg" }));
            QCOMPARE(QFileInfo(run.items.at(1).localPath).size(), qint64(0));

            const QJsonObject db = judge(copy);
            QCOMPARE(db["integrity"].toString(), QStringLiteral("ok"));
            // Date order assigns the ids: device dates 100, 200, 300 and 400 plus the chosen 250
            // give D-1, D-2, M-1, D-3 and D-4 the ids 1 to 5, so D-3 and D-4 each move up one.
            QCOMPARE(db["messages"].toArray(),
                pairs({ { 1, "D-1", kDay + 100 }, { 2, "D-2", kDay + 200 }, { 3, "M-1", kDay + 250 },
                    { 4, "D-3", kDay + 300 }, { 5, "D-4", kDay + 400 } }));
            // The device's chat, handle and attachment keep id 1; the chosen message's
            // conversation, handle +200 and picture take id 2.
            QCOMPARE(db["chats"].toArray(), pairs({ { 1, "SMS;-;+100" }, { 2, "SMS;-;+200" } }));
            QCOMPARE(db["handles"].toArray(), pairs({ { 1, "+100" }, { 2, "+200" } }));
            QCOMPARE(db["attachments"].toArray(), pairs({ { 1, "DA-1" }, { 2, "A-1" } }));
            // After renumbering, chat 1 holds messages 1, 2, 4 and 5 and chat 2 holds the chosen
            // 3; the picture's join row follows it to (3, 2).
            QCOMPARE(db["chat_message_join"].toArray(),
                pairs({ { 1, 1 }, { 1, 2 }, { 1, 4 }, { 1, 5 }, { 2, 3 } }));
            QCOMPARE(db["message_attachment_join"].toArray(), pairs({ { 2, 1 }, { 3, 2 } }));

            // The next merge reads the device's database as the backup now holds it.
            for (const char *suffix : { "", "-wal", "-shm" })
                QFile::remove(root.filePath(kSms + suffix));
            // The old log and shared-memory file must be gone first; left in place, the old -wal
            // would be read together with the copied database.
            QVERIFY(QFile::copy(copy, root.filePath(kSms)));
        }
    }

    // Rows of other tables that name messages follow them to their new ids; rows of a message
    // that is gone are dropped.
    void otherTablesFollowTheNewIds()
    {
        const QDir root = freshFolder();
        QVERIFY(msggen::write(root.filePath(kSms), "ios16", deviceDescription(false)));
        {
            // The inner scope closes this connection before the merge opens the file.
            Sqlite3DB db;
            db.openThrow(root.filePath(kSms), 2);
            db.executeThrow(
                "create table chat_recoverable_message_join (chat_id INTEGER, message_id INTEGER, "
                "delete_date INTEGER, PRIMARY KEY(chat_id, message_id))");
            // Rows for messages 2 and 3 and for a message 99 that does not exist.
            db.executeThrow("insert into chat_recoverable_message_join values (1,2,7),(1,3,8),(1,99,9)");
        }
        // Dated 150, the chosen message lands between D-1 and D-2, so device messages 2 and 3
        // become 3 and 4.
        Chosen chosen(freshFolder().path(), 150);
        const Run run = merge(root, chosen.list);
        QVERIFY2(run.result == 1, qPrintable(run.boxes.value(0).text));
        const QJsonObject db = judge(run.items.at(0).localPath, { "chat_recoverable_message_join" });
        QCOMPARE(db["integrity"].toString(), QStringLiteral("ok"));
        QCOMPARE(db["messages"].toArray(),
            pairs({ { 1, "D-1", kDay + 100 }, { 2, "M-1", kDay + 150 }, { 3, "D-2", kDay + 200 },
                { 4, "D-3", kDay + 300 } }));
        // (1,2,7) and (1,3,8) follow their messages to 3 and 4 with delete_date kept; (1,99,9) has
        // no message and is dropped.
        QCOMPARE(db["chat_recoverable_message_join"].toArray(), pairs({ { 1, 3, 7 }, { 1, 4, 8 } }));
    }

    // Messages without a conversation are counted; when nothing is left the run fails with their
    // number and leaves no copy. A cancel leaves no copy either.
    void failsAndCancelsWithoutCopy()
    {
        const QDir root = freshFolder();
        QVERIFY(msggen::write(root.filePath(kSms), "ios6", deviceDescription(false)));
        Chosen chosen(freshFolder().path());
        // Without a conversation the message cannot be placed, so it is counted as unknown.
        chosen.list.first()->_chat = nullptr;
        Run run = merge(root, chosen.list);
        QCOMPARE(run.result, 0);
        QCOMPARE(run.unknown, 1);
        QVERIFY(run.boxes.value(0).text.contains(QStringLiteral(
            "No message for recovering. Only found 1 messages with unknown contact info. Please "
            "right click the messages to set contact info first and try again.")));
        QVERIFY(run.items.isEmpty());
        // The failed run leaves no sms.db1 copy beside the device database.
        QCOMPARE(copies(root), QStringList());

        Chosen usable(freshFolder().path());
        QList<_MsgMessage *> both = usable.list + chosen.list;
        // cancelAt 1 stops the run, which must return no items and leave no copy.
        run = merge(root, both, 1);
        QVERIFY(run.items.isEmpty());
        QCOMPARE(copies(root), QStringList());
        // Left to finish, the run merges the usable message and still counts the one without a
        // chat, without failing.
        run = merge(root, both);
        QCOMPARE(run.result, 1);
        QCOMPARE(run.accepted, 1);
        QCOMPARE(run.unknown, 1);
    }

    void intoGeneratedBackup_data()
    {
        QTest::addColumn<QString>("password");
        // The same flow runs for a plain backup and an encrypted one.
        QTest::newRow("plain") << QString();
        QTest::newRow("encrypted") << "secret";
    }

    // A generated backup of the current layout takes the merged database and the picture: the
    // generator's reader finds both records with their sizes, and our cache of the changed backup
    // reads the merged messages back.
    void intoGeneratedBackup()
    {
        QFETCH(QString, password);
        const QDir work = freshFolder();
        QVERIFY(msggen::write(work.filePath("sms.db"), "ios16", deviceDescription(false)));
        const QString folder = work.filePath("backup");
        // The generated backup holds only sms.db, in HomeDomain, given as base64.
        const QJsonObject sms { { "domain", "HomeDomain" }, { "path", "Library/SMS/sms.db" },
            { "base64", QString::fromLatin1(testsupport::readFile(work.filePath("sms.db")).toBase64()) } };
        QVERIFY(backupgen::write(
            folder, QJsonObject { { "files", QJsonArray { sms } } }, backupgen::passwordArgs(password)));
        Chosen chosen(freshFolder().path());

        // Opens the backup afresh; if the passcode is rejected it returns null, which the QVERIFY
        // after each call reports.
        auto open = [&] {
            auto backup = std::make_unique<BackupManifest>(folder);
            backup->readManifestInfo();
            if (!password.isEmpty() && !backup->setPasscodeNoUIThrow(password))
                return std::unique_ptr<BackupManifest>();
            backup->parseInfo();
            return backup;
        };
        auto backup = open();
        QVERIFY(backup);
        const QDir cache = freshFolder();
        QCOMPARE(cacheBackup(*backup, cache), 1);
        const Run run = merge(cache, chosen.list);
        QVERIFY2(run.result == 1, qPrintable(run.boxes.value(0).text));
        // Writing back changes the backup in place; records then reads it with the generator's own
        // reader.
        QCOMPARE(writeBack(*backup, run.items), 1);
        const QHash<QString, QJsonObject> records = backupgen::records(folder, password);
        const QJsonObject db = records.value(MBDBParser::getFileHashName("HomeDomain", "Library/SMS/sms.db"));
        // The database record's size must equal the merged copy's, and the picture's must be 7,
        // the bytes of "picture".
        QCOMPARE(qint64(db.value("size").toDouble()), QFileInfo(run.items.at(0).localPath).size());
        const QJsonObject picture
            = records.value(MBDBParser::getFileHashName("MediaDomain", "Library/SMS/Attachments/ab/pic.jpg"));
        QCOMPARE(picture.value("size").toInt(), 7);

        // Reopened so that the second cache reads the changed backup rather than the state parsed
        // before the write.
        backup = open();
        QVERIFY(backup);
        const QDir again = freshFolder();
        QCOMPARE(cacheBackup(*backup, again), 1);
        const QJsonObject read = judge(again.filePath(kSms));
        QCOMPARE(read["integrity"].toString(), QStringLiteral("ok"));
        // With no "-wal" there are four messages, and the chosen one at 250 takes id 3.
        QCOMPARE(read["messages"].toArray(),
            pairs({ { 1, "D-1", kDay + 100 }, { 2, "D-2", kDay + 200 }, { 3, "M-1", kDay + 250 },
                { 4, "D-3", kDay + 300 } }));
    }

    // A run that ended after caching the backup left the earlier database with its log (every row
    // in the log) in the cache; the next backup into the same folder brings a newer database whose
    // log carries the earlier log's time to the second. The merge written back into the backup
    // keeps the device's newer messages instead of the earlier state the old log would restore.
    void staleCacheIntoBackup()
    {
        const QDir work = freshFolder();
        QJsonObject earlier = deviceDescription(false);
        // The earlier database has only messages 1 and 2, and the whole description goes under
        // "wal", so every row is in the log.
        earlier["message"] = QJsonArray { message(1, 100), message(2, 200) };
        earlier["chat_message_join"] = QJsonArray { row({ { "chat_id", 1 }, { "message_id", 1 } }),
            row({ { "chat_id", 1 }, { "message_id", 2 } }) };
        QVERIFY(msggen::write(work.filePath("earlier.db"), "ios16", QJsonObject { { "wal", earlier } }));
        QVERIFY(msggen::write(work.filePath("later.db"), "ios16", deviceDescription(true)));
        // Both versions give their -wal the mtime 1600000100; only the database mtime differs,
        // 1600000000 for the earlier and 1700000000 for the later.
        const auto files = [&](const QString &db, qint64 dbTime) {
            QJsonArray list;
            for (const QString &suffix : { QString(), QStringLiteral("-wal") }) {
                list.append(QJsonObject { { "domain", "HomeDomain" },
                    { "path", QString("Library/SMS/sms.db" + suffix) },
                    { "mtime", suffix.isEmpty() ? dbTime : 1600000100 },
                    { "base64",
                        QString::fromLatin1(
                            testsupport::readFile(work.filePath(db + suffix)).toBase64()) } });
            }
            return QJsonObject { { "files", list } };
        };
        const QString folder = work.filePath("backup");
        const auto open = [&] {
            auto backup = std::make_unique<BackupManifest>(folder);
            backup->readManifestInfo();
            backup->parseInfo();
            return backup;
        };
        // Both backups are cached into this same folder, so the earlier run's files are still
        // there when the later backup arrives.
        const QDir cache = freshFolder();
        QVERIFY(backupgen::write(folder, files("earlier.db", 1600000000), {}));
        QCOMPARE(cacheBackup(*open(), cache), 1);

        // Removed and rewritten so that the backup holds only the later database and its log.
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(backupgen::write(folder, files("later.db", 1700000000), {}));
        auto backup = open();
        QCOMPARE(cacheBackup(*backup, cache), 1);
        Chosen chosen(freshFolder().path());
        const Run run = merge(cache, chosen.list);
        QVERIFY2(run.result == 1, qPrintable(run.boxes.value(0).text));
        QCOMPARE(writeBack(*backup, run.items), 1);
        backup = open();
        const QDir again = freshFolder();
        QCOMPARE(cacheBackup(*backup, again), 1);
        const QJsonObject read = judge(again.filePath(kSms));
        QCOMPARE(read["integrity"].toString(), QStringLiteral("ok"));
        // All of the later device's messages are expected, D-4 from its log included, with the
        // chosen message at id 3, rather than the two-message state of the earlier log.
        QCOMPARE(QJsonDocument(read["messages"].toArray()).toJson(QJsonDocument::Compact),
            QJsonDocument(pairs({ { 1, "D-1", kDay + 100 }, { 2, "D-2", kDay + 200 },
                              { 3, "M-1", kDay + 250 }, { 4, "D-3", kDay + 300 }, { 5, "D-4", kDay + 400 } }))
                .toJson(QJsonDocument::Compact));
    }

    void intoBackupWithHotJournal_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("seconds") << "ios6";
        QTest::newRow("nanoseconds") << "ios16";
    }

    // A backup taken in the middle of a transaction holds a hot journal beside the message
    // database. The merge reads the committed rows, and what is written back is what the device
    // reads: the restored database, its log and its journal opened together show the device's
    // messages and the chosen one, not the pages the old journal would put back.
    void intoBackupWithHotJournal()
    {
        QFETCH(QString, kind);
        const QDir work = freshFolder();
        const QString tree = work.filePath("tree");
        QProcess generator;
        // The script writes a device tree whose message database is caught with a hot journal; the
        // -journal file's presence is checked next.
        generator.start(testsupport::python(),
            { testsupport::sourceDir() + "/tests/backupgen/devicedbs.py", "generation", tree, "newer-journal",
                "--kind", kind });
        QVERIFY(generator.waitForFinished(testsupport::kPatienceMs));
        QCOMPARE(generator.exitCode(), 0);
        QVERIFY(QFileInfo::exists(tree + "/HomeDomain/Library/SMS/sms.db-journal"));
        const QString folder = work.filePath("backup");
        // Builds a backup from the tree, then goes through the usual cache, merge and write-back.
        backupgen::run({ "write", folder, "--tree", tree });
        QVERIFY(QFileInfo::exists(folder + "/Manifest.plist"));
        auto backup = std::make_unique<BackupManifest>(folder);
        backup->readManifestInfo();
        backup->parseInfo();
        const QDir cache = freshFolder();
        QCOMPARE(cacheBackup(*backup, cache), 1);
        Chosen chosen(freshFolder().path());
        const Run run = merge(cache, chosen.list);
        QVERIFY2(run.result == 1, qPrintable(run.boxes.value(0).text));
        QCOMPARE(run.accepted, 1);
        QCOMPARE(writeBack(*backup, run.items), 1);

        const QString restored = work.filePath("restored");
        // Extracts the backup and judges the database as the device opens it, with the journal
        // beside it rolled back.
        backupgen::run({ "extract", folder, restored });
        const QJsonObject read = judge(restored + "/HomeDomain/Library/SMS/sms.db", {}, true);
        QCOMPARE(read["integrity"].toString(), QStringLiteral("ok"));
        QStringList guids;
        for (const QJsonValue &m : read["messages"].toArray())
            guids << m.toArray().at(1).toString();
        QStringList expected;
        // The seven device messages have guids ending in the zero-padded row id, so row 1 gives
        // "5A1E0003-0000-4000-8000-000000000001"; the chosen M-1 follows them.
        for (int rowid = 1; rowid <= 7; ++rowid)
            expected << QStringLiteral("5A1E0003-0000-4000-8000-%1").arg(rowid, 12, 10, QLatin1Char('0'));
        expected << "M-1";
        QCOMPARE(guids, expected);
    }

    void attachmentPaths_data()
    {
        // Expected backup paths: the "~/" and "/var/mobile/" prefixes are removed, and a path is
        // taken from its "Library/" onward, as "/tmp/Library/..." shows. Only paths under
        // Library/SMS/Attachments qualify; "..", "." or empty parts and other folders give an
        // empty string. A precomposed é is written in decomposed form, e followed by a combining
        // acute.
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("placed");
        QTest::newRow("home") << "~/Library/SMS/Attachments/ab/x.jpg"
                              << "Library/SMS/Attachments/ab/x.jpg";
        QTest::newRow("absolute home") << "/var/mobile/Library/SMS/Attachments/ab/x.jpg"
                                       << "Library/SMS/Attachments/ab/x.jpg";
        QTest::newRow("decomposed") << QString::fromUtf8("~/Library/SMS/Attachments/ab/caf\xc3\xa9.jpg")
                                    << QString::fromUtf8("Library/SMS/Attachments/ab/cafe\xcc\x81.jpg");
        QTest::newRow("parent") << "~/Library/SMS/Attachments/../../Preferences/x.plist" << QString();
        QTest::newRow("dot") << "~/Library/SMS/Attachments/./x.jpg" << QString();
        QTest::newRow("empty part") << "~/Library/SMS/Attachments//x.jpg" << QString();
        QTest::newRow("other folder") << "~/Library/Preferences/x.plist" << QString();
        QTest::newRow("no library") << "/etc/passwd" << QString();
        QTest::newRow("later library") << "/tmp/Library/SMS/Attachments/x.jpg"
                                       << "Library/SMS/Attachments/x.jpg";
    }

    void attachmentPaths()
    {
        QFETCH(QString, filename);
        QFETCH(QString, placed);
        // attachmentBackupPath is static, so it is checked without a database or a worker.
        QCOMPARE(IOS6RestoreMessagesThread::attachmentBackupPath(filename), placed);
    }

    void order_data()
    {
        // Row ids within the window order by row id and otherwise the date decides; a marked row
        // always goes by date. On an equal row id or an equal date the existing device row goes
        // first, and two rows of the same kind on the same date are equal both ways. Rows 5 and 6
        // at dates 200 and 100 keep row order, while dates 300 and 100 put row 6 first.
        QTest::addColumn<qint64>("rowidA");
        QTest::addColumn<int>("dateA");
        QTest::addColumn<bool>("existingA");
        QTest::addColumn<bool>("markedA");
        QTest::addColumn<qint64>("rowidB");
        QTest::addColumn<int>("dateB");
        QTest::addColumn<bool>("existingB");
        QTest::addColumn<bool>("aFirst");
        QTest::addColumn<bool>("bFirst");
        QTest::newRow("row ids in window")
            << qint64(5) << 200 << false << false << qint64(6) << 100 << true << true << false;
        QTest::newRow("dates apart") << qint64(5) << 300 << false << false << qint64(6) << 100 << true
                                     << false << true;
        QTest::newRow("marked goes by date")
            << qint64(5) << 200 << false << true << qint64(6) << 100 << true << false << true;
        QTest::newRow("same row id, existing first")
            << qint64(5) << 100 << false << false << qint64(5) << 100 << true << false << true;
        QTest::newRow("same date, existing first")
            << qint64(500) << 100 << false << false << qint64(1) << 100 << true << false << true;
        QTest::newRow("same kind tie")
            << qint64(500) << 100 << true << false << qint64(1) << 100 << true << false << false;
    }

    void order()
    {
        QFETCH(qint64, rowidA);
        QFETCH(int, dateA);
        QFETCH(bool, existingA);
        QFETCH(bool, markedA);
        QFETCH(qint64, rowidB);
        QFETCH(int, dateB);
        QFETCH(bool, existingB);
        QFETCH(bool, aFirst);
        QFETCH(bool, bFirst);
        // The fields are row id, date, a null pointer, existing and marked; only a can be marked.
        _MsgInsertData a { rowidA, dateA, nullptr, existingA, markedA };
        _MsgInsertData b { rowidB, dateB, nullptr, existingB, false };
        QCOMPARE(compareInsertDataLess(a, b), aFirst);
        QCOMPARE(compareInsertDataLess(b, a), bFirst);
    }
};

QTEST_MAIN(TestRestoreMessages)
#include "tst_restoremessages.moc"
