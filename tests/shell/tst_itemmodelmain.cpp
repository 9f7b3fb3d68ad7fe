/*
 * Tests the main tree model, which has a devices root and a local-databases root, under Qt's model
 * tester, with the English translation installed once for every slot. The tests check the roots'
 * display, tooltip, size and icon roles and the icon for each node type. They add devices and
 * local databases and check the category children each gets, remove a device, and check that a
 * device node shares ownership of its device record.
 */
#include "resources/Resources.h"
#include "shell/ItemModelMain.h"

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QTest>
#include <QTranslator>

// The tree only carries the device record; any complete type will do here.
class IOSDevice {
public:
    // Nothing reads this member; the model only holds the record through a shared pointer.
    QString name;
};

namespace {

// Walks one level only, in list order, so grandchildren never appear in the result.
QStringList childNames(const AbsTreeItemModel::_ItemNode *node)
{
    QStringList names;
    for (const AbsTreeItemModel::_ItemNode *child : node->children)
        names << child->name;
    return names;
}

// The same walk as childNames, but for type numbers, so that order and type mapping are checked
// separately.
QList<int> childTypes(const AbsTreeItemModel::_ItemNode *node)
{
    QList<int> types;
    for (const AbsTreeItemModel::_ItemNode *child : node->children)
        types << child->type;
    return types;
}

} // namespace

class TestItemModelMain : public QObject {
    Q_OBJECT

    QTranslator m_translator;

private slots:
    // The display texts compared below are the ones this translation gives, so it must be loaded
    // before any model is built.
    void initTestCase()
    {
        tr_initResources();
        QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_translator);
    }

    void newModelShowsTheTwoRoots()
    {
        ItemModelMain model;
        // Created before any query, so that every call from here on is checked and a failure fails
        // the test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.columnCount(), 1);
        const QModelIndex devices = model.index(0, 0);
        const QModelIndex databases = model.index(1, 0);
        QCOMPARE(devices.data().toString(), QStringLiteral("Devices"));
        QCOMPARE(databases.data().toString(), QStringLiteral("Local Databases"));
        QCOMPARE(devices.data(Qt::SizeHintRole).toSize(), QSize(0, 25));
        QCOMPARE(devices.data(Qt::ToolTipRole).toString(), QStringLiteral("Devices"));
        const QIcon icon = devices.data(Qt::DecorationRole).value<QIcon>();
        QVERIFY(!icon.isNull());
        // The first available icon size is expected to be 18 pixels wide.
        QCOMPARE(icon.availableSizes().value(0).width(), 18);
        QVERIFY(!databases.data(Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(!model.headerData(0, Qt::Horizontal).isValid());
        QCOMPARE(model.deviceRoot->type, int(ITEMNODE_ROOT_DEVICE));
        QCOMPARE(model.localDbRoot->type, int(ITEMNODE_ROOT_LOCALDB));
    }

    // Every node type has its picture; a type outside the table has none.
    void everyTypeHasAnIcon()
    {
        ItemModelMain model;
        auto *db = model.addLocalDb(QDir(QStringLiteral("/tmp/x")), _LocalDbStat());
        // Reuses one node and changes only its type, so the tree's shape stays the same and only
        // the icon lookup varies.
        for (int type = ITEMNODE_ROOT_DEVICE; type <= ITEMNODE_RINGTONES; ++type) {
            db->type = type;
            QVERIFY2(!model.indexOfItemNode(db).data(Qt::DecorationRole).value<QIcon>().isNull(),
                qPrintable(QString::number(type)));
        }
        // 20 is past the table, so the decoration role gives an invalid variant, not a null icon.
        db->type = 20;
        QVERIFY(!model.indexOfItemNode(db).data(Qt::DecorationRole).isValid());
        db->type = ITEMNODE_LOCALDB;
    }

    // Devices and local databases come and go under a watching tester: every change is announced
    // so that views and proxies stay consistent.
    void changesUnderTheModelTester()
    {
        ItemModelMain model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

        auto device = QSharedPointer<IOSDevice>::create();
        _IOSDeviceItemNode *first
            = model.addIOSDevice(device, QStringLiteral("Anna's iPhone"), QStringLiteral("udid-1"));
        model.loadIOSDeviceNode(first);
        // A second load of the same device must not duplicate its categories: the count stays 14.
        model.loadIOSDeviceNode(first);
        QCOMPARE(first->children.size(), 14);
        QCOMPARE(childNames(first),
            QStringList(
                { "Photos", "Music", "Videos", "Playlists", "Messages", "Contacts", "Voicemail", "Calendar",
                    "Notes", "Call History", "Recordings", "Bookmarks", "Ringtones", "File System" }));
        // Types follow the names' order, not numeric order: Photos is 15 and Music is 17, but
        // Videos is 16.
        QCOMPARE(childTypes(first), QList<int>({ 15, 17, 16, 18, 6, 7, 8, 9, 10, 11, 12, 13, 19, 14 }));
        QCOMPARE(first->device, device);
        QCOMPARE(first->udid, QStringLiteral("udid-1"));
        QCOMPARE(model.indexOfItemNode(first).data().toString(), QStringLiteral("Anna's iPhone"));

        // A null record is accepted; deviceCount counts the root's children by node type, so the
        // iPad makes 2 iOS devices and 0 Android devices.
        _IOSDeviceItemNode *second = model.addIOSDevice({}, QStringLiteral("iPad"), QStringLiteral("udid-2"));
        QCOMPARE(model.deviceRoot->children.last(), second);
        QCOMPARE(model.deviceRoot->deviceCount(ITEMNODE_IOS_DEVICE), 2);
        QCOMPARE(model.deviceRoot->deviceCount(ITEMNODE_ANDROID_DEVICE), 0);

        _LocalDbStat stat;
        stat.messages = 12;
        stat.calendars = 3;
        stat.calls = 5;
        stat.playlists = 1;
        _LocalDbItemNode *db = model.addLocalDb(QDir(QStringLiteral("/data/local_databases/Family")), stat);
        QCOMPARE(db->name, QStringLiteral("Family"));
        QVERIFY(db->children.isEmpty());
        // Categories appear only after this call; each name carries its stat field in parentheses,
        // and fields left unset show 0, as in "Contacts(0)".
        model.showLocalDbNode(db);
        QCOMPARE(childNames(db),
            QStringList({ "SMS(12)", "Contacts(0)", "Calendar(3)", "Call History(5)", "Notes(0)",
                "Bookmarks(0)", "Playlists(1)" }));
        QCOMPARE(childTypes(db), QList<int>({ 6, 7, 9, 11, 10, 13, 18 }));

        // A recount rebuilds the categories from scratch, with the new numbers.
        db->stat.contacts = 40;
        // The rebuild replaces the seven categories rather than appending: the count stays 7 and
        // the contacts entry reads 40.
        model.showLocalDbNode(db);
        QCOMPARE(db->children.size(), 7);
        QCOMPARE(db->children.at(1)->name, QStringLiteral("Contacts(40)"));

        model.removeNode(first);
        QCOMPARE(model.deviceRoot->deviceCount(ITEMNODE_IOS_DEVICE), 1);
        // Removing the first device shifts the iPad up to row 0.
        QCOMPARE(model.indexOfItemNode(second).row(), 0);

        for (const AbsTreeItemModel::_ItemNode *node : model.nodes()) {
            const QModelIndex index = model.indexOfItemNode(node);
            // Every node, the roots included, gives the same text for tooltip and display.
            QCOMPARE(index.data(Qt::ToolTipRole), index.data(Qt::DisplayRole));
        }
    }

    // Whoever still holds the device record keeps it when its node goes.
    void deviceNodeReleasesItsRecord()
    {
        // The weak pointer outlives both strong owners. After device.reset() only the node keeps
        // the record alive, and destroying the model releases it.
        auto device = QSharedPointer<IOSDevice>::create();
        QWeakPointer<IOSDevice> watch = device;
        {
            ItemModelMain model;
            model.addIOSDevice(device, QStringLiteral("x"), QStringLiteral("u"));
            device.reset();
            QVERIFY(!watch.isNull());
        }
        QVERIFY(watch.isNull());
    }
};

QTEST_MAIN(TestItemModelMain)
#include "tst_itemmodelmain.moc"
