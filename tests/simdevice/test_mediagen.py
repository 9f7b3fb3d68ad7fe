"""The photo library fixtures: mediagen.py writes each generation again and the sqlite3 shell's
dump of the result (the write-ahead log included) equals the reviewed one in photodb/; the
newest rows are in the log alone."""

import os
import shutil
import sqlite3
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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
