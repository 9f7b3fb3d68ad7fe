#pragma once

#include <QString>

// File names on the device's file system keep precomposed characters decomposed into a base
// character and combining marks, by the device's own fixed table (close to, but not, NFD).
// Both conversions stop at the first U+0000.

// Replaces every precomposed character that the table knows by its decomposition.
QString utf8mac_to(QString text);

// Puts decomposed sequences of the table back together; single characters are kept as they are.
QString utf8mac_from(QString text);
