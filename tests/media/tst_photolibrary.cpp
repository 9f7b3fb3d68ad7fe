/*
 * Checks the photo and video readers against a simulated device. IOSLoadPhotosThread reads a
 * device's photo library into albums. IOSLoadThumbnailsThread copies previews or pictures from the
 * device into a per-device cache of 128 by 128 JPEG thumbnails, and emits refresh with the row of
 * each thumbnail it makes. initTestCase starts the SimDevice and writes a photo library for each
 * of its three devices; after every test, cleanup sends each device a clear command, and tests
 * that damage a library write it again. Tests arm delays and read errors on the simulated device
 * through sim->ok, run the readers, and check their results, the captured message boxes and the
 * simulator's log.
 */
#include "MediaTestSupport.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "foundation/LocalCopy.h"
#include "media/IOSLoadPhotosThread.h"
#include "media/IOSLoadThumbnailsThread.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <sys/resource.h>

using namespace testsupport;
using namespace mediatest;

namespace {

QSharedPointer<IOSDevice> deviceRecord(const char *udid)
{
    auto device = QSharedPointer<IOSDevice>::create();
    device->udid = QLatin1String(udid);
    return device;
}

// "id name: file thumbPath, ..." per album, in order.
QStringList describe(const QList<_BucketStruct> &buckets)
{
    QStringList lines;
    for (const _BucketStruct &bucket : buckets) {
        QStringList entries;
        for (const _ImageStruct &image : bucket.images) {
            // An entry without a thumbnail still ends in the space, as in the expected "3 ..:
            // /DCIM/Camera/IMG_0003.JPG ".
            entries << image.path + QLatin1Char(' ') + image.thumbPath;
        }
        lines << QStringLiteral("%1 %2: %3")
                     .arg(bucket.id)
                     .arg(bucket.name, entries.join(QStringLiteral(", ")));
    }
    return lines;
}

_ImageStruct entry(const QString &path, const QString &thumbPath = QString())
{
    _ImageStruct image;
    image.path = path;
    // The name is the last part of the path, so an empty path gives an empty name.
    image.name = path.section(QLatin1Char('/'), -1);
    image.thumbPath = thumbPath;
    return image;
}

QColor centre(const QString &file)
{
    const QImage image(file, "JPG");
    // (64, 64) is the middle of a 128 by 128 thumbnail. A file that cannot be read gives an
    // invalid colour, which near rejects.
    return image.isNull() ? QColor() : image.pixelColor(64, 64);
}

bool near(const QColor &a, const QColor &b)
{
    // Each channel may differ by up to 23, which leaves room for the colour shifts that JPEG
    // compression brings.
    return a.isValid() && qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24
        && qAbs(a.blue() - b.blue()) < 24;
}

} // namespace

class TestPhotoLibrary : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // home and english are members built before this runs; here the test only checks that they
        // took effect.
        QVERIFY(home.isValid());
        QVERIFY(english.loaded);
        setTimeZone("UTC");
        // boxTexts reads the message boxes captured once the seam is enabled, and init empties
        // that capture before each test.
        MessageBoxSeam::enable();
        sim.reset(new SimDevice);
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
        // The three libraries are written with different arguments, so the same albums are read
        // from different layouts. The row names in reader_data tie OLD to iOS 6, NEW to iOS 16 and
        // IPAD to iOS 12.
        QVERIFY(writePhotoLibrary(sim->media(QLatin1String(simdev::OLD), QString()), "generic", "thmb"));
        QVERIFY(writePhotoLibrary(sim->media(QLatin1String(simdev::NEW), QString()), "asset", "v2"));
        QVERIFY(writePhotoLibrary(sim->media(QLatin1String(simdev::IPAD), QString()), "generic", "none"));
    }

    void init() { MessageBoxSeam::clear(); }
    void cleanup()
    {
        // The clear command goes to every device after each test. stopping also sends it by hand
        // once it has armed a delay.
        for (const char *dev : { "OLD", "NEW", "IPAD" })
            sim->control(QStringLiteral("clear ") + QLatin1String(dev));
    }

    // Albums in id order, named from their first row; entries of no album and those of the
    // camera-roll album (kind 1000) together in album 0; the rows only in the log are read;
    // other kinds and rows without a folder or a name are not.
    void reader_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("albums");
        const QStringList photos {
            "0 Camera Roll: /DCIM/100APPLE/IMG_0001.JPG /DCIM/.THMB/01/100APPLE___IMG_0001.JPG.1300000001, "
            "/DCIM/100APPLE/IMG_0002.JPG /DCIM/.THMB/03/100APPLE___IMG_0002.JPG.1300000003",
            "2 Trips: May/June: /DCIM/100APPLE/IMG_0001.JPG "
            "/DCIM/.THMB/01/100APPLE___IMG_0001.JPG.1300000001, "
            "/DCIM/101APPLE/IMG_0001.JPG /DCIM/.THMB/02/101APPLE___IMG_0001.JPG.1300000002",
            "3 ..: /DCIM/Camera/IMG_0003.JPG ",
            "4 .: /DCIM/100APPLE/IMG_0005.JPG /DCIM/.THMB/42/100APPLE___IMG_0005.JPG.1300000042",
            "5 Untitled Album: /DCIM/100APPLE/IMG_0011.JPG /DCIM/.THMB/99/100APPLE___IMG_0011.JPG.1300000099",
        };
        const QStringList videos {
            "0 Camera Roll: /DCIM/100APPLE/IMG_0007.MOV /PhotoData/Metadata/DCIM/100APPLE/IMG_0007.THM",
            "6 Holiday: /DCIM/100APPLE/IMG_0006.MOV /PhotoData/Metadata/DCIM/100APPLE/IMG_0006.THM",
        };
        // Both photo rows expect the same albums, and both video rows expect the same albums,
        // though each row reads a different device's library.
        QTest::newRow("iOS 6 photos") << simdev::OLD << int(ITEMNODE_PHOTOS) << photos;
        QTest::newRow("iOS 16 photos") << simdev::NEW << int(ITEMNODE_PHOTOS) << photos;
        QTest::newRow("iOS 12 videos") << simdev::IPAD << int(ITEMNODE_VIDEOS) << videos;
        QTest::newRow("iOS 16 videos") << simdev::NEW << int(ITEMNODE_VIDEOS) << videos;
    }

    void reader()
    {
        QFETCH(QString, udid);
        QFETCH(int, type);
        QFETCH(QStringList, albums);
        auto device = deviceRecord(udid.toLatin1().constData());
        ProgressForm form(QStringLiteral("Loading"));
        IOSLoadPhotosThread reader(ITEMNODE_TYPE(type), device, form, nullptr);
        // runWorker gives 1 here, where reading succeeds, and 0 in readerFailures.
        QCOMPARE(runWorker(form, reader), 1);
        QVERIFY(boxTexts().isEmpty());
        QCOMPARE(describe(reader.buckets), albums);
        // images gives every album's entries in one list, newest first. An entry is counted once
        // for each album it is in; IMG_0001.JPG of 100APPLE, for example, is in both Camera Roll
        // and Trips.
        const QList<_ImageStruct> all = reader.images();
        int count = 0;
        for (const _BucketStruct &bucket : reader.buckets)
            count += bucket.images.size();
        QCOMPARE(all.size(), count);
        for (int i = 1; i < all.size(); ++i)
            QVERIFY(all.at(i - 1).date >= all.at(i).date);
        if (type == ITEMNODE_PHOTOS) {
            // The newest photo is IMG_0011.JPG of album 5, so its name, date, album name, album id
            // and id are checked one by one.
            QCOMPARE(all.first().name, QStringLiteral("IMG_0011.JPG"));
            QCOMPARE(all.first().date, QDateTime::fromSecsSinceEpoch(1300000099));
            QCOMPARE(all.first().bucketName, QStringLiteral("Untitled Album"));
            QCOMPARE(all.first().bucketId, qint64(5));
            QCOMPARE(all.first().id, QStringLiteral("11"));
        }
    }

    void readerFailures_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("text");
        QTest::newRow("no library") << "missing"
                                    << "can not load /PhotoData/Photos.sqlite.";
        QTest::newRow("no album entity") << "noalbum"
                                         << "Z_0ASSETS";
        QTest::newRow("cancel") << "cancel"
                                << "";
    }

    void readerFailures()
    {
        QFETCH(QString, how);
        QFETCH(QString, text);
        const QString library = sim->media(QLatin1String(simdev::IPAD), QStringLiteral("PhotoData"));
        // Each failure damages the IPAD library in its own way, and the last line of the test
        // writes the library again.
        if (how == QLatin1String("missing"))
            QVERIFY(QDir(library).removeRecursively());
        if (how == QLatin1String("noalbum")) {
            QProcess sqlite;
            // sqlite3 removes the Album row from Z_PRIMARYKEY, so the reader cannot find the album
            // entity and must report an error.
            sqlite.start(QStringLiteral("sqlite3"),
                { library + QStringLiteral("/Photos.sqlite"),
                    QStringLiteral("delete from Z_PRIMARYKEY where Z_NAME='Album'") });
            QVERIFY(sqlite.waitForFinished(kPatienceMs) && sqlite.exitCode() == 0);
        }
        if (how == QLatin1String("cancel"))
            QVERIFY(sim->ok(QStringLiteral("afc-delay IPAD file_read 500 1")));
        ProgressForm form(QStringLiteral("Loading"));
        IOSLoadPhotosThread reader(ITEMNODE_PHOTOS, deviceRecord(simdev::IPAD), form, nullptr);
        std::function<bool(const QString &)> cancelAtOnce;
        if (how == QLatin1String("cancel"))
            cancelAtOnce = [](const QString &) { return true; };
        QCOMPARE(runWorker(form, reader, cancelAtOnce), 0);
        QVERIFY(reader.buckets.isEmpty());
        const QStringList texts = boxTexts();
        QCOMPARE(texts.size(), 1); // the error, or the cancel question
        // The cancel row has no text to look for, so only the single box is counted.
        if (!text.isEmpty())
            QVERIFY2(texts.first().contains(text), qPrintable(texts.first()));
        QVERIFY(writePhotoLibrary(sim->media(QLatin1String(simdev::IPAD), QString()), "generic", "none"));
    }

    // The preview a device keeps: the last JPEG or PNG of the V2 folder (suffixes in capitals
    // too), else the ".THMB" preview, else the photo; an empty path keeps its row; a second entry
    // of one path finds the first's thumbnail and gets no refresh of its own.
    void thumbnails_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QColor>("first");
        QTest::newRow("V2 folder") << simdev::NEW << QColor(200, 30, 30);
        QTest::newRow(".THMB preview") << simdev::OLD << QColor(55, 225, 225);
    }

    void thumbnails()
    {
        QFETCH(QString, udid);
        QFETCH(QColor, first);
        auto device = deviceRecord(udid.toLatin1().constData());
        // Clearing the device's thumbnail cache forces every entry to be made again rather than
        // found.
        QDir(device->cacheDir().absoluteFilePath(QStringLiteral("thumbnails"))).removeRecursively();
        IOSLoadThumbnailsThread loader(device, nullptr);
        QSignalSpy refreshed(&loader, &IOSLoadThumbnailsThread::refresh);
        const _ImageStruct photo = entry(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"),
            QStringLiteral("/DCIM/.THMB/01/100APPLE___IMG_0001.JPG.1300000001"));
        loader.images
            = { entry(QString()), photo, photo, entry(QStringLiteral("/DCIM/Camera/IMG_0003.JPG")) };
        loader.start();
        QVERIFY(loader.wait(kPatienceMs));
        QList<int> rows;
        for (const QList<QVariant> &call : refreshed)
            rows << call.first().toInt();
        QCOMPARE(rows, QList<int>({ 1, 3 }));
        const QImage made(loader.localThumbnailPath(photo), "JPG");
        QCOMPARE(made.size(), QSize(128, 128));
        QVERIFY2(near(centre(loader.localThumbnailPath(photo)), first),
            qPrintable(centre(loader.localThumbnailPath(photo)).name()));
        QVERIFY(near(centre(loader.localThumbnailPath(entry(QStringLiteral("/DCIM/Camera/IMG_0003.JPG")))),
            QColor(200, 200, 30)));
        // The cache file is named by g_pathHash of the photo's device path.
        QCOMPARE(QFileInfo(loader.localThumbnailPath(photo)).fileName(), g_pathHash(photo.path));
        // Cached entries are passed over: a second walk makes nothing and says nothing.
        refreshed.clear();
        loader.start();
        QVERIFY(loader.wait(kPatienceMs));
        QVERIFY(refreshed.isEmpty());
    }

    // A picture whose reading fails after its first chunk makes no thumbnail of what came before:
    // the bytes of a failed read are not the picture's, and the next walk tries it again.
    void readFailsMidway()
    {
        // Random pixels saved at quality 100 barely compress. That makes the JPEG larger than two
        // copy chunks, so reading it takes several chunks.
        QImage noise(1200, 1200, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, QRandomGenerator::global()->generate());
        const QString path = QStringLiteral("DCIM/103APPLE/IMG_0300.JPG");
        QVERIFY(QDir().mkpath(QFileInfo(sim->media(QLatin1String(simdev::NEW), path)).path()));
        QVERIFY(noise.save(sim->media(QLatin1String(simdev::NEW), path), "JPG", 100));
        QVERIFY(QFileInfo(sim->media(QLatin1String(simdev::NEW), path)).size() > 2 * kCopyChunk);
        auto device = deviceRecord(simdev::NEW);
        const _ImageStruct picture = entry(QLatin1Char('/') + path);
        // Any thumbnail left from an earlier run is removed, so only this walk can make one.
        QFile::remove(IOSLoadThumbnailsThread(device, nullptr).localThumbnailPath(picture));

        // Two read errors are armed on NEW before the first walk starts.
        QVERIFY(sim->ok(QStringLiteral("afc-error NEW file_read 0 1")));
        QVERIFY(sim->ok(QStringLiteral("afc-error NEW file_read 20 1")));
        IOSLoadThumbnailsThread loader(device, nullptr);
        QSignalSpy refreshed(&loader, &IOSLoadThumbnailsThread::refresh);
        loader.images = { picture };
        loader.start();
        QVERIFY(loader.wait(kPatienceMs));
        QVERIFY(refreshed.isEmpty());
        QVERIFY(!QFileInfo::exists(loader.localThumbnailPath(picture)));

        // The test expects the second walk of the same loader to read the picture whole and make
        // its thumbnail.
        loader.start();
        QVERIFY(loader.wait(kPatienceMs));
        QCOMPARE(refreshed.size(), 1);
        QCOMPARE(QImage(loader.localThumbnailPath(picture), "JPG").size(), QSize(128, 128));
        QFile::remove(sim->media(QLatin1String(simdev::NEW), path));
    }

    // A video without a readable preview is never read, nor is any file above the bound: the
    // 2 GiB video is never opened, whichever page asks, and memory stays small.
    void largeFilesNeverRead()
    {
        const QString video
            = sim->media(QLatin1String(simdev::NEW), QStringLiteral("DCIM/100APPLE/IMG_0007.MOV"));
        QFile file(video);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // resize makes a 2 GiB file without writing its contents, so the device holds a large
        // video at little cost.
        QVERIFY(file.resize(qint64(2) * 1024 * 1024 * 1024));
        file.close();
        auto device = deviceRecord(simdev::NEW);
        // Both values of readOwnFile are tried, and in neither case may the video be opened.
        for (const bool ownFile : { false, true }) {
            IOSLoadThumbnailsThread loader(device, nullptr);
            loader.readOwnFile = ownFile;
            QSignalSpy refreshed(&loader, &IOSLoadThumbnailsThread::refresh);
            loader.images = { entry(QStringLiteral("/DCIM/100APPLE/IMG_0007.MOV"),
                QStringLiteral("/PhotoData/Metadata/DCIM/100APPLE/IMG_0007.THM")) };
            loader.start();
            QVERIFY(loader.wait(kPatienceMs));
            QVERIFY(refreshed.isEmpty());
        }
        // The simulator's log must never name the video, which shows it was not even opened.
        QVERIFY(!sim->logTail(1000000).contains(QLatin1String("/DCIM/100APPLE/IMG_0007.MOV")));
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        // On Linux ru_maxrss counts kilobytes, so the bound is 400 MiB of peak memory for the
        // whole process.
        QVERIFY2(usage.ru_maxrss < 400 * 1024, qPrintable(QString::number(usage.ru_maxrss)));
        QFile::remove(video);
    }

    // Stopping while a large picture is read ends the walk without a cache file for it; stop and
    // start again and again leave the loader whole.
    void stopping()
    {
        auto device = deviceRecord(simdev::NEW);
        IOSLoadThumbnailsThread idle(device, nullptr);
        idle.stop(); // not running: returns at once

        // A 20 MiB file with a delay on every read makes the copy slow enough to stop it partway.
        QByteArray big(20 * 1024 * 1024, 'x');
        writeFile(sim->media(QLatin1String(simdev::NEW), QStringLiteral("DCIM/102APPLE/IMG_0200.JPG")), big);
        QVERIFY(sim->ok(QStringLiteral("afc-delay NEW file_read 200")));
        IOSLoadThumbnailsThread loader(device, nullptr);
        const _ImageStruct large = entry(QStringLiteral("/DCIM/102APPLE/IMG_0200.JPG"));
        loader.images = { large };
        loader.start();
        QElapsedTimer waited;
        waited.start();
        // Waiting for the open to appear in the log, then 300 ms more, makes the stop land while
        // the picture is being read.
        while (!sim->logTail(200).contains(QLatin1String("file_open 1 /DCIM/102APPLE/IMG_0200.JPG"))
            && waited.elapsed() < kPatienceMs)
            QThread::msleep(20);
        QThread::msleep(300);
        loader.stop();
        // stop returns only after the thread has finished.
        QVERIFY(loader.isFinished());
        QVERIFY(!QFileInfo::exists(loader.localThumbnailPath(large)));
        sim->control(QStringLiteral("clear NEW"));

        QDir(device->cacheDir().absoluteFilePath(QStringLiteral("thumbnails"))).removeRecursively();
        QDir().mkpath(device->cacheDir().absoluteFilePath(QStringLiteral("thumbnails")));
        const QList<_ImageStruct> list { entry(QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG")),
            entry(QStringLiteral("/DCIM/100APPLE/IMG_0005.JPG")) };
        // Twenty quick stop and start rounds run on one loader. The last start must still finish
        // and make both thumbnails.
        for (int round = 0; round < 20; ++round) {
            loader.stop();
            loader.images = list;
            loader.start();
        }
        QVERIFY(loader.wait(kPatienceMs));
        for (const _ImageStruct &image : list)
            QVERIFY(QImage(loader.localThumbnailPath(image), "JPG").size() == QSize(128, 128));
    }

private:
    // These members are built together with the test object, before initTestCase checks them.
    TemporaryHome home;
    English english;
    QScopedPointer<SimDevice> sim;
};

QTEST_MAIN(TestPhotoLibrary)
#include "tst_photolibrary.moc"
