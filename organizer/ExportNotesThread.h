#pragma once

#include "organizer/Notes.h"

#include <QThread>

class ProgressForm;

// Writes each note as an HTML document of its own into a folder, behind the page's progress form.
// Documents written before a cancel stay; no file that was in the folder is replaced: a taken
// name gets a numbered variant.
class ExportNotesThread : public QThread {
    Q_OBJECT
public:
    ExportNotesThread(
        const QList<_Notes> &notes, const QString &folder, ProgressForm *progress, QObject *parent = nullptr);

protected:
    void run() override;

private:
    QList<_Notes> m_notes;
    QString m_folder;
    ProgressForm *m_progress;
};
