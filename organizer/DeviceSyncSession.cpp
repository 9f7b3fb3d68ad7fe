/*
 * Runs one mobile sync session with the device and manages the cache files a download writes. A
 * session is started with start() or startReceiveAll(), read with receiveAll(), and closed with
 * finish(). If finish() never completed, the destructor sends a cancel message, and it frees the
 * client in every case. The free functions name the pending file beside a cache, rename it over
 * the cache, remove it, and read text fields of records.
 */
#include "DeviceSyncSession.h"

#include "foundation/DbCompanions.h"
#include "foundation/ErrorText.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <cstdio>
#include <plist/plist.h>
#include <stdexcept>

DeviceSyncSession::DeviceSyncSession(const QString &udid, const QString &dataClass)
    : m_udid(udid)
    , m_dataClass(dataClass)
{
}

DeviceSyncSession::~DeviceSyncSession()
{
    // The client is empty when start never succeeded, so there is no session to cancel or free.
    if (!holder.client)
        return;
    // m_finished is set only once finish() has returned without raising.
    if (!m_finished) {
        // Spoken directly, as the other steps do: the library's own cancel depends on state that
        // the steps speaking for themselves do not keep.
        plist_t message = plist_new_array();
        plist_array_append_item(message, plist_new_string("SDMessageCancelSession"));
        plist_array_append_item(message, plist_new_string(m_dataClass.toUtf8().constData()));
        plist_array_append_item(message, plist_new_string("The computer stopped the sync."));
        // A failed send is only logged, because a destructor must not throw.
        if (const int rc = mobilesync_send(holder.client, message); rc != MOBILESYNC_E_SUCCESS)
            qWarning() << "sync cancel not sent:" << rc;
        plist_free(message);
    }
    mobilesync_client_free(holder.client);
}

void DeviceSyncSession::start()
{
    const _mobiledevice_sync_ctx ctx(
        m_dataClass, QStringLiteral("---"), QDateTime::currentDateTime().toString(Qt::ISODate));
    mobiledevice_sync_start_throw(m_udid, ctx, holder);
}

void DeviceSyncSession::startReceiveAll(const QString &tetheredKey)
{
    // The tethered setting is sent before the session starts.
    mobiledevice_sync_set_tethered_throw(m_udid, tetheredKey, false);
    start();
    mobiledevice_sync_start_recv_all_records_throw(holder);
}

bool DeviceSyncSession::receiveAll(const std::atomic<bool> &canceled,
    const std::function<void(const QString &identifier, const PlistCFType &record)> &take)
{
    bool more = true;
    // Batches are read until the library reports that none are left.
    while (more) {
        if (canceled)
            return false;
        PlistCFType batch;
        more = mobiledevice_sync_record_next_throw(holder, batch, nullptr);
        for (const PlistCFType &key : batch.dict_keys()) {
            const PlistCFType record = batch.get(key);
            // Records that are not dictionaries are skipped without notice.
            if (record.isCFDictionary())
                take(key.CFStringQString(), record);
        }
    }
    // A cancel that arrives while the last batch is read still makes the result false.
    return !canceled;
}

void DeviceSyncSession::finish()
{
    mobiledevice_sync_send_finish_throw(holder);
    // The flag is set after the call, so if finish raises, the destructor still cancels the
    // session.
    m_finished = true;
}

QString pendingCachePath(const QString &cachePath)
{
    // "calendars.db" becomes "calendars.db.download".
    return cachePath + QStringLiteral(".download");
}

void replaceCacheFile(const QString &pendingPath, const QString &cachePath)
{
    // rename() replaces the old file in one step: a reader sees the old cache or the new one.
    if (std::rename(QFile::encodeName(pendingPath).constData(), QFile::encodeName(cachePath).constData())
        != 0)
        g_raise(QStringLiteral("Cannot replace %1.").arg(cachePath));
}

void discardPendingCache(const QString &pendingPath)
{
    // Removes the pending file together with its database companions. A failure here is only
    // logged.
    if (!DbCompanions::removeWithDatabase(pendingPath))
        qWarning() << "cannot remove all of" << pendingPath;
}

QString textValue(const PlistCFType &value)
{
    return value.isCFString() ? value.CFStringQString() : QString();
}
