#include "MediaArea.h"

#include "FileSysMainForm.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"

void registerMediaArea(AppRegistry &registry)
{
    registry.registerPage(
        ITEMNODE_FILESYS,
        [](int, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *root,
            QWidget *parent) -> AbsMainForm * { return new FileSysMainForm(owner, root, parent); },
        false);
}
