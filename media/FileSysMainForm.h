#pragma once

#include "ItemModelFileSys.h"
#include "shell/AbsMainForm.h"

#include <QDir>
#include <QItemSelection>
#include <QList>
#include <QSharedPointer>
#include <QString>

class _FileStruct;
class _RootDeviceItemNode;
class IOSDevice;
class MyTreeView;
class mobiledevice_afc;
class QResizeEvent;

class Ui_FileSysMainForm {
public:
    void setupUi(QWidget *form);

    MyTreeView *treeFiles = nullptr;
};

// One user application as the installation proxy reports it.
struct IOSAppInfo {
    QString bundleId;
    QString displayName;
};

// The "File System" page of a device: the applications and the media partition of a connected
// device, listed folder by folder as they are first selected, or the "file-sys" folder of a
// virtual device, read whole. Exports files and folders to the computer, imports into a device
// folder and deletes device files. A virtual device's files are only read: they are exported
// from its folder, never over AFC, and import and delete are refused.
class FileSysMainForm : public AbsMainForm {
    Q_OBJECT
public:
    FileSysMainForm(AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent = nullptr);
    ~FileSysMainForm() override;

    QList<QAction *> toolbarActions() override;

    // The page's connection for the identifier, made on demand. An application container is not
    // reachable: its connection is never started, and asking for it says so once.
    mobiledevice_afc *getAfc(const QString &udid, const QString &appId);
    void exportFiles(QList<_FileStruct *> files);

    ItemModelFileSys *fileModel() { return &model; }
    QList<_FileStruct *> roots() const { return rootFiles; }

protected:
    void resizeEvent(QResizeEvent *event) override;

protected slots:
    void dbClicked(const QModelIndex &index);
    void onFileSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void contextMenu();
    void miExport();
    void miToolbarExport();
    void miImport();
    void miDelete();

private:
    QSharedPointer<IOSDevice> device() const;
    bool isVirtual() const;
    void loadVirtualFileNode(const QDir &dir, _FileItemNode *parent);
    QList<IOSAppInfo> readApplications() const;
    // Selected rows of column 0, in selection order, without those below another selected row.
    QList<_FileItemNode *> selectedTopNodes() const;
    void addChildNodes(_FileItemNode *node);

    Ui_FileSysMainForm *ui;
    AbsTreeItemModel::_ItemNode *node;
    _RootDeviceItemNode *rootNode;
    ItemModelFileSys model;
    QList<_FileStruct *> rootFiles;
    mobiledevice_afc *afc = nullptr;
    QString afcAppId;
};
