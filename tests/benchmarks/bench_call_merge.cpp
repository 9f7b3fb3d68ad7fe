// Calls merged into a device's call database, as the write-back jobs merge them: a file of either
// generation that holds N calls already (written by the device database generator, as a device
// keeps them), and N calls more sent through the backup call-history writer in one transfer. Two
// shapes side by side, timed in alternating pairs on fresh copies of their files: every call of one
// number, and each call of a number of its own. Finding whether the file holds a call must not cost
// more for a number with many calls: the ratio of the two shapes is to stay near 1, and the time is
// to grow with N (about 4 times from 1,000 to 4,000), not with its square. Prints the wall time and
// the processor time of each side.
//
// With --undated the calls sent have no date and no duration, as a device keeps missed calls it
// has no time for: every call of one number then has one duplicate key, and each is still a call
// of its own (the second generation gives each an identifier of its own). --generation first or
// second runs one generation only.
//
//   bench_call_merge [--counts 1000,4000] [--runs R] [--undated] [--generation first|second]

#include "BenchPairs.h"
#include "calls/CallHistory.h"
#include "calls/IOSCallHistoryDb.h"
#include "resources/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <map>

namespace {

const char kGenerator[] = R"(
import os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "tests/backupgen"))
import devicedbs
path, kind, count, one = sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5] == "one"
def address(i):
    return "+447700900123" if one else "+4477%08d" % i
if kind == "calls":
    rows = [{"address": address(i), "date": 1300000000 + i * 60, "duration": i % 600,
             "flags": 9 if i % 3 == 1 else 0, "answered": int(i % 3 != 2), "id": -1, "country_code": "234",
             "network_code": "10", "read": 1, "assisted": 0} for i in range(count)]
    devicedbs.write(path, kind, {"call": rows})
else:
    rows = [{"Z_ENT": 2, "Z_OPT": 1, "ZADDRESS": address(i), "ZDATE": 320000000.0 + i * 60,
             "ZDURATION": float(i % 600), "ZORIGINATED": int(i % 3 == 1), "ZANSWERED": int(i % 3 == 0),
             "ZCALLTYPE": 1, "ZREAD": 1, "ZISO_COUNTRY_CODE": "gb",
             "ZUNIQUE_ID": "00000000-0000-4000-8000-%012d" % i} for i in range(count)]
    devicedbs.write(path, kind, {"ZCALLRECORD": rows})
)";

const int kFlags[] = { CallHistoryFlagIncoming, CallHistoryFlagOutgoing, CallHistoryFlagMissed };

// The calls sent: later than every stored one, or without a date, so that each is new to the file.
QList<_CallHistory> sentCalls(int count, bool oneNumber, bool undated)
{
    QList<_CallHistory> calls;
    calls.reserve(count);
    for (int i = 0; i < count; ++i) {
        _CallHistory call;
        call.address = oneNumber ? QStringLiteral("+447700900123")
                                 : QStringLiteral("+4478%1").arg(i, 8, 10, QChar('0'));
        if (undated) {
            call.flags = CallHistoryFlagMissed;
        } else {
            call.date = QDateTime::fromSecsSinceEpoch(1400000000 + qint64(i) * 60, Qt::UTC);
            call.duration = i % 600;
            call.flags = kFlags[i % 3];
        }
        call.country_code = QStringLiteral("234");
        calls.append(call);
    }
    return calls;
}

struct Side {
    QString file; // the stored calls, copied afresh for each run
    QList<_CallHistory> calls;
    bench::Runs cpu;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    tr_initResources();
    const QStringList args = app.arguments();
    const int runsAt = args.indexOf(QLatin1String("--runs"));
    const int runs = runsAt >= 0 && runsAt + 1 < args.size() ? args.at(runsAt + 1).toInt() : 3;
    const int countsAt = args.indexOf(QLatin1String("--counts"));
    QList<int> counts { 1000, 4000 };
    if (countsAt >= 0 && countsAt + 1 < args.size()) {
        counts.clear();
        for (const QString &count : args.at(countsAt + 1).split(QLatin1Char(',')))
            counts.append(count.toInt());
    }
    const bool undated = args.contains(QLatin1String("--undated"));
    const int generationAt = args.indexOf(QLatin1String("--generation"));
    const QString only
        = generationAt >= 0 && generationAt + 1 < args.size() ? args.at(generationAt + 1) : QString();
    bench::printLoadAverage();

    QTemporaryDir work;
    const struct {
        const char *kind;
        const char *name;
        const char *fileId;
    } generations[] = { { "calls", "first generation", IOSCallHistoryDb::kCallHistoryId },
        { "callstore", "second generation", IOSCallHistoryDb::kCallStoreId } };
    // Median wall times by generation, shape and count, for the growth lines.
    std::map<std::string, double> medians;
    for (const auto &generation : generations) {
        if (!only.isEmpty() && !QString::fromLatin1(generation.name).startsWith(only))
            continue;
        for (const int count : counts) {
            Side sides[2];
            for (int s = 0; s < 2; ++s) {
                const bool one = s == 0;
                sides[s].file
                    = work.filePath(QStringLiteral("%1-%2-%3").arg(generation.kind).arg(count).arg(s));
                QProcess gen;
                gen.setProcessChannelMode(QProcess::ForwardedChannels);
                gen.start(QStringLiteral(TR_PYTHON),
                    { QStringLiteral("-c"), QString::fromLatin1(kGenerator), QStringLiteral(TR_SOURCE_DIR),
                        sides[s].file, QLatin1String(generation.kind), QString::number(count),
                        one ? QStringLiteral("one") : QStringLiteral("many") });
                gen.waitForFinished(-1);
                if (gen.exitCode() != 0) {
                    std::fprintf(stderr, "the generator failed\n");
                    return 1;
                }
                sides[s].calls = sentCalls(count, one, undated);
            }
            const auto merge = [&](Side &side, int run) {
                const QString folder = work.filePath(QStringLiteral("run-%1").arg(run));
                QDir(folder).removeRecursively();
                QDir().mkpath(folder);
                QFile::copy(side.file, folder + QLatin1Char('/') + QLatin1String(generation.fileId));
                bench::settleWrites();
                const double cpuBefore = bench::processorMs();
                QElapsedTimer timer;
                timer.start();
                qint64 rows = 0;
                try {
                    IOSCallHistoryDb writer { QDir(folder) };
                    writer.beginSave();
                    for (const _CallHistory &call : qAsConst(side.calls))
                        writer.saveCall(call);
                    writer.endSaveCommit();
                    writer.close();
                    rows = IOSCallHistoryDb(QDir(folder)).total();
                } catch (const std::exception &e) {
                    std::fprintf(stderr, "%s\n", e.what());
                    std::exit(1);
                }
                const double ms = timer.nsecsElapsed() / 1e6;
                side.cpu.add(bench::processorMs() - cpuBefore);
                if (rows != 2 * count) {
                    std::fprintf(stderr, "the file holds %lld calls, not %d\n", rows, 2 * count);
                    std::exit(1);
                }
                return ms;
            };
            const bench::Pairs pairs = bench::alternate(
                runs, [&](int run) { return merge(sides[0], run); },
                [&](int run) { return merge(sides[1], run); });
            std::printf(
                "%s, %d stored + %d %ssent: ", generation.name, count, count, undated ? "undated " : "");
            pairs.print("one number", "a number each", "ms", "near 1");
            std::printf("  processor time: one number %s ms; a number each %s ms\n",
                sides[0].cpu.text().c_str(), sides[1].cpu.text().c_str());
            medians[std::string(generation.kind) + "/one/" + std::to_string(count)] = pairs.job.median();
            medians[std::string(generation.kind) + "/each/" + std::to_string(count)]
                = pairs.reference.median();
        }
        if (counts.size() > 1) {
            const int low = counts.first(), high = counts.last();
            for (const char *shape : { "one", "each" }) {
                const double from
                    = medians[std::string(generation.kind) + "/" + shape + "/" + std::to_string(low)];
                const double to
                    = medians[std::string(generation.kind) + "/" + shape + "/" + std::to_string(high)];
                std::printf("%s, %s: %d to %d calls takes %.2f times as long (linear: %.2f)\n",
                    generation.name, std::string(shape) == "one" ? "one number" : "a number each", low, high,
                    from > 0 ? to / from : 0, double(high) / low);
            }
        }
    }
    bench::printLoadAverage("at the end");
    return 0;
}
