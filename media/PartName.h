#pragma once

#include <QString>

// The name a file is written under before it takes its own, for the device and the computer
// alike: hidden, ending in ".part", and short whatever the length of the name it will replace,
// so that a target whose name is as long as a file system allows still gets one. 64 random bits
// keep it apart from the names of other runs in the same folder.
QString partFileName();
