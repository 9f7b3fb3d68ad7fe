#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QLocalSocket>

namespace {

const QByteArray kShow = "show\n";
const QByteArray kShown = "shown\n";
// A running copy answers from its event loop, which a modal job's form keeps running.
constexpr int kAnswerPatienceMs = 5000;

} // namespace

SingleInstance::SingleInstance(const QDir &dataFolder, QObject *parent)
    : QObject(parent)
    , m_lock(dataFolder.absoluteFilePath(QStringLiteral("running.lock")))
    // The socket lies in the temporary folder, whose path stays within the length a socket address
    // allows, unlike a data folder below a long home.
    , m_serverName(QStringLiteral("tessivarune-")
          + QString::fromLatin1(
              QCryptographicHash::hash(dataFolder.absolutePath().toUtf8(), QCryptographicHash::Md5).toHex()))
{
    // Only a lock whose process has ended is stale: a copy that runs for days keeps its claim.
    m_lock.setStaleLockTime(0);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection())
            answer(socket);
    });
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    if (m_lock.isLocked())
        m_lock.unlock();
}

bool SingleInstance::claim()
{
    if (!m_lock.tryLock(0)) {
        if (m_lock.error() != QLockFile::LockFailedError) {
            // A data folder where no lock can be made cannot be shared safely either; the copy runs
            // rather than not at all.
            qWarning() << "SingleInstance: cannot make" << m_lock.error() << "- running unguarded";
            return true;
        }
        return false;
    }
    // A socket of the same name is left from a copy that ended without closing it: the lock says
    // no copy runs.
    QLocalServer::removeServer(m_serverName);
    if (!m_server.listen(m_serverName))
        qWarning() << "SingleInstance: cannot listen:" << m_server.errorString();
    return true;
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
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(kAnswerPatienceMs))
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
