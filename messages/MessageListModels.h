#pragma once

#include "messages/MsgData.h"
#include "shell/AbsTreeItemModel.h"

// The conversation list of the messages page: one row per merged conversation, newest first. Rows
// point into the page's MsgData and own no record.
class ItemModelSMSHandle : public AbsTreeItemModel {
public:
    class _HandleItemNode : public AbsTreeItemModel::_ItemNode {
    public:
        _HandleItemNode(AbsTreeItemModel::_ItemNode *parent, const _MsgChatMerge &merge);

        QList<_MsgChat *> chats;
        int last = 0;
    };

    explicit ItemModelSMSHandle(QObject *parent = nullptr);

    void loadHandles(QList<_MsgChatMerge> merges);
    // The merge a row stands for.
    static _MsgChatMerge mergeOf(const _ItemNode *node);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
};

// The message list of the messages page: four columns (date, direction, contact, content) over a
// list of messages in display order; the records stay the page's.
class ItemModelSms : public QAbstractItemModel {
public:
    explicit ItemModelSms(QObject *parent = nullptr);

    void loadSMS(const MsgMessageList &list);
    void clear();
    QModelIndex indexOfPos(int pos) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    MsgMessageList messages;
};
