"""Mobile backup ("com.apple.mobilebackup2"): backups and restores of the device's files
(simdev/backupdata.py) driven by the device over the device link.

The computer says Hello with its protocol versions and sends one request ("Backup", "Restore"
or "ChangePassword") as DLMessageProcessMessage. From then on the device asks and the computer
serves, each request answered by DLMessageStatusResponse (code, description, value):
  DLContentsOfDirectory, DLMessageCreateDirectory, DLMessageGetFreeDiskSpace,
  DLMessagePurgeDiskSpace, DLMessageDownloadFiles (computer to device),
  DLMessageUploadFiles (device to computer), DLMessageMoveItems / DLMessageRemoveItems
  (DLMessageMoveFiles / DLMessageRemoveFiles before iOS 10), DLMessageCopyItem
and the device ends with DLMessageProcessMessage {"ErrorCode", "ErrorDescription"}.

File contents travel as a raw stream beside the messages; lengths are 32-bit big-endian. A
file is its name(s), blocks of length + code byte + payload (0x0C data, 0x00 end, 0x06 an
error of the computer's, 0x0B an error of the device's), and a list ends with a zero length.
The device announces each file it sends with two names: its place on the device, then its
path in the backup folder.

Backup: the device lists its folder on the computer, removes a "Snapshot" left by a run that
was cut short, and (unless "ForceFullBackup") fetches the last finished backup's manifest:
files whose size and time did not change stay where they are; the others travel, content the
computer already holds is copied there instead (unencrypted backups only), and files gone from
the device are removed. Before iOS 10 the files travel into "Snapshot" and are moved into place
at the end, with "Manifest.mbdb"; from iOS 10 they go straight into their two-character
folders, "Status.plist" saying "uploading" until the new "Manifest.db" is in place. With
"WillEncrypt" (com.apple.mobile.backup) the backup is encrypted with the device's backup
password ("BackupPassword" in device.plist); "BackupIterations" and "BackupDPIterations" set
the keybag's derivation rounds (defaults 10000 and 10000000, as a device).

Restore: the device fetches the backup's manifest, checks it, fetches every file into a
staging folder and applies them only when all have arrived, so a run cancelled or cut short
changes nothing. Options: "Password" (encrypted backups), "RestoreSystemFiles" (without it
only application domains are restored), "RemoveItemsNotRestored", "RestoreShouldReboot"
(default true: the device detaches when the computer leaves and attaches again).

Error codes of the final message:
  1    a request the device does not serve, or the device busy with another run
  104  the computer failed a request (its status code and description follow)
  105  not enough free space on the computer (backup) or on the device (restore)
  202  the run was cancelled on the device; com.apple.itunes-client.syncCancelRequest is
       posted after this answer
  205  the backup to restore is incomplete or damaged
  207  the backup password is missing or wrong
  211  the device-locating feature is on (restores only)"""

import datetime
import hashlib
import io
import json
import os
import plistlib
import shutil
import struct
import sys
import tempfile
import time
import uuid

from .backupdata import DeviceFiles
from .channel import ConnectionClosed
from .devicelink import EMPTY, DeviceLink, Disconnected, LinkError, signed
from .services import service

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "backupgen"))
import backupgen  # noqa: E402

BACKUP_VERSION = (300, 0)
PROTOCOL_VERSIONS = (2.0, 2.1)
BLOCK = 32768
FILES_PER_BATCH = 16
PURGE_WAIT = 5
CODE_DATA, CODE_END, CODE_COMPUTER_ERROR, CODE_DEVICE_ERROR = 0x0C, 0x00, 0x06, 0x0B
CANCEL_NOTIFICATION = "com.apple.itunes-client.syncCancelRequest"
MAX_NAME = 4096

E_UNSUPPORTED, E_COMPUTER, E_SPACE, E_CANCELLED, E_DAMAGED, E_PASSWORD, E_FIND_MY = \
    1, 104, 105, 202, 205, 207, 211


class RunFailed(Exception):
    """Ends a request with DLMessageProcessMessage carrying an error code."""

    def __init__(self, code, description):
        super().__init__(description)
        self.code, self.description = code, description


class Link(DeviceLink):
    """Device link plus the raw file stream and the status answers of mobile backup."""

    def __init__(self, channel, device):
        super().__init__(channel)
        self.device = device
        self.files_moved = 0

    # -- status answers -------------------------------------------------------------------
    def status(self):
        """(code, description, value) of the computer's DLMessageStatusResponse."""
        answer = self.recv()
        if answer[0] != "DLMessageStatusResponse" or len(answer) < 2:
            raise LinkError("expected a status answer, got %s" % answer[0])
        code = signed(answer[1]) if isinstance(answer[1], int) else -1
        description = answer[2] if len(answer) > 2 and answer[2] != EMPTY else ""
        value = answer[3] if len(answer) > 3 and answer[3] != EMPTY else None
        return code, description, value

    def request(self, *message):
        """Sends a request and waits for its status; a failing status fails the run."""
        self.check_cancel()
        self.send(*message)
        code, description, value = self.status()
        if code != 0:
            raise RunFailed(E_COMPUTER, "The computer failed %s: %d %s"
                            % (message[0], code, description))
        return value

    def check_cancel(self):
        # The cancel notice goes out with the final answer (serve_mobilebackup2).
        if self.device.faults.take_backup_cancel(self.files_moved):
            raise RunFailed(E_CANCELLED, "The backup was cancelled on the device.")

    # -- raw stream -----------------------------------------------------------------------
    def _raw(self, n):
        try:
            return self.ch.recv_exact(n)
        except ConnectionClosed:
            raise Disconnected()

    def _raw_message(self, length, head):
        """A property list where raw bytes were expected: the computer gave up in the middle of
        a transfer and says so with a device-link message."""
        body = head + self._raw(length - len(head))
        try:
            message = plistlib.loads(body)
        except Exception:
            raise LinkError("malformed raw stream")
        if isinstance(message, list) and message and message[0] == "DLMessageDisconnect":
            raise Disconnected()
        raise LinkError("message %r inside the raw stream" % (message[:1],))

    def read_length(self):
        return struct.unpack(">I", self._raw(4))[0]

    def read_name(self):
        """The next name of a list; None at its end."""
        length = self.read_length()
        if length == 0:
            return None
        head = self._raw(min(length, 8))
        if head.startswith(b"bplist00") or head.startswith(b"<?xml"):
            self._raw_message(length, head)
        if length > MAX_NAME:
            raise LinkError("name of %d bytes" % length)
        return (head + self._raw(length - len(head))).decode("utf-8", "replace")

    def read_file(self, sink):
        """Blocks of one file into sink (a writable file or None); False when the computer sent
        an error block instead of the file."""
        while True:
            length = self.read_length()
            if length == 0:
                raise LinkError("empty block")
            head = self._raw(min(length, 8))
            if head.startswith(b"bplist00"):
                self._raw_message(length, head)
            block = head + self._raw(length - len(head))
            code, payload = block[0], block[1:]
            if code == CODE_DATA:
                if sink is not None:
                    sink.write(payload)
            elif code == CODE_END:
                return True
            elif code in (CODE_COMPUTER_ERROR, CODE_DEVICE_ERROR):
                return False
            else:
                raise LinkError("block code %d" % code)

    def send_name(self, name):
        raw = name.encode("utf-8")
        self.ch.send(struct.pack(">I", len(raw)) + raw)

    def send_blocks(self, stream):
        while True:
            chunk = stream.read(BLOCK)
            if not chunk:
                break
            self.ch.send(struct.pack(">IB", len(chunk) + 1, CODE_DATA) + chunk)
        self.ch.send(struct.pack(">IB", 1, CODE_END))

    # -- the device-driven requests -------------------------------------------------------
    def download(self, paths, progress, sinks=None):
        """Files of the computer's backup folder: {path: bytes or None when missing}, or, with
        sinks (path -> writable file), whether each arrived."""
        self.check_cancel()
        self.send("DLMessageDownloadFiles", list(paths), {}, float(progress))
        wanted = set(paths)
        got = {}
        while True:
            name = self.read_name()
            if name is None:
                break
            if name not in wanted:
                self.read_file(None)
                continue
            if sinks is not None:
                got[name] = self.read_file(sinks[name])
            else:
                buffer = io.BytesIO()
                got[name] = buffer.getvalue() if self.read_file(buffer) else None
            self.files_moved += 1
        code, description, value = self.status()
        if code not in (0, -13):
            raise RunFailed(E_COMPUTER, "The computer failed to send files: %d %s"
                            % (code, description))
        return {p: got.get(p, False if sinks is not None else None) for p in paths}

    def upload(self, files, progress, total):
        """files: [(device-side name, path on the computer, readable stream)]."""
        self.check_cancel()
        self.send("DLMessageUploadFiles", {}, float(progress), int(total))
        for dname, path, stream in files:
            self.send_name(dname)
            self.send_name(path)
            with stream:
                self.send_blocks(stream)
            self.files_moved += 1
        self.ch.send(struct.pack(">I", 0))
        code, description, _ = self.status()
        if code != 0:
            raise RunFailed(E_COMPUTER, "The computer failed to take files: %d %s"
                            % (code, description))


def _finish(link, code=0, description=None):
    answer = {"MessageName": "Response", "ErrorCode": code}
    if description:
        answer["ErrorDescription"] = description
    link.send("DLMessageProcessMessage", answer)


def _utc_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)


# -- backup password and keybag ---------------------------------------------------------------

def backup_password(device):
    settings = device.domain_values("com.apple.mobile.backup") or {}
    if not settings.get("WillEncrypt"):
        return None
    return device.desc.get("BackupPassword") or None


def _two_stage(device):
    return device.version_tuple() >= (10, 2, 0)


def device_keybag(device, password):
    """The device's backup keybag for its password, kept in its working folder so that each
    backup does not pay the password derivation again."""
    path = os.path.join(device.work, "backup_keybag.plist")
    with device.lock:
        if os.path.exists(path):
            with open(path, "rb") as f:
                kept = plistlib.load(f)
            if kept.get("Password") == password:
                bag = backupgen.Keybag.parse(kept["KeyBag"])
                bag.class_keys = {int(k): v for k, v in kept["ClassKeys"].items()}
                return bag
        bag = backupgen.Keybag.create(
            password, int(device.desc.get("BackupIterations", backupgen.DEFAULT_ITERATIONS)),
            int(device.desc.get("BackupDPIterations", backupgen.DEFAULT_DP_ITERATIONS)),
            two_stage=_two_stage(device))
        with open(path + ".tmp", "wb") as f:
            plistlib.dump({"Password": password, "KeyBag": bag.data,
                           "ClassKeys": {str(k): v for k, v in bag.class_keys.items()}}, f)
        os.replace(path + ".tmp", path)
        return bag


# -- backup -----------------------------------------------------------------------------------

class Backup:
    def __init__(self, link, device, request):
        self.link = link
        self.device = device
        options = request.get("Options") or {}
        self.full = bool(options.get("ForceFullBackup"))
        self.base = request.get("TargetIdentifier") or device.udid
        self.old_layout = device.version_tuple() < (10, 0, 0)
        self.password = backup_password(device)
        self.files = DeviceFiles(device)
        self.moves = "DLMessageMoveFiles" if self.old_layout else "DLMessageMoveItems"
        self.removes = "DLMessageRemoveFiles" if self.old_layout else "DLMessageRemoveItems"
        self.manifest_name = "Manifest.mbdb" if self.old_layout else "Manifest.db"

    def host(self, *parts):
        return "/".join((self.base,) + parts)

    def content_path(self, fid, staged):
        if self.old_layout:
            return self.host("Snapshot", fid) if staged else self.host(fid)
        return self.host(fid[:2], fid)

    def previous(self):
        """The records of the last finished backup on the computer, by (domain, path), when an
        incremental backup can build on them; None otherwise."""
        names = [self.host("Manifest.plist"), self.host("Status.plist"),
                 self.host(self.manifest_name)]
        got = self.link.download(names, 0)
        if any(got[n] is None for n in names):
            return None
        try:
            manifest = plistlib.loads(got[names[0]])
            status = plistlib.loads(got[names[1]])
            if status.get("SnapshotState") != "finished" \
                    or bool(manifest.get("IsEncrypted")) != (self.password is not None) \
                    or manifest.get("Lockdown", {}).get("UniqueDeviceID") != self.device.udid:
                return None
            # The file keys of an encrypted backup open with the keybag that made them only.
            if self.password is not None and backupgen.Keybag.parse(
                    manifest["BackupKeyBag"]).header.get("UUID") != self.keybag.header.get("UUID"):
                return None
            data = got[names[2]]
            if self.old_layout:
                records = backupgen.parse_mbdb(data)
            else:
                field = manifest.get("ManifestKey")
                if self.password is not None and field:
                    key = self.keybag.unwrap_file_key(struct.unpack("<I", field[:4])[0], field[4:])
                    data = backupgen.aes_cbc_decrypt(key, data)
                records = backupgen.read_manifest_db(data)
        except Exception:
            return None
        return {(r.domain, r.relative_path): r for r in records}

    def run(self):
        listing = self.link.request("DLContentsOfDirectory", self.host(), {}) or {}
        if "Snapshot" in listing:
            self.link.request(self.removes, [self.host("Snapshot")], {}, 0.0)
        self.keybag = device_keybag(self.device, self.password) if self.password is not None \
            else backupgen.Keybag.create(None, two_stage=_two_stage(self.device))
        previous = None
        if not self.full and "Manifest.plist" in listing:
            previous = self.previous()

        # Records of the device's files now, and which of them the computer still holds.
        items = {(i.domain, i.path): i for i in self.files.items()}
        entries = []
        for item in items.values():
            st = item.stat
            if item.kind == "symlink":
                entries.append(backupgen.Entry(item.domain, item.path, "symlink",
                                               target=os.readlink(item.local),
                                               mtime=int(st.st_mtime)))
            else:
                entries.append(backupgen.Entry(item.domain, item.path, item.kind,
                                               mode=st.st_mode, mtime=int(st.st_mtime)))
        pairs = backupgen.build_records(entries, _utc_now())
        records = [r for r, _ in pairs]
        unchanged, changed = {}, []
        for record in records:
            if not record.is_file:
                continue
            item = items.get((record.domain, record.relative_path))
            if item is not None:
                record.size = item.stat.st_size
            old = (previous or {}).get((record.domain, record.relative_path))
            if old is not None and old.is_file and old.size == record.size \
                    and old.mtime == record.mtime \
                    and (self.password is None or old.encryption_key):
                record.encryption_key, record.digest = old.encryption_key, old.digest
                record.protection_class = old.protection_class
                unchanged[record.file_id] = record
            else:
                changed.append((record, item))
        present = {r.file_id for r in records if r.is_file}
        gone = sorted({r.file_id for r in (previous or {}).values()
                       if r.is_file and r.file_id not in present})

        # Content of the changed files as it will be stored.
        stored = {}
        for record, item in changed:
            with open(item.local, "rb") as f:
                data = f.read()
            record.size = len(data)
            if self.password is not None:
                record.encryption_key, data = backupgen.encrypt_file(
                    self.keybag, record.protection_class, data)
            if self.old_layout:
                record.digest = hashlib.sha1(data).digest()
            stored[record.file_id] = (data, item)

        needed = self.device.faults.backup_needs or sum(len(d) for d, _ in stored.values())
        free = self.link.request("DLMessageGetFreeDiskSpace", EMPTY)
        if isinstance(free, int) and free < needed:
            self.link.check_cancel()
            self.link.send("DLMessagePurgeDiskSpace", int(needed))
            # A computer that knows no purging may never answer.
            code = self.link.status()[0] if self.link.ch.wait_readable(PURGE_WAIT) else -1
            free = self.link.request("DLMessageGetFreeDiskSpace", EMPTY) if code == 0 else 0
            if not isinstance(free, int) or free < needed:
                raise RunFailed(E_SPACE, "Insufficient free disk space on the computer to back up: "
                                         "%d bytes needed." % needed)

        if self.old_layout:
            self.link.request("DLMessageCreateDirectory", self.host("Snapshot"), {})
        else:
            self.upload_plists([("Status.plist", self.status_plist("uploading"))], 0, 0)
            # The computer is not expected to make folders of its own accord.
            for prefix in sorted({fid[:2] for fid in stored} - set(listing)):
                self.link.request("DLMessageCreateDirectory", self.host(prefix), {})
        total = sum(len(d) for d, _ in stored.values())
        done = 0
        at_computer = {}          # SHA-1 of plain content -> where the computer holds it
        if self.password is None:
            for fid, record in unchanged.items():
                item = items.get((record.domain, record.relative_path))
                if item is not None:
                    at_computer.setdefault(_sha1_file(item.local), self.content_path(fid, False))
        batch, copies = [], {}
        for fid, (data, item) in stored.items():
            target = self.content_path(fid, True)
            digest = hashlib.sha1(data).digest() if self.password is None else None
            if digest is not None and digest in at_computer:
                copies[target] = at_computer[digest]
                continue
            if digest is not None:
                at_computer[digest] = target
            batch.append((self.files.device_name(item.domain, item.path), target, io.BytesIO(data)))
            done += len(data)
            if len(batch) == FILES_PER_BATCH:
                self.link.upload(batch, 100.0 * done / max(total, 1) * 0.9, total)
                batch = []
        if batch:
            self.link.upload(batch, 100.0 * done / max(total, 1) * 0.9, total)
        for target, source in copies.items():
            self.link.request("DLMessageCopyItem", source, target, {})
        if gone:
            self.link.request(self.removes, [self.content_path(fid, False) for fid in gone], {}, 92.0)

        manifest_key = None
        if self.old_layout:
            manifest_db = backupgen.mbdb_bytes(records)
        else:
            manifest_db = backupgen.manifest_db_bytes(records)
            if self.password is not None and _two_stage(self.device):
                key = os.urandom(32)
                manifest_key = self.keybag.wrap_file_key(backupgen.DEFAULT_MANIFEST_CLASS, key)
                manifest_db = backupgen.aes_cbc_encrypt(key, manifest_db)
        manifest = self.manifest_plist(manifest_key)
        final = [(self.manifest_name, manifest_db), ("Manifest.plist", manifest),
                 ("Status.plist", self.status_plist("finished"))]
        if self.old_layout:
            self.upload_plists(final, 95.0, total, staged=True)
            moves = {self.host("Snapshot", name): self.host(name) for name, _ in final}
            moves.update({self.content_path(fid, True): self.content_path(fid, False)
                          for fid in stored})
            self.link.request(self.moves, moves, {}, 98.0)
            self.link.request(self.removes, [self.host("Snapshot")], {}, 99.0)
        else:
            self.upload_plists(final, 95.0, total)

    def upload_plists(self, named, progress, total, staged=False):
        files = [(name, self.host("Snapshot", name) if staged else self.host(name),
                  io.BytesIO(data)) for name, data in named]
        self.link.upload(files, progress, total)

    def lockdown_values(self):
        values = self.device.domain_values(None)
        return {k: values[k] for k in ("ProductVersion", "ProductType", "BuildVersion",
                                       "UniqueDeviceID", "SerialNumber", "DeviceName")
                if k in values}

    def manifest_plist(self, manifest_key):
        apps = {a["CFBundleIdentifier"]: {"CFBundleIdentifier": a["CFBundleIdentifier"],
                                          "CFBundleVersion": a.get("CFBundleVersion", ""),
                                          "ContainerContentClass": "Data/Application"}
                for a in self.device.apps() if a.get("ApplicationType", "User") == "User"}
        value = backupgen.manifest_plist(self.lockdown_values(), _utc_now(), self.keybag,
                                         manifest_key, self.password is not None, apps)
        value["IsEncrypted"] = self.password is not None
        return plistlib.dumps(value, fmt=plistlib.FMT_BINARY)

    def status_plist(self, state):
        value = backupgen.status_plist(self.lockdown_values(), _utc_now(), full=self.full)
        value["UUID"] = str(uuid.uuid4()).upper()
        value["SnapshotState"] = state
        return plistlib.dumps(value, fmt=plistlib.FMT_BINARY)


def _sha1_file(path):
    digest = hashlib.sha1()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 16), b""):
            digest.update(chunk)
    return digest.digest()


# -- restore ----------------------------------------------------------------------------------

class Restore:
    def __init__(self, link, device, request):
        self.link = link
        self.device = device
        self.options = request.get("Options") or {}
        self.source = request.get("SourceIdentifier") or request.get("TargetIdentifier") \
            or device.udid
        self.files = DeviceFiles(device)

    def host(self, *parts):
        return "/".join((self.source,) + parts)

    def read_backup(self):
        """(records, keybag or None, whether content lies flat) of the backup on the computer."""
        names = {n: self.host(n) for n in ("Manifest.plist", "Status.plist", "Manifest.db",
                                           "Manifest.mbdb")}
        got = self.link.download([names["Manifest.plist"], names["Status.plist"]], 0)
        # One file a request: a computer may stop serving a request at its first missing file.
        got.update(self.link.download([names["Manifest.db"]], 0))
        if got[names["Manifest.db"]] is None:
            got.update(self.link.download([names["Manifest.mbdb"]], 0))
        else:
            got[names["Manifest.mbdb"]] = None
        if got[names["Manifest.plist"]] is None or got[names["Status.plist"]] is None \
                or (got[names["Manifest.db"]] is None and got[names["Manifest.mbdb"]] is None):
            raise RunFailed(E_DAMAGED, "The backup is incomplete (MBErrorDomain/205).")
        try:
            manifest = plistlib.loads(got[names["Manifest.plist"]])
            status = plistlib.loads(got[names["Status.plist"]])
        except Exception:
            raise RunFailed(E_DAMAGED, "The backup's property lists are damaged (MBErrorDomain/205).")
        if status.get("SnapshotState") != "finished":
            raise RunFailed(E_DAMAGED, "The backup was not finished (MBErrorDomain/205).")
        keybag = None
        if manifest.get("IsEncrypted"):
            password = self.options.get("Password")
            if not isinstance(password, str) or not password:
                raise RunFailed(E_PASSWORD, "The backup is encrypted: its password is needed.")
            try:
                keybag = backupgen.Keybag.parse(manifest["BackupKeyBag"]).unlock(password)
            except backupgen.WrongPassword:
                raise RunFailed(E_PASSWORD, "The backup password is wrong.")
            except Exception:
                raise RunFailed(E_DAMAGED, "The backup's keybag is damaged (MBErrorDomain/205).")
        try:
            if got[names["Manifest.db"]] is not None:
                data = got[names["Manifest.db"]]
                field = manifest.get("ManifestKey")
                if keybag is not None and field:
                    key = keybag.unwrap_file_key(struct.unpack("<I", field[:4])[0], field[4:])
                    data = backupgen.aes_cbc_decrypt(key, data)
                return backupgen.read_manifest_db(data), keybag, False
            return backupgen.parse_mbdb(got[names["Manifest.mbdb"]]), keybag, True
        except Exception:
            raise RunFailed(E_DAMAGED, "The backup's manifest is damaged (MBErrorDomain/205).")

    def chosen(self, records):
        """The records this restore applies, with their place in the device folder."""
        system = bool(self.options.get("RestoreSystemFiles"))
        out = []
        for record in records:
            if not system and not record.domain.startswith("AppDomain"):
                continue
            if not (record.is_file or record.is_dir):
                continue
            local = self.files.local_path(record.domain, record.relative_path)
            if local is not None:
                out.append((record, local))
        return out

    def run(self):
        if self.device.faults.find_my:
            raise RunFailed(E_FIND_MY, "Find My iPhone must be disabled before the device can be "
                                       "restored (MBErrorDomain/211).")
        records, keybag, flat = self.read_backup()
        chosen = self.chosen(records)
        files = [(r, local) for r, local in chosen if r.is_file]
        needed = sum(r.size for r, _ in files)
        usage = self.device.domain_values("com.apple.disk_usage") or {}
        free = usage.get("TotalDataAvailable", 8 * 1024 ** 3)
        if needed > free:
            raise RunFailed(E_SPACE, "Insufficient free disk space on the device to restore: "
                                     "%d bytes needed, %d free." % (needed, free))
        staging = tempfile.mkdtemp(prefix="restore-", dir=self.device.work)
        try:
            self.fetch(files, flat, staging)
            self.link.check_cancel()
            for number, (record, _) in enumerate(files):
                with open(os.path.join(staging, str(number)), "rb") as f:
                    data = f.read()
                if keybag is not None:
                    try:
                        key = keybag.unwrap_file_key(record.protection_class, record.encryption_key)
                        data = backupgen.aes_cbc_decrypt(key, data)
                    except Exception:
                        raise RunFailed(E_DAMAGED, "%s-%s does not decrypt (MBErrorDomain/205)."
                                        % (record.domain, record.relative_path))
                with open(os.path.join(staging, str(number)), "wb") as f:
                    f.write(data)
            self.apply(chosen, files, staging)
        finally:
            shutil.rmtree(staging, ignore_errors=True)

    def fetch(self, files, flat, staging):
        total = sum(r.size for r, _ in files) or 1
        done = 0
        for start in range(0, len(files), FILES_PER_BATCH):
            part = files[start:start + FILES_PER_BATCH]
            paths = [self.host(r.file_id) if flat else self.host(r.file_id[:2], r.file_id)
                     for r, _ in part]
            sinks = {p: open(os.path.join(staging, str(start + i)), "wb")
                     for i, p in enumerate(paths)}
            try:
                got = self.link.download(paths, 100.0 * done / total, sinks)
            finally:
                for sink in sinks.values():
                    sink.close()
            missing = [p for p in paths if not got[p]]
            if missing:
                raise RunFailed(E_DAMAGED, "The backup lacks %s (MBErrorDomain/205)." % missing[0])
            done += sum(r.size for r, _ in part)

    def apply(self, chosen, files, staging):
        numbers = {id(r): n for n, (r, _) in enumerate(files)}
        kept = set()
        with self.device.lock:
            for record, local in chosen:
                kept.add(local)
                if record.is_dir:
                    if os.path.islink(local) or os.path.isfile(local):
                        os.remove(local)
                    os.makedirs(local, exist_ok=True)
                    continue
                if os.path.isdir(local) and not os.path.islink(local):
                    shutil.rmtree(local)
                os.makedirs(os.path.dirname(local), exist_ok=True)
                # Replacing, never writing through: a link at the place is replaced, not followed.
                os.replace(os.path.join(staging, str(numbers[id(record)])), local)
                os.utime(local, (record.mtime, record.mtime), follow_symlinks=False)
            if self.options.get("RemoveItemsNotRestored"):
                domains = {r.domain for r, _ in chosen}
                for item in reversed(self.files.items()):
                    if item.domain in domains and item.local not in kept:
                        if item.kind == "dir":
                            shutil.rmtree(item.local, ignore_errors=True)
                        elif os.path.lexists(item.local):
                            os.remove(item.local)


# -- scripted runs ----------------------------------------------------------------------------

class Script:
    """A run acted out from a JSON list of steps (control "backup-script") in place of the
    device's own, so that a computer can be shown requests a sound run never makes: paths that
    leave its folder, blocks of every size, errors of the device's, any final message. Steps:

      {"request": [NAME, ARG...]}   a message; its status answer is recorded
                                    ({"code", "description", "value"})
      {"send": [NAME, ARG...]}      a message without an answer to wait for; a
                                    DLMessageProcessMessage or DLMessageDisconnect ends the run
      {"download": [PATH...], "progress": P}
                                    DLMessageDownloadFiles; records each file as it came
                                    ({"name", "blocks": [[code, length]...], "size", "sha1",
                                    "error"}) and the status answer
      {"upload": [FILE...], "total": N, "progress": P, "end": true, "status": true}
                                    DLMessageUploadFiles; FILE is {"dname", "path", "text"}
                                    (data blocks of at most 32768 bytes, then the end block)
                                    or {"dname", "path", "blocks": [BLOCK...]}; BLOCK is
                                    {"code": C, "text": T, "repeat": K} (one block, T times K
                                    as payload), {"raw": HEX} or {"sleep": SECONDS}. "end" and
                                    "status" false leave out the list's end and the wait for
                                    the answer
      {"raw": HEX}, {"sleep": SECONDS}, {"close": true} (the connection is dropped)

    Without a final message of the script's own the run ends with ErrorCode 0. The results file
    holds {"request": the computer's request, "results": one per step done, "done": whether the
    run is over}, rewritten after each step: a computer that leaves midway leaves
    {"disconnected": true} as its last result, after what a download in progress had got, and
    one that breaks the rules {"error": TEXT}."""

    def __init__(self, link, path, request, release=lambda: None):
        self.link = link
        self.request = request
        self.release = release      # ends the run on the device, before its final message
        self.out = path + ".out"
        with open(path, encoding="utf-8") as f:
            self.steps = json.load(f)
        self.results = []
        self.partial = None
        self.done = False

    def save(self):
        with open(self.out + ".tmp", "w", encoding="utf-8") as f:
            json.dump({"request": self.request, "results": self.results, "done": self.done}, f,
                      default=_json_value)
        os.replace(self.out + ".tmp", self.out)

    def run(self):
        try:
            self.act()
        finally:
            self.done = True
            self.save()

    def act(self):
        ended = False
        try:
            for step in self.steps:
                message = step.get("send") or [None]
                final = message[0] in ("DLMessageProcessMessage", "DLMessageDisconnect")
                if final:
                    self.release()
                self.results.append(self.step(step))
                self.save()
                if final:
                    ended = True
                    break
        except (Disconnected, ConnectionClosed):
            # What came of a download before the computer left (also below).
            if self.partial is not None:
                self.results.append(self.partial)
            self.results.append({"disconnected": True})
            self.save()
            raise Disconnected()
        except LinkError as e:
            if self.partial is not None:
                self.results.append(self.partial)
            self.results.append({"error": str(e)})
            self.save()
            raise
        if not ended:
            self.release()
            _finish(self.link)

    def status(self):
        code, description, value = self.link.status()
        return {"code": code, "description": description, "value": value}

    def step(self, step):
        link = self.link
        if "request" in step:
            link.send(*step["request"])
            return self.status()
        if "send" in step:
            link.send(*step["send"])
            return {}
        if "download" in step:
            link.send("DLMessageDownloadFiles", step["download"], {},
                      float(step.get("progress", 0)))
            files = []
            self.partial = {"files": files}
            while True:
                name = link.read_name()
                if name is None:
                    break
                files.append({"name": name, "blocks": [], "size": 0})
                self.read_blocks(files[-1])
            self.partial["status"] = self.status()
            result, self.partial = self.partial, None
            return result
        if "upload" in step:
            link.send("DLMessageUploadFiles", {}, float(step.get("progress", 0)),
                      int(step.get("total", 0)))
            for spec in step["upload"]:
                link.send_name(spec["dname"])
                link.send_name(spec["path"])
                if "text" in spec:
                    link.send_blocks(io.BytesIO(spec["text"].encode("utf-8")))
                    continue
                for block in spec["blocks"]:
                    self.send_block(block)
            if step.get("end", True):
                link.ch.send(struct.pack(">I", 0))
            return self.status() if step.get("status", True) else {}
        if "raw" in step:
            link.ch.send(bytes.fromhex(step["raw"]))
            return {}
        if "sleep" in step:
            time.sleep(float(step["sleep"]))
            return {}
        if "close" in step:
            link.ch.close()
            raise Disconnected()
        raise LinkError("unknown script step %r" % (step,))

    def send_block(self, block):
        if "raw" in block:
            self.link.ch.send(bytes.fromhex(block["raw"]))
        elif "sleep" in block:
            time.sleep(float(block["sleep"]))
        else:
            payload = block.get("text", "").encode("utf-8") * int(block.get("repeat", 1))
            self.link.ch.send(struct.pack(">IB", len(payload) + 1, int(block["code"])) + payload)

    def read_blocks(self, record):
        """The blocks of one file as the computer framed them, up to its end or error block."""
        digest = hashlib.sha1()
        while True:
            length = self.link.read_length()
            if length == 0:
                raise LinkError("empty block")
            head = self.link._raw(min(length, 8))
            if head.startswith(b"bplist00"):
                self.link._raw_message(length, head)
            block = head + self.link._raw(length - len(head))
            code, payload = block[0], block[1:]
            record["blocks"].append([code, length])
            if code == CODE_DATA:
                digest.update(payload)
                record["size"] += len(payload)
                continue
            if code in (CODE_COMPUTER_ERROR, CODE_DEVICE_ERROR):
                record["error"] = payload.decode("utf-8", "replace")
            elif code != CODE_END:
                raise LinkError("block code %d" % code)
            record["sha1"] = digest.hexdigest()
            return


def _json_value(value):
    if isinstance(value, (bytes, bytearray)):
        return value.hex()
    if isinstance(value, datetime.datetime):
        return value.isoformat()
    raise TypeError(type(value).__name__)


# -- the service ------------------------------------------------------------------------------

def _change_password(device, request):
    old, new = request.get("OldPassword"), request.get("NewPassword")
    current = backup_password(device)
    if current is not None and old != current:
        raise RunFailed(E_PASSWORD, "The old backup password is wrong.")
    with device.lock:
        if new:
            device.desc["BackupPassword"] = new
            device.set_value("com.apple.mobile.backup", "WillEncrypt", True)
        else:
            device.desc.pop("BackupPassword", None)
            device.set_value("com.apple.mobile.backup", "WillEncrypt", False)


def _hello(link, message):
    hello = message[1] if len(message) > 1 and isinstance(message[1], dict) else {}
    offered = [v for v in hello.get("SupportedProtocolVersions", []) if isinstance(v, (int, float))]
    common = [v for v in offered if v in PROTOCOL_VERSIONS]
    if not common:
        link.send("DLMessageProcessMessage", {"MessageName": "Response", "ErrorCode": E_UNSUPPORTED})
        return False
    link.send("DLMessageProcessMessage", {"MessageName": "Response", "ErrorCode": 0,
                                          "ProtocolVersion": float(max(common))})
    return True


@service("com.apple.mobilebackup2")
def serve_mobilebackup2(channel, device):
    link = Link(channel, device)
    reboot = False
    try:
        link.version_exchange(*BACKUP_VERSION)
        while True:
            message = link.recv()
            body = message[1] if len(message) > 1 and isinstance(message[1], dict) else {}
            name = body.get("MessageName")
            if message[0] != "DLMessageProcessMessage":
                raise LinkError("unexpected %s" % message[0])
            if name == "Hello":
                _hello(link, message)
                continue
            release = device.take_session("com.apple.mobilebackup2", channel)
            if not release:
                _finish(link, E_UNSUPPORTED, "The device is busy with another backup or restore.")
                continue
            # The run is over on the device before the computer hears that it is: a computer
            # that starts the next run as soon as it has the answer must not find this one.
            try:
                script = device.faults.take_backup_script() \
                    if name in ("Backup", "Restore") else None
                if script is not None:
                    Script(link, script, body, release).run()
                    continue
                try:
                    if name == "Backup":
                        Backup(link, device, body).run()
                    elif name == "Restore":
                        Restore(link, device, body).run()
                        reboot = (body.get("Options") or {}).get("RestoreShouldReboot", True)
                        # Gone from the bus only once the computer hangs up, but on its way
                        # from the final answer on: whoever waits for it to be back waits.
                        device.rebooting = bool(reboot)
                    elif name == "ChangePassword":
                        _change_password(device, body)
                    else:
                        raise RunFailed(E_UNSUPPORTED, "The request %s is not supported." % name)
                    outcome = (0, None)
                except RunFailed as e:
                    outcome = (e.code, e.description)
                release()
                try:
                    _finish(link, *outcome)
                finally:
                    # Like the final answer, the notice of a cancel comes once the run is over:
                    # a computer that stops at the notice may start the next run at once. It
                    # follows the answer, so that a computer reading in order hears why first.
                    if outcome[0] == E_CANCELLED:
                        device.post_notification(CANCEL_NOTIFICATION)
            finally:
                release()
    except Disconnected:
        pass
    except LinkError as e:
        print("mobilebackup2 %s: %s" % (device.udid, e), file=sys.stderr, flush=True)
    finally:
        if reboot:
            channel.close()
            device.reboot()
