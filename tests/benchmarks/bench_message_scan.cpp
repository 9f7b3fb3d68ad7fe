// The deleted-handle and deleted-message scans of a large message database (a quarter of its
// messages deleted), working copy included, against the sqlite3 shell's ".recover" of the same
// file, in alternating pairs. The shell is the one the build makes from Debian's source with the page
// table that ".recover" reads (build-recover-shell.sh); where it could not be made, the installed
// shell's ".recover", or else its ".dump" of the live rows. Prints the median times, the median
// ratio (goal: at most 2 against ".recover", 1.5 against ".dump") and the peak memory of each side.
//
//   bench_message_scan [--count N] [--runs R]      (N messages; 600,000 make about 100 MB)

#include "BenchPairs.h"
#include "messages/IOS6MessageDb.h"
#include "resources/Resources.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {

long peakKiB(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    tr_initResources();
    const QStringList args = app.arguments();
    auto option = [&](const char *name, int fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int count = option("--count", 600000);
    const int runs = option("--runs", 5);
    bench::printLoadAverage();

    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    const QDir root(home.filePath(QStringLiteral("device")));
    const QString db = root.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
    QDir().mkpath(QFileInfo(db).path());
    QProcess gen;
    gen.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gen.start(QStringLiteral(TR_PYTHON),
        { QStringLiteral(TR_SOURCE_DIR "/tests/msggen/msggen.py"), QStringLiteral("deleted"), db,
            QStringLiteral("large"), QStringLiteral("--count"), QString::number(count) });
    if (!gen.waitForFinished(-1) || gen.exitCode() != 0) {
        std::fprintf(stderr, "the message helper failed\n");
        return 1;
    }
    std::printf("database: %lld bytes, %d messages\n", QFileInfo(db).size(), count);

    const _CountryInfo country;
    qint64 stored = 0;
    auto scan = [&](int) {
        QFile::remove(root.absoluteFilePath(QStringLiteral("recycle.db")));
        IOS6MessageDb messages(root, country, false);
        QElapsedTimer timer;
        timer.start();
        messages.recycleDeletedHandles(nullptr);
        messages.recycleDeletedMessages({}, nullptr);
        const double ms = timer.nsecsElapsed() / 1e6;
        stored = messages.recycleDb().messages().size();
        return ms;
    };

    // ".recover" needs the shell's page table (sqlite_dbpage), which Debian 12's shell is built
    // without: the shell built beside the benchmarks from Debian's source has it. Without that
    // one, the full ".dump" of the live rows stands in, and the output says so.
    QString shell = QStringLiteral(TR_RECOVER_SHELL);
    QString command = QStringLiteral(".recover");
    auto shellRun = [&]() {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        process.start(shell, { db, command });
        const bool ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        return ok ? timer.nsecsElapsed() / 1e6 : -1.0;
    };
    const QList<QPair<QString, QString>> candidates
        = { { shell, command }, { QStringLiteral("sqlite3"), QStringLiteral(".recover") },
              { QStringLiteral("sqlite3"), QStringLiteral(".dump") } };
    bool found = false;
    for (const auto &candidate : candidates) {
        shell = candidate.first;
        command = candidate.second;
        if (QFileInfo(shell).isRelative() || QFileInfo::exists(shell)) {
            if (shellRun() >= 0) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        std::fprintf(stderr, "no sqlite3 shell ran .recover or .dump (is the sqlite3 package installed?)\n");
        return 1;
    }
    std::printf("reference: %s %s\n", qPrintable(shell), qPrintable(command));
    const bench::Pairs pairs = bench::alternate(runs, scan, [&](int) { return shellRun(); });
    std::printf("scans keep %lld messages, peak %ld KiB; sqlite3 %s peak %ld KiB\n", stored,
        peakKiB(RUSAGE_SELF), qPrintable(command), peakKiB(RUSAGE_CHILDREN));
    const QByteArray shellName = "sqlite3 " + command.toUtf8();
    pairs.print("scans", shellName.constData(), "ms",
        command == QLatin1String(".recover") ? "at most 2" : "at most 1.5");
    return 0;
}
