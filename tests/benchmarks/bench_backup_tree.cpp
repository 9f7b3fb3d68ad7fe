// Opens a generated backup of 200,000 file records the way the device record does (summary,
// records, file tree with the well-known files and indexes) and prints records per second, with
// the share of the record reading alone.
//
//   bench_backup_tree [--count N] [--runs N]

#include "backup/BackupManifest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <stdexcept>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int count = 200000;
    int runs = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--count"))
            count = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--runs"))
            runs = args.at(i + 1).toInt();
    }
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("backup"));
    QProcess gen;
    gen.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gen.start(QStringLiteral(TR_PYTHON),
        { QStringLiteral(TR_SOURCE_DIR "/tests/backupgen/backupgen.py"), QStringLiteral("large"), folder,
            QStringLiteral("--count"), QString::number(count), QStringLiteral("--seed"),
            QStringLiteral("bench") });
    if (!gen.waitForFinished(-1) || gen.exitCode() != 0) {
        std::fprintf(stderr, "the backup generator failed\n");
        return 1;
    }

    double bestOpen = 1e300;
    double bestRead = 1e300;
    int records = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        MBDBParser::parse(QDir(folder));
        bestRead = qMin(bestRead, t.nsecsElapsed() / 1e9);

        t.restart();
        BackupManifest backup(folder);
        backup.readManifestInfo();
        backup.parseInfo();
        bestOpen = qMin(bestOpen, t.nsecsElapsed() / 1e9);
        records = backup.items.size();
    }
    std::printf("opened %d records in %.3f s = %.0f records/s (reading the records alone: %.3f s)\n", records,
        bestOpen, records / bestOpen, bestRead);
    return 0;
}
