#include "DeviceNodes.h"

#include "foundation/DataFolders.h"
#include "foundation/DbCompanions.h"
#include "foundation/ErrorText.h"
#include "foundation/LocalCopy.h"
#include "iDevice.h"
#include "shell/DataSourceSelForm.h"
#include "shell/ItemModelMain.h"
#include "shell/Tips.h"

#include <QCoreApplication>
#include <QFile>

namespace devicenodes {

QSharedPointer<IOSDevice> deviceOf(const AbsTreeItemModel::_ItemNode *node)
{
    if (!node || node->type != ITEMNODE_IOS_DEVICE)
        return {};
    return static_cast<const _IOSDeviceItemNode *>(node)->device;
}

QString archivePath(const AbsTreeItemModel::_ItemNode *node, const QString &name)
{
    if (node && node->type == ITEMNODE_LOCALDB)
        return static_cast<const _LocalDbItemNode *>(node)->dir.filePath(name);
    const QSharedPointer<IOSDevice> device = deviceOf(node);
    if (!device)
        return QString();
    if (device->virtualFolder.isEmpty())
        return device->cacheDir().filePath(name);
    // A device folder is the user's and only read: opening an archive in place may write into
    // it (an upgrade of its layout, a log beside it, a new empty file), so the page opens a copy
    // in the device's cache. Without an archive in the folder it gets an empty one there.
    const QString source = QDir(device->virtualFolder).filePath(name);
    const QString copy = device->cacheDir().filePath(QStringLiteral("virtual-") + name);
    try {
        if (copyLocalDbWithCompanions(source, copy))
            return copy;
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
    DbCompanions::removeWithDatabase(copy);
    return copy;
}

QString defaultBackupName(const QSharedPointer<IOSDevice> &device)
{
    QString name = device ? device->deviceName : QString();
    return g_stripRefusedChars(name) + QStringLiteral("-backup");
}

QList<AbsTreeItemModel::_ItemNode *> transferTargets(
    const _RootDeviceItemNode *root, const AbsTreeItemModel::_ItemNode *own)
{
    QList<AbsTreeItemModel::_ItemNode *> targets;
    if (!root)
        return targets;
    const QSharedPointer<IOSDevice> ownDevice = deviceOf(own);
    for (AbsTreeItemModel::_ItemNode *child : root->children) {
        const QSharedPointer<IOSDevice> device = deviceOf(child);
        if (!device || !device->virtualFolder.isEmpty())
            continue;
        if (ownDevice && device->udid == ownDevice->udid)
            continue;
        targets << child;
    }
    return targets;
}

QSharedPointer<IOSDevice> chooseTarget(
    QWidget *parent, const _RootDeviceItemNode *root, const AbsTreeItemModel::_ItemNode *own)
{
    QList<DataSourceSelForm::_SelItem> items;
    for (AbsTreeItemModel::_ItemNode *node : transferTargets(root, own))
        items << DataSourceSelForm::_SelItem(
            QStringLiteral(":res/iphone.png"), deviceOf(node)->deviceName, node);
    if (items.isEmpty())
        return {};
    DataSourceSelForm picker(parent);
    auto *chosen = static_cast<AbsTreeItemModel::_ItemNode *>(
        picker.execSel(QCoreApplication::translate("QObject", "IDS_SEL_ONE_IOS_DEVICE"), items));
    return connectedTarget(deviceOf(chosen));
}

QSharedPointer<IOSDevice> connectedTarget(const QSharedPointer<IOSDevice> &target)
{
    // The picker lists the devices of the tree, whose events wait while it is open: a device
    // unplugged meanwhile is still offered, and one plugged in again is a new connection, whose
    // state (its backup, its caches' times) this record does not know. Nothing starts on it.
    if (target && target->connectionEnded()) {
        Tips::error(mobiledevice_gone_text());
        return {};
    }
    return target;
}

} // namespace devicenodes
