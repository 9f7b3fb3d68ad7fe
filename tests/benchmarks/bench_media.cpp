// The device media roads against the simulated device, each next to the plainest program that
// does the same work:
//   extracting one large file through the download engine, against afc_file_open/afc_file_read
//   with the same chunk size and fwrite;
//   extracting many small files given without sizes (as the photos, music and recordings pages give
//   them): the time until the first byte shows and the whole job, with the AFC requests it made;
//   listing a folder of many files into the file browser (records, sort, nodes), against a
//   read-directory-and-stat loop, with the time the window is busy;
//   opening the photos page on a large library until the grid is filled, against copying the
//   database and running the reader's query in the sqlite3 shell;
//   thumbnails per second, against decoding the same previews in a bare loop;
//   opening the music page on a large media library (copy, query, one stat per item, all on the
//   GUI thread), against copying the database, running the same query in the sqlite3 shell and a
//   loop stat-ing the same files.
// Options: --size MB (500), --files N (10000), --small N (5000), --small-kb KB (16), --photos N (5000),
// --music N (5000), --runs N (5), --only extract|small|list|photos|music (all by default; extract
// includes small).
#include "BenchPairs.h"
#include "common/RecordingForm.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "device/IOSDevice.h"
#include "device/mobiledevice_afc.h"
#include "foundation/LocalCopy.h"
#include "media/FileStruct.h"
#include "media/FileSysMainForm.h"
#include "media/IOSDownloadAfcFilesThread.h"
#include "media/IOSLoadThumbnailsThread.h"
#include "media/MusicMainForm.h"
#include "media/PhotosMainForm.h"
#include "resources/Resources.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"

#include <QApplication>
#include <QBuffer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace testsupport;

namespace {

int option(const QStringList &args, const char *name, int fallback)
{
    // Returns the number after the first occurrence of name, or fallback when the name is missing
    // or is the last argument; a value that is not a number gives 0.
    const int at = args.indexOf(QLatin1String(name));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

// The whole run of a small program copying one device file, as the engine's run is timed:
// connecting, afc_file_open, afc_file_read with the engine's chunk size and fwrite, closing the file
// and the connection.
double cLoopCopy(const QString &devicePath, const QString &localPath, double *connectSeconds = nullptr,
    double *closeSeconds = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    qint64 expected = 0;
    long copied = 0;
    // closing marks the point after the file is closed but before the connection is torn down; the
    // rest of the time until seconds is the disconnect.
    double closing = 0;
    {
        // The connection lives only in this block, so its teardown falls inside the timed span
        // before seconds is read.
        mobiledevice_afc afc(QLatin1String(simdev::NEW));
        afc.startService();
        // The connect time runs from the timer's start through startService.
        if (connectSeconds)
            *connectSeconds = timer.elapsed() / 1000.0;
        // The size from the stat is checked against the bytes written after the loop; a short copy
        // is reported on stderr, but its time is still returned.
        expected = afc.fileInfo(devicePath).size;
        uint64_t handle = 0;
        afc_file_open(afc.client, devicePath.toUtf8().constData(), AFC_FOPEN_RDONLY, &handle);
        FILE *out = std::fopen(QFile::encodeName(localPath).constData(), "wb");
        QByteArray buffer(kCopyChunk, Qt::Uninitialized);
        // Stops at the first failed read or at a read that returns no bytes, which is the end of
        // the file.
        for (;;) {
            uint32_t got = 0;
            if (afc_file_read(afc.client, handle, buffer.data(), uint32_t(buffer.size()), &got)
                    != AFC_E_SUCCESS
                || got == 0)
                break;
            std::fwrite(buffer.constData(), 1, got, out);
        }
        // After the writes, the output position is the number of bytes written.
        copied = std::ftell(out);
        std::fclose(out);
        afc_file_close(afc.client, handle);
        closing = timer.elapsed() / 1000.0;
    }
    const double seconds = timer.elapsed() / 1000.0;
    if (closeSeconds)
        *closeSeconds = seconds - closing;
    if (copied != expected)
        std::fprintf(stderr, "the plain loop copied %ld bytes of %s only\n", copied, qPrintable(devicePath));
    return seconds;
}

// Empties the output folder and writes every dirty page back.
void settle(const QString &folder)
{
    // Removes only files directly inside the folder, hidden ones included; subfolders are left as
    // they are.
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        QFile::remove(entry.absoluteFilePath());
    bench::settleWrites();
}

} // namespace

int main(int argc, char *argv[])
{
    // Forms are created on the offscreen platform unless another is set, and the two variables get
    // the build's values unless they are already set, so code that reads them from the environment
    // finds them.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TR_SOURCE_DIR"))
        qputenv("TR_SOURCE_DIR", TR_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("TR_PYTHON"))
        qputenv("TR_PYTHON", TR_PYTHON);
    TemporaryHome home;
    QApplication app(argc, argv);
    tr_initResources();
    MessageBoxSeam::enable();
    const QStringList args = app.arguments();
    const int sizeMb = option(args, "--size", 500);
    const int fileCount = option(args, "--files", 10000);
    const int smallCount = option(args, "--small", 5000);
    const int smallKb = option(args, "--small-kb", 16);
    const int photoCount = option(args, "--photos", 5000);
    const int musicCount = option(args, "--music", 5000);
    const int runs = option(args, "--runs", 5);
    bench::printLoadAverage();
    // --only names one part; with no value, every part runs. Because extract also enables the
    // small-files part, --only extract runs both.
    const int onlyAt = args.indexOf(QLatin1String("--only"));
    const QString only = onlyAt >= 0 && onlyAt + 1 < args.size() ? args.at(onlyAt + 1) : QString();
    const auto wanted = [&only](const char *part) { return only.isEmpty() || only == QLatin1String(part); };

    SimDevice sim(SimDevice::Paired, { "iphone11-ios16" });
    // Without a ready simulated device no part can run, so the benchmark stops with exit code 1.
    if (!sim.isReady()) {
        std::fprintf(stderr, "simulated device: %s\n", qPrintable(sim.error()));
        return 1;
    }
    // One device node under a root node; the forms below get this node and root as their device.
    auto device = QSharedPointer<IOSDevice>::create();
    device->udid = QLatin1String(simdev::NEW);
    _RootDeviceItemNode root(QStringLiteral("Devices"));
    auto *node = new _IOSDeviceItemNode(device, QStringLiteral("iPhone"), device->udid, &root);
    root.children << node;
    QTemporaryDir out;

    // Extraction of one large file.
    if (wanted("extract")) {
        QFile big(sim.media(device->udid, QStringLiteral("Big/large.mov")));
        QDir().mkpath(QFileInfo(big).absolutePath());
        big.open(QIODevice::WriteOnly);
        // One block of 1 MiB with a repeating byte pattern is written sizeMb times, e.g. 500 MiB
        // with the default.
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i * 7 + 3);
        for (int mb = 0; mb < sizeMb; ++mb)
            big.write(block);
        big.close();
        // connect collects the plain loop's connect times, workerRuns the time inside the worker's
        // run(), and formShares the rest of each engine time in milliseconds.
        bench::Runs connect, workerRuns, formShares;
        // Each copy starts without an earlier copy to replace and without the dirty pages of the
        // last one: freeing a large file and write-back throttling are no part of either loop.
        const bench::Pairs pairs = bench::alternate(
            runs,
            [&](int run) {
                settle(out.path());
                _FileStruct record(
                    nullptr, false, QStringLiteral("/Big/large.mov"), QString(), true, true, true, QString());
                ProgressForm form(QStringLiteral("Extracting"));
                IOSDownloadAfcFilesThread worker(device, { &record }, QDir(out.path()), form, nullptr);
                // The worker's run() alone, timed on its own thread; the rest is the progress form's
                // start-up and close and the thread's start.
                QElapsedTimer timer;
                qint64 runStarted = 0, runEnded = 0;
                // Direct connections make the lambdas run on the worker's thread as started and
                // finished are emitted, not later through the GUI event loop, so the two stamps
                // bracket run() closely.
                QObject::connect(
                    &worker, &QThread::started, &worker, [&] { runStarted = timer.nsecsElapsed(); },
                    Qt::DirectConnection);
                QObject::connect(
                    &worker, &QThread::finished, &worker, [&] { runEnded = timer.nsecsElapsed(); },
                    Qt::DirectConnection);
                timer.start();
                worker.start();
                // exec runs the form's event loop until it closes; the total is read only after
                // waitForThread returns.
                form.exec();
                form.waitForThread(worker, true);
                const double seconds = timer.nsecsElapsed() / 1e9;
                const double runSeconds = (runEnded - runStarted) / 1e9;
                workerRuns.add(runSeconds);
                // For example, an engine time of 2.40 s with run() taking 2.25 s adds 150 ms.
                formShares.add((seconds - runSeconds) * 1000);
                if (qEnvironmentVariableIsSet("TR_BENCH_VERBOSE"))
                    std::fprintf(stderr, "run %d: engine %.3f s (run() %.3f s)\n", run, seconds, runSeconds);
                return seconds;
            },
            [&](int run) {
                settle(out.path());
                double connectSeconds = 0, closeSeconds = 0;
                const double seconds = cLoopCopy(QStringLiteral("/Big/large.mov"),
                    QDir(out.path()).filePath(QStringLiteral("plain.mov")), &connectSeconds, &closeSeconds);
                connect.add(connectSeconds);
                if (qEnvironmentVariableIsSet("TR_BENCH_VERBOSE"))
                    std::fprintf(stderr, "run %d: plain loop %.3f s (connect %.3f s, disconnect %.3f s)\n",
                        run, seconds, connectSeconds, closeSeconds);
                return seconds;
            });
        // Speed is the inverse of time: the ratio of speeds is the reference's time over the engine's.
        bench::Runs speedRatios;
        for (double ratio : pairs.ratios.times)
            speedRatios.add(ratio > 0 ? 1 / ratio : 0);
        // Speeds come from the medians, e.g. 500 MB in a median of 5.0 s prints 100.0 MB/s.
        std::printf("extract %d MB: engine %.1f MB/s, plain loop %.1f MB/s (medians), speed ratio %s over %d "
                    "pairs (goal >= 0.95); both connect first (%.3f s)\n",
            sizeMb, sizeMb / pairs.job.median(), sizeMb / pairs.reference.median(),
            speedRatios.text().c_str(), runs, connect.median());
        std::printf(
            "  the worker's run() alone %s s, the progress form's start-up and close with the thread's "
            "start %s ms; first pair's speed ratio %.3f\n",
            workerRuns.text().c_str(), formShares.text().c_str(),
            speedRatios.times.empty() ? 0.0 : speedRatios.times.front());
        // The large file is deleted so later parts run without it on the simulated device.
        QFile::remove(big.fileName());
    }

    // Extraction of many small files whose records carry no size.
    if (wanted("extract") || wanted("small")) {
        const QString folder = sim.media(device->udid, QStringLiteral("Small"));
        QDir().mkpath(folder);
        QByteArray content(smallKb * 1024, Qt::Uninitialized);
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 13 + 1);
        QList<_FileStruct *> records;
        for (int i = 0; i < smallCount; ++i) {
            // Names are zero-padded to five digits, e.g. i = 42 gives IMG_00042.JPG.
            const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
            QFile file(folder + QLatin1Char('/') + name);
            file.open(QIODevice::WriteOnly);
            file.write(content);
            records << new _FileStruct(
                nullptr, false, QStringLiteral("/Small/") + name, QString(), true, true, true, QString());
        }
        const QString target = QDir(out.path()).filePath(QStringLiteral("small"));
        bench::Runs firstByte, whole;
        int requests = 0, stats = 0;
        for (int run = 0; run < runs; ++run) {
            // Each run gets an empty target folder, and pending writes are flushed before timing
            // starts.
            QDir(target).removeRecursively();
            QDir().mkpath(target);
            bench::settleWrites();
            // Clearing the simulated device's AFC log means the log read after the job holds only
            // this run's requests.
            sim.control(QStringLiteral("afc-log NEW clear"));
            RecordingForm form(QStringLiteral("Extracting"));
            // Any message box the job raises is answered with Ok without waiting.
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
            IOSDownloadAfcFilesThread worker(device, records, QDir(target), form, nullptr);
            QElapsedTimer timer;
            qint64 firstShown = -1;
            // The first chunk's detail is the first byte the user sees arrive.
            form.onUpdate = [&](const RecordingForm::Update &update) {
                // If no update ever contains "KB / ", firstShown stays -1 and that run records a
                // negative time.
                if (firstShown < 0 && update.detail.contains(QLatin1String("KB / ")))
                    firstShown = timer.nsecsElapsed();
            };
            timer.start();
            worker.start();
            form.exec();
            form.waitForThread(worker, true);
            const double seconds = timer.nsecsElapsed() / 1e9;
            firstByte.add(firstShown / 1e9);
            whole.add(seconds);
            // The reply's first three characters are dropped before it is parsed as a JSON array.
            // Each entry is an array whose first element names the request; requests and stats
            // keep only the last run's counts.
            const QJsonArray log
                = QJsonDocument::fromJson(sim.control(QStringLiteral("afc-log NEW clear")).mid(3).toUtf8())
                      .array();
            requests = log.size();
            stats = 0;
            for (const QJsonValue &entry : log)
                stats += entry.toArray().at(0).toString() == QLatin1String("get_file_info");
            // A run that extracts fewer files is reported on stderr, but its times are still kept.
            if (worker.completedFiles() != smallCount)
                std::fprintf(
                    stderr, "run %d extracted %lld files of %d\n", run, worker.completedFiles(), smallCount);
            if (qEnvironmentVariableIsSet("TR_BENCH_VERBOSE"))
                std::fprintf(
                    stderr, "run %d: first byte %.3f s, whole job %.3f s\n", run, firstShown / 1e9, seconds);
        }
        std::printf("extract %d files of %d KB without sizes: first byte shown after %s s, whole job %s s "
                    "(medians, ranges) over %d runs; %d AFC requests, %d of them stats\n",
            smallCount, smallKb, firstByte.text().c_str(), whole.text().c_str(), runs, requests, stats);
        std::fflush(stdout);
        // The records were created with new and are deleted here, after all runs.
        qDeleteAll(records);
        QDir(folder).removeRecursively();
        QDir(target).removeRecursively();
    }

    // Listing a large folder into the browser.
    if (wanted("list")) {
        const QString folder = sim.media(device->udid, QStringLiteral("Many"));
        QDir().mkpath(folder);
        for (int i = 0; i < fileCount; ++i) {
            QFile file(
                folder + QStringLiteral("/file-%1.txt").arg((i * 7919) % fileCount, 5, 10, QLatin1Char('0')));
            file.open(QIODevice::WriteOnly);
        }
        const bench::Pairs pairs = bench::alternate(
            runs,
            [&](int) {
                // A new form is built for each run, and that construction is outside the timer.
                // Row 1 at the top of the model is searched for a child named Many.
                FileSysMainForm form(node, &root);
                ItemModelFileSys *model = form.fileModel();
                const QModelIndex media = model->index(1, 0);
                QModelIndex many;
                for (int row = 0; row < model->rowCount(media); ++row)
                    if (model->data(model->index(row, 0, media)).toString() == QLatin1String("Many"))
                        many = model->index(row, 0, media);
                auto *view = form.findChild<MyTreeView *>(QStringLiteral("treeFiles"));
                QElapsedTimer timer;
                timer.start();
                // Only the selection and one pass over pending events are timed, which is the time
                // the window stays busy with them.
                view->selectionModel()->select(
                    many, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                QApplication::processEvents();
                return timer.nsecsElapsed() / 1e9;
            },
            [&](int) {
                mobiledevice_afc afc(device->udid);
                afc.startService();
                QElapsedTimer timer;
                timer.start();
                char **names = nullptr;
                // The plain loop reads the directory once and stats each name, with the connection
                // opened before the timer starts.
                afc_read_directory(afc.client, "/Many", &names);
                for (char **name = names; name && *name; ++name) {
                    char **info = nullptr;
                    const QByteArray path = QByteArray("/Many/") + QByteArray(*name);
                    afc_get_file_info(afc.client, path.constData(), &info);
                    if (info)
                        afc_dictionary_free(info);
                }
                if (names)
                    afc_dictionary_free(names);
                return timer.nsecsElapsed() / 1e9;
            });
        const QByteArray what
            = QByteArray("list ") + QByteArray::number(fileCount) + " files: page (window busy all of it)";
        pairs.print(what.constData(), "plain loop", "s", nullptr);
        QDir(folder).removeRecursively();
    }

    // The photos page on a large library, and its thumbnails.
    if (wanted("photos")) {
        QProcess generator;
        // Fills the simulated device's media folder with photoCount generated photos.
        generator.start(python(),
            { sourceDir() + QStringLiteral("/tests/simdevice/mediagen.py"), QStringLiteral("large"),
                sim.media(device->udid, QString()), QStringLiteral("--count"), QString::number(photoCount) });
        generator.waitForFinished(-1);
        bench::Runs thumbs;
        const bench::Pairs pairs = bench::alternate(
            runs,
            [&](int) {
                // The thumbnail cache is deleted before each run, so no run reuses thumbnails
                // written by an earlier one.
                QDir(device->cacheDir().absoluteFilePath(QStringLiteral("thumbnails"))).removeRecursively();
                QElapsedTimer timer;
                timer.start();
                PhotosMainForm form(ITEMNODE_PHOTOS, node, &root);
                QApplication::processEvents();
                // The grid time covers building the form and one pass over events; the thumbnail
                // loading is timed separately, until the thumbnail thread finishes.
                const double shown = timer.nsecsElapsed() / 1e9;
                timer.restart();
                form.thumbnails()->wait();
                thumbs.add(timer.nsecsElapsed() / 1e9);
                return shown;
            },
            [&](int) {
                QElapsedTimer timer;
                timer.start();
                const QString copy = QDir(out.path()).filePath(QStringLiteral("copy.sqlite"));
                // The reference copies the database over AFC and runs the query in the external
                // sqlite3 shell, without reading its output.
                cLoopCopy(QStringLiteral("/PhotoData/Photos.sqlite"), copy);
                QProcess shell;
                shell.start(QStringLiteral("sqlite3"),
                    { copy,
                        QStringLiteral(
                            "select a.Z_PK as ASSETID, a.ZDATECREATED, a.ZDIRECTORY, "
                            "a.ZFILENAME,tmp.Z_PK as ALBUMID, "
                            "ifnull(tmp.ZKIND,1000) as ZKIND, tmp.ZTITLE from ZASSET as a left join "
                            "(select ab.Z_3ASSETS as "
                            "assetid, b.* from Z_28ASSETS as ab inner join ZGENERICALBUM as b on "
                            "ab.Z_28ALBUMS = b.Z_PK) as tmp "
                            "on tmp.assetid = a.Z_PK  where a.ZKIND=0") });
                shell.waitForFinished(-1);
                return timer.nsecsElapsed() / 1e9;
            });
        // The bare loop: the same previews decoded from local files at the same reduced size.
        QElapsedTimer timer;
        timer.start();
        int decoded = 0;
        // Runs once, not per run, over the JPG previews under Thumbnails/V2.
        QDirIterator it(sim.media(device->udid, QStringLiteral("PhotoData/Thumbnails/V2")),
            { QStringLiteral("*.JPG") }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QImageReader reader(it.next());
            // Each preview is decoded to fit 128x128 with its aspect kept, e.g. 256x192 becomes
            // 128x96; only images that decode are counted.
            reader.setScaledSize(reader.size().scaled(QSize(128, 128), Qt::KeepAspectRatio));
            decoded += !reader.read().isNull();
        }
        const double bare = timer.elapsed() / 1000.0;
        const QByteArray what
            = QByteArray("photos page, ") + QByteArray::number(photoCount) + " photos: grid shown";
        pairs.print(what.constData(), "database copy and query in the shell", "s", nullptr);
        // The AFC rate divides photoCount by the median thumbnail time, while the local rate
        // divides the decoded count by the single bare-loop time.
        std::printf("thumbnails: %.0f per second over AFC (median), %.0f per second decoding the same "
                    "previews locally\n",
            photoCount / thumbs.median(), decoded / bare);
    }

    // The music page on a large media library.
    if (wanted("music")) {
        QProcess generator;
        generator.start(python(),
            { sourceDir() + QStringLiteral("/tests/simdevice/mediagen.py"), QStringLiteral("large-music"),
                sim.media(device->udid, QString()), QStringLiteral("--count"), QString::number(musicCount) });
        generator.waitForFinished(-1);
        const QString query = QStringLiteral(
            "select i.item_pid, e.title, e.file_size, e.total_time_ms, b.path as dir, e.location as fn from "
            "item as i inner join base_location as b on i.base_location_id = b.base_location_id inner join "
            "item_extra as e on i.item_pid = e.item_pid");
        int listed = 0;
        const bench::Pairs pairs = bench::alternate(
            runs,
            [&](int) {
                QElapsedTimer timer;
                timer.start();
                MusicMainForm form(ITEMNODE_MUSIC, node, &root);
                QApplication::processEvents();
                const double busy = timer.nsecsElapsed() / 1e9;
                // listed keeps the row count of the last engine run.
                listed = form.itemModel()->rowCount();
                return busy;
            },
            [&](int) {
                QElapsedTimer timer;
                timer.start();
                const QString copy = QDir(out.path()).filePath(QStringLiteral("music.sqlite"));
                cLoopCopy(QStringLiteral("/iTunes_Control/iTunes/MediaLibrary.sqlitedb"), copy);
                QProcess shell;
                shell.start(QStringLiteral("sqlite3"),
                    { QStringLiteral("-separator"), QStringLiteral("|"), copy, query });
                shell.waitForFinished(-1);
                const QList<QByteArray> lines = shell.readAllStandardOutput().split('\n');
                // A second connection is opened for the stat loop, and it is inside the timed
                // span.
                mobiledevice_afc afc(device->udid);
                afc.startService();
                for (const QByteArray &line : lines) {
                    const QList<QByteArray> fields = line.split('|');
                    if (fields.size() < 6)
                        continue;
                    const QByteArray path = "/" + fields.at(4) + "/" + fields.at(5);
                    char **info = nullptr;
                    afc_get_file_info(afc.client, path.constData(), &info);
                    if (info)
                        afc_dictionary_free(info);
                }
                return timer.nsecsElapsed() / 1e9;
            });
        const QByteArray what = QByteArray("music page, ") + QByteArray::number(musicCount) + " items ("
            + QByteArray::number(listed) + " listed): window busy";
        pairs.print(what.constData(), "database copy, query in the shell and stat loop", "s", nullptr);
    }
    return 0;
}
