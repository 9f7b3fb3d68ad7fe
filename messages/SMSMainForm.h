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
    // The device nodes a transfer may go to: every device of the tree but the page's own.
    QList<AbsTreeItemModel::_ItemNode *> transferTargets() const;

    Ui_SMSMainForm *ui;
    AbsTreeItemModel::_ItemNode *node;
    _RootDeviceItemNode *rootDeviceNode;
    QSharedPointer<AbsIOSMessageDb> msgDb;
    ItemModelSMSHandle handleModel;
    ItemModelSms smsModel;
    BubbleViewMgr bubbleViewMgr;
    MsgData msgData;
    _MsgChat *currentChat = nullptr;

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

private:
    void load();
    // The device road: a device backup unless one was made during this connection, its opening,
    // the caching of its message files; then the reader of the cached database's generation.
    void initDevice();
};
