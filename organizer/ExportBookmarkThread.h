#pragma once

#include "organizer/Bookmark.h"

#include <QThread>

class ProgressForm;
class StagedFile;

// Writes bookmark trees to one bookmark HTML file, the form browsers import, behind the page's
// progress form. The file appears only when the export is whole: a cancel or a failed write
// leaves whatever was at the path before. The nodes stay the caller's, unchanged.
class ExportBookmarkThread : public QThread {
    Q_OBJECT
public:
    ExportBookmarkThread(const QList<_Bookmark *> &nodes, const QString &path, ProgressForm *progress,
        QObject *parent = nullptr);

protected:
    void run() override;

private:
    void writeBookmark(const _Bookmark *node);
    void writeLine(const QString &line);

    QList<_Bookmark *> m_nodes;
    QString m_path;
    ProgressForm *m_progress;
    StagedFile *m_file = nullptr;
    int m_total = 0;
    int m_written = 0;
};
