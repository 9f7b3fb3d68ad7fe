#pragma once

#include "device/IOSDevice.h"
#include "shell/AbsTreeItemModel.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class QWidget;
class _RootDeviceItemNode;

// The device nodes of the source tree as the record pages use them: the device behind a page,
// where its archive lies, the name to save it under and the devices a transfer may go to.
namespace devicenodes {

// The device of a device node; null for any other node.
QSharedPointer<IOSDevice> deviceOf(const AbsTreeItemModel::_ItemNode *node);
// The archive file `name` the page opens: in the local database's folder or in a connected
// device's cache folder; for a virtual device's folder, which is never written, a copy of the
// folder's file in the device's cache folder (none when the folder has none, or when the copy
// failed, which is told in a box). Empty for any other node.
QString archivePath(const AbsTreeItemModel::_ItemNode *node, const QString &name);
// The device's name without the characters a folder name may not hold, then "-backup"; "-backup"
// alone without a device.
QString defaultBackupName(const QSharedPointer<IOSDevice> &device);
// The device nodes a transfer may go to: connected devices only (a virtual device folder has no
// sync service), without the page's own device.
QList<AbsTreeItemModel::_ItemNode *> transferTargets(
    const _RootDeviceItemNode *root, const AbsTreeItemModel::_ItemNode *own);
// Asks for one of the transfer targets; null when there is none or the user chose none, and as
// connectedTarget says.
QSharedPointer<IOSDevice> chooseTarget(
    QWidget *parent, const _RootDeviceItemNode *root, const AbsTreeItemModel::_ItemNode *own);
// The device chosen for a transfer, or null, after a box that says the device was disconnected,
// when the connection it was listed for has ended (IOSDevice::connectionEnded). Every transfer
// passes its chosen target through here before it starts.
QSharedPointer<IOSDevice> connectedTarget(const QSharedPointer<IOSDevice> &target);

} // namespace devicenodes
