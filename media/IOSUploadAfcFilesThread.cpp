#include "IOSUploadAfcFilesThread.h"

#include "AfcEngine.h"
#include "device/IOSDevice.h"
#include "foundation/ErrorText.h"
#include "foundation/LocalCopy.h"
#include "foundation/StagedFile.h"
#include "shell/ProgressForm.h"

#include <QFile>
#include <stdexcept>

using afcengine::kRefusedApp;

namespace {

QFileInfoList entriesOf(const QFileInfo &folder)
{
    return QDir(folder.absoluteFilePath())
        .entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
}

// A folder reached again through a link while it is being walked would never end.
int filesTotalCount(const QFileInfo &entry, QSet<QString> &walking)
{
    if (entry.isFile())
        return 1;
    if (!entry.isDir())
        return 0;
    const QString real = entry.canonicalFilePath();
    if (real.isEmpty() || walking.contains(real))
        return 0;
    walking.insert(real);
    int count = 0;
    for (const QFileInfo &child : entriesOf(entry))
        count += filesTotalCount(child, walking);
    walking.remove(real);
    return count;
}

[[noreturn]] void raiseWriteError(const QString &path, afc_error_t error)
{
    QString text = QStringLiteral("write device file %1 error.").arg(path);
    const QString cause = afcErrorText(error);
    if (!cause.isEmpty())
        text += QLatin1Char(' ') + cause;
    g_raise(text);
}

} // namespace

IOSUploadAfcFilesThread::IOSUploadAfcFilesThread(QSharedPointer<IOSDevice> device, QString devicePath,
    QString appId, QList<QFileInfo> files, ProgressForm &progress, QObject *parent)
    : QThread(parent)
    , device(device)
    , devicePath(std::move(devicePath))
    , appId(std::move(appId))
    , files(std::move(files))
    , progress(&progress)
    , afc(device ? device->udid : QString())
{
}

IOSUploadAfcFilesThread::~IOSUploadAfcFilesThread() = default;

void IOSUploadAfcFilesThread::run()
{
    totalFiles = 0;
    startedFiles = 0;
    doneFiles = 0;
    cleanedFolders.clear();
    try {
        QSet<QString> walking;
        for (const QFileInfo &entry : files)
            totalFiles += filesTotalCount(entry, walking);
        if (!appId.isEmpty())
            g_raise(QLatin1String(kRefusedApp));
        afc.startService();
        for (const QFileInfo &entry : files)
            uploadFile(QDir(devicePath), entry, walking);
        progress->invokeSucceed(tr("IDS_SUC_UPLOAD_%1_FILES_TO_IOS").arg(doneFiles));
    } catch (int) {
        // Cancelled: the form is closed already.
    } catch (const std::exception &e) {
        // What broke is named after the news that the device left, when that is why.
        progress->invokeErrorOccurred(mobiledevice_failure_text(afc.device.udid, g_errorText(e)));
    }
    afc.closeService();
}

void IOSUploadAfcFilesThread::uploadFile(QDir target, const QFileInfo &entry, QSet<QString> &walking)
{
    const QString path = target.absoluteFilePath(entry.fileName());
    if (entry.isFile()) {
        if (progress->canceled)
            throw -1;
        ++startedFiles;
        progress->invokeUpdateProgress(QString(),
            totalFiles > 0 ? int(double(startedFiles) / double(totalFiles) * 100.0) : 0,
            tr("Files:%1 / %2").arg(startedFiles).arg(totalFiles));
        sendFile(path, entry);
        ++doneFiles;
        return;
    }
    if (!entry.isDir())
        return;
    const QString real = entry.canonicalFilePath();
    if (real.isEmpty() || walking.contains(real))
        return;
    if (!afc.fileInfo(path).isValid() && !afc.mkdir(path))
        g_raise(QStringLiteral("create directory %1 error.").arg(path));
    walking.insert(real);
    for (const QFileInfo &child : entriesOf(entry))
        uploadFile(QDir(path), child, walking);
    walking.remove(real);
}

void IOSUploadAfcFilesThread::sendFile(const QString &path, const QFileInfo &entry)
{
    // The local file first: one that cannot be read must not leave the device file emptied.
    QFile local(entry.absoluteFilePath());
    if (!local.open(QIODevice::ReadOnly))
        g_raise(QStringLiteral("open %1 failed. %2").arg(entry.absoluteFilePath(), local.errorString()));

    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    removeLeftParts(folder);
    const QString partPath = folder + StagedFile::shortName();
    AfcFile deviceFile;
    if (!afc.writeFile(partPath, deviceFile))
        g_raise(QStringLiteral("cant write device file %1.").arg(path));
    // Held while the file is written, so that another upload into the folder (of another copy of
    // the application) leaves it alone; the device lets go of it when the connection ends, also
    // when the device leaves. A device that takes no locks still gets the file.
    deviceFile.lock(AFC_LOCK_EX);

    const qint64 totalKB = local.size() / 1024;
    qint64 sent = 0;
    try {
        while (!local.atEnd()) {
            if (progress->canceled)
                throw -1;
            if (buffer.size() < kCopyChunk)
                buffer.resize(kCopyChunk);
            const qint64 n = local.read(buffer.data(), kCopyChunk);
            if (n < 0)
                g_raise(
                    QStringLiteral("read %1 failed. %2").arg(entry.absoluteFilePath(), local.errorString()));
            if (n == 0)
                break;
            sent += n;
            progress->invokeUpdateProgress(tr("IDS_UPLOADING_FILE_%1").arg(entry.fileName()), -1,
                QStringLiteral("%L1KB / %L2KB").arg(sent / 1024).arg(totalKB));
            // The device may take part of a chunk; the rest follows until it takes nothing.
            qint64 done = 0;
            while (done < n) {
                const int w = deviceFile.write(buffer.constData() + done, int(n - done));
                if (w <= 0)
                    raiseWriteError(path, deviceFile.writeError());
                done += w;
            }
        }
        const afc_error_t closed = afc_file_close(deviceFile.client, deviceFile.handle);
        deviceFile.handle = 0;
        deviceFile.client = nullptr;
        if (closed != AFC_E_SUCCESS)
            raiseWriteError(path, closed);
        if (afc.fileInfo(partPath).size != sent)
            g_raise(QStringLiteral("write device file %1 error.").arg(path));
        putInPlace(partPath, path, folder);
    } catch (...) {
        deviceFile.close();
        removeOnDevice(partPath);
        throw;
    }
}

void IOSUploadAfcFilesThread::putInPlace(const QString &partPath, const QString &path, const QString &folder)
{
    if (afc.rename(partPath, path))
        return;
    // A device that will not rename over a file: the old file is moved aside, never deleted,
    // until the new one holds its name, and comes back when the new one cannot. A folder of
    // that name is never touched.
    const QString cannot = QStringLiteral("cant write device file %1.").arg(path);
    if (!afc.fileInfo(path).isFile())
        g_raise(cannot);
    // Not a temporary's name: when it must stay, it holds the user's earlier file.
    const QString asidePath
        = folder + StagedFile::shortName().replace(QLatin1String(".part"), QLatin1String(".kept"));
    if (!afc.rename(path, asidePath))
        g_raise(cannot);
    if (!afc.rename(partPath, path)) {
        if (!afc.rename(asidePath, path))
            g_raise(QStringLiteral("cant write device file %1. The earlier file is kept as %2.")
                        .arg(path, asidePath));
        g_raise(cannot);
    }
    removeOnDevice(asidePath);
}

void IOSUploadAfcFilesThread::removeLeftParts(const QString &folder)
{
    if (cleanedFolders.contains(folder))
        return;
    cleanedFolders.insert(folder);
    // The device keeps what an upload cut short by an unplugging had begun: the removal that
    // follows a failure needs the device. A temporary that another upload still writes is locked.
    for (const QString &name : afc.ls(folder, true)) {
        if (!StagedFile::isShortName(name))
            continue;
        AfcFile left;
        if (afc.readFile(folder + name, left) && left.lock(AFC_LOCK_EX) == AFC_E_SUCCESS)
            afc.del(folder + name);
    }
}

void IOSUploadAfcFilesThread::removeOnDevice(const QString &path)
{
    if (afc.del(path))
        return;
    // The connection may be what failed: a new one removes the partial file where it can.
    mobiledevice_afc again(afc.device.udid);
    if (again.startService())
        again.del(path);
}
