#include "calls/CallsArea.h"
#include "contacts/ContactsArea.h"
#include "device/DeviceLink.h"
#include "importer/ImporterArea.h"
#include "media/MediaArea.h"
#include "messages/MessagesArea.h"
#include "organizer/OrganizerArea.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/Startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    pinLocalTimeZone();
    QApplication app(argc, argv);
    tr_initResources();

    // Each area that brings a page, an archive counter, the device link or the conversion of old
    // message archives registers it here.
    AppRegistry registry;
    registerDeviceArea(registry);
    registerOrganizerArea(registry);
    registerCallsArea(registry);
    registerContactsArea(registry);
    registerMediaArea(registry);
    registerMessagesArea(registry);
    registerImporterArea(registry);

    return runApplication(app, registry);
}
