/*
 * Holds the main window's source tree: a device root and a local-database root, under which device
 * and database nodes are appended and later given their category children. The insertions here go
 * through appendChildren, so views get one row notice per batch. A database node starts with no
 * children but still reports children, so expanding it makes the view call fetchMore, which emits
 * localDbWanted. The owner of the counters then fills the node's stat, for example through
 * takeCounts, and calls showLocalDbNode to build or rename the seven categories.
 */
#include "ItemModelMain.h"

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QVector>

_RootDeviceItemNode::_RootDeviceItemNode(const QString &name)
    : _ItemNode(ITEMNODE_ROOT_DEVICE, name, nullptr)
{
}

_RootDeviceItemNode::~_RootDeviceItemNode() = default;

int _RootDeviceItemNode::deviceCount(ITEMNODE_TYPE type) const
{
    int count = 0;
    // Only direct children are counted, so category nodes below the devices never add to the
    // total.
    for (const _ItemNode *child : children) {
        if (child->type == type)
            ++count;
    }
    return count;
}

_IOSDeviceItemNode::_IOSDeviceItemNode(
    QSharedPointer<IOSDevice> device, const QString &name, const QString &udid, _ItemNode *parent)
    : _ItemNode(ITEMNODE_IOS_DEVICE, name, parent)
    , device(std::move(device))
    , udid(udid)
{
}

// The record is released before the category nodes go; pages that still hold it keep it alive.
_IOSDeviceItemNode::~_IOSDeviceItemNode()
{
    device.reset();
}

_LocalDbItemNode::_LocalDbItemNode(const QDir &dir, const _LocalDbStat &stat, _ItemNode *parent)
    : _ItemNode(ITEMNODE_LOCALDB, dir.dirName(), parent)
    , dir(dir)
    , stat(stat)
{
}

void _LocalDbItemNode::takeCounts(const _LocalDbStat &counted)
{
    // A node that already shows categories keeps an old count when the new one is missing. A node
    // with no categories yet takes every value, including uncounted, so its categories first
    // appear without a number.
    const bool shown = !children.isEmpty();
    recountWanted = false;
    for (qint64 _LocalDbStat::*count : _LocalDbStat::counts) {
        const bool made = counted.*count != _LocalDbStat::uncounted;
        recountWanted = recountWanted || !made;
        // For example, a shown node with stat.notes at 5 and notes left uncounted keeps 5 and sets
        // recountWanted.
        if (made || !shown)
            stat.*count = counted.*count;
    }
}

ItemModelMain::ItemModelMain(QObject *parent)
    : AbsTreeItemModel(parent)
    , deviceRoot(new _RootDeviceItemNode(tr("IDS_ROOT_DEVICE")))
    , localDbRoot(new _ItemNode(ITEMNODE_ROOT_LOCALDB, tr("IDS_ROOT_LOCALDB"), nullptr))
{
    // The append order makes the device root row 0 and the local-database root row 1.
    rootNodes.append(deviceRoot);
    rootNodes.append(localDbRoot);
}

int ItemModelMain::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant ItemModelMain::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

namespace {

const QVector<QIcon> &typeIcons()
{
    // The icon list is built once, on the first call. Icons are indexed by type minus one, so the
    // order of the file names must follow the enum: type 6 (SMS) takes index 5, "sms".
    static const QVector<QIcon> icons = [] {
        static const char *const files[] = { "devices", "databases", "iphone", "android", "database", "sms",
            "contacts", "voicemail", "calendar", "notes", "call", "recording", "bookmark", "filesys", "photo",
            "video", "music", "playlist", "ringtone" };
        QVector<QIcon> list;
        for (const char *file : files) {
            const QPixmap picture(QStringLiteral(":res/%1.png").arg(QLatin1String(file)));
            // Every picture is scaled to 18 pixels wide, whatever its source size.
            list.append(QIcon(picture.scaledToWidth(18, Qt::SmoothTransformation)));
        }
        return list;
    }();
    return icons;
}

} // namespace

QVariant ItemModelMain::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.column() < 0 || !index.model())
        return QVariant();
    const auto *node = static_cast<const _ItemNode *>(index.internalPointer());
    if (!node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return node->name;
    case Qt::DecorationRole:
        // Types outside 1 to 19 get no icon instead of reading past the list.
        if (node->type >= ITEMNODE_ROOT_DEVICE && node->type <= ITEMNODE_RINGTONES)
            return typeIcons().at(node->type - 1);
        return QVariant();
    case Qt::SizeHintRole:
        // Every row is 25 pixels high.
        return QSize(0, 25);
    default:
        return QVariant();
    }
}

// One insertion notice for the whole batch: views see the new rows at once, with correct indexes
// for everything below them.
void ItemModelMain::appendChildren(_ItemNode *parent, const QList<_ItemNode *> &children)
{
    // An empty batch returns early, because it would ask for an insertion whose last row lies
    // before its first.
    if (children.isEmpty())
        return;
    const int first = parent->children.size();
    // The new rows follow the existing ones. With 2 children and 3 added, rows 2 to 4 are
    // announced.
    beginInsertRows(indexOfItemNode(parent), first, first + children.size() - 1);
    parent->children.append(children);
    endInsertRows();
}

_IOSDeviceItemNode *ItemModelMain::addIOSDevice(
    QSharedPointer<IOSDevice> device, const QString &name, const QString &udid)
{
    auto *node = new _IOSDeviceItemNode(std::move(device), name, udid, deviceRoot);
    appendChildren(deviceRoot, { node });
    return node;
}

void ItemModelMain::loadIOSDeviceNode(_IOSDeviceItemNode *node)
{
    // A device that already has categories is left alone, so repeated calls never duplicate them.
    if (!node->children.isEmpty())
        return;
    static const struct {
        const char *name;
        ITEMNODE_TYPE type;
    } categories[] = {
        { QT_TR_NOOP("Photos"), ITEMNODE_PHOTOS },
        { QT_TR_NOOP("Music"), ITEMNODE_MUSIC },
        { QT_TR_NOOP("Videos"), ITEMNODE_VIDEOS },
        { QT_TR_NOOP("Playlists"), ITEMNODE_PLAYLISTS },
        { QT_TR_NOOP("Messages"), ITEMNODE_SMS },
        { QT_TR_NOOP("Contacts"), ITEMNODE_CONTACTS },
        { QT_TR_NOOP("Voicemail"), ITEMNODE_VOICEMAIL },
        { QT_TR_NOOP("Calendar"), ITEMNODE_CALENDAR },
        { QT_TR_NOOP("Notes"), ITEMNODE_NOTES },
        { QT_TR_NOOP("Call History"), ITEMNODE_CALL_HISTORY },
        { QT_TR_NOOP("Recordings"), ITEMNODE_RECORDINGS },
        { QT_TR_NOOP("Bookmarks"), ITEMNODE_BOOKMARKS },
        { QT_TR_NOOP("Ringtones"), ITEMNODE_RINGTONES },
        { QT_TR_NOOP("File System"), ITEMNODE_FILESYS },
    };
    QList<_ItemNode *> children;
    for (const auto &category : categories)
        children.append(new _ItemNode(category.type, tr(category.name), node));
    appendChildren(node, children);
}

_LocalDbItemNode *ItemModelMain::addLocalDb(const QDir &dir, _LocalDbStat stat)
{
    auto *node = new _LocalDbItemNode(dir, stat, localDbRoot);
    appendChildren(localDbRoot, { node });
    return node;
}

void ItemModelMain::showLocalDbNode(_LocalDbItemNode *node)
{
    const _LocalDbStat &stat = node->stat;
    const struct {
        const char *name;
        ITEMNODE_TYPE type;
        qint64 count;
    } categories[] = {
        { "SMS", ITEMNODE_SMS, stat.messages },
        { "Contacts", ITEMNODE_CONTACTS, stat.contacts },
        { "Calendar", ITEMNODE_CALENDAR, stat.calendars },
        { "Call History", ITEMNODE_CALL_HISTORY, stat.calls },
        { "Notes", ITEMNODE_NOTES, stat.notes },
        { "Bookmarks", ITEMNODE_BOOKMARKS, stat.bookmarks },
        { "Playlists", ITEMNODE_PLAYLISTS, stat.playlists },
    };
    const auto nameOf = [](const char *name, qint64 count) {
        // An uncounted category shows its bare name. A counted one shows, for example, "SMS(12)".
        return count == _LocalDbStat::uncounted
            ? QString::fromLatin1(name)
            : QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(count);
    };
    const int count = int(sizeof categories / sizeof categories[0]);
    // The categories are kept in place only if the node has exactly these seven types in this
    // order.
    bool same = node->children.size() == count;
    for (int i = 0; same && i < count; ++i)
        same = node->children.at(i)->type == categories[i].type;
    if (same) {
        for (int i = 0; i < count; ++i)
            node->children.at(i)->name = nameOf(categories[i].name, categories[i].count);
        // Renaming in place keeps the rows and their indexes, so only a data change is announced.
        emit dataChanged(indexOfItemNode(node->children.first()), indexOfItemNode(node->children.last()));
        return;
    }
    // Otherwise the old children are removed before the fresh set is appended.
    clearChilds(node);
    QList<_ItemNode *> children;
    for (const auto &category : categories)
        children.append(new _ItemNode(category.type, nameOf(category.name, category.count), node));
    appendChildren(node, children);
}

namespace {

bool isUncountedLocalDb(const QModelIndex &index)
{
    const auto *node = static_cast<const AbsTreeItemModel::_ItemNode *>(index.internalPointer());
    // True only for a database node that has no categories yet. Once showLocalDbNode adds them,
    // canFetchMore turns false and fetchMore no longer asks again.
    return index.isValid() && index.column() == 0 && node && node->type == ITEMNODE_LOCALDB
        && node->children.isEmpty();
}

} // namespace

bool ItemModelMain::hasChildren(const QModelIndex &parent) const
{
    return isUncountedLocalDb(parent) || AbsTreeItemModel::hasChildren(parent);
}

bool ItemModelMain::canFetchMore(const QModelIndex &parent) const
{
    return isUncountedLocalDb(parent);
}

void ItemModelMain::fetchMore(const QModelIndex &parent)
{
    if (isUncountedLocalDb(parent))
        emit localDbWanted(static_cast<_LocalDbItemNode *>(parent.internalPointer()));
}
