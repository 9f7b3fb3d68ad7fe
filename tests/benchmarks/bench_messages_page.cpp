// Opens the messages page of a local database whose message database holds 100,000 messages
// (iOS 11 layout, 500 conversations, one attachment in ten messages), from the page's construction
// until it is shown with its conversation view loaded, beside the sqlite3 shell selecting the same
// rows, in alternating pairs. Prints median times, the median ratio and the memory the page holds.
//
//   bench_messages_page [--count N] [--runs R]     (offscreen unless QT_QPA_PLATFORM says otherwise)

#include "BenchPairs.h"
#include "ShellTiming.h"
#include "messages/SMSMainForm.h"
#include "resources/Resources.h"
#include "shell/ItemModelMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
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

// The statements the page's reader runs (the count its progress bar goes by, the conversations,
// the messages and their attachments), read whole by the shell and thrown away. Each
// conversation's newest date comes from the message rows, of every item type, read anyway.
const char kConversations[] = "select count(*) from message;\n"
                              "select * from chat;\n"
                              "select j.chat_id, h.* from chat_handle_join as j inner join handle as h on "
                              "j.handle_id = h.rowid;\n";
const char kMessages[]
    = "select j.chat_id, m.* from chat_message_join as j inner join message as m on j.message_id = "
      "m.rowid;\n"
      "select ma.message_id, ma.attachment_id, cm.chat_id, a.* from message_attachment_join as ma inner join "
      "attachment as a on ma.attachment_id=a.rowid inner join chat_message_join as cm on "
      "ma.message_id=cm.message_id;\n";

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tr_initResources();
    const QStringList args = app.arguments();
    auto option = [&](const char *name, int fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int count = option("--count", 100000);
    const int runs = option("--runs", 5);
    bench::printLoadAverage();

    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    const QDir local(home.filePath(QStringLiteral("Local")));
    const QString db = local.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
    QProcess gen;
    gen.start(QStringLiteral(TR_PYTHON),
        { QStringLiteral(TR_SOURCE_DIR "/tests/msggen/msggen.py"), QStringLiteral("large"), db,
            QStringLiteral("ios11"), QStringLiteral("--count"), QString::number(count) });
    if (!gen.waitForFinished(-1) || gen.exitCode() != 0) {
        fprintf(stderr, "msggen failed: %s\n", gen.readAllStandardError().constData());
        return 1;
    }

    _RootDeviceItemNode root(QStringLiteral("Devices"));
    _LocalDbItemNode node(local, _LocalDbStat(), nullptr);
    long memory = 0;
    int shown = 0;
    const bench::Pairs pairs = bench::alternate(
        runs,
        [&](int run) {
            const long before = residentKiB();
            QElapsedTimer timer;
            timer.start();
            auto *page = new SMSMainForm(&node, &root);
            const double built = timer.nsecsElapsed() / 1e6;
            page->resize(1200, 800);
            page->show();
            // The view may have loaded its first page while the page was built; otherwise wait for it.
            QWebFrame *frame = page->widgets().webViewSMS->page()->mainFrame();
            while (
                frame->findFirstElement(QStringLiteral("a[name=start]")).isNull() && timer.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            QCoreApplication::processEvents();
            const double ms = timer.nsecsElapsed() / 1e6;
            printf("run %d: built in %.1f ms, shown after %.1f ms\n", run + 1, built, ms);
            memory = qMax(memory, residentKiB() - before);
            shown = page->smsItemModel().rowCount();
            delete page;
            QCoreApplication::processEvents();
            return ms;
        },
        [&](int) {
            return bench::shellScriptMs(db, QByteArray(kConversations) + kMessages);
        });

    printf("messages shown: %d of %d\n", shown, count);
    pairs.print("messages page, construction to shown", "sqlite3 shell, same rows", "ms", "at most 1.3");
    printf("memory held by the page: about %ld KiB (%.0f bytes a message)\n", memory,
        shown ? memory * 1024.0 / shown : 0.0);
    return 0;
}
