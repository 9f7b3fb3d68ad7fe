#pragma once

#include <QString>

// Keeps the display awake while the application runs: an inhibit request to the desktop's screen
// saver (org.freedesktop.ScreenSaver on the session bus). Without a session bus or a screen saver
// service nothing is held and a line goes to the log.

// The identifier of the request, 0 when none is held.
quint32 power_assertion_create(const QString &name);
// Ends the request; 0 is ignored.
void power_assertion_release(quint32 id);
