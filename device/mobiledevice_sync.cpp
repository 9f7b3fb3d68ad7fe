/*
 * Runs one device sync session over a libimobiledevice mobilesync client kept in a
 * mobiledevice_sync_client. The start step opens the device, starts the service and the session,
 * and stores the udid and data class in the holder, which every later step reads. Receiving uses
 * the library's own calls, one acknowledged batch per call. Sending builds the device-link array
 * messages itself, sends them through mobilesync_send and matches each device answer in
 * expectReply. Every failing step goes through raiseStep, which reports an unplugged device apart
 * from other failures.
 */
#include "mobiledevice_sync.h"

#include "foundation/ErrorText.h"
#include "iDevice.h"

#include <cstdlib>
#include <plist/plist.h>
#include <stdexcept>

// The installed libimobiledevice keeps the direction of a session to itself and lets its own
// send, remap and finish calls run only after its ready step, which first waits for the device's
// "ready to receive" message. The computer announces its changes right after the start instead,
// so that side of the session speaks the device-link messages itself through mobilesync_send and
// mobilesync_receive, exactly as the library would put them.

namespace {

// Passed to mobilesync_start as the computer's version of the data class.
constexpr uint64_t kComputerDataClassVersion = 106;

// One plist owned for the length of a scope.
struct PlistHolder {
    plist_t node = nullptr;
    // Frees the node when the scope ends, also when a step raises between building a message and
    // returning.
    ~PlistHolder()
    {
        if (node)
            plist_free(node);
    }
};

// Returns the string at `index` of a plist array, or an empty QString when the node is null, is
// not an array, or the item is missing or is not a string. The copy that plist_get_string_val
// allocates is freed here, after it has been converted.
QString arrayString(plist_t array, uint32_t index)
{
    if (!array || plist_get_node_type(array) != PLIST_ARRAY)
        return QString();
    plist_t item = plist_array_get_item(array, index);
    if (!item || plist_get_node_type(item) != PLIST_STRING)
        return QString();
    char *text = nullptr;
    plist_get_string_val(item, &text);
    const QString result = QString::fromUtf8(text);
    free(text);
    return result;
}

// A step that failed because the device was unplugged, at the start or in the middle of the
// session, says so alone, as every device job tells it; the library's account of the step only
// while the device is there.
[[noreturn]] void raiseStep(const QString &udid, const QString &text)
{
    // An empty udid means no device has been recorded yet, so only the plain text is raised.
    if (!udid.isEmpty() && mobiledevice_gone(udid))
        throw mobiledevice_gone_error(mobiledevice_gone_step_text(udid, text));
    g_raise(text);
}

// Used by the steps after the start, which read the udid that the start stored in the holder.
[[noreturn]] void raiseStep(const mobiledevice_sync_client &holder, const QString &text)
{
    raiseStep(holder.udid, text);
}

// The device's answer to a computer message: the library's codes for a cancelled session and for
// an answer of another kind. A device that found the computer silent after the start announces
// that it is ready to receive changes on its own; that notice crosses the computer's own
// announcement and is passed over.
int expectReply(mobiledevice_sync_client &holder, const char *expected, PlistHolder &reply)
{
    QString kind;
    do {
        // A ready notice kept from the previous pass is freed before the next receive writes over
        // the node.
        if (reply.node) {
            plist_free(reply.node);
            reply.node = nullptr;
        }
        const int rc = mobilesync_receive(holder.client, &reply.node);
        if (rc != MOBILESYNC_E_SUCCESS)
            return rc;
        kind = arrayString(reply.node, 0);
    } while (kind == QLatin1String("SDMessageDeviceReadyToReceiveChanges"));
    // A cancel from the device is checked before any mismatch, so the caller gets the library's
    // cancelled code rather than a plist error.
    if (kind == QLatin1String("SDMessageCancelSession"))
        return MOBILESYNC_E_CANCELLED;
    if (kind != QLatin1String(expected))
        return MOBILESYNC_E_PLIST_ERROR;
    return MOBILESYNC_E_SUCCESS;
}

} // namespace

void mobiledevice_sync_start_throw(
    const QString &udid, const _mobiledevice_sync_ctx &ctx, mobiledevice_sync_client &holder)
{
    iDevice device(udid);
    if (const int rc = device.newDevice(); rc != 0)
        raiseStep(
            udid, QStringLiteral("mobiledevice_sync_start_throw: open device failed. return %1.").arg(rc));
    // Stored only once the device has opened, so that later failures ask whether it was unplugged;
    // the earlier failure passes the udid directly.
    holder.udid = udid;
    if (const int rc
        = mobilesync_client_start_service(device.device, &holder.client, MOBILEDEVICE_CLIENT_LABEL);
        rc != MOBILESYNC_E_SUCCESS) {
        // Left null so that every later step, which checks the client, does nothing, and the
        // caller has no client to free.
        holder.client = nullptr;
        raiseStep(
            udid, QStringLiteral("mobiledevice_sync_start_throw: start service failed. return %1.").arg(rc));
    }

    // The anchors are freed right after mobilesync_start, whether or not it succeeded.
    mobilesync_anchors_t anchors = mobilesync_anchors_new(
        ctx.deviceAnchor.toUtf8().constData(), ctx.computerAnchor.toUtf8().constData());
    mobilesync_sync_type_t syncType = MOBILESYNC_SYNC_TYPE_FAST;
    uint64_t deviceVersion = 0;
    char *errorDescription = nullptr;
    const int rc = mobilesync_start(holder.client, ctx.dataClass.toUtf8().constData(), anchors,
        kComputerDataClassVersion, &syncType, &deviceVersion, &errorDescription);
    if (anchors)
        mobilesync_anchors_free(anchors);
    // Converted and freed before any raise, since raiseStep does not return; a null description
    // gives an empty text, and the message then ends after the code.
    const QString description = QString::fromUtf8(errorDescription);
    free(errorDescription);
    if (rc != MOBILESYNC_E_SUCCESS) {
        raiseStep(udid,
            QStringLiteral("mobiledevice_sync_start_throw: start failed. return %1. %2")
                .arg(rc)
                .arg(description));
    }
    // Set only after a successful start; mobiledevice_sync_cancel sends nothing while it is empty,
    // so a session that never started is never cancelled.
    holder.dataClass = ctx.dataClass;
}

void mobiledevice_sync_start_recv_all_records_throw(mobiledevice_sync_client &holder)
{
    if (!holder.client)
        return;
    if (const int rc = mobilesync_get_all_records_from_device(holder.client); rc != MOBILESYNC_E_SUCCESS)
        raiseStep(
            holder, QStringLiteral("mobilesync_get_all_records_from_device failed. return %1.").arg(rc));
}

bool mobiledevice_sync_record_next_throw(
    mobiledevice_sync_client &holder, PlistCFType &entities, PlistCFType *actions)
{
    // Returning false with no client ends a loop that calls this until false at once.
    if (!holder.client)
        return false;
    plist_t entitiesNode = nullptr;
    plist_t actionsNode = nullptr;
    uint8_t isLast = 0;
    if (const int rc = mobilesync_receive_changes(holder.client, &entitiesNode, &isLast, &actionsNode);
        rc != MOBILESYNC_E_SUCCESS) {
        // Both nodes are freed here because raiseStep throws and nothing else would release them.
        if (entitiesNode)
            plist_free(entitiesNode);
        if (actionsNode)
            plist_free(actionsNode);
        raiseStep(holder, QStringLiteral("mobilesync_receive_changes failed. return %1.").arg(rc));
    }
    entities = entitiesNode ? PlistCFType(entitiesNode, true) : PlistCFType();
    if (actions)
        *actions = actionsNode ? PlistCFType(actionsNode, true) : PlistCFType();
    else if (actionsNode)
        plist_free(actionsNode);
    // Each batch is acknowledged before the next receive, including the last one.
    if (const int rc = mobilesync_acknowledge_changes_from_device(holder.client); rc != MOBILESYNC_E_SUCCESS)
        raiseStep(
            holder, QStringLiteral("mobilesync_acknowledge_changes_from_device failed. return %1.").arg(rc));
    // isLast set to 1 gives false, so the caller's loop stops only after the last batch is stored
    // and acknowledged.
    return !isLast;
}

void mobiledevice_sync_start_send_to_device_throw(mobiledevice_sync_client &holder)
{
    if (!holder.client)
        return;
    // Sent right after the start in place of the library's ready step, which would first wait for
    // the device's ready notice. No reply is read here; a ready notice that arrives later is
    // skipped by expectReply.
    PlistHolder ping;
    ping.node = plist_new_array();
    plist_array_append_item(ping.node, plist_new_string("DLMessagePing"));
    plist_array_append_item(ping.node, plist_new_string("Preparing to get changes for device"));
    if (const int rc = mobilesync_send(holder.client, ping.node); rc != MOBILESYNC_E_SUCCESS)
        raiseStep(holder,
            QStringLiteral("mobilesync_ready_to_send_changes_from_computer failed. return %1.").arg(rc));
}

PlistCFType mobiledevice_sync_send_throw(
    mobiledevice_sync_client &holder, PlistCFType entities, bool isLast, PlistCFType actions)
{
    if (!holder.client)
        return PlistCFType();
    plist_t entitiesNode = static_cast<plist_t>(entities.ref());
    // Anything other than a dictionary raises with the library's invalid-argument code, without
    // asking whether the device is gone.
    if (!entitiesNode || plist_get_node_type(entitiesNode) != PLIST_DICT)
        g_raise(
            QStringLiteral("mobilesync_send_changes failed. return %1.").arg(int(MOBILESYNC_E_INVALID_ARG)));

    // The message is [kind, data class, entities, isLast, actions]. Entities and actions go in as
    // copies, so the caller's values stay as they were and the holder frees only the copies.
    PlistHolder message;
    message.node = plist_new_array();
    plist_array_append_item(message.node, plist_new_string("SDMessageProcessChanges"));
    plist_array_append_item(message.node, plist_new_string(holder.dataClass.toUtf8().constData()));
    plist_array_append_item(message.node, plist_copy(entitiesNode));
    plist_array_append_item(message.node, plist_new_bool(isLast ? 1 : 0));
    // When there are no actions, the placeholder string fills the fifth slot.
    if (plist_t actionsNode = static_cast<plist_t>(actions.ref()))
        plist_array_append_item(message.node, plist_copy(actionsNode));
    else
        plist_array_append_item(message.node, plist_new_string("___EmptyParameterString___"));
    if (const int rc = mobilesync_send(holder.client, message.node); rc != MOBILESYNC_E_SUCCESS)
        raiseStep(holder, QStringLiteral("mobilesync_send_changes failed. return %1.").arg(rc));

    PlistHolder reply;
    // Item 2 of the remap reply is the dictionary that maps the computer's identifiers to the
    // device's.
    if (const int rc = expectReply(holder, "SDMessageRemapRecordIdentifiers", reply);
        rc != MOBILESYNC_E_SUCCESS)
        raiseStep(holder, QStringLiteral("mobilesync_remap_identifiers failed. return %1.").arg(rc));
    plist_t mapping = plist_array_get_item(reply.node, 2);
    // A reply without a dictionary in that slot gives an empty value rather than raising.
    if (!mapping || plist_get_node_type(mapping) != PLIST_DICT)
        return PlistCFType();
    // Copied, because `reply` frees its node when the function returns.
    return PlistCFType(plist_copy(mapping), true);
}

void mobiledevice_sync_send_finish_throw(mobiledevice_sync_client &holder)
{
    if (!holder.client)
        return;
    PlistHolder message;
    message.node = plist_new_array();
    plist_array_append_item(message.node, plist_new_string("SDMessageFinishSessionOnDevice"));
    plist_array_append_item(message.node, plist_new_string(holder.dataClass.toUtf8().constData()));
    // The send and the reply share one code, so one raise covers both; the reply is awaited only
    // after a successful send.
    int rc = mobilesync_send(holder.client, message.node);
    if (rc == MOBILESYNC_E_SUCCESS) {
        PlistHolder reply;
        rc = expectReply(holder, "SDMessageDeviceFinishedSession", reply);
    }
    if (rc != MOBILESYNC_E_SUCCESS)
        raiseStep(holder, QStringLiteral("mobilesync_finish failed. return %1.").arg(rc));
}

void mobiledevice_sync_cancel(mobiledevice_sync_client &holder, const QString &reason)
{
    if (!holder.client || holder.dataClass.isEmpty())
        return;
    PlistHolder message;
    message.node = plist_new_array();
    plist_array_append_item(message.node, plist_new_string("SDMessageCancelSession"));
    plist_array_append_item(message.node, plist_new_string(holder.dataClass.toUtf8().constData()));
    plist_array_append_item(message.node, plist_new_string(reason.toUtf8().constData()));
    // The result is not examined, so this step raises nothing.
    mobilesync_send(holder.client, message.node);
}

bool mobiledevice_sync_set_tethered_throw(const QString &udid, const QString &key, bool disable)
{
    // Returns mobiledevice_set's result for the {DisableTethered: disable} dictionary.
    PlistCFType value = PlistCFType::createCFDictionary();
    value.put(QStringLiteral("DisableTethered"), PlistCFType::createCFBoolean(disable));
    return mobiledevice_set(udid, QStringLiteral("com.apple.mobile.tethered_sync"), key, value);
}
