#pragma once

#include <QString>

// The one application style sheet (resource ":style.css"), which the main window, the pages with
// lists and every dialog apply to themselves. Read on first use and kept; a failed read is retried
// on the next call, so a missing resource only costs the default look.
QString getStyleSheet();
