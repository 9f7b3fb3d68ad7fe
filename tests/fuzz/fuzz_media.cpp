// libFuzzer target for the device's media databases, each copied to a local file first: the
// input is read as the voice memos, as the media library (its items and its playlists) and as
// the photo library (photos and videos). Built with -DTR_BUILD_FUZZERS=ON; see README.

#include "FuzzDb.h"
#include "SqlMutator.h"
#include "media/IOSLoadPhotosThread.h"
#include "media/IOSPlaylistDb.h"
#include "media/IOSRecordingDb.h"
#include "media/ItemModelMusic.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QDir dir = fuzzsupport::setUpDbTarget("fuzz_media");
    const auto attempt = [](const auto &step) {
        try {
            step();
        } catch (const std::exception &) {
            // A database of another kind or too damaged to read is refused with a message.
        } catch (int) {
            // The readers' cancel, never asked for here.
        }
    };
    const QString recordings = dir.absoluteFilePath(QStringLiteral("Recordings.db"));
    const QString library = dir.absoluteFilePath(QStringLiteral("MediaLibrary.sqlitedb"));
    const QString photos = dir.absoluteFilePath(QStringLiteral("Photos.sqlite"));
    if (!fuzzsupport::placeDb(recordings, data, size) || !fuzzsupport::placeDb(library, data, size)
        || !fuzzsupport::placeDb(photos, data, size))
        return 0;
    attempt([&] {
        IOSRecordingDb reader(recordings);
        reader.recordings();
        reader.total();
    });
    attempt([&] { readMediaLibraryFile(library); });
    attempt([&] { IOSPlaylistDb(library).playlists(); });
    attempt([&] { IOSLoadPhotosThread::readLibrary(photos, ITEMNODE_PHOTOS, nullptr); });
    attempt([&] { IOSLoadPhotosThread::readLibrary(photos, ITEMNODE_VIDEOS, nullptr); });
    return 0;
}
