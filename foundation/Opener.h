#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Hands files, folders and web addresses to the desktop's opener. The target always travels as
// one argument of a directly started program (xdg-open); no shell ever sees it.
namespace opener {

// Opens a local file or folder. Relative paths are taken from the current folder. Returns whether
// the opener could be started; what it does afterwards is not reported.
bool openPath(const QString &path);

// Opens an address with a scheme (http, https, mailto, file, ...). Text that is no such address
// is refused (false) rather than passed on, so it can never reach the opener as an option.
bool openUrl(const QString &url);

// Starts program with arguments, detached. Tests replace it so that nothing is opened for real;
// setLauncher returns the one it replaces (an empty function restores the default).
using Launcher = std::function<bool(const QString &program, const QStringList &arguments)>;
Launcher setLauncher(Launcher launcher);

} // namespace opener
