/*
 * Exercises IOSDownloadAfcFilesThread and the database fetch helpers against a simulated paired
 * device, checking what lands in a target folder and what the run reports. initTestCase seeds the
 * device's media once: a 20 MB movie, a 255-character name, the /Slow files and the thirty /Many
 * photos. init empties the shared temporary folder and recreates target(). cleanup clears the
 * device's NEW state and detaches any tmpfs a test mounted. Most tests build _FileStruct records
 * by hand or by listing with iosLoadFiles, then run the engine through runWorker with a form. They
 * then compare the message-box texts, the tree under the target and, where needed, the device's
 * request log or start log.
 */
#include "MediaTestSupport.h"
#include "common/RecordingForm.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "device/IOSDevice.h"
#include "foundation/LocalCopy.h"
#include "foundation/Sqlite3DB.h"
#include "media/FileStruct.h"
#include "media/IOSDownloadAfcFilesThread.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>

using namespace testsupport;
using namespace mediatest;

namespace {

// Builds a device record with only the identifier and the virtual folder set; the tests pass a
// folder only when the files are to be read from a local virtual device folder.
QSharedPointer<IOSDevice> deviceRecord(const QString &udid, const QString &virtualFolder = QString())
{
    auto device = QSharedPointer<IOSDevice>::create();
    device->udid = udid;
    device->virtualFolder = virtualFolder;
    return device;
}

// Makes a parentless record for a single file, with the shown name given or empty; the folder
// records below use the same constructor with true in second place. The caller owns the result and
// deletes it.
_FileStruct *fileRecord(const QString &path, const QString &name = QString())
{
    return new _FileStruct(nullptr, false, path, name, true, true, true, QString());
}

// 255 bytes, the most a name may hold on the usual file systems.
QString longName()
{
    // All ASCII, so characters and bytes agree: 251 + 4 = 255.
    return QString(251, QLatin1Char('n')) + QStringLiteral(".mov");
}

// Random contents make every seeded file distinct, so a copy compared by size or hash cannot match
// the wrong source by chance.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

} // namespace

// Test functions share one temporary folder, one simulated device and the mounted flag; init and
// cleanup reset them around each test.
class TestDownload : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(english.loaded);
        // Box texts become readable through boxTexts and questions can be pre-answered through
        // setNextAnswer, which the tests below rely on.
        MessageBoxSeam::enable();
        sim.reset(new SimDevice(SimDevice::Paired, { "iphone11-ios16" }));
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
        // 20 × 1024 × 1024 + 123 = 20,971,643 bytes, more than the 5 MB tmpfs and the 5 MB file
        // size limit used by interrupted, so both fail part way through this file.
        big = randomBytes(20 * 1024 * 1024 + 123);
        writeFile(sim->media(QLatin1String(simdev::NEW), QStringLiteral("Big/movie.mov")), big);
        writeFile(sim->media(QLatin1String(simdev::NEW), QStringLiteral("Long/") + longName()), "long");
        // Each /Slow file gets random bytes of the size listed in slowFiles, so the progress test
        // can sum the sizes it expects.
        for (auto it = slowFiles.cbegin(); it != slowFiles.cend(); ++it)
            writeFile(sim->media(QLatin1String(simdev::NEW), QStringLiteral("Slow/") + it.key()),
                randomBytes(it.value()));
        // photo-00 to photo-29, of 500 + 97 × i bytes: photo-00 has 500, photo-29 has 3,313. No
        // two share a size, so a copy swapped between names fails the size check in
        // sizesAskedOnce.
        for (int i = 0; i < manyCount; ++i)
            writeFile(sim->media(QLatin1String(simdev::NEW),
                          QStringLiteral("Many/photo-%1.jpg").arg(i, 2, 10, QLatin1Char('0'))),
                randomBytes(500 + 97 * i));
    }

    void init()
    {
        // Boxes recorded by the previous test must not count toward this one's boxTexts.
        MessageBoxSeam::clear();
        QVERIFY(out.isValid());
        // Removing the whole temporary folder and then making target() again gives each test an
        // empty target and an empty area around it for sentinel files.
        QVERIFY(QDir(out.path()).removeRecursively() && QDir().mkpath(target()));
    }

    void cleanup()
    {
        // Runs after every test, even a failed one, so device commands such as afc-delay, cut or
        // afc-names given in one test do not meet the next.
        sim->control(QStringLiteral("clear NEW"));
        if (mounted)
            QCOMPARE(::umount2(QFile::encodeName(target()).constData(), MNT_DETACH), 0);
        mounted = false;
    }

    // Files and folders land under their names; the summary counts what came.
    void copies_data()
    {
        QTest::addColumn<QStringList>("paths"); // device paths, "dir:" for a listed folder
        QTest::addColumn<QStringList>("names"); // the record's name, parallel to paths
        QTest::addColumn<QStringList>("expected"); // files below the target
        QTest::addColumn<int>("count");
        // Zero records still count as a success and report 0 files.
        QTest::newRow("nothing") << QStringList() << QStringList() << QStringList() << 0;
        QTest::newRow("one file") << QStringList { "/DCIM/100APPLE/IMG_0001.JPG" } << QStringList { "" }
                                  << QStringList { "IMG_0001.JPG" } << 1;
        // A listed folder keeps its own name and its subfolders below the target.
        QTest::newRow("a listed folder") << QStringList { "dir:/DCIM" } << QStringList { "" }
                                         << QStringList { "DCIM/100APPLE/IMG_0001.JPG",
                                                "DCIM/100APPLE/IMG_0002.JPG", "DCIM/101APPLE/IMG_0101.JPG" }
                                         << 3;
        // Per the expected name, the surrounding spaces are trimmed and the slash and colon are
        // dropped.
        QTest::newRow("a shown name is cleaned") << QStringList { "/DCIM/100APPLE/IMG_0001.JPG" }
                                                 << QStringList { " a/b:c " } << QStringList { "abc" } << 1;
        // The expected list follows treeHashes' sorted keys, and '(' sorts before '.', so
        // "same(1).jpg" comes first; it is the second record that takes it.
        QTest::newRow("one name twice: the second gets a free name")
            << QStringList { "/DCIM/100APPLE/IMG_0001.JPG", "/DCIM/100APPLE/IMG_0002.JPG" }
            << QStringList { "same.jpg", "same.jpg" } << QStringList { "same(1).jpg", "same.jpg" } << 2;
        QTest::newRow("the longest name a file system takes")
            << QStringList { "/Long/" + longName() } << QStringList { "" } << QStringList { longName() } << 1;
        // 248 + 3 + 4 = 255: three 'n's give way to "(1)" so the free name still fits. It sorts
        // first because '(' sorts before 'n' at position 248.
        QTest::newRow("the longest name twice: the free name's stem is shortened")
            << QStringList { "/Long/" + longName(), "/Long/" + longName() } << QStringList { "", "" }
            << QStringList { QString(248, QLatin1Char('n')) + "(1).mov", longName() } << 2;
    }

    void copies()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        QFETCH(int, count);
        mobiledevice_afc lister(QLatin1String(simdev::NEW));
        QVERIFY(lister.startService());
        QList<_FileStruct *> records;
        // paths and names are parallel; the name is used only for file rows, and a "dir:" row is
        // listed instead.
        for (int i = 0; i < paths.size(); ++i) {
            if (paths.at(i).startsWith(QLatin1String("dir:"))) {
                // A folder record for the path after the four-character "dir:" prefix, to be
                // filled by listing.
                auto *folder = new _FileStruct(
                    nullptr, true, paths.at(i).mid(4), QString(), true, true, true, QString());
                // Held in a std::function so the lambda can call itself, descending into every
                // child folder; DCIM's 100APPLE and 101APPLE are both listed this way.
                std::function<void(_FileStruct *)> listAll = [&](_FileStruct *node) {
                    for (_FileStruct *child : iosLoadFiles(&lister, node->path, node, QString()))
                        if (child->isDir)
                            listAll(child);
                };
                listAll(folder);
                records << folder;
            } else {
                records << fileRecord(paths.at(i), names.at(i));
            }
        }
        ProgressForm form(QStringLiteral("Extracting"));
        IOSDownloadAfcFilesThread engine(
            deviceRecord(QLatin1String(simdev::NEW)), records, QDir(target()), form, nullptr);
        // runWorker gives 1 for a run that succeeded and 0 otherwise, as the failing tests below
        // show.
        QCOMPARE(runWorker(form, engine), 1);
        QCOMPARE(boxTexts(), QStringList { QStringLiteral("Successfully extracted %1 files.").arg(count) });
        // Each row with count 1 has a single file path, so paths.first() names the device file
        // that was copied.
        if (count == 1) {
            // The device file's time, in whole seconds, for access and modification alike.
            const QFileInfo copied(QDir(target()).filePath(expected.first()));
            const QDateTime device = lister.fileInfo(paths.first()).mtime;
            QCOMPARE(copied.lastModified().toSecsSinceEpoch(), device.toSecsSinceEpoch());
            QCOMPARE(copied.lastRead().toSecsSinceEpoch(), device.toSecsSinceEpoch());
        }
        QStringList files;
        // treeHashes marks folders with a trailing slash; only files are compared, in the map's
        // sorted order.
        for (const QString &key : treeHashes(target()).keys())
            if (!key.endsWith(QLatin1Char('/')))
                files << key;
        QCOMPARE(files, expected);
        // No partial file may remain anywhere in the temporary folder after a successful run.
        QVERIFY(partFiles(out.path()).isEmpty());
        qDeleteAll(records);
    }

    // The bar follows the bytes of the whole job, whichever way the records came: listed with
    // their sizes (the file browser), made by a page without sizes (photos, music, recordings),
    // or a virtual device's files. It reaches 100 with the last chunk of the last file.
    //
    // Records without sizes are measured as they are copied: where the total is still an estimate
    // ("exact" false), the bar still never goes back nor fills early, and once every size is known
    // the rest of it follows the bytes.
    void progressFollowsBytes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("names"); // files of /Slow, in order, for records without sizes
        QTest::addColumn<bool>("exact");
        // slowFiles' keys come in sorted order, so this row copies tiny-0 to tiny-7 (3,600 bytes
        // in all) before the 3,000,000-byte movie.
        QStringList tinyFirst;
        for (const QString &name : slowFiles.keys())
            if (name.startsWith(QLatin1String("tiny")))
                tinyFirst << name;
        tinyFirst << QStringLiteral("movie.mov");
        // The listing gives every size up front, so the bar can follow the bytes exactly.
        QTest::newRow("listed folder") << "listed" << QStringList() << true;
        QTest::newRow("records without sizes") << "free" << QStringList { "movie.mov", "note.txt" } << true;
        QTest::newRow("records without sizes, the small one first")
            << "free" << QStringList { "note.txt", "movie.mov" } << true;
        // After eight small files the total is still an estimate when the movie begins, so this
        // row sets exact to false.
        QTest::newRow("records without sizes, many small ones first") << "free" << tinyFirst << false;
        QTest::newRow("virtual device") << "virtual" << QStringList() << true;
    }

    void progressFollowsBytes()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, names);
        QFETCH(bool, exact);
        // The listed and virtual rows copy every /Slow file, in key order.
        if (names.isEmpty())
            names = slowFiles.keys();
        QList<_FileStruct *> records;
        auto device = deviceRecord(QLatin1String(simdev::NEW));
        mobiledevice_afc lister(QLatin1String(simdev::NEW));
        if (how == QLatin1String("listed")) {
            QVERIFY(lister.startService());
            records << new _FileStruct(
                nullptr, true, QStringLiteral("/Slow"), QString(), true, true, true, QString());
            // Fills the /Slow record with its children and their sizes from the device listing.
            iosLoadFiles(&lister, records.first()->path, records.first(), QString());
        } else if (how == QLatin1String("free")) {
            for (const QString &name : names)
                records << fileRecord(QStringLiteral("/Slow/") + name);
        } else {
            // The virtual row copies the /Slow files into a local folder and points both the
            // records and the device at it.
            const QString folder = QDir(out.path()).filePath(QStringLiteral("virtual"));
            for (const QString &name : slowFiles.keys()) {
                QVERIFY(QDir().mkpath(folder));
                QVERIFY(QFile::copy(sim->media(QLatin1String(simdev::NEW), QStringLiteral("Slow/") + name),
                    folder + QLatin1Char('/') + name));
                records << fileRecord(folder + QLatin1Char('/') + name);
            }
            device = deviceRecord(QLatin1String(simdev::NEW), folder);
        }
        // Slowed so that every chunk is reported.
        QVERIFY(sim->ok(QStringLiteral("afc-delay NEW file_read 120")));
        // Unlike ProgressForm, RecordingForm keeps every update, and the loop below replays those
        // updates.
        RecordingForm form(QStringLiteral("Extracting"));
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        IOSDownloadAfcFilesThread engine(device, records, QDir(target()), form, nullptr);
        QCOMPARE(runWorker(form, engine), 1);

        // The job's true size, e.g. 3,000,000 + 100 + 3,600 = 3,003,700 bytes when all ten files
        // are copied.
        qint64 total = 0;
        for (const QString &name : names)
            total += slowFiles.value(name);
        // Matches details like "1,024KB / 2,930KB"; the commas are removed before the copied
        // kilobytes are read.
        const QRegularExpression chunk(QStringLiteral("^([0-9,]+)KB / ([0-9,]+)KB$"));
        // A status such as "Extracting: movie.mov..." marks the start of a file and captures its
        // name.
        const QRegularExpression started(QStringLiteral("^Extracting: (.+)\\.\\.\\.$"));
        qint64 before = 0; // bytes of the files done before the current one
        QString current;
        int bar = 0;
        int lastStart = 0; // the bar as the current file started
        int chunks = 0;
        for (int i = 0; i < form.updates.size(); ++i) {
            const RecordingForm::Update &update = form.updates.at(i);
            // A negative percent leaves the bar where it was, so it is treated as the previous
            // value.
            const int shown = update.percent < 0 ? bar : update.percent;
            QVERIFY2(shown >= bar, qPrintable(QStringLiteral("%1 after %2").arg(shown).arg(bar)));
            bar = shown;
            const auto name = started.match(update.status);
            // When a new file starts, the whole size of the one before joins the bytes already
            // done.
            if (name.hasMatch()) {
                if (!current.isEmpty())
                    before += slowFiles.value(current);
                current = name.captured(1);
                QVERIFY2(slowFiles.contains(current), qPrintable(update.status));
                lastStart = bar;
            }
            const auto bytes = chunk.match(update.detail);
            if (bytes.hasMatch()) {
                ++chunks;
                // Example: "1,024KB" is 1,048,576 bytes. With nothing done before, over a
                // 3,003,700-byte job, 104,857,600 / 3,003,700 gives 34, and a bar of 33 to 35
                // passes.
                const qint64 copied = bytes.captured(1).remove(QLatin1Char(',')).toLongLong() * 1024;
                int expected = int((before + copied) * 100 / total);
                // With an estimated total, the bar is only expected to fill what was left when the
                // file began, in step with its bytes: from 40, half of the movie gives 40 + 60 / 2
                // = 70.
                if (!exact)
                    expected = lastStart + int((100 - lastStart) * copied / slowFiles.value(current));
                // Without exact sizes, the check binds only for the last name, once every size is
                // known.
                QVERIFY2(qAbs(bar - expected) <= 1 || (!exact && current != names.last()),
                    qPrintable(QStringLiteral("bar %1 with %2, %3 KB of the job before")
                                   .arg(bar)
                                   .arg(update.detail)
                                   .arg(before / 1024)));
                QVERIFY2(!current.isEmpty(), "no status line named the file");
            }
            // Only the last update may show 100; any earlier 100 would mean the bar filled early.
            if (i + 1 < form.updates.size())
                QVERIFY2(bar < 100, qPrintable(update.detail));
        }
        QCOMPARE(bar, 100);
        // The virtual row is exempt from the chunk count.
        if (how != QLatin1String("virtual"))
            QVERIFY2(chunks >= 6, qPrintable(QString::number(chunks)));
        qDeleteAll(records);
    }

    // A file's size is asked of the device once, by the stat its copy needs anyway or by one made
    // ahead that its copy then uses; the first file is copied before the sizes of the others are
    // known, so the bar moves from the start.
    void sizesAskedOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("records without sizes") << "free";
        QTest::newRow("a large file first, then records without sizes") << "large";
        QTest::newRow("listed folder") << "listed";
    }

    void sizesAskedOnce()
    {
        QFETCH(QString, how);
        QStringList paths;
        // Names photo-00 to photo-29, the same names initTestCase wrote.
        for (int i = 0; i < manyCount; ++i)
            paths << QStringLiteral("/Many/photo-%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        QList<_FileStruct *> records;
        if (how == QLatin1String("listed")) {
            // The lister lives only for this block; the engine opens its own connection.
            mobiledevice_afc lister(QLatin1String(simdev::NEW));
            QVERIFY(lister.startService());
            records << new _FileStruct(
                nullptr, true, QStringLiteral("/Many"), QString(), true, true, true, QString());
            iosLoadFiles(&lister, records.first()->path, records.first(), QString());
        } else {
            if (how == QLatin1String("large"))
                paths.prepend(QStringLiteral("/Slow/movie.mov"));
            for (const QString &path : paths)
                records << fileRecord(path);
        }
        // The log is emptied after any listing, so the stats made by iosLoadFiles are not counted
        // and only the run's own requests remain.
        QVERIFY(sim->ok(QStringLiteral("afc-log NEW clear")));
        ProgressForm form(QStringLiteral("Extracting"));
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        IOSDownloadAfcFilesThread engine(
            deviceRecord(QLatin1String(simdev::NEW)), records, QDir(target()), form, nullptr);
        QCOMPARE(runWorker(form, engine), 1);
        QCOMPARE(
            boxTexts(), QStringList { QStringLiteral("Successfully extracted %1 files.").arg(paths.size()) });
        for (const QString &path : paths) {
            // A listed folder lands under its own name, so the listed row looks below Many/.
            const QString local = QDir(target()).filePath(
                (how == QLatin1String("listed") ? QStringLiteral("Many/") : QString())
                + QFileInfo(path).fileName());
            // path.mid(1) drops the leading slash to address the device media folder.
            QCOMPARE(QFileInfo(local).size(),
                QFileInfo(sim->media(QLatin1String(simdev::NEW), path.mid(1))).size());
        }

        const QString answer = sim->control(QStringLiteral("afc-log NEW"));
        QVERIFY2(answer.startsWith(QLatin1String("OK ")), qPrintable(answer));
        // The answer is "OK " followed by a JSON array of [operation, path] entries; mid(3) keeps
        // the JSON.
        const QJsonArray log = QJsonDocument::fromJson(answer.mid(3).toUtf8()).array();
        QVERIFY(!log.isEmpty());
        // Only the first file's own stat may come before its first byte.
        QMap<QString, int> stats;
        // How many distinct paths had been stat'ed when the first byte was read; it must be
        // exactly one, the first file's own stat.
        int askedBeforeFirstRead = -1;
        for (const QJsonValue &entry : log) {
            const QString operation = entry.toArray().at(0).toString();
            const QString path = entry.toArray().at(1).toString();
            // Only stats of the copied paths count, so a stat of the folder itself does not.
            if (operation == QLatin1String("get_file_info") && paths.contains(path))
                ++stats[path];
            if (operation == QLatin1String("file_read") && askedBeforeFirstRead < 0)
                askedBeforeFirstRead = stats.size();
        }
        QCOMPARE(askedBeforeFirstRead, 1);
        // stats holds only paths that were stat'ed, so this requires that no path was asked twice.
        for (auto it = stats.cbegin(); it != stats.cend(); ++it)
            QVERIFY2(it.value() == 1,
                qPrintable(QStringLiteral("%1 asked %2 times").arg(it.key()).arg(it.value())));
        qDeleteAll(records);
    }

    // A size learned while an earlier file was copied can be older than the file by the time its
    // copy comes: a file that changed meanwhile is still extracted whole, as it is then.
    void fileChangedAfterItsSizeWasLearned()
    {
        const QString changing = sim->media(QLatin1String(simdev::NEW), QStringLiteral("Slow/changing.txt"));
        // Six bytes now; the longer content written during the run makes the learned size wrong.
        writeFile(changing, "before");
        const QList<_FileStruct *> records { fileRecord(QStringLiteral("/Slow/movie.mov")),
            fileRecord(QStringLiteral("/Slow/changing.txt")) };
        QVERIFY(sim->ok(QStringLiteral("afc-delay NEW file_read 120")));
        RecordingForm form(QStringLiteral("Extracting"));
        // The second file's size is asked before the first chunk of the first one is shown.
        form.onUpdate = [&](const RecordingForm::Update &update) {
            // The readFile check limits the rewrite to one, on the first chunk of the movie; the
            // new text is 17 bytes against the 6 first learned.
            if (update.detail.contains(QLatin1String("KB / ")) && readFile(changing) == "before")
                writeFile(changing, "after, and longer");
        };
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        IOSDownloadAfcFilesThread engine(
            deviceRecord(QLatin1String(simdev::NEW)), records, QDir(target()), form, nullptr);
        QCOMPARE(runWorker(form, engine), 1);
        QCOMPARE(boxTexts(), QStringList { QStringLiteral("Successfully extracted 2 files.") });
        QCOMPARE(readFile(QDir(target()).filePath(QStringLiteral("changing.txt"))),
            QByteArray("after, and longer"));
        // Removed so that the /Slow listing in later tests finds only the seeded files.
        QFile::remove(changing);
        qDeleteAll(records);
    }

    void subFolderAndReplace()
    {
        // A file already at the destination is replaced, not given a free name as in the duplicate
        // row of copies.
        writeFile(QDir(target()).filePath(QStringLiteral("Camera Roll/IMG_0001.JPG")), "old");
        _FileStruct *record = fileRecord(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"));
        // The subfolder goes between the target and the file name.
        record->subFolder = QStringLiteral("Camera Roll");
        ProgressForm form(QStringLiteral("Extracting"));
        IOSDownloadAfcFilesThread engine(
            deviceRecord(QLatin1String(simdev::NEW)), { record }, QDir(target()), form, nullptr);
        QCOMPARE(runWorker(form, engine), 1);
        QCOMPARE(readFile(QDir(target()).filePath(QStringLiteral("Camera Roll/IMG_0001.JPG"))),
            readFile(sim->media(QLatin1String(simdev::NEW), QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
        delete record;
    }

    // Inside an application container nothing is copied and the device is not asked.
    void applicationContainer()
    {
        // A folder record that carries an application identifier; the run is expected to fail
        // without copying anything.
        auto *inApp = new _FileStruct(nullptr, true, QStringLiteral("/"), QStringLiteral("Tides"), false,
            true, false, QStringLiteral("com.example.tides"));
        ProgressForm form(QStringLiteral("Extracting"));
        IOSDownloadAfcFilesThread engine(
            deviceRecord(QLatin1String(simdev::NEW)), { inApp }, QDir(target()), form, nullptr);
        // The run fails, shows the IOS 8.3 message and leaves the target empty.
        QCOMPARE(runWorker(form, engine), 0);
        QVERIFY(anyContains(boxTexts(), "Failed to load. The folder has been altered on IOS 8.3+."));
        QVERIFY(treeHashes(target()).isEmpty());
        delete inApp;
    }

    void notAFolder()
    {
        // A plain file named DCIM is placed where the folder's copy would go.
        writeFile(QDir(target()).filePath(QStringLiteral("DCIM")), "a file");
        auto *folder
            = new _FileStruct(nullptr, true, QStringLiteral("/DCIM"), QString(), true, true, true, QString());
        ProgressForm form(QStringLiteral("Extracting"));
        IOSDownloadAfcFilesThread engine(
            deviceRecord(QLatin1String(simdev::NEW)), { folder }, QDir(target()), form, nullptr);
        QCOMPARE(runWorker(form, engine), 0);
        QVERIFY(
            anyContains(boxTexts(), QDir(target()).filePath(QStringLiteral("DCIM")) + " is not a folder."));
        delete folder;
    }

    // Names a device may list but no file system can hold are refused by name; nothing lands
    // outside the chosen folder, and the rest of the run goes on.
    void hostileNames()
    {
        // The device's /Evil listing gains entries named "", "a/../../b" and "..", each backed by
        // a real device file; good.jpg below is the one ordinary name.
        QVERIFY(sim->ok(QStringLiteral(
            "afc-names NEW {\"/Evil\":[[\"\",\"/DCIM/100APPLE/IMG_0001.JPG\"],"
            "[\"a/../../b\",\"/DCIM/100APPLE/IMG_0002.JPG\"],[\"..\",\"/DCIM/100APPLE/IMG_0001.JPG\"]]}")));
        writeFile(sim->media(QLatin1String(simdev::NEW), QStringLiteral("Evil/good.jpg")), "good");
        // Files outside the target whose tree and hashes must survive the run unchanged.
        const QString sentinel = QDir(out.path()).filePath(QStringLiteral("sentinel"));
        writeFile(sentinel + QStringLiteral("/b"), "keep");
        writeFile(sentinel + QStringLiteral("/IMG_0001.JPG"), "keep too");
        const auto before = treeHashes(out.path());

        mobiledevice_afc lister(QLatin1String(simdev::NEW));
        QVERIFY(lister.startService());
        auto *evil
            = new _FileStruct(nullptr, true, QStringLiteral("/Evil"), QString(), true, true, true, QString());
        iosLoadFiles(&lister, evil->path, evil, QString());
        QStringList listed;
        for (const _FileStruct *child : evil->children)
            listed << child->fileName;
        // The ".." entry does not come out of the listing, so only the empty name and the climbing
        // name reach the engine.
        QCOMPARE(listed, QStringList({ "good.jpg", "", "a/../../b" }));
        // Records made by hand: a shown name and an album that would climb out.
        _FileStruct *dots = fileRecord(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), QStringLiteral(".."));
        _FileStruct *album = fileRecord(QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG"));
        album->subFolder = QStringLiteral("..");
        _FileStruct *fine = fileRecord(QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG"));

        ProgressForm form(QStringLiteral("Extracting"));
        IOSDownloadAfcFilesThread engine(deviceRecord(QLatin1String(simdev::NEW)),
            { evil, dots, album, fine }, QDir(target()), form, nullptr);
        QCOMPARE(runWorker(form, engine), 0);
        const QStringList texts = boxTexts();
        QCOMPARE(texts.size(), 1);
        // Six files: /Evil's three children plus dots, album and fine. Only good.jpg and fine
        // succeed.
        QVERIFY2(texts.first().contains(QLatin1String("Extracted 2 of 6 files.")), qPrintable(texts.first()));
        // The empty name shows as "/Evil/" and the dots record by its device path. They are
        // compared HTML-escaped, as the box text holds them.
        for (const char *named : { "/Evil/", "/Evil/a/../../b", "/DCIM/100APPLE/IMG_0001.JPG" })
            QVERIFY2(texts.first().contains(QString::fromUtf8(named).toHtmlEscaped()), named);
        // The four refused files: the empty name, "a/../../b", the ".." shown name and the ".."
        // album.
        QCOMPARE(engine.failedFiles().size(), 4);

        auto after = treeHashes(out.path());
        // treeHashes' values are SHA-1 hex digests, so the good file is checked by content.
        QCOMPARE(after.take(QStringLiteral("target/Evil/good.jpg")),
            QCryptographicHash::hash("good", QCryptographicHash::Sha1).toHex());
        QVERIFY(after.contains(QStringLiteral("target/IMG_0002.JPG")));
        after.remove(QStringLiteral("target/IMG_0002.JPG"));
        // Once the run's own files and the Evil folder are taken out, the rest of the temporary
        // folder must equal the snapshot, keys and hashes alike.
        after.remove(QStringLiteral("target/Evil/"));
        QCOMPARE(after.keys(), before.keys());
        QCOMPARE(after, before);
        qDeleteAll(QList<_FileStruct *> { evil, dots, album, fine });
    }

    // A cancel, a cut connection, a full disk and a file size limit in the middle of a 20 MB
    // file: the earlier file of that name stays as it was and no partial file is left; the
    // failure names its cause.
    void interrupted_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("cut connection") << "cut";
        QTest::newRow("full disk") << "full";
        QTest::newRow("file size limit") << "limit";
    }

    void interrupted()
    {
        QFETCH(QString, how);
        if (how == QLatin1String("full")) {
            // A small file system of its own as the target (mounting needs root).
            if (::mount("tmpfs", QFile::encodeName(target()).constData(), "tmpfs", 0, "size=5m") != 0)
                QSKIP("no tmpfs can be mounted here");
            // Set only after a successful mount, so cleanup unmounts nothing that was not mounted.
            mounted = true;
        }
        const QString earlier = QDir(target()).filePath(QStringLiteral("movie.mov"));
        // The earlier file that must survive each kind of interruption intact.
        writeFile(earlier, "the earlier movie");
        _FileStruct *record = fileRecord(QStringLiteral("/Big/movie.mov"));
        // A second record tells whether the run went on after the failure; after a cancel it must
        // not be copied.
        _FileStruct *after = fileRecord(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"));
        if (how == QLatin1String("cut"))
            QVERIFY(sim->ok(QStringLiteral("cut NEW com.apple.afc 8000000 drop 1")));
        if (how == QLatin1String("cancel")) // time enough to cancel after the first chunk
            QVERIFY(sim->ok(QStringLiteral("afc-delay NEW file_read 100")));
        rlimit saved {};
        if (how == QLatin1String("limit")) {
            // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process;
            // ignored, the write fails with an error instead, which the engine can report.
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &saved);
            rlimit limit = saved;
            // Limits the process to files of 5 MB, well below the 20 MB movie.
            limit.rlim_cur = 5 * 1024 * 1024;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        ProgressForm form(QStringLiteral("Extracting"));
        IOSDownloadAfcFilesThread engine(
            deviceRecord(QLatin1String(simdev::NEW)), { record, after }, QDir(target()), form, nullptr);
        std::function<bool(const QString &)> cancelWhen;
        if (how == QLatin1String("cancel"))
            cancelWhen = [](const QString &detail) { return detail.startsWith(QLatin1String("512KB /")); };
        const int result = runWorker(form, engine, cancelWhen);
        if (how == QLatin1String("limit"))
            setrlimit(RLIMIT_FSIZE, &saved);
        QCOMPARE(result, 0);
        QCOMPARE(readFile(earlier), QByteArray("the earlier movie"));
        QVERIFY(partFiles(out.path()).isEmpty());
        const QStringList texts = boxTexts();
        if (how == QLatin1String("cancel")) {
            // The cancel question is the only box: a cancelled run reports no error.
            QCOMPARE(texts.size(), 1); // the cancel question alone
            QVERIFY(!QFile::exists(QDir(target()).filePath(QStringLiteral("IMG_0001.JPG"))));
        } else if (how == QLatin1String("cut")) {
            QCOMPARE(texts.size(), 1);
            QVERIFY2(texts.first().contains(QLatin1String("/Big/movie.mov")), qPrintable(texts.first()));
            QVERIFY2(
                texts.first().contains(QLatin1String("could not be extracted")), qPrintable(texts.first()));
        } else {
            QCOMPARE(texts.size(), 1);
            const QString cause = how == QLatin1String("full")
                ? QStringLiteral("The disk is full.")
                : QStringLiteral("The file is too large for the target file system.");
            // The error names the final path of the earlier movie, followed by the cause.
            QVERIFY2(texts.first().contains(QStringLiteral("write file %1 failed. %2").arg(earlier, cause)),
                qPrintable(texts.first()));
        }
        delete record;
        delete after;
    }

    // A run that fails, is cancelled or leaves files out takes back the folders it made that hold
    // nothing of it: files it completed stay, with their folders, and what was there before stays
    // as it was, an empty folder too.
    void failedRunLeavesNoEmptyFolder_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("full disk") << "full";
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("cut connection") << "cut";
    }

    void failedRunLeavesNoEmptyFolder()
    {
        QFETCH(QString, how);
        if (how == QLatin1String("full")) {
            // Only 1 MB, so the small photos fit but the 20 MB movie fills the disk.
            if (::mount("tmpfs", QFile::encodeName(target()).constData(), "tmpfs", 0, "size=1m") != 0)
                QSKIP("no tmpfs can be mounted here");
            mounted = true;
        }
        // An earlier folder with a file, and an empty one; both were there before the run and must
        // stay.
        writeFile(QDir(target()).filePath(QStringLiteral("Earlier/old.txt")), "old");
        QVERIFY(QDir(target()).mkdir(QStringLiteral("Empty")));
        mobiledevice_afc lister(QLatin1String(simdev::NEW));
        QVERIFY(lister.startService());
        auto *big
            = new _FileStruct(nullptr, true, QStringLiteral("/Big"), QString(), true, true, true, QString());
        iosLoadFiles(&lister, big->path, big, QString());
        QList<_FileStruct *> records;
        // The same photo twice, into Earlier (which exists) and into Album (which the run makes);
        // both copies should complete.
        for (const char *album : { "Earlier", "Album" }) {
            records << fileRecord(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"));
            records.last()->subFolder = QLatin1String(album);
        }
        // The listed /Big folder brings the 20 MB movie that fails, and Later follows it.
        records << big << fileRecord(QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG"));
        records.last()->subFolder = QStringLiteral("Later");
        std::function<bool(const QString &)> cancelWhen;
        if (how == QLatin1String("cancel")) {
            QVERIFY(sim->ok(QStringLiteral("afc-delay NEW file_read 100")));
            cancelWhen = [](const QString &detail) { return detail.startsWith(QLatin1String("512KB /")); };
        } else if (how == QLatin1String("cut")) {
            QVERIFY(sim->ok(QStringLiteral("cut NEW com.apple.afc 8000000 drop 1")));
        }
        ProgressForm form(QStringLiteral("Extracting"));
        IOSDownloadAfcFilesThread engine(
            deviceRecord(QLatin1String(simdev::NEW)), records, QDir(target()), form, nullptr);
        QCOMPARE(runWorker(form, engine, cancelWhen), 0);
        QCOMPARE(boxTexts().size(), 1);
        // Sorted keys: Album and Earlier keep the photos copied into them and Empty stays. No Big/
        // or Later/ is left, since the run made them and they hold nothing of it.
        QCOMPARE(treeHashes(target()).keys().join(QLatin1Char(' ')),
            QStringLiteral("Album/ Album/IMG_0001.JPG Earlier/ Earlier/IMG_0001.JPG Earlier/old.txt Empty/"));
        QCOMPARE(readFile(QDir(target()).filePath(QStringLiteral("Earlier/old.txt"))), QByteArray("old"));
        qDeleteAll(records);
    }

    // A link planted at the target is replaced; what it points to stays as it was.
    void linkAtTarget()
    {
        const QString outside = QDir(out.path()).filePath(QStringLiteral("outside.txt"));
        writeFile(outside, "outside");
        // A symlink sits where the copy will land, pointing at a file outside the target.
        QVERIFY(QFile::link(outside, QDir(target()).filePath(QStringLiteral("IMG_0001.JPG"))));
        _FileStruct *record = fileRecord(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"));
        ProgressForm form(QStringLiteral("Extracting"));
        IOSDownloadAfcFilesThread engine(
            deviceRecord(QLatin1String(simdev::NEW)), { record }, QDir(target()), form, nullptr);
        QCOMPARE(runWorker(form, engine), 1);
        QCOMPARE(readFile(outside), QByteArray("outside"));
        const QFileInfo copied(QDir(target()).filePath(QStringLiteral("IMG_0001.JPG")));
        // The link itself was replaced by a regular file holding the device's bytes.
        QVERIFY(!copied.isSymLink());
        QCOMPARE(readFile(copied.filePath()),
            readFile(sim->media(QLatin1String(simdev::NEW), QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
        delete record;
    }

    // A virtual device's files are copied from its folder; a link inside is not followed, and
    // its identifier, though a connected device's, never opens a connection.
    void virtualDevice()
    {
        const QString folder = QDir(out.path()).filePath(QStringLiteral("virtual"));
        // Files are found below the folder's file-sys subfolder, addressed by their full local
        // paths.
        writeFile(folder + QStringLiteral("/file-sys/a.txt"), "alpha");
        writeFile(QDir(out.path()).filePath(QStringLiteral("secret.txt")), "secret");
        // b.txt is a symlink to a file outside the virtual folder.
        QVERIFY(QFile::link(QDir(out.path()).filePath(QStringLiteral("secret.txt")),
            folder + QStringLiteral("/file-sys/b.txt")));
        // Counts the AFC service starts logged so far; the same count after the run shows no
        // connection was opened.
        const int before = sim->logTail(100000).count(QLatin1String("StartService com.apple.afc"));
        _FileStruct *a = fileRecord(folder + QStringLiteral("/file-sys/a.txt"));
        _FileStruct *b = fileRecord(folder + QStringLiteral("/file-sys/b.txt"));
        ProgressForm form(QStringLiteral("Extracting"));
        IOSDownloadAfcFilesThread engine(
            deviceRecord(QLatin1String(simdev::NEW), folder), { a, b }, QDir(target()), form, nullptr);
        // Fails overall because b.txt, the link, is refused; a.txt is still copied.
        QCOMPARE(runWorker(form, engine), 0);
        QCOMPARE(readFile(QDir(target()).filePath(QStringLiteral("a.txt"))), QByteArray("alpha"));
        QVERIFY(!QFileInfo::exists(QDir(target()).filePath(QStringLiteral("b.txt"))));
        QVERIFY(boxTexts().first().contains(QLatin1String("b.txt")));
        QCOMPARE(sim->logTail(100000).count(QLatin1String("StartService com.apple.afc")), before);
        delete a;
        delete b;
    }

    // The database fetch, with and without companions: the log and the journal come with it, the
    // log's index never (SQLite builds it anew); a companion the device no longer has is removed
    // so that it never meets the new database. When one file of the set cannot be fetched, the
    // earlier set stays whole: never a new database beside an old log.
    void walDb_data()
    {
        QTest::addColumn<QStringList>("onDevice");
        // A null QString means every device file reads. An empty but non-null suffix, as in the
        // last row, marks the database itself as unreadable.
        QTest::addColumn<QString>("unreadable"); // a suffix whose device file cannot be read
        QTest::newRow("database alone") << QStringList() << QString();
        QTest::newRow("with the log and its index") << QStringList { "-shm", "-wal" } << QString();
        QTest::newRow("with the log only") << QStringList { "-wal" } << QString();
        QTest::newRow("log unreadable") << QStringList { "-shm", "-wal" } << "-wal";
        QTest::newRow("journal unreadable") << QStringList { "-journal" } << "-journal";
        QTest::newRow("database unreadable") << QStringList { "-wal" } << "";
    }

    void walDb()
    {
        QFETCH(QStringList, onDevice);
        QFETCH(QString, unreadable);
        const QString deviceDir = sim->media(QLatin1String(simdev::NEW), QStringLiteral("PhotoData"));
        QDir(deviceDir).removeRecursively();
        // Each device file holds its own suffix as text, so a mix-up between the set's members
        // shows in the comparison.
        writeFile(deviceDir + QStringLiteral("/Photos.sqlite"), "db");
        for (const QString &suffix : onDevice)
            writeFile(deviceDir + QStringLiteral("/Photos.sqlite") + suffix, suffix.toUtf8());
        // Tells a null QString from an empty one, per the column comment above.
        const bool fails = !unreadable.isNull();
        if (fails)
            QVERIFY(sim->ok(QStringLiteral("unreadable NEW PhotoData/Photos.sqlite") + unreadable));
        const QString local = QDir(target()).filePath(QStringLiteral("Photos.sqlite"));
        // An earlier local set, with a log and an index that are stale against any new database.
        writeFile(local, "earlier db");
        writeFile(local + QStringLiteral("-wal"), "stale log");
        writeFile(local + QStringLiteral("-shm"), "stale index");

        mobiledevice_afc afc(QLatin1String(simdev::NEW));
        QVERIFY(afc.startService());
        // Returns true only when the whole set was fetched.
        QCOMPARE(iosDownloadAfcWalDbFile(afc, QStringLiteral("/PhotoData/Photos.sqlite"), local), !fails);
        QMap<QString, QByteArray> set;
        // Hidden files are included so that every companion beside the database is counted.
        for (const QString &name : QDir(target()).entryList(QDir::Files | QDir::Hidden))
            set.insert(name, readFile(QDir(target()).filePath(name)));
        QMap<QString, QByteArray> expected;
        if (fails) {
            expected = { { "Photos.sqlite", "earlier db" }, { "Photos.sqlite-wal", "stale log" },
                { "Photos.sqlite-shm", "stale index" } };
        } else {
            expected.insert(QStringLiteral("Photos.sqlite"), "db");
            for (const QString &suffix : onDevice) {
                // Example: "with the log and its index" expects Photos.sqlite "db" and
                // Photos.sqlite-wal "-wal". No -shm remains, neither the device's nor the stale
                // local one.
                if (suffix != QLatin1String("-shm"))
                    expected.insert(QStringLiteral("Photos.sqlite") + suffix, suffix.toUtf8());
            }
        }
        QCOMPARE(set, expected);
        // A missing device file fails and leaves no local file behind.
        QVERIFY(!iosDownloadAfcFile(
            afc, QStringLiteral("/PhotoData/none.sqlite"), QDir(target()).filePath(QStringLiteral("none"))));
        QVERIFY(!QFile::exists(QDir(target()).filePath(QStringLiteral("none"))));
    }

    // A database the device holds in the middle of a transaction comes with its hot journal,
    // rolled back where it is placed: the copy holds the committed rows only, and no journal stays
    // beside it to meet a later copy.
    void walDbHotJournal()
    {
        const QString deviceDir = sim->media(QLatin1String(simdev::NEW), QStringLiteral("PhotoData"));
        QDir(deviceDir).removeRecursively();
        const QString desc = QDir(out.path()).filePath(QStringLiteral("notes.json"));
        // One committed row, plus a journal entry for an insert that was never committed.
        writeFile(desc,
            R"json({"ZNOTE": [{"Z_PK": 1, "ZTITLE": "committed"}],
                "journal": [["INSERT INTO ZNOTE (Z_PK, ZTITLE) VALUES (2, 'unfinished')", []]]})json");
        QProcess python;
        python.start(testsupport::python(),
            { sourceDir() + QStringLiteral("/tests/backupgen/devicedbs.py"), QStringLiteral("write"),
                deviceDir + QStringLiteral("/Photos.sqlite"), QStringLiteral("notes"),
                QStringLiteral("--json"), desc });
        QVERIFY(python.waitForFinished(kPatienceMs));
        QCOMPARE(python.exitCode(), 0);
        // Confirms the helper left a hot journal beside the device database.
        QVERIFY(QFileInfo::exists(deviceDir + QStringLiteral("/Photos.sqlite-journal")));
        const QString local = QDir(target()).filePath(QStringLiteral("Photos.sqlite"));

        mobiledevice_afc afc(QLatin1String(simdev::NEW));
        QVERIFY(afc.startService());
        QVERIFY(iosDownloadAfcWalDbFile(afc, QStringLiteral("/PhotoData/Photos.sqlite"), local));
        // The journal was rolled back and removed at the destination.
        QVERIFY(!QFileInfo::exists(local + QStringLiteral("-journal")));
        Sqlite3DB db;
        db.openThrow(local, 1);
        // group_concat joins every title with commas, so "committed" alone means row 2 was rolled
        // back.
        Sqlite3Cursor titles = db.queryThrow("select group_concat(ZTITLE) from ZNOTE");
        QVERIFY(titles.moveNext());
        QCOMPARE(titles.getText(0), QStringLiteral("committed"));
    }

    // A virtual device folder's database copied into a full cache: the failure names the full
    // disk, the earlier copy stays with its own log and no partial copy is left.
    void localCopyFullDisk()
    {
        const QString source = QDir(out.path()).filePath(QStringLiteral("source.db"));
        // 2 MB of data, larger than the 1 MB tmpfs below, so the copy must run out of space.
        writeFile(source, randomBytes(2 * 1024 * 1024));
        if (::mount("tmpfs", QFile::encodeName(target()).constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP("no tmpfs can be mounted here");
        mounted = true;
        const QString copy = QDir(target()).filePath(QStringLiteral("copy.db"));
        writeFile(copy, "earlier");
        writeFile(copy + QStringLiteral("-wal"), "earlier log");
        QString error;
        try {
            copyLocalDbWithCompanions(source, copy);
        } catch (const std::runtime_error &e) {
            error = QString::fromUtf8(e.what());
        }
        // The error names the final copy path and gives the full disk as its cause.
        QCOMPARE(error, QStringLiteral("create %1 error. The disk is full.").arg(copy));
        QCOMPARE(
            QDir(target()).entryList(QDir::Files | QDir::Hidden), QStringList({ "copy.db", "copy.db-wal" }));
        QCOMPARE(readFile(copy), QByteArray("earlier"));
        QCOMPARE(readFile(copy + QStringLiteral("-wal")), QByteArray("earlier log"));
    }

private:
    // Recreated empty by init before each test; every run extracts into it.
    QString target() const { return QDir(out.path()).filePath(QStringLiteral("target")); }

    TemporaryHome home;
    English english;
    QTemporaryDir out;
    // Created once in initTestCase and shared by all tests.
    QScopedPointer<SimDevice> sim;
    QByteArray big;
    // Files below /Slow on the device, copied in this order when not listed: about 3 MB and a few
    // bytes.
    const QMap<QString, qint64> slowFiles { { QStringLiteral("movie.mov"), 3000000 },
        { QStringLiteral("note.txt"), 100 }, { QStringLiteral("tiny-0.txt"), 100 },
        { QStringLiteral("tiny-1.txt"), 200 }, { QStringLiteral("tiny-2.txt"), 300 },
        { QStringLiteral("tiny-3.txt"), 400 }, { QStringLiteral("tiny-4.txt"), 500 },
        { QStringLiteral("tiny-5.txt"), 600 }, { QStringLiteral("tiny-6.txt"), 700 },
        { QStringLiteral("tiny-7.txt"), 800 } };
    // Small files without sizes in their records, as the photos page gives them.
    const int manyCount = 30;
    // True only while a tmpfs is mounted on target(); cleanup detaches it and resets the flag.
    bool mounted = false;
};

// Runs the private slots in declaration order, each between init and cleanup. The moc include
// supplies the Q_OBJECT code for a class defined in a .cpp file.
QTEST_MAIN(TestDownload)
#include "tst_download.moc"
