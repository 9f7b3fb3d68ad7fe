/*
 * Hands the two import commands, a backup and the computer's messages, to the registry.
 */
#include "ImporterArea.h"

#include "importer/ImportCommands.h"
#include "shell/AppRegistry.h"

void registerImporterArea(AppRegistry &registry)
{
    registry.setImporters(importcommands::importBackup, importcommands::importComputerMessages);
}
