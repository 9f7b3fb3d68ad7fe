/*
 * Holds the plumbing shared by record list pages. attachList joins a view, its count label and a
 * model. The tool bar and the context menu are both built from the same commands() list, so a
 * subclass declares each command once. attachList must run before showCount or resizeColumns,
 * because those use the stored label and view without a null check.
 */
#include "RecordListPage.h"

#include "shell/MyTreeView.h"

#include <QCoreApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>

namespace {

QIcon iconOf(const char *path)
{
    // A null icon path gives an empty icon, so the entry shows no picture.
    return path ? QIcon(QString::fromLatin1(path)) : QIcon();
}

} // namespace

RecordListPage::RecordListPage(AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent)
    : AbsMainForm(parent)
    , node(node)
    , root(root)
{
}

void RecordListPage::attachList(MyTreeView *view, QLabel *label, QAbstractItemModel *model)
{
    list = view;
    count = label;
    list->setModel(model);
    connect(list, &MyTreeView::createContextMenu, this, &RecordListPage::contextMenu);
}

void RecordListPage::showCount(int records)
{
    count->setText(text("Total:%1").arg(records));
}

QString RecordListPage::text(const char *key) const
{
    return QCoreApplication::translate(metaObject()->className(), key);
}

bool RecordListPage::hasSelection() const
{
    return list && list->selectionModel() && list->selectionModel()->hasSelection();
}

QModelIndexList RecordListPage::selectedRows() const
{
    return list && list->selectionModel() ? list->selectionModel()->selectedRows(0) : QModelIndexList();
}

void RecordListPage::resizeColumns(QResizeEvent *event, int margin, std::initializer_list<double> shares)
{
    const int width = event->size().width() - margin;
    int column = 0;
    // Example: a width of 1000 with margin 20 and shares {0.5, 0.3} sets columns 0 and 1 to 490
    // and 294 pixels. Columns beyond the shares keep their width.
    for (const double share : shares)
        list->setColumnWidth(column++, int(share * width));
}

QList<QAction *> RecordListPage::toolbarActions()
{
    QList<QAction *> actions;
    for (const Command &command : commands()) {
        // Each call makes new actions parented to the page, so they live as long as the page does.
        auto *action = new QAction(iconOf(command.icon), command.toolbarText, this);
        action->setEnabled(command.enabled);
        connect(action, &QAction::triggered, this, command.fromToolbar);
        actions << action;
    }
    return actions;
}

void RecordListPage::contextMenu()
{
    if (selectionEmpty())
        return;
    QMenu menu(this);
    for (const Command &command : commands()) {
        QAction *action = menu.addAction(iconOf(command.icon), command.menuText);
        action->setEnabled(command.enabled);
        connect(action, &QAction::triggered, this, command.fromMenu);
    }
    menu.exec(QCursor::pos());
}
