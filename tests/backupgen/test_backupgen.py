#!/usr/bin/python3
"""Checks of the backup-folder generator: known answers of its primitives, its output
read back by an independent decoder written from the format's public facts, the
layouts of each device generation, hostile paths and the command line."""

import datetime
import hashlib
import json
import os
import plistlib
import sqlite3
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from cryptography.hazmat.primitives import keywrap
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import backupgen as bg  # noqa: E402

SMALL = dict(iterations=3, dp_iterations=5)
DATE = datetime.datetime(2022, 1, 2, 3, 4, 5)


def sample_entries():
    E = bg.Entry
    return [
        E("HomeDomain", "Library/SMS/sms.db", data=b"SQLite format 3\0" + bytes(range(256)) * 9, mtime=1500000000,
          protection_class=3),
        E("HomeDomain", "Library/Notes", kind="dir", mode=0o40700, mtime=1500000100),
        E("HomeDomain", "Library/Notes/current", kind="symlink", target="../SMS/sms.db"),
        E("MediaDomain", "Media/Recordings/r\u00e9union.m4a", data="\u00e9t\u00e9".encode("utf-8"),
          protection_class=4, xattrs={"com.apple.assetsd.UUID": b"\x01\x02"}),
        E("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", data=b"j" * 16, protection_class=1),
        E("AppDomain-com.example.notes", "Documents/empty.txt", data=b"", protection_class=2, uid=0, gid=0,
          mode=0o100600),
    ]


def plain_file_entries():
    return [e for e in sample_entries() if e.kind == "file"]


# ---------------------------------------------------------------------------
# Independent decoder: only plistlib, sqlite3, hashlib and python3-cryptography.

def _tlv(data):
    pos = 0
    while pos < len(data):
        tag, length = data[pos:pos + 4].decode("ascii"), int.from_bytes(data[pos + 4:pos + 8], "big")
        yield tag, data[pos + 8:pos + 8 + length]
        pos += 8 + length


def independent_class_keys(keybag, password):
    header, blocks = {}, []
    for tag, value in _tlv(keybag):
        if tag == "UUID" and "UUID" in header:
            blocks.append({})
        elif blocks:
            blocks[-1][tag] = value
        else:
            header[tag] = value
    secret = password.encode("utf-8")
    if "DPSL" in header:
        secret = hashlib.pbkdf2_hmac("sha256", secret, header["DPSL"], int.from_bytes(header["DPIC"], "big"), 32)
    kek = hashlib.pbkdf2_hmac("sha1", secret, header["SALT"], int.from_bytes(header["ITER"], "big"), 32)
    keys = {}
    for block in blocks:
        if int.from_bytes(block["WRAP"], "big") & 2:
            keys[int.from_bytes(block["CLAS"], "big")] = keywrap.aes_key_unwrap(kek, block["WPKY"])
    return header, keys


def independent_decrypt(key, data):
    dec = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()
    plain = dec.update(data) + dec.finalize()
    pad = plain[-1]
    assert 1 <= pad <= 16 and plain[-pad:] == bytes([pad]) * pad, "bad PKCS#7 padding"
    return plain[:-pad]


def independent_unwrap_file_key(class_keys, protection_class, field):
    assert len(field) == 44
    assert struct.unpack("<I", field[:4])[0] == protection_class
    return keywrap.aes_key_unwrap(class_keys[protection_class], field[4:])


def independent_manifest_rows(folder, class_keys=None, manifest=None):
    """(fileID, domain, relativePath, flags, MBFile fields) of every row of Manifest.db."""
    with open(os.path.join(folder, "Manifest.db"), "rb") as f:
        data = f.read()
    if manifest is not None and "ManifestKey" in manifest:
        field = manifest["ManifestKey"]
        key = keywrap.aes_key_unwrap(class_keys[struct.unpack("<I", field[:4])[0]], field[4:])
        data = independent_decrypt(key, data)
    with tempfile.NamedTemporaryFile(suffix=".db") as tmp:
        tmp.write(data)
        tmp.flush()
        db = sqlite3.connect(tmp.name)
        rows = db.execute("SELECT fileID, domain, relativePath, flags, file FROM Files").fetchall()
        db.close()
    out = []
    for fid, domain, path, flags, blob in rows:
        archive = plistlib.loads(blob)
        objects = archive["$objects"]
        root = objects[archive["$top"]["root"].data]
        fields = {}
        for name, value in root.items():
            fields[name] = objects[value.data] if isinstance(value, plistlib.UID) else value
        out.append((fid, domain, path, flags, fields, archive))
    return out


def independent_mbdb(folder):
    with open(os.path.join(folder, "Manifest.mbdb"), "rb") as f:
        data = f.read()
    assert data[:6] == b"mbdb\x05\x00"
    pos, out = 6, []

    def string():
        nonlocal pos
        length = int.from_bytes(data[pos:pos + 2], "big")
        pos += 2
        if length == 0xFFFF:
            return None
        pos += length
        return data[pos - length:pos]

    while pos < len(data):
        rec = {"domain": string(), "path": string(), "target": string(), "digest": string(), "key": string()}
        (rec["mode"], rec["inode"], rec["uid"], rec["gid"], rec["mtime"], rec["ctime"], rec["birth"], rec["size"],
         rec["class"], count) = struct.unpack(">HQIIIIIqBB", data[pos:pos + 40])
        pos += 40
        rec["xattrs"] = {}
        for _ in range(count):
            name = string()
            rec["xattrs"][name] = string()
        out.append(rec)
    return out


def sha1_name(domain, path):
    return hashlib.sha1(domain.encode("utf-8") + b"-" + path.encode("utf-8")).hexdigest()


class KnownAnswers(unittest.TestCase):
    def test_rfc3394_key_wrap(self):
        kek = bytes(range(32))
        data = bytes.fromhex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F")
        cases = [  # (KEK bytes, key-data bytes, wrapped), RFC 3394 section 4
            (16, 16, "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"),
            (24, 16, "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"),
            (32, 16, "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"),
            (24, 24, "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2"),
            (32, 24, "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1"),
            (32, 32, "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"),
        ]
        for kek_len, data_len, wrapped in cases:
            with self.subTest(kek=kek_len * 8, data=data_len * 8):
                self.assertEqual(bg.aes_wrap(kek[:kek_len], data[:data_len]).hex().upper(), wrapped)
                self.assertEqual(bg.aes_unwrap(kek[:kek_len], bytes.fromhex(wrapped)), data[:data_len])
                damaged = bytearray.fromhex(wrapped)
                damaged[-1] ^= 1
                self.assertIsNone(bg.aes_unwrap(kek[:kek_len], bytes(damaged)))

    def test_pbkdf2(self):
        cases = [  # RFC 6070 (HMAC-SHA1), RFC 7914 section 11 (HMAC-SHA256)
            ("sha1", b"password", b"salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"),
            ("sha1", b"password", b"salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"),
            ("sha1", b"password", b"salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"),
            ("sha1", b"passwordPASSWORDpassword", b"saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
             "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"),
            ("sha1", b"pass\0word", b"sa\0lt", 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"),
            ("sha256", b"passwd", b"salt", 1, 64,
             "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
             "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"),
            ("sha256", b"Password", b"NaCl", 80000, 64,
             "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
             "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"),
        ]
        for name, password, salt, count, length, expected in cases:
            with self.subTest(hash=name, password=password, count=count):
                self.assertEqual(bg.pbkdf2(name, password, salt, count, length).hex(), expected)

    def test_two_stage_password_key(self):
        # The second stage takes the first stage's 32 raw bytes as its password.
        first = bytes.fromhex("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a")
        self.assertEqual(bg.pbkdf2("sha256", b"password", b"salt", 4096), first)
        self.assertEqual(bg.password_key("password", b"SALT", 7, b"salt", 4096),
                         hashlib.pbkdf2_hmac("sha1", first, b"SALT", 7, 32))

    def test_file_identifier(self):
        self.assertEqual(bg.file_id("HomeDomain", "Library/SMS/sms.db"), "3d0d7e5fb2ce288813306e4d4636395e047a3d28")
        self.assertEqual(bg.file_id("HomeDomain", "Library/\u00e9"), sha1_name("HomeDomain", "Library/\u00e9"))

    def test_binary_plist_writer_reads_back_with_plistlib(self):
        value = {"ints": [0, 255, 256, 65535, 65536, 2 ** 32, 2 ** 62, -1],
                 "texts": ["", "a" * 14, "b" * 15, "\u00e9t\u00e9", "\u2603" * 20, "nul\0inside"],
                 "data": [b"", b"\x00" * 15, bytes(range(256))],
                 "flags": [True, False], "real": 1.5, "uid": plistlib.UID(300),
                 "many": list(range(300)),  # past 255 objects: two-byte references
                 "nested": {"k%d" % i: {"v": [i]} for i in range(20)}}
        self.assertEqual(plistlib.loads(bg.bplist_dumps(value)), value)


class EncryptedBackupDecryptsIndependently(unittest.TestCase):
    """The generator's encrypted output opened by the decoder above, which shares no code with it."""

    def check_backup(self, version, layout):
        entries = sample_entries()
        with tempfile.TemporaryDirectory() as folder:
            bg.write_backup(folder, entries, ios_version=version, password="s\u00e9cret", date=DATE, **SMALL)
            with open(os.path.join(folder, "Manifest.plist"), "rb") as f:
                manifest = plistlib.load(f)
            self.assertIs(manifest["IsEncrypted"], True)
            self.assertEqual(manifest["Lockdown"]["ProductVersion"], version)

            with self.assertRaises(keywrap.InvalidUnwrap):
                independent_class_keys(manifest["BackupKeyBag"], "secret")
            header, class_keys = independent_class_keys(manifest["BackupKeyBag"], "s\u00e9cret")
            self.assertEqual(set(class_keys), set(range(1, 12)))
            self.assertTrue(all(len(k) == 32 for k in class_keys.values()))

            files = {(e.domain, e.path): e for e in entries if e.kind == "file"}
            if layout == "db":
                self.assertIn("DPSL", header)
                self.assertEqual(int.from_bytes(header["DPIC"], "big"), SMALL["dp_iterations"])
                self.assertEqual(len(manifest["ManifestKey"]), 44)
                with open(os.path.join(folder, "Manifest.db"), "rb") as f:
                    self.assertNotEqual(f.read(16), b"SQLite format 3\0")
                rows = independent_manifest_rows(folder, class_keys, manifest)
                found = {}
                for fid, domain, path, flags, fields, _ in rows:
                    if flags != 1:
                        self.assertNotIn("EncryptionKey", fields)
                        continue
                    key = independent_unwrap_file_key(class_keys, fields["ProtectionClass"],
                                                      fields["EncryptionKey"]["NS.data"])
                    with open(os.path.join(folder, fid[:2], fid), "rb") as f:
                        found[(domain, path)] = (independent_decrypt(key, f.read()), fields["Size"])
            else:
                self.assertNotIn("DPSL", header)
                self.assertNotIn("ManifestKey", manifest)
                found = {}
                for rec in independent_mbdb(folder):
                    if rec["mode"] & 0o170000 != 0o100000:
                        self.assertIsNone(rec["key"])
                        continue
                    domain, path = rec["domain"].decode("utf-8"), rec["path"].decode("utf-8")
                    key = independent_unwrap_file_key(class_keys, rec["class"], rec["key"])
                    with open(os.path.join(folder, sha1_name(domain, path)), "rb") as f:
                        stored = f.read()
                    self.assertEqual(rec["digest"], hashlib.sha1(stored).digest())
                    found[(domain, path)] = (independent_decrypt(key, stored), rec["size"])
            self.assertEqual(set(found), set(files))
            for name, (plain, size) in found.items():
                self.assertEqual(plain, files[name].data, name)
                self.assertEqual(size, len(files[name].data), name)

    def test_manifest_db_layout(self):
        self.check_backup("14.4", "db")

    def test_manifest_mbdb_layout(self):
        self.check_backup("9.3.5", "mbdb")


class ManifestDbRecords(unittest.TestCase):
    def test_rows_and_archives(self):
        entries = sample_entries()
        with tempfile.TemporaryDirectory() as folder:
            bg.write_backup(folder, entries, ios_version="12.1", date=DATE)
            rows = {(r[1], r[2]): r for r in independent_manifest_rows(folder)}
            for fid, domain, path, flags, fields, archive in rows.values():
                self.assertEqual(fid, sha1_name(domain, path))
                self.assertEqual(archive["$archiver"], "NSKeyedArchiver")
                self.assertEqual(archive["$version"], 100000)
                self.assertEqual(archive["$objects"][0], "$null")
                self.assertEqual(fields["$class"]["$classname"], "MBFile")
                self.assertEqual(fields["RelativePath"], path)
                self.assertEqual(flags, {0o100000: 1, 0o40000: 2, 0o120000: 4}[fields["Mode"] & 0o170000])
                self.assertEqual(os.path.exists(os.path.join(folder, fid[:2], fid)), flags == 1)
            for e in entries:
                fields = rows[(e.domain, e.path)][4]
                with self.subTest(path=e.path):
                    if e.mode:
                        self.assertEqual(fields["Mode"], e.mode)
                    if e.mtime:
                        self.assertEqual((fields["LastModified"], fields["Birth"], fields["LastStatusChange"]),
                                         (e.mtime, e.mtime, e.mtime))
                    self.assertEqual((fields["UserID"], fields["GroupID"]), (e.uid, e.gid))
                    self.assertEqual(fields["Size"], len(e.data))
                    self.assertNotIn("EncryptionKey", fields)
            self.assertEqual(rows[("HomeDomain", "Library/Notes/current")][4]["Target"], "../SMS/sms.db")
            self.assertEqual(rows[("MediaDomain", "Media/Recordings/r\u00e9union.m4a")][4]["ProtectionClass"], 4)
            xattrs = rows[("MediaDomain", "Media/Recordings/r\u00e9union.m4a")][4]["ExtendedAttributes"]
            self.assertEqual(plistlib.loads(xattrs), {"com.apple.assetsd.UUID": b"\x01\x02"})
            # A device lists every parent folder and each domain's root.
            for parent in [("HomeDomain", ""), ("HomeDomain", "Library"), ("HomeDomain", "Library/SMS"),
                           ("AppDomain-com.example.notes", ""), ("AppDomain-com.example.notes", "Documents")]:
                self.assertEqual(rows[parent][3], 2, parent)
            inodes = [r[4]["InodeNumber"] for r in rows.values()]
            self.assertEqual(len(set(inodes)), len(inodes))

            with open(os.path.join(folder, "Manifest.plist"), "rb") as f:
                manifest = plistlib.load(f)
            self.assertIs(manifest["IsEncrypted"], False)
            self.assertEqual(manifest["Date"], DATE)
            self.assertNotIn("ManifestKey", manifest)
            lockdown = manifest["Lockdown"]
            for key in ("ProductVersion", "ProductType", "DeviceName", "UniqueDeviceID", "SerialNumber"):
                self.assertTrue(lockdown.get(key), key)
            with open(os.path.join(folder, "Info.plist"), "rb") as f:
                info = plistlib.load(f)
            self.assertEqual(info["Target Identifier"], lockdown["UniqueDeviceID"])
            with open(os.path.join(folder, "Status.plist"), "rb") as f:
                self.assertEqual(plistlib.load(f)["SnapshotState"], "finished")


class Layouts(unittest.TestCase):
    CASES = [  # version, password, layout, two-stage keybag, encrypted Manifest.db
        ("16.0", None, "db", False, False),
        ("14.4", "pw", "db", True, True),
        ("10.1", "pw", "db", False, False),
        ("9.3.5", None, "mbdb", False, False),
        ("5.1.1", "pw", "mbdb", False, False),
    ]

    def test_generations_read_back(self):
        entries = sample_entries()
        for version, password, layout, two_stage, encrypted_db in self.CASES:
            with self.subTest(version=version, password=password), tempfile.TemporaryDirectory() as folder:
                bg.write_backup(folder, entries, ios_version=version, password=password, seed=version, **SMALL)
                self.assertEqual(os.path.exists(os.path.join(folder, "Manifest.mbdb")), layout == "mbdb")
                self.assertEqual(os.path.exists(os.path.join(folder, "Manifest.db")), layout == "db")
                reader = bg.BackupReader(folder, password)
                self.assertEqual(reader.verify(), [])
                self.assertEqual(reader.keybag is not None and reader.keybag.two_stage, two_stage)
                self.assertEqual(reader.manifest_key is not None, encrypted_db)
                self.assertEqual(reader.lockdown["ProductVersion"], version)
                for e in entries:
                    record = reader.record(e.domain, e.path)
                    self.assertIsNotNone(record, e.path)
                    self.assertEqual(record.flags, {"file": 1, "dir": 2, "symlink": 4}[e.kind])
                    self.assertEqual(record.target, e.target)
                    self.assertEqual(record.xattrs, e.xattrs)
                    if e.kind == "file":
                        self.assertEqual(reader.read(record), e.data)
                        fid = bg.file_id(e.domain, e.path)
                        flat = os.path.join(folder, fid)
                        self.assertEqual(os.path.exists(flat), layout == "mbdb")
                        self.assertEqual(bool(record.encryption_key), password is not None)
                if password:
                    with self.assertRaises(bg.WrongPassword):
                        bg.BackupReader(folder, password + "x")

    def test_ios5_style_summary(self):
        with tempfile.TemporaryDirectory() as folder:
            bg.write_backup(folder, plain_file_entries(), ios_version="5.1.1", password="pw", **SMALL)
            reader = bg.BackupReader(folder, "pw")
            self.assertEqual(reader.manifest["Version"], "9.1")
            self.assertNotIn("DPIC", reader.keybag.header)
            self.assertEqual(reader.lockdown["ProductType"], "iPhone4,1")
            self.assertEqual(reader.status["Version"], "2.4")


class ReaderFindsFaults(unittest.TestCase):
    """The reader judges folders written by other code, so it must notice what is wrong."""

    def test_damage_is_reported(self):
        with tempfile.TemporaryDirectory() as folder:
            bg.write_backup(folder, plain_file_entries(), ios_version="14.4", password="pw", **SMALL)
            sms = bg.file_id("HomeDomain", "Library/SMS/sms.db")
            photo = bg.file_id("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG")
            os.remove(os.path.join(folder, photo[:2], photo))
            path = os.path.join(folder, sms[:2], sms)
            with open(path, "r+b") as f:
                f.seek(-1, os.SEEK_END)
                last = f.read(1)
                f.seek(-1, os.SEEK_END)
                f.write(bytes([last[0] ^ 0xFF]))
            problems = bg.BackupReader(folder, "pw").verify()
            self.assertEqual(len(problems), 2, problems)
            self.assertIn("content file missing", problems[0] + problems[1])
            self.assertIn("padding", problems[0] + problems[1])

    def test_wrong_file_identifier_and_size(self):
        with tempfile.TemporaryDirectory() as folder:
            bg.write_backup(folder, plain_file_entries(), ios_version="12.0")
            db = sqlite3.connect(os.path.join(folder, "Manifest.db"))
            db.execute("UPDATE Files SET fileID=upper(fileID) WHERE relativePath='Library/SMS/sms.db'")
            record = bg.Record("MediaDomain", "Media/Recordings/r\u00e9union.m4a", mode=bg.MODE_FILE, size=99)
            db.execute("UPDATE Files SET file=? WHERE relativePath=?", (bg.mbfile_archive(record),
                                                                         record.relative_path))
            db.commit()
            db.close()
            problems = bg.BackupReader(folder).verify()
            self.assertTrue(any("fileID" in p for p in problems), problems)
            self.assertTrue(any("size 5, record says 99" in p for p in problems), problems)


class HostilePaths(unittest.TestCase):
    def test_hostile_records_are_listed_verbatim_and_stay_inside(self):
        hostile = bg.hostile_entries()
        for version in ("14.4", "9.3.5"):
            with self.subTest(version=version), tempfile.TemporaryDirectory() as top:
                folder = os.path.join(top, "backup")
                bg.write_backup(folder, hostile, ios_version=version, password="pw", **SMALL)
                reader = bg.BackupReader(folder, "pw")
                listed = {(r.domain, r.relative_path) for r in reader.records}
                for e in hostile:
                    self.assertIn((e.domain, e.path), listed)
                    if e.kind == "file":
                        self.assertTrue(reader.read((e.domain, e.path)).startswith(b"hostile:"))
                self.assertIn(("HomeDomain", "Library/nul\0/../../../escape-nul.txt"), listed)
                self.assertIn(("Home\0Domain", "escape-nul-domain.txt"), listed)
                self.assertEqual(os.listdir(top), ["backup"])

                dest = os.path.join(top, "out", "inner")
                skipped = {(r.domain, r.relative_path) for r in reader.extract(dest)}
                self.assertEqual(sorted(os.listdir(top)), ["backup", "out"])
                self.assertEqual(os.listdir(os.path.join(top, "out")), ["inner"])
                self.assertIn(("HomeDomain", "../../escape-dotdot.txt"), skipped)
                self.assertIn(("/tmp", "escape-absolute-domain.txt"), skipped)
                for dirpath, _, filenames in os.walk(dest):
                    for name in filenames:
                        with open(os.path.join(dirpath, name), "rb") as f:
                            # Only the file below the link is clean by its text; the link itself is not made.
                            self.assertEqual(f.read(), b"hostile:escape-through-link.txt")
                self.assertFalse(os.path.islink(os.path.join(dest, "HomeDomain", "Library", "escape-link")))


class CommandLine(unittest.TestCase):
    def run_tool(self, *args):
        done = subprocess.run([sys.executable, os.path.join(HERE, "backupgen.py")] + list(args),
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_json_description(self):
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "local.bin"), "wb") as f:
                f.write(b"from a local file")
            desc = {"ios_version": "13.5", "password": "pw", "iterations": 2, "dp_iterations": 2,
                    "date": "2020-05-06T07:08:09Z", "device": {"DeviceName": "Tom", "UniqueDeviceID": "ab" * 20},
                    "files": [
                        {"domain": "HomeDomain", "path": "Library/SMS/sms.db", "file": "local.bin", "mtime": 123},
                        {"domain": "HomeDomain", "path": "Library/Notes", "type": "dir", "mode": 16832},
                        {"domain": "HomeDomain", "path": "Library/link", "type": "symlink", "target": "Notes"},
                        {"domain": "MediaDomain", "path": "Media/a.txt", "text": "hello", "protection_class": 4,
                         "xattrs": {"user.x": "1", "user.y": {"hex": "00ff"}}},
                        {"domain": "MediaDomain", "path": "Media/r.bin", "size": 5000}]}
            with open(os.path.join(top, "desc.json"), "w") as f:
                json.dump(desc, f)
            out = os.path.join(top, "backup")
            self.run_tool("write", out, "--json", os.path.join(top, "desc.json"), "--hostile")
            reader = bg.BackupReader(out, "pw")
            self.assertEqual(reader.lockdown["DeviceName"], "Tom")
            self.assertEqual(reader.manifest["Date"], datetime.datetime(2020, 5, 6, 7, 8, 9))
            self.assertEqual(reader.read(("HomeDomain", "Library/SMS/sms.db")), b"from a local file")
            self.assertEqual(reader.record("HomeDomain", "Library/SMS/sms.db").mtime, 123)
            self.assertEqual(reader.record("HomeDomain", "Library/Notes").mode, 16832)
            self.assertEqual(reader.record("MediaDomain", "Media/a.txt").xattrs, {"user.x": b"1", "user.y": b"\0\xff"})
            self.assertEqual(len(reader.read(("MediaDomain", "Media/r.bin"))), 5000)
            self.assertIn(("HomeDomain", "../../escape-dotdot.txt"), {(r.domain, r.relative_path)
                                                                        for r in reader.records})
            listed = [json.loads(line) for line in self.run_tool("list", out, "--password", "pw").splitlines()]
            self.assertEqual(len(listed), len(reader.records))
            self.assertEqual(self.run_tool("verify", out, "--password", "pw"), "")

    def test_folder_tree_and_large(self):
        with tempfile.TemporaryDirectory() as top:
            tree = os.path.join(top, "tree")
            os.makedirs(os.path.join(tree, "HomeDomain", "Library", "Notes"))
            note = os.path.join(tree, "HomeDomain", "Library", "Notes", "notes.sqlite")
            with open(note, "wb") as f:
                f.write(b"notes")
            os.chmod(note, 0o600)
            os.utime(note, (1400000000, 1400000000))
            os.symlink("Notes/notes.sqlite", os.path.join(tree, "HomeDomain", "Library", "latest"))
            out = os.path.join(top, "backup")
            self.run_tool("write", out, "--tree", tree, "--ios-version", "8.4")
            reader = bg.BackupReader(out)
            record = reader.record("HomeDomain", "Library/Notes/notes.sqlite")
            self.assertEqual((record.mode, record.mtime), (0o100600, 1400000000))
            self.assertEqual(reader.read(record), b"notes")
            self.assertEqual(reader.record("HomeDomain", "Library/latest").target, "Notes/notes.sqlite")
            self.assertEqual(reader.record("HomeDomain", "Library").flags, 2)

            large = os.path.join(top, "large")
            self.run_tool("large", large, "--count", "2500", "--password", "pw", "--iterations", "2",
                          "--dp-iterations", "2")
            files = [r for r in bg.BackupReader(large, "pw").records if r.is_file]
            self.assertEqual(len(files), 2500)
            self.assertEqual(len({r.file_id for r in files}), 2500)

    def test_damaged_files(self):
        # Each kind spoils only the file it names; the others read back as they went in.
        entries = plain_file_entries()
        plain = {(e.domain, e.path): e.data for e in entries}
        sms = ("HomeDomain", "Library/SMS/sms.db")
        media = ("MediaDomain", "Media/Recordings/r\u00e9union.m4a")
        with tempfile.TemporaryDirectory() as top:
            tree = os.path.join(top, "tree")
            for (domain, path), data in plain.items():
                os.makedirs(os.path.dirname(os.path.join(tree, domain, path)), exist_ok=True)
                with open(os.path.join(tree, domain, path), "wb") as f:
                    f.write(data)
            for kind, expected in (("garbage", b"x" * 4096), ("cut", plain[sms][:len(plain[sms]) // 2]),
                                   ("undecryptable", None)):
                out = os.path.join(top, kind)
                self.run_tool("write", out, "--tree", tree, "--password", "pw", "--iterations", "2",
                              "--dp-iterations", "2", "--damage", "%s/%s=%s" % (sms + (kind,)))
                reader = bg.BackupReader(out, "pw")
                self.assertEqual(reader.read(media), plain[media])
                if expected is None:
                    self.assertTrue(any("not a multiple of 16" in p for p in reader.verify()), kind)
                else:
                    self.assertEqual(reader.read(sms), expected)
                    self.assertEqual(reader.record(*sms).size, len(expected))
            done = subprocess.run([sys.executable, os.path.join(HERE, "backupgen.py"), "write",
                                   os.path.join(top, "plain"), "--tree", tree, "--damage",
                                   "%s/%s=undecryptable" % sms], capture_output=True, text=True)
            self.assertEqual(done.returncode, 2)


class AddressBook(unittest.TestCase):
    def test_persons_values_thumbnails_and_wal(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = os.path.join(tmp, "Library", "AddressBook")
            bg.write_address_book(folder, [
                {"rowid": 7, "first": "Ann", "last": "Lee", "phones": ["07400 123456", {"label": "iPhone",
                                                                                        "value": "+1 212"}],
                 "emails": ["ann@example.com"], "thumbnails": [b"\xff\xd8jpeg"],
                 "multi": [{"property": 4, "value": "lee@example.com", "label_id": 999}]},
            ], wal_persons=[{"first": "Late", "phones": ["555"]}])
            book = os.path.join(folder, "AddressBook.sqlitedb")
            self.assertTrue(os.path.getsize(book + "-wal") > 0)
            alone = os.path.join(tmp, "alone.db")
            shutil.copyfile(book, alone)
            conn = sqlite3.connect(alone)
            self.assertEqual(conn.execute("select count(*) from ABPerson").fetchone(), (1,))
            conn.close()
            conn = sqlite3.connect(book)
            self.assertEqual(conn.execute("select rowid, First, Last from ABPerson order by rowid").fetchall(),
                             [(7, "Ann", "Lee"), (8, "Late", None)])
            self.assertEqual(sorted(conn.execute("select record_id, property, value from ABMultiValue")),
                             [(7, 3, "+1 212"), (7, 3, "07400 123456"), (7, 4, "ann@example.com"),
                              (7, 4, "lee@example.com"), (8, 3, "555")])
            # A label id is stored as given, with no label row behind it; a plain value has none.
            self.assertEqual(conn.execute("select value, label from ABMultiValue where property=4 order by UID")
                             .fetchall(), [("ann@example.com", None), ("lee@example.com", 999)])
            self.assertIsNone(conn.execute("select 1 from ABMultiValueLabel where rowid=999").fetchone())
            conn.close()
            images = sqlite3.connect(os.path.join(folder, "AddressBookImages.sqlitedb"))
            self.assertEqual(images.execute("select record_id, data from ABThumbnailImage").fetchall(),
                             [(7, b"\xff\xd8jpeg")])
            images.close()

    def test_without_the_tables_of_sub_values(self):
        with tempfile.TemporaryDirectory() as tmp:
            book = bg.write_address_book(tmp, [
                {"organization": "Acme Ltd", "phones": ["555"],
                 "multi": [{"property": 5, "label": "_$!<Work>!$_", "entries": {"City": "Leeds"}}]},
            ], parts_tables=False)
            conn = sqlite3.connect(book)
            tables = {row[0].lower() for row in conn.execute("select name from sqlite_master where type='table'")}
            self.assertNotIn("abmultivalueentry", tables)
            self.assertNotIn("abmultivalueentrykey", tables)
            self.assertEqual(sorted(conn.execute("select property, value from ABMultiValue")),
                             [(3, "555"), (5, None)])
            conn.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
