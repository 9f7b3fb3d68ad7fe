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
#include <QCryptographicHash>
#include <QDialog>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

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
// when start-up has nothing left to run. A start that may show no window deletes the timer after.
QPointer<QTimer> closeWhenIdle(
    std::function<void(MainWindow *)> look = {}, std::function<bool()> startupDone = {})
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
    return timer;
}

void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// What running.lock holds after a start that did not end as it should, in the lines a lock names
// its holder with: process id, process name, host name, machine id and boot id. "empty": a power
// cut just after a start; "same pid": this process, as a sandbox that gives every start the same
// process id would name it; "renamed host": `pid` on this machine under an older host name;
// "another machine": a copy on another computer that shares the home.
QByteArray lockContents(const QString &kind, qint64 pid)
{
    if (kind == QLatin1String("empty"))
        return QByteArray();
    QByteArray host = QSysInfo::machineHostName().toUtf8();
    QByteArray machine = QSysInfo::machineUniqueId();
    QByteArray boot = QSysInfo::bootUniqueId();
    if (kind == QLatin1String("same pid")) {
        pid = QCoreApplication::applicationPid();
    } else if (kind == QLatin1String("renamed host")) {
        host = "renamed-host";
    } else {
        pid = 4242;
        host = "far-host";
        machine = "0123456789abcdef0123456789abcdef";
        boot = "01234567-89ab-cdef-0123-456789abcdef";
    }
    return QByteArray::number(pid) + '\n'
        + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n' + host + '\n'
        + machine + '\n' + boot + '\n';
}

// Lets go of the lock the system keeps on running.lock while the file stays open, as a computer
// that shares the home on a file system whose locks do not reach from one computer to the other
// sees it.
void unlockForOtherComputers()
{
    const QString lock = g_dataSaveDir().absoluteFilePath(QStringLiteral("running.lock"));
    const QString target = QFileInfo(lock).canonicalFilePath();
    for (const QFileInfo &fd :
        QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System)) {
        if (fd.symLinkTarget() == target)
            ::flock(fd.fileName().toInt(), LOCK_UN);
    }
}

// The socket a copy listens on that is waiting for a connection: the copy's own, the only one.
int listeningSocket()
{
    for (const QFileInfo &fd :
        QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System)) {
        int domain = 0, accepting = 0;
        socklen_t size = sizeof domain;
        if (::getsockopt(fd.fileName().toInt(), SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0
            || domain != AF_UNIX)
            continue;
        size = sizeof accepting;
        if (::getsockopt(fd.fileName().toInt(), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0
            && accepting)
            return fd.fileName().toInt();
    }
    return -1;
}

// A running copy, started with "--hold-claim" and how it behaves: it claims the data folder of the
// home it shares with the test, says "claimed", and then answers a later start ("answering": says
// "asked to show" and ends), or answers nothing until its input closes ("deaf"), or cannot listen,
// its temporary folder missing, and waits until its input closes ("unheard"), or waits to be killed
// ("killed"), or ends as soon as a start connects, without an answer, as a copy whose event loop
// has just ended ("ending"), or ends when told "quit", stopping between closing its socket and
// removing its lock until told "go on" ("quits in steps": says "releasing" there). "seen from
// afar" answers, its lock as another computer that shares the home sees it: naming this one as
// that computer's, without the system's lock. "started anyway" is a copy of that other computer
// (the test gives it a temporary folder of its own) that the user started over such a lock; it
// waits until its input closes.
int holdClaim(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QByteArray how = argv[2];
    if (how == "unheard")
        qputenv("TMPDIR", QDir::temp().filePath(QStringLiteral("missing")).toLocal8Bit());
    SingleInstance instance(g_dataSaveDir());
    if (instance.claim(how == "started anyway") != SingleInstance::Claimed)
        return 1;
    if (how == "seen from afar") {
        QFile lock(instance.lockFilePath());
        if (!lock.open(QIODevice::WriteOnly)
            || lock.write(lockContents(QStringLiteral("another machine"), 0)) < 0)
            return 1;
        lock.close();
        unlockForOtherComputers();
    }
    const auto say = [](const char *line) {
        fputs(line, stdout);
        fflush(stdout);
    };
    const auto waitForLine = [] {
        char line[16];
        return fgets(line, sizeof line, stdin) != nullptr;
    };
    QObject::connect(&instance, &SingleInstance::showRequested, [&] {
        say("asked to show\n");
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    if (how == "ending") {
        pollfd listening { listeningSocket(), POLLIN, 0 };
        if (listening.fd < 0)
            return 1;
        say("claimed\n");
        while (::poll(&listening, 1, -1) < 0 && errno == EINTR) { }
        return 0;
    }
    if (how == "quits in steps") {
        SingleInstanceSeam::setHook([&](SingleInstanceSeam::Moment moment, const QString &) {
            if (moment != SingleInstanceSeam::Releasing)
                return;
            say("releasing\n");
            waitForLine();
        });
        say("claimed\n");
        waitForLine();
        instance.release();
        return 0;
    }
    say("claimed\n");
    if (how == "deaf" || how == "unheard" || how == "started anyway") {
        while (fgetc(stdin) != EOF) { }
        return 0;
    }
    return app.exec();
}

// The folder copies keep their sockets in: a test has no runtime folder of the session, so the one
// of its user in the temporary folder.
QString socketFolder()
{
    return QDir::tempPath() + QStringLiteral("/tessivarune-") + QString::number(::geteuid());
}

// The sockets copies of the application listen on.
QStringList sockets()
{
    return QDir(socketFolder())
        .entryList({ QStringLiteral("tessivarune-*") }, QDir::System | QDir::Files | QDir::Hidden);
}

// The name of the socket a copy on the data folder listens on.
QByteArray socketName()
{
    return "tessivarune-"
        + QCryptographicHash::hash(g_dataSaveDir().absolutePath().toUtf8(), QCryptographicHash::Md5).toHex();
}

// Another user of the computer ("nobody"), started by the test as the superuser with "--other-user"
// in `folder`, where it becomes that user: it listens on `socketPath` (relative to the folder; a
// folder in it is made first, its own and open to all), says "listening" and answers every
// connection as a running copy would until its input closes, then removes what it made ("listens");
// or binds the socket before it changes user, as into a folder that user cannot enter ("binds
// first"); or asks the copy that listens on `socketPath` to show, and says whether it was answered
// ("asks").
int otherUser(const QByteArray &how, const char *folder, const QByteArray &socketPath)
{
    const passwd *nobody = ::getpwnam("nobody");
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (!nobody || ::chdir(folder) != 0 || socketPath.size() >= int(sizeof address.sun_path))
        return 2;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    const auto *name = reinterpret_cast<const sockaddr *>(&address);
    const auto becomeThatUser = [nobody] {
        return ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0;
    };
    const auto say = [](const char *line) {
        fputs(line, stdout);
        fflush(stdout);
    };
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (how == "asks") {
        if (!becomeThatUser() || ::connect(fd, name, sizeof address) != 0)
            return 2;
        // A copy may hang up before it is asked.
        char answer[16];
        const bool answered
            = ::send(fd, "show\n", 5, MSG_NOSIGNAL) == 5 && ::read(fd, answer, sizeof answer) > 0;
        say(answered ? "answered\n" : "not answered\n");
        return 0;
    }
    const QByteArray subfolder = socketPath.left(qMax(0, socketPath.lastIndexOf('/')));
    if (how == "binds first") {
        if (::bind(fd, name, sizeof address) != 0 || !becomeThatUser())
            return 2;
    } else if (!becomeThatUser()
        || (!subfolder.isEmpty()
            && (::mkdir(subfolder.constData(), 0777) != 0 || ::chmod(subfolder.constData(), 0777) != 0))
        || ::bind(fd, name, sizeof address) != 0 || ::chmod(socketPath.constData(), 0777) != 0) {
        return 2;
    }
    if (::listen(fd, 16) != 0)
        return 2;
    say("listening\n");
    for (;;) {
        pollfd events[2] = { { fd, POLLIN, 0 }, { STDIN_FILENO, POLLIN, 0 } };
        if (::poll(events, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        char byte;
        if (events[1].revents && ::read(STDIN_FILENO, &byte, 1) <= 0)
            break;
        if (!(events[0].revents & POLLIN))
            continue;
        const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // A start that only looks whether a copy listens hangs up without a word.
        QByteArray asked;
        while (!asked.endsWith('\n') && ::read(connection, &byte, 1) == 1)
            asked += byte;
        if (asked == "show\n")
            (void)!::write(connection, "shown\n", 6);
        ::close(connection);
    }
    ::unlink(socketPath.constData());
    if (!subfolder.isEmpty())
        ::rmdir(subfolder.constData());
    return 0;
}

QFileInfoList logFiles()
{
    return QDir(g_dataSaveDir().filePath(QStringLiteral("qlogs")))
        .entryInfoList({ QStringLiteral("log-*.txt") }, QDir::Files, QDir::Name);
}

qint64 logSize()
{
    qint64 size = 0;
    for (const QFileInfo &file : logFiles())
        size += file.size();
    return size;
}

// What the log gained since it was `start` bytes long.
QByteArray logSince(qint64 start)
{
    QByteArray all;
    for (const QFileInfo &info : logFiles()) {
        QFile file(info.absoluteFilePath());
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all.mid(int(start));
}

// A copy of the application started by endsBySignal ("idle" or "modal"): it says its process id
// as the test sees it and as it sees it itself ("pid 4711 1" as process 1 of a process namespace),
// runs as the application does and says "shown" once its window is up, then, for "modal", opens a
// modal form and says "modal".
int runAppCopy(int argc, char *argv[])
{
    QApplication app(argc, argv);
    tr_initResources();
    MessageBoxSeam::enable();
    WebSettings::setUpdateService(QUrl(QStringLiteral("http://127.0.0.1:9")));
    const bool modal = qstrcmp(argv[2], "modal") == 0;
    const auto say = [](const char *line) {
        fputs(line, stdout);
        fflush(stdout);
    };
    // The system's /proc belongs to the outer namespace, so it names this process as the test does.
    say(qPrintable(QStringLiteral("pid %1 %2\n")
                       .arg(QFileInfo(QStringLiteral("/proc/self")).symLinkTarget().section('/', -1))
                       .arg(::getpid())));
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        MainWindow *window = mainWindow();
        if (!window || !window->isVisible() || QApplication::activeModalWidget())
            return;
        timer.stop();
        say("shown\n");
        if (!modal)
            return;
        QTimer::singleShot(0, [window, say] {
            QDialog form(window);
            QTimer::singleShot(0, [&form, say] {
                if (QApplication::activeModalWidget() == &form)
                    say("modal\n");
            });
            form.exec();
        });
    });
    timer.start(20);
    AppRegistry registry;
    return runApplication(app, registry);
}

// A start of takeOverRace: claims the data folder once told "go", says how that went, and holds
// what it got until its input closes.
int claimRace(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SingleInstance instance(g_dataSaveDir());
    fputs("ready\n", stdout);
    fflush(stdout);
    char line[16];
    if (!fgets(line, sizeof line, stdin))
        return 1;
    fputs(instance.claim() == SingleInstance::Claimed ? "claimed\n" : "running here\n", stdout);
    fflush(stdout);
    while (fgetc(stdin) != EOF) { }
    return 0;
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
        // A row that failed may have left a lock behind.
        QFile::remove(g_dataSaveDir().absoluteFilePath(QStringLiteral("running.lock")));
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
        QTest::addColumn<QString>("lock"); // what running.lock then says, when not as that copy left it
        QTest::addColumn<int>("answer"); // the button pressed on a box that offers a choice
        QTest::addColumn<bool>("started"); // this start shows its window
        QTest::addColumn<QString>("box"); // what this start says in words; %1 the lock file
        QTest::addColumn<QString>("logged"); // a line this start writes into the log
        const QString alreadyRunning
            = "Tessivarune Vantoline for Mac is already running. Switch to its window, "
              "or close it before you start it again.";
        const QString elsewhere
            = "Tessivarune Vantoline for Mac may be running on another computer, "
              "\"far-host\", that uses this data folder too. Its lock file names that "
              "computer:\n%1\n\nStart it here only if it no longer runs there (for example "
              "when this folder was copied from that computer): two copies at once can damage "
              "the data they share.";
        const QString takenOver = "belongs to no running copy: taken over";
        QTest::newRow("running copy comes forward")
            << "answering"
            << "" << -1 << false << QString() << "ended, not started: another copy runs on this data folder";
        QTest::newRow("running copy frozen") << "deaf"
                                             << "" << -1 << false << alreadyRunning << QString();
        // A lock of a process that has ended is freed at once, also when the host was renamed since.
        QTest::newRow("copy that was killed") << "killed"
                                              << "" << -1 << true << QString() << takenOver;
        QTest::newRow("killed, host renamed since") << "killed"
                                                    << "renamed host" << -1 << true << QString() << takenOver;
        // In a sandbox every start gets the same process id: the lock names a live process of the
        // same name, this one.
        QTest::newRow("killed, its pid given again") << "killed"
                                                     << "same pid" << -1 << true << QString() << takenOver;
        QTest::newRow("empty lock after a power cut") << "none"
                                                      << "empty" << -1 << true << QString() << takenOver;
        // Without its socket a copy is known by the lock the system keeps on its lock file.
        QTest::newRow("running copy that cannot listen")
            << "unheard"
            << "" << -1 << false << alreadyRunning << "held by a copy that does not listen";
        QTest::newRow("frozen copy, lock emptied") << "deaf"
                                                   << "empty" << -1 << false << alreadyRunning << QString();
        QTest::newRow("lock of another computer, quit")
            << "none"
            << "another machine" << 1 << false << elsewhere
            << "ended, not started: the lock file names the computer \"far-host\"; the user chose Quit";
        QTest::newRow("lock of another computer, start anyway")
            << "none"
            << "another machine" << 0 << true << elsewhere << "names the computer far-host - started anyway";
        // Starts claim one at a time; one that another program keeps waiting is not kept for good.
        QTest::newRow("data folder kept locked by another program")
            << "none"
            << "folder locked" << -1 << true << QString() << "locked - going on without it";
        // A copy that is ending leaves the data folder to a start that meets it, whether it gives
        // its claim up as the start asks it to come forward, or as the start takes over a lock it
        // finds (one that goes without waiting for the data folder's guard).
        QTest::newRow("copy that ends as a start looks")
            << "ending"
            << "" << -1 << true << QString() << "the copy that ran has ended meanwhile";
        QTest::newRow("lock given up while it is taken over")
            << "none"
            << "vanishing" << -1 << true << QString() << "went while it was taken over";
        // Another user of the computer can neither stand in for a copy of this one, nor take the
        // place of its socket, nor bring it forward.
        QTest::newRow("another user listens in the shared temporary folder")
            << "another user, in the shared temporary folder"
            << "" << -1 << true << QString() << QString();
        QTest::newRow("another user's folder in the shared temporary folder")
            << "another user, its folder in the shared temporary folder"
            << "" << -1 << true << QString() << "is not a folder of this user's own";
        QTest::newRow("another user listens in this user's folder")
            << "another user, in this user's folder"
            << "" << -1 << true << QString() << "the other end is a process of another user";
        QTest::newRow("running copy asked by another user first")
            << "answering, asked by another user first"
            << "" << -1 << false << QString() << "ended, not started: another copy runs on this data folder";
    }

    // One copy runs on a data folder: a second start brings the running one forward and ends
    // without a window; a lock that no copy answers for on this computer is taken over; one that
    // names another computer is the user's choice.
    void anotherCopyRuns()
    {
        QFETCH(QString, running);
        QFETCH(QString, lock);
        QFETCH(int, answer);
        QFETCH(bool, started);
        QFETCH(QString, box);
        QFETCH(QString, logged);
        if (lock == QLatin1String("renamed host") && QSysInfo::machineUniqueId().isEmpty())
            QSKIP("this machine has no machine id: only its host name tells it from another");
        const bool otherUser = running.contains(QLatin1String("another user"));
        if (otherUser && (::geteuid() != 0 || !::getpwnam("nobody")))
            QSKIP("another user of the computer (nobody) is had only as the superuser");
        const QString lockPath = g_dataSaveDir().absoluteFilePath(QStringLiteral("running.lock"));
        // The system's temporary folder, as users share it: anyone may make files in it, and only
        // their owner may remove them.
        const QString shared = QDir::temp().filePath(QStringLiteral("shared"));
        std::unique_ptr<testsupport::ScopedEnv> sharedTemporary;
        if (running.contains(QLatin1String("shared temporary folder"))) {
            QVERIFY(QDir().mkpath(shared));
            QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
            sharedTemporary = std::make_unique<testsupport::ScopedEnv>("TMPDIR", QFile::encodeName(shared));
        }
        const auto removeShared = qScopeGuard([&] {
            sharedTemporary.reset();
            QDir(shared).removeRecursively();
        });
        QProcess other;
        if (running.startsWith(QLatin1String("another user"))) {
            QByteArray how = "listens";
            QString folder = shared;
            QByteArray socketPath = socketName();
            if (running.endsWith(QLatin1String("its folder in the shared temporary folder"))) {
                socketPath = QFile::encodeName(QFileInfo(socketFolder()).fileName()) + '/' + socketPath;
            } else if (running.endsWith(QLatin1String("this user's folder"))) {
                how = "binds first";
                folder = socketFolder();
                QVERIFY(QDir().mkpath(folder));
            }
            other.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--other-user"), QString::fromLatin1(how), folder,
                    QFile::decodeName(socketPath) });
            QVERIFY(other.waitForReadyRead(testsupport::kPatienceMs));
            QCOMPARE(other.readLine(), QByteArray("listening\n"));
        } else if (running != QLatin1String("none")) {
            other.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--hold-claim"), running.section(QLatin1Char(','), 0, 0) });
            QVERIFY(other.waitForReadyRead(testsupport::kPatienceMs));
            QCOMPARE(other.readLine(), QByteArray("claimed\n"));
        }
        if (running.endsWith(QLatin1String("asked by another user first"))) {
            // As where that user could reach the socket: only the copy itself keeps it out.
            const QByteArray folder = QFile::encodeName(socketFolder());
            QVERIFY(::chmod(folder.constData(), 0711) == 0);
            QVERIFY(::chmod(QByteArray(folder + '/' + socketName()).constData(), 0777) == 0);
            QProcess asker;
            asker.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--other-user"), QStringLiteral("asks"), socketFolder(),
                    QString::fromLatin1(socketName()) });
            QVERIFY(asker.waitForFinished(testsupport::kPatienceMs));
            QCOMPARE(asker.readAll(), QByteArray("not answered\n"));
            QVERIFY(::chmod(folder.constData(), 0700) == 0);
        }
        const qint64 otherPid = other.processId();
        if (running == QLatin1String("killed")) {
            other.kill();
            QVERIFY(other.waitForFinished(testsupport::kPatienceMs));
        }
        const int folder = ::open(QFile::encodeName(g_dataSaveDir().absolutePath()).constData(), O_RDONLY);
        const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
        const auto endSeam = qScopeGuard([] { SingleInstanceSeam::setHook({}); });
        if (lock == QLatin1String("folder locked")) {
            QVERIFY(::flock(folder, LOCK_EX | LOCK_NB) == 0);
        } else if (lock == QLatin1String("vanishing")) {
            // Removed as a copy that ends without the data folder's guard removes it (a copy of
            // an earlier version, or one on a file system where folders cannot be locked).
            testsupport::writeFile(lockPath, lockContents(QStringLiteral("empty"), 0));
            SingleInstanceSeam::setHook([](SingleInstanceSeam::Moment moment, const QString &path) {
                if (moment == SingleInstanceSeam::TakingOver)
                    QFile::remove(path);
            });
        } else if (!lock.isEmpty()) {
            QFile file(lockPath);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(lockContents(lock, otherPid));
        }
        if (!box.isEmpty()) {
            if (answer >= 0)
                MessageBoxSeam::setNextAnswer(answer);
            else
                MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        }
        bool windowShown = false;
        if (started) {
            closeWhenIdle([&](MainWindow *) {
                windowShown = true;
                // Kept no longer, so that this copy gives its claim up at its end without waiting.
                if (lock == QLatin1String("folder locked"))
                    ::flock(folder, LOCK_UN);
            });
        }
        const qint64 logStart = logSize();
        QCOMPARE(runApplication(*qApp, m_registry), 0);
        QCOMPARE(windowShown, started);
        QVERIFY(!mainWindow());
        QStringList said;
        for (const MessageBoxSeam::Box &shown : MessageBoxSeam::takeShown())
            said << shown.text;
        QCOMPARE(said, box.isEmpty() ? QStringList() : QStringList { g_plainToRich(box.arg(lockPath)) });
        // The line the row names is logged (a start that looks twice logs what it found twice), and
        // each take-over once.
        const QByteArray log = logSince(logStart);
        if (!logged.isEmpty())
            QVERIFY2(log.contains(logged.toUtf8()), log.constData());
        QVERIFY2(log.count("taken over") == logged.count(QLatin1String("taken over")), log.constData());
        if (running.startsWith(QLatin1String("answering"))) {
            QVERIFY(other.waitForFinished(testsupport::kPatienceMs));
            QCOMPARE(other.readAll(), QByteArray("asked to show\n"));
        }
        if (other.state() != QProcess::NotRunning) {
            other.closeWriteChannel();
            QVERIFY(other.waitForFinished(testsupport::kPatienceMs));
        }
        // Whatever ran, nothing of a claim is left once every copy has ended; a lock this start
        // did not take stays as it was.
        QCOMPARE(sockets(), QStringList());
        QCOMPARE(QFileInfo::exists(lockPath), !started && lock == QLatin1String("another machine"));
        QFile::remove(lockPath);
    }

    void startedAnywayElsewhere_data()
    {
        QTest::addColumn<QString>("ends"); // how and when the copy started anyway on the other computer ends
        QTest::newRow("started anyway elsewhere, quits first") << "quits first";
        QTest::newRow("started anyway elsewhere, quits last") << "quits last";
        QTest::newRow("started anyway elsewhere, killed") << "killed";
    }

    // A home shared with another computer, on a file system whose locks do not reach from one to
    // the other: a copy started anyway there over the lock of the copy running here replaces that
    // lock. Whatever that copy does, a later start here brings the copy running here forward and
    // leaves its socket, and no copy removes a lock it did not make.
    void startedAnywayElsewhere()
    {
        QFETCH(QString, ends);
        const QString lockPath = g_dataSaveDir().absoluteFilePath(QStringLiteral("running.lock"));
        const QString elsewhere = QDir::temp().filePath(QStringLiteral("another computer"));
        QVERIFY(QDir().mkpath(elsewhere));
        const auto cleanUp = qScopeGuard([&] {
            QDir(elsewhere).removeRecursively();
            QFile::remove(lockPath);
        });
        QProcess first;
        first.start(
            QCoreApplication::applicationFilePath(), { QStringLiteral("--hold-claim"), "seen from afar" });
        QVERIFY(first.waitForReadyRead(testsupport::kPatienceMs));
        QCOMPARE(first.readLine(), QByteArray("claimed\n"));
        const QStringList firstSocket = sockets();
        QCOMPARE(firstSocket.size(), 1);

        QProcess anyway;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), elsewhere);
        anyway.setProcessEnvironment(environment);
        anyway.start(
            QCoreApplication::applicationFilePath(), { QStringLiteral("--hold-claim"), "started anyway" });
        QVERIFY(anyway.waitForReadyRead(testsupport::kPatienceMs));
        QCOMPARE(anyway.readLine(), QByteArray("claimed\n"));
        const QByteArray anywaysLock = testsupport::readFile(lockPath);
        QVERIFY2(
            anywaysLock.startsWith(QByteArray::number(anyway.processId()) + '\n'), anywaysLock.constData());
        if (ends == QLatin1String("quits first")) {
            anyway.closeWriteChannel();
            QVERIFY(anyway.waitForFinished(testsupport::kPatienceMs));
            QVERIFY(!QFileInfo::exists(lockPath));
        } else if (ends == QLatin1String("killed")) {
            anyway.kill();
            QVERIFY(anyway.waitForFinished(testsupport::kPatienceMs));
        }
        QCOMPARE(sockets(), firstSocket);

        bool windowShown = false;
        const QPointer<QTimer> closer = closeWhenIdle([&](MainWindow *) { windowShown = true; });
        QCOMPARE(runApplication(*qApp, m_registry), 0);
        delete closer;
        QVERIFY2(!windowShown, "a second window opened beside the running copy");
        QVERIFY(MessageBoxSeam::takeShown().isEmpty());
        QVERIFY(first.waitForFinished(testsupport::kPatienceMs));
        QCOMPARE(first.readAll(), QByteArray("asked to show\n"));
        const QByteArray firstLogged = first.readAllStandardError();
        QVERIFY2(!firstLogged.contains("Could not remove"), firstLogged.constData());
        // The lock the other computer's copy made stays its own while it runs, and one it left
        // behind waits for the next start.
        if (ends != QLatin1String("quits first"))
            QCOMPARE(testsupport::readFile(lockPath), anywaysLock);
        if (ends == QLatin1String("quits last")) {
            anyway.closeWriteChannel();
            QVERIFY(anyway.waitForFinished(testsupport::kPatienceMs));
        }
        QCOMPARE(sockets(), QStringList());
        QCOMPARE(QFileInfo::exists(lockPath), ends == QLatin1String("killed"));
    }

    void endsBySignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("modal"); // a modal form or box is open when the signal comes
        // As some sandboxes start it: the system ignores a signal that process 1 of a process
        // namespace has no handler for, also one it raises itself.
        QTest::addColumn<bool>("firstProcess");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false << false;
        QTest::newRow("SIGTERM under a modal form") << int(SIGTERM) << true << false;
        QTest::newRow("SIGTERM as process 1") << int(SIGTERM) << false << true;
        QTest::newRow("SIGTERM as process 1 under a modal form") << int(SIGTERM) << true << true;
    }

    // A copy that is told to end by a signal leaves neither its lock nor its socket behind: it ends
    // as a closed window ends it, or, when a form or box is open, at once as before.
    void endsBySignal()
    {
        QFETCH(int, signal);
        QFETCH(bool, modal);
        QFETCH(bool, firstProcess);
        QString program = QCoreApplication::applicationFilePath();
        QStringList arguments { QStringLiteral("--run-app"),
            modal ? QStringLiteral("modal") : QStringLiteral("idle") };
        if (firstProcess) {
            // The user stays who it is in the namespace, so that the copy keeps its socket where the
            // test looks for it.
            QProcess probe;
            probe.start(QStringLiteral("unshare"), { QStringLiteral("-cpf"), QStringLiteral("true") });
            if (!probe.waitForFinished(testsupport::kPatienceMs) || probe.exitStatus() != QProcess::NormalExit
                || probe.exitCode() != 0)
                QSKIP("no process namespace may be made here (unshare -cpf)");
            // unshare hands the copy's exit status on; should the copy outlive it, it goes too.
            arguments
                = QStringList { QStringLiteral("-cpf"), QStringLiteral("--kill-child"), program } + arguments;
            program = QStringLiteral("unshare");
        }
        QProcess copy;
        copy.start(program, arguments);
        QVERIFY(copy.waitForStarted(testsupport::kPatienceMs));
        QByteArray said;
        while (!said.contains(modal ? "modal\n" : "shown\n")) {
            QVERIFY2(copy.waitForReadyRead(testsupport::kPatienceMs), said.constData());
            said += copy.readAll();
        }
        const QRegularExpressionMatch pid
            = QRegularExpression(QStringLiteral("^pid (\\d+) (\\d+)$"), QRegularExpression::MultilineOption)
                  .match(QString::fromUtf8(said));
        QVERIFY2(pid.hasMatch(), said.constData());
        const pid_t copyPid = pid_t(pid.captured(1).toLongLong());
        QCOMPARE(pid.captured(2) == QLatin1String("1"), firstProcess);
        const auto killLeftOver = qScopeGuard([&] {
            if (copy.state() != QProcess::NotRunning)
                ::kill(copyPid, SIGKILL);
        });
        QCOMPARE(sockets().size(), 1);
        QVERIFY(::kill(copyPid, signal) == 0);
        QVERIFY(copy.waitForFinished(testsupport::kPatienceMs));
        if (modal && !firstProcess) {
            QCOMPARE(copy.exitStatus(), QProcess::CrashExit);
            QCOMPARE(copy.exitCode(), signal);
        } else {
            QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
            QCOMPARE(copy.exitCode(), 128 + signal);
        }
        QCOMPARE(sockets(), QStringList());
        QVERIFY(!QFileInfo::exists(g_dataSaveDir().absoluteFilePath(QStringLiteral("running.lock"))));
    }

    void takeOverRace_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::newRow("empty lock") << "empty";
        QTest::newRow("lock naming a live process") << "same pid";
    }

    // Several starts meet the same lock that no copy answers for at the same moment: one takes it
    // over, the others find that one running.
    void takeOverRace()
    {
        QFETCH(QString, lock);
        const QString lockPath = g_dataSaveDir().absoluteFilePath(QStringLiteral("running.lock"));
        {
            QFile file(lockPath);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(lockContents(lock, 0));
        }
        constexpr int kStarts = 6;
        std::vector<std::unique_ptr<QProcess>> starts;
        for (int i = 0; i < kStarts; ++i) {
            starts.push_back(std::make_unique<QProcess>());
            starts.back()->start(QCoreApplication::applicationFilePath(), { QStringLiteral("--claim-race") });
        }
        for (auto &start : starts) {
            QVERIFY(start->waitForReadyRead(testsupport::kPatienceMs));
            QCOMPARE(start->readLine(), QByteArray("ready\n"));
        }
        for (auto &start : starts)
            start->write("go\n");
        QStringList outcomes;
        for (auto &start : starts) {
            while (!start->canReadLine())
                QVERIFY(start->waitForReadyRead(testsupport::kPatienceMs));
            outcomes << QString::fromLatin1(start->readLine()).trimmed();
        }
        for (auto &start : starts) {
            start->closeWriteChannel();
            QVERIFY(start->waitForFinished(testsupport::kPatienceMs));
        }
        outcomes.sort();
        QStringList expected { QStringLiteral("claimed") };
        while (expected.size() < kStarts)
            expected << QStringLiteral("running here");
        QCOMPARE(outcomes, expected);
        QCOMPARE(sockets(), QStringList());
        QVERIFY(!QFileInfo::exists(lockPath));
    }

    // A copy that ends gives its socket and its lock up in one step, under the data folder's guard
    // that a start looks at both under: no start finds the socket gone and the lock still held, as
    // of a copy that runs but does not answer.
    void quitIsOneStep()
    {
        const QString lockPath = g_dataSaveDir().absoluteFilePath(QStringLiteral("running.lock"));
        QProcess copy;
        copy.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--hold-claim"), QStringLiteral("quits in steps") });
        QVERIFY(copy.waitForReadyRead(testsupport::kPatienceMs));
        QCOMPARE(copy.readLine(), QByteArray("claimed\n"));
        copy.write("quit\n");
        QVERIFY(copy.waitForReadyRead(testsupport::kPatienceMs));
        QCOMPARE(copy.readLine(), QByteArray("releasing\n"));
        QCOMPARE(sockets(), QStringList());
        QVERIFY(QFileInfo::exists(lockPath));
        const int folder = ::open(QFile::encodeName(g_dataSaveDir().absolutePath()).constData(),
            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool guarded = ::flock(folder, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(folder);
        QVERIFY2(guarded, "a start could look at the data folder between the copy's two steps");
        copy.write("go on\n");
        QVERIFY(copy.waitForFinished(testsupport::kPatienceMs));
        QVERIFY(!QFileInfo::exists(lockPath));
        SingleInstance instance(g_dataSaveDir());
        QCOMPARE(instance.claim(), SingleInstance::Claimed);
    }

    void lockCannotBeKept_data()
    {
        using testsupport::WriteFault;
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("lock"); // what running.lock says when one is left there, as lockContents()
        QTest::addColumn<int>("answer"); // the button pressed: 0 "Start Anyway", 1 "Quit"
        QTest::addColumn<QString>("trouble"); // what the box says of the lock file
        const QString folder = "the folder cannot be written";
        QTest::newRow("folder not writable, start anyway")
            << int(WriteFault::ReadOnlyFolder) << "" << 0 << "cannot be made: " + folder;
        QTest::newRow("folder not writable, quit")
            << int(WriteFault::ReadOnlyFolder) << "" << 1 << "cannot be made: " + folder;
        QTest::newRow("full disk") << int(WriteFault::FullDisk) << "" << 0
                                   << "cannot be made: the disk is full";
        QTest::newRow("lock left in a folder not writable")
            << int(WriteFault::ReadOnlyFolder) << "empty" << 0 << "cannot be taken over: " + folder;
        // As a lock another user left behind is to this one.
        QTest::newRow("lock left read-only") << int(WriteFault::ReadOnlyFile) << "same pid" << 1
                                             << "cannot be taken over: the file is read-only";
        // Started anyway over the other computer's lock, which then cannot be taken over.
        QTest::newRow("lock of another computer in a folder not writable")
            << int(WriteFault::ReadOnlyFolder) << "another machine" << 0 << "cannot be taken over: " + folder;
        QTest::newRow("lock of another computer in a folder not writable, quit")
            << int(WriteFault::ReadOnlyFolder) << "another machine" << 1 << "cannot be taken over: " + folder;
    }

    // Where the lock cannot be made, or one left there cannot be taken over, the copy cannot keep
    // a second one off the data folder: the user is told the file and why, and chooses whether this
    // start runs without it. A start that ends says why, for the log.
    void lockCannotBeKept()
    {
        QFETCH(int, fault);
        QFETCH(QString, lock);
        QFETCH(int, answer);
        QFETCH(QString, trouble);
        testsupport::WriteFault place { testsupport::WriteFault::Kind(fault) };
        if (!place.isValid())
            QSKIP(qPrintable(place.skipReason()));
        const QString lockPath = place.folder() + QStringLiteral("/running.lock");
        if (!lock.isEmpty())
            testsupport::writeFile(lockPath, lockContents(lock, 0));
        if (!place.apply(lockPath))
            QSKIP(qPrintable(place.skipReason()));
        const bool elsewhere = lock == QLatin1String("another machine");
        if (elsewhere)
            MessageBoxSeam::setNextAnswer(0);
        MessageBoxSeam::setNextAnswer(answer);
        SingleInstance instance { QDir(place.folder()) };
        QString whyNot;
        QCOMPARE(startAsOnlyCopy(instance, &whyNot), answer == 0);
        QCOMPARE(whyNot, answer == 0 ? QString() : "the lock file " + trouble + "; the user chose Quit");

        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), elsewhere ? 2 : 1);
        if (elsewhere)
            QVERIFY(boxes.first().text.contains(QLatin1String("far-host")));
        QCOMPARE(boxes.last().icon, QMessageBox::Warning);
        QCOMPARE(boxes.last().text,
            g_plainToRich(
                QStringLiteral("The lock file that keeps a second copy of Tessivarune Vantoline for Mac "
                               "off this data folder\n%1\n%2.\n\nStart it only if no other copy "
                               "runs on this data folder: two copies at once can damage the data "
                               "they share.")
                    .arg(lockPath, trouble)));
        QCOMPARE(boxes.last().buttonTexts, QStringList({ "Start Anyway", "Quit" }));
        // This start holds nothing, and a lock left there stays, alone.
        QCOMPARE(sockets(), QStringList());
        QCOMPARE(QFileInfo::exists(lockPath), !lock.isEmpty());
        QCOMPARE(
            QDir(place.folder()).entryList({ QStringLiteral("running.lock?*") }, QDir::Files | QDir::Hidden),
            QStringList());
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
    if (argc == 3 && qstrcmp(argv[1], "--run-app") == 0)
        return runAppCopy(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--claim-race") == 0)
        return claimRace(argc, argv);
    if (argc == 5 && qstrcmp(argv[1], "--other-user") == 0)
        return otherUser(argv[2], argv[3], argv[4]);
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
