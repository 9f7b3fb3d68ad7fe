#pragma once

#include "organizer/Bookmark.h"
#include "shell/SaveRecordsThread.h"

class LocalBookmarkDb;
class ProgressForm;

// Merges chosen bookmark nodes with their subtrees into a local database's bookmarks archive in one
// transaction, behind the page's progress form; a cancel or a failure leaves the archive as it
// was. The nodes stay the page's, alive until the worker has ended.
class BackupBookmarsThread : public SaveRecordsThread {
    Q_OBJECT
public:
    BackupBookmarsThread(LocalBookmarkDb *db, const QList<_Bookmark *> &nodes, ProgressForm *progress,
        QObject *parent = nullptr);

protected:
    int itemCount() const override { return m_nodes.size(); }
    int recordsIn(int index) const override;
    void saveItem(int index) override;
    QString statusText() const override;
    QString progressText(int done, int total) const override;
    QString successText(int done) const override;

private:
    LocalBookmarkDb *m_db;
    QList<_Bookmark *> m_nodes;
};
