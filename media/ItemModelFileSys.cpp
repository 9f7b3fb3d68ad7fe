/*
 * Presents the file browser's nodes as name, modified-date, type and size columns. Each cell is
 * derived on request from the _FileStruct a node points to. addFileNode builds the tree by
 * attaching a node under a given parent, or at the top level when the parent is null.
 */
#include "ItemModelFileSys.h"

#include "FileStruct.h"

#include <QIcon>
#include <QLocale>
#include <cmath>

ItemModelFileSys::_FileItemNode::_FileItemNode(AbsTreeItemModel::_ItemNode *parent, _FileStruct *file)
    : _ItemNode(file->isDir ? 1 : 0, file->fileName, parent)
    , file(file)
{
}

ItemModelFileSys::ItemModelFileSys(QObject *parent)
    : AbsTreeItemModel(parent)
{
}

int ItemModelFileSys::columnCount(const QModelIndex &) const
{
    return 4;
}

QVariant ItemModelFileSys::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char *const titles[] = { "Name", "Date modified", "Type", "Size" };
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 3)
        return QVariant();
    return QString::fromLatin1(titles[section]);
}

QVariant ItemModelFileSys::data(const QModelIndex &index, int role) const
{
    const auto *node = static_cast<const _FileItemNode *>(index.internalPointer());
    if (!index.isValid() || !node)
        return QVariant();
    const _FileStruct *r = node->file;
    // Only the name column gets a plain tooltip; the other columns show their displayed text as
    // the tooltip.
    if (role == Qt::ToolTipRole)
        return index.column() == 0 ? plainToolTip(r->shownName()) : data(index, Qt::DisplayRole);
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0:
            return r->shownName();
        case 1:
            // An invalid modification time shows as an empty cell.
            return r->mtime.isValid() ? QLocale::system().toString(r->mtime, QLocale::ShortFormat)
                                      : QString();
        case 2:
            return r->isDir ? QStringLiteral("File Folder") : QStringLiteral("File");
        case 3:
            // Sizes round up to whole kilobytes: 1 byte shows as 1 KB, 1025 bytes as 2 KB, and 0
            // bytes as 0 KB. %L1 groups the digits as the locale does.
            return r->isDir ? QString() : QStringLiteral("%L1 KB").arg(std::ceil(double(r->size) / 1024.0));
        default:
            return QVariant();
        }
    }
    if (role == Qt::DecorationRole && index.column() == 0) {
        // Both icons load once and are shared by every row.
        static const QIcon folder(QStringLiteral(":res/folder.png"));
        static const QIcon file(QStringLiteral(":res/file.png"));
        return r->isDir ? folder : file;
    }
    return QVariant();
}

_FileItemNode *ItemModelFileSys::addFileNode(_FileItemNode *parent, _FileStruct *file)
{
    auto *node = new _FileItemNode(parent, file);
    // The node is appended to its parent's children, or to the roots when there is no parent;
    // views are not told.
    if (parent)
        parent->children.append(node);
    else
        rootNodes.append(node);
    return node;
}
