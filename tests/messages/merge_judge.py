#!/usr/bin/python3
"""Reads a merged message database with Python's sqlite3 and prints what the tests compare, as
JSON: the integrity check, the messages by row id (rowid, guid, date in seconds), the join rows,
the chats, handles and attachments with their row ids, and the rows of any further table given.

With --as-device first, the database is opened as the device opens it, able to write: a hot
journal beside it is rolled back and a log replayed before anything is read."""

import json
import sqlite3
import sys


def seconds(value):
    return value // 1000000000 if value > 10 ** 17 else value


def main(*args):
    as_device = args[0] == "--as-device"
    path, *tables = args[1:] if as_device else args
    conn = sqlite3.connect(path) if as_device else sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    out = {
        "integrity": conn.execute("PRAGMA integrity_check").fetchone()[0],
        "messages": [[r, g, seconds(d)] for r, g, d in
                     conn.execute("select rowid, guid, date from message order by rowid")],
        "chat_message_join": [list(r) for r in
                              conn.execute("select chat_id, message_id from chat_message_join "
                                           "order by chat_id, message_id")],
        "message_attachment_join": [list(r) for r in
                                    conn.execute("select message_id, attachment_id from "
                                                 "message_attachment_join order by message_id")],
        "chats": [list(r) for r in conn.execute("select rowid, guid from chat order by rowid")],
        "handles": [list(r) for r in conn.execute("select rowid, id from handle order by rowid")],
        "attachments": [list(r) for r in
                        conn.execute("select rowid, guid from attachment order by rowid")],
    }
    for table in tables:
        out[table] = [list(r) for r in conn.execute('select * from "%s" order by 1, 2' % table)]
    conn.close()
    print(json.dumps(out))


if __name__ == "__main__":
    main(*sys.argv[1:])
