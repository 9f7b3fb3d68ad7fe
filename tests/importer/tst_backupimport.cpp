// Importing a generated backup (messages, contacts, calendars, both call databases, notes and
// bookmarks, as a device keeps them) into a local database: the message cache worker and then
// the import worker, as the import commands run them.

#include "backup/BackupManifest.h"
#include "backup/ITunesCacheSMSThread.h"
#include "calls/CallsArea.h"
#include "common/BackupGenerator.h"
#include "common/RecordingForm.h"
#include "common/TestSupport.h"
#include "contacts/ContactsArea.h"
#include "foundation/DataFolders.h"
#include "importer/ImportItunesBackupThread.h"
#include "messages/MessagesArea.h"
#include "organizer/OrganizerArea.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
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
};
const Counts kFull { 7, 2, 2, 3, 1, 2 };

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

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

    // The two steps of an import command; the import's run, or the cache step's when it failed.
    Run import(BackupManifest &backup, const QDir &target,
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
        WebSettings::setReportService(QUrl(QStringLiteral("http://127.0.0.1:9")));
        MessageBoxSeam::enable();
        registerMessagesArea(registry);
        registerContactsArea(registry);
        registerOrganizerArea(registry);
        registerCallsArea(registry);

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
};

QTEST_MAIN(TestBackupImport)
#include "tst_backupimport.moc"
