#include "SingleInstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSysInfo>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kShow = "show\n";
const QByteArray kShown = "shown\n";
// A running copy answers from its event loop, which a modal job's form keeps running.
constexpr int kAnswerPatienceMs = 5000;
// A claim that waits for another start's claim waits at most for that one's look at the socket.
constexpr int kGuardPatienceMs = 3 * kAnswerPatienceMs;

// Two starts that meet the same lock left behind must not both take it over, nor remove the socket
// the other has just opened: a claim runs under a lock of the data folder itself, which the system
// frees with the process, so it is never left behind. Where the folder cannot be locked (a network
// share without locks), or another claim holds it past the wait, the claim runs without it.
class FolderGuard {
public:
    explicit FolderGuard(const QString &folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd < 0)
            return;
        const QDeadlineTimer deadline(kGuardPatienceMs);
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                release();
                return;
            }
            if (deadline.hasExpired()) {
                qWarning() << "SingleInstance: another claim keeps" << folder
                           << "locked - going on without it";
                release();
                return;
            }
            QThread::msleep(10);
        }
    }
    ~FolderGuard() { release(); }
    FolderGuard(const FolderGuard &) = delete;
    FolderGuard &operator=(const FolderGuard &) = delete;

private:
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int m_fd;
};

// What a lock file says of its holder, in the lines QLockFile writes, and so a copy of every version
// of the application: process id, process name, host name, machine id, boot id.
struct LockHolder {
    bool found = false;
    QByteArray pid, name, host, machine;

    static LockHolder read(const QString &path)
    {
        LockHolder holder;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return holder;
        holder.found = true;
        const QList<QByteArray> lines = file.read(4096).split('\n');
        holder.pid = lines.value(0).trimmed();
        holder.name = lines.value(1).trimmed();
        holder.host = lines.value(2).trimmed();
        holder.machine = lines.value(3).trimmed();
        return holder;
    }

    // The machine id tells computers apart even after a host was renamed; only without one on
    // either side does the host name decide.
    bool namesOtherComputer() const
    {
        const QByteArray ours = QSysInfo::machineUniqueId();
        if (!machine.isEmpty() && !ours.isEmpty())
            return machine != ours;
        return !host.isEmpty() && host != QSysInfo::machineHostName().toUtf8();
    }
    QString computer() const { return QString::fromUtf8(host.isEmpty() ? machine : host); }
    QString describe() const
    {
        if (pid.isEmpty())
            return QStringLiteral("empty");
        return QStringLiteral("pid %1 of %2 on %3")
            .arg(QString::fromUtf8(pid), QString::fromUtf8(name), QString::fromUtf8(host));
    }
};

// A copy keeps a lock of the system on the lock file it made, which goes with its process: a lock
// file that cannot be removed while none is kept on it lies in a folder that cannot be written.
bool lockFileHeld(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Why a lock file cannot be kept at `path`, in words the user can act on, found by doing what
// failed once more: opening a lock left there for writing, which its removal needs, and writing a
// small file beside it ("<path>.creating", removed again; one a cut left behind is reused), as a
// new lock is made.
QString lockFileTrouble(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    int error = 0;
    int fd = ::open(file.constData(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    else if (errno == EACCES || errno == EPERM)
        return QStringLiteral("the file is read-only");
    const QByteArray probe = file + ".creating";
    fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
    } else {
        if (::write(fd, "\n", 1) != 1)
            error = errno;
        ::close(fd);
        ::unlink(probe.constData());
    }
    switch (error) {
    case 0:
        return QStringLiteral("the system refused it");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("the folder cannot be written");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk is full");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

enum class LeftLock { Removed, Gone, Kept };

// Removes a lock file left there, under the system's lock on it, so that no copy that still holds it
// loses it on this computer. Gone: no lock file was there any more.
LeftLock removeLeftLock(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    const int fd = ::open(file.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? LeftLock::Gone : LeftLock::Kept;
    const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(file.constData()) == 0;
    const LeftLock left = removed ? LeftLock::Removed : errno == ENOENT ? LeftLock::Gone : LeftLock::Kept;
    ::close(fd);
    return left;
}

bool sameFile(int fd, const QString &path)
{
    struct stat held, there;
    return ::fstat(fd, &held) == 0 && ::stat(QFile::encodeName(path).constData(), &there) == 0
        && held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

std::function<void(SingleInstanceSeam::Moment, const QString &)> &seamHook()
{
    static std::function<void(SingleInstanceSeam::Moment, const QString &)> hook;
    return hook;
}

void logTakenOver(const QString &path, const LockHolder &holder)
{
    qWarning().noquote() << "SingleInstance:" << path << "(" + holder.describe() + ")"
                         << "belongs to no running copy: taken over";
}

// The socket lies in a folder that only its user (and the superuser) can enter, so that another
// user of the computer can neither stand in for a copy of this user nor ask one for anything: the
// user's runtime folder where the session gives one of the user's own with mode 0700, else
// "tessivarune-<user id>" in the temporary folder, made so (one of the user's own that was opened
// to others is closed again). Both stay within the length a socket address allows, unlike a data
// folder below a long home. Empty where neither can be had.
QString socketFolder()
{
    const uid_t user = ::geteuid();
    struct stat info;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/')) {
        if (::stat(runtime.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user
            && (info.st_mode & 07777) == 0700)
            return QFile::decodeName(runtime);
        qWarning() << "SingleInstance: XDG_RUNTIME_DIR" << runtime
                   << "is not a folder of this user's own with mode 0700";
    }
    const QString folder = QDir::tempPath() + QStringLiteral("/tessivarune-") + QString::number(user);
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        qWarning().noquote() << "SingleInstance: cannot make" << folder << "-" << std::strerror(errno);
        return QString();
    }
    // The temporary folder is everyone's: another user may have made the folder first, or a link
    // in its place.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool own = fd >= 0 && ::fstat(fd, &info) == 0 && info.st_uid == user
        && ((info.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    if (fd >= 0)
        ::close(fd);
    if (!own) {
        qWarning().noquote() << "SingleInstance:" << folder << "is not a folder of this user's own";
        return QString();
    }
    return folder;
}

// Whether the process at the other end of a connected socket is of this user. The socket's folder
// keeps other users out, but not where it was given wrong (a runtime folder opened to others, one
// replaced in a temporary folder that lets anyone rename): a socket of another user's then stands
// in for no copy, and a connection of another user's asks for nothing.
bool peerIsThisUser(QLocalSocket &socket)
{
    struct ucred peer = {};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
        && peer.uid == ::geteuid())
        return true;
    qWarning().noquote() << "SingleInstance:" << socket.fullServerName()
                         << "- the other end is a process of another user, uid" << peer.uid << "- ignored";
    return false;
}

} // namespace

void SingleInstanceSeam::setHook(std::function<void(Moment moment, const QString &lockPath)> hook)
{
    seamHook() = std::move(hook);
}

void SingleInstanceSeam::reached(Moment moment, const QString &lockPath)
{
    // A copy: the hook may end the seam while it runs.
    const std::function<void(Moment, const QString &)> hook = seamHook();
    if (hook)
        hook(moment, lockPath);
}

SingleInstance::SingleInstance(const QDir &dataFolder, QObject *parent)
    : QObject(parent)
    , m_dataFolder(dataFolder)
{
    const QString folder = socketFolder();
    if (!folder.isEmpty()) {
        m_serverName = folder + QStringLiteral("/tessivarune-")
            + QString::fromLatin1(
                QCryptographicHash::hash(dataFolder.absolutePath().toUtf8(), QCryptographicHash::Md5)
                    .toHex());
    }
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            if (peerIsThisUser(*socket)) {
                answer(socket);
            } else {
                socket->abort();
                socket->deleteLater();
            }
        }
    });
}

SingleInstance::~SingleInstance()
{
    release();
}

QString SingleInstance::lockFilePath() const
{
    return m_dataFolder.absoluteFilePath(QStringLiteral("running.lock"));
}

void SingleInstance::release()
{
    if (!m_server.isListening() && m_lockFd < 0)
        return;
    // A start looks at the socket and the lock under the data folder's guard: it finds both, or
    // neither, never a lock held without a socket (as of a copy that runs but does not answer).
    const FolderGuard guard(m_dataFolder.absolutePath());
    // Closing the server removes its socket file.
    m_server.close();
    if (m_lockFd < 0)
        return;
    SingleInstanceSeam::reached(SingleInstanceSeam::Releasing, lockFilePath());
    // A lock file that is no longer the one this copy made belongs to the copy that put it there, or
    // to none that could answer for it: that one is taken over at a later start, as one left behind.
    const QString path = lockFilePath();
    if (!sameFile(m_lockFd, path)) {
        const LockHolder holder = LockHolder::read(path);
        const QString now = holder.found ? "(" + holder.describe() + ") was put in place of ours - left to it"
                                         : QStringLiteral("was removed by another copy meanwhile");
        qWarning().noquote() << "SingleInstance:" << path << now;
    } else if (::unlink(QFile::encodeName(path).constData()) != 0) {
        qWarning().noquote() << "SingleInstance: cannot remove" << path << "-" << std::strerror(errno);
    }
    ::close(m_lockFd);
    m_lockFd = -1;
}

// Makes the lock file as QLockFile makes one, so that copies of every version know each other's:
// made only where none is, the holder's lines in it, and a lock of the system on it. Gives 0, or
// the error that kept it from being made.
int SingleInstance::makeLock()
{
    const QByteArray path = QFile::encodeName(lockFilePath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    // A file system without locks of its own still keeps the file, and the socket speaks for the
    // copy on this computer.
    ::flock(fd, LOCK_EX | LOCK_NB);
    const QByteArray holder = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
        + QSysInfo::bootUniqueId() + '\n';
    qint64 written = 0;
    while (written < holder.size()) {
        const ssize_t step = ::write(fd, holder.constData() + written, size_t(holder.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            const int error = step < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(path.constData());
            return error;
        }
        written += step;
    }
    m_lockFd = fd;
    return 0;
}

SingleInstance::Claim SingleInstance::claim(bool overOtherComputer)
{
    m_lockComputer.clear();
    m_lockTrouble.clear();
    const FolderGuard guard(m_dataFolder.absolutePath());
    // On this computer a running copy is known by its socket, whatever the lock file says: a copy
    // started anyway on another computer may have replaced its lock, or removed it at its end.
    if (someCopyListens())
        return RunningHere;
    const int error = makeLock();
    if (error == 0) {
        listen();
        return Claimed;
    }
    if (error != EEXIST) {
        // Where the data folder itself could not be made there is no data a second copy could
        // damage: the start goes on, and the default root's warning tells the user.
        if (!QFileInfo(m_dataFolder.absolutePath()).isDir()) {
            qWarning().noquote() << "SingleInstance: no data folder" << m_dataFolder.absolutePath()
                                 << "- running unguarded";
            return Claimed;
        }
        m_lockTrouble = QStringLiteral("cannot be made: ") + lockFileTrouble(lockFilePath());
        qWarning().noquote() << "SingleInstance:" << lockFilePath() << m_lockTrouble;
        return CannotKeep;
    }
    const LockHolder holder = LockHolder::read(lockFilePath());
    const bool otherComputer = holder.namesOtherComputer();
    if (otherComputer && !overOtherComputer) {
        m_lockComputer = holder.computer();
        return OtherComputer;
    }
    SingleInstanceSeam::reached(SingleInstanceSeam::TakingOver, lockFilePath());
    // A lock that goes before it is taken over was given up by a copy that ended meanwhile without
    // waiting for the data folder's guard (one of an earlier version, or on a file system where
    // folders cannot be locked): this start makes its own, as where none was.
    const LeftLock left = removeLeftLock(lockFilePath());
    if (left == LeftLock::Kept || makeLock() != 0) {
        if (lockFileHeld(lockFilePath())) {
            qWarning() << "SingleInstance: the lock is held by a copy that does not listen";
            return RunningHere;
        }
        m_lockTrouble = QStringLiteral("cannot be taken over: ") + lockFileTrouble(lockFilePath());
        qWarning().noquote() << "SingleInstance:" << lockFilePath() << "(" + holder.describe() + ")"
                             << m_lockTrouble;
        return CannotKeep;
    }
    if (left == LeftLock::Gone) {
        qWarning().noquote() << "SingleInstance:" << lockFilePath() << "(" + holder.describe() + ")"
                             << "went while it was taken over: made anew";
    } else if (otherComputer) {
        qWarning().noquote() << "SingleInstance:" << lockFilePath() << "names the computer"
                             << holder.computer() << "- started anyway at the user's word";
    } else {
        logTakenOver(lockFilePath(), holder);
    }
    listen();
    return Claimed;
}

bool SingleInstance::someCopyListens() const
{
    if (m_serverName.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (socket.waitForConnected(kAnswerPatienceMs)) {
        const bool ours = peerIsThisUser(socket);
        socket.abort();
        return ours;
    }
    // Only a socket that is missing or that nobody takes connections on says that no copy listens;
    // one too busy to take the connection in time still listens.
    return socket.error() != QLocalSocket::ServerNotFoundError
        && socket.error() != QLocalSocket::ConnectionRefusedError;
}

void SingleInstance::listen()
{
    if (m_serverName.isEmpty()) {
        qWarning() << "SingleInstance: cannot listen: no folder for the socket";
        return;
    }
    // A socket of the same name is left from a copy that ended without closing it, or is another
    // user's: no copy of this user answered on it when this start looked, under the data folder's
    // guard.
    QLocalServer::removeServer(m_serverName);
    if (!m_server.listen(m_serverName))
        qWarning() << "SingleInstance: cannot listen:" << m_server.errorString();
}

void SingleInstance::answer(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine())
            return;
        if (socket->readLine() == kShow) {
            socket->write(kShown);
            socket->flush();
            emit showRequested();
        }
        socket->disconnectFromServer();
    });
}

bool SingleInstance::askRunningCopyToShow()
{
    if (m_serverName.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(kAnswerPatienceMs) || !peerIsThisUser(socket))
        return false;
    socket.write(kShow);
    if (!socket.waitForBytesWritten(kAnswerPatienceMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kAnswerPatienceMs))
            return false;
    }
    return socket.readLine() == kShown;
}
