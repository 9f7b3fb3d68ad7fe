#pragma once

#include "shell/AbsTreeItemModel.h"

#include <QDir>
#include <QSharedPointer>
#include <QString>

class IOSDevice;
class ProgressForm;
class QThread;
class QWidget;
class _RootDeviceItemNode;

// What the calendar, notes and bookmarks pages share: where the page's archive lies, the default
// name of a local database to save into, the choice of a target device and the run of a worker.
namespace organizerpage {

// The device of a device node; null for any other node.
QSharedPointer<IOSDevice> deviceOf(const AbsTreeItemModel::_ItemNode *node);
// The archive file `name` of the page's source: in the local database's folder, in a virtual
// device's folder or in a connected device's cache folder. Empty for any other node.
QString archivePath(const AbsTreeItemModel::_ItemNode *node, const QString &name);
// The device's name without the characters a folder name may not hold, then "-backup"; "-backup"
// alone without a device.
QString defaultBackupName(const QSharedPointer<IOSDevice> &device);
// The device nodes a transfer may go to: connected devices only (a virtual device folder has no
// sync service), without the page's own device.
QList<AbsTreeItemModel::_ItemNode *> transferTargets(
    const _RootDeviceItemNode *root, const AbsTreeItemModel::_ItemNode *own);
// Asks for one of the transfer targets; null when there is none or the user chose none.
QSharedPointer<IOSDevice> chooseTarget(
    QWidget *parent, const _RootDeviceItemNode *root, const AbsTreeItemModel::_ItemNode *own);
// Starts the worker built on `form`, runs the form and waits for the worker. Whether the form
// ended with a result and without a cancel.
bool runWorker(ProgressForm &form, QThread &worker);

// The owner-only folder in the application's cache where notes are written to be viewed;
// created when missing. Emptied by clearing the caches and at exit.
QDir noteViewerDir();
void clearNoteViewerDir();

} // namespace organizerpage
