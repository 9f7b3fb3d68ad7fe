/*
 * Builds and drives a device's file page: a tree model over _FileStruct records whose roots sit in
 * rootFiles and are freed with the form. For a connected device, the constructor adds an
 * Applications root filled from the installation proxy and a Media root listed at "/". Each deeper
 * folder is listed over AFC the first time it is selected, while a virtual device's folder is read
 * whole at construction. Export, import and delete share one cached AFC connection from getAfc,
 * which is replaced whenever another application id is asked for. Progress-form threads do the
 * listing, uploading and copying.
 */
#include "FileSysMainForm.h"

#include "AfcEngine.h"
#include "FileStruct.h"
#include "IOSLoadFilesSysThread.h"
#include "IOSUploadAfcFilesThread.h"
#include "MediaExtract.h"
#include "device/DeviceNodes.h"
#include "device/IOSDevice.h"
#include "device/iDevice.h"
#include "device/mobiledevice_afc.h"
#include "foundation/ErrorText.h"
#include "shell/ItemModelMain.h"
#include "shell/MultiSelFileDialog.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"

#include <QHeaderView>
#include <QMenu>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <libimobiledevice/installation_proxy.h>
#include <stdexcept>

using afcengine::kRefusedApp;

namespace {

QString shown(const _FileStruct *record)
{
    return record->shownName();
}

} // namespace

void Ui_FileSysMainForm::setupUi(QWidget *form)
{
    form->setObjectName(QStringLiteral("FileSysMainForm"));
    form->setWindowTitle(QCoreApplication::translate("FileSysMainForm", "Form"));
    auto *layout = new QVBoxLayout(form);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    treeFiles = new MyTreeView(form);
    treeFiles->setObjectName(QStringLiteral("treeFiles"));
    // Extended selection lets several rows be picked; selectedTopNodes then thins them to the
    // topmost ones.
    treeFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeFiles->setIndentation(20);
    // The page gives every column its share of the width itself.
    treeFiles->header()->setStretchLastSection(false);
    layout->addWidget(treeFiles);
}

FileSysMainForm::FileSysMainForm(
    AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent)
    : AbsMainForm(parent)
    , ui(new Ui_FileSysMainForm)
    , node(node)
    , rootNode(root)
    , model(this)
{
    ui->setupUi(this);
    connect(ui->treeFiles, &QTreeView::doubleClicked, this, &FileSysMainForm::dbClicked);
    connect(ui->treeFiles, &MyTreeView::onSelectionChanged, this, &FileSysMainForm::onFileSelectionChanged);
    connect(ui->treeFiles, &MyTreeView::createContextMenu, this, &FileSysMainForm::contextMenu);
    ui->treeFiles->setModel(&model);

    // Only a device node with a live device gets content; anything else leaves the tree empty.
    if (!node || node->type != ITEMNODE_IOS_DEVICE || !device())
        return;
    // A virtual device shows its "file-sys" subfolder, walked whole, with no Applications or Media
    // roots.
    if (isVirtual()) {
        loadVirtualFileNode(
            QDir(QDir(device()->virtualFolder).filePath(QStringLiteral("file-sys"))), nullptr);
        model.contentsUpdate();
        return;
    }
    auto *apps
        = new _FileStruct(nullptr, true, QString(), tr("Applications"), false, false, false, QString());
    rootFiles.append(apps);
    // Marked loaded because its children are the applications added below, so selecting it never
    // lists it over AFC.
    model.addFileNode(nullptr, apps)->loaded = true;
    auto *media
        = new _FileStruct(nullptr, true, QStringLiteral("/"), tr("Media"), true, true, false, QString());
    rootFiles.append(media);
    _FileItemNode *mediaNode = model.addFileNode(nullptr, media);
    // The Media root is marked loaded too, since its first level is listed right here.
    mediaNode->loaded = true;
    // The Applications node is the model's first node, added just above.
    _FileItemNode *appsNode = static_cast<_FileItemNode *>(model.nodes().value(0));
    for (const IOSAppInfo &app : readApplications()) {
        // Each application gets path "/" and its bundle id, with export allowed and import and
        // delete refused; listing it later asks getAfc for that id.
        auto *record = new _FileStruct(
            apps, true, QStringLiteral("/"), app.displayName, false, true, false, app.bundleId);
        apps->children.append(record);
        model.addFileNode(appsNode, record);
    }
    // The first level keeps the device's order; deeper levels are sorted as they are opened.
    iosLoadFiles(getAfc(device()->udid, QString()), QStringLiteral("/"), media, QString());
    for (_FileStruct *child : media->children)
        model.addFileNode(mediaNode, child);
    model.contentsUpdate();
}

FileSysMainForm::~FileSysMainForm()
{
    // The connection goes first, then the records; deleting each root frees its whole sub-tree.
    delete afc;
    qDeleteAll(rootFiles);
    delete ui;
}

QSharedPointer<IOSDevice> FileSysMainForm::device() const
{
    return devicenodes::deviceOf(node);
}

bool FileSysMainForm::isVirtual() const
{
    return device() && !device()->virtualFolder.isEmpty();
}

void FileSysMainForm::loadVirtualFileNode(const QDir &dir, _FileItemNode *parent)
{
    // Sorted by name and without "." or "..", so virtual folders come out already in name order.
    const QFileInfoList entries
        = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // Links are shown as plain entries and never followed: the export copies only what lies
        // inside the device folder.
        const bool folder = entry.isDir() && !entry.isSymLink();
        _FileStruct *parentRecord = parent ? parent->file : nullptr;
        auto *record = new _FileStruct(
            parentRecord, folder, entry.absoluteFilePath(), QString(), true, true, true, QString());
        // Folders carry size 0; a file keeps its local size and time, as a device listing would.
        record->size = folder ? 0 : entry.size();
        record->mtime = entry.lastModified();
        if (parentRecord)
            parentRecord->children.append(record);
        else
            rootFiles.append(record);
        _FileItemNode *added = model.addFileNode(parent, record);
        // Every virtual node is loaded at once, so selecting one never reaches AFC.
        added->loaded = true;
        if (folder)
            loadVirtualFileNode(QDir(entry.absoluteFilePath()), added);
    }
}

QList<IOSAppInfo> FileSysMainForm::readApplications() const
{
    QList<IOSAppInfo> apps;
    // Any step that fails returns an empty list, and the page then shows no applications.
    iDevice handle(device()->udid);
    if (!handle.open())
        return apps;
    instproxy_client_t client = nullptr;
    if (instproxy_client_start_service(handle.device, &client, MOBILEDEVICE_CLIENT_LABEL)
        != INSTPROXY_E_SUCCESS)
        return apps;
    plist_t options = instproxy_client_options_new();
    // Only user applications are requested, with just the identifier and the name returned.
    instproxy_client_options_add(options, "ApplicationType", "User", nullptr);
    instproxy_client_options_set_return_attributes(options, "CFBundleIdentifier", "CFBundleName", nullptr);
    plist_t result = nullptr;
    if (instproxy_browse(client, options, &result) == INSTPROXY_E_SUCCESS && result) {
        // Once the list wrapper has result, result is cleared, so the free below only covers a
        // result that was never wrapped.
        const PlistCFType list(result, true);
        result = nullptr;
        for (int i = 0; i < list.array_size(); ++i) {
            const PlistCFType entry = list.at(i);
            IOSAppInfo app;
            app.bundleId = entry.get(QStringLiteral("CFBundleIdentifier")).CFStringQString();
            app.displayName = entry.get(QStringLiteral("CFBundleName")).CFStringQString();
            // An application without a name is shown by its bundle id.
            if (app.displayName.isEmpty())
                app.displayName = app.bundleId;
            apps.append(app);
        }
    }
    if (result)
        plist_free(result);
    instproxy_client_options_free(options);
    instproxy_client_free(client);
    return apps;
}

mobiledevice_afc *FileSysMainForm::getAfc(const QString &udid, const QString &appId)
{
    // The cached connection serves while the application id stays the same; an empty id, the media
    // partition, matches another empty id.
    if (afc && afcAppId == appId)
        return afc;
    delete afc;
    afc = new mobiledevice_afc(udid);
    afcAppId = appId;
    // For any application id, the new connection is left unstarted and the user is told once;
    // later calls with the same id reuse it without a message.
    if (!appId.isEmpty()) {
        Tips::error(QLatin1String(kRefusedApp));
        return afc;
    }
    afc->startService();
    return afc;
}

void FileSysMainForm::addChildNodes(_FileItemNode *folderNode)
{
    _FileStruct *record = folderNode->file;
    // Children are sorted by lower-cased name before their nodes are made, so the tree shows them
    // in that order.
    std::sort(record->children.begin(), record->children.end(), compareFileStructLess);
    for (_FileStruct *child : record->children)
        model.addFileNode(folderNode, child);
    folderNode->loaded = true;
}

void FileSysMainForm::onFileSelectionChanged(const QItemSelection &selected, const QItemSelection &)
{
    const QModelIndexList indexes = selected.indexes();
    if (indexes.isEmpty())
        return;
    auto *treeNode = static_cast<_FileItemNode *>(indexes.first().internalPointer());
    // Only the first selected index counts; a virtual device or an already loaded node needs
    // nothing more.
    if (!treeNode || !device() || isVirtual() || treeNode->loaded)
        return;
    _FileStruct *record = treeNode->file;
    // A folder is listed over AFC only while it has no child records; either way its children get
    // nodes once, and a file is just marked loaded.
    if (record->isDir) {
        if (record->children.isEmpty())
            iosLoadFiles(getAfc(device()->udid, record->appId), record->path, record, record->appId);
        addChildNodes(treeNode);
    }
    treeNode->loaded = true;
    model.contentsUpdate();
}

void FileSysMainForm::exportFiles(QList<_FileStruct *> files)
{
    QString exportAppId;
    // Every record must allow export and share the first one's application id, since one
    // connection serves the whole job; the first record that breaks either rule stops the export
    // with a warning.
    for (int i = 0; i < files.size(); ++i) {
        const _FileStruct *record = files.at(i);
        if (!record->canExport) {
            Tips::warning(tr("IDS_CAN_EXPORT_FILE_DIR_%1").arg(shown(record)));
            return;
        }
        if (i == 0)
            exportAppId = record->appId;
        else if (record->appId != exportAppId) {
            Tips::warning(tr("IDS_CANNOT_EXPORT_FILE_%1_TOGETHER").arg(shown(record)));
            return;
        }
    }
    const QString folder = mediaextract::chooseFolder(this, QStringLiteral("filesExtract"));
    // Cancelling the folder dialog gives an empty path and ends here.
    if (folder.isEmpty())
        return;

    // For a connected device, a loader thread runs first over the connection the export's
    // application id selects; if runWorker reports failure or cancel, nothing is downloaded.
    if (!isVirtual()) {
        ProgressForm loading(tr("IDS_LOADING_FILES_SCHEMA"), this);
        IOSLoadFilesSysThread loader(getAfc(device()->udid, exportAppId), files, loading, this);
        if (!loading.runWorker(loader))
            return;
    }
    mediaextract::run(this, device(), files, QDir(folder), tr("IDS_DOWNLOADING_FILES"));
}

void FileSysMainForm::dbClicked(const QModelIndex &index)
{
    auto *treeNode = static_cast<_FileItemNode *>(index.internalPointer());
    if (treeNode)
        exportFiles({ treeNode->file });
}

QList<_FileItemNode *> FileSysMainForm::selectedTopNodes() const
{
    QList<_FileItemNode *> nodes;
    for (const QModelIndex &index : ui->treeFiles->selectionModel()->selectedRows(0))
        nodes << static_cast<_FileItemNode *>(index.internalPointer());
    QList<_FileItemNode *> top;
    for (_FileItemNode *candidate : nodes) {
        bool below = false;
        // Walks up the candidate's ancestors; a row under any other selected row is dropped, since
        // handling that row covers it. Selecting "/DCIM" and "/DCIM/a.jpg" keeps only "/DCIM".
        for (AbsTreeItemModel::_ItemNode *up = candidate->parent; up && !below; up = up->parent)
            below = nodes.contains(static_cast<_FileItemNode *>(up));
        if (!below)
            top << candidate;
    }
    return top;
}

void FileSysMainForm::miExport()
{
    QList<_FileStruct *> files;
    for (_FileItemNode *top : selectedTopNodes())
        files << top->file;
    exportFiles(files);
}

void FileSysMainForm::miToolbarExport()
{
    // With no selection, every root is passed on, and exportFiles checks each root's export right
    // as for any other record.
    if (ui->treeFiles->selectionModel()->hasSelection())
        miExport();
    else
        exportFiles(rootFiles);
}

void FileSysMainForm::miImport()
{
    auto *folderNode = static_cast<_FileItemNode *>(ui->treeFiles->currentIndex().internalPointer());
    if (!folderNode || !folderNode->file->isDir) {
        Tips::warning(tr("IDS_PLEASE_SEL_FOLDER_TO_UPLOAD"));
        return;
    }
    _FileStruct *folder = folderNode->file;
    if (!folder->canImport) {
        Tips::warning(tr("IDS_CANT_IMPORT_FILES_TO_DIR_%1").arg(shown(folder)));
        return;
    }
    if (isVirtual()) {
        Tips::warning(tr("IDS_VIRTUAL_DEVICE_FILES_READ_ONLY"));
        return;
    }
    MultiSelFileDialog dialog;
    if (dialog.exec() != 1)
        return;
    QList<QFileInfo> entries;
    for (const QString &path : dialog.selectedFiles())
        entries << QFileInfo(path);

    ProgressForm uploading(tr("IDS_TITLE_UPLOAD_FILES_TO_IOS"), this);
    IOSUploadAfcFilesThread engine(device(), folder->path, folder->appId, entries, uploading, this);
    // Whatever the upload's outcome, the folder is listed again afterwards, so the tree shows what
    // arrived.
    uploading.runWorker(engine);

    try {
        // Nodes are cleared before the records they point to are deleted; the folder is then
        // listed, sorted and expanded again.
        model.clearChilds(folderNode);
        qDeleteAll(folder->children);
        folder->children.clear();
        iosLoadFiles(getAfc(device()->udid, folder->appId), folder->path, folder, folder->appId);
        addChildNodes(folderNode);
        model.contentsUpdate();
        ui->treeFiles->expand(model.indexOfItemNode(folderNode).siblingAtColumn(0));
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
}

void FileSysMainForm::miDelete()
{
    const QList<_FileItemNode *> nodes = selectedTopNodes();
    if (nodes.isEmpty()) {
        Tips::warning(tr("IDS_NO_FILES_TO_DELETE"));
        return;
    }
    // All records are checked before anything is removed: one record that refuses deletion stops
    // the whole command.
    for (const _FileItemNode *candidate : nodes) {
        if (!candidate->file->canDelete) {
            Tips::warning(tr("IDS_CAN_NOT_DEL_FILE_%1").arg(shown(candidate->file)));
            return;
        }
    }
    if (isVirtual()) {
        Tips::warning(tr("IDS_VIRTUAL_DEVICE_FILES_READ_ONLY"));
        return;
    }
    if (!Tips::question(tr("IDS_CONFIRM_TO_DELETE_SEL_FILES")))
        return;
    QStringList left;
    // Each top row is deleted on its own; a failure records its path and moves on to the rest.
    for (_FileItemNode *target : nodes) {
        _FileStruct *record = target->file;
        if (!iosCascadeDelFiles(getAfc(device()->udid, record->appId), record->path)) {
            left << record->path;
            continue;
        }
        // Only a deleted row leaves the tree. Its record is freed only when it has a parent
        // record; a root record stays in rootFiles.
        model.removeNode(target);
        if (record->parent) {
            record->parent->children.removeOne(record);
            delete record;
        }
    }
    if (left.isEmpty()) {
        Tips::info(tr("IDS_DELETE_FILES_SUC"));
        return;
    }
    QString names;
    for (const QString &path : left)
        names += QLatin1Char('\n') + path;
    const QString text = tr("IDS_DELETE_FILES_LEFT_%1").arg(names);
    // A device that left fails every deletion: the user learns that first, as from any job.
    if (mobiledevice_gone(device()->udid)) {
        Tips::error(mobiledevice_gone_text(text));
        return;
    }
    Tips::warning(text);
}

void FileSysMainForm::resizeEvent(QResizeEvent *event)
{
    AbsMainForm::resizeEvent(event);
    // 23 pixels are held back and the rest is split 45/20/20/15 percent; at 823 wide, 800 gives
    // 360, 160, 160 and 120.
    const int w = event->size().width() - 23;
    QHeaderView *header = ui->treeFiles->header();
    header->resizeSection(0, int(w * 0.45));
    header->resizeSection(1, int(w * 0.20));
    header->resizeSection(2, int(w * 0.20));
    header->resizeSection(3, int(w * 0.15));
}

QList<QAction *> FileSysMainForm::toolbarActions()
{
    // The actions are parented to the form and live as long as the page; each call makes a fresh
    // set.
    auto *exportAction
        = new QAction(QIcon(QStringLiteral(":res/mi_export-sms.png")), tr("IDS_EXPORT_FILES"), this);
    connect(exportAction, &QAction::triggered, this, &FileSysMainForm::miToolbarExport);
    auto *importAction
        = new QAction(QIcon(QStringLiteral(":res/import-files.png")), tr("IDS_IMPORT_FILES"), this);
    connect(importAction, &QAction::triggered, this, &FileSysMainForm::miImport);
    auto *deleteAction
        = new QAction(QIcon(QStringLiteral(":res/mi_delete.png")), tr("IDS_DELETE_FILES"), this);
    connect(deleteAction, &QAction::triggered, this, &FileSysMainForm::miDelete);
    return { exportAction, importAction, deleteAction };
}

void FileSysMainForm::contextMenu()
{
    // The menu runs modally at the cursor, and its actions go away with it when the slot returns.
    QMenu menu;
    connect(menu.addAction(QIcon(QStringLiteral(":res/import-files.png")), tr("IDS_IMPORT_FILES")),
        &QAction::triggered, this, &FileSysMainForm::miImport);
    connect(menu.addAction(QIcon(QStringLiteral(":res/mi_export-sms.png")), tr("IDS_EXPORT_FILES")),
        &QAction::triggered, this, &FileSysMainForm::miExport);
    connect(menu.addAction(QIcon(QStringLiteral(":res/mi_delete.png")), tr("IDS_DELETE_FILES")),
        &QAction::triggered, this, &FileSysMainForm::miDelete);
    menu.exec(QCursor::pos());
}
