"""A simulated device: its folder, its working state, the hosts it trusts and its fault switches.

Device folder (a fixture, never written):
  device.plist   dict: "Values" (lockdown's global domain; "UniqueDeviceID" is the identifier),
                 "Domains" (domain name -> dict of values; "com.apple.disk_usage" also gives
                 AFC's free and total bytes), and optional simulator settings: "ConnectionType"
                 ("USB" or "Network"), "EnableSessionSSL" (default true), "BrowseBatchSize"
                 (installation proxy, default 20), "ProductID" (USB product id),
                 "SyncBatchSize" (mobile sync records per batch, default 50), "SyncRecordOrder"
                 ("owned-first": records go out in reverse, sub-records before the contacts
                 they name, across batches), "SyncReadyDelay"
                 (seconds of computer silence after a sync start before the device says it is
                 ready to receive, default 2), "BackupPassword" (used while com.apple.mobile.
                 backup WillEncrypt is true), "BackupIterations" and "BackupDPIterations" (the
                 backup keybag's derivation rounds, default 10000 and 10000000),
                 "RebootSeconds" (time off the bus when a restore reboots the device, default 1)
  apps.plist     array of application dicts as the installation proxy reports them
  media/         the media partition served over AFC
  backup/        the other files a backup carries, by domain and relative path
                 (simdev/backupdata.py); restores write here and into media/
  sync/          the mobile sync record stores, "<data class>.plist" each (simdev/mobilesync.py)

At start the folder is copied to <state>/devices/<udid>/ unless that copy exists already; every
change (SetValue, AFC writes, trusted hosts, restores, sync sessions) happens in the copy. The
device's RSA key is made on first start as device_key.pem there; a key file placed there
beforehand is used instead; its backup keybag is kept there as backup_keybag.plist."""

import os
import plistlib
import secrets
import shutil
import threading

from . import crypto

LOCKDOWN_PORT = 62078
FIRST_SERVICE_PORT = 49152
# Seconds a new session waits for the session of a computer that has hung up to wind up: that
# session ends as soon as its thread next reads or writes, so the bound only stops a hung one.
GONE_WAIT = 60


class Faults:
    """Fault switches of one device, set through the control channel."""

    def __init__(self):
        self.lock = threading.Lock()
        self.clear()

    def clear(self):
        self.pair_mode = "accept"      # accept | pending | denied | locked
        self.pair_pending = 0          # pending answers still to give before accepting
        self.cuts = []                 # dicts: service, bytes, action ("drop"/"detach"), count
        self.afc_errors = []           # dicts: op, code, count
        self.unreadable = set()        # device paths that cannot be opened for reading
        self.sync_faults = []          # dicts: data_class ("*" for any), step, action, count
        self.sync_remap_omit = set()   # identifiers the computer sends that no remap names
        self.sync_slow = 0             # seconds a sync session waits before batches and answers
        self.find_my = False           # the device-locating feature is on: restores refused
        self.backup_needs = 0          # bytes a backup claims to need on the computer (0: its size)
        self.backup_cancel_after = None  # files moved after which the device cancels a run
        self.backup_script = None      # steps file that the next backup or restore acts out
        self.afc_names = {}            # device folder -> [(listed name, device path served)]
        self.afc_delays = []           # dicts: op, seconds, count
        self.afc_room = None           # bytes AFC writes may still add (free-space); None: no bound

    @staticmethod
    def _take(rules, match):
        """The first rule that matches; rules with a count are used up."""
        for rule in rules:
            if match(rule):
                if rule["count"] > 0:
                    rule["count"] -= 1
                    if rule["count"] == 0:
                        rules.remove(rule)
                return rule
        return None

    def take_cut(self, service):
        with self.lock:
            return self._take(self.cuts, lambda r: r["service"] in (service, "*"))

    def take_sync_fault(self, data_class, step):
        with self.lock:
            return self._take(self.sync_faults,
                              lambda r: r["data_class"] in (data_class, "*") and r["step"] == step)

    def take_backup_cancel(self, files_moved):
        """True once, when the cancel switch is set and that many files have moved."""
        with self.lock:
            after = self.backup_cancel_after
            if after is None or files_moved < after:
                return False
            self.backup_cancel_after = None
            return True

    def take_backup_script(self):
        """The steps file of the next run, once."""
        with self.lock:
            script, self.backup_script = self.backup_script, None
            return script

    def afc_extra_names(self, folder):
        with self.lock:
            return [name for name, _ in self.afc_names.get(folder, [])]

    def afc_name_source(self, raw_path):
        """The device path that a listed extra name stands for, by the path exactly as the client
        joined it (folder, "/", name), or None."""
        with self.lock:
            for folder, names in self.afc_names.items():
                for name, source in names:
                    if raw_path == folder.rstrip("/") + "/" + name:
                        return source
        return None

    def take_afc_delay(self, op_name):
        with self.lock:
            rule = self._take(self.afc_delays, lambda r: r["op"] in (op_name, "*"))
            return rule["seconds"] if rule else 0

    def take_afc_room(self, nbytes):
        """False when a write of nbytes no longer fits into the free space; else the space is taken."""
        with self.lock:
            if self.afc_room is None:
                return True
            if nbytes > self.afc_room:
                return False
            self.afc_room -= nbytes
            return True

    def take_afc_error(self, op_name):
        with self.lock:
            rule = self._take(self.afc_errors, lambda r: r["op"] in (op_name, "*"))
            return rule["code"] if rule else 0


class Device:
    def __init__(self, folder, state_dir):
        self.source = os.path.abspath(folder)
        with open(os.path.join(self.source, "device.plist"), "rb") as f:
            desc = plistlib.load(f)
        self.udid = desc["Values"]["UniqueDeviceID"]
        self.label = os.path.basename(self.source.rstrip("/"))
        self.work = os.path.join(state_dir, "devices", self.udid)
        if not os.path.exists(os.path.join(self.work, "device.plist")):
            shutil.copytree(self.source, self.work, symlinks=True, dirs_exist_ok=True)
        os.makedirs(os.path.join(self.work, "media"), exist_ok=True)
        os.makedirs(os.path.join(self.work, "trusted_hosts"), exist_ok=True)
        self.lock = threading.RLock()
        self.faults = Faults()
        self.key = crypto.load_or_create_key(os.path.join(self.work, "device_key.pem"))
        self.connections = set()
        self._ports = {}
        self._next_port = FIRST_SERVICE_PORT
        self._observers = set()
        self._session_locks = {}
        self._session_holders = {}     # kind -> channel of the computer whose session runs
        self.reboot = lambda: None     # set by the multiplexer: detach, then attach again
        self.unplug = lambda: None     # set by the multiplexer: detach
        self.log = lambda msg: None    # set by the multiplexer: its traffic log
        self.device_id = None          # multiplexer's DeviceID while attached
        self.rebooting = False         # from a restore's final answer until it is back
        with open(self._desc_path, "rb") as f:
            self.desc = plistlib.load(f)
        self.desc["Values"]["DevicePublicKey"] = crypto.public_key_pkcs1_pem(self.key)

    # -- description --------------------------------------------------------------------
    @property
    def _desc_path(self):
        return os.path.join(self.work, "device.plist")

    @property
    def media_root(self):
        return os.path.join(self.work, "media")

    @property
    def connection_type(self):
        return self.desc.get("ConnectionType", "USB")

    @property
    def session_ssl(self):
        return bool(self.desc.get("EnableSessionSSL", True))

    @session_ssl.setter
    def session_ssl(self, on):
        with self.lock:
            self.desc["EnableSessionSSL"] = bool(on)
            self._save_desc()

    @property
    def product_version(self):
        return self.desc["Values"].get("ProductVersion", "")

    def version_tuple(self):
        parts = []
        for p in self.product_version.split("."):
            parts.append(int(p) if p.isdigit() else 0)
        return tuple(parts + [0, 0, 0])[:3]

    def _save_desc(self):
        saved = dict(self.desc)
        saved["Values"] = {k: v for k, v in self.desc["Values"].items() if k != "DevicePublicKey"}
        tmp = self._desc_path + ".tmp"
        with open(tmp, "wb") as f:
            plistlib.dump(saved, f)
        os.replace(tmp, self._desc_path)

    def domain_values(self, domain):
        """The dict of a lockdown domain (None or "" for the global one); None when unknown."""
        with self.lock:
            if not domain:
                return self.desc["Values"]
            return self.desc.setdefault("Domains", {}).get(domain)

    def set_value(self, domain, key, value):
        with self.lock:
            if domain:
                values = self.desc.setdefault("Domains", {}).setdefault(domain, {})
            else:
                values = self.desc["Values"]
            if key:
                values[key] = value
            elif isinstance(value, dict):
                values.update(value)
            self._save_desc()

    def remove_value(self, domain, key):
        with self.lock:
            values = self.domain_values(domain)
            if values is not None and key in values:
                del values[key]
                self._save_desc()
                return True
            return False

    def apps(self):
        path = os.path.join(self.work, "apps.plist")
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            return plistlib.load(f)

    # -- trusted hosts ------------------------------------------------------------------
    def _host_path(self, host_id):
        safe = "".join(c for c in str(host_id) if c.isalnum() or c == "-")
        return os.path.join(self.work, "trusted_hosts", safe + ".plist") if safe else None

    def trusted_host(self, host_id):
        path = self._host_path(host_id) if host_id else None
        if not path or not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return plistlib.load(f)

    def trust_host(self, record):
        """Stores the pairing of a host; returns the escrow bag issued for it."""
        stored = {k: record[k] for k in ("HostID", "HostCertificate", "RootCertificate",
                                         "DeviceCertificate") if k in record}
        if "SystemBUID" in record:
            stored["SystemBUID"] = record["SystemBUID"]
        stored["EscrowBag"] = secrets.token_bytes(64)
        path = self._host_path(record["HostID"])
        with open(path + ".tmp", "wb") as f:
            plistlib.dump(stored, f)
        os.replace(path + ".tmp", path)
        return stored["EscrowBag"]

    def forget_host(self, host_id):
        path = self._host_path(host_id)
        if path and os.path.exists(path):
            os.remove(path)
            return True
        return False

    def tls_context(self, host_record):
        return crypto.server_context(host_record["DeviceCertificate"], self.key,
                                     legacy=self.version_tuple() < (10, 0, 0))

    # -- connections and service ports ----------------------------------------------------
    def add_connection(self, channel):
        with self.lock:
            self.connections.add(channel)

    def drop_connection(self, channel):
        with self.lock:
            self.connections.discard(channel)

    def abort_connections(self):
        with self.lock:
            conns = list(self.connections)
            self._ports.clear()
        for c in conns:
            c.abort()

    def open_port(self, spec, host_record):
        """A fresh port on which the next multiplexer Connect reaches the service once."""
        with self.lock:
            port = self._next_port
            self._next_port = FIRST_SERVICE_PORT + (port + 1 - FIRST_SERVICE_PORT) % 16000
            self._ports[port] = (spec, host_record)
            return port

    def claim_port(self, port):
        with self.lock:
            return self._ports.pop(port, None)

    def take_session(self, name, channel):
        """Takes the one running session of a kind (a sync data class, a backup) for the
        computer on channel: its release (once only), or None while another computer's session
        of the kind is going on. A session whose computer has hung up is over even before its
        thread has read so: it is waited for, so that a computer that cancels or leaves and
        starts again at once does not find the device busy with the session it left."""
        with self.lock:
            lock = self._session_locks.setdefault(name, threading.Lock())
        if not lock.acquire(blocking=False):
            with self.lock:
                holder = self._session_holders.get(name)
            if holder is None or not holder.peer_gone() or not lock.acquire(timeout=GONE_WAIT):
                return None
        with self.lock:
            self._session_holders[name] = channel
        released = []

        def release():
            if released:
                return
            released.append(True)
            # Freed before forgotten, and forgotten only if no later session took it meanwhile.
            lock.release()
            with self.lock:
                if self._session_holders.get(name) is channel:
                    del self._session_holders[name]
        return release

    # -- notifications (notification proxy) -----------------------------------------------
    def add_observer(self, observer):
        with self.lock:
            self._observers.add(observer)

    def remove_observer(self, observer):
        with self.lock:
            self._observers.discard(observer)

    def post_notification(self, name):
        with self.lock:
            observers = list(self._observers)
        for o in observers:
            o.notify(name)
