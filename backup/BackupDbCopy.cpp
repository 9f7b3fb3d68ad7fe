/*
 * Lays each companion of a backup database, fetched into the cache folder under its own file
 * identifier, beside the database's copy under the copy's name plus its suffix, then rolls back a
 * placed hot journal; removeFetchedCompanions deletes those fetched files.
 */
#include "BackupDbCopy.h"

#include "foundation/DbCompanions.h"

#include <QFile>

namespace {

// The identifier is made from the path with the suffix, so each companion is fetched under a name
// of its own.
QString fetchedPath(
    const QDir &folder, const QString &domain, const QString &relativePath, const QString &suffix)
{
    return folder.absoluteFilePath(MBDBParser::getFileHashName(domain, relativePath + suffix));
}

} // namespace

QString prepareBackupDbCopy(const QDir &folder, const MBDBParser::_MBDBItem &item)
{
    return prepareBackupDbCopy(folder, item.domain.toString(), item.relativePath.toString());
}

QString prepareBackupDbCopy(const QDir &folder, const QString &domain, const QString &relativePath)
{
    const QString copy = folder.absoluteFilePath(MBDBParser::getFileHashName(domain, relativePath));
    bool placed = false;
    for (const QString &suffix : DbCompanions::placedSuffixes()) {
        const QString fetched = fetchedPath(folder, domain, relativePath, suffix);
        if (!QFile::exists(fetched))
            continue;
        // Leftovers go only when some companion was fetched; with none, the files beside the copy
        // stay as they are.
        if (!placed) {
            // What an earlier opening left there belongs to an older copy; the backup's own go in.
            DbCompanions::removeAll(copy);
            placed = true;
        }
        QFile::copy(fetched, copy + suffix);
    }
    if (placed)
        DbCompanions::rollBackHotJournal(copy);
    return copy;
}

void removeFetchedCompanions(const QDir &folder, const QString &domain, const QString &relativePath)
{
    for (const char *suffix : DbCompanions::kSuffixes)
        QFile::remove(fetchedPath(folder, domain, relativePath, QLatin1String(suffix)));
}
