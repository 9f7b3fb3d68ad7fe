#include "IOSDownloadAfcFilesThread.h"

#include "FileStruct.h"
#include "PartFile.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "shell/ProgressForm.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utime.h>

namespace {

constexpr int kChunk = 524288;
// The most names an error box lists; the rest are counted.
constexpr int kNamesShown = 20;
const char kRefusedApp[] = "Failed to load. The folder has been altered on IOS 8.3+.";

std::runtime_error failure(const QString &text)
{
    return std::runtime_error(text.toUtf8().toStdString());
}

// A name beside the target that no earlier file holds; opened with O_EXCL, so a link planted
// there is never written through.
QString partPathFor(const QString &targetPath)
{
    return QFileInfo(targetPath).absolutePath() + QLatin1Char('/') + partFileName();
}

bool openPart(QFile &file)
{
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
}

// rename(2) puts the new file in place of whatever the target is (a file or a link), never
// through it.
bool replaceWith(const QString &partPath, const QString &targetPath, QString &error)
{
    if (::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(targetPath).constData()) == 0)
        return true;
    error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

void setTimes(const QString &path, const QDateTime &time)
{
    if (!time.isValid())
        return;
    utimbuf times;
    times.actime = time_t(time.toSecsSinceEpoch());
    times.modtime = times.actime;
    ::utime(QFile::encodeName(path).constData(), &times);
}

bool isInside(const QString &real, const QString &root)
{
    return !root.isEmpty() && (real == root || real.startsWith(root + QLatin1Char('/')));
}

QString namesText(const QStringList &names)
{
    QString text;
    for (int i = 0; i < names.size() && i < kNamesShown; ++i)
        text += QLatin1Char('\n') + names.at(i);
    if (names.size() > kNamesShown)
        text += QStringLiteral("\n... (%1)").arg(names.size() - kNamesShown);
    return text;
}

} // namespace

IOSDownloadAfcFilesThread::IOSDownloadAfcFilesThread(QSharedPointer<IOSDevice> device,
    QList<_FileStruct *> files, QDir destDir, ProgressForm &progress, QObject *parent)
    : QThread(parent)
    , device(device)
    , files(std::move(files))
    , destDir(std::move(destDir))
    , progress(&progress)
    , afc(device ? device->udid : QString())
{
}

IOSDownloadAfcFilesThread::~IOSDownloadAfcFilesThread() = default;

void IOSDownloadAfcFilesThread::run()
{
    totalFiles = 0;
    startedFiles = 0;
    doneFiles = 0;
    written.clear();
    failed.clear();
    try {
        for (const _FileStruct *record : files)
            totalFiles += record->filesCount();
        if (!files.isEmpty() && !files.first()->appId.isEmpty())
            throw failure(QLatin1String(kRefusedApp));
        destReal = QFileInfo(destDir.absolutePath()).canonicalFilePath();
        if (destReal.isEmpty())
            throw failure(QStringLiteral("Can not create folder %1.").arg(destDir.absolutePath()));
        if (device && !device->virtualFolder.isEmpty())
            localReal = QFileInfo(device->virtualFolder).canonicalFilePath();
        else
            afc.startService();
        for (_FileStruct *record : files)
            copy(record, destDir);
        if (failed.isEmpty()) {
            progress->invokeSucceed(tr("IDS_SUC_DOWNLOAD_%1_FILES").arg(doneFiles));
        } else {
            progress->invokeErrorOccurred(tr("IDS_DOWNLOAD_INCOMPLETE_%1_OF_%2_%3")
                                              .arg(doneFiles)
                                              .arg(totalFiles)
                                              .arg(namesText(failed)));
        }
    } catch (int) {
        // Cancelled: the form is closed already.
    } catch (const std::exception &e) {
        QString text = QString::fromUtf8(e.what());
        if (!failed.isEmpty())
            text += QLatin1Char('\n') + tr("IDS_DOWNLOAD_NOT_EXTRACTED_%1").arg(namesText(failed));
        progress->invokeErrorOccurred(text);
    }
    afc.closeService();
}

void IOSDownloadAfcFilesThread::refuse(const _FileStruct *record)
{
    failed << (record->path.isEmpty() ? record->shownName() : record->path);
}

void IOSDownloadAfcFilesThread::copy(_FileStruct *record, QDir target)
{
    if (progress->canceled)
        throw -1;
    if (!record->isDir) {
        copyFile(record, target);
        return;
    }
    const QString localName = record->name.isEmpty() ? record->fileName : record->name;
    if (!isPlainEntryName(localName)) {
        refuse(record);
        return;
    }
    const QString targetPath = target.absoluteFilePath(localName);
    const QFileInfo existing(targetPath);
    if (existing.isSymLink() || (existing.exists() && !existing.isDir()))
        throw failure(QStringLiteral("%1 is not a folder.").arg(targetPath));
    if (!existing.exists() && !target.mkdir(localName))
        throw failure(QStringLiteral("Can not create folder %1.").arg(targetPath));
    for (_FileStruct *child : record->children)
        copy(child, QDir(targetPath));
}

void IOSDownloadAfcFilesThread::copyFile(_FileStruct *record, const QDir &target)
{
    ++startedFiles;
    progress->invokeUpdateProgress(tr("IDS_DOWNLOADING_FILES"),
        totalFiles > 0 ? int(double(startedFiles) / double(totalFiles) * 100.0) : 0,
        tr("Files:%1/%2").arg(startedFiles).arg(totalFiles));

    const QString localName = record->name.isEmpty() ? record->fileName : g_formatFileName(record->name);
    if (record->path.isEmpty() || !isPlainEntryName(localName)
        || (!record->subFolder.isEmpty() && !isPlainEntryName(record->subFolder))) {
        refuse(record);
        return;
    }
    QDir folder = target;
    if (!record->subFolder.isEmpty()) {
        const QString sub = target.absoluteFilePath(record->subFolder);
        const QFileInfo existing(sub);
        if (existing.isSymLink() || (existing.exists() && !existing.isDir()))
            throw failure(QStringLiteral("%1 is not a folder.").arg(sub));
        if (!existing.exists() && !target.mkpath(record->subFolder))
            throw failure(QStringLiteral("Can not create folder %1.").arg(sub));
        folder = QDir(sub);
    }
    // Every folder on the way was made or checked by this run, but the chosen folder itself may
    // hold links made by others: the target's folder must still be inside it.
    if (!isInside(QFileInfo(folder.absolutePath()).canonicalFilePath(), destReal)) {
        refuse(record);
        return;
    }
    QString targetPath = folder.absoluteFilePath(localName);
    if (written.contains(targetPath))
        targetPath = g_getValidFilePath(targetPath);

    const QString partPath = partPathFor(targetPath);
    QDateTime mtime;
    bool whole = false;
    try {
        whole = fetch(record, partPath, targetPath, mtime);
    } catch (...) {
        QFile::remove(partPath);
        throw;
    }
    if (!whole) {
        QFile::remove(partPath);
        refuse(record);
        return;
    }
    setTimes(partPath, mtime);
    QString error;
    if (!replaceWith(partPath, targetPath, error)) {
        QFile::remove(partPath);
        throw failure(QStringLiteral("create %1 error. %2").arg(targetPath, error));
    }
    written.insert(targetPath);
    ++doneFiles;
}

bool IOSDownloadAfcFilesThread::fetch(
    const _FileStruct *record, const QString &partPath, const QString &targetPath, QDateTime &mtime)
{
    QFile part(partPath);
    if (!openPart(part))
        throw failure(QStringLiteral("create %1 error. %2").arg(targetPath, part.errorString()));

    // The source: the device file, or for a virtual device a plain file inside its folder.
    qint64 expected = -1;
    AfcFile deviceFile;
    QFile localFile;
    if (localReal.isEmpty()) {
        const _AfcFileInfo info = afc.fileInfo(record->path);
        if (!info.isFile() || !afc.readFile(record->path, deviceFile))
            return false;
        expected = info.size;
        mtime = info.mtime;
    } else {
        const QFileInfo info(record->path);
        if (info.isSymLink() || !info.isFile() || !isInside(info.canonicalFilePath(), localReal))
            return false;
        localFile.setFileName(info.absoluteFilePath());
        if (!localFile.open(QIODevice::ReadOnly))
            return false;
        expected = info.size();
        mtime = info.lastModified();
    }
    progress->invokeUpdateProgress(
        tr("IDS_DOWNLOADING_FILE_%1").arg(QFileInfo(targetPath).fileName()), -1, QString());

    if (buffer.isNull())
        buffer.resize(kChunk);
    const qint64 totalKB = expected / 1024;
    qint64 copied = 0;
    // The detail line follows the copy at most ten times a second: a report per chunk keeps the
    // window repainting and takes a good part of a fast connection's throughput.
    QElapsedTimer sinceReport;
    for (;;) {
        if (progress->canceled)
            throw -1;
        const qint64 n = localReal.isEmpty() ? deviceFile.read(buffer.data(), kChunk)
                                             : localFile.read(buffer.data(), kChunk);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        QString error;
        if (!writeAll(part, buffer.constData(), n, error))
            throw failure(QStringLiteral("write file %1 failed. %2").arg(targetPath, error));
        copied += n;
        if (!sinceReport.isValid() || sinceReport.elapsed() >= 100 || copied >= expected) {
            progress->invokeUpdateProgress(
                QString(), -1, QStringLiteral("%L1KB / %L2KB").arg(copied >> 10).arg(totalKB));
            sinceReport.start();
        }
    }
    part.close();
    // A device read that fails can still hand over a chunk first; only the whole size counts.
    return copied == expected;
}

namespace {

// Copies a device file to a new part file beside localPath and gives the part's path; empty when
// the device file cannot be opened or read whole. Raises when the part cannot be written. On
// every way out but success no part is left.
QString fetchToPart(mobiledevice_afc &afc, const QString &devicePath, const QString &localPath)
{
    const _AfcFileInfo info = afc.fileInfo(devicePath);
    AfcFile deviceFile;
    if (!info.isFile() || !afc.readFile(devicePath, deviceFile))
        return QString();
    const QString partPath = partPathFor(localPath);
    QFile part(partPath);
    if (!openPart(part))
        throw failure(QStringLiteral("create %1 error. %2").arg(localPath, part.errorString()));
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 copied = 0;
    bool whole = true;
    for (;;) {
        const int n = deviceFile.read(buffer.data(), kChunk);
        if (n < 0) {
            whole = false;
            break;
        }
        if (n == 0)
            break;
        QString error;
        if (!writeAll(part, buffer.constData(), n, error)) {
            part.close();
            QFile::remove(partPath);
            throw failure(QStringLiteral("write file %1 failed. %2").arg(localPath, error));
        }
        copied += n;
    }
    deviceFile.close();
    part.close();
    if (!whole || copied != info.size) {
        QFile::remove(partPath);
        return QString();
    }
    return partPath;
}

} // namespace

bool iosDownloadAfcFile(mobiledevice_afc &afc, const QString &devicePath, const QString &localPath)
{
    const QString partPath = fetchToPart(afc, devicePath, localPath);
    if (partPath.isEmpty())
        return false;
    QString error;
    if (!replaceWith(partPath, localPath, error)) {
        QFile::remove(partPath);
        throw failure(QStringLiteral("create %1 error. %2").arg(localPath, error));
    }
    return true;
}

bool iosDownloadAfcWalDbFile(mobiledevice_afc &afc, const QString &devicePath, const QString &localPath)
{
    // The whole set is fetched under part names first: a set of which one file failed leaves the
    // earlier set as it was, never a new database beside the log of an earlier one.
    QStringList suffixes { QString() };
    for (const char *suffix : { "-shm", "-wal" })
        if (afc.fileInfo(devicePath + QLatin1String(suffix)).isFile())
            suffixes << QLatin1String(suffix);
    QStringList parts;
    try {
        for (const QString &suffix : suffixes) {
            const QString part = fetchToPart(afc, devicePath + suffix, localPath + suffix);
            if (part.isEmpty()) {
                for (const QString &done : parts)
                    QFile::remove(done);
                return false;
            }
            parts << part;
        }
    } catch (...) {
        for (const QString &done : parts)
            QFile::remove(done);
        throw;
    }
    putDbSetInPlace(localPath, suffixes, parts);
    return true;
}
