#pragma once

#include <QString>

// What the pieces that copy files between the computer and a device share.
namespace afcengine {

// Shown when an application's folder is asked for: the device no longer lets such folders be read
// or changed.
constexpr char kRefusedApp[] = "Failed to load. The folder has been altered on IOS 8.3+.";

} // namespace afcengine
