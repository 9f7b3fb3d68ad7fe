/*
 * Page-level tests for the photos and videos page, run against a simulator of two paired devices
 * with photo libraries in different layouts. initTestCase writes a library into each simulated
 * device once. init empties the output folder and recreates the target, and cleanup deletes the
 * device nodes hung on the shared root, so every test starts with no devices. Dialogs go through
 * the message-box and file-dialog seams: a test queues the folder the next file dialog will
 * return, invokes a page slot by name, and then reads the texts the message boxes recorded.
 * Helpers read album names and labels, and count service-start lines in the simulator log, to show
 * whether a page opened a device connection.
 */
#include "MediaTestSupport.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "common/WindowGrab.h"
#include "device/IOSDevice.h"
#include "media/IOSLoadThumbnailsThread.h"
#include "media/PhotosMainForm.h"
#include "shell/FileDialog.h"
#include "shell/MyListView.h"

#include <QLabel>
#include <QTest>

using namespace testsupport;
using namespace mediatest;

class TestPhotosPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // home and english are members built before this runs. Both must have succeeded for the
        // later checks to mean anything.
        QVERIFY(home.isValid());
        QVERIFY(english.loaded);
        // With the seams enabled, message boxes and file dialogs are answered and recorded from
        // the test instead of waiting for a user.
        MessageBoxSeam::enable();
        FileDialogSeam::enable();
        // Both devices are paired; tests refer to them as simdev::OLD and simdev::NEW.
        sim.reset(new SimDevice(SimDevice::Paired, { "iphone4s-ios6", "iphone11-ios16" }));
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
        // Each device gets a library in its own layout, and connected() runs the same expectations
        // over both.
        QVERIFY(writePhotoLibrary(sim->media(QLatin1String(simdev::OLD), QString()), "generic", "thmb"));
        QVERIFY(writePhotoLibrary(sim->media(QLatin1String(simdev::NEW), QString()), "asset", "v2"));
    }

    void init()
    {
        MessageBoxSeam::clear();
        FileDialogSeam::clear();
        // Removing all of out drops the sentinel and virtual folders left by an earlier test.
        // mkpath then recreates both out and target.
        QVERIFY(QDir(out.path()).removeRecursively() && QDir().mkpath(target()));
    }

    void cleanup()
    {
        // Deleting and clearing the nodes leaves root.children empty, so a test that reads
        // root.children.first() sees only the devices it added itself.
        qDeleteAll(root.children);
        root.children.clear();
    }

    // Albums, one row each (the camera roll once, though the library holds it both as an album
    // and as the photos of no album), the grid with "All Photos" and the total; an album's
    // selection shows its entries and starts the loader again on them.
    void connected_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::newRow("iOS 6") << simdev::OLD;
        QTest::newRow("iOS 16") << simdev::NEW;
    }

    void connected()
    {
        QFETCH(QString, udid);
        // The page loads its albums and grid while it is being constructed, so they can be read
        // straight away.
        PhotosMainForm page(ITEMNODE_PHOTOS, addDevice(udid), &root);
        // Album names such as ".." and "." are shown as they stand.
        QCOMPARE(
            albums(page), QStringList({ "Camera Roll", "Trips: May/June", "..", ".", "Untitled Album" }));
        QCOMPARE(label(page, "lbBucketTitle"), QStringLiteral("All Photos"));
        QCOMPARE(label(page, "lbCount"), QStringLiteral("Total:7"));
        QCOMPARE(page.photos()->rowCount(), 7);
        // Thumbnails load on the loader's own thread, so the test waits at most kPatienceMs before
        // checking for the files.
        QVERIFY(page.thumbnails()->wait(kPatienceMs));
        // Every image in the grid must have its thumbnail file on local disk.
        for (const _ImageStruct &image : page.photos()->images())
            QVERIFY2(QFileInfo::exists(page.thumbnails()->localThumbnailPath(image)), qPrintable(image.path));
        screenshot(page, QStringLiteral("photos-all-") + udid.left(8));

        // Selecting through the view's selection model makes the page react at once: the labels
        // are checked with no wait.
        selectAlbum(page, 0);
        QCOMPARE(label(page, "lbBucketTitle"), QStringLiteral("Camera Roll"));
        QCOMPARE(label(page, "lbCount"), QStringLiteral("Total:2"));
        selectAlbum(page, 1);
        QCOMPARE(label(page, "lbBucketTitle"), QStringLiteral("Trips: May/June"));
        QCOMPARE(label(page, "lbCount"), QStringLiteral("Total:2"));
        QCOMPARE(page.photos()->rowCount(), 2);
        // After the selection, the loader's list holds only the two entries of the album.
        QCOMPARE(page.thumbnails()->images.size(), 2);
        QVERIFY(page.thumbnails()->wait(kPatienceMs));
        screenshot(page, QStringLiteral("photos-") + udid.left(8));
    }

    // By album: every title lands in a folder inside the chosen one, both IMG_0001.JPG arrive,
    // and a folder beside the target is left alone. A double click extracts into the folder itself.
    void extraction()
    {
        // The sentinel folder sits beside the target inside out and holds a file with the same
        // name as one that will be extracted.
        const QString sentinel = QDir(out.path()).filePath(QStringLiteral("sentinel"));
        writeFile(sentinel + QStringLiteral("/IMG_0001.JPG"), "keep");
        // Its hashes are taken now so that, at the end, they show nothing was written there.
        const auto before = treeHashes(sentinel);
        PhotosMainForm page(ITEMNODE_PHOTOS, addDevice(QLatin1String(simdev::NEW)), &root);
        FileDialogSeam::setNextFolder(target());
        // The slot is called by name. It runs through the dialog and the message box before
        // returning, so the box texts can be read next.
        QMetaObject::invokeMethod(&page, "miToolbarExport");
        QVERIFY(anyContains(boxTexts(), QStringLiteral("Successfully extracted 7 files.")));
        // "Trips: May/June" becomes the folder "Trips MayJune", with ':' and '/' dropped. Two
        // files named IMG_0001.JPG from different device folders both land there, the second
        // taking "(1)". Folder keys end in '/'.
        QCOMPARE(treeHashes(target()).keys(),
            QStringList({ "Camera Roll/", "Camera Roll/IMG_0001.JPG", "Camera Roll/IMG_0002.JPG",
                "Trips MayJune/", "Trips MayJune/IMG_0001(1).JPG", "Trips MayJune/IMG_0001.JPG",
                "Untitled Album/", "Untitled Album/IMG_0003.JPG", "Untitled Album/IMG_0005.JPG",
                "Untitled Album/IMG_0011.JPG" }));
        // The contents are compared as a set, so the test does not fix which copy gets the "(1)"
        // suffix.
        QSet<QByteArray> trips { readFile(target() + QStringLiteral("/Trips MayJune/IMG_0001.JPG")),
            readFile(target() + QStringLiteral("/Trips MayJune/IMG_0001(1).JPG")) };
        QCOMPARE(trips,
            QSet<QByteArray>({ readFile(media(simdev::NEW, "DCIM/100APPLE/IMG_0001.JPG")),
                readFile(media(simdev::NEW, "DCIM/101APPLE/IMG_0001.JPG")) }));
        QCOMPARE(treeHashes(sentinel), before);

        QDir(target()).removeRecursively();
        QDir().mkpath(target());
        FileDialogSeam::setNextFolder(target());
        // A double click on grid row 0 extracts only that photo, here IMG_0011.JPG, into the
        // chosen folder with no album folder around it.
        QMetaObject::invokeMethod(&page, "dbClicked", Q_ARG(QModelIndex, page.photos()->index(0, 0)));
        QCOMPARE(treeHashes(target()).keys(), QStringList { "IMG_0011.JPG" });
    }

    // A virtual device folder is only read: a picture without its ".thm" gets a thumbnail made
    // in the device's cache, one with it shows its own; its pictures are extracted byte-equal
    // from inside it, and its identifier (a connected device's) opens no connection.
    void virtualFolder()
    {
        // The folder is laid out as photos/<album>/ pictures. Holiday has a.jpg with no thumbnail
        // and b.jpg with a 128x128 b.thm, while Empty has no pictures at all.
        const QString folder = QDir(out.path()).filePath(QStringLiteral("virtual"));
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/photos/Holiday")));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/photos/Empty")));
        QVERIFY(picture.save(folder + QStringLiteral("/photos/Holiday/a.jpg"), "JPG"));
        QVERIFY(picture.save(folder + QStringLiteral("/photos/Holiday/b.jpg"), "JPG"));
        QVERIFY(picture.scaled(128, 128).save(folder + QStringLiteral("/photos/Holiday/b.thm"), "JPG"));
        // This snapshot is compared both while the page is open and after the page has been
        // destroyed.
        const QHash<QString, QString> before = folderState(folder);
        const int starts = afcStarts();
        {
            // The identifier is that of a device the simulator knows, so the log count shows
            // whether the folder path opened a connection anyway.
            PhotosMainForm page(ITEMNODE_PHOTOS, addDevice(QLatin1String(simdev::NEW), folder), &root);
            const QStringList names = albums(page);
            // The albums are compared as a set because their order is not fixed here.
            QCOMPARE(QSet<QString>(names.begin(), names.end()), QSet<QString>({ "Holiday", "Empty" }));
            QCOMPARE(page.photos()->rowCount(), 2);
            QStringList shown;
            for (int row = 0; row < 2; ++row)
                shown << page.photos()->data(page.photos()->index(row, 0)).toString();
            shown.sort();
            // The grid shows the names without their extensions.
            QCOMPARE(shown, QStringList({ "a", "b" }));
            QVERIFY(page.thumbnails()->wait(kPatienceMs));
            for (const _ImageStruct &image : page.thumbnails()->images) {
                const QString thumbnail = page.thumbnails()->localThumbnailPath(image);
                QCOMPARE(QImage(thumbnail, "JPG").size(), QSize(128, 128));
                // Both thumbnails are 128x128, but only b's path lies under the folder. a's
                // thumbnail was made outside it.
                QCOMPARE(thumbnail.startsWith(folder), image.name == QLatin1String("b"));
            }
            QCOMPARE(folderState(folder), before);
            FileDialogSeam::setNextFolder(target());
            QMetaObject::invokeMethod(&page, "miToolbarExport");
            QVERIFY(anyContains(boxTexts(), QStringLiteral("Successfully extracted 2 files.")));
            QCOMPARE(readFile(target() + QStringLiteral("/Holiday/a.jpg")),
                readFile(folder + QStringLiteral("/photos/Holiday/a.jpg")));
            // The index is looked up because the album order is not fixed.
            const int empty = albums(page).indexOf(QStringLiteral("Empty"));
            selectAlbum(page, empty);
            QCOMPARE(label(page, "lbCount"), QStringLiteral("Total:0"));
        }
        QCOMPARE(folderState(folder), before);
        // The page was destroyed at the end of the block, so every start it could cause has
        // already been logged.
        QCOMPARE(afcStarts(), starts);
    }

    // The transfer commands are disabled with one device; with two they show the notice and then
    // extract.
    void transfer()
    {
        {
            // The videos page is built while the old device is the only one present.
            PhotosMainForm page(ITEMNODE_VIDEOS, addDevice(QLatin1String(simdev::OLD)), &root);
            const QList<QAction *> actions = page.toolbarActions();
            // There are two actions, transfer and extract, and transfer is disabled with one
            // device.
            QCOMPARE(actions.size(), 2);
            QCOMPARE(actions.at(0)->text(), QStringLiteral("Transfer iPhone Videos to other iPhone"));
            QVERIFY(!actions.at(0)->isEnabled());
            QCOMPARE(actions.at(1)->text(), QStringLiteral("Extract Videos"));
            QCOMPARE(label(page, "lbBucketTitle"), QStringLiteral("All Videos"));
            // The videos page lists its own albums, which differ from the photo albums.
            QCOMPARE(albums(page), QStringList({ "Camera Roll", "Holiday" }));
        }
        addDevice(QLatin1String(simdev::NEW));
        // root.children.first() is the old device added above. The second device only brings the
        // count to two.
        PhotosMainForm page(ITEMNODE_PHOTOS, root.children.first(), &root);
        QVERIFY(page.toolbarActions().at(0)->isEnabled());
        // Row 3 is the album named "." in the order checked by connected(). Its export folder
        // comes out as "Untitled Album".
        selectAlbum(page, 3); // "."
        FileDialogSeam::setNextFolder(target());
        // The transfer command shows the notice box first and then extracts into the queued
        // folder, so exactly two texts are recorded.
        QMetaObject::invokeMethod(&page, "miToolbarI2I");
        const QStringList texts = boxTexts();
        QCOMPARE(texts.size(), 2);
        QVERIFY(texts.at(0).startsWith(
            QLatin1String("Currently can't directly transfer photos/videos to iPhone.")));
        QVERIFY(texts.at(0).contains(
            QLatin1String("/help/sync-media-to-device.html\">Here</a> to view tutorial.")));
        QVERIFY(texts.at(1).contains(QLatin1String("Successfully extracted 1 files.")));
        QCOMPARE(
            treeHashes(target()).keys(), QStringList({ "Untitled Album/", "Untitled Album/IMG_0005.JPG" }));
    }

private:
    // This folder is recreated empty by init() before every test.
    QString target() const { return QDir(out.path()).filePath(QStringLiteral("target")); }
    QString media(const char *udid, const char *path) const
    {
        return sim->media(QLatin1String(udid), QLatin1String(path));
    }
    // The simulator log tail is read and the service-start lines are counted. A rise between two
    // reads means a connection was opened.
    int afcStarts() const { return sim->logTail(1000000).count(QLatin1String("StartService com.apple.afc")); }

    // Only udid and virtualFolder are set. The node goes onto root.children, where cleanup()
    // deletes it.
    _IOSDeviceItemNode *addDevice(const QString &udid, const QString &virtualFolder = QString())
    {
        auto device = QSharedPointer<IOSDevice>::create();
        device->udid = udid;
        device->virtualFolder = virtualFolder;
        auto *node = new _IOSDeviceItemNode(device, QStringLiteral("iPhone"), udid, &root);
        root.children << node;
        return node;
    }

    // The display text of every row of the album model, in row order.
    QStringList albums(PhotosMainForm &page) const
    {
        QStringList names;
        for (int row = 0; row < page.buckets()->rowCount(); ++row)
            names << page.buckets()->data(page.buckets()->index(row, 0)).toString();
        return names;
    }

    // With TR_SCREENSHOTS set (under a display), a picture of the page in that folder.
    void screenshot(PhotosMainForm &page, const QString &name) const
    {
        if (qEnvironmentVariableIsEmpty("TR_SCREENSHOTS"))
            return;
        // A fixed size keeps screenshots of the same page comparable between runs.
        page.resize(954, 640);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        grabWindow(
            &page, qEnvironmentVariable("TR_SCREENSHOTS") + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    QString label(PhotosMainForm &page, const char *name) const
    {
        return page.findChild<QLabel *>(QLatin1String(name))->text();
    }

    void selectAlbum(PhotosMainForm &page, int row) const
    {
        auto *list = page.findChild<MyListView *>(QStringLiteral("listBucket"));
        // ClearAndSelect replaces any earlier album selection, so only this row is selected.
        list->selectionModel()->select(page.buckets()->index(row, 0), QItemSelectionModel::ClearAndSelect);
    }

    TemporaryHome home;
    English english;
    QTemporaryDir out;
    QScopedPointer<SimDevice> sim;
    // Root node that holds every device node the tests add; cleanup() empties it.
    _RootDeviceItemNode root { QStringLiteral("Devices") };
};

QTEST_MAIN(TestPhotosPage)
#include "tst_photospage.moc"
