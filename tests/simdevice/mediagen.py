#!/usr/bin/python3
"""Media fixtures for the simulated devices and virtual device folders, written from the public
facts of the device's databases alone: the photo library ("/PhotoData/Photos.sqlite", a Core Data
store), the media library ("/iTunes_Control/iTunes/MediaLibrary.sqlitedb"), the ringtone list
("/iTunes_Control/iTunes/Ringtones.plist") and the voice memos ("/Recordings/Recordings.db").

Two generations of the store:
  generic  assets in ZGENERICASSET (iOS 5 to 12); Z_PRIMARYKEY names "GenericAsset" and "Album"
  asset    assets in ZASSET (iOS 13 and later); Z_PRIMARYKEY names "Asset" and "Album"
Both keep albums in ZGENERICALBUM and the album-asset links in the join table Z_<album>ASSETS with
the columns Z_<album>ALBUMS and Z_<asset>ASSETS, where <album> and <asset> are the entity numbers
Z_PRIMARYKEY gives. Dates (ZDATECREATED) count seconds from 2001-01-01 UTC; ZKIND is 0 for a
photo and 1 for a video; an album of ZKIND 1000 is the camera roll.

The rows cover what a reader must cope with: an asset in two albums and one in none, album titles
"..", ".", "Trips: May/June" and an empty one, IMG_0001.JPG in both 100APPLE and 101APPLE, a
folder not named like "100APPLE", empty file and folder names, an asset of another kind, and
rows that are only in the write-ahead log ("-wal" beside the database) and not yet in the
database file itself.

Previews, as devices keep them:
  thmb  "/DCIM/.THMB/<seconds mod 100>/<folder>___<file>.<unix seconds>" for photos and
        "/PhotoData/Metadata/DCIM/<folder>/<base name>.THM" for videos (older devices)
  v2    "/PhotoData/Thumbnails/V2/<photo path>/" holding several JPEG and PNG files (newer ones)
  none  no previews

The media library keeps items in item (media_type 8 music, 1024 video, 4 podcast; the folder in
base_location) with their title, file name and play time in item_extra, and playlists in
container; which items a playlist holds is kept either packed, one row per playlist in
container_items whose item_pid_data is the item identifiers as consecutive little-endian 64-bit
integers (newer devices), or one row per member in container_item (older ones). Its rows cover
music, videos and podcasts, two items of one title, a title "..", an absolute file name, an item
whose file is missing, an item without item_extra, one without a base location, a hidden
playlist, a 12-byte blob, a playlist without members and an identifier no item has; with --wal the
last item and its membership are only in the "-wal".
The voice memos: ZRECORDING with ZDATE (seconds from 2001-01-01 UTC, with a fraction), ZDURATION
and ZPATH (below "/var/mobile/Media", a prefix in capitals, one under "/private", one without it),
two rows of one date and one of NULLs.
A virtual device folder holds "music.txt" and "ringtones.txt" (title;yyyy-M-d h:m:s;size;seconds,
CR LF), the voice memos under their backup identifier (the SHA-1 of "MediaDomain-Media" and the
path) with one recording likewise, and the playlist archive "playlists.db".

Usage:
  mediagen.py write MEDIA_DIR --generation generic|asset [--previews thmb|v2|none]
  mediagen.py music MEDIA_DIR --layout packed|rows|both|none [--wal]
                                     the media library with its audio files and the ringtone list
  mediagen.py ringtones MEDIA_DIR    adds "My Tone" (ABC1.m4r) and an entry without GUID, Name
                                     and Total Time to the device's ringtone list, with the files
  mediagen.py recordings MEDIA_DIR   the voice memos with their audio files
  mediagen.py virtual FOLDER         a virtual device folder's music, ringtone, recording and
                                     playlist files
  mediagen.py large-music MEDIA_DIR --count N
                                     a media library of N items with their files, for benchmarks
  mediagen.py large MEDIA_DIR --count N
                                     a library of N photos in one album (newer generation),
                                     each with one V2 preview, for benchmarks
  mediagen.py dump DATABASE          the database's .dump (with its log), as the sqlite3 shell
                                     prints it
The pictures are small solid-colour JPEG files made with PIL; the video files hold a few
bytes that decode as no picture."""

import argparse
import hashlib
import os
import plistlib
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile

from PIL import Image

APPLE_EPOCH = 978307200
ENTITIES = {
    "generic": {"GenericAlbum": 25, "Album": 26, "Folder": 27, "GenericAsset": 33, "Moment": 40},
    "asset": {"Asset": 3, "GenericAlbum": 27, "Album": 28, "Folder": 29, "Moment": 40},
}

# Albums: Z_PK, ZKIND, ZTITLE.
ALBUMS = [
    (1, 1000, None),
    (2, 2, "Trips: May/June"),
    (3, 2, ".."),
    (4, 2, "."),
    (5, 2, ""),
    (6, 2, "Holiday"),
]

# Assets: Z_PK, ZKIND, Unix time, ZDIRECTORY, ZFILENAME, albums, colour.
ASSETS = [
    (1, 0, 1300000001, "DCIM/100APPLE", "IMG_0001.JPG", [1, 2], (200, 30, 30)),
    (2, 0, 1300000002, "DCIM/101APPLE", "IMG_0001.JPG", [2], (30, 30, 200)),
    (3, 0, 1300000003, "DCIM/100APPLE", "IMG_0002.JPG", [], (30, 160, 30)),
    (4, 0, 1300000004, "DCIM/Camera", "IMG_0003.JPG", [3], (200, 200, 30)),
    (5, 0, 1300000042, "DCIM/100APPLE", "IMG_0005.JPG", [4], (160, 30, 160)),
    (6, 1, 1300000006, "DCIM/100APPLE", "IMG_0006.MOV", [6], None),
    (7, 1, 1300000007, "DCIM/100APPLE", "IMG_0007.MOV", [], None),
    (8, 0, 1300000008, "DCIM/100APPLE", "", [5], None),
    (9, 0, 1300000009, "", "IMG_0009.JPG", [5], None),
    (10, 2, 1300000010, "DCIM/100APPLE", "IMG_0010.AAE", [1], None),
]
# Rows only in the write-ahead log.
WAL_ASSETS = [
    (11, 0, 1300000099, "DCIM/100APPLE", "IMG_0011.JPG", [5], (30, 180, 180)),
]


def create_schema(db, generation):
    ent = ENTITIES[generation]
    asset_table = "ZGENERICASSET" if generation == "generic" else "ZASSET"
    album, asset = ent["Album"], ent["GenericAsset" if generation == "generic" else "Asset"]
    db.executescript("""
        CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);
        CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);
        CREATE TABLE ZGENERICALBUM (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZKIND INTEGER,
            ZPENDINGITEMSCOUNT INTEGER, ZCACHEDCOUNT INTEGER, ZTITLE VARCHAR, ZUUID VARCHAR);
        CREATE TABLE %(assets)s (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZKIND INTEGER,
            ZWIDTH INTEGER, ZHEIGHT INTEGER, ZDATECREATED TIMESTAMP, ZMODIFICATIONDATE TIMESTAMP,
            ZDIRECTORY VARCHAR, ZFILENAME VARCHAR, ZUUID VARCHAR);
        CREATE TABLE Z_%(album)dASSETS (Z_%(album)dALBUMS INTEGER, Z_%(asset)dASSETS INTEGER,
            Z_FOK_%(asset)dASSETS INTEGER, PRIMARY KEY (Z_%(album)dALBUMS, Z_%(asset)dASSETS));
        CREATE INDEX Z_%(album)dASSETS_Z_%(asset)dASSETS_INDEX ON Z_%(album)dASSETS (Z_%(asset)dASSETS, Z_%(album)dALBUMS);
    """ % {"assets": asset_table, "album": album, "asset": asset})
    for name, number in sorted(ent.items(), key=lambda item: item[1]):
        sup = ent["GenericAlbum"] if name in ("Album", "Folder") else 0
        db.execute("INSERT INTO Z_PRIMARYKEY VALUES (?, ?, ?, ?)", (number, name, sup, 0))
    for pk, kind, title in ALBUMS:
        db.execute("INSERT INTO ZGENERICALBUM VALUES (?, ?, 1, ?, 0, 0, ?, ?)",
                   (pk, album, kind, title, "ALBUM-%04d" % pk))
    return asset_table, album, asset


def insert_assets(db, rows, asset_table, album, asset):
    for pk, kind, unix, directory, name, albums, _colour in rows:
        db.execute("INSERT INTO %s VALUES (?, ?, 1, ?, 64, 48, ?, ?, ?, ?, ?)" % asset_table,
                   (pk, asset, kind, unix - APPLE_EPOCH, unix - APPLE_EPOCH, directory, name,
                    "ASSET-%04d" % pk))
        for order, album_pk in enumerate(albums):
            db.execute("INSERT INTO Z_%dASSETS VALUES (?, ?, ?)" % album, (album_pk, pk, order + 1))


def write_database(folder, generation):
    """Photos.sqlite with its "-wal" and "-shm": the last rows only in the log."""
    os.makedirs(folder, exist_ok=True)
    for suffix in ("", "-wal", "-shm"):
        path = os.path.join(folder, "Photos.sqlite" + suffix)
        if os.path.exists(path):
            os.remove(path)
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "Photos.sqlite")
        db = sqlite3.connect(path, isolation_level=None)
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("PRAGMA wal_autocheckpoint=0")
        tables = create_schema(db, generation)
        insert_assets(db, ASSETS, *tables)
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        db.execute("BEGIN")
        insert_assets(db, WAL_ASSETS, *tables)
        db.execute("COMMIT")
        # Copied while the connection is open, before closing folds the log into the file.
        for suffix in ("", "-wal", "-shm"):
            shutil.copyfile(path + suffix, os.path.join(folder, "Photos.sqlite" + suffix))
        db.close()


def picture(path, colour, size=(64, 48), kind="JPEG"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    Image.new("RGB", size, colour).save(path, kind)


def write_media(media, generation, previews):
    write_database(os.path.join(media, "PhotoData"), generation)
    for pk, kind, unix, directory, name, _albums, colour in ASSETS + WAL_ASSETS:
        if not directory or not name or kind == 2:
            continue
        path = os.path.join(media, directory, name)
        if kind == 0:
            picture(path, colour)
        elif name != "IMG_0007.MOV":       # the large video is made by the test that needs it
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"\0\0\0\x18ftypqt  not a picture")
        folder = directory.split("/")[-1]
        if previews == "thmb" and folder.endswith("APPLE"):
            if kind == 0:
                thumb = os.path.join(media, "DCIM", ".THMB", "%02d" % (unix % 100),
                                     "%s___%s.%d" % (folder, name, unix))
                picture(thumb, (255, 255, 255) if colour is None else tuple(255 - c for c in colour), (32, 24))
            elif name == "IMG_0006.MOV":
                thumb = os.path.join(media, "PhotoData", "Metadata", "DCIM", folder,
                                     name.split(".")[0] + ".THM")
                picture(thumb, (250, 120, 0), (32, 24))
        if previews == "v2" and kind == 0:
            base = os.path.join(media, "PhotoData", "Thumbnails", "V2", directory, name)
            # Listed in name order: the last JPEG or PNG is the one a reader takes.
            picture(os.path.join(base, "120.JPG"), (0, 0, 0), (24, 24))
            picture(os.path.join(base, "5003.png"), (128, 128, 128), (24, 24), "PNG")
            picture(os.path.join(base, "5005.JPG"), colour, (48, 36))
            with open(os.path.join(base, "metadata.plist"), "wb") as f:
                f.write(b"<plist/>")


def write_large(media, count):
    folder = os.path.join(media, "PhotoData")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "Photos.sqlite")
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    db = sqlite3.connect(path)
    tables = create_schema(db, "asset")
    rows = []
    for n in range(count):
        directory = "DCIM/%03dAPPLE" % (100 + n // 1000)
        rows.append((n + 1, 0, 1300000000 + n, directory, "IMG_%04d.JPG" % n, [2], None))
    insert_assets(db, rows, *tables)
    db.commit()
    db.close()
    preview = os.path.join(media, "preview.jpg")
    picture(preview, (90, 140, 200), (120, 90))
    with open(preview, "rb") as f:
        data = f.read()
    os.remove(preview)
    for _pk, _kind, _unix, directory, name, _albums, _colour in rows:
        base = os.path.join(media, "PhotoData", "Thumbnails", "V2", directory, name)
        os.makedirs(base, exist_ok=True)
        with open(os.path.join(base, "5005.JPG"), "wb") as f:
            f.write(data)


# ---- media library ---------------------------------------------------------------------------

MUSIC, VIDEO, PODCAST = 8, 1024, 4
BASE_LOCATIONS = [
    (1, "iTunes_Control/Music/F03"),
    (2, "iTunes_Control/Music/F05"),
    (3, "iTunes_Control/Music/F07"),
]
BIG_PID = -4123456789012345678
# Items: item_pid, media_type, base_location_id, location, title, total_time_ms, file bytes
# (None: no file on the device), whether an item_extra row exists.
ITEMS = [
    (1001, MUSIC, 1, "ABCD.m4a", "Intro", 59999, 1023, True),
    (BIG_PID, MUSIC, 1, "EFGH.mp3", "Mr. Brown", 60000, 1536, True),
    (1003, VIDEO, 2, "CLIP.m4v", "Clip", 185000, 4423680, True),
    (1004, PODCAST, 3, "POD1.mp3", "Talk", 3723000, 700, True),
    (1005, MUSIC, 2, "WXYZ.m4a", "Intro", 1000, 800, True),
    (1006, MUSIC, 2, "DOTS.m4a", "..", 2000, 900, True),
    (1007, MUSIC, 1, "/iTunes_Control/Music/F09/ABS.m4a", "Absolute", 3000, 1000, True),
    (1008, MUSIC, 1, "MISSING.m4a", "Gone", 4000, None, True),
    (1009, MUSIC, 1, "NOEXTRA.m4a", None, 0, 10, False),
    (1010, MUSIC, 99, "NOWHERE.m4a", "Nowhere", 5000, None, True),
]
WAL_ITEMS = [
    (1011, MUSIC, 1, "LATE.m4a", "Late Song", 6000, 600, True),
]
# Playlists: container_pid, name, is_hidden, members (None: no row in container_items), and the
# blob written instead of the packed members when given.
CONTAINERS = [
    (1, "Road Trip", 0, [1001, BIG_PID, 424242, 1003], None),
    (2, "Purchased", 1, [1001], None),
    (3, "Twelve", 0, [1009], b"\x01" * 12),
    (4, "No Items", 0, None, None),
    (5, "road trip", 0, [1005, 1010], None),
]
# The member that comes with the log: appended to "Road Trip".
WAL_MEMBER = (1, 1011)


def music_schema(db, layout):
    db.executescript("""
        CREATE TABLE item (item_pid INTEGER PRIMARY KEY, media_type INTEGER NOT NULL DEFAULT 0,
            base_location_id INTEGER NOT NULL DEFAULT 0, in_my_library INTEGER NOT NULL DEFAULT 1);
        CREATE TABLE base_location (base_location_id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);
        CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, title TEXT NOT NULL DEFAULT '',
            sort_title TEXT, location TEXT NOT NULL DEFAULT '', file_size INTEGER DEFAULT 0,
            total_time_ms REAL DEFAULT 0, year INTEGER DEFAULT 0);
        CREATE TABLE container (container_pid INTEGER PRIMARY KEY, distinguished_kind INTEGER DEFAULT 0,
            date_created INTEGER DEFAULT 0, name TEXT, is_hidden INTEGER NOT NULL DEFAULT 0);
    """)
    if layout in ("packed", "both"):
        db.execute("CREATE TABLE container_items (container_pid INTEGER PRIMARY KEY, item_pid_data BLOB)")
    if layout in ("rows", "both"):
        db.execute("CREATE TABLE container_item (container_item_pid INTEGER PRIMARY KEY, "
                   "container_pid INTEGER NOT NULL, item_pid INTEGER NOT NULL, position INTEGER)")
    for pk, path in BASE_LOCATIONS:
        db.execute("INSERT INTO base_location VALUES (?, ?)", (pk, path))


def insert_items(db, rows):
    for pid, kind, base, location, title, time_ms, size, extra in rows:
        db.execute("INSERT INTO item VALUES (?, ?, ?, 1)", (pid, kind, base))
        if extra:
            db.execute("INSERT INTO item_extra VALUES (?, ?, ?, ?, ?, ?, 0)",
                       (pid, title, title, location, size or 0, time_ms))


def packed(members):
    return b"".join(struct.pack("<q", pid) for pid in members)


def insert_containers(db, layout):
    for pk, name, hidden, members, blob in CONTAINERS:
        db.execute("INSERT INTO container VALUES (?, 2, 0, ?, ?)", (pk, name, hidden))
        if members is None:
            continue
        if layout in ("packed", "both"):
            db.execute("INSERT INTO container_items VALUES (?, ?)", (pk, blob if blob else packed(members)))
        if layout in ("rows", "both"):
            for position, pid in enumerate(members):
                db.execute("INSERT INTO container_item (container_pid, item_pid, position) VALUES (?, ?, ?)",
                           (pk, pid, position))


def insert_wal_member(db, layout):
    pk, pid = WAL_MEMBER
    members = next(c[3] for c in CONTAINERS if c[0] == pk) + [pid]
    if layout in ("packed", "both"):
        db.execute("UPDATE container_items SET item_pid_data = ? WHERE container_pid = ?", (packed(members), pk))
    if layout in ("rows", "both"):
        db.execute("INSERT INTO container_item (container_pid, item_pid, position) VALUES (?, ?, ?)",
                   (pk, pid, len(members) - 1))


def audio_bytes(name, size):
    """Some bytes of the given size, told apart by the file's name."""
    seed = hashlib.sha1(name.encode()).digest()
    return (seed * (size // len(seed) + 1))[:size]


def item_path(media, base, location):
    if location.startswith("/"):
        return os.path.join(media, location.lstrip("/"))
    folder = dict(BASE_LOCATIONS)[base]
    return os.path.join(media, folder, location)


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def fresh(path):
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)


def write_music(media, layout, wal):
    folder = os.path.join(media, "iTunes_Control", "iTunes")
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, "MediaLibrary.sqlitedb")
    fresh(target)
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "MediaLibrary.sqlitedb")
        db = sqlite3.connect(path, isolation_level=None)
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("PRAGMA wal_autocheckpoint=0")
        music_schema(db, layout)
        db.execute("BEGIN")
        insert_items(db, ITEMS)
        insert_containers(db, layout)
        if not wal:
            insert_items(db, WAL_ITEMS)
            insert_wal_member(db, layout)
        db.execute("COMMIT")
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        if wal:
            db.execute("BEGIN")
            insert_items(db, WAL_ITEMS)
            insert_wal_member(db, layout)
            db.execute("COMMIT")
        # Copied while the connection is open, before closing folds the log into the file.
        for suffix in ("", "-wal", "-shm") if wal else ("",):
            shutil.copyfile(path + suffix, target + suffix)
        db.close()
    for pid, _kind, base, location, _title, _time, size, _extra in ITEMS + WAL_ITEMS:
        if size is not None and base != 99:
            write_file(item_path(media, base, location), audio_bytes(location, size))


def write_ringtones(media):
    path = os.path.join(media, "iTunes_Control", "iTunes", "Ringtones.plist")
    with open(path, "rb") as f:
        plist = plistlib.load(f)
    tones = plist.setdefault("Ringtones", {})
    tones["ABC1.m4r"] = {"GUID": "ABCDEF0123456789", "Name": "My Tone", "PID": 2001,
                         "Protected Content": False, "Total Time": 30500}
    tones["NOKEYS.m4r"] = {"PID": 2002}
    with open(path, "wb") as f:
        plistlib.dump(plist, f)
    for name in ("ABC1.m4r", "NOKEYS.m4r"):
        write_file(os.path.join(media, "iTunes_Control", "Ringtones", name), audio_bytes(name, 2048))


def write_large_music(media, count):
    folder = os.path.join(media, "iTunes_Control", "iTunes")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "MediaLibrary.sqlitedb")
    fresh(path)
    db = sqlite3.connect(path)
    music_schema(db, "packed")
    rows = []
    for n in range(count):
        rows.append((10000 + n, MUSIC, 1 + n % 3, "T%05d.m4a" % n, "Track %05d" % n, 180000 + n, 64, True))
    insert_items(db, rows)
    db.commit()
    db.close()
    data = audio_bytes("large", 64)
    for pid, _kind, base, location, _title, _time, _size, _extra in rows:
        write_file(item_path(media, base, location), data)


# ---- voice memos -----------------------------------------------------------------------------

# Z_PK, ZDATE, ZDURATION, ZPATH
RECORDINGS = [
    (1, 378000000.9, 12.7, "/var/mobile/Media/Recordings/20130101 120000.m4a"),
    (2, 300000000, 3.5, "/Recordings/c.m4a"),
    (3, 400000000, 60, "/VAR/MOBILE/MEDIA/Recordings/b.m4a"),
    (4, 400000000, 61, "/private/var/mobile/Media/Recordings/a.m4a"),
    (5, None, None, None),
]
# Files on the device, by their path below the media folder.
RECORDING_FILES = {"Recordings/20130101 120000.m4a": 3000, "Recordings/b.m4a": 1200, "Recordings/c.m4a": 1300}


def recordings_database(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fresh(path)
    db = sqlite3.connect(path)
    db.executescript("""
        CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);
        CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);
        CREATE TABLE ZRECORDING (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZFLAGS INTEGER,
            ZDATE TIMESTAMP, ZDURATION FLOAT, ZCUSTOMLABEL VARCHAR, ZPATH VARCHAR);
        INSERT INTO Z_PRIMARYKEY VALUES (1, 'Recording', 0, 5);
    """)
    for pk, date, duration, path in RECORDINGS:
        db.execute("INSERT INTO ZRECORDING VALUES (?, 1, 1, 0, ?, ?, NULL, ?)", (pk, date, duration, path))
    db.commit()
    db.close()


def write_recordings(media):
    recordings_database(os.path.join(media, "Recordings", "Recordings.db"))
    for relative, size in RECORDING_FILES.items():
        write_file(os.path.join(media, relative), audio_bytes(relative, size))


# ---- virtual device folder -------------------------------------------------------------------

MUSIC_TXT = [
    "Track A;2014-3-7 9:5:0;4194304;215",
    "Only Title",
    "Odd;not a date;size;long;extra;fields",
    "Too Big;2014-12-31 23:59:59;4294967296;3600",
    "",
    "After Empty;2014-3-7 9:5:0;1;1",
]
RINGTONES_TXT = [
    "My Tone;2015-1-2 3:4:5;1536;30",
    "Title Only",
]
VIRTUAL_PLAYLISTS = [("Morning", ["Track A", "Only Title"]), ("ab", ["c"]), ("a", ["bc"])]


def backup_name(device_path):
    """The name a device backup gives a file of the media folder."""
    return hashlib.sha1(("MediaDomain-Media" + device_path).encode("utf-8")).hexdigest()


def write_virtual(folder):
    os.makedirs(folder, exist_ok=True)
    for name, lines in (("music.txt", MUSIC_TXT), ("ringtones.txt", RINGTONES_TXT)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write("".join(line + "\r\n" for line in lines).encode("utf-8"))
    recordings_database(os.path.join(folder, backup_name("/Recordings/Recordings.db")))
    write_file(os.path.join(folder, backup_name("/Recordings/20130101 120000.m4a")),
               audio_bytes("Recordings/20130101 120000.m4a", 3000))
    path = os.path.join(folder, "playlists.db")
    fresh(path)
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", "resources", "schemas", "local_playlists_db.sql")) as f:
        schema = f.read()
    db = sqlite3.connect(path)
    db.executescript(schema)
    for name, members in VIRTUAL_PLAYLISTS:
        joined = "/".join(members)
        db.execute("INSERT INTO playlists (name, members, hash) VALUES (?, ?, ?)",
                   (name, joined, hashlib.md5((name + joined).encode("utf-8")).hexdigest()))
    db.commit()
    db.close()


def dump(path):
    """The database's text dump from Debian's sqlite3 shell (the log is read with it)."""
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, "copy.sqlite")
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(path + suffix):
                shutil.copyfile(path + suffix, copy + suffix)
        return subprocess.run(["sqlite3", copy, ".dump"], check=True, capture_output=True, text=True).stdout


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    w = sub.add_parser("write")
    w.add_argument("media")
    w.add_argument("--generation", choices=sorted(ENTITIES), required=True)
    w.add_argument("--previews", choices=["thmb", "v2", "none"], default="none")
    big = sub.add_parser("large")
    big.add_argument("media")
    big.add_argument("--count", type=int, default=5000)
    mu = sub.add_parser("music")
    mu.add_argument("media")
    mu.add_argument("--layout", choices=["packed", "rows", "both", "none"], required=True)
    mu.add_argument("--wal", action="store_true")
    ri = sub.add_parser("ringtones")
    ri.add_argument("media")
    re_ = sub.add_parser("recordings")
    re_.add_argument("media")
    vi = sub.add_parser("virtual")
    vi.add_argument("folder")
    lm = sub.add_parser("large-music")
    lm.add_argument("media")
    lm.add_argument("--count", type=int, default=5000)
    d = sub.add_parser("dump")
    d.add_argument("database")
    args = ap.parse_args(argv)
    if args.command == "write":
        write_media(args.media, args.generation, args.previews)
    elif args.command == "large":
        write_large(args.media, args.count)
    elif args.command == "music":
        write_music(args.media, args.layout, args.wal)
    elif args.command == "ringtones":
        write_ringtones(args.media)
    elif args.command == "recordings":
        write_recordings(args.media)
    elif args.command == "virtual":
        write_virtual(args.folder)
    elif args.command == "large-music":
        write_large_music(args.media, args.count)
    else:
        sys.stdout.write(dump(args.database))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
