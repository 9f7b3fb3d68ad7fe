#pragma once

#include "organizer/Bookmark.h"

#include <QThread>

class LocalBookmarkDb;
class ProgressForm;

// Merges chosen bookmark nodes with their subtrees into a local database's bookmarks archive in one
// transaction, behind the page's progress form; a cancel or a failure leaves the archive as it
// was. The nodes stay the page's, alive until the worker has ended.
class BackupBookmarsThread : public QThread {
    Q_OBJECT
public:
    BackupBookmarsThread(LocalBookmarkDb *db, const QList<_Bookmark *> &nodes, ProgressForm *progress,
        QObject *parent = nullptr);

protected:
    void run() override;

private:
    LocalBookmarkDb *m_db;
    QList<_Bookmark *> m_nodes;
    ProgressForm *m_progress;
};
