#!/usr/bin/python3
"""SQLite files for the page reader and the row carving, made by SQLite itself.

    sqlitefixtures.py OUTDIR [--small]

writes a set of database files into OUTDIR and "expected.json" beside them, which says, per
file, what SQLite reports: page size, reserved bytes, encoding, and per table or index its root
page and every record as SQLite returns it (rowid and values), plus, for the carving files, the
rows that were deleted with secure_delete off and must still be found in free space.

Values are written as {"i": "n"}, {"f": x}, {"t": "text"}, {"b": "hex"} or null. Files that need a
header field Python's module cannot set (reserved bytes per page) are made with Debian's sqlite3
shell. Every file is made with "PRAGMA secure_delete=OFF", which Debian's build turns on by
default.

With --small the files are few pages each (no 32 and 64 KiB pages): the seed corpus of the
fuzz target.
"""

import json
import os
import random
import sqlite3
import subprocess
import sys


def enc(v):
    if v is None:
        return None
    if isinstance(v, bool) or isinstance(v, int):
        return {"i": str(int(v))}  # JSON readers lose integers above 2^53
    if isinstance(v, float):
        return {"f": v}
    if isinstance(v, str):
        return {"t": v}
    if isinstance(v, (bytes, bytearray, memoryview)):
        return {"b": bytes(v).hex()}
    raise TypeError(type(v))


def describe(path, tables=(), indexes=()):
    con = sqlite3.connect(path)
    d = {
        "page_size": con.execute("pragma page_size").fetchone()[0],
        "encoding": con.execute("pragma encoding").fetchone()[0],
        "freelist_count": con.execute("pragma freelist_count").fetchone()[0],
        "tables": {},
        "indexes": {},
    }
    with open(path, "rb") as f:
        d["reserved"] = f.read(100)[20]
    for t in tables:
        root = con.execute("select rootpage from sqlite_master where name=?", (t,)).fetchone()[0]
        cols = [r[1] for r in con.execute("pragma table_info(%s)" % t)]
        rows = []
        for r in con.execute("select rowid, * from %s order by rowid" % t):
            # The rowid alias column is stored as NULL in the record.
            vals = [None if cols[i].lower() == "rowid" else r[1 + i] for i in range(len(cols))]
            rows.append({"rowid": r[0], "values": [enc(v) for v in vals]})
        d["tables"][t] = {"root": root, "rows": rows}
    for ix, table, keys in indexes:
        root = con.execute("select rootpage from sqlite_master where name=?", (ix,)).fetchone()[0]
        order = ", ".join(keys + ["rowid"])
        rows = [{"rowid": 0, "values": [enc(v) for v in r]}
                for r in con.execute("select %s from %s order by %s" % (order, table, order))]
        d["indexes"][ix] = {"root": root, "rows": rows}
    con.close()
    return d


def fresh(path, page_size=None, encoding=None):
    if os.path.exists(path):
        os.remove(path)
    con = sqlite3.connect(path)
    con.execute("pragma secure_delete=off")
    con.execute("pragma synchronous=off")
    if page_size:
        con.execute("pragma page_size=%d" % page_size)
    if encoding:
        con.execute("pragma encoding='%s'" % encoding)
    return con


def text_of(rng, n):
    alphabet = "abcdefghijklmnopqrstuvwxyz äöü€漢字😀"
    return "".join(rng.choice(alphabet) for _ in range(n))


def mixed_rows(con, rng, count, big=()):
    con.execute("create table t (ROWID integer primary key, a integer, b real, c text, d blob, e)")
    for i in range(1, count + 1):
        a = rng.choice([0, 1, -1, 127, -128, 32767, -32768, 8388607, -8388608, 2**31 - 1, -2**31,
                        2**47 - 1, -2**47, 2**63 - 1, -2**63, None])
        # Whole numbers in a REAL column are stored as integers (and read back as floats only
        # through the column affinity), so the floats here have fractions.
        b = rng.choice([1.25, -2.5, 3.14159, 1.5e300, None])
        c = text_of(rng, rng.randrange(0, 40))
        d = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 20)))
        e = rng.choice([None, 7, "x", b"\x00\x01", 0.5])
        con.execute("insert into t values (?,?,?,?,?,?)", (i, a, b, c, d, e))
    for i, n in enumerate(big):
        blob = bytes(rng.randrange(256) for _ in range(n))
        con.execute("insert into t values (?,?,?,?,?,?)",
                    (count + 1 + i, n, None, text_of(rng, 50), blob, None))
    con.commit()


# A message table of the shape newer devices use: most columns "DEFAULT NULL" and NULL in
# almost every row, a few "DEFAULT 0".
MESSAGE_TABLE = """create table message (
    ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,
    replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0,
    subject TEXT, country TEXT, attributedBody BLOB, version INTEGER DEFAULT 0,
    type INTEGER DEFAULT 0, service TEXT, account TEXT, account_guid TEXT,
    error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER,
    is_from_me INTEGER DEFAULT 0, group_title TEXT DEFAULT NULL,
    associated_message_guid TEXT DEFAULT NULL, balloon_bundle_id TEXT DEFAULT NULL,
    expressive_send_style_id TEXT DEFAULT NULL, thread_originator_guid TEXT DEFAULT NULL,
    reply_to_guid TEXT DEFAULT NULL, destination_caller_id TEXT DEFAULT NULL)"""


def message_rows(con, rng, count):
    con.execute(MESSAGE_TABLE)
    rows = []
    for i in range(1, count + 1):
        guid = "%08X-%04X-%04X-%04X-%012X" % (rng.getrandbits(32), rng.getrandbits(16),
                                              rng.getrandbits(16), rng.getrandbits(16),
                                              rng.getrandbits(48))
        text = "message %d %s" % (i, text_of(rng, rng.randrange(5, 60)))
        service = rng.choice(["SMS", "iMessage"])
        body = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 30))) or None
        row = (i, guid, text, 0, None, rng.randrange(1, 20), None, None, body, 10, 0, service,
               "e:me@example.com", None, 0, 400000000 + i * 61, 0, 0, i % 2,
               None, None, None, None, None, None, None)
        con.execute("insert into message values (%s)" % ",".join("?" * len(row)), row)
        rows.append(row)
    con.commit()
    return rows


def main(out, small=False):
    os.makedirs(out, exist_ok=True)
    scale = 10 if small else 1
    rng = random.Random(20260501)
    expected = {}

    # Three levels of table b-tree on small pages, with an index beside it.
    p = os.path.join(out, "threelevel.db")
    con = fresh(p, page_size=512)
    mixed_rows(con, rng, 4000 // scale)
    con.execute("create index t_c on t(c)")
    con.commit()
    con.close()
    expected["threelevel.db"] = describe(p, ["t"], [("t_c", "t", ["c"])])

    # Payloads that spill onto one, two and several overflow pages of 4096-byte pages.
    p = os.path.join(out, "overflow.db")
    con = fresh(p, page_size=4096)
    mixed_rows(con, rng, 20, big=[4000, 4027, 4028, 6000, 9000] + ([] if small else [30000]))
    con.close()
    expected["overflow.db"] = describe(p, ["t"])

    for size in () if small else (32768, 65536):
        name = "page%dk.db" % (size // 1024)
        p = os.path.join(out, name)
        con = fresh(p, page_size=size)
        mixed_rows(con, rng, 300, big=[size, 3 * size])
        con.close()
        expected[name] = describe(p, ["t"])

    for encoding, name in (("UTF-16le", "utf16le.db"), ("UTF-16be", "utf16be.db")):
        p = os.path.join(out, name)
        con = fresh(p, page_size=1024, encoding=encoding)
        mixed_rows(con, rng, 200 // scale, big=[3000])
        con.close()
        expected[name] = describe(p, ["t"])

    # Reserved bytes at the end of every page: only the shell can ask for them.
    p = os.path.join(out, "reserved.db")
    if os.path.exists(p):
        os.remove(p)
    script = [".filectrl reserve_bytes 40", "pragma secure_delete=off;", "pragma page_size=1024;",
              "pragma synchronous=off;", "begin;",
              "create table t (ROWID integer primary key, a integer, b real, c text, d blob, e);"]
    for i in range(1, 301 // scale):
        script.append("insert into t values (%d, %d, %d.5, '%s', randomblob(%d), NULL);"
                      % (i, i * 1000, i, "r%d" % i * (i % 13), (i * 37) % 2500))
    script.append("commit;")
    subprocess.run(["sqlite3", p], input="\n".join(script) + "\n", text=True, check=True,
                   capture_output=True)
    expected["reserved.db"] = describe(p, ["t"])

    # Deleted messages: single rows leave free blocks, a long run empties whole pages onto the
    # freelist. The deleted rows are listed for the carving to find.
    p = os.path.join(out, "deleted.db")
    con = fresh(p, page_size=4096)
    rows = message_rows(con, rng, 600 // scale * (3 if small else 1))
    gone = [r for r in rows if r[0] % 7 == 3 or 200 <= r[0] < 400]
    con.executemany("delete from message where ROWID=?", [(r[0],) for r in gone])
    con.commit()
    con.close()
    d = describe(p, ["message"])
    d["deleted"] = [{"rowid": r[0], "values": [None] + [enc(v) for v in r[1:]]} for r in gone]
    expected["deleted.db"] = d

    with open(os.path.join(out, "expected.json"), "w") as f:
        json.dump(expected, f)


if __name__ == "__main__":
    main(sys.argv[1], "--small" in sys.argv[2:])
