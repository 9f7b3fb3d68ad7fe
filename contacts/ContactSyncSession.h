#pragma once

#include "device/mobiledevice_sync.h"
#include "foundation/PlistCFType.h"

#include <QString>

namespace contactsync {

// Frees a send session's client on every way out; a session not finished is cancelled first, so
// the device drops what it received of it.
struct SessionGuard {
    mobiledevice_sync_client holder;
    bool finished = false;

    SessionGuard() = default;
    SessionGuard(const SessionGuard &) = delete;
    SessionGuard &operator=(const SessionGuard &) = delete;
    ~SessionGuard();
};

// The device's identifier for a temporary one a send carried. Only the entry of that very
// identifier counts: when the device gave none, the row would stay without the identifier the
// device knows it by, so this throws std::runtime_error with `failureText` (%1: the identifier sent).
QString givenIdentifier(const PlistCFType &answer, const QString &sent, const QString &failureText);

} // namespace contactsync
