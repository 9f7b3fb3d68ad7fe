#!/usr/bin/python3
"""Device-backup folder generator and reader, for tests.

Writes a backup folder laid out the way a device backup lays it out, from a tree of
files given by domain and relative path, and reads such folders back (whoever wrote
them). It works from the public facts of the format alone and shares nothing with the
application's own backup code, so either side can judge the other.

Layouts
  iOS 10 and later: "Manifest.db" (SQLite, table Files with one keyed-archive MBFile
  record per row), content in sub-folders named by the first two characters of the
  file identifier. Below 10: "Manifest.mbdb" (binary records), content flat in the
  folder. Both with "Manifest.plist", "Info.plist" and "Status.plist".

Encryption (a backup password is given)
  "BackupKeyBag" in "Manifest.plist" holds the class keys wrapped (RFC 3394) with the
  password key. From iOS 10.2 the password key is PBKDF2-HMAC-SHA256 (DPSL, DPIC)
  followed by PBKDF2-HMAC-SHA1 (SALT, ITER), and "Manifest.db" itself is encrypted
  with the key in "ManifestKey"; before, PBKDF2-HMAC-SHA1 alone. Every file has its
  own key, stored as 4 bytes little-endian class + the wrapped key; content is
  AES-256-CBC with a zero IV and PKCS#7 padding.

Command line (run with Debian's /usr/bin/python3; needs python3-cryptography)
  backupgen.py write OUT (--json DESC.json | --tree DIR) [options]
      DESC.json: {"ios_version": "14.4", "password": "pw", "iterations": 10,
                  "dp_iterations": 10, "date": "2021-03-04T05:06:07",
                  "device": {"DeviceName": "...", "UniqueDeviceID": "...", ...},
                  "files": [{"domain": "HomeDomain", "path": "Library/SMS/sms.db",
                             "file": "local/sms.db"},
                            {"domain": "HomeDomain", "path": "Library/Notes",
                             "type": "dir", "mode": 16877},
                            {"domain": "HomeDomain", "path": "Library/link",
                             "type": "symlink", "target": "../Notes"},
                            {"domain": "MediaDomain", "path": "Media/a.txt",
                             "text": "hello", "mtime": 1600000000,
                             "protection_class": 4, "xattrs": {"user.x": "1"}}]}
        content keys: "text", "base64", "hex", "file" (relative to the JSON file)
        or "size" (pseudo-random bytes); other keys: "mode", "uid", "gid", "mtime",
        "ctime", "birth", "inode", "protection_class", "digest" (hex, or false).
        Folders a device would not write: "domain_hex" / "path_hex" (stored bytes,
        NUL or not UTF-8), "store": false (no content file), "link_to": PATH (the
        content file is a symbolic link to PATH), "archive_keys": {key: value} (more
        keys in the record's keyed archive); top level "journal_mode": "wal",
        "two_stage": false / "encrypt_manifest": true (a keybag without DPSL/DPIC with
        an encrypted Manifest.db), "keybag_cut": N (bytes cut off the stored keybag),
        "row_order": "shuffled" or "first_last" (the manifest lists its records out of
        tree order: all of them, or only its first record, which it lists last).
      DIR: each top-level folder is a domain; files, folders and symbolic links
        below it keep their modes and times.
      options: --password PW  --ios-version V (default 14.4; below 10: Manifest.mbdb)
               --iterations N (ITER, default 10000)
               --dp-iterations N (DPIC, default 10000000: pass small ones in tests)
               --seed S  --device-name NAME  --udid ID  --hostile
               (--hostile adds the records of hostile_entries(): absolute, "." / ".."
               and NUL paths and domains, each file holding b"hostile:<name>")
               --damage DOMAIN/PATH=KIND (repeatable) spoils one file, its record
               unchanged but for the size: "garbage" (4096 bytes that are no
               database), "cut" (its first half), "undecryptable" (encrypted
               backups: the stored cipher text 5 bytes short of whole blocks)
  backupgen.py large OUT [--count 200000] [--with-content] [--password PW] ...
      a backup with COUNT file records (manifest only unless --with-content).
  backupgen.py addressbook DIR --json DESC.json
      DESC.json: {"persons": [...], "wal_persons": [...], "images": true} (see
      write_address_book):
      DIR/AddressBook.sqlitedb and DIR/AddressBookImages.sqlitedb
  backupgen.py list BACKUP [--password PW]       one JSON object per record
  backupgen.py extract BACKUP DEST [--password PW]
      decrypts every file to DEST/domain/relativePath (paths that would leave DEST
      are skipped and reported)
  backupgen.py verify BACKUP [--password PW]     prints problems; exit status 1 if any

Module API (importable: sys.path.insert(0, "tests/backupgen"); import backupgen)
  file_id(domain, path)                       40-hex SHA-1 of "domain-path"
  Entry(domain, path, kind="file", data=b"", ...)        input tree item
  build_records(entries, ...) -> [(Record, Entry or None)], sorted, with the folder
      records of parents and domain roots (Entry None) and inode numbers
  Keybag.create(password, ...), Keybag.parse(data), .unlock(password),
  .wrap_file_key(cls, key), .unwrap_file_key(cls, wrapped)
  encrypt_file(keybag, cls, data, rng) -> (encryption_key_field, ciphertext)
  aes_wrap, aes_unwrap, aes_cbc_encrypt, aes_cbc_decrypt, pbkdf2, password_key
  mbfile_archive(record) / parse_mbfile_archive(data)    keyed-archive records
  manifest_db_bytes(records, properties) / read_manifest_db(path_or_bytes)
  mbdb_bytes(records) / parse_mbdb(data)
  manifest_plist(...), info_plist(...), status_plist(...)
  build_backup(entries, ios_version=, password=, device=, date=, iterations=,
               dp_iterations=, keybag=, seed=, content=, ...) -> BackupImage: records,
      contents (file id -> stored bytes), manifest/info/status dicts, manifest_db or
      mbdb bytes, keybag, file_keys, manifest_key; BackupImage.write(folder)
  write_backup(folder, entries, **build_backup options) -> BackupImage
  BackupReader(folder, password=None): .records, .record(domain, path), .manifest,
      .read(record or (domain, path)), .verify() -> [problem texts], .extract(dest)
  hostile_entries(), large_entries(count), write_large_backup(folder, count, ...)
  write_address_book(folder, persons, wal_persons=None, images=True)   address book files
"""

import argparse
import base64
import datetime
import hashlib
import itertools
import json
import os
import plistlib
import random
import sqlite3
import stat
import struct
import sys
import tempfile
import uuid

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives import keywrap, padding

FLAG_FILE = 1
FLAG_DIR = 2
FLAG_SYMLINK = 4

MODE_FILE = 0o100644
MODE_DIR = 0o40755
MODE_SYMLINK = 0o120755

# Real-size derivation costs of a current device; tests pass small ones.
DEFAULT_ITERATIONS = 10000
DEFAULT_DP_ITERATIONS = 10000000
DEFAULT_CLASSES = tuple(range(1, 12))
DEFAULT_PROTECTION_CLASS = 3
DEFAULT_MANIFEST_CLASS = 4
DEFAULT_DATE = datetime.datetime(2021, 3, 4, 5, 6, 7)
ZERO_IV = bytes(16)


class BackupError(Exception):
    pass


class WrongPassword(BackupError):
    pass


# ---------------------------------------------------------------------------
# Randomness: os.urandom unless a seed asks for reproducible output.

class Rng:
    def __init__(self, seed=None):
        self._seed = None if seed is None else str(seed).encode("utf-8")
        self._counter = 0

    def bytes(self, n):
        if self._seed is None:
            return os.urandom(n)
        out = b""
        while len(out) < n:
            self._counter += 1
            out += hashlib.sha256(self._seed + struct.pack(">Q", self._counter)).digest()
        return out[:n]


# ---------------------------------------------------------------------------
# Primitives

def file_id(domain, path):
    """The name of a file's content in the backup folder: the SHA-1 of the stored bytes
    (names that are not UTF-8 are held as str with surrogateescape)."""
    return hashlib.sha1(("%s-%s" % (domain, path)).encode("utf-8", "surrogateescape")).hexdigest()


def _as_bytes(value):
    return value.encode("utf-8", "surrogateescape") if isinstance(value, str) else bytes(value)


def name_of(spec, key):
    """A domain or path of a description: text, or raw bytes given as "<key>_hex"."""
    if key + "_hex" in spec:
        return bytes.fromhex(spec[key + "_hex"]).decode("utf-8", "surrogateescape")
    return spec[key]


def pbkdf2(hash_name, password, salt, iterations, length=32):
    return hashlib.pbkdf2_hmac(hash_name, _as_bytes(password), _as_bytes(salt), iterations, length)


def aes_wrap(kek, key):
    return keywrap.aes_key_wrap(kek, key)


def aes_unwrap(kek, wrapped):
    """The unwrapped key, or None when the RFC 3394 integrity check fails."""
    try:
        return keywrap.aes_key_unwrap(kek, wrapped)
    except (keywrap.InvalidUnwrap, ValueError):
        return None


def aes_cbc_encrypt(key, data):
    padder = padding.PKCS7(128).padder()
    plain = padder.update(data) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(ZERO_IV)).encryptor()
    return enc.update(plain) + enc.finalize()


def aes_cbc_decrypt(key, data):
    if len(data) % 16:
        raise BackupError("cipher text length %d is not a multiple of 16" % len(data))
    dec = Cipher(algorithms.AES(key), modes.CBC(ZERO_IV)).decryptor()
    plain = dec.update(data) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    try:
        return unpadder.update(plain) + unpadder.finalize()
    except ValueError:
        raise BackupError("bad padding: wrong key or damaged data")


def parse_version(text):
    parts = []
    for piece in str(text).split("."):
        digits = "".join(ch for ch in piece if ch.isdigit())
        parts.append(int(digits) if digits else 0)
    while len(parts) < 3:
        parts.append(0)
    return tuple(parts[:3])


# ---------------------------------------------------------------------------
# Keybag: tag (4 ASCII), big-endian 32-bit length, value; integers big-endian.

CLASS_KEY_TAGS = ("CLAS", "WRAP", "WPKY", "KTYP", "PBKY")
WRAP_PASSCODE = 2
KTYP_AES = 0
KTYP_CURVE25519 = 1


def tlv(tag, value):
    if isinstance(value, int):
        value = struct.pack(">I", value)
    return tag.encode("ascii") + struct.pack(">I", len(value)) + value


def parse_tlv(data):
    pos, out = 0, []
    while pos + 8 <= len(data):
        tag = data[pos:pos + 4].decode("latin-1")
        length = struct.unpack(">I", data[pos + 4:pos + 8])[0]
        out.append((tag, data[pos + 8:pos + 8 + length]))
        pos += 8 + length
    return out


def password_key(password, salt, iterations, dp_salt=None, dp_iterations=None):
    """32-byte key that wraps the class keys: two stages when DPSL/DPIC are given."""
    secret = _as_bytes(password)
    if dp_salt is not None and dp_iterations is not None:
        secret = pbkdf2("sha256", secret, dp_salt, dp_iterations)
    return pbkdf2("sha1", secret, salt, iterations)


class Keybag:
    """A backup keybag: header attributes and class keys (class -> 32-byte key)."""

    def __init__(self):
        self.header = {}      # tag -> bytes
        self.classes = {}     # class number -> {tag: bytes}
        self.class_keys = {}  # class number -> unwrapped key, once known
        self.data = b""

    @classmethod
    def create(cls, password=None, iterations=DEFAULT_ITERATIONS, dp_iterations=DEFAULT_DP_ITERATIONS,
               two_stage=True, classes=DEFAULT_CLASSES, rng=None, key=None, version=None):
        """A new keybag. With a password its class keys open with that password;
        without one (an unencrypted backup still carries a keybag) they are wrapped
        with a random key, or with `key` when given."""
        rng = rng or Rng()
        bag = cls()
        salt, dp_salt = rng.bytes(20), rng.bytes(20)
        if key is None:
            if password is None:
                key = rng.bytes(32)
            else:
                key = password_key(password, salt, iterations,
                                   dp_salt if two_stage else None, dp_iterations if two_stage else None)
        out = [tlv("VERS", version if version is not None else (4 if two_stage else 3)),
               tlv("TYPE", 1),
               tlv("UUID", rng.bytes(16)),
               tlv("HMCK", aes_wrap(key, rng.bytes(32))),
               tlv("WRAP", 0),
               tlv("SALT", salt),
               tlv("ITER", iterations)]
        if two_stage:
            out += [tlv("DPWT", 1), tlv("DPIC", dp_iterations), tlv("DPSL", dp_salt)]
        for number in classes:
            class_key = rng.bytes(32)
            out += [tlv("UUID", rng.bytes(16)), tlv("CLAS", number), tlv("WRAP", WRAP_PASSCODE)]
            if number == 2:
                # The class that files can be created in while locked uses an asymmetric key.
                from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
                from cryptography.hazmat.primitives import serialization
                public = X25519PrivateKey.from_private_bytes(class_key).public_key().public_bytes(
                    serialization.Encoding.Raw, serialization.PublicFormat.Raw)
                out += [tlv("KTYP", KTYP_CURVE25519), tlv("WPKY", aes_wrap(key, class_key)), tlv("PBKY", public)]
            else:
                out += [tlv("KTYP", KTYP_AES), tlv("WPKY", aes_wrap(key, class_key))]
            bag.class_keys[number] = class_key
        parsed = cls.parse(b"".join(out))
        parsed.class_keys = bag.class_keys
        parsed.password_key = key
        return parsed

    @classmethod
    def parse(cls, data):
        bag = cls()
        bag.data = bytes(data)
        current = None
        for tag, value in parse_tlv(bag.data):
            if tag == "UUID" and "UUID" not in bag.header:
                bag.header["UUID"] = value
            elif tag == "WRAP" and "WRAP" not in bag.header:
                bag.header["WRAP"] = value
            elif tag == "UUID":
                current = {"UUID": value}
            elif tag in CLASS_KEY_TAGS and current is not None:
                current[tag] = value
                if tag == "CLAS":
                    bag.classes[struct.unpack(">I", value[:4])[0]] = current
            else:
                bag.header[tag] = value
        return bag

    def _int(self, tag):
        value = self.header.get(tag)
        return None if value is None or len(value) < 4 else struct.unpack(">I", value[:4])[0]

    @property
    def two_stage(self):
        return "DPSL" in self.header and "DPIC" in self.header

    def unlock(self, password):
        """Derives the password key and unwraps every class key; raises WrongPassword."""
        if "SALT" not in self.header or self._int("ITER") is None:
            raise BackupError("keybag has no SALT/ITER")
        key = password_key(password, self.header["SALT"], self._int("ITER"),
                           self.header["DPSL"] if self.two_stage else None,
                           self._int("DPIC") if self.two_stage else None)
        keys = {}
        for number, attrs in sorted(self.classes.items()):
            wrap = attrs.get("WRAP", b"")
            if "WPKY" not in attrs or len(wrap) < 4 or not struct.unpack(">I", wrap[:4])[0] & WRAP_PASSCODE:
                continue
            unwrapped = aes_unwrap(key, attrs["WPKY"])
            if unwrapped is None:
                raise WrongPassword("wrong backup password")
            keys[number] = unwrapped
        self.class_keys = keys
        self.password_key = key
        return self

    def wrap_file_key(self, protection_class, key):
        """A record's EncryptionKey (or a ManifestKey): 4-byte little-endian class + wrapped key."""
        if protection_class not in self.class_keys:
            raise BackupError("keybag has no key of class %d" % protection_class)
        return struct.pack("<I", protection_class) + aes_wrap(self.class_keys[protection_class], key)

    def unwrap_file_key(self, protection_class, wrapped):
        """Accepts the 44-byte field (class prefix included) or the bare 40-byte wrap."""
        if len(wrapped) == 44:
            wrapped = wrapped[4:]
        if protection_class not in self.class_keys:
            raise BackupError("keybag has no key of class %d" % protection_class)
        key = aes_unwrap(self.class_keys[protection_class], wrapped)
        if key is None:
            raise BackupError("file key of class %d does not unwrap" % protection_class)
        return key


def encrypt_file(keybag, protection_class, data, rng=None):
    """(EncryptionKey field, cipher text) for one file's content under a fresh key."""
    key = (rng or Rng()).bytes(32)
    return keybag.wrap_file_key(protection_class, key), aes_cbc_encrypt(key, data)


# ---------------------------------------------------------------------------
# Records

class Entry:
    """One item of the tree a backup is made from.

    kind: "file", "dir" or "symlink". Times are Unix seconds (None: the backup date).
    digest: None (layout default), False (none), or 20 raw bytes. xattrs: name -> bytes.
    """

    def __init__(self, domain, path, kind="file", data=b"", target=None, mode=None, uid=501, gid=501,
                 mtime=None, ctime=None, birth=None, protection_class=None, xattrs=None, inode=None,
                 digest=None, store=True, link_to=None, archive_keys=None):
        if kind not in ("file", "dir", "symlink"):
            raise ValueError("kind must be file, dir or symlink, not %r" % kind)
        self.domain, self.path, self.kind = domain, path, kind
        self.data = _as_bytes(data) if kind == "file" else b""
        self.target = target
        self.mode = mode
        self.uid, self.gid = uid, gid
        self.mtime, self.ctime, self.birth = mtime, ctime, birth
        self.protection_class = protection_class
        self.xattrs = {k: _as_bytes(v) for k, v in (xattrs or {}).items()}
        self.inode = inode
        self.digest = digest
        # Faults of a folder a device did not write: no content file, a content file that is a
        # symbolic link to link_to, further keys in the record's keyed archive.
        self.store = store
        self.link_to = link_to
        self.archive_keys = dict(archive_keys or {})


class Record:
    """One manifest record, as both layouts store it."""

    FIELDS = ("domain", "relative_path", "mode", "inode", "uid", "gid", "mtime", "ctime", "birth", "size",
              "protection_class", "digest", "encryption_key", "target", "xattrs", "flags")

    def __init__(self, domain="", relative_path="", mode=0, inode=0, uid=0, gid=0, mtime=0, ctime=0, birth=0,
                 size=0, protection_class=0, digest=None, encryption_key=None, target=None, xattrs=None,
                 flags=None):
        self.domain, self.relative_path = domain, relative_path
        self.mode, self.inode, self.uid, self.gid = mode, inode, uid, gid
        self.mtime, self.ctime, self.birth = mtime, ctime, birth
        self.size, self.protection_class = size, protection_class
        self.digest, self.encryption_key, self.target = digest, encryption_key, target
        self.xattrs = dict(xattrs or {})
        self.flags = flags if flags is not None else self.flags_from_mode()
        self.archive_keys = {}
        self.stored_file_id = None  # what the manifest's own fileID column said, when it has one

    def flags_from_mode(self):
        kind = self.mode & 0o170000
        if kind == stat.S_IFDIR:
            return FLAG_DIR
        if kind == stat.S_IFLNK or self.target:
            return FLAG_SYMLINK
        return FLAG_FILE

    @property
    def file_id(self):
        return file_id(self.domain, self.relative_path)

    @property
    def is_dir(self):
        return self.flags == FLAG_DIR

    @property
    def is_file(self):
        return self.flags == FLAG_FILE

    def to_json(self):
        out = {}
        for name in self.FIELDS:
            value = getattr(self, name)
            if isinstance(value, bytes):
                value = value.hex()
            elif name == "xattrs":
                value = {k: v.hex() for k, v in value.items()}
            out[name] = value
        out["file_id"] = self.file_id
        return out

    def __repr__(self):
        return "Record(%r, %r, flags=%d)" % (self.domain, self.relative_path, self.flags)


def is_clean_path(domain, path):
    """True when neither part could lead a reader outside its target folder."""
    if not domain or "\0" in domain or "/" in domain or domain in (".", "..") or "\0" in path:
        return False
    if path == "":
        return True
    if path.startswith("/"):
        return False
    return all(part not in ("", ".", "..") for part in path.split("/"))


def _sort_key(record):
    # Domains together, each folder before what it holds.
    return (record.domain, record.relative_path)


def build_records(entries, date=DEFAULT_DATE, add_parents=True, domain_roots=True, inode_base=100000,
                  default_class=DEFAULT_PROTECTION_CLASS):
    """Records (without digests or keys yet) for the entries, plus the folder records a
    device lists for every parent folder and domain root. Returns [(Record, Entry|None)]
    sorted by domain and path; the Entry is None for added folders."""
    stamp = int(date.replace(tzinfo=datetime.timezone.utc).timestamp())
    by_key = {}
    order = []

    def add(key, record, entry):
        if key not in by_key:
            order.append(key)
        by_key[key] = (record, entry)

    for entry in entries:
        mtime = stamp if entry.mtime is None else entry.mtime
        if entry.kind == "dir":
            mode, size, pclass = entry.mode or MODE_DIR, 0, entry.protection_class or 0
        elif entry.kind == "symlink":
            mode, size, pclass = entry.mode or MODE_SYMLINK, 0, entry.protection_class or 0
        else:
            mode, size = entry.mode or MODE_FILE, len(entry.data)
            pclass = default_class if entry.protection_class is None else entry.protection_class
        record = Record(entry.domain, entry.path, mode=mode, inode=entry.inode or 0, uid=entry.uid, gid=entry.gid,
                        mtime=mtime, ctime=mtime if entry.ctime is None else entry.ctime,
                        birth=mtime if entry.birth is None else entry.birth, size=size, protection_class=pclass,
                        target=entry.target if entry.kind == "symlink" else None, xattrs=entry.xattrs,
                        flags={"file": FLAG_FILE, "dir": FLAG_DIR, "symlink": FLAG_SYMLINK}[entry.kind])
        record.archive_keys = entry.archive_keys
        add((entry.domain, entry.path), record, entry)
        if add_parents and is_clean_path(entry.domain, entry.path):
            parts = entry.path.split("/") if entry.path else []
            parents = ["/".join(parts[:i]) for i in range(1, len(parts))]
            if domain_roots and entry.path:
                parents.insert(0, "")
            for parent in parents:
                if (entry.domain, parent) not in by_key:
                    add((entry.domain, parent),
                        Record(entry.domain, parent, mode=MODE_DIR, uid=501, gid=501, mtime=stamp, ctime=stamp,
                               birth=stamp, flags=FLAG_DIR), None)
    pairs = sorted((by_key[k] for k in order), key=lambda pair: _sort_key(pair[0]))
    used = {r.inode for r, _ in pairs if r.inode}
    next_inode = inode_base
    for record, _ in pairs:
        if not record.inode:
            while next_inode in used:
                next_inode += 1
            record.inode = next_inode
            next_inode += 1
    return pairs


# ---------------------------------------------------------------------------
# Binary property lists. plistlib writes them too, but slowly for hundreds of
# thousands of records; this writer keeps objects in first-seen order without
# sharing, which the format allows. plistlib reads the result back in the tests.

def _bp_int(value):
    if value < 0:
        return b"\x13" + struct.pack(">q", value)
    if value < 1 << 8:
        return b"\x10" + struct.pack(">B", value)
    if value < 1 << 16:
        return b"\x11" + struct.pack(">H", value)
    if value < 1 << 32:
        return b"\x12" + struct.pack(">I", value)
    if value < 1 << 63:
        return b"\x13" + struct.pack(">q", value)
    raise ValueError("integer too large for this writer: %d" % value)


def _bp_head(marker, count):
    if count < 15:
        return bytes([marker | count])
    return bytes([marker | 0xF]) + _bp_int(count)


def _bp_scalar(value):
    if isinstance(value, plistlib.UID):
        v = value.data
        return (b"\x80" + struct.pack(">B", v) if v < 1 << 8 else
                b"\x81" + struct.pack(">H", v) if v < 1 << 16 else b"\x83" + struct.pack(">I", v))
    if isinstance(value, bool):
        return b"\x09" if value else b"\x08"
    if isinstance(value, int):
        return _bp_int(value)
    if isinstance(value, float):
        return b"\x23" + struct.pack(">d", value)
    if isinstance(value, (bytes, bytearray)):
        return _bp_head(0x40, len(value)) + bytes(value)
    if isinstance(value, str):
        try:
            raw = value.encode("ascii")
            return _bp_head(0x50, len(raw)) + raw
        except UnicodeEncodeError:
            raw = value.encode("utf-16-be")
            return _bp_head(0x60, len(raw) // 2) + raw
    raise TypeError("cannot write %r into a property list" % (value,))


_scalar_cache = {}


def _bp_scalar_cached(value):
    # Keys, class names and small numbers repeat in every record.
    key = (type(value), value) if isinstance(value, (str, int, plistlib.UID)) else None
    blob = _scalar_cache.get(key) if key else None
    if blob is None:
        blob = _bp_scalar(value)
        if key:
            if len(_scalar_cache) > 100000:
                _scalar_cache.clear()
            _scalar_cache[key] = blob
    return blob


class _Slot:
    """A value left open in a property-list template."""

    def __init__(self, name):
        self.name = name


def _bp_flatten(root):
    """The object table (every object encoded, a _Slot as None) and the table index
    of every _Slot."""
    objects, slots = [], {}

    def flatten(value):
        index = len(objects)
        if isinstance(value, dict):
            objects.append(None)
            children = [flatten(k) for k in value]
            children += [flatten(v) for v in value.values()]
            objects[index] = (0xD0, len(value), children)
        elif isinstance(value, (list, tuple)):
            objects.append(None)
            objects[index] = (0xA0, len(value), [flatten(v) for v in value])
        elif isinstance(value, _Slot):
            objects.append(None)
            slots[value.name] = index
        else:
            objects.append(_bp_scalar_cached(value))
        return index

    flatten(root)
    count = len(objects)
    ref_fmt = ">%dB" if count < 1 << 8 else ">%dH" if count < 1 << 16 else ">%dI"
    for i, obj in enumerate(objects):
        if isinstance(obj, tuple):
            marker, size, children = obj
            objects[i] = _bp_head(marker, size) + struct.pack(ref_fmt % len(children), *children)
    return objects, slots


def _bp_assemble(objects):
    offsets = list(itertools.accumulate(map(len, objects), initial=8))
    pos = offsets.pop()
    count = len(objects)
    ref_size = 1 if count < 1 << 8 else 2 if count < 1 << 16 else 4
    offset_size = 1 if pos < 1 << 8 else 2 if pos < 1 << 16 else 4 if pos < 1 << 32 else 8
    offset_fmt = {1: ">%dB", 2: ">%dH", 4: ">%dI", 8: ">%dQ"}[offset_size]
    return b"".join([b"bplist00"] + objects + [struct.pack(offset_fmt % count, *offsets),
                                                struct.pack(">6xBBQQQ", offset_size, ref_size, count, 0, pos)])


def bplist_dumps(root):
    """Binary property list of root. Objects keep first-seen order without sharing,
    which the format allows."""
    return _bp_assemble(_bp_flatten(root)[0])


# ---------------------------------------------------------------------------
# MBFile keyed archive (the "file" column of Manifest.db)

_MBFILE_INTS = (("LastModified", "mtime"), ("Flags", None), ("GroupID", "gid"), ("LastStatusChange", "ctime"),
                ("Birth", "birth"), ("Size", "size"), ("InodeNumber", "inode"), ("Mode", "mode"),
                ("UserID", "uid"), ("ProtectionClass", "protection_class"))
_mbfile_templates = {}


def _mbfile_template(shape):
    """Object table of an archive with the given optional parts, values left open."""
    has_target, has_digest, has_xattrs, has_key = shape
    UID = plistlib.UID
    objects = ["$null", None, _Slot("path")]
    mbfile = {key: (0 if field is None else _Slot(field)) for key, field in _MBFILE_INTS}
    mbfile["RelativePath"] = UID(2)
    if has_target:
        mbfile["Target"] = UID(len(objects))
        objects.append(_Slot("target"))
    if has_digest:
        mbfile["Digest"] = UID(len(objects))
        objects.append(_Slot("digest"))
    if has_xattrs:
        mbfile["ExtendedAttributes"] = UID(len(objects))
        objects.append(_Slot("xattrs"))
    if has_key:
        mbfile["EncryptionKey"] = UID(len(objects))
        objects.append({"NS.data": _Slot("encryption_key"), "$class": UID(len(objects) + 1)})
        objects.append({"$classname": "NSMutableData", "$classes": ["NSMutableData", "NSData", "NSObject"]})
    mbfile["$class"] = UID(len(objects))
    objects.append({"$classname": "MBFile", "$classes": ["MBFile", "NSObject"]})
    objects[1] = mbfile
    return _bp_flatten({"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": UID(1)},
                        "$objects": objects})


def mbfile_archive(record):
    """The record as the NSKeyedArchiver binary property list a device stores.
    Archives of one shape differ only in their values, so the table is made once per
    shape and filled per record, which keeps hundreds of thousands of records quick."""
    if record.archive_keys:
        return _mbfile_archive_with_keys(record)
    shape = (bool(record.target), bool(record.digest), bool(record.xattrs), bool(record.encryption_key))
    template = _mbfile_templates.get(shape)
    if template is None:
        template = _mbfile_templates[shape] = _mbfile_template(shape)
    table, slots = template
    objects = list(table)
    values = {"path": _archive_text(record.relative_path), "target": record.target,
              "digest": bytes(record.digest) if record.digest else None,
              "xattrs": plistlib.dumps(record.xattrs, fmt=plistlib.FMT_BINARY) if record.xattrs else None,
              "encryption_key": bytes(record.encryption_key) if record.encryption_key else None}
    for name, index in slots.items():
        if name in values:
            objects[index] = _bp_scalar(values[name])
        else:
            objects[index] = _bp_int(getattr(record, name))
    return _bp_assemble(objects)


def _archive_text(text):
    # An archive holds text; a stored name that is not UTF-8 goes in with replacement characters.
    return _as_bytes(text).decode("utf-8", "replace")


def _mbfile_archive_with_keys(record):
    """The archive through plistlib, with the record's further keys in its MBFile object."""
    UID = plistlib.UID
    objects = ["$null", None, _archive_text(record.relative_path)]
    mbfile = {key: (0 if field is None else getattr(record, field)) for key, field in _MBFILE_INTS}
    mbfile["RelativePath"] = UID(2)
    if record.encryption_key:
        mbfile["EncryptionKey"] = UID(len(objects))
        objects.append({"NS.data": bytes(record.encryption_key), "$class": UID(len(objects) + 1)})
        objects.append({"$classname": "NSMutableData", "$classes": ["NSMutableData", "NSData", "NSObject"]})
    mbfile.update(record.archive_keys)
    mbfile["$class"] = UID(len(objects))
    objects.append({"$classname": "MBFile", "$classes": ["MBFile", "NSObject"]})
    objects[1] = mbfile
    return plistlib.dumps({"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": UID(1)},
                           "$objects": objects}, fmt=plistlib.FMT_BINARY, sort_keys=False)


def _resolve(objects, value):
    if isinstance(value, plistlib.UID):
        return objects[value.data] if value.data < len(objects) else None
    return value


def _data_of(value):
    if isinstance(value, dict):
        value = value.get("NS.data")
    return bytes(value) if isinstance(value, (bytes, bytearray)) else None


def parse_mbfile_archive(data):
    """The MBFile fields of an archive, references resolved: {"Size": ..., "EncryptionKey": bytes, ...}."""
    archive = plistlib.loads(bytes(data))
    objects = archive["$objects"]
    root = _resolve(objects, archive["$top"]["root"])
    if not isinstance(root, dict):
        raise BackupError("archive has no root object")
    fields = {key: _resolve(objects, value) for key, value in root.items()}
    for key in ("EncryptionKey", "Digest", "ExtendedAttributes"):
        if key in fields:
            fields[key] = _data_of(fields[key])
    return fields


def record_from_archive(domain, relative_path, flags, data):
    f = parse_mbfile_archive(data)
    xattrs = f.get("ExtendedAttributes")
    return Record(domain, relative_path, mode=f.get("Mode", 0), inode=f.get("InodeNumber", 0),
                  uid=f.get("UserID", 0), gid=f.get("GroupID", 0), mtime=f.get("LastModified", 0),
                  ctime=f.get("LastStatusChange", 0), birth=f.get("Birth", 0), size=f.get("Size", 0),
                  protection_class=f.get("ProtectionClass", 0), digest=f.get("Digest"),
                  encryption_key=f.get("EncryptionKey"), target=f.get("Target") or None,
                  xattrs=plistlib.loads(xattrs) if xattrs else None, flags=flags)


# ---------------------------------------------------------------------------
# Manifest.db

MANIFEST_DB_TABLES = """
CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);
CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);
"""
MANIFEST_DB_INDEXES = """
CREATE INDEX FilesDomainIdx ON Files(domain);
CREATE INDEX FilesRelativePathIdx ON Files(relativePath);
CREATE INDEX FilesFlagsIdx ON Files(flags);
"""


def write_manifest_db(path, records, properties=None):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    try:
        # A scratch file until it is complete: no journal needed.
        db.execute("PRAGMA journal_mode=OFF")
        db.execute("PRAGMA synchronous=OFF")
        db.executescript(MANIFEST_DB_TABLES)
        # The names as their stored bytes: a name need not be UTF-8.
        db.executemany("INSERT OR REPLACE INTO Files (fileID, domain, relativePath, flags, file) "
                       "VALUES (?,CAST(? AS TEXT),CAST(? AS TEXT),?,?)",
                       ((r.file_id, _as_bytes(r.domain), _as_bytes(r.relative_path), r.flags, mbfile_archive(r))
                        for r in records))
        if properties:
            db.executemany("INSERT INTO Properties (key, value) VALUES (?,?)", sorted(properties.items()))
        db.executescript(MANIFEST_DB_INDEXES)
        db.commit()
    finally:
        db.close()


def manifest_db_bytes(records, properties=None):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "Manifest.db")
        write_manifest_db(path, records, properties)
        with open(path, "rb") as f:
            return f.read()


def _open_db_bytes(data):
    db = sqlite3.connect(":memory:")
    if hasattr(db, "deserialize"):
        db.deserialize(data)
        return db, None
    db.close()
    tmp = tempfile.NamedTemporaryFile(suffix=".db", delete=False)
    tmp.write(data)
    tmp.close()
    return sqlite3.connect(tmp.name), tmp.name


def read_manifest_db(source):
    """Records of a plain Manifest.db, given as a path or as the file's bytes."""
    if isinstance(source, (bytes, bytearray)):
        db, tmp = _open_db_bytes(bytes(source))
    else:
        db, tmp = sqlite3.connect("file:%s?mode=ro" % source, uri=True), None
    db.text_factory = lambda raw: raw.decode("utf-8", "surrogateescape")
    try:
        rows = db.execute("SELECT fileID, domain, relativePath, flags, file FROM Files").fetchall()
    finally:
        db.close()
        if tmp:
            os.remove(tmp)
    records = []
    for fid, domain, path, flags, blob in rows:
        record = record_from_archive(domain, path, flags, blob)
        record.stored_file_id = fid
        records.append(record)
    return records


# ---------------------------------------------------------------------------
# Manifest.mbdb: "mbdb\x05\x00", then records; strings are a 16-bit length
# (0xFFFF: null) and bytes; integers big-endian.

MBDB_HEADER = b"mbdb\x05\x00"


def _mb_string(value):
    if value is None:
        return b"\xff\xff"
    raw = _as_bytes(value)
    if len(raw) > 0xFFFE:
        raise BackupError("string too long for Manifest.mbdb")
    return struct.pack(">H", len(raw)) + raw


def mbdb_bytes(records):
    out = [MBDB_HEADER]
    for r in records:
        if len(r.xattrs) > 255:
            raise BackupError("too many extended properties for Manifest.mbdb")
        out += [_mb_string(r.domain), _mb_string(r.relative_path), _mb_string(r.target), _mb_string(r.digest),
                _mb_string(r.encryption_key),
                struct.pack(">HIIIIIIIqBB", r.mode, r.inode >> 32, r.inode & 0xFFFFFFFF, r.uid, r.gid, r.mtime,
                            r.ctime, r.birth, r.size, r.protection_class, len(r.xattrs))]
        for name, value in r.xattrs.items():
            out += [_mb_string(name), _mb_string(value)]
    return b"".join(out)


def parse_mbdb(data):
    if data[:4] != b"mbdb":
        raise BackupError("not a Manifest.mbdb")
    pos = 6

    def string():
        nonlocal pos
        if pos + 2 > len(data):
            raise BackupError("Manifest.mbdb ends inside a record")
        length = struct.unpack(">H", data[pos:pos + 2])[0]
        pos += 2
        if length == 0xFFFF:
            return None
        if pos + length > len(data):
            raise BackupError("Manifest.mbdb ends inside a string")
        pos += length
        return data[pos - length:pos]

    def text(raw):
        return None if raw is None else raw.decode("utf-8", "surrogateescape")

    records = []
    fixed = struct.Struct(">HIIIIIIIqBB")
    while pos < len(data):
        domain, path, target, digest, key = string(), string(), string(), string(), string()
        if pos + fixed.size > len(data):
            raise BackupError("Manifest.mbdb ends inside a record")
        mode, ino_hi, ino_lo, uid, gid, mtime, ctime, birth, size, pclass, count = fixed.unpack_from(data, pos)
        pos += fixed.size
        xattrs = {}
        for _ in range(count):
            name, value = string(), string()
            xattrs[text(name)] = value or b""
        records.append(Record(text(domain) or "", text(path) or "", mode=mode, inode=(ino_hi << 32) | ino_lo,
                              uid=uid, gid=gid, mtime=mtime, ctime=ctime, birth=birth, size=size,
                              protection_class=pclass, digest=digest, encryption_key=key, target=text(target),
                              xattrs=xattrs))
    return records


# ---------------------------------------------------------------------------
# Property lists of the folder

DEFAULT_DEVICE = {
    "DeviceName": "Test iPhone",
    "ProductType": "iPhone10,3",
    "SerialNumber": "F2LTESTG0HGD",
    "UniqueDeviceID": None,  # made from the generator's randomness when not given
    "BuildVersion": "18D52",
    "PhoneNumber": "+1 (555) 010-0000",
    "IMEI": "355000000000001",
    "ICCID": "8901000000000000001",
}

OLD_PRODUCT_TYPE = "iPhone4,1"


def device_values(device=None, ios_version="14.4", rng=None):
    values = dict(DEFAULT_DEVICE)
    if parse_version(ios_version) < (10, 0, 0):
        values["ProductType"], values["BuildVersion"] = OLD_PRODUCT_TYPE, "9B206"
    values.update(device or {})
    values["ProductVersion"] = str(ios_version)
    if not values.get("UniqueDeviceID"):
        values["UniqueDeviceID"] = (rng or Rng()).bytes(20).hex()
    return values


def manifest_plist(device, date=DEFAULT_DATE, keybag=None, manifest_key=None, encrypted=False,
                   applications=None):
    new_layout = parse_version(device["ProductVersion"]) >= (10, 0, 0)
    lockdown = {key: device[key] for key in ("ProductVersion", "ProductType", "BuildVersion", "UniqueDeviceID",
                                             "SerialNumber", "DeviceName") if key in device}
    lockdown["com.apple.MobileDeviceCrashCopy"] = {}
    lockdown["com.apple.mobile.data_sync"] = {}
    out = {"Lockdown": lockdown,
           "SystemDomainsVersion": "24.0" if new_layout else "12.0",
           "Version": "10.0" if new_layout else "9.1",
           "Applications": applications or {},
           "IsEncrypted": bool(encrypted),
           "Date": date,
           "WasPasscodeSet": False}
    if keybag is not None:
        out["BackupKeyBag"] = keybag.data
    if manifest_key is not None:
        out["ManifestKey"] = manifest_key
    return out


def info_plist(device, date=DEFAULT_DATE):
    out = {"Build Version": device.get("BuildVersion", ""),
           "Device Name": device["DeviceName"],
           "Display Name": device["DeviceName"],
           "GUID": device["UniqueDeviceID"][:32].upper(),
           "Last Backup Date": date,
           "Product Name": "iPhone" if device.get("ProductType", "").startswith("iPhone") else "iPad",
           "Product Type": device.get("ProductType", ""),
           "Product Version": device["ProductVersion"],
           "Serial Number": device.get("SerialNumber", ""),
           "Target Identifier": device["UniqueDeviceID"],
           "Target Type": "Device",
           "Unique Identifier": device["UniqueDeviceID"].upper(),
           "iTunes Files": {},
           "iTunes Settings": {},
           "iTunes Version": "12.11.0.26"}
    for key, name in (("IMEI", "IMEI"), ("ICCID", "ICCID"), ("PhoneNumber", "Phone Number")):
        if device.get(key):
            out[name] = device[key]
    return out


def status_plist(device, date=DEFAULT_DATE, rng=None, full=True):
    new_layout = parse_version(device["ProductVersion"]) >= (10, 0, 0)
    return {"BackupState": "new",
            "Date": date,
            "IsFullBackup": bool(full),
            "SnapshotState": "finished",
            "UUID": str(uuid.UUID(bytes=(rng or Rng()).bytes(16))).upper(),
            "Version": "3.3" if new_layout else "2.4"}


# ---------------------------------------------------------------------------
# Whole backups

class BackupImage:
    """A backup held in memory: what write() lays out in a folder."""

    def __init__(self):
        self.records = []        # sorted Records
        self.contents = {}       # file identifier -> stored (possibly encrypted) bytes
        self.links = {}          # file identifier -> target of a content file that is a link
        self.journal_mode = None  # "wal": Manifest.db switched to write-ahead logging
        self.keybag_cut = 0      # bytes cut from the end of the stored keybag
        self.plain = {}          # file identifier -> plain content
        self.file_keys = {}      # file identifier -> unwrapped per-file key
        self.keybag = None
        self.manifest_key = None  # unwrapped key of an encrypted Manifest.db
        self.manifest = {}
        self.info = {}
        self.status = {}
        self.manifest_db = None  # stored bytes of Manifest.db (encrypted when manifest_key)
        self.plain_manifest_db = None
        self.mbdb = None
        self.password = None
        self.device = {}         # the Lockdown values used

    @property
    def uses_mbdb(self):
        return self.mbdb is not None

    def content_path(self, folder, fid):
        return os.path.join(folder, fid) if self.uses_mbdb else os.path.join(folder, fid[:2], fid)

    def write(self, folder):
        os.makedirs(folder, exist_ok=True)
        manifest = dict(self.manifest)
        if self.keybag_cut and "BackupKeyBag" in manifest:
            manifest["BackupKeyBag"] = manifest["BackupKeyBag"][:-self.keybag_cut]
        with open(os.path.join(folder, "Manifest.plist"), "wb") as f:
            plistlib.dump(manifest, f, fmt=plistlib.FMT_BINARY)
        with open(os.path.join(folder, "Info.plist"), "wb") as f:
            plistlib.dump(self.info, f, fmt=plistlib.FMT_XML)
        with open(os.path.join(folder, "Status.plist"), "wb") as f:
            plistlib.dump(self.status, f, fmt=plistlib.FMT_BINARY)
        name, data = ("Manifest.mbdb", self.mbdb) if self.uses_mbdb else ("Manifest.db", self.manifest_db)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        made = set()
        for fid, data in self.contents.items():
            path = self.content_path(folder, fid)
            parent = os.path.dirname(path)
            if parent not in made:
                os.makedirs(parent, exist_ok=True)
                made.add(parent)
            with open(path, "wb") as f:
                f.write(data)
        for fid, target in self.links.items():
            path = self.content_path(folder, fid)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.symlink(target, path)
        if self.journal_mode and not self.uses_mbdb:
            db = sqlite3.connect(os.path.join(folder, "Manifest.db"))
            try:
                db.execute("PRAGMA journal_mode=%s" % self.journal_mode)
            finally:
                db.close()
        return folder


def build_backup(entries, ios_version="14.4", password=None, device=None, date=DEFAULT_DATE,
                 iterations=DEFAULT_ITERATIONS, dp_iterations=DEFAULT_DP_ITERATIONS, two_stage=None,
                 encrypt_manifest=None, manifest_class=DEFAULT_MANIFEST_CLASS, classes=DEFAULT_CLASSES,
                 digests=None, add_parents=True, domain_roots=True, properties=None, seed=None,
                 full=True, keybag=None, content=True, share_file_keys=False, row_order="sorted",
                 undecryptable=()):
    """Builds a backup in memory.

    ios_version below 10 gives the Manifest.mbdb layout. A password makes it encrypted;
    two_stage (default: iOS 10.2 and later) adds DPSL/DPIC and encrypt_manifest (the
    same default) encrypts Manifest.db with a ManifestKey. digests: record SHA-1 of the
    stored content (default only in the Manifest.mbdb layout). keybag: reuse an
    unlocked Keybag instead of making one (its password must be the one given).
    content=False leaves the files' content out (records only). share_file_keys gives
    all files of a class one key, which saves time on very large manifests; a device
    gives every file its own. row_order "shuffled" lists the records in the manifest in an
    order of the seed's instead of by domain and path, "first_last" moves the first to the end.
    undecryptable: (domain, path) pairs whose stored cipher text is cut short of whole blocks.
    """
    rng = Rng(seed)
    version = parse_version(ios_version)
    old_layout = version < (10, 0, 0)
    if two_stage is None:
        two_stage = version >= (10, 2, 0)
    if encrypt_manifest is None:
        encrypt_manifest = two_stage and not old_layout
    if digests is None:
        digests = old_layout
    image = BackupImage()
    image.password = password
    dev = device_values(device, ios_version, rng)
    if keybag is None:
        keybag = Keybag.create(password, iterations, dp_iterations, two_stage, classes, rng)
    image.keybag = keybag
    encrypted = password is not None

    pairs = build_records(entries, date, add_parents, domain_roots)
    shared = {}
    for record, entry in pairs:
        if record.flags != FLAG_FILE:
            continue
        data = entry.data if entry is not None else b""
        fid = record.file_id
        if encrypted:
            if share_file_keys and record.protection_class in shared:
                key, record.encryption_key = shared[record.protection_class]
            else:
                key = rng.bytes(32)
                record.encryption_key = keybag.wrap_file_key(record.protection_class, key)
                shared[record.protection_class] = key, record.encryption_key
            image.file_keys[fid] = key
        if entry is not None and entry.digest is not None:
            record.digest = entry.digest or None
        if not content and not (digests and record.digest is None):
            continue
        stored = aes_cbc_encrypt(key, data) if encrypted else data
        if encrypted and (record.domain, record.relative_path) in undecryptable:
            stored = stored[:-5]
        if entry is not None and entry.link_to is not None:
            image.links[fid] = entry.link_to
        elif content and (entry is None or entry.store):
            image.plain[fid] = data
            image.contents[fid] = stored
        if digests and record.digest is None:
            record.digest = hashlib.sha1(stored).digest()
    image.records = [record for record, _ in pairs]

    rows = list(image.records)
    if row_order == "shuffled":
        random.Random(str(seed)).shuffle(rows)
    elif row_order == "first_last":
        rows = rows[1:] + rows[:1]
    manifest_key_field = None
    if old_layout:
        image.mbdb = mbdb_bytes(rows)
    else:
        plain_db = manifest_db_bytes(rows, properties)
        if encrypted and encrypt_manifest:
            image.manifest_key = rng.bytes(32)
            manifest_key_field = keybag.wrap_file_key(manifest_class, image.manifest_key)
            image.manifest_db = aes_cbc_encrypt(image.manifest_key, plain_db)
        else:
            image.manifest_db = plain_db
        image.plain_manifest_db = plain_db
    image.manifest = manifest_plist(dev, date, keybag, manifest_key_field, encrypted)
    image.info = info_plist(dev, date)
    image.status = status_plist(dev, date, rng, full)
    image.device = dev
    return image


def write_backup(folder, entries, **options):
    """build_backup(entries, **options) written into folder; returns the BackupImage."""
    image = build_backup(entries, **options)
    image.write(folder)
    return image


# ---------------------------------------------------------------------------
# Reader

def safe_join(root, *parts):
    """root/parts..., or None when the result would not lie inside root."""
    joined = os.path.normpath(os.path.join(root, *parts))
    base = os.path.normpath(root)
    if "\0" in joined or any(os.path.isabs(p) for p in parts) or os.path.commonpath([base, joined]) != base \
            or joined == base:
        return None
    return joined


class BackupReader:
    """Reads a backup folder: summary, keybag (unlocked with the password), records and files."""

    def __init__(self, folder, password=None):
        self.folder = folder
        with open(os.path.join(folder, "Manifest.plist"), "rb") as f:
            self.manifest = plistlib.load(f)
        self.status = self._optional_plist("Status.plist")
        self.info = self._optional_plist("Info.plist")
        self.encrypted = bool(self.manifest.get("IsEncrypted", False))
        self.keybag = None
        self.manifest_key = None
        if self.encrypted:
            if password is None:
                raise BackupError("the backup is encrypted: a password is needed")
            self.keybag = Keybag.parse(self.manifest["BackupKeyBag"]).unlock(password)
        self.uses_mbdb = os.path.exists(os.path.join(folder, "Manifest.mbdb"))
        if self.uses_mbdb:
            with open(os.path.join(folder, "Manifest.mbdb"), "rb") as f:
                self.records = parse_mbdb(f.read())
        else:
            with open(os.path.join(folder, "Manifest.db"), "rb") as f:
                data = f.read()
            field = self.manifest.get("ManifestKey")
            if self.encrypted and field:
                self.manifest_key = self.keybag.unwrap_file_key(struct.unpack("<I", field[:4])[0], field[4:])
                data = aes_cbc_decrypt(self.manifest_key, data)
            self.plain_manifest_db = data
            self.records = read_manifest_db(data)
        self._by_path = {(r.domain, r.relative_path): r for r in self.records}

    def _optional_plist(self, name):
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return plistlib.load(f)

    @property
    def lockdown(self):
        return self.manifest.get("Lockdown", {})

    def record(self, domain, path):
        return self._by_path.get((domain, path))

    def content_path(self, record):
        fid = record.stored_file_id or record.file_id
        return os.path.join(self.folder, fid) if self.uses_mbdb else os.path.join(self.folder, fid[:2], fid)

    def read(self, record):
        """The plain content of a file record."""
        if isinstance(record, tuple):
            found = self.record(*record)
            if found is None:
                raise BackupError("no record for %r" % (record,))
            record = found
        with open(self.content_path(record), "rb") as f:
            data = f.read()
        if not self.encrypted:
            return data
        if not record.encryption_key:
            raise BackupError("%r has no encryption key" % record)
        key = self.keybag.unwrap_file_key(record.protection_class, record.encryption_key)
        return aes_cbc_decrypt(key, data)

    def verify(self):
        """Problems a reader would meet, as texts; empty when the folder is sound."""
        problems = []
        for r in self.records:
            name = "%s-%s" % (r.domain, r.relative_path)
            if r.stored_file_id is not None and r.stored_file_id != r.file_id:
                problems.append("%s: fileID %s, expected %s" % (name, r.stored_file_id, r.file_id))
            if r.flags != r.flags_from_mode() and not (r.flags == FLAG_SYMLINK and r.target):
                problems.append("%s: flags %d disagree with mode %o" % (name, r.flags, r.mode))
            if not r.is_file:
                continue
            if not os.path.exists(self.content_path(r)):
                problems.append("%s: content file missing" % name)
                continue
            try:
                data = self.read(r)
            except BackupError as error:
                problems.append("%s: %s" % (name, error))
                continue
            if len(data) != r.size:
                problems.append("%s: size %d, record says %d" % (name, len(data), r.size))
            if self.uses_mbdb and r.digest and len(r.digest) == 20:
                # The older layout's digest is the SHA-1 of the stored content.
                with open(self.content_path(r), "rb") as f:
                    if hashlib.sha1(f.read()).digest() != bytes(r.digest):
                        problems.append("%s: digest does not match the stored content" % name)
        return problems

    def extract(self, dest):
        """Writes every file under dest/domain/path; returns the records passed over as unsafe."""
        skipped = []
        for r in self.records:
            target = safe_join(dest, r.domain, r.relative_path) if is_clean_path(r.domain, r.relative_path) else None
            if target is None:
                skipped.append(r)
                continue
            if r.is_dir:
                os.makedirs(target, exist_ok=True)
            elif r.is_file:
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(self.read(r))
        return skipped


# ---------------------------------------------------------------------------
# Special trees

def hostile_entries():
    """Records whose domain or path would lead a careless reader outside its target
    folder. Each file holds b"hostile:" and its name, so a test can search for it."""
    cases = [
        ("HomeDomain", "../../escape-dotdot.txt"),
        ("HomeDomain", "/tmp/escape-absolute.txt"),
        ("HomeDomain", "Library/./../../../escape-mixed.txt"),
        ("HomeDomain", "Library/nul\0/../../../escape-nul.txt"),
        ("HomeDomain", "Library/SMS/..//../../escape-empty-component.txt"),
        ("../../EscapeDomain", "escape-domain.txt"),
        ("/tmp", "escape-absolute-domain.txt"),
        ("..", "escape-dotdot-domain.txt"),
        ("AppDomain-../../..", "escape-appdomain.txt"),
        ("Home\0Domain", "escape-nul-domain.txt"),
    ]
    out = [Entry(domain, path, data=b"hostile:" + os.path.basename(path).encode("utf-8", "surrogateescape"),
                 protection_class=4)
           for domain, path in cases]
    # A link that points outside, and a file that would be written through it.
    out.append(Entry("HomeDomain", "Library/escape-link", kind="symlink", target="/tmp"))
    out.append(Entry("HomeDomain", "Library/escape-link/escape-through-link.txt",
                     data=b"hostile:escape-through-link.txt", protection_class=4))
    out.append(Entry("HomeDomain", "..", kind="dir"))
    return out


def large_entries(count, domain="MediaDomain", per_folder=1000, content_size=0):
    """count file entries spread over folders of per_folder files each, as a camera roll is."""
    filler = b"x" * content_size
    for i in range(count):
        yield Entry(domain, "Media/DCIM/%03dAPPLE/IMG_%06d.JPG" % (100 + i // per_folder, i), data=filler,
                    protection_class=4 if i % 2 else 3, mtime=1600000000 + i)


def write_large_backup(folder, count=200000, content=False, **options):
    """A backup with count file records (plus their folders), for benchmarks; the
    files' content only when asked, and one file key per class."""
    options.setdefault("share_file_keys", True)
    return write_backup(folder, list(large_entries(count)), content=content, **options)



# ---------------------------------------------------------------------------
# Address book ("AddressBook.sqlitedb", "AddressBookImages.sqlitedb")

AB_SCHEMA = """
CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Middle TEXT,
  FirstPhonetic TEXT, MiddlePhonetic TEXT, LastPhonetic TEXT, Organization TEXT, Department TEXT,
  Note TEXT, Kind INTEGER, Birthday TEXT, JobTitle TEXT, Nickname TEXT, Prefix TEXT, Suffix TEXT,
  FirstSort TEXT, LastSort TEXT, CreationDate INTEGER, ModificationDate INTEGER,
  CompositeNameFallback TEXT, ExternalIdentifier TEXT, StoreID INTEGER, DisplayName TEXT,
  ExternalRepresentation BLOB, FirstSortSection TEXT, LastSortSection TEXT, FirstSortLanguageIndex INTEGER
  DEFAULT 2147483647, LastSortLanguageIndex INTEGER DEFAULT 2147483647, PersonLink INTEGER DEFAULT -1,
  ImageURI TEXT, IsPreferredName INTEGER DEFAULT 1, guid TEXT, PhonemeData TEXT);
CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER,
  identifier INTEGER, label INTEGER, value TEXT, guid TEXT);
CREATE TABLE ABMultiValueLabel (value TEXT, UNIQUE(value));
CREATE TABLE ABMultiValueEntry (parent_id INTEGER, key INTEGER, value TEXT, UNIQUE(parent_id, key));
CREATE TABLE ABMultiValueEntryKey (value TEXT, UNIQUE(value));
CREATE TABLE ABGroup (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT, ExternalIdentifier TEXT,
  StoreID INTEGER, guid TEXT);
CREATE TABLE ABGroupMembers (UID INTEGER PRIMARY KEY, group_id INTEGER, member_type INTEGER,
  member_id INTEGER, UNIQUE(group_id, member_type, member_id));
"""

AB_IMAGES_SCHEMA = """
CREATE TABLE ABThumbnailImage (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, format INTEGER,
  derived_from_format INTEGER, width INTEGER, height INTEGER, crop_x INTEGER, crop_y INTEGER,
  crop_width INTEGER, crop_height INTEGER, data BLOB, UNIQUE(record_id, format));
CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, crop_x INTEGER,
  crop_y INTEGER, crop_width INTEGER, crop_height INTEGER, data BLOB, UNIQUE(record_id));
"""

# ABMultiValue.property of each kind of value.
AB_PROPERTY = {"phone": 3, "email": 4, "address": 5, "url": 22, "date": 12}
AB_LABELS = ["_$!<Mobile>!$_", "_$!<Home>!$_", "_$!<Work>!$_", "_$!<Main>!$_", "_$!<Other>!$_",
             "iPhone", "_$!<HomeFAX>!$_"]


def _ab_rowid(book, table, value):
    book.execute("INSERT OR IGNORE INTO %s (value) VALUES (?)" % table, (value,))
    return book.execute("SELECT rowid FROM %s WHERE value=?" % table, (value,)).fetchone()[0]


def _ab_fill(book, images, persons, parts_tables=True):
    for person in persons:
        columns = {"ROWID": person.get("rowid"), "First": person.get("first"), "Last": person.get("last"),
                   "Middle": person.get("middle"), "Organization": person.get("organization"),
                   "Note": person.get("note"), "Kind": person.get("kind", 0),
                   "Prefix": person.get("prefix"), "Suffix": person.get("suffix"),
                   "Department": person.get("department"), "JobTitle": person.get("jobtitle"),
                   "Nickname": person.get("nickname"), "Birthday": person.get("birthday")}
        columns = {k: v for k, v in columns.items() if v is not None}
        cursor = book.execute("INSERT INTO ABPerson (%s) VALUES (%s)" % (
            ", ".join(columns), ", ".join("?" * len(columns))), list(columns.values()))
        rowid = cursor.lastrowid
        for kind, prop in AB_PROPERTY.items():
            for index, value in enumerate(person.get(kind + "s", [])):
                label = None
                if isinstance(value, dict):
                    label, value = value.get("label"), value["value"]
                label_id = None
                if label is not None:
                    book.execute("INSERT OR IGNORE INTO ABMultiValueLabel (value) VALUES (?)", (label,))
                    label_id = book.execute("SELECT rowid FROM ABMultiValueLabel WHERE value=?",
                                            (label,)).fetchone()[0]
                book.execute("INSERT INTO ABMultiValue (record_id, property, identifier, label, value) "
                             "VALUES (?, ?, ?, ?, ?)", (rowid, prop, index, label_id, value))
        # Values of any property, with their sub-values (an address's "Street", a messaging
        # account's "username" and "service", ...) in ABMultiValueEntry.
        for index, multi in enumerate(person.get("multi", [])):
            label_id = _ab_rowid(book, "ABMultiValueLabel", multi["label"]) \
                if multi.get("label") is not None else multi.get("label_id")
            uid = book.execute("INSERT INTO ABMultiValue (record_id, property, identifier, label, value) "
                               "VALUES (?, ?, ?, ?, ?)", (rowid, multi["property"], 100 + index, label_id,
                                                          multi.get("value"))).lastrowid
            # A book without the tables of sub-values keeps none: its addresses and messaging
            # accounts are their labels alone.
            for key, value in (multi.get("entries", {}) if parts_tables else {}).items():
                book.execute("INSERT INTO ABMultiValueEntry (parent_id, key, value) VALUES (?, ?, ?)",
                             (uid, _ab_rowid(book, "ABMultiValueEntryKey", key), value))
        if person.get("image") is not None:
            images.execute("INSERT INTO ABFullSizeImage (record_id, data) VALUES (?, ?)",
                           (rowid, bytes.fromhex(person["image"])))
        for fmt, data in enumerate(person.get("thumbnails", [])):
            images.execute("INSERT INTO ABThumbnailImage (record_id, format, width, height, data) "
                           "VALUES (?, ?, 120, 120, ?)", (rowid, fmt, _as_bytes(_content_of(data, ".", None))
                                                         if isinstance(data, dict) else _as_bytes(data)))


def write_address_book(folder, persons, wal_persons=None, images=True, parts_tables=True):
    """Writes "AddressBook.sqlitedb" and, with images, "AddressBookImages.sqlitedb" into folder
    (a device keeps them in Library/AddressBook), from the public facts of the layout: persons
    in ABPerson, their values in ABMultiValue (property 3 phone numbers, 4 e-mail addresses,
    5 postal addresses, 22 web addresses, 12 dates), thumbnails in ABThumbnailImage.

    persons: [{"rowid": 1, "first": "Ann", "last": "Lee", "middle": "", "organization": "...",
               "phones": ["+44 7400 123456", {"label": "_$!<Home>!$_", "value": "..."}],
               "emails": [...], "thumbnails": [b"...jpeg bytes..."],
               "prefix", "suffix", "department", "jobtitle", "nickname": texts,
               "birthday": seconds after 2001-01-01 UTC (None or left out: NULL, no birthday),
               "multi": [{"property": 13, "value": None, "label": "_$!<Work>!$_" (None: no label),
                          "entries": {"username": "ada", "service": "Jabber"}},
                         {"property": 3, "value": "...", "label_id": 999 (a label rowid, stored as
                          given when "label" is left out, whether or not ABMultiValueLabel has it)}],
               "image": "hex bytes" (its ABFullSizeImage row)}, ...]
    wal_persons are written afterwards and left only in "AddressBook.sqlitedb-wal", as a device
    leaves them before its log is folded into the database. Without parts_tables the book has no
    ABMultiValueEntry and ABMultiValueEntryKey tables (as books of older layouts), and the
    "entries" of the persons are left out."""
    os.makedirs(folder, exist_ok=True)
    book_path = os.path.join(folder, "AddressBook.sqlitedb")
    images_path = os.path.join(folder, "AddressBookImages.sqlitedb")
    for path in (book_path, images_path):
        for suffix in ("", "-wal", "-shm", "-journal"):
            if os.path.exists(path + suffix):
                os.remove(path + suffix)
    work = book_path + ".writing"
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(work + suffix):
            os.remove(work + suffix)
    book = sqlite3.connect(work)
    book.executescript(AB_SCHEMA)
    if not parts_tables:
        book.executescript("DROP TABLE ABMultiValueEntry; DROP TABLE ABMultiValueEntryKey;")
    for label in AB_LABELS:
        book.execute("INSERT INTO ABMultiValueLabel (value) VALUES (?)", (label,))
    pictures = sqlite3.connect(images_path if images else ":memory:")
    pictures.executescript(AB_IMAGES_SCHEMA)
    _ab_fill(book, pictures, persons, parts_tables)
    book.commit()
    pictures.commit()
    if wal_persons:
        book.execute("PRAGMA journal_mode=WAL")
        book.execute("PRAGMA wal_autocheckpoint=0")
        _ab_fill(book, pictures, wal_persons, parts_tables)
        book.commit()
        pictures.commit()
        # The pair is copied while the writer holds it open, before a checkpoint could fold it.
        with open(work, "rb") as src, open(book_path, "wb") as dst:
            dst.write(src.read())
        with open(work + "-wal", "rb") as src, open(book_path + "-wal", "wb") as dst:
            dst.write(src.read())
        book.close()
    else:
        book.close()
        os.replace(work, book_path)
    pictures.close()
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(work + suffix):
            os.remove(work + suffix)
    return book_path


# ---------------------------------------------------------------------------
# Descriptions

def _content_of(spec, base_dir, rng):
    if "text" in spec:
        return spec["text"].encode("utf-8")
    if "base64" in spec:
        return base64.b64decode(spec["base64"])
    if "hex" in spec:
        return bytes.fromhex(spec["hex"])
    if "file" in spec:
        with open(os.path.join(base_dir, spec["file"]), "rb") as f:
            return f.read()
    if "size" in spec:
        return rng.bytes(int(spec["size"]))
    return b""


def _xattr_value(value):
    if isinstance(value, dict) and "base64" in value:
        return base64.b64decode(value["base64"])
    if isinstance(value, dict) and "hex" in value:
        return bytes.fromhex(value["hex"])
    return _as_bytes(value)


def entries_from_description(desc, base_dir=".", rng=None):
    rng = rng or Rng(desc.get("seed"))
    out = []
    for spec in desc.get("files", []):
        digest = spec.get("digest")
        out.append(Entry(name_of(spec, "domain"), name_of(spec, "path"), kind=spec.get("type", "file"),
                         data=_content_of(spec, base_dir, rng), target=spec.get("target"), mode=spec.get("mode"),
                         uid=spec.get("uid", 501), gid=spec.get("gid", 501), mtime=spec.get("mtime"),
                         ctime=spec.get("ctime"), birth=spec.get("birth"),
                         protection_class=spec.get("protection_class"),
                         xattrs={k: _xattr_value(v) for k, v in spec.get("xattrs", {}).items()},
                         inode=spec.get("inode"),
                         digest=False if digest is False else bytes.fromhex(digest) if digest else None,
                         store=spec.get("store", True), link_to=spec.get("link_to"),
                         archive_keys=spec.get("archive_keys")))
    return out


def entries_from_tree(root):
    """Each top-level folder of root is a domain; everything below keeps its mode and times."""
    out = []
    for domain in sorted(os.listdir(root)):
        top = os.path.join(root, domain)
        if not os.path.isdir(top) or os.path.islink(top):
            continue
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(dirnames) + sorted(filenames):
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, top).replace(os.sep, "/")
                st = os.lstat(full)
                xattrs = {}
                if hasattr(os, "listxattr") and not stat.S_ISLNK(st.st_mode):
                    try:
                        for attr in os.listxattr(full):
                            if attr.startswith("user."):
                                xattrs[attr[5:]] = os.getxattr(full, attr)
                    except OSError:
                        pass
                common = dict(mode=st.st_mode & 0xFFFF, mtime=int(st.st_mtime), ctime=int(st.st_ctime),
                              birth=int(st.st_mtime), xattrs=xattrs)
                if stat.S_ISLNK(st.st_mode):
                    out.append(Entry(domain, rel, kind="symlink", target=os.readlink(full), **common))
                elif stat.S_ISDIR(st.st_mode):
                    out.append(Entry(domain, rel, kind="dir", **common))
                elif stat.S_ISREG(st.st_mode):
                    with open(full, "rb") as f:
                        out.append(Entry(domain, rel, data=f.read(), **common))
    return out


DAMAGE_KINDS = ("garbage", "cut", "undecryptable")


def damage_entries(entries, damage):
    """Spoils the content of entries named in damage ({(domain, path): kind}) in place: "garbage"
    and "cut" change the plain content; "undecryptable" is left to build_backup. Returns the
    (domain, path) pairs to make undecryptable."""
    undecryptable = set()
    found = set()
    for entry in entries:
        key = (entry.domain, entry.path)
        kind = damage.get(key)
        if kind is None:
            continue
        found.add(key)
        if kind == "garbage":
            entry.data = b"x" * 4096
        elif kind == "cut":
            entry.data = entry.data[:len(entry.data) // 2]
        elif kind == "undecryptable":
            undecryptable.add(key)
        else:
            raise ValueError("unknown damage %r (one of %s)" % (kind, ", ".join(DAMAGE_KINDS)))
    missing = set(damage) - found
    if missing:
        raise ValueError("no file to damage at %s" % ", ".join("%s/%s" % key for key in sorted(missing)))
    return undecryptable


def _parse_damage(specs):
    damage = {}
    for spec in specs or []:
        target, _, kind = spec.rpartition("=")
        domain, _, path = target.partition("/")
        if not target or not path:
            raise ValueError("--damage takes DOMAIN/PATH=KIND, not %r" % spec)
        damage[(domain, path)] = kind
    return damage


def _parse_date(text):
    """ISO 8601; a time without an offset is UTC."""
    if not text:
        return DEFAULT_DATE
    value = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    if value.tzinfo is not None:
        value = value.astimezone(datetime.timezone.utc).replace(tzinfo=None)
    return value


# ---------------------------------------------------------------------------
# Command line

def _backup_options(args, desc):
    device = dict(desc.get("device", {}))
    if args.device_name:
        device["DeviceName"] = args.device_name
    if args.udid:
        device["UniqueDeviceID"] = args.udid
    pick = lambda name, default: getattr(args, name) if getattr(args, name) is not None else desc.get(name, default)
    faults = {key: desc[key] for key in ("two_stage", "encrypt_manifest", "row_order") if key in desc}
    return dict(ios_version=pick("ios_version", "14.4"), password=pick("password", None), device=device, **faults,
                iterations=int(pick("iterations", DEFAULT_ITERATIONS)),
                dp_iterations=int(pick("dp_iterations", DEFAULT_DP_ITERATIONS)),
                seed=pick("seed", None), date=_parse_date(desc.get("date")))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Writes and reads device-backup folders for tests.")
    sub = parser.add_subparsers(dest="command", required=True)

    def backup_flags(p):
        p.add_argument("--password")
        p.add_argument("--ios-version", dest="ios_version")
        p.add_argument("--iterations", type=int)
        p.add_argument("--dp-iterations", dest="dp_iterations", type=int)
        p.add_argument("--seed")
        p.add_argument("--device-name", dest="device_name")
        p.add_argument("--udid")

    w = sub.add_parser("write", help="write a backup folder from a description")
    w.add_argument("out")
    source = w.add_mutually_exclusive_group(required=True)
    source.add_argument("--json")
    source.add_argument("--tree")
    w.add_argument("--hostile", action="store_true")
    w.add_argument("--damage", action="append", metavar="DOMAIN/PATH=KIND")
    backup_flags(w)

    lg = sub.add_parser("large", help="write a backup with many records")
    lg.add_argument("out")
    lg.add_argument("--count", type=int, default=200000)
    lg.add_argument("--with-content", dest="with_content", action="store_true")
    backup_flags(lg)

    for name in ("list", "verify"):
        p = sub.add_parser(name)
        p.add_argument("backup")
        p.add_argument("--password")
    ab = sub.add_parser("addressbook", help="write AddressBook.sqlitedb and its images into a folder")
    ab.add_argument("out")
    ab.add_argument("--json", required=True,
                    help='{"persons": [...], "wal_persons": [...], "images": true, "parts_tables": true}')
    ex = sub.add_parser("extract")
    ex.add_argument("backup")
    ex.add_argument("dest")
    ex.add_argument("--password")

    args = parser.parse_args(argv)
    try:
        if args.command == "write":
            if args.json:
                with open(args.json, "r", encoding="utf-8") as f:
                    desc = json.load(f)
                options = _backup_options(args, desc)
                entries = entries_from_description(desc, os.path.dirname(os.path.abspath(args.json)),
                                                   Rng(options["seed"]))
            else:
                desc = {}
                options = _backup_options(args, desc)
                entries = entries_from_tree(args.tree)
            if args.hostile:
                entries += hostile_entries()
            undecryptable = damage_entries(entries, _parse_damage(args.damage))
            if undecryptable and options["password"] is None:
                raise ValueError("only an encrypted backup has files that cannot be decrypted")
            image = build_backup(entries, undecryptable=undecryptable, **options)
            image.journal_mode = desc.get("journal_mode")
            image.keybag_cut = int(desc.get("keybag_cut", 0))
            image.write(args.out)
            print("%s: %d records, %s%s" % (args.out, len(image.records),
                                             "Manifest.mbdb" if image.uses_mbdb else "Manifest.db",
                                             ", encrypted" if options["password"] is not None else ""))
        elif args.command == "large":
            options = _backup_options(args, {})
            image = write_large_backup(args.out, args.count, content=args.with_content, **options)
            print("%s: %d records" % (args.out, len(image.records)))
        elif args.command == "list":
            for record in BackupReader(args.backup, args.password).records:
                print(json.dumps(record.to_json(), ensure_ascii=False))
        elif args.command == "verify":
            problems = BackupReader(args.backup, args.password).verify()
            for problem in problems:
                print(problem)
            return 1 if problems else 0
        elif args.command == "addressbook":
            with open(args.json, "r", encoding="utf-8") as f:
                desc = json.load(f)
            print(write_address_book(args.out, desc.get("persons", []), desc.get("wal_persons"),
                                     images=desc.get("images", True),
                                     parts_tables=desc.get("parts_tables", True)))
        elif args.command == "extract":
            for record in BackupReader(args.backup, args.password).extract(args.dest):
                print("skipped unsafe path: %r %r" % (record.domain, record.relative_path), file=sys.stderr)
    except (BackupError, OSError, ValueError, KeyError) as error:
        print("backupgen: %s" % error, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
