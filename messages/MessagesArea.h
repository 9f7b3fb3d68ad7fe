#pragma once

class AppRegistry;

// Registers the messages area with the main window: the count of a local database's message
// archive and the start-up conversion of old message archives.
void registerMessagesArea(AppRegistry &registry);
