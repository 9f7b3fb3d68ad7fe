#!/usr/bin/python3
"""The checked-in country table is what its script makes from Debian's data today."""

import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("TR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "make-countries-db.py")
SHIPPED = os.path.join(SOURCE, "resources", "data", "countries.db")


def contents(path):
    conn = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        return {
            "schema": sorted(conn.execute("select type, name, sql from sqlite_master")),
            "countries": sorted(conn.execute("select * from countries")),
            "mmc_sn": sorted(conn.execute("select * from mmc_sn")),
        }
    finally:
        conn.close()


class CountriesData(unittest.TestCase):
    def test_regenerated_equals_shipped(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "countries.db")
            subprocess.run([sys.executable, SCRIPT, out], check=True)
            fresh, shipped = contents(out), contents(SHIPPED)
        for part in ("schema", "mmc_sn", "countries"):
            self.assertEqual(fresh[part], shipped[part], part)

    def test_holders_and_codes(self):
        data = contents(SHIPPED)
        holder = dict(data["mmc_sn"])
        self.assertEqual(holder["234"], "GB")
        self.assertEqual(holder["460"], "CN")
        self.assertEqual(holder["310"], "US")
        self.assertEqual(holder["999"], "AX")
        codes = {row[0] for row in data["countries"]}
        self.assertTrue(set(holder.values()) <= codes)
        for row in data["countries"]:
            sn, pnum, mmc, numc = row[0], row[2], row[3], row[4]
            self.assertRegex(sn, r"^[A-Z]{2}$")
            self.assertRegex(pnum, r"^[0-9]+$", sn)
            self.assertRegex(mmc, r"^[0-9]{3}(,[0-9]{3})*$", sn)
            self.assertRegex(numc, r"^[0-9]+(,[0-9]+)*$", sn)


if __name__ == "__main__":
    unittest.main()
