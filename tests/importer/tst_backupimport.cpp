// Importing a generated backup (messages, contacts, calendars, both call databases, notes and
// bookmarks, as a device keeps them) into a local database: the message cache worker and then
// the import worker, as the import commands run them.

#include "backup/BackupManifest.h"
#include "backup/ITunesCacheSMSThread.h"
#include "backup/MBDBParser.h"
#include "calls/CallsArea.h"
#include "common/BackupGenerator.h"
#include "common/LockHolder.h"
#include "common/RecordingForm.h"
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "contacts/ContactCombineRule.h"
#include "contacts/ContactsArea.h"
#include "contacts/LocalContactsDb.h"
#include "contacts/formats/VCardExport.h"
#include "foundation/DataFolders.h"
#include "importer/ImportItunesBackupThread.h"
#include "messages/MessagesArea.h"
#include "organizer/OrganizerArea.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/SingleInstance.h"
#include "shell/Startup.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <algorithm>
#include <memory>

using namespace testsupport;

namespace {

const QString kPassword = QStringLiteral("import-pw");
const QString kDevice = QStringLiteral("/tests/simdevice/devices/iphone4s-ios6/backup");
const QString kStoreFrom
    = QStringLiteral("/tests/simdevice/devices/ipad-ios12/backup/HomeDomain/Library/CallHistoryDB");

// What the device databases of the fixture hold, as the archives count them: the newer call
// database wins over the older one when a backup has both, and a birthday is no calendar event.
struct Counts {
    qint64 messages, contacts, calendars, calls, notes, bookmarks;

    QList<qint64> all() const { return { messages, contacts, calendars, calls, notes, bookmarks }; }
};
const Counts kFull { 7, 2, 2, 3, 1, 2 };

using testsupport::copyTree;

QString writeBackup(const QString &tree, const QString &out, const QString &password, bool mbdb)
{
    QStringList args { QStringLiteral("write"), out, QStringLiteral("--tree"), tree,
        QStringLiteral("--iterations"), QStringLiteral("3"), QStringLiteral("--dp-iterations"),
        QStringLiteral("5") };
    args << backupgen::passwordArgs(password);
    if (mbdb)
        args << QStringLiteral("--ios-version") << QStringLiteral("9.3");
    backupgen::run(args);
    return QFileInfo::exists(out + QStringLiteral("/Manifest.plist")) ? out : QString();
}

std::unique_ptr<BackupManifest> openBackup(const QString &folder, const QString &password)
{
    auto backup = std::make_unique<BackupManifest>(folder);
    backup->readManifestInfo();
    if (!password.isEmpty() && !backup->setPasscodeNoUIThrow(password))
        return nullptr;
    backup->parseInfo();
    return backup;
}

// The archives as Python's sqlite3 reads them: each passes SQLite's integrity check, and the rows
// counted are those the pages show. -1 for an archive that fails the check.
QList<qint64> countsByPython(const QDir &folder)
{
    static const char script[] = R"(
import sqlite3, sys, os
queries = [("file-relay/var/mobile/Library/SMS/sms.db", "select count(*) from message"),
           ("contacts.db", "select count(*) from contact"),
           ("calendars.db", "select count(*) from events"),
           ("calls.db", "select count(*) from call"),
           ("notes.db", "select count(*) from notes"),
           ("bookmarks.db", "select count(*) from bookmarks where type=0")]
out = []
for name, query in queries:
    path = os.path.join(sys.argv[1], name)
    if not os.path.exists(path):
        out.append("0")
        continue
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    ok = db.execute("pragma integrity_check").fetchone()[0] == "ok"
    out.append(str(db.execute(query).fetchone()[0]) if ok else "-1")
print(",".join(out))
)";
    QProcess python;
    python.start(
        testsupport::python(), { QStringLiteral("-c"), QString::fromLatin1(script), folder.absolutePath() });
    QList<qint64> counts;
    if (!python.waitForFinished(kPatienceMs) || python.exitCode() != 0)
        return counts;
    for (const QByteArray &n : python.readAllStandardOutput().trimmed().split(','))
        counts << n.toLongLong();
    return counts;
}

struct Run {
    int result = -1;
    bool canceled = false;
    QStringList errors;
    QList<RecordingForm::Update> updates;
};

// successBox: the run is to end with the box that tells of its success.
Run runJob(QThread &worker, RecordingForm &form, bool successBox = false)
{
    MessageBoxSeam::clear();
    if (successBox)
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    worker.start();
    Run run;
    run.result = form.exec();
    form.waitForThread(worker, false);
    QCoreApplication::processEvents();
    run.canceled = form.canceled;
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown()) {
        if (box.icon == QMessageBox::Critical)
            run.errors << box.text;
    }
    run.updates = form.updates;
    return run;
}

// The two steps of an import command; the import's run, or the cache step's when it failed.
Run importSteps(BackupManifest &backup, const QDir &target,
    std::function<void(ImportItunesBackupThread &, RecordingForm &)> prepare = {}, bool succeeds = true)
{
    {
        RecordingForm form;
        ITunesCacheSMSThread cache(backup, form);
        const Run run = runJob(cache, form);
        if (run.result != 1 || run.canceled)
            return run;
    }
    RecordingForm form;
    ImportItunesBackupThread worker(&backup, target, form);
    if (prepare)
        prepare(worker, form);
    return runJob(worker, form, succeeds);
}

void registerAreas(AppRegistry &registry)
{
    registerMessagesArea(registry);
    registerContactsArea(registry);
    registerOrganizerArea(registry);
    registerCallsArea(registry);
}

// A copy of the application started by twoCopiesAtOnce (arguments: backup folder, target folder):
// it starts as the application does, imports the backup with the two steps of the import command,
// and prints what came of it, one line each: "handed over" when another copy runs, then the box it
// showed, if any; "asked to show" when a later start asked it to come forward; "imported", the
// result, the error boxes and the counts of the target's archives.
int importCopy(int argc, char *argv[])
{
    QApplication app(argc, argv);
    tr_initResources();
    QTranslator translator;
    if (!translator.load(QStringLiteral(":/en.qm")))
        return 2;
    QApplication::installTranslator(&translator);
    MessageBoxSeam::enable();
    const auto say = [](const QString &line) {
        const QByteArray text = line.toUtf8() + '\n';
        fwrite(text.constData(), 1, size_t(text.size()), stdout);
        fflush(stdout);
    };
    SingleInstance instance(g_dataSaveDir());
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    if (!startAsOnlyCopy(instance)) {
        say(QStringLiteral("handed over"));
        for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
            say(QStringLiteral("box: ") + box.text);
        return 0;
    }
    MessageBoxSeam::clear();
    QObject::connect(
        &instance, &SingleInstance::showRequested, [&] { say(QStringLiteral("asked to show")); });
    AppRegistry registry;
    registerAreas(registry);
    auto backup = openBackup(QString::fromLocal8Bit(argv[2]), QString());
    if (!backup)
        return 3;
    const QDir target(QString::fromLocal8Bit(argv[3]));
    const Run run = importSteps(*backup, target);
    const _LocalDbStat stat = registry.count(target);
    say(QStringLiteral("imported %1 errors=[%2] counts=%3,%4,%5,%6,%7,%8")
            .arg(run.result)
            .arg(run.errors.join(QLatin1Char('|')))
            .arg(stat.messages)
            .arg(stat.contacts)
            .arg(stat.calendars)
            .arg(stat.calls)
            .arg(stat.notes)
            .arg(stat.bookmarks));
    // A start that came while this copy imported is answered before the copy ends.
    QCoreApplication::processEvents();
    return 0;
}

} // namespace

class TestBackupImport : public QObject {
    Q_OBJECT

    TemporaryHome home;
    QTemporaryDir tmp;
    QTranslator translator;
    AppRegistry registry;
    QString tree;
    int folders = 0;

    QString newFolder(const QString &name) { return tmp.filePath(name + QString::number(++folders)); }

    Counts counts(const QDir &folder) const
    {
        const _LocalDbStat stat = registry.count(folder);
        return { stat.messages, stat.contacts, stat.calendars, stat.calls, stat.notes, stat.bookmarks };
    }

    Run import(BackupManifest &backup, const QDir &target,
        std::function<void(ImportItunesBackupThread &, RecordingForm &)> prepare = {}, bool succeeds = true)
    {
        return importSteps(backup, target, prepare, succeeds);
    }

    // A plain backup of the fixture, imported once into a new local database folder; null when
    // any step failed.
    std::unique_ptr<BackupManifest> importedOnce(const QDir &target)
    {
        const QString folder = writeBackup(tree, newFolder(QStringLiteral("bk")), QString(), false);
        auto backup = folder.isEmpty() ? nullptr : openBackup(folder, QString());
        if (!backup || !QDir().mkpath(target.absolutePath()) || !import(*backup, target).errors.isEmpty())
            return nullptr;
        return backup;
    }

    QDir cacheOf(const BackupManifest &backup) const
    {
        return QDir(g_dataSaveDir().absoluteFilePath(QStringLiteral("itunes_cache/") + backup.dirPathMd5()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid() && tmp.isValid());
        tr_initResources();
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QApplication::installTranslator(&translator);
        MessageBoxSeam::enable();
        registerAreas(registry);

        // A device of the older layout given also the newer call database: seven listed files.
        tree = tmp.filePath(QStringLiteral("tree"));
        QVERIFY(copyTree(sourceDir() + kDevice, tree));
        QVERIFY(
            copyTree(sourceDir() + kStoreFrom, tree + QStringLiteral("/HomeDomain/Library/CallHistoryDB")));
    }

    void importTwice_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("mbdb");
        QTest::newRow("plain") << QString() << false;
        QTest::newRow("encrypted") << kPassword << false;
        QTest::newRow("plain, older manifest") << QString() << true;
        QTest::newRow("encrypted, older manifest") << kPassword << true;
    }

    // Every archive receives what the backup holds, a second import adds nothing, the chosen backup
    // is left as it was and no decrypted copy outlives the run.
    void importTwice()
    {
        QFETCH(QString, password);
        QFETCH(bool, mbdb);
        const QString folder = writeBackup(tree, newFolder(QStringLiteral("bk")), password, mbdb);
        QVERIFY(!folder.isEmpty());
        const QByteArray before = backupgen::folderHash(folder);
        auto backup = openBackup(folder, password);
        QVERIFY(backup);
        const QDir target(newFolder(QStringLiteral("db")));
        QVERIFY(QDir().mkpath(target.absolutePath()));

        for (int round = 0; round < 2; ++round) {
            const Run run = import(*backup, target);
            QCOMPARE(run.errors, QStringList());
            QCOMPARE(run.result, 1);
            const Counts got = counts(target);
            QCOMPARE(got.messages, kFull.messages);
            QCOMPARE(got.contacts, kFull.contacts);
            QCOMPARE(got.calendars, kFull.calendars);
            QCOMPARE(got.calls, kFull.calls);
            QCOMPARE(got.notes, kFull.notes);
            QCOMPARE(got.bookmarks, kFull.bookmarks);
            QCOMPARE(countsByPython(target),
                (QList<qint64> { kFull.messages, kFull.contacts, kFull.calendars, kFull.calls, kFull.notes,
                    kFull.bookmarks }));
            QVERIFY(!cacheOf(*backup).exists());

            QList<int> filePercents;
            for (const RecordingForm::Update &u : run.updates) {
                if (u.detail.startsWith(QLatin1String("Files: ")))
                    filePercents << u.percent;
            }
            QCOMPARE(filePercents, (QList<int> { 14, 28, 42, 57, 71, 85, 100 }));
        }
        QCOMPARE(backupgen::folderHash(folder), before);
    }

    void cancelInSection_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<int>("kept"); // sections before the one cancelled
        QTest::newRow("files") << "Loading iTunes Backup..." << 0;
        QTest::newRow("messages") << "Importing Messages now.Please wait..." << 0;
        QTest::newRow("contacts") << "Importing Contacts now.Please wait..." << 1;
        QTest::newRow("calendars") << "Importing Calendars now.Please wait..." << 2;
        QTest::newRow("calls") << "Importing Call history now.Please wait..." << 3;
        QTest::newRow("notes") << "Importing Notes now.Please wait..." << 4;
        QTest::newRow("bookmarks") << "Importing Bookmarks now.Please wait..." << 5;
    }

    // A cancel drops the section under way (its items written so far included) and what follows;
    // the sections before keep theirs, no report follows the cancel and the cache folder goes.
    void cancelInSection()
    {
        QFETCH(QString, section);
        QFETCH(int, kept);
        const QString folder = writeBackup(tree, newFolder(QStringLiteral("bk")), kPassword, false);
        QVERIFY(!folder.isEmpty());
        auto backup = openBackup(folder, kPassword);
        QVERIFY(backup);
        const QDir target(newFolder(QStringLiteral("db")));
        QVERIFY(QDir().mkpath(target.absolutePath()));

        // No success box is answered: the one answer queued is the Yes that confirms the cancel.
        const Run run = import(
            *backup, target,
            [section](ImportItunesBackupThread &worker, RecordingForm &form) {
                auto current = std::make_shared<QString>();
                worker.sectionStarted = [current](const QString &status) { *current = status; };
                // The user cancels as the section's last item is reported, when every item before it
                // has been written: the worker waits here until the confirmed cancel has set the flag,
                // so that its next check sees it. The wait is bounded so that a cancel that never
                // lands fails the case instead of hanging.
                worker.itemReported = [&form, current, section](int number, int count) {
                    if (*current != section || number != count)
                        return;
                    QMetaObject::invokeMethod(
                        &form, [&form] { form.cancelNow(); }, Qt::QueuedConnection);
                    QDeadlineTimer deadline(20000);
                    while (!form.canceled && !deadline.hasExpired())
                        QThread::msleep(5);
                };
            },
            false);
        QVERIFY(run.canceled);
        QCOMPARE(run.result, 0);
        // No later section began after the cancel.
        QString lastSection;
        for (const RecordingForm::Update &u : run.updates) {
            if (!u.status.isEmpty())
                lastSection = u.status;
        }
        QCOMPARE(lastSection, section);
        QCOMPARE(run.errors, QStringList());
        QVERIFY(!cacheOf(*backup).exists());
        const Counts got = counts(target);
        const QList<qint64> expected = kFull.all();
        const QList<qint64> have = got.all();
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(have[i], i < kept ? expected[i] : 0);
    }

    // A device keeps its newest records in each database's "-wal" until it folds the log in; the
    // backup holds that log as a file of its own. One record more than the fixture holds, kept only
    // there, must reach the archive of its category; when the device holds no dates for it (NULL),
    // neither does the archive. Records without dates are told apart by their other fields, from
    // each other and from one at 1970-01-01 00:00 UTC, which the archive keeps as such; two that
    // only their rows tell apart are two records all the same; importing them again adds nothing.
    void walOnlyRows_data()
    {
        QTest::addColumn<QString>("category"); // of the generator
        QTest::addColumn<bool>("olderCallDb"); // the newer call database left out
        QTest::addColumn<QString>("dates"); // of the record more: "dated", "undated", "siblings" or "twins"
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("address book")
            << "addressbook" << false << "dated" << QList<qint64> { 7, 3, 2, 3, 1, 2 };
        QTest::newRow("calendar") << "calendar" << false << "dated" << QList<qint64> { 7, 2, 3, 3, 1, 2 };
        QTest::newRow("calendar, undated")
            << "calendar" << false << "undated" << QList<qint64> { 7, 2, 3, 3, 1, 2 };
        QTest::newRow("calendar, undated with siblings")
            << "calendar" << false << "siblings" << QList<qint64> { 7, 2, 5, 3, 1, 2 };
        QTest::newRow("call store") << "callstore" << false << "dated" << QList<qint64> { 7, 2, 2, 4, 1, 2 };
        QTest::newRow("call store, undated")
            << "callstore" << false << "undated" << QList<qint64> { 7, 2, 2, 4, 1, 2 };
        QTest::newRow("call store, undated with siblings")
            << "callstore" << false << "siblings" << QList<qint64> { 7, 2, 2, 6, 1, 2 };
        QTest::newRow("call store, undated twins")
            << "callstore" << false << "twins" << QList<qint64> { 7, 2, 2, 5, 1, 2 };
        QTest::newRow("older call database")
            << "calls" << true << "dated" << QList<qint64> { 7, 2, 2, 5, 1, 2 };
        QTest::newRow("older call database, undated")
            << "calls" << true << "undated" << QList<qint64> { 7, 2, 2, 5, 1, 2 };
        QTest::newRow("older call database, undated with siblings")
            << "calls" << true << "siblings" << QList<qint64> { 7, 2, 2, 7, 1, 2 };
        QTest::newRow("older call database, undated twins")
            << "calls" << true << "twins" << QList<qint64> { 7, 2, 2, 6, 1, 2 };
        QTest::newRow("notes") << "notes" << false << "dated" << QList<qint64> { 7, 2, 2, 3, 2, 2 };
        QTest::newRow("notes, undated")
            << "notes" << false << "undated" << QList<qint64> { 7, 2, 2, 3, 2, 2 };
        QTest::newRow("bookmarks") << "bookmarks" << false << "dated" << QList<qint64> { 7, 2, 2, 3, 1, 3 };
        QTest::newRow("messages") << "messages" << false << "dated" << QList<qint64> { 8, 2, 2, 3, 1, 2 };
    }

    void walOnlyRows()
    {
        QFETCH(QString, category);
        QFETCH(bool, olderCallDb);
        QFETCH(QString, dates);
        QFETCH(QList<qint64>, expected);
        const QString variant = newFolder(QStringLiteral("tree"));
        QVERIFY(copyTree(tree, variant));
        if (olderCallDb)
            QVERIFY(QDir(variant + QStringLiteral("/HomeDomain/Library/CallHistoryDB")).removeRecursively());
        QStringList generatorArgs { sourceDir() + QStringLiteral("/tests/backupgen/devicedbs.py"),
            QStringLiteral("walfixture"), variant, category };
        if (dates != QLatin1String("dated"))
            generatorArgs << QStringLiteral("--undated");
        if (dates == QLatin1String("siblings") || dates == QLatin1String("twins"))
            generatorArgs << "--" + dates;
        QProcess generator;
        generator.start(testsupport::python(), generatorArgs);
        QVERIFY(generator.waitForFinished(kPatienceMs));
        QCOMPARE(generator.exitCode(), 0);
        const QString written = QString::fromUtf8(generator.readAllStandardOutput()).trimmed();
        QVERIFY(QFileInfo(written + QStringLiteral("-wal")).size() > 0);

        const QString folder = writeBackup(variant, newFolder(QStringLiteral("bk")), kPassword, false);
        QVERIFY(!folder.isEmpty());
        auto backup = openBackup(folder, kPassword);
        QVERIFY(backup);
        const QDir target(newFolder(QStringLiteral("db")));
        QVERIFY(QDir().mkpath(target.absolutePath()));
        const bool several = dates == QLatin1String("siblings") || dates == QLatin1String("twins");
        for (int round = 0; round < (several ? 2 : 1); ++round) {
            const Run run = import(*backup, target);
            QCOMPARE(run.errors, QStringList());
            QCOMPARE(run.result, 1);
            const Counts got = counts(target);
            QCOMPARE(got.all(), expected);
        }
        QCOMPARE(countsByPython(target), expected);
        QVERIFY(!cacheOf(*backup).exists());

        // Records without any date in the archive of a category that has dates: only the records
        // the device keeps without them; a record at 1970 keeps its date.
        const QHash<QString, QPair<QString, QString>> undatedRows {
            { "calendar", { "calendars.db", "events where start_date is null and end_date is null" } },
            { "callstore", { "calls.db", "call where date is null" } },
            { "calls", { "calls.db", "call where date is null" } },
            { "notes", { "notes.db", "notes where create_date is null and modified_date is null" } }
        };
        const QHash<QString, QPair<QString, QString>> epochRows {
            { "calendar", { "calendars.db", "events where start_date=0 and end_date=3600" } },
            { "callstore", { "calls.db", "call where date=0" } },
            { "calls", { "calls.db", "call where date=0" } },
        };
        const int undated = several ? 2 : dates == QLatin1String("undated") ? 1 : 0;
        if (undatedRows.contains(category)) {
            const auto where = undatedRows.value(category);
            QCOMPARE(sqliteShell(target.filePath(where.first), "select count(*) from " + where.second),
                QString::number(undated));
        }
        if (epochRows.contains(category)) {
            const auto where = epochRows.value(category);
            QCOMPARE(sqliteShell(target.filePath(where.first), "select count(*) from " + where.second),
                QString::number(dates == QLatin1String("siblings") ? 1 : 0));
        }
    }

    void interruptedCache_data()
    {
        QTest::addColumn<QString>("later"); // the generation of the later backup
        QTest::addColumn<bool>("unstore"); // the later backup lists its databases without their files
        QTest::addColumn<QList<qint64>>("expected"); // messages, contacts, calls
        const QList<qint64> newer { kFull.messages, 2, 4 };
        const QList<qint64> none { 0, 0, 0 };
        QTest::newRow("newer database without a log") << "newer" << false << newer;
        QTest::newRow("newer database, log of the earlier log's second") << "newer-log" << false << newer;
        // A database the backup lacks leaves nothing of the earlier backup to import.
        QTest::newRow("database not listed") << "missing" << false << none;
        QTest::newRow("database listed, its backed-up file missing") << "newer" << true << none;
        QTest::newRow("only its log listed") << "log-only" << false << none;
        // The rows of a transaction the device had not finished are rolled back, not imported.
        QTest::newRow("hot journal") << "newer-journal" << false << newer;
    }

    // An import whose run ended after its copies were made (a kill, a crash) leaves the cache with
    // the earlier databases and their logs; the next backup into the same folder brings newer ones,
    // or none. What the later backup holds is imported, not the earlier rows the old copies would
    // bring back.
    void interruptedCache()
    {
        QFETCH(QString, later);
        QFETCH(bool, unstore);
        QFETCH(QList<qint64>, expected);
        const QString variant = newFolder(QStringLiteral("tree"));
        QVERIFY(copyTree(tree, variant));
        // The generations write the first generation's call database: the reader takes it alone.
        QVERIFY(QDir(variant + QStringLiteral("/HomeDomain/Library/CallHistoryDB")).removeRecursively());
        const auto generation = [&variant](const QString &name) {
            QProcess generator;
            generator.start(testsupport::python(),
                { sourceDir() + QStringLiteral("/tests/backupgen/devicedbs.py"), QStringLiteral("generation"),
                    variant, name });
            return generator.waitForFinished(kPatienceMs) && generator.exitCode() == 0;
        };
        QVERIFY(generation(QStringLiteral("older")));
        const QString folder = writeBackup(variant, newFolder(QStringLiteral("bk")), QString(), false);
        QVERIFY(!folder.isEmpty());
        {
            // The earlier run is killed once its copies are made: the cache stays as it was then.
            auto backup = openBackup(folder, QString());
            const QDir cache = cacheOf(*backup);
            const QString left = newFolder(QStringLiteral("left"));
            const QDir earlierTarget(newFolder(QStringLiteral("db")));
            QVERIFY(QDir().mkpath(earlierTarget.absolutePath()));
            bool kept = false;
            const Run run
                = import(*backup, earlierTarget, [&](ImportItunesBackupThread &worker, RecordingForm &) {
                      worker.sectionStarted = [&](const QString &status) {
                          if (!kept && status != QLatin1String("Loading iTunes Backup..."))
                              kept = copyTree(cache.absolutePath(), left);
                      };
                  });
            QCOMPARE(run.result, 1);
            QVERIFY(kept);
            QVERIFY(copyTree(left, cache.absolutePath()));
        }

        QVERIFY(generation(later));
        QVERIFY(QDir(folder).removeRecursively());
        QCOMPARE(writeBackup(variant, folder, QString(), false), folder);
        if (unstore)
            QVERIFY(backupgen::unstoreGenerationDbs(folder) > 0);
        auto backup = openBackup(folder, QString());
        const QDir target(newFolder(QStringLiteral("db")));
        QVERIFY(QDir().mkpath(target.absolutePath()));
        const Run run = import(*backup, target);
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(run.result, 1);
        const Counts got = counts(target);
        QCOMPARE((QList<qint64> { got.messages, got.contacts, got.calls }), expected);
        QCOMPARE(countsByPython(target).value(0), expected.value(0));
        QVERIFY(!cacheOf(*backup).exists());
    }

    // A large message database takes a while to read before its first message is written: the
    // reading moves the bar from the section's start on, row by row, and a cancel stops it.
    void progressWhileReading_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("read to the end") << false;
        QTest::newRow("cancelled while reading") << true;
    }

    void progressWhileReading()
    {
        QFETCH(bool, cancel);
        const int count = 20000;
        const QString variant = newFolder(QStringLiteral("tree"));
        QVERIFY(copyTree(tree, variant));
        const QString sms = variant + QStringLiteral("/HomeDomain/Library/SMS/sms.db");
        QVERIFY(QFile::remove(sms));
        QProcess generator;
        generator.start(testsupport::python(),
            { sourceDir() + QStringLiteral("/tests/msggen/msggen.py"), QStringLiteral("large"), sms,
                QStringLiteral("ios6"), QStringLiteral("--count"), QString::number(count) });
        QVERIFY(generator.waitForFinished(kPatienceMs));
        QCOMPARE(generator.exitCode(), 0);
        const QString folder = writeBackup(variant, newFolder(QStringLiteral("bk")), QString(), false);
        QVERIFY(!folder.isEmpty());
        auto backup = openBackup(folder, QString());
        QVERIFY(backup);
        const QDir target(newFolder(QStringLiteral("db")));
        QVERIFY(QDir().mkpath(target.absolutePath()));

        const QString reading = QStringLiteral("Importing Messages now.Please wait...");
        const Run run = import(
            *backup, target,
            [cancel](ImportItunesBackupThread &worker, RecordingForm &form) {
                if (!cancel)
                    return;
                // The user cancels once the reading has come half way; the worker waits there until
                // the cancel has landed (bounded, so that a cancel that never lands fails the case).
                worker.rowsRead = [&form](int read, int total) {
                    if (read * 2 < total || form.canceled)
                        return;
                    QMetaObject::invokeMethod(
                        &form, [&form] { form.cancelNow(); }, Qt::QueuedConnection);
                    QDeadlineTimer deadline(20000);
                    while (!form.canceled && !deadline.hasExpired())
                        QThread::msleep(5);
                };
            },
            !cancel);
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(run.result, cancel ? 0 : 1);

        // The reports between the section's start and its first written message.
        const int start = [&] {
            for (int i = 0; i < run.updates.size(); ++i) {
                if (run.updates[i].status == reading)
                    return i;
            }
            return -1;
        }();
        QVERIFY(start >= 0);
        QList<int> percents;
        QStringList details;
        for (int i = start + 1; i < run.updates.size(); ++i) {
            if (run.updates[i].detail.startsWith(QLatin1String("Messages: "))
                || !run.updates[i].status.isEmpty())
                break;
            percents << run.updates[i].percent;
            details << run.updates[i].detail;
        }
        QVERIFY2(percents.size() >= 10, qPrintable(details.join(QLatin1Char('|'))));
        QVERIFY(std::is_sorted(percents.cbegin(), percents.cend()));
        QVERIFY(percents.first() < 10);
        QVERIFY(details.first().startsWith(QLatin1String("Reading messages: ")));
        QVERIFY(details.last().endsWith(QStringLiteral("/%1").arg(count)));
        if (cancel) {
            QVERIFY(percents.last() < 100);
            QCOMPARE(counts(target).messages, 0);
            QVERIFY(!cacheOf(*backup).exists());
        } else {
            QVERIFY(percents.last() >= 99);
            QCOMPARE(counts(target).messages, qint64(count));
            // The writing is reported once per percent, up to the last message.
            QStringList written;
            for (const RecordingForm::Update &u : run.updates) {
                if (u.detail.startsWith(QLatin1String("Messages: ")))
                    written << u.detail;
            }
            QCOMPARE(written.size(), 101);
            QCOMPARE(written.first(), QStringLiteral("Messages: 1/%1").arg(count));
            QCOMPARE(written.at(1), QStringLiteral("Messages: 200/%1").arg(count));
            QCOMPARE(written.last(), QStringLiteral("Messages: %1/%1").arg(count));
        }
    }

    // Without the message database in the cache, or without any listed file, the worker imports what
    // there is and skips the rest without a word.
    void missingFiles_data()
    {
        QTest::addColumn<QStringList>("drop"); // folders of the tree left out
        QTest::addColumn<QString>("contentGone"); // a database listed in the manifest, absent from the folder
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("no bookmarks")
            << QStringList { "HomeDomain/Library/Safari" } << QString() << QList<qint64> { 7, 2, 2, 3, 1, 0 };
        QTest::newRow("only the newer call database")
            << QStringList { "WirelessDomain" } << QString() << QList<qint64> { 7, 2, 2, 3, 1, 2 };
        QTest::newRow("messages only") << QStringList { "WirelessDomain", "HomeDomain/Library/Safari",
            "HomeDomain/Library/Notes", "HomeDomain/Library/Calendar", "HomeDomain/Library/CallHistoryDB",
            "HomeDomain/Library/AddressBook" }
                                       << QString() << QList<qint64> { 7, 0, 0, 0, 0, 0 };
        QTest::newRow("notes listed but not backed up")
            << QStringList() << "notes" << QList<qint64> { 7, 2, 2, 3, 0, 2 };
        // The call database read is the one the backup holds, as the call page reads it.
        QTest::newRow("older call database listed but not backed up")
            << QStringList() << "older calls" << QList<qint64> { 7, 2, 2, 3, 1, 2 };
        QTest::newRow("newer call database listed but not backed up")
            << QStringList() << "newer calls" << QList<qint64> { 7, 2, 2, 4, 1, 2 };
    }

    void missingFiles()
    {
        QFETCH(QStringList, drop);
        QFETCH(QString, contentGone);
        QFETCH(QList<qint64>, expected);
        const QString variant = newFolder(QStringLiteral("tree"));
        QVERIFY(copyTree(tree, variant));
        for (const QString &path : drop)
            QVERIFY(QDir(variant + QLatin1Char('/') + path).removeRecursively());
        const QString folder = writeBackup(variant, newFolder(QStringLiteral("bk")), QString(), false);
        QVERIFY(!folder.isEmpty());
        auto backup = openBackup(folder, QString());
        QVERIFY(backup);
        if (!contentGone.isEmpty()) {
            const BackupManifest::_FileNode *gone = contentGone == QLatin1String("notes") ? backup->notesNode
                : contentGone == QLatin1String("older calls") ? backup->callHistoryDbNode
                                                              : backup->callHistoryStoreNode;
            QVERIFY(gone);
            QVERIFY(
                QFile::remove(MBDBParser::getBKFilePath(QDir(folder), gone->item.backupFileName(), false)));
        }
        const QDir target(newFolder(QStringLiteral("db")));
        QVERIFY(QDir().mkpath(target.absolutePath()));
        const Run run = import(*backup, target);
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(run.result, 1);
        const Counts got = counts(target);
        QCOMPARE(got.all(), expected);
        QVERIFY(!cacheOf(*backup).exists());
    }

    // The backup of a phone that keeps no identifiers of its calls, then one of a phone that keeps
    // the same calls under identifiers of their own, imported into one database: the calls it holds
    // take those identifiers, and none is doubled.
    void callIdentifiersOfALaterBackup()
    {
        const QString older = newFolder(QStringLiteral("tree"));
        QVERIFY(copyTree(tree, older));
        QVERIFY(QDir(older + QStringLiteral("/HomeDomain/Library/CallHistoryDB")).removeRecursively());
        const QDir target(newFolder(QStringLiteral("db")));
        QVERIFY(QDir().mkpath(target.absolutePath()));
        for (const QString &variant : { older, tree }) {
            const QString folder = writeBackup(variant, newFolder(QStringLiteral("bk")), QString(), false);
            QVERIFY(!folder.isEmpty());
            auto backup = openBackup(folder, QString());
            QVERIFY(backup);
            QCOMPARE(import(*backup, target).errors, QStringList());
        }
        QCOMPARE(counts(target).calls, qint64(4));
        QCOMPARE(sqliteShell(target.filePath(QStringLiteral("calls.db")),
                     "select group_concat(address || '=' || unique_id, ' ') from (select * from call "
                     "where unique_id<>'' order by address)"),
            QStringLiteral("+15550100999=5C1D0E2A-0000-4000-8000-000000000003 "
                           "07400123456=5C1D0E2A-0000-4000-8000-000000000001 "
                           "5550100200=5C1D0E2A-0000-4000-8000-000000000002"));
    }

    // A number or e-mail address the device keeps without a label (none set, or a label id whose
    // row is gone) reaches the archive with the "other" label, and a vCard made from it.
    void unlabelledValues()
    {
        const QString variant = newFolder(QStringLiteral("tree"));
        QVERIFY(copyTree(tree, variant));
        const QString persons = tmp.filePath(QStringLiteral("unlabelled.json"));
        writeFile(persons, R"({"persons": [{"first": "Nia", "last": "Hale", "multi": [
            {"property": 3, "value": "+44 7400 555001", "label": "_$!<Mobile>!$_"},
            {"property": 3, "value": "+44 7400 555002", "label": null},
            {"property": 4, "value": "nia@example.org", "label_id": 999}]}]})");
        QVERIFY(!backupgen::run(
            { QStringLiteral("addressbook"), variant + QStringLiteral("/HomeDomain/Library/AddressBook"),
                QStringLiteral("--json"), persons })
                     .isEmpty());
        const QString folder = writeBackup(variant, newFolder(QStringLiteral("bk")), QString(), false);
        QVERIFY(!folder.isEmpty());
        auto backup = openBackup(folder, QString());
        QVERIFY(backup);
        const QDir target(newFolder(QStringLiteral("db")));
        QVERIFY(QDir().mkpath(target.absolutePath()));
        const Run run = import(*backup, target);
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(run.result, 1);

        LocalContactsDb archive(target.absoluteFilePath(QStringLiteral("contacts.db")),
            QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
        const QList<pim::_Contact> stored = archive.contacts();
        QCOMPARE(stored.size(), 1);
        QStringList values;
        for (int type : { int(pim::ENTITY_PHONE), int(pim::ENTITY_EMAIL) }) {
            for (const pim::Entity &e : stored.first().entities.value(type))
                values << QStringLiteral("%1 %2 [%3]")
                              .arg(e.values.value(QStringLiteral("data1")).toString())
                              .arg(e.values.value(QStringLiteral("data2")).toInt())
                              .arg(e.values.value(QStringLiteral("data3")).toString());
        }
        QCOMPARE(
            values, (QStringList { "+44 7400 555001 2 []", "+44 7400 555002 0 []", "nia@example.org 0 []" }));
        const QByteArray card = VCardExport::cardBytes(stored.first());
        QVERIFY2(card.contains("\r\nTEL:+44 7400 555002\r\n"), card.constData());
        QVERIFY2(card.contains("\r\nEMAIL;TYPE=internet:nia@example.org\r\n"), card.constData());
    }

    void addressBookTwice_data()
    {
        QTest::addColumn<QByteArray>("persons"); // the generator's description of the address book
        QTest::addColumn<qint64>("contacts");
        QTest::addColumn<qint64>("rows"); // of the archive's table of values
        const QByteArray named = R"({"first": "Nia", "last": "Hale", "phones": ["+44 7400 555001"]})";
        const QByteArray card = R"({"organization": "Acme Ltd", "phones": ["+44 113 496 0000"]})";
        QTest::newRow("company card")
            << "{\"persons\": [" + named + ", " + card + "]}" << qint64(2) << qint64(5);
        // Nameless contacts are told apart by what they hold.
        QTest::newRow("two company cards of one organization") << "{\"persons\": [" + card
                + R"(, {"organization": "Acme Ltd", "phones": ["+44 113 496 0001"]}, {"jobtitle": "Porter"}, {}]})"
                                                               << qint64(4) << qint64(9);
        // An address book of an older layout: no tables of an address's or account's parts.
        QTest::newRow("without the tables of sub-values") << "{\"parts_tables\": false, \"persons\": [" + card
                + R"(, {"first": "Ola", "phones": ["+44 7400 555002"],
                       "multi": [{"property": 5, "label": "_$!<Work>!$_"}, {"property": 13, "label": null}]}]})"
                                                          << qint64(2) << qint64(5);
    }

    // Importing the same address book again adds no contact and no value, whether or not its
    // contacts have names; every other category is imported beside it.
    void addressBookTwice()
    {
        QFETCH(QByteArray, persons);
        QFETCH(qint64, contacts);
        QFETCH(qint64, rows);
        const QString variant = newFolder(QStringLiteral("tree"));
        QVERIFY(copyTree(tree, variant));
        QVERIFY(backupgen::writeAddressBook(variant + QStringLiteral("/HomeDomain/Library/AddressBook"),
            QJsonDocument::fromJson(persons).object()));
        const QString folder = writeBackup(variant, newFolder(QStringLiteral("bk")), QString(), false);
        QVERIFY(!folder.isEmpty());
        auto backup = openBackup(folder, QString());
        QVERIFY(backup);
        const QDir target(newFolder(QStringLiteral("db")));
        QVERIFY(QDir().mkpath(target.absolutePath()));
        for (int round = 0; round < 2; ++round) {
            const Run run = import(*backup, target);
            QCOMPARE(run.errors, QStringList());
            QCOMPARE(run.result, 1);
            Counts expected = kFull;
            expected.contacts = contacts;
            QCOMPARE(counts(target).all(), expected.all());
            QCOMPARE(sqliteShell(target.filePath(QStringLiteral("contacts.db")), "select count(*) from data"),
                QString::number(rows));
        }
    }

    // The worker alone, with no message database cached: the message step is skipped silently.
    void noMessageCache()
    {
        const QString folder = writeBackup(tree, newFolder(QStringLiteral("bk")), QString(), false);
        QVERIFY(!folder.isEmpty());
        auto backup = openBackup(folder, QString());
        QVERIFY(backup);
        const QDir target(newFolder(QStringLiteral("db")));
        QVERIFY(QDir().mkpath(target.absolutePath()));
        RecordingForm form;
        ImportItunesBackupThread worker(backup.get(), target, form);
        const Run run = runJob(worker, form, true);
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(run.result, 1);
        for (const RecordingForm::Update &u : run.updates)
            QVERIFY(!u.status.startsWith(QLatin1String("Importing Messages")));
        const Counts got = counts(target);
        QCOMPARE(got.messages, 0);
        QCOMPARE(got.contacts, kFull.contacts);
        QVERIFY(!cacheOf(*backup).exists());
    }

    void unreadableDatabase_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason"); // as the box tells it
        QTest::newRow("does not open") << "damaged"
                                       << "Notes: file is not a database";
        QTest::newRow("cannot be decrypted")
            << "cut"
            << "Notes: A file of the backup could not be decrypted: the backup may be damaged, or "
               "its password changed.";
    }

    // A database that cannot be read stops only its own category: the others are imported, and the
    // box at the end names it with the reason. No decrypted copy remains.
    void unreadableDatabase()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        const QString variant = newFolder(QStringLiteral("tree"));
        QVERIFY(copyTree(tree, variant));
        if (fault == QLatin1String("damaged")) {
            QFile notes(variant + QStringLiteral("/HomeDomain/Library/Notes/notes.sqlite"));
            QVERIFY(notes.open(QIODevice::WriteOnly | QIODevice::Truncate));
            notes.write(QByteArray(4096, 'x'));
            notes.close();
        }
        const QString folder = writeBackup(variant, newFolder(QStringLiteral("bk")), kPassword, false);
        QVERIFY(!folder.isEmpty());
        auto backup = openBackup(folder, kPassword);
        QVERIFY(backup);
        if (fault == QLatin1String("cut")) {
            // Not a whole number of cipher blocks.
            QFile notes(
                MBDBParser::getBKFilePath(QDir(folder), backup->notesNode->item.backupFileName(), false));
            QVERIFY(notes.open(QIODevice::ReadWrite));
            QVERIFY(notes.resize(notes.size() - 5));
        }
        const QDir target(newFolder(QStringLiteral("db")));
        QVERIFY(QDir().mkpath(target.absolutePath()));
        const Run run = import(*backup, target, {}, false);
        QCOMPARE(run.result, 0);
        QCOMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors.first().contains(reason.toHtmlEscaped()), qPrintable(run.errors.first()));
        for (const char *other :
            { "Messages: ", "Contacts: ", "Calendars: ", "Call history: ", "Bookmarks: " })
            QVERIFY2(!run.errors.first().contains(QLatin1String(other)), qPrintable(run.errors.first()));
        QVERIFY(!cacheOf(*backup).exists());
        Counts expected = kFull;
        expected.notes = 0;
        QCOMPARE(counts(target).all(), expected.all());
    }

    void lockedArchive_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("emptied"); // what the section is to write again
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("begin");
        QTest::addColumn<int>("release");
        const struct {
            const char *name, *archive, *emptied, *category;
        } sections[] = {
            { "messages", "file-relay/var/mobile/Library/SMS/sms.db", "delete from message", "Messages" },
            { "contacts", "contacts.db", "delete from contact", "Contacts" },
            { "calendars", "calendars.db", "delete from events", "Calendars" },
            { "calls", "calls.db", "delete from call", "Call history" },
            { "notes", "notes.db", "delete from notes", "Notes" },
            { "bookmarks", "bookmarks.db", "delete from bookmarks", "Bookmarks" },
        };
        const struct {
            const char *name, *begin;
            LockHolder::Release release;
        } locks[] = {
            { "write lock of a moment", "BEGIN IMMEDIATE", LockHolder::AfterAMoment },
            { "held past the wait", "BEGIN IMMEDIATE", LockHolder::PastTheWait },
            { "exclusive lock held past the wait", "BEGIN EXCLUSIVE", LockHolder::PastTheWait },
            { "read held past the wait", LockHolder::kRead, LockHolder::PastTheWait },
        };
        for (const auto &section : sections) {
            for (const auto &lock : locks) {
                QTest::addRow("%s, %s", section.name, lock.name)
                    << section.archive << section.emptied << section.category << lock.begin
                    << int(lock.release);
            }
        }
    }

    // Another program holds a section's archive locked while the import writes it: a lock of a
    // moment is waited for and everything is imported; one held past the wait (a read that the
    // commit waits for among them) takes that section out with the file and the cause in words,
    // leaves the file to others, the others are imported, and the next import brings the section
    // in.
    void lockedArchive()
    {
        QFETCH(QString, archive);
        QFETCH(QString, emptied);
        QFETCH(QString, category);
        QFETCH(QString, begin);
        QFETCH(int, release);
        const QDir target(newFolder(QStringLiteral("db")));
        const auto backup = importedOnce(target);
        QVERIFY(backup);
        const QString path = target.absoluteFilePath(archive);
        QCOMPARE(sqliteShell(path, emptied + QStringLiteral("; select changes() > 0;")), QStringLiteral("1"));

        QList<qint64> others = kFull.all();
        others[QStringList { "Messages", "Contacts", "Calendars", "Call history", "Notes", "Bookmarks" }
                   .indexOf(category)]
            = 0;
        {
            LockHolder lock(path, begin, LockHolder::Release(release));
            QVERIFY(lock.held());
            const Run run = import(*backup, target, {}, release == int(LockHolder::AfterAMoment));
            QVERIFY(lock.waitedFor());
            if (release == int(LockHolder::AfterAMoment)) {
                QCOMPARE(run.errors, QStringList());
                QCOMPARE(countsByPython(target), kFull.all());
                return;
            }
            QCOMPARE(run.errors.size(), 1);
            const QString told = QStringLiteral("%1: %2 cannot be changed: another program is using it.")
                                     .arg(category, QDir::toNativeSeparators(path));
            QVERIFY2(run.errors.first().contains(told.toHtmlEscaped()), qPrintable(run.errors.first()));
            QCOMPARE(lock.waits(), 1);
            if (begin != QLatin1String("BEGIN EXCLUSIVE"))
                QCOMPARE(countsByPython(target), others);
        }
        QCOMPARE(countsByPython(target), others);
        QCOMPARE(import(*backup, target).errors, QStringList());
        QCOMPARE(countsByPython(target), kFull.all());
    }

    void messagesOnAPlaceThatTakesNoChange_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("full disk") << int(WriteFault::FullDisk) << "the disk is full";
        QTest::newRow("file read-only") << int(WriteFault::ReadOnlyFile) << "the file is read-only";
    }

    // The message archive is written like every other archive: its box names the file and why it
    // cannot be changed, and the other sections are imported all the same.
    void messagesOnAPlaceThatTakesNoChange()
    {
        QFETCH(int, fault);
        QFETCH(QString, reason);
        WriteFault place { WriteFault::Kind(fault) };
        if (!place.isValid())
            QSKIP(qPrintable(place.skipReason()));
        const QDir target(place.folder() + QStringLiteral("/db"));
        const auto backup = importedOnce(target);
        QVERIFY(backup);
        const QString archive
            = target.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
        QCOMPARE(sqliteShell(archive, QStringLiteral("delete from message; select changes() > 0;")),
            QStringLiteral("1"));
        if (!place.apply(archive))
            QSKIP(qPrintable(place.skipReason()));

        const Run run = import(*backup, target, {}, false);
        QCOMPARE(run.errors.size(), 1);
        const QString told = QStringLiteral("Messages: %1 cannot be changed: %2.")
                                 .arg(QDir::toNativeSeparators(archive), reason);
        QVERIFY2(run.errors.first().contains(told.toHtmlEscaped()), qPrintable(run.errors.first()));
        QList<qint64> others = kFull.all();
        others[0] = 0;
        QCOMPARE(countsByPython(target), others);
        place.lift();
        QCOMPARE(import(*backup, target).errors, QStringList());
        QCOMPARE(countsByPython(target), kFull.all());
    }

    // Two copies of the application started at once on one home, each importing the same backup
    // into a database of its own, ten times: the cache folder they would share is never removed
    // under an import. Each copy imports every category, or hands over to the running copy, which
    // is asked to come forward (or the start says in words that a copy runs), and writes nothing.
    void twoCopiesAtOnce()
    {
        const QString folder = writeBackup(tree, newFolder(QStringLiteral("bk")), QString(), false);
        QVERIFY(!folder.isEmpty());
        auto backup = openBackup(folder, QString());
        QVERIFY(backup);
        const QString full = QStringLiteral("imported 1 errors=[] counts=%1,%2,%3,%4,%5,%6")
                                 .arg(kFull.messages)
                                 .arg(kFull.contacts)
                                 .arg(kFull.calendars)
                                 .arg(kFull.calls)
                                 .arg(kFull.notes)
                                 .arg(kFull.bookmarks);
        int handedOver = 0;
        for (int round = 0; round < 10; ++round) {
            QProcess copies[2];
            QStringList targets;
            for (QProcess &copy : copies) {
                targets << newFolder(QStringLiteral("copy"));
                QVERIFY(QDir().mkpath(targets.last()));
                copy.start(QCoreApplication::applicationFilePath(),
                    { QStringLiteral("--import-copy"), folder, targets.last() });
            }
            QStringList outputs;
            for (QProcess &copy : copies) {
                QVERIFY(copy.waitForFinished(4 * kPatienceMs));
                QCOMPARE(copy.exitCode(), 0);
                outputs << QString::fromUtf8(copy.readAllStandardOutput());
            }
            for (int i = 0; i < 2; ++i) {
                const QStringList lines = outputs[i].split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                const QString other = outputs[1 - i];
                QVERIFY2(!lines.isEmpty(), qPrintable(outputs[i]));
                if (lines.first() == QLatin1String("handed over")) {
                    ++handedOver;
                    const bool told
                        = lines.size() == 2 && lines[1].contains(QLatin1String("is already running"));
                    QVERIFY2(told || other.contains(QLatin1String("asked to show")),
                        qPrintable(outputs.join("--\n")));
                    QCOMPARE(
                        QDir(targets[i]).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
                    QVERIFY2(other.contains(full), qPrintable(outputs.join("--\n")));
                } else {
                    QVERIFY2(lines.contains(full), qPrintable(outputs.join("--\n")));
                }
            }
            QVERIFY(!cacheOf(*backup).exists());
        }
        qDebug() << "started copies that handed over:" << handedOver << "of 20";
    }

    void cacheFolderIsPrivate()
    {
        const QDir cache(tmp.filePath(QStringLiteral("p/q/r")));
        ImportItunesBackupThread::makePrivateDir(cache);
        QVERIFY(cache.exists());
        QCOMPARE(QFileInfo(cache.absolutePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        QCOMPARE(QFileInfo(tmp.filePath(QStringLiteral("p"))).permissions()
                & (QFile::ReadGroup | QFile::ReadOther),
            0);
    }
};

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--import-copy") == 0)
        return importCopy(argc, argv);
    QApplication app(argc, argv);
    TestBackupImport test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_backupimport.moc"
