/*
 * Runs the application's update check from start to finish against a loopback HTTP server, plus
 * the parsing of the stored check time. Each decisions row writes or removes the state file and
 * points WebSettings at UpdateService. It then opens a MainWindow and waits for the look-up to
 * finish. Last, it checks the message box, the link passed to the launcher, the exit hook, the
 * window's visibility, the state file and the log. initTestCase replaces the clock, exit and
 * launcher once for all rows, so time stays at now and opening or exiting is only counted.
 * LogAndConsole is built before the window so it catches everything the check writes.
 */
#include "common/TestSupport.h"
#include "foundation/DataFolders.h"
#include "foundation/LogSaver.h"
#include "foundation/Opener.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/MainWindow.h"
#include "shell/Tips.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {

// A loopback update service: answers every request with the configured status and body, the body
// in one piece or in two with a pause between them.
class UpdateService : public QObject {
public:
    // Sent in the status line of every answer, so a non-200 row reaches the failure path while
    // still delivering a body.
    int status = 200;
    // Content-Length is the size of all pieces joined, so the client sees one body however it is
    // split; an empty list sends headers only and then closes.
    QList<QByteArray> bodyPieces;
    // Only the first line of each request is kept, for comparison with the expected GET line.
    QStringList requestLines;

    // Returns 0 when listening fails, which the caller turns into a failed QVERIFY; accepted
    // sockets are parented to the service and die with it.
    quint16 listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so the loop drains
            // them all.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
        return m_server.listen(QHostAddress::LocalHost) ? m_server.serverPort() : 0;
    }

private:
    void serve(QTcpSocket *socket)
    {
        // Bytes collect per socket until the blank line that ends the headers, so a request
        // arriving over several reads is still answered.
        QByteArray &request = m_pending[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        requestLines << QString::fromLatin1(request.left(request.indexOf("\r\n")));
        const QByteArray body = bodyPieces.join();
        // Connection: close plus an exact length lets the client end the body either by count or
        // by the close.
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " Answer\r\nContent-Type: text/plain\r\n"
            + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
        // The copy travels by value through each timer callback, and each call takes one piece
        // from it.
        QList<QByteArray> pieces = bodyPieces;
        writePieces(socket, pieces);
    }
    void writePieces(QTcpSocket *socket, QList<QByteArray> pieces)
    {
        if (pieces.isEmpty()) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(pieces.takeFirst());
        socket->flush();
        // With the socket as context object, Qt drops the pending call if the socket is destroyed
        // first.
        QTimer::singleShot(
            pieces.isEmpty() ? 0 : 150, socket, [this, socket, pieces] { writePieces(socket, pieces); });
    }

    QTcpServer m_server;
    // Partial request bytes per socket, keyed by pointer.
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// The application's log and console for the life of one case: the log writer in a folder of its
// own, and standard output caught in a file. At the end the test framework's handler is back and
// what was caught goes on to the real console, so a failure message written meanwhile is not lost.
class LogAndConsole {
public:
    // stdout is flushed before fd 1 is redirected so earlier buffered text reaches the real
    // console. Installing nullptr returns the test framework's handler, which the destructor puts
    // back.
    LogAndConsole()
    {
        std::fflush(stdout);
        // open() creates the file so that handle() has a descriptor to duplicate onto fd 1.
        m_console.open();
        m_stdout = ::dup(STDOUT_FILENO);
        ::dup2(m_console.handle(), STDOUT_FILENO);
        m_previous = qInstallMessageHandler(nullptr);
        logsaver_install_msghandler(m_folder.path(), 10);
    }
    // Order matters: flush into the file, restore fd 1 and the handler, then copy what was caught
    // to the real stdout.
    ~LogAndConsole()
    {
        std::fflush(stdout);
        ::dup2(m_stdout, STDOUT_FILENO);
        ::close(m_stdout);
        qInstallMessageHandler(m_previous);
        const QByteArray caught = console();
        std::fwrite(caught.constData(), 1, size_t(caught.size()), stdout);
    }
    // Flushes first so text still in stdio buffers is in the file, then reads it through a second
    // QFile by name.
    QByteArray console()
    {
        std::fflush(stdout);
        QFile file(m_console.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Concatenates every file in the log folder in name order; empty when nothing was written.
    QByteArray log() const
    {
        QByteArray all;
        for (const QFileInfo &file : QDir(m_folder.path()).entryInfoList(QDir::Files, QDir::Name)) {
            QFile day(file.filePath());
            if (day.open(QIODevice::ReadOnly))
                all += day.readAll();
        }
        return all;
    }

private:
    QTemporaryDir m_folder;
    QTemporaryFile m_console;
    // Duplicate of the real fd 1, kept until the destructor restores and closes it.
    int m_stdout = -1;
    QtMessageHandler m_previous = nullptr;
};

// Fixed clock value; every stamp in the rows is derived from it.
const quint32 now = 2000000000u;
// Marks a missing state file, unlike the empty row, which writes a zero-length file.
const QByteArray none = "<none>";

QByteArray stateFile()
{
    QFile file(versioncheck::stateFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : none;
}

} // namespace

class TestVersionCheck : public QObject {
    Q_OBJECT

    testsupport::TemporaryHome m_home;
    // Arguments handed to the launcher, standing in for links opened.
    QStringList m_opened;
    // Number of times the exit hook ran.
    int m_exits = 0;

private slots:
    void initTestCase()
    {
        tr_initResources();
        // QSignalSpy on finished(QNetworkReply *) needs the pointer type registered to store the
        // argument.
        qRegisterMetaType<QNetworkReply *>();
        MessageBoxSeam::enable();
        // A case that runs long on a busy machine would also meet the hint of a phone not found
        // among the boxes it counts.
        MainWindow::holdNoDeviceHint();
        versioncheck::setClock([] { return now; });
        versioncheck::setExit([this] { ++m_exits; });
        // The launcher only records its arguments and reports success, so no browser starts.
        opener::setLauncher([this](const QString &, const QStringList &arguments) {
            m_opened << arguments;
            return true;
        });
    }

    void decisions_data()
    {
        QTest::addColumn<QByteArray>("stored"); // content of the state file before the start
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("body");
        QTest::addColumn<int>("answer"); // button pressed in the box, when one is shown
        QTest::addColumn<bool>("requested");
        QTest::addColumn<QString>("box"); // start of the box's text, empty for none
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("exited"); // the link was opened and the process ended
        QTest::addColumn<QByteArray>("storedAfter");

        // One second past a day, so rows using it are due for a check.
        const QByteArray old = QByteArray::number(now - 86401);
        // The expected opened URL lacks this newline, so the answer is trimmed before use.
        const QByteArray link = "http://dl.example/new.dmg\n";
        const QString obsolete = "This version of Tessivarune software has become obsolete.";
        const QString offer = "A new version of Tessivarune Vantoline for Mac is available.";
        const QStringList nowLater { "Download now", "Download later" };
        const QByteArray written = QByteArray::number(now);

        QTest::newRow("first run, current") << none << true << 200 << QList<QByteArray> { "OK" } << -1 << true
                                            << QString() << QStringList() << false << written;
        QTest::newRow("first run, link") << none << true << 200 << QList<QByteArray> { link } << -1 << true
                                         << obsolete << QStringList { "Download" } << true << none;
        // Judged on the whole answer: the first piece alone is not the scheme.
        QTest::newRow("first run, link in two pieces")
            << none << true << 200 << QList<QByteArray> { "ht", "tp://dl.example/new.dmg" } << -1 << true
            << obsolete << QStringList { "Download" } << true << none;
        // At exactly 86400 seconds no request is made and the file is untouched.
        QTest::newRow("checked exactly a day ago")
            << QByteArray::number(now - 86400) << true << 200 << QList<QByteArray> { link } << -1 << false
            << QString() << QStringList() << false << QByteArray::number(now - 86400);
        QTest::newRow("checked a day and a second ago")
            << old << true << 200 << QList<QByteArray> { "current" } << -1 << true << QString()
            << QStringList() << false << written;
        // A stamp 100 seconds ahead counts as due rather than as recent.
        QTest::newRow("checked in the future")
            << QByteArray::number(now + 100) << true << 200 << QList<QByteArray> { "current" } << -1 << true
            << QString() << QStringList() << false << written;
        QTest::newRow("zero") << QByteArray("0") << true << 200 << QList<QByteArray> { "current" } << -1
                              << true << QString() << QStringList() << false << written;
        QTest::newRow("letters") << QByteArray("soon") << true << 200 << QList<QByteArray> { "current" } << -1
                                 << true << QString() << QStringList() << false << written;
        QTest::newRow("empty") << QByteArray() << true << 200 << QList<QByteArray> { "current" } << -1 << true
                               << QString() << QStringList() << false << written;
        // Button 0 opens the link and exits, and the old stamp stays, so the offer returns on the
        // next start.
        QTest::newRow("link, download now")
            << old << true << 200 << QList<QByteArray> { "HTTP://dl.example/new.dmg" } << 0 << true << offer
            << nowLater << true << old;
        // Button 1 writes now, putting the next offer a day away.
        QTest::newRow("link, download later") << old << true << 200 << QList<QByteArray> { link } << 1 << true
                                              << offer << nowLater << false << written;
        QTest::newRow("secure scheme is no link")
            << old << true << 200 << QList<QByteArray> { "https://dl.example/new.dmg" } << -1 << true
            << QString() << QStringList() << false << written;
        // A 404 leaves the stamp as it was and logs the failure.
        QTest::newRow("not found") << old << true << 404 << QList<QByteArray> { link } << -1 << true
                                   << QString() << QStringList() << false << old;
        QTest::newRow("server down") << none << false << 200 << QList<QByteArray>() << -1 << true << QString()
                                     << QStringList() << false << none;
    }
    void decisions()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, serverUp);
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, body);
        QFETCH(int, answer);
        QFETCH(bool, requested);
        QFETCH(QString, box);
        QFETCH(QStringList, buttons);
        QFETCH(bool, exited);
        QFETCH(QByteArray, storedAfter);

        // Removing first lets rows whose stored value is none start with no file.
        QFile::remove(versioncheck::stateFilePath());
        if (stored != none) {
            QFile file(versioncheck::stateFilePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(stored);
        }
        UpdateService service;
        service.status = status;
        service.bodyPieces = body;
        quint16 port = service.listen();
        QVERIFY(port);
        if (!serverUp) {
            // The port is taken and then freed when closed leaves scope, so connecting to it is
            // refused.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
        }
        WebSettings::setUpdateService(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
        MessageBoxSeam::clear();
        if (answer >= 0)
            MessageBoxSeam::setNextAnswer(answer);
        m_opened.clear();
        m_exits = 0;

        // Declared before the window so it is destroyed after it and catches the window's output
        // from construction on.
        LogAndConsole output;
        AppRegistry registry;
        MainWindow window(registry);
        window.show();
        auto *client = window.findChild<QNetworkAccessManager *>();
        QVERIFY(client);
        // Checked without waiting, so the request is already started once the window is built and
        // shown.
        QCOMPARE(client->findChildren<QNetworkReply *>().size(), requested ? 1 : 0);
        if (requested) {
            // finished is queued, so a spy made after the request starts still sees it;
            // QTRY_COMPARE spins the event loop until it does or times out.
            QSignalSpy finished(client, &QNetworkAccessManager::finished);
            QTRY_COMPARE(finished.count(), 1);
            if (serverUp)
                QCOMPARE(service.requestLines,
                    QStringList("GET /sms_check_update.php?pid=5D3C09E7B14F2A6680C7E2D95B1A4F38&ver=45&q=1 "
                                "HTTP/1.1"));
        }

        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty()) {
            QVERIFY2(boxes.at(0).text.startsWith(box), qPrintable(boxes.at(0).text));
            QCOMPARE(boxes.at(0).buttonTexts, buttons);
            // One button means the first-run obsolete warning, and two mean the question offer.
            QCOMPARE(boxes.at(0).icon, buttons.size() == 1 ? QMessageBox::Warning : QMessageBox::Question);
        }
        QCOMPARE(m_opened, exited ? QStringList("http://dl.example/new.dmg") : QStringList());
        QCOMPARE(m_exits, exited ? 1 : 0);
        // The window hides only after download now on a later run; a first-run link exits through
        // the stubbed hook with the window still shown.
        QCOMPARE(window.isVisible(), !(exited && buttons.size() == 2));
        QCOMPARE(stateFile(), storedAfter);
        // A look-up that fails is written to the log and shown nowhere else.
        const QByteArray failure = "onCheckVersionReadyRead: no answer";
        // The failure line appears exactly when a request was made and the server was down or
        // answered other than 200.
        QCOMPARE(output.log().contains(failure), requested && (!serverUp || status != 200));
        QVERIFY2(!output.console().contains(failure), output.console().constData());
    }

    void stateFileReading_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<quint32>("value");
        QTest::newRow("digits") << QByteArray("1700000000") << 1700000000u;
        // The length is given because the literal holds a zero byte, which the plain char pointer
        // constructor would stop at.
        QTest::newRow("up to the zero byte") << QByteArray("1700000000\0garbage", 18) << 1700000000u;
        QTest::newRow("letters") << QByteArray("12ab") << 0u;
        QTest::newRow("empty") << QByteArray() << 0u;
    }
    void stateFileReading()
    {
        QFETCH(QByteArray, content);
        QFETCH(quint32, value);
        QFile file(versioncheck::stateFilePath());
        // Truncate makes a shorter content replace a longer one left by the previous row.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        QCOMPARE(versioncheck::storedCheckTime(), value);
    }
};

QTEST_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
