#include "ItemModelLoadBk.h"

#include "backup/BackupManifest.h"

#include <QLocale>
#include <QPixmap>
#include <QPixmapCache>

namespace {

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
    : RecordListModel({ "Name", "Backup Date", "Path" }, parent)
{
}

ItemModelLoadBk::~ItemModelLoadBk() = default;

QString ItemModelLoadBk::cellText(const _ItemNode *node, int column) const
{
    const BackupManifest &backup = *static_cast<const _BKItemNode *>(node)->manifest;
    switch (column) {
    case 0:
        return backup.displayName;
    case 1:
        return QLocale::system().toString(backup.info.date, QLocale::ShortFormat);
    default:
        return backup.dir.absolutePath();
    }
}

QVariant ItemModelLoadBk::decoration(const _ItemNode *, int column) const
{
    return column == 0 ? QVariant(rowIcon()) : QVariant();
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
