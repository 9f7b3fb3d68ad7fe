// libFuzzer target for one record of "Manifest.db": the input is a record framed as one byte of
// domain length, the domain, one byte of path length, the path, then the record's keyed archive.
// It is stored as the only row of a "Manifest.db", read as a backup folder's records are, and
// the record's archive is written back. Built with -DTR_BUILD_FUZZERS=ON; see README.

#include "FuzzSupport.h"
#include "backup/MBDBParser.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sqlite3.h>

namespace {

bool writeManifest(
    const QString &path, const QByteArray &domain, const QByteArray &relativePath, const QByteArray &archive)
{
    QFile::remove(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = sqlite3_exec(db,
                  "PRAGMA journal_mode=OFF; CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, "
                  "relativePath TEXT, flags INTEGER, file BLOB)",
                  nullptr, nullptr, nullptr)
        == SQLITE_OK;
    sqlite3_stmt *insert = nullptr;
    ok = ok
        && sqlite3_prepare_v2(db, "INSERT INTO Files VALUES ('0', ?, ?, 1, ?)", -1, &insert, nullptr)
            == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(insert, 1, domain.constData(), domain.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, relativePath.constData(), relativePath.size(), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 3, archive.constData(), archive.size(), SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QDir folder = [] {
        fuzzsupport::quiet();
        return fuzzsupport::scratch("fuzz_manifestdb");
    }();
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    int pos = 0;
    const auto field = [&] {
        const int length = pos < input.size() ? quint8(input.at(pos)) : 0;
        const QByteArray bytes = input.mid(pos + 1, length);
        pos = qMin(input.size(), pos + 1 + length);
        return bytes;
    };
    const QByteArray domain = field();
    const QByteArray relativePath = field();
    if (!writeManifest(folder.filePath(QStringLiteral("Manifest.db")), domain, relativePath, input.mid(pos)))
        return 0;
    try {
        const MBDBParser::MBDBItemMap map = MBDBParser::parse(folder);
        for (const MBDBParser::_MBDBItem &item : map.items) {
            item.backupFileName();
            MBDBParser::printableName(item.domain.value);
            MBDBParser::mbFilePlist(item);
        }
    } catch (const std::exception &) {
        // A damaged manifest is refused with a message: what must never happen is a crash.
    }
    return 0;
}
