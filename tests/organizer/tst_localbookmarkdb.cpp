/*
 * Tests LocalBookmarkDb against real SQLite files, with a fresh file for each test from freshPath.
 * Trees of _Bookmark nodes are built with add and saved through saveBookmarks. Each result is
 * checked three ways: the list of nodes the save reports as newly written, the tree read back by
 * bookmarks() and flattened by stored, and raw queries run on the file through sqliteShell. The
 * cases cover merging with rows already stored, matching rules for folders and addresses, read
 * order, deleting a subtree, transactions opened by beginEdit and ended by endEdit, refusals
 * raised inside SQLite, and counting on missing or unreadable files.
 */
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "organizer/LocalBookmarkDb.h"
#include "resources/Resources.h"

#include <QtTest>
#include <algorithm>
#include <sqlite3.h>

namespace {

using testsupport::sqliteShell;

// Builds a node whose source id is "src-" plus its title, so raw rows can be traced back to the
// node that wrote them. With a parent, the node is also appended to that parent's children, so
// saving the parent reaches it.
_Bookmark *add(
    _Bookmark *parent, bool folder, const QString &title, const QString &url = QString(), int order = 0)
{
    auto *node = new _Bookmark(parent, folder, title, url, order, QStringLiteral("src-") + title, 0);
    if (parent)
        parent->children.append(node);
    return node;
}

QStringList titles(const QList<_Bookmark *> &nodes)
{
    QStringList list;
    for (const _Bookmark *node : nodes)
        list << node->title;
    return list;
}

// The stored tree as indented lines, siblings in display order.
void dump(QList<_Bookmark *> nodes, int depth, QStringList &out)
{
    // Sorts a copy with compareBookmarkLess. In the expected lists below, this ranks siblings by
    // order and equal orders by title, case-sensitively: Sub @0 comes first, then B, a, b at @2.
    std::stable_sort(nodes.begin(), nodes.end(), compareBookmarkLess);
    for (const _Bookmark *node : nodes) {
        // Folders end in a slash and bookmarks show their address; every line ends with the stored
        // order.
        out << QString(depth * 2, QLatin1Char(' ')) + node->title
                + (node->isFolder ? QStringLiteral("/") : QString(QLatin1Char(' ') + node->url))
                + QStringLiteral(" @%1").arg(node->order);
        dump(node->children, depth + 1, out);
    }
}

QStringList stored(LocalBookmarkDb &db)
{
    const QList<_Bookmark *> top = db.bookmarks();
    QStringList out;
    dump(top, 0, out);
    // bookmarks() hands back new nodes that the caller deletes, as every test here does with
    // qDeleteAll.
    qDeleteAll(top);
    return out;
}

} // namespace

class TestLocalBookmarkDb : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;
    QString freshPath()
    {
        // Each call makes a new numbered folder under the temporary directory, so every test and
        // data row starts from a file that does not exist yet.
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return folder + QStringLiteral("/bookmarks.db");
    }

private slots:
    void initTestCase() { tr_initResources(); }

    void mergeAncestorsTopDown()
    {
        const QString path = freshPath();
        LocalBookmarkDb db(path);
        _Bookmark *bar = add(nullptr, true, QStringLiteral("Bar"));
        _Bookmark *news = add(bar, true, QStringLiteral("News"), QString(), 1);
        _Bookmark *local = add(news, true, QStringLiteral("Local"), QString(), 2);
        _Bookmark *paper
            = add(local, false, QStringLiteral("Paper"), QStringLiteral("http://paper.example/"), 3);
        _Bookmark *radio
            = add(local, false, QStringLiteral("Radio"), QStringLiteral("http://radio.example/"), 4);

        QList<_Bookmark *> added;
        // Saving a leaf first writes its missing ancestors top-down, so the reported list runs
        // Bar, News, Local, Paper.
        db.saveBookmarks(paper, added);
        QCOMPARE(added, QList<_Bookmark *>({ bar, news, local, paper }));
        added.clear();
        // Radio's ancestors already match stored rows, so only Radio is new.
        db.saveBookmarks(radio, added);
        QCOMPARE(added, QList<_Bookmark *>({ radio }));
        added.clear();
        // Saving from the root now finds every node of the subtree stored and reports nothing.
        db.saveBookmarks(bar, added);
        QVERIFY(added.isEmpty());
        // Counts bookmarks only: Paper and Radio, not the three folders.
        QCOMPARE(db.total(), qint64(2));
        db.close();

        QCOMPARE(sqliteShell(path, "PRAGMA integrity_check"), QStringLiteral("ok"));
        // Columns run id, parent id (NULL at the top), folder flag, title, address, order and
        // source id; the ids follow the write order above.
        QCOMPARE(sqliteShell(path, "select * from bookmarks order by id"),
            QStringLiteral("1|NULL|1|Bar|NULL|0|src-Bar\n"
                           "2|1|1|News|NULL|1|src-News\n"
                           "3|2|1|Local|NULL|2|src-Local\n"
                           "4|3|0|Paper|http://paper.example/|3|src-Paper\n"
                           "5|3|0|Radio|http://radio.example/|4|src-Radio"));
        delete bar;
    }

    void matching_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("tree");

        // A folder matches only on its exact title, so lowercase docs is stored beside Docs.
        QTest::newRow("folder title case counts")
            << true << QString("docs") << QString() << 0
            << QStringList({ "Top/ @0", "  Docs/ @0", "  docs/ @0", "  Site http://Example.org/A @5" });
        // A bookmark matches on its address case-insensitively, whatever its title. The stored
        // title and source id stay, and only the order moves from 5 to 1.
        QTest::newRow("address case ignored, title and source stay, order updated")
            << false << QString("Other") << QString("HTTP://EXAMPLE.ORG/A") << 1
            << QStringList({ "Top/ @0", "  Docs/ @0", "  Site http://Example.org/A @1" });
        // The path differs, so a second Site row is written.
        QTest::newRow("address path differs")
            << false << QString("Site") << QString("http://Example.org/B") << 5
            << QStringList({ "Top/ @0", "  Docs/ @0", "  Site http://Example.org/A @5",
                   "  Site http://Example.org/B @5" });
    }

    void matching()
    {
        QFETCH(bool, folder);
        QFETCH(QString, title);
        QFETCH(QString, url);
        QFETCH(int, order);
        QFETCH(QStringList, tree);
        const QString path = freshPath();
        LocalBookmarkDb db(path);
        _Bookmark *top = add(nullptr, true, QStringLiteral("Top"));
        add(top, true, QStringLiteral("Docs"));
        add(top, false, QStringLiteral("Site"), QStringLiteral("http://Example.org/A"), 5);
        QList<_Bookmark *> added;
        db.saveBookmarks(top, added);
        QCOMPARE(added.size(), 3);

        // The new Top matches the stored Top, so only its single child is merged against the
        // stored children.
        _Bookmark *again = add(nullptr, true, QStringLiteral("Top"));
        add(again, folder, title, url, order);
        added.clear();
        db.saveBookmarks(again, added);
        QCOMPARE(stored(db), tree);
        // In every row, the first Site row keeps the source id it was written with.
        QCOMPARE(sqliteShell(path, "select src_id from bookmarks where url='http://Example.org/A'"),
            QStringLiteral("src-Site"));
        delete top;
        delete again;
    }

    void topLevelAndReadOrder()
    {
        LocalBookmarkDb db(freshPath());
        _Bookmark *loose = add(nullptr, false, QStringLiteral("Loose"), QStringLiteral("http://loose/"), 7);
        _Bookmark *menu = add(nullptr, true, QStringLiteral("Menu"), QString(), 1);
        add(menu, true, QStringLiteral("Sub"), QString(), 0);
        add(menu, false, QStringLiteral("b"), QStringLiteral("http://b/"), 2);
        add(menu, false, QStringLiteral("a"), QStringLiteral("http://a/"), 2);
        add(menu, false, QStringLiteral("B"), QStringLiteral("http://B2/"), 2);
        QList<_Bookmark *> added;
        db.saveBookmarks(loose, added);
        db.saveBookmarks(menu, added);
        added.clear();
        db.saveBookmarks(loose, added); // found again at the top through "is null"
        QVERIFY(added.isEmpty());

        const QList<_Bookmark *> top = db.bookmarks();
        // Bookmarks before folders under one parent, each by order, then by id.
        QCOMPARE(titles(top), QStringList({ "Loose", "Menu" }));
        // All three bookmarks have order 2, so they come in write order b, a, B; the folder Sub
        // follows them despite its order 0.
        QCOMPARE(titles(top[1]->children), QStringList({ "b", "a", "B", "Sub" }));
        // Loaded children point back to the loaded parent, not to the node that was saved.
        QCOMPARE(top[1]->children[0]->parent, top[1]);
        QVERIFY(top[1]->children[3]->url.isEmpty());
        qDeleteAll(top);
        // Sorted through compareBookmarkLess, the same rows come out by order: Menu @1 before
        // Loose @7, and Sub @0 first among Menu's children.
        QCOMPARE(stored(db),
            QStringList({ "Menu/ @1", "  Sub/ @0", "  B http://B2/ @2", "  a http://a/ @2",
                "  b http://b/ @2", "Loose http://loose/ @7" }));
        delete loose;
        delete menu;
    }

    void deleteSubtree()
    {
        LocalBookmarkDb db(freshPath());
        _Bookmark *top = add(nullptr, true, QStringLiteral("Top"));
        _Bookmark *keep = add(top, false, QStringLiteral("keep"), QStringLiteral("http://keep/"));
        _Bookmark *gone = add(top, true, QStringLiteral("Gone"), QString(), 1);
        // Gone holds a folder containing x plus a bookmark y, so deleting Gone must reach two
        // levels down.
        add(add(gone, true, QStringLiteral("Deeper")), false, QStringLiteral("x"),
            QStringLiteral("http://x/"));
        add(gone, false, QStringLiteral("y"), QStringLiteral("http://y/"));
        Q_UNUSED(keep);
        QList<_Bookmark *> added;
        db.saveBookmarks(top, added);
        // The three bookmarks are keep, x and y.
        QCOMPARE(db.total(), qint64(3));

        const QList<_Bookmark *> loaded = db.bookmarks();
        db.beginEdit();
        // Index 1 is Gone, because read order puts the bookmark keep ahead of folders.
        db.deleteBookmark(loaded[0]->children[1]);
        db.endEdit(true);
        qDeleteAll(loaded);
        QCOMPARE(stored(db), QStringList({ "Top/ @0", "  keep http://keep/ @0" }));
        // x and y went with their folder.
        QCOMPARE(db.total(), qint64(1));
        delete top;
    }

    void nestedInCallersTransaction()
    {
        LocalBookmarkDb db(freshPath());
        _Bookmark *node = add(nullptr, false, QStringLiteral("n"), QStringLiteral("http://n/"));
        QList<_Bookmark *> added;
        // The caller's transaction wraps the save. Rolling it back drops the row, which shows the
        // save did not commit on its own.
        db.beginEdit();
        db.saveBookmarks(node, added);
        db.endEdit(false);
        QCOMPARE(db.total(), qint64(0));
        delete node;
    }

    // Another program's trigger or index refuses a bookmark below a folder the save has written.
    // Outside a batch the save ends the transaction it began, so that later saves reach the file
    // at once and a later batch is one of its own; within one, the batch goes on as deep as it was,
    // and its end ends it: a rollback, or a commit that saves what the batch holds (the folder the
    // save wrote before the refusal) or says that the refusal rolled it back already.
    void failedSaveEndsItsTransaction_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("batch"); // how the batch ends, empty for none
        QTest::addColumn<QString>("kept"); // the titles in the file after it
        const QString aborting
            = QStringLiteral("create trigger boom before insert on bookmarks "
                             "when new.title='boom' begin select raise(abort, 'boom'); end");
        const QString rollingBack
            = QStringLiteral("create trigger boom before insert on bookmarks when new.title='boom' begin "
                             "select raise(rollback, 'boom'); end");
        QTest::newRow("trigger aborts") << aborting << QString() << "boom";
        QTest::newRow("trigger rolls back") << rollingBack << QString() << "boom";
        QTest::newRow("unique index")
            << "create unique index boom on bookmarks(title)" << QString() << "boom";
        QTest::newRow("trigger aborts within a batch") << aborting << "rollback"
                                                       << "boom";
        QTest::newRow("trigger aborts within a batch, batch committed") << aborting << "commit"
                                                                        << "boom,Folder";
        QTest::newRow("trigger rolls back within a batch, batch committed") << rollingBack << "commit"
                                                                            << "boom";
    }

    void failedSaveEndsItsTransaction()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, batch);
        QFETCH(QString, kept);
        const bool inBatch = !batch.isEmpty();
        // Only the rolling-back trigger's text contains "rollback", and that refusal ends SQLite's
        // transaction itself.
        const bool ended = refusal.contains(QLatin1String("rollback"));
        const QString path = freshPath();
        LocalBookmarkDb db(path);
        QList<_Bookmark *> added;
        _Bookmark *first = add(nullptr, false, QStringLiteral("boom"), QStringLiteral("http://kept/"));
        db.saveBookmarks(first, added);
        // Installed only after the first boom is stored, so that row survives in every case and
        // the unique index refuses the second boom.
        db.db.executeThrow(refusal);

        _Bookmark *folder = add(nullptr, true, QStringLiteral("Folder"));
        add(folder, false, QStringLiteral("boom"), QStringLiteral("http://boom/"));
        if (inBatch)
            db.beginEdit();
        QVERIFY_EXCEPTION_THROWN(db.saveBookmarks(folder, added), std::runtime_error);
        // A transaction is still open only inside a batch whose refusal did not roll it back.
        QCOMPARE(sqlite3_get_autocommit(db.db.handle) == 0, inBatch && !ended);
        // Committing a batch that SQLite has already rolled back throws.
        if (batch == QLatin1String("commit") && ended)
            QVERIFY_EXCEPTION_THROWN(db.endEdit(true), std::runtime_error);
        else if (inBatch)
            db.endEdit(batch == QLatin1String("commit"));
        // Whichever path was taken, no transaction is left open.
        QVERIFY(sqlite3_get_autocommit(db.db.handle) != 0);
        const QString titles = QStringLiteral("select group_concat(title) from bookmarks");
        // Read through the path, so only committed rows show. Outside a batch, the Folder written
        // before the refusal is gone as well.
        QCOMPARE(sqliteShell(path, titles), kept);

        _Bookmark *next = add(nullptr, false, QStringLiteral("next"), QStringLiteral("http://next/"));
        // With nothing left open, a plain save lands in the file at once.
        db.saveBookmarks(next, added);
        QCOMPARE(sqliteShell(path, titles), kept + QStringLiteral(",next"));
        _Bookmark *dropped
            = add(nullptr, false, QStringLiteral("dropped"), QStringLiteral("http://dropped/"));
        // A fresh batch that is rolled back leaves out only its own row, which shows it did not
        // join an earlier transaction.
        db.beginEdit();
        db.saveBookmarks(dropped, added);
        db.endEdit(false);
        QVERIFY(sqlite3_get_autocommit(db.db.handle) != 0);
        QCOMPARE(sqliteShell(path, titles), kept + QStringLiteral(",next"));
        // The two bookmarks are boom and next; Folder, where it was kept, is not counted.
        QCOMPARE(db.total(), qint64(2));
        for (_Bookmark *node : { first, folder, next, dropped })
            delete node;
    }

    void totalOnMissingAndUnreadable()
    {
        const QString path = freshPath();
        // A missing file counts zero, and opening it creates the file.
        QCOMPARE(LocalBookmarkDb(path).total(), qint64(0));
        QVERIFY(QFile::exists(path));
        // 2048 bytes that are not an SQLite database make total report uncounted rather than
        // throw.
        testsupport::writeFile(path, QByteArray(2048, 'b'));
        QCOMPARE(LocalBookmarkDb(path).total(), _LocalDbStat::uncounted);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestLocalBookmarkDb)
#include "tst_localbookmarkdb.moc"
