#pragma once

class AppRegistry;

// Registers the record count of a local database's call archive and the call-history and voicemail pages.
void registerCallsArea(AppRegistry &registry);
