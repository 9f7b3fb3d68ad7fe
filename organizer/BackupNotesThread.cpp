#include "BackupNotesThread.h"

#include "organizer/LocalNotesDb.h"
#include "shell/ProgressForm.h"

#include <QDebug>

BackupNotesThread::BackupNotesThread(
    LocalNotesDb *db, const QList<_Notes> &notes, ProgressForm *progress, QObject *parent)
    : QThread(parent)
    , m_db(db)
    , m_notes(notes)
    , m_progress(progress)
{
}

void BackupNotesThread::run()
{
    bool begun = false;
    const auto rollback = [&] {
        if (!begun)
            return;
        try {
            m_db->endEdit(false);
        } catch (const std::exception &e) {
            qWarning() << "BackupNotesThread: rollback:" << QString::fromUtf8(e.what());
        }
    };
    try {
        const int total = m_notes.size();
        m_db->beginEdit();
        begun = true;
        int done = 0;
        for (const _Notes &note : m_notes) {
            if (m_progress->canceled) {
                rollback();
                return;
            }
            ++done;
            m_progress->invokeUpdateProgress(tr("IDS_BACKUPING_NOTES"), int(double(done) / total * 100),
                tr("Notes:%1 / %2").arg(done).arg(total));
            m_db->saveNote(note);
        }
        m_db->endEdit(true);
        m_progress->invokeSucceed(tr("IDS_SUC_BACKUP_%1_NOTES").arg(done));
    } catch (const std::exception &e) {
        rollback();
        m_progress->invokeErrorOccurred(QString::fromUtf8(e.what()));
    }
}
