// libFuzzer target for "Manifest.mbdb": the input is the file. Its records are read as a backup
// folder's are, each one's identifier and log name made, and the records written into a second
// folder and read back. Built with -DTR_BUILD_FUZZERS=ON; see README.

#include "FuzzSupport.h"
#include "backup/MBDBParser.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QDir folder = [] {
        fuzzsupport::quiet();
        const QDir dir = fuzzsupport::scratch("fuzz_mbdb");
        dir.mkpath(QStringLiteral("in"));
        dir.mkpath(QStringLiteral("out"));
        return dir;
    }();
    const QDir in(folder.filePath(QStringLiteral("in")));
    const QDir out(folder.filePath(QStringLiteral("out")));
    if (!fuzzsupport::writeFile(in.filePath(QStringLiteral("Manifest.mbdb")), data, size))
        return 0;
    try {
        const MBDBParser::MBDBItemMap map = MBDBParser::parse(in);
        for (const MBDBParser::_MBDBItem &item : map.items) {
            item.backupFileName();
            MBDBParser::printableName(item.relativePath.value);
            item.relativePath.toString();
        }
        QFile::remove(out.filePath(QStringLiteral("Manifest.mbdb")));
        MBDBParser::save2File(map.items.values(), out);
        MBDBParser::parse(out);
    } catch (const std::exception &) {
        // A damaged manifest is refused with a message: what must never happen is a crash.
    }
    return 0;
}
