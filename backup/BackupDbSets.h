#pragma once

#include "backup/BackupManifest.h"
#include "backup/BkCacheDb.h"
#include "foundation/DbCompanions.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// A database of a backup and the files SQLite keeps beside it, its companions (DbCompanions), are
// one set: a log laid over another copy of its database brings back the rows of that older state
// and passes an integrity check. The caches of backup files fetch and judge a database with its
// companions, whatever their times say.
//
// This holds the sets of one folder of a backup's file tree. A companion is a sibling named after a
// file with a companion's suffix, unless that file is a companion itself: "x-wal-shm" beside "x" and
// "x-wal" is a file of its own.
class BackupDbSets {
public:
    using Node = BackupManifest::_FileNode;
    using Item = MBDBParser::_MBDBItem;

    // A set as a backup lists it: the record of the database and those of its companions in the
    // order of DbCompanions::kAll, each null where the backup lists none. key: the database's file
    // identifier, which names the set in a cache's index.
    struct Listed {
        QString key;
        const Item *database = nullptr;
        const Item *companions[DbCompanions::kCount] = {};
    };

    // A device database by where the device keeps it.
    struct Path {
        QString domain;
        QString relativePath;
    };

    explicit BackupDbSets(const Node *folder);

    // The database of the set a file belongs to: the file itself unless it is a companion.
    const Node *databaseOf(const Node *file) const { return m_databaseOf.value(file, file); }
    bool isCompanion(const Node *file) const { return m_databaseOf.contains(file); }
    // The set of a database of this folder.
    Listed listedOf(const Node *database) const;
    // The set of a database by where the device keeps it, from the backup's records by their file
    // identifiers; the database's record is null when the backup does not list it.
    static Listed listedOf(const BackupManifest &manifest, const Path &database);

    // Brings the copies of a set in a cache folder in line with the backup. names: the name of the
    // database's copy, then those of the companions' copies in the order of DbCompanions::kAll;
    // cachedNames: the names of the files in the folder. SQLite looks for the companions beside
    // the database's copy, under its name with their suffix: where a cache keeps their copies
    // under other names, the files found there belong to the cached set too. Only the companions
    // that are ever placed beside a copy are fetched; the log's index counts in the set's records
    // all the same.
    //
    // The set is judged by the backup's records of its files (each present or not, a file whose
    // backed-up content is missing being absent; its size, time and digest) against the records
    // the index kept when the cache last fetched it, never by what SQLite's readers made of the
    // copies since: folding the log into the database, or leaving a log and its index beside it,
    // is no change. When they agree and the database's copy is there, nothing is copied. Otherwise
    // every file of the cached set goes, the database's copy first, and the files the backup holds
    // are fetched, the database last: a database's copy stands only beside its whole set. A
    // database the backup does not hold leaves no file of the set behind. Returns whether the
    // folder changed. Raises what the copy raises.
    static bool refreshThrow(const BackupManifest &manifest, BkCacheDb &index, const Listed &set,
        const QDir &folder, const QStringList &names, const QSet<QString> &cachedNames);

    // refreshThrow for a folder that keeps every copy under its file identifier (the copies of
    // chosen files and of the import), SQLite's places beside the database's copy being filled
    // when it is opened (prepareBackupDbCopy). Returns whether the backup holds the database.
    static bool refreshCopyThrow(
        const BackupManifest &manifest, BkCacheDb &index, const Path &database, const QDir &folder);

    // The backup's records of a set as the index keeps them; empty when the backup does not hold
    // the database.
    static QString recordsOf(const BackupManifest &manifest, const Listed &set);

    // The names of the files in a folder, read once instead of one look-up per file.
    static QSet<QString> fileNames(const QDir &folder);

private:
    QHash<const Node *, QList<const Node *>> m_companions;
    QHash<const Node *, const Node *> m_databaseOf; // companion to database
};
