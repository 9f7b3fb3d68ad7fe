/*
 * Unit tests for the album-list model and the photo-grid model, run directly with no page or
 * device behind them. Each test builds a model and feeds it nodes through its add...Node call.
 * Where a QAbstractItemModelTester is attached, contentsUpdate runs before any reads. The checks
 * then read roles through data() and compare them with fixed values. The thumbnail test writes a
 * picture into a temporary folder and watches dataChanged to show that updateThumbnail refreshes
 * only a row that exists.
 */
#include "common/TestSupport.h"
#include "media/ItemModelBucket.h"
#include "media/ItemModelPhotoIcon.h"
#include "resources/Resources.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

class TestPhotoModels : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every test. thumbnail() compares against an image on a resource path, which
    // depends on this call having run.
    void initTestCase() { tr_initResources(); }

    void buckets()
    {
        ItemModelBucket model;
        // In QtTest mode, any model rule the tester sees broken while rows are added becomes a
        // test failure rather than a warning.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The integers given to _BucketStruct (0 and 7) differ between the two entries. The checks
        // below use only the names and the row positions.
        model.addBucketNode(
            new ItemModelBucket::_BucketItemNode(_BucketStruct(0, QStringLiteral("Camera Roll"))));
        model.addBucketNode(new ItemModelBucket::_BucketItemNode(_BucketStruct(7, QStringLiteral("Trips"))));
        model.contentsUpdate();
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.columnCount(), 1);
        QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("Trips"));
        QCOMPARE(model.data(model.index(1, 0), Qt::ToolTipRole).toString(), QStringLiteral("Trips"));
        // The background alternates by row: row 0 is plain white and row 1 is tinted. The QBrush
        // is unwrapped so that only its colour is compared.
        QCOMPARE(
            model.data(model.index(0, 0), Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 255, 255));
        QCOMPARE(
            model.data(model.index(1, 0), Qt::BackgroundRole).value<QBrush>().color(), QColor(242, 246, 249));
        // Only the height is fixed at 28; the width in the hint is 0.
        QCOMPARE(model.data(model.index(0, 0), Qt::SizeHintRole).toSize(), QSize(0, 28));
        // The decoration is a pixmap 18 pixels wide.
        QCOMPARE(model.data(model.index(0, 0), Qt::DecorationRole).value<QPixmap>().width(), 18);
        // Roles the model does not serve, and its header, return an invalid QVariant rather than
        // an empty string.
        QVERIFY(!model.data(model.index(0, 0), Qt::EditRole).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::DisplayRole).isValid());
    }

    void shownName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        // The cut happens at the boundary. A 15-character name passes unchanged, while the
        // 16-character "IMG_00012345.JPG" keeps its first 15 characters and gains "...".
        QTest::newRow("15 characters") << "IMG_0001234.JPG"
                                       << "IMG_0001234.JPG";
        QTest::newRow("16 characters") << "IMG_00012345.JPG"
                                       << "IMG_00012345.JP...";
    }

    void shownName()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        _ImageStruct image;
        image.name = name;
        ItemModelPhotoIcon model;
        // The thumbnail path is empty and only the display role is read, so no file is needed.
        // This test also calls no contentsUpdate.
        model.addPhotoNode(new ItemModelPhotoIcon::_PhotoIconItemNode(image, QString()));
        QCOMPARE(model.data(model.index(0, 0)).toString(), shown);
    }

    // Before its thumbnail exists a row shows the empty picture; updateThumbnail redraws it from
    // the file; rows out of range are ignored.
    void thumbnail()
    {
        QTemporaryDir dir;
        const QString thumb = dir.filePath(QStringLiteral("thumb"));
        _ImageStruct image;
        image.name = QStringLiteral("IMG_0001.JPG");
        image.path = QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG");
        // A fixed date ensures the tool tip has a Date line. Only the text before and after the
        // date is compared, so the checks do not depend on how the date is formatted.
        image.date = QDateTime::fromSecsSinceEpoch(1300000000);
        ItemModelPhotoIcon model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.addPhotoNode(new ItemModelPhotoIcon::_PhotoIconItemNode(image, thumb));
        model.contentsUpdate();
        const QModelIndex row = model.index(0, 0);
        QCOMPARE(model.data(row, Qt::DecorationRole).value<QImage>(),
            QImage(QStringLiteral(":res/empty_photo.jpg")));
        QVERIFY(model.data(row, Qt::ToolTipRole)
                    .toString()
                    .startsWith(QLatin1String("Name:IMG_0001.JPG\nDate:")));
        QVERIFY(model.data(row, Qt::ToolTipRole)
                    .toString()
                    .endsWith(QLatin1String("\nPath:/DCIM/100APPLE/IMG_0001.JPG")));

        QImage red(128, 128, QImage::Format_RGB32);
        red.fill(Qt::red);
        // The thumbnail file exists only from here on, which is why the earlier decoration read
        // gave the placeholder.
        QVERIFY(red.save(thumb, "JPG"));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // -1 lies below the single row, and 1 and 5 lie past it. None of them may emit
        // dataChanged.
        for (int bad : { -1, 1, 5 })
            model.updateThumbnail(bad);
        QVERIFY(changed.isEmpty());
        model.updateThumbnail(0);
        // Exactly one dataChanged is emitted, and its first argument (top-left) is the refreshed
        // row.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex(), row);
        // A 128x128 size shows that the decoration now comes from the written file, not from the
        // placeholder.
        QCOMPARE(model.data(row, Qt::DecorationRole).value<QImage>().size(), QSize(128, 128));
        // images() returns the structs as they were added, path included.
        QCOMPARE(model.images().size(), 1);
        QCOMPARE(model.images().first().path, image.path);
    }
};

QTEST_MAIN(TestPhotoModels)
#include "tst_photomodels.moc"
