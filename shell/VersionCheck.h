#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>

// The automatic update check's state file, request and judgement of the answer, and the two
// process-level effects it has: reading the clock and ending the process. Tests replace both.
namespace versioncheck {

// "last-check-version-time" in the data folder: the Unix time of the last answered check as
// decimal digits and nothing else.
QString stateFilePath();
bool stateFileExists();
// 0 when no check is recorded (no file, empty, not a decimal number, or 0).
quint32 storedCheckTime();
void writeCheckTime(quint32 time);
// A check answered at `stored` keeps the next one away for one day, 86400 seconds included. The
// difference is unsigned, so a time in the future (clock set back) is never recent.
bool isRecent(quint32 stored, quint32 now);

// The automatic request, and the page the "Check for Update" command opens.
QUrl requestUrl();
QUrl manualCheckUrl();
// The answer body up to its first zero byte, read as 8-bit text: a download address when it begins
// with "http://" in any letter case, otherwise empty (this version is current).
QString downloadAddress(const QByteArray &body);

using Clock = std::function<quint32()>;
// Replaces the clock (Unix seconds); returns the one replaced. An empty function restores the
// system clock.
Clock setClock(Clock clock);
quint32 now();

using Exit = std::function<void()>;
// Replaces how the process ends; returns the one replaced. An empty function restores the real one.
Exit setExit(Exit exit);
// Ends the process group at once with SIGKILL: no shutdown order, no event loop. Returns only when
// a test replaced it.
void exitProcessGroup();

} // namespace versioncheck
