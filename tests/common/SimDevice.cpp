/*
 * Starts the simulated USB multiplexer as a Python child process in a fresh temporary folder,
 * reads its socket and control addresses from its READY line, and points libimobiledevice at it
 * through USBMUXD_SOCKET_ADDRESS. A paired state folder is built once per process with idevicepair
 * and copied into each SimDevice, whole for Paired or only its device keys for Fresh. control()
 * sends one command per connection, with fixture words turned into device ids. start() calls
 * stop() itself, so restarting on the same state folder needs no other step.
 */
#include "SimDevice.h"

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <csignal>

namespace testsupport {

namespace simdev {
const char *const OLD = "3f2a9c1d5e7b8a6c4d2e0f1a3b5c7d9e1f2a3b4c";
const char *const NEW = "00008030-001A2D4C3E68802E";
const char *const IPAD = "9a8b7c6d5e4f30211203f4e5d6c7b8a9d0e1f2a3";
} // namespace simdev

namespace {

QString simulatorDir()
{
    return sourceDir() + QStringLiteral("/tests/simdevice");
}

QStringList fixtureFolders(const QStringList &names)
{
    QStringList folders;
    for (const QString &name : names)
        folders << simulatorDir() + QStringLiteral("/devices/") + name;
    return folders;
}

// Copies each file below from, hidden ones included, to the same relative path under to, making
// folders as needed. QFile::copy does not overwrite, so an existing target also fails, and the
// first failure returns false with earlier copies left in place.
bool copyTree(const QString &from, const QString &to, bool withPairing)
{
    QDir source(from);
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = source.relativeFilePath(file);
        // Without pairing only the device keys are taken: they cost a 2048-bit RSA key each.
        if (!withPairing && !relative.endsWith(QLatin1String("device_key.pem")))
            continue;
        const QString target = to + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(file, target))
            return false;
    }
    return true;
}

// The simulator listens on a socket named mux inside dir and appends its error output to
// simdevice.log there. On success address and control hold the listen= and control= values of its
// first line; otherwise error says why and the process is killed.
bool startProcess(QProcess &process, const QString &dir, const QString &state, const QStringList &folders,
    const QStringList &extra, QString &address, QString &control, QString &error)
{
    // The simulator ends with the test process even when that crashes: the interpreter asks for
    // the parent-death signal, then turns into simdevice.py.
    process.setProgram(python());
    process.setArguments(
        QStringList { QStringLiteral("-c"),
            QStringLiteral("import ctypes, os, signal, sys; ctypes.CDLL(None).prctl(1, signal.SIGTERM); "
                           "os.execv(sys.executable, [sys.executable] + sys.argv[1:])"),
            simulatorDir() + QStringLiteral("/simdevice.py"), QStringLiteral("--listen"),
            QStringLiteral("UNIX:") + dir + QStringLiteral("/mux"), QStringLiteral("--state"), state,
            QStringLiteral("--verbose") }
        + extra + folders);
    process.setStandardErrorFile(dir + QStringLiteral("/simdevice.log"), QIODevice::Append);
    process.start();
    if (!process.waitForStarted(kPatienceMs)) {
        error = QStringLiteral("simdevice.py did not start: ") + process.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Each wait lasts at most a second, so a simulator that has already exited ends the loop at
    // once instead of after the full patience.
    while (!process.canReadLine() && timer.elapsed() < kPatienceMs) {
        if (!process.waitForReadyRead(1000) && process.state() != QProcess::Running)
            break;
    }
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    if (!line.startsWith(QLatin1String("READY"))) {
        error = QStringLiteral("simdevice.py did not get ready: ") + line;
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    // Example: "READY listen=UNIX:/t/mux control=UNIX:/t/ctl" gives address "UNIX:/t/mux" and
    // control "UNIX:/t/ctl", the 7 and 8 characters of "listen=" and "control=" dropped.
    for (const QString &field : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (field.startsWith(QLatin1String("listen=")))
            address = field.mid(7);
        else if (field.startsWith(QLatin1String("control=")))
            control = field.mid(8);
    }
    return true;
}

// Asks the process to end, and kills it only when it has not ended within ten seconds.
void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// A state folder in which all fixture devices trust this computer, made once per process with
// Debian's idevicepair (pairing costs libimobiledevice two RSA keys) and copied for each test.
QString pairedTemplate(QString &error)
{
    // These statics make the attempt once per process: every later call returns the same state
    // path and the same error text, empty when pairing succeeded.
    static QTemporaryDir templateDir(QDir::tempPath() + QStringLiteral("/simdev-paired-XXXXXX"));
    static bool made = false;
    static QString failure;
    if (made) {
        error = failure;
        return templateDir.path() + QStringLiteral("/state");
    }
    made = true;
    const QString state = templateDir.path() + QStringLiteral("/state");
    QProcess process;
    QString address, control;
    if (!startProcess(process, templateDir.path(), state,
            fixtureFolders({ "iphone4s-ios6", "iphone11-ios16", "ipad-ios12" }), {}, address, control,
            failure)) {
        error = failure;
        return state;
    }
    // The devices are paired one after another through the simulator's socket; the first failing
    // idevicepair stops the loop, and its output becomes the lasting failure.
    for (const char *udid : { simdev::OLD, simdev::NEW, simdev::IPAD }) {
        QProcess pair;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("USBMUXD_SOCKET_ADDRESS"), address);
        pair.setProcessEnvironment(env);
        pair.setProcessChannelMode(QProcess::MergedChannels);
        pair.start(QStringLiteral("idevicepair"),
            { QStringLiteral("-u"), QString::fromLatin1(udid), QStringLiteral("pair") });
        if (!pair.waitForFinished(kPatienceMs) || pair.exitCode() != 0) {
            failure = QStringLiteral("idevicepair failed: ") + QString::fromUtf8(pair.readAll());
            break;
        }
    }
    // Stopped on success and on failure alike; the same state path is returned either way, and
    // only error tells the two apart.
    stopProcess(process);
    error = failure;
    return state;
}

} // namespace

// A template failure or a failed copy leaves m_error set and the simulator not started, so
// isReady() stays false.
SimDevice::SimDevice(State state, const QStringList &folders, const QStringList &extra)
    : m_folders(fixtureFolders(folders))
    , m_extra(extra)
    , m_dir(QDir::tempPath() + QStringLiteral("/simdev-XXXXXX"))
{
    QString templateError;
    const QString paired = pairedTemplate(templateError);
    if (!templateError.isEmpty()) {
        m_error = templateError;
        return;
    }
    if (!copyTree(paired, statePath(), state == Paired)) {
        m_error = QStringLiteral("cannot copy the state folder");
        return;
    }
    start();
}

// Clears any running simulator and its environment setting first; the variable is set again only
// after a successful start, so a failed start leaves it unset.
bool SimDevice::start()
{
    stop();
    m_error.clear();
    if (!startProcess(
            m_process, m_dir.path(), statePath(), m_folders, m_extra, m_address, m_control, m_error))
        return false;
    qputenv("USBMUXD_SOCKET_ADDRESS", m_address.toUtf8());
    m_ready = true;
    return true;
}

SimDevice::~SimDevice()
{
    stop();
}

void SimDevice::stop()
{
    stopProcess(m_process);
    // The variable is removed only when this object had set it, so stopping twice or stopping
    // before a start leaves it as it was.
    if (m_ready)
        qunsetenv("USBMUXD_SOCKET_ADDRESS");
    m_ready = false;
}

QString SimDevice::statePath() const
{
    return m_dir.path() + QStringLiteral("/state");
}

QString SimDevice::media(const QString &udid, const QString &path) const
{
    // Example: media("X", "a/b") gives statePath() + "/devices/X/media/a/b".
    return statePath() + QStringLiteral("/devices/") + udid + QStringLiteral("/media/") + path;
}

// Opens a fresh local-socket connection for this one command, at the path after the "UNIX:"
// prefix, and returns the first answer line trimmed, or an empty string when none came within
// kPatienceMs.
QString SimDevice::control(const QString &line)
{
    if (!m_control.startsWith(QLatin1String("UNIX:")))
        return QStringLiteral("ERR no control channel");
    QLocalSocket socket;
    socket.connectToServer(m_control.mid(5));
    if (!socket.waitForConnected(kPatienceMs))
        return QStringLiteral("ERR cannot connect: ") + socket.errorString();
    // Only whole words stand for a device: paths hold random folder names, which now and then
    // spell one of the names.
    QStringList words = line.split(QLatin1Char(' '));
    // Example: "detach NEW" becomes "detach " followed by the id in simdev::NEW, while a word such
    // as "NEWS" or a path containing NEW is sent unchanged.
    for (QString &word : words) {
        if (word == QLatin1String("IPAD"))
            word = QLatin1String(simdev::IPAD);
        else if (word == QLatin1String("NEW"))
            word = QLatin1String(simdev::NEW);
        else if (word == QLatin1String("OLD"))
            word = QLatin1String(simdev::OLD);
    }
    // Qt ignores SIGPIPE for the whole process at its first socket write and never gives the
    // signal back: the program under test would then survive a write to a closed device connection
    // only because its test talked to the simulator. The signal is ignored for this write alone.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before = {};
    ::sigaction(SIGPIPE, &ignore, &before);
    socket.write(words.join(QLatin1Char(' ')).toUtf8() + '\n');
    socket.flush();
    ::sigaction(SIGPIPE, &before, nullptr);
    QElapsedTimer timer;
    timer.start();
    // Waits in slices of half a second until a whole line is there or the patience runs out.
    while (!socket.canReadLine() && timer.elapsed() < kPatienceMs)
        socket.waitForReadyRead(500);
    return QString::fromUtf8(socket.readLine()).trimmed();
}

QString SimDevice::logTail(int lines) const
{
    QFile log(m_dir.path() + QStringLiteral("/simdevice.log"));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    // Example: a 30-line log with lines = 25 gives its last 25 elements; a log that ends with a
    // newline has an empty last element, which counts as one of them.
    QStringList all = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    return QStringLiteral("\n--- simulator log ---\n")
        + all.mid(qMax(0, all.size() - lines)).join(QLatin1Char('\n'));
}

} // namespace testsupport
