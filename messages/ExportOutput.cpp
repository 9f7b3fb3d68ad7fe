/*
 * Records what one export run creates so that a cancel or error can remove exactly that, and hands
 * out file names that clash neither with earlier names of the run nor with anything on disk.
 * During the run, makeFolder and addFile are called as folders and files appear, and uniqueName is
 * called before each file is written. discard undoes the run: files first, then folders, each list
 * newest first. copyFileThrow stands apart and keeps no state.
 */
#include "ExportOutput.h"

#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "foundation/StagedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace {

// A dangling symlink counts as present even though QFileInfo::exists follows the link and reports
// false for it. This keeps such a link from being handed out as a free name or recorded as a
// created folder.
bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

bool ExportOutput::makeFolder(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    QString highest;
    // Walks up from the target until it reaches an existing path, so highest ends as the topmost
    // missing ancestor. Example: /a exists and the target is /a/b/c; the walk sets highest to
    // /a/b/c, then /a/b, and stops at /a.
    for (QString at = absolute; !present(at);) {
        highest = at;
        const QString parent = QFileInfo(at).absolutePath();
        // A root path is its own parent, which ends the walk when nothing on the chain exists.
        if (parent == at)
            break;
        at = parent;
    }
    // Nothing was missing, so nothing is recorded; it succeeds only if what stands there is a
    // directory.
    if (highest.isEmpty())
        return QFileInfo(absolute).isDir();
    const bool made = QDir().mkpath(absolute);
    // Whatever part of the chain was made is ours to remove, also when the rest failed.
    if (present(highest))
        m_folders.append(highest);
    return made;
}

void ExportOutput::addFile(const QString &path)
{
    m_files.append(path);
}

void ExportOutput::discard()
{
    // Walks backwards, so the files added last are removed first.
    for (int i = m_files.size() - 1; i >= 0; --i)
        QFile::remove(m_files.at(i));
    // Folders are removed after the files, newest first, each through g_delDirCascade.
    for (int i = m_folders.size() - 1; i >= 0; --i)
        g_delDirCascade(m_folders.at(i));
    m_files.clear();
    m_folders.clear();
}

QString ExportOutput::uniqueName(const QString &folder, const QString &name)
{
    // Normalising the folder lets "out/" and "./out" share one entry in the name caches.
    const QString key = QDir::cleanPath(QDir(folder).absolutePath());
    // The longest name the folder takes is looked up once per folder and then reused.
    if (!m_nameMax.contains(key))
        m_nameMax.insert(key, g_maxFileNameBytes(key));
    const int maxBytes = m_nameMax.value(key);
    QSet<QString> &taken = m_taken[key];
    const QString first = g_capFileName(name, maxBytes);
    if (!taken.contains(first) && !present(key + QLatin1Char('/') + first)) {
        taken.insert(first);
        return first;
    }
    // A reference into m_next, so the counter lasts across calls. Example: "a.txt" is taken; the
    // first call tries number 1, and the next clash on "a.txt" starts at 2 instead of probing from
    // 1 again.
    int &next = m_next[key][first];
    for (;;) {
        // Numbers are built on the capped name, and the same byte limit is passed so the numbered
        // form is capped as well.
        const QString candidate = g_numberedFileName(first, ++next, maxBytes);
        if (!taken.contains(candidate) && !present(key + QLatin1Char('/') + candidate)) {
            taken.insert(candidate);
            return candidate;
        }
    }
}

void ExportOutput::copyFileThrow(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        g_raise(QStringLiteral("can not open %1. %2").arg(source, in.errorString()));
    StagedFile out(target);
    if (!out.open())
        g_raise(QStringLiteral("can not create %1. %2").arg(target, out.errorString()));
    // The kernel copies between the two files without a round trip through this process; where it
    // cannot (another kind of file system, an old kernel), the bytes go through a buffer.
    bool kernelCopy = true;
    for (;;) {
        // Null offsets make each call move both file positions forward, with at most 1 << 30 bytes
        // per call. The loop ends when a call returns 0 at the end of the source.
        const ssize_t n = ::copy_file_range(in.handle(), nullptr, out.handle(), nullptr, 1 << 30, 0);
        if (n == 0)
            break;
        if (n > 0)
            continue;
        // These errors move the copy to the buffered path; any other error raises with the system
        // message.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
            kernelCopy = false;
            break;
        }
        g_raise(QStringLiteral("write %1 failed. %2").arg(target, QString::fromLocal8Bit(strerror(errno))));
    }
    if (!kernelCopy) {
        static constexpr qint64 kChunk = 1 << 16;
        QByteArray buffer(int(kChunk), Qt::Uninitialized);
        for (;;) {
            const qint64 n = in.read(buffer.data(), kChunk);
            if (n < 0)
                g_raise(QStringLiteral("read %1 failed. %2").arg(source, in.errorString()));
            if (n == 0)
                break;
            // A short write counts as a failure, just like an error.
            if (out.write(buffer.constData(), n) != n)
                g_raise(QStringLiteral("write %1 failed. %2").arg(target, out.errorString()));
        }
    }
    // Only a successful commit puts the copy at target; every raise before this line leaves target
    // untouched.
    if (!out.commit())
        g_raise(QStringLiteral("write %1 failed. %2").arg(target, out.errorString()));
}
