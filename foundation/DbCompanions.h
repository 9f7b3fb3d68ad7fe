#pragma once

#include <QString>
#include <QStringList>

// The files SQLite keeps beside a database under its name and a suffix, its companions: the log
// "-wal", whose committed rows are in the database file only once they are checkpointed; the log's
// index "-shm", which SQLite builds anew from the log whenever the first connection opens it; and
// the rollback journal "-journal", which while hot holds the pages an unfinished transaction
// changed, put back when SQLite opens the pair. A database and its companions are one set: a
// companion of another state laid beside the file brings back that state's rows (a log) or pages
// (a journal), and a copy without its log lacks the newest rows.
//
// Every road that copies a database, replaces or deletes one, or writes one back where the device
// reads it treats the companions by the rules here:
// - placing a copy: the log and the journal the source has go beside the copy, never the index;
//   whatever an earlier copy left there goes first, and a placed journal is rolled back at once,
//   so that readers that only read see the committed rows;
// - clearing: a database that is deleted, replaced, or written whole (its log checkpointed into
//   it, its journal rolled back) takes every companion with it;
// - writing back: a database written whole into a backup takes an empty file over each companion,
//   whether or not the backup holds one: the device keeps its own, and an empty log adds nothing,
//   an empty journal is not hot, an empty index is built anew.
class DbCompanions {
public:
    struct Companion {
        const char *suffix;
        // Placed beside a copy when the source has it: the rows it tells are in no other file.
        bool placed;
    };

    static constexpr int kCount = 3;
    // In this order everywhere a set lists its files.
    static const Companion kAll[kCount];
    static const char *const kSuffixes[kCount];

    // The suffixes of the companions placed beside a copy: "-wal", "-journal".
    static QStringList placedSuffixes();
    // The suffixes of the companions a database written whole into a backup takes an empty file
    // over: all of them.
    static QStringList writtenBackSuffixes();

    // Clearing: removes every companion beside database. False when one is still there.
    static bool removeAll(const QString &database);
    // Removes database and every companion beside it. False when one of them is still there.
    static bool removeWithDatabase(const QString &database);

    // Lets SQLite roll back a hot journal beside database, as the first connection that can write
    // does, so that a connection that only reads sees the committed rows. Errors are left to the
    // reader that opens the database next.
    static void rollBackHotJournal(const QString &database);
};
