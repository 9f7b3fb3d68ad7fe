#pragma once

#include "IOSRecordingDb.h"
#include "shell/RecordListModel.h"

// The list of the recordings page: name, date and duration of each recording.
class ItemModelRecording : public RecordListModel {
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

    // Replaces every row.
    void loadRecordings(const QList<_Recording> &list);

    // The list last loaded, in its order.
    QList<_Recording> recordings;

protected:
    QString cellText(const _ItemNode *node, int column) const override;
};
