#pragma once

#include "IOSRecordingDb.h"
#include "shell/AbsTreeItemModel.h"

// The list of the recordings page: name, date and duration of each recording.
class ItemModelRecording : public AbsTreeItemModel {
public:
    class _RecordingItemNode : public AbsTreeItemModel::_ItemNode {
    public:
        _RecordingItemNode(_ItemNode *parent, const _Recording &recording)
            : _ItemNode(0, QString(), parent)
            , recording(recording)
        {
        }
        _Recording recording;
    };

    explicit ItemModelRecording(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Replaces every row.
    void loadRecordings(const QList<_Recording> &list);

    // The list last loaded, in its order.
    QList<_Recording> recordings;
};
