#pragma once

#include "IOSLoadPhotosThread.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QSharedPointer>
#include <QThread>
#include <atomic>

class IOSDevice;

// Makes the 128 x 128 thumbnails of the photos page's grid beside the GUI thread, for the list it
// is given, and says which row got one with refresh(int). A connected device's thumbnails come from
// the device's previews (or the photo itself, on the photos page) over a connection of its own and
// are kept in the cache folder "thumbnails"; a virtual device's are its ".thm" files, and those it
// lacks are made from its pictures into the same cache folder, never into the device folder. No
// picture larger than a bound is read, pictures are decoded at reduced size, and each thumbnail
// file appears whole or not at all.
class IOSLoadThumbnailsThread : public QThread {
    Q_OBJECT
public:
    // Pictures larger than this are never read: a video or a huge file is no preview.
    static constexpr qint64 kMaxSourceBytes = 32 * 1024 * 1024;

    IOSLoadThumbnailsThread(QSharedPointer<IOSDevice> device, QObject *parent);

    // The file the grid shows for an entry, whether it exists yet or not.
    QString localThumbnailPath(const _ImageStruct &image) const;
    // Asks the walk to end and waits for it; returns at once when the thread is not running.
    void stop();

    // Set while the thread is stopped.
    QList<_ImageStruct> images;
    // Whether an entry's own file may be the source when it has no preview (photos, not videos).
    bool readOwnFile = true;

signals:
    void refresh(int index);

protected:
    void run() override;

private:
    void runDevice(const QList<_ImageStruct> &list);
    void runLocal(const QList<_ImageStruct> &list);
    // Decodes at reduced size and writes the thumbnail whole; false when nothing was written.
    bool saveThumbnail(const QByteArray &bytes, const QString &target);

    QSharedPointer<IOSDevice> device;
    std::atomic<bool> stopRequested { false };
    QDir thumbDir;
    QByteArray buffer;
};
