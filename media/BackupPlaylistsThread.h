#pragma once

#include "media/Playlist.h"

#include <QList>
#include <QThread>

class LocalPlaylistDb;
class ProgressForm;

// Stores a list of playlists into a playlist archive behind a progress form, in one transaction:
// a cancel or a failure leaves the archive as it was before the run.
class BackupPlaylistsThread : public QThread {
    Q_OBJECT
public:
    BackupPlaylistsThread(
        LocalPlaylistDb &db, QList<_PlaylistStruct> playlists, ProgressForm &progress, QObject *parent);

protected:
    void run() override;

private:
    LocalPlaylistDb *db;
    QList<_PlaylistStruct> playlists;
    ProgressForm *progress;
};
