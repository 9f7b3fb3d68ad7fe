/*
 * Reads the notes of a device backup from a database copy that is prepared out of the backup into
 * the given folder. The database is opened on first use by openCheck, which both notes() and
 * total() call before querying. Each note joins its row to its body row. Its summary is the stored
 * summary as plain text, or else the start of the content.
 */
#include "IOSNotesDb.h"

#include "backup/BackupDbCopy.h"
#include "backup/BackupManifest.h"
#include "foundation/DateConvert.h"

#include <QTextDocument>
#include <stdexcept>

namespace {

// The text as a plain-text document reads it back: markup stays as written, line and paragraph
// separators become line feeds and non-breaking spaces blanks.
QString plainText(const QString &text)
{
    QTextDocument document;
    document.setPlainText(text);
    return document.toPlainText();
}

} // namespace

IOSNotesDb::IOSNotesDb(const BackupManifest *manifest, const QDir &folder)
    : m_manifest(manifest)
    , m_folder(folder)
{
}

IOSNotesDb::~IOSNotesDb() = default;

void IOSNotesDb::openCheck()
{
    // Opened once; later calls reuse the open handle.
    if (m_db.handle)
        return;
    // A manifest without a notes entry raises before any file is prepared.
    if (!m_manifest->notesNode)
        throw std::runtime_error("Cannot find notes.sqlite.");
    m_db.openThrow(prepareBackupDbCopy(m_folder, m_manifest->notesNode->item), 2);
}

QList<_Notes> IOSNotesDb::notes()
{
    openCheck();
    QList<_Notes> notes;
    // An inner join, so a note whose body row is missing yields no note here.
    Sqlite3Cursor cursor = m_db.queryThrow(
        "select ZNOTE.ZINTEGERID,ZCREATIONDATE,ZMODIFICATIONDATE,ZTITLE,ZSUMMARY,ZCONTENT from "
        "ZNOTE,ZNOTEBODY where ZNOTEBODY.Z_PK=ZNOTE.ZBODY");
    while (cursor.moveNext()) {
        _Notes note(m_manifest->info.uniqueDeviceID, QString::number(cursor.getInt64(0)));
        note.created = g_dateFrom2001Column(cursor, 1);
        note.modified = g_dateFrom2001Column(cursor, 2);
        note.title = cursor.getText(3);
        note.content = cursor.getText(5);
        // An empty stored summary falls back to the content's plain text, cut at 100 characters
        // with "..." added: 250 characters give the first 100 plus "...", and exactly 100 stay
        // whole.
        note.summary = plainText(cursor.getText(4));
        if (note.summary.isEmpty()) {
            const QString text = plainText(note.content);
            note.summary = text.size() > 100 ? text.left(100) + QStringLiteral("...") : text;
        }
        notes.append(note);
    }
    return notes;
}

qint64 IOSNotesDb::total()
{
    openCheck();
    Sqlite3Cursor cursor = m_db.queryThrow("select count(*) from ZNOTE");
    // Counts every ZNOTE row, including those without a body, so it can exceed the number notes()
    // returns.
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}
