/*
 * Runs on a worker thread and writes each note of the list to its own HTML file in the target
 * folder. It reports progress, the first error, or the final count through the progress form, and
 * a cancel is checked before each note.
 */
#include "ExportNotesThread.h"

#include "foundation/DataFolders.h"
#include "foundation/StagedFile.h"
#include "organizer/NotesHtml.h"
#include "shell/ProgressForm.h"

#include <QDir>

ExportNotesThread::ExportNotesThread(
    const QList<_Notes> &notes, const QString &folder, ProgressForm *progress, QObject *parent)
    : QThread(parent)
    , m_notes(notes)
    , m_folder(folder)
    , m_progress(progress)
{
}

void ExportNotesThread::run()
{
    QDir folder(m_folder);
    folder.mkpath(QStringLiteral("."));
    const int total = m_notes.size();
    int done = 0;
    for (const _Notes &note : m_notes) {
        if (m_progress->canceled)
            return;
        ++done;
        // total cannot be zero here, because the loop body only runs when the list holds a note.
        // With 4 notes the bar reads 25, 50, 75 and 100.
        m_progress->invokeUpdateProgress(tr("IDS_EXPORTING_NOTES"), int(double(done) / total * 100),
            tr("Notes:%1 / %2").arg(done).arg(total));
        // Each document appears whole under a name nothing else holds, or not at all.
        StagedFile file(g_getValidFilePath(folder.filePath(noteshtml::fileName(note))));
        // Any open or commit error ends the export at this note; files committed for earlier notes
        // remain in the folder.
        if (!file.open()) {
            m_progress->invokeErrorOccurred(file.errorString());
            return;
        }
        file.write(noteshtml::document(note).toUtf8());
        if (!file.commit()) {
            m_progress->invokeErrorOccurred(file.errorString());
            return;
        }
    }
    m_progress->invokeSucceed(tr("IDS_SUC_EXPORT_%1_NOTES").arg(done));
}
