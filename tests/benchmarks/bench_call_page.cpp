// The call page's road from a device backup: an encrypted backup holding a call store of 100,000
// calls and an address book of 2,000 persons (written by the backup generator). Copies and
// decrypts the two files into a cache folder as the page does, then reads them into the page's
// list model, beside a plain read of the same rows and columns through SQLite's C interface from
// the same files, each column taken with its own type as the reader takes it. Prints the median
// times of alternating pairs, their ratio (goal: at most 1.5) and the memory the loaded model holds.
//
//   bench_call_page [--count N] [--persons P] [--runs R]

#include "BenchPairs.h"
#include "backup/BackupFileCopy.h"
#include "backup/BackupManifest.h"
#include "calls/IOSCallHistoryDb.h"
#include "calls/ItemModelCall.h"
#include "resources/Resources.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Gives the resident set size of this process in KiB. The second field of /proc/self/statm counts
// resident pages. Returns 0 when the file cannot be opened or has fewer than two fields.
long residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // Resident pages are scaled by the page size in KiB. For example, 25,000 pages of 4096 bytes
    // give 25,000 * 4 = 100,000 KiB.
    return fields.size() > 1 ? fields.at(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// This Python runs with argv[1] as the source folder, used to import the generator modules, and
// argv[2] as the folder tree to fill. argv[3] is the call count and argv[4] the person count.
const char kGenerator[] = R"(
import os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "tests/backupgen"))
import backupgen, devicedbs
tree, count, persons = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
home = os.path.join(tree, "HomeDomain", "Library")
calls = [{"Z_PK": i + 1, "Z_ENT": 2, "Z_OPT": 1, "ZANSWERED": i % 3 != 0, "ZORIGINATED": i % 3 == 1,
          "ZCALLTYPE": 1, "ZREAD": 1, "ZDATE": 500000000.0 + i * 97, "ZDURATION": float(i % 700),
          "ZADDRESS": "+4477%08d" % (i * 7919 % 3000), "ZISO_COUNTRY_CODE": "gb",
          "ZUNIQUE_ID": "00000000-0000-4000-8000-%012d" % i} for i in range(count)]
devicedbs.write(os.path.join(home, "CallHistoryDB", "CallHistory.storedata"), "callstore", {"ZCALLRECORD": calls})
backupgen.write_address_book(os.path.join(home, "AddressBook"),
    [{"first": "First%d" % p, "last": "Last%d" % p, "phones": ["+44 77 %08d" % p],
      "emails": ["p%d@example.com" % p]} for p in range(persons)], images=False)
)";

// What a plain read keeps of a column, by the type SQLite stored it with: numbers as numbers,
// texts and blobs as bytes.
struct Kept {
    // Values from every column of both queries are kept here by storage type. Each value is copied
    // out of SQLite before the next step, as a reader taking it would.
    std::vector<long long> integers;
    std::vector<double> reals;
    std::vector<std::string> bytes;

    void column(sqlite3_stmt *stmt, int c)
    {
        switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
            integers.push_back(sqlite3_column_int64(stmt, c));
            break;
        case SQLITE_FLOAT:
            reals.push_back(sqlite3_column_double(stmt, c));
            break;
        case SQLITE_TEXT:
            bytes.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)),
                size_t(sqlite3_column_bytes(stmt, c)));
            break;
        case SQLITE_BLOB: {
            const auto *blob = static_cast<const char *>(sqlite3_column_blob(stmt, c));
            // sqlite3_column_blob gives null for a zero-length blob, so an empty literal is the
            // source and the length stays 0.
            bytes.emplace_back(blob ? blob : "", size_t(sqlite3_column_bytes(stmt, c)));
            break;
        }
        // NULL columns keep nothing.
        default:
            break;
        }
    }
};

// The rows and columns the reader takes, each with its own type.
double plainRead(const QString &calls, const QString &book, size_t *rows)
{
    QElapsedTimer timer;
    timer.start();
    Kept kept;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(book).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    // The address book is read first: each multi-value joined to its person, four columns per row.
    sqlite3_prepare_v2(db,
        "select a.value, b.first, b.middle, b.last from ABMultiValue as a inner join abperson as b on "
        "a.record_id = b.rowid",
        -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // Four matches the select list above.
        for (int c = 0; c < 4; ++c)
            kept.column(stmt, c);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    sqlite3_open_v2(QFile::encodeName(calls).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_prepare_v2(db,
        "select ZADDRESS, ZDATE, ZDURATION, ZNAME, ZREAD, ZFACE_TIME_DATA, ZANSWERED, ZCALLTYPE, "
        "ZNUMBER_AVAILABILITY, ZDEVICE_ID, ZISO_COUNTRY_CODE, ZUNIQUE_ID, ZORIGINATED from ZCALLRECORD "
        "order by ZDATE desc",
        -1, &stmt, nullptr);
    *rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++*rows;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c)
            kept.column(stmt, c);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // The time includes opening and closing both files, as the page's reader must.
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    tr_initResources();
    const QStringList args = app.arguments();
    // Takes the argument after the flag as an int. It falls back when the flag is absent or last,
    // and gives 0 for a non-number, since toInt returns 0 on failure. For example, "--runs 7"
    // gives 7.
    auto option = [&](const char *name, int fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int count = option("--count", 100000);
    const int persons = option("--persons", 2000);
    const int runs = option("--runs", 5);
    bench::printLoadAverage();

    QTemporaryDir work;
    const QString tree = work.filePath(QStringLiteral("tree"));
    const QString backup = work.filePath(QStringLiteral("backup"));
    QProcess gen;
    gen.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The first run builds the folder tree from kGenerator. The second packs that tree into a
    // backup encrypted with the password "pw" and 10 iterations. Error output of both is forwarded
    // to this program's stderr.
    gen.start(QStringLiteral(TR_PYTHON),
        { QStringLiteral("-c"), QString::fromLatin1(kGenerator), QStringLiteral(TR_SOURCE_DIR), tree,
            QString::number(count), QString::number(persons) });
    gen.waitForFinished(-1);
    gen.start(QStringLiteral(TR_PYTHON),
        { QStringLiteral(TR_SOURCE_DIR "/tests/backupgen/backupgen.py"), QStringLiteral("write"), backup,
            QStringLiteral("--tree"), tree, QStringLiteral("--password"), QStringLiteral("pw"),
            QStringLiteral("--iterations"), QStringLiteral("10"), QStringLiteral("--dp-iterations"),
            QStringLiteral("10") });
    gen.waitForFinished(-1);
    // The exit code is that of the second run only.
    if (gen.exitCode() != 0) {
        std::fprintf(stderr, "the generator failed\n");
        return 1;
    }

    BackupManifest manifest(backup);
    QElapsedTimer timer;
    double copyMs = 0;
    const QDir cache(work.filePath(QStringLiteral("cache")));
    // The manifest must be read, unlocked with the password and parsed before the call store and
    // address book nodes can be used. Any exception ends the program with 1.
    try {
        manifest.readManifestInfo();
        if (!manifest.setPasscodeNoUIThrow(QStringLiteral("pw")))
            throw std::runtime_error("password refused");
        manifest.parseInfo();
        QDir().mkpath(cache.path());
        // The timer covers only copying and decrypting the two files, not reading the manifest.
        timer.start();
        for (const BackupManifest::_FileNode *node :
            { manifest.callHistoryStoreNode, manifest.addressBookNode })
            BackupFileCopy::copyIntoPlaceThrow(
                manifest, node, cache.absoluteFilePath(node->item.backupFileName()));
        copyMs = timer.nsecsElapsed() / 1e6;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    // The plain read opens the files named by the reader's ids inside the cache folder.
    const QString callsFile = cache.absoluteFilePath(QLatin1String(IOSCallHistoryDb::kCallStoreId));
    const QString bookFile = cache.absoluteFilePath(QLatin1String(IOSCallHistoryDb::kAddressBookId));
    long heldKiB = 0;
    int shown = 0;
    size_t plainRows = 0;
    // Each lambda gets the run index and returns milliseconds. The page and the plain read
    // alternate so that both see similar machine load.
    const bench::Pairs pairs = bench::alternate(
        runs,
        [&](int run) {
            // The resident size is taken before the model is built and again while it is still
            // alive. The difference therefore includes the loaded model.
            const long before = residentKiB();
            QElapsedTimer timer;
            timer.start();
            auto model = std::make_unique<ItemModelCall>();
            double readMs = 0;
            {
                // This scope destroys the reader before the page time is taken, so its teardown is
                // counted in the page time.
                IOSCallHistoryDb reader(cache);
                QList<_CallHistory> calls = reader.callHistories();
                // The reader's time is split off here. The model's share is printed as page minus
                // reader.
                readMs = timer.nsecsElapsed() / 1e6;
                model->loadCalls(std::move(calls));
            }
            const double page = timer.nsecsElapsed() / 1e6;
            // Memory is measured on the first run only, since later runs could reuse memory freed
            // by earlier ones and show less growth.
            if (run == 0)
                heldKiB = residentKiB() - before;
            // The row count printed at the end is the one from the last run.
            shown = model->rowCount();
            std::printf("run %d: page %.1f ms (reader %.1f ms, model %.1f ms, %d rows)\n", run + 1, page,
                readMs, page - readMs, shown);
            return page;
        },
        [&](int run) {
            // plainRows is overwritten on every run, so all runs must read the same number of
            // calls.
            const double plain = plainRead(callsFile, bookFile, &plainRows);
            std::printf("run %d: plain read %.1f ms (%zu rows)\n", run + 1, plain, plainRows);
            return plain;
        });
    std::printf("copy and decryption of the two files: %.1f ms\n", copyMs);
    pairs.print("page model", "plain read", "ms", "at most 1.5");
    std::printf("memory held by the first loaded model: about %ld KiB for %d calls\n", heldKiB, shown);
    return 0;
}
