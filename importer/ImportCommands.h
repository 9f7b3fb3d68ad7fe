#pragma once

#include <QDir>
#include <QString>
#include <functional>

class QThread;
class QWidget;
class ProgressForm;

// The main window's commands that fill a local database from outside the device: a backup chosen
// in the backup chooser (into a database chosen or named, or into a given one), and the
// computer's own Messages database. Each returns the folder name of the database it filled, or
// empty when the user gave up or a step failed (the step has then shown why).
namespace importcommands {

// A device name made into a database name: every run of the characters file systems refuse
// removed, then "-backup".
QString suggestedName(const QString &deviceName);

// The folder at path `target`, or when it is empty one chosen or named by the user.
QString importBackup(QWidget *window, const QString &target);

// "Library/Messages" of the home folder.
QString importComputerMessages(QWidget *window);

// One worker behind a modal progress form: true when the form ended with success and not by a
// cancel. The worker is waited for, never terminated.
bool runStep(QWidget *window, const QString &title, const std::function<QThread *(ProgressForm &)> &create);

} // namespace importcommands
