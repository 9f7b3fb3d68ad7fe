/*
 * Feeds the playlists into the archive one index at a time through the base class's run loop,
 * which calls saveItem and asks for the progress and success lines.
 */
#include "BackupPlaylistsThread.h"

#include "LocalPlaylistDb.h"

BackupPlaylistsThread::BackupPlaylistsThread(
    LocalPlaylistDb &db, QList<_PlaylistStruct> playlists, ProgressForm &progress, QObject *parent)
    : SaveRecordsThread(db, progress, parent)
    , db(&db)
    , playlists(std::move(playlists))
{
}

void BackupPlaylistsThread::saveItem(int index)
{
    db->insertPlaylist(playlists.at(index));
}

QString BackupPlaylistsThread::progressText(int done, int total) const
{
    // The running count line stays untranslated; only the success line goes through tr.
    return QStringLiteral("Playlists:%1 / %2").arg(done).arg(total);
}

QString BackupPlaylistsThread::successText(int done) const
{
    return tr("IDS_SUC_BACKUP_%1_PLAYLISTS").arg(done);
}
