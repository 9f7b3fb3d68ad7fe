#pragma once

#include "IOSLoadPhotosThread.h"
#include "shell/AbsTreeItemModel.h"

// The album list of the photos page: one row per album.
class ItemModelBucket : public AbsTreeItemModel {
public:
    class _BucketItemNode : public AbsTreeItemModel::_ItemNode {
    public:
        explicit _BucketItemNode(const _BucketStruct &bucket)
            : _ItemNode(0, bucket.name, nullptr)
            , bucket(bucket)
        {
        }
        _BucketStruct bucket;
    };

    explicit ItemModelBucket(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Appends without notifying views; the caller then calls contentsUpdate().
    void addBucketNode(_BucketItemNode *node);
};
