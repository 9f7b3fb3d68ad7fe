/*
 * Runs Qt Test cases against SMSMainForm, the page that lists message conversations and shows
 * their messages, using message databases generated on disk from one JSON description.
 * initTestCase writes a local archive with a photo and a contact card, and later cases build pages
 * over local folders, virtual devices, damaged databases, an empty folder and a generated archive
 * of 5000 messages. Each case builds a page, then checks its two item models, labels, splitters,
 * web view and the message boxes recorded through MessageBoxSeam. Cases share m_dir, m_local,
 * m_root and the translator, so initTestCase must run first, and the large archive is written only
 * once and reused.
 */
#include "common/MsgGenerator.h"
#include "common/TestSupport.h"
#include "common/WindowGrab.h"
#include "device/IOSDevice.h"
#include "messages/HtmlEncode.h"
#include "messages/IOS6MessageDb.h"
#include "messages/SMSMainForm.h"
#include "resources/Resources.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QTranslator>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

namespace {

using testsupport::row;

// Three conversations: Ann (two messages), a group named with markup (three), Carl (one).
QJsonObject description()
{
    QJsonArray messages, joins;
    // Adds one message row and its chat_message_join row, so a message always belongs to exactly
    // one chat; handle 0 with fromMe 1 marks the owner's own messages.
    const auto message = [&](int rowid, int chat, int handle, int date, const QString &text, int fromMe) {
        messages.append(
            row({ { "ROWID", rowid }, { "guid", QStringLiteral("M%1").arg(rowid) }, { "text", text },
                { "handle_id", handle }, { "date", date }, { "is_from_me", fromMe }, { "service", "SMS" } }));
        joins.append(row({ { "chat_id", chat }, { "message_id", rowid } }));
    };
    // Dates fix the order the tests expect: Carl's 599000000 is the oldest, so rowid 6 leads the
    // ascending list, and the group's latest date puts it first among conversations, then Ann,
    // then Carl.
    message(1, 1, 1, 600000000, "Lunch tomorrow?", 0);
    message(2, 1, 0, 600000100, "Yes, noon", 1);
    message(3, 2, 2, 600100000, "Group hello", 0);
    // Script markup as message text, used to check that the web view shows it as text and builds
    // no script element.
    message(4, 2, 3, 600100100, "<script>alert(1)</script>", 0);
    message(5, 2, 0, 600100200, "See you all", 1);
    message(6, 3, 4, 599000000, "Old message from Carl", 0);
    // Messages 7 and 8 carry only U+FFFC as text; message_attachment_join ties 7 to the JPEG and 8
    // to the vCard.
    message(7, 2, 2, 600100300, QString(QChar(0xFFFC)), 0);
    message(8, 2, 3, 600100400, QString(QChar(0xFFFC)), 0);
    return {
        { "handle",
            QJsonArray { row({ { "ROWID", 1 }, { "id", "+15550100001" }, { "service", "SMS" } }),
                row({ { "ROWID", 2 }, { "id", "+15550100002" }, { "service", "SMS" } }),
                row({ { "ROWID", 3 }, { "id", "+15550100003" }, { "service", "SMS" } }),
                row({ { "ROWID", 4 }, { "id", "carl@example.com" }, { "service", "iMessage" } }) } },
        { "chat",
            QJsonArray { row({ { "ROWID", 1 }, { "guid", "SMS;-;+15550100001" },
                             { "chat_identifier", "+15550100001" } }),
                row({ { "ROWID", 2 }, { "guid", "SMS;+;chat1" }, { "chat_identifier", "chat1" },
                    { "style", 43 }, { "display_name", "<img src=http://127.0.0.1:9/x.png>" } }),
                row({ { "ROWID", 3 }, { "guid", "iMessage;-;carl@example.com" },
                    { "chat_identifier", "carl@example.com" } }) } },
        { "chat_handle_join",
            QJsonArray { row({ { "chat_id", 1 }, { "handle_id", 1 } }),
                row({ { "chat_id", 2 }, { "handle_id", 2 } }), row({ { "chat_id", 2 }, { "handle_id", 3 } }),
                row({ { "chat_id", 3 }, { "handle_id", 4 } }) } },
        { "message", messages },
        { "chat_message_join", joins },
        { "attachment",
            QJsonArray { row({ { "ROWID", 1 }, { "guid", "A1" }, { "mime_type", "image/jpeg" },
                             { "filename", "~/Library/SMS/Attachments/aa/01/A1/IMG_0001.JPG" } }),
                row({ { "ROWID", 2 }, { "guid", "A2" }, { "mime_type", "text/x-vCard" },
                    { "filename", "~/Library/SMS/Attachments/bb/02/A2/Ann Example.vcf" } }) } },
        { "message_attachment_join",
            QJsonArray { row({ { "message_id", 7 }, { "attachment_id", 1 } }),
                row({ { "message_id", 8 }, { "attachment_id", 2 } }) } },
    };
}

} // namespace

// Test class whose private slots QTest runs in declaration order; the _data slots feed rows to the
// case of the same name.
class TestSMSMainForm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void localDatabase();
    void searches();
    void sortAndResize();
    void virtualDevice();
    void deviceFolderLayouts_data();
    void deviceFolderLayouts();
    void missingArchive();
    void largeArchiveLoadsBehindProgress();
    void cancelledLoad_data();
    void cancelledLoad();

private:
    // Builds a new page over the shared "Local One" archive; the caller owns the page.
    SMSMainForm *localPage();
    QDir largeArchive();

    // Created with the object and kept for every case; its code is not shown here.
    testsupport::TemporaryHome m_home;
    // Parent folder of every generated archive and virtual device, shared by all cases.
    QTemporaryDir m_dir;
    QTranslator m_english;
    // Folder of the small archive; the space in its name puts a space in every path the page
    // reads.
    QDir m_local;
    // Root tree node handed to every page as its second argument.
    _RootDeviceItemNode m_root { QStringLiteral("Devices") };
};

// Sets up the state every case relies on: resources and the English translation so label texts
// compare, UTC so dates do not shift, and MessageBoxSeam so boxes can be read with takeShown and
// answered with setNextAnswer.
void TestSMSMainForm::initTestCase()
{
    tr_initResources();
    QVERIFY(m_english.load(QStringLiteral(":/en.qm")));
    QCoreApplication::installTranslator(&m_english);
    testsupport::setTimeZone("UTC");
    MessageBoxSeam::enable();
    setEmojiImageBase("http://127.0.0.1:9");
    m_local = QDir(m_dir.filePath("Local One"));
    // The archive is written in the "ios6" layout under the same file-relay path the page looks
    // for.
    QVERIFY(msggen::write(
        m_local.absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db"), "ios6", description()));
    // The group's picture and contact card.
    const QDir attachments(m_local.absoluteFilePath("file-relay/var/mobile/Library/SMS/Attachments"));
    // A 320 by 240 gradient picture with an ellipse, saved at the path of attachment 1 so the page
    // can make its thumbnail.
    QImage photo(320, 240, QImage::Format_RGB32);
    QPainter painter(&photo);
    QLinearGradient sky(0, 0, 0, 240);
    sky.setColorAt(0, QColor(90, 150, 220));
    sky.setColorAt(1, QColor(250, 210, 150));
    painter.fillRect(photo.rect(), sky);
    painter.setBrush(QColor(60, 120, 60));
    painter.drawEllipse(QPoint(160, 300), 220, 120);
    painter.end();
    QVERIFY(attachments.mkpath("aa/01/A1"));
    QVERIFY(photo.save(attachments.filePath("aa/01/A1/IMG_0001.JPG"), "JPEG"));
    // The contact card is written at attachment 2's path, spaces included, with a name, title, two
    // numbers, an e-mail and an address.
    testsupport::writeFile(attachments.filePath("bb/02/A2/Ann Example.vcf"),
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Example\r\nTITLE:Engineer\r\nORG:Example Co\r\n"
        "TEL:+1 555 010 0001\r\nTEL:+1 555 010 0002\r\nEMAIL:ann@example.com\r\n"
        "ADR:;;1 Main Street;Springfield\r\nEND:VCARD\r\n");
}

SMSMainForm *TestSMSMainForm::localPage()
{
    // Static, so the node is built on the first call and every later page shares it.
    static _LocalDbItemNode *node = new _LocalDbItemNode(m_local, _LocalDbStat(), nullptr);
    return new SMSMainForm(node, &m_root);
}

void TestSMSMainForm::localDatabase()
{
    // Without a selection the page shows all 8 messages and the three conversations.
    QScopedPointer<SMSMainForm> page(localPage());
    page->resize(1200, 800);
    page->show();
    QVERIFY(MessageBoxSeam::takeShown().isEmpty());
    // Every message, ascending, under "All Messages"; conversations newest first.
    QCOMPARE(page->smsItemModel().rowCount(), 8);
    QCOMPARE(page->widgets().lbCount->text(), QStringLiteral("Total: 8"));
    QCOMPARE(page->widgets().lbConversation->text(), QStringLiteral("All Messages"));
    QCOMPARE(page->handleItemModel().rowCount(), 3);
    QCOMPARE(page->smsItemModel().messages.first()->rowid, qint64(6));
    QCOMPARE(page->handleItemModel().data(page->handleItemModel().index(2, 0)).toString(),
        QStringLiteral("carl@example.com"));

    // Choosing the group shows its messages; its hostile name is a plain-text label.
    page->widgets().listHandle->setCurrentIndex(page->handleItemModel().index(0, 0));
    QCOMPARE(page->smsItemModel().rowCount(), 5);
    QCOMPARE(page->widgets().lbConversation->textFormat(), Qt::PlainText);
    QCOMPARE(page->widgets().lbConversation->text(), QStringLiteral("<img src=http://127.0.0.1:9/x.png>"));
    QCOMPARE(page->widgets().lbCount->text(), QStringLiteral("Total: 5"));
    // The web view fills in asynchronously, so the check retries until the text appears or the
    // patience timeout ends; the markup must show as plain text.
    QTRY_VERIFY_WITH_TIMEOUT(
        page->widgets().webViewSMS->page()->mainFrame()->documentElement().toPlainText().contains(
            "<script>alert(1)</script>"),
        testsupport::kPatienceMs);
    QWebFrame *frame = page->widgets().webViewSMS->page()->mainFrame();
    QCOMPARE(frame->findAllElements("script").count(), 0);
    // The picture shows its thumbnail, the contact card its card picture, each linking to the file.
    const QWebElementCollection pictures = frame->findAllElements("div.bb1 a img");
    QCOMPARE(pictures.count(), 2);
    QVERIFY(pictures.at(0).attribute("src").endsWith(".thumb"));
    QVERIFY(pictures.at(1).attribute("src").endsWith(".jpg"));
    QCOMPARE(QImage(QUrl(pictures.at(1).attribute("src")).toLocalFile()).size(), QSize(200, 90));

    // Choosing a message scrolls the view to it.
    page->widgets().treeViewSMS->setCurrentIndex(page->smsItemModel().indexOfPos(2));
    QCOMPARE(page->bubbleView().anchor, QStringLiteral("sms_5"));

    // Screenshots are taken only when TR_SCREENSHOT_DIR is set; the wait lets the view settle
    // before the grab.
    const QString shots = qEnvironmentVariable("TR_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        page->widgets().treeViewSMS->setCurrentIndex(page->smsItemModel().indexOfPos(4));
        QTest::qWait(800);
        testsupport::grabWindow(page.data(), QDir(shots).filePath("messages-local.png"));
    }
}

// Checks keyword search over messages and contacts, including the boxes raised for blank,
// unmatched and empty searches.
void TestSMSMainForm::searches()
{
    QScopedPointer<SMSMainForm> page(localPage());
    // Return in the message box runs the search and types nothing.
    page->widgets().txtSMSKeyword->setText("HELLO");
    QTest::keyClick(page->widgets().txtSMSKeyword, Qt::Key_Return);
    QCOMPARE(page->widgets().txtSMSKeyword->text(), QStringLiteral("HELLO"));
    // Only "Group hello" matches, case-insensitively, and in the ascending order 6, 1, 2, 3, 4, 5,
    // 7, 8 it sits at row 3.
    QCOMPARE(page->widgets().treeViewSMS->currentIndex().row(), 3);
    // From the last match the search wraps to the top; the only match stays current.
    QMetaObject::invokeMethod(page.data(), "findNextSMS");
    QCOMPARE(page->widgets().treeViewSMS->currentIndex().row(), 3);
    // A blank keyword is ignored without any box.
    page->widgets().txtSMSKeyword->setText("   ");
    QMetaObject::invokeMethod(page.data(), "findNextSMS");
    QVERIFY(MessageBoxSeam::takeShown().isEmpty());
    page->widgets().txtSMSKeyword->setText("<b>none</b>");
    QMetaObject::invokeMethod(page.data(), "findNextSMS");
    QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
    QCOMPARE(boxes.size(), 1);
    // The keyword appears HTML-escaped in the box text, so its markup is not rendered.
    QVERIFY2(boxes.first().text.contains("Find no Message with keyword &lt;b&gt;none&lt;/b&gt;."),
        qPrintable(boxes.first().text));

    page->widgets().txtHandleKeyword->setText("CARL");
    QTest::keyClick(page->widgets().txtHandleKeyword, Qt::Key_Enter);
    // Carl's conversation is the third row, and choosing it leaves his one message in the list.
    QCOMPARE(page->widgets().listHandle->currentIndex().row(), 2);
    QCOMPARE(page->smsItemModel().rowCount(), 1);
    page->widgets().txtHandleKeyword->setText("nobody");
    QMetaObject::invokeMethod(page.data(), "findNextContact");
    boxes = MessageBoxSeam::takeShown();
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first().text.contains("Find no contact with keyword nobody."));

    // With no messages shown, any search reports that no message can be found.
    page->clearShowSMS();
    page->widgets().txtSMSKeyword->setText("x");
    QMetaObject::invokeMethod(page.data(), "findNextSMS");
    boxes = MessageBoxSeam::takeShown();
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first().text.contains("Can't find any Message."));
}

// Checks the initial splitter proportions and column widths, and that only the date column can be
// the sort column.
void TestSMSMainForm::sortAndResize()
{
    QScopedPointer<SMSMainForm> page(localPage());
    page->resize(1200, 800);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.data()));
    page->resize(1200, 800);
    // 480 and 720, and 240 and 560, less the splitters' handles.
    const auto near = [](const QList<int> &sizes, int first, int second) {
        return sizes.size() == 2 && qAbs(sizes.at(0) - first) <= 2 && qAbs(sizes.at(1) - second) <= 2;
    };
    QVERIFY(near(page->widgets().splitter_2->sizes(), 480, 720));
    QVERIFY(near(page->widgets().splitter->sizes(), 240, 560));
    QHeaderView *header = page->widgets().treeViewSMS->header();
    QCOMPARE(QList<int>({ header->sectionSize(0), header->sectionSize(1), header->sectionSize(2) }),
        QList<int>({ 139, 69, 139 }));

    // The date column sorts; any other column sends the indicator back to the date, ascending.
    header->setSortIndicator(0, Qt::DescendingOrder);
    // Descending by date, message 8 (date 600100400) comes first and the bubble view is on page 1.
    QCOMPARE(page->smsItemModel().messages.first()->rowid, qint64(8));
    QCOMPARE(page->bubbleView().curPage, 1);
    // Sorting by column 2 is refused: the indicator goes back to column 0, ascending, and message
    // 6 leads again.
    header->setSortIndicator(2, Qt::DescendingOrder);
    QCOMPARE(header->sortIndicatorSection(), 0);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(page->smsItemModel().messages.first()->rowid, qint64(6));
}

// A virtual device reads its database from its cache folder; loading it sets no backup time.
void TestSMSMainForm::virtualDevice()
{
    auto device = QSharedPointer<IOSDevice>::create();
    device->udid = "virtual device one";
    device->virtualFolder = m_dir.filePath("virtual");
    device->localeCountry = "us";
    // The database must sit under this cache folder for the page to find it.
    const QDir cache = device->cacheDir();
    QVERIFY(msggen::write(
        cache.absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db"), "ios6", description()));
    _IOSDeviceItemNode node(device, "Virtual", device->udid, nullptr);
    SMSMainForm page(&node, &m_root);
    QVERIFY(MessageBoxSeam::takeShown().isEmpty());
    QCOMPARE(page.smsItemModel().rowCount(), 8);
    QVERIFY(!device->backupTime.isValid());
}

// A device folder's database is read by the reader of its layout; one that fits no layout is
// refused in one box that names the file and what it lacks, with no statement of SQL in it.
void TestSMSMainForm::deviceFolderLayouts_data()
{
    // Each row names the generator layout, SQL run on the file afterwards, and the phrases the
    // refusal box must hold.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("refusal"); // what the one box says; empty for no box
    QTest::newRow("iOS 5 layout") << "ios5" << QString() << QStringList();
    QTest::newRow("cut down to message and handle")
        << "ios6"
        << "drop table chat; drop table chat_handle_join; drop table chat_message_join"
        << QStringList { "sms.db is not a message database that can be read",
               "chat, chat_handle_join and chat_message_join are missing" };
}

void TestSMSMainForm::deviceFolderLayouts()
{
    QFETCH(QString, kind);
    QFETCH(QString, sql);
    QFETCH(QStringList, refusal);
    auto device = QSharedPointer<IOSDevice>::create();
    // Each data row gets its own udid, so its folder and cache do not clash with the other row.
    device->udid = QStringLiteral("folder %1").arg(QTest::currentDataTag());
    device->virtualFolder = m_dir.filePath(device->udid);
    device->localeCountry = "us";
    const QString path = device->cacheDir().absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db");
    // The iOS 5 layout comes from the generator's sample command, the rest from the shared
    // description.
    if (kind == QLatin1String("ios5")) {
        msggen::run({ "sample", path, "ios5" });
        QVERIFY(QFileInfo::exists(path));
    } else
        QVERIFY(msggen::write(path, kind, description()));
    // SQL here removes tables so the file fits no known layout; exec returning 0 means every
    // statement ran.
    if (!sql.isEmpty()) {
        Sqlite3DB db;
        db.openThrow(path, 2);
        QString error;
        QCOMPARE(db.exec(sql, error), 0);
    }
    _IOSDeviceItemNode node(device, "Folder", device->udid, nullptr);
    SMSMainForm page(&node, &m_root);
    const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
    if (refusal.isEmpty()) {
        // A readable layout loads at least one message and raises no box.
        QCOMPARE(boxes.size(), 0);
        QVERIFY(page.smsItemModel().rowCount() > 0);
        return;
    }
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().icon, QMessageBox::Critical);
    for (const QString &words : refusal)
        QVERIFY2(boxes.first().text.contains(words), qPrintable(boxes.first().text));
    // The box must not leak query text or the raw SQLite error.
    QVERIFY2(!boxes.first().text.contains(QLatin1String("select"), Qt::CaseInsensitive)
            && !boxes.first().text.contains(QLatin1String("no such table")),
        qPrintable(boxes.first().text));
    QCOMPARE(page.smsItemModel().rowCount(), 0);
}

// An empty folder loads as an empty archive without any box, and the database file exists
// afterwards.
void TestSMSMainForm::missingArchive()
{
    const QDir empty(m_dir.filePath("Empty"));
    QVERIFY(empty.mkpath("."));
    _LocalDbItemNode node(empty, _LocalDbStat(), nullptr);
    SMSMainForm page(&node, &m_root);
    QVERIFY(MessageBoxSeam::takeShown().isEmpty());
    QCOMPARE(page.smsItemModel().rowCount(), 0);
    QCOMPARE(page.handleItemModel().rowCount(), 0);
    QCOMPARE(page.widgets().lbCount->text(), QStringLiteral("Total: 0"));
    QVERIFY(QFileInfo::exists(empty.absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db")));
}

// A local database of 5000 messages, written on first use.
QDir TestSMSMainForm::largeArchive()
{
    // The file lives under m_dir, so it survives between cases and the generator runs only on the
    // first call.
    const QDir local(m_dir.filePath("Large"));
    const QString db = local.absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db");
    if (!QFileInfo::exists(db))
        msggen::run({ "large", db, "ios11", "--count", "5000" });
    return local;
}

// A read that outlasts the page's wait goes on behind the progress form while the window keeps
// handling events, and gives the page the read on the GUI thread gave.
void TestSMSMainForm::largeArchiveLoadsBehindProgress()
{
    const QDir local = largeArchive();
    QVERIFY(QFileInfo::exists(local.absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db")));

    // Reads the same file directly and sorts it ascending to get the row order the page must show.
    MsgData expected;
    {
        IOS6MessageDb reader(local, _CountryInfo(), false);
        reader.chats(expected);
        reader.messages(expected, 0);
    }
    QList<_MsgMessage *> order = expected.messages();
    msgMergeSort(order, compareMsgMessageAsc);
    QList<qint64> expectedRows;
    for (const _MsgMessage *message : qAsConst(order))
        expectedRows << message->rowid;

    // A zero-interval timer only fires while an event loop runs, so ticks counted during the
    // constructor prove events were handled during the load.
    int ticks = 0;
    bool formShown = false;
    QTimer watcher;
    watcher.setInterval(0);
    connect(&watcher, &QTimer::timeout, [&] {
        ++ticks;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (qobject_cast<ProgressForm *>(top) && top->isVisible())
                formShown = true;
        }
    });
    watcher.start();
    const int quiet = SMSMainForm::quietLoadMs;
    // With no quiet wait the progress form appears at once; the old value is restored right after
    // the page is built.
    SMSMainForm::quietLoadMs = 0;
    _LocalDbItemNode node(local, _LocalDbStat(), nullptr);
    QScopedPointer<SMSMainForm> page(new SMSMainForm(&node, &m_root));
    SMSMainForm::quietLoadMs = quiet;
    // Taken before stop so later events do not add to the count.
    const int ticksWhileLoading = ticks;
    watcher.stop();

    QVERIFY(ticksWhileLoading > 0);
    QVERIFY(formShown);
    QVERIFY(MessageBoxSeam::takeShown().isEmpty());
    QList<qint64> shownRows;
    for (const _MsgMessage *message : qAsConst(page->smsItemModel().messages))
        shownRows << message->rowid;
    QCOMPARE(shownRows.size(), 5000);
    // The page must show the same rowids in the same order as the direct read.
    QCOMPARE(shownRows, expectedRows);
    QCOMPARE(page->handleItemModel().rowCount(), expected.chatMergeList().size());
    QCOMPARE(page->widgets().lbCount->text(), QStringLiteral("Total: 5000"));
}

void TestSMSMainForm::cancelledLoad_data()
{
    // Each row sets whether the confirmation is answered after the worker finished, and whether
    // the answer is Yes.
    QTest::addColumn<bool>("afterRead"); // the question is answered once the read has ended
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes while reading") << false << true;
    QTest::newRow("Yes after the read ended") << true << true;
    QTest::newRow("No after the read ended") << true << false;
}

// A cancel the user confirms leaves the page empty, also when the read ended while the question
// was open; a cancel answered No shows every message.
void TestSMSMainForm::cancelledLoad()
{
    QFETCH(bool, afterRead);
    QFETCH(bool, yes);
    const QDir local = largeArchive();

    // The first visible progress form, whose Cancel button the watcher presses only once.
    ProgressForm *shown = nullptr;
    QTimer watcher;
    watcher.setInterval(0);
    connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *form = qobject_cast<ProgressForm *>(top);
            if (form && form->isVisible() && !shown) {
                shown = form;
                emit form->findChild<QPushButton *>(QStringLiteral("btnCancel"))->pressed();
            }
        }
    });
    bool readEnded = false;
    // Answers the cancel question; with afterRead it first pumps events for up to 30 seconds until
    // the worker's result hides the form.
    MessageBoxSeam::setNextAnswer([&](const MessageBoxSeam::Box &) {
        if (afterRead) {
            // The worker's result closes the form while the question is still open.
            QElapsedTimer timer;
            timer.start();
            while (shown->isVisible() && timer.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // True only if the form closed before the answer was given.
            readEnded = !shown->isVisible();
        }
        return int(yes ? QMessageBox::Yes : QMessageBox::No);
    });
    watcher.start();
    const int quiet = SMSMainForm::quietLoadMs;
    SMSMainForm::quietLoadMs = 0;
    _LocalDbItemNode node(local, _LocalDbStat(), nullptr);
    QScopedPointer<SMSMainForm> page(new SMSMainForm(&node, &m_root));
    SMSMainForm::quietLoadMs = quiet;
    watcher.stop();

    // The form must have appeared, and exactly one Question box must have been raised.
    QVERIFY(shown);
    QCOMPARE(readEnded, afterRead);
    const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().icon, QMessageBox::Question);
    // Yes leaves 0 messages and no conversations; No keeps all 5000 messages.
    const int expected = yes ? 0 : 5000;
    QCOMPARE(page->smsItemModel().rowCount(), expected);
    QCOMPARE(page->handleItemModel().rowCount() > 0, !yes);
    QCOMPARE(page->widgets().lbCount->text(), QStringLiteral("Total: %1").arg(expected));
}

QTEST_MAIN(TestSMSMainForm)
#include "tst_smsmainform.moc"
