#pragma once

#include "organizer/Bookmark.h"

#include <QMap>
#include <QSharedPointer>
#include <QThread>

class IOSDevice;
class LocalBookmarkDb;
class PlistCFType;
class ProgressForm;

// One bookmark record as the device sent it, before the tree is built.
struct _RawData {
    QString id;
    QString parentId; // empty for a top-level record
    bool isFolder = false;
    QString name;
    QString url;
    int position = 0;
};

// Makes the node of `record` after the nodes of its missing ancestors. A record whose parent never
// came, and the record that closes a loop of parents, are taken as top-level.
_Bookmark *parseBookmarkAndParents(QMap<QString, _Bookmark *> &made, QList<_Bookmark *> &topLevel,
    const QMap<QString, _RawData> &records, const _RawData &record);

// Copies the Safari bookmark tree of a connected device into its cache archive, under the device's
// record identifiers. The cache is replaced only once the whole download is in.
class IOSLoadBookmarksThread : public QThread {
    Q_OBJECT
public:
    IOSLoadBookmarksThread(QSharedPointer<IOSDevice> device, LocalBookmarkDb &archive, ProgressForm &form,
        QObject *parent = nullptr);
    ~IOSLoadBookmarksThread() override;

protected:
    void run() override;

private:
    QSharedPointer<IOSDevice> device;
    LocalBookmarkDb *archive;
    ProgressForm *form;
};

// Merges chosen trees into the target device's refreshed cache and sends the device only the nodes
// the merge added, under fresh temporary identifiers. Nothing on the device is changed or deleted.
class IOSRestoreBookmarksThread : public QThread {
    Q_OBJECT
public:
    IOSRestoreBookmarksThread(QSharedPointer<IOSDevice> device, LocalBookmarkDb &archive,
        QList<_Bookmark *> roots, ProgressForm &form, QObject *parent = nullptr);
    ~IOSRestoreBookmarksThread() override;

protected:
    void run() override;

private:
    QSharedPointer<IOSDevice> device;
    LocalBookmarkDb *archive;
    QList<_Bookmark *> roots;
    ProgressForm *form;
};
