#include "MainWindow.h"

#include "AboutUsForm.h"
#include "AbsDeviceLink.h"
#include "AbsMainForm.h"
#include "GetStartForm.h"
#include "ItemModelMain.h"
#include "LocalDbDescForm.h"
#include "LocalDbSelForm.h"
#include "MyTreeView.h"
#include "ProductText.h"
#include "StyleSheet.h"
#include "Tips.h"
#include "VersionCheck.h"
#include "WebSettings.h"
#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "foundation/Sqlite3DB.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

// The window's widgets, by the object names the style sheet and the pages know.
class Ui_MainWindow {
public:
    QWidget *centralWidget;
    QVBoxLayout *verticalLayout;
    QSplitter *splitter;
    MyTreeView *treeMain;
    QWidget *wdMain;
    QMenuBar *menuBar;
    QToolBar *toolBar;
    QStatusBar *statusBar;

    void setupUi(QMainWindow *window)
    {
        if (window->objectName().isEmpty())
            window->setObjectName(QStringLiteral("MainWindow"));
        window->resize(1000, 680);

        centralWidget = new QWidget(window);
        centralWidget->setObjectName(QStringLiteral("centralWidget"));
        verticalLayout = new QVBoxLayout(centralWidget);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(6);
        verticalLayout->setContentsMargins(0, 0, 0, 0);

        splitter = new QSplitter(Qt::Horizontal, centralWidget);
        splitter->setObjectName(QStringLiteral("splitter"));
        splitter->setHandleWidth(1);
        splitter->setChildrenCollapsible(false);

        treeMain = new MyTreeView(splitter);
        treeMain->setObjectName(QStringLiteral("treeMain"));
        treeMain->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        treeMain->setIconSize(QSize(18, 18));
        treeMain->setIndentation(15);
        treeMain->header()->setVisible(false);
        splitter->addWidget(treeMain);

        wdMain = new QWidget(splitter);
        wdMain->setObjectName(QStringLiteral("wdMain"));
        wdMain->setStyleSheet(QString());
        splitter->addWidget(wdMain);

        verticalLayout->addWidget(splitter);
        window->setCentralWidget(centralWidget);

        menuBar = new QMenuBar(window);
        menuBar->setObjectName(QStringLiteral("menuBar"));
        window->setMenuBar(menuBar);

        toolBar = new QToolBar(window);
        toolBar->setObjectName(QStringLiteral("toolBar"));
        toolBar->setMovable(false);
        toolBar->setAllowedAreas(Qt::TopToolBarArea);
        toolBar->setIconSize(QSize(52, 52));
        toolBar->setFloatable(false);
        window->addToolBar(Qt::TopToolBarArea, toolBar);

        statusBar = new QStatusBar(window);
        statusBar->setObjectName(QStringLiteral("statusBar"));
        window->setStatusBar(statusBar);
    }
};

namespace {
bool noDeviceHintHeld = false;
} // namespace

void MainWindow::holdNoDeviceHint(bool held)
{
    noDeviceHintHeld = held;
}

MainWindow::MainWindow(const AppRegistry &registry, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
    , versionHttp(this)
    , m_registry(registry)
{
    ui->setupUi(this);

    connect(ui->treeMain, &QTreeView::clicked, this, &MainWindow::onMainTreeClicked);
    connect(ui->treeMain, &MyTreeView::onSelectionChanged, this, &MainWindow::onMainTreeSelectionChanged);
    connect(ui->treeMain, &MyTreeView::createContextMenu, this, &MainWindow::onMainTreeContextMenuEvent);

    setStyleSheet(getStyleSheet());
    setWindowTitle(product::title());

    formLayout = new QVBoxLayout(ui->wdMain);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    mainForm = new GetStartForm(ui->wdMain);
    formLayout->addWidget(mainForm, 0);

    mainModel = new ItemModelMain(this);
    ui->treeMain->setModel(mainModel);
    connect(mainModel, &ItemModelMain::localDbWanted, this, [this](_LocalDbItemNode *node) {
        if (node != m_leavingLocalDb)
            recountLocalDb(node);
    });
    connect(
        mainModel, &QAbstractItemModel::rowsAboutToBeRemoved, this, &MainWindow::onTreeRowsAboutToBeRemoved);

    // Every menu and dialog of the application is seen as it opens.
    qApp->installEventFilter(this);

    m_deviceEventRetry = new QTimer(this);
    m_deviceEventRetry->setSingleShot(true);
    m_deviceEventRetry->setInterval(200);
    connect(m_deviceEventRetry, &QTimer::timeout, this, &MainWindow::handleDeviceEvents);

    buildMenus();

    if (!noDeviceHintHeld)
        QTimer::singleShot(10000, this, &MainWindow::androidUsbTips);

    deviceSubscribe.reset(m_registry.createDeviceLink());
    if (deviceSubscribe) {
        connect(deviceSubscribe.get(), &AbsDeviceLink::newDevice, this, &MainWindow::iosDeviceConnected);
        connect(deviceSubscribe.get(), &AbsDeviceLink::kickDevice, this, &MainWindow::iosDeviceDisconnected);
        if (!deviceSubscribe->start()) {
            Tips::warning(
                tr("Failed to detect iPhone. Please launch iTunes (Finder if MacOS 10.15 or above) first and "
                   "then re-connect your iPhone. Once your iPhone is visible in iTunes (Finder if MacOS "
                   "10.15 or "
                   "above), please restart Tessivarune software."));
        }
    } else {
        qDebug() << "MainWindow: no device link; devices will not be detected";
    }

    addVirtualDevices();
    ui->treeMain->expandAll();

    // Listed, not yet counted: a database is counted when it is first opened or selected, so the
    // nodes stay closed here (expanding them all would count every database at start).
    const QDir root = g_localDbDir();
    for (const QFileInfo &entry : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted))
        mainModel->addLocalDb(QDir(entry.absoluteFilePath()), _LocalDbStat());
    ui->treeMain->expand(mainModel->indexOfItemNode(mainModel->localDbRoot));

    startVersionCheck();
}

MainWindow::~MainWindow()
{
    // Pages hold nodes of the model (the device or local database they show), also those still
    // waiting for their deferred deletion: they go before the model.
    // The actions go after them; a page's own actions may already have gone with it.
    QList<QPointer<QAction>> actions;
    for (QAction *action : qAsConst(nodeActions))
        actions.append(action);
    qDeleteAll(ui->wdMain->findChildren<AbsMainForm *>(QString(), Qt::FindDirectChildrenOnly));
    mainForm = nullptr;
    for (const QPointer<QAction> &action : qAsConst(actions))
        delete action.data();
    nodeActions.clear();
    formActions.clear();
    ui->treeMain->setModel(nullptr);
    delete mainModel;
    mainModel = nullptr;
    delete ui;
}

MyTreeView *MainWindow::tree() const
{
    return ui->treeMain;
}

QSplitter *MainWindow::splitter() const
{
    return ui->splitter;
}

QToolBar *MainWindow::toolBar() const
{
    return ui->toolBar;
}

void MainWindow::buildMenus()
{
    // Menu titles stay in English whatever the catalogue holds.
    QMenu *menu = ui->menuBar->addMenu(QStringLiteral("Menu"));
    menu->addAction(QIcon(QStringLiteral(":res/load_itunes.png")), tr("IDS_MI_LOAD_ITUNES_BACKUP"), this,
        &MainWindow::loadItunesBackup);
    menu->addAction(QIcon(QStringLiteral(":res/mi_open_local_db_folder.png")),
        tr("IDS_MI_OPEN_LOCAL_DB_FOLDER"), this, &MainWindow::miOpenLocalDBFolder);
    menu->addAction(QIcon(QStringLiteral(":res/exit.png")), tr("IDS_MI_EXIT"), this, &MainWindow::miExit);

    QMenu *tools = ui->menuBar->addMenu(QStringLiteral("Tools"));
    tools->addAction(tr("IDS_MI_CHECK_FOR_UPDATE"), this, &MainWindow::miCheckForUpdate);
    tools->addAction(tr("IDS_MI_CLEAR_CACHE_FILES"), this, &MainWindow::miClearCache);

    QMenu *help = ui->menuBar->addMenu(QStringLiteral("Help"));
    help->addAction(QIcon(QStringLiteral(":res/help.png")), tr("IDS_MI_HELP"), this, &MainWindow::miHelp);
    help->addAction(tr("IDS_MI_FEEDBACK"), this, &MainWindow::miFeedback);
    help->addAction(tr("IDS_MI_ABOUT_US"), this, &MainWindow::miAbout);

    // The expanding label pushes the page's actions, the separator and the home action to the
    // right edge.
    auto *spacer = new QLabel(ui->toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui->toolBar->addWidget(spacer);
    toolbarSeparator = ui->toolBar->addSeparator();
    QAction *home = ui->toolBar->addAction(QIcon(QStringLiteral(":res/home.png")), tr("IDS_MI_HOME"));
    connect(home, &QAction::triggered, this, &MainWindow::miHome);

    auto *link = new QLabel(ui->statusBar);
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    link->setText(
        QStringLiteral("<a style=\"color:#FF8B00;text-decoration:none\" href=\"%1\">%2</a>")
            .arg(WebSettings::sitePage(QStringLiteral("/vantoline.html")).toHtmlEscaped(),
                QStringLiteral(
                    "Tessivarune Vantoline is now available for Windows too. Learn more &gt;&gt;")));
    ui->statusBar->addWidget(link, 0);
    ui->statusBar->setStyleSheet(QStringLiteral("QStatusBar::item{border: 0px}"));
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    QMainWindow::paintEvent(event);
    // The banner behind the menu and tool bars is drawn to the window's width: a style-sheet
    // background keeps the picture's own width and leaves the rest of a wide window white.
    const QPixmap banner(QStringLiteral(":main_bg.jpg")); // cached by QPixmapCache after the first load
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(0, 0, width(), banner.height()), banner);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    const int width = event->size().width();
    ui->splitter->setSizes({ int(width * 0.2), int(width * 0.8) });
}

void MainWindow::androidUsbTips()
{
    if (deviceSubscribe && deviceSubscribe->deviceCount() > 0)
        return;
    Tips::info(RichText(tr("<b>Failed to Detect Your Phone.</b>") + QStringLiteral("<br/><br/>")
        + tr("For iPhone, please follow these steps:<br/>1. Use your passcode to unlock iPhone.<br/>2. "
             "Connect "
             "your iPhone with another USB port.<br/>3. Exit Tessivarune and then launch iTunes (Finder  if "
             "MacOS "
             "10.15 or above) to install USB driver.")));
}

// ---- update check -------------------------------------------------------------------------------

void MainWindow::startVersionCheck()
{
    if (versioncheck::isRecent(versioncheck::storedCheckTime(), versioncheck::now()))
        return;
    connect(&versionHttp, &QNetworkAccessManager::finished, this, &MainWindow::onCheckVersionReadyRead,
        Qt::UniqueConnection);
    versionHttp.get(QNetworkRequest(versioncheck::requestUrl()));
}

// Judged once, on the whole answer: a body split over several arrivals would otherwise be taken
// for an up-to-date answer when its first piece is shorter than the scheme.
void MainWindow::onCheckVersionReadyRead(QNetworkReply *reply)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        // A warning goes to the log alone; a debug line would reach the console too.
        qWarning() << "MainWindow::onCheckVersionReadyRead: no answer" << status << reply->errorString();
        return;
    }
    const QString address = versioncheck::downloadAddress(reply->readAll());
    if (address.isEmpty()) {
        versioncheck::writeCheckTime(versioncheck::now());
        return;
    }
    qDebug() << "MainWindow::onCheckVersionReadyRead: newer version at" << address;
    if (versioncheck::stateFileExists()) {
        const int pressed = g_showButtonBox(QMessageBox::Question,
            QStringLiteral(
                "A new version of %1 is available. To support your phone, please download the latest "
                "version.")
                .arg(product::title()),
            { QStringLiteral("Download now"), QStringLiteral("Download later") });
        if (pressed == 0) {
            g_openLink(address);
            close();
            exitProgram();
        } else {
            versioncheck::writeCheckTime(versioncheck::now());
        }
    } else {
        g_showButtonBox(QMessageBox::Warning,
            QStringLiteral(
                "This version of Tessivarune software has become obsolete. Please download the latest "
                "version to install on your computer."),
            { QStringLiteral("Download") });
        g_openLink(address);
        exitProgram();
    }
}

void MainWindow::miCheckForUpdate()
{
    g_openLink(versioncheck::manualCheckUrl().toString());
}

void MainWindow::exitProgram()
{
    versioncheck::exitProcessGroup();
}

// ---- simple commands ----------------------------------------------------------------------------

void MainWindow::miExit()
{
    close();
}

void MainWindow::miHelp()
{
    g_openLink(WebSettings::sitePage(QStringLiteral("/vantoline-for-mac/help.html")));
}

void MainWindow::miFeedback()
{
    g_openLink(WebSettings::sitePage(QStringLiteral("/support.html")));
}

void MainWindow::miHome()
{
    g_openLink(WebSettings::sitePage(QStringLiteral("/vantoline-for-mac.html")));
}

void MainWindow::miAbout()
{
    AboutUsForm about(nullptr);
    about.exec();
}

void MainWindow::miClearCache()
{
    const QString cache = g_dataSaveDir().filePath(QStringLiteral("ios_cache"));
    if (QFileInfo::exists(cache))
        g_delDirCascade(cache);
    Tips::info(tr("IDS_CLEAR_CACHES_SUC"));
}

// ---- page switching -----------------------------------------------------------------------------

QAction *MainWindow::nodeAction(const QString &text, const QString &icon, void (MainWindow::*slot)())
{
    auto *action = icon.isEmpty() ? new QAction(text, this) : new QAction(QIcon(icon), text, this);
    connect(action, &QAction::triggered, this, slot);
    nodeActions.append(action);
    return action;
}

void MainWindow::dropPage(bool now)
{
    for (QAction *action : qAsConst(formActions)) {
        ui->toolBar->removeAction(action);
        action->deleteLater();
    }
    formActions.clear();
    for (QAction *action : qAsConst(nodeActions))
        action->deleteLater();
    nodeActions.clear();

    if (mainForm) {
        mainForm->hide();
        formLayout->removeWidget(mainForm);
        // Deferred unless asked otherwise: the page may be the one whose signal led here.
        if (now) {
            delete mainForm;
        } else {
            mainForm->deleteLater();
            if (m_pageOwner)
                m_retiredPages.append({ mainForm, m_pageOwner });
        }
        mainForm = nullptr;
    }
    m_pageOwner = nullptr;
}

void MainWindow::loadItemMainForm(bool recount)
{
    dropPage();

    const QModelIndex current = ui->treeMain->currentIndex();
    auto *node
        = current.isValid() ? static_cast<AbsTreeItemModel::_ItemNode *>(current.internalPointer()) : nullptr;
    const int type = node ? node->type : 0;

    switch (type) {
    case ITEMNODE_ROOT_LOCALDB:
        nodeAction(tr("IDS_OPEN_LOCAL_DB_FOLDER"), QStringLiteral(":res/mi_open_local_db_folder.png"),
            &MainWindow::miOpenLocalDBFolder);
        nodeAction(tr("IDS_IMPORT_FROM_ITUNES"), QStringLiteral(":res/load_itunes.png"),
            &MainWindow::loadItunesBackup);
        nodeAction(tr("Import Messages from iMessage(Mac) to Local Database"), QString(),
            &MainWindow::miImportMacMessages);
        break;
    case ITEMNODE_IOS_DEVICE:
    case ITEMNODE_ANDROID_DEVICE:
        nodeAction(
            tr("IDS_UNMOUNT_DEVICE"), QStringLiteral(":res/unmount.png"), &MainWindow::miUnmountDevice);
        break;
    case ITEMNODE_LOCALDB:
        nodeAction(tr("IDS_IMPORT_FROM_ITUNES"), QStringLiteral(":res/load_itunes.png"),
            &MainWindow::loadItunesBackupToLocalDb);
        nodeAction(
            tr("IDS_MI_REMVOE_LOCALDB"), QStringLiteral(":res/mi_delete.png"), &MainWindow::miRemoveLocalDb);
        // Counted when first looked at, and again while a count is missing.
        if (node->children.isEmpty() || (recount && static_cast<_LocalDbItemNode *>(node)->recountWanted))
            loadLocalDb(static_cast<_LocalDbItemNode *>(node)->dir.dirName());
        break;
    default:
        break;
    }

    AbsMainForm *page = nullptr;
    AbsTreeItemModel::_ItemNode *owner = nullptr;
    if (type == ITEMNODE_LOCALDB) {
        const auto *db = static_cast<_LocalDbItemNode *>(node);
        page = new LocalDbDescForm(db->dir, db->stat, this);
        owner = node;
    } else if (type == ITEMNODE_IOS_DEVICE || (type >= ITEMNODE_SMS && type <= ITEMNODE_RINGTONES)) {
        // A device node's page gets the node itself; a category page the node that owns it.
        owner = type == ITEMNODE_IOS_DEVICE ? node : node->parent;
        page = m_registry.createPage(type, owner, mainModel->deviceRoot, this);
        if (page && m_registry.reportsBackupFinished(type))
            connect(page, SIGNAL(backupFinished(QString)), this, SLOT(onBackupFinished(QString)));
        if (page) {
            connect(page, &AbsMainForm::localDbChanged, this, &MainWindow::onPageChangedLocalDb);
            connect(page, &AbsMainForm::localDbJobFailed, this, &MainWindow::onLocalDbJobFailed);
        }
    } else {
        page = new GetStartForm(this);
    }
    if (!page)
        return; // that kind of page does not exist yet

    mainForm = page;
    m_pageOwner = owner;
    formActions = page->toolbarActions();
    nodeActions.append(formActions);
    formLayout->addWidget(page, 0);
    page->show();
    for (QAction *action : qAsConst(formActions)) {
        if (!action->icon().isNull())
            ui->toolBar->insertAction(toolbarSeparator, action);
    }
}

void MainWindow::onMainTreeSelectionChanged(const QItemSelection &selected, const QItemSelection &)
{
    if (!selected.isEmpty())
        loadItemMainForm();
}

void MainWindow::onMainTreeClicked(const QModelIndex &)
{
    if (mainForm && mainForm == m_clickedPage)
        loadItemMainForm();
    m_clickedPage = mainForm;
}

void MainWindow::onMainTreeContextMenuEvent()
{
    if (nodeActions.isEmpty())
        return;
    QMenu menu(this);
    menu.addActions(nodeActions);
    menu.exec(QCursor::pos());
}

void MainWindow::onBackupFinished(const QString &name)
{
    loadLocalDb(name);
}

// ---- local databases ----------------------------------------------------------------------------

namespace {

bool isWithin(const AbsTreeItemModel::_ItemNode *node, const AbsTreeItemModel::_ItemNode *ancestor)
{
    for (; node; node = node->parent) {
        if (node == ancestor)
            return true;
    }
    return false;
}

} // namespace

void MainWindow::loadLocalDb(const QString &name, const QList<AppRegistry::Category> &notCounted)
{
    // The name comes from the pages' reports; it must name a folder directly inside the root.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/'))) {
        qWarning() << "MainWindow::loadLocalDb: not a local database name:" << name;
        return;
    }
    const QList<AbsTreeItemModel::_ItemNode *> &databases = mainModel->localDbRoot->children;
    QStringList names;
    for (const AbsTreeItemModel::_ItemNode *child : databases)
        names << static_cast<const _LocalDbItemNode *>(child)->dir.dirName();
    const int known = LocalDbSelForm::indexOfName(names, name);
    auto *node = known < 0 ? nullptr : static_cast<_LocalDbItemNode *>(databases.at(known));
    if (!node)
        node = mainModel->addLocalDb(QDir(g_localDbDir().filePath(name)), _LocalDbStat());
    recountLocalDb(node, notCounted);
}

void MainWindow::onLocalDbJobFailed(const QString &folderName, bool createdFolder)
{
    // The job kept nothing: the counts stand, and counting again would wait once more for a lock
    // that refused it. A folder the picker made for the job holds nothing either.
    if (createdFolder && !folderName.isEmpty())
        removeLocalDbFolder(QDir(g_localDbDir().filePath(folderName)));
}

void MainWindow::recountLocalDb(_LocalDbItemNode *node, const QList<AppRegistry::Category> &notCounted)
{
    node->takeCounts(m_registry.count(node->dir, notCounted));
    mainModel->showLocalDbNode(node);
    // The database's own page lists the counts too: these, without a count of its own that would
    // wait for the same lock again.
    if (node == m_pageOwner && qobject_cast<LocalDbDescForm *>(mainForm))
        loadItemMainForm(false);
}

// Only the page shown reports; the node it was built with is the database it shows.
void MainWindow::onPageChangedLocalDb()
{
    if (sender() != mainForm || !m_pageOwner || m_pageOwner->type != ITEMNODE_LOCALDB)
        return;
    recountLocalDb(static_cast<_LocalDbItemNode *>(m_pageOwner));
}

void MainWindow::miRemoveLocalDb()
{
    if (!Tips::question(tr("IDS_CONFIRM_REMOVE_LOCAL_DB")))
        return;
    const QModelIndex current = ui->treeMain->currentIndex();
    auto *node
        = current.isValid() ? static_cast<AbsTreeItemModel::_ItemNode *>(current.internalPointer()) : nullptr;
    if (!node || node->type != ITEMNODE_LOCALDB)
        return;
    auto *database = static_cast<_LocalDbItemNode *>(node);
    const QString path = database->dir.absolutePath();
    // The database's page lets its archives go first, so that its own reads keep nothing from the
    // deletion; it is shown again where the database stays.
    const bool pageShown = m_pageOwner && isWithin(m_pageOwner, node);
    if (pageShown)
        dropPage(true);
    // One wait for other programs' locks in all, the page's return included: refused by a lock that
    // is still there, it is not waited for again.
    const Sqlite3DB::OneLockWait oneWait;
    QString failure;
    bool removing = false;
    try {
        g_delDbDirCascadeThrow(path, &removing);
    } catch (const std::exception &e) {
        failure = g_errorText(e);
    }
    if (!failure.isEmpty() || QFileInfo::exists(path)) {
        Tips::error(failure.isEmpty() ? tr("IDS_CANT_DEL_LOCAL_DB")
                                      : tr("IDS_CANT_DEL_LOCAL_DB") + QLatin1Char('\n') + failure);
        // With some of its files removed before one stayed, it is counted anew; refused by a lock, it
        // changed nothing, and its page comes back without the count that would wait for that lock
        // again.
        if (removing)
            recountLocalDb(database);
        if (pageShown && !mainForm)
            loadItemMainForm(removing);
        return;
    }
    Tips::info(tr("IDS_REMOVE_LOCALDB_SUC"));
    removeLocalDbNode(node);
}

void MainWindow::removeLocalDbNode(const AbsTreeItemModel::_ItemNode *node)
{
    m_leavingLocalDb = node;
    mainModel->removeNode(node);
    m_leavingLocalDb = nullptr;
}

void MainWindow::miOpenLocalDBFolder()
{
    g_openFileOrFolder(g_localDbDir().absolutePath());
}

// ---- devices ------------------------------------------------------------------------------------

namespace {

// A menu or dialog may run an event loop of its own, and it closes in that loop's last round, with
// the code that opened it (a page's, with its progress form and worker) below on the stack; it can
// stay hidden there for long, when that round opens another box. So one counts while it is open,
// and, once closed, while the loop level is above the one it was opened at. Back at that level its
// loop has returned; a menu that ran none (a menu bar's, a text field's) or a modal dialog kept alive
// hidden counts no more.
const char *const kOpenedAtLoopLevel = "tr_openedAtLoopLevel";

bool holdsLoop(const QWidget *window)
{
    return window->isModal() || window->windowType() == Qt::Popup;
}

bool menuOrDialogRunning()
{
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return true;
    const int loopLevel = QThread::currentThread()->loopLevel();
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [loopLevel](const QWidget *window) {
        if (!holdsLoop(window))
            return false;
        if (window->isVisible())
            return true;
        bool opened = false;
        const int openedAt = window->property(kOpenedAtLoopLevel).toInt(&opened);
        return opened && loopLevel > openedAt;
    });
}

} // namespace

// A page goes at once, while its node still exists, when that node leaves the tree: the page may
// read it as it goes. No page code is running here, since device events never reach the tree
// while a menu's or dialog's loop runs. Pages already replaced but waiting for their deferred
// deletion go too.
void MainWindow::onTreeRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last)
{
    for (int row = first; row <= last; ++row) {
        const auto *node = static_cast<const AbsTreeItemModel::_ItemNode *>(
            mainModel->index(row, 0, parent).internalPointer());
        for (int i = m_retiredPages.size() - 1; i >= 0; --i) {
            if (!m_retiredPages.at(i).first) {
                m_retiredPages.removeAt(i);
            } else if (isWithin(m_retiredPages.at(i).second, node)) {
                delete m_retiredPages.at(i).first.data();
                m_retiredPages.removeAt(i);
            }
        }
        if (m_pageOwner && isWithin(m_pageOwner, node)) {
            dropPage(true);
            // After the removal, when the selection has settled on another node.
            QMetaObject::invokeMethod(this, "rebuildOrphanedPage", Qt::QueuedConnection);
        }
    }
}

void MainWindow::rebuildOrphanedPage()
{
    if (!mainForm)
        loadItemMainForm();
}

void MainWindow::addVirtualDevices()
{
    if (!deviceSubscribe)
        return;
    const QDir root(g_dataSaveDir().filePath(QStringLiteral("virtual_ios")));
    if (!root.exists())
        return;
    for (const QFileInfo &entry : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        const AbsDeviceLink::Device device = deviceSubscribe->virtualDevice(entry.absoluteFilePath());
        mainModel->loadIOSDeviceNode(mainModel->addIOSDevice(device.record, device.name, device.udid));
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->isWindow() && holdsLoop(widget))
            widget->setProperty(kOpenedAtLoopLevel, QThread::currentThread()->loopLevel());
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::iosDeviceConnected(const QString &devid)
{
    m_deviceEvents.append({ true, devid });
    handleDeviceEvents();
}

void MainWindow::iosDeviceDisconnected(const QString &devid)
{
    // The trust prompt of a device that left closes at once; the removal itself waits its turn.
    if (m_pairingPrompt.closer && m_pairingPrompt.devid == devid) {
        m_pairingPrompt.deviceLeft = true;
        m_pairingPrompt.closer->close();
    }
    m_deviceEvents.append({ false, devid });
    handleDeviceEvents();
}

void MainWindow::handleDeviceEvents()
{
    // An event handler that is running (it may be waiting in its pairing box) takes the events
    // that arrive meanwhile when it is done.
    if (m_handlingDeviceEvents)
        return;
    if (menuOrDialogRunning()) {
        m_deviceEventRetry->start();
        return;
    }
    m_handlingDeviceEvents = true;
    while (!m_deviceEvents.isEmpty()) {
        const DeviceEvent event = m_deviceEvents.takeFirst();
        if (event.arrival)
            addConnectedDevice(event.devid);
        else
            removeDevice(event.devid);
    }
    m_handlingDeviceEvents = false;
}

void MainWindow::addConnectedDevice(const QString &devid)
{
    if (!deviceSubscribe)
        return;
    try {
        if (std::unique_ptr<AbsDeviceLink::Pairing> pairing = deviceSubscribe->newPairing(devid)) {
            while (!pairing->pair()) {
                // A device that is gone cannot be trusted: asking again would ask forever.
                if (pairing->deviceGone()) {
                    Tips::error(RichText(pairing->errorText()));
                    return;
                }
                MessageBoxCloser closer;
                m_pairingPrompt = { devid, &closer, false };
                const int pressed = g_showMessageBox(QMessageBox::Warning,
                    RichText(
                        tr("You need to allow this computer to access data on your iPhone. Please choose "
                           "<b>\"Trust\"</b> option on your iPhone screen and then click the \"Retry\" "
                           "button below. <br/><br/><img src=\":res/trust_iphone.png\"/>")),
                    QMessageBox::Retry | QMessageBox::Abort, true, &closer);
                const bool deviceLeft = m_pairingPrompt.deviceLeft;
                m_pairingPrompt = {};
                // The prompt closed because its device left: there is nothing left to explain.
                if (deviceLeft)
                    return;
                // Only an explicit retry asks again; a box closed any other way gives up.
                if (pressed != QMessageBox::Retry) {
                    Tips::error(RichText(pairing->errorText()));
                    return;
                }
            }
        }

        const AbsDeviceLink::Device device = deviceSubscribe->readDevice(devid);

        Tips::info(RichText(
            QStringLiteral("<p>Notes:</p><p><nobr><b>1.</b>  If your iPhone is protected with a passcode, "
                           "please enter your passcode on iPhone first.</nobr></p><p><b>2.</b> If you "
                           "have Health and HomeKik data on your iPhone, please set a password in iTunes "
                           "to encrypt your iPhone backups on computer.(<a href=\"%1\">How to?</a>)</p>")
                .arg(WebSettings::sitePage(QStringLiteral("/help/encrypted-backups.html")).toHtmlEscaped())));

        // A device plugged in again without a removal in between keeps one node, the new one.
        for (AbsTreeItemModel::_ItemNode *child : qAsConst(mainModel->deviceRoot->children)) {
            if (child->type == ITEMNODE_IOS_DEVICE
                && static_cast<_IOSDeviceItemNode *>(child)->udid == devid) {
                mainModel->removeNode(child);
                break;
            }
        }

        _IOSDeviceItemNode *node = mainModel->addIOSDevice(device.record, device.name, devid);
        mainModel->loadIOSDeviceNode(node);
        ui->treeMain->expand(mainModel->indexOfItemNode(mainModel->deviceRoot));
        const QModelIndex index = mainModel->indexOfItemNode(node);
        ui->treeMain->setCurrentIndex(index);
        ui->treeMain->expand(index);
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
}

void MainWindow::removeDevice(const QString &devid)
{
    for (AbsTreeItemModel::_ItemNode *child : qAsConst(mainModel->deviceRoot->children)) {
        if (child->type == ITEMNODE_IOS_DEVICE && static_cast<_IOSDeviceItemNode *>(child)->udid == devid) {
            mainModel->removeNode(child);
            return;
        }
    }
}

void MainWindow::miUnmountDevice()
{
    const QModelIndex current = ui->treeMain->currentIndex();
    const auto *node
        = current.isValid() ? static_cast<AbsTreeItemModel::_ItemNode *>(current.internalPointer()) : nullptr;
    if (node && node->type == ITEMNODE_IOS_DEVICE)
        iosDeviceDisconnected(static_cast<const _IOSDeviceItemNode *>(node)->udid);
}

// ---- imports: the commands come from the registry ---------------------------------------------

void MainWindow::localDbJobEnded(const AppRegistry::ImportResult &result)
{
    if (result.folderName.isEmpty())
        return;
    const QDir folder(g_localDbDir().filePath(result.folderName));
    // Counted twice at most, for one action: one wait between them.
    const Sqlite3DB::OneLockWait oneWait;
    if (!result.succeeded && result.createdFolder && m_registry.count(folder).isEmpty()) {
        removeLocalDbFolder(folder);
        return;
    }
    // Also after a cancel or a failure: what the command kept (the sections imported) stays. An
    // archive it left as it was keeps the count shown (or shows none until the next look), as
    // counting it would wait once more for a lock that refused its step; in a folder the command
    // made, such an archive holds nothing and is counted at once.
    loadLocalDb(
        result.folderName, result.createdFolder ? QList<AppRegistry::Category>() : result.leftAsTheyWere);
}

void MainWindow::removeLocalDbFolder(const QDir &folder)
{
    g_delDirCascade(folder.absolutePath());
    for (AbsTreeItemModel::_ItemNode *child : qAsConst(mainModel->localDbRoot->children)) {
        if (static_cast<_LocalDbItemNode *>(child)->dir.absolutePath() == folder.absolutePath()) {
            removeLocalDbNode(child);
            break;
        }
    }
}

void MainWindow::loadItunesBackup()
{
    localDbJobEnded(m_registry.importBackup(this, QString()));
}

void MainWindow::loadItunesBackupToLocalDb()
{
    const QModelIndex current = ui->treeMain->currentIndex();
    const auto *node
        = current.isValid() ? static_cast<AbsTreeItemModel::_ItemNode *>(current.internalPointer()) : nullptr;
    if (!node || node->type != ITEMNODE_LOCALDB)
        return;
    localDbJobEnded(
        m_registry.importBackup(this, static_cast<const _LocalDbItemNode *>(node)->dir.absolutePath()));
}

void MainWindow::miImportMacMessages()
{
    localDbJobEnded(m_registry.importComputerMessages(this));
}
