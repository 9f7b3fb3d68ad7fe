#!/usr/bin/python3
"""Writes the country table "countries.db" that the application ships as ":res/countries.db".

Every value comes from data that Debian packages:
  python3-phonenumbers            calling code, national number lengths, the mobile-number
                                  expression, trunk prefix, display groupings, international prefix
  mobile-broadband-provider-info  mobile country codes (E.212) that each country's networks use
  tshark                          the E.212 table of mobile country codes and the countries they
                                  are assigned to (by English name), from "tshark -G values"
  iso-codes                       ISO 3166-1 English names
  python3-babel                   names in each country's own language (CLDR)

Rules the data does not settle by itself:
  - A country's codes are every code assigned to it and every code its networks use: Guernsey,
    Jersey and the Isle of Man have the United Kingdom's 234.
  - A mobile country code that several countries have belongs to the country whose networks list
    it most often, else to the first country it is assigned to (the holder: 234 is the United
    Kingdom's).
  - The codes the application's own design names are kept whatever the data says (KNOWN).
  - A country without a code in the data gets "999"; "999" names the Aaland Islands.
The output depends only on the packages' versions: rows are written in code order.

Usage: make-countries-db.py OUT.db
"""

import collections
import json
import os
import sqlite3
import subprocess
import sys
import xml.etree.ElementTree as ET

import babel
import babel.languages
import phonenumbers
from phonenumbers import PhoneMetadata

PROVIDERS = "/usr/share/mobile-broadband-provider-info/serviceproviders.xml"
ISO_3166 = "/usr/share/iso-codes/json/iso_3166-1.json"
NO_MCC = "999"
NO_MCC_HOLDER = "AX"
# Codes and holders the application relies on.
KNOWN = {"GB": ["234", "235"], "US": ["310", "311", "312", "313", "314", "315", "316"], "CN": ["460"]}
# E.212 names that are not ISO 3166-1 names; a name may stand for several countries.
E212_NAMES = {
    "Czech Rep.": ["CZ"],
    "Moldova (Republic of)": ["MD"],
    "United States Virgin Islands": ["VI"],
    "French Guiana / Guadeloupe / Martinique": ["GF", "GP", "MQ"],
    "Curaçao / Sint Maarten / Bonaire, Sint Eustatius and Saba": ["CW", "SX", "BQ"],
    "Dominican Rep.": ["DO"],
    "United Arab Emirates (Abu Dhabi)": ["AE"],
    "United Arab Emirates (Dubai)": ["AE"],
    "Iran (Islamic Republic of)": ["IR"],
    "Korea (Rep. of)": ["KR"],
    "Hong Kong, China": ["HK"],
    "Macao, China": ["MO"],
    "Lao P.D.R.": ["LA"],
    "Dem. People's Rep. of Korea": ["KP"],
    "Central African Rep.": ["CF"],
    "Dem. Rep. of the Congo": ["CD"],
    "French Departments and Territories in the Indian Ocean": ["RE", "YT"],
}
# Entries of the table that name no country.
E212_NOT_COUNTRIES = {
    "Unassigned", "Unset", "International Mobile, shared code", "Other purposes, shared code",
    "Trial of a proposed new international telecommunication service, shared code", "Private network",
}

SCHEMA = """
CREATE TABLE countries (sn CHAR(2) PRIMARY KEY, ln TEXT, pnum TEXT, mmc TEXT, numc TEXT, u2 TEXT,
  r1 TEXT, r2 TEXT, r3 TEXT, r4 TEXT, mnc_rx TEXT, n TEXT);
CREATE INDEX index_countries_pnum ON countries(pnum);
CREATE TABLE mmc_sn (mmc CHAR(3) PRIMARY KEY, sn CHAR(2));
CREATE INDEX index_mmc_sn ON mmc_sn(sn);
"""


def mobile_codes():
    """mcc -> Counter of countries listing it."""
    listed = collections.defaultdict(collections.Counter)
    for country in ET.parse(PROVIDERS).getroot().iter("country"):
        code = country.get("code", "").upper()
        for network in country.iter("network-id"):
            mcc = network.get("mcc", "")
            if len(mcc) == 3 and mcc.isdigit():
                listed[mcc][code] += 1
    return listed


def assigned_codes():
    """mcc -> the countries it is assigned to, in the order the table names them."""
    out = subprocess.run(["tshark", "-G", "values"], check=True, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=dict(os.environ, LC_ALL="C.UTF-8")).stdout
    by_name = {name: [code] for name, code in every_english_name().items()}
    for e212, codes in E212_NAMES.items():
        by_name[e212.lower()] = codes
    assigned = {}
    for line in out.decode("utf-8").splitlines():
        fields = line.split("\t")
        if len(fields) != 4 or fields[:2] != ["V", "e212.mcc"]:
            continue
        mcc = fields[2].zfill(3)
        if fields[3] in E212_NOT_COUNTRIES or len(mcc) != 3:
            continue
        codes = by_name.get(fields[3].lower())
        if codes is None:
            raise SystemExit("E.212 name %r is no known country; add it to E212_NAMES" % fields[3])
        assigned[mcc] = codes
    return assigned


def holders(listed, assigned):
    """mcc -> the one country that holds it."""
    held = {mcc: codes[0] for mcc, codes in assigned.items()}
    for mcc, counts in listed.items():
        held[mcc] = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[0][0]
    for region, codes in KNOWN.items():
        for mcc in codes:
            held[mcc] = region
    return held


def english_names():
    with open(ISO_3166, encoding="utf-8") as f:
        entries = json.load(f)["3166-1"]
    return {e["alpha_2"]: e.get("common_name", e["name"]) for e in entries}


def every_english_name():
    """Lower-case English name -> ISO code, from iso-codes' names and CLDR's."""
    with open(ISO_3166, encoding="utf-8") as f:
        entries = json.load(f)["3166-1"]
    found = {}
    for code, name in babel.Locale("en").territories.items():
        if len(code) == 2 and code.isalpha():
            found[name.lower()] = code
    for e in entries:
        for key in ("name", "common_name", "official_name"):
            if key in e:
                found[e[key].lower()] = e["alpha_2"]
    return found


def local_name(region, english):
    for language in babel.languages.get_official_languages(region, de_facto=True):
        for tag in ("%s_%s" % (language, region), language):
            try:
                locale = babel.Locale.parse(tag)
            except (babel.UnknownLocaleError, ValueError):
                continue
            name = locale.territories.get(region)
            if name:
                return name
    return english


def lengths(desc):
    return sorted(n for n in (desc.possible_length or ()) if n > 0) if desc else []


def rows():
    names = english_names()
    english_cldr = babel.Locale("en").territories
    listed = mobile_codes()
    assigned = assigned_codes()
    held = holders(listed, assigned)
    codes_of = collections.defaultdict(set)
    for mcc, regions in assigned.items():
        for region in regions:
            codes_of[region].add(mcc)
    for mcc, counts in listed.items():
        for region in counts:
            codes_of[region].add(mcc)
    for region, codes in KNOWN.items():
        codes_of[region].update(codes)
    countries = []
    for region in sorted(phonenumbers.SUPPORTED_REGIONS):
        meta = PhoneMetadata.metadata_for_region(region)
        english = names.get(region) or english_cldr.get(region) or region
        mobile = meta.mobile.national_number_pattern if meta.mobile and meta.mobile.national_number_pattern else ""
        numc = lengths(meta.general_desc) or lengths(meta.mobile)
        formats = list(meta.number_format)
        countries.append(dict(
            sn=region,
            ln=local_name(region, english),
            pnum=str(meta.country_code),
            mmc=",".join(sorted(codes_of.get(region, []))) or NO_MCC,
            numc=",".join(str(n) for n in numc),
            u2=meta.national_prefix or "",
            r1=mobile,
            r2=";".join(f.pattern for f in formats),
            r3=";".join(f.format.replace("\\", "$") for f in formats),
            r4=";".join("#".join(f.leading_digits_pattern) for f in formats),
            mnc_rx=meta.international_prefix or "",
            n=english))
    known = {c["sn"] for c in countries}
    mmc_rows = sorted((mcc, region) for mcc, region in held.items() if region in known)
    if not any(c["sn"] == NO_MCC_HOLDER and c["mmc"] == NO_MCC for c in countries):
        raise SystemExit("%s no longer lacks a mobile country code; choose another holder of %s"
                         % (NO_MCC_HOLDER, NO_MCC))
    mmc_rows.append((NO_MCC, NO_MCC_HOLDER))
    return countries, sorted(mmc_rows)


def write(path):
    countries, mmc_rows = rows()
    tmp = path + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    conn = sqlite3.connect(tmp)
    conn.executescript(SCHEMA)
    columns = ["sn", "ln", "pnum", "mmc", "numc", "u2", "r1", "r2", "r3", "r4", "mnc_rx", "n"]
    conn.executemany("INSERT INTO countries VALUES (%s)" % ",".join("?" * len(columns)),
                     [[c[k] for k in columns] for c in countries])
    conn.executemany("INSERT INTO mmc_sn VALUES (?, ?)", mmc_rows)
    conn.commit()
    conn.execute("VACUUM")
    conn.close()
    os.replace(tmp, path)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    write(sys.argv[1])
