#pragma once

// What the main window's source tree shows, for the tests that drive the window: a connected
// device's node, a category node under it, and the node of the page on screen.

#include "shell/ItemModelMain.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"

namespace testsupport {

// The node of the device with this identifier, or null while the tree has none.
inline _IOSDeviceItemNode *deviceNode(MainWindow &window, const QString &udid)
{
    for (AbsTreeItemModel::_ItemNode *child : window.model()->deviceRoot->children) {
        auto *node = static_cast<_IOSDeviceItemNode *>(child);
        if (node->udid == udid)
            return node;
    }
    return nullptr;
}

// The first child of this node type (a category of a device or a local database), or null.
inline AbsTreeItemModel::_ItemNode *childOfType(AbsTreeItemModel::_ItemNode *parent, int type)
{
    for (AbsTreeItemModel::_ItemNode *child : parent->children) {
        if (child->type == type)
            return child;
    }
    return nullptr;
}

// Whether the node is the ancestor or lies below it.
inline bool isWithin(const AbsTreeItemModel::_ItemNode *node, const AbsTreeItemModel::_ItemNode *ancestor)
{
    for (; node; node = node->parent) {
        if (node == ancestor)
            return true;
    }
    return false;
}

// The node selected in the tree, or null when none is.
inline AbsTreeItemModel::_ItemNode *currentNode(MainWindow &window)
{
    const QModelIndex index = window.tree()->currentIndex();
    return index.isValid() ? static_cast<AbsTreeItemModel::_ItemNode *>(index.internalPointer()) : nullptr;
}

} // namespace testsupport
