#pragma once

class AppRegistry;

// Registers the record count of a local database's call archive and the call-history page.
void registerCallsArea(AppRegistry &registry);
