"""Prints the records dictionary of a property list file as canonical JSON, as Python's plistlib
reads it: dates as "date:<ISO>" (naive, as stored), bytes as "hex:<digits>"."""

import datetime
import json
import plistlib
import sys


def plain(value):
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, datetime.datetime):
        return "date:" + value.isoformat()
    if isinstance(value, bytes):
        return "hex:" + value.hex()
    return value


with open(sys.argv[1], "rb") as f:
    print(json.dumps(plain(plistlib.load(f)), sort_keys=True, separators=(",", ":")))
