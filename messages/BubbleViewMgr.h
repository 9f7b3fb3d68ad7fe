#pragma once

#include "messages/MsgData.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

class QWebView;

// The conversation view beside the message list: the shown messages as chat bubbles, 50 to a page,
// with links to the previous and next page and to the attachments. Position n of the list it is
// given is row n of the message list.
class BubbleViewMgr : public QObject {
    Q_OBJECT
public:
    static constexpr int kPageSize = 50;

    explicit BubbleViewMgr(QObject *parent = nullptr);
    ~BubbleViewMgr() override;

    // Attaches the view once: only our own page is shown, with scripts, plugins and Java off,
    // and nothing loaded from the network but emoji pictures; links come back to this object.
    void setWebview(QWebView *view);
    void gotoPage(int page);
    // The HTML of one page (1 to pageCount), as gotoPage hands it to the view.
    QString pageHtml(int page) const;

    // Attachment link of a local file: "atta:///?ph=<hex of the UTF-8 path>&sf=<suffix>", the
    // suffix of the file name or defaultSuffix when it has none.
    static QUrl attachmentUrl(const QString &localPath, const QString &defaultSuffix);
    // Whether a copy of an attachment with this suffix is opened itself (a picture, a sound or a
    // film) rather than its folder.
    static bool opensDirectly(const QString &suffix);

    QWebView *webView = nullptr;
    MsgMessageList messages;
    int curPage = 0;
    int pageCount = 0;
    QString anchor;

public slots:
    void showBubble(MsgMessageList smslist);
    void onLoadFinish(bool ok);
    void onLinkClicked(const QUrl &url);
    void firstPage();
    void previousPage();
    void nextPage();
    void lastPage();
    void scrollToPos(int ipos);

private:
    QString messageBlock(const _MsgMessage *message, qint64 &lastDivider) const;
    QString attachmentContent(const _MsgAttachment *attachment) const;
    void openCopy(const QUrl &url, const QString &source, const QString &copyName, const QString &suffix);
};

// Loads local files and the emoji pictures of emojiImageBase(), and refuses everything else, so that
// a page built from message text can reach no other address.
class BubbleNetworkAccess : public QNetworkAccessManager {
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;
    static bool isAllowed(const QUrl &url);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override;
};
