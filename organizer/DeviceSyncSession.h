#pragma once

#include "device/mobiledevice_sync.h"

#include <QDebug>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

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
    // Starts the session as a download of every record (the device's own sync for `tetheredKey`
    // is let be), and asks for them.
    void startReceiveAll(const QString &tetheredKey);
    // Reads every batch of a download and hands each record that is a dictionary to `take` with
    // its identifier. Looks at `canceled` before each batch and after the last; false then.
    bool receiveAll(const std::atomic<bool> &canceled,
        const std::function<void(const QString &identifier, const PlistCFType &record)> &take);
    void finish();

    mobiledevice_sync_client holder;

private:
    QString m_udid;
    QString m_dataClass;
    bool m_finished = false;
};

// A record's text field; empty when the device sent another type (or a dictionary key) there.
QString textValue(const PlistCFType &value);

// The cache archive's new content is built beside it under this name and only renamed over the
// old file once complete, so a failed or cancelled download keeps the previous cache.
QString pendingCachePath(const QString &cachePath);
// Renames the committed pending file over the cache; raises when that fails.
void replaceCacheFile(const QString &pendingPath, const QString &cachePath);
// Removes a pending file left by a failed download; raises nothing.
void discardPendingCache(const QString &pendingPath);

// The new content of a cache archive during a download, built in a fresh archive beside the cache
// inside one transaction. commit() swaps it in whole after the session finished; a download that
// ends any other way rolls it back and leaves the previous cache and no pending file.
template <class Db> class PendingCache {
public:
    explicit PendingCache(Db &cache)
        : m_cache(cache)
        , m_path(pendingCachePath(cache.path))
    {
        discardPendingCache(m_path);
        m_fresh = std::make_unique<Db>(m_path);
        try {
            m_fresh->beginEdit();
        } catch (...) {
            m_fresh->close();
            discardPendingCache(m_path);
            throw;
        }
        m_inEdit = true;
    }
    ~PendingCache()
    {
        if (m_committed)
            return;
        if (m_inEdit) {
            try {
                m_fresh->endEdit(false);
            } catch (const std::exception &e) {
                qWarning() << "download rollback:" << e.what();
            }
        }
        m_fresh->close();
        discardPendingCache(m_path);
    }
    PendingCache(const PendingCache &) = delete;
    PendingCache &operator=(const PendingCache &) = delete;

    Db &db() { return *m_fresh; }

    // Commits the new content, finishes the session, closes the cache (its holder reopens the new
    // file on its next use) and renames the new file over it.
    void commit(DeviceSyncSession &session)
    {
        m_fresh->endEdit(true);
        m_inEdit = false;
        m_fresh->close();
        session.finish();
        m_cache.close();
        replaceCacheFile(m_path, m_cache.path);
        m_committed = true;
    }

private:
    Db &m_cache;
    QString m_path;
    std::unique_ptr<Db> m_fresh;
    bool m_inEdit = false;
    bool m_committed = false;
};
