"""The control channel: one text line per command, one line per answer ("OK ..." or "ERR ...").

Commands (DEV is a device identifier or the name of its folder):
  list                                  OK udid:folder:attached|detached|rebooting:USB|Network ...
                                        (rebooting: from a restore's final answer until the
                                        device is back, also while it is still on the bus)
  attach DEV|FOLDER [usb|network]       plug a known device, or load a new device folder
  detach DEV                            unplug (Detached event; its connections are cut)
  session-ssl DEV on|off                EnableSessionSSL of StartSession
  pair DEV accept|denied|locked         answer to Pair requests (locked: PasswordProtected)
  pair DEV pending N                    N answers "PairingDialogResponsePending", then accept
  cut DEV SERVICE BYTES [drop|detach] [COUNT]
                                        after BYTES wire bytes (both directions) on a connection
                                        to SERVICE ("lockdown", "com.apple.afc", ..., or "*"),
                                        close it (drop) or unplug the device (detach); COUNT
                                        connections (0 = every one, the default)
  afc-error DEV OP CODE [COUNT]         AFC requests OP ("read_dir", "file_open", ... or "*")
                                        answer status CODE; COUNT as above. Rules are used in
                                        the order given and CODE 0 lets a request through, so
                                        a run of them fails chosen requests of a kind
  afc-delay DEV OP MS [COUNT]           AFC requests OP (or "*") are answered MS milliseconds
                                        late; COUNT as above
  afc-log DEV [clear]                   the AFC requests the device received, in order, as JSON:
                                        [[OPERATION, PATH], ...], PATH as the client sent it,
                                        for a request on an open file the path it was opened
                                        on; "clear" empties the log (clear DEV leaves it)
  unreadable DEV PATH                   the AFC file PATH cannot be opened for reading
  afc-names DEV JSON                    AFC listings hold names no file system can (JSON without
                                        blanks: {"FOLDER":[["NAME","SOURCE"],...],...}); each is
                                        listed in FOLDER after the real entries, and FOLDER, "/"
                                        and NAME joined as they stand are served from the device
                                        path SOURCE (stat and reading); "{}" clears them
  sync-fault DEV CLASS STEP ACTION [COUNT]
                                        mobile sync sessions of CLASS ("com.apple.Contacts", ...
                                        or "*") meet ACTION at STEP: "start" (refuse, cancel,
                                        drop or detach instead of the start answer), "records"
                                        (cancel, drop or detach instead of the first batch),
                                        "ack" (after an acknowledgement, instead of what
                                        follows), "ready" (instead of the ready answer), "send"
                                        (instead of the remapping), "finish" (instead of the
                                        finished answer; the changes are not kept); "detach"
                                        unplugs the device there; COUNT as above.
                                        At "send" also omit, empty or extra: the remapping
                                        leaves its first identifier out, gives it as "", or
                                        adds one the computer never sent
  find-my DEV on|off                     the device-locating feature: while on, restores are refused
  free-space DEV BYTES                  the device's free space (com.apple.disk_usage
                                        TotalDataAvailable, kept): AFC's and a restore's; until
                                        clear, AFC file writes also take from it, and one that
                                        no longer fits is refused with no space left (18)
  backup-needs DEV BYTES                a backup claims to need BYTES on the computer (0: its
                                        size), so a computer with less free space is asked to
                                        purge and the backup fails
  backup-cancel DEV FILES               the next backup or restore is cancelled on the device
                                        once FILES files have moved (0: at its first request)
  backup-script DEV FILE                the next backup or restore acts out the steps of the
                                        JSON file FILE instead of its own run and writes what
                                        the computer answered to FILE.out (mobilebackup2.py,
                                        Script)
  sync-remap-omit DEV [ID ...]          the computer's identifiers ID are left out of every
                                        remapping answer (the records are kept); none: off
  sync-log DEV [clear]                  the mobile sync sessions so far, as JSON: class, end
                                        ("finished", "cancelled", "device-cancelled",
                                        "abandoned", "refused"), records sent, identifiers
                                        received, remappings, references the session left
                                        naming no record; "clear" empties the log
  sync-slow DEV MS                      mobile sync sessions wait MS milliseconds before each
                                        batch of records and before the finished answer
  sync-store DEV CLASS KIND             replaces the sync store of CLASS by one of
                                        simdev/syncstores.py, or ("fixture") by the one of the
                                        device folder, as no session has changed it
  product-version DEV VERSION           the device's ProductVersion (kept)
  lockdown-value DEV DOMAIN KEY TYPE VALUE
                                        sets a lockdown value (kept); DOMAIN "-" is the global
                                        one, TYPE "bool" (true/false), "int" or "string"
  clear DEV                             all fault switches off, pairing accepted
  quit                                  stop the simulator
"""

import os
import plistlib

from .afc import OPERATIONS as AFC_OPERATIONS
from .channel import serve_each

SYNC_STEPS = ("start", "records", "ack", "ready", "send", "finish")


class Control:
    def __init__(self, mux, stop):
        self.mux = mux
        self.stop = stop

    def serve_forever(self, server_socket):
        serve_each(server_socket, self._client)

    def _client(self, sock):
        with sock, sock.makefile("rwb", buffering=0) as stream:
            for raw in stream:
                line = raw.decode("utf-8", "replace").strip()
                if not line:
                    continue
                try:
                    answer = ("OK " + self.execute(line.split())).rstrip()
                except CommandError as e:
                    answer = "ERR %s" % e
                except Exception as e:     # a device folder that cannot be loaded, say
                    answer = "ERR %s: %s" % (type(e).__name__, e)
                stream.write((answer.rstrip() + "\n").encode("utf-8"))
                if line == "quit":
                    self.stop()
                    return

    def _device(self, selector):
        device = self.mux.find(selector)
        if device is None:
            raise CommandError("no device %s" % selector)
        return device

    def execute(self, words):
        if not words:
            raise CommandError("empty command")
        cmd, args = words[0], words[1:]
        handler = getattr(self, "cmd_" + cmd.replace("-", "_"), None)
        if handler is None:
            raise CommandError("unknown command %s" % cmd)
        try:
            return handler(*args) or ""
        except TypeError:
            raise CommandError("wrong arguments for %s" % cmd)
        except ValueError as e:
            raise CommandError(str(e))

    def cmd_list(self):
        with self.mux.lock:
            devices = list(self.mux.devices.values())
        return " ".join("%s:%s:%s:%s" % (d.udid, d.label,
                                         "rebooting" if d.rebooting else
                                         "attached" if d.device_id is not None else "detached",
                                         d.connection_type) for d in devices)

    def cmd_attach(self, selector, kind=None):
        device = self.mux.find(selector)
        if device is None:
            if not os.path.isdir(selector):
                raise CommandError("no device %s" % selector)
            device = self.mux.load(selector)
        types = {None: None, "usb": "USB", "network": "Network"}
        if kind not in types:
            raise CommandError("connection type is usb or network")
        return "%s %d" % (device.udid, self.mux.attach(device, types[kind]))

    def cmd_detach(self, selector):
        if not self.mux.detach(self._device(selector)):
            raise CommandError("not attached")

    def cmd_quit(self):
        return ""

    def cmd_session_ssl(self, selector, state):
        if state not in ("on", "off"):
            raise CommandError("on or off")
        self._device(selector).session_ssl = state == "on"

    def cmd_pair(self, selector, mode, count="0"):
        faults = self._device(selector).faults
        if mode not in ("accept", "pending", "denied", "locked"):
            raise CommandError("pair mode is accept, pending, denied or locked")
        with faults.lock:
            faults.pair_mode = mode
            faults.pair_pending = int(count)

    def cmd_cut(self, selector, service, nbytes, action="drop", count="0"):
        if action not in ("drop", "detach"):
            raise CommandError("action is drop or detach")
        faults = self._device(selector).faults
        with faults.lock:
            faults.cuts.append({"service": service, "bytes": int(nbytes), "action": action,
                                "count": int(count)})

    def cmd_afc_error(self, selector, op, code, count="0"):
        if op != "*" and op not in AFC_OPERATIONS.values():
            raise CommandError("unknown AFC operation %s" % op)
        faults = self._device(selector).faults
        with faults.lock:
            faults.afc_errors.append({"op": op, "code": int(code), "count": int(count)})

    def cmd_afc_delay(self, selector, op, ms, count="0"):
        if op != "*" and op not in AFC_OPERATIONS.values():
            raise CommandError("unknown AFC operation %s" % op)
        faults = self._device(selector).faults
        with faults.lock:
            faults.afc_delays.append({"op": op, "seconds": int(ms) / 1000.0, "count": int(count)})

    def cmd_afc_log(self, selector, clear=None):
        from .afc import request_log
        if clear not in (None, "clear"):
            raise CommandError("afc-log DEV [clear]")
        return request_log(self._device(selector), clear == "clear")

    def cmd_afc_names(self, selector, spec):
        import json
        try:
            table = json.loads(spec)
            names = {folder: [(str(n), str(src)) for n, src in entries] for folder, entries in table.items()}
        except (ValueError, TypeError, AttributeError):
            raise CommandError("afc-names takes a JSON object of folders")
        faults = self._device(selector).faults
        with faults.lock:
            faults.afc_names = names

    def cmd_unreadable(self, selector, path):
        faults = self._device(selector).faults
        with faults.lock:
            faults.unreadable.add("/" + path.strip("/"))

    def cmd_sync_fault(self, selector, data_class, step, action, count="0"):
        if step not in SYNC_STEPS:
            raise CommandError("step is one of " + ", ".join(SYNC_STEPS))
        if action in ("omit", "empty", "extra"):
            if step != "send":
                raise CommandError("omit, empty and extra are faults of the send step")
        elif action not in ("refuse", "cancel", "drop", "detach") \
                or (action == "refuse" and step != "start"):
            raise CommandError("action is cancel, drop or detach (refuse: at start only)")
        faults = self._device(selector).faults
        with faults.lock:
            faults.sync_faults.append({"data_class": data_class, "step": step, "action": action,
                                       "count": int(count)})

    def cmd_find_my(self, selector, state):
        if state not in ("on", "off"):
            raise CommandError("on or off")
        faults = self._device(selector).faults
        with faults.lock:
            faults.find_my = state == "on"

    def cmd_free_space(self, selector, nbytes):
        device = self._device(selector)
        device.set_value("com.apple.disk_usage", "TotalDataAvailable", int(nbytes))
        with device.faults.lock:
            device.faults.afc_room = int(nbytes)

    def cmd_backup_needs(self, selector, nbytes):
        faults = self._device(selector).faults
        with faults.lock:
            faults.backup_needs = int(nbytes)

    def cmd_backup_cancel(self, selector, files):
        faults = self._device(selector).faults
        with faults.lock:
            faults.backup_cancel_after = int(files)

    def cmd_backup_script(self, selector, path):
        if not os.path.isfile(path):
            raise CommandError("no file %s" % path)
        faults = self._device(selector).faults
        with faults.lock:
            faults.backup_script = os.path.abspath(path)

    def cmd_sync_remap_omit(self, selector, *identifiers):
        faults = self._device(selector).faults
        with faults.lock:
            faults.sync_remap_omit = set(identifiers)

    def cmd_sync_slow(self, selector, ms):
        faults = self._device(selector).faults
        with faults.lock:
            faults.sync_slow = int(ms) / 1000.0

    def cmd_sync_log(self, selector, clear=None):
        from .mobilesync import session_log
        return session_log(self._device(selector), clear == "clear")

    def cmd_sync_store(self, selector, data_class, kind):
        from .mobilesync import RecordStore
        from .syncstores import records
        device = self._device(selector)
        store = RecordStore(device, data_class)
        if kind == "fixture":
            path = os.path.join(device.source, "sync", data_class + ".plist")
            if not os.path.isfile(path):
                raise CommandError("the device folder holds no store of %s" % data_class)
            with open(path, "rb") as f:
                content = plistlib.load(f)
            store.save(content.get("Records", {}), int(content.get("NextIdentifier", 1)))
            return
        store.save(records(data_class, kind), 1000)

    def cmd_product_version(self, selector, version):
        self._device(selector).set_value("", "ProductVersion", version)

    def cmd_lockdown_value(self, selector, domain, key, kind, text):
        if kind == "bool":
            if text not in ("true", "false"):
                raise CommandError("true or false")
            value = text == "true"
        elif kind == "int":
            value = int(text)
        elif kind == "string":
            value = text
        else:
            raise CommandError("type is bool, int or string")
        self._device(selector).set_value("" if domain == "-" else domain, key, value)

    def cmd_clear(self, selector):
        faults = self._device(selector).faults
        with faults.lock:
            faults.clear()


class CommandError(Exception):
    pass
