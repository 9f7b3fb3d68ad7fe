/*
 * Checks the list model of backups to load: rows sorted newest first with equal dates kept in
 * arrival order, what each column returns for each role, and that the model keeps no lasting
 * reference to a backup manifest. Each case fills a fresh model through addBackup and reads it
 * back through the standard item-model calls. QAbstractItemModelTester checks the model's
 * consistency after each change.
 */
#include "backup/BackupManifest.h"
#include "backup/ItemModelLoadBk.h"
#include "resources/Resources.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QPixmap>
#include <QTextDocument>
#include <QtTest>

namespace {

// Builds a manifest whose path is "/backups/" plus the name and whose date is noon on 1 June of
// the given year, so two backups of one year have equal dates.
QSharedPointer<BackupManifest> backupOf(const QString &name, int year)
{
    auto backup = QSharedPointer<BackupManifest>::create(QStringLiteral("/backups/") + name);
    backup->displayName = name;
    backup->info.date = QDateTime(QDate(year, 6, 1), QTime(12, 0));
    return backup;
}

// Reads the column-0 display text of every row, top to bottom, so a test can compare the whole
// order in one step.
QStringList names(const ItemModelLoadBk &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.index(row, 0).data().toString());
    return out;
}

} // namespace

class TestItemModelLoadBk : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { tr_initResources(); }

    void newestFirst()
    {
        ItemModelLoadBk model;
        // The tester watches every signal the model sends and fails the test on any inconsistent
        // answer, so each addBackup below also checks the model's row bookkeeping.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 3);
        for (int section = 0; section < 3; ++section)
            QCOMPARE(model.headerData(section, Qt::Horizontal).toString(),
                QStringList({ "Name", "Backup Date", "Path" }).at(section));
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        const QSharedPointer<BackupManifest> first = backupOf("a2019", 2019);
        ItemModelLoadBk::_BKItemNode *node = model.addBackup(first);
        QCOMPARE(node->manifest, first);
        QCOMPARE(node->name, QStringLiteral("a2019"));
        QCOMPARE(node->type, 0);
        QCOMPARE(model.indexOfItemNode(node).row(), 0);
        model.addBackup(backupOf("b2021", 2021));
        model.addBackup(backupOf("c2020", 2020));
        // Equal dates keep the order in which they came.
        model.addBackup(backupOf("d2020", 2020));
        model.addBackup(backupOf("e2021", 2021));
        // Trace: a2019 starts alone; b2021 is newer and goes above it at row 0; c2020 goes between
        // them; d2020 lands after c2020 and e2021 after b2021, giving this order.
        QCOMPARE(names(model), QStringList({ "b2021", "e2021", "c2020", "d2020", "a2019" }));
        QCOMPARE(inserted.size(), 5);
        // Each spy entry holds the rowsInserted arguments (parent, first, last), so at(1) is the
        // first inserted row: b2021 went in at row 0 and c2020 at row 1.
        QCOMPARE(inserted.at(1).at(1).toInt(), 0);
        QCOMPARE(inserted.at(2).at(1).toInt(), 1);
    }

    void values()
    {
        ItemModelLoadBk model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QSharedPointer<BackupManifest> backup = backupOf("Tom", 2021);
        model.addBackup(backup);
        model.addBackup(backupOf("Ann", 2020));

        const QModelIndex name = model.index(0, 0);
        QCOMPARE(name.data(Qt::ToolTipRole).toString(), QStringLiteral("Tom"));
        QCOMPARE(model.index(0, 1).data().toString(),
            QLocale::system().toString(backup->info.date, QLocale::ShortFormat));
        QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("/backups/Tom"));
        QCOMPARE(model.index(0, 2).data(Qt::ToolTipRole).toString(), QStringLiteral("/backups/Tom"));
        const QPixmap icon = name.data(Qt::DecorationRole).value<QPixmap>();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.width(), 18);
        QVERIFY(!model.index(0, 1).data(Qt::DecorationRole).isValid());
        // Backgrounds alternate by row: the first row is light grey, the second white, and every
        // column of a row shares its colour.
        for (int column = 0; column < 3; ++column) {
            QCOMPARE(model.index(0, column).data(Qt::BackgroundRole).value<QBrush>().color(),
                QColor(250, 250, 250));
            QCOMPARE(model.index(1, column).data(Qt::BackgroundRole).value<QBrush>().color(),
                QColor(255, 255, 255));
            QCOMPARE(model.index(1, column).data(Qt::SizeHintRole).toSize(), QSize(0, 25));
        }
        QVERIFY(!name.data(Qt::EditRole).isValid());
        QVERIFY(!model.index(0, 1).data(Qt::FontRole).isValid());

        // A backup's name comes from the backup: its tool tip shows it as written, not as markup.
        const QString marked = QStringLiteral("<b>Ann</b>'s <img src=\"x\">");
        model.addBackup(backupOf(marked, 2019));
        const QString tip = model.index(2, 0).data(Qt::ToolTipRole).toString();
        QTextDocument shown;
        shown.setHtml(tip);
        // The model may escape the name or send it as plain text. Either way, the text a user
        // would see must equal the original string, so a tip that looks like rich text is rendered
        // through QTextDocument before comparing.
        QCOMPARE(Qt::mightBeRichText(tip) ? shown.toPlainText() : tip, marked);
        QCOMPARE(model.index(2, 0).data().toString(), marked);
    }

    void releasesBackups()
    {
        // The weak pointer outlives both the model and the local strong pointer. If it is null
        // afterwards, neither the model nor its nodes kept a strong reference to the manifest.
        QWeakPointer<BackupManifest> weak;
        {
            ItemModelLoadBk model;
            QSharedPointer<BackupManifest> backup = backupOf("Tom", 2021);
            weak = backup;
            model.addBackup(backup);
        }
        QVERIFY(weak.isNull());
    }
};

QTEST_MAIN(TestItemModelLoadBk)
#include "tst_itemmodelloadbk.moc"
