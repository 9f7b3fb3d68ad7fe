/*
 * Stores notes in the SQLite archive and reads them back as _Notes values, with noteFromCursor
 * turning each row into a note. Every lookup of one note goes through findRow: the key index
 * narrows the rows to those with the note's key, and sameNote then picks the row whose title and
 * content are equal, since different notes can share a key. Saving and deleting act only on the
 * row findRow picks. Opening an existing file runs prepareThrow, which swaps a unique key index
 * for a plain one so that such notes can sit side by side.
 */
#include "LocalNotesDb.h"

#include "foundation/DateConvert.h"

_Notes noteFromCursor(Sqlite3Cursor &cursor)
{
    _Notes note(cursor.getText("dev_id"), cursor.getText("src_id"));
    note.title = cursor.getText("title");
    // A note saved without a date (NULL) reads back without one; a stored 0 is 1970-01-01 UTC, as
    // archives made elsewhere expect.
    note.created = g_dateFromUnixColumn(cursor, "create_date");
    note.modified = g_dateFromUnixColumn(cursor, "modified_date");
    note.summary = cursor.getText("summary");
    note.content = cursor.getText("content");
    return note;
}

LocalNotesDb::LocalNotesDb(const QString &path)
    : AbsLocalDb(path)
{
}

LocalNotesDb::~LocalNotesDb() = default;

void LocalNotesDb::open()
{
    openAndPrepareThrow([this] { create(); }, [this] { prepareThrow(); });
}

void LocalNotesDb::prepareThrow()
{
    // Archives made elsewhere keep the key index unique, which refuses a second note whose title
    // and content run together into the same text; they get the plain index ours have. One that
    // cannot take the change now is read as it is.
    changeOrKeepThrow(
        [this] {
            Sqlite3Cursor index = db.queryThrow(
                "select sql from sqlite_master where type='index' and name='note_hash_index'");
            // Returns true only when the index exists and its stored SQL contains UNIQUE, in any
            // letter case.
            return index.moveNext()
                && index.getText(0).contains(QLatin1String("UNIQUE"), Qt::CaseInsensitive);
        },
        [this] {
            db.executeThrow("DROP INDEX note_hash_index");
            db.executeThrow("CREATE INDEX note_hash_index ON notes (hash)");
        });
}

void LocalNotesDb::create()
{
    createFromScriptThrow(QStringLiteral(":res/local_notes_db.sql"));
}

QList<_Notes> LocalNotesDb::notes()
{
    ensureOpen();
    QList<_Notes> notes;
    Sqlite3Cursor cursor = db.queryThrow("select * from notes order by modified_date desc");
    while (cursor.moveNext())
        notes.append(noteFromCursor(cursor));
    return notes;
}

bool LocalNotesDb::findNoteByHash(const QByteArray &hash, _Notes &note)
{
    ensureOpen();
    Sqlite3Sql sql("select * from notes where hash=? limit 1");
    // The key is hex digits, so Latin-1 gives the same text the hash column holds.
    sql.addTextParam(QString::fromLatin1(hash));
    Sqlite3Cursor cursor = db.queryThrow(sql);
    if (!cursor.moveNext())
        return false;
    note = noteFromCursor(cursor);
    return true;
}

qint64 LocalNotesDb::findRow(const _Notes &wanted, _Notes *stored)
{
    // Scanning by _id means that, of several equal notes, the oldest row is found; title "ab" with
    // content "c" and title "a" with content "bc" share a key, but only the exact match is
    // returned.
    Sqlite3Sql sql("select * from notes where hash=? order by _id");
    sql.addTextParam(QString::fromLatin1(wanted.toHash()));
    Sqlite3Cursor cursor = db.queryThrow(sql);
    while (cursor.moveNext()) {
        const _Notes candidate = noteFromCursor(cursor);
        if (candidate.sameNote(wanted)) {
            if (stored)
                *stored = candidate;
            return cursor.getInt64("_id");
        }
    }
    return 0;
}

bool LocalNotesDb::findNote(const _Notes &wanted, _Notes &note)
{
    ensureOpen();
    return findRow(wanted, &note) != 0;
}

void LocalNotesDb::saveNote(const _Notes &note)
{
    ensureOpen();
    const qint64 row = findRow(note, nullptr);
    Sqlite3Sql sql(row != 0
            ? "update notes set create_date=?,modified_date=?,title=?,summary=?,content=?,dev_id=?,src_id=? "
              "where _id=?"
            : "insert into notes(create_date,modified_date,title,summary,content,dev_id,src_id,hash) "
              "values(?,?,?,?,?,?,?,?)");
    g_bindUnixSeconds(sql, note.created);
    g_bindUnixSeconds(sql, note.modified);
    sql.addTextParam(note.title);
    sql.addTextParam(note.summary);
    sql.addTextParam(note.content);
    sql.addTextParam(note.devId);
    sql.addTextParam(note.srcId);
    // An update leaves the key column alone: the row found has this note's title and content, so
    // its key is already the same.
    if (row != 0)
        sql.addInt64Param(row);
    else
        sql.addTextParam(QString::fromLatin1(note.toHash()));
    db.executeThrow(sql);
}

void LocalNotesDb::deleteNote(const _Notes &note)
{
    // Only this note: another one can share its key.
    const qint64 row = findRow(note, nullptr);
    if (row != 0)
        db.executeThrow(QStringLiteral("delete from notes where _id=%1").arg(row));
}

qint64 LocalNotesDb::total()
{
    return countOrUncounted("select count(*) from notes");
}
