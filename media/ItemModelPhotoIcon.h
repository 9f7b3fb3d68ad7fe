#pragma once

#include "IOSLoadPhotosThread.h"
#include "shell/AbsTreeItemModel.h"

// The icon grid of the photos page: one row per entry, pictured by its thumbnail file, read from
// disk on every paint so that a thumbnail written meanwhile shows at once.
class ItemModelPhotoIcon : public AbsTreeItemModel {
    Q_OBJECT
public:
    class _PhotoIconItemNode : public AbsTreeItemModel::_ItemNode {
    public:
        _PhotoIconItemNode(const _ImageStruct &image, const QString &thumbFile)
            : _ItemNode(0, image.name, nullptr)
            , image(image)
            , thumbFile(thumbFile)
        {
        }
        _ImageStruct image;
        QString thumbFile;
    };

    explicit ItemModelPhotoIcon(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Appends without notifying views; the caller then calls contentsUpdate().
    void addPhotoNode(_PhotoIconItemNode *node);
    QList<_ImageStruct> images() const;

public slots:
    void updateThumbnail(int row);
};
