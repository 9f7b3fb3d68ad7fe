// The upkeep of a local database's archives, each job in alternating pairs beside the plainest
// program doing the same work:
//
// - "delete all" of a call archive of 100,000 records (AbsLocalDb::deleteDbFile on an archive a page
//   holds open) beside SQLite deleting every record of a copy of the same file with secure_delete off
//   (which some builds of SQLite, Debian's among them, turn on by default) and compacting it (VACUUM)
//   through its C interface; with the bytes each side wrote;
// - the deletion of a local database folder (g_delDbDirCascadeThrow) holding every archive and
//   1,000 message attachments in their folders under "file-relay", none of its files' pages in the
//   page cache, beside removing a copy of the same tree name by name;
// - 20,000 single reads through one open call archive (LocalCallHistoryDb::total, each making sure
//   the archive is open and still the file it opened) beside the same statement run as often on
//   the archive's own connection, so that the ratio is the cost of that check per use.
//
// The files' pages are dropped from the page cache with posix_fadvise after they are written and
// synced, which needs no privilege; the folders' entries and the files' inodes stay cached, and a
// file system that keeps files in memory (tmpfs) keeps their pages too: the line of each pass says
// how many of the tree's pages were still cached when its deletion began. The folder is made under
// --dir (by default the temporary folder); give one on a disk where the temporary folder is not.
//
// Two builds of this program (of two versions of the archives) are compared by the job's own
// times, or by their ratios, which the reference keeps apart from the machine's load of the moment.
//
//   bench_local_archives [--only empty|folder|reads] [--runs R] [--records N] [--attachments N]
//                        [--reads N] [--dir PATH]

#include "BenchPairs.h"
#include "calls/LocalCallHistoryDb.h"
#include "contacts/ContactCombineRule.h"
#include "contacts/LocalContactsDb.h"
#include "foundation/DataFolders.h"
#include "media/LocalPlaylistDb.h"
#include "messages/IOS6MessageDb.h"
#include "messages/MessageRecycleDb.h"
#include "organizer/LocalBookmarkDb.h"
#include "organizer/LocalCalendarsDb.h"
#include "organizer/LocalNotesDb.h"
#include "resources/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <ftw.h>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long kTmpfsMagic = 0x01021994;

void check(bool condition, const QString &what)
{
    if (!condition)
        throw std::runtime_error(what.toStdString());
}

void copyThrow(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    check(QFile::copy(from, to), QStringLiteral("cannot copy %1 to %2").arg(from, to));
}

// Runs SQL on a database through SQLite's C interface, outside our layer.
void execThrow(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString text = QString::fromUtf8(error ? error : "?");
        sqlite3_free(error);
        throw std::runtime_error(QStringLiteral("%1: %2").arg(QLatin1String(sql), text).toStdString());
    }
}

qint64 countCalls(const QString &path)
{
    LocalCallHistoryDb archive(path);
    return archive.total();
}

// A call archive made by its own class, then given `count` calls by one statement.
void makeCallArchive(const QString &path, int count)
{
    LocalCallHistoryDb archive(path);
    check(archive.total() == 0, QStringLiteral("cannot make %1").arg(path));
    const QByteArray fill
        = QByteArrayLiteral("BEGIN;"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ")
        + QByteArray::number(count)
        + QByteArrayLiteral(
            ") INSERT INTO call(address,date,duration,flags,person,hash,name,country_code,network_code,"
            "read,assisted,originalAddress,answered,call_type,availability,device_id,cn,unique_id) "
            "SELECT '+4930' || (1000000 + i % 5000), 1500000000 + i * 61, i % 900, "
            "CASE i % 4 WHEN 0 THEN 4 WHEN 1 THEN 5 WHEN 2 THEN 0 ELSE 8 END, '', "
            "lower(hex(randomblob(16))), 'Caller ' || (i % 5000), 'de', '01', 1, 0, "
            "'+4930' || (1000000 + i % 5000), 1, 1, 0, '', '', upper(hex(randomblob(16))) FROM n;"
            "COMMIT;");
    execThrow(archive.db.handle, fill.constData());
    check(archive.total() == count, QStringLiteral("%1 does not hold %2 calls").arg(path).arg(count));
}

// Bytes this process has handed to the system to write so far (the "wchar" of /proc/self/io).
qint64 writtenBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

// SQLite's own "delete all" of a database: every record of every table in one transaction, the
// freed pages left as they are, then the file compacted. The tables' numbering stays, as the
// archive's does.
double sqliteEmptyMs(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    QList<QByteArray> tables;
    {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db,
            "select name from sqlite_master where type='table' and name<>'sqlite_sequence'", -1, &stmt,
            nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            tables << QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    execThrow(db, "PRAGMA secure_delete=OFF");
    execThrow(db, "BEGIN");
    for (const QByteArray &table : qAsConst(tables))
        execThrow(db, QByteArray("DELETE FROM \"" + table + "\"").constData());
    execThrow(db, "COMMIT");
    execThrow(db, "VACUUM");
    sqlite3_close(db);
    return timer.nsecsElapsed() / 1e6;
}

// --- the folder of a local database ---

// Every archive a local database may hold, each made by its own class, empty: the folder's
// deletion opens or locks the archives, whatever they hold.
void makeArchives(const QDir &folder)
{
    LocalContactsDb(folder.filePath(QStringLiteral("contacts.db")),
        QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule))
        .total();
    LocalCallHistoryDb(folder.filePath(QStringLiteral("calls.db"))).total();
    LocalCalendarsDb(folder.filePath(QStringLiteral("calendars.db"))).total();
    LocalNotesDb(folder.filePath(QStringLiteral("notes.db"))).total();
    LocalBookmarkDb(folder.filePath(QStringLiteral("bookmarks.db"))).total();
    LocalPlaylistDb(folder.filePath(QStringLiteral("playlists.db"))).total();
    MessageRecycleDb(folder.filePath(QStringLiteral("recycle.db"))).openCheck();
    IOS6MessageDb messages(folder, _CountryInfo(), true);
    messages.openCheck();
    messages.close();
}

const char kArchiveNames[][41] = { "contacts.db", "calls.db", "calendars.db", "notes.db", "bookmarks.db",
    "playlists.db", "recycle.db", "file-relay/var/mobile/Library/SMS/sms.db" };

void writeFileThrow(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    check(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(),
        QStringLiteral("cannot write %1").arg(path));
}

// A copy of the archives made once, and `attachments` small files where the message archive keeps
// its attachments ("Attachments/xx/yy/<guid>/<name>" under the folder's "file-relay").
void makeDatabaseFolder(const QDir &archives, const QString &path, int attachments)
{
    const QDir folder(path);
    check(QDir().mkpath(path), QStringLiteral("cannot make %1").arg(path));
    for (const char *name : kArchiveNames)
        copyThrow(archives.filePath(QLatin1String(name)), folder.filePath(QLatin1String(name)));
    const QDir attachmentsDir(
        folder.filePath(QStringLiteral("file-relay/var/mobile/Library/SMS/Attachments")));
    QByteArray bytes(6 * 1024, '\0');
    for (int i = 0; i < attachments; ++i) {
        for (int b = 0; b < bytes.size(); ++b)
            bytes[b] = char((i * 31 + b * 7) & 0xff);
        const QString guid = QStringLiteral("%1-7E1B-4C2D-9A3F-%2")
                                 .arg(i, 8, 16, QLatin1Char('0'))
                                 .arg(i * 13, 12, 10, QLatin1Char('0'))
                                 .toUpper();
        const QString dir = attachmentsDir.filePath(QStringLiteral("%1/%2/%3")
                                                        .arg(i % 256, 2, 16, QLatin1Char('0'))
                                                        .arg(i % 16, 2, 10, QLatin1Char('0'))
                                                        .arg(guid));
        check(QDir().mkpath(dir), QStringLiteral("cannot make %1").arg(dir));
        writeFileThrow(
            QDir(dir).filePath(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'))), bytes);
    }
}

// The pages of the regular files under a folder: those of the tree and those still in the page cache.
struct CachedPages {
    long total = 0;
    long cached = 0;
};

// Drops the pages of every file under the folder from the page cache (they are synced first, so
// that every page is clean and can go), and says how many stayed.
CachedPages dropFromCache(const QString &folder)
{
    bench::settleWrites();
    CachedPages pages;
    const long pageSize = sysconf(_SC_PAGESIZE);
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QByteArray path = QFile::encodeName(files.next());
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            const size_t length = size_t(info.st_size);
            if (void *map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0); map != MAP_FAILED) {
                std::vector<unsigned char> resident((length + pageSize - 1) / pageSize);
                if (mincore(map, length, resident.data()) == 0) {
                    pages.total += long(resident.size());
                    for (unsigned char page : resident)
                        pages.cached += page & 1;
                }
                munmap(map, length);
            }
        }
        ::close(fd);
    }
    return pages;
}

int removeEntry(const char *path, const struct stat *, int type, FTW *)
{
    return (type == FTW_DP ? ::rmdir(path) : ::unlink(path)) == 0 ? 0 : -1;
}

// The plainest removal of a tree: every name, deepest first, without reading a file.
double removeTreeMs(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    const int rc = nftw(QFile::encodeName(path).constData(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
    const double ms = timer.nsecsElapsed() / 1e6;
    check(rc == 0 && !QFileInfo::exists(path), QStringLiteral("cannot remove %1").arg(path));
    return ms;
}

// --- the three jobs ---

void benchEmpty(const QDir &work, int runs, int records)
{
    const QString full = work.filePath(QStringLiteral("full-calls.db"));
    makeCallArchive(full, records);
    std::printf("delete all: a call archive of %d calls, %.1f MB\n", records, QFileInfo(full).size() / 1e6);
    std::fflush(stdout);
    const QString jobPath = work.filePath(QStringLiteral("empty-job/calls.db"));
    const QString referencePath = work.filePath(QStringLiteral("empty-reference/calls.db"));
    std::vector<double> jobWritten, referenceWritten;
    const bench::Pairs pairs = bench::alternate(
        runs,
        [&](int) {
            QFile::remove(jobPath);
            copyThrow(full, jobPath);
            bench::settleWrites();
            // Held open as the calls page holds it when "delete all" is chosen.
            LocalCallHistoryDb archive(jobPath);
            check(archive.total() == records, QStringLiteral("the copy %1 is incomplete").arg(jobPath));
            const qint64 before = writtenBytes();
            QElapsedTimer timer;
            timer.start();
            archive.deleteDbFile();
            const double ms = timer.nsecsElapsed() / 1e6;
            jobWritten.push_back(double(writtenBytes() - before));
            check(archive.total() == 0, QStringLiteral("%1 still holds calls").arg(jobPath));
            return ms;
        },
        [&](int) {
            QFile::remove(referencePath);
            copyThrow(full, referencePath);
            bench::settleWrites();
            const qint64 before = writtenBytes();
            const double ms = sqliteEmptyMs(referencePath);
            referenceWritten.push_back(double(writtenBytes() - before));
            check(countCalls(referencePath) == 0, QStringLiteral("%1 still holds calls").arg(referencePath));
            return ms;
        });
    pairs.print("AbsLocalDb::deleteDbFile", "SQLite: delete every record (secure_delete off), VACUUM", "ms",
        "within 1.5");
    std::printf("written: %.1f KB by the job, %.1f KB by the reference (medians)\n",
        bench::median(jobWritten) / 1e3, bench::median(referenceWritten) / 1e3);
    std::fflush(stdout);
}

void benchFolder(const QDir &work, int runs, int attachments)
{
    const QString archives = work.filePath(QStringLiteral("archives"));
    QDir().mkpath(archives);
    makeArchives(QDir(archives));
    long kiB = 0;
    for (const char *name : kArchiveNames)
        kiB += QFileInfo(QDir(archives).filePath(QLatin1String(name))).size() / 1024;
    std::printf("folder deletion: %zu archives (%ld KiB) and %d attachments of 6 KiB in their folders\n",
        sizeof kArchiveNames / sizeof kArchiveNames[0], kiB, attachments);
    std::fflush(stdout);
    long cachedPages = 0, totalPages = 0;
    auto fresh = [&](const QString &path) {
        makeDatabaseFolder(QDir(archives), path, attachments);
        const CachedPages pages = dropFromCache(path);
        cachedPages = qMax(cachedPages, pages.cached);
        totalPages = pages.total;
    };
    const QString jobPath = work.filePath(QStringLiteral("folder-job"));
    const QString referencePath = work.filePath(QStringLiteral("folder-reference"));
    const bench::Pairs pairs = bench::alternate(
        runs,
        [&](int) {
            fresh(jobPath);
            QElapsedTimer timer;
            timer.start();
            g_delDbDirCascadeThrow(jobPath);
            const double ms = timer.nsecsElapsed() / 1e6;
            check(!QFileInfo::exists(jobPath), QStringLiteral("%1 is still there").arg(jobPath));
            return ms;
        },
        [&](int) {
            fresh(referencePath);
            return removeTreeMs(referencePath);
        });
    std::printf("pages of a folder's files still cached when its deletion began: at most %ld of %ld\n",
        cachedPages, totalPages);
    pairs.print("g_delDbDirCascadeThrow", "removing the names alone", "ms", nullptr);
}

void benchReads(const QDir &work, int runs, int reads)
{
    const QString path = work.filePath(QStringLiteral("reads/calls.db"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Few calls, so that the statement costs little beside the check each use makes.
    const int calls = 100;
    makeCallArchive(path, calls);
    std::printf(
        "single reads: %d counts of a call archive of %d calls, through one open archive\n", reads, calls);
    std::fflush(stdout);
    LocalCallHistoryDb archive(path);
    check(archive.total() == calls, QStringLiteral("%1 cannot be read").arg(path));
    qint64 counted = 0;
    const bench::Pairs pairs = bench::alternate(
        runs,
        [&](int) {
            counted = 0;
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < reads; ++i)
                counted += archive.total();
            return timer.nsecsElapsed() / 1e6;
        },
        [&](int) {
            counted = 0;
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < reads; ++i) {
                Sqlite3Cursor cursor = archive.db.queryThrow("select count(*) from call");
                counted += cursor.moveNext() ? cursor.getInt64(0) : 0;
            }
            return timer.nsecsElapsed() / 1e6;
        });
    check(counted == qint64(reads) * calls, QStringLiteral("the reads counted %1 calls").arg(counted));
    pairs.print("LocalCallHistoryDb::total", "the same statement on its connection", "ms", nullptr);
    std::printf("a read: %.2f us (the statement alone: %.2f us)\n", pairs.job.median() * 1e3 / reads,
        pairs.reference.median() * 1e3 / reads);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    tr_initResources();
    const QStringList args = app.arguments();
    auto text = [&](const char *name, const QString &fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    auto number
        = [&](const char *name, int fallback) { return text(name, QString::number(fallback)).toInt(); };
    const QString only = text("--only", QString());
    const int runs = number("--runs", 5);
    const int records = number("--records", 100000);
    const int attachments = number("--attachments", 1000);
    const int reads = number("--reads", 20000);
    const QString place = text("--dir", QDir::tempPath());
    if (!only.isEmpty() && only != QLatin1String("empty") && only != QLatin1String("folder")
        && only != QLatin1String("reads")) {
        std::fprintf(stderr, "--only takes empty, folder or reads\n");
        return 2;
    }
    bench::printLoadAverage();

    QTemporaryDir work(QDir(place).filePath(QStringLiteral("bench_local_archives-XXXXXX")));
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(place));
        return 1;
    }
    struct statfs fs { };
    if (statfs(QFile::encodeName(work.path()).constData(), &fs) == 0 && fs.f_type == kTmpfsMagic)
        std::printf("note: %s is in memory (tmpfs), where no page leaves the cache: give --dir on a disk\n",
            qPrintable(place));
    qputenv("HOME", QFile::encodeName(work.filePath(QStringLiteral("home"))));
    const QDir dir(work.path());
    try {
        if (only.isEmpty() || only == QLatin1String("empty"))
            benchEmpty(dir, runs, records);
        if (only.isEmpty() || only == QLatin1String("folder"))
            benchFolder(dir, runs, attachments);
        if (only.isEmpty() || only == QLatin1String("reads"))
            benchReads(dir, runs, reads);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
