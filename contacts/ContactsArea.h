#pragma once

class AppRegistry;

// Wires the contacts area into the main window: the contact count of each local database and the
// contacts page.
void registerContactsArea(AppRegistry &registry);
