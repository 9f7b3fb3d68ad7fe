#pragma once

// The SQL-level mutator of the database fuzz targets, beside libFuzzer's byte-level one: the input
// is a database file; a mutation opens it in memory with SQLite, changes it as a damaged or hostile
// device database would be (NULLs, values of the wrong type, 64-bit extremes, huge texts, dropped
// tables and columns, duplicated keys, deleted rows) and hands back the file's new bytes. The
// choice follows libFuzzer's seed, and the result is the stored input, so a finding reproduces
// from its file alone.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sqlite3.h>

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace sqlmutator {

inline QStringList column(sqlite3 *db, const char *sql)
{
    QStringList out;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return out;
}

inline QString quoted(const QString &name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\""))
        + QLatin1Char('"');
}

// One mutation of the database in bytes, chosen by seed; false when the bytes are no database
// SQLite can change.
inline bool mutate(QByteArray &bytes, uint32_t seed)
{
    if (bytes.size() < 100 || !bytes.startsWith("SQLite format 3"))
        return false;
    // An in-memory database has no log: a file in WAL mode is read as a rollback one.
    if (bytes.at(18) == 2)
        bytes[18] = 1;
    if (bytes.at(19) == 2)
        bytes[19] = 1;
    sqlite3 *db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    const sqlite3_int64 size = bytes.size();
    auto *buffer = static_cast<unsigned char *>(sqlite3_malloc64(size));
    if (!buffer) {
        sqlite3_close(db);
        return false;
    }
    std::memcpy(buffer, bytes.constData(), size_t(size));
    if (sqlite3_deserialize(
            db, "main", buffer, size, size, SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE)
        != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    uint32_t state = seed * 2654435761u + 1;
    const auto pick = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return n ? (state >> 8) % n : 0;
    };
    const QStringList tables
        = column(db, "select name from sqlite_master where type='table' and name not like 'sqlite_%'");
    if (tables.isEmpty()) {
        sqlite3_close(db);
        return false;
    }
    const QString table = tables.at(int(pick(uint32_t(tables.size()))));
    const QString t = quoted(table);
    const QStringList columns = column(db,
        QStringLiteral("select name from pragma_table_info('%1')")
            .arg(QString(table).replace(QLatin1Char('\''), QStringLiteral("''")))
            .toUtf8()
            .constData());
    const QString c = columns.isEmpty() ? QStringLiteral("rowid")
                                        : quoted(columns.at(int(pick(uint32_t(columns.size())))));
    // Every row, or one row in a few.
    const QString where
        = pick(2) ? QString() : QStringLiteral(" where rowid % %1 = %2").arg(pick(4) + 2).arg(pick(2));
    static const char *const values[] = { "NULL", "9223372036854775807", "-9223372036854775808", "0", "-1",
        "2147483648", "-2147483649", "1e308", "-1e308", "'x'", "''", "x''", "x'00ff80'", "'\xf0\x9f\x98\x80'",
        "'a\x01' || char(0) || 'b'", "0.5", "'9223372036854775808'", "'-1'" };
    QString sql;
    switch (pick(10)) {
    case 0:
    case 1:
    case 2:
        sql = QStringLiteral("update %1 set %2 = %3%4")
                  .arg(t, c, QLatin1String(values[pick(sizeof values / sizeof *values)]), where);
        break;
    case 3:
        sql = QStringLiteral("update %1 set %2 = printf('%.*c', %3, '%4')%5")
                  .arg(t, c)
                  .arg(QList<int> { 255, 4096, 70000, 300000 }.at(int(pick(4))))
                  .arg(QLatin1Char(char('A' + pick(26))))
                  .arg(where);
        break;
    case 4:
        sql = QStringLiteral("update %1 set %2 = zeroblob(%3)%4")
                  .arg(t, c)
                  .arg(pick(2) ? 100000 : 9)
                  .arg(where);
        break;
    case 5:
        sql = QStringLiteral("drop table %1").arg(t);
        break;
    case 6:
        sql = QStringLiteral("alter table %1 drop column %2").arg(t, c);
        break;
    case 7:
        // Duplicated keys: every row takes the value of the first, and rows are repeated where
        // the table allows it.
        sql = QStringLiteral("update or ignore %1 set %2 = (select %2 from %1 limit 1)%3; "
                             "insert or ignore into %1 select * from %1")
                  .arg(t, c, where);
        break;
    case 8:
        sql = QStringLiteral("delete from %1%2")
                  .arg(t, where.isEmpty() ? QStringLiteral(" where rowid % 2 = 0") : where);
        break;
    default:
        sql = QStringLiteral("update %1 set %2 = -%2%3; update %1 set %2 = %2 || %2%3").arg(t, c, where);
        break;
    }
    // Indexes and triggers of the real layouts would refuse some changes; they go first.
    if (pick(3) == 0) {
        for (const QString &name : column(
                 db, "select name from sqlite_master where type in ('index','trigger') and sql is not null"))
            sqlite3_exec(db,
                QStringLiteral("drop index if exists %1; drop trigger if exists %1")
                    .arg(quoted(name))
                    .toUtf8()
                    .constData(),
                nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_int64 outSize = 0;
    unsigned char *out = sqlite3_serialize(db, "main", &outSize, 0);
    bool ok = out && outSize > 0 && outSize < (sqlite3_int64(1) << 30);
    if (ok)
        bytes = QByteArray(reinterpret_cast<const char *>(out), int(outSize));
    sqlite3_free(out);
    sqlite3_close(db);
    return ok;
}

// libFuzzer's custom mutator: a third of the mutations at SQL level, the rest byte-level.
inline size_t customMutator(uint8_t *data, size_t size, size_t maxSize, unsigned int seed)
{
    if (seed % 3 == 0) {
        QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
        if (mutate(bytes, seed / 3) && size_t(bytes.size()) <= maxSize) {
            std::memcpy(data, bytes.constData(), size_t(bytes.size()));
            return size_t(bytes.size());
        }
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

} // namespace sqlmutator

// Each database target includes this header once, which gives it the mutator.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned int seed)
{
    return sqlmutator::customMutator(data, size, maxSize, seed);
}
