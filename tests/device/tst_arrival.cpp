#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "common/WindowNodes.h"
#include "device/DeviceLink.h"
#include "device/IOSDeviceInfoForm.h"
#include "foundation/DataFolders.h"
#include "foundation/Opener.h"
#include "resources/Resources.h"
#include "shell/AbsMainForm.h"
#include "shell/AppRegistry.h"
#include "shell/ElidedLabel.h"
#include "shell/ItemModelMain.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"
#include "shell/Tips.h"
#include "shell/VersionCheck.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <functional>

using namespace testsupport;

namespace {

// A category page as the areas build them: it keeps its owner node and reads it when it goes,
// and it can run a modal dialog (as pages run their progress forms) and read its node afterwards.
// It has a search field and one action of its own, which the node's context menu offers.
class CategoryPage : public AbsMainForm {
    Q_OBJECT
public:
    CategoryPage(AbsTreeItemModel::_ItemNode *owner, QWidget *parent)
        : AbsMainForm(parent)
        , owner(owner)
        , search(new QLineEdit(this))
        , look(new QAction(QStringLiteral("Look"), this))
    {
        ++alive;
    }
    ~CategoryPage() override
    {
        lastOwnerName = owner->name;
        --alive;
    }
    QList<QAction *> toolbarActions() override { return { look }; }

    // Runs a modal dialog while `during` runs from its event loop, then reads the owner node.
    QString runModal(const std::function<void()> &during)
    {
        QDialog dialog(this);
        QTimer::singleShot(0, &dialog, [&] {
            during();
            dialog.accept();
        });
        dialog.exec();
        return static_cast<_IOSDeviceItemNode *>(owner)->udid;
    }

    AbsTreeItemModel::_ItemNode *owner;
    QLineEdit *search;
    QAction *look;
    static int alive;
    static QString lastOwnerName;
};
int CategoryPage::alive = 0;
QString CategoryPage::lastOwnerName;

QStringList names(const QList<AbsTreeItemModel::_ItemNode *> &nodes)
{
    QStringList list;
    for (const AbsTreeItemModel::_ItemNode *node : nodes)
        list << node->name;
    return list;
}

// Runs `work` from an event loop of its own, as the application runs its window in the main loop
// after the boxes of its start.
void inMainLoop(const std::function<void()> &work)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        work();
        loop.quit();
    });
    loop.exec();
}

// Runs `during` once a popup is open; with `ownLoop` from the loop the popup runs, whose `open`
// returns only when the popup has closed. (Opening it may already deliver events, before its loop.)
void whilePopupOpen(bool ownLoop, const std::function<void()> &open, const std::function<void()> &during)
{
    const int level = QThread::currentThread()->loopLevel();
    bool ran = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!QApplication::activePopupWidget() || (ownLoop && QThread::currentThread()->loopLevel() == level))
            return;
        poll.stop();
        during();
        ran = true;
    });
    poll.start();
    open();
    QVERIFY(QTest::qWaitFor([&] { return ran; }, kPatienceMs));
}

const QString kTrust = QStringLiteral("You need to allow this computer to access data on your iPhone. Please "
                                      "choose <b>\"Trust\"</b> option on your "
                                      "iPhone screen and then click the \"Retry\" button below. "
                                      "<br/><br/><img src=\":res/trust_iphone.png\"/>");

} // namespace

class TestArrival : public QObject {
    Q_OBJECT

    TemporaryHome m_home;
    QTranslator m_translator;
    AppRegistry m_registry;

private slots:
    void initTestCase()
    {
        tr_initResources();
        QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_translator);
        MessageBoxSeam::enable();
        // The boxes counted here are those of the devices; a case that runs long on a busy machine
        // would also meet the hint of a phone not found.
        MainWindow::holdNoDeviceHint();
        opener::setLauncher([](const QString &, const QStringList &) { return true; });
        // A check answered a moment ago: these windows ask no update service.
        versioncheck::writeCheckTime(versioncheck::now());
        registerDeviceArea(m_registry);
        m_registry.registerPage(
            ITEMNODE_FILESYS,
            [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *,
                QWidget *parent) -> AbsMainForm * { return new CategoryPage(owner, parent); },
            false);
    }

    void init() { MessageBoxSeam::clear(); }

    void cleanup()
    {
        QTRY_COMPARE(CategoryPage::alive, 0);
        QCOMPARE(MessageBoxSeam::pendingAnswers(), 0);
    }

    // The trust prompt until the device pairs, the notes, then the device node with its
    // categories, selected, showing the device's page.
    void arrivalAfterTrust()
    {
        SimDevice sim(SimDevice::Fresh, { "iphone11-ios16" });
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        QVERIFY(sim.ok(QStringLiteral("pair NEW pending 2")));
        MessageBoxSeam::setNextAnswer(QMessageBox::Retry);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);

        MainWindow window(m_registry);
        window.show();
        const QString udid = QLatin1String(simdev::NEW);
        QTRY_VERIFY_WITH_TIMEOUT(deviceNode(window, udid), kPatienceMs);

        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes.at(0).icon, QMessageBox::Warning);
        QCOMPARE(boxes.at(0).buttons, int(QMessageBox::Retry | QMessageBox::Abort));
        QVERIFY(boxes.at(0).text.startsWith(QLatin1String("<nobr><b>Tessivarune Vantoline for Mac v3.1.45")));
        QVERIFY(boxes.at(0).text.endsWith(kTrust));
        QCOMPARE(boxes.at(1).icon, QMessageBox::Information);
        QVERIFY2(
            boxes.at(1).text.startsWith(QLatin1String("<p>Notes:</p><p><nobr><b>1.</b>  If your iPhone is "
                                                      "protected with a passcode")),
            qPrintable(boxes.at(1).text));
        QVERIFY(boxes.at(1).text.endsWith(QLatin1String("/help/encrypted-backups.html\">How to?</a>)</p>")));

        _IOSDeviceItemNode *node = deviceNode(window, udid);
        QCOMPARE(node->name, QStringLiteral("Testing iPhone"));
        QCOMPARE(names(node->children),
            QStringList(
                { "Photos", "Music", "Videos", "Playlists", "Messages", "Contacts", "Voicemail", "Calendar",
                    "Notes", "Call History", "Recordings", "Bookmarks", "Ringtones", "File System" }));
        const IOSDevice &record = *node->device;
        QCOMPARE(record.udid, udid);
        QCOMPARE(record.deviceName, QStringLiteral("Testing iPhone"));
        QCOMPARE(record.productType, QStringLiteral("iPhone12,1"));
        QCOMPARE(record.productVersion, QStringLiteral("16.7.2"));
        QCOMPARE(record.serialNumber, QStringLiteral("F2LZK1ABN72J"));
        QCOMPARE(record.imei, QStringLiteral("356789101234560"));
        QCOMPARE(record.localeCountry, QStringLiteral("gb"));
        QVERIFY(record.virtualFolder.isEmpty());

        QCOMPARE(currentNode(window), node);
        QVERIFY(window.tree()->isExpanded(window.model()->indexOfItemNode(window.model()->deviceRoot)));
        QVERIFY(window.tree()->isExpanded(window.model()->indexOfItemNode(node)));
        QVERIFY(qobject_cast<IOSDeviceInfoForm *>(window.page()));
        QCOMPARE(window.contextActions().size(), 1);
    }

    // Giving up shows the pairing's explanation; no node is added.
    void trustRefused()
    {
        SimDevice sim(SimDevice::Fresh, { "iphone11-ios16" });
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        QVERIFY(sim.ok(QStringLiteral("pair NEW denied")));
        MessageBoxSeam::setNextAnswer(QMessageBox::Retry);
        MessageBoxSeam::setNextAnswer(QMessageBox::Abort);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);

        MainWindow window(m_registry);
        QTRY_COMPARE_WITH_TIMEOUT(MessageBoxSeam::pendingAnswers(), 0, kPatienceMs);
        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), 3);
        QVERIFY(boxes.at(1).text.endsWith(kTrust));
        QCOMPARE(boxes.at(2).icon, QMessageBox::Critical);
        QVERIFY2(
            boxes.at(2).text.contains(QLatin1String("please restart Tessivarune software.<br/><br/>Error "
                                                    "detail: Could not pair with the device, error code")),
            qPrintable(boxes.at(2).text));
        QVERIFY(window.model()->deviceRoot->children.isEmpty());
    }

    // The trust prompt of a device that leaves closes without a word; a retry after the device
    // left gives up with the pairing's explanation instead of asking again.
    void trustPromptOfALeavingDevice_data()
    {
        QTest::addColumn<bool>("waitForTheRemoval");
        QTest::addColumn<QString>("errorDetail");
        QTest::newRow("prompt closes") << true << QString();
        QTest::newRow("retry gives up") << false << QStringLiteral("Error detail: No device found.");
    }
    void trustPromptOfALeavingDevice()
    {
        QFETCH(bool, waitForTheRemoval);
        QFETCH(QString, errorDetail);
        SimDevice sim(SimDevice::Fresh, { "iphone11-ios16" });
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        QVERIFY(sim.ok(QStringLiteral("pair NEW pending 5")));
        bool closed = false;
        MessageBoxSeam::setNextAnswer([&](const MessageBoxSeam::Box &) {
            sim.ok(QStringLiteral("detach NEW"));
            if (waitForTheRemoval)
                closed = QTest::qWaitFor([] { return MessageBoxSeam::answeringBoxClosed(); }, kPatienceMs);
            return int(QMessageBox::Retry);
        });
        if (!errorDetail.isEmpty())
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);

        MainWindow window(m_registry);
        QTRY_COMPARE_WITH_TIMEOUT(MessageBoxSeam::pendingAnswers(), 0, kPatienceMs);
        QTest::qWait(500); // a further prompt would come now
        QCOMPARE(closed, waitForTheRemoval);
        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), errorDetail.isEmpty() ? 1 : 2);
        QVERIFY(boxes.at(0).text.endsWith(kTrust));
        if (!errorDetail.isEmpty()) {
            QCOMPARE(boxes.at(1).icon, QMessageBox::Critical);
            QVERIFY2(boxes.at(1).text.contains(errorDetail), qPrintable(boxes.at(1).text));
        }
        QVERIFY(window.model()->deviceRoot->children.isEmpty());
    }

    // A removal takes the node and the page built on it away; the device plugged in again comes
    // back at the end, and an arrival without a removal in between replaces its node.
    void removalAndReplacementWhilePageShown()
    {
        SimDevice sim(SimDevice::Paired, { "iphone4s-ios6", "iphone11-ios16" });
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        const QString oldId = QLatin1String(simdev::OLD);
        const QString newId = QLatin1String(simdev::NEW);
        for (int i = 0; i < 4; ++i)
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);

        MainWindow window(m_registry);
        window.show();
        ItemModelMain *model = window.model();
        QTRY_COMPARE_WITH_TIMEOUT(model->deviceRoot->children.size(), 2, kPatienceMs);
        QCOMPARE(MessageBoxSeam::pendingAnswers(), 2);

        _IOSDeviceItemNode *node = deviceNode(window, newId);
        window.tree()->setCurrentIndex(model->indexOfItemNode(node->children.last()));
        auto *page = qobject_cast<CategoryPage *>(window.page());
        QVERIFY(page);
        QCOMPARE(page->owner, node);

        QVERIFY(sim.ok(QStringLiteral("detach NEW")));
        QTRY_VERIFY_WITH_TIMEOUT(!deviceNode(window, newId), kPatienceMs);
        QVERIFY(window.page() != page);
        QTRY_COMPARE(CategoryPage::alive, 0);
        QCOMPARE(CategoryPage::lastOwnerName, QStringLiteral("Testing iPhone"));
        QVERIFY(currentNode(window));

        // Its device page shown, the device arrives again without having left.
        window.tree()->setCurrentIndex(model->indexOfItemNode(deviceNode(window, oldId)));
        QPointer<AbsMainForm> infoPage = window.page();
        QVERIFY(qobject_cast<IOSDeviceInfoForm *>(infoPage));
        QVERIFY(QMetaObject::invokeMethod(&window, "iosDeviceConnected", Q_ARG(QString, oldId)));
        QCOMPARE(model->deviceRoot->children.size(), 1);
        QCOMPARE(currentNode(window), deviceNode(window, oldId));
        QVERIFY(window.page() != infoPage);
        QTRY_VERIFY(infoPage.isNull());

        QVERIFY(sim.ok(QStringLiteral("attach NEW")));
        QTRY_COMPARE_WITH_TIMEOUT(model->deviceRoot->children.size(), 2, kPatienceMs);
        QCOMPARE(static_cast<_IOSDeviceItemNode *>(model->deviceRoot->children.last())->udid, newId);
        QCOMPARE(currentNode(window), model->deviceRoot->children.last());

        // A removal of a device that has no node changes nothing.
        QVERIFY(QMetaObject::invokeMethod(
            &window, "iosDeviceDisconnected", Q_ARG(QString, QStringLiteral("0000"))));
        QCOMPARE(model->deviceRoot->children.size(), 2);
    }

    // Events that arrive while a page runs a modal dialog wait until it is closed: the page still
    // finds its node when the dialog returns, and the node and page go afterwards. So they do when
    // the dialog was hidden and its loop still runs, as after a progress form's last report, also
    // when they arrive only then: the report and the removal can reach the window in one round.
    void removalDuringModalDialog_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("hiddenFirst");
        QTest::newRow("dialog open") << false << false;
        QTest::newRow("dialog hidden, its loop running") << true << false;
        QTest::newRow("dialog hidden, then the removal") << true << true;
    }
    void removalDuringModalDialog()
    {
        QFETCH(bool, hidden);
        QFETCH(bool, hiddenFirst);
        SimDevice sim(SimDevice::Paired, { "iphone11-ios16" });
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        const QString newId = QLatin1String(simdev::NEW);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);

        MainWindow window(m_registry);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(deviceNode(window, newId), kPatienceMs);
        _IOSDeviceItemNode *node = deviceNode(window, newId);
        window.tree()->setCurrentIndex(window.model()->indexOfItemNode(node->children.last()));
        QPointer<CategoryPage> page = qobject_cast<CategoryPage *>(window.page());
        QVERIFY(page);

        bool keptWhileOpen = false;
        const QString read = page->runModal([&] {
            if (hiddenFirst)
                QApplication::activeModalWidget()->hide();
            QVERIFY(sim.ok(QStringLiteral("detach NEW")));
            QTest::qWait(1000); // the removal reaches the window meanwhile
            if (hidden && !hiddenFirst) {
                QApplication::activeModalWidget()->hide();
                QTest::qWait(1000);
            }
            keptWhileOpen = deviceNode(window, newId) == node;
        });
        QVERIFY(keptWhileOpen);
        QCOMPARE(read, newId);
        QTRY_VERIFY_WITH_TIMEOUT(!deviceNode(window, newId), kPatienceMs);
        QTRY_VERIFY(page.isNull());
        QCOMPARE(CategoryPage::lastOwnerName, QStringLiteral("Testing iPhone"));
    }

    // Events met while a menu or a dialog is open are followed once it has closed, whether it runs a
    // loop of its own or not, and so is every event after it: also after a dialog hidden while its
    // loop still runs, a box shown before the main loop and a modal dialog kept alive hidden. A page
    // that runs the dialog finds its node when the dialog returns.
    void eventsAfterAMenuOrDialog_data()
    {
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("arrival");
        for (const char *opened : { "menu-bar menu", "text field's context menu", "tree's context menu",
                 "modal dialog", "dialog hidden, its loop running", "box before the main loop",
                 "modal dialog kept alive hidden" }) {
            QTest::newRow(qPrintable(QStringLiteral("%1, unplug").arg(opened))) << QString(opened) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, plug-in").arg(opened))) << QString(opened) << true;
        }
    }
    void eventsAfterAMenuOrDialog()
    {
        QFETCH(QString, opened);
        QFETCH(bool, arrival);
        // The phone that comes or goes, and one that stays, whose page is shown while the other comes.
        SimDevice sim(SimDevice::Paired, { "iphone4s-ios6", "iphone11-ios16" },
            arrival ? QStringList { "--detached" } : QStringList());
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        if (arrival)
            QVERIFY(sim.ok(QStringLiteral("attach OLD")));
        const QString newId = QLatin1String(simdev::NEW);
        const QString pageId = arrival ? QLatin1String(simdev::OLD) : newId;
        for (int i = 0; i < 3; ++i)
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok); // the notes of each arrival

        MainWindow window(m_registry);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(deviceNode(window, pageId), kPatienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(window.model()->deviceRoot->children.size(), 2 - int(arrival), kPatienceMs);
        _IOSDeviceItemNode *device = deviceNode(window, pageId);
        window.tree()->setCurrentIndex(window.model()->indexOfItemNode(device->children.last()));
        QPointer<CategoryPage> page = qobject_cast<CategoryPage *>(window.page());
        QVERIFY(page);

        const auto present = [&] { return deviceNode(window, newId) != nullptr; };
        bool unchangedWhileOpen = false;
        const auto meetChange = [&] {
            QVERIFY(sim.ok(arrival ? QStringLiteral("attach NEW") : QStringLiteral("detach NEW")));
            QTest::qWait(1000); // the event reaches the window meanwhile
            unchangedWhileOpen = present() != arrival;
        };
        const auto meetChangeAndEscape = [&] {
            meetChange();
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        };
        const auto contextMenu = [](QWidget *widget) {
            QContextMenuEvent event(
                QContextMenuEvent::Keyboard, QPoint(5, 5), widget->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(widget, &event);
        };
        QDialog kept(&window);

        if (opened == QLatin1String("box before the main loop")) {
            QDialog box;
            QTimer::singleShot(0, &box, [&] {
                meetChange();
                box.accept();
            });
            box.exec();
        }
        inMainLoop([&] {
            if (opened == QLatin1String("menu-bar menu")) {
                whilePopupOpen(
                    false, [&] { window.menuBar()->setActiveAction(window.menuBar()->actions().first()); },
                    meetChangeAndEscape);
            } else if (opened == QLatin1String("text field's context menu")) {
                whilePopupOpen(
                    false, [&] { contextMenu(page->search); }, meetChangeAndEscape);
            } else if (opened == QLatin1String("tree's context menu")) {
                whilePopupOpen(
                    true, [&] { contextMenu(window.tree()); }, meetChangeAndEscape);
            } else if (opened == QLatin1String("modal dialog")
                || opened == QLatin1String("dialog hidden, its loop running")) {
                const bool hidden = opened != QLatin1String("modal dialog");
                const QString read = page->runModal([&] {
                    if (hidden)
                        QApplication::activeModalWidget()->hide();
                    meetChange();
                });
                QCOMPARE(read, pageId);
            } else if (opened == QLatin1String("modal dialog kept alive hidden")) {
                kept.setModal(true);
                QTimer::singleShot(0, &kept, [&] {
                    meetChange();
                    kept.accept();
                });
                kept.exec();
                QVERIFY(kept.isModal() && kept.isHidden());
            }
            if (QTest::currentTestFailed())
                return;
            QVERIFY(unchangedWhileOpen);
            QTRY_COMPARE_WITH_TIMEOUT(present(), arrival, kPatienceMs);
            // Later events, without a menu, are followed too.
            for (const bool attach : { !arrival, arrival }) {
                QVERIFY(sim.ok(attach ? QStringLiteral("attach NEW") : QStringLiteral("detach NEW")));
                QTRY_COMPARE_WITH_TIMEOUT(present(), attach, kPatienceMs);
            }
        });
        if (QTest::currentTestFailed())
            return;
        if (!arrival)
            QTRY_VERIFY(page.isNull());
        QVERIFY(deviceNode(window, QLatin1String(simdev::OLD)));
    }

    // While the trust prompt of one device is open, the next device waits for its turn.
    void arrivalsWaitForThePairingBox()
    {
        SimDevice sim(SimDevice::Fresh, { "iphone4s-ios6", "iphone11-ios16" }, { "--detached" });
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        QVERIFY(sim.ok(QStringLiteral("pair NEW pending 2")));
        MainWindow window(m_registry);
        ItemModelMain *model = window.model();
        bool waited = false;
        MessageBoxSeam::setNextAnswer([&](const MessageBoxSeam::Box &) {
            sim.ok(QStringLiteral("attach OLD"));
            QTest::qWait(1000);
            waited = model->deviceRoot->children.isEmpty();
            return int(QMessageBox::Retry);
        });
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QVERIFY(sim.ok(QStringLiteral("attach NEW")));
        QTRY_COMPARE_WITH_TIMEOUT(model->deviceRoot->children.size(), 2, kPatienceMs);
        QVERIFY(waited);
        QCOMPARE(names(model->deviceRoot->children), QStringList({ "Testing iPhone", "Ada's iPhone" }));
    }

    // The disconnect command takes the node away; the device stays plugged in.
    void disconnectCommand()
    {
        SimDevice sim(SimDevice::Paired, { "iphone11-ios16" });
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        MainWindow window(m_registry);
        QTRY_VERIFY_WITH_TIMEOUT(deviceNode(window, QLatin1String(simdev::NEW)), kPatienceMs);
        QCOMPARE(window.contextActions().at(0)->text(), QStringLiteral("Disconnect Device"));
        window.contextActions().at(0)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(window.model()->deviceRoot->children.isEmpty(), kPatienceMs);
        QVERIFY(sim.control(QStringLiteral("list")).contains(QLatin1String(":attached:")));
    }

    // Virtual devices come first, from their descriptions, without pairing or boxes; connected
    // devices follow.
    void virtualDevices()
    {
        QDir root(g_dataSaveDir().filePath(QStringLiteral("virtual_ios")));
        writeFile(root.filePath(QStringLiteral("shelf/dev.txt")),
            "displayName=Shelf Phone;model=iPhone5,3;ios=7.1.2;imei=0133;serial=C8Q;uid=00008030-0AB");
        QVERIFY(root.mkpath(QStringLiteral("bare")));
        SimDevice sim(SimDevice::Paired, { "iphone11-ios16" });
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);

        MainWindow window(m_registry);
        QList<AbsTreeItemModel::_ItemNode *> &devices = window.model()->deviceRoot->children;
        QCOMPARE(devices.size(), 2);
        QVERIFY(MessageBoxSeam::takeShown().isEmpty());
        QStringList found;
        for (AbsTreeItemModel::_ItemNode *child : devices) {
            auto *node = static_cast<_IOSDeviceItemNode *>(child);
            QCOMPARE(node->children.size(), 14);
            found << node->name + QLatin1Char('|') + node->device->virtualFolder + QLatin1Char('|')
                    + node->udid;
        }
        QStringList expected { "|" + root.filePath(QStringLiteral("bare")) + "|",
            "Shelf Phone|" + root.filePath(QStringLiteral("shelf")) + "|00008030-0AB" };
        found.sort();
        expected.sort();
        QCOMPARE(found, expected);
        const auto *shelf
            = static_cast<_IOSDeviceItemNode *>(devices.at(devices.at(0)->name.isEmpty() ? 1 : 0));
        QCOMPARE(shelf->device->fullModel(), QStringLiteral("iPhone 5C"));

        QTRY_COMPARE_WITH_TIMEOUT(devices.size(), 3, kPatienceMs);
        QCOMPARE(static_cast<_IOSDeviceItemNode *>(devices.last())->udid, QLatin1String(simdev::NEW));
        QVERIFY(root.removeRecursively());
    }

    // A long device name is elided in the page title and the tree, whole in their tool tips; the
    // window keeps its width and the tree its share of it.
    void longDeviceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("200 characters") << QString(200, QLatin1Char('W'));
        QTest::newRow("58 characters")
            << QStringLiteral("Ada's iPhone with a name that goes on and on until it ends");
    }
    void longDeviceNames()
    {
        QFETCH(QString, name);
        QDir root(g_dataSaveDir().filePath(QStringLiteral("virtual_ios")));
        writeFile(root.filePath(QStringLiteral("long/dev.txt")),
            QStringLiteral("displayName=%1;model=iPhone5,3;ios=7.1.2;uid=00008030-0AB").arg(name).toUtf8());
        SimDevice sim(SimDevice::Paired, { "iphone11-ios16" }, { "--detached" });
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        MainWindow window(m_registry);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int width = window.width();
        const int treeWidth = window.tree()->width();

        _IOSDeviceItemNode *node = deviceNode(window, QStringLiteral("00008030-0AB"));
        QVERIFY(node);
        const QModelIndex index = window.model()->indexOfItemNode(node);
        window.tree()->setCurrentIndex(index);
        auto *page = qobject_cast<IOSDeviceInfoForm *>(window.page());
        QVERIFY(page);
        QTest::qWait(50);
        QCOMPARE(window.width(), width);
        QCOMPARE(window.tree()->width(), treeWidth);
        QCOMPARE(window.tree()->visualRect(index).right() < window.tree()->viewport()->width(), true);
        QCOMPARE(window.model()->data(index, Qt::ToolTipRole).toString(), name);

        const auto *title = page->findChild<ElidedLabel *>(QStringLiteral("lbDeviceName"));
        QCOMPARE(title->fullText(), name);
        QCOMPARE(title->toolTip(), name);
        QVERIFY(title->width() <= page->width());
        QVERIFY(title->fontMetrics().horizontalAdvance(title->text()) <= title->contentsRect().width());
        QVERIFY2(title->text() == name
                || (title->text().endsWith(QChar(0x2026)) && name.startsWith(title->text().chopped(1))),
            qPrintable(title->text()));
        if (name.size() == 200)
            QVERIFY(title->text() != name);

        // The window made narrower, the title follows it down.
        window.resize(700, window.height());
        QTRY_VERIFY(title->width() <= page->width() && page->width() < 700);
        QVERIFY(title->fontMetrics().horizontalAdvance(title->text()) <= title->contentsRect().width());
        QVERIFY(root.removeRecursively());
    }

    void description_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("three pairs") << QByteArray("displayName=Pad;model=iPad2,5;ios=6.1")
                                     << QStringList({ "Pad", "iPad2,5", "6.1", "", "", "" });
        QTest::newRow("later pair wins")
            << QByteArray("uid=aa;uid=bb") << QStringList({ "", "", "", "", "bb", "" });
        QTest::newRow("line break starts the next key") << QByteArray("model=iPhone4,1;\nios=6.0;imei=1")
                                                        << QStringList({ "", "iPhone4,1", "", "", "", "1" });
        QTest::newRow("up to the first zero byte")
            << QByteArray("serial=S1;imei=2\0uid=cc", 24) << QStringList({ "", "", "", "S1", "", "2" });
        QTest::newRow("other keys and stray text")
            << QByteArray("junk;colour=red;ios=;serial=X") << QStringList({ "", "", "", "X", "", "" });
    }

    void description()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, fields);
        const QSharedPointer<IOSDevice> record = parseVirtualDevice(text);
        QCOMPARE(QStringList({ record->deviceName, record->productType, record->productVersion,
                     record->serialNumber, record->udid, record->imei }),
            fields);
    }

    void localeCountry_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("country");
        QTest::newRow("language and country") << "en_GB"
                                              << "gb";
        QTest::newRow("language alone") << "de"
                                        << "de";
        QTest::newRow("not a locale") << "qq_ZZ"
                                      << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void localeCountry()
    {
        QFETCH(QString, locale);
        QTEST(localeCountryCode(locale), "country");
    }
};

QTEST_MAIN(TestArrival)
#include "tst_arrival.moc"
