#pragma once

#include "calls/CallHistory.h"
#include "shell/RecordListModel.h"

// The call page's list: one row per call, newest first, with direction, number, contact, date
// and duration. Each row holds its own copy of the call.
class ItemModelCall : public RecordListModel {
public:
    class _CallItemNode : public AbsTreeItemModel::_ItemNode {
    public:
        _CallItemNode(AbsTreeItemModel::_ItemNode *parent, const _CallHistory &call)
            : _ItemNode(0, QString(), parent)
            , call(call)
        {
        }
        _CallHistory call;
    };

    explicit ItemModelCall(QObject *parent = nullptr);
    ~ItemModelCall() override;

    void loadCalls(QList<_CallHistory> list);

    // The calls last loaded, newest first.
    QList<_CallHistory> calls;

protected:
    QString cellText(const _ItemNode *node, int column) const override;
    QVariant decoration(const _ItemNode *node, int column) const override;
};

// Latest date first.
bool compareCallByDateLess(const _CallHistory &a, const _CallHistory &b);
