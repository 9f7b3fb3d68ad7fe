// libFuzzer target for the call databases of a backup: the input is read as the call store of
// the later generation, as the call history of the first, and as the voicemail database, each
// alone in a folder of copied backup files. Built with -DTR_BUILD_FUZZERS=ON; see README.

#include "FuzzDb.h"
#include "SqlMutator.h"
#include "backup/BackupManifest.h"
#include "calls/IOSCallHistoryDb.h"
#include "calls/IOSVoicemailDb.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QDir dir = fuzzsupport::setUpDbTarget("fuzz_calls");
    static BackupManifest *manifest = [] {
        auto *m = new BackupManifest(dir.absoluteFilePath(QStringLiteral("backup")));
        MBDBParser::_MBDBItem item;
        item.domain.setVal("HomeDomain");
        item.relativePath.setVal("Library/Voicemail/voicemail.db");
        m->voicemailDbNode
            = new BackupManifest::_FileNode(&m->rootNode, item, QStringLiteral("voicemail.db"));
        return m;
    }();
    for (const char *id : { IOSCallHistoryDb::kCallStoreId, IOSCallHistoryDb::kCallHistoryId }) {
        const QDir folder(dir.absoluteFilePath(QLatin1String(id).left(8)));
        if (!fuzzsupport::placeDb(folder.absoluteFilePath(QLatin1String(id)), data, size))
            return 0;
        try {
            IOSCallHistoryDb reader { folder };
            reader.callHistories();
            reader.total();
        } catch (const std::exception &) {
            // A database of the other generation or too damaged to read is refused with a message.
        }
    }
    const QDir voicemail(dir.absoluteFilePath(QStringLiteral("voicemail")));
    if (!fuzzsupport::placeDb(
            voicemail.absoluteFilePath(manifest->voicemailDbNode->item.backupFileName()), data, size))
        return 0;
    try {
        IOSVoicemailDb reader(manifest, voicemail);
        reader.voicemails();
        reader.total();
    } catch (const std::exception &) {
    }
    return 0;
}
