#pragma once

#include "foundation/PlistCFType.h"

#include <QString>
#include <libimobiledevice/mobilesync.h>

// The start parameters of one sync session.
struct _mobiledevice_sync_ctx {
    _mobiledevice_sync_ctx(
        const QString &dataClass, const QString &deviceAnchor, const QString &computerAnchor)
        : dataClass(dataClass)
        , deviceAnchor(deviceAnchor)
        , computerAnchor(computerAnchor)
    {
    }

    QString dataClass; // such as "com.apple.Contacts"
    QString deviceAnchor;
    QString computerAnchor;
};

// The library sync client of one session, null until the start step creates it. The caller frees
// a created client with mobilesync_client_free when the session is over, also after a step raised;
// the holder frees nothing.
struct mobiledevice_sync_client {
    mobilesync_client_t client = nullptr;
    // The session's data class, set by the start step: the steps that speak the messages
    // themselves name it, since the library keeps its own copy private.
    QString dataClass;
    // The session's device, set by the start step once it found the device: a step that fails
    // then asks whether it was unplugged.
    QString udid;
};

// The steps of a sync session. Each raises std::runtime_error naming the failing library step and
// its result ("... return %1."); every step but the start does nothing while the holder is empty.
// A step that failed because the device was unplugged raises mobiledevice_gone_error instead, with
// the news alone; its own account goes to the log (mobiledevice_gone_step_text).
//
// Loading all records of a class: mobiledevice_sync_set_tethered_throw (result not examined), start,
// start_recv_all_records, record_next until it returns false, then mobilesync_client_free.
// Sending records: start, start_send_to_device, one or more send, send_finish, then
// mobilesync_client_free.
void mobiledevice_sync_start_throw(
    const QString &udid, const _mobiledevice_sync_ctx &ctx, mobiledevice_sync_client &holder);
void mobiledevice_sync_start_recv_all_records_throw(mobiledevice_sync_client &holder);
// Receives and acknowledges one change batch: the entities dictionary goes into `entities` and the
// actions into `actions` when a place is given. True while more batches follow.
bool mobiledevice_sync_record_next_throw(
    mobiledevice_sync_client &holder, PlistCFType &entities, PlistCFType *actions);
// Tells the device, right after the start, that the computer is about to send changes.
void mobiledevice_sync_start_send_to_device_throw(mobiledevice_sync_client &holder);
// Sends one change batch (an empty `actions` sends none) and returns the device's remapping of the
// computer's temporary record identifiers to its own (empty when it sent none).
PlistCFType mobiledevice_sync_send_throw(
    mobiledevice_sync_client &holder, PlistCFType entities, bool isLast, PlistCFType actions);
void mobiledevice_sync_send_finish_throw(mobiledevice_sync_client &holder);
// Ends a session that is not to be finished (a failure or a cancel on the computer's side) with a
// cancel message, so that the device drops what it received and frees the class at once. Raises
// nothing: the session is over either way, and the client still has to be freed.
void mobiledevice_sync_cancel(mobiledevice_sync_client &holder, const QString &reason);
// Writes {"DisableTethered": disable} under `key` (a class's short name such as "Contacts") in the
// lockdown domain "com.apple.mobile.tethered_sync". Raises nothing.
bool mobiledevice_sync_set_tethered_throw(const QString &udid, const QString &key, bool disable);
