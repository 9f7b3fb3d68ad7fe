#pragma once

#include <QString>
#include <stdexcept>

// What the pieces that copy files between the computer and a device share.
namespace afcengine {

// Bytes read or written at a time: large enough for a fast connection, small enough for a cancel
// to be felt at once.
constexpr int kChunk = 524288;

// Shown when an application's folder is asked for: the device no longer lets such folders be read
// or changed.
constexpr char kRefusedApp[] = "Failed to load. The folder has been altered on IOS 8.3+.";

inline std::runtime_error failure(const QString &text)
{
    return std::runtime_error(text.toUtf8().toStdString());
}

} // namespace afcengine
