#pragma once

#include <QString>

// Copies a database that a virtual device folder holds, with its "-wal" and "-shm", to `copyPath`
// (a file of the application's own cache), so that nothing opened read-write touches the user's
// folder. Companions the folder lacks are removed beside the copy. False when the database is not
// there; raises std::runtime_error when the copy cannot be written.
bool copyLocalDbWithCompanions(const QString &sourcePath, const QString &copyPath);
