// A backup import end to end: the simulated iPhone 4S's backup tree given --messages messages
// (100000 by default, in 500 conversations, written by the message helper) and an address book of
// --contacts people (5000 by default), written as a plain backup by the backup generator, is cached
// by the message cache worker and imported into an empty local database, then imported again (every
// record is found and skipped), --again times (1 by default), so that one backup gives several
// samples of the import that finds everything. The time of each section is printed, taken on the
// worker's thread as each section begins: the wall time, and the processor time of the worker's
// thread, which a busy machine disturbs less.
//
// With --reopen N the import is left out: the message database is given a log of about 4 MB, as a
// device leaves it, and the backup, plain and then encrypted, is opened as the messages page opens
// it, N times in pairs: a first open into an empty cache folder beside a second open of a folder a
// first open made and a reader then read, which folds the log into the copy. The second open of an
// unchanged backup is to copy nothing; it reports whether the copy of the message database was made
// again.
//
// With --contact-pairs N the message cache step is left out (the import has no messages to read):
// the backup is imported once into an empty local database and then, in N alternating pairs,
// imported again (every contact is found unchanged) beside the backup's contact reader reading the
// same address book from a copy made by the same rule. The pair compares the import's contacts
// section (reading the address book and merging every contact into the archive) with the read
// alone, by the processor time of the thread each ran on and by the wall time: an unchanged
// contact is to cost about what reading it does. Then the read is timed beside a plain read of the
// same rows through SQLite's C interface (persons, their values with labels, the values' parts
// with their keys, and the photos, each table in one statement).

#include "BenchPairs.h"
#include "backup/BackupManifest.h"
#include "backup/ITunesCacheSMSThread.h"
#include "calls/CallsArea.h"
#include "common/TestSupport.h"
#include "contacts/ContactsArea.h"
#include "contacts/IOSContactsDb.h"
#include "foundation/Sqlite3DB.h"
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
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>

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

// People as a full address book holds them: two numbers, an e-mail address and a postal address
// each, and a photo for one in ten.
QJsonObject people(int count)
{
    QJsonArray persons;
    for (int i = 0; i < count; ++i) {
        QJsonObject person { { "first", QStringLiteral("First%1").arg(i) },
            { "last", QStringLiteral("Last%1").arg(i) },
            { "organization", QStringLiteral("Org %1").arg(i % 50) },
            { "phones",
                QJsonArray { QStringLiteral("+1555%1").arg(i, 7, 10, QLatin1Char('0')),
                    QStringLiteral("+1666%1").arg(i, 7, 10, QLatin1Char('0')) } },
            { "emails", QJsonArray { QStringLiteral("person%1@example.com").arg(i) } },
            { "multi",
                QJsonArray { QJsonObject { { "property", 5 }, { "label", "_$!<Home>!$_" },
                    { "entries",
                        QJsonObject { { "Street", QStringLiteral("%1 Main Street").arg(i) },
                            { "City", "Springfield" }, { "ZIP", QString::number(10000 + i) } } } } } } };
        if (i % 10 == 0)
            person.insert(QStringLiteral("image"), QString::fromLatin1(QByteArray(4096, char(i)).toHex()));
        persons.append(person);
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
    qint64 end = 0;

    // The wall and processor time of the section of that status, in seconds; 0 when it did not run.
    std::pair<double, double> timesOf(const QString &status) const
    {
        for (int i = 0; i < starts.size(); ++i) {
            if (starts[i].status != status)
                continue;
            const bool last = i + 1 == starts.size();
            return { seconds((last ? end : starts[i + 1].wall) - starts[i].wall),
                seconds((last ? endCpu : starts[i + 1].cpu) - starts[i].cpu) };
        }
        return { 0, 0 };
    }
};

// One import of the backup into the local database folder, each section timed as it begins.
void importOnce(BackupManifest &backup, const QDir &target, Sections &sections)
{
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
    sections.end = sections.clock.nsecsElapsed();
}

// Every row of the address book's tables that hold the contacts, read through SQLite's C interface,
// each table in one statement; bytes counts what was read.
void plainRead(const QDir &copy, qint64 &bytes)
{
    static const struct {
        const char *file;
        const char *sql;
    } statements[] = {
        { IOSContactsDb::kAddressBookId,
            "select rowid,first,last,middle,prefix,suffix,organization,department,jobtitle,note,birthday,"
            "nickname from ABPerson" },
        { IOSContactsDb::kAddressBookId,
            "select v.record_id,v.UID,v.property,v.value,l.value from ABMultiValue as v left join "
            "ABMultiValueLabel as l on v.label=l.rowid" },
        { IOSContactsDb::kAddressBookId,
            "select e.parent_id,e.value,k.value from ABMultiValueEntry as e join ABMultiValueEntryKey as k "
            "on e.key=k.rowid" },
        { IOSContactsDb::kImagesId, "select record_id,data from ABFullSizeImage" },
    };
    for (const auto &statement : statements) {
        const QString path = copy.absoluteFilePath(QLatin1String(statement.file));
        if (!QFileInfo::exists(path))
            continue;
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, statement.sql, -1, &stmt, nullptr);
        const int columns = sqlite3_column_count(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < columns; ++i) {
                if (sqlite3_column_type(stmt, i) == SQLITE_BLOB)
                    bytes += sqlite3_column_bytes(stmt, i) + (sqlite3_column_blob(stmt, i) ? 1 : 0);
                else
                    bytes += sqlite3_column_bytes(stmt, i) + (sqlite3_column_text(stmt, i) ? 1 : 0);
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
}

// The wall and processor time of one run, in seconds.
struct Timed {
    double wall = 0;
    double cpu = 0;
};

Timed timed(const std::function<void()> &run)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 cpuStart = threadNsecs();
    run();
    return { seconds(clock.nsecsElapsed()), seconds(threadNsecs() - cpuStart) };
}

// A job beside its reference in alternating pairs, by processor time and by wall time; prints both.
void printPairs(int pairs, const char *job, const char *reference, const char *goal,
    const std::function<Timed()> &runJob, const std::function<Timed()> &runReference)
{
    std::vector<Timed> jobs(pairs), references(pairs);
    bench::alternate(
        pairs,
        [&](int run) {
            bench::settleWrites();
            jobs[run] = runJob();
            return jobs[run].wall;
        },
        [&](int run) {
            bench::settleWrites();
            references[run] = runReference();
            return references[run].wall;
        });
    bench::Pairs cpu, wall;
    for (int run = 0; run < pairs; ++run) {
        cpu.add(jobs[run].cpu, references[run].cpu);
        wall.add(jobs[run].wall, references[run].wall);
    }
    const QByteArray cpuJob = QByteArray(job) + ", processor (s)",
                     cpuReference = QByteArray(reference) + ", processor (s)";
    const QByteArray wallJob = QByteArray(job) + ", wall (s)",
                     wallReference = QByteArray(reference) + ", wall (s)";
    std::printf("  ");
    cpu.print(cpuJob.constData(), cpuReference.constData(), "s", goal);
    std::printf("  ");
    wall.print(wallJob.constData(), wallReference.constData(), "s", nullptr);
}

// The re-import of an unchanged backup's contacts beside the backup's contact reader reading them,
// then the reader beside a plain read of the same rows, in alternating pairs.
int contactPairs(
    const AppRegistry &registry, BackupManifest &backup, const QDir &target, const QDir &dir, int pairs)
{
    const QString status = ImportItunesBackupThread::tr("IDS_IMPORTING_ITUNES_BACKUP_CONTACTS");
    Sections first;
    importOnce(backup, target, first);
    // The copy of the address book the reads read, made by the rule the import copies by.
    const QDir copy(dir.filePath(QStringLiteral("addressbook")));
    QDir().mkpath(copy.absolutePath());
    IOSContactsDb::copyFromBackup(backup, copy);
    int read = 0;
    const auto readContacts = [&] { return timed([&] { read = IOSContactsDb(copy).contacts().size(); }); };
    qint64 bytes = 0;
    const auto readPlainly = [&] {
        return timed([&] {
            bytes = 0;
            plainRead(copy, bytes);
        });
    };
    const Timed once = readContacts();
    readPlainly();
    std::printf("re-import of %d unchanged contacts beside reading them (a first import took %.3f s, "
                "processor %.3f s; a first read %.3f s):\n",
        read, first.timesOf(status).first, first.timesOf(status).second, once.wall);
    printPairs(
        pairs, "re-import", "read", "at most 2.5",
        [&] {
            Sections sections;
            importOnce(backup, target, sections);
            const auto times = sections.timesOf(status);
            return Timed { times.first, times.second };
        },
        readContacts);
    std::printf("reading them beside a plain read of their rows through SQLite's C interface (%.1f MB):\n",
        bytes / 1048576.0);
    printPairs(pairs, "read", "plain read", nullptr, readContacts, readPlainly);
    std::printf("contacts in the archive: %lld\n", registry.count(target).contacts);
    bench::printLoadAverage("at end");
    return 0;
}

// Leaves about 4 MB of the message database's pages in its "-wal" only, as a device does that holds
// the database open: the rows are rewritten in WAL mode without a checkpoint and the pair is copied
// while the writer is still open.
bool giveLog(const QString &sms)
{
    static const char script[] = R"(
import os, shutil, sqlite3, sys
path = sys.argv[1]
work = path + ".writing"
shutil.copyfile(path, work)
conn = sqlite3.connect(work, isolation_level=None)
conn.execute("PRAGMA journal_mode=WAL")
conn.execute("PRAGMA wal_autocheckpoint=0")
first = 0
while not os.path.exists(work + "-wal") or os.path.getsize(work + "-wal") < 4 * 1024 * 1024:
    conn.execute("UPDATE message SET is_read = 1 - is_read WHERE ROWID BETWEEN ? AND ?", (first, first + 99))
    first += 100
shutil.copyfile(work, path)
shutil.copyfile(work + "-wal", path + "-wal")
conn.close()
for suffix in ("", "-wal", "-shm"):
    if os.path.exists(work + suffix):
        os.remove(work + suffix)
)";
    return runPython({ QStringLiteral("-c"), QString::fromLatin1(script), sms });
}

qint64 inodeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_ino) : -1;
}

// One open of the messages page's cache step into a folder; seconds.
double cacheStep(BackupManifest &backup, const QDir &cache)
{
    bench::settleWrites();
    QElapsedTimer clock;
    clock.start();
    ProgressForm form(QStringLiteral("Caching"));
    ITunesCacheSMSThread worker(backup, cache, form);
    worker.start();
    worker.wait();
    return seconds(clock.nsecsElapsed());
}

// The page's reader: a read-write connection that reads the messages and, as the last to close,
// folds the log into the copy.
void readCopy(const QDir &cache)
{
    Sqlite3DB db;
    db.openThrow(cache.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db")), 2);
    Sqlite3Cursor rows = db.queryThrow("select count(*) from message");
    rows.moveNext();
}

int reopen(const QString &tree, const QDir &dir, int pairs)
{
    const QString sms = tree + QStringLiteral("/HomeDomain/Library/SMS/sms.db");
    if (!giveLog(sms))
        return 1;
    std::printf("message database %.1f MB with a log of %.1f MB\n", QFileInfo(sms).size() / 1048576.0,
        QFileInfo(sms + QStringLiteral("-wal")).size() / 1048576.0);
    const QString backupgen = QStringLiteral(TR_SOURCE_DIR "/tests/backupgen/backupgen.py");
    for (const QString &password : { QString(), QStringLiteral("bench-pw") }) {
        const QString folder
            = dir.filePath(password.isEmpty() ? QStringLiteral("plain") : QStringLiteral("encrypted"));
        QStringList args { backupgen, QStringLiteral("write"), folder, QStringLiteral("--tree"), tree };
        if (!password.isEmpty())
            args << QStringLiteral("--password") << password << QStringLiteral("--iterations")
                 << QStringLiteral("10") << QStringLiteral("--dp-iterations") << QStringLiteral("10");
        if (!runPython(args))
            return 1;
        BackupManifest backup(folder);
        backup.readManifestInfo();
        if (!password.isEmpty() && !backup.setPasscodeNoUIThrow(password))
            return 1;
        backup.parseInfo();
        int serial = 0;
        int copiedAgain = 0;
        const bench::Pairs times = bench::alternate(
            pairs,
            [&](int) {
                // A folder a first open made and the page read since.
                const QDir cache(dir.filePath(QStringLiteral("cache-%1").arg(++serial)));
                cacheStep(backup, cache);
                readCopy(cache);
                const QString copy
                    = cache.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
                const qint64 before = inodeOf(copy);
                const double time = cacheStep(backup, cache);
                copiedAgain += inodeOf(copy) != before ? 1 : 0;
                QDir(cache).removeRecursively();
                return time;
            },
            [&](int) {
                const QDir cache(dir.filePath(QStringLiteral("cache-%1").arg(++serial)));
                const double time = cacheStep(backup, cache);
                QDir(cache).removeRecursively();
                return time;
            });
        std::printf("%s backup:\n  ", password.isEmpty() ? "plain" : "encrypted");
        times.print("second open (s)", "first open (s)", "s", "the second copies nothing");
        std::printf("  second opens that copied the message database again: %d of %d\n", copiedAgain, pairs);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int messages = 100000;
    int contacts = 5000;
    int again = 1;
    int reopenPairs = 0;
    int pairsOfContacts = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--messages") == 0)
            messages = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--contacts") == 0)
            contacts = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--again") == 0)
            again = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--reopen") == 0)
            reopenPairs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--contact-pairs") == 0)
            pairsOfContacts = std::atoi(argv[i + 1]);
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
    if (reopenPairs > 0)
        return reopen(tree, QDir(dir.path()), reopenPairs);
    const QString folder = dir.filePath(QStringLiteral("backup"));
    if (!runPython({ backupgen, QStringLiteral("write"), folder, QStringLiteral("--tree"), tree }))
        return 1;

    BackupManifest backup(folder);
    backup.readManifestInfo();
    backup.parseInfo();
    const QDir target(dir.filePath(QStringLiteral("db")));
    QDir().mkpath(target.absolutePath());
    std::printf("backup of %d messages and %d contacts\n", messages, contacts);
    if (pairsOfContacts > 0)
        return contactPairs(registry, backup, target, QDir(dir.path()), pairsOfContacts);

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
        importOnce(backup, target, sections);

        std::printf("%s\n  message cache step: %.3f s\n",
            run == 0 ? "into an empty local database" : "the same backup again (nothing new)",
            seconds(cached));
        for (const Section &section : qAsConst(sections.starts)) {
            const auto times = sections.timesOf(section.status);
            std::printf(
                "  %-45s %.3f s (processor %.3f s)\n", qPrintable(section.status), times.first, times.second);
        }
        std::printf("  whole import (both steps): %.3f s\n", seconds(total.nsecsElapsed()));
        const _LocalDbStat stat = registry.count(target);
        std::printf("  archive counts: %lld messages, %lld contacts, %lld events, %lld calls, %lld notes, "
                    "%lld bookmarks\n",
            stat.messages, stat.contacts, stat.calendars, stat.calls, stat.notes, stat.bookmarks);
    }
    return 0;
}
