#include "IOSDownloadAfcFilesThread.h"

#include "AfcEngine.h"
#include "FileStruct.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "foundation/DbCompanions.h"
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
// Records stat'ed ahead after each chunk: two per small file copied, so that every size is known by
// the time half of a job of small files is done, with no more requests in all.
constexpr int kStatsAheadPerChunk = 2;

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
    deviceLeft = false;
    order.clear();
    sizeAt.clear();
    statsAhead.clear();
    nextAhead = 0;
    current = -1;
    aheadBytes = 0;
    aheadUnknown = 0;
    seenBytes = 0;
    seenCount = 0;
    currentSize = 0;
    currentDone = 0;
    currentKnown = false;
    filesBehind = 0;
    bar = 0;
    written.clear();
    failed.clear();
    madeFolders.clear();
    try {
        for (const _FileStruct *record : files)
            totalFiles += record->filesCount();
        for (const _FileStruct *record : files)
            listFiles(record);
        if (!files.isEmpty() && !files.first()->appId.isEmpty())
            g_raise(QLatin1String(kRefusedApp));
        destReal = QFileInfo(destDir.absolutePath()).canonicalFilePath();
        if (destReal.isEmpty())
            g_raise(QStringLiteral("Can not create folder %1.").arg(destDir.absolutePath()));
        if (device && !device->virtualFolder.isEmpty())
            localReal = QFileInfo(device->virtualFolder).canonicalFilePath();
        else
            afc.startService();
        // A virtual device's files are measured up front: asking its folder costs no round trip.
        for (int at = 0; !localReal.isEmpty() && at < order.size(); ++at) {
            if (progress->canceled)
                throw -1;
            if (sizeAt.at(at) < 0 && !order.at(at)->path.isEmpty())
                noteSize(at, QFileInfo(order.at(at)->path).size());
        }
        for (_FileStruct *record : files)
            copy(record, destDir);
        if (failed.isEmpty()) {
            progress->invokeSucceed(tr("IDS_SUC_DOWNLOAD_%1_FILES").arg(doneFiles));
        } else {
            removeEmptyMadeFolders();
            progress->invokeErrorOccurred(withDeviceNews(tr("IDS_DOWNLOAD_INCOMPLETE_%1_OF_%2_%3")
                                                             .arg(doneFiles)
                                                             .arg(totalFiles)
                                                             .arg(namesText(failed))));
        }
    } catch (int) {
        // Cancelled: the form is closed already.
        removeEmptyMadeFolders();
    } catch (const std::exception &e) {
        removeEmptyMadeFolders();
        QString text = g_errorText(e);
        if (!failed.isEmpty())
            text += QLatin1Char('\n') + tr("IDS_DOWNLOAD_NOT_EXTRACTED_%1").arg(namesText(failed));
        progress->invokeErrorOccurred(withDeviceNews(text));
    }
    afc.closeService();
}

QString IOSDownloadAfcFilesThread::withDeviceNews(const QString &text) const
{
    return deviceLeft ? mobiledevice_gone_text(text) : text;
}

void IOSDownloadAfcFilesThread::listFiles(const _FileStruct *record)
{
    if (record->isDir) {
        for (const _FileStruct *child : record->children)
            listFiles(child);
        return;
    }
    order << record;
    // A listing gives each file's size; the records a media page makes carry none.
    sizeAt << -1;
    ++aheadUnknown;
    if (record->size > 0)
        noteSize(order.size() - 1, record->size);
}

void IOSDownloadAfcFilesThread::noteSize(int at, qint64 size)
{
    size = qMax<qint64>(size, 0);
    qint64 &known = sizeAt[at];
    if (known < 0) {
        --aheadUnknown;
        ++seenCount;
        known = 0;
    }
    aheadBytes += size - known;
    seenBytes += size - known;
    known = size;
}

void IOSDownloadAfcFilesThread::statAhead(int count)
{
    nextAhead = qMax(nextAhead, current + 1);
    while (count > 0 && nextAhead < order.size()) {
        const int at = nextAhead++;
        // A listed size serves the bar; that file is stat'ed by its copy.
        if (sizeAt.at(at) >= 0 || order.at(at)->path.isEmpty())
            continue;
        --count;
        const _AfcFileInfo info = afc.fileInfo(order.at(at)->path);
        // A stat that failed is not kept: the copy asks again.
        if (!info.isValid())
            continue;
        statsAhead.insert(at, info);
        if (info.isFile())
            noteSize(at, info.size);
    }
}

double IOSDownloadAfcFilesThread::averageSize() const
{
    return seenCount > 0 ? double(seenBytes) / double(seenCount) : 0;
}

double IOSDownloadAfcFilesThread::aheadEstimate() const
{
    return double(aheadBytes) + double(aheadUnknown) * averageSize();
}

void IOSDownloadAfcFilesThread::beginFile()
{
    ++current;
    const qint64 known = sizeAt.value(current, -1);
    currentKnown = known >= 0;
    if (currentKnown) {
        aheadBytes -= known;
        currentSize = known;
    } else {
        --aheadUnknown;
        currentSize = qint64(averageSize());
    }
    currentDone = 0;
}

void IOSDownloadAfcFilesThread::measured(qint64 size)
{
    size = qMax<qint64>(size, 0);
    if (currentKnown) {
        seenBytes += size - currentSize;
    } else {
        seenBytes += size;
        ++seenCount;
    }
    currentSize = size;
    currentKnown = true;
}

void IOSDownloadAfcFilesThread::advance(qint64 bytes)
{
    bytes = qBound<qint64>(0, bytes, currentSize - currentDone);
    const double left = double(currentSize - currentDone) + aheadEstimate();
    if (bytes > 0 && left > 0)
        bar = qMin(1.0, bar + (1 - bar) * double(bytes) / left);
    currentDone += bytes;
}

void IOSDownloadAfcFilesThread::endFile()
{
    // Extracted or named among the failures, the record's bytes are behind the bar after it.
    if (currentDone < currentSize)
        advance(currentSize - currentDone);
    else if (currentSize == 0 && aheadEstimate() <= 0 && totalFiles > filesBehind)
        // No byte known ahead either: the bar follows the files.
        bar += (1 - bar) / double(totalFiles - filesBehind);
    ++filesBehind;
}

void IOSDownloadAfcFilesThread::passUnstarted(const _FileStruct *record)
{
    if (record->isDir) {
        for (const _FileStruct *child : record->children)
            passUnstarted(child);
        return;
    }
    beginFile();
    endFile();
}

int IOSDownloadAfcFilesThread::jobPercent() const
{
    if (filesBehind + 1 >= totalFiles && currentKnown && currentDone >= currentSize)
        return 100;
    // An estimate too small can bring the bar near its end early; only the last byte fills it.
    return qMin(99, int(bar * 100 + 1e-7));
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
        beginFile();
        copyFile(record, target);
        endFile();
        return;
    }
    const QString localName = record->name.isEmpty() ? record->fileName : record->name;
    if (!isPlainEntryName(localName)) {
        refuse(record);
        passUnstarted(record);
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
        tr("IDS_DOWNLOADING_FILES"), jobPercent(), tr("Files:%1/%2").arg(startedFiles).arg(totalFiles));

    // Asking an unplugged device for each record left would only name them one by one, slowly.
    if (deviceLeft) {
        refuse(record);
        return;
    }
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
        if (localReal.isEmpty())
            deviceLeft = mobiledevice_gone(afc.device.udid);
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
    const bool statedAhead = statsAhead.contains(current);
    if (localReal.isEmpty()) {
        const _AfcFileInfo info = statedAhead ? statsAhead.take(current) : afc.fileInfo(record->path);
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
    measured(expected);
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
        const qint64 n
            = localReal.isEmpty() ? deviceFile.read(buffer) : localFile.read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (part.write(buffer.constData(), n) != n)
            g_raise(QStringLiteral("write file %1 failed. %2").arg(targetPath, part.errorString()));
        copied += n;
        // Sizes ahead are learned before this chunk counts, so that it counts against them.
        if (localReal.isEmpty())
            statAhead(kStatsAheadPerChunk);
        advance(n);
        if (!sinceReport.isValid() || sinceReport.elapsed() >= 100 || copied >= expected) {
            progress->invokeUpdateProgress(
                QString(), jobPercent(), QStringLiteral("%L1KB / %L2KB").arg(copied >> 10).arg(totalKB));
            sinceReport.start();
        }
    }
    // A device read that fails can still hand over a chunk first; only the whole size counts. A stat
    // made ahead may be older than the file: one that ended at another size is asked again.
    if (copied != expected && statedAhead && localReal.isEmpty()) {
        const _AfcFileInfo now = afc.fileInfo(record->path);
        if (now.isFile() && now.size == copied) {
            mtime = now.mtime;
            return true;
        }
    }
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
        const int n = deviceFile.read(buffer);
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
    for (const QString &suffix : DbCompanions::placedSuffixes())
        if (afc.fileInfo(devicePath + suffix).isFile())
            suffixes << suffix;
    std::vector<std::unique_ptr<StagedFile>> set;
    for (const QString &suffix : suffixes) {
        set.push_back(fetchToStaged(afc, devicePath + suffix, localPath + suffix));
        if (!set.back())
            return false;
    }
    putDbSetInPlace(set);
    return true;
}
