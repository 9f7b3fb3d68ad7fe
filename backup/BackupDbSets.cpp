/*
 * Groups the files of one backup folder into databases and their companions, and keeps a cache
 * folder's copies of such a set in step with the backup. The constructor claims companions by
 * name; listedOf turns a set, taken from the tree or from the manifest's records, into a Listed;
 * recordsOf renders its records as one text, which refreshThrow compares with the text the cache
 * index kept at the last fetch before deleting and refetching the set.
 */
#include "BackupDbSets.h"

#include "backup/BackupFileCopy.h"
#include "backup/MBDBParser.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

BackupDbSets::BackupDbSets(const Node *folder)
{
    // A null folder leaves both maps empty, so every file then counts as its own database.
    if (!folder)
        return;
    // A companion is always longer than its database, so going from the shortest names up gives
    // every file to one set.
    QHash<QString, const Node *> files;
    QList<const Node *> byLength;
    for (const Node *child : folder->children) {
        if (child->item.isFolder())
            continue;
        files.insert(child->name, child);
        byLength << child;
    }
    // Stable, so files of equal length keep their tree order. With "x", "x-wal" and "x-wal-shm",
    // "x" claims "x-wal"; "x-wal" is then skipped as a companion, so "x-wal-shm" is never claimed
    // and stands as a database.
    std::stable_sort(byLength.begin(), byLength.end(),
        [](const Node *a, const Node *b) { return a->name.size() < b->name.size(); });
    for (const Node *file : qAsConst(byLength)) {
        if (m_databaseOf.contains(file))
            continue;
        for (const char *suffix : DbCompanions::kSuffixes) {
            const Node *companion = files.value(file->name + QLatin1String(suffix));
            if (companion && !m_databaseOf.contains(companion)) {
                m_companions[file] << companion;
                m_databaseOf.insert(companion, file);
            }
        }
    }
}

BackupDbSets::Listed BackupDbSets::listedOf(const Node *database) const
{
    Listed set;
    set.key = database->item.backupFileName();
    set.database = &database->item;
    for (const Node *companion : m_companions.value(database)) {
        // The suffix is what follows the database's name; it fills the slot of the equal suffix in
        // kSuffixes, and the other slots stay null.
        const QString suffix = companion->name.mid(database->name.size());
        for (int i = 0; i < DbCompanions::kCount; ++i) {
            if (suffix == QLatin1String(DbCompanions::kSuffixes[i]))
                set.companions[i] = &companion->item;
        }
    }
    return set;
}

BackupDbSets::Listed BackupDbSets::listedOf(const BackupManifest &manifest, const Path &database)
{
    const auto recordOf = [&manifest](const QString &id) -> const Item * {
        const auto it = manifest.items.constFind(id);
        return it == manifest.items.cend() || it->isFolder() ? nullptr : &*it;
    };
    Listed set;
    set.key = MBDBParser::getFileHashName(database.domain, database.relativePath);
    set.database = recordOf(set.key);
    for (int i = 0; i < DbCompanions::kCount; ++i)
        set.companions[i] = recordOf(MBDBParser::getFileHashName(
            database.domain, database.relativePath + QLatin1String(DbCompanions::kSuffixes[i])));
    return set;
}

QString BackupDbSets::recordsOf(const BackupManifest &manifest, const Listed &set)
{
    // A record whose backed-up content is missing is no file of the set.
    const auto backedUp = [&manifest](const Item *item) {
        return item
            && QFileInfo::exists(MBDBParser::getBKFilePath(manifest.dir, item->backupFileName(), false));
    };
    if (!backedUp(set.database))
        return QString();
    const auto recordText = [](const Item *item) {
        return QStringLiteral("%1 %2 %3")
            .arg(item->size)
            .arg(item->lastModified)
            .arg(QString::fromLatin1(item->digest.value.toHex()));
    };
    // The text holds the database's record, then one field per companion in kAll order, "-" for
    // one not backed up, joined with ';'. Any change of size, time or digest, or a companion
    // appearing or going, makes it differ.
    QStringList records { recordText(set.database) };
    for (const Item *companion : set.companions)
        records << (backedUp(companion) ? recordText(companion) : QStringLiteral("-"));
    return records.join(QLatin1Char(';'));
}

bool BackupDbSets::refreshThrow(const BackupManifest &manifest, BkCacheDb &index, const Listed &set,
    const QDir &folder, const QStringList &names, const QSet<QString> &cachedNames)
{
    const QString records = recordsOf(manifest, set);
    // names must hold kCount + 1 entries: index 0 names the database's copy, index i + 1 the copy
    // of companion i.
    const QString &databaseName = names.at(0);
    // A copy deleted since is fetched again, whatever the index says.
    if (!records.isEmpty() && cachedNames.contains(databaseName) && index.fetchedSet(set.key) == records)
        return false;

    // The database's copy goes first and comes last: a run that ends in between leaves no copy
    // that the index could take for a whole set.
    const QString database = folder.absoluteFilePath(databaseName);
    bool changed = QFile::remove(database);
    for (int i = 0; i < DbCompanions::kCount; ++i) {
        // A file SQLite left at the copy's name with a suffix counts as a change; it is checked
        // here because removeAll below takes it away.
        changed = changed || QFileInfo::exists(database + QLatin1String(DbCompanions::kSuffixes[i]));
        // The removal comes first in the expression so that it runs even when changed is already
        // true.
        changed = QFile::remove(folder.absoluteFilePath(names.at(i + 1))) || changed;
    }
    DbCompanions::removeAll(database);
    // The index forgets the fetched set before anything is copied: when a copy below raises, the
    // next call finds no match and fetches again.
    index.removeFetchedSet(set.key);
    if (records.isEmpty()) {
        index.remove(set.key);
        return changed;
    }
    for (int i = 0; i < DbCompanions::kCount; ++i) {
        const Item *companion = set.companions[i];
        // A companion that is not placed, not listed, or whose backed-up content is missing is
        // left out of the folder.
        if (!companion || !DbCompanions::kAll[i].placed
            || !QFileInfo::exists(
                MBDBParser::getBKFilePath(manifest.dir, companion->backupFileName(), false)))
            continue;
        BackupFileCopy::copyIntoPlaceThrow(manifest, *companion, folder.absoluteFilePath(names.at(i + 1)));
        index.setFileDate(companion->backupFileName(), companion->lastModified);
    }
    BackupFileCopy::copyIntoPlaceThrow(manifest, *set.database, folder.absoluteFilePath(databaseName));
    index.setFileDate(set.key, set.database->lastModified);
    index.setFetchedSet(set.key, records);
    return true;
}

bool BackupDbSets::refreshCopyThrow(
    const BackupManifest &manifest, BkCacheDb &index, const Path &database, const QDir &folder)
{
    const Listed set = listedOf(manifest, database);
    // Each copy goes under the file identifier the device's path of the file has.
    QStringList names { set.key };
    for (const char *suffix : DbCompanions::kSuffixes)
        names << MBDBParser::getFileHashName(database.domain, database.relativePath + QLatin1String(suffix));
    refreshThrow(manifest, index, set, folder, names, fileNames(folder));
    // The set counts as held only when the backup lists the database and its copy exists after the
    // refresh.
    return set.database && QFileInfo::exists(folder.absoluteFilePath(set.key));
}

QSet<QString> BackupDbSets::fileNames(const QDir &folder)
{
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    return QSet<QString>(names.cbegin(), names.cend());
}
