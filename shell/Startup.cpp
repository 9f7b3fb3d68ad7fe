#include "Startup.h"

#include "AppRegistry.h"
#include "MainWindow.h"
#include "PowerAssertion.h"
#include "ProductText.h"
#include "ProgressForm.h"
#include "SingleInstance.h"
#include "Tips.h"
#include "WebSettings.h"
#include "foundation/DataFolders.h"
#include "foundation/LogSaver.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTranslator>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

void pinLocalTimeZone()
{
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
}

bool hasOldMessageArchive(const QDir &localDbRoot)
{
    const QFileInfoList folders
        = localDbRoot.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &folder : folders) {
        if (QFileInfo(QDir(folder.absoluteFilePath()).filePath(QStringLiteral("mms.db"))).isFile())
            return true;
    }
    return false;
}

namespace {

// A lock this start cannot be sure of is the user's choice: true for "Start Anyway".
bool userStartsAnyway(const QString &text)
{
    return g_showButtonBox(QMessageBox::Warning, text,
               { QCoreApplication::translate("QObject", "Start Anyway"),
                   QCoreApplication::translate("QObject", "Quit") })
        == 0;
}

} // namespace

bool startAsOnlyCopy(SingleInstance &instance, QString *whyNot)
{
    const auto notStarted = [whyNot](const QString &why) {
        if (whyNot)
            *whyNot = why;
        return false;
    };
    bool overOtherComputer = false;
    bool asked = false;
    for (;;) {
        switch (instance.claim(overOtherComputer)) {
        case SingleInstance::Claimed:
            if (asked)
                qDebug() << "runApplication: the copy that ran has ended meanwhile";
            return true;
        case SingleInstance::OtherComputer: {
            const QString text = QCoreApplication::translate("QObject",
                "%1 may be running on another computer, \"%2\", that uses this data folder too. Its lock "
                "file names that computer:\n%3\n\nStart it here only if it no longer runs there (for "
                "example when this folder was copied from that computer): two copies at once can damage "
                "the data they share.")
                                     .arg(product::title(), instance.lockComputer(), instance.lockFilePath());
            if (!userStartsAnyway(text))
                return notStarted(
                    QStringLiteral("the lock file names the computer \"%1\"; the user chose Quit")
                        .arg(instance.lockComputer()));
            overOtherComputer = true;
            break;
        }
        case SingleInstance::CannotKeep: {
            const QString text = QCoreApplication::translate("QObject",
                "The lock file that keeps a second copy of %1 off this data folder\n%2\n%3.\n\nStart it only "
                "if no other copy runs on this data folder: two copies at once can damage the data they "
                "share.")
                                     .arg(product::title(), instance.lockFilePath(), instance.lockTrouble());
            if (!userStartsAnyway(text))
                return notStarted(
                    QStringLiteral("the lock file %1; the user chose Quit").arg(instance.lockTrouble()));
            qDebug() << "runApplication: the data folder's lock cannot be kept - started anyway, unguarded";
            return true;
        }
        case SingleInstance::RunningHere:
            // A copy asked while it ends answers no more, and gives its claim up in one step under the
            // data folder's guard: the next look finds it gone. One that still holds the claim after
            // it did not answer does not answer at all.
            if (asked) {
                Tips::info(QCoreApplication::translate("QObject",
                    "%1 is already running. Switch to its window, or close it before you start it again.")
                               .arg(product::title()));
                return notStarted(QStringLiteral("another copy runs on this data folder"));
            }
            qDebug() << "runApplication: another copy runs on this data folder - handing over to it";
            if (instance.askRunningCopyToShow())
                return notStarted(QStringLiteral("another copy runs on this data folder"));
            asked = true;
            break;
        }
    }
}

namespace {

// SIGTERM and SIGINT (a session that ends, Ctrl+C in a terminal) end the run as a closed window
// does, so that the claim and its socket go with the copy. A signal handler may do next to nothing
// safely: it writes the signal's number into a pipe, and the event loop reads it. While a form or
// a box runs its own loop, the worker behind it cannot be stopped in order from here: the claim is
// given up and the signal then ends the process as it did before, or, where the system ignores it
// (process 1 of a process namespace, as some sandboxes start it), the process ends itself.
class EndOnSignals {
public:
    explicit EndOnSignals(std::function<void()> abandon)
        : m_abandon(std::move(abandon))
    {
        if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            qWarning() << "runApplication: no pipe for signals:" << strerror(errno);
            s_pipe[0] = s_pipe[1] = -1;
            return;
        }
        struct sigaction action = {};
        action.sa_handler = &EndOnSignals::onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int i = 0; i < 2; ++i)
            ::sigaction(kSignals[i], &action, &m_previous[i]);
        m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { received(); });
    }
    ~EndOnSignals()
    {
        if (s_pipe[0] < 0)
            return;
        for (int i = 0; i < 2; ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
        m_notifier.reset();
        ::close(s_pipe[0]);
        ::close(s_pipe[1]);
        s_pipe[0] = s_pipe[1] = -1;
    }
    EndOnSignals(const EndOnSignals &) = delete;
    EndOnSignals &operator=(const EndOnSignals &) = delete;

    // The signal that ended the run, 0 for none.
    int signal() const { return m_signal; }

private:
    static constexpr int kSignals[2] = { SIGTERM, SIGINT };

    static void onSignal(int number)
    {
        const int saved = errno;
        const unsigned char byte = static_cast<unsigned char>(number);
        if (::write(s_pipe[1], &byte, 1) < 0) { }
        errno = saved;
    }

    void received()
    {
        unsigned char byte = 0;
        while (::read(s_pipe[0], &byte, 1) == 1)
            m_signal = byte;
        if (!m_signal)
            return;
        if (QApplication::activeModalWidget()) {
            qDebug() << "runApplication: ended by signal" << m_signal << "while a form was open";
            m_abandon();
            ::signal(m_signal, SIG_DFL);
            ::raise(m_signal);
            ::_exit(128 + m_signal);
        }
        qDebug() << "runApplication: ending on signal" << m_signal;
        QCoreApplication::exit(128 + m_signal);
    }

    static int s_pipe[2];
    std::function<void()> m_abandon;
    struct sigaction m_previous[2] = {};
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_signal = 0;
};

int EndOnSignals::s_pipe[2] = { -1, -1 };

// One worker converts every old archive; the form cannot be cancelled, since a half-converted
// archive would be lost.
void convertOldArchives(const AppRegistry &registry)
{
    if (!hasOldMessageArchive(g_localDbDir()))
        return;
    if (!registry.hasArchiveConverter()) {
        qDebug() << "runApplication: old message archives found; their conversion is not available";
        return;
    }
    ProgressForm form(QString(), nullptr);
    form.setCancelable(false);
    std::unique_ptr<QThread> worker(registry.createArchiveConverter(form, nullptr));
    if (!worker)
        return;
    form.runWorker(*worker);
}

bool defaultRootWritable()
{
    const QFileInfo root(g_defaultSaveDirPath());
    return root.isDir() && root.isWritable();
}

} // namespace

int runApplication(QApplication &app, const AppRegistry &registry)
{
    // The log comes first so that a display-sleep inhibit that cannot be had is recorded there.
    logsaver_install_msghandler(g_dataSaveDir().filePath(QStringLiteral("qlogs")), 10);
    qDebug() << "runApplication: started";

    const quint32 assertion = power_assertion_create(QStringLiteral("Describe Activity Type"));

    auto translator = std::make_unique<QTranslator>();
    translator->load(QStringLiteral(":/en.qm"), QString(), QString(), QString());
    app.installTranslator(translator.get());

    SingleInstance instance(g_dataSaveDir());
    QString whyNot;
    if (!startAsOnlyCopy(instance, &whyNot)) {
        app.removeTranslator(translator.get());
        translator.reset();
        power_assertion_release(assertion);
        qDebug().noquote() << "runApplication: ended, not started:" << whyNot;
        return 0;
    }

    const EndOnSignals ending([&instance] { instance.release(); });
    auto window = std::make_unique<MainWindow>(registry);
    window->show();
    QObject::connect(&instance, &SingleInstance::showRequested, window.get(), [w = window.get()] {
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
        w->raise();
        w->activateWindow();
    });

    convertOldArchives(registry);

    if (!defaultRootWritable()) {
        Tips::warning(
            RichText(QCoreApplication::translate(
                "QObject", "Please allow Tessivarune to access storage on Mac. <a href=\"%1\">How to?</a>")
                         .arg(WebSettings::sitePage(QStringLiteral("/help/allow-backup-folder-access.html"))
                                  .toHtmlEscaped())));
    }

    // The event loop forgets an exit asked for before it runs: a signal read while start-up processed
    // events of its own ends the run here.
    const int result = ending.signal() ? 128 + ending.signal() : app.exec();

    window.reset();
    app.removeTranslator(translator.get());
    translator.reset();
    power_assertion_release(assertion);
    qDebug() << "runApplication: ended with" << result;
    return result;
}
