#pragma once

#include "shell/AbsTreeItemModel.h"

#include <QList>
#include <initializer_list>

// Base of the flat lists of one record a row: fixed column titles, a text per cell that a tool tip
// shows as plain text, rows of 25 pixels in alternating shades and, unless a list says otherwise, a
// file picture before the first column.
class RecordListModel : public AbsTreeItemModel {
public:
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    RecordListModel(std::initializer_list<const char *> columns, QObject *parent);

    // The text of `column` (one of the titles') in the row of `node`.
    virtual QString cellText(const _ItemNode *node, int column) const = 0;
    virtual QVariant decoration(const _ItemNode *node, int column) const;

    // Replaces every row with one `Node` per record, in the list's order.
    template <class Node, class Record> void resetRows(const QList<Record> &records)
    {
        beginResetModel();
        qDeleteAll(rootNodes);
        rootNodes.clear();
        rootNodes.reserve(records.size());
        for (const Record &record : records)
            rootNodes.append(new Node(nullptr, record));
        endResetModel();
    }

private:
    QList<const char *> columns;
};
