#pragma once

#include "organizer/Notes.h"

#include <QThread>

class LocalNotesDb;
class ProgressForm;

// Stores chosen notes into a local database's notes archive in one transaction, behind the page's
// progress form; a cancel or a failure leaves the archive as it was.
class BackupNotesThread : public QThread {
    Q_OBJECT
public:
    BackupNotesThread(
        LocalNotesDb *db, const QList<_Notes> &notes, ProgressForm *progress, QObject *parent = nullptr);

protected:
    void run() override;

private:
    LocalNotesDb *m_db;
    QList<_Notes> m_notes;
    ProgressForm *m_progress;
};
