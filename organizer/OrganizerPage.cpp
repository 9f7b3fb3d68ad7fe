#include "OrganizerPage.h"

#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "shell/DataSourceSelForm.h"
#include "shell/ItemModelMain.h"
#include "shell/ProgressForm.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

namespace organizerpage {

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
    if (!device->virtualFolder.isEmpty())
        return QDir(device->virtualFolder).filePath(name);
    return device->cacheDir().filePath(name);
}

QString defaultBackupName(const QSharedPointer<IOSDevice> &device)
{
    QString name = device ? device->deviceName : QString();
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|\\n\\r\\t]+"));
    name.remove(forbidden);
    return name + QStringLiteral("-backup");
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
    return deviceOf(chosen);
}

bool runWorker(ProgressForm &form, QThread &worker)
{
    worker.start(QThread::InheritPriority);
    const bool succeeded = form.exec() != 0 && !form.canceled;
    form.waitForThread(worker, true);
    return succeeded;
}

QDir noteViewerDir()
{
    // Inside "ios_cache", so that clearing the caches takes it too.
    const QString path = g_dataSaveDir().filePath(QStringLiteral("ios_cache/note-viewer"));
    QDir().mkpath(path);
    // Notes are personal text: no other local user may read them or plant files among them.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QDir(path);
}

void clearNoteViewerDir()
{
    const QString path = g_dataSaveDir().filePath(QStringLiteral("ios_cache/note-viewer"));
    // Only this application writes here, so hidden names (a note identifier may start with a dot)
    // go too.
    QDir(path).removeRecursively();
}

} // namespace organizerpage
