"""The photo library fixtures: mediagen.py writes each generation again and the sqlite3 shell's
dump of the result (the write-ahead log included) equals the reviewed one in photodb/; the
newest rows are in the log alone. The media library packs member identifiers as little-endian
64-bit integers, its logged member is in the "-wal" alone, and a virtual device folder names its
voice memos as a backup does."""

import os
import shutil
import hashlib
import sqlite3
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mediagen  # noqa: E402


class MediaGen(unittest.TestCase):
    def test_dumps(self):
        for generation in ("generic", "asset"):
            with self.subTest(generation=generation), tempfile.TemporaryDirectory() as work:
                mediagen.write_media(work, generation, "none")
                database = os.path.join(work, "PhotoData", "Photos.sqlite")
                with open(os.path.join(HERE, "photodb", generation + ".dump")) as f:
                    self.assertEqual(mediagen.dump(database), f.read())
                # Without its log the database file lacks the newest rows.
                alone = os.path.join(work, "alone.sqlite")
                shutil.copyfile(database, alone)
                table = "ZGENERICASSET" if generation == "generic" else "ZASSET"
                with sqlite3.connect(alone) as db:
                    names = [r[0] for r in db.execute("select ZFILENAME from %s" % table)]
                self.assertNotIn("IMG_0011.JPG", names)
                self.assertIn("IMG_0001.JPG", names)

    def test_media_library(self):
        with tempfile.TemporaryDirectory() as work:
            mediagen.write_music(work, "packed", True)
            database = os.path.join(work, "iTunes_Control", "iTunes", "MediaLibrary.sqlitedb")
            alone = os.path.join(work, "alone.sqlite")
            shutil.copyfile(database, alone)
            shutil.copyfile(database + "-wal", os.path.join(work, "logged.sqlite-wal"))
            shutil.copyfile(database, os.path.join(work, "logged.sqlite"))
            query = "select item_pid_data from container_items where container_pid = 1"
            with sqlite3.connect(alone) as db:
                before = db.execute(query).fetchone()[0]
                self.assertIsNone(db.execute("select title from item_extra where item_pid = 1011").fetchone())
            with sqlite3.connect(os.path.join(work, "logged.sqlite")) as db:
                after = db.execute(query).fetchone()[0]
            self.assertEqual(struct.unpack("<4q", before), (1001, -4123456789012345678, 424242, 1003))
            self.assertEqual(struct.unpack("<5q", after)[4], 1011)
            self.assertTrue(os.path.isfile(os.path.join(work, "iTunes_Control", "Music", "F09", "ABS.m4a")))

    def test_virtual_folder(self):
        with tempfile.TemporaryDirectory() as work:
            mediagen.write_virtual(work)
            name = hashlib.sha1(b"MediaDomain-Media/Recordings/Recordings.db").hexdigest()
            self.assertEqual(name, "303e04f2a5b473c5ca2127d65365db4c3e055c05")
            with sqlite3.connect(os.path.join(work, name)) as db:
                self.assertEqual(db.execute("select count(*) from ZRECORDING").fetchone()[0], 5)
            with open(os.path.join(work, "music.txt"), "rb") as f:
                text = f.read()
            self.assertTrue(text.startswith(b"Track A;2014-3-7 9:5:0;4194304;215\r\n"))
            self.assertIn(b";3600\r\n\r\nAfter Empty", text)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
