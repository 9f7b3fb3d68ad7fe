#pragma once

#include "shell/AbsMainForm.h"
#include "shell/AbsTreeItemModel.h"

#include <QList>
#include <QModelIndexList>
#include <QSharedPointer>
#include <initializer_list>

class IOSDevice;
class MyTreeView;
class QAbstractItemModel;
class QLabel;
class QResizeEvent;
class QVBoxLayout;
class _RootDeviceItemNode;

// Base of the music, recordings and playlists pages: a list of records above a count line, on a
// page owned by a device node or a local database node of the source tree, and the extraction of
// device files into a folder the user chooses. Texts are looked up in the context of the page's
// own class.
class MediaListPage : public AbsMainForm {
    Q_OBJECT
public:
    MediaListPage(AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent);

    MyTreeView *view() const { return list; }
    QLabel *countLabel() const { return count; }

    // The frame of the pages' forms, of the size given, its window title the translation of
    // `title`; the rows for the list and its count line are returned.
    static QVBoxLayout *setupFrame(QWidget *form, const char *name, QSize size, const char *title);

protected:
    // Shows `model` in the list built by the page's form, and the number of records below it.
    void attachList(MyTreeView *view, QLabel *label, QAbstractItemModel *model);
    void showCount(int records);
    QString text(const char *key) const;

    QSharedPointer<IOSDevice> device() const;
    // Whether the source tree holds another device to transfer to.
    bool manyDevices() const;
    bool isLocalDb() const;
    bool hasSelection() const;
    // The records of the selected rows (of column 0), in selection order; `member` picks the
    // record out of the page's row node.
    template <class Node, class Record> QList<Record> selectedRecords(Record Node::*member) const
    {
        QList<Record> records;
        for (const QModelIndex &index : selectedRows())
            records << static_cast<const Node *>(index.internalPointer())->*member;
        return records;
    }
    // The column widths as shares of the page's width less `margin`.
    void resizeColumns(QResizeEvent *event, int margin, std::initializer_list<double> shares);

    AbsTreeItemModel::_ItemNode *node;
    _RootDeviceItemNode *root;

private:
    QModelIndexList selectedRows() const;

    MyTreeView *list = nullptr;
    QLabel *count = nullptr;
};
