// Exports 100,000 messages of a generated device message database (one in fifty with a picture
// file) as plain text, CSV and HTML through the export thread, each run paired with reading them into
// the message model (for HTML with pictures: the reading and a `cp` of the same picture files).
// Prints the median times of alternating pairs, their ratio, the first pair's ratio apart (the first
// HTML run also makes the pictures' thumbnails; later runs find them made), the processor time of
// the first run beside the later ones' and the memory the process gained.
//
//   bench_message_export [--count N] [--runs R] [--no-pictures]

#include "BenchPairs.h"
#include "BenchSpawn.h"
#include "messages/ExportMessagesThread.h"
#include "messages/IOS6MessageDb.h"
#include "resources/Resources.h"
#include "shell/ProgressForm.h"
#include "shell/Startup.h"
#include "shell/Tips.h"

#include <QApplication>
#include <QBuffer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>

namespace {

long residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// The bytes of the files at path: the file itself, or every file below the folder. Counted here
// rather than by a program, which would have to be started between the runs.
qint64 writtenBytes(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return info.isFile() ? info.size() : 0;
    qint64 bytes = 0;
    QDirIterator files(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        bytes += files.fileInfo().size();
    }
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the application does at start-up.
    pinLocalTimeZone();
    QApplication app(argc, argv);
    tr_initResources();
    MessageBoxSeam::enable();
    const QStringList args = app.arguments();
    auto option = [&](const char *name, int fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int count = option("--count", 100000);
    const int runs = option("--runs", 5);
    bench::printLoadAverage();
    // Without the picture files the HTML export copies nothing: the cost of the documents alone.
    const bool withPictures = !args.contains(QLatin1String("--no-pictures"));

    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    const QDir root(home.filePath(QStringLiteral("device")));
    const QString db = root.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
    // Forked before the messages are read, so no page of theirs is shared with the child.
    QProcess gen;
    gen.start(QStringLiteral(TR_PYTHON),
        { QStringLiteral(TR_SOURCE_DIR "/tests/msggen/msggen.py"), QStringLiteral("large"), db,
            QStringLiteral("ios11"), QStringLiteral("--count"), QString::number(count),
            QStringLiteral("--attachment-every"), QStringLiteral("50") });
    if (!gen.waitForFinished(-1) || gen.exitCode() != 0) {
        fprintf(stderr, "msggen failed: %s\n", gen.readAllStandardError().constData());
        return 1;
    }

    auto readMs = [&]() {
        MsgData data;
        QElapsedTimer timer;
        timer.start();
        IOS6MessageDb reader(root, _CountryInfo(), false);
        reader.messages(data, 0);
        return timer.nsecsElapsed() / 1e6;
    };

    MsgData data;
    {
        IOS6MessageDb reader(root, _CountryInfo(), false);
        reader.messages(data, 0);
    }
    // A camera-sized picture behind every attachment.
    QImage photo(1024, 768, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG", 85);
    QStringList pictureFiles;
    for (const _MsgAttachment *attachment : qAsConst(data.p()->attachments)) {
        QDir().mkpath(QFileInfo(attachment->_local_path).absolutePath());
        QFile file(withPictures ? attachment->_local_path : QString());
        if (file.open(QIODevice::WriteOnly) && file.write(jpeg) == jpeg.size())
            pictureFiles << attachment->_local_path;
    }
    // What copying the pictures alone costs: the same files by `cp`, into a new folder each time.
    int copies = 0;
    auto copyMs = [&]() {
        if (pictureFiles.isEmpty())
            return 0.0;
        const QString target = home.filePath(QStringLiteral("cp%1").arg(copies++));
        QDir().mkpath(target);
        QElapsedTimer timer;
        timer.start();
        bench::runProgram(QStringLiteral("cp"),
            QStringList { QStringLiteral("--parents"), QStringLiteral("-t"), target } + pictureFiles);
        const double ms = timer.nsecsElapsed() / 1e6;
        QDir(target).removeRecursively();
        return ms;
    };
    const QList<_MsgMessage *> list = data.messages();
    printf("messages: %d, pictures: %d of %lld bytes\n", list.size(), int(pictureFiles.size()),
        qint64(jpeg.size()));

    const struct {
        const char *name;
        ExportMessagesThread::FormatType format;
        const char *target;
    } formats[] = { { "text", ExportMessagesThread::TXT, "out.txt" },
        { "CSV", ExportMessagesThread::CSV, "out.csv" }, { "HTML", ExportMessagesThread::HTML, "out-html" } };
    for (const auto &format : formats) {
        const bool copying = format.format == ExportMessagesThread::HTML && !pictureFiles.isEmpty();
        long memory = 0;
        qint64 bytes = 0;
        bench::Runs processor;
        const bench::Pairs pairs = bench::alternate(
            runs,
            [&](int run) {
                const QString dest
                    = home.filePath(QStringLiteral("run%1-%2").arg(run).arg(QLatin1String(format.target)));
                bench::settleWrites();
                ProgressForm form { QString() };
                const long before = residentKiB();
                const double processorBefore = bench::processorMs();
                QElapsedTimer timer;
                timer.start();
                ExportMessagesThread worker(list, dest, format.format, form, nullptr);
                worker.start();
                while (!worker.wait(20))
                    app.processEvents();
                app.processEvents();
                const double ms = timer.nsecsElapsed() / 1e6;
                processor.add(bench::processorMs() - processorBefore);
                memory = qMax(memory, residentKiB() - before);
                bytes = writtenBytes(dest);
                // What a run wrote goes, so that the runs do not fill the disk.
                QFile::remove(dest);
                QDir(dest).removeRecursively();
                MessageBoxSeam::clear();
                return ms;
            },
            [&](int) {
                bench::settleWrites();
                return readMs() + (copying ? copyMs() : 0.0);
            });
        const char *reference = copying ? "reading and cp of the pictures" : "reading";
        const QByteArray job = QByteArray(format.name) + " export";
        const char *goal = format.format != ExportMessagesThread::HTML ? "linear in the count"
            : copying                                                  ? "at most 1.3"
                                                                       : "first run at most 3";
        pairs.print(job.constData(), reference, "ms", goal);
        printf("  first pair: %.1f ms against %.1f ms, ratio %.2f; %lld bytes written, memory gained about "
               "%ld KiB\n",
            pairs.job.times.front(), pairs.reference.times.front(), pairs.ratios.times.front(), bytes,
            memory);
        // A run should cost what the first did: nothing the process keeps from one run to the next
        // may make the later ones dearer.
        bench::Runs later;
        later.times.assign(processor.times.begin() + 1, processor.times.end());
        printf("  processor time: first run %s ms, later runs %s ms\n",
            bench::Runs::number(processor.times.front()).c_str(), later.text().c_str());
        fflush(stdout);
    }
    return 0;
}
