/*
 * Checks ItemModelFileSys against Qt's model rules and its own display rules. Each test builds
 * _FileStruct records, hands them to the model through addFileNode, and reads headers, cells and
 * tree shape back through the QAbstractItemModel interface. Where a QAbstractItemModelTester is
 * attached, it watches the model while nodes are added and contentsUpdate runs, and it fails the
 * test on any inconsistent index or signal. Records stay owned by the test or by their parent
 * record; the model only holds nodes that point at them.
 */
#include "common/TestSupport.h"
#include "media/FileStruct.h"
#include "media/ItemModelFileSys.h"
#include "resources/Resources.h"

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QTest>
#include <QTreeView>

using namespace testsupport;

class TestItemModelFileSys : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tr_initResources();
        // Setting the default locale to US English makes the header text and the thousands
        // separator in sizes such as "1,465 KB" match the expected strings on any machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void header_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("name") << 0 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant("Name");
        QTest::newRow("date") << 1 << int(Qt::Horizontal) << int(Qt::DisplayRole)
                              << QVariant("Date modified");
        QTest::newRow("type") << 2 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant("Type");
        QTest::newRow("size") << 3 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant("Size");
        // Only the four horizontal sections carry text. A vertical header, another role, or
        // section 4 past the last column must each give an invalid QVariant.
        QTest::newRow("vertical") << 0 << int(Qt::Vertical) << int(Qt::DisplayRole) << QVariant();
        QTest::newRow("tool tip") << 0 << int(Qt::Horizontal) << int(Qt::ToolTipRole) << QVariant();
        QTest::newRow("past the end") << 4 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant();
    }

    void header()
    {
        QFETCH(int, section);
        QFETCH(int, orientation);
        QFETCH(int, role);
        QFETCH(QVariant, value);
        ItemModelFileSys model;
        QCOMPARE(model.headerData(section, Qt::Orientation(orientation), role), value);
    }

    void cells_data()
    {
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QStringList>("shown"); // columns 0 to 3
        // A folder shows its record's name and no date or size. A file with an empty name shows
        // the last part of its path. Sizes round up to whole kilobytes: 1025 bytes is 1025/1024 ≈
        // 1.001 and shows as 2 KB, and 1,500,000 bytes is about 1464.8 and shows as 1,465 KB.
        QTest::newRow("shown name") << true << "Media" << qint64(0)
                                    << QStringList { "Media", "", "File Folder", "" };
        QTest::newRow("0 bytes") << false << "" << qint64(0)
                                 << QStringList { "IMG_0001.JPG", "", "File", "0 KB" };
        QTest::newRow("1 byte") << false << "" << qint64(1)
                                << QStringList { "IMG_0001.JPG", "", "File", "1 KB" };
        QTest::newRow("1024 bytes") << false << "" << qint64(1024)
                                    << QStringList { "IMG_0001.JPG", "", "File", "1 KB" };
        QTest::newRow("1025 bytes") << false << "" << qint64(1025)
                                    << QStringList { "IMG_0001.JPG", "", "File", "2 KB" };
        QTest::newRow("1,500,000 bytes")
            << false << "" << qint64(1500000) << QStringList { "IMG_0001.JPG", "", "File", "1,465 KB" };
        // 2,147,483,648 bytes is 2,097,152 KB, which the model prints with six significant digits
        // as 2.09715e+06.
        QTest::newRow("2 GiB") << false << "" << qint64(2147483648LL)
                               << QStringList { "IMG_0001.JPG", "", "File", "2.09715e+06 KB" };
    }

    void cells()
    {
        QFETCH(bool, isDir);
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QStringList, shown);
        // The path decides the kind. A folder gets the root path, and a file gets a photo path
        // whose last part becomes its shown name because name is empty.
        _FileStruct record(nullptr, isDir,
            isDir ? QStringLiteral("/") : QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), name, true, true,
            true, QString());
        record.size = size;
        ItemModelFileSys model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.addFileNode(nullptr, &record);
        model.contentsUpdate();
        for (int column = 0; column < 4; ++column) {
            const QModelIndex index = model.index(0, column);
            // Each cell shows the same string as its display text and as its tool tip. Only column
            // 0 carries an icon, and no cell offers an edit value.
            QCOMPARE(model.data(index, Qt::DisplayRole).toString(), shown.at(column));
            QCOMPARE(model.data(index, Qt::ToolTipRole).toString(), shown.at(column));
            QCOMPARE(model.data(index, Qt::DecorationRole).isValid(), column == 0);
            QVERIFY(!model.data(index, Qt::EditRole).isValid());
        }
        // QIcon has no equality operator, so the icon is rendered at 16 pixels and compared as an
        // image against the resource that the record's kind should use.
        const QIcon icon = model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>();
        QCOMPARE(icon.pixmap(16).toImage(),
            QIcon(isDir ? ":res/folder.png" : ":res/file.png").pixmap(16).toImage());
        // The invalid index stands for the model root, which holds no data.
        QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
    }

    void listedRecord()
    {
        // The record's name is empty, so the model falls back to the file part of its path,
        // "a.txt".
        _FileStruct record(nullptr, false, QStringLiteral("/a.txt"), QString(), true, true, true, QString());
        record.mtime = QDateTime(QDate(2020, 1, 2), QTime(3, 4));
        ItemModelFileSys model;
        model.addFileNode(nullptr, &record);
        // No contentsUpdate is called here: the cells are read straight after addFileNode.
        QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("a.txt"));
        // The date column uses the system locale's short format, not the English default set in
        // initTestCase, so the expected text is built the same way.
        QCOMPARE(model.data(model.index(0, 1)).toString(),
            QLocale::system().toString(record.mtime, QLocale::ShortFormat));
    }

    // Nodes appear in the order added and show through a view after contentsUpdate; a folder
    // node without child nodes has no expander, whatever its record holds.
    void tree()
    {
        _FileStruct root(
            nullptr, true, QStringLiteral("/"), QStringLiteral("Media"), true, true, false, QString());
        // a and b are heap records whose parent is root. root.children holds them, and clearChilds
        // below must leave that list as it is.
        auto *a = new _FileStruct(&root, true, QStringLiteral("/a"), QString(), true, true, true, QString());
        auto *b = new _FileStruct(&root, false, QStringLiteral("/b"), QString(), true, true, true, QString());
        root.children << a << b;
        ItemModelFileSys model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTreeView view;
        view.setModel(&model);
        // addFileNode returns the new node, which then serves as the parent for the nodes added
        // next.
        _FileItemNode *rootNode = model.addFileNode(nullptr, &root);
        // The root record is a folder, yet while its node has no child nodes the model reports no
        // children for it.
        QVERIFY(!model.hasChildren(model.index(0, 0)));
        model.contentsUpdate();
        QCOMPARE(model.rowCount(), 1);
        model.addFileNode(rootNode, a);
        model.addFileNode(rootNode, b);
        model.contentsUpdate();
        const QModelIndex top = model.index(0, 0);
        QCOMPARE(model.rowCount(top), 2);
        QCOMPARE(model.data(model.index(1, 0, top)).toString(), QStringLiteral("b"));
        QCOMPARE(model.parent(model.index(1, 0, top)), top);
        // a is a folder record but has no child nodes, so a view shows no expander for it.
        QVERIFY(!model.hasChildren(model.index(0, 0, top)));
        QCOMPARE(rootNode->children.size(), 2);
        // Adding child nodes by hand does not mark the node loaded; the test expects loaded to
        // stay false.
        QVERIFY(!rootNode->loaded);
        // clearChilds drops the rows under the node, but the records those rows showed are left
        // alone.
        model.clearChilds(rootNode);
        QCOMPARE(model.rowCount(top), 0);
        QCOMPARE(root.children.size(), 2); // records stay with their owner
    }
};

// QTEST_MAIN builds a QApplication here, which QTreeView and icon rendering need.
QTEST_MAIN(TestItemModelFileSys)
#include "tst_itemmodelfilesys.moc"
