#pragma once

#include <QDir>

class AppRegistry;
class QApplication;
class SingleInstance;

// Names the system's zone file in TZ when TZ is not set, before any thread starts. Without it the
// C library looks at /etc/localtime again at every local-time conversion, which took more than
// half of a message export. A TZ that is set, also set empty, is left as it is.
void pinLocalTimeZone();

// Runs the application on its application object: keeps the display awake, installs the English
// catalogue and the daily log, ends at once when another copy runs on the data folder (which then
// comes forward), shows the main window, converts old message archives when the
// registry has a converter, warns when the default data root cannot be written, and runs the event
// loop. Tears down in the fixed order (window, catalogue, display request) and returns the event
// loop's result; the caller then destroys the application object. SIGTERM and SIGINT end the event
// loop with 128 and the signal's number; while a form or box is open they give up the claim and end
// the process.
int runApplication(QApplication &app, const AppRegistry &registry);

// Claims the data folder for this copy (see SingleInstance). When another copy has it, asks that
// copy to bring its window forward, tells the user in words when it does not answer, and returns
// false: this start ends there. When the lock names another computer, the user chooses whether this
// start takes it over; when it cannot be kept (see SingleInstance::CannotKeep), whether this start
// runs without it. When this start ends, whyNot (when given) says why, for the log.
bool startAsOnlyCopy(SingleInstance &instance, QString *whyNot = nullptr);

// Whether a folder directly inside the local-database root still holds an old message archive
// "mms.db".
bool hasOldMessageArchive(const QDir &localDbRoot);
