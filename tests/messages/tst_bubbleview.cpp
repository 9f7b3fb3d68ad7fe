/*
 * Tests BubbleViewMgr, which turns a message list into HTML bubbles in a QWebView, splits it into
 * pages and answers clicks on its links. Each test builds an in-memory Conversation of handles,
 * one chat and messages. It passes a list to the manager through show(), which waits for
 * loadFinished, and then reads the page's DOM through body(). init() makes a new view and manager
 * before every test, so page counters and anchors never carry over. initTestCase swaps the
 * launcher for one that only records paths in m_opened, captures message boxes through
 * MessageBoxSeam, and fixes the time zone to UTC so divider texts do not depend on the machine.
 */
#include "common/TestSupport.h"
#include "foundation/DataFolders.h"
#include "foundation/Opener.h"
#include "messages/BubbleViewMgr.h"
#include "messages/HtmlEncode.h"
#include "messages/PrivateTemp.h"
#include "resources/Resources.h"
#include "shell/Tips.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

namespace {

// The records of one conversation; dates in seconds from 2001.
struct Conversation {
    // Handles, the chat and messages go into data's p() maps and are also linked from chat, so
    // both data.messages() and lookups through the chat reach the same records.
    MsgData data;
    _MsgChat *chat = nullptr;

    // Builds chat rowid 1 with `members` handles of rowids 1 to members. Handle 0 gets a name
    // holding markup, an ampersand and quotes, so escaping of sender names can be checked; every
    // other handle is Bob.
    explicit Conversation(int members)
    {
        chat = new _MsgChat;
        chat->rowid = 1;
        for (int i = 0; i < members; ++i) {
            auto *h = new _MsgHandle;
            h->rowid = i + 1;
            h->id = QStringLiteral("+1555010000%1").arg(i);
            h->_ct_name = i == 0 ? QStringLiteral("<b>Ann</b> & \"co\"") : QStringLiteral("Bob");
            data.p()->handles.insert(h->rowid, h);
            chat->_handles.insert(h->id, h);
        }
        data.p()->chats.insert(1, chat);
    }
    // Rowid is one more than the messages already held, so the first message added is 1 and the
    // next 2. The sender is whatever chat->_handles.first() gives, or null for a chat with no
    // members.
    _MsgMessage *add(int date, const QString &text = QStringLiteral("hello"), int fromMe = 0)
    {
        auto *m = new _MsgMessage;
        m->rowid = m->_src_rowid = data.p()->messages.size() + 1;
        m->date = date;
        m->text = text;
        m->is_from_me = fromMe;
        m->_chat = chat;
        m->_handle = chat->_handles.isEmpty() ? nullptr : chat->_handles.first();
        data.p()->messages.insert(m->rowid, m);
        chat->_messages.insert(QString::number(m->rowid), m);
        return m;
    }
    // The guid is G plus the attachment's rowid, so the first is G1; the message keys its
    // attachments by that guid.
    _MsgAttachment *attach(_MsgMessage *m, const QString &path, const QString &mime)
    {
        auto *a = new _MsgAttachment;
        a->rowid = data.p()->attachments.size() + 1;
        a->guid = QStringLiteral("G%1").arg(a->rowid);
        a->_local_path = path;
        a->mime_type = mime;
        data.p()->attachments.insert(a->rowid, a);
        m->_attachments.insert(a->guid, a);
        return a;
    }
    MsgMessageList list() const { return data.messages(); }
};

} // namespace

class TestBubbleView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void paging_data();
    void paging();
    void scrollToPosition();
    void dividers_data();
    void dividers();
    void hostileTexts();
    void bubbles();
    void onlyEmojiLeaveTheMachine();
    void openingAttachments_data();
    void openingAttachments();

private:
    // Shows the list and waits until the page is in the view.
    bool show(const MsgMessageList &list);
    // Returns true if a load finished during or after `change`, within the test's patience.
    bool waitLoaded(const std::function<void()> &change);
    QWebElement body() const { return m_view->page()->mainFrame()->documentElement(); }

    testsupport::TemporaryHome m_home;
    QTemporaryDir m_dir;
    QWebView *m_view = nullptr;
    BubbleViewMgr *m_mgr = nullptr;
    // The first argument of each launch the stub launcher was given, in order; cleared by init().
    QStringList m_opened;
};

void TestBubbleView::initTestCase()
{
    tr_initResources();
    testsupport::setTimeZone("UTC");
    MessageBoxSeam::enable();
    // The stub starts nothing and reports success, so a click on an attachment link leaves only
    // its path here.
    opener::setLauncher([this](const QString &, const QStringList &arguments) {
        m_opened << arguments.value(0);
        return true;
    });
}

void TestBubbleView::init()
{
    // The manager goes before the view it was given. On the first run both pointers are null,
    // which delete accepts.
    delete m_mgr;
    delete m_view;
    m_view = new QWebView;
    m_view->resize(600, 400);
    m_mgr = new BubbleViewMgr;
    m_mgr->setWebview(m_view);
    m_opened.clear();
    MessageBoxSeam::clear();
}

bool TestBubbleView::waitLoaded(const std::function<void()> &change)
{
    // The spy exists before `change` runs, so a load that finishes inside the call is already
    // counted and no wait happens.
    QSignalSpy loaded(m_view, &QWebView::loadFinished);
    change();
    return !loaded.isEmpty() || loaded.wait(testsupport::kPatienceMs);
}

bool TestBubbleView::show(const MsgMessageList &list)
{
    return waitLoaded([&] { m_mgr->showBubble(list); });
}

void TestBubbleView::paging_data()
{
    // The rows pin the page size at 50: 50 messages fill one page with all 50 on it, while 51 give
    // two pages with 1 on the last.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("onLast");
    QTest::newRow("50 make one page") << 50 << 1 << 50;
    QTest::newRow("51 make two") << 51 << 2 << 1;
}

void TestBubbleView::paging()
{
    QFETCH(int, count);
    QFETCH(int, pages);
    QFETCH(int, onLast);
    Conversation c(1);
    for (int i = 0; i < count; ++i)
        c.add(1000 + i);
    QVERIFY(show(c.list()));
    QCOMPARE(m_mgr->pageCount, pages);
    QCOMPARE(m_mgr->curPage, 1);
    // Counts anchors whose href is exactly the given path, such as /next_page.
    const auto links = [this](const char *href) {
        return body().findAll(QStringLiteral("a[href=\"%1\"]").arg(QLatin1String(href))).count();
    };
    QCOMPARE(links("/pre_page"), 0);
    QCOMPARE(links("/next_page"), pages > 1 ? 1 : 0);
    // Every page carries one start and one end anchor and one sms_ anchor per message shown, so
    // page one holds min(count, 50).
    QCOMPARE(body().findAll("a[name=start]").count(), 1);
    QCOMPARE(body().findAll("a[name=end]").count(), 1);
    QCOMPARE(body().findAll("a[name^=sms_]").count(), qMin(count, 50));
    QVERIFY(waitLoaded([this] { m_mgr->lastPage(); }));
    QCOMPARE(m_mgr->curPage, pages);
    QCOMPARE(m_mgr->anchor, QStringLiteral("end"));
    QCOMPARE(body().findAll("a[name^=sms_]").count(), onLast);
    QCOMPARE(links("/pre_page"), pages > 1 ? 1 : 0);
    QCOMPARE(links("/next_page"), 0);
    if (pages > 1) {
        // The page's own link goes back and shows the end of the earlier page.
        QVERIFY(waitLoaded([this] { m_mgr->onLinkClicked(QUrl::fromLocalFile("/pre_page")); }));
        QCOMPARE(m_mgr->curPage, 1);
        QCOMPARE(m_mgr->anchor, QStringLiteral("end"));
        QVERIFY(waitLoaded([this] { m_mgr->onLinkClicked(QUrl::fromLocalFile("/next_page")); }));
        QCOMPARE(m_mgr->curPage, 2);
        QCOMPARE(m_mgr->anchor, QStringLiteral("start"));
    }
    // An empty list empties the view; navigation then does nothing.
    m_mgr->showBubble({});
    QCOMPARE(m_mgr->pageCount, 0);
    QCOMPARE(m_mgr->curPage, 0);
    // With no pages, each navigation call must leave curPage at 0 instead of moving it to 1 or -1.
    m_mgr->nextPage();
    m_mgr->lastPage();
    m_mgr->previousPage();
    QCOMPARE(m_mgr->curPage, 0);
}

void TestBubbleView::scrollToPosition()
{
    Conversation c(1);
    for (int i = 0; i < 51; ++i)
        c.add(1000 + i);
    const MsgMessageList list = c.list();
    QVERIFY(show(list));
    // Counts loads from here on: a move within page 1 must cause none, and a move to page 2
    // exactly one.
    QSignalSpy loads(m_view, &QWebView::loadStarted);
    // Index 10 lies on page 1 (indexes 0 to 49), so only the anchor changes, to that message's
    // sms_ rowid.
    m_mgr->scrollToPos(10);
    QCOMPARE(m_mgr->curPage, 1);
    QCOMPARE(m_mgr->anchor, QStringLiteral("sms_%1").arg(list.at(10)->rowid));
    // Index 50 is the first message of page 2, so the page reloads and the anchor names it.
    QVERIFY(waitLoaded([&] { m_mgr->scrollToPos(50); }));
    QCOMPARE(loads.count(), 1);
    QCOMPARE(m_mgr->curPage, 2);
    QCOMPARE(m_mgr->anchor, QStringLiteral("sms_%1").arg(list.at(50)->rowid));
    QCOMPARE(body().findAll(QStringLiteral("a[name=sms_%1]").arg(list.at(50)->rowid)).count(), 1);
    // Both indexes fall outside 0 to 50, and neither moves the view off page 2.
    m_mgr->scrollToPos(-1);
    m_mgr->scrollToPos(51);
    QCOMPARE(m_mgr->curPage, 2);
}

void TestBubbleView::dividers_data()
{
    // Dates are seconds from 2001 in UTC: 1000 is 00:16:40 and shows as 12:16 AM, 5000 is
    // 01:23:20, and 3900 is 01:05. A message within 60 s of the last divider shares it. So at
    // 40-second steps, 1040 joins 1000, 1080 is 80 s after it and opens a second divider, 1120
    // joins that one, and 1160 opens the third.
    QTest::addColumn<QList<int>>("dates");
    QTest::addColumn<int>("dividers");
    QTest::addColumn<QString>("first"); // the first divider's text
    QTest::newRow("60 seconds share one") << QList<int> { 1000, 1060 } << 1 << "01 Jan 2001 12:16 AM";
    QTest::newRow("61 seconds apart") << QList<int> { 1000, 1061 } << 2 << "01 Jan 2001 12:16 AM";
    QTest::newRow("every 40 seconds")
        << QList<int> { 1000, 1040, 1080, 1120, 1160, 1200 } << 3 << "01 Jan 2001 12:16 AM";
    QTest::newRow("newest first") << QList<int> { 5000, 4000, 3000, 2000 } << 1 << "01 Jan 2001 1:23 AM";
    QTest::newRow("minutes under ten") << QList<int> { 3900, 3950 } << 1 << "01 Jan 2001 1:05 AM";
}

void TestBubbleView::dividers()
{
    QFETCH(QList<int>, dates);
    QFETCH(int, dividers);
    QFETCH(QString, first);
    Conversation c(1);
    // The list keeps the order of `dates` instead of using c.list(), which the newest-first row
    // depends on.
    MsgMessageList list;
    for (int date : dates)
        list << c.add(date);
    QVERIFY(show(list));
    QCOMPARE(body().findAll("div.dt").count(), dividers);
    QCOMPARE(body().findFirst("div.dt").toPlainText(), first);
}

void TestBubbleView::hostileTexts()
{
    // Two members make a group chat, whose received bubbles name the sender.
    Conversation c(2);
    c.chat->display_name = "<script>x()</script>";
    _MsgMessage *m = c.add(
        1000, "<script>document.title='owned'</script> <img src=http://127.0.0.1:9/x.png> \"q\" & 'a'");
    m->subject = "<b>subject</b>";
    QVERIFY(show({ m }));
    // No markup from the names, subject or text turns into elements.
    QCOMPARE(body().findAll("script").count(), 0);
    QCOMPARE(body().findAll("b").count(), 0);
    QCOMPARE(body().findAll("img").count(), 0);
    const QString text = body().toPlainText();
    QVERIFY2(text.contains(
                 "<script>document.title='owned'</script> <img src=http://127.0.0.1:9/x.png> \"q\" & 'a'"),
        qPrintable(text));
    // The subject is wrapped in angle brackets, with its own tags shown as characters.
    QVERIFY(text.contains("<Subject:<b>subject</b>>"));
    // The sender of a received group message is named, as text.
    QCOMPARE(body().findFirst("div.ct_left").toPlainText(), QStringLiteral("<b>Ann</b> & \"co\""));
    // The title is still the page's own, so the script in the text never ran.
    QCOMPARE(m_view->title(), QStringLiteral("Bubble"));
}

void TestBubbleView::bubbles()
{
    Conversation group(2);
    _MsgMessage *in = group.add(1000, "there");
    in->subject = "Hi";
    _MsgMessage *out = group.add(1001, "mine", 1);
    _MsgMessage *bare = group.add(1002, QString());
    // The text is only U+FFFC, the object replacement character, which stands for the attachment.
    _MsgMessage *picture = group.add(1003, QString(QChar(0xFFFC)));
    // The path has no suffix and is never written; the image/jpeg type supplies the jpg default
    // suffix seen in the link.
    group.attach(picture, m_dir.filePath("nosuffix"), "image/jpeg");
    QVERIFY(show({ in, out, bare, picture }));
    // bb1 holds received bubbles and bb2 sent ones; three of the four messages here are received.
    const QWebElementCollection received = body().findAll("div.bb1");
    const QWebElementCollection sent = body().findAll("div.bb2");
    QCOMPARE(received.count(), 3);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(received.at(0).findAll("div.bb_bg").count(), 9);
    // The escaped subject line, a <br> and then the text end the bubble's inner markup.
    QVERIFY2(received.at(0).toInnerXml().endsWith("&lt;Subject:Hi&gt;<br>there"),
        qPrintable(received.at(0).toInnerXml()));
    QCOMPARE(sent.at(0).toPlainText(), QStringLiteral("mine"));
    // Only received messages carry the sender's name.
    QCOMPARE(body().findAll("div.ct_left").count(), 3);
    // A message without text and attachment gets one empty bubble; a picture without text gets its
    // picture bubble only, linking with the default suffix and showing the placeholder.
    QCOMPARE(received.at(1).toPlainText(), QString());
    const QWebElement link = received.at(2).findFirst("a");
    QVERIFY(link.attribute("href").startsWith("atta:///?ph="));
    QVERIFY(link.attribute("href").endsWith("&sf=jpg"));
    QCOMPARE(link.findFirst("img").attribute("src"), QStringLiteral("bubble/empty_photo.jpg"));
}

void TestBubbleView::onlyEmojiLeaveTheMachine()
{
    // A local server that records the request line of each connection, answers 404 and closes, so
    // every fetch the page makes is seen here.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QStringList requests;
    connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket, &requests] {
                const QByteArray head = socket->readAll();
                // The request line is the bytes before the first CR.
                requests << QString::fromLatin1(head.left(head.indexOf('\r')));
                socket->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
            });
        }
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    // Emoji images are fetched from this server from now on.
    setEmojiImageBase(base);
    Conversation c(1);
    // U+1F604 written as a surrogate pair; its image is requested as /app_res/emoji/1F604.png,
    // under its code point in upper-case hex.
    _MsgMessage *m = c.add(1000, QString::fromUtf16(u"smile \xD83D\xDE04"));
    QVERIFY(show({ m }));
    QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, testsupport::kPatienceMs);
    QCOMPARE(requests.value(0), QStringLiteral("GET /app_res/emoji/1F604.png HTTP/1.1"));
    // Even markup that is not ours (should any get in) reaches nothing else on that host or any other.
    requests.clear();
    QVERIFY(waitLoaded([&] {
        // Four resources on the same server. Of these, only the plain emoji path E415.png may be
        // fetched: not other.png, not the emoji path with a query, not the stylesheet.
        m_view->setHtml(
            QStringLiteral("<img src=\"%1/other.png\"><img src=\"%1/app_res/emoji/1F604.png?x=1\">"
                           "<img src=\"%1/app_res/emoji/E415.png\"><link rel=stylesheet href=\"%1/s.css\">")
                .arg(base),
            QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/"));
    }));
    QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, testsupport::kPatienceMs);
    // Gives any further requests time to arrive, so the exact list can be compared.
    QTest::qWait(200);
    QCOMPARE(requests, QStringList { "GET /app_res/emoji/E415.png HTTP/1.1" });
    QVERIFY(!m_view->settings()->testAttribute(QWebSettings::JavascriptEnabled));
    QVERIFY(!m_view->settings()->testAttribute(QWebSettings::PluginsEnabled));
    QVERIFY(!m_view->settings()->testAttribute(QWebSettings::JavaEnabled));
    // Points the base away from this server, which ends with the function.
    setEmojiImageBase("http://127.0.0.1:9");
}

void TestBubbleView::openingAttachments_data()
{
    // copyName is the name the copied attachment gets. It is the name plus its own suffix again
    // (IMG_1.JPG becomes IMG_1.JPG.jpg), or plus the default suffix when the name has none (photo
    // becomes photo.jpg). The run.p row checks that a suffix which is only part of a listed one is
    // not treated as listed, so the folder opens.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("defaultSuffix");
    QTest::addColumn<QString>("copyName");
    QTest::addColumn<bool>("fileOpened");
    QTest::newRow("photo with upper-case suffix") << "IMG_1.JPG"
                                                  << "jpg"
                                                  << "IMG_1.JPG.jpg" << true;
    QTest::newRow("photo without suffix") << "photo"
                                          << "jpg"
                                          << "photo.jpg" << true;
    QTest::newRow("vCard opens its folder") << "card.vcf"
                                            << "vcf"
                                            << "card.vcf.vcf" << false;
    QTest::newRow("a part of a listed suffix") << "run.p"
                                               << "jpg"
                                               << "run.p.p" << false;
    QTest::newRow("program") << "tool.sh"
                             << "jpg"
                             << "tool.sh.sh" << false;
    QTest::newRow("quote and ampersand") << "a\"&b.mov"
                                         << "mp4"
                                         << "a\"&b.mov.mov" << true;
}

void TestBubbleView::openingAttachments()
{
    QFETCH(QString, name);
    QFETCH(QString, defaultSuffix);
    QFETCH(QString, copyName);
    QFETCH(bool, fileOpened);
    const QString source = m_dir.filePath(name);
    testsupport::writeFile(source, "bytes");
    // Builds the same kind of link a bubble carries for an attachment.
    const QUrl url = BubbleViewMgr::attachmentUrl(source, defaultSuffix);
    m_mgr->onLinkClicked(url);
    // Each click launches exactly one path.
    QCOMPARE(m_opened.size(), 1);
    const QString opened = m_opened.first();
    // The file itself for a picture, sound or film; otherwise its folder (named by the link's MD5).
    if (fileOpened)
        QCOMPARE(QFileInfo(opened).fileName(), copyName);
    else
        QCOMPARE(QFileInfo(opened).fileName(), g_md5(url.toString()));
    // When a folder was opened, the copy lies inside it under copyName.
    const QString copy = fileOpened ? opened : QDir(opened).filePath(copyName);
    QCOMPARE(testsupport::readFile(copy), QByteArray("bytes"));
    // In the owner-only folder, never in the shared temporary one.
    QVERIFY(copy.startsWith(g_privateTempDir().absolutePath() + "/"));

    // A missing file is reported with its last three path components, and nothing opens.
    m_opened.clear();
    QFile::remove(source);
    // A plain file URL whose file does not exist; the message keeps only c/d/ and the name.
    m_mgr->onLinkClicked(QUrl::fromLocalFile("/a/b/c/d/" + name));
    QVERIFY(m_opened.isEmpty());
    const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
    QCOMPARE(boxes.size(), 1);
    // The name may hold a quote and an ampersand, so either its escaped or its plain form is
    // accepted.
    QVERIFY2(boxes.first().text.contains("can not find ...c/d/" + name.toHtmlEscaped())
            || boxes.first().text.contains("can not find ...c/d/" + name),
        qPrintable(boxes.first().text));
}

QTEST_MAIN(TestBubbleView)
#include "tst_bubbleview.moc"
