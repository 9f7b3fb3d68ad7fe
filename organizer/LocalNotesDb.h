#pragma once

#include "organizer/Notes.h"
#include "shell/AbsLocalDb.h"

class Sqlite3Cursor;

// The archive "notes.db" of a local database, also a device's notes cache. Operations open (and
// create) the file on first use; batches run between beginEdit and endEdit.
class LocalNotesDb : public AbsLocalDb, public INotesDb {
public:
    explicit LocalNotesDb(const QString &path);
    ~LocalNotesDb() override;

    void open() override;
    void create();

    // Every note, the most recently modified first.
    QList<_Notes> notes() override;
    // The first stored note with that key; `note` is untouched when there is none.
    bool findNoteByHash(const QByteArray &hash, _Notes &note);
    // The stored note that is the same note as `wanted` (same key, title and content).
    bool findNote(const _Notes &wanted, _Notes &note);
    // Overwrites the same stored note's other columns, or adds the note.
    void saveNote(const _Notes &note);
    // Removes the same stored note; the caller has opened the archive.
    void deleteNote(const _Notes &note);
    // The number of notes; as AbsLocalDb::countOrUncounted when the archive cannot be read.
    qint64 total();

private:
    // Readies the file with what later versions changed, where it can take the change.
    void prepareThrow();
    // The row of the same note as `wanted`, 0 when none.
    qint64 findRow(const _Notes &wanted, _Notes *stored);
};

_Notes noteFromCursor(Sqlite3Cursor &cursor);
