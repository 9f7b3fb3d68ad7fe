#!/usr/bin/python3
"""Photo library fixtures for the simulated devices, written from the public facts of the device's
photo database ("/PhotoData/Photos.sqlite", a Core Data store) alone.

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

Usage:
  mediagen.py write MEDIA_DIR --generation generic|asset [--previews thmb|v2|none]
  mediagen.py large MEDIA_DIR --count N
                                     a library of N photos in one album (newer generation),
                                     each with one V2 preview, for benchmarks
  mediagen.py dump DATABASE          the database's .dump (with its log), as the sqlite3 shell
                                     prints it
The pictures are small solid-colour JPEG files made with PIL; the video files hold a few
bytes that decode as no picture."""

import argparse
import os
import shutil
import sqlite3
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
    d = sub.add_parser("dump")
    d.add_argument("database")
    args = ap.parse_args(argv)
    if args.command == "write":
        write_media(args.media, args.generation, args.previews)
    elif args.command == "large":
        write_large(args.media, args.count)
    else:
        sys.stdout.write(dump(args.database))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
