// libFuzzer target for the organizer databases of a backup: the input is read as the calendar,
// the notes and the bookmarks database, each from a folder of copied backup files.
// Built with -DTR_BUILD_FUZZERS=ON; see README.

#include "FuzzDb.h"
#include "SqlMutator.h"
#include "backup/BackupManifest.h"
#include "organizer/Bookmark.h"
#include "organizer/IOSBookmarkDb.h"
#include "organizer/IOSCalendarDb.h"
#include "organizer/IOSNotesDb.h"

#include <exception>

namespace {

BackupManifest::_FileNode *nodeOf(BackupManifest *manifest, const char *path)
{
    MBDBParser::_MBDBItem item;
    item.domain.setVal("HomeDomain");
    item.relativePath.setVal(path);
    return new BackupManifest::_FileNode(
        &manifest->rootNode, item, QString::fromLatin1(path).section('/', -1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QDir dir = fuzzsupport::setUpDbTarget("fuzz_organizer");
    static BackupManifest *manifest = [] {
        auto *m = new BackupManifest(dir.absoluteFilePath(QStringLiteral("backup")));
        m->calendarNode = nodeOf(m, "Library/Calendar/Calendar.sqlitedb");
        m->notesNode = nodeOf(m, "Library/Notes/notes.sqlite");
        m->bookmarksNode = nodeOf(m, "Library/Safari/Bookmarks.db");
        return m;
    }();
    const auto place = [&](const BackupManifest::_FileNode *node) {
        return fuzzsupport::placeDb(dir.absoluteFilePath(node->item.backupFileName()), data, size);
    };
    if (!place(manifest->calendarNode) || !place(manifest->notesNode) || !place(manifest->bookmarksNode))
        return 0;
    try {
        IOSCalendarDb reader(manifest, dir);
        reader.calendars();
        reader.total();
    } catch (const std::exception &) {
        // A database of another kind or too damaged to read is refused with a message.
    }
    try {
        IOSNotesDb reader(manifest, dir);
        reader.notes();
        reader.total();
    } catch (const std::exception &) {
    }
    try {
        IOSBookmarkDb reader(manifest, dir);
        qDeleteAll(reader.bookmarks());
        reader.total();
    } catch (const std::exception &) {
    }
    return 0;
}
