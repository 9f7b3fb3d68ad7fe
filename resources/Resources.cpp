#include "Resources.h"

#include <QtGlobal>

void tr_initResources()
{
    // One Q_INIT_RESOURCE per .qrc file of this folder (the name is the file's base name).
    Q_INIT_RESOURCE(backup);
    Q_INIT_RESOURCE(look);
    Q_INIT_RESOURCE(messages);
    Q_INIT_RESOURCE(pictures);
    Q_INIT_RESOURCE(organizer);
    Q_INIT_RESOURCE(calls);
    Q_INIT_RESOURCE(contacts);
    Q_INIT_RESOURCE(playlists);
    // The English catalogue ":/en.qm", generated at build time from i18n/en_keys.tsv.
    Q_INIT_RESOURCE(i18n);
}
