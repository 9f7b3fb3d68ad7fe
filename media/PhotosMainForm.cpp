/*
 * Drives the photos or videos page of one device. The constructor lays out the widgets, connects
 * the views to its slots and calls reload. reload reads albums from a virtual device's folder, or
 * on a connected device through a progress form running IOSLoadPhotosThread. It then fills the
 * album list and shows every entry. showImages fills the icon grid and starts the thumbnail thread
 * that reload created; choosing an album stops that thread and shows only the album. Every export
 * or transfer command ends in exportIOSImages, which hands records to mediaextract::run and frees
 * them.
 */
#include "PhotosMainForm.h"

#include "FileStruct.h"
#include "IOSLoadThumbnailsThread.h"
#include "MediaExtract.h"
#include "device/DeviceNodes.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "shell/ItemModelMain.h"
#include "shell/MyListView.h"
#include "shell/ProgressForm.h"
#include "shell/StyleSheet.h"
#include "shell/Tips.h"

#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

void Ui_PhotosMainForm::setupUi(QWidget *form)
{
    form->setObjectName(QStringLiteral("PhotosMainForm"));
    form->resize(954, 640);
    form->setWindowTitle(QCoreApplication::translate("PhotosMainForm", "Form"));
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setSpacing(0);
    formLayout->setContentsMargins(0, 0, 0, 0);
    auto *widget = new QWidget(form);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setFocusPolicy(Qt::WheelFocus);
    auto *widgetLayout = new QVBoxLayout(widget);
    widgetLayout->setSpacing(0);
    widgetLayout->setContentsMargins(0, 0, 0, 0);
    // The splitter's panes follow creation order: the album list on the left, the right-hand
    // column second; resizeEvent gives them 20% and 80%.
    splitter = new QSplitter(Qt::Horizontal, widget);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->setHandleWidth(1);
    splitter->setChildrenCollapsible(false);
    listBucket = new MyListView(splitter);
    listBucket->setObjectName(QStringLiteral("listBucket"));
    listBucket->setStyleSheet(QStringLiteral("border:none;"));
    listBucket->setSpacing(0);
    auto *right = new QWidget(splitter);
    right->setObjectName(QStringLiteral("widget_2"));
    right->setFocusPolicy(Qt::WheelFocus);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setSpacing(0);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    lbBucketTitle = new QLabel(right);
    lbBucketTitle->setObjectName(QStringLiteral("lbBucketTitle"));
    lbBucketTitle->setAlignment(Qt::AlignCenter);
    lbBucketTitle->setTextFormat(Qt::PlainText);
    iconPhotos = new MyListView(right);
    iconPhotos->setObjectName(QStringLiteral("iconPhotos"));
    iconPhotos->setStyleSheet(QStringLiteral("border:none;"));
    iconPhotos->setLineWidth(0);
    iconPhotos->setSelectionMode(QAbstractItemView::ExtendedSelection);
    iconPhotos->setIconSize(QSize(128, 128));
    iconPhotos->setMovement(QListView::Static);
    iconPhotos->setResizeMode(QListView::Adjust);
    iconPhotos->setLayoutMode(QListView::Batched);
    iconPhotos->setSpacing(10);
    iconPhotos->setViewMode(QListView::IconMode);
    iconPhotos->setWordWrap(true);
    lbCount = new QLabel(right);
    lbCount->setObjectName(QStringLiteral("lbCount"));
    lbCount->setMinimumSize(25, 25);
    lbCount->setSizeIncrement(25, 25);
    lbCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbCount->setText(QStringLiteral("Total:0"));
    rightLayout->addWidget(lbBucketTitle);
    rightLayout->addWidget(iconPhotos);
    rightLayout->addWidget(lbCount);
    widgetLayout->addWidget(splitter);
    formLayout->addWidget(widget);
}

PhotosMainForm::PhotosMainForm(
    ITEMNODE_TYPE type, AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent)
    : AbsMainForm(parent)
    , ui(new Ui_PhotosMainForm)
    , type(type)
    , node(node)
    , root(root)
    , bucketModel(this)
    , photoModel(this)
{
    ui->setupUi(this);
    connect(ui->iconPhotos, &MyListView::createContextMenu, this, &PhotosMainForm::photoItemContextMenu);
    connect(ui->listBucket, &MyListView::onSelectionChanged, this, &PhotosMainForm::bucketActivated);
    connect(ui->iconPhotos, &QListView::doubleClicked, this, &PhotosMainForm::dbClicked);
    connect(ui->listBucket, &MyListView::createContextMenu, this, &PhotosMainForm::bucketContextMenu);
    setStyleSheet(getStyleSheet());
    ui->listBucket->setModel(&bucketModel);
    ui->iconPhotos->setModel(&photoModel);
    reload();
}

PhotosMainForm::~PhotosMainForm()
{
    qDebug("%s", "~PhotosMainForm begin");
    // thumbThread is null when reload found no device; otherwise it is stopped before it is
    // deleted.
    if (thumbThread) {
        thumbThread->stop();
        delete thumbThread;
    }
    delete ui;
    qDebug("~PhotosMainForm ");
}

QSharedPointer<IOSDevice> PhotosMainForm::device() const
{
    return devicenodes::deviceOf(node);
}

bool PhotosMainForm::manyDevices() const
{
    // True only with a root holding more than one iOS device; the transfer commands are enabled
    // only then.
    return root && root->deviceCount(ITEMNODE_IOS_DEVICE) > 1;
}

QString PhotosMainForm::text(const char *photos, const char *videos) const
{
    // Translates the photos key on the photos page and the videos key on any other, e.g.
    // text("IDS_ALL_PHOTOS", "IDS_ALL_VIDEOS") on the videos page gives tr("IDS_ALL_VIDEOS").
    return tr(type == ITEMNODE_PHOTOS ? photos : videos);
}

QList<_BucketStruct> PhotosMainForm::readVirtualFolder() const
{
    QList<_BucketStruct> albums;
    // Albums are the direct subfolders of <virtualFolder>/photos or /videos; files lying directly
    // in that folder are ignored.
    const QDir media(
        QDir(device()->virtualFolder)
            .filePath(type == ITEMNODE_PHOTOS ? QStringLiteral("photos") : QStringLiteral("videos")));
    // Album ids run 1, 2, 3 in the unsorted order the directory lists them, so they hold only
    // within one read.
    qint64 id = 0;
    for (const QFileInfo &folder : media.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        _BucketStruct album(++id, folder.fileName());
        const QDir dir(folder.absoluteFilePath());
        for (const QFileInfo &file :
            dir.entryInfoList({ QStringLiteral("*.jpg") }, QDir::Files, QDir::Unsorted)) {
            _ImageStruct entry;
            // The name is the text before the first dot: "IMG.1.jpg" gives "IMG", whose thumbnail
            // is "IMG.thm" beside it.
            entry.name = file.fileName().section(QLatin1Char('.'), 0, 0);
            entry.date = file.lastModified();
            entry.thumbPath = dir.absoluteFilePath(entry.name + QStringLiteral(".thm"));
            // path also points at the thumbnail; exportIOSImages takes picturePath instead on a
            // virtual device.
            entry.path = entry.thumbPath;
            entry.picturePath = file.absoluteFilePath();
            entry.bucketName = album.name;
            entry.bucketId = album.id;
            album.images.append(entry);
        }
        albums.append(album);
    }
    return albums;
}

void PhotosMainForm::showImages(const QList<_ImageStruct> &images)
{
    // Needs thumbThread to exist; both callers reach here only after reload created it. Each icon
    // starts with whatever local thumbnail path the thread reports for its entry.
    for (const _ImageStruct &image : images)
        photoModel.addPhotoNode(
            new ItemModelPhotoIcon::_PhotoIconItemNode(image, thumbThread->localThumbnailPath(image)));
    photoModel.contentsUpdate();
    // The thread gets the full list and updates icons through its refresh signal, connected in
    // reload.
    thumbThread->images = images;
    thumbThread->start(QThread::InheritPriority);
}

void PhotosMainForm::reload()
{
    bucketModel.clearChilds(nullptr);
    photoModel.clearChilds(nullptr);
    int total = 0;
    if (device()) {
        // Created only when there is a device; bucketActivated and the destructor rely on it
        // staying null otherwise.
        thumbThread = new IOSLoadThumbnailsThread(device(), this);
        thumbThread->readOwnFile = type == ITEMNODE_PHOTOS;
        connect(thumbThread, &IOSLoadThumbnailsThread::refresh, &photoModel,
            &ItemModelPhotoIcon::updateThumbnail);
        QList<_BucketStruct> albums;
        QList<_ImageStruct> all;
        bool loaded = false;
        // A virtual device is read from disk with no progress form; entries from all its albums
        // are merged and sorted with imageStructCompareLess.
        if (!device()->virtualFolder.isEmpty()) {
            albums = readVirtualFolder();
            for (const _BucketStruct &album : albums)
                all += album.images;
            std::sort(all.begin(), all.end(), imageStructCompareLess);
            loaded = true;
        } else {
            ProgressForm form(text("IDS_LOADING_IOS_IMAGES", "IDS_LOADING_IOS_VIDEOS"), this);
            IOSLoadPhotosThread reader(type, device(), form, this);
            loaded = form.runWorker(reader);
            if (loaded) {
                for (const _BucketStruct &album : reader.buckets)
                    if (!album.images.isEmpty() || type == ITEMNODE_PHOTOS)
                        albums.append(album);
                all = reader.images();
            }
        }
        if (loaded) {
            bucketModel.clearChilds(nullptr);
            photoModel.clearChilds(nullptr);
            for (const _BucketStruct &album : albums)
                bucketModel.addBucketNode(new ItemModelBucket::_BucketItemNode(album));
            bucketModel.contentsUpdate();
            total = all.size();
            showImages(all);
        }
    }
    // Reached with or without a device: without one, or after a failed load, the page reads
    // Total:0 under the all-entries title.
    ui->lbBucketTitle->setText(text("IDS_ALL_PHOTOS", "IDS_ALL_VIDEOS"));
    ui->lbCount->setText(tr("Total:%1").arg(total));
}

void PhotosMainForm::bucketActivated(const QItemSelection &selected, const QItemSelection &)
{
    const QModelIndexList indexes = selected.indexes();
    // No selection, or no device and so no thread, leaves the grid as it is.
    if (indexes.isEmpty() || !thumbThread)
        return;
    const auto *albumNode
        = static_cast<const ItemModelBucket::_BucketItemNode *>(indexes.first().internalPointer());
    if (!albumNode)
        return;
    photoModel.clearChilds(nullptr);
    // A copy is sorted, leaving the album's stored order unchanged; only the first selected album
    // is shown.
    QList<_ImageStruct> images = albumNode->bucket.images;
    std::sort(images.begin(), images.end(), imageStructCompareLess);
    // The running thread is stopped before showImages hands it the new list and starts it again.
    thumbThread->stop();
    showImages(images);
    ui->lbBucketTitle->setText(albumNode->bucket.name);
    ui->lbCount->setText(tr("Total:%1").arg(images.size()));
}

QList<_ImageStruct> PhotosMainForm::selectedImages() const
{
    QList<_ImageStruct> images;
    // selectedRows(0) gives one index per selected icon, whose internal pointer is the icon node.
    // The list is empty with no selection, which the toolbar commands turn into every entry in the
    // grid.
    for (const QModelIndex &index : ui->iconPhotos->selectionModel()->selectedRows(0))
        images << static_cast<const ItemModelPhotoIcon::_PhotoIconItemNode *>(index.internalPointer())->image;
    return images;
}

void PhotosMainForm::exportIOSImages(const QList<_ImageStruct> &images, bool byAlbum)
{
    const QString folder = mediaextract::chooseFolder(this, QStringLiteral("photosExtract"));
    // An empty path means the folder dialog was cancelled.
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const bool isVirtual = !device()->virtualFolder.isEmpty();
    QList<_FileStruct *> records;
    for (const _ImageStruct &image : images) {
        // A virtual device's entry is extracted from its picture inside the device folder.
        auto *record = new _FileStruct(nullptr, false, isVirtual ? image.picturePath : image.path, QString(),
            true, true, true, QString());
        if (byAlbum) {
            // byAlbum puts each entry under a subfolder named after its album, after
            // g_formatFileName.
            record->subFolder = g_formatFileName(image.bucketName);
            // An album titled "." or ".." (or nothing) must still land inside the chosen folder.
            if (!isPlainEntryName(record->subFolder))
                record->subFolder = QStringLiteral("Untitled Album");
        }
        records << record;
    }
    mediaextract::run(this, device(), records, QDir(folder), tr("IDS_DOWNLOADING_FILES"));
    // The records belong to this method and are freed once mediaextract::run returns.
    qDeleteAll(records);
}

void PhotosMainForm::transferI2I(const QList<_ImageStruct> &images)
{
    // Shows the notice under that key, then falls back to extracting the entries to the computer
    // by album.
    mediaextract::showTransferNotice("PhotosMainForm", "NOT_SUPPORT_PHOTOS_TO_IOS_EXPORT_USE_ITUNES");
    exportIOSImages(images, true);
}

void PhotosMainForm::dbClicked(const QModelIndex &index)
{
    const auto *entry = static_cast<const ItemModelPhotoIcon::_PhotoIconItemNode *>(index.internalPointer());
    // A double-clicked entry is extracted alone, straight into the chosen folder with no album
    // subfolder.
    if (entry)
        exportIOSImages({ entry->image }, false);
}

void PhotosMainForm::miToolbarExport()
{
    const QList<_ImageStruct> chosen = selectedImages();
    // Acts on the selection, or on every entry in the grid when nothing is selected; the grid
    // holds all entries or just the chosen album's.
    exportIOSImages(chosen.isEmpty() ? photoModel.images() : chosen, true);
}

void PhotosMainForm::miSelExport()
{
    exportIOSImages(selectedImages(), true);
}

void PhotosMainForm::miBucketExport()
{
    // Exports what the grid shows, which after a change of album is that album's entries.
    exportIOSImages(photoModel.images(), true);
}

void PhotosMainForm::miToolbarI2I()
{
    const QList<_ImageStruct> chosen = selectedImages();
    transferI2I(chosen.isEmpty() ? photoModel.images() : chosen);
}

void PhotosMainForm::miSelI2I()
{
    transferI2I(selectedImages());
}

void PhotosMainForm::miBucketI2I()
{
    transferI2I(photoModel.images());
}

void PhotosMainForm::resizeEvent(QResizeEvent *event)
{
    AbsMainForm::resizeEvent(event);
    const int width = event->size().width();
    // Resplits on every resize, overriding any drag: a width of 1000 gives panes of 200 and 800,
    // truncated to int.
    ui->splitter->setSizes({ int(width * 0.2), int(width * 0.8) });
}

QList<QAction *> PhotosMainForm::toolbarActions()
{
    if (!device())
        return {};
    // Both actions are parented to the form, so each call makes two new ones that last as long as
    // the form.
    auto *transfer = new QAction(QIcon(QStringLiteral(":res/i2i.png")),
        text("IDS_TRANSFER_TOOLBAR_IMAGES_I2I", "IDS_TRANSFER_TOOLBAR_VIDEOS_I2I"), this);
    transfer->setEnabled(manyDevices());
    connect(transfer, &QAction::triggered, this, &PhotosMainForm::miToolbarI2I);
    auto *extract = new QAction(QIcon(QStringLiteral(":res/mi_export-sms.png")),
        text("IDS_EXPORT_TOOLBAR_IMAGES", "IDS_EXPORT_TOOLBAR_VIDEOS"), this);
    connect(extract, &QAction::triggered, this, &PhotosMainForm::miToolbarExport);
    return { transfer, extract };
}

void PhotosMainForm::photoItemContextMenu()
{
    showMenu(ui->iconPhotos, { "IDS_TRANSFER_SEL_IMAGES_I2I", "IDS_TRANSFER_SEL_VIDEOS_I2I" },
        { "IDS_EXPORT_SEL_IMAGES", "IDS_EXPORT_SEL_VIDEOS" }, &PhotosMainForm::miSelI2I,
        &PhotosMainForm::miSelExport);
}

void PhotosMainForm::bucketContextMenu()
{
    showMenu(ui->listBucket, { "IDS_TRANSFER_BUCKET_IMAGES_I2I", "IDS_TRANSFER_BUCKET_VIDEOS_I2I" },
        { "IDS_EXPORT_BUCKET_IMAGES", "IDS_EXPORT_BUCKET_VIDEOS" }, &PhotosMainForm::miBucketI2I,
        &PhotosMainForm::miBucketExport);
}

void PhotosMainForm::showMenu(QAbstractItemView *view, const Texts &transferText, const Texts &extractText,
    void (PhotosMainForm::*transferSlot)(), void (PhotosMainForm::*extractSlot)())
{
    // No menu without a selection in the view.
    if (!view->selectionModel()->hasSelection())
        return;
    // The menu lives on the stack and exec waits until it closes, so its actions and their
    // connections go with it.
    QMenu menu;
    QAction *transfer = menu.addAction(
        QIcon(QStringLiteral(":res/i2i.png")), text(transferText.photos, transferText.videos));
    transfer->setEnabled(manyDevices());
    connect(transfer, &QAction::triggered, this, transferSlot);
    connect(menu.addAction(QIcon(QStringLiteral(":res/mi_export-sms.png")),
                text(extractText.photos, extractText.videos)),
        &QAction::triggered, this, extractSlot);
    menu.exec(QCursor::pos());
}
