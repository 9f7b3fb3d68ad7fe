#include "IOSDownloadAfcFilesThread.h"

#include "AfcEngine.h"
#include "FileStruct.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "foundation/LocalCopy.h"
#include "foundation/StagedFile.h"
#include "shell/ProgressForm.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

using afcengine::kRefusedApp;

namespace {

// The most names an error box lists; the rest are counted.
constexpr int kNamesShown = 20;

// The device's time on the staged file, set once every byte is out of the buffer so that no later
// write moves it; the rename keeps it.
void setTimes(StagedFile &file, const QDateTime &time)
{
    if (!time.isValid() || !file.flush())
        return;
    file.setFileTime(time, QFileDevice::FileAccessTime);
    file.setFileTime(time, QFileDevice::FileModificationTime);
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
    sizes.clear();
    totalBytes = 0;
    passedBytes = 0;
    written.clear();
    failed.clear();
    madeFolders.clear();
    try {
        for (const _FileStruct *record : files)
            totalFiles += record->filesCount();
        if (!files.isEmpty() && !files.first()->appId.isEmpty())
            g_raise(QLatin1String(kRefusedApp));
        destReal = QFileInfo(destDir.absolutePath()).canonicalFilePath();
        if (destReal.isEmpty())
            g_raise(QStringLiteral("Can not create folder %1.").arg(destDir.absolutePath()));
        if (device && !device->virtualFolder.isEmpty())
            localReal = QFileInfo(device->virtualFolder).canonicalFilePath();
        else
            afc.startService();
        for (const _FileStruct *record : files)
            measure(record);
        for (_FileStruct *record : files)
            copy(record, destDir);
        if (failed.isEmpty()) {
            progress->invokeSucceed(tr("IDS_SUC_DOWNLOAD_%1_FILES").arg(doneFiles));
        } else {
            removeEmptyMadeFolders();
            progress->invokeErrorOccurred(tr("IDS_DOWNLOAD_INCOMPLETE_%1_OF_%2_%3")
                                              .arg(doneFiles)
                                              .arg(totalFiles)
                                              .arg(namesText(failed)));
        }
    } catch (int) {
        // Cancelled: the form is closed already.
        removeEmptyMadeFolders();
    } catch (const std::exception &e) {
        removeEmptyMadeFolders();
        QString text = g_errorText(e);
        if (!failed.isEmpty())
            text += QLatin1Char('\n') + tr("IDS_DOWNLOAD_NOT_EXTRACTED_%1").arg(namesText(failed));
        progress->invokeErrorOccurred(text);
    }
    afc.closeService();
}

void IOSDownloadAfcFilesThread::measure(const _FileStruct *record)
{
    if (record->isDir) {
        for (const _FileStruct *child : record->children)
            measure(child);
        return;
    }
    // A listing gives each file's size; the records a media page makes carry none, so the device
    // is asked for them here, before the first byte is copied.
    qint64 size = record->size;
    if (size <= 0 && !record->path.isEmpty()) {
        if (progress->canceled)
            throw -1;
        size = localReal.isEmpty() ? afc.fileInfo(record->path).size : QFileInfo(record->path).size();
    }
    size = qMax<qint64>(size, 0);
    sizes.insert(record, size);
    totalBytes += size;
}

int IOSDownloadAfcFilesThread::jobPercent(qint64 current) const
{
    if (totalBytes <= 0)
        return totalFiles > 0 ? int(double(startedFiles - 1) / double(totalFiles) * 100.0) : 0;
    return int(double(passedBytes + qMin(current, currentSize)) / double(totalBytes) * 100.0);
}

void IOSDownloadAfcFilesThread::removeEmptyMadeFolders()
{
    // Deepest first; a folder that holds anything, a file this run completed or whatever another
    // program put there meanwhile, is kept by rmdir itself.
    for (int i = madeFolders.size() - 1; i >= 0; --i)
        QDir().rmdir(madeFolders.at(i));
    madeFolders.clear();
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
        // Extracted or named among the failures, the record's bytes are behind the bar after it.
        currentSize = sizes.value(record);
        copyFile(record, target);
        passedBytes += currentSize;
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
        g_raise(QStringLiteral("%1 is not a folder.").arg(targetPath));
    if (!existing.exists()) {
        if (!target.mkdir(localName))
            g_raise(QStringLiteral("Can not create folder %1.").arg(targetPath));
        madeFolders << targetPath;
    }
    for (_FileStruct *child : record->children)
        copy(child, QDir(targetPath));
}

void IOSDownloadAfcFilesThread::copyFile(_FileStruct *record, const QDir &target)
{
    ++startedFiles;
    progress->invokeUpdateProgress(
        tr("IDS_DOWNLOADING_FILES"), jobPercent(0), tr("Files:%1/%2").arg(startedFiles).arg(totalFiles));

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
            g_raise(QStringLiteral("%1 is not a folder.").arg(sub));
        if (!existing.exists()) {
            if (!target.mkpath(record->subFolder))
                g_raise(QStringLiteral("Can not create folder %1.").arg(sub));
            madeFolders << sub;
        }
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

    StagedFile part(targetPath);
    if (!part.open())
        g_raise(QStringLiteral("create %1 error. %2").arg(targetPath, part.errorString()));
    QDateTime mtime;
    if (!fetch(record, part, mtime)) {
        part.discard();
        refuse(record);
        return;
    }
    setTimes(part, mtime);
    if (!part.commit())
        g_raise(QStringLiteral("create %1 error. %2").arg(targetPath, part.errorString()));
    written.insert(targetPath);
    ++doneFiles;
}

bool IOSDownloadAfcFilesThread::fetch(const _FileStruct *record, StagedFile &part, QDateTime &mtime)
{
    const QString targetPath = part.target();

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
        buffer.resize(kCopyChunk);
    const qint64 totalKB = expected / 1024;
    qint64 copied = 0;
    // The detail line follows the copy at most ten times a second: a report per chunk keeps the
    // window repainting and takes a good part of a fast connection's throughput.
    QElapsedTimer sinceReport;
    for (;;) {
        if (progress->canceled)
            throw -1;
        const qint64 n = localReal.isEmpty() ? deviceFile.read(buffer.data(), kCopyChunk)
                                             : localFile.read(buffer.data(), kCopyChunk);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (part.write(buffer.constData(), n) != n)
            g_raise(QStringLiteral("write file %1 failed. %2").arg(targetPath, part.errorString()));
        copied += n;
        if (!sinceReport.isValid() || sinceReport.elapsed() >= 100 || copied >= expected) {
            progress->invokeUpdateProgress(QString(), jobPercent(copied),
                QStringLiteral("%L1KB / %L2KB").arg(copied >> 10).arg(totalKB));
            sinceReport.start();
        }
    }
    // A device read that fails can still hand over a chunk first; only the whole size counts.
    return copied == expected;
}

namespace {

// Copies a device file into a new staged file for localPath; none when the device file cannot be
// opened or read whole. Raises when the staged file cannot be written; it then leaves nothing.
std::unique_ptr<StagedFile> fetchToStaged(mobiledevice_afc &afc, const QString &devicePath, const QString &localPath)
{
    const _AfcFileInfo info = afc.fileInfo(devicePath);
    AfcFile deviceFile;
    if (!info.isFile() || !afc.readFile(devicePath, deviceFile))
        return nullptr;
    auto part = std::make_unique<StagedFile>(localPath);
    if (!part->open())
        g_raise(QStringLiteral("create %1 error. %2").arg(localPath, part->errorString()));
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const int n = deviceFile.read(buffer.data(), kCopyChunk);
        if (n < 0)
            return nullptr;
        if (n == 0)
            break;
        if (part->write(buffer.constData(), n) != n)
            g_raise(QStringLiteral("write file %1 failed. %2").arg(localPath, part->errorString()));
        copied += n;
    }
    deviceFile.close();
    if (copied != info.size)
        return nullptr;
    return part;
}

} // namespace

bool iosDownloadAfcFile(mobiledevice_afc &afc, const QString &devicePath, const QString &localPath)
{
    const std::unique_ptr<StagedFile> part = fetchToStaged(afc, devicePath, localPath);
    if (!part)
        return false;
    if (!part->commit())
        g_raise(QStringLiteral("create %1 error. %2").arg(localPath, part->errorString()));
    return true;
}

bool iosDownloadAfcWalDbFile(mobiledevice_afc &afc, const QString &devicePath, const QString &localPath)
{
    // The whole set is fetched into staged files first: a set of which one file failed leaves the
    // earlier set as it was, never a new database beside the log of an earlier one.
    QStringList suffixes { QString() };
    for (const char *suffix : { "-shm", "-wal" })
        if (afc.fileInfo(devicePath + QLatin1String(suffix)).isFile())
            suffixes << QLatin1String(suffix);
    std::vector<std::unique_ptr<StagedFile>> set;
    for (const QString &suffix : suffixes) {
        set.push_back(fetchToStaged(afc, devicePath + suffix, localPath + suffix));
        if (!set.back())
            return false;
    }
    putDbSetInPlace(set);
    return true;
}
