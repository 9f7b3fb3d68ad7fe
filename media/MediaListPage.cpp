#include "MediaListPage.h"

#include "device/IOSDevice.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"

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
    form->setObjectName(QString::fromLatin1(name));
    form->resize(size);
    form->setWindowTitle(QCoreApplication::translate(name, title));
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    formLayout->setSpacing(0);
    formLayout->setContentsMargins(0, 0, 0, 0);
    auto *widget = new QWidget(form);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setFocusPolicy(Qt::WheelFocus);
    formLayout->addWidget(widget);
    auto *rows = new QVBoxLayout(widget);
    rows->setObjectName(QStringLiteral("verticalLayout"));
    rows->setSpacing(0);
    rows->setContentsMargins(0, 0, 0, 0);
    return rows;
}

MyTreeView *MediaListPage::addList(QVBoxLayout *rows, const char *name, int indentation)
{
    auto *view = new MyTreeView(rows->parentWidget());
    view->setObjectName(QString::fromLatin1(name));
    view->setStyleSheet(QStringLiteral("border:none;"));
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setIndentation(indentation);
    rows->addWidget(view);
    return view;
}

QLabel *MediaListPage::addCount(QVBoxLayout *rows, const QString &first)
{
    auto *label = new QLabel(rows->parentWidget());
    label->setObjectName(QStringLiteral("lbCount"));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTextFormat(Qt::PlainText);
    label->setText(first);
    rows->addWidget(label);
    return label;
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
    if (!node || node->type != ITEMNODE_IOS_DEVICE)
        return {};
    return static_cast<_IOSDeviceItemNode *>(node)->device;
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
