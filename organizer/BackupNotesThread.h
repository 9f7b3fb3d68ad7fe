#pragma once

#include "organizer/Notes.h"
#include "shell/SaveRecordsThread.h"

class LocalNotesDb;
class ProgressForm;

// Stores chosen notes into a local database's notes archive in one transaction, behind the page's
// progress form; a cancel or a failure leaves the archive as it was.
class BackupNotesThread : public SaveRecordsThread {
    Q_OBJECT
public:
    BackupNotesThread(
        LocalNotesDb *db, const QList<_Notes> &notes, ProgressForm *progress, QObject *parent = nullptr);

protected:
    int itemCount() const override { return m_notes.size(); }
    void saveItem(int index) override;
    QString statusText() const override;
    QString progressText(int done, int total) const override;
    QString successText(int done) const override;

private:
    LocalNotesDb *m_db;
    QList<_Notes> m_notes;
};
