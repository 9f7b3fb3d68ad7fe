/*
 * Registers a page factory for each media node type with the application registry: file system,
 * photos and videos, music and ringtones, recordings, and playlists. It also registers a counter
 * of the playlists in a folder's playlists.db. Photos and videos share one form, as do music and
 * ringtones. The registry passes the node type back to the factory, which forwards it so the form
 * knows which category it shows.
 */
#include "MediaArea.h"

#include "FileSysMainForm.h"
#include "LocalPlaylistDb.h"
#include "MusicMainForm.h"
#include "PhotosMainForm.h"
#include "PlaylistMainForm.h"
#include "RecordingMainForm.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"

void registerMediaArea(AppRegistry &registry)
{
    registry.registerPage(
        ITEMNODE_FILESYS,
        [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root,
            QWidget *parent) -> AbsMainForm * { return new FileSysMainForm(owner, root, parent); },
        false);
    // The lambdas capture nothing; their own type parameter, filled by the registry, tells the
    // form which of the two types to show.
    for (const ITEMNODE_TYPE type : { ITEMNODE_PHOTOS, ITEMNODE_VIDEOS })
        registry.registerPage(
            type,
            [](int type, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root, QWidget *parent)
                -> AbsMainForm * { return new PhotosMainForm(ITEMNODE_TYPE(type), owner, root, parent); },
            false);
    for (const ITEMNODE_TYPE type : { ITEMNODE_MUSIC, ITEMNODE_RINGTONES })
        registry.registerPage(
            type,
            [](int type, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root, QWidget *parent)
                -> AbsMainForm * { return new MusicMainForm(ITEMNODE_TYPE(type), owner, root, parent); },
            false);
    registry.registerPage(
        ITEMNODE_RECORDINGS,
        [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root,
            QWidget *parent) -> AbsMainForm * { return new RecordingMainForm(owner, root, parent); },
        false);
    // Playlists is the only page registered with the last argument true.
    registry.registerPage(
        ITEMNODE_PLAYLISTS,
        [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root,
            QWidget *parent) -> AbsMainForm * { return new PlaylistMainForm(owner, root, parent); },
        true);
    registry.registerCounter(AppRegistry::Playlists, [](const QDir &folder) {
        // Each count builds its own archive object on the folder's playlists.db and drops it once
        // total() returns.
        return LocalPlaylistDb(folder.filePath(QStringLiteral("playlists.db"))).total();
    });
}
