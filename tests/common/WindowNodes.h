#pragma once

// What the main window's source tree shows, for the tests that drive the window: a connected
// device's node and the node of the page on screen.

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

// The node selected in the tree, or null when none is.
inline AbsTreeItemModel::_ItemNode *currentNode(MainWindow &window)
{
    const QModelIndex index = window.tree()->currentIndex();
    return index.isValid() ? static_cast<AbsTreeItemModel::_ItemNode *>(index.internalPointer()) : nullptr;
}

} // namespace testsupport
