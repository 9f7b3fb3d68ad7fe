#!/usr/bin/python3
"""The checked-in country table is what its script makes from Debian's data today."""

import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SOURCE = os.environ.get("TR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "make-countries-db.py")
SHIPPED = os.path.join(SOURCE, "resources", "data", "countries.db")
PROVIDERS = "/usr/share/mobile-broadband-provider-info/serviceproviders.xml"

# A country's codes, as the table writes them.
COUNTRY_CODES = [
    ("GB", ["234", "235"]),
    ("US", ["310", "311", "312", "313", "314", "315", "316"]),
    ("CN", ["460", "461"]),
    ("DE", ["262"]),
    ("IN", ["404", "405", "406"]),
    ("BO", ["736"]),
    ("CU", ["368"]),
    ("ZM", ["645"]),
    ("ZW", ["648"]),
    ("PR", ["330"]),
    ("GG", ["234"]),
    ("JE", ["234"]),
    ("IM", ["234"]),
    ("GP", ["340"]),
    ("RE", ["647"]),
    ("YT", ["647"]),
    ("AE", ["424", "430", "431"]),
    ("HK", ["454"]),
    ("KR", ["450"]),
    ("XK", ["221"]),
    ("VA", ["225"]),
    ("AX", ["999"]),
]

# Each code names one country.
HOLDERS = [("234", "GB"), ("235", "GB"), ("310", "US"), ("311", "US"), ("312", "US"), ("313", "US"),
           ("314", "US"), ("315", "US"), ("316", "US"), ("460", "CN"), ("999", "AX"), ("736", "BO"),
           ("340", "GF"), ("647", "RE"), ("362", "CW")]

WITHOUT_CODE = ["AC", "AX", "BL", "CC", "CX", "EH", "GU", "IO", "MF", "MP", "NF", "PS", "SJ", "TA"]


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
        for mcc, sn in HOLDERS:
            with self.subTest(mcc=mcc):
                self.assertEqual(holder.get(mcc), sn)
        codes = {row[0] for row in data["countries"]}
        self.assertTrue(set(holder.values()) <= codes)
        for row in data["countries"]:
            sn, pnum, mmc, numc = row[0], row[2], row[3], row[4]
            self.assertRegex(sn, r"^[A-Z]{2}$")
            self.assertRegex(pnum, r"^[0-9]+$", sn)
            self.assertRegex(mmc, r"^[0-9]{3}(,[0-9]{3})*$", sn)
            self.assertRegex(numc, r"^[0-9]+(,[0-9]+)*$", sn)

    def test_every_country_has_its_real_codes(self):
        mmc = {row[0]: row[3].split(",") for row in contents(SHIPPED)["countries"]}
        for sn, codes in COUNTRY_CODES:
            with self.subTest(country=sn):
                self.assertEqual(mmc.get(sn), codes)
        # Every code a country's networks use, as the providers' list has them.
        for country in ET.parse(PROVIDERS).getroot().iter("country"):
            sn = country.get("code").upper()
            for network in country.iter("network-id"):
                if sn in mmc:
                    self.assertIn(network.get("mcc"), mmc[sn], sn)
        # "999" only where no data holds a code: territories that use a neighbour's.
        self.assertEqual(sorted(sn for sn, codes in mmc.items() if codes == ["999"]), WITHOUT_CODE)


if __name__ == "__main__":
    unittest.main()
