"""Mobile sync ("com.apple.mobilesync"): the device's record stores of contacts, calendars,
notes and bookmarks, spoken over the device link.

A session, on one connection, runs:
  computer SDMessageSyncDataClassWithDevice (class, device anchor, computer anchor, version)
  device   SDMessageSyncDataClassWithComputer (class, new device anchor, computer anchor,
           sync type, data-class version), or SDMessageRefuseToSyncDataClassWithComputer /
           SDMessageCancelSession with a reason
  computer SDMessageGetAllRecordsFromDevice or SDMessageGetChangesFromDevice
  device   SDMessageProcessChanges (class, records, more to come, actions), one batch at a
           time, each answered by SDMessageAcknowledgeChangesFromDevice; after the last one
           SDMessageDeviceReadyToReceiveChanges
  computer DLMessagePing, then SDMessageProcessChanges with its own records; the device
           answers each with SDMessageRemapRecordIdentifiers (the device identifiers given to
           the computer's temporary ones)
  computer SDMessageFinishSessionOnDevice; device SDMessageDeviceFinishedSession
Either side may send SDMessageCancelSession instead; the computer may leave at any point.

The device never keeps change anchors, so it always asks for a slow sync and gives all records
for a request of changes. What the computer sends is applied to the store when the session
finishes: a session that is cancelled or abandoned leaves the store as it was.

A computer that sends changes without pulling records first waits for
SDMessageDeviceReadyToReceiveChanges right after the start answer; the device gives it when the
computer has said nothing for "SyncReadyDelay" seconds (device setting, default 2). A computer
that says DLMessagePing and sends its changes at once needs no such answer.

Store file (device folder, sync/<class>.plist): "Records" (identifier -> record dictionary)
and "NextIdentifier" (the next number the device gives). Identifiers are decimal, as the device
forms them: a contact "215", its phone number "3/215/7" (property / contact / number), a
calendar "1/3" and an event "2/12" (kind / number), a note "Note/4" ("ModernNote/4" from
iOS 9), a bookmark or folder "18". A record sent under an identifier the store does not hold
(a temporary "-42", "2/-57", or a record identifier of another device) gets a new device
identifier; references to it in the same session ("contact", "calendar", "owner", "parent")
follow. A record sent as the string "___EmptyParameterString___" is deleted, and with it the
records that name it as their owner (a contact's numbers, a folder's bookmarks)."""

import json
import os
import plistlib
import re
import sys
import time

from .channel import ConnectionClosed
from .devicelink import EMPTY, DeviceLink, Disconnected, LinkError
from .services import service

SYNC_VERSION = (300, 100)
DATA_CLASS_VERSION = 106
DEFAULT_BATCH = 50
DEFAULT_READY_DELAY = 2.0
# Faults of the remapping answer (sync-fault DEV CLASS send ACTION): the first given identifier
# left out or given as "", or an identifier the computer never sent added.
REMAP_FAULTS = ("omit", "empty", "extra")
REFERENCE_KEYS = ("contact", "calendar", "owner", "parent")
ENTITY = "com.apple.syncservices.RecordEntityName"

CONTACT_PROPERTIES = {
    "com.apple.contacts.Phone Number": 3, "com.apple.contacts.Email Address": 4,
    "com.apple.contacts.Street Address": 5, "com.apple.contacts.Date": 12,
    "com.apple.contacts.IM": 13, "com.apple.contacts.URL": 22,
    "com.apple.contacts.Related Name": 23,
}
CALENDAR_KINDS = {
    "com.apple.calendars.Calendar": 1, "com.apple.calendars.Event": 2,
    "com.apple.calendars.DisplayAlarm": 3, "com.apple.calendars.AudioAlarm": 3,
    "com.apple.calendars.Attendee": 4, "com.apple.calendars.Recurrence": 5,
}


class SyncClass:
    """What differs between the data classes: the short name of the tethered-sync switch, the
    order in which record kinds go out (owners before what they own) and the identifier form."""

    def __init__(self, name, short, entity_order):
        self.name, self.short, self.entity_order = name, short, entity_order

    def rank(self, record):
        entity = record.get(ENTITY) if isinstance(record, dict) else None
        return self.entity_order.index(entity) if entity in self.entity_order else len(self.entity_order)

    def new_identifier(self, number, key, record, device):
        entity = record.get(ENTITY)
        if self.short == "Contacts":
            if entity in CONTACT_PROPERTIES:
                owner = _first_reference(record, "contact") or "0"
                return "%d/%s/%d" % (CONTACT_PROPERTIES[entity], owner, number)
            return str(number)
        if self.short == "Calendars":
            kind = CALENDAR_KINDS.get(entity)
            if kind is None:
                m = re.match(r"^(-?\d+)/", key)
                kind = abs(int(m.group(1))) if m else 0
            return "%d/%d" % (kind, number)
        if self.short == "Notes":
            return ("ModernNote/%d" if device.version_tuple() >= (9, 0, 0) else "Note/%d") % number
        return str(number)

    def depends_on_references(self, record):
        return self.short == "Contacts" and record.get(ENTITY) in CONTACT_PROPERTIES


CLASSES = {c.name: c for c in (
    SyncClass("com.apple.Contacts", "Contacts",
              ["com.apple.contacts.Contact"] + sorted(CONTACT_PROPERTIES)),
    SyncClass("com.apple.Calendars", "Calendars",
              sorted(CALENDAR_KINDS, key=lambda e: CALENDAR_KINDS[e])),
    SyncClass("com.apple.Notes", "Notes", ["com.apple.notes.Note"]),
    SyncClass("com.apple.Bookmarks", "Bookmarks",
              ["com.apple.bookmarks.Folder", "com.apple.bookmarks.Bookmark"]),
)}


def _first_reference(record, key):
    value = record.get(key)
    if isinstance(value, list) and value and isinstance(value[0], str):
        return value[0]
    return None


def _natural(identifier):
    return [(0, int(p), "") if p.lstrip("-").isdigit() else (1, 0, p) for p in identifier.split("/")]


class RecordStore:
    """One data class's records in the device folder."""

    def __init__(self, device, data_class):
        self.path = os.path.join(device.work, "sync", data_class + ".plist")

    def load(self):
        if not os.path.exists(self.path):
            return {}, 1
        with open(self.path, "rb") as f:
            content = plistlib.load(f)
        return dict(content.get("Records", {})), int(content.get("NextIdentifier", 1))

    def save(self, records, next_identifier):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        tmp = self.path + ".tmp"
        with open(tmp, "wb") as f:
            plistlib.dump({"NextIdentifier": next_identifier, "Records": records}, f,
                          sort_keys=False)
        os.replace(tmp, self.path)


class SessionEnded(Exception):
    """The session is over (finished, cancelled by either side); the connection stays. `how`
    goes into the session log: "finished", "cancelled" (by the computer) or "device-cancelled".
    `answer` is the device's last message of the session, sent once the session is over on the
    device (class free, end logged): a computer that starts the next session or reads the log
    as soon as it has the answer finds this one ended."""

    def __init__(self, how="device-cancelled", answer=None):
        super().__init__(how)
        self.how = how
        self.answer = answer


def dangling_references(records):
    """The references of a store that name no record in it, as "record:key->reference"."""
    found = []
    for key, record in records.items():
        if not isinstance(record, dict):
            continue
        for name in REFERENCE_KEYS:
            ref = _first_reference(record, name)
            if ref is not None and ref != "" and ref not in records:
                found.append("%s:%s->%s" % (key, name, ref))
    return sorted(found)


def log_session(device, entry):
    """Appends one entry to the device's session log (control: sync-log)."""
    with device.lock:
        device.__dict__.setdefault("sync_log", []).append(entry)


def session_log(device, clear=False):
    with device.lock:
        entries = list(device.__dict__.get("sync_log", []))
        if clear:
            device.__dict__["sync_log"] = []
    return json.dumps(entries, separators=(",", ":"), sort_keys=True)


class SyncSession:
    def __init__(self, link, device, sync_class, release):
        self.link = link
        self.device = device
        self.cls = sync_class
        self.release = release
        self.store = RecordStore(device, sync_class.name)
        self.records, self.next_identifier = self.store.load()
        self.deleted = set()
        self.remap = {}
        self.sent = 0            # records the device sent
        self.received = []       # identifiers the computer sent, in order
        self.given = {}          # the remappings answered
        self.dangling_before = dangling_references(self.records)

    def close(self, how):
        """Logs how the session ended, with a check that every reference of the store still
        names a record in it (none that was not dangling already), and releases the class:
        whoever takes it next finds this session's end logged."""
        try:
            records, _ = self.store.load()
            after = dangling_references(records)
            log_session(self.device, {
                "class": self.cls.name, "end": how, "sent": self.sent, "received": self.received,
                "remapped": self.given,
                "new_dangling": [d for d in after if d not in self.dangling_before]})
        finally:
            self.release()

    def _send(self, *items):
        """Sends, telling a computer that cancelled and left before reading from one that left:
        its cancel may still wait in the connection."""
        try:
            self.link.send(*items)
        except ConnectionClosed:
            try:
                message = self.link.recv()
            except (Disconnected, LinkError):
                raise Disconnected()
            if message[0] == "SDMessageCancelSession":
                raise SessionEnded("cancelled")
            raise Disconnected()

    # -- faults ---------------------------------------------------------------------------
    def fault(self, step):
        """Acts out a fault switch of this step: "cancel" sends SDMessageCancelSession and ends
        the session, "drop" closes the connection, "detach" unplugs the device."""
        rule = self.device.faults.take_sync_fault(self.cls.name, step)
        if rule is None:
            return None
        if rule["action"] in REMAP_FAULTS:
            return rule["action"]
        if rule["action"] == "detach":
            self.device.unplug()
            raise Disconnected()
        if rule["action"] == "drop":
            self.link.ch.close()
            raise Disconnected()
        raise SessionEnded(answer=("SDMessageCancelSession", self.cls.name,
                                   "The device cancelled the sync of %s." % self.cls.short))

    # -- device to computer ---------------------------------------------------------------
    def send_records(self):
        self.fault("records")
        batch_size = max(1, int(self.device.desc.get("SyncBatchSize", DEFAULT_BATCH)))
        keys = sorted(self.records, key=lambda k: (self.cls.rank(self.records[k]), _natural(k)))
        if self.device.desc.get("SyncRecordOrder") == "owned-first":
            keys.reverse()
        batches = [keys[i:i + batch_size] for i in range(0, len(keys), batch_size)] or [[]]
        entities = sorted({r.get(ENTITY) for r in map(self.records.get, keys) if isinstance(r, dict)}
                          - {None})
        for number, batch in enumerate(batches):
            self.slow()
            # A computer that cancelled while the device was busy is heard before the next batch.
            if self.link.ch.wait_readable(0):
                answer = self.link.recv()
                if answer[0] == "SDMessageCancelSession":
                    raise SessionEnded("cancelled")
                raise LinkError("expected nothing, got %s" % answer[0])
            more = number + 1 < len(batches)
            actions = {"SyncDeviceLinkEntityNamesKey": entities,
                       "SyncDeviceLinkAllRecordsOfPulledEntityTypeSentKey": not more}
            self._send("SDMessageProcessChanges", self.cls.name,
                       {k: self.records[k] for k in batch}, more, actions)
            self.sent += len(batch)
            answer = self.link.recv()
            if answer[0] == "SDMessageCancelSession":
                raise SessionEnded("cancelled")
            if answer[0] != "SDMessageAcknowledgeChangesFromDevice":
                raise LinkError("expected an acknowledgement, got %s" % answer[0])
            self.fault("ack")
        self.fault("ready")
        self.link.send("SDMessageDeviceReadyToReceiveChanges", self.cls.name)

    # -- computer to device ---------------------------------------------------------------
    def _known(self, key):
        return key in self.records or key in self.deleted

    def _allocate(self, key, record):
        number = self.next_identifier
        self.next_identifier += 1
        self.remap[key] = self.cls.new_identifier(number, key, record, self.device)
        return self.remap[key]

    def _resolve(self, record):
        for name in REFERENCE_KEYS:
            value = record.get(name)
            if isinstance(value, list):
                record[name] = [self.remap.get(v, v) if isinstance(v, str) else v for v in value]

    def _delete(self, key):
        if key not in self.records:
            return
        del self.records[key]
        self.deleted.add(key)
        owned = [k for k, r in self.records.items()
                 if any(_first_reference(r, name) == key for name in REFERENCE_KEYS)]
        for k in owned:
            self._delete(k)

    def receive_changes(self, message):
        if len(message) < 3 or not isinstance(message[2], dict):
            raise LinkError("SDMessageProcessChanges without records")
        remap_fault = self.fault("send")
        self.received.extend(message[2].keys())
        given = {}
        upserts = []
        for key, value in message[2].items():
            if isinstance(value, dict):
                upserts.append((key, dict(value)))
            elif value == EMPTY:
                self._delete(self.remap.get(key, key))
        # Owners first get their identifiers, so that the records naming them can follow.
        for key, record in upserts:
            if key not in self.remap and not self._known(key) \
                    and not self.cls.depends_on_references(record):
                given[key] = self._allocate(key, record)
        for key, record in upserts:
            self._resolve(record)
        for key, record in upserts:
            if key not in self.remap and not self._known(key):
                given[key] = self._allocate(key, record)
            target = self.remap.get(key, key)
            self.records[target] = record
            self.deleted.discard(target)
        if remap_fault == "omit" and given:
            del given[sorted(given)[0]]
        elif remap_fault == "empty" and given:
            given[sorted(given)[0]] = ""
        elif remap_fault == "extra":
            given["-999999"] = str(self.next_identifier)
            self.next_identifier += 1
        # The remap-omission fault: the records are kept, their new identifiers not told.
        for key in self.device.faults.__dict__.get("sync_remap_omit", ()):
            given.pop(key, None)
        self.given.update(given)
        self.link.send("SDMessageRemapRecordIdentifiers", self.cls.name, given or EMPTY)

    def slow(self):
        """The slow-device switch (control: sync-slow): a pause before each batch and answer."""
        delay = self.device.faults.__dict__.get("sync_slow", 0)
        if delay:
            time.sleep(delay)

    def finish(self):
        self.slow()
        self.fault("finish")
        self.store.save(self.records, self.next_identifier)
        raise SessionEnded("finished", ("SDMessageDeviceFinishedSession", self.cls.name))


def _tethered_off(device, cls):
    switch = (device.domain_values("com.apple.mobile.tethered_sync") or {}).get(cls.short)
    return isinstance(switch, dict) and bool(switch.get("DisableTethered"))


def _start(link, device, message):
    """The session of a SDMessageSyncDataClassWithDevice, or None when it was refused."""
    data_class = message[1] if len(message) > 1 and isinstance(message[1], str) else ""
    computer_anchor = message[3] if len(message) > 3 and isinstance(message[3], str) else ""
    cls = CLASSES.get(data_class)
    rule = device.faults.take_sync_fault(data_class, "start")
    action = rule["action"] if rule else None
    if action == "detach":
        device.unplug()
        raise Disconnected()
    if action == "drop":
        link.ch.close()
        raise Disconnected()
    reason = None
    if cls is None:
        reason = "The data class %s is not supported." % data_class
    elif action == "refuse":
        reason = "The device refused to sync %s." % cls.short
    elif _tethered_off(device, cls):
        reason = "%s are synced with another service on this device." % cls.short
    if reason:
        # Logged before the answer, as every end of a session (SessionEnded).
        log_session(device, {"class": data_class, "end": "refused", "sent": 0, "received": [],
                             "remapped": {}, "new_dangling": []})
        link.send("SDMessageRefuseToSyncDataClassWithComputer", data_class, reason)
        return None
    if action == "cancel":
        log_session(device, {"class": data_class, "end": "device-cancelled", "sent": 0,
                             "received": [], "remapped": {}, "new_dangling": []})
        link.send("SDMessageCancelSession", data_class, "The device cancelled the sync.")
        return None
    release = device.take_session(data_class, link.ch)
    if not release:
        link.send("SDMessageRefuseToSyncDataClassWithComputer", data_class,
                  "The device is busy syncing %s." % cls.short)
        return None
    # Until the session is handed back, nobody else would release the class: a drop or a
    # computer gone in here must not leave it busy for every later client.
    try:
        session = SyncSession(link, device, cls, release)
        link.send("SDMessageSyncDataClassWithComputer", data_class, str(session.next_identifier),
                  computer_anchor, "SDSyncTypeSlow", DATA_CLASS_VERSION)
        delay = float(device.desc.get("SyncReadyDelay", DEFAULT_READY_DELAY))
        if not link.ch.wait_readable(delay):
            session.fault("ready")
            link.send("SDMessageDeviceReadyToReceiveChanges", data_class)
    except SessionEnded as ended:
        session.close(ended.how)
        if ended.answer:
            link.send(*ended.answer)
        return None
    except BaseException:
        release()
        raise
    return session


@service("com.apple.mobilesync")
def serve_mobilesync(channel, device):
    link = DeviceLink(channel)
    session = None
    try:
        link.version_exchange(*SYNC_VERSION)
        while True:
            message = link.recv()
            name = message[0]
            try:
                if name == "SDMessageSyncDataClassWithDevice":
                    if session is not None:
                        session.close("abandoned")
                        session = None
                    session = _start(link, device, message)
                elif name == "DLMessagePing":
                    pass
                elif name == "SDMessageCancelSession" and session is None:
                    pass        # a computer that cancels a session the device already ended
                elif session is None:
                    raise LinkError("%s outside a session" % name)
                elif name in ("SDMessageGetAllRecordsFromDevice", "SDMessageGetChangesFromDevice"):
                    session.send_records()
                elif name == "SDMessageProcessChanges":
                    session.receive_changes(message)
                elif name == "SDMessageFinishSessionOnDevice":
                    session.finish()
                elif name == "SDMessageCancelSession":
                    raise SessionEnded("cancelled")
                else:
                    raise LinkError("unknown message %s" % name)
            except SessionEnded as ended:
                session.close(ended.how)
                session = None
                if ended.answer:
                    link.send(*ended.answer)
    except Disconnected:
        return
    except LinkError as e:
        print("mobilesync %s: %s" % (device.udid, e), file=sys.stderr, flush=True)
    finally:
        if session is not None:
            session.close("abandoned")
