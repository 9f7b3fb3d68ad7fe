#pragma once

#include "IOSLoadPhotosThread.h"
#include "ItemModelBucket.h"
#include "ItemModelPhotoIcon.h"
#include "shell/AbsMainForm.h"

#include <QItemSelection>

class IOSLoadThumbnailsThread;
class QAbstractItemView;
class MyListView;
class QLabel;
class QSplitter;
class _RootDeviceItemNode;

class Ui_PhotosMainForm {
public:
    void setupUi(QWidget *form);

    QSplitter *splitter = nullptr;
    MyListView *listBucket = nullptr;
    QLabel *lbBucketTitle = nullptr;
    MyListView *iconPhotos = nullptr;
    QLabel *lbCount = nullptr;
};

// The photos (node type 15) or videos (16) page of a device: albums on the left, the icon grid on
// the right, thumbnails made in the background, and extraction of entries to the computer. A
// connected device is read over AFC; a virtual device from its "photos" or "videos" folder.
class PhotosMainForm : public AbsMainForm {
    Q_OBJECT
public:
    PhotosMainForm(ITEMNODE_TYPE type, AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root,
        QWidget *parent = nullptr);
    ~PhotosMainForm() override;

    QList<QAction *> toolbarActions() override;

    void exportIOSImages(const QList<_ImageStruct> &images, bool byAlbum);
    void transferI2I(const QList<_ImageStruct> &images);
    QList<_ImageStruct> selectedImages() const;

    ItemModelBucket *buckets() { return &bucketModel; }
    ItemModelPhotoIcon *photos() { return &photoModel; }
    IOSLoadThumbnailsThread *thumbnails() { return thumbThread; }

protected:
    void resizeEvent(QResizeEvent *event) override;

protected slots:
    void photoItemContextMenu();
    void bucketActivated(const QItemSelection &selected, const QItemSelection &deselected);
    void dbClicked(const QModelIndex &index);
    void bucketContextMenu();
    void miBucketExport();
    void miSelExport();
    void miToolbarExport();
    void miBucketI2I();
    void miSelI2I();
    void miToolbarI2I();

private:
    void reload();
    QList<_BucketStruct> readVirtualFolder() const;
    void showImages(const QList<_ImageStruct> &images);
    QSharedPointer<IOSDevice> device() const;
    bool manyDevices() const;
    QString text(const char *photos, const char *videos) const;
    // The translation keys of one command on the photos and on the videos page.
    struct Texts {
        const char *photos;
        const char *videos;
    };
    // The context menu of a selection in `view`: the transfer to another device, then the
    // extraction.
    void showMenu(QAbstractItemView *view, const Texts &transferText, const Texts &extractText,
        void (PhotosMainForm::*transferSlot)(), void (PhotosMainForm::*extractSlot)());

    Ui_PhotosMainForm *ui;
    ITEMNODE_TYPE type;
    AbsTreeItemModel::_ItemNode *node;
    _RootDeviceItemNode *root;
    ItemModelBucket bucketModel;
    ItemModelPhotoIcon photoModel;
    IOSLoadThumbnailsThread *thumbThread = nullptr;
};
