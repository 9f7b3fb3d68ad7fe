#pragma once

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
