#pragma once

#include "shell/AppRegistry.h"

#include <QString>

class QWidget;

// The main window's commands that fill a local database from outside the device: a backup chosen
// in the backup chooser (into a database chosen or named, or into a given one), and the
// computer's own Messages database. Each tells what it did to which database (a step that failed
// has shown why); the window recounts that database, or removes a new one left empty.
namespace importcommands {

using Result = AppRegistry::ImportResult;

// A device name made into a database name: every run of the characters file systems refuse
// removed, then "-backup".
QString suggestedName(const QString &deviceName);

// The folder at path `target`, or when it is empty one chosen or named by the user.
Result importBackup(QWidget *window, const QString &target);

// "Library/Messages" of the home folder.
Result importComputerMessages(QWidget *window);

} // namespace importcommands
