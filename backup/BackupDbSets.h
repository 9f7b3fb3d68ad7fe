#pragma once

#include "backup/BackupManifest.h"
#include "backup/BkCacheDb.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// A database of a backup and the files SQLite keeps beside it, its companions ("-wal", "-shm",
// "-journal"), are one set: a log laid over another copy of its database brings back the rows of
// that older state and passes an integrity check. The caches of backup files fetch and judge a
// database with its companions, whatever their times say.
//
// This holds the sets of one folder of a backup's file tree. A companion is a sibling named after a
// file with a companion's suffix, unless that file is a companion itself: "x-wal-shm" beside "x" and
// "x-wal" is a file of its own.
class BackupDbSets {
public:
    using Node = BackupManifest::_FileNode;

    static constexpr int kCompanionCount = 3;
    static const char *const kCompanionSuffixes[kCompanionCount];

    explicit BackupDbSets(const Node *folder);

    // The database of the set a file belongs to: the file itself unless it is a companion.
    const Node *databaseOf(const Node *file) const { return m_databaseOf.value(file, file); }
    bool isCompanion(const Node *file) const { return m_databaseOf.contains(file); }
    // The companions the folder lists beside a database.
    QList<const Node *> companionsOf(const Node *database) const { return m_companions.value(database); }

    // Brings the copies of a database and its companions in a cache folder up to date, with the
    // record times in the cache's index. names: the name of the database's copy, then those of the
    // companions' copies in the order of kCompanionSuffixes; cachedNames: the names of the files in
    // the folder. SQLite looks for the companions beside the database's copy, under its name with
    // their suffix: where a cache keeps their copies under other names, the files found there are
    // part of the cached set too.
    //
    // The copies are kept only when every file of the set is as the backup lists it and the cache
    // holds no companion the backup lacks (a companion whose backed-up file is missing is no part
    // of the set). Otherwise every companion's file goes and the set is copied anew. A database
    // without a backed-up file is passed over, its cached set left whole. Raises what the copy
    // raises.
    static void refreshThrow(const BackupManifest &manifest, BkCacheDb &index, const Node *database,
        const QList<const Node *> &companions, const QDir &folder, const QStringList &names,
        const QSet<QString> &cachedNames);

    // The names of the files in a folder, read once instead of one look-up per file.
    static QSet<QString> fileNames(const QDir &folder);

private:
    QHash<const Node *, QList<const Node *>> m_companions;
    QHash<const Node *, const Node *> m_databaseOf; // companion to database
};
