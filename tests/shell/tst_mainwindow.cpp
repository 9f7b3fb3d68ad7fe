#include "common/TestSupport.h"
#include "foundation/DataFolders.h"
#include "foundation/Opener.h"
#include "resources/Resources.h"
#include "shell/AbsDeviceLink.h"
#include "shell/AbsMainForm.h"
#include "shell/AppRegistry.h"
#include "shell/GetStartForm.h"
#include "shell/ItemModelMain.h"
#include "shell/LocalDbDescForm.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"
#include "shell/Tips.h"
#include "shell/VersionCheck.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTranslator>
#include <stdexcept>

namespace {

// A category page as the areas build them: its own actions (one for the tool bar, one for the
// context menu only) and the report of a local database it stored records into.
class FakePage : public AbsMainForm {
    Q_OBJECT
public:
    FakePage(int type, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root, QWidget *parent)
        : AbsMainForm(parent)
        , type(type)
        , owner(owner)
        , root(root)
        , parentAtStart(parent)
    {
        m_actions << new QAction(QIcon(QStringLiteral(":res/help.png")), QStringLiteral("Export"), this)
                  << new QAction(QStringLiteral("Select all"), this);
        ++alive;
    }
    // Reads its owner node as real pages do: the node must outlive the page.
    ~FakePage() override
    {
        lastOwnerName = owner->name;
        --alive;
    }
    QList<QAction *> toolbarActions() override { return m_actions; }

    // Saves records into a database chosen or named in the picker, as the real pages do; `kept`:
    // the job's batch was committed.
    void save(bool kept)
    {
        const QString saved = saveIntoLocalDb(QString(), [kept](const QDir &) { return kept; });
        if (!saved.isEmpty())
            emit backupFinished(saved);
    }

    int type;
    AbsTreeItemModel::_ItemNode *owner;
    _RootDeviceItemNode *root;
    QWidget *parentAtStart;
    static int alive;
    static QString lastOwnerName;

signals:
    void backupFinished(const QString &name);

private:
    QList<QAction *> m_actions;
};
int FakePage::alive = 0;
QString FakePage::lastOwnerName;

class FakeLink : public AbsDeviceLink {
public:
    bool startResult = true;
    int connected = 0;
    bool start() override { return startResult; }
    int deviceCount() const override { return connected; }
    std::unique_ptr<Pairing> newPairing(const QString &) override { return nullptr; }
    Device readDevice(const QString &devid) override { return { nullptr, devid, devid }; }
    Device virtualDevice(const QString &folder) override { return { nullptr, folder, QString() }; }
};

QStringList texts(const QList<QAction *> &actions)
{
    QStringList list;
    for (const QAction *action : actions)
        list << action->text();
    return list;
}

AbsTreeItemModel::_ItemNode *childNamed(AbsTreeItemModel::_ItemNode *parent, const QString &prefix)
{
    for (AbsTreeItemModel::_ItemNode *child : parent->children) {
        if (child->name.startsWith(prefix))
            return child;
    }
    return nullptr;
}

void select(MainWindow &window, const AbsTreeItemModel::_ItemNode *node)
{
    window.tree()->setCurrentIndex(window.model()->indexOfItemNode(node));
}

void invoke(MainWindow &window, const char *slot)
{
    QVERIFY(QMetaObject::invokeMethod(&window, slot));
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    testsupport::TemporaryHome m_home;
    QTranslator m_translator;
    QList<QStringList> m_launched;
    QMap<int, int> m_counted;
    qint64 m_messages = 7; // what the message counter finds
    bool m_contactsReadable = false; // otherwise the contacts counter raises
    AppRegistry m_registry;

    QDir root() { return g_localDbDir(); }

private slots:
    void initTestCase()
    {
        tr_initResources();
        QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_translator);
        MessageBoxSeam::enable();
        opener::setLauncher([this](const QString &program, const QStringList &arguments) {
            m_launched << (QStringList() << program << arguments);
            return true;
        });
        // A check answered a moment ago: these windows ask no update service.
        versioncheck::writeCheckTime(versioncheck::now());

        const auto page
            = [](int type, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *deviceRoot,
                  QWidget *parent) -> AbsMainForm * { return new FakePage(type, owner, deviceRoot, parent); };
        m_registry.registerPage(ITEMNODE_SMS, page, true);
        m_registry.registerPage(ITEMNODE_CONTACTS, page, false);
        m_registry.registerCounter(AppRegistry::Messages, [this](const QDir &) {
            ++m_counted[AppRegistry::Messages];
            return m_messages;
        });
        m_registry.registerCounter(AppRegistry::Contacts, [this](const QDir &) -> qint64 {
            ++m_counted[AppRegistry::Contacts];
            if (!m_contactsReadable)
                throw std::runtime_error("unreadable archive");
            return 3;
        });
        m_registry.registerCounter(AppRegistry::Calls, [this](const QDir &folder) {
            ++m_counted[AppRegistry::Calls];
            return qint64(folder.dirName().size());
        });

        QVERIFY(root().mkpath(QStringLiteral("Alpha")));
        QVERIFY(root().mkpath(QStringLiteral("beta")));
    }

    void init()
    {
        MessageBoxSeam::clear();
        m_launched.clear();
        m_counted.clear();
        m_messages = 7;
        m_contactsReadable = false;
    }

    void cleanup() { QCOMPARE(FakePage::alive, 0); }

    void windowAtStart()
    {
        MainWindow window(m_registry);
        window.show();
        QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Tessivarune Vantoline for Mac"));

        QStringList menus;
        QList<QStringList> items;
        for (QAction *menu : window.menuBar()->actions()) {
            menus << menu->text();
            items << texts(menu->menu()->actions());
        }
        QCOMPARE(menus, QStringList({ "Menu", "Tools", "Help" }));
        QCOMPARE(items.value(0), QStringList({ "Import from iTunes", "Open Database Folder", "Exit" }));
        QCOMPARE(items.value(1), QStringList({ "Check for Update", "Clear Cache files" }));
        QCOMPARE(items.value(2), QStringList({ "Help", "Feedback and Support", "About" }));

        // Only the home action, pushed to the right edge by the expanding label before it.
        const QList<QAction *> bar = window.toolBar()->actions();
        QCOMPARE(bar.size(), 3);
        QVERIFY(window.toolBar()->widgetForAction(bar.at(0))->sizePolicy().horizontalPolicy()
            == QSizePolicy::Expanding);
        QVERIFY(bar.at(1)->isSeparator());
        QCOMPARE(bar.at(2)->text(), QStringLiteral("Visit our website"));
        QCOMPARE(window.toolBar()->iconSize(), QSize(52, 52));

        QVERIFY(qobject_cast<GetStartForm *>(window.page()));
        const QLabel *link = window.statusBar()->findChild<QLabel *>();
        QVERIFY(link->text().contains(QLatin1String("href=\"http://www.tessivarune.com/vantoline.html\"")));
        QVERIFY(link->text().contains(QLatin1String("color:#FF8B00;text-decoration:none")));

        ItemModelMain *model = window.model();
        QCOMPARE(model->rowCount(), 2);
        QStringList databases;
        for (const AbsTreeItemModel::_ItemNode *node : model->localDbRoot->children) {
            databases << node->name;
            QVERIFY(node->children.isEmpty());
            QCOMPARE(static_cast<const _LocalDbItemNode *>(node)->stat.messages, 0);
        }
        // In the file system's own order, as the database picker lists them.
        QCOMPARE(databases, g_localDbDir().entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted));
        databases.sort();
        QCOMPARE(databases, QStringList({ "Alpha", "beta" }));
        QVERIFY(window.tree()->isExpanded(model->indexOfItemNode(model->localDbRoot)));
        QVERIFY(m_counted.isEmpty());
    }

    void resizeGivesTheTreeAFifth()
    {
        MainWindow window(m_registry);
        window.show();
        window.resize(1001, 680);
        QTRY_COMPARE(window.splitter()->sizes(), QList<int>({ 200, 800 }));
    }

    // The banner behind the menu and tool bars reaches the right edge at any width: the tool bar's
    // row reads the same colour beside the home button as at the window's left edge.
    void bannerFillsTheBar_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 1000;
        QTest::newRow("the picture's width") << 1400;
        QTest::newRow("full HD") << 1920;
        QTest::newRow("wide") << 2560;
    }

    void bannerFillsTheBar()
    {
        QFETCH(int, width);
        MainWindow window(m_registry);
        window.resize(width, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.width(), width);
        QToolBar *bar = window.toolBar();
        QWidget *home = bar->widgetForAction(bar->actions().last());
        const QImage shot = window.grab().toImage();
        const int y = bar->geometry().top() + 3;
        const QColor left = shot.pixelColor(5, y);
        const QColor right = shot.pixelColor(home->mapTo(&window, QPoint(0, 0)).x() - 5, y);
        QVERIFY2(left != QColor(Qt::white), qPrintable(left.name()));
        const auto near = [](int a, int b) { return qAbs(a - b) <= 3; };
        QVERIFY2(near(left.red(), right.red()) && near(left.green(), right.green())
                && near(left.blue(), right.blue()),
            qPrintable(left.name() + QLatin1Char(' ') + right.name()));
    }

    void pageSwitching()
    {
        MainWindow window(m_registry);
        window.show();
        ItemModelMain *model = window.model();
        auto *alpha
            = static_cast<_LocalDbItemNode *>(childNamed(model->localDbRoot, QStringLiteral("Alpha")));

        // First selection of a local database counts it (a failing counter leaves its category
        // without a count) and builds its categories before its page is built.
        select(window, alpha);
        QCOMPARE(m_counted.value(AppRegistry::Messages), 1);
        QCOMPARE(m_counted.value(AppRegistry::Contacts), 1);
        QStringList categories;
        for (const AbsTreeItemModel::_ItemNode *child : alpha->children)
            categories << child->name;
        QCOMPARE(categories,
            QStringList({ "SMS(7)", "Contacts", "Calendar(0)", "Call History(5)", "Notes(0)", "Bookmarks(0)",
                "Playlists(0)" }));
        QVERIFY(qobject_cast<LocalDbDescForm *>(window.page()));
        QCOMPARE(
            texts(window.contextActions()), QStringList({ "Import from iTunes", "Delete local Database" }));
        QCOMPARE(window.toolBar()->actions().size(), 3);
        // A recount while its page is shown gives the page that count, not one more.
        window.loadLocalDb(QStringLiteral("alpha"));
        QCOMPARE(m_counted.value(AppRegistry::Messages), 2);
        QVERIFY(qobject_cast<LocalDbDescForm *>(window.page()));

        // Selecting it again counts it again while a count is missing, and not once it is whole.
        m_contactsReadable = true;
        for (int look = 0; look < 2; ++look) {
            select(window, model->localDbRoot);
            select(window, alpha);
            QCOMPARE(m_counted.value(AppRegistry::Messages), 3);
            QCOMPARE(alpha->children.at(1)->name, QStringLiteral("Contacts(3)"));
        }

        // A category page gets the node owning the category, the device root and the window.
        select(window, childNamed(alpha, QStringLiteral("SMS")));
        auto *sms = qobject_cast<FakePage *>(window.page());
        QVERIFY(sms);
        QCOMPARE(sms->type, int(ITEMNODE_SMS));
        QCOMPARE(sms->owner, alpha);
        QCOMPARE(sms->root, model->deviceRoot);
        QCOMPARE(sms->parentAtStart, &window);
        QCOMPARE(texts(window.contextActions()), QStringList({ "Export", "Select all" }));
        QList<QAction *> bar = window.toolBar()->actions();
        QCOMPARE(bar.size(), 4);
        QCOMPARE(bar.at(1)->text(), QStringLiteral("Export"));
        QVERIFY(bar.at(2)->isSeparator());

        // Its report recounts the database named, whatever the letter case; a count that fails
        // keeps the one shown.
        m_contactsReadable = false;
        emit sms->backupFinished(QStringLiteral("ALPHA"));
        QCOMPARE(m_counted.value(AppRegistry::Messages), 4);
        QCOMPARE(alpha->children.at(1)->name, QStringLiteral("Contacts(3)"));
        QCOMPARE(model->localDbRoot->children.size(), 2);
        QCOMPARE(alpha->children.size(), 7);

        // A page whose report is not wired changes nothing.
        QPointer<FakePage> previous = sms;
        select(window, childNamed(alpha, QStringLiteral("Contacts")));
        auto *contacts = qobject_cast<FakePage *>(window.page());
        QVERIFY(contacts && contacts != previous);
        QCOMPARE(window.toolBar()->actions().size(), 4);
        emit contacts->backupFinished(QStringLiteral("Alpha"));
        QCOMPARE(m_counted.value(AppRegistry::Messages), 4);
        QTRY_VERIFY(previous.isNull());

        // A category whose page does not exist yet shows none, and no page action stays behind.
        select(window, childNamed(alpha, QStringLiteral("Calendar")));
        QVERIFY(!window.page());
        QVERIFY(window.contextActions().isEmpty());
        QCOMPARE(window.toolBar()->actions().size(), 3);

        select(window, model->localDbRoot);
        QVERIFY(qobject_cast<GetStartForm *>(window.page()));
        QCOMPARE(texts(window.contextActions()),
            QStringList({ "Open Database Folder", "Import from iTunes",
                "Import Messages from iMessage(Mac) to Local Database" }));
        QVERIFY(window.contextActions().at(2)->icon().isNull());
        QCOMPARE(window.toolBar()->actions().size(), 3);

        select(window, model->deviceRoot);
        QVERIFY(qobject_cast<GetStartForm *>(window.page()));
        QVERIFY(window.contextActions().isEmpty());
    }

    // A local database shows its expand arrow before it was ever counted; opening it by that arrow
    // counts it and shows its categories.
    void localDatabaseArrow()
    {
        MainWindow window(m_registry);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ItemModelMain *model = window.model();
        auto *beta = childNamed(model->localDbRoot, QStringLiteral("beta"));
        const QModelIndex index = model->indexOfItemNode(beta);
        QVERIFY(model->hasChildren(index));
        QVERIFY(!window.tree()->isExpanded(index));
        QVERIFY(m_counted.isEmpty());

        // A click on the arrow, in the indentation left of the row's text.
        const QRect row = window.tree()->visualRect(index);
        QTest::mouseClick(window.tree()->viewport(), Qt::LeftButton, {},
            QPoint(row.left() - window.tree()->indentation() / 2, row.center().y()));
        QTRY_VERIFY(window.tree()->isExpanded(index));
        QCOMPARE(m_counted.value(AppRegistry::Messages), 1);
        QCOMPARE(beta->children.size(), 7);
        QCOMPARE(beta->children.first()->name, QStringLiteral("SMS(7)"));
        QCOMPARE(model->rowCount(index), 7);
        // Still the start page: the click opened the node without selecting it.
        QVERIFY(qobject_cast<GetStartForm *>(window.page()));
    }

    void recountKeepsThePage_data()
    {
        QTest::addColumn<bool>("byName"); // the page names the database, or reports on its own
        QTest::newRow("the page's own database changed") << false;
        QTest::newRow("a report naming the database") << true;
    }

    // A recount renames the categories where they are: the page open on one stays, and so does the
    // selection.
    void recountKeepsThePage()
    {
        QFETCH(bool, byName);
        MainWindow window(m_registry);
        window.show();
        ItemModelMain *model = window.model();
        auto *alpha = childNamed(model->localDbRoot, QStringLiteral("Alpha"));
        select(window, alpha);
        AbsTreeItemModel::_ItemNode *smsNode = childNamed(alpha, QStringLiteral("SMS"));
        select(window, smsNode);
        QPointer<FakePage> page = qobject_cast<FakePage *>(window.page());
        QVERIFY(page);

        m_messages = 4;
        if (byName)
            emit page->backupFinished(QStringLiteral("alpha"));
        else
            emit page->localDbChanged();
        QCOMPARE(alpha->children.size(), 7);
        QCOMPARE(alpha->children.first(), smsNode);
        QCOMPARE(smsNode->name, QStringLiteral("SMS(4)"));
        QCOMPARE(window.tree()->currentIndex(), model->indexOfItemNode(smsNode));
        QCOMPARE(model->indexOfItemNode(smsNode).data().toString(), QStringLiteral("SMS(4)"));
        QCoreApplication::processEvents();
        QCOMPARE(window.page(), page.data());
    }

    // A page of a device, or one no longer shown, has no local database to recount.
    void recountOnlyForTheShownLocalDatabase()
    {
        MainWindow window(m_registry);
        ItemModelMain *model = window.model();
        auto *alpha = childNamed(model->localDbRoot, QStringLiteral("Alpha"));
        select(window, alpha);
        select(window, childNamed(alpha, QStringLiteral("SMS")));
        QPointer<FakePage> replaced = qobject_cast<FakePage *>(window.page());
        select(window, childNamed(alpha, QStringLiteral("Contacts")));
        const int counted = m_counted.value(AppRegistry::Messages);
        QVERIFY(replaced);
        emit replaced->localDbChanged();
        QCOMPARE(m_counted.value(AppRegistry::Messages), counted);
    }

    // What an import command, or a page's job into a database chosen or named in the picker, leaves:
    // a database the chooser made for it goes again when the job did not succeed and nothing was
    // written into it; every other database it wrote into, or began to, is recounted (a cancel
    // keeps the sections imported, or the contacts merged, before it). A page's job knows whether
    // it kept records: one that kept none has nothing counted again. An archive an import left as
    // it was is not counted again either, but in a database the chooser made for the import.
    void importOutcome_data()
    {
        QTest::addColumn<bool>("byPage"); // a page's job; otherwise an import command
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<bool>("created");
        QTest::addColumn<qint64>("written"); // messages in the database afterwards
        QTest::addColumn<bool>("leftAsItWas"); // the import's step into the message archive failed
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("shown"); // the message category's node afterwards
        for (const bool byPage : { false, true }) {
            const QString by = byPage ? QStringLiteral("page: ") : QStringLiteral("import: ");
            const auto row = [&](const char *tag) -> QTestData & {
                return QTest::newRow(qPrintable(by + tag)) << byPage;
            };
            row("new, cancelled before writing") << false << true << qint64(0) << false << false << QString();
            row("new, failed after some sections") << false << true << qint64(3) << false << true << "SMS(3)";
            row("new, succeeded with nothing to import")
                << true << true << qint64(0) << false << true << "SMS(0)";
            row("existing and empty, cancelled")
                << false << false << qint64(0) << false << true << (byPage ? QString() : "SMS(0)");
        }
        QTest::newRow("import: existing, messages left as they were")
            << false << false << false << qint64(3) << true << true << "SMS";
        QTest::newRow("import: new, messages left as they were")
            << false << false << true << qint64(3) << true << true << "SMS(3)";
    }

    void importOutcome()
    {
        QFETCH(bool, byPage);
        QFETCH(bool, succeeded);
        QFETCH(bool, created);
        QFETCH(qint64, written);
        QFETCH(bool, leftAsItWas);
        QFETCH(bool, kept);
        QFETCH(QString, shown);
        const QString name = QStringLiteral("Imported");
        if (!created)
            QVERIFY(root().mkpath(name));
        AppRegistry registry;
        registry.registerPage(
            ITEMNODE_SMS,
            [](int type, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *deviceRoot,
                QWidget *parent) -> AbsMainForm * { return new FakePage(type, owner, deviceRoot, parent); },
            true);
        registry.registerCounter(AppRegistry::Messages, [&written](const QDir &) { return written; });
        registry.setImporters(
            [&](QWidget *, const QString &) {
                if (created)
                    root().mkpath(name);
                AppRegistry::ImportResult result;
                result.folderName = name;
                result.succeeded = succeeded;
                result.createdFolder = created;
                if (leftAsItWas)
                    result.leftAsTheyWere << AppRegistry::Messages;
                return result;
            },
            {});
        {
            MainWindow window(registry);
            if (byPage) {
                auto *alpha = childNamed(window.model()->localDbRoot, QStringLiteral("Alpha"));
                select(window, alpha);
                select(window, childNamed(alpha, QStringLiteral("SMS")));
                auto *page = qobject_cast<FakePage *>(window.page());
                QVERIFY(page);
                QTimer::singleShot(0, this, [&] {
                    QWidget *picker = QApplication::activeModalWidget();
                    QVERIFY(picker);
                    picker->findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"))->setEditText(name);
                    QTest::mouseClick(
                        picker->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
                });
                page->save(succeeded || written > 0);
            } else {
                invoke(window, "loadItunesBackup");
            }
            QCOMPARE(QFileInfo::exists(root().filePath(name)), kept);
            auto *node = childNamed(window.model()->localDbRoot, name);
            QCOMPARE(node != nullptr, kept);
            if (node)
                QCOMPARE(node->children.value(0) ? node->children.first()->name : QString(), shown);
        }
        g_delDirCascade(root().filePath(name));
    }

    // The click that follows a selection change rebuilds nothing; each further click on the same
    // node rebuilds its page.
    void clicksRebuildThePage()
    {
        MainWindow window(m_registry);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ItemModelMain *model = window.model();
        auto *beta = static_cast<_LocalDbItemNode *>(childNamed(model->localDbRoot, QStringLiteral("beta")));
        window.loadLocalDb(QStringLiteral("beta"));
        window.tree()->expandAll();
        const QModelIndex sms = model->indexOfItemNode(childNamed(beta, QStringLiteral("SMS")));
        const QPoint at = window.tree()->visualRect(sms).center();

        QTest::mouseClick(window.tree()->viewport(), Qt::LeftButton, {}, at);
        QPointer<AbsMainForm> first = window.page();
        QVERIFY(qobject_cast<FakePage *>(first));
        QTest::mouseClick(window.tree()->viewport(), Qt::LeftButton, {}, at, 1000);
        QPointer<AbsMainForm> second = window.page();
        QVERIFY(second && second != first.data());
        QTest::mouseClick(window.tree()->viewport(), Qt::LeftButton, {}, at, 1000);
        QVERIFY(window.page() != second.data());
    }

    void localDatabaseReports()
    {
        MainWindow window(m_registry);
        ItemModelMain *model = window.model();
        QVERIFY(root().mkpath(QStringLiteral("Gamma")));
        window.loadLocalDb(QStringLiteral("Gamma"));
        QCOMPARE(model->localDbRoot->children.size(), 3);
        auto *gamma = static_cast<_LocalDbItemNode *>(model->localDbRoot->children.last());
        QCOMPARE(gamma->name, QStringLiteral("Gamma"));
        QCOMPARE(gamma->dir.absolutePath(), root().absoluteFilePath(QStringLiteral("Gamma")));
        QCOMPARE(gamma->stat.calls, 5);
        QCOMPARE(gamma->children.size(), 7);

        window.loadLocalDb(QStringLiteral("gAMMA"));
        QCOMPARE(model->localDbRoot->children.size(), 3);
        // Where the file system keeps both, each folder keeps its own node.
        QVERIFY(root().mkpath(QStringLiteral("GAMMA")));
        {
            MainWindow both(m_registry);
            const auto *upper = static_cast<_LocalDbItemNode *>(
                childNamed(both.model()->localDbRoot, QStringLiteral("GAMMA")));
            const auto *lower = static_cast<_LocalDbItemNode *>(
                childNamed(both.model()->localDbRoot, QStringLiteral("Gamma")));
            both.loadLocalDb(QStringLiteral("GAMMA"));
            QCOMPARE(upper->children.size(), 7);
            QCOMPARE(lower->children.size(), 0);
        }
        QVERIFY(root().rmdir(QStringLiteral("GAMMA")));

        // Only a folder directly inside the root is a local database.
        window.loadLocalDb(QStringLiteral("../local_databases"));
        window.loadLocalDb(QStringLiteral(".."));
        QCOMPARE(model->localDbRoot->children.size(), 3);
        QVERIFY(root().rmdir(QStringLiteral("Gamma")));
    }

    void removeLocalDatabase_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("stuck"); // what cannot be written: nothing, or a folder
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("removed");
        QTest::newRow("declined") << int(QMessageBox::No) << QString() << QString() << false;
        QTest::newRow("deleted") << int(QMessageBox::Yes) << QString()
                                 << "Successfully deleted local Database." << true;
        // Everything in the folder goes, hidden entries too.
        QTest::newRow("deleted with a hidden file") << int(QMessageBox::Yes) << QStringLiteral(".hidden")
                                                    << "Successfully deleted local Database." << true;
        // A file that stays is said with why; the folder and the node stay.
        QTest::newRow("a file that cannot be removed")
            << int(QMessageBox::Yes) << QStringLiteral("file-relay")
            << "Failed to delete local Database.\n%1/Doomed/file-relay/sms.db cannot be removed: the folder "
               "cannot be written."
            << false;
    }
    void removeLocalDatabase()
    {
        QFETCH(int, answer);
        QFETCH(QString, stuck);
        QFETCH(QString, shown);
        QFETCH(bool, removed);
        QVERIFY(root().mkpath(QStringLiteral("Doomed/file-relay")));
        QFile data(root().filePath(QStringLiteral("Doomed/file-relay/sms.db")));
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.close();
        QFile hidden(root().filePath(QStringLiteral("Doomed/.lock")));
        QVERIFY(hidden.open(QIODevice::WriteOnly));
        hidden.close();
        testsupport::WriteFault fault(testsupport::WriteFault::ReadOnlyFolder);
        if (stuck == QLatin1String("file-relay")
            && !fault.applyToFolder(root().filePath(QStringLiteral("Doomed/file-relay"))))
            QSKIP(qPrintable(fault.skipReason()));

        MainWindow window(m_registry);
        ItemModelMain *model = window.model();
        AbsTreeItemModel::_ItemNode *doomed = childNamed(model->localDbRoot, QStringLiteral("Doomed"));
        select(window, doomed);
        MessageBoxSeam::takeShown();
        MessageBoxSeam::setNextAnswer(answer);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        invoke(window, "miRemoveLocalDb");
        fault.lift();

        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.value(0).text, QStringLiteral("Confirm to delete local Database?"));
        QCOMPARE(boxes.size(), shown.isEmpty() ? 1 : 2);
        if (!shown.isEmpty())
            QVERIFY2(boxes.at(1).text.contains(
                         shown.arg(root().absolutePath()).replace(QLatin1Char('\n'), QLatin1String("<br/>"))),
                qPrintable(boxes.at(1).text));
        QCOMPARE(QFileInfo::exists(root().filePath(QStringLiteral("Doomed"))), !removed);
        QCOMPARE(childNamed(model->localDbRoot, QStringLiteral("Doomed")) == nullptr, removed);
        QVERIFY(QDir(root().filePath(QStringLiteral("Doomed"))).removeRecursively());
    }

    // The device caches go, the backup caches stay; the message is the same either way.
    void clearCache()
    {
        const QDir data = g_dataSaveDir();
        QVERIFY(data.mkpath(QStringLiteral("ios_cache/udid-1/file-relay")));
        QFile cached(data.filePath(QStringLiteral("ios_cache/udid-1/file-relay/sms.db")));
        QVERIFY(cached.open(QIODevice::WriteOnly));
        cached.close();
        QVERIFY(data.mkpath(QStringLiteral("itunes_cache/abc")));

        MainWindow window(m_registry);
        for (int run = 0; run < 2; ++run) {
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
            invoke(window, "miClearCache");
            const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.at(0).icon, QMessageBox::Information);
            QCOMPARE(boxes.at(0).text, QStringLiteral("Successfully cleared cache files."));
            QVERIFY(!QFileInfo::exists(data.filePath(QStringLiteral("ios_cache"))));
            QVERIFY(QFileInfo::exists(data.filePath(QStringLiteral("itunes_cache/abc"))));
        }
    }

    void linkCommands_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("target");
        QTest::newRow("help") << "miHelp"
                              << "http://www.tessivarune.com/vantoline-for-mac/help.html";
        QTest::newRow("feedback") << "miFeedback"
                                  << "http://www.tessivarune.com/support.html";
        QTest::newRow("home") << "miHome"
                              << "http://www.tessivarune.com/vantoline-for-mac.html";
        QTest::newRow("update page") << "miCheckForUpdate"
                                     << "http://update.tessivarune.com/sms_check_update.php"
                                        "?pid=5D3C09E7B14F2A6680C7E2D95B1A4F38&ver=45&vs=123456&sys=macx";
        QTest::newRow("database folder") << "miOpenLocalDBFolder" << g_localDbDir().absolutePath();
    }
    void linkCommands()
    {
        QFETCH(QString, slot);
        QFETCH(QString, target);
        MainWindow window(m_registry);
        invoke(window, slot.toLatin1().constData());
        QCOMPARE(m_launched, QList<QStringList>({ { "xdg-open", target } }));
    }

    void deviceLinkHints()
    {
        FakeLink *link = nullptr;
        AppRegistry registry = m_registry;
        bool startResult = false;
        registry.setDeviceLink([&]() -> AbsDeviceLink * {
            link = new FakeLink;
            link->startResult = startResult;
            return link;
        });

        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        {
            MainWindow window(registry);
            QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.at(0).icon, QMessageBox::Warning);
            QVERIFY(
                boxes.at(0).text.startsWith(QLatin1String("Failed to detect iPhone. Please launch iTunes")));
        }

        startResult = true;
        MainWindow window(registry);
        QVERIFY(MessageBoxSeam::takeShown().isEmpty());
        link->connected = 1;
        invoke(window, "androidUsbTips");
        QVERIFY(MessageBoxSeam::takeShown().isEmpty());
        link->connected = 0;
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        invoke(window, "androidUsbTips");
        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes.at(0).text.startsWith(QLatin1String(
            "<b>Failed to Detect Your Phone.</b><br/><br/>For iPhone, please follow these steps:<br/>1.")));
        QVERIFY(boxes.at(0).text.contains(QLatin1String("(Finder  if MacOS 10.15 or above)")));
    }

    // Pages hold nodes of the tree, also a page whose deletion is still pending when the window
    // goes.
    void windowGoesPagesFirst()
    {
        auto *window = new MainWindow(m_registry);
        window->loadLocalDb(QStringLiteral("Alpha"));
        auto *alpha = childNamed(window->model()->localDbRoot, QStringLiteral("Alpha"));
        select(*window, childNamed(alpha, QStringLiteral("SMS")));
        select(*window, childNamed(alpha, QStringLiteral("Contacts")));
        QCOMPARE(FakePage::alive, 2);
        FakePage::lastOwnerName.clear();
        delete window;
        QCOMPARE(FakePage::alive, 0);
        QCOMPARE(FakePage::lastOwnerName, QStringLiteral("Alpha"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
