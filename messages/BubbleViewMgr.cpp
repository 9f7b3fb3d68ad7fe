/*
 * Builds the HTML of a paged conversation view and shows it in a QWebView. messages, curPage,
 * pageCount and anchor are shared state: the navigation slots set curPage and anchor, gotoPage
 * renders pageHtml into the view, and onLoadFinish scrolls to anchor once the page has loaded.
 * Every link click comes back to onLinkClicked. Page links change the page, "atta" links carry a
 * hex-encoded path and a suffix, and attachments are opened as copies in a private temporary
 * folder. BubbleNetworkAccess decides what the page may load.
 */
#include "BubbleViewMgr.h"

#include "foundation/DataFolders.h"
#include "messages/HtmlEncode.h"
#include "messages/PrivateTemp.h"
#include "messages/VCardThumbnail.h"
#include "shell/Tips.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

namespace {

// One bubble of the conversation view, the sender always on the left; exported pages use
// exportedBubbleHtml.
QString viewBubbleHtml(const QString &content, bool sent, const QString &sender)
{
    QString html;
    // The sender line is added only when messageBlock passes a name, which it does for received
    // messages in group conversations.
    if (!sender.isEmpty())
        html += QStringLiteral("<div class=\"ct_left\">%1</div><div class=\"clear\"></div>")
                    .arg(g_htmlEncode(sender));
    // bb2 wraps sent messages and bb1 received ones; the nine bb_bg divs that follow are the same
    // for both.
    html += sent ? QStringLiteral("<div class=\"bb2\">") : QStringLiteral("<div class=\"bb1\">");
    html += QStringLiteral(
        "<div class=\"bb_bg top_left\"></div><div class=\"bb_bg top_middle\"></div><div class=\"bb_bg "
        "top_right\"></div><div class=\"bb_bg middle_left\"></div><div class=\"bb_bg "
        "middle_middle\"></div><div "
        "class=\"bb_bg middle_right\"></div><div class=\"bb_bg bottom_left\"></div><div class=\"bb_bg "
        "bottom_middle\"></div><div class=\"bb_bg bottom_right\"></div>");
    html += content;
    html += QStringLiteral("</div><div class=\"clear\"></div>");
    return html;
}

QString imgClickableHtml(const QUrl &url, const QString &image, int size, const QString &extra)
{
    QString source;
    // Picks the picture source: an http address is used as given, an existing local file becomes a
    // file URL, and anything else shows the bundled empty photo.
    if (image.startsWith(QLatin1String("http://")))
        source = image;
    else if (!image.isEmpty() && QFileInfo::exists(image))
        source = g_fileUrl(image);
    else
        source = QStringLiteral("bubble/empty_photo.jpg");
    // Both maximums take size, so the picture fits a size-by-size box; url and source are
    // attribute-escaped, while extra is inserted as it is.
    return QStringLiteral("<a href=\"%1\"><img style=\"max-width:%2px;max-height:%3px;\" src=\"%4\" %5></a>")
        .arg(g_htmlAttr(QString::fromLatin1(url.toEncoded())), QString::number(size), QString::number(size),
            g_htmlAttr(source), extra);
}

QString link(const QString &href, const char *label)
{
    // label goes in unescaped, so only fixed literals belong there.
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(g_htmlAttr(href), QLatin1String(label));
}

} // namespace

BubbleViewMgr::BubbleViewMgr(QObject *parent)
    : QObject(parent)
{
}

BubbleViewMgr::~BubbleViewMgr() = default;

void BubbleViewMgr::setWebview(QWebView *view)
{
    webView = view;
    QWebSettings *settings = view->settings();
    // Scripts, Java, plugins, DNS prefetch and remote access from local content are all off, so
    // message text inserted into the page can run nothing.
    settings->setAttribute(QWebSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebSettings::JavaEnabled, false);
    settings->setAttribute(QWebSettings::PluginsEnabled, false);
    settings->setAttribute(QWebSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebSettings::JavascriptCanOpenWindows, false);
    // The manager is parented to the page, and it sends every request the page makes through
    // isAllowed.
    view->page()->setNetworkAccessManager(new BubbleNetworkAccess(view->page()));
    // With DelegateAllLinks a click emits linkClicked instead of navigating, so every link reaches
    // onLinkClicked.
    view->page()->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    connect(view, &QWebView::loadFinished, this, &BubbleViewMgr::onLoadFinish);
    connect(view, &QWebView::linkClicked, this, &BubbleViewMgr::onLinkClicked);
}

QUrl BubbleViewMgr::attachmentUrl(const QString &localPath, const QString &defaultSuffix)
{
    QString suffix = QFileInfo(localPath).suffix();
    // A file name with no dot at all takes defaultSuffix: "photo" becomes jpg for an image, while
    // "a.tar.gz" keeps "gz".
    if (QFileInfo(localPath).fileName().lastIndexOf(QLatin1Char('.')) < 0)
        suffix = defaultSuffix;
    QUrlQuery query;
    // The path is hex-encoded so that any character survives the URL: "/a" becomes "2f61".
    query.addQueryItem(QStringLiteral("ph"), QString::fromLatin1(localPath.toUtf8().toHex()));
    query.addQueryItem(QStringLiteral("sf"), QString::fromUtf8(QUrl::toPercentEncoding(suffix)));
    QUrl url(QStringLiteral("atta:///"));
    url.setQuery(query);
    return url;
}

bool BubbleViewMgr::opensDirectly(const QString &suffix)
{
    static const QStringList kinds
        = QStringLiteral("jpg jpeg png bmp gif mp3 mp4 mov").split(QLatin1Char(' '));
    // The suffix is lower-cased first, so "JPG" matches too.
    return kinds.contains(suffix.toLower());
}

QString BubbleViewMgr::attachmentContent(const _MsgAttachment *attachment) const
{
    const QString type = attachment->mime_type;
    const QString local = attachment->_local_path;
    // The kind is chosen from the MIME type prefix, ignoring case. An image shows its thumbnail at
    // up to 120 px and links to the atta URL.
    if (type.startsWith(QLatin1String("image/"), Qt::CaseInsensitive))
        return imgClickableHtml(
            attachmentUrl(local, QStringLiteral("jpg")), attachment->thumbnail(), 120, QString());
    if (type.startsWith(QLatin1String("video/"), Qt::CaseInsensitive))
        return link(QString::fromLatin1(attachmentUrl(local, QStringLiteral("mp4")).toEncoded()), "[VIDEO]");
    if (type.startsWith(QLatin1String("audio/"), Qt::CaseInsensitive))
        return link(g_fileUrl(local), "[AUDIO]");
    if (type.compare(QLatin1String("text/x-vCard"), Qt::CaseInsensitive) == 0
        || type.compare(QLatin1String("text/vcard"), Qt::CaseInsensitive) == 0) {
        const QUrl url = attachmentUrl(local, QStringLiteral("vcf"));
        // A vCard shows its thumbnail picture at up to 200 px when one exists; otherwise it shows
        // a text link.
        const QString card = vcard_thumbnail(local);
        if (!card.isEmpty() && QFileInfo::exists(card))
            return imgClickableHtml(url, card, 200, QString());
        return link(QString::fromLatin1(url.toEncoded()), "[VCARD]");
    }
    if (type.compare(QLatin1String("text/plain"), Qt::CaseInsensitive) != 0)
        return link(g_fileUrl(local), "[ATTACHMENT]");
    // Plain text is inlined: the file is read whole, cut at the first NUL, decoded as UTF-8 and
    // HTML-escaped. A missing or unreadable file gives empty content, which messageBlock leaves
    // out.
    QFile file(local);
    if (local.isEmpty() || !QFileInfo(local).isFile() || !file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return g_htmlEncode(QString::fromUtf8(bytes));
}

QString BubbleViewMgr::messageBlock(const _MsgMessage *m, qint64 &lastDivider) const
{
    // The sms_<rowid> anchor is what scrollToPos scrolls to.
    QString html = QStringLiteral("<a name=\"sms_%1\"></a>").arg(m->rowid);
    // A message with a nonzero item_type is shown as one sysif line with its summary and no
    // bubble.
    if (m->item_type != 0)
        return html + QStringLiteral("<div class=\"sysif\">%1</div>").arg(g_htmlEncode(m->summary()));
    const bool sent = m->is_from_me != 0;
    QString sender;
    if (m->_chat && m->_chat->isGroup() && !sent && m->_handle)
        sender = m->_handle->displayName(false);
    const QDateTime when = dtFromDate21(m->date);
    const qint64 seconds = when.toSecsSinceEpoch();
    // The gap is measured from the last divider, not from the previous message. Messages at
    // 10:00:00, 10:00:50 and 10:01:05 get a divider before the first and the third only.
    // lastDivider restarts at 0 on each page.
    if (seconds - lastDivider > 60) {
        html += QStringLiteral("<div class=\"dt\">%1</div>").arg(g_htmlEncode(g_msgTimeText(when)));
        lastDivider = seconds;
    }
    QString body;
    if (!m->subject.isEmpty())
        body = QStringLiteral("<Subject:%1>\n").arg(m->subject);
    const QString text = m->text();
    if (!text.isEmpty())
        body += text;
    // A message with neither text nor attachments still gets an empty bubble.
    if (!body.isEmpty() || m->_attachments.isEmpty())
        html += viewBubbleHtml(g_htmlEncode(body), sent, sender);
    const QList<_MsgAttachment *> attachments = m->attachments();
    for (const _MsgAttachment *attachment : attachments) {
        const QString content = attachmentContent(attachment);
        if (!content.isEmpty())
            html += viewBubbleHtml(content, sent, sender);
    }
    return html;
}

QString BubbleViewMgr::pageHtml(int page) const
{
    QString html = QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                                  "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"
                                  "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                                  "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"
                                  "<title>Bubble</title>"
                                  "<link href=\"bubble/style.css\" type=\"text/css\" rel=\"stylesheet\"/>"
                                  "</head><body><a name=\"start\"></a>");
    if (page != 1)
        html += QStringLiteral("<p><a href=\"/pre_page\">&lt;&lt;Previous Page</a></p>");
    qint64 lastDivider = 0;
    // Page p covers positions (p-1)*50 up to min(p*50, size)-1: with 120 messages, page 3 shows
    // 100 to 119.
    const int end = qMin(page * kPageSize, messages.size());
    for (int i = (page - 1) * kPageSize; i < end; ++i)
        html += messageBlock(messages.at(i), lastDivider);
    // The last page gets no next link, and page 1 gets no previous link.
    if (page != pageCount)
        html += QStringLiteral("<p><a href=\"/next_page\">&gt;&gt;Next Page</a></p>");
    html += QStringLiteral("<a name=\"end\"></a></body></html>");
    return html;
}

void BubbleViewMgr::gotoPage(int page)
{
    if (page < 1 || page > pageCount || !webView)
        return;
    // The application folder is the base URL, so the relative bubble/style.css and
    // bubble/empty_photo.jpg resolve there.
    webView->setHtml(
        pageHtml(page), QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QLatin1Char('/')));
}

void BubbleViewMgr::showBubble(MsgMessageList smslist)
{
    messages = smslist;
    if (!messages.isEmpty()) {
        // Rounds up: 120 messages give 3 pages, and 50 give 1.
        pageCount = (messages.size() + kPageSize - 1) / kPageSize;
        firstPage();
        return;
    }
    // An empty list clears the view and zeroes the counters, so the navigation slots then do
    // nothing.
    curPage = 0;
    pageCount = 0;
    if (webView)
        webView->setHtml(QString(), QUrl());
}

void BubbleViewMgr::onLoadFinish(bool)
{
    // The scroll waits for loadFinished because the anchor exists only in the loaded page.
    if (webView)
        webView->page()->mainFrame()->scrollToAnchor(anchor);
}

void BubbleViewMgr::firstPage()
{
    if (pageCount < 1)
        return;
    curPage = 1;
    anchor = QStringLiteral("start");
    gotoPage(1);
}

void BubbleViewMgr::lastPage()
{
    if (pageCount < 1)
        return;
    curPage = pageCount;
    anchor = QStringLiteral("end");
    gotoPage(pageCount);
}

void BubbleViewMgr::previousPage()
{
    if (curPage < 2)
        return;
    // Going back lands at the end of the earlier page, and going forward lands at the start of the
    // next.
    anchor = QStringLiteral("end");
    --curPage;
    gotoPage(curPage);
}

void BubbleViewMgr::nextPage()
{
    if (curPage >= pageCount)
        return;
    anchor = QStringLiteral("start");
    ++curPage;
    gotoPage(curPage);
}

void BubbleViewMgr::scrollToPos(int ipos)
{
    if (ipos < 0 || ipos >= messages.size())
        return;
    // Turns a 0-based position into a 1-based page: ipos 49 gives (49+1+49)/50 = 1, and ipos 50
    // gives 100/50 = 2.
    const int page = (ipos + 1 + kPageSize - 1) / kPageSize;
    anchor = QStringLiteral("sms_%1").arg(messages.at(ipos)->rowid);
    // On the page already shown, the view only scrolls and does not reload.
    if (page == curPage) {
        if (webView)
            webView->page()->mainFrame()->scrollToAnchor(anchor);
        return;
    }
    curPage = page;
    gotoPage(page);
}

void BubbleViewMgr::onLinkClicked(const QUrl &url)
{
    // Page links are matched by their path alone.
    if (url.path() == QLatin1String("/pre_page")) {
        previousPage();
        return;
    }
    if (url.path() == QLatin1String("/next_page")) {
        nextPage();
        return;
    }
    // File URLs, used for audio and other attachments, are copied under their own file name and
    // suffix.
    if (url.isLocalFile()) {
        const QString source = url.toLocalFile();
        const QFileInfo info(source);
        openCopy(url, source, info.fileName(), info.suffix().trimmed());
        return;
    }
    // Any other scheme except atta is handed to g_openLink.
    if (url.scheme() != QLatin1String("atta")) {
        g_openLink(url.toString());
        return;
    }
    const QUrlQuery query(url);
    const QString source
        = QString::fromUtf8(QByteArray::fromHex(query.queryItemValue(QStringLiteral("ph")).toLatin1()));
    const QString suffix = query.queryItemValue(QStringLiteral("sf"), QUrl::FullyDecoded).toLower();
    openCopy(url, source, QFileInfo(source).fileName() + QLatin1Char('.') + suffix, suffix);
}

void BubbleViewMgr::openCopy(
    const QUrl &url, const QString &source, const QString &copyName, const QString &suffix)
{
    const QFileInfo info(source);
    // A missing, non-regular or empty source gets a warning that shows only its last three path
    // parts: "/var/a/b/c/d.jpg" shows as ".../b/c/d.jpg".
    if (source.isEmpty() || !info.isFile() || info.size() < 1) {
        static const QRegularExpression lastThree(QStringLiteral("([^/]+/[^/]+/[^/]+)$"));
        const QRegularExpressionMatch match = lastThree.match(source);
        const QString shown = match.hasMatch() ? QStringLiteral("...") + match.captured(1) : source;
        Tips::warning(tr("can not find %1.").arg(shown));
        return;
    }
    // The copy goes into our owner-only folder: in the shared temporary folder a file planted
    // under the predictable name would be opened instead.
    QDir folder(g_privateTempDir().filePath(g_md5(url.toString())));
    // The folder is named by the MD5 of the URL text, so the same link finds its earlier copy.
    folder.mkpath(QStringLiteral("."));
    const QString name = QFileInfo(copyName).fileName();
    const QString copy = folder.filePath(name.isEmpty() ? QStringLiteral("attachment") : name);
    // An existing copy is kept as it is and is not copied again.
    if (!QFileInfo::exists(copy))
        QFile::copy(source, copy);
    // Pictures, sounds and films open the copy itself; any other kind opens the folder that holds
    // it.
    g_openFileOrFolder(!suffix.isEmpty() && opensDirectly(suffix) ? copy : folder.absolutePath());
}

bool BubbleNetworkAccess::isAllowed(const QUrl &url)
{
    // Local files and about: URLs pass. Anything else must have emojiImageBase's scheme, host and
    // port, no user info, no query and no fragment, and a path of /app_res/emoji/ followed by 4 to
    // 6 upper-case hex digits and .png.
    if (url.isLocalFile() || url.scheme() == QLatin1String("about"))
        return true;
    const QUrl base(emojiImageBase());
    if (url.scheme() != base.scheme() || url.host() != base.host() || url.port() != base.port()
        || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    static const QRegularExpression path(QStringLiteral("^/app_res/emoji/[0-9A-F]{4,6}\\.png$"));
    return path.match(url.path()).hasMatch();
}

QNetworkReply *BubbleNetworkAccess::createRequest(
    Operation op, const QNetworkRequest &request, QIODevice *data)
{
    if (op == GetOperation && isAllowed(request.url()))
        return QNetworkAccessManager::createRequest(op, request, data);
    // A refused request is turned into a GET of "refused:" with no body, so the page gets that
    // reply and never reaches the requested address.
    QNetworkRequest refused(request);
    refused.setUrl(QUrl(QStringLiteral("refused:")));
    return QNetworkAccessManager::createRequest(GetOperation, refused, nullptr);
}
