#pragma once

#include "messages/AbsMessageDb.h"
#include "messages/BubbleViewMgr.h"
#include "messages/MessageListModels.h"
#include "messages/MsgData.h"
#include "shell/AbsMainForm.h"
#include "shell/AbsTreeItemModel.h"

#include <QItemSelection>
#include <QSharedPointer>

class MyTreeView;
class QLabel;
class QLineEdit;
class QSplitter;
class QToolButton;
class QVBoxLayout;
class QWebView;
class QWidget;
class _RootDeviceItemNode;
class IOS6MessageDb;
class QAction;

class Ui_SMSMainForm {
public:
    void setupUi(QWidget *form);
    void retranslateUi(QWidget *form);

    QVBoxLayout *verticalLayout_4 = nullptr;
    QSplitter *splitter_2 = nullptr;
    QWidget *widget_5 = nullptr;
    QWidget *widget_4 = nullptr;
    QLineEdit *txtHandleKeyword = nullptr;
    QToolButton *btnSearchHandle = nullptr;
    MyTreeView *listHandle = nullptr;
    QSplitter *splitter = nullptr;
    QWidget *widget = nullptr;
    QWidget *widget_3 = nullptr;
    QLineEdit *txtSMSKeyword = nullptr;
    QToolButton *btnSearchSMS = nullptr;
    MyTreeView *treeViewSMS = nullptr;
    QWidget *widget_2 = nullptr;
    QLabel *lbConversation = nullptr;
    QWebView *webViewSMS = nullptr;
    QLabel *lbCount = nullptr;
};

// The messages page (node type 6) of a device or a local database: every message of the source read
// at construction, the conversations newest first on the left, the shown messages on the right
// above the paged conversation view, each list with a keyword search.
class SMSMainForm : public AbsMainForm {
    Q_OBJECT
public:
    SMSMainForm(
        AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *rootDeviceNode, QWidget *parent = nullptr);
    ~SMSMainForm() override;

    QList<QAction *> toolbarActions() override;

    void init();
    void showSMS(QList<_MsgMessage *> list, _MsgChat *chat);
    void clearShowSMS();

    // Sends the messages to another connected device that the user chooses, by a restore of its
    // backup with the messages merged into its message database.
    void transfer2IOS(QList<_MsgMessage *> messages);
    // Merges the messages into an iTunes backup on this computer that the user chooses.
    void export2iTunes(const QList<_MsgMessage *> &messages);
    // The device nodes a transfer may go to: every connected device of the tree but the page's own,
    // in tree order; device folders take no transfer.
    QList<AbsTreeItemModel::_ItemNode *> transferTargets() const;

    // Where the page offers its jobs.
    enum class EntryPlace { HandleMenu, MessageMenu, Toolbar };
    // The entries of a place for the page's owner (a device or a local database), the transfers
    // enabled by the devices connected now; each triggers its slot on this page.
    QList<QAction *> entryActions(EntryPlace place, QObject *parent);
    // The messages of the selected rows of the message list, in the order the selection gives.
    QList<_MsgMessage *> getSMSSelections() const;
    // The jobs the entries start; each runs to its end behind a modal dialog or progress form.
    void backupMMS(QList<_MsgMessage *> list);
    void extractMediaFiles(QList<_MsgMessage *> list);
    void exportMMS(QList<_MsgMessage *> list);
    void printMMS(QList<_MsgMessage *> list);

    // What tests and the screens programs look at: the form's widgets, the models of the two
    // lists, the conversation view's place, the messages read and the conversation shown.
    const Ui_SMSMainForm &widgets() const { return *ui; }
    ItemModelSMSHandle &handleItemModel() { return handleModel; }
    ItemModelSms &smsItemModel() { return smsModel; }
    const BubbleViewMgr &bubbleView() const { return bubbleViewMgr; }
    const MsgData &messageData() const { return msgData; }
    const _MsgChat *shownChat() const { return currentChat; }
    // Whether a reader of the page's messages could be opened.
    bool hasReader() const { return !msgDb.isNull(); }

    // How long the page waits for its messages before it shows the progress form.
    static int quietLoadMs;

signals:
    void backupFinished(QString localDbName);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

protected slots:
    void onHandleItemSelected(const QItemSelection &selected, const QItemSelection &deselected);
    void onSMSItemSelected(const QItemSelection &selected, const QItemSelection &deselected);
    void onSMSSortIndicatorChanged(int column, Qt::SortOrder order);
    void findNextSMS();
    void findNextContact();
    void handleContextMenu();
    void SMSContextMenu();

    void miExportMMS();
    void miExtractMMSMedia();
    void miPrintMMS();
    void miDelMMS();
    void miBackupMMS();
    void miExportHandle();
    void miExtractHandleMedia();
    void miPrintHandle();
    void miDelHandle();
    void miBackupHandle();
    void miHandleI2I();
    void miMMSI2I();
    void miToolbarI2I();
    void miHandle2Itunes();
    void miMMS2Itunes();
    void miHandleDB2I();
    void miMMSDB2I();
    void miToolbarDB2I();
    void miToolbarBackup();
    void miToolbarExtractMedia();
    void miToolbarExport();
    void miToolbarPrint();
    void miToolbarDel();

private:
    Ui_SMSMainForm *ui;
    AbsTreeItemModel::_ItemNode *node;
    _RootDeviceItemNode *rootDeviceNode;
    QSharedPointer<AbsIOSMessageDb> msgDb;
    // What the caching of the device's address book could not copy.
    AddressBookLeftOut cacheLeftOut;
    ItemModelSMSHandle handleModel;
    ItemModelSms smsModel;
    BubbleViewMgr bubbleViewMgr;
    MsgData msgData;
    _MsgChat *currentChat = nullptr;

    void load();
    // The device road: a device backup unless one was made during this connection, its opening,
    // the caching of its message files; then the reader of the cached database's generation.
    void initDevice();
    void showContextMenu(MyTreeView *view, EntryPlace place);
    QList<_MsgMessage *> selectedOrShown() const;
    // The local database's archive the page reads, or null on a device's page.
    IOS6MessageDb *localArchive() const;
    // Deletes the messages from the local archive behind a progress form; true when all went.
    bool deleteFromArchive(const QList<_MsgMessage *> &list);
    // Takes deleted messages out of every conversation that lists them and out of msgData, and
    // deletes the records. The lists must not show them any more.
    void forgetMessages(const QList<_MsgMessage *> &list);
};
