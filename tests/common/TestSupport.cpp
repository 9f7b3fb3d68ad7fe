/*
 * Test helpers for a Linux Qt program: they change the environment for one scope, fake the
 * conditions a writer meets, and take snapshots and logs to compare against. WriteFault builds its
 * faults from SmallFileSystem (a tmpfs it fills) or from mode bits, and for the superuser first
 * drops, through setModeOverride, the capabilities that would ignore those bits.
 * runWithoutRenameOrLink and OpenGate each run their own thread: one under a seccomp filter, the
 * other serving fanotify permission events until a pipe write from release() or the destructor
 * wakes it. LogCapture and keepMessage share mutex-guarded namespace state, so only one capture
 * can be active at a time.
 */
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// The old value and whether it was set are read before qputenv, because qgetenv gives an empty
// array both for an unset variable and for one set to empty.
ScopedEnv::ScopedEnv(const char *name, const QByteArray &value)
    : m_name(name)
    , m_old(qgetenv(name))
    , m_wasSet(qEnvironmentVariableIsSet(name))
{
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_wasSet)
        qputenv(m_name.constData(), m_old);
    else
        qunsetenv(m_name.constData());
}

// m_dir is declared before m_home, so the folder exists before its path is put into HOME.
TemporaryHome::TemporaryHome()
    : m_home("HOME", QFile::encodeName(m_dir.path()))
{
}

void setTimeZone(const char *tz)
{
    qputenv("TZ", tz);
    // tzset makes the C library read TZ again now, not at some later local-time call.
    tzset();
}

SmallFileSystem::SmallFileSystem(qint64 bytes)
{
    const QByteArray options = "size=" + QByteArray::number(bytes);
    // Mounting is only tried as euid 0; otherwise m_mounted stays false. For 512 KiB the options
    // read "size=524288".
    m_mounted = m_dir.isValid() && ::geteuid() == 0
        && ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData())
            == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    // MNT_DETACH unmounts even while files on it are still open; QTemporaryDir then removes the
    // empty mount point.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

namespace {

// Turns the superuser's override of file mode bits off or on again for the calling thread: of all
// of them, or, for `reading` too, also of those that let it read.
bool setModeOverride(bool on, bool reading = false)
{
    // Pid 0 names the calling thread, and capset changes only that thread's sets.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Both capability numbers are below 32, so their bits lie in data[0].
    const quint32 bit = 1u << CAP_DAC_OVERRIDE | (reading ? 1u << CAP_DAC_READ_SEARCH : 0u);
    // Turning the bits off clears only the effective set and keeps them permitted, so turning them
    // on again can restore them; nothing outside the permitted set is ever added.
    data[0].effective = on ? data[0].effective | (data[0].permitted & bit) : data[0].effective & ~bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

WriteFault::WriteFault(Kind kind, qint64 freeBytes)
    : m_kind(kind)
    , m_freeBytes(freeBytes)
{
    if (kind == FullDisk) {
        // A 512 KiB tmpfs, so filling it takes at most eight 64 KiB writes.
        m_disk = std::make_unique<SmallFileSystem>(512 * 1024);
        if (!m_disk->isValid())
            m_skipReason = QStringLiteral("no tmpfs can be mounted here");
    } else if (!m_dir.isValid()) {
        m_skipReason = QStringLiteral("no temporary folder");
    }
}

void WriteFault::addRows(const QStringList &layouts)
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("reason");
    if (!layouts.isEmpty())
        QTest::addColumn<QString>("layout");
    const struct {
        const char *name;
        Kind kind;
        const char *reason;
    } faults[] = {
        { "file read-only", ReadOnlyFile, "the file is read-only" },
        { "folder not writable", ReadOnlyFolder, "the folder cannot be written" },
        { "full disk", FullDisk, "the disk is full" },
    };
    for (const auto &fault : faults) {
        if (layouts.isEmpty())
            QTest::newRow(fault.name) << int(fault.kind) << QString::fromLatin1(fault.reason);
        // With layouts, every fault gets one row per layout: two layouts give six rows, named like
        // "full disk, X". Without layouts there are three rows.
        for (const QString &layout : layouts) {
            QTest::addRow("%s, %s", fault.name, qPrintable(layout))
                << int(fault.kind) << QString::fromLatin1(fault.reason) << layout;
        }
    }
}

WriteFault::~WriteFault()
{
    lift();
}

QString WriteFault::folder() const
{
    // The folder named by applyToFolder comes first, then the tmpfs, then the plain temporary
    // folder.
    return !m_place.isEmpty() ? m_place : m_disk ? m_disk->path() : m_dir.path();
}

bool WriteFault::applyToFolder(const QString &folder)
{
    m_place = folder;
    // An empty file name: lift() then resets only the folder's modes, not a file's.
    return apply(QString());
}

bool WriteFault::apply(const QString &file)
{
    m_file = file;
    if (m_kind == FullDisk) {
        // Filled to the last page: the file system hands out nothing more, whatever the size asked.
        QFile filler(folder() + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly)) {
            m_skipReason = filler.errorString();
            return false;
        }
        const QByteArray block(64 * 1024, 'f');
        if (m_freeBytes > 0) {
            const auto available = [this] {
                struct statvfs disk;
                return ::statvfs(QFile::encodeName(folder()).constData(), &disk) == 0
                    ? qint64(disk.f_bavail) * qint64(disk.f_frsize)
                    : qint64(-1);
            };
            // The free space is measured again after every write. With 200000 bytes left and
            // freeBytes 8192, the chunk is (191808 / 4096) * 4096 = 188416, capped at 65536. Once
            // the gap is below one page, the chunk is 0 and the loop ends.
            for (qint64 left = available(); left > m_freeBytes; left = available()) {
                const qint64 chunk = qMin<qint64>(block.size(), (left - m_freeBytes) / 4096 * 4096);
                if (chunk <= 0 || ::write(filler.handle(), block.constData(), size_t(chunk)) != chunk)
                    break;
            }
            // Only an exact match counts; a gap that cannot be closed in whole pages means the
            // test skips.
            if (available() != m_freeBytes)
                m_skipReason = QStringLiteral("the disk cannot be left with %1 bytes free").arg(m_freeBytes);
            return m_skipReason.isEmpty();
        }
        while (::write(filler.handle(), block.constData(), size_t(block.size())) > 0) { }
        // errno here is the one from the write that returned 0 or -1 and ended the loop.
        if (errno != ENOSPC)
            m_skipReason = QStringLiteral("filling the disk did not end in ENOSPC");
        return m_skipReason.isEmpty();
    }
    // Other users are already bound by mode bits, so only the superuser has overrides to drop.
    if (::geteuid() == 0) {
        if (!setModeOverride(false, m_kind == UnreadableFile)) {
            m_skipReason = QStringLiteral("the superuser's override of mode bits cannot be dropped here");
            return false;
        }
        m_overrideDropped = true;
    }
    if (m_kind == UnreadableFile) {
        // Mode 0200: the owner may write but not read.
        QFile::setPermissions(file, QFile::WriteOwner);
        QFile readable(file);
        // The fault is proven by trying it; a file system that ignores the mode bits lets this
        // open succeed.
        if (readable.open(QIODevice::ReadOnly)) {
            m_skipReason = QStringLiteral("the mode bits do not stop reading here");
            lift();
            return false;
        }
        return true;
    }
    if (m_kind == ReadOnlyFile)
        QFile::setPermissions(file, QFile::ReadOwner);
    else
        QFile::setPermissions(folder(), QFile::ReadOwner | QFile::ExeOwner);
    // For the folder kinds the test is creating a probe file, which is removed again if that
    // works.
    QFile writable(m_kind == ReadOnlyFile ? file : folder() + QStringLiteral("/probe"));
    if (writable.open(QIODevice::ReadWrite)) {
        writable.close();
        if (m_kind == ReadOnlyFolder)
            writable.remove();
        m_skipReason = QStringLiteral("the mode bits do not stop writing here");
        lift();
        return false;
    }
    return true;
}

// It can run more than once (mid-test and again from the destructor). The flag is cleared only
// when the capabilities really come back.
void WriteFault::lift()
{
    if (m_kind == FullDisk && m_disk && m_disk->isValid())
        QFile::remove(folder() + QStringLiteral("/filler"));
    if (m_kind == ReadOnlyFolder)
        QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if ((m_kind == ReadOnlyFile || m_kind == UnreadableFile) && !m_file.isEmpty())
        QFile::setPermissions(m_file, QFile::ReadOwner | QFile::WriteOwner);
    if (m_overrideDropped && setModeOverride(true, m_kind == UnreadableFile))
        m_overrideDropped = false;
}

bool runWithoutRenameOrLink(const std::function<void()> &body)
{
    bool filtered = false;
    // A seccomp filter cannot be removed once installed, so it is put on a throwaway thread.
    // `filtered` is written there and read only after join().
    std::thread thread([&] {
        // Every call of the rename and link families answers EPERM; the others pass. A filter holds
        // for the thread that installs it and the threads it starts, never for the process.
        std::vector<sock_filter> program {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        };
        // The old rename and link calls are listed only where the architecture defines them.
        const int refused[] = {
#ifdef __NR_rename
            __NR_rename,
#endif
#ifdef __NR_link
            __NR_link,
#endif
            __NR_renameat, __NR_renameat2, __NR_linkat
        };
        for (const int call : refused) {
            // When the number matches, the next instruction returns EPERM; otherwise it is
            // skipped. Five calls make 1 + 10 + 1 = 12 instructions.
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(call), 0, 1));
            program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
        }
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        sock_fprog filter { static_cast<unsigned short>(program.size()), program.data() };
        // Without root, the kernel accepts a filter only after no_new_privs is set.
        filtered = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
            && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
        if (filtered)
            body();
    });
    thread.join();
    return filtered;
}

OpenGate::OpenGate(const QString &file)
{
    // fanotify needs the superuser, and the pipe is what wakes serve() from poll.
    if (::geteuid() != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    // Permission events need at least FAN_CLASS_CONTENT. Each event carries a descriptor of the
    // file, opened read-only.
    m_fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (m_fd >= 0
        && fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, QFile::encodeName(file).constData())
            != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd >= 0)
        m_thread = std::thread([this] { serve(); });
}

OpenGate::~OpenGate()
{
    // m_stopping is set before the pipe is written, so the woken serve() sees it and leaves.
    m_stopping = true;
    release();
    if (m_thread.joinable())
        m_thread.join();
    // The descriptors are closed only after the join, so serve() never polls a closed descriptor.
    for (int fd : { m_fd, m_wake[0], m_wake[1] }) {
        if (fd >= 0)
            ::close(fd);
    }
}

void OpenGate::release()
{
    // The flag is set before the wake byte, so serve() already sees it when poll returns.
    m_released = true;
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], "x", 1);
}

void OpenGate::serve()
{
    std::vector<int> held;
    // The opener stays blocked until this answer is written. Closing the event's descriptor
    // afterwards avoids leaking one per open.
    const auto allow = [this](int fd) {
        const fanotify_response response { fd, FAN_ALLOW };
        (void)!::write(m_fd, &response, sizeof response);
        ::close(fd);
    };
    for (;;) {
        pollfd fds[2] = { { m_fd, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        // EINTR is treated as just another round. Any other error leaves the loop, and everything
        // held is then let through.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
            for (ssize_t left = n; left > 0 && FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                // An event without a descriptor (an overflow) has nothing to answer.
                if (event->fd < 0)
                    continue;
                if (m_released)
                    allow(event->fd);
                else
                    held.push_back(event->fd);
            }
        }
        if (m_released) {
            for (int fd : held)
                allow(fd);
            held.clear();
        }
        // The pipe is drained so the next poll does not return at once because of bytes already
        // handled.
        if (fds[1].revents & POLLIN) {
            char drained[16];
            (void)!::read(m_wake[0], drained, sizeof drained);
        }
        if (m_stopping)
            break;
    }
    // Opens still held are answered, so no opener stays blocked after the gate ends.
    for (int fd : held)
        allow(fd);
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // QVERIFY2 and QCOMPARE return from this helper only; the failure is recorded for the running
    // test.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(data), qint64(data.size()));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

quint64 inodeOf(const QString &path)
{
    struct stat info;
    // stat follows links; 0 stands for both a missing path and a failed stat.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

QString sourceDir()
{
    const QByteArray dir = qgetenv("TR_SOURCE_DIR");
    // Without TR_SOURCE_DIR, the tests must be started from the source tree.
    return dir.isEmpty() ? QDir::currentPath() : QFile::decodeName(dir);
}

QString python()
{
    const QByteArray py = qgetenv("TR_PYTHON");
    if (!py.isEmpty())
        return QFile::decodeName(py);
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

QList<QStringList> csvByPython(const QString &path)
{
    QProcess python;
    python.start(testsupport::python(),
        { QStringLiteral("-c"),
            QStringLiteral("import csv, json, sys\n"
                           "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                           "    print(json.dumps(list(csv.reader(f))))\n"),
            path });
    QList<QStringList> table;
    // A timeout or a nonzero exit gives an empty table; so does output that is not a JSON array,
    // through the loop below.
    if (!python.waitForFinished(kPatienceMs) || python.exitCode() != 0)
        return table;
    for (const QJsonValue &row : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        table << row.toVariant().toStringList();
    return table;
}

QHash<QString, QByteArray> fileHashes(const QString &folder)
{
    QHash<QString, QByteArray> hashes;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        hashes.insert(QDir(folder).relativeFilePath(path),
            QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256));
    }
    return hashes;
}

bool ageFile(const QString &path)
{
    QFile file(path);
    // The file must open for writing before its time can be set; it is set three days back from
    // now.
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime);
}

QHash<QString, QString> folderState(const QString &folder)
{
    QHash<QString, QString> state;
    // System also lists sockets, pipes and broken links, so an entry of any kind shows up.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        state.insert(QDir(folder).relativeFilePath(path),
            info.isDir()
                ? QStringLiteral("dir")
                : QStringLiteral("%1 bytes, %2, %3")
                      .arg(QString::number(info.size()), info.lastModified().toString(Qt::ISODateWithMs),
                          QString::fromLatin1(
                              QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex())));
    }
    return state;
}

QJsonObject row(std::initializer_list<QPair<QString, QJsonValue>> cells)
{
    QJsonObject object;
    // A name given twice keeps its last value, since insert replaces.
    for (const auto &cell : cells)
        object.insert(cell.first, cell.second);
    return object;
}

bool copyTree(const QString &from, const QString &to)
{
    // Only files are copied, so an empty folder is not made at the target.
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

void addHostileTextRows(QChar fill)
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("readBack");
    // The explicit length of 8 keeps the NUL, which would otherwise end the literal. The expected
    // text drops NUL, ESC and DEL but keeps "[0m".
    QTest::newRow("nul and escape") << QString::fromUtf16(u"a\0b\x1b[0m\x7f", 8) << "ab[0m";
    QTest::newRow("lone CR") << "line1\rline2"
                             << "line1\rline2";
    QTest::newRow("CRLF and tab") << "a\r\n\tb"
                                  << "a\r\n\tb";
    QTest::newRow("quotes and markup") << "\"<b>x</b>\",&amp;"
                                       << "\"<b>x</b>\",&amp;";
    QTest::newRow("emoji") << QStringLiteral("\U0001F600\u200d\U0001F4BB")
                           << QStringLiteral("\U0001F600\u200d\U0001F4BB");
    QTest::newRow("2,000 characters") << QString(2000, fill) << QString(2000, fill);
}

namespace {

// Shared by keepMessage and LogCapture; a single saved handler is why only one capture may live at
// a time.
QMutex s_logMutex;
QStringList s_logLines;
QtMessageHandler s_logPrevious = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&s_logMutex);
        // The lock is released before handing on, so the previous handler never runs under the
        // mutex.
        s_logLines << text;
    }
    if (s_logPrevious)
        s_logPrevious(type, context, text);
}

} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&s_logMutex);
    s_logLines.clear();
    // Lines from an earlier capture are cleared before the handler goes in.
    s_logPrevious = qInstallMessageHandler(keepMessage);
}

LogCapture::~LogCapture()
{
    // The previous handler is put back first, so no message arrives while the lines are cleared.
    qInstallMessageHandler(s_logPrevious);
    QMutexLocker lock(&s_logMutex);
    s_logLines.clear();
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&s_logMutex);
    return s_logLines;
}

} // namespace testsupport
