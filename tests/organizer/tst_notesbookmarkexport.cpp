/*
 * Runs ExportNotesThread and ExportBookmarkThread through runBehindForm and checks what they write
 * and report: file names, progress texts and percentages, the closing message box, and the written
 * HTML as judge reads it back. CancelOnStatus is installed as a translator and flips the form to
 * cancelled when the worker asks for its status text, so cancelling happens at a known point
 * inside the worker. run connects the form, the progress log, the cancel hook and the message box
 * seam for one export, then hands back the result, the log and the boxes. freshFolder gives each
 * export its own numbered folder under one temporary directory.
 */
#include "ExportTestSupport.h"
#include "organizer/ExportBookmarkThread.h"
#include "organizer/ExportNotesThread.h"
#include "organizer/NotesHtml.h"
#include "resources/Resources.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTranslator>
#include <QtTest>

using namespace exporttest;

namespace {

// Cancels from inside the worker when it asks for its status text the n-th time.
class CancelOnStatus : public QTranslator {
public:
    // Set only while run executes; while it is null, translate never touches a form.
    ProgressForm *form = nullptr;
    // The request count at which to cancel. 0 never matches, because seen is incremented before
    // the comparison and starts at 0, so run's default leaves exports alone.
    int at = 0;
    // mutable because translate is const. It counts only the two status source texts.
    mutable int seen = 0;
    bool isEmpty() const override { return false; }
    QString translate(const char *, const char *source, const char *, int) const override
    {
        if (form
            && (qstrcmp(source, "IDS_EXPORTING_NOTES") == 0
                || qstrcmp(source, "IDS_EXPORTING_BOOKMARKS") == 0)
            && ++seen == at) {
            // canceled is set directly so the worker sees it at once. The cancel slot is queued,
            // so it runs later in the form's own thread.
            form->canceled = true;
            QMetaObject::invokeMethod(form, "cancel", Qt::QueuedConnection);
        }
        // A null string means no translation here, so Qt goes on to m_translator. That translator
        // was installed earlier and is therefore asked after this one, so the status text still
        // comes out in English.
        return QString();
    }
};

// The device id is always dev. srcId and summary are what make up the file names checked below.
_Notes makeNote(const QString &srcId, const QString &title, const QString &summary, const QString &content)
{
    _Notes note(QStringLiteral("dev"), srcId);
    note.title = title;
    note.summary = summary;
    note.content = content;
    return note;
}

// Adds the new node to its parent's children, so the caller gets a complete tree. Top-level nodes
// have a null parent and must be deleted by the caller.
_Bookmark *add(_Bookmark *parent, bool folder, const QString &title, const QString &url, int order)
{
    auto *node = new _Bookmark(parent, folder, title, url, order, QString(), 0);
    if (parent)
        parent->children << node;
    return node;
}

// The tree as the judge prints it, children in display order.
QJsonArray expectedTree(QList<_Bookmark *> nodes)
{
    // nodes is taken by value, so sorting with compareBookmarkLess leaves the records' own
    // children lists in their order. stable_sort keeps equal nodes in the order given.
    std::stable_sort(nodes.begin(), nodes.end(), compareBookmarkLess);
    QJsonArray items;
    for (const _Bookmark *node : nodes) {
        // Folders become objects with folder and children keys, and bookmarks become objects with
        // title and url, matching what judge reports.
        if (node->isFolder)
            items.append(
                QJsonObject { { "folder", node->title }, { "children", expectedTree(node->children) } });
        else
            items.append(QJsonObject { { "title", node->title }, { "url", node->url } });
    }
    return items;
}

} // namespace

class TestNotesBookmarkExport : public QObject {
    Q_OBJECT

    QTranslator m_translator;
    // Installed after m_translator, so Qt asks it first.
    CancelOnStatus m_cancel;
    QTemporaryDir m_dir;
    // Numbers the subfolders so that no two exports share one; mkpath creates each folder at once.
    int m_serial = 0;
    QString freshFolder()
    {
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return folder;
    }

    template <typename Worker, typename List>
    int run(const List &list, const QString &path, std::unique_ptr<ProgressLog> *log = nullptr,
        QList<MessageBoxSeam::Box> *boxes = nullptr, int cancelAt = 0)
    {
        // Each run builds its own form and log. The log is moved out only when the caller asks for
        // it.
        ProgressForm form(QStringLiteral("Export"));
        auto progress = std::make_unique<ProgressLog>(form);
        // The hook points at this form only while the worker runs, and it is reset before form
        // goes out of scope at the return.
        m_cancel.form = &form;
        m_cancel.at = cancelAt;
        m_cancel.seen = 0;
        // The first box that asks the user is answered Yes.
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        Worker worker(list, path, &form);
        const int result = runBehindForm(form, worker);
        m_cancel.form = nullptr;
        // The boxes are taken before the seam is cleared, so each run reports only its own.
        const auto shown = MessageBoxSeam::takeShown();
        MessageBoxSeam::clear();
        if (boxes)
            *boxes = shown;
        if (log)
            *log = std::move(progress);
        // 1 for a finished export and 0 for a cancelled or failed one, as the tests expect.
        return result;
    }

private slots:
    void initTestCase()
    {
        tr_initResources();
        // The English catalog from the resources lets status texts and box texts be compared as
        // English strings.
        QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_translator);
        QCoreApplication::installTranslator(&m_cancel);
        // Boxes are recorded instead of shown, so the tests need no user.
        MessageBoxSeam::enable();
    }

    // Drops boxes and answers left over from an earlier test.
    void init() { MessageBoxSeam::clear(); }

    // Each name is srcId, a dash, the summary cut to 20 characters, and .html.
    void noteFileNames_data()
    {
        QTest::addColumn<QString>("srcId");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("name");

        QTest::newRow("plain") << QString("12") << QString("Shopping") << QString("12-Shopping.html");
        QTest::newRow("empty srcId and summary") << QString() << QString() << QString("-.html");
        QTest::newRow("25 characters cut to 20")
            << QString("n") << QString("abcdefghijklmnopqrstuvwxy") << QString("n-abcdefghijklmnopqrst.html");
        QTest::newRow("forbidden characters go before the cut")
            << QString("n") << QString("a/b\\c:d*e?f\"g<h>i|j\nk\rl\tmnopqrstuvwxyz")
            << QString("n-abcdefghijklmnopqrst.html");
        // Slashes are dropped, so ModernNote/../../x becomes ModernNote....x and the name has no
        // separator left to leave the folder. Dots on their own are kept.
        QTest::newRow("identifier cannot climb")
            << QString("ModernNote/../../x") << QString("..") << QString("ModernNote....x-...html");
        QTest::newRow("dot dot") << QString("..") << QString("..") << QString("..-...html");
        // 19 digits plus one emoji, which is a surrogate pair, make 21 UTF-16 units. Cutting at 20
        // would keep half of the pair, so the whole emoji is dropped and the 19 digits remain.
        QTest::newRow("no half character") << QString("e") << QString("1234567890123456789\U0001F600")
                                           << QString("e-1234567890123456789.html");
    }

    void noteFileNames()
    {
        QFETCH(QString, srcId);
        QFETCH(QString, summary);
        QFETCH(QString, name);
        QCOMPARE(noteshtml::fileName(makeNote(srcId, QString(), summary, QString())), name);
    }

    // Written into the folder and read by html5lib: the record's title and text, nothing hostile.
    void notesReadBack()
    {
        // A file named a-same.html is put in the folder first, so both notes that map to that name
        // get numbered names and the existing file keeps its content.
        const QString folder = freshFolder() + QStringLiteral("/made/here");
        testsupport::writeFile(folder + QStringLiteral("/a-same.html"), "already there");
        // The first two notes map to a-same.html. The third carries scripts, event attributes,
        // remote images and styles, frames and objects in both its title and its content.
        QList<_Notes> notes {
            makeNote("a", "Groceries & <stuff>", "same",
                "<div>Milk &amp; <b>bread</b></div><div><br></div><ul><li>eggs</li></ul>"),
            makeNote(
                "a", "Second", "same", "<p>Other</p><a href=\"https://example.org/x?a=1&amp;b=2\">link</a>"),
            makeNote("h", "</title><script>alert(1)</script>", "hostile",
                "<div onclick=\"x()\" style=\"color:red\">Hi<script>evil()</script><style>body{}</style>"
                "<img src=\"http://tracker/p.gif\"><a href=\"javascript:alert(1)\">js</a>"
                "<a href=\" jav&#x61;script:alert(2)\">js2</a><iframe src=\"http://x/\">frame text</iframe>"
                "<object data=\"x\">fallback</object><span style=\"background:url(http://x/y)\">bg</span>"
                "<svg onload=\"x()\"><a href=\"http://in.svg/\">s</a></svg>"
                "<font color=\"red\" face=\"Arial\" onmouseover=\"x()\">font</font><!-- <script>c()</script> "
                "-->"
                "<body onload=\"x()\">b</body></div><div>unclosed <b>bold"),
        };
        std::unique_ptr<ProgressLog> log;
        QList<MessageBoxSeam::Box> boxes;
        QCOMPARE(run<ExportNotesThread>(notes, folder, &log, &boxes), 1);
        // The percentages are i*100/3 rounded down: 33, 66, 100.
        QCOMPARE(log->details(), QStringList({ "Notes:1 / 3", "Notes:2 / 3", "Notes:3 / 3" }));
        QCOMPARE(log->percents(), QList<int>({ 33, 66, 100 }));
        QCOMPARE(log->shown[0].status, QStringLiteral("Extracting Notes now. Please wait..."));
        QCOMPARE(boxes.value(0).text, QStringLiteral("Successfully extracted 3 Notes."));

        QDir dir(folder);
        // In name order a-same(1) and a-same(2) come before a-same.html, because ( sorts before
        // the dot.
        QCOMPARE(dir.entryList(QDir::Files, QDir::Name),
            QStringList({ "a-same(1).html", "a-same(2).html", "a-same.html", "h-hostile.html" }));
        QCOMPARE(testsupport::readFile(dir.filePath("a-same.html")), QByteArray("already there"));

        QJsonObject first = judge("note", dir.filePath("a-same(1).html")).object();
        QCOMPARE(first.value("title").toString(), notes[0].title);
        // The expected text is what the content reads as once the markup is gone, with the entity
        // decoded to &.
        QCOMPARE(first.value("text").toString(), QStringLiteral("\nMilk & breadeggs"));
        const QJsonObject second = judge("note", dir.filePath("a-same(2).html")).object();
        // The &amp; in the link is decoded back to & in the address judge reports.
        QCOMPARE(second.value("links").toArray(), QJsonArray({ "https://example.org/x?a=1&b=2" }));
        QCOMPARE(second.value("text").toString(), QStringLiteral("\nOtherlink"));

        const QJsonObject hostile = judge("note", dir.filePath("h-hostile.html")).object();
        QCOMPARE(hostile.value("title").toString(), notes[2].title);
        // The head holds two meta elements and the title and nothing else, so the title's markup
        // did not end the title or add elements.
        QCOMPARE(hostile.value("head_children").toArray(), QJsonArray({ "meta", "meta", "title" }));
        const QJsonObject found = hostile.value("found").toObject();
        // In what judge found in the written file, every count must be zero and every list empty.
        QCOMPARE(found.value("scripts").toInt(), 0);
        QCOMPARE(found.value("images").toInt(), 0);
        QCOMPARE(found.value("frames").toInt(), 0);
        QCOMPARE(found.value("objects").toInt(), 0);
        QCOMPARE(found.value("event_attributes").toArray(), QJsonArray());
        QCOMPARE(found.value("unsafe_links").toArray(), QJsonArray());
        QCOMPARE(found.value("remote_styles").toArray(), QJsonArray());
        QCOMPARE(hostile.value("text").toString(), QStringLiteral("\nHijsjs2bgfontbunclosed bold"));
        const QString policy = hostile.value("policy").toArray().at(0).toString();
        // The document carries a policy that starts from default-src 'none'.
        QVERIFY(policy.contains(QLatin1String("default-src 'none'")));
        QCOMPARE(
            testsupport::readFile(dir.filePath("h-hostile.html")).count("alert"), 1); // the escaped title
    }

    void notesCancelAndFailure()
    {
        QList<_Notes> three;
        for (int i = 0; i < 3; ++i)
            three << makeNote(
                QString::number(i), QStringLiteral("T%1").arg(i), QStringLiteral("s"), QStringLiteral("c"));
        const QString folder = freshFolder();
        QList<MessageBoxSeam::Box> boxes;
        // Cancelling at the first status request still leaves the first note written, and the
        // export reports 0.
        QCOMPARE(run<ExportNotesThread>(three, folder, nullptr, &boxes, 1), 0);
        QCOMPARE(boxes.size(), 1); // the question only
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({ "0-s.html" }));

        // A folder that cannot be made: the error, no success.
        const QString blocked = freshFolder() + QStringLiteral("/file");
        testsupport::writeFile(blocked, "x");
        // blocked is a file, so blocked/sub cannot be created.
        QCOMPARE(run<ExportNotesThread>(three, blocked + QStringLiteral("/sub"), nullptr, &boxes), 0);
        QCOMPARE(boxes.size(), 1);
        // One critical box, with no success box after it.
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);

        // The disk fills up in the second note: the first stays, no short second one, no success.
        QList<_Notes> big;
        for (int i = 0; i < 3; ++i)
            big << makeNote(QString::number(i), QStringLiteral("T"), QStringLiteral("s"),
                QString(3000, QLatin1Char('x')));
        const QString full = freshFolder();
        {
            // Notes 0 and 2 hold 3000 characters each and fit under 3500 bytes. Note 1 is raised
            // to 6000 characters and does not, so writing stops there and no file for note 2
            // appears. The limit covers only this block.
            FileSizeLimit limit(3500);
            big[1].content = QString(6000, QLatin1Char('y'));
            QCOMPARE(run<ExportNotesThread>(big, full, nullptr, &boxes), 0);
        }
        // value(0) gives an empty box when none was shown, so the comparison fails instead of
        // reading past the end of the list.
        QCOMPARE(boxes.value(0).icon, QMessageBox::Critical);
        QCOMPARE(QDir(full).entryList(QDir::Files), QStringList({ "0-s.html" }));

        const QString empty = freshFolder() + QStringLiteral("/none");
        // No notes is still a success, with 0 in the text, and the folder is created.
        QCOMPARE(run<ExportNotesThread>(QList<_Notes>(), empty, nullptr, &boxes), 1);
        QCOMPARE(boxes.value(0).text, QStringLiteral("Successfully extracted 0 Notes."));
        QVERIFY(QDir(empty).exists());
    }

    void bookmarksReadBack()
    {
        // Bar holds zeta and a quoted title at the same order 2, the Sub folder at 0 with one
        // bookmark in it, and an empty folder at 9. One loose bookmark sits at the top. Titles and
        // addresses carry &, <, > and quotes.
        _Bookmark *bar = add(nullptr, true, "Bar & <Co>", QString(), 1);
        add(bar, false, "zeta", "http://z.example/", 2);
        add(bar, false, "B \"quoted\"", "http://b.example/?q=\"x\"&y=<1>", 2);
        _Bookmark *sub = add(bar, true, "Sub", QString(), 0);
        // The %2 and %1 sequences must reach the file unchanged, which is checked on the raw bytes
        // at the end.
        add(sub, false, "%2 percent", "http://e.example/a%2Fb%1", 0);
        add(bar, true, "Empty", QString(), 9);
        _Bookmark *loose = add(nullptr, false, "<b>x</b>", "https://loose/", 0);
        const QList<_Bookmark *> top { bar, loose };
        // Notes the children's titles so the check after the export can tell whether the records
        // were reordered.
        const QStringList orderBefore { bar->children[0]->title, bar->children[1]->title,
            bar->children[2]->title };

        const QString path = freshFolder() + QStringLiteral("/bookmarks.html");
        std::unique_ptr<ProgressLog> log;
        QList<MessageBoxSeam::Box> boxes;
        QCOMPARE(run<ExportBookmarkThread>(top, path, &log, &boxes), 1);
        // Folders are not counted. The four bookmarks are zeta, the quoted title, %2 percent and
        // <b>x</b>, which gives steps of 25 percent.
        QCOMPARE(log->details(), QStringList({ "1 / 4", "2 / 4", "3 / 4", "4 / 4" }));
        QCOMPARE(log->percents(), QList<int>({ 25, 50, 75, 100 }));
        QCOMPARE(log->shown[0].status, QStringLiteral("Extracting Bookmarks now. Please wait..."));
        QCOMPARE(boxes.value(0).text, QStringLiteral("Successfully extracted 4 Bookmarks."));
        QCOMPARE(QStringList({ bar->children[0]->title, bar->children[1]->title, bar->children[2]->title }),
            orderBefore);

        const QJsonObject found = judge("bookmarks", path).object();
        QCOMPARE(found.value("title").toString(), QStringLiteral("Bookmarks"));
        // The tree judge reads must equal the records sorted with compareBookmarkLess, with each
        // folder nesting its children.
        QCOMPARE(found.value("tree").toArray(), expectedTree(top));
        QVERIFY(testsupport::readFile(path).contains("a%2Fb%1"));
        qDeleteAll(top);
    }

    void bookmarksEdges()
    {
        QList<MessageBoxSeam::Box> boxes;
        std::unique_ptr<ProgressLog> log;
        const QString emptyPath = freshFolder() + QStringLiteral("/e.html");
        QCOMPARE(run<ExportBookmarkThread>(QList<_Bookmark *>(), emptyPath, &log, &boxes), 1);
        // With no bookmarks the file is only the header, the title and an empty list.
        QCOMPARE(testsupport::readFile(emptyPath),
            QByteArray("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                       "<TITLE>Bookmarks</TITLE>\n<DL>\n</DL>\n"));
        QCOMPARE(boxes.value(0).text, QStringLiteral("Successfully extracted 0 Bookmarks."));

        _Bookmark *e1 = add(nullptr, true, "E1", QString(), 0);
        _Bookmark *e2 = add(nullptr, true, "E2", QString(), 1);
        const QString folders = freshFolder() + QStringLiteral("/f.html");
        // Two empty folders leave nothing to count, so no progress is shown. Each folder is
        // written as a heading followed by an empty list.
        QCOMPARE(run<ExportBookmarkThread>(QList<_Bookmark *>({ e1, e2 }), folders, &log, &boxes), 1);
        QVERIFY(log->shown.isEmpty());
        QVERIFY(testsupport::readFile(folders).contains("<DT><H3>E1</H3>\n<DL>\n</DL>\n</DT>\n"));

        // A cancel during the export: the earlier file stays as it was, nothing new appears.
        QList<_Bookmark *> many;
        for (int i = 0; i < 3; ++i)
            many << add(
                nullptr, false, QStringLiteral("b%1").arg(i), QStringLiteral("http://b/%1").arg(i), i);
        // Cancelled at the first status request, over the file written above.
        QCOMPARE(run<ExportBookmarkThread>(many, folders, nullptr, &boxes, 1), 0);
        QCOMPARE(boxes.size(), 1);
        QVERIFY(testsupport::readFile(folders).contains("E1"));
        // Only f.html is left in the folder, so the cancelled run leaves no partial file and no
        // other file beside it.
        QCOMPARE(QDir(QFileInfo(folders).path()).entryList(QDir::Files), QStringList({ "f.html" }));

        // An unwritable place: the error and nothing else.
        QCOMPARE(run<ExportBookmarkThread>(many, folders + QStringLiteral("/x.html"), nullptr, &boxes), 0);
        // f.html is a file, so a path under it cannot be created and the export ends with a
        // critical box.
        QCOMPARE(boxes.value(0).icon, QMessageBox::Critical);

        // A disk that fills up: the error, the earlier file as it was.
        QList<_Bookmark *> large;
        // 100 bookmarks with 100-character titles make far more than 4096 bytes, so the write
        // fails partway through.
        for (int i = 0; i < 100; ++i)
            large << add(
                nullptr, false, QString(100, QLatin1Char('t')), QStringLiteral("http://l/%1").arg(i), i);
        // Kept so the file can be compared byte for byte after the failed export.
        const QByteArray before = testsupport::readFile(folders);
        {
            FileSizeLimit limit(4096);
            QCOMPARE(run<ExportBookmarkThread>(large, folders, nullptr, &boxes), 0);
        }
        QCOMPARE(boxes.value(0).icon, QMessageBox::Critical);
        QCOMPARE(testsupport::readFile(folders), before);
        QCOMPARE(QDir(QFileInfo(folders).path()).entryList(QDir::Files), QStringList({ "f.html" }));
        // Every record in these lists is top-level, so each one is deleted on its own.
        qDeleteAll(many);
        qDeleteAll(large);
        delete e1;
        delete e2;
    }
};

QTEST_MAIN(TestNotesBookmarkExport)
#include "tst_notesbookmarkexport.moc"
