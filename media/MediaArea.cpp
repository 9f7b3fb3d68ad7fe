#include "MediaArea.h"

#include "FileSysMainForm.h"
#include "LocalPlaylistDb.h"
#include "PhotosMainForm.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"

void registerMediaArea(AppRegistry &registry)
{
    registry.registerPage(
        ITEMNODE_FILESYS,
        [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root,
            QWidget *parent) -> AbsMainForm * { return new FileSysMainForm(owner, root, parent); },
        false);
    for (const ITEMNODE_TYPE type : { ITEMNODE_PHOTOS, ITEMNODE_VIDEOS })
        registry.registerPage(
            type,
            [](int type, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root, QWidget *parent)
                -> AbsMainForm * { return new PhotosMainForm(ITEMNODE_TYPE(type), owner, root, parent); },
            false);
    registry.registerCounter(AppRegistry::Playlists, [](const QDir &folder) {
        return LocalPlaylistDb(folder.filePath(QStringLiteral("playlists.db"))).total();
    });
}
