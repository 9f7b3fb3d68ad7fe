#include "BackupPlaylistsThread.h"

#include "LocalPlaylistDb.h"
#include "shell/ProgressForm.h"

#include <QDebug>
#include <stdexcept>

BackupPlaylistsThread::BackupPlaylistsThread(
    LocalPlaylistDb &db, QList<_PlaylistStruct> playlists, ProgressForm &progress, QObject *parent)
    : QThread(parent)
    , db(&db)
    , playlists(std::move(playlists))
    , progress(&progress)
{
}

void BackupPlaylistsThread::run()
{
    bool begun = false;
    const auto rollback = [&] {
        if (!begun)
            return;
        try {
            db->endEdit(false);
        } catch (const std::exception &e) {
            qWarning() << "BackupPlaylistsThread: rollback:" << QString::fromUtf8(e.what());
        }
    };
    try {
        db->beginEdit();
        begun = true;
        const int total = playlists.size();
        int done = 0;
        for (const _PlaylistStruct &playlist : qAsConst(playlists)) {
            if (progress->canceled)
                throw -1;
            ++done;
            progress->invokeUpdateProgress(QString(), int(double(done) / double(total) * 100.0),
                QStringLiteral("Playlists:%1 / %2").arg(done).arg(total));
            db->insertPlaylist(playlist);
        }
        db->endEdit(true);
        progress->invokeSucceed(tr("IDS_SUC_BACKUP_%1_PLAYLISTS").arg(done));
    } catch (int) {
        rollback();
    } catch (const std::exception &e) {
        rollback();
        progress->invokeErrorOccurred(QString::fromUtf8(e.what()));
    }
}
