#pragma once

#include "shell/ItemModelMain.h"

#include <QDateTime>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QThread>

class IOSDevice;
class ProgressForm;

// One photo or video entry.
struct _ImageStruct {
    QString name; // file name, such as IMG_0005.JPG (a virtual device's: the base name)
    QDateTime date; // creation time, local
    QString id; // the asset's Z_PK in decimal
    QString thumbPath; // the device's small preview; a virtual device's ".thm" file
    QString path; // the photo or video file; a virtual device's ".thm" file
    QString bucketName;
    qint64 bucketId = 0;
    // A virtual device's picture (".jpg") in its folder; empty for a connected device.
    QString picturePath;
};

// One album; id 0 gathers the entries of no album.
struct _BucketStruct {
    _BucketStruct() = default;
    _BucketStruct(qint64 id, const QString &name)
        : id(id)
        , name(name)
    {
    }

    qint64 id = 0;
    QString name;
    QList<_ImageStruct> images;
};

// Newest first.
bool imageStructCompareLess(const _ImageStruct &a, const _ImageStruct &b);
bool compareBucketIdASc(const _BucketStruct &a, const _BucketStruct &b);

// Reads the photo library of a connected device into albums of photos (type 15) or videos: the
// database with its log companions is fetched into the device's cache folder and read there.
class IOSLoadPhotosThread : public QThread {
    Q_OBJECT
public:
    IOSLoadPhotosThread(
        ITEMNODE_TYPE type, QSharedPointer<IOSDevice> device, ProgressForm &progress, QObject *parent);

    // Every album's entries, album after album, newest first; an entry of two albums is listed twice.
    QList<_ImageStruct> images() const;

    // The albums of a photo library copied to a local file, in ascending id; raises when it cannot
    // be read. progress may be null; a cancel through it raises -1.
    static QList<_BucketStruct> readLibrary(const QString &local, ITEMNODE_TYPE type, ProgressForm *progress);

    // Albums in ascending id; read by the page after the worker ended.
    QList<_BucketStruct> buckets;

protected:
    void run() override;

private:
    void load();

    ITEMNODE_TYPE type;
    QSharedPointer<IOSDevice> device;
    ProgressForm *progress;
};
