#!/usr/bin/python3
"""Backups and restores of the simulated device judged by Debian's idevicebackup2, the
backup-folder reader of tests/backupgen, and the probe where a test must stop a run midway.

    test_backup.py PROBE_EXECUTABLE [TEST_CLASS...]"""

import hashlib
import json
import os
import shutil
import sqlite3
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "backupgen"))
import backupgen  # noqa: E402
import test_simdevice as harness  # noqa: E402
from test_simdevice import NEW, OLD, SimulatorTest  # noqa: E402

SMS = ("HomeDomain", "Library/SMS/sms.db")


class BackupTest(SimulatorTest):
    paired = True

    def work(self, udid, *parts):
        return os.path.join(self.sim.state, "devices", udid, *parts)

    def local(self, udid, domain, path):
        if domain == "CameraRollDomain" or domain == "MediaDomain" and path.startswith("Media/"):
            return self.work(udid, "media", *path.split("/")[1:])
        return self.work(udid, "backup", domain, *path.split("/"))

    def folder(self, name):
        path = os.path.join(self.tmpdir.name, name)
        os.makedirs(path, exist_ok=True)
        return path

    def backup2(self, *args, ok=True):
        return self.sim.tool("idevicebackup2", *args, ok=ok)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def add_message(self, udid, text):
        """A real change of the device's message database."""
        db = sqlite3.connect(self.local(udid, *SMS))
        db.execute("INSERT INTO _SqliteDatabaseProperties VALUES (?, ?)", (text, text))
        db.commit()
        db.close()

    def device_files(self, udid):
        """(domain, path) of every file a backup of the device carries."""
        out = set()
        for top, domain, prefix, skip in (
                (self.work(udid, "backup"), None, "", ()),
                (self.work(udid, "media", "DCIM"), "CameraRollDomain", "Media/DCIM/", ()),
                (self.work(udid, "media"), "MediaDomain", "Media/",
                 ("DCIM", "iTunes_Control", "com.apple.itunes.lock_sync"))):
            for dirpath, dirnames, names in os.walk(top):
                rel = os.path.relpath(dirpath, top).replace(os.sep, "/")
                if rel == ".":
                    dirnames[:] = [d for d in dirnames if d not in skip]
                for name in names:
                    path = name if rel == "." else rel + "/" + name
                    if domain is None:
                        if "/" in path:
                            out.add(tuple(path.split("/", 1)))
                    elif path.split("/")[0] not in skip:
                        out.add((domain, prefix + path))
        return out

    def assert_backup_holds_device(self, reader, udid):
        """Every file of the device's domains is in the backup with its content."""
        files = [r for r in reader.records if r.is_file]
        self.assertEqual({(r.domain, r.relative_path) for r in files}, self.device_files(udid))
        for record in files:
            self.assertEqual(reader.read(record), self.read(self.local(udid, record.domain,
                                                                     record.relative_path)),
                             record.relative_path)
        self.assertEqual(reader.verify(), [])


class Backup(BackupTest):
    def test_backup_restore_and_incremental_backup(self):
        # iOS 16: Manifest.db and two-character folders; iOS 6: Manifest.mbdb, flat content
        # moved into place from "Snapshot".
        for udid, manifest, app, received in (
                (NEW, "Manifest.db", "AppDomain-com.example.tides", 6),
                (OLD, "Manifest.mbdb", "AppDomain-com.example.pocketnotes", 5)):
            with self.subTest(udid=udid):
                root = self.folder("backups-" + udid[:8])
                _, out = self.backup2("-u", udid, "backup", "--full", root)
                self.assertIn("Backup Successful.", out)
                first = os.path.join(root, udid)
                reader = backupgen.BackupReader(first)
                self.assertTrue(os.path.exists(os.path.join(first, manifest)))
                self.assertFalse(os.path.exists(os.path.join(first, "Snapshot")))
                self.assertEqual(reader.lockdown["UniqueDeviceID"], udid)
                self.assertFalse(reader.manifest["IsEncrypted"])
                self.assertEqual((reader.status["SnapshotState"], reader.status["IsFullBackup"]),
                                 ("finished", True))
                self.assert_backup_holds_device(reader, udid)
                self.assertIsNotNone(reader.record("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG"))
                self.assertFalse([r for r in reader.records if "iTunes_Control" in r.relative_path])
                # Identical content travels once and is copied on the computer.
                self.assertEqual(reader.read((app, "Documents/data.json")),
                                 reader.read((app, "Library/Caches/data-copy.json")))
                original_sms = reader.read(SMS)

                # The device changes; an incremental backup into a copy carries only that.
                self.add_message(udid, "after the first backup")
                extra = self.local(udid, "HomeDomain", "Library/extra.txt")
                with open(extra, "w") as f:
                    f.write("extra")
                photo = self.local(udid, "CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.JPG")
                os.remove(photo)
                second = os.path.join(self.folder("second-" + udid[:8]), udid)
                shutil.copytree(first, second)
                _, out = self.backup2("-u", udid, "backup", os.path.dirname(second))
                self.assertIn("Backup Successful.", out)
                # The changed database, the new file, the manifest and the status (from iOS 10
                # also the status that says the backup is under way).
                self.assertIn("Received %d files from device" % received, out)
                reader = backupgen.BackupReader(second)
                self.assert_backup_holds_device(reader, udid)
                self.assertIsNone(reader.record("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.JPG"))
                self.assertEqual(reader.read(("HomeDomain", "Library/extra.txt")), b"extra")
                self.assertFalse(reader.status["IsFullBackup"])

                # Restoring the first backup brings the device back to it ...
                _, out = self.backup2("-u", udid, "restore", "--system", "--no-reboot", "--remove",
                                      root)
                self.assertIn("Restore Successful.", out)
                self.assertEqual(self.read(self.local(udid, *SMS)), original_sms)
                self.assertTrue(os.path.exists(photo))
                self.assertFalse(os.path.exists(extra))
                # ... and the next backup shows it.
                _, out = self.backup2("-u", udid, "backup", os.path.dirname(second))
                reader = backupgen.BackupReader(second)
                self.assertEqual(reader.read(SMS), original_sms)
                self.assertIsNone(reader.record("HomeDomain", "Library/extra.txt"))
                self.assert_backup_holds_device(reader, udid)

    def test_encrypted_backup_and_restore(self):
        root = self.folder("encrypted")
        _, out = self.backup2("-u", NEW, "encryption", "on", "s3cret", root)
        self.assertIn("Backup encryption has been enabled successfully.", out)
        _, out = self.sim.tool("ideviceinfo", "-u", NEW, "-q", "com.apple.mobile.backup",
                               "-k", "WillEncrypt")
        self.assertEqual(out.strip(), "true")
        _, out = self.backup2("-u", NEW, "backup", "--full", root)
        self.assertIn("Backup will be encrypted.", out)
        self.assertIn("Backup Successful.", out)
        folder = os.path.join(root, NEW)
        with self.assertRaises(backupgen.BackupError):
            backupgen.BackupReader(folder)
        with self.assertRaises(backupgen.WrongPassword):
            backupgen.BackupReader(folder, password="wrong")
        reader = backupgen.BackupReader(folder, password="s3cret")
        self.assertTrue(reader.manifest["IsEncrypted"])
        self.assertIn("ManifestKey", reader.manifest)           # Manifest.db itself encrypted
        self.assertEqual((reader.keybag._int("ITER"), reader.keybag._int("DPIC")), (10, 10))
        self.assert_backup_holds_device(reader, NEW)
        original_sms = reader.read(SMS)

        # An incremental encrypted backup keeps the keys of the files it does not carry.
        self.add_message(NEW, "encrypted change")
        _, out = self.backup2("-u", NEW, "backup", root)
        self.assertIn("Received 5 files from device", out)
        reader = backupgen.BackupReader(folder, password="s3cret")
        self.assert_backup_holds_device(reader, NEW)
        changed_sms = reader.read(SMS)
        self.assertNotEqual(changed_sms, original_sms)

        self.add_message(NEW, "not in any backup")
        rc, out = self.backup2("-u", NEW, "restore", "--system", "--no-reboot", "--password",
                               "wrong", root, ok=False)
        self.assertIn("ErrorCode 207: The backup password is wrong.", out)
        self.assertNotEqual(self.read(self.local(NEW, *SMS)), changed_sms)

        # Restoring reboots the device unless told not to: it leaves the bus and comes back.
        events = self.sim.probe()
        self.addCleanup(events.close)
        events.ok("subscribe")
        events("wait 3")
        _, out = self.backup2("-u", NEW, "restore", "--system", "--password", "s3cret", root)
        self.assertIn("Restore Successful.", out)
        self.assertEqual(self.read(self.local(NEW, *SMS)), changed_sms)
        self.assertEqual(events("wait 2")[1], ["event remove %s usb" % NEW,
                                                 "event add %s usb" % NEW])

        _, out = self.backup2("-u", NEW, "encryption", "off", "s3cret", root)
        _, out = self.sim.tool("ideviceinfo", "-u", NEW, "-q", "com.apple.mobile.backup",
                               "-k", "WillEncrypt")
        self.assertEqual(out.strip(), "false")


class BackupFaults(BackupTest):
    def full_backup(self, udid=NEW):
        root = self.folder("faults")
        _, out = self.backup2("-u", udid, "backup", "--full", root)
        self.assertIn("Backup Successful.", out)
        return root

    def test_restore_refused_while_locating_is_on_or_space_is_short(self):
        root = self.full_backup()
        self.add_message(NEW, "kept")
        before = self.read(self.local(NEW, *SMS))
        table = [
            ("find-my %s on" % NEW, "find-my %s off" % NEW,
             "ErrorCode 211: Find My iPhone must be disabled"),
            ("free-space %s 1000" % NEW, "free-space %s 33285996544" % NEW,
             "ErrorCode 105: Insufficient free disk space on the device to restore"),
        ]
        for switch_on, switch_off, message in table:
            with self.subTest(switch_on):
                self.sim.control(switch_on)
                rc, out = self.backup2("-u", NEW, "restore", "--system", "--no-reboot", root,
                                       ok=False)
                self.assertNotEqual(rc, 0)
                self.assertIn(message, out)
                self.assertEqual(self.read(self.local(NEW, *SMS)), before)
                self.sim.control(switch_off)
        self.backup2("-u", NEW, "restore", "--system", "--no-reboot", root)
        self.assertNotEqual(self.read(self.local(NEW, *SMS)), before)

    def test_computer_short_of_space_is_asked_to_purge(self):
        probe = self.open_probe(NEW)
        self.sim.control("backup-needs %s 5000" % NEW)
        probe.ok("mb2-open")
        probe.ok("mb2-request Backup ForceFullBackup=true")
        self.assertEqual(probe.ok("mb2-recv"), ["DLContentsOfDirectory"])
        probe.ok("mb2-status 0 dict")
        self.assertEqual(probe.ok("mb2-recv"), ["DLMessageGetFreeDiskSpace"])
        probe.ok("mb2-status 0 4999")
        self.assertEqual(probe.ok("mb2-recv"), ["DLMessagePurgeDiskSpace"])
        probe.ok("mb2-status -1")
        self.assertEqual(probe.ok("mb2-recv"), [
            "DLMessageProcessMessage",
            "code 105 Insufficient free disk space on the computer to back up: 5000 bytes needed."])
        probe.ok("mb2-close")
        # idevicebackup2 knows no purging: the device stops waiting for its answer.
        self.sim.control("backup-needs %s %d" % (NEW, 1 << 60))
        rc, out = self.backup2("-u", NEW, "backup", "--full", self.folder("purge"), ok=False)
        self.assertIn("ErrorCode 105: Insufficient free disk space on the computer", out)
        self.sim.control("backup-needs %s 0" % NEW)
        self.full_backup()

    def test_cancel_on_the_device(self):
        root = self.full_backup()
        observer = self.open_probe(NEW)
        observer.ok("observe com.apple.itunes-client.syncCancelRequest")
        self.sim.control("backup-cancel %s 0" % NEW)
        rc, out = self.backup2("-u", NEW, "backup", root, ok=False)
        self.assertIn("ErrorCode 202: The backup was cancelled on the device.", out)
        self.assertEqual(observer("wait 1")[1],
                         ["notification com.apple.itunes-client.syncCancelRequest"])
        # A restore cancelled after some files have come changes nothing.
        self.add_message(NEW, "kept")
        before = self.read(self.local(NEW, *SMS))
        self.sim.control("backup-cancel %s 5" % NEW)
        rc, out = self.backup2("-u", NEW, "restore", "--system", "--no-reboot", root, ok=False)
        # idevicebackup2 takes the notice on a thread of its own and stops after the request it
        # is busy with: when the notice comes before it has gone back to reading, it leaves
        # without the final answer. Either way it must have seen the cancel.
        self.assertRegex(out, r"ErrorCode 202: The backup was cancelled on the device\.|Restore Aborted\.")
        self.assertEqual(self.read(self.local(NEW, *SMS)), before)
        self.backup2("-u", NEW, "backup", root)

    def test_computer_leaving_midway_changes_nothing(self):
        root = self.full_backup()
        self.add_message(NEW, "kept")
        before = self.read(self.local(NEW, *SMS))
        probe = self.open_probe(NEW)
        # The computer says Disconnect in the middle of a backup, of a restore, and in the
        # middle of the file stream of a restore (after a file's name, before its blocks).
        for request, first, raw in (
                ("Backup", "DLContentsOfDirectory", None),
                ("Restore RestoreSystemFiles=true", "DLMessageDownloadFiles", None),
                ("Restore RestoreSystemFiles=true", "DLMessageDownloadFiles",
                 NEW + "/Manifest.plist")):
            probe.ok("mb2-open")
            probe.ok("mb2-request " + request)
            self.assertEqual(probe.ok("mb2-recv"), [first])
            if raw:
                probe.ok("mb2-name " + raw)
            probe.ok("mb2-close")
        # A second run waits for none that is going on: one at a time.
        other = self.open_probe(NEW)
        probe.ok("mb2-open")
        probe.ok("mb2-request Backup")
        self.assertEqual(probe.ok("mb2-recv"), ["DLContentsOfDirectory"])
        other.ok("mb2-open")
        other.ok("mb2-request Backup")
        self.assertEqual(other.ok("mb2-recv"), [
            "DLMessageProcessMessage",
            "code 1 The device is busy with another backup or restore."])
        probe.ok("mb2-close")
        self.assertEqual(other("mb2-open 1.0")[0], -8)       # no common protocol version
        # The connection lost while the files of a restore come in.
        self.sim.control("cut %s com.apple.mobilebackup2 90000 drop 1" % NEW)
        rc, out = self.backup2("-u", NEW, "restore", "--system", "--no-reboot", root, ok=False)
        self.assertNotEqual(rc, 0)
        self.assertEqual(self.read(self.local(NEW, *SMS)), before)
        self.backup2("-u", NEW, "restore", "--system", "--no-reboot", root)
        self.assertNotEqual(self.read(self.local(NEW, *SMS)), before)
        # Each departure was understood as one, not as a broken stream.
        with open(os.path.join(self.tmpdir.name, "simdevice.log"), "rb") as f:
            self.assertNotIn(b"mobilebackup2 " + NEW.encode(), f.read())

    def test_restore_keeps_hostile_paths_inside_the_device(self):
        outside = self.folder("outside")
        os.symlink(outside, self.local(NEW, "HomeDomain", "Library/escape-link"))
        root = self.folder("hostile")
        entries = [backupgen.Entry("HomeDomain", "Library/SMS/sms.db", data=b"restored")]
        backupgen.write_backup(os.path.join(root, NEW), entries + backupgen.hostile_entries(),
                               ios_version="16.7.2", device={"UniqueDeviceID": NEW})
        # Other programs on the machine may leave files of these names in /tmp: only a change
        # during the restore counts.
        absolute = ("/tmp/escape-absolute.txt", "/tmp/escape-absolute-domain.txt")

        def stamps():
            return [os.stat(n).st_ctime_ns if os.path.exists(n) else None for n in absolute]
        before = stamps()
        # The generated folder has no application list for idevicebackup2 to hand over.
        _, out = self.backup2("-u", NEW, "restore", "--system", "--no-reboot", "--skip-apps", root)
        self.assertIn("Restore Successful.", out)
        self.assertEqual(self.read(self.local(NEW, *SMS)), b"restored")
        self.assertEqual(os.listdir(outside), [])
        inside = self.work(NEW, "backup")
        for dirpath, _, names in os.walk(self.tmpdir.name):
            for name in names:
                if name.startswith("escape-"):
                    self.assertTrue(dirpath.startswith(inside + os.sep), dirpath)
        self.assertEqual(stamps(), before)


class BackupScript(BackupTest):
    """Runs acted out from a script, with Debian's idevicebackup2 as the computer."""

    def script(self, steps):
        path = os.path.join(self.tmpdir.name, "script-%d.json" % len(os.listdir(self.tmpdir.name)))
        with open(path, "w") as f:
            json.dump(steps, f)
        self.sim.control("backup-script %s %s" % (NEW, path))
        return path + ".out"

    def outcome(self, out):
        """What the device recorded, once its run is over: idevicebackup2 may have ended before
        the device noticed (the file is replaced whole, never read half written)."""
        deadline = time.monotonic() + harness.PATIENCE
        while True:
            try:
                with open(out) as f:
                    result = json.load(f)
            except FileNotFoundError:
                result = {}
            if result.get("done") or time.monotonic() > deadline:
                return result
            time.sleep(0.05)

    def test_requests_and_file_stream(self):
        root = self.folder("scripted")
        data = bytes(i % 251 for i in range(32770))
        out = self.script([
            {"request": ["DLMessageCreateDirectory", NEW + "/ab"]},
            {"upload": [{"dname": "/var/mobile/big", "path": NEW + "/ab/big",
                         "blocks": [{"raw": (struct.pack(">IB", 32769, 0x0C) + data[:32768]).hex()},
                                    {"raw": (struct.pack(">IB", 3, 0x0C) + data[32768:]).hex()},
                                    {"code": 0}]}], "total": len(data)},
            {"request": ["DLContentsOfDirectory", NEW + "/ab"]},
            {"download": [NEW + "/ab/big", NEW + "/ab/missing"], "progress": 10.0},
            {"send": ["DLMessageProcessMessage", {"ErrorCode": 105, "ErrorDescription": "scripted"}]}])
        rc, text = self.backup2("-u", NEW, "backup", root, ok=False)
        self.assertIn("ErrorCode 105: scripted", text)
        with open(os.path.join(root, NEW, "ab", "big"), "rb") as f:
            self.assertEqual(f.read(), data)
        result = self.outcome(out)
        self.assertTrue(result["done"])
        self.assertEqual(result["request"]["TargetIdentifier"], NEW)
        made, upload, listing, download, final = result["results"]
        self.assertEqual((made["code"], upload["code"], listing["code"]), (0, 0, 0))
        self.assertEqual(listing["value"]["big"]["DLFileSize"], len(data))
        big, missing = download["files"]
        self.assertEqual(big["name"], NEW + "/ab/big")
        self.assertEqual(big["size"], len(data))
        self.assertEqual(big["sha1"], hashlib.sha1(data).hexdigest())
        self.assertEqual([code for code, _ in big["blocks"]][-1], 0)
        self.assertEqual(missing["blocks"], [[6, len(missing["error"].encode()) + 1]])
        self.assertEqual(download["status"]["code"], -13)
        self.assertEqual(final, {})

    def test_computer_leaving_and_device_dropping(self):
        # The computer fails a file it cannot write and leaves: the results say so.
        out = self.script([{"upload": [{"dname": "/var/mobile/x", "path": NEW + "/no/such/folder",
                                        "text": "x"}]}])
        self.backup2("-u", NEW, "backup", self.folder("left"), ok=False)
        result = self.outcome(out)
        self.assertTrue(result["done"])
        self.assertNotEqual(result["results"][0].get("code", 0), 0)
        # The device drops the connection in the middle of a step.
        out = self.script([{"raw": "0000"}, {"sleep": 0.2}, {"close": True}])
        rc, _ = self.backup2("-u", NEW, "backup", self.folder("dropped"), ok=False)
        self.assertNotEqual(rc, 0)
        self.assertEqual(self.outcome(out)["results"][-1], {"disconnected": True})
        # The script is used once: the next backup is the device's own.
        _, text = self.backup2("-u", NEW, "backup", self.folder("after"))
        self.assertIn("Backup Successful.", text)


if __name__ == "__main__":
    harness.PROBE = os.path.abspath(sys.argv.pop(1))
    try:
        unittest.main(verbosity=2)
    finally:
        if harness.PAIRED_TEMPLATE is not None:
            harness.PAIRED_TEMPLATE.cleanup()
