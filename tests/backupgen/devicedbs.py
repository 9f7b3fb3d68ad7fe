#!/usr/bin/python3
"""The device's calendar, notes and Safari bookmark databases, for backup fixtures.

Written with Python's own sqlite3 module from the public facts of each layout (the tables and
columns the device keeps at the versions the application reads), filled from a description of
rows. It shares nothing with the application's readers, so either side can judge the other.

Kinds
  calendar   "Library/Calendar/Calendar.sqlitedb": Calendar, CalendarItem (start_date and
             end_date REAL seconds from 2001-01-01 UTC, entity_type 2 for events,
             availability, birthday_id, all_day, url, start_tz), Recurrence (owner_id,
             frequency 1-4 daily..yearly, interval), Location (item_owner_id, title).
  notes      "Library/Notes/notes.sqlite" in its Core Data form, as devices up to iOS 8 keep
             notes: ZNOTE (ZINTEGERID, ZCREATIONDATE and ZMODIFICATIONDATE in seconds from
             2001, ZTITLE, ZSUMMARY, ZBODY), ZNOTEBODY (Z_PK, ZCONTENT), Z_PRIMARYKEY,
             Z_METADATA. Z_PRIMARYKEY's Z_MAX follows the rows written.
  bookmarks  "Library/Safari/Bookmarks.db": bookmarks, with row 0 the root folder that
             top-level rows name as parent (parent, type 1 folder / 0 bookmark, title, url,
             hidden, order_index, external_uuid, special_id, num_children kept right).
  calls      "Library/CallHistory/call_history.db" (WirelessDomain) as later iOS 6 keeps it:
             call (ROWID, address, date Unix seconds, duration, flags 0 / 9 / other, id,
             name, country_code, network_code, read, assisted, face_time_data,
             originalAddress, answered), _SqliteDatabaseProperties "_ClientVersion" 12.
  calls12    the same without answered (flags 0 answered, 9 outgoing, others missed).
  calls7     the oldest layout: no answered, read, assisted, face_time_data nor
             originalAddress; "_ClientVersion" 7, flags 4 / 5 / 8 as such.
  callstore  "Library/CallHistoryDB/CallHistory.storedata" (HomeDomain), the Core Data form
             of iOS 8: ZCALLRECORD (ZDATE REAL seconds from 2001, ZDURATION REAL, ZANSWERED,
             ZORIGINATED, ZCALLTYPE, ZNUMBER_AVAILABILITY, ZREAD, ZFACE_TIME_DATA, ZADDRESS,
             ZDEVICE_ID, ZISO_COUNTRY_CODE lower case, ZNAME, ZUNIQUE_ID), Z_PRIMARYKEY
             (CallRecord Z_MAX follows the rows written), Z_METADATA.
  callstore_recent  the same as later versions keep it, with ZCALL_CATEGORY, ZHANDLE_TYPE,
             ZLOCATION, ZSERVICE_PROVIDER, ZFILTERED_OUT_REASON, ZJUNKCONFIDENCE and
             ZVERIFICATIONSTATUS besides.
  voicemail  "Library/Voicemail/voicemail.db" (HomeDomain): voicemail (ROWID, remote_uid, date
             Unix seconds, token, sender, callback_num, duration, expiration, trashed_date,
             flags); each message's sound is "Library/Voicemail/<ROWID>.amr" (write_amr).
  addressbook "Library/AddressBook/AddressBook.sqlitedb": ABPerson (ROWID, First, Middle,
             Last, ...), ABMultiValue (record_id the person's ROWID, property 3 phone / 4
             e-mail, label, value).

Description (JSON or a dict): {"Table": [{"column": value, ...}, ...], ...}
  Tables are filled in the order given; columns left out take their defaults. "ROWID"
  (or the table's own key column) may be given. A value null (None) is stored as NULL: no date
  column of these layouts has a default, so a date given as null or left out is NULL, as a
  device leaves a date it does not know. Special key "wal": a second description
  written after the database was switched to WAL mode and left only in the "-wal" file
  (the database is not checkpointed), as a device leaves a database it holds open. Special
  key "journal" (not with "wal"): statements [[sql, [parameters]], ...] of a transaction the
  device was in the middle of, left with its hot "-journal" (hot_journal).

Command line (Debian's /usr/bin/python3)
  devicedbs.py write OUT KIND [--json DESC.json]
  devicedbs.py fixtures DEVICES   rewrites the simulated devices' copies of these databases
                                  and their address books (tests/simdevice/devices; checked in)
  devicedbs.py walfixture BACKUP CATEGORY [--undated [--siblings | --twins]]
                                  in a copy of a simulated device's backup tree, rewrites the
                                  database of one category with the fixture's rows and one record
                                  more left only in its "-wal" (wal_fixture); with --undated that
                                  record's dates are NULL (UNDATED_CATEGORIES); with --siblings
                                  the log holds two records more of its number or calendar
                                  (SIBLING_CATEGORIES); with --twins one more just like it
                                  (TWIN_CATEGORIES)
  devicedbs.py generation BACKUP older|newer|newer-log|newer-journal|missing|log-only
                                  [--kind ios6|ios11|ios16]
                                  in a backup tree, rewrites the message database, the call
                                  database, the address book and the voicemail database as the
                                  device held them at one time (generation)
  devicedbs.py journal DB SQL...  leaves the database DB in the middle of a transaction that ran
                                  the statements, with its hot "-journal" (hot_journal)

Module API (sys.path.insert(0, "tests/backupgen"); import devicedbs)
  create(path, kind) -> sqlite3.Connection   empty database of the layout
  fill(conn, kind, desc)                     inserts the description's rows
  write(path, kind, desc=None)               both, and the "wal" part when given
  write_amr(path, frames, seed)              an AMR-NB sound file: "#!AMR\n", then frames
  wal_fixture(backup, category, undated=False, siblings=False, twins=False)
                                             see walfixture; categories WAL_CATEGORIES
  generation(backup, name, kind="ios6")      see generation; names GENERATIONS
  hot_journal(path, statements)              leaves the database at path in the middle of a
                                             transaction: see hot_journal
"""

import json
import os
import shutil
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backupgen  # noqa: E402

SCHEMAS = {
    "calendar": """
CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));
CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, store_id INTEGER, title TEXT,
  flags INTEGER, color TEXT, type TEXT, supported_entity_types INTEGER, external_id TEXT,
  UUID TEXT, display_order INTEGER);
CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, summary TEXT,
  location_id INTEGER, description TEXT, start_date REAL, start_tz TEXT, end_date REAL,
  all_day INTEGER, calendar_id INTEGER, orig_item_id INTEGER DEFAULT 0, orig_date REAL,
  organizer_id INTEGER, self_attendee_id INTEGER, status INTEGER, availability INTEGER DEFAULT 0,
  privacy_level INTEGER, url TEXT, last_modified REAL, sequence_num INTEGER,
  birthday_id INTEGER DEFAULT -1, modified_properties INTEGER, external_id TEXT,
  unique_identifier TEXT, hidden INTEGER DEFAULT 0, has_recurrences INTEGER DEFAULT 0,
  has_attendees INTEGER DEFAULT 0, UUID TEXT, entity_type INTEGER DEFAULT 2, priority INTEGER,
  due_date REAL, due_tz TEXT, due_all_day INTEGER, completion_date REAL, creation_date REAL,
  display_order INTEGER DEFAULT 0);
CREATE INDEX CalendarItemCalendarId ON CalendarItem (calendar_id);
CREATE TABLE Recurrence (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, frequency INTEGER,
  interval INTEGER, week_start INTEGER, count INTEGER, cached_end_date REAL,
  cached_end_date_tz TEXT, end_date REAL, specifier TEXT, by_month_months INTEGER,
  owner_id INTEGER, external_id TEXT, UUID TEXT);
CREATE INDEX RecurrenceOwnerId ON Recurrence (owner_id);
CREATE TABLE Location (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, address TEXT,
  latitude REAL, longitude REAL, radius REAL, reference_frame INTEGER, routing TEXT,
  item_owner_id INTEGER, external_id TEXT);
CREATE INDEX LocationItemOwnerId ON Location (item_owner_id);
""",
    "notes": """
CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,
  ZCONTAINSCJK INTEGER, ZCONTENTTYPE INTEGER, ZDELETEDFLAG INTEGER, ZEXTERNALFLAGS INTEGER,
  ZEXTERNALSEQUENCENUMBER INTEGER, ZEXTERNALSERVERINTID INTEGER, ZINTEGERID INTEGER,
  ZISBOOKKEEPINGENTRY INTEGER, ZBODY INTEGER, ZSTORE INTEGER, ZCREATIONDATE TIMESTAMP,
  ZMODIFICATIONDATE TIMESTAMP, ZAUTHOR VARCHAR, ZGUID VARCHAR, ZSERVERID VARCHAR,
  ZSUMMARY VARCHAR, ZTITLE VARCHAR);
CREATE INDEX ZNOTE_ZBODY_INDEX ON ZNOTE (ZBODY);
CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,
  ZOWNER INTEGER, ZCONTENT VARCHAR, ZEXTERNALCONTENTREF VARCHAR, ZEXTERNALREPRESENTATION BLOB);
CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER,
  Z_MAX INTEGER);
CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);
""",
    "bookmarks": """
CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, special_id INTEGER DEFAULT 0,
  parent INTEGER, type INTEGER, title TEXT, url TEXT COLLATE NOCASE,
  num_children INTEGER DEFAULT 0, editable INTEGER DEFAULT 1, deletable INTEGER DEFAULT 1,
  hidden INTEGER DEFAULT 0, hidden_ancestor_count INTEGER DEFAULT 0, order_index INTEGER NOT NULL,
  external_uuid TEXT, read INTEGER DEFAULT NULL, last_modified REAL DEFAULT NULL,
  server_id TEXT, sync_key TEXT, sync_data BLOB, added INTEGER DEFAULT 1,
  deleted INTEGER DEFAULT 0, extra_attributes BLOB DEFAULT NULL, local_attributes BLOB DEFAULT NULL,
  fetched_icon BOOL DEFAULT 0, icon BLOB DEFAULT NULL, dav_generation INTEGER DEFAULT 0,
  locally_added BOOL DEFAULT 0, archive_status INTEGER DEFAULT 0, syncable BOOL DEFAULT 1,
  web_filter_status INTEGER DEFAULT 0, modified_attributes UNSIGNED BIG INT DEFAULT 0);
CREATE INDEX parent_index ON bookmarks (parent, order_index);
CREATE TABLE bookmark_title_words (id INTEGER PRIMARY KEY, bookmark_id INTEGER NOT NULL,
  word TEXT, word_index INTEGER);
""",
}

_CALL_COLUMNS = """ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER,
  duration INTEGER, flags INTEGER, id INTEGER, name TEXT, country_code TEXT, network_code TEXT"""
_CALL_LATER = ", read INTEGER, assisted INTEGER, face_time_data BLOB, originalAddress TEXT"
_PROPERTIES = "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));\n"
SCHEMAS["calls"] = _PROPERTIES + "CREATE TABLE call (%s%s, answered INTEGER);\n" % (_CALL_COLUMNS, _CALL_LATER)
SCHEMAS["calls12"] = _PROPERTIES + "CREATE TABLE call (%s%s);\n" % (_CALL_COLUMNS, _CALL_LATER)
SCHEMAS["calls7"] = _PROPERTIES + "CREATE TABLE call (%s);\n" % _CALL_COLUMNS
_CALLSTORE_COLUMNS = """Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,
  ZANSWERED INTEGER, ZCALLTYPE INTEGER, ZDISCONNECTED_CAUSE INTEGER, ZFACE_TIME_DATA BLOB,
  ZNUMBER_AVAILABILITY INTEGER, ZORIGINATED INTEGER, ZREAD INTEGER, ZDATE TIMESTAMP,
  ZDURATION FLOAT, ZADDRESS VARCHAR, ZDEVICE_ID VARCHAR, ZISO_COUNTRY_CODE VARCHAR, ZNAME VARCHAR,
  ZUNIQUE_ID VARCHAR"""
_CALLSTORE_RECENT = """, ZCALL_CATEGORY INTEGER, ZFILTERED_OUT_REASON INTEGER,
  ZHANDLE_TYPE INTEGER, ZJUNKCONFIDENCE INTEGER, ZVERIFICATIONSTATUS INTEGER, ZLOCATION VARCHAR,
  ZSERVICE_PROVIDER VARCHAR, ZJUNKIDENTIFICATIONCATEGORY VARCHAR"""
_CORE_DATA = """CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER,
  Z_MAX INTEGER);
CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);
"""
SCHEMAS["callstore"] = "CREATE TABLE ZCALLRECORD (%s);\n" % _CALLSTORE_COLUMNS + _CORE_DATA
SCHEMAS["callstore_recent"] = "CREATE TABLE ZCALLRECORD (%s%s);\n" % (_CALLSTORE_COLUMNS, _CALLSTORE_RECENT) + _CORE_DATA
SCHEMAS["voicemail"] = _PROPERTIES + """CREATE TABLE voicemail (ROWID INTEGER PRIMARY KEY AUTOINCREMENT,
  remote_uid INTEGER, date INTEGER, token TEXT, sender TEXT, callback_num TEXT, duration INTEGER,
  expiration INTEGER, trashed_date INTEGER, flags INTEGER);
CREATE INDEX date_index ON voicemail (date);
"""
# One address-book layout for every fixture: the backup generator's.
SCHEMAS["addressbook"] = _PROPERTIES + backupgen.AB_SCHEMA + \
    "CREATE INDEX ABMultiValueRecordIDIndex ON ABMultiValue (record_id);\n"

KINDS = tuple(SCHEMAS)

# Core Data's entity numbers of the call store (entities in name order, as Core Data numbers them).
CALL_ENTITIES = (("CallDBProperties", 1), ("CallRecord", 2), ("EmergencyMediaItem", 3), ("Handle", 4))

# Core Data's entity numbers of the notes store.
NOTE_ENTITIES = (("Account", 1), ("Note", 2), ("NoteAttachment", 3), ("NoteBody", 4), ("NoteChange", 5),
                 ("NoteStore", 6))


def create(path, kind):
    conn = sqlite3.connect(path, isolation_level=None)
    conn.executescript(SCHEMAS[kind])
    if kind == "calendar":
        conn.execute("INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '16')")
    if kind == "notes":
        conn.executemany("INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (?, ?, 0, 0)",
                         [(ent, name) for name, ent in NOTE_ENTITIES])
        conn.execute("INSERT INTO Z_METADATA VALUES (1, '00000000-0000-4000-8000-000000000001', x'')")
    if kind in ("calls", "calls12", "calls7"):
        conn.execute("INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', ?)",
                     ("7" if kind == "calls7" else "12",))
    if kind in ("callstore", "callstore_recent"):
        entities = CALL_ENTITIES if kind == "callstore_recent" else CALL_ENTITIES[:2]
        conn.executemany("INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (?, ?, 0, 0)",
                         [(ent, name) for name, ent in entities])
        conn.execute("INSERT INTO Z_METADATA VALUES (1, '00000000-0000-4000-8000-0000000000C1', x'')")
    if kind == "addressbook":
        conn.execute("INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '16')")
    if kind == "bookmarks":
        conn.execute("INSERT INTO bookmarks (id, special_id, parent, type, title, order_index, external_uuid,"
                     " editable, deletable) VALUES (0, 0, NULL, 1, 'Root', 0, 'Root', 0, 0)")
    return conn


# AMR-NB frame sizes in bytes (the header byte included) by frame type 0-7 (4.75 to 12.2 kbit/s).
AMR_FRAME_BYTES = (13, 14, 16, 18, 20, 21, 27, 32)


def write_amr(path, frames=50, seed=1, mode=7):
    """An AMR-NB file as a device records voicemail: the magic "#!AMR\n", then `frames` frames of
    20 ms, each a header byte (frame type `mode`, quality bit set) and speech bits that follow from
    `seed`, so that two files differ and the same call writes the same bytes."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    size = AMR_FRAME_BYTES[mode]
    out = bytearray(b"#!AMR\n")
    state = seed & 0xFFFFFFFF or 1
    for _ in range(frames):
        out.append((mode << 3) | 0x04)
        for _ in range(size - 1):
            state = (state * 1103515245 + 12345) & 0xFFFFFFFF
            out.append(state >> 24)
    with open(path, "wb") as f:
        f.write(bytes(out))
    return bytes(out)


def _value(value):
    if isinstance(value, dict) and "hex" in value:
        return bytes.fromhex(value["hex"])
    return value


def fill(conn, kind, desc):
    conn.execute("BEGIN")
    for table, rows in desc.items():
        if table in ("wal", "journal"):
            continue
        for row in rows:
            columns = list(row)
            conn.execute("INSERT INTO %s (%s) VALUES (%s)" % (
                table, ",".join(columns), ",".join("?" * len(columns))), [_value(row[c]) for c in columns])
    if kind == "notes":
        for table, ent in (("ZNOTE", 2), ("ZNOTEBODY", 4)):
            conn.execute("UPDATE Z_PRIMARYKEY SET Z_MAX = (SELECT ifnull(max(Z_PK), 0) FROM %s) WHERE Z_ENT = ?"
                         % table, (ent,))
    if kind in ("callstore", "callstore_recent"):
        conn.execute("UPDATE Z_PRIMARYKEY SET Z_MAX = (SELECT ifnull(max(Z_PK), 0) FROM ZCALLRECORD)"
                     " WHERE Z_NAME = 'CallRecord'")
    if kind == "bookmarks":
        conn.execute("UPDATE bookmarks SET num_children = (SELECT count(*) FROM bookmarks AS c"
                     " WHERE c.parent = bookmarks.id) WHERE type = 1")
    conn.execute("COMMIT")


def write(path, kind, desc=None):
    """Writes the database. With a "wal" part, those rows are left only in "-wal": the pair is
    copied while the writer still holds them open, before a checkpoint could move the rows. With a
    "journal" part (a list of [sql, [parameters]]), the database is left in the middle of a
    transaction that ran those statements, with its hot "-journal" (hot_journal)."""
    desc = desc or {}
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    for suffix in ("", "-wal", "-shm", "-journal"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    if "wal" not in desc:
        conn = create(path, kind)
        fill(conn, kind, desc)
        conn.close()
        if "journal" in desc:
            hot_journal(path, [(sql, tuple(parameters)) for sql, parameters in desc["journal"]])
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


# A few rows for the simulated devices; a device from iOS 9 on keeps its notes elsewhere, so its
# notes.sqlite holds the tables without rows.
FIXTURE_DEVICES = {"iphone4s-ios6": True, "ipad-ios12": False, "iphone11-ios16": False}


def fixture_descriptions(with_notes):
    calendar = {
        "Calendar": [{"ROWID": 1, "title": "Home"}, {"ROWID": 2, "title": "Work"}],
        "CalendarItem": [
            {"ROWID": 1, "calendar_id": 1, "summary": "Dentist", "start_date": 400000000.0,
             "end_date": 400003600.0, "start_tz": "Europe/London"},
            {"ROWID": 2, "calendar_id": 2, "summary": "Team meeting", "start_date": 400090000.0,
             "end_date": 400093600.0, "description": "Weekly"},
            {"ROWID": 3, "calendar_id": 1, "summary": "Ann", "birthday_id": 1, "start_date": 400100000.0},
        ],
        "Recurrence": [{"owner_id": 2, "frequency": 2, "interval": 1}],
        "Location": [{"item_owner_id": 1, "title": "High Street 1"}],
    }
    notes = {}
    if with_notes:
        notes = {"ZNOTEBODY": [{"Z_PK": 1, "ZCONTENT": "<div>Milk</div><div>Bread</div>"}],
                 "ZNOTE": [{"Z_PK": 1, "ZINTEGERID": 1, "ZBODY": 1, "ZTITLE": "Shopping",
                            "ZSUMMARY": "Milk Bread", "ZCREATIONDATE": 400000000.0,
                            "ZMODIFICATIONDATE": 400000500.0}]}
    bookmarks = {"bookmarks": [
        {"id": 1, "parent": 0, "type": 1, "title": "BookmarksBar", "order_index": 0, "special_id": 1,
         "external_uuid": "BookmarksBar"},
        {"id": 2, "parent": 1, "type": 0, "title": "Example", "url": "http://www.example.com/",
         "order_index": 0, "external_uuid": "9B2C6E4A-0001-4000-8000-000000000002"},
        {"id": 3, "parent": 0, "type": 0, "title": "News", "url": "http://news.example.org/",
         "order_index": 1, "external_uuid": "9B2C6E4A-0001-4000-8000-000000000003"},
    ]}
    return calendar, notes, bookmarks


# The people the fixtures' calls name: a number written with the national prefix and one with
# punctuation, so that the name lookup has to match on the number's last digits.
FIXTURE_PERSONS = [
    {"rowid": 1, "first": "Ann", "last": "Lee", "phones": ["+44 7400 123456"],
     "emails": ["ann@example.com"]},
    {"rowid": 2, "first": "Bob", "last": "Stone", "organization": "Stone & Sons",
     "phones": [{"label": "_$!<Work>!$_", "value": "(555) 010-0200"}]},
]

# One call of each kind a device stores, seconds after 1970-01-01 UTC: answered, dialled, not
# answered, and (first generation only) a flag value outside the known ones.
_FIXTURE_CALLS = [
    ("07400123456", 1372000000, 125, "incoming"),
    ("5550100200", 1372003600, 59, "outgoing"),
    ("+15550100999", 1372007200, 0, "missed"),
]
_APPLE_EPOCH = 978307200


def fixture_calls(kind):
    """The call rows of a fixture's call database of the given kind."""
    if kind == "calls":
        flags = {"incoming": (0, 1), "outgoing": (9, 1), "missed": (0, 0)}
        rows = [{"ROWID": i + 1, "address": address, "date": date, "duration": duration,
                 "flags": flags[kind_][0], "answered": flags[kind_][1], "id": -1, "country_code": "234",
                 "network_code": "10", "read": 1, "assisted": 0}
                for i, (address, date, duration, kind_) in enumerate(_FIXTURE_CALLS)]
        rows.append({"ROWID": 4, "address": "123", "date": 1372010800, "duration": 3, "flags": 4,
                     "answered": 1, "id": -1, "country_code": "234", "network_code": "10"})
        return {"call": rows}
    direction = {"incoming": (1, 0), "outgoing": (1, 1), "missed": (0, 0)}
    return {"ZCALLRECORD": [
        {"Z_PK": i + 1, "Z_ENT": 2, "Z_OPT": 1, "ZANSWERED": direction[kind_][0],
         "ZORIGINATED": direction[kind_][1], "ZCALLTYPE": 1, "ZNUMBER_AVAILABILITY": 0, "ZREAD": 1,
         "ZDATE": float(date - _APPLE_EPOCH), "ZDURATION": float(duration), "ZADDRESS": address,
         "ZISO_COUNTRY_CODE": "gb", "ZUNIQUE_ID": "5C1D0E2A-0000-4000-8000-%012d" % (i + 1)}
        for i, (address, date, duration, kind_) in enumerate(_FIXTURE_CALLS)]}


# Three messages, of which the third has no sound file on the device.
FIXTURE_VOICEMAIL = {"voicemail": [
    {"ROWID": 1, "remote_uid": 101, "date": 1372000100, "token": "Complete", "sender": "07400123456",
     "callback_num": "07400123456", "duration": 1, "expiration": 1374592100, "trashed_date": 0, "flags": 3},
    {"ROWID": 2, "remote_uid": 102, "date": 1372003700, "token": "Complete", "sender": "5550100200",
     "callback_num": "5550100200", "duration": 2, "expiration": 1374595700, "trashed_date": 0, "flags": 2},
    {"ROWID": 3, "remote_uid": 103, "date": 1372007300, "token": "Partial", "sender": "+15550100999",
     "callback_num": "+15550100999", "duration": 75, "expiration": 1374599300, "trashed_date": 0, "flags": 0},
]}


# The call database of each fixture: the first generation up to iOS 7, the second from iOS 8.
FIXTURE_CALL_DBS = {
    "iphone4s-ios6": ("WirelessDomain", "Library/CallHistory/call_history.db", "calls"),
    "ipad-ios12": ("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata", "callstore"),
    "iphone11-ios16": ("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata", "callstore_recent"),
}


def write_fixtures(devices_dir):
    for device, with_notes in FIXTURE_DEVICES.items():
        backup = os.path.join(devices_dir, device, "backup")
        library = os.path.join(backup, "HomeDomain", "Library")
        calendar, notes, bookmarks = fixture_descriptions(with_notes)
        write(os.path.join(library, "Calendar", "Calendar.sqlitedb"), "calendar", calendar)
        write(os.path.join(library, "Notes", "notes.sqlite"), "notes", notes)
        write(os.path.join(library, "Safari", "Bookmarks.db"), "bookmarks", bookmarks)
        domain, path, kind = FIXTURE_CALL_DBS[device]
        write(os.path.join(backup, domain, path), kind, fixture_calls(kind))
        backupgen.write_address_book(os.path.join(library, "AddressBook"), FIXTURE_PERSONS)
        write(os.path.join(library, "Voicemail", "voicemail.db"), "voicemail", FIXTURE_VOICEMAIL)
        for rowid, seconds in ((1, 1), (2, 2)):
            write_amr(os.path.join(library, "Voicemail", "%d.amr" % rowid), frames=50 * seconds, seed=rowid)


# One record more than the fixture holds, per category, as a device keeps its newest rows: in the
# database's "-wal" only. Each differs from every fixture record, so no archive takes it for one.
WAL_CATEGORIES = ("addressbook", "calendar", "calls", "callstore", "notes", "bookmarks", "messages")
# The categories whose records carry dates: the record more may have them NULL.
UNDATED_CATEGORIES = ("calendar", "calls", "callstore", "notes")
# The categories whose archives tell records apart by their date and one more field (the call's
# number, the event's calendar and title): the undated record more may have siblings.
SIBLING_CATEGORIES = ("calendar", "calls", "callstore")
# The categories whose device keeps two records that nothing but their row tells apart: two missed
# calls of one number without a date.
TWIN_CATEGORIES = ("calls", "callstore")


def wal_fixture(backup, category, undated=False, siblings=False, twins=False):
    """Rewrites the database of `category` in the backup tree `backup` (a copy of an iOS 6 device's
    tree, tests/simdevice/devices/iphone4s-ios6/backup, given a "callstore" when wanted) with the
    fixture's rows and one record more left only in the "-wal"; with `undated` every date of that
    record is NULL. With `siblings` (undated only) the log holds two records more of the same
    number or calendar and title: one without dates that differs from it in one other field (the
    duration, the description), and one that starts at 1970-01-01 00:00:00 UTC. Each is a record
    of its own. With `twins` (undated calls only) the record more is a missed call and the log holds
    its twin: a second missed call of the same number and length, told apart from the first only by
    its row (and in the store by its own unique identifier); the device lists two calls. Returns
    the database's path."""
    if undated and category not in UNDATED_CATEGORIES:
        raise ValueError("no dates in category: %r" % category)
    if siblings and (not undated or category not in SIBLING_CATEGORIES):
        raise ValueError("no siblings in category: %r" % category)
    if twins and (not undated or siblings or category not in TWIN_CATEGORIES):
        raise ValueError("no twins in category: %r" % category)

    def date(value):
        return None if undated else value

    library = os.path.join(backup, "HomeDomain", "Library")
    calendar, notes, bookmarks = fixture_descriptions(True)
    if category == "addressbook":
        late = {"rowid": 3, "first": "Cleo", "last": "Marsh", "phones": ["+44 7400 987654"]}
        return backupgen.write_address_book(os.path.join(library, "AddressBook"), FIXTURE_PERSONS, [late])
    if category == "messages":
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "msggen"))
        import msggen
        desc = msggen.device_sample()
        desc["wal"] = {
            "message": [{"ROWID": 8, "guid": "5A1E0003-0000-4000-8000-000000000008", "text": "Written last",
                         "handle_id": 1, "is_from_me": 0, "date": 400010000, "date_read": 400010000,
                         "date_delivered": 400010000, "service": "SMS", "is_finished": 1, "is_read": 1}],
            "chat_message_join": [{"chat_id": 1, "message_id": 8}]}
        path = os.path.join(library, "SMS", "sms.db")
        msggen.write(path, "ios6", desc)
        return path
    if category == "calendar":
        late = {"ROWID": 4, "calendar_id": 1, "summary": "Late dinner", "start_date": date(400200000.0),
                "end_date": date(400207200.0)}
        calendar["wal"] = {"CalendarItem": [late]}
        if siblings:
            calendar["wal"]["CalendarItem"] += [
                dict(late, ROWID=5, description="Second sitting"),
                dict(late, ROWID=6, start_date=float(-_APPLE_EPOCH), end_date=float(3600 - _APPLE_EPOCH))]
        path, kind, desc = os.path.join(library, "Calendar", "Calendar.sqlitedb"), "calendar", calendar
    elif category == "notes":
        notes["wal"] = {
            "ZNOTEBODY": [{"Z_PK": 2, "ZCONTENT": "<div>Call the plumber</div>"}],
            "ZNOTE": [{"Z_PK": 2, "ZINTEGERID": 2, "ZBODY": 2, "ZTITLE": "Plumber", "ZSUMMARY": "Call the plumber",
                       "ZCREATIONDATE": date(400300000.0), "ZMODIFICATIONDATE": date(400300000.0)}]}
        path, kind, desc = os.path.join(library, "Notes", "notes.sqlite"), "notes", notes
    elif category == "bookmarks":
        bookmarks["wal"] = {"bookmarks": [
            {"id": 4, "parent": 0, "type": 0, "title": "Weather", "url": "http://weather.example.net/",
             "order_index": 2, "external_uuid": "9B2C6E4A-0001-4000-8000-000000000004"}]}
        path, kind, desc = os.path.join(library, "Safari", "Bookmarks.db"), "bookmarks", bookmarks
    elif category in ("calls", "callstore"):
        domain, relative, kind = (FIXTURE_CALL_DBS["iphone4s-ios6"] if category == "calls"
                                  else FIXTURE_CALL_DBS["ipad-ios12"])
        desc = fixture_calls(kind)
        if kind == "calls":
            late = {"ROWID": 5, "address": "+15550100777", "date": date(1372020000), "duration": 42, "flags": 0,
                    "answered": 1, "id": -1, "country_code": "234", "network_code": "10", "read": 1,
                    "assisted": 0}
            if twins:
                late["answered"] = 0
            desc["wal"] = {"call": [late]}
            if siblings:
                desc["wal"]["call"] += [dict(late, ROWID=6, duration=43), dict(late, ROWID=7, date=0)]
            if twins:
                desc["wal"]["call"].append(dict(late, ROWID=6))
        else:
            late = {"Z_PK": 4, "Z_ENT": 2, "Z_OPT": 1, "ZANSWERED": 1, "ZORIGINATED": 0, "ZCALLTYPE": 1,
                    "ZNUMBER_AVAILABILITY": 0, "ZREAD": 1, "ZDATE": date(float(1372020000 - _APPLE_EPOCH)),
                    "ZDURATION": 42.0, "ZADDRESS": "+15550100777", "ZISO_COUNTRY_CODE": "us",
                    "ZUNIQUE_ID": "5C1D0E2A-0000-4000-8000-000000000004"}
            if twins:
                late["ZANSWERED"] = 0
            desc["wal"] = {"ZCALLRECORD": [late]}
            if twins:
                desc["wal"]["ZCALLRECORD"].append(
                    dict(late, Z_PK=5, ZUNIQUE_ID="5C1D0E2A-0000-4000-8000-000000000005"))
            if siblings:
                desc["wal"]["ZCALLRECORD"] += [
                    dict(late, Z_PK=5, ZDURATION=43.0, ZUNIQUE_ID="5C1D0E2A-0000-4000-8000-000000000005"),
                    dict(late, Z_PK=6, ZDATE=float(-_APPLE_EPOCH), ZUNIQUE_ID="5C1D0E2A-0000-4000-8000-000000000006")]
        path = os.path.join(backup, domain, relative)
    else:
        raise ValueError("no such category: %r" % category)
    write(path, kind, desc)
    return path


# States of one device's message database, call database, address book and voicemail database, as
# backups taken one after the other into the same folder hold them. The times are fixed, so that a
# later log can carry an earlier log's time to the second while its content differs.
GENERATIONS = ("older", "newer", "newer-log", "newer-journal", "missing", "log-only")
_OLDER_TIME, _OLDER_LOG_TIME, _NEWER_TIME = 1600000000, 1600000100, 1700000000
# The call database of a message layout's devices: the first generation up to iOS 7.
GENERATION_CALL_DBS = {"ios6": FIXTURE_CALL_DBS["iphone4s-ios6"], "ios11": FIXTURE_CALL_DBS["ipad-ios12"],
                       "ios16": FIXTURE_CALL_DBS["iphone11-ios16"]}
# What the unfinished transaction of "newer-journal" does to the databases: a message, a call and a
# voicemail added, Ann renamed.
UNFINISHED_MESSAGE = ("5A1E0003-0000-4000-8000-000000000099", "Unfinished", 400008000)
UNFINISHED_CALL = ("+15550100888", 1372030000, 9)
UNFINISHED_VOICEMAIL = {"remote_uid": 104, "date": 1372010900, "token": "Complete", "sender": "+15550100888",
                        "callback_num": "+15550100888", "duration": 9, "expiration": 1374602900,
                        "trashed_date": 0, "flags": 3}
UNFINISHED_LAST_NAME = "Unfinished"


def _calls_split(kind, in_db, in_wal):
    """The fixture's calls of those keys in the database and of those in its "-wal"."""
    table, rows = next(iter(fixture_calls(kind).items()))
    key = "ROWID" if kind == "calls" else "Z_PK"
    desc = {table: [r for r in rows if r[key] in in_db]}
    if in_wal:
        desc["wal"] = {table: [r for r in rows if r[key] in in_wal]}
    return desc


def _voicemail_split(in_db, in_wal):
    """The fixture's voicemails of those row numbers in the database and of those in its "-wal"."""
    rows = FIXTURE_VOICEMAIL["voicemail"]
    desc = {"voicemail": [r for r in rows if r["ROWID"] in in_db]}
    if in_wal:
        desc["wal"] = {"voicemail": [r for r in rows if r["ROWID"] in in_wal]}
    return desc


def _unfinished_message(kind):
    """Message 8 to Ann, in her conversation; its date as the layout stores it."""
    guid, text, date = UNFINISHED_MESSAGE
    stored = date if kind == "ios6" else date * 1000000000
    return [("INSERT INTO message (ROWID, guid, text, handle_id, service, date) VALUES (8, ?, ?, 1, 'SMS', ?)",
             (guid, text, stored)),
            ("INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 8)", ())]


def _unfinished_call(kind):
    address, date, duration = UNFINISHED_CALL
    if kind in ("calls", "calls12", "calls7"):
        return ("INSERT INTO call (address, date, duration, flags, id) VALUES (?, ?, ?, 0, -1)",
                (address, date, duration))
    return ("INSERT INTO ZCALLRECORD (Z_ENT, Z_OPT, ZANSWERED, ZORIGINATED, ZCALLTYPE, ZNUMBER_AVAILABILITY,"
            " ZREAD, ZDATE, ZDURATION, ZADDRESS, ZISO_COUNTRY_CODE) VALUES (2, 1, 1, 0, 1, 0, 1, ?, ?, ?, 'us')",
            (float(date - _APPLE_EPOCH), float(duration), address))


def hot_journal(path, statements):
    """Leaves the database at path as a device leaves one in the middle of a transaction: the file
    holds what the statements ((sql, parameters) pairs) wrote, and a hot "-journal" beside it holds
    the pages as they were, so that SQLite rolls the transaction back when it opens the pair. The
    journal is written in SQLite's rollback-journal layout: a 512-byte header (magic, record count,
    checksum nonce, the database's page count before the transaction, sector and page size), then
    per changed page its number, its former content and a checksum."""
    with open(path, "rb") as f:
        before = f.read()
    work = path + ".writing"
    shutil.copyfile(path, work)
    conn = sqlite3.connect(work, isolation_level=None)
    conn.execute("PRAGMA journal_mode=DELETE")
    conn.execute("BEGIN")
    for sql, parameters in statements:
        conn.execute(sql, parameters)
    conn.execute("COMMIT")
    conn.close()
    with open(work, "rb") as f:
        after = f.read()
    os.remove(work)
    page_size = int.from_bytes(before[16:18], "big")
    page_size = 65536 if page_size == 1 else page_size
    pages = len(before) // page_size
    nonce = 0x5EED0001
    records = bytearray()
    count = 0
    for number in range(1, pages + 1):
        old = before[(number - 1) * page_size:number * page_size]
        if old == after[(number - 1) * page_size:number * page_size]:
            continue
        checksum = nonce
        i = page_size - 200
        while i > 0:
            checksum += old[i]
            i -= 200
        records += number.to_bytes(4, "big") + old + (checksum & 0xFFFFFFFF).to_bytes(4, "big")
        count += 1
    header = (bytes.fromhex("d9d505f920a163d7") + count.to_bytes(4, "big") + nonce.to_bytes(4, "big")
              + pages.to_bytes(4, "big") + (512).to_bytes(4, "big") + page_size.to_bytes(4, "big"))
    with open(path, "wb") as f:
        f.write(after)
    with open(path + "-journal", "wb") as f:
        f.write(header.ljust(512, b"\0") + bytes(records))


def generation(backup, name, kind="ios6"):
    """Rewrites "Library/SMS/sms.db", "Library/AddressBook" and "Library/Voicemail/voicemail.db" of
    HomeDomain, and the call database of the layout's devices (GENERATION_CALL_DBS), in the backup
    tree `backup` as the device held them at one time, each file carrying that time:
      older      messages 1, 2, 3 and 6 of msggen.device_sample(), calls 1 and 2 of the fixture's,
                 Ann under her former name "Ann Carter" with Bob, voicemails 1 and 2; every row
                 only in the "-wal" of its database
      newer      every message, every call, FIXTURE_PERSONS and every voicemail, without a "-wal"
                 (what the simulated devices hold)
      newer-log  the same with messages 5 and 7, the calls after the second, Bob and voicemails 2
                 and 3 only in a "-wal" whose time is the older log's
      newer-journal  newer, with the message database, the call database, the address book and
                 the voicemail database in the middle of a transaction with a hot "-journal"
                 (hot_journal): UNFINISHED_MESSAGE, UNFINISHED_CALL and UNFINISHED_VOICEMAIL added,
                 Ann's last name UNFINISHED_LAST_NAME
      missing    none of these databases (nor the other generation's call database); their folders
                 stay
      log-only   only the "-wal" of each database, as older writes them, the databases missing
    Returns the message database's path."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "msggen"))
    import msggen
    library = os.path.join(backup, "HomeDomain", "Library")
    sms = os.path.join(library, "SMS", "sms.db")
    book = os.path.join(library, "AddressBook")
    voicemail = os.path.join(library, "Voicemail", "voicemail.db")
    call_domain, call_path, call_kind = GENERATION_CALL_DBS[kind]
    calls = os.path.join(backup, call_domain, call_path)
    databases = (sms, calls, os.path.join(book, "AddressBook.sqlitedb"), os.path.join(book, "AddressBookImages.sqlitedb"),
                 voicemail)
    everything = range(1, 5)
    if name in ("older", "log-only"):
        msggen.write_device(sms, kind, {1, 2, 3, 6}, "all")
        write(calls, call_kind, _calls_split(call_kind, (), {1, 2}))
        backupgen.write_address_book(book, [], [dict(FIXTURE_PERSONS[0], last="Carter"), FIXTURE_PERSONS[1]])
        write(voicemail, "voicemail", _voicemail_split((), {1, 2}))
        times = (_OLDER_TIME, _OLDER_LOG_TIME) if name == "older" else (_NEWER_TIME, _NEWER_TIME)
    elif name in ("newer", "newer-journal", "missing"):
        msggen.write_device(sms, kind)
        write(calls, call_kind, _calls_split(call_kind, everything, ()))
        backupgen.write_address_book(book, FIXTURE_PERSONS)
        write(voicemail, "voicemail", FIXTURE_VOICEMAIL)
        times = (_NEWER_TIME, _NEWER_TIME)
    elif name == "newer-log":
        msggen.write_device(sms, kind, None, {5, 7})
        write(calls, call_kind, _calls_split(call_kind, {1, 2}, {3, 4}))
        backupgen.write_address_book(book, FIXTURE_PERSONS[:1], FIXTURE_PERSONS[1:])
        write(voicemail, "voicemail", _voicemail_split({1}, {2, 3}))
        times = (_NEWER_TIME, _OLDER_LOG_TIME)
    else:
        raise ValueError("no such generation: %r" % name)
    if name == "newer-journal":
        hot_journal(sms, _unfinished_message(kind))
        hot_journal(calls, [_unfinished_call(call_kind)])
        hot_journal(os.path.join(book, "AddressBook.sqlitedb"),
                    [("UPDATE ABPerson SET Last = ? WHERE First = 'Ann'", (UNFINISHED_LAST_NAME,))])
        columns = list(UNFINISHED_VOICEMAIL)
        hot_journal(voicemail, [("INSERT INTO voicemail (%s) VALUES (%s)" % (", ".join(columns), ", ".join("?" * len(columns))),
                                 tuple(UNFINISHED_VOICEMAIL[c] for c in columns))])
    if name in ("missing", "log-only"):
        others = [os.path.join(backup, d, p) for d, p, _ in GENERATION_CALL_DBS.values()]
        for database in set(databases + tuple(others)):
            for suffix in ("", "-shm", "-journal") + (("-wal",) if name == "missing" else ()):
                if os.path.exists(database + suffix):
                    os.remove(database + suffix)
    for database in databases:
        for path, time in ((database, times[0]), (database + "-wal", times[1]), (database + "-journal", times[0])):
            if os.path.exists(path):
                os.utime(path, (time, time))
    return sms


def main(argv):
    if len(argv) >= 3 and argv[0] == "generation" and argv[2] in GENERATIONS:
        kind = argv[argv.index("--kind") + 1] if "--kind" in argv else "ios6"
        print(generation(argv[1], argv[2], kind))
        return 0
    if len(argv) == 2 and argv[0] == "fixtures":
        write_fixtures(argv[1])
        return 0
    if len(argv) in (3, 4, 5) and argv[0] == "walfixture" and argv[2] in WAL_CATEGORIES and argv[3:] in (
            [], ["--undated"], ["--undated", "--siblings"], ["--undated", "--twins"]):
        print(wal_fixture(argv[1], argv[2], undated="--undated" in argv[3:], siblings="--siblings" in argv[3:],
                          twins="--twins" in argv[3:]))
        return 0
    if len(argv) >= 3 and argv[0] == "journal":
        hot_journal(argv[1], [(sql, ()) for sql in argv[2:]])
        return 0
    if len(argv) >= 3 and argv[0] == "write" and argv[2] in KINDS:
        desc = None
        if "--json" in argv:
            with open(argv[argv.index("--json") + 1]) as f:
                desc = json.load(f)
        write(argv[1], argv[2], desc)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
