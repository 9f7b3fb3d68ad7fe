#pragma once

#include "backup/BackupManifest.h"
#include "backup/MBDBParser.h"

#include <QDir>
#include <QString>

// The copy of a device database that was copied out of a backup into a cache folder under its
// file identifier. A device keeps its databases in WAL mode, so recent rows may live only in the
// database's "-wal" file, which the backup holds as a file of its own: when the folder holds its
// copy too, it is placed beside the database's copy as "<copy>-wal", where SQLite looks for it.
// Returns the path of the database's copy, to be opened by the caller.
QString prepareBackupDbCopy(const QDir &folder, const MBDBParser::_MBDBItem &item);
// The same for a file known by its domain and relative path.
QString prepareBackupDbCopy(const QDir &folder, const QString &domain, const QString &relativePath);

// The backup's "-wal" record of a database node (its sibling named after it), null when the
// backup lists none.
const BackupManifest::_FileNode *backupWalNodeOf(const BackupManifest::_FileNode *node);

// Copies a database node of the backup to `target`, complete or not at all, and with it the
// database's "-wal" as "<target>-wal" when the backup holds one, so that opening the copy sees
// the rows the device had not yet folded into the file. A "-wal" or "-shm" an earlier copy left
// beside the target goes first: laid over this copy it would bring back other pages. No "-shm"
// is copied: it only indexes the log, and SQLite builds it afresh. Raises what the copy raises.
void copyBackupDbThrow(
    const BackupManifest &manifest, const BackupManifest::_FileNode *node, const QString &target);
