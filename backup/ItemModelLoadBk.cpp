#include "ItemModelLoadBk.h"

#include "backup/BackupManifest.h"

#include <QBrush>
#include <QColor>
#include <QLocale>
#include <QPixmap>
#include <QPixmapCache>
#include <QSize>

namespace {

const char *const g_columns[] = { "Name", "Backup Date", "Path" };

QPixmap rowIcon()
{
    static const QString key = QStringLiteral("ItemModelLoadBk/iphone-18");
    QPixmap icon;
    if (!QPixmapCache::find(key, &icon)) {
        icon = QPixmap(QStringLiteral(":res/iphone.png")).scaledToWidth(18, Qt::FastTransformation);
        QPixmapCache::insert(key, icon);
    }
    return icon;
}

} // namespace

ItemModelLoadBk::_BKItemNode::_BKItemNode(const QSharedPointer<BackupManifest> &manifest)
    : _ItemNode(0, manifest->displayName, nullptr)
    , manifest(manifest)
{
}

ItemModelLoadBk::_BKItemNode::~_BKItemNode() = default;

ItemModelLoadBk::ItemModelLoadBk(QObject *parent)
    : AbsTreeItemModel(parent)
{
}

ItemModelLoadBk::~ItemModelLoadBk() = default;

int ItemModelLoadBk::columnCount(const QModelIndex &) const
{
    return 3;
}

QVariant ItemModelLoadBk::data(const QModelIndex &index, int role) const
{
    const auto *node = index.isValid() ? static_cast<const _BKItemNode *>(index.internalPointer()) : nullptr;
    if (!node || index.column() > 2)
        return QVariant();
    const BackupManifest &backup = *node->manifest;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case 0:
            return backup.displayName;
        case 1:
            return QLocale::system().toString(backup.info.date, QLocale::ShortFormat);
        default:
            return backup.dir.absolutePath();
        }
    case Qt::DecorationRole:
        return index.column() == 0 ? QVariant(rowIcon()) : QVariant();
    case Qt::BackgroundRole:
        return QBrush(index.row() % 2 == 0 ? QColor(250, 250, 250) : QColor(255, 255, 255));
    case Qt::SizeHintRole:
        return QSize(0, 25);
    default:
        return QVariant();
    }
}

QVariant ItemModelLoadBk::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2)
        return QVariant();
    return QString::fromLatin1(g_columns[section]);
}

ItemModelLoadBk::_BKItemNode *ItemModelLoadBk::addBackup(const QSharedPointer<BackupManifest> &manifest)
{
    int row = 0;
    for (; row < rootNodes.size(); ++row) {
        if (static_cast<const _BKItemNode *>(rootNodes.at(row))->manifest->info.date < manifest->info.date)
            break;
    }
    auto *node = new _BKItemNode(manifest);
    insertNode(node, row);
    return node;
}
