#pragma once

class AppRegistry;

// Registers the record count of a local database's call archive.
void registerCallsArea(AppRegistry &registry);
