#pragma once

// Reads a database file with every reader of Sqlite3File: the header, the freelist, every page,
// cell and payload, and carves every page with the message and handle layouts. Shared by the
// damaged-file tests and the fuzz target, so that each fuzz finding becomes a table row there.

#include "foundation/Sqlite3DB.h"

#include <QList>
#include <QString>

namespace sqlitefile_exercise {

// What a full read found; every count is bounded by the file's size.
struct Summary {
    bool opened = false;
    QString error;
    qint64 pages = 0;
    qint64 trunkPages = 0;
    qint64 freeLeaves = 0;
    qint64 btreePages = 0;
    qint64 cells = 0;
    qint64 freeBlocks = 0;
    qint64 walkedPages = 0;
    qint64 payloadBytes = 0;
    qint64 values = 0;
    qint64 carvedRows = 0;
};

// Column layouts of the device's message table (its first 38 columns) and handle table, built
// from their declarations as the deleted-message scans build them.
QList<_SqliteCol> messageLayout();
QList<_SqliteCol> handleLayout();

Summary exercise(const QString &path);

} // namespace sqlitefile_exercise
