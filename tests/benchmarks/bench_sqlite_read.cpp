// Reads 1,000,000 rows of 10 columns by column name, once through our SQLite layer and once
// through SQLite's C interface with the column indexes looked up beforehand, doing the same
// conversions to Qt types in both, and prints the cost of the layer as the median ratio of runs
// that alternate their order.

#include "BenchPairs.h"
#include "foundation/Sqlite3DB.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// Every reader walks all these rows, and each row adds the same amounts to its totals, so the
// readers' totals can be compared with one another.
constexpr int rowCount = 1000000;
// The readers use these names and the `at` indexes in the same order, so position 4 is "ratio", a
// real column that every reader takes as a 64-bit integer.
const char *const columnNames[10] = { "rowid_copy", "date", "guid", "text", "ratio", "flags", "service",
    "payload", "handle_id", "account" };

// Builds the table inside one BEGIN/COMMIT, so the million inserts share a single transaction,
// with one prepared insert. After each step, sqlite3_reset lets that insert run again with the
// next row's bindings.
void fill(const QString &path)
{
    Sqlite3DB db;
    db.openThrow(path, 6);
    db.executeThrow("create table t (rowid_copy integer, date integer, guid text, text text, ratio real, "
                    "flags integer, service text, payload blob, handle_id integer, account text)");
    sqlite3_stmt *stmt = nullptr;
    sqlite3_exec(db.handle, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db.handle, "insert into t values (?,?,?,?,?,?,?,?,?,?)", -1, &stmt, nullptr);
    char guid[64], text[128], blob[16];
    for (int i = 0; i < rowCount; ++i) {
        // For i = 1 this gives "00000001-1C2D-4E5F-8A9B-000000000007": the row number in eight hex
        // digits, then i * 7 padded to twelve decimal digits.
        snprintf(guid, sizeof guid, "%08X-1C2D-4E5F-8A9B-%012d", i, i * 7);
        snprintf(text, sizeof text, "Message number %d, with a little text to read back", i);
        // The payload is sixteen bytes, each the low byte of i; for i = 258 each byte is 0x02.
        std::memset(blob, i & 0xff, sizeof blob);
        sqlite3_bind_int64(stmt, 1, i);
        sqlite3_bind_int64(stmt, 2, 600000000000000000LL + i);
        sqlite3_bind_text(stmt, 3, guid, -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 4, text, -1, SQLITE_STATIC);
        sqlite3_bind_double(stmt, 5, i / 3.0);
        sqlite3_bind_int(stmt, 6, i % 5);
        // Odd rows get "iMessage" (8 characters) and even rows get "SMS" (3), so the text totals
        // depend on every row being read.
        sqlite3_bind_text(stmt, 7, i % 2 ? "iMessage" : "SMS", -1, SQLITE_STATIC);
        sqlite3_bind_blob(stmt, 8, blob, sizeof blob, SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 9, i % 300);
        sqlite3_bind_text(stmt, 10, "e:someone@example.org", -1, SQLITE_STATIC);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db.handle, "COMMIT", nullptr, nullptr, nullptr);
}

// Sums of what a reader read: numeric column values, the lengths of the text columns and the blob
// sizes. main compares them between readers.
struct Totals {
    qint64 numbers = 0;
    qint64 characters = 0;
    qint64 bytes = 0;
};

// Names held as QString, as a reader that keeps its column names does.
Totals readThroughLayer(Sqlite3DB &db)
{
    // The QString names are built once, before the loop, so each row costs only the lookups by
    // name.
    QString names[10];
    for (int i = 0; i < 10; ++i)
        names[i] = QString::fromLatin1(columnNames[i]);
    Totals totals;
    Sqlite3Cursor cursor = db.queryThrow("select * from t");
    while (cursor.moveNext()) {
        // The five numeric columns are summed in the same order and with the same getters as in
        // readDirectly, so both sums match.
        totals.numbers += cursor.getInt64(names[0]) + cursor.getInt64(names[1]) + cursor.getInt(names[5])
            + cursor.getInt64(names[8]) + cursor.getInt64(names[4]);
        totals.characters += cursor.getText(names[2]).size() + cursor.getText(names[3]).size()
            + cursor.getText(names[6]).size() + cursor.getText(names[9]).size();
        totals.bytes += cursor.getBlob(names[7]).size();
    }
    return totals;
}

// Names written as string literals at the call, as most readers do.
Totals readThroughLayerLiterals(Sqlite3DB &db)
{
    Totals totals;
    Sqlite3Cursor cursor = db.queryThrow("select * from t");
    while (cursor.moveNext()) {
        totals.numbers += cursor.getInt64("rowid_copy") + cursor.getInt64("date") + cursor.getInt("flags")
            + cursor.getInt64("handle_id") + cursor.getInt64("ratio");
        totals.characters += cursor.getText("guid").size() + cursor.getText("text").size()
            + cursor.getText("service").size() + cursor.getText("account").size();
        totals.bytes += cursor.getBlob("payload").size();
    }
    return totals;
}

// Calls sqlite3_column_text before sqlite3_column_bytes, so the byte count is that of the UTF-8
// text, and passes it to fromUtf8 as an explicit length.
QString text(sqlite3_stmt *stmt, int index)
{
    return QString::fromUtf8(
        reinterpret_cast<const char *>(sqlite3_column_text(stmt, index)), sqlite3_column_bytes(stmt, index));
}

// Reads the blob pointer first and then its length, and copies both into a QByteArray.
QByteArray blob(sqlite3_stmt *stmt, int index)
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt, index));
    return QByteArray(data, sqlite3_column_bytes(stmt, index));
}

Totals readDirectly(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "select * from t", -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    // Index lookups happen once, before any row is read, so the timed loop uses only plain
    // indexes. A name that matches no column leaves -1, and if a name matched twice the last match
    // would win.
    int at[10];
    for (int n = 0; n < 10; ++n) {
        at[n] = -1;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            if (std::strcmp(sqlite3_column_name(stmt, c), columnNames[n]) == 0)
                at[n] = c;
        }
    }
    Totals totals;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        totals.numbers += sqlite3_column_int64(stmt, at[0]) + sqlite3_column_int64(stmt, at[1])
            + sqlite3_column_int(stmt, at[5]) + sqlite3_column_int64(stmt, at[8])
            + sqlite3_column_int64(stmt, at[4]);
        totals.characters += text(stmt, at[2]).size() + text(stmt, at[3]).size() + text(stmt, at[6]).size()
            + text(stmt, at[9]).size();
        totals.bytes += blob(stmt, at[7]).size();
    }
    sqlite3_finalize(stmt);
    return totals;
}

// Writes the reader's result through `totals` and returns the elapsed time in seconds. Each round
// overwrites the totals, so only the last round's values reach the check in main.
template <typename Read> double timed(Read read, Totals &totals)
{
    QElapsedTimer timer;
    timer.start();
    totals = read();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.db"));
    bench::printLoadAverage();
    fill(path);

    Sqlite3DB db;
    // The table is filled in full before this connection opens, and every timed read goes through
    // it.
    db.openThrow(path, 1);
    Totals layer, literals, direct;
    const int runs = 5;
    readDirectly(db.handle); // warm the page cache
    bench::Pairs layerPairs, literalPairs;
    // Even rounds run direct, layer, then literals; odd rounds run literals, layer, then direct.
    // Each reader's place in the order therefore alternates between rounds.
    for (int round = 0; round < runs; ++round) {
        auto directly = [&] { return timed([&] { return readDirectly(db.handle); }, direct); };
        auto throughLayer = [&] { return timed([&] { return readThroughLayer(db); }, layer); };
        auto withLiterals = [&] { return timed([&] { return readThroughLayerLiterals(db); }, literals); };
        double directTime, layerTime, literalTime;
        if (round % 2 == 0) {
            directTime = directly();
            layerTime = throughLayer();
            literalTime = withLiterals();
        } else {
            literalTime = withLiterals();
            layerTime = throughLayer();
            directTime = directly();
        }
        // Each pair is one round's layer time set against that same round's direct time, so the
        // ratio compares runs made under the same machine load.
        layerPairs.add(layerTime, directTime);
        literalPairs.add(literalTime, directTime);
    }
    // Compares the totals of the last round only. A mismatch ends the program with status 1 and
    // prints no timings.
    if (layer.numbers != direct.numbers || layer.characters != direct.characters
        || layer.bytes != direct.bytes || literals.numbers != direct.numbers
        || literals.characters != direct.characters) {
        std::fprintf(stderr, "the readings differ\n");
        return 1;
    }
    std::printf("rows: %d, columns read by name per row: 10, %d runs\n", rowCount, runs);
    layerPairs.print("layer, names held as QString", "SQLite C interface", "s", "close to 1");
    literalPairs.print("layer, names as literals", "SQLite C interface", "s", "close to 1");
    return 0;
}
