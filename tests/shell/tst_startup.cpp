#include "common/TestSupport.h"
#include "foundation/DataFolders.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"
#include "shell/MainWindow.h"
#include "shell/ProgressForm.h"
#include "shell/SingleInstance.h"
#include "shell/Startup.h"
#include "shell/Tips.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>

namespace {

using testsupport::FnThread;

MainWindow *mainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<MainWindow *>(widget))
            return window;
    }
    return nullptr;
}

// Closes the main window from the application's own event loop. A close from inside a form's
// loop (even one that is just ending) would quit before that loop has started, so the test says
// when start-up has nothing left to run.
void closeWhenIdle(std::function<void(MainWindow *)> look = {}, std::function<bool()> startupDone = {})
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, look, startupDone] {
        MainWindow *window = mainWindow();
        if (!window || !window->isVisible() || QApplication::activeModalWidget()
            || (startupDone && !startupDone()))
            return;
        if (look)
            look(window);
        timer->deleteLater();
        window->close();
    });
    timer->start(20);
}

void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// A running copy, started by anotherCopyRuns with "--hold-claim" and how it behaves: it claims the
// data folder of the home it shares with the test, says "claimed", and then answers a later start
// ("answering": says "asked to show" and ends), or answers nothing until its input closes
// ("deaf"), or waits to be killed ("killed").
int holdClaim(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QByteArray how = argv[2];
    SingleInstance instance(g_dataSaveDir());
    if (!instance.claim())
        return 1;
    const auto say = [](const char *line) {
        fputs(line, stdout);
        fflush(stdout);
    };
    QObject::connect(&instance, &SingleInstance::showRequested, [&] {
        say("asked to show\n");
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    say("claimed\n");
    if (how == "deaf") {
        while (fgetc(stdin) != EOF) { }
        return 0;
    }
    return app.exec();
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

    testsupport::TemporaryHome m_home;
    AppRegistry m_registry;
    int m_converters = 0;
    QPointer<QThread> m_worker;

private slots:
    void initTestCase()
    {
        tr_initResources();
        MessageBoxSeam::enable();
        WebSettings::setUpdateService(QUrl(QStringLiteral("http://127.0.0.1:9")));
        versioncheck::writeCheckTime(versioncheck::now());
        m_registry.registerCounter(AppRegistry::Messages, [](const QDir &) { return qint64(3); });
        m_registry.setArchiveConverter([this](ProgressForm &form, QObject *) -> QThread * {
            ++m_converters;
            // The conversion cannot be interrupted.
            [&] { QVERIFY(!form.findChild<QPushButton *>(QStringLiteral("btnCancel"))->isEnabled()); }();
            m_worker = new FnThread([&form] {
                QThread::msleep(50);
                form.invokeSucceed(QStringLiteral("Successfully updated local database."));
            });
            return m_worker;
        });
    }

    void init()
    {
        MessageBoxSeam::clear();
        m_converters = 0;
    }

    void localTimeZone_data()
    {
        QTest::addColumn<QByteArray>("before"); // "-" for unset
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("unset") << QByteArray("-") << QByteArray(":/etc/localtime");
        QTest::newRow("a zone") << QByteArray("Europe/Paris") << QByteArray("Europe/Paris");
        // The C library reads an empty TZ as UTC: that choice is kept.
        QTest::newRow("set empty") << QByteArray("") << QByteArray("");
    }

    void localTimeZone()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const QByteArray saved = qgetenv("TZ");
        const bool wasSet = qEnvironmentVariableIsSet("TZ");
        if (before == "-")
            qunsetenv("TZ");
        else
            qputenv("TZ", before);
        pinLocalTimeZone();
        QVERIFY(qEnvironmentVariableIsSet("TZ"));
        QCOMPARE(qgetenv("TZ"), after);
        if (wasSet)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
    }

    // Data folder and log made, window built with the local databases, then everything released
    // in order when the window closes. A stray "mms.db" in the root itself converts nothing.
    void startAndShutdown()
    {
        const QDir root = g_localDbDir();
        QVERIFY(root.mkpath(QStringLiteral("Work Phone")));
        QVERIFY(root.mkpath(QStringLiteral("Old iPad")));
        touch(root.filePath(QStringLiteral("mms.db")));

        QPointer<MainWindow> seen;
        QString title;
        QStringList roots, databases;
        closeWhenIdle([&](MainWindow *window) {
            seen = window;
            title = window->windowTitle();
            ItemModelMain *model = window->model();
            for (int row = 0; row < model->rowCount(); ++row)
                roots << model->index(row, 0).data().toString();
            for (const AbsTreeItemModel::_ItemNode *node : model->localDbRoot->children)
                databases << node->name;
        });
        QCOMPARE(runApplication(*qApp, m_registry), 0);

        QVERIFY(seen.isNull());
        QVERIFY(!mainWindow());
        QCOMPARE(title, QStringLiteral("Tessivarune Vantoline for Mac"));
        QCOMPARE(roots, QStringList({ "Devices", "Local Databases" }));
        databases.sort();
        QCOMPARE(databases, QStringList({ "Old iPad", "Work Phone" }));
        // The catalogue is installed for the run only.
        QCOMPARE(QCoreApplication::translate("MainWindow", "IDS_MI_EXIT"), QStringLiteral("IDS_MI_EXIT"));
        QCOMPARE(m_converters, 0);
        QVERIFY(MessageBoxSeam::takeShown().isEmpty());

        const QDir logs(g_dataSaveDir().filePath(QStringLiteral("qlogs")));
        const QStringList files = logs.entryList({ QStringLiteral("log-*.txt") }, QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile log(logs.filePath(files.first()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(text.contains(") runApplication: started\n"));
        QVERIFY(text.contains(") power_assertion_create: ")); // whether a bus exists or not
        QVERIFY(text.contains(") runApplication: ended with 0\n"));
        QVERIFY(QFile::remove(root.filePath(QStringLiteral("mms.db"))));
    }

    void exitStatusIsTheEventLoopsResult()
    {
        QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
        QCOMPARE(runApplication(*qApp, m_registry), 3);
        QVERIFY(!mainWindow());
    }

    // Several old archives: one form, one worker, and the window is already up meanwhile.
    void oldArchivesConvertedBehindOneForm()
    {
        const QDir root = g_localDbDir();
        for (const char *name : { "Old A", "Old B" }) {
            QVERIFY(root.mkpath(QLatin1String(name)));
            touch(root.filePath(QLatin1String(name) + QStringLiteral("/mms.db")));
        }
        QVERIFY(hasOldMessageArchive(root));
        bool windowUpDuringConversion = false;
        MessageBoxSeam::setNextAnswer([&](const MessageBoxSeam::Box &) {
            windowUpDuringConversion = mainWindow() && mainWindow()->isVisible();
            return int(QMessageBox::Ok);
        });
        closeWhenIdle({}, [this] { return m_converters == 1 && m_worker.isNull(); });
        QCOMPARE(runApplication(*qApp, m_registry), 0);
        QCOMPARE(m_converters, 1);
        QVERIFY(windowUpDuringConversion);
        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text, QStringLiteral("Successfully updated local database."));
        for (const char *name : { "Old A", "Old B" })
            g_delDirCascade(root.filePath(QLatin1String(name)));
        QVERIFY(!hasOldMessageArchive(root));
    }

    void anotherCopyRuns_data()
    {
        QTest::addColumn<QString>("running"); // how the copy that holds the data folder behaves
        QTest::addColumn<bool>("started"); // this start shows its window
        QTest::addColumn<QString>("box"); // what this start says in words
        QTest::newRow("running copy comes forward") << "answering" << false << QString();
        QTest::newRow("running copy does not answer")
            << "deaf" << false
            << "Tessivarune Vantoline for Mac is already running. Switch to its window, or close it "
               "before you start it again.";
        QTest::newRow("copy that was killed") << "killed" << true << QString();
    }

    // One copy runs on a data folder: a second start brings the running one forward and ends
    // without a window; a copy that ended without releasing its claim leaves none.
    void anotherCopyRuns()
    {
        QFETCH(QString, running);
        QFETCH(bool, started);
        QFETCH(QString, box);
        QProcess other;
        other.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--hold-claim"), running });
        QVERIFY(other.waitForReadyRead(testsupport::kPatienceMs));
        QCOMPARE(other.readLine(), QByteArray("claimed\n"));
        if (running == QLatin1String("killed")) {
            other.kill();
            QVERIFY(other.waitForFinished(testsupport::kPatienceMs));
        }
        if (!box.isEmpty())
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        bool windowShown = false;
        if (started)
            closeWhenIdle([&](MainWindow *) { windowShown = true; });
        QCOMPARE(runApplication(*qApp, m_registry), 0);
        QCOMPARE(windowShown, started);
        QVERIFY(!mainWindow());
        QStringList said;
        for (const MessageBoxSeam::Box &shown : MessageBoxSeam::takeShown())
            said << shown.text;
        QCOMPARE(said, box.isEmpty() ? QStringList() : QStringList { box });
        if (running == QLatin1String("answering")) {
            QVERIFY(other.waitForFinished(testsupport::kPatienceMs));
            QCOMPARE(other.readAll(), QByteArray("asked to show\n"));
        }
        if (other.state() != QProcess::NotRunning) {
            other.closeWriteChannel();
            QVERIFY(other.waitForFinished(testsupport::kPatienceMs));
        }
    }

    // A default root that is no folder cannot be written: the warning with its help link, and the
    // run goes on.
    void unwritableRootWarns()
    {
        const QString rootPath = g_defaultSaveDirPath();
        QVERIFY(QDir().rename(rootPath, rootPath + QStringLiteral(".moved")));
        touch(rootPath);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        closeWhenIdle();
        const int result = runApplication(*qApp, m_registry);
        QVERIFY(QFile::remove(rootPath));
        QVERIFY(QDir().rename(rootPath + QStringLiteral(".moved"), rootPath));

        QCOMPARE(result, 0);
        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).icon, QMessageBox::Warning);
        QCOMPARE(boxes.at(0).text,
            QStringLiteral(
                "Please allow Tessivarune to access storage on Mac. <a "
                "href=\"http://www.tessivarune.com/help/allow-backup-folder-access.html\">How to?</a>"));
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--hold-claim") == 0)
        return holdClaim(argc, argv);
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
