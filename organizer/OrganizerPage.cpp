#include "OrganizerPage.h"

#include "foundation/DataFolders.h"
#include "foundation/LocalCopy.h"
#include "shell/AbsLocalDb.h"
#include "shell/DataSourceSelForm.h"
#include "shell/ItemModelMain.h"
#include "shell/LocalDbSelForm.h"
#include "shell/MyTreeView.h"
#include "shell/Tips.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>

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
        Tips::error(QString::fromUtf8(e.what()).toHtmlEscaped());
    }
    for (const char *suffix : { "", "-wal", "-shm" })
        QFile::remove(copy + QLatin1String(suffix));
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
    return deviceOf(chosen);
}

bool runWorker(ProgressForm &form, QThread &worker)
{
    worker.start(QThread::InheritPriority);
    const bool succeeded = form.exec() != 0 && !form.canceled;
    form.waitForThread(worker, true);
    return succeeded;
}

QVBoxLayout *setupPageFrame(QWidget *form, const char *name, int width)
{
    form->setObjectName(QString::fromLatin1(name));
    form->resize(width, 640);
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    formLayout->setSpacing(0);
    formLayout->setContentsMargins(0, 0, 0, 0);
    auto *widget = new QWidget(form);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setFocusPolicy(Qt::WheelFocus);
    formLayout->addWidget(widget);
    auto *rows = new QVBoxLayout(widget);
    rows->setObjectName(QStringLiteral("verticalLayout"));
    rows->setSpacing(0);
    rows->setContentsMargins(0, 0, 0, 0);
    return rows;
}

MyTreeView *addRecordView(QVBoxLayout *rows, const char *name, int indentation)
{
    auto *view = new MyTreeView(rows->parentWidget());
    view->setObjectName(QString::fromLatin1(name));
    view->setStyleSheet(QStringLiteral("border:none;"));
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setIndentation(indentation);
    rows->addWidget(view);
    return view;
}

QLabel *addCountLabel(QVBoxLayout *rows)
{
    auto *label = new QLabel(rows->parentWidget());
    label->setObjectName(QStringLiteral("lbCount"));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTextFormat(Qt::PlainText);
    rows->addWidget(label);
    return label;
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

using namespace organizerpage;

OrganizerPage::OrganizerPage(
    AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, const Keys &keys, QWidget *parent)
    : AbsMainForm(parent)
    , node(node)
    , root(root)
    , keys(keys)
{
}

QString OrganizerPage::text(const char *key) const
{
    return QCoreApplication::translate(metaObject()->className(), key);
}

bool OrganizerPage::hasSelection() const
{
    const QTreeView *view = recordView();
    return view && view->selectionModel() && view->selectionModel()->hasSelection();
}

bool OrganizerPage::chooseSaveFolder(QDir &folder)
{
    LocalDbSelForm chooser(this, defaultBackupName(device()));
    if (chooser.exec() != 1)
        return false;
    folder = chooser.chosenDir;
    return true;
}

QList<OrganizerPage::Entry> OrganizerPage::entries() const
{
    QList<Entry> list;
    if (node && node->type == ITEMNODE_LOCALDB) {
        list << Entry { text("IDS_MI_TOOLBAR_TRANSFER_DB2I"), text("IDS_MI_TRANSFER_DB2I"), ":res/db2i.png",
            &OrganizerPage::miToolbarDB2I, &OrganizerPage::miDB2I,
            !transferTargets(root, nullptr).isEmpty() };
        list << Entry { text(keys.toolbarExport), text(keys.menuExport), ":res/mi_export-sms.png",
            &OrganizerPage::miToolbarExport, &OrganizerPage::miExport, true };
        list << Entry { text(keys.toolbarDelete), text("IDS_MI_DELETE"), ":res/mi_delete.png",
            &OrganizerPage::miToolbarDelete, &OrganizerPage::miDelete, true };
    } else if (node && node->type == ITEMNODE_IOS_DEVICE) {
        list << Entry { text(keys.toolbarBackup), text(keys.menuBackup), ":res/save-to-database.png",
            &OrganizerPage::miToolbarBackup, &OrganizerPage::miBackup, true };
        list << Entry { text("IDS_MI_TOOLBAR_TRANSFER_I2I"), text("IDS_MI_TRANSFER_I2I"), ":res/i2i.png",
            &OrganizerPage::miToolbarI2I, &OrganizerPage::miI2I, !transferTargets(root, node).isEmpty() };
        list << Entry { text(keys.toolbarExport), text(keys.menuExport), ":res/mi_export-sms.png",
            &OrganizerPage::miToolbarExport, &OrganizerPage::miExport, true };
    }
    return list;
}

QList<QAction *> OrganizerPage::toolbarActions()
{
    QList<QAction *> actions;
    for (const Entry &entry : entries()) {
        auto *action = new QAction(QIcon(QString::fromLatin1(entry.icon)), entry.toolbarText, this);
        action->setEnabled(entry.enabled);
        connect(action, &QAction::triggered, this, entry.toolbarSlot);
        actions << action;
    }
    return actions;
}

void OrganizerPage::contextMenu()
{
    if (selectionEmpty())
        return;
    QMenu menu(this);
    for (const Entry &entry : entries()) {
        QAction *action = menu.addAction(QIcon(QString::fromLatin1(entry.icon)), entry.menuText);
        action->setEnabled(entry.enabled);
        connect(action, &QAction::triggered, this, entry.menuSlot);
    }
    menu.exec(QCursor::pos());
}

void OrganizerPage::miDelete()
{
    if (!Tips::question(text(keys.confirmDelete)))
        return;
    AbsLocalDb &archive = localArchive();
    try {
        archive.beginEdit();
        try {
            deleteSelection();
        } catch (...) {
            archive.endEdit(false);
            throw;
        }
        archive.endEdit(true);
    } catch (const std::exception &e) {
        Tips::error(QString::fromUtf8(e.what()));
        return;
    }
    emit localDbChanged();
    Tips::info(text(keys.deleted));
    reload();
}

void OrganizerPage::miToolbarDelete()
{
    if (hasSelection()) {
        miDelete();
        return;
    }
    if (!Tips::question(text(keys.confirmDeleteAll)))
        return;
    try {
        deleteArchiveFile();
    } catch (const std::exception &e) {
        Tips::error(QString::fromUtf8(e.what()));
        return;
    }
    emit localDbChanged();
    Tips::info(text(keys.deletedAll));
    reload();
}

void OrganizerPage::miExport()
{
    runJob(Job::Export, false);
}

void OrganizerPage::miToolbarExport()
{
    runJob(Job::Export, true);
}

void OrganizerPage::miBackup()
{
    runJob(Job::Backup, false);
}

void OrganizerPage::miToolbarBackup()
{
    runJob(Job::Backup, true);
}

// Both transfer pairs send to a device; they differ only in where they are offered.
void OrganizerPage::miI2I()
{
    runJob(Job::Transfer, false);
}

void OrganizerPage::miToolbarI2I()
{
    runJob(Job::Transfer, true);
}

void OrganizerPage::miDB2I()
{
    runJob(Job::Transfer, false);
}

void OrganizerPage::miToolbarDB2I()
{
    runJob(Job::Transfer, true);
}
