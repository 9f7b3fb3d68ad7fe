#!/usr/bin/python3
"""Message databases with deleted rows, and the answer key of what was deleted.

SQLite keeps the bytes of deleted rows until it reuses their space, unless secure_delete is on
(Debian builds it on). Each database here is written with secure_delete off, auto_vacuum NONE
and journal DELETE, filled with conversations, handles, texts that spill to overflow pages and
messages without text, and then has rows deleted in one pattern:

  scattered      every fourth message: free blocks inside the leaf pages
  lowest         the newest messages, the lowest cells of the last leaf: they join its gap
  conversations  whole conversations with their handles: leaf pages go to the freelist
  overwrite      as scattered, then new messages under the row ids of half the deleted ones,
                 which go into the same pages and reuse some of the freed space
  run            twenty messages in a row, from the middle of the table
  alternate      every other message
  pages          the oldest two fifths of the messages: whole leaf pages go to the freelist
  overflow       every message whose text spills to overflow pages, and the message after each

Variants: ios5 (SMS and iMessage rows in one table), ios6 (the 38-column message table),
ios6-74 and ios6-78 (tables of 74 and 78 columns), ios6-altered (a 38-column table upgraded
in place by ALTER TABLE half way, so old rows stay short), ios6-wal (the deletes left in the
"-wal" file beside the database, as a device leaves it), ios6-noguid (the guid column under
another name, so a lookup of live messages by guid fails).

The key (JSON): "deleted" and "live" messages, each with the message's date in seconds from
2001 (unique in the file, the identity used to match), guid, text, service, chat identifier and
handle address; a deleted message's "state" is "intact", "spilled" (its text went to overflow
pages) or "overwritten" (its guid followed by its text, or what it has of the two, is no longer
anywhere in the checkpointed file). "deleted_handles": handles deleted with their conversations.
"""

import json
import os
import random
import shutil
import sqlite3
import tempfile

import msggen

VARIANTS = ("ios5", "ios6", "ios6-74", "ios6-78", "ios6-altered", "ios6-wal", "ios6-noguid")
PATTERNS = ("scattered", "lowest", "conversations", "overwrite", "run", "alternate", "pages", "overflow")

BASE_DATE = 380000000          # seconds from 2001 (2013-01-16)
UNIX_2001 = 978307200

# The columns 38 to 77 of the later message tables, after the 38 of the iOS 6 table.
LATER_COLUMNS = [
    ("is_audio_message", "INTEGER", True), ("is_played", "INTEGER", True), ("date_played", "INTEGER", False),
    ("item_type", "INTEGER", True), ("other_handle", "INTEGER", True), ("group_title", "TEXT", False),
    ("group_action_type", "INTEGER", True), ("share_status", "INTEGER", True),
    ("share_direction", "INTEGER", True), ("is_expirable", "INTEGER", True), ("expire_state", "INTEGER", True),
    ("message_action_type", "INTEGER", True), ("message_source", "INTEGER", True),
    ("associated_message_guid", "TEXT", False), ("associated_message_type", "INTEGER", True),
    ("balloon_bundle_id", "TEXT", False), ("payload_data", "BLOB", False),
    ("expressive_send_style_id", "TEXT", False), ("associated_message_range_location", "INTEGER", True),
    ("associated_message_range_length", "INTEGER", True), ("time_expressive_send_played", "INTEGER", False),
    ("message_summary_info", "BLOB", False), ("ck_sync_state", "INTEGER", True), ("ck_record_id", "TEXT", False),
    ("ck_record_change_tag", "TEXT", False), ("destination_caller_id", "TEXT", False),
    ("sr_ck_sync_state", "INTEGER", True), ("sr_ck_record_id", "TEXT", False),
    ("sr_ck_record_change_tag", "TEXT", False), ("is_corrupt", "INTEGER", True), ("reply_to_guid", "TEXT", True),
    ("sort_id", "INTEGER", True), ("is_spam", "INTEGER", True), ("has_unseen_mention", "INTEGER", True),
    ("thread_originator_guid", "TEXT", True), ("thread_originator_part", "TEXT", True),
    ("syndication_ranges", "TEXT", True), ("was_delivered_quietly", "INTEGER", True),
    ("did_notify_recipient", "INTEGER", True), ("synced_syndication_ranges", "TEXT", True),
]

WORDS = ("lunch", "tomorrow", "train", "late", "call", "me", "when", "you", "can", "the", "photo",
         "was", "great", "see", "at", "seven", "okay", "thanks", "on", "my", "way", "home")


def _column_def(name, kind, has_default):
    if not has_default:
        return "%s %s" % (name, kind)
    return "%s %s DEFAULT %s" % (name, kind, "0" if kind == "INTEGER" else "NULL")


def _message_table(variant):
    columns = list(msggen.MESSAGE_IOS6)
    if variant == "ios6-noguid":
        columns[1] = "gid TEXT UNIQUE NOT NULL"
    if variant in ("ios6-74", "ios6-78"):
        later = LATER_COLUMNS[:36] if variant == "ios6-74" else LATER_COLUMNS
        columns += [_column_def(*c) for c in later]
    return msggen._table("message", columns)


def _schema(variant):
    if variant == "ios5":
        return msggen.IOS5_SCHEMA
    sql = msggen.schema("ios6")
    start = sql.index("CREATE TABLE message (")
    end = sql.index(");\n", start) + 3
    sql = sql[:start] + _message_table(variant) + sql[end:]
    if variant == "ios6-noguid":
        sql = sql.replace("(OLD.ROWID, OLD.guid)", "(OLD.ROWID, OLD.gid)").replace("VALUES (OLD.guid)", "VALUES (OLD.gid)")
    return sql


def _connect(path, page_size=None):
    conn = sqlite3.connect(path)
    conn.isolation_level = None
    if page_size:
        conn.execute("PRAGMA page_size=%d" % page_size)
    conn.execute("PRAGMA secure_delete=OFF")
    conn.execute("PRAGMA auto_vacuum=NONE")
    conn.execute("PRAGMA journal_mode=DELETE")
    # The device's triggers call functions its own program provides.
    conn.create_function("after_delete_message_plugin", 2, lambda *a: None)
    conn.create_function("before_delete_attachment_path", 2, lambda *a: None)
    conn.create_function("delete_attachment_path", 1, lambda *a: None)
    return conn


class Builder:
    def __init__(self, conn, variant, seed):
        self.conn = conn
        self.variant = variant
        self.rng = random.Random(seed)
        self.messages = {}       # date -> key entry
        self.serial = 0
        self.later = variant in ("ios6-74", "ios6-78")

    def text(self, n, spill):
        words = [self.rng.choice(WORDS) for _ in range(self.rng.randint(3, 25))]
        body = "m%d: %s" % (n, " ".join(words))
        if spill:
            body += " " + "".join(self.rng.choice("abcdefghij ") for _ in range(6000))
        return body

    def next_message(self):
        self.serial += 1
        n = self.serial
        date = BASE_DATE + n * 61
        spill = n % 37 == 5
        text = None if n % 11 == 3 else self.text(n, spill)
        return n, date, text, spill and text is not None

    # iOS 6 and later

    def ios6_chats(self, chats=8):
        self.chats = []
        handle_id = 0
        for c in range(chats):
            service = "iMessage" if c % 3 == 0 else "SMS"
            members = 2 if c in (1, 6) else 1
            handles = []
            for _ in range(members):
                handle_id += 1
                address = "+1555%07d" % (handle_id * 7) if service == "SMS" else "user%d@example.com" % handle_id
                self.conn.execute("INSERT INTO handle (ROWID, id, country, service) VALUES (?,?,?,?)",
                                  (handle_id, address, "us" if service == "SMS" else None, service))
                handles.append((handle_id, address))
            identifier = handles[0][1] if members == 1 else "chat%d" % (900 + c)
            self.conn.execute("INSERT INTO chat (ROWID, guid, chat_identifier, service_name, style) VALUES (?,?,?,?,?)",
                              (c + 1, "%s;%s;%s" % (service, "+" if members > 1 else "-", identifier), identifier,
                               service, 43 if members > 1 else 45))
            for h, _ in handles:
                self.conn.execute("INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (?,?)", (c + 1, h))
            self.chats.append({"rowid": c + 1, "identifier": identifier, "service": service, "handles": handles})

    def ios6_message(self, chat, later=None, rowid=None):
        later = self.later if later is None else later
        n, date, text, spill = self.next_message()
        handle, address = chat["handles"][n % len(chat["handles"])]
        guid = "%08X-DE1E-4000-8000-%012X" % (n, n * 7919)
        scale = 1000000000 if later else 1
        guid_column = "gid" if self.variant == "ios6-noguid" else "guid"
        columns = [guid_column, "text", "handle_id", "service", "date", "date_read", "date_delivered",
                   "is_from_me", "is_read", "account"]
        values = [guid, text, handle, chat["service"], date * scale, date * scale if n % 2 else 0, date * scale,
                  n % 2, 1, "e:"]
        if later:
            columns += ["item_type", "other_handle", "date_played"]
            values += [0, 0, 0]
        if rowid is not None:
            columns.append("ROWID")
            values.append(rowid)
        cursor = self.conn.execute("INSERT INTO message (%s) VALUES (%s)" % (
            ", ".join(columns), ", ".join("?" * len(columns))), values)
        rowid = cursor.lastrowid
        self.conn.execute("INSERT INTO chat_message_join (chat_id, message_id) VALUES (?,?)", (chat["rowid"], rowid))
        self.messages[date] = {"rowid": rowid, "date": date, "guid": guid, "text": text, "spill": spill,
                               "service": chat["service"], "chat": chat["identifier"], "handle": address,
                               "handle_id": handle, "chat_rowid": chat["rowid"], "deleted": False}
        return date

    def ios6_fill(self, per_chat=45):
        self.ios6_chats()
        half = len(self.chats) // 2
        for i, chat in enumerate(self.chats):
            if self.variant == "ios6-altered" and i == half:
                for name, kind, has_default in LATER_COLUMNS[:13]:
                    self.conn.execute("ALTER TABLE message ADD COLUMN " + _column_def(name, kind, has_default))
                self.later = True
            for _ in range(per_chat):
                self.ios6_message(chat)

    def ios6_delete(self, date):
        entry = self.messages[date]
        self.conn.execute("DELETE FROM chat_message_join WHERE message_id=?", (entry["rowid"],))
        self.conn.execute("DELETE FROM message WHERE ROWID=?", (entry["rowid"],))
        entry["deleted"] = True

    # iOS 5

    def ios5_fill(self, per_group=45):
        self.chats = []
        for g in range(8):
            madrid = g % 3 == 0
            address = "+1555%07d" % (g * 13 + 1)
            if madrid:
                handle = address if g % 2 else "friend%d@example.com" % g
                room = "chat%d" % (700 + g) if g == 3 else ""
                self.chats.append({"rowid": g + 1, "madrid": True, "handle": handle, "room": room,
                                   "identifier": room or handle})
                continue
            self.conn.execute("INSERT INTO msg_group (ROWID, type, newest_message, hash) VALUES (?,?,?,?)",
                              (g + 1, 0, 0, g))
            self.conn.execute("INSERT INTO group_member (group_id, address, country) VALUES (?,?,?)",
                              (g + 1, address, "us"))
            self.chats.append({"rowid": g + 1, "madrid": False, "address": address, "identifier": address})
        for chat in self.chats:
            for _ in range(per_group):
                self.ios5_message(chat)

    def ios5_message(self, chat, rowid=None):
        n, date, text, spill = self.next_message()
        if text is None:
            text = self.text(n, False)
        if chat["madrid"]:
            guid = "%08X-5A1E-4000-8000-%012X" % (n, n)
            row = {"date": date, "text": text, "is_madrid": 1, "madrid_service": "Madrid",
                   "madrid_guid": guid, "madrid_handle": chat["handle"], "madrid_roomname": chat["room"] or None,
                   "madrid_account": "me@example.com", "madrid_account_guid": "ACC-1",
                   "madrid_date_read": date + 5, "madrid_date_delivered": date if n % 2 else 0,
                   "madrid_error": 0, "madrid_flags": 12345, "madrid_type": 0, "madrid_version": 1,
                   "read": 1, "UIFlags": 0, "flags": 0, "version": 0, "replace": 0}
            service, handle = "iMessage", chat["handle"]
        else:
            guid = ""
            row = {"address": chat["address"], "date": date + UNIX_2001, "text": text, "flags": 3 if n % 2 else 2,
                   "replace": 0, "group_id": chat["rowid"], "association_id": 0, "height": 0,
                   "UIFlags": 4 if n % 2 else 0, "version": 0, "country": "us", "read": n % 2, "is_madrid": 0}
            service, handle = "SMS", chat["address"]
        if rowid is not None:
            row["ROWID"] = rowid
        columns = list(row)
        cursor = self.conn.execute("INSERT INTO message (%s) VALUES (%s)" % (
            ", ".join(columns), ", ".join("?" * len(columns))), [row[c] for c in columns])
        self.messages[date] = {"rowid": cursor.lastrowid, "date": date, "guid": guid, "text": text, "spill": spill,
                               "service": service, "chat": chat["identifier"], "handle": handle,
                               "chat_rowid": chat["rowid"], "deleted": False}
        return date

    def ios5_delete(self, date):
        self.conn.execute("DELETE FROM message WHERE ROWID=?", (self.messages[date]["rowid"],))
        self.messages[date]["deleted"] = True

    # Patterns

    def delete(self, date):
        (self.ios5_delete if self.variant == "ios5" else self.ios6_delete)(date)

    def add(self, chat, rowid):
        if self.variant == "ios5":
            return self.ios5_message(chat, rowid=rowid)
        return self.ios6_message(chat, rowid=rowid)

    def apply(self, pattern):
        dates = sorted(self.messages)
        deleted_handles = []
        if pattern in ("scattered", "overwrite"):
            for i, date in enumerate(dates):
                if i % 4 == 1:
                    self.delete(date)
            if pattern == "overwrite":
                # Under the row ids of every other deleted message, so the new rows go into the
                # pages the deleted ones left and take their free space.
                gone = [self.messages[d] for d in dates if self.messages[d]["deleted"]]
                for i, entry in enumerate(gone[::2]):
                    self.add(self.chats[i % len(self.chats)], entry["rowid"])
        elif pattern == "run":
            middle = len(dates) // 2
            for date in dates[middle:middle + 20]:
                self.delete(date)
        elif pattern == "alternate":
            for date in dates[1::2]:
                self.delete(date)
        elif pattern == "pages":
            for date in dates[:len(dates) * 2 // 5]:
                self.delete(date)
        elif pattern == "overflow":
            for i, date in enumerate(dates):
                if self.messages[date]["spill"]:
                    self.delete(date)
                    if i + 1 < len(dates):
                        self.delete(dates[i + 1])
        elif pattern == "lowest":
            for date in dates[-5:]:
                self.delete(date)
        elif pattern == "conversations":
            gone = [self.chats[2], self.chats[4]]
            for date in dates:
                if self.messages[date]["chat_rowid"] in (gone[0]["rowid"], gone[1]["rowid"]):
                    self.delete(date)
            for chat in gone:
                if self.variant == "ios5":
                    if not chat["madrid"]:
                        self.conn.execute("DELETE FROM group_member WHERE group_id=?", (chat["rowid"],))
                        self.conn.execute("DELETE FROM msg_group WHERE ROWID=?", (chat["rowid"],))
                    continue
                self.conn.execute("DELETE FROM chat_handle_join WHERE chat_id=?", (chat["rowid"],))
                self.conn.execute("DELETE FROM chat WHERE ROWID=?", (chat["rowid"],))
                for handle, address in chat["handles"]:
                    self.conn.execute("DELETE FROM handle WHERE ROWID=?", (handle,))
                    deleted_handles.append({"rowid": handle, "id": address, "service": chat["service"]})
        else:
            raise ValueError("unknown pattern %r" % pattern)
        return deleted_handles


def _checkpointed_bytes(path):
    work = tempfile.mkdtemp()
    try:
        copy = os.path.join(work, "copy.db")
        shutil.copyfile(path, copy)
        if os.path.exists(path + "-wal"):
            shutil.copyfile(path + "-wal", copy + "-wal")
            conn = sqlite3.connect(copy)
            conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
            conn.close()
        with open(copy, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work)


def write(path, variant, pattern, seed=1, page_size=None):
    """Writes the database and returns its answer key."""
    if variant not in VARIANTS or pattern not in PATTERNS:
        raise ValueError("unknown variant or pattern %r %r" % (variant, pattern))
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    for suffix in ("", "-wal", "-shm", "-journal"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    wal = variant == "ios6-wal"
    work = path + ".writing" if wal else path
    conn = _connect(work, page_size)
    conn.executescript(_schema(variant))
    builder = Builder(conn, variant, seed)
    conn.execute("BEGIN")
    builder.ios5_fill() if variant == "ios5" else builder.ios6_fill()
    conn.execute("COMMIT")
    if wal:
        conn.execute("PRAGMA journal_mode=WAL")
        conn.execute("PRAGMA wal_autocheckpoint=0")
    conn.execute("BEGIN")
    deleted_handles = builder.apply(pattern)
    conn.execute("COMMIT")
    if wal:
        # Copied while the writer holds the pair open, before any checkpoint.
        shutil.copyfile(work, path)
        shutil.copyfile(work + "-wal", path + "-wal")
    conn.close()
    if wal:
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(work + suffix):
                os.remove(work + suffix)

    data = _checkpointed_bytes(path)
    key = {"variant": variant, "pattern": pattern, "page_size": int.from_bytes(data[16:18], "big") or 65536,
           "deleted": [], "live": [], "deleted_handles": deleted_handles}
    for date in sorted(builder.messages):
        entry = dict(builder.messages[date])
        deleted = entry.pop("deleted")
        entry.pop("chat_rowid")
        if not deleted:
            key["live"].append(entry)
            continue
        # A guid alone also stays behind in the pages of its index: where the record holds the
        # guid and then the text, both must still stand side by side.
        if variant == "ios5" or not entry["guid"]:
            marker = entry["text"].encode("utf-8")
        elif entry["text"]:
            marker = (entry["guid"] + entry["text"]).encode("utf-8")
        else:
            # Without a text the record goes on from the guid with the handle's row id (one
            # byte) and the service; the columns between are NULL or 0 and take no bytes.
            marker = entry["guid"].encode("utf-8") + bytes([entry["handle_id"]]) + entry["service"].encode("utf-8")
        if entry["spill"]:
            entry["state"] = "spilled"
        elif marker not in data:
            entry["state"] = "overwritten"
        else:
            entry["state"] = "intact"
        key["deleted"].append(entry)
    return key


def main(argv):
    """deleted OUT.db VARIANT PATTERN --key KEY.json [--seed N] [--page-size N]
    deleted OUT.db large --count N [--variant ios5 [--page-size N]]"""
    page_size = int(argv[argv.index("--page-size") + 1]) if "--page-size" in argv else None
    if argv[1] == "large":
        variant = argv[argv.index("--variant") + 1] if "--variant" in argv else "ios6"
        write_large(argv[0], int(argv[argv.index("--count") + 1]), variant, page_size)
        return 0
    path, variant, pattern = argv[0], argv[1], argv[2]
    seed = int(argv[argv.index("--seed") + 1]) if "--seed" in argv else 1
    key = write(path, variant, pattern, seed, page_size)
    with open(argv[argv.index("--key") + 1], "w") as f:
        json.dump(key, f, indent=1)
    return 0


def write_large(path, count, variant="ios6", page_size=None):
    """A database of count messages with every fourth message deleted, secure_delete off: for the
    scan benchmark. ios6: msggen's large layout, with the handles of every tenth conversation
    deleted too. ios5: the scattered pattern's database grown to count messages, in the same
    eight conversations, with its texts of every length and those that spill to overflow pages."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    if variant == "ios5":
        for suffix in ("", "-journal"):
            if os.path.exists(path + suffix):
                os.remove(path + suffix)
        conn = _connect(path, page_size)
        conn.executescript(_schema("ios5"))
        builder = Builder(conn, "ios5", 1)
        conn.execute("BEGIN")
        builder.ios5_fill(per_group=max(1, count // 8))
        conn.execute("COMMIT")
        conn.execute("BEGIN")
        builder.apply("scattered")
        conn.execute("COMMIT")
        conn.close()
        return
    msggen.write_large(path, "ios6", count)
    conn = _connect(path)
    conn.execute("BEGIN")
    conn.execute("DELETE FROM chat_message_join WHERE message_id % 4 = 1")
    conn.execute("DELETE FROM message WHERE ROWID % 4 = 1")
    conn.execute("DELETE FROM handle WHERE ROWID % 10 = 3")
    conn.execute("COMMIT")
    conn.close()
