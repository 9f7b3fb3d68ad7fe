#include "shell/AbsTreeItemModel.h"
#include "shell/MyListView.h"
#include "shell/MyTreeView.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>

namespace {

using Node = AbsTreeItemModel::_ItemNode;

// A node that counts its deletions, so that ownership mistakes show.
struct CountedNode : Node {
    CountedNode(const QString &name, Node *parent, int *deleted)
        : Node(7, name, parent)
        , deleted(deleted)
    {
    }
    ~CountedNode() override { ++*deleted; }
    int *deleted;
};

class NamesModel : public AbsTreeItemModel {
public:
    explicit NamesModel(int *counter = nullptr)
        : counter(counter ? counter : &deleted)
    {
    }
    int columnCount(const QModelIndex & = QModelIndex()) const override { return 2; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return QVariant();
        const auto *node = static_cast<const Node *>(index.internalPointer());
        return index.column() == 0 ? QVariant(node->name) : QVariant(node->type);
    }

    Node *add(const QString &name, Node *parent = nullptr, int row = -1)
    {
        auto *node = new CountedNode(name, parent, counter);
        insertNode(node, row);
        return node;
    }
    // Fills the top level the way owners of big lists do: one reset around direct appends.
    void refill(const QStringList &names)
    {
        beginResetModel();
        qDeleteAll(rootNodes);
        rootNodes.clear();
        for (const QString &name : names)
            rootNodes.append(new CountedNode(name, nullptr, counter));
        endResetModel();
    }
    Node *root(int row) const { return rootNodes.at(row); }
    int deleted = 0;
    int *counter;
};

QStringList names(const QList<Node *> &nodes)
{
    QStringList list;
    for (const Node *node : nodes)
        list << node->name;
    return list;
}

} // namespace

class TestAbsTreeItemModel : public QObject {
    Q_OBJECT

private slots:
    void emptyModel()
    {
        NamesModel model;
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.index(0, 0).isValid());
        QVERIFY(model.nodes().isEmpty());
    }

    // Qt's own model checker watches every change while a view keeps the stored indexes in use.
    void testerOverInsertRemoveClear()
    {
        NamesModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTreeView view;
        view.setModel(&model);

        model.refill({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") });
        Node *a = model.root(0);
        Node *b = model.root(1);
        Node *b1 = model.add(QStringLiteral("b1"), b);
        model.add(QStringLiteral("b2"), b);
        model.add(QStringLiteral("b0"), b, 0);
        Node *b11 = model.add(QStringLiteral("b11"), b1);
        view.expandAll();
        QCOMPARE(names(model.nodes()), QStringList({ "a", "b", "b0", "b1", "b11", "b2", "c" }));

        // A persistent index follows its node across an insert before it.
        QPersistentModelIndex persistentB1 = model.indexOfItemNode(b1);
        QCOMPARE(persistentB1.row(), 1);
        model.add(QStringLiteral("first"), nullptr, 0);
        model.add(QStringLiteral("b-first"), b, 0);
        QCOMPARE(persistentB1.row(), 2);
        QCOMPARE(model.parent(model.indexOfItemNode(b11)).row(), 2);

        // b's stored index still says row 1; the removal must name its real row.
        QSignalSpy removing(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
        model.removeNode(b);
        QCOMPARE(removing.size(), 2); // b's children (b11 goes with b1), then b itself
        QCOMPARE(removing.last()[0].value<QModelIndex>(), QModelIndex());
        QCOMPARE(removing.last()[1].toInt(), 2);
        QCOMPARE(removing.last()[2].toInt(), 2);
        QVERIFY(!persistentB1.isValid());
        QCOMPARE(model.deleted, 6);
        QCOMPARE(names(model.nodes()), QStringList({ "first", "a", "c" }));

        model.add(QStringLiteral("a1"), a);
        model.add(QStringLiteral("a2"), a);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.invokeDataChanged(a);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed[1][0].value<QModelIndex>().parent().internalPointer(), a);
        QCOMPARE(changed[1][1].value<QModelIndex>().row(), 1);
        model.clearChilds(a);
        QCOMPARE(a->children.size(), 0);
        QCOMPARE(model.deleted, 8);

        // Clearing the top level is one removal of every row under the invisible root.
        removing.clear();
        model.clearChilds(nullptr);
        QCOMPARE(removing.size(), 1);
        QCOMPARE(removing[0][1].toInt(), 0);
        QCOMPARE(removing[0][2].toInt(), 2);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.deleted, 11);

        model.clearChilds(nullptr); // nothing left: no notification
        QCOMPARE(removing.size(), 1);
    }

    // A node's stored index goes stale when a row is inserted before it and no view has asked
    // since; parents and removals must still name the node's real row.
    void staleStoredIndex()
    {
        NamesModel model;
        model.add(QStringLiteral("a"));
        Node *b = model.add(QStringLiteral("b"));
        Node *b1 = model.add(QStringLiteral("b1"), b);
        const QModelIndex b1Index = model.index(0, 0, model.index(1, 0));
        model.add(QStringLiteral("first"), nullptr, 0);

        QCOMPARE(model.parent(b1Index).row(), 2);
        QCOMPARE(model.parent(b1Index).internalPointer(), b);
        QSignalSpy removing(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
        model.removeNode(b1);
        QCOMPARE(removing.size(), 1);
        QCOMPARE(removing[0][0].value<QModelIndex>().row(), 2);
        QCOMPARE(removing[0][0].value<QModelIndex>().internalPointer(), b);
    }

    void indexOfItemNode()
    {
        NamesModel model;
        Node *a = model.add(QStringLiteral("a"));
        Node *b = model.add(QStringLiteral("b"));
        Node *b1 = model.add(QStringLiteral("b1"), b);
        // Never reached by a view: built from the position, column 0.
        QCOMPARE(model.indexOfItemNode(b1).row(), 0);
        QCOMPARE(model.indexOfItemNode(b1).column(), 0);
        QCOMPARE(model.indexOfItemNode(b1).internalPointer(), b1);
        // Reached in column 1: that stored index comes back.
        const QModelIndex asked = model.index(1, 1);
        QCOMPARE(model.indexOfItemNode(b), asked);
        // In no list: row -1.
        CountedNode loose(QStringLiteral("loose"), a, &model.deleted);
        QCOMPARE(model.indexOfItemNode(&loose).row(), -1);
    }

    // A node missing from its parent's list keeps itself but loses its children, with notifications.
    void removeNodeNotInList()
    {
        NamesModel model;
        Node *a = model.add(QStringLiteral("a"));
        auto *loose = new CountedNode(QStringLiteral("loose"), a, &model.deleted);
        loose->children.append(new CountedNode(QStringLiteral("child"), loose, &model.deleted));
        QSignalSpy removing(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.removeNode(loose);
        // Rows no view could see go without a notice: one would name the top level instead.
        QCOMPARE(removing.size(), 0);
        QCOMPARE(loose->children.size(), 0);
        QCOMPARE(model.deleted, 1);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.rowCount(model.indexOfItemNode(a)), 0);
        delete loose;
    }

    void nodesDepthFirst()
    {
        NamesModel model;
        Node *root = model.add(QStringLiteral("root"));
        Node *a = model.add(QStringLiteral("a"), root);
        model.add(QStringLiteral("a1"), a);
        model.add(QStringLiteral("b"), root);
        QCOMPARE(names(model.nodes()), QStringList({ "root", "a", "a1", "b" }));
    }

    void destructorFreesTheForest()
    {
        int deleted = 0;
        {
            NamesModel model(&deleted);
            Node *a = model.add(QStringLiteral("a"));
            model.add(QStringLiteral("a1"), a);
            model.add(QStringLiteral("b"));
        }
        QCOMPARE(deleted, 3);
    }

    // The right button emits createContextMenu once; the event then reaches the parent, ignored.
    void viewsSignal()
    {
        struct Parent : QWidget {
            int menus = 0;
            void contextMenuEvent(QContextMenuEvent *) override { ++menus; }
        } parent;
        auto *tree = new MyTreeView(&parent);
        auto *list = new MyListView(&parent);
        QStringListModel model({ QStringLiteral("one"), QStringLiteral("two") });
        tree->setModel(&model);
        list->setModel(&model);
        parent.show();

        QSignalSpy treeMenus(tree, &MyTreeView::createContextMenu);
        QSignalSpy listMenus(list, &MyListView::createContextMenu);
        QContextMenuEvent onTree(QContextMenuEvent::Mouse, QPoint(5, 5));
        QApplication::sendEvent(tree->viewport(), &onTree);
        QContextMenuEvent onList(QContextMenuEvent::Mouse, QPoint(5, 5));
        QApplication::sendEvent(list->viewport(), &onList);
        QCOMPARE(treeMenus.size(), 1);
        QCOMPARE(listMenus.size(), 1);
        QCOMPARE(parent.menus, 2);

        QSignalSpy treeSelection(tree, &MyTreeView::onSelectionChanged);
        tree->setCurrentIndex(model.index(1, 0));
        QCOMPARE(treeSelection.size(), 1);
        QCOMPARE(treeSelection[0][0].value<QItemSelection>().indexes().value(0), model.index(1, 0));
        QSignalSpy listSelection(list, &MyListView::onSelectionChanged);
        list->setCurrentIndex(model.index(0, 0));
        QCOMPARE(listSelection.size(), 1);
    }
};

QTEST_MAIN(TestAbsTreeItemModel)
#include "tst_abstreeitemmodel.moc"
