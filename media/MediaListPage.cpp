#include "MediaListPage.h"

#include "device/DeviceNodes.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/PageParts.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

MediaListPage::MediaListPage(AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent)
    : AbsMainForm(parent)
    , node(node)
    , root(root)
{
}

QVBoxLayout *MediaListPage::setupFrame(QWidget *form, const char *name, QSize size, const char *title)
{
    QVBoxLayout *rows = pageparts::setupPageFrame(form, name, size.width());
    form->resize(size);
    form->setWindowTitle(QCoreApplication::translate(name, title));
    return rows;
}

void MediaListPage::attachList(MyTreeView *view, QLabel *label, QAbstractItemModel *model)
{
    list = view;
    count = label;
    list->setModel(model);
}

void MediaListPage::showCount(int records)
{
    count->setText(text("Total:%1").arg(records));
}

QString MediaListPage::text(const char *key) const
{
    return QCoreApplication::translate(metaObject()->className(), key);
}

QSharedPointer<IOSDevice> MediaListPage::device() const
{
    return devicenodes::deviceOf(node);
}

bool MediaListPage::manyDevices() const
{
    return root && root->deviceCount(ITEMNODE_IOS_DEVICE) > 1;
}

bool MediaListPage::isLocalDb() const
{
    return node && node->type == ITEMNODE_LOCALDB;
}

bool MediaListPage::hasSelection() const
{
    return list->selectionModel()->hasSelection();
}

QModelIndexList MediaListPage::selectedRows() const
{
    return list->selectionModel()->selectedRows(0);
}

void MediaListPage::resizeColumns(QResizeEvent *event, int margin, std::initializer_list<double> shares)
{
    const int width = event->size().width() - margin;
    int column = 0;
    for (const double share : shares)
        list->header()->resizeSection(column++, int(share * width));
}
