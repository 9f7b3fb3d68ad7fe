// Reads a device message database of 100,000 messages (iOS 11 layout, with handles, conversations
// and one attachment in ten messages) into a MsgData, and compares the time with the sqlite3 shell
// selecting the same rows, in alternating pairs; then writes the messages into an empty local
// archive. Prints median times, the median ratio and the memory the container holds.
//
//   bench_message_read [--count N] [--runs R] [--no-write]
//
// --no-write leaves the archive out, so that a profile or the peak memory of the process is the
// reading's alone (with --runs 1, of one reading; /usr/bin/time -v would count the generator too).

#include "BenchPairs.h"
#include "ShellTiming.h"
#include "messages/ExportMessagesDb.h"
#include "resources/Resources.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>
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

// The statements the reader runs, read whole by the shell and thrown away. A reading of every
// conversation takes each one's newest date from the message rows, of every item type, that it
// reads anyway.
const char kShellScript[]
    = "select * from chat;\n"
      "select j.chat_id, h.* from chat_handle_join as j inner join handle as h on j.handle_id = h.rowid;\n"
      "select j.chat_id, m.* from chat_message_join as j inner join message as m on j.message_id = "
      "m.rowid;\n"
      "select ma.message_id, ma.attachment_id, cm.chat_id, a.* from message_attachment_join as ma inner join "
      "attachment as a on ma.attachment_id=a.rowid inner join chat_message_join as cm on "
      "ma.message_id=cm.message_id;\n";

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
    const int count = option("--count", 100000);
    const int runs = option("--runs", 5);
    const bool write = !args.contains(QStringLiteral("--no-write"));
    bench::printLoadAverage();

    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    const QDir root(home.filePath(QStringLiteral("device")));
    const QString db = root.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
    QProcess gen;
    gen.start(QStringLiteral(TR_PYTHON),
        { QStringLiteral(TR_SOURCE_DIR "/tests/msggen/msggen.py"), QStringLiteral("large"), db,
            QStringLiteral("ios11"), QStringLiteral("--count"), QString::number(count) });
    if (!gen.waitForFinished(-1) || gen.exitCode() != 0) {
        fprintf(stderr, "msggen failed: %s\n", gen.readAllStandardError().constData());
        return 1;
    }

    long memory = 0;
    int read = 0;
    const bench::Pairs pairs = bench::alternate(
        runs,
        [&](int) {
            const long before = residentKiB();
            MsgData data;
            QElapsedTimer timer;
            timer.start();
            {
                IOS6MessageDb reader(root, _CountryInfo(), false);
                reader.messages(data, 0);
            }
            const double ms = timer.nsecsElapsed() / 1e6;
            memory = qMax(memory, residentKiB() - before);
            read = data.p()->messages.size();
            return ms;
        },
        [&](int) {
            return bench::shellScriptMs(db, kShellScript);
        });

    printf("messages read: %d of %d\n", read, count);
    pairs.print("IOS6MessageDb::messages into MsgData", "sqlite3 shell, same rows", "ms", "at most 1.3");
    printf("memory held by the container: about %ld KiB (%.0f bytes a message)\n", memory,
        read ? memory * 1024.0 / read : 0.0);
    if (!write) {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        printf("peak resident memory of this process: %ld KiB\n", usage.ru_maxrss);
        return 0;
    }

    MsgData data;
    IOS6MessageDb reader(root, _CountryInfo(), false);
    reader.messages(data, 0);
    QList<_MsgMessage *> list = data.messages();
    msgMergeSort(list, compareMsgMessageAsc);
    // The local-database picker makes a database's folder; the archive makes only the folders below it.
    const QDir archive(home.filePath(QStringLiteral("archive")));
    if (!archive.mkpath(QStringLiteral("."))) {
        fprintf(stderr, "cannot make %s\n", qPrintable(archive.path()));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    ExportMessagesDb writer(archive, _CountryInfo());
    writer.init();
    for (_MsgMessage *m : qAsConst(list))
        writer.write(*m);
    writer.uninit();
    const qint64 writeMs = timer.elapsed();

    printf("writing them into an empty local archive: %lld ms\n", writeMs);
    return 0;
}
