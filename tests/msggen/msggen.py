#!/usr/bin/python3
"""Message-database fixtures for tests.

Writes the message databases the application reads, from the column lists of each layout
alone, with Python's own sqlite3 module, and fills them from a description of rows. It shares
nothing with the application's readers, so either side can judge the other.

Layouts ("kind")
  ios5    "sms.db" of iOS 5 and older: message, msg_group, group_member, msg_pieces,
          madrid_chat, madrid_attachment. SMS dates count Unix seconds, iMessage rows
          seconds from 2001 (the description gives them as stored).
  ios6    "sms.db" of iOS 6: chat, handle, chat_handle_join, message, chat_message_join,
          attachment, message_attachment_join; dates in seconds from 2001.
  ios11   as ios6 with the later message columns (item_type, other_handle, ...); dates
          are stored in nanoseconds.
  ios16   as ios11 with "ck_record_id" columns and "message_date" in chat_message_join.
  chatdb     the computer's "chat.db": the ios6 tables, dates in seconds.
  chatdb-ns  the same with the later columns and "ck_record_id": dates are nanoseconds.
  mms     the old flat local archive "mms.db": handle (address, person, suffix), message
          (date in Unix seconds, is_send, subject, body, handle_id), attachment (filename
          relative to the folder "attachments" beside it, mime_type), message_attachment.
The device kinds (ios6, ios11, ios16) also carry the device's sync tables
(sync_deleted_messages, sync_deleted_chats, sync_deleted_attachments, deleted_messages)
and triggers that call the SQL functions delete_attachment_path(1),
before_delete_attachment_path(2) and after_delete_message_plugin(2), as a device's own
database does: such a database can only be changed where those functions exist.

Description (JSON or a dict): {"table": [{"column": value, ...}, ...], ...}
  Tables are filled in the order given; columns left out take their defaults. Dates
  (message date, date_read, date_delivered, chat_message_join.message_date) are given
  in seconds from 2001; for the nanosecond layouts they are multiplied by 10^9 unless
  {"raw": N} is given. A value {"hex": "..."} is stored as a blob, {"text_blob": "..."}
  as the text's UTF-8 bytes in a blob, {"plist": value} as a binary property list (iOS 5's
  madrid_chat.participants), and {"attachment_info": ["GUID", ...]} as an iOS 5
  madrid_attachmentInfo blob naming those attachments. "ROWID" may be given.
  Special key "wal": a second description written after the database was switched to
  WAL mode, left only in the "-wal" file (the database is not checkpointed).
  Special key "files": {"~/Library/SMS/Attachments/ab/x.jpg": {"text": ...} or {"hex": ...}}:
  attachment files written where a device keeps them, the home folder "~" (/var/mobile)
  being the folder three levels above the database (".../var/mobile/Library/SMS/sms.db").

Command line (Debian's /usr/bin/python3)
  msggen.py write OUT.db KIND [--json DESC.json]
  msggen.py large OUT.db KIND [--count 100000] [--attachment-every 10]
                             many messages in 500 conversations, for benchmarks
  msggen.py tables DB        the table names, one a line
  msggen.py device OUT.db KIND [--messages R,R,...] [--wal all|R,R,...]
                             the simulated devices' conversations (device_sample()): only the
                             messages given, and every row ("all") or the messages given with
                             their joins left only in the "-wal" (in_wal())
  msggen.py sample OUT.db ios5
                             an iOS 5 database with a bit of everything (ios5_sample())
  msggen.py fixtures DEVICES the simulated devices' message databases (device_sample()):
                             "HomeDomain/Library/SMS/sms.db" of each device's backup folder
                             and the picture in "MediaDomain/Library/SMS/Attachments"
  msggen.py deleted OUT.db VARIANT PATTERN --key KEY.json [--seed N] [--page-size N]
                             a database with deleted rows and the answer key (deletions.py)
  msggen.py deleted OUT.db large --count N
                             the large database with a quarter of its messages deleted

Module API (sys.path.insert(0, "tests/msggen"); import msggen)
  create(path, kind) -> sqlite3.Connection     empty database of the layout
  fill(conn, kind, desc)                       inserts the description's rows
  write(path, kind, desc=None)                 both, and the "wal" part when given
  device_sample(messages=None), in_wal(desc, messages="all"), write_device(path, kind, ...)
"""

import json
import os
import plistlib
import shutil
import sqlite3
import struct
import sys
import zlib

KINDS = ("ios5", "ios6", "ios11", "ios16", "chatdb", "chatdb-ns", "mms")

IOS5_SCHEMA = """
CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER,
  text TEXT, flags INTEGER, replace INTEGER, svc_center TEXT, group_id INTEGER,
  association_id INTEGER, height INTEGER, UIFlags INTEGER, version INTEGER, subject TEXT,
  country TEXT, headers BLOB, recipients BLOB, read INTEGER, madrid_attributedBody BLOB,
  madrid_handle TEXT, madrid_version INTEGER, madrid_guid TEXT, madrid_type INTEGER,
  madrid_roomname TEXT, madrid_service TEXT, madrid_account TEXT,
  madrid_flags INTEGER, madrid_attachmentInfo BLOB, madrid_url TEXT, madrid_error INTEGER,
  is_madrid INTEGER, madrid_date_read INTEGER, madrid_date_delivered INTEGER,
  madrid_account_guid TEXT);
CREATE TABLE msg_group (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER,
  newest_message INTEGER, unread_count INTEGER, hash INTEGER);
CREATE TABLE group_member (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER,
  address TEXT, country TEXT);
CREATE TABLE msg_pieces (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, message_id INTEGER,
  data BLOB, part_id INTEGER, preview_part INTEGER, content_type TEXT, height INTEGER,
  version INTEGER, flags INTEGER, content_id TEXT, content_loc TEXT, headers BLOB);
CREATE TABLE madrid_chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, style INTEGER,
  state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT,
  guid TEXT, room_name TEXT, account_login TEXT, participants BLOB, last_addressed_handle TEXT,
  display_name TEXT, group_id TEXT, is_archived INTEGER, is_filtered INTEGER);
CREATE TABLE madrid_attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, attachment_guid TEXT,
  created_date INTEGER, start_date INTEGER, filename TEXT, uti_type TEXT, mime_type TEXT,
  transfer_state INTEGER, is_incoming INTEGER, message_id INTEGER);
CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));
"""

MMS_SCHEMA = """
CREATE TABLE handle (rowid INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, person TEXT,
  suffix TEXT UNIQUE NOT NULL, last_date INTEGER DEFAULT 0);
CREATE TABLE message (rowid INTEGER PRIMARY KEY AUTOINCREMENT, date INTEGER, is_send INTEGER NOT NULL,
  subject TEXT, body TEXT, handle_id INTEGER, hash TEXT);
CREATE TABLE attachment (rowid INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, thumb TEXT,
  filename TEXT, mime_type TEXT);
CREATE TABLE message_attachment (message_id INTEGER, attachment_id INTEGER,
  PRIMARY KEY (message_id, attachment_id));
CREATE INDEX index_handle_last_date ON handle(last_date);
CREATE INDEX index_message_date ON message(date);
CREATE INDEX index_message_hash ON message(hash);
"""

MESSAGE_IOS6 = [
    "ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "guid TEXT UNIQUE NOT NULL", "text TEXT",
    "replace INTEGER DEFAULT 0", "service_center TEXT", "handle_id INTEGER DEFAULT 0",
    "subject TEXT", "country TEXT", "attributedBody BLOB", "version INTEGER DEFAULT 0",
    "type INTEGER DEFAULT 0", "service TEXT", "account TEXT", "account_guid TEXT",
    "error INTEGER DEFAULT 0", "date INTEGER", "date_read INTEGER", "date_delivered INTEGER",
] + ["%s INTEGER DEFAULT 0" % c for c in (
    "is_delivered", "is_finished", "is_emote", "is_from_me", "is_empty", "is_delayed",
    "is_auto_reply", "is_prepared", "is_read", "is_system_message", "is_sent", "has_dd_results",
    "is_service_message", "is_forward", "was_downgraded", "is_archive", "cache_has_attachments")
] + ["cache_roomnames TEXT", "was_data_detected INTEGER DEFAULT 0",
     "was_deduplicated INTEGER DEFAULT 0"]

MESSAGE_LATER = [
    "is_audio_message INTEGER DEFAULT 0", "is_played INTEGER DEFAULT 0", "date_played INTEGER",
    "item_type INTEGER DEFAULT 0", "other_handle INTEGER DEFAULT 0", "group_title TEXT",
    "group_action_type INTEGER DEFAULT 0", "share_status INTEGER DEFAULT 0",
    "share_direction INTEGER DEFAULT 0", "is_expirable INTEGER DEFAULT 0",
    "expire_state INTEGER DEFAULT 0", "message_action_type INTEGER DEFAULT 0",
    "message_source INTEGER DEFAULT 0",
]

CHAT = ["ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "guid TEXT UNIQUE NOT NULL", "style INTEGER",
        "state INTEGER", "account_id TEXT", "properties BLOB", "chat_identifier TEXT",
        "service_name TEXT", "room_name TEXT", "account_login TEXT",
        "is_archived INTEGER DEFAULT 0", "last_addressed_handle TEXT", "display_name TEXT",
        "group_id TEXT"]

HANDLE = ["ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE", "id TEXT NOT NULL", "country TEXT",
          "service TEXT NOT NULL", "uncanonicalized_id TEXT", "UNIQUE (id, service)"]

ATTACHMENT = ["ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "guid TEXT UNIQUE NOT NULL",
              "created_date INTEGER DEFAULT 0", "start_date INTEGER DEFAULT 0", "filename TEXT",
              "uti TEXT", "mime_type TEXT", "transfer_state INTEGER DEFAULT 0",
              "is_outgoing INTEGER DEFAULT 0", "user_info BLOB", "transfer_name TEXT",
              "total_bytes INTEGER DEFAULT 0"]

DEVICE_EXTRA = """
CREATE TABLE sync_deleted_messages (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, recordID TEXT);
CREATE TABLE sync_deleted_chats (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, recordID TEXT, timestamp INTEGER);
CREATE TABLE sync_deleted_attachments (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, recordID TEXT);
CREATE TABLE deleted_messages (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL);
CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));
CREATE TRIGGER after_delete_on_message AFTER DELETE ON message BEGIN
  SELECT after_delete_message_plugin(OLD.ROWID, OLD.guid);
  INSERT INTO sync_deleted_messages (guid) VALUES (OLD.guid);
END;
CREATE TRIGGER before_delete_on_attachment BEFORE DELETE ON attachment BEGIN
  SELECT before_delete_attachment_path(OLD.ROWID, OLD.guid);
END;
CREATE TRIGGER after_delete_on_attachment AFTER DELETE ON attachment BEGIN
  SELECT delete_attachment_path(OLD.filename);
END;
"""

NANO_KINDS = ("ios11", "ios16", "chatdb-ns")
DATE_COLUMNS = {"message": ("date", "date_read", "date_delivered"),
                "chat_message_join": ("message_date",)}


def _table(name, columns):
    return "CREATE TABLE %s (%s);\n" % (name, ", ".join(columns))


def schema(kind):
    if kind not in KINDS:
        raise ValueError("unknown kind %r" % kind)
    if kind == "ios5":
        return IOS5_SCHEMA
    if kind == "mms":
        return MMS_SCHEMA
    message = list(MESSAGE_IOS6)
    chat = list(CHAT)
    attachment = list(ATTACHMENT)
    cmj = ["chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE",
           "message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE"]
    if kind in ("ios11", "ios16", "chatdb-ns"):
        message += MESSAGE_LATER
    if kind in ("ios16", "chatdb-ns"):
        message += ["ck_sync_state INTEGER DEFAULT 0", "ck_record_id TEXT DEFAULT NULL",
                    "ck_record_change_tag TEXT DEFAULT NULL"]
        chat += ["ck_sync_state INTEGER DEFAULT 0", "cloudkit_record_id TEXT DEFAULT NULL"]
        attachment += ["ck_sync_state INTEGER DEFAULT 0", "ck_record_id TEXT DEFAULT NULL"]
    if kind == "ios16":
        cmj.append("message_date INTEGER DEFAULT 0")
    cmj.append("PRIMARY KEY (chat_id, message_id)")
    sql = _table("message", message) + _table("chat", chat) + _table("handle", HANDLE)
    sql += _table("attachment", attachment)
    sql += _table("chat_handle_join", [
        "chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE",
        "handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE", "UNIQUE(chat_id, handle_id)"])
    sql += _table("chat_message_join", cmj)
    sql += _table("message_attachment_join", [
        "message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE",
        "attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE",
        "UNIQUE(message_id, attachment_id)"])
    sql += "CREATE INDEX message_idx_handle ON message(handle_id, date);\n"
    if kind in ("ios6", "ios11", "ios16"):
        sql += DEVICE_EXTRA
    return sql


def create(path, kind):
    if os.path.exists(path):
        os.remove(path)
    conn = sqlite3.connect(path)
    conn.executescript(schema(kind))
    conn.commit()
    return conn


def _value(kind, table, column, value):
    if isinstance(value, dict):
        if "hex" in value:
            return bytes.fromhex(value["hex"])
        if "raw" in value:
            return value["raw"]
        if "text_blob" in value:
            return value["text_blob"].encode("utf-8")
        if "plist" in value:
            return plistlib.dumps(value["plist"], fmt=plistlib.FMT_BINARY)
        if "attachment_info" in value:
            return attachment_info(value["attachment_info"])
        raise ValueError("unknown value form %r" % value)
    if (kind in NANO_KINDS and isinstance(value, int)
            and column in DATE_COLUMNS.get(table, ())):
        return value * 1000000000
    return value


def attachment_info(guids):
    """The attachment-info blob of an iOS 5 iMessage: a binary property list of one dictionary
    per attachment, each naming its guid among other values."""
    return plistlib.dumps([{"guid": g, "index": i, "name": "attachment %d" % i}
                           for i, g in enumerate(guids)], fmt=plistlib.FMT_BINARY)


def ios5_sample():
    """An iOS 5 database with groups of no, one and two members, SMS in both directions, an MMS
    of a text part, two pictures and an "application/smil" part, and an iMessage conversation
    of two participants with one message carrying two attachments. SMS dates are Unix seconds,
    iMessage dates seconds from 2001. Picture bytes are tiny PNG files."""
    png = ("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
           "1f15c4890000000d49444154789c6360f8cfc0000003010100c9fe92ef0000000049454e44ae426082")
    unix = 1325419200  # 2012-01-01 12:00 UTC
    return {
        "msg_group": [
            {"ROWID": 1, "type": 0, "newest_message": 2, "hash": 111},
            {"ROWID": 2, "type": 0, "newest_message": 6, "hash": -222},
            {"ROWID": 3, "type": 0, "newest_message": 3, "hash": 333},
        ],
        "group_member": [
            {"ROWID": 1, "group_id": 1, "address": "+1 (555) 010-0001", "country": "us"},
            {"ROWID": 2, "group_id": 2, "address": "+15550100002", "country": "us"},
            {"ROWID": 3, "group_id": 2, "address": "+15550100003", "country": "us"},
        ],
        "message": [
            {"ROWID": 1, "address": "+15550100001", "date": unix, "text": "Hello from Ann",
             "flags": 2, "group_id": 1, "country": "us", "is_madrid": 0},
            {"ROWID": 2, "address": "+15550100001", "date": unix + 60, "text": "Hi Ann",
             "flags": 3, "group_id": 1, "country": "us", "is_madrid": 0},
            {"ROWID": 3, "address": "", "date": unix + 90, "text": "Nobody here", "flags": 3,
             "group_id": 3, "country": "us", "is_madrid": 0},
            {"ROWID": 4, "address": "+15550100003", "date": unix + 120, "text": "Group hello",
             "flags": 2, "group_id": 2, "country": "us", "is_madrid": 0},
            {"ROWID": 5, "address": "+15550100002", "date": unix + 180, "text": None,
             "flags": 2, "group_id": 2, "country": "us", "is_madrid": 0},
            {"ROWID": 6, "address": "", "date": unix + 240, "text": "Sent to both", "flags": 3,
             "group_id": 2, "country": "us", "is_madrid": 0},
            {"ROWID": 7, "date": 347112000, "text": "iMessage in", "is_madrid": 1,
             "madrid_handle": "bob@example.com", "madrid_roomname": "chat900",
             "madrid_guid": "5A1E0000-0000-4000-8000-000000000007", "madrid_date_read": 347112010,
             "madrid_date_delivered": 0, "madrid_account": "me@example.com"},
            {"ROWID": 8, "date": 347112100, "text": "\ufffc\ufffc", "is_madrid": 1,
             "madrid_handle": "", "madrid_roomname": "chat900",
             "madrid_guid": "5A1E0000-0000-4000-8000-000000000008", "madrid_date_delivered": 347112101,
             "madrid_attributedBody": {"hex": "0401020304"},
             "madrid_attachmentInfo": {"attachment_info": [
                 "AAAA1111-2222-3333-4444-555555555555", "BBBB1111-2222-3333-4444-555555555555"]}},
        ],
        "msg_pieces": [
            {"ROWID": 1, "message_id": 5, "part_id": 0, "content_type": "text/plain",
             "content_loc": "text_0.txt", "data": {"text_blob": "Look at these"}},
            {"ROWID": 2, "message_id": 5, "part_id": 1, "content_type": "image/png",
             "content_loc": "IMG_0001.png", "data": {"hex": png}},
            {"ROWID": 3, "message_id": 5, "part_id": 2, "content_type": "image/png",
             "content_loc": "IMG_0002.png", "data": {"hex": png + "00"}},
            {"ROWID": 4, "message_id": 5, "part_id": 3, "content_type": "application/smil",
             "content_loc": "smil.smil", "data": {"text_blob": "<smil/>"}},
        ],
        "madrid_chat": [
            {"ROWID": 1, "style": 43, "state": 3, "account_id": "ACC-1", "chat_identifier": "chat900",
             "service_name": "iMessage", "account_login": "E:me@example.com",
             "participants": {"plist": ["bob@example.com", "+15550100004"]}},
        ],
        "madrid_attachment": [
            {"ROWID": 1, "attachment_guid": "AAAA1111-2222-3333-4444-555555555555",
             "filename": "/var/mobile/Library/SMS/Attachments/aa/01/IMG_0003.png",
             "mime_type": "image/png", "uti_type": "public.png", "transfer_state": 5, "is_incoming": 0},
            {"ROWID": 2, "attachment_guid": "BBBB1111-2222-3333-4444-555555555555",
             "filename": "~/Library/SMS/Attachments/bb/02/IMG_0004.png",
             "mime_type": "image/png", "uti_type": "public.png", "transfer_state": 5, "is_incoming": 0},
        ],
        "files": {
            "~/Library/SMS/Attachments/aa/01/IMG_0003.png": {"hex": png},
            "~/Library/SMS/Attachments/bb/02/IMG_0004.png": {"hex": png},
        },
    }


def picture_png(width=96, height=72):
    """A small PNG picture (a sky-to-sand gradient) for the fixtures' picture attachment."""
    raw = b""
    for y in range(height):
        t = y / (height - 1)
        pixel = bytes((int(90 + 160 * t), int(150 + 60 * t), int(220 - 70 * t)))
        raw += b"\x00" + pixel * width
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


# The message database of each simulated device: its layout and where the picture lies.
FIXTURE_DEVICES = {"iphone4s-ios6": "ios6", "ipad-ios12": "ios11", "iphone11-ios16": "ios16"}
FIXTURE_PICTURE = "Library/SMS/Attachments/3f/03/5A1E0003-0000-4000-8000-000000000001/IMG_0001.png"


def device_sample(messages=None):
    """Conversations with the people of the devices' address book (Ann Lee +44 7400 123456, Bob
    Stone (555) 010-0200), a group of both with a picture, and an iMessage conversation with an
    address nobody knows. Dates in seconds from 2001. messages: the ROWIDs (1 to 7) to keep, as an
    earlier state of the same device holds them; the picture goes with message 6."""
    day = 400000000
    handles = [(1, "+447400123456", "gb", "SMS"), (2, "+15550100200", "us", "SMS"),
               (3, "carl@example.com", None, "iMessage")]
    chats = [(1, "SMS;-;+447400123456", "+447400123456", 45, None),
             (2, "SMS;+;chat112233", "chat112233", 43, "Weekend plans"),
             (3, "iMessage;-;carl@example.com", "carl@example.com", 45, None)]
    rows = [  # rowid, chat, handle, from me, seconds after day, text, service
        (1, 1, 1, 0, 0, "Are we still on for lunch?", "SMS"),
        (2, 1, 1, 1, 90, "Yes, see you at noon", "SMS"),
        (3, 2, 1, 0, 3600, "Who is coming on Saturday?", "SMS"),
        (4, 2, 2, 0, 3700, "Count me in", "SMS"),
        (5, 2, 0, 1, 3800, "Great, I'll book a table", "SMS"),
        (6, 2, 2, 0, 3900, "\ufffc", "SMS"),
        (7, 3, 3, 0, 7200, "Hello from iMessage \U0001F604", "iMessage"),
    ]
    if messages is not None:
        rows = [r for r in rows if r[0] in messages]
    picture = any(r[0] == 6 for r in rows)
    return {
        "handle": [{"ROWID": r, "id": i, "country": c, "service": sv} for r, i, c, sv in handles],
        "chat": [{"ROWID": r, "guid": g, "chat_identifier": ci, "style": st, "display_name": dn,
                  "service_name": "iMessage" if g.startswith("iMessage") else "SMS"}
                 for r, g, ci, st, dn in chats],
        "chat_handle_join": [{"chat_id": 1, "handle_id": 1}, {"chat_id": 2, "handle_id": 1},
                             {"chat_id": 2, "handle_id": 2}, {"chat_id": 3, "handle_id": 3}],
        "message": [{"ROWID": r, "guid": "5A1E0003-0000-4000-8000-%012d" % r, "text": t,
                     "handle_id": h, "is_from_me": me, "date": day + d, "date_read": day + d,
                     "date_delivered": day + d, "service": sv, "is_finished": 1, "is_read": 1,
                     "is_sent": me, "cache_has_attachments": 1 if r == 6 else 0}
                    for r, c, h, me, d, t, sv in rows],
        "chat_message_join": [{"chat_id": c, "message_id": r} for r, c, *_ in rows],
        "attachment": [{"ROWID": 1, "guid": "5A1E0003-0000-4000-8000-000000000001",
                        "filename": "~/" + FIXTURE_PICTURE, "mime_type": "image/png", "uti": "public.png",
                        "transfer_name": "IMG_0001.png", "total_bytes": len(picture_png())}] if picture else [],
        "message_attachment_join": [{"message_id": 6, "attachment_id": 1}] if picture else [],
    }


def in_wal(desc, messages="all"):
    """The description with rows moved into its "wal" part: every row ("all": the database file
    then holds only the tables), or the messages of those ROWIDs with their joins."""
    if messages == "all":
        return {"wal": {table: rows for table, rows in desc.items() if table != "files"},
                "files": desc.get("files", {})}
    moved = {"message": "ROWID", "chat_message_join": "message_id", "message_attachment_join": "message_id"}
    base, wal = {}, {}
    for table, rows in desc.items():
        key = moved.get(table)
        base[table] = [r for r in rows if key is None or r[key] not in messages]
        taken = [r for r in rows if key is not None and r[key] in messages]
        if taken:
            wal[table] = taken
    base["wal"] = wal
    return base


def write_device(path, kind, messages=None, wal=None):
    """The simulated devices' conversations (device_sample) at path, optionally only some messages
    and with rows left only in the "-wal" (in_wal)."""
    desc = device_sample(messages)
    write(path, kind, in_wal(desc, wal) if wal is not None else desc)


def write_fixtures(devices_dir):
    for device, kind in FIXTURE_DEVICES.items():
        backup = os.path.join(devices_dir, device, "backup")
        write(os.path.join(backup, "HomeDomain", "Library", "SMS", "sms.db"), kind, device_sample())
        picture = os.path.join(backup, "MediaDomain", FIXTURE_PICTURE)
        os.makedirs(os.path.dirname(picture), exist_ok=True)
        with open(picture, "wb") as f:
            f.write(picture_png())


def fill(conn, kind, desc):
    for table, rows in desc.items():
        if table in ("wal", "files"):
            continue
        for row in rows:
            columns = list(row.keys())
            values = [_value(kind, table, c, row[c]) for c in columns]
            conn.execute("INSERT INTO %s (%s) VALUES (%s)" % (
                table, ", ".join('"%s"' % c for c in columns), ", ".join("?" * len(columns))), values)
    conn.commit()


def write_files(path, files):
    home = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(path))))
    for device_path, content in files.items():
        if device_path.startswith("~/"):
            relative = device_path[2:]
        elif device_path.startswith("/var/mobile/"):
            relative = device_path[len("/var/mobile/"):]
        else:
            raise ValueError("not a path in the device's home: %r" % device_path)
        target = os.path.join(home, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(content["text"].encode("utf-8") if "text" in content else bytes.fromhex(content["hex"]))


def write(path, kind, desc=None):
    """Writes the database. With a "wal" part, those rows are left only in "-wal", as a
    device leaves its files when it is switched off: the pair is copied while the writer
    still holds them open, before any checkpoint could move the rows into the database."""
    desc = desc or {}
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    write_files(path, desc.get("files", {}))
    for suffix in ("", "-wal", "-shm", "-journal"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    if "wal" not in desc:
        conn = create(path, kind)
        fill(conn, kind, desc)
        conn.close()
        return
    work = path + ".writing"
    conn = create(work, kind)
    fill(conn, kind, desc)
    conn.execute("PRAGMA journal_mode=WAL")
    conn.execute("PRAGMA wal_autocheckpoint=0")
    fill(conn, kind, desc["wal"])
    shutil.copyfile(work, path)
    shutil.copyfile(work + "-wal", path + "-wal")
    conn.close()
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(work + suffix):
            os.remove(work + suffix)


def write_large(path, kind, count, chats=500, attachment_every=10):
    """A database of count messages spread over chats conversations (a tenth of them groups of
    three), each handle an SMS number, every attachment_every-th message with one attachment."""
    conn = create(path, kind)
    scale = 1000000000 if kind in NANO_KINDS else 1
    handles = [(i + 1, "+1555%07d" % i, "us", "SMS") for i in range(chats + 2)]
    conn.executemany("INSERT INTO handle (ROWID, id, country, service) VALUES (?,?,?,?)", handles)
    conn.executemany("INSERT INTO chat (ROWID, guid, chat_identifier, style) VALUES (?,?,?,?)",
                     [(c + 1, "SMS;-;chat%d" % c, "chat%d" % c, 43 if c % 10 == 0 else 45) for c in range(chats)])
    joins = [(c + 1, c + 1) for c in range(chats)] + [(c + 1, c + 2) for c in range(0, chats, 10)]
    conn.executemany("INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (?,?)", joins)
    messages, cmj, attachments, maj = [], [], [], []
    for i in range(count):
        chat = i % chats + 1
        date = 500000000 + i * 7
        messages.append((i + 1, "%08X-0000-4000-8000-%012d" % (i, i), "Message %d with some text to read" % i,
                         chat, date * scale, date * scale, date * scale, i % 2, "SMS"))
        cmj.append((chat, i + 1))
        if i % attachment_every == 0:
            a = len(attachments) + 1
            attachments.append((a, "A%07d-0000-4000-8000-000000000000" % a,
                                "~/Library/SMS/Attachments/%02x/%02d/A%07d/IMG_%d.jpg" % (a % 256, a % 100, a, a),
                                "public.jpeg", "image/jpeg", 1000 + a))
            maj.append((i + 1, a))
    conn.executemany("INSERT INTO message (ROWID, guid, text, handle_id, date, date_read, date_delivered, "
                     "is_from_me, service) VALUES (?,?,?,?,?,?,?,?,?)", messages)
    conn.executemany("INSERT INTO chat_message_join (chat_id, message_id) VALUES (?,?)", cmj)
    conn.executemany("INSERT INTO attachment (ROWID, guid, filename, uti, mime_type, total_bytes) "
                     "VALUES (?,?,?,?,?,?)", attachments)
    conn.executemany("INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (?,?)", maj)
    conn.commit()
    conn.close()


def main(argv):
    if len(argv) >= 3 and argv[0] == "deleted":
        import deletions
        return deletions.main(argv[1:])
    if len(argv) >= 3 and argv[0] == "large":
        count = int(argv[argv.index("--count") + 1]) if "--count" in argv else 100000
        every = int(argv[argv.index("--attachment-every") + 1]) if "--attachment-every" in argv else 10
        os.makedirs(os.path.dirname(os.path.abspath(argv[1])), exist_ok=True)
        write_large(argv[1], argv[2], count, attachment_every=every)
        return 0
    if len(argv) >= 3 and argv[0] == "write":
        path, kind = argv[1], argv[2]
        desc = None
        if "--json" in argv:
            with open(argv[argv.index("--json") + 1]) as f:
                desc = json.load(f)
        write(path, kind, desc)
        return 0
    if len(argv) >= 3 and argv[0] == "device" and argv[2] in KINDS:
        def rowids(option):
            if option not in argv:
                return None
            value = argv[argv.index(option) + 1]
            return value if value == "all" else {int(r) for r in value.split(",")}
        write_device(argv[1], argv[2], rowids("--messages"), rowids("--wal"))
        return 0
    if len(argv) == 3 and argv[0] == "sample" and argv[2] == "ios5":
        write(argv[1], "ios5", ios5_sample())
        return 0
    if len(argv) == 2 and argv[0] == "fixtures":
        write_fixtures(argv[1])
        return 0
    if len(argv) == 2 and argv[0] == "tables":
        conn = sqlite3.connect("file:%s?mode=ro" % argv[1], uri=True)
        for (name,) in conn.execute("select name from sqlite_master where type='table' order by name"):
            print(name)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
