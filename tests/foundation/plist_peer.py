"""Independent property-list peer for the foundation tests (Python's own plistlib).

  plist_peer.py read FILE   prints one "key<TAB>value" line per item of the root dictionary
  plist_peer.py write FILE  writes the reference dictionary below as a binary property list
"""
import datetime
import plistlib
import sys


def reference():
    return {
        "t": True,
        "f": False,
        "zero": 0,
        "small": 300,
        "neg": -1,
        "min": -9223372036854775808,
        "max": 9223372036854775807,
        "real": 2.5,
        "realNeg": -0.125,
        "str": "h\u00e4llo <&> \U0001F600",
        "empty": "",
        "data": b"\x00\x01\xff",
        "date": datetime.datetime(2020, 6, 1, 12, 34, 56, 789000),
        "datePre2001": datetime.datetime(2000, 12, 31, 23, 59, 55, 789000),
        "date2040": datetime.datetime(2040, 1, 1, 0, 0, 0, 250000),
        "date2100": datetime.datetime(2100, 3, 1, 1, 2, 3, 500000),
        "uid": plistlib.UID(7),
        "array": [1, "x", []],
        "dict": {"a": {"b": 1}},
    }


def canonical(value):
    if isinstance(value, bool):
        return "bool:%s" % ("true" if value else "false")
    if isinstance(value, int):
        return "int:%d" % value
    if isinstance(value, float):
        return "real:%r" % value
    if isinstance(value, str):
        return "str:" + value
    if isinstance(value, bytes):
        return "data:" + value.hex()
    if isinstance(value, datetime.datetime):
        return "date:" + value.strftime("%Y-%m-%dT%H:%M:%S.%f")
    if isinstance(value, plistlib.UID):
        return "uid:%d" % value.data
    if isinstance(value, list):
        return "[" + ",".join(canonical(v) for v in value) + "]"
    if isinstance(value, dict):
        return "{" + ",".join(k + "=" + canonical(v) for k, v in value.items()) + "}"
    raise TypeError(type(value))


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "read":
        with open(path, "rb") as f:
            root = plistlib.load(f)
        out = "".join("%s\t%s\n" % (k, canonical(v)) for k, v in root.items())
        sys.stdout.buffer.write(out.encode("utf-8"))
    elif mode == "write":
        with open(path, "wb") as f:
            plistlib.dump(reference(), f, fmt=plistlib.FMT_BINARY, sort_keys=False)
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
