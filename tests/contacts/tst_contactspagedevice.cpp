/*
 * Checks the contacts page of a connected device against a SimDevice: each test hangs a device
 * node under a member root, opens ContactsMainForm on it, and checks the boxes shown, the device's
 * contactsTime, the count label, the listed names and the sim's sync session log. init builds a
 * fresh paired sim and node and deletes any contacts.db; cleanup frees the nodes and then the sim.
 * MessageBoxSeam records boxes instead of showing them, and boxKinds drains that record, so each
 * call sees only the boxes since the previous one. A test opens pages in scoped blocks so a page
 * is gone before the log is awaited.
 */
#include "ContactText.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "contacts/LocalContactsDb.h"
#include "contacts/workspace/ContactsMainForm.h"
#include "device/IOSDevice.h"
#include "resources/Resources.h"
#include "shell/ItemModelMain.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QtTest>
#include <memory>

using namespace testsupport;

namespace {

// The class part of every expected session-log entry, which is compared as kClass + ':' + the way
// the session ended.
const QString kClass = QStringLiteral("com.apple.Contacts");

// Reads the column-0 display text of every row of the page's model, in row order.
QStringList names(ContactsMainForm &page)
{
    QStringList list;
    for (int row = 0; row < page.itemModel()->rowCount(); ++row)
        list << page.itemModel()->index(row, 0).data().toString();
    return list;
}

} // namespace

// The contacts page of a connected (simulated) device: the download into the cache runs once per
// connection and only a successful one counts.
class TestContactsPageDevice : public QObject {
    Q_OBJECT

    TemporaryHome home;
    // Kept as a member because installTranslator does not take ownership, so the translator must
    // outlive every page built in the run.
    QTranslator translator;
    std::unique_ptr<SimDevice> sim;
    // Held by value; init appends the node it creates to its children and cleanup deletes them.
    _RootDeviceItemNode root { QStringLiteral("Devices") };
    _IOSDeviceItemNode *node = nullptr;

    // Asks the sim for the session log of device OLD, skips the first three characters of the
    // reply, parses the rest as a JSON array and turns each entry into "class:end".
    QStringList sessionLog()
    {
        QStringList ends;
        const QJsonArray log
            = QJsonDocument::fromJson(sim->control(QStringLiteral("sync-log OLD")).mid(3).toUtf8()).array();
        for (const QJsonValue &entry : log)
            ends << entry.toObject().value(QStringLiteral("class")).toString() + QLatin1Char(':')
                    + entry.toObject().value(QStringLiteral("end")).toString();
        return ends;
    }

    // The boxes shown while the page was built, by kind: "info", "error".
    QStringList boxKinds()
    {
        QStringList kinds;
        for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
            kinds << (box.icon == QMessageBox::Critical ? QStringLiteral("error") : QStringLiteral("info"));
        return kinds;
    }

    // Depends on node, so it is valid only after init has created the device node.
    QString cachePath() const { return node->device->cacheDir().filePath(QStringLiteral("contacts.db")); }

    // A cache that differs from the device, as an earlier connection may have left it.
    void seedCache()
    {
        // Writes one contact that the device does not have: the base row first, then its first
        // name entity under the same id, all inside one edit committed with endEdit(true).
        LocalContactsDb cache(cachePath(), QSharedPointer<AbsContactCombineRule>(new IOSContactCombineRule));
        pim::_Contact c = contacttext::contact("Cached Only|1:2=Cached,3=Only");
        cache.beginEdit();
        cache.insertContactBase(c);
        cache.insertEntity(c.id, pim::ENTITY_NAME, c.entities[pim::ENTITY_NAME][0]);
        cache.endEdit(true);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        tr_initResources();
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&translator);
        // Enabled before any page exists so that every box a page shows is recorded rather than
        // shown.
        MessageBoxSeam::enable();
    }

    void init()
    {
        MessageBoxSeam::clear();
        // A fresh paired sim per test, so faults and slowdowns set by one test do not reach the
        // next; QVERIFY2 reports the sim's own error if it fails to start.
        sim = std::make_unique<SimDevice>(SimDevice::Paired, QStringList { "iphone4s-ios6" });
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
        auto device = QSharedPointer<IOSDevice>::create();
        // The udid must be simdev::OLD, the device that the "OLD" control commands address.
        device->udid = QLatin1String(simdev::OLD);
        device->deviceName = QStringLiteral("Old Phone");
        node = new _IOSDeviceItemNode(device, device->deviceName, device->udid, &root);
        root.children << node;
        // Each test starts without a cache; seedCache writes one when a test wants it.
        QFile::remove(cachePath());
    }

    void cleanup()
    {
        // Frees the nodes init created with new, and clears the list so the next init does not see
        // dangling pointers.
        qDeleteAll(root.children);
        root.children.clear();
        sim.reset();
    }

    // The tip every time; the download only the first time.
    void downloadsOncePerConnection()
    {
        // The seeded "Cached Only" contact must be replaced by the device's four contacts on the
        // first page.
        seedCache();
        {
            ContactsMainForm page(node, &root);
            QCOMPARE(boxKinds(), QStringList { "info" });
            QVERIFY(node->device->contactsTime.isValid());
            QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:4"));
            QVERIFY(names(page).contains(QStringLiteral("Ada Fenwick")));
            QVERIFY(!names(page).contains(QStringLiteral("Cached Only")));
        }
        // Waits up to kPatienceMs for the first session to be logged as finished.
        QTRY_COMPARE_WITH_TIMEOUT(
            sessionLog(), QStringList { kClass + QStringLiteral(":finished") }, kPatienceMs);
        const QDateTime first = node->device->contactsTime;
        // A second page on the same node: an unchanged contactsTime and a still single-session log
        // show that no second download ran, while the tip box still appears.
        ContactsMainForm again(node, &root);
        QCOMPARE(boxKinds(), QStringList { "info" });
        QCOMPARE(node->device->contactsTime, first);
        QCOMPARE(again.countLabel()->text(), QStringLiteral("Total:4"));
        QCOMPARE(sessionLog(), QStringList { kClass + QStringLiteral(":finished") });
    }

    void failureKeepsList_data()
    {
        // Each row pairs how the sync is made to fail with the end state the session log must
        // record.
        QTest::addColumn<QString>("fault"); // a sync fault, or "cancel" for the user's cancel
        QTest::addColumn<QString>("ending");
        QTest::newRow("refused start") << "start refuse"
                                       << "refused";
        QTest::newRow("dropped after a batch") << "ack drop"
                                               << "abandoned";
        QTest::newRow("cancelled by the user") << "cancel"
                                               << "cancelled";
    }

    // The list the cache had stays; the time stays unset, so the next page downloads again.
    void failureKeepsList()
    {
        QFETCH(QString, fault);
        QFETCH(QString, ending);
        seedCache();
        // Used only in the cancel row: it polls every 20 ms until the modal ProgressForm is up,
        // then stops, preloads Yes for the confirmation box and presses btnCancel.
        QTimer canceller;
        if (fault == QLatin1String("cancel")) {
            // Slows the sync so the progress form stays up long enough for the canceller to find
            // it.
            QVERIFY(sim->ok(QStringLiteral("sync-slow OLD 400")));
            connect(&canceller, &QTimer::timeout, [&] {
                auto *form = qobject_cast<ProgressForm *>(QApplication::activeModalWidget());
                if (!form)
                    return;
                canceller.stop();
                MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
                emit form->findChild<QPushButton *>(QStringLiteral("btnCancel"))->pressed();
            });
            canceller.start(20);
        } else {
            // Injects the row's fault for the contacts class; sync-slow 0 then removes any delay.
            QVERIFY(sim->ok(QStringLiteral("sync-fault OLD com.apple.Contacts %1 1").arg(fault)));
            QVERIFY(sim->ok(QStringLiteral("sync-slow OLD 0")));
        }
        {
            ContactsMainForm page(node, &root);
            const QStringList kinds = boxKinds();
            // The tip always comes first; an error box follows for the faults but not for the
            // user's own cancel.
            QCOMPARE(kinds.first(), QStringLiteral("info"));
            QCOMPARE(kinds.contains(QStringLiteral("error")), fault != QLatin1String("cancel"));
            // A failed or cancelled download leaves contactsTime unset and shows only what the
            // cache already held.
            QVERIFY(!node->device->contactsTime.isValid());
            QCOMPARE(names(page), QStringList { "Cached Only" });
            QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:1"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(
            sessionLog(), QStringList { kClass + QLatin1Char(':') + ending }, kPatienceMs);

        // With the fault gone, the next page downloads again: the time becomes valid, four
        // contacts show, and the log gains a finished session after the failed one.
        QVERIFY(sim->ok(QStringLiteral("sync-slow OLD 0")));
        ContactsMainForm next(node, &root);
        QCOMPARE(boxKinds(), QStringList { "info" });
        QVERIFY(node->device->contactsTime.isValid());
        QCOMPARE(next.countLabel()->text(), QStringLiteral("Total:4"));
        QTRY_COMPARE_WITH_TIMEOUT(sessionLog(),
            QStringList({ kClass + QLatin1Char(':') + ending, kClass + QStringLiteral(":finished") }),
            kPatienceMs);
    }
};

QTEST_MAIN(TestContactsPageDevice)
#include "tst_contactspagedevice.moc"
