#include "StagedFile.h"

#include "PathUtil.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

std::atomic<int> seamWriteError { 0 };

} // namespace

void StagedFileSeam::setWriteError(int error)
{
    seamWriteError = error;
}

StagedFile::StagedFile(const QString &target)
    : m_target(QFileInfo(target).absoluteFilePath())
{
}

StagedFile::~StagedFile()
{
    if (!m_committed)
        discard();
}

QString StagedFile::shortName()
{
    // 50 random bits in ten base-36 digits keep it apart from the names of other runs in the same
    // folder (a clash is retried by the caller), and the name far below any file system's limit.
    const quint64 bits = QRandomGenerator::global()->generate64() & ((quint64(1) << 50) - 1);
    return QLatin1Char('.') + QStringLiteral("%1").arg(bits, 10, 36, QLatin1Char('0'))
        + QStringLiteral(".part");
}

bool StagedFile::isShortName(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("^\\.[0-9a-z]{10}\\.part$"));
    return form.match(name).hasMatch();
}

QString StagedFile::temporaryName(const QString &folder)
{
    return QFileInfo(folder).absoluteFilePath() + QLatin1Char('/') + shortName();
}

// A rename over a device, pipe or socket would take its name from it (a superuser saving to
// /dev/full would delete the machine's device), and writing into it instead saves nothing the user
// could open again; such a target is refused and left as it is.
bool StagedFile::refuseSpecialTarget()
{
    struct stat st;
    if (::lstat(encoded(m_target).constData(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)
        || S_ISLNK(st.st_mode))
        return false;
    if (!m_errno) {
        m_errno = ENOTSUP;
        m_error = QCoreApplication::translate(
            "pathutil", "A device or another special file has this name; only a file can be replaced.");
    }
    return true;
}

bool StagedFile::open()
{
    if (refuseSpecialTarget())
        return false;
    const QString folder = QFileInfo(m_target).absolutePath();
    for (int attempt = 0;; ++attempt) {
        const QString name = temporaryName(folder);
        const int fd = ::open(encoded(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100)
                continue;
            fail(errno);
            return false;
        }
        m_temporary = name;
        setFileName(name);
        if (!QFile::open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            fail(EIO);
            return false;
        }
        return true;
    }
}

qint64 StagedFile::writeData(const char *data, qint64 len)
{
    if (m_errno)
        return -1;
    if (const int error = seamWriteError.load()) {
        fail(error);
        return -1;
    }
    // The kernel backs a large aligned write with page-cache blocks as large as the write; on a
    // computer whose memory is fragmented it first compacts memory to find them, which made a
    // large extraction spend more time in the kernel than in copying. Writes of this size take
    // blocks it has at hand, at no measurable cost in system calls.
    constexpr qint64 piece = 65536;
    qint64 done = 0;
    do {
        const qint64 size = qMin(piece, len - done);
        errno = 0;
        const qint64 written = QFile::writeData(data + done, size);
        if (written != size) {
            fail(error() == QFileDevice::ResourceError ? ENOSPC : errno ? errno : EIO);
            return written > 0 ? done + written : done > 0 ? done : written;
        }
        done += written;
    } while (done < len);
    return done;
}

bool StagedFile::commit(Durability durability)
{
    if (m_temporary.isEmpty() || m_committed) {
        fail(EBADF);
        return false;
    }
    if (!m_errno && seamWriteError.load())
        fail(seamWriteError.load());
    if (isOpen()) {
        errno = 0;
        if (!m_errno && !flush())
            fail(error() == QFileDevice::ResourceError ? ENOSPC : errno ? errno : EIO);
        // A file that is replaced keeps its permissions.
        struct stat old;
        if (!m_errno && ::stat(encoded(m_target).constData(), &old) == 0 && S_ISREG(old.st_mode))
            ::fchmod(handle(), old.st_mode & 07777);
        close();
    }
    // Writers that wrote by path closed their own handles; the bytes reach the disk through any.
    if (!m_errno && durability == Sync) {
        const int fd = ::open(encoded(m_temporary).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0)
            fail(errno);
        if (fd >= 0)
            ::close(fd);
    }
    // The target may have changed since open().
    if (!m_errno)
        refuseSpecialTarget();
    if (!m_errno && ::rename(encoded(m_temporary).constData(), encoded(m_target).constData()) != 0)
        fail(errno);
    if (m_errno) {
        discard();
        return false;
    }
    m_committed = true;
    if (durability == Sync) {
        // The rename itself lasts once the folder is on the disk too.
        const int folder = ::open(
            encoded(QFileInfo(m_target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
    return true;
}

void StagedFile::discard()
{
    if (isOpen())
        close();
    if (!m_temporary.isEmpty() && !m_committed)
        ::unlink(encoded(m_temporary).constData());
    m_temporary.clear();
}

QString StagedFile::errorString() const
{
    return m_error.isEmpty() ? QFile::errorString() : m_error;
}

void StagedFile::fail(int error)
{
    if (m_errno)
        return;
    m_errno = error ? error : EIO;
    m_error = pathutil::writeErrorText(m_errno);
}
