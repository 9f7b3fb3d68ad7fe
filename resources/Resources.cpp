#include "Resources.h"

#include <QtGlobal>

void tr_initResources()
{
    // One Q_INIT_RESOURCE per .qrc file of this folder (the name is the file's base name).
    Q_INIT_RESOURCE(look);
    Q_INIT_RESOURCE(pictures);
}
