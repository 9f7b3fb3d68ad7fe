/*
 * Drives IOSUploadAfcFilesThread against a simulated paired device whose files live in a local
 * folder, so each test can seed both sides and then read the device's result straight from disk
 * through media(). A test writes local sources with here(), may preload device files or send the
 * simulator a fault command, and runs the engine behind a ProgressForm with runWorker. It then
 * checks the result (1 when the upload went through, 0 when it did not), the message-box texts and
 * what /Up holds. initTestCase must run first because it creates sim, and init empties the local
 * folder and the device's /Up before every test.
 */
#include "MediaTestSupport.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "device/IOSDevice.h"
#include "device/mobiledevice_afc.h"
#include "media/IOSUploadAfcFilesThread.h"

#include <QRandomGenerator>
#include <QTest>

using namespace testsupport;
using namespace mediatest;

namespace {

// Only the udid is set, to the simulator's NEW device, which is the one whose folder media()
// reads.
QSharedPointer<IOSDevice> deviceRecord()
{
    auto device = QSharedPointer<IOSDevice>::create();
    device->udid = QLatin1String(simdev::NEW);
    return device;
}

// Random content makes the hash comparison fail if any part of a large file lands out of place;
// the loop fills every byte the uninitialized constructor left.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

} // namespace

class TestUpload : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(english.loaded);
        MessageBoxSeam::enable();
        sim.reset(new SimDevice(SimDevice::Paired, { "iphone11-ios16" }));
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
    }

    void init()
    {
        MessageBoxSeam::clear();
        QVERIFY(QDir(local.path()).removeRecursively() && QDir().mkpath(local.path()));
        QDir(media(QStringLiteral("Up"))).removeRecursively();
        QVERIFY(QDir().mkpath(media(QStringLiteral("Up"))));
    }

    void cleanup() { sim->control(QStringLiteral("clear NEW")); }

    // A chosen folder is recreated with its structure; hidden entries inside it stay behind, a
    // hidden file chosen itself goes; folders on the device are reused and files replaced.
    void structure()
    {
        // Trip holds a subfolder with a space in its name, an empty file, an empty folder and a
        // hidden file, while .profile is hidden but chosen on its own; "old a" and other.jpg
        // already sit on the device.
        writeFile(here(QStringLiteral("Trip/a.jpg")), "a");
        writeFile(here(QStringLiteral("Trip/Day 1/b.jpg")), randomBytes(1024 * 1024 + 7));
        writeFile(here(QStringLiteral("Trip/.hidden")), "h");
        writeFile(here(QStringLiteral("Trip/empty.txt")), QByteArray());
        QVERIFY(QDir().mkpath(here(QStringLiteral("Trip/Nothing"))));
        writeFile(here(QStringLiteral(".profile")), "p");
        writeFile(media(QStringLiteral("Up/Trip/a.jpg")), "old a");
        writeFile(media(QStringLiteral("Up/Trip/other.jpg")), "other");

        ProgressForm form(QStringLiteral("Uploading"));
        IOSUploadAfcFilesThread engine(deviceRecord(), QStringLiteral("/Up"), QString(),
            { QFileInfo(here(QStringLiteral("Trip"))), QFileInfo(here(QStringLiteral(".profile"))) }, form,
            nullptr);
        QCOMPARE(runWorker(form, engine), 1);
        // Four files: a.jpg, Day 1/b.jpg, empty.txt and .profile; Trip/.hidden is left out and
        // folders are not counted.
        QCOMPARE(boxTexts(), QStringList { "Successfully transferred 4 files to iPhone." });
        auto device = treeHashes(media(QStringLiteral("Up")));
        auto expected = treeHashes(local.path());
        // With the hidden entry and the untouched device-only other.jpg taken out, the trees must
        // match hash for hash, which also proves "old a" was replaced.
        expected.remove(QStringLiteral("Trip/.hidden"));
        device.remove(QStringLiteral("Trip/other.jpg"));
        QCOMPARE(device, expected);
        QCOMPARE(readFile(media(QStringLiteral("Up/Trip/other.jpg"))), QByteArray("other"));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        // A non-empty application id makes the engine refuse with the quoted text; the second row
        // leaves the id empty and puts a file where the folder Trip must go.
        QTest::newRow("application container") << "com.example.tides"
                                               << ""
                                               << "Failed to load. The folder has been altered on IOS 8.3+.";
        QTest::newRow("folder name taken by a file") << ""
                                                     << "file"
                                                     << "cant write device file /Up/Trip/a.jpg.";
    }

    void refused()
    {
        QFETCH(QString, appId);
        QFETCH(QString, setup);
        QFETCH(QString, text);
        writeFile(here(QStringLiteral("Trip/a.jpg")), "a");
        // The folder cannot be created over this file, and the failure names the file that would
        // have gone inside it.
        if (setup == QLatin1String("file"))
            writeFile(media(QStringLiteral("Up/Trip")), "a file");
        ProgressForm form(QStringLiteral("Uploading"));
        IOSUploadAfcFilesThread engine(deviceRecord(), QStringLiteral("/Up"), appId,
            { QFileInfo(here(QStringLiteral("Trip"))) }, form, nullptr);
        QCOMPARE(runWorker(form, engine), 0);
        QVERIFY2(anyContains(boxTexts(), text), qPrintable(text));
        QVERIFY(partFiles(media(QStringLiteral("Up"))).isEmpty());
        QVERIFY(!QFileInfo(media(QStringLiteral("Up/Trip"))).isDir());
    }

    // A cut connection, a device that fills up and a cancel in the middle of a file leave the old
    // device file as it was and no temporary file; a failure names its cause where the device gave one.
    void interrupted_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("text");
        QTest::newRow("cut connection") << "cut"
                                        << "write device file /Up/movie.mov error.";
        QTest::newRow("full device") << "full"
                                     << "write device file /Up/movie.mov error. The device is full.";
        QTest::newRow("cancel") << "cancel" << QString();
    }

    void interrupted()
    {
        QFETCH(QString, how);
        QFETCH(QString, text);
        // 6 MiB is 6,291,456 bytes, more than the 3,000,000 bytes of free space the full row sets,
        // so that row fails part-way through the file.
        writeFile(here(QStringLiteral("movie.mov")), randomBytes(6 * 1024 * 1024));
        writeFile(media(QStringLiteral("Up/movie.mov")), "the old movie");
        if (how == QLatin1String("cut"))
            QVERIFY(sim->ok(QStringLiteral("cut NEW com.apple.afc 2000000 drop 1")));
        else if (how == QLatin1String("full"))
            QVERIFY(sim->ok(QStringLiteral("free-space NEW 3000000")));
        else
            QVERIFY(sim->ok(QStringLiteral("afc-delay NEW file_write 150")));
        ProgressForm form(QStringLiteral("Uploading"));
        IOSUploadAfcFilesThread engine(deviceRecord(), QStringLiteral("/Up"), QString(),
            { QFileInfo(here(QStringLiteral("movie.mov"))) }, form, nullptr);
        std::function<bool(const QString &)> cancelWhen;
        if (how == QLatin1String("cancel"))
            cancelWhen = [](const QString &detail) { return detail.startsWith(QLatin1String("1,024KB /")); };
        QCOMPARE(runWorker(form, engine, cancelWhen), 0);
        const QStringList texts = boxTexts();
        QCOMPARE(texts.size(), 1);
        if (!text.isEmpty())
            QVERIFY2(texts.first().contains(text), qPrintable(texts.first()));
        QCOMPARE(readFile(media(QStringLiteral("Up/movie.mov"))), QByteArray("the old movie"));
        QVERIFY(partFiles(media(QStringLiteral("Up"))).isEmpty());
    }

    // What an upload cut short by an unplugging left in a folder (the device could not be asked to
    // remove it) goes with the next upload into that folder; a temporary that another upload is
    // writing, which holds it locked, and names of other forms stay.
    void leftParts()
    {
        writeFile(here(QStringLiteral("photo.jpg")), "new");
        writeFile(here(QStringLiteral("Trip/a.jpg")), "a");
        // Two left parts with ten-character names, one in /Up and one in the Trip folder the run
        // uploads into; the rest are a part another connection will lock, a part whose name has
        // another form and a file with another suffix.
        writeFile(media(QStringLiteral("Up/.0123456789.part")), "cut short");
        writeFile(media(QStringLiteral("Up/Trip/.abcdefghij.part")), QByteArray());
        writeFile(media(QStringLiteral("Up/.writing000.part")), QByteArray());
        writeFile(media(QStringLiteral("Up/.notes.part")), "a user's own");
        writeFile(media(QStringLiteral("Up/.0123456789.kept")), "an earlier file kept aside");
        // A second AFC connection takes an exclusive lock on the third part, as an upload still
        // writing it would, and holds it until writing goes out of scope at the end of the test.
        mobiledevice_afc other(QLatin1String(simdev::NEW));
        QVERIFY(other.startService());
        AfcFile writing;
        QVERIFY(other.readFile(QStringLiteral("/Up/.writing000.part"), writing));
        QCOMPARE(writing.lock(AFC_LOCK_EX), int(AFC_E_SUCCESS));

        ProgressForm form(QStringLiteral("Uploading"));
        IOSUploadAfcFilesThread engine(deviceRecord(), QStringLiteral("/Up"), QString(),
            { QFileInfo(here(QStringLiteral("photo.jpg"))), QFileInfo(here(QStringLiteral("Trip"))) }, form,
            nullptr);
        QCOMPARE(runWorker(form, engine), 1);
        // Only the two left parts are gone: the locked part, .notes.part and the .kept file remain
        // beside the uploaded photo.jpg.
        QCOMPARE(QDir(media(QStringLiteral("Up"))).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            QStringList({ ".0123456789.kept", ".notes.part", ".writing000.part", "photo.jpg" }));
        QCOMPARE(QDir(media(QStringLiteral("Up/Trip"))).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("a.jpg") });
    }

    // A device that will not rename the finished file over the old one: the old file is moved
    // aside first and only removed once the new one is in place; when it cannot be moved, or the
    // new one still cannot take its name, the old file stays as it was. Rules are taken in order;
    // code 0 lets one rename through.
    void replaceRefused_data()
    {
        QTest::addColumn<QStringList>("faults"); // afc-error codes of successive renames
        QTest::addColumn<QByteArray>("content"); // of /Up/photo.jpg afterwards
        QTest::addColumn<bool>("done");
        // Row one refuses only the rename over the old file; row two, "10 2", also refuses the
        // move aside; row three lets the move aside through with 0 and refuses the third rename,
        // the new file into its name.
        QTest::newRow("over the old file refused once") << QStringList { "10" } << QByteArray("new") << true;
        QTest::newRow("old file cannot move aside") << QStringList { "10 2" } << QByteArray("old") << false;
        QTest::newRow("new file refused after the old moved aside")
            << QStringList { "10", "0", "10" } << QByteArray("old") << false;
    }

    void replaceRefused()
    {
        QFETCH(QStringList, faults);
        QFETCH(QByteArray, content);
        QFETCH(bool, done);
        writeFile(here(QStringLiteral("photo.jpg")), "new");
        writeFile(media(QStringLiteral("Up/photo.jpg")), "old");
        for (const QString &fault : faults) {
            // A fault without a count gets " 1", so "10" is sent as "rename_path 10 1" and hits
            // one rename, while "10 2" already carries its count.
            const QString count = fault.contains(QLatin1Char(' ')) ? QString() : QStringLiteral(" 1");
            QVERIFY(sim->ok(QStringLiteral("afc-error NEW rename_path ") + fault + count));
        }
        ProgressForm form(QStringLiteral("Uploading"));
        IOSUploadAfcFilesThread engine(deviceRecord(), QStringLiteral("/Up"), QString(),
            { QFileInfo(here(QStringLiteral("photo.jpg"))) }, form, nullptr);
        QCOMPARE(runWorker(form, engine), done ? 1 : 0);
        if (!done)
            QVERIFY2(anyContains(boxTexts(), QStringLiteral("cant write device file /Up/photo.jpg.")),
                qPrintable(boxTexts().join('\n')));
        QCOMPARE(readFile(media(QStringLiteral("Up/photo.jpg"))), content);
        // photo.jpg stands alone in every row, so neither the moved-aside old file nor the
        // temporary new one is left behind.
        QCOMPARE(QDir(media(QStringLiteral("Up"))).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("photo.jpg") });
    }

    // Names up to the longest a file system takes are uploaded, into a folder of such a name too.
    void longNames()
    {
        // 251 characters plus ".jpg" give a 255-character name, the usual limit for one path
        // component.
        const QString name = QString(251, QLatin1Char('n')) + QStringLiteral(".jpg");
        writeFile(here(name + QLatin1Char('/') + name), "long");
        writeFile(media(QStringLiteral("Up/") + name + QLatin1Char('/') + name), "old");
        ProgressForm form(QStringLiteral("Uploading"));
        IOSUploadAfcFilesThread engine(
            deviceRecord(), QStringLiteral("/Up"), QString(), { QFileInfo(here(name)) }, form, nullptr);
        QCOMPARE(runWorker(form, engine), 1);
        QCOMPARE(readFile(media(QStringLiteral("Up/") + name + QLatin1Char('/') + name)), QByteArray("long"));
        QVERIFY(partFiles(media(QStringLiteral("Up"))).isEmpty());
    }

    // A link back into a folder being walked is walked once.
    void linkLoop()
    {
        writeFile(here(QStringLiteral("Loop/a.txt")), "a");
        // "back" is a relative link to Loop's parent, which holds Loop again, and "self" points at
        // Loop; followed without a check, either would walk Loop a second time.
        QVERIFY(QFile::link(QStringLiteral(".."), here(QStringLiteral("Loop/back"))));
        QVERIFY(QFile::link(here(QStringLiteral("Loop")), here(QStringLiteral("Loop/self"))));
        ProgressForm form(QStringLiteral("Uploading"));
        IOSUploadAfcFilesThread engine(deviceRecord(), QStringLiteral("/Up"), QString(),
            { QFileInfo(here(QStringLiteral("Loop"))) }, form, nullptr);
        QCOMPARE(runWorker(form, engine), 1);
        // Only a.txt counts, so neither link led to a second upload of it.
        QCOMPARE(engine.completedFiles(), 1);
        QCOMPARE(readFile(media(QStringLiteral("Up/Loop/a.txt"))), QByteArray("a"));
    }

private:
    QString here(const QString &relative) const { return QDir(local.path()).filePath(relative); }
    // Maps a device path of the NEW device into the simulator's local folder.
    QString media(const QString &relative) const { return sim->media(QLatin1String(simdev::NEW), relative); }

    TemporaryHome home;
    English english;
    QTemporaryDir local;
    QScopedPointer<SimDevice> sim;
};

QTEST_MAIN(TestUpload)
#include "tst_upload.moc"
