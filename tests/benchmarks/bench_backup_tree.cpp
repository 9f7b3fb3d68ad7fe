// Opens generated backups of 20,000, 200,000 and 400,000 file records the way the device record
// does (summary, records, file tree with the well-known files and indexes) and prints, for each,
// the time of the full open against the record reading alone and the memory the open added at
// its peak against the size of "Manifest.db", as medians of alternating pairs (with the ratios'
// range). Goals: the open at most 1.3 times the reading, the peak at most the manifest's size, both
// staying flat as the count grows.
//
//   bench_backup_tree [--counts 20000,200000,400000] [--runs N]

#include "BenchPairs.h"
#include "backup/BackupManifest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <malloc.h>
#include <stdexcept>

namespace {

// Kibibytes of a line of /proc/self/status ("VmRSS", "VmHWM").
qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts a new peak-memory measurement: memory freed before goes back to the system, and the
// high-water mark drops to what is resident now.
bool resetPeak()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

bool generate(const QString &folder, int count)
{
    QProcess gen;
    gen.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gen.start(QStringLiteral(TR_PYTHON),
        { QStringLiteral(TR_SOURCE_DIR "/tests/backupgen/backupgen.py"), QStringLiteral("large"), folder,
            QStringLiteral("--count"), QString::number(count), QStringLiteral("--seed"),
            QStringLiteral("bench") });
    return gen.waitForFinished(-1) && gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QList<int> counts { 20000, 200000, 400000 };
    int runs = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--counts")) {
            counts.clear();
            for (const QString &count : args.at(i + 1).split(QLatin1Char(',')))
                counts << count.toInt();
        } else if (args.at(i) == QLatin1String("--runs")) {
            runs = args.at(i + 1).toInt();
        }
    }

    bench::printLoadAverage();
    std::printf("%9s %9s %9s %7s %11s %11s %11s %7s\n", "records", "read s", "open s", "ratio", "range",
        "manifest MB", "peak MB", "ratio");
    for (const int count : counts) {
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(QStringLiteral("backup"));
        if (!generate(folder, count)) {
            std::fprintf(stderr, "the backup generator failed\n");
            return 1;
        }
        const double manifestMb
            = QFileInfo(QDir(folder).filePath(QStringLiteral("Manifest.db"))).size() / 1048576.0;

        bench::Runs peaks;
        int records = 0;
        const bench::Pairs pairs = bench::alternate(
            runs,
            [&](int) {
                const bool peakKnown = resetPeak();
                const qint64 before = statusKb("VmRSS");
                QElapsedTimer t;
                t.start();
                BackupManifest backup(folder);
                backup.readManifestInfo();
                backup.parseInfo();
                const double seconds = t.nsecsElapsed() / 1e9;
                if (peakKnown)
                    peaks.add((statusKb("VmHWM") - before) / 1024.0);
                records = backup.items.size();
                return seconds;
            },
            [&](int) {
                // Both sides start with the memory freed before given back to the system, so
                // that neither finds pages the other has already faulted in.
                malloc_trim(0);
                QElapsedTimer t;
                t.start();
                // The records are freed after the time is taken, as the open's are.
                const MBDBParser::MBDBItemMap map = MBDBParser::parse(QDir(folder));
                return t.nsecsElapsed() / 1e9;
            });
        const double peakMb = peaks.median();
        std::printf("%9d %9.3f %9.3f %7.2f %5.2f-%5.2f %11.1f %11.1f %7.2f\n", records,
            pairs.reference.median(), pairs.job.median(), pairs.ratio(), pairs.ratios.min(),
            pairs.ratios.max(), manifestMb, peakMb, peakMb / manifestMb);
        std::fflush(stdout);
    }
    return 0;
}
