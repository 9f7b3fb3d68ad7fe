/*
 * Builds the messages page by hand, with the conversation list on the left and the message list
 * above a bubble view on the right. It picks a database reader for the selected tree node: a local
 * folder is read directly, and a connected device is read after a backup and an SMS cache step.
 * The records are loaded on a worker into msgData, which then feeds the conversation model and the
 * message model. Picking a conversation shows its merged messages, picking a message scrolls the
 * bubble view to it, and the sort header re-sorts the shown list. The models and the bubble view
 * point into msgData, so they must be emptied before it goes.
 */
#include "SMSMainForm.h"

#include "backup/BackupManifest.h"
#include "backup/ITunesCacheSMSThread.h"
#include "device/IOSDevice.h"
#include "device/IOSMobileBackupThread.h"
#include "foundation/ErrorText.h"
#include "messages/CountryLibDb.h"
#include "messages/IOS5MessageDb.h"
#include "messages/IOS6MessageDb.h"
#include "messages/MessagesLoadThread.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/StyleSheet.h"
#include "shell/Tips.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebView>

namespace {

// Wraps a parentless layout in a new widget with no spacing and no margins; the widget takes
// ownership of the layout.
QWidget *pane(QWidget *parent, const char *name, QBoxLayout *layout, const char *layoutName)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(QLatin1String(name));
    layout->setParent(nullptr);
    widget->setLayout(layout);
    layout->setObjectName(QLatin1String(layoutName));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    return widget;
}

} // namespace

void Ui_SMSMainForm::setupUi(QWidget *form)
{
    form->setObjectName(QStringLiteral("SMSMainForm"));
    form->resize(887, 631);
    verticalLayout_4 = new QVBoxLayout(form);
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setSpacing(0);
    verticalLayout_4->setContentsMargins(0, 0, 0, 0);

    splitter_2 = new QSplitter(Qt::Horizontal, form);
    splitter_2->setObjectName(QStringLiteral("splitter_2"));
    splitter_2->setHandleWidth(2);
    splitter_2->setChildrenCollapsible(false);

    // The left pane holds the contact search row above the conversation list.
    widget_5 = pane(splitter_2, "widget_5", new QVBoxLayout, "verticalLayout_2");
    widget_4 = pane(widget_5, "widget_4", new QHBoxLayout, "horizontalLayout_2");
    txtHandleKeyword = new QLineEdit(widget_4);
    txtHandleKeyword->setObjectName(QStringLiteral("txtHandleKeyword"));
    btnSearchHandle = new QToolButton(widget_4);
    btnSearchHandle->setObjectName(QStringLiteral("btnSearchHandle"));
    btnSearchHandle->setIcon(QIcon(QStringLiteral(":/res/search.png")));
    widget_4->layout()->addWidget(txtHandleKeyword);
    widget_4->layout()->addWidget(btnSearchHandle);
    listHandle = new MyTreeView(widget_5);
    listHandle->setObjectName(QStringLiteral("listHandle"));
    listHandle->setIndentation(0);
    listHandle->setHeaderHidden(true);
    widget_5->layout()->addWidget(widget_4);
    widget_5->layout()->addWidget(listHandle);
    splitter_2->addWidget(widget_5);

    // The right pane splits vertically, with the searchable message list on top and the
    // conversation title, bubble view and count below.
    splitter = new QSplitter(Qt::Vertical, splitter_2);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->setHandleWidth(2);
    splitter->setChildrenCollapsible(false);
    splitter->setFocusPolicy(Qt::WheelFocus);

    widget = pane(splitter, "widget", new QVBoxLayout, "verticalLayout");
    widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    widget->setFocusPolicy(Qt::WheelFocus);
    widget_3 = pane(widget, "widget_3", new QHBoxLayout, "horizontalLayout");
    txtSMSKeyword = new QLineEdit(widget_3);
    txtSMSKeyword->setObjectName(QStringLiteral("txtSMSKeyword"));
    btnSearchSMS = new QToolButton(widget_3);
    btnSearchSMS->setObjectName(QStringLiteral("btnSearchSMS"));
    btnSearchSMS->setIcon(QIcon(QStringLiteral(":/res/search.png")));
    widget_3->layout()->addWidget(txtSMSKeyword);
    widget_3->layout()->addWidget(btnSearchSMS);
    treeViewSMS = new MyTreeView(widget);
    treeViewSMS->setObjectName(QStringLiteral("treeViewSMS"));
    treeViewSMS->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeViewSMS->setDropIndicatorShown(false);
    treeViewSMS->setIndentation(2);
    treeViewSMS->setItemsExpandable(false);
    // Every row is 23 pixels high: the view need not ask 100,000 rows for their height.
    treeViewSMS->setUniformRowHeights(true);
    // The indicator is shown, but only column 0 sorts (see onSMSSortIndicatorChanged).
    treeViewSMS->header()->setProperty("showSortIndicator", true);
    widget->layout()->addWidget(widget_3);
    widget->layout()->addWidget(treeViewSMS);
    splitter->addWidget(widget);

    widget_2 = pane(splitter, "widget_2", new QVBoxLayout, "verticalLayout_3");
    widget_2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    widget_2->setFocusPolicy(Qt::WheelFocus);
    lbConversation = new QLabel(widget_2);
    lbConversation->setObjectName(QStringLiteral("lbConversation"));
    lbConversation->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    lbConversation->setAlignment(Qt::AlignCenter);
    // Conversation names come from the source: never rich text.
    lbConversation->setTextFormat(Qt::PlainText);
    webViewSMS = new QWebView(widget_2);
    webViewSMS->setObjectName(QStringLiteral("webViewSMS"));
    webViewSMS->setUrl(QUrl(QStringLiteral("about:blank")));
    lbCount = new QLabel(widget_2);
    lbCount->setObjectName(QStringLiteral("lbCount"));
    lbCount->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    lbCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbCount->setTextFormat(Qt::PlainText);
    widget_2->layout()->addWidget(lbConversation);
    widget_2->layout()->addWidget(webViewSMS);
    widget_2->layout()->addWidget(lbCount);
    splitter->addWidget(widget_2);
    splitter_2->addWidget(splitter);
    verticalLayout_4->addWidget(splitter_2);
    retranslateUi(form);
}

void Ui_SMSMainForm::retranslateUi(QWidget *form)
{
    form->setWindowTitle(QCoreApplication::translate("SMSMainForm", "Form"));
    btnSearchHandle->setText(QCoreApplication::translate("SMSMainForm", "..."));
    btnSearchSMS->setText(QCoreApplication::translate("SMSMainForm", "..."));
    // Left blank here; the constructor sets the title once the form is built.
    lbConversation->setText(QString());
    lbCount->setText(QCoreApplication::translate("SMSMainForm", "Total: 0"));
}

SMSMainForm::SMSMainForm(
    AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *rootDeviceNode, QWidget *parent)
    : AbsMainForm(parent)
    , ui(new Ui_SMSMainForm)
    , node(node)
    , rootDeviceNode(rootDeviceNode)
{
    ui->setupUi(this);
    connect(ui->listHandle, &MyTreeView::onSelectionChanged, this, &SMSMainForm::onHandleItemSelected);
    connect(ui->treeViewSMS, &MyTreeView::onSelectionChanged, this, &SMSMainForm::onSMSItemSelected);
    connect(ui->btnSearchHandle, &QToolButton::pressed, this, &SMSMainForm::findNextContact);
    connect(ui->btnSearchSMS, &QToolButton::pressed, this, &SMSMainForm::findNextSMS);
    connect(ui->listHandle, &MyTreeView::createContextMenu, this, &SMSMainForm::handleContextMenu);
    connect(ui->treeViewSMS, &MyTreeView::createContextMenu, this, &SMSMainForm::SMSContextMenu);
    // Enter in either keyword box is caught in eventFilter and runs the matching search.
    ui->txtHandleKeyword->installEventFilter(this);
    ui->txtSMSKeyword->installEventFilter(this);
    setStyleSheet(getStyleSheet());
    ui->listHandle->setModel(&handleModel);
    ui->treeViewSMS->setModel(&smsModel);
    ui->treeViewSMS->setSortingEnabled(true);
    ui->treeViewSMS->header()->setSectionsMovable(false);
    ui->treeViewSMS->header()->setSortIndicator(0, Qt::AscendingOrder);
    // This is connected after the initial indicator is set, so that setting does not reach
    // onSMSSortIndicatorChanged before any data exists.
    connect(ui->treeViewSMS->header(), &QHeaderView::sortIndicatorChanged, this,
        &SMSMainForm::onSMSSortIndicatorChanged);
    bubbleViewMgr.setWebview(ui->webViewSMS);
    ui->lbConversation->setText(tr("IDS_ALL_MMS"));
    // Runs last, once the models, signals and bubble view are wired, since loading fills all of
    // them.
    init();
}

SMSMainForm::~SMSMainForm()
{
    // The view's list points into msgData: empty it before the records go.
    bubbleViewMgr.messages.clear();
    // The message model's rows also point at records, and msgData is destroyed only after this
    // body.
    smsModel.clear();
    delete ui;
}

void SMSMainForm::init()
{
    // A local folder is read with the iOS 6 reader and default country data. A device goes through
    // initDevice, and any other node, or a failure there, leaves msgDb null, so nothing loads.
    if (node && node->type == ITEMNODE_LOCALDB) {
        const auto *local = static_cast<_LocalDbItemNode *>(node);
        msgDb.reset(new IOS6MessageDb(local->dir, _CountryInfo(), false));
    } else if (node && node->type == ITEMNODE_IOS_DEVICE) {
        initDevice();
    }
    if (msgDb)
        load();
}

void SMSMainForm::initDevice()
{
    const QSharedPointer<IOSDevice> device = static_cast<_IOSDeviceItemNode *>(node)->device;
    // Without a device the page stays empty.
    if (!device)
        return;
    const QDir cache = device->cacheDir();
    _CountryInfo home;
    try {
        home = CountryLibDb::ofDevice(device->localeCountry);
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
        return;
    }
    // A device folder's files are read as they are; a connected device's come from its backup.
    if (device->virtualFolder.isEmpty()) {
        // A refused backup setting stops here, before any reader is made.
        if (!device->checkiTunesBackupSettings(true, false))
            return;
        // A backup already made this session is reused; otherwise one runs behind a progress form,
        // and its time is stored only on success.
        bool backedUp = device->backupTime.isValid();
        if (!backedUp) {
            ProgressForm form(QString(), this);
            IOSMobileBackupThread worker(true, device, true, QStringLiteral("sys"), form, this);
            backedUp = form.runWorker(worker);
            if (backedUp)
                device->backupTime = QDateTime::currentDateTime();
        }
        // A failed or cancelled backup skips the cache step, but the reader below still opens
        // whatever an earlier connection cached.
        if (backedUp) {
            try {
                // The backup is opened only once per session, and backupOpenTime marks that it
                // was.
                if (!device->backupOpenTime.isValid()) {
                    const QString folder = iosbackup_temp_dir(QStringLiteral("sys")).filePath(device->udid);
                    if (device->loadBackupWithUIThrow(folder))
                        device->backupOpenTime = QDateTime::currentDateTime();
                }
                if (device->backup) {
                    ProgressForm form(QString(), this);
                    ITunesCacheSMSThread worker(*device->backup, cache, form, this);
                    form.runWorker(worker);
                    // The records the cache step left out are kept, and load reports them together
                    // with the reader's own.
                    cacheLeftOut = worker.leftOut;
                }
            } catch (const std::exception &e) {
                Tips::error(g_errorText(e));
                return;
            }
        }
    }
    try {
        const QString db = cache.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
        // Whatever was cached, now or on an earlier connection, is read with the reader of its
        // generation: the later reader would fail on the old tables.
        if (QFileInfo::exists(db) && AbsIOSMessageDb::checkDbType(db) == 5)
            msgDb.reset(new IOS5MessageDb(cache, home));
        else
            msgDb.reset(new IOS6MessageDb(cache, home, false));
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
}

// Loads that end within this many milliseconds never show the progress form.
int SMSMainForm::quietLoadMs = 400;

void SMSMainForm::load()
{
    // The read runs on a worker; a read that outlasts a short wait shows the progress form, whose
    // loop keeps the window painting and answering while the rows come in.
    ProgressForm form(QString(), this);
    MessagesLoadThread worker(*msgDb, form, this);
    worker.start(QThread::InheritPriority);
    // The form is shown only if the worker is still running after the wait.
    if (!worker.wait(quietLoadMs))
        form.exec();
    form.waitForThread(worker, true);
    if (!worker.error.isEmpty()) {
        Tips::error(worker.error);
        return;
    }
    // A cancelled read leaves the page empty rather than showing part of the archive; so does a
    // cancel confirmed after the read ended while the question was open: the user's answer stands.
    if (!worker.complete || form.canceled)
        return;
    // Shares the worker's container: the records outlive the worker, and the models point into
    // them.
    msgData = worker.data;
    try {
        // The conversation list comes from the merged conversations; all messages are shown with
        // no conversation selected.
        handleModel.loadHandles(msgData.chatMergeList());
        showSMS(msgData.messages(), nullptr);
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
        return;
    }
    // The cache step's omissions and the reader's are joined into one warning.
    AddressBookLeftOut leftOut = cacheLeftOut;
    leftOut.add(msgDb->addressBookLeftOut());
    if (!leftOut.isEmpty())
        Tips::warning(leftOut.notice());
}

// The list is taken by value, so sorting leaves the caller's list alone. The model, the count and
// the bubble view all receive the same order, so row i of the list is bubble i, which
// onSMSItemSelected relies on.
void SMSMainForm::showSMS(QList<_MsgMessage *> list, _MsgChat *chat)
{
    currentChat = chat;
    if (ui->treeViewSMS->header()->sortIndicatorOrder() == Qt::DescendingOrder)
        msgMergeSort(list, compareMsgMessageDesc);
    else
        msgMergeSort(list, compareMsgMessageAsc);
    smsModel.loadSMS(list);
    ui->lbCount->setText(tr("Total: %1").arg(list.size()));
    bubbleViewMgr.showBubble(list);
    // A merged conversation is titled by its first chat.
    ui->lbConversation->setText(chat ? chat->displayName(false) : tr("IDS_ALL_MMS"));
}

void SMSMainForm::clearShowSMS()
{
    currentChat = nullptr;
    smsModel.clear();
    bubbleViewMgr.showBubble(MsgMessageList());
    ui->lbCount->setText(tr("Total: %1").arg(0));
    ui->lbConversation->setText(tr("IDS_ALL_MMS"));
}

void SMSMainForm::onHandleItemSelected(const QItemSelection &, const QItemSelection &)
{
    if (!ui->listHandle->selectionModel())
        return;
    const QModelIndexList rows = ui->listHandle->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return;
    // Only the first selected row counts; a node that maps to no chats clears the page.
    const _MsgChatMerge merge = ItemModelSMSHandle::mergeOf(
        static_cast<AbsTreeItemModel::_ItemNode *>(rows.first().internalPointer()));
    if (merge.chats.isEmpty()) {
        clearShowSMS();
        return;
    }
    showSMS(merge.messages(), merge.chats.first());
}

void SMSMainForm::onSMSItemSelected(const QItemSelection &selected, const QItemSelection &)
{
    const QModelIndexList indexes = selected.indexes();
    if (indexes.isEmpty() || !indexes.first().internalPointer())
        return;
    // The row number can be passed on directly because showSMS gave the model and the bubble view
    // the same order.
    bubbleViewMgr.scrollToPos(indexes.first().row());
}

void SMSMainForm::onSMSSortIndicatorChanged(int column, Qt::SortOrder)
{
    // Clicks on other columns set the indicator back to column 0 ascending; when that changes the
    // indicator, the change signals here again and re-sorts ascending.
    if (column != 0) {
        ui->treeViewSMS->header()->setSortIndicator(0, Qt::AscendingOrder);
        return;
    }
    // The shown list is re-sorted in the new direction, and the current conversation title is
    // kept.
    showSMS(smsModel.messages, currentChat);
}

void SMSMainForm::findNextSMS()
{
    const QString keyword = ui->txtSMSKeyword->text().trimmed();
    if (keyword.isEmpty())
        return;
    const int n = smsModel.messages.size();
    if (n == 0) {
        Tips::info(tr("IDS_CAN_NOT_FOUND_AND_SMS"));
        return;
    }
    const QModelIndex current = ui->treeViewSMS->currentIndex();
    // The search starts after the current row and wraps around, so with 5 rows and row 3 current
    // it checks rows 4, 0, 1, 2 and finally 3.
    const int start = current.isValid() ? current.row() + 1 : 0;
    for (int step = 0; step < n; ++step) {
        const int pos = (start + step) % n;
        // The match is made on the summary, so words such as "[IMAGE]" and "[EMOJI]" are found as
        // well as the text.
        if (smsModel.messages.at(pos)->summary().contains(keyword, Qt::CaseInsensitive)) {
            ui->treeViewSMS->setCurrentIndex(smsModel.indexOfPos(pos));
            return;
        }
    }
    Tips::info(tr("IDS_CAN_NOT_FOUNDSMS_KEYWORD_%0").arg(keyword));
}

void SMSMainForm::findNextContact()
{
    const QString keyword = ui->txtHandleKeyword->text().trimmed();
    if (keyword.isEmpty())
        return;
    const QList<AbsTreeItemModel::_ItemNode *> rows = handleModel.nodes();
    const int n = rows.size();
    const QModelIndex current = ui->listHandle->currentIndex();
    // The same wrapping search over the conversation names; with no rows the loop is skipped and
    // the not-found notice shows.
    const int start = current.isValid() ? current.row() + 1 : 0;
    for (int step = 0; step < n; ++step) {
        const AbsTreeItemModel::_ItemNode *row = rows.at((start + step) % n);
        if (row->name.contains(keyword, Qt::CaseInsensitive)) {
            ui->listHandle->setCurrentIndex(handleModel.indexOfItemNode(row));
            return;
        }
    }
    Tips::info(tr("IDS_CAN_NOT_FOUNDCONTACT_KEYWORD_%0").arg(keyword));
}

bool SMSMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Enter runs the search for the box that has the focus and is consumed; all other keys and
        // events pass on.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == ui->txtSMSKeyword) {
                findNextSMS();
                return true;
            }
            if (watched == ui->txtHandleKeyword) {
                findNextContact();
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void SMSMainForm::resizeEvent(QResizeEvent *event)
{
    AbsMainForm::resizeEvent(event);
    const double w = width();
    const double h = height();
    // Panes are set to 40/60 of the width and 30/70 of the height on every resize, overriding any
    // drag of the splitters.
    ui->splitter_2->setSizes({ int(0.4 * w), int(0.6 * w) });
    ui->splitter->setSizes({ int(0.3 * h), int(0.7 * h) });
    // Columns 0 to 3 get 20, 10, 20 and 20 percent of b: a width of 1000 gives b = 577 and
    // sections of 115, 57, 115 and 115.
    const int b = int(0.6 * w - 23);
    QHeaderView *header = ui->treeViewSMS->header();
    header->resizeSection(0, int(0.2 * b));
    header->resizeSection(1, int(0.1 * b));
    header->resizeSection(2, int(0.2 * b));
    header->resizeSection(3, int(0.2 * b));
}
