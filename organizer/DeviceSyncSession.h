#pragma once

#include "device/mobiledevice_sync.h"

#include <QString>

// One mobile sync session of a worker. The device is always told how the session ended: finish()
// after a complete download or send; otherwise the destructor cancels it. The client is freed on
// every way out.
class DeviceSyncSession {
public:
    DeviceSyncSession(const QString &udid, const QString &dataClass);
    ~DeviceSyncSession();
    DeviceSyncSession(const DeviceSyncSession &) = delete;
    DeviceSyncSession &operator=(const DeviceSyncSession &) = delete;

    // Raises the start step's error; the holder stays empty then.
    void start();
    void finish();

    mobiledevice_sync_client holder;

private:
    QString m_udid;
    QString m_dataClass;
    bool m_finished = false;
};

// The cache archive's new content is built beside it under this name and only renamed over the
// old file once complete, so a failed or cancelled download keeps the previous cache.
QString pendingCachePath(const QString &cachePath);
// Renames the committed pending file over the cache; raises when that fails.
void replaceCacheFile(const QString &pendingPath, const QString &cachePath);
// Removes a pending file left by a failed download; raises nothing.
void discardPendingCache(const QString &pendingPath);
