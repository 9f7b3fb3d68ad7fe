#pragma once

#include "AbsTreeItemModel.h"
#include "AppRegistry.h"

#include <QItemSelection>
#include <QList>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QPointer>
#include <memory>

class AbsDeviceLink;
class AbsMainForm;
class ItemModelMain;
class MessageBoxCloser;
class MyTreeView;
class QAction;
class QNetworkReply;
class QSplitter;
class QTimer;
class QToolBar;
class QVBoxLayout;
class Ui_MainWindow;
class _LocalDbItemNode;

// The one top-level window: the source tree of devices and local databases on the left, the page
// of the selected node on the right, menus, a tool bar whose left part belongs to the page, and a
// status bar. Its slots are the application's commands.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window and its tree, subscribes to device events through the registry's device
    // link, lists the local databases and starts the update check unless one was answered less
    // than a day ago.
    explicit MainWindow(const AppRegistry &registry, QWidget *parent = nullptr);
    ~MainWindow() override;

    ItemModelMain *model() const { return mainModel; }
    MyTreeView *tree() const;
    QSplitter *splitter() const;
    QToolBar *toolBar() const;
    // The page shown, null while a node whose page does not exist is selected.
    AbsMainForm *page() const { return mainForm; }
    // The page's actions, and the selected node's context menu (its own actions, then the page's).
    const QList<QAction *> &pageActions() const { return formActions; }
    const QList<QAction *> &contextActions() const { return nodeActions; }

    // Replaces the page with the one of the tree's current node. A local database whose count is
    // missing is counted again, unless `recount` is false: where its page comes back after a change
    // refused by a lock that is still there, which the count would only wait for again.
    void loadItemMainForm(bool recount = true);
    // Counts a local database (a folder name in the local-database root, letter case ignored when
    // matching its node) and shows the counts in its category nodes, adding its node when it has
    // none. Category nodes that exist are renamed, not rebuilt: the page open on one stays. The
    // archives of `notCounted` are not read: they keep the counts shown, or show none.
    void loadLocalDb(const QString &name, const QList<AppRegistry::Category> &notCounted = {});
    // Ends the process at once (versioncheck::exitProcessGroup).
    void exitProgram();

    // Test seam: windows made while it is held never show the hint of a phone not found, which
    // otherwise comes ten seconds after the start when no device is there. A test that runs longer
    // than that on a busy machine would meet it among the boxes it counts and the answers it queued.
    static void holdNoDeviceHint(bool held = true);

protected slots:
    void onCheckVersionReadyRead(QNetworkReply *reply);
    void onMainTreeClicked(const QModelIndex &index);
    void onMainTreeSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void onMainTreeContextMenuEvent();
    void onBackupFinished(const QString &name);
    void miRemoveLocalDb();
    void miUnmountDevice();
    void miOpenLocalDBFolder();
    void miExit();
    void miCheckForUpdate();
    void miClearCache();
    void miHelp();
    void miFeedback();
    void miAbout();
    void miHome();
    void iosDeviceConnected(const QString &devid);
    void iosDeviceDisconnected(const QString &devid);
    void loadItunesBackup();
    void loadItunesBackupToLocalDb();
    void miImportMacMessages();
    void androidUsbTips();

protected:
    // Notes the loop level every menu and dialog opens at (see handleDeviceEvents).
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private slots:
    void onPageChangedLocalDb();
    void onLocalDbJobFailed(const QString &folderName, bool createdFolder);
    void handleDeviceEvents();
    void onTreeRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void rebuildOrphanedPage();

private:
    struct DeviceEvent {
        bool arrival;
        QString devid;
    };

    void buildMenus();
    void recountLocalDb(_LocalDbItemNode *node, const QList<AppRegistry::Category> &notCounted = {});
    // What follows an import command: the database it wrote into is recounted, but for the archives
    // it left as they were; one the database chooser made for it is removed again when the command
    // did not succeed and left no record in it. A database the user chose is never removed.
    void localDbJobEnded(const AppRegistry::ImportResult &result);
    // Removes the folder of a local database and its node.
    void removeLocalDbFolder(const QDir &folder);
    // Takes a local database's node out of the tree, without counting it on the way.
    void removeLocalDbNode(const AbsTreeItemModel::_ItemNode *node);
    void startVersionCheck();
    void addVirtualDevices();
    void addConnectedDevice(const QString &devid);
    void removeDevice(const QString &devid);
    // Takes the page and its actions away; the page is deleted later, or at once with `now`.
    void dropPage(bool now = false);
    QAction *nodeAction(const QString &text, const QString &icon, void (MainWindow::*slot)());

    Ui_MainWindow *ui;
    AbsMainForm *mainForm = nullptr;
    QVBoxLayout *formLayout = nullptr;
    ItemModelMain *mainModel = nullptr;
    QAction *toolbarSeparator = nullptr;
    QList<QAction *> formActions;
    QList<QAction *> nodeActions;
    std::unique_ptr<AbsDeviceLink> deviceSubscribe;
    QNetworkAccessManager versionHttp;
    AppRegistry m_registry;
    // The page shown at the previous click on the tree: a further click on the same node rebuilds
    // it. Guarded, since pages go away between clicks.
    QPointer<AbsMainForm> m_clickedPage;
    // The node the shown page was built with (the device or local database it shows, or that owns
    // its category). When that node leaves the tree the page goes with it, so that no page keeps a
    // pointer to a deleted node.
    AbsTreeItemModel::_ItemNode *m_pageOwner = nullptr;
    // The local database whose node is leaving the tree: its emptied node would read as not counted,
    // and counting it would make the folder it had again.
    const AbsTreeItemModel::_ItemNode *m_leavingLocalDb = nullptr;
    // Replaced pages waiting for their deferred deletion, with the node each was built with.
    QList<QPair<QPointer<AbsMainForm>, AbsTreeItemModel::_ItemNode *>> m_retiredPages;
    // Device events are handled one at a time, in order, and never while a menu or dialog is open
    // or its event loop runs (a pairing box, a page's progress form or context menu): the page that
    // opened it is still running and must find its nodes as they were. They wait here meanwhile,
    // and are retried until it has closed and its loop has returned.
    QList<DeviceEvent> m_deviceEvents;
    bool m_handlingDeviceEvents = false;
    QTimer *m_deviceEventRetry = nullptr;
    // The trust prompt open now, closed when its device leaves.
    struct PairingPrompt {
        QString devid;
        MessageBoxCloser *closer = nullptr;
        bool deviceLeft = false;
    } m_pairingPrompt;
};
