#pragma once

#include "media/Playlist.h"
#include "shell/SaveRecordsThread.h"

#include <QList>

class LocalPlaylistDb;
class ProgressForm;

// Stores a list of playlists into a playlist archive behind a progress form, in one transaction:
// a cancel or a failure leaves the archive as it was before the run.
class BackupPlaylistsThread : public SaveRecordsThread {
    Q_OBJECT
public:
    BackupPlaylistsThread(
        LocalPlaylistDb &db, QList<_PlaylistStruct> playlists, ProgressForm &progress, QObject *parent);

protected:
    int itemCount() const override { return playlists.size(); }
    void saveItem(int index) override;
    QString progressText(int done, int total) const override;
    QString successText(int done) const override;

private:
    LocalPlaylistDb *db;
    QList<_PlaylistStruct> playlists;
};
