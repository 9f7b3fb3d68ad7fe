// A backup import end to end: the simulated iPhone 4S's backup tree given --messages messages
// (100000 by default, in 500 conversations, written by the message helper) and an address book of
// --contacts people (5000 by default), written as a plain backup by the backup generator, is cached
// by the message cache worker and imported into an empty local database, then imported again (every
// record is found and skipped), --again times (1 by default), so that one backup gives several
// samples of the import that finds everything. The time of each section is printed, taken on the
// worker's thread as each section begins: the wall time, and the processor time of the worker's
// thread, which a busy machine disturbs less.

#include "BenchPairs.h"
#include "backup/BackupManifest.h"
#include "backup/ITunesCacheSMSThread.h"
#include "calls/CallsArea.h"
#include "common/TestSupport.h"
#include "contacts/ContactsArea.h"
#include "importer/ImportItunesBackupThread.h"
#include "messages/MessagesArea.h"
#include "organizer/OrganizerArea.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/ProgressForm.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double seconds(qint64 nsecs)
{
    return nsecs / 1e9;
}

bool runPython(const QStringList &args)
{
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral(TR_PYTHON), args);
    python.waitForFinished(-1);
    return python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

using testsupport::copyTree;

// People with two numbers and an address each, as a full address book holds them.
QJsonObject people(int count)
{
    QJsonArray persons;
    for (int i = 0; i < count; ++i) {
        persons.append(QJsonObject { { "first", QStringLiteral("First%1").arg(i) },
            { "last", QStringLiteral("Last%1").arg(i) },
            { "organization", QStringLiteral("Org %1").arg(i % 50) },
            { "phones",
                QJsonArray { QStringLiteral("+1555%1").arg(i, 7, 10, QLatin1Char('0')),
                    QStringLiteral("+1666%1").arg(i, 7, 10, QLatin1Char('0')) } },
            { "emails", QJsonArray { QStringLiteral("person%1@example.com").arg(i) } } });
    }
    return QJsonObject { { "persons", persons } };
}

// Nanoseconds of processor time the calling thread has used.
qint64 threadNsecs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Section {
    QString status;
    qint64 wall;
    qint64 cpu;
};

struct Sections {
    QMutex lock;
    QElapsedTimer clock;
    QList<Section> starts;
    qint64 endCpu = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int messages = 100000;
    int contacts = 5000;
    int again = 1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--messages") == 0)
            messages = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--contacts") == 0)
            contacts = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--again") == 0)
            again = std::atoi(argv[i + 1]);
    }
    bench::printLoadAverage();
    QTemporaryDir dir;
    // The data folder (the cache and the local databases) inside the temporary folder.
    qputenv("HOME", QFile::encodeName(dir.path()));
    QApplication app(argc, argv);
    tr_initResources();
    QTranslator translator;
    if (translator.load(QStringLiteral(":/en.qm")))
        QApplication::installTranslator(&translator);
    AppRegistry registry;
    registerMessagesArea(registry);
    registerContactsArea(registry);
    registerOrganizerArea(registry);
    registerCallsArea(registry);

    const QString tree = dir.filePath(QStringLiteral("tree"));
    if (!copyTree(QStringLiteral(TR_SOURCE_DIR "/tests/simdevice/devices/iphone4s-ios6/backup"), tree))
        return 1;
    const QString sms = tree + QStringLiteral("/HomeDomain/Library/SMS/sms.db");
    QFile::remove(sms);
    if (!runPython({ QStringLiteral(TR_SOURCE_DIR "/tests/msggen/msggen.py"), QStringLiteral("large"), sms,
            QStringLiteral("ios6"), QStringLiteral("--count"), QString::number(messages) }))
        return 1;
    const QString description = dir.filePath(QStringLiteral("people.json"));
    QFile json(description);
    if (!json.open(QIODevice::WriteOnly))
        return 1;
    json.write(QJsonDocument(people(contacts)).toJson(QJsonDocument::Compact));
    json.close();
    const QString backupgen = QStringLiteral(TR_SOURCE_DIR "/tests/backupgen/backupgen.py");
    if (!runPython({ backupgen, QStringLiteral("addressbook"),
            tree + QStringLiteral("/HomeDomain/Library/AddressBook"), QStringLiteral("--json"),
            description }))
        return 1;
    const QString folder = dir.filePath(QStringLiteral("backup"));
    if (!runPython({ backupgen, QStringLiteral("write"), folder, QStringLiteral("--tree"), tree }))
        return 1;

    BackupManifest backup(folder);
    backup.readManifestInfo();
    backup.parseInfo();
    const QDir target(dir.filePath(QStringLiteral("db")));
    QDir().mkpath(target.absolutePath());
    std::printf("backup of %d messages and %d contacts\n", messages, contacts);

    for (int run = 0; run <= again; ++run) {
        QElapsedTimer total;
        total.start();
        {
            ProgressForm form(QStringLiteral("Caching"));
            ITunesCacheSMSThread cache(backup, form);
            cache.start();
            cache.wait();
        }
        const qint64 cached = total.nsecsElapsed();

        Sections sections;
        ProgressForm form(QStringLiteral("Importing"));
        ImportItunesBackupThread worker(&backup, target, form);
        worker.sectionStarted = [&sections](const QString &status) {
            QMutexLocker locker(&sections.lock);
            sections.starts.append({ status, sections.clock.nsecsElapsed(), threadNsecs() });
        };
        // The last section ends with the run: its processor time is read as the worker finishes.
        QObject::connect(
            &worker, &QThread::finished, &worker, [&sections] { sections.endCpu = threadNsecs(); },
            Qt::DirectConnection);
        sections.clock.start();
        worker.start();
        worker.wait();
        const qint64 end = sections.clock.nsecsElapsed();

        std::printf("%s\n  message cache step: %.3f s\n",
            run == 0 ? "into an empty local database" : "the same backup again (nothing new)",
            seconds(cached));
        for (int i = 0; i < sections.starts.size(); ++i) {
            const bool last = i + 1 == sections.starts.size();
            const qint64 until = last ? end : sections.starts[i + 1].wall;
            const qint64 cpuUntil = last ? sections.endCpu : sections.starts[i + 1].cpu;
            std::printf("  %-45s %.3f s (processor %.3f s)\n", qPrintable(sections.starts[i].status),
                seconds(until - sections.starts[i].wall), seconds(cpuUntil - sections.starts[i].cpu));
        }
        std::printf("  whole import (both steps): %.3f s\n", seconds(total.nsecsElapsed()));
        const _LocalDbStat stat = registry.count(target);
        std::printf("  archive counts: %lld messages, %lld contacts, %lld events, %lld calls, %lld notes, "
                    "%lld bookmarks\n",
            stat.messages, stat.contacts, stat.calendars, stat.calls, stat.notes, stat.bookmarks);
    }
    return 0;
}
