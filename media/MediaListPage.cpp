/*
 * Helpers shared by the media list pages: the common form frame, the device behind the owning
 * node, and checks on the source tree and the owner's type.
 */
#include "MediaListPage.h"

#include "device/DeviceNodes.h"
#include "shell/ItemModelMain.h"
#include "shell/PageParts.h"

#include <QCoreApplication>

QVBoxLayout *MediaListPage::setupFrame(QWidget *form, const char *name, QSize size, const char *title)
{
    QVBoxLayout *rows = pageparts::setupPageFrame(form, name, size.width());
    form->resize(size);
    form->setWindowTitle(QCoreApplication::translate(name, title));
    return rows;
}

QSharedPointer<IOSDevice> MediaListPage::device() const
{
    return devicenodes::deviceOf(node);
}

bool MediaListPage::manyDevices() const
{
    // Needs a root and more than one device node in it; a null root counts as no.
    return root && root->deviceCount(ITEMNODE_IOS_DEVICE) > 1;
}

bool MediaListPage::isLocalDb() const
{
    // A null node counts as not a local database.
    return node && node->type == ITEMNODE_LOCALDB;
}
