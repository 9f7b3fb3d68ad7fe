#pragma once

class AppRegistry;

// Registers the main window's import commands (a backup, the computer's messages).
void registerImporterArea(AppRegistry &registry);
