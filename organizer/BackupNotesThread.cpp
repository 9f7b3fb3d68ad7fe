/*
 * Fills in the steps of SaveRecordsThread for notes. Each chosen note is one item, stored through
 * the notes database, with texts for status, progress and success.
 */
#include "BackupNotesThread.h"

#include "organizer/LocalNotesDb.h"

BackupNotesThread::BackupNotesThread(
    LocalNotesDb *db, const QList<_Notes> &notes, ProgressForm *progress, QObject *parent)
    : SaveRecordsThread(*db, *progress, parent)
    , m_db(db)
    , m_notes(notes)
{
}

void BackupNotesThread::saveItem(int index)
{
    m_db->saveNote(m_notes.at(index));
}

QString BackupNotesThread::statusText() const
{
    return tr("IDS_BACKUPING_NOTES");
}

QString BackupNotesThread::progressText(int done, int total) const
{
    // With done 2 and total 5 this gives "Notes:2 / 5".
    return tr("Notes:%1 / %2").arg(done).arg(total);
}

QString BackupNotesThread::successText(int done) const
{
    return tr("IDS_SUC_BACKUP_%1_NOTES").arg(done);
}
