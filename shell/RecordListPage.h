#pragma once

#include "shell/AbsMainForm.h"
#include "shell/AbsTreeItemModel.h"

#include <QList>
#include <QModelIndexList>
#include <functional>
#include <initializer_list>

class MyTreeView;
class QAbstractItemModel;
class QLabel;
class QResizeEvent;
class _RootDeviceItemNode;

// Base of the pages that show a list of records above a count line, owned by a device node or a
// local database node of the source tree: the list and its count, the selection, the column
// widths and the pairs of commands (a context-menu entry acts on the selection, its tool-bar twin
// usually on the selection or, without one, on every record). Texts are looked up in the context
// of the page's own class.
class RecordListPage : public AbsMainForm {
    Q_OBJECT
public:
    RecordListPage(AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent);

    MyTreeView *view() const { return list; }
    QLabel *countLabel() const { return count; }

    QList<QAction *> toolbarActions() override;

protected:
    // One command in its two places; an entry without an icon shows none.
    struct Command {
        QString toolbarText;
        QString menuText;
        const char *icon;
        std::function<void()> fromToolbar;
        std::function<void()> fromMenu;
        bool enabled;
    };
    virtual QList<Command> commands() { return {}; }
    // A command's action: the page's slot.
    template <class Page> std::function<void()> slot(void (Page::*member)())
    {
        auto *page = static_cast<Page *>(this);
        return [page, member] { (page->*member)(); };
    }

    // Shows `model` in the list built by the page's form, with the count line below it; the list's
    // context menu offers the commands.
    void attachList(MyTreeView *view, QLabel *label, QAbstractItemModel *model);
    // "Total:<records>" on the count line.
    void showCount(int records);
    QString text(const char *key) const;

    bool hasSelection() const;
    // Whether the selection gives no record: no context menu then.
    virtual bool selectionEmpty() const { return !hasSelection(); }
    // The records of the selected rows (of column 0), in selection order; `member` picks the
    // record out of the page's row node.
    template <class Node, class Record> QList<Record> selectedRecords(Record Node::*member) const
    {
        QList<Record> records;
        for (const QModelIndex &index : selectedRows()) {
            if (const auto *row = static_cast<const Node *>(index.internalPointer()))
                records << row->*member;
        }
        return records;
    }
    // The column widths as shares of the page's width less `margin`.
    void resizeColumns(QResizeEvent *event, int margin, std::initializer_list<double> shares);

    AbsTreeItemModel::_ItemNode *node;
    _RootDeviceItemNode *root;

protected slots:
    void contextMenu();

private:
    QModelIndexList selectedRows() const;

    MyTreeView *list = nullptr;
    QLabel *count = nullptr;
};
