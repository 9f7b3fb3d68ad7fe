// The deleted-message scans of a large message database (a quarter of its messages deleted), in
// the iOS 6 layout (with the deleted-handle scan) and in the iOS 5 one, working copy included,
// each against the sqlite3 shell's ".recover" of the same file, in alternating pairs. The shell is
// the one the build makes from Debian's source with the page table that ".recover" reads
// (build-recover-shell.sh); where it could not be made, the installed shell's ".recover", or else
// its ".dump" of the live rows. Prints the median times, the median ratio (goal: at most 2
// against ".recover", 1.5 against ".dump") and the peak memory of each side.
//
//   bench_message_scan [--count N] [--runs R]      (N messages in each database)

#include "BenchPairs.h"
#include "messages/IOS5MessageDb.h"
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
    // As many messages in the iOS 6 layout and in the iOS 5 one, each in its own root folder. The
    // iOS 5 one has texts of every length, long ones spilling to overflow pages, on 8192-byte
    // pages: its leaves keep wide unused gaps, the space a carving searches longest.
    const QDir root6(home.filePath(QStringLiteral("ios6"))), root5(home.filePath(QStringLiteral("ios5")));
    const auto dbOf = [](const QDir &root) {
        return root.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
    };
    const auto generate = [&](const QDir &root, const char *variant, const QStringList &options) {
        const QString db = dbOf(root);
        QProcess gen;
        gen.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        gen.start(QStringLiteral(TR_PYTHON),
            QStringList { QStringLiteral(TR_SOURCE_DIR "/tests/msggen/msggen.py"), QStringLiteral("deleted"),
                db, QStringLiteral("large"), QStringLiteral("--count"), QString::number(count),
                QStringLiteral("--variant"), QLatin1String(variant) }
                + options);
        if (!gen.waitForFinished(-1) || gen.exitCode() != 0)
            return false;
        std::printf("%s database: %lld bytes, %d messages\n", variant, QFileInfo(db).size(), count);
        return true;
    };
    if (!generate(root6, "ios6", {})
        || !generate(root5, "ios5", { QStringLiteral("--page-size"), QStringLiteral("8192") })) {
        std::fprintf(stderr, "the message helper failed\n");
        return 1;
    }
    const QString db6 = dbOf(root6), db5 = dbOf(root5);

    const _CountryInfo country;
    qint64 stored6 = 0, stored5 = 0;
    auto scan6 = [&](int) {
        QFile::remove(root6.absoluteFilePath(QStringLiteral("recycle.db")));
        IOS6MessageDb messages(root6, country, false);
        QElapsedTimer timer;
        timer.start();
        messages.recycleDeletedHandles(nullptr);
        messages.recycleDeletedMessages({}, nullptr);
        const double ms = timer.nsecsElapsed() / 1e6;
        stored6 = messages.recycleDb().messages().size();
        return ms;
    };
    auto scan5 = [&](int) {
        QFile::remove(root5.absoluteFilePath(QStringLiteral("recycle.db")));
        IOS5MessageDb messages(root5, country);
        QElapsedTimer timer;
        timer.start();
        messages.recycleDeletedMessages(nullptr);
        const double ms = timer.nsecsElapsed() / 1e6;
        stored5 = messages.recycleDb().messages().size();
        return ms;
    };

    // ".recover" needs the shell's page table (sqlite_dbpage), which Debian 12's shell is built
    // without: the shell built beside the benchmarks from Debian's source has it. Without that
    // one, the full ".dump" of the live rows stands in, and the output says so.
    QString shell = QStringLiteral(TR_RECOVER_SHELL);
    QString command = QStringLiteral(".recover");
    auto shellRun = [&](const QString &db) {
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
            if (shellRun(db6) >= 0) {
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
    const QByteArray shellName = "sqlite3 " + command.toUtf8();
    const char *goal = command == QLatin1String(".recover") ? "at most 2" : "at most 1.5";
    const bench::Pairs pairs6 = bench::alternate(runs, scan6, [&](int) { return shellRun(db6); });
    std::printf("iOS 6 scans keep %lld messages\n", stored6);
    pairs6.print("iOS 6 scans", shellName.constData(), "ms", goal);
    const bench::Pairs pairs5 = bench::alternate(runs, scan5, [&](int) { return shellRun(db5); });
    std::printf("iOS 5 scan keeps %lld messages\n", stored5);
    pairs5.print("iOS 5 scan", shellName.constData(), "ms", goal);
    std::printf("peak %ld KiB; sqlite3 %s peak %ld KiB\n", peakKiB(RUSAGE_SELF), qPrintable(command),
        peakKiB(RUSAGE_CHILDREN));
    return 0;
}
