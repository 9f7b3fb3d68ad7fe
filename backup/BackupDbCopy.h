#pragma once

#include "backup/MBDBParser.h"

#include <QDir>
#include <QString>

// The copy of a device database that was fetched out of a backup into a cache folder under its
// file identifier, with the files SQLite keeps beside it under theirs (BackupDbSets). A device
// keeps its databases in WAL mode, so recent rows may live only in the database's "-wal"; a backup
// taken in the middle of a transaction holds a hot "-journal" whose rollback takes the unfinished
// rows out. They are placed beside the database's copy by the rule of DbCompanions, where SQLite
// looks for them, and a placed journal is rolled back at once, so that a reader that opens the
// copy read-only sees the committed rows too.
// Returns the path of the database's copy, to be opened by the caller.
QString prepareBackupDbCopy(const QDir &folder, const MBDBParser::_MBDBItem &item);
// The same for a file known by its domain and relative path.
QString prepareBackupDbCopy(const QDir &folder, const QString &domain, const QString &relativePath);

// Once the database's copy in folder was written whole (its log checkpointed into it, its journal
// rolled back), the companions fetched beside it under their identifiers tell an older state: they
// go, so that no later placing lays them over the copy.
void removeFetchedCompanions(const QDir &folder, const QString &domain, const QString &relativePath);
