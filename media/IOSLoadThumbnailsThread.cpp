/*
 * Makes 128-pixel JPEG tiles for photo entries in the device's cache "thumbnails" folder, each
 * named by a hash of the entry's path. For a connected device the source is a V2 thumbnail, the
 * entry's preview, or, when readOwnFile is set, the file itself, all read over AFC within size
 * limits. For a virtual device the source is the local picture. A tile that already exists is
 * skipped, so a rerun only fills in the missing ones. Each saved tile emits refresh with its
 * index, and stop() ends a run between files or chunks.
 */
#include "IOSLoadThumbnailsThread.h"

#include "device/IOSDevice.h"
#include "device/mobiledevice_afc.h"
#include "foundation/DataFolders.h"
#include "foundation/LocalCopy.h"
#include "shell/Thumbnail.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>

namespace {

const QSize kTile(128, 128);

} // namespace

// A null device leaves thumbDir at its default.
IOSLoadThumbnailsThread::IOSLoadThumbnailsThread(QSharedPointer<IOSDevice> device, QObject *parent)
    : QThread(parent)
    , device(std::move(device))
{
    if (this->device) {
        thumbDir = QDir(this->device->cacheDir().absoluteFilePath(QStringLiteral("thumbnails")));
        thumbDir.mkpath(QStringLiteral("."));
    }
}

QString IOSLoadThumbnailsThread::localThumbnailPath(const _ImageStruct &image) const
{
    // A device folder is only read: its own ".thm" is shown when it has one, and a missing one is
    // made in the cache rather than beside the picture.
    if (device && !device->virtualFolder.isEmpty() && QFileInfo(image.thumbPath).isFile())
        return image.thumbPath;
    // The same device path always maps to the same cache file, so tiles persist across runs.
    return thumbDir.absoluteFilePath(g_pathHash(image.path));
}

// stop() blocks the caller until the worker ends. The flag is cleared afterwards so that the next
// start runs.
void IOSLoadThumbnailsThread::stop()
{
    if (!isRunning())
        return;
    stopRequested = true;
    wait();
    stopRequested = false;
}

void IOSLoadThumbnailsThread::run()
{
    // The snapshot fixes the list that the indexes emitted by refresh refer to.
    const QList<_ImageStruct> list = images;
    if (device && !device->virtualFolder.isEmpty())
        runLocal(list);
    else
        runDevice(list);
}

bool IOSLoadThumbnailsThread::saveThumbnail(const QByteArray &bytes, const QString &target)
{
    QImage image;
    // Each format gets a fresh buffer and reader. Data that is neither JPEG nor PNG yields no
    // tile.
    for (const char *format : { "jpeg", "png" }) {
        QBuffer source;
        source.setData(bytes);
        source.open(QIODevice::ReadOnly);
        QImageReader reader(&source, format);
        const QSize size = reader.size();
        // Decoded no larger than the tile needs: a big photo never unfolds in memory.
        if (size.isValid() && (size.width() > kTile.width() || size.height() > kTile.height()))
            reader.setScaledSize(size.scaled(kTile, Qt::KeepAspectRatio));
        image = reader.read();
        if (!image.isNull())
            break;
    }
    if (image.isNull())
        return false;
    makeThumbnail(image, kTile);
    // QSaveFile replaces the target only on commit, so a failed save leaves no partial tile that
    // the exists check would skip forever.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "JPG"))
        return false;
    return file.commit();
}

void IOSLoadThumbnailsThread::runDevice(const QList<_ImageStruct> &list)
{
    mobiledevice_afc afc(device->udid);
    afc.startService();
    // This is checked once per run. If the folder exists, previews are never used for any entry.
    const bool hasV2 = afc.fileInfo(QStringLiteral("/PhotoData/Thumbnails/V2")).isDir();
    buffer.resize(kCopyChunk);
    for (int index = 0; index < list.size(); ++index) {
        if (stopRequested)
            break;
        const _ImageStruct &entry = list.at(index);
        if (entry.path.isEmpty())
            continue;
        const QString target = localThumbnailPath(entry);
        if (QFileInfo::exists(target))
            continue;

        QString source;
        _AfcFileInfo info;
        if (hasV2) {
            // When several JPG or PNG files are listed, the last one wins.
            for (const _AfcFileInfo &listed :
                afc.ls_finfo(QStringLiteral("/PhotoData/Thumbnails/V2") + entry.path)) {
                const QString suffix = QFileInfo(listed.path).suffix().toLower();
                if (suffix == QLatin1String("jpg") || suffix == QLatin1String("png")) {
                    source = listed.path;
                    info = listed;
                }
            }
        } else if (!entry.thumbPath.isEmpty()) {
            const _AfcFileInfo preview = afc.fileInfo(entry.thumbPath);
            if (preview.isFile()) {
                source = entry.thumbPath;
                info = preview;
            }
        }
        if (source.isEmpty()) {
            if (!readOwnFile)
                continue;
            source = entry.path;
            info = afc.fileInfo(source);
        }
        // A file of unknown type or above kMaxSourceBytes is skipped before any byte is read.
        if (!info.isFile() || info.size > kMaxSourceBytes)
            continue;

        AfcFile file;
        if (!afc.readFile(source, file))
            continue;
        QByteArray bytes;
        bool stopped = false;
        bool whole = false;
        for (;;) {
            const int n = file.read(buffer);
            if (n < 1) {
                // Only a clean end of file marks the data as whole; a negative return is a failed
                // read.
                whole = n == 0;
                break;
            }
            bytes.append(buffer.constData(), n);
            // Once bytes pass the limit, the read stops with whole still false, so no tile is
            // made.
            if (bytes.size() > kMaxSourceBytes)
                break;
            if (stopRequested) {
                stopped = true;
                break;
            }
        }
        file.close();
        // A stop discards the partly read file and ends the run.
        if (stopped || stopRequested)
            break;
        // A read that failed can hand over bytes the device never sent before it fails: only the
        // whole file, at the size the device stated, makes a thumbnail.
        if (!whole || bytes.size() != info.size)
            continue;
        const bool saved = saveThumbnail(bytes, target);
        if (!stopRequested && saved)
            emit refresh(index);
    }
}

void IOSLoadThumbnailsThread::runLocal(const QList<_ImageStruct> &list)
{
    for (int index = 0; index < list.size(); ++index) {
        if (stopRequested)
            break;
        const _ImageStruct &entry = list.at(index);
        const QString target = localThumbnailPath(entry);
        if (entry.picturePath.isEmpty() || QFileInfo::exists(target))
            continue;
        QFile picture(entry.picturePath);
        // A missing file reports size 0 and then fails to open, so it is skipped.
        if (picture.size() > kMaxSourceBytes || !picture.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = picture.readAll();
        if (stopRequested)
            break;
        if (saveThumbnail(bytes, target) && !stopRequested)
            emit refresh(index);
    }
}
