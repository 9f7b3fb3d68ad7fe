#pragma once

#include <QString>
#include <memory>
#include <vector>

class StagedFile;

// Bytes read or written at a time when a file is copied, on the computer or to and from a device:
// large enough for a fast connection, small enough for a cancel to be felt at once.
constexpr int kCopyChunk = 524288;

// Copies a database that a virtual device folder holds, or one a scan for deleted messages reads,
// with the companions beside it that are placed beside a copy (DbCompanions), to `copyPath` (a file
// of the application's own cache), so that nothing opened read-write touches the user's folder.
// Companions the source lacks are removed beside the copy. False when the database is not there;
// raises std::runtime_error when the copy cannot be written.
bool copyLocalDbWithCompanions(const QString &sourcePath, const QString &copyPath);

// Puts a database and its companions, each written whole into its staged file (the database
// first), in place, and rolls a placed journal back (DbCompanions). Companions of an earlier copy
// go first, so that at no moment does an earlier log or journal sit beside the new database. When
// one cannot be put in place nothing of the set is left and std::runtime_error is raised.
void putDbSetInPlace(std::vector<std::unique_ptr<StagedFile>> &set);
