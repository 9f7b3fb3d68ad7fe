#!/usr/bin/python3
"""Writes the address book of a device backup ("AddressBook.sqlitedb") and its full-size photo
database ("AddressBookImages.sqlitedb") from a description, with the tables and columns a
device keeps them in (a subset of the columns: those a reader of persons needs).

    addressbook.py OUT_DIR DESC.json [--wal]

DESC.json: {"persons": [{"first": "Ada", "last": "Fenwick", "middle": null, "prefix": null,
             "suffix": null, "organization": null, "department": null, "jobtitle": null,
             "note": null, "nickname": null, "birthday": -620000000 (seconds after
             2001-01-01 UTC, or null),
             "image": "hex bytes" (a row of ABFullSizeImage; "" for an empty one),
             "multi": [{"property": 3, "value": "+44 1", "label": "_$!<Mobile>!$_" (null:
                        no label row), "entries": {"Street": "1 Quay Road", ...}}]}],
            "images": false (no photo database)}
Persons get rowids 1, 2, ... in order. With --wal the database is in WAL mode and the
persons after the first are only in "AddressBook.sqlitedb-wal" (never checkpointed).

Module API: write(out_dir, description, wal=False) -> list of the file names written."""

import json
import os
import shutil
import sqlite3
import sys
import tempfile

PERSON_COLUMNS = ("first", "last", "middle", "prefix", "suffix", "organization", "department",
                  "jobtitle", "note", "nickname", "birthday")

SCHEMA = """
CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT,
  Middle TEXT, FirstPhonetic TEXT, MiddlePhonetic TEXT, LastPhonetic TEXT, Organization TEXT,
  Department TEXT, Note TEXT, Kind INTEGER, Birthday TEXT, JobTitle TEXT, Nickname TEXT,
  Prefix TEXT, Suffix TEXT, CreationDate INTEGER, ModificationDate INTEGER);
CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER,
  identifier INTEGER, label INTEGER, value TEXT);
CREATE TABLE ABMultiValueLabel (value TEXT, UNIQUE(value));
CREATE TABLE ABMultiValueEntry (parent_id INTEGER, key INTEGER, value TEXT,
  UNIQUE(parent_id, key));
CREATE TABLE ABMultiValueEntryKey (value TEXT, UNIQUE(value));
"""


def _rowid(db, table, value):
    row = db.execute("SELECT rowid FROM %s WHERE value = ?" % table, (value,)).fetchone()
    if row:
        return row[0]
    return db.execute("INSERT INTO %s (value) VALUES (?)" % table, (value,)).lastrowid


def _add_person(db, person):
    values = [person.get(c) for c in PERSON_COLUMNS]
    rowid = db.execute("INSERT INTO ABPerson (First, Last, Middle, Prefix, Suffix, Organization, "
                       "Department, JobTitle, Note, Nickname, Birthday) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                       values).lastrowid
    for identifier, multi in enumerate(person.get("multi", [])):
        label = multi.get("label")
        label_id = _rowid(db, "ABMultiValueLabel", label) if label is not None else None
        uid = db.execute("INSERT INTO ABMultiValue (record_id, property, identifier, label, value) "
                         "VALUES (?,?,?,?,?)", (rowid, multi["property"], identifier, label_id,
                                                multi.get("value"))).lastrowid
        for key, value in multi.get("entries", {}).items():
            db.execute("INSERT INTO ABMultiValueEntry (parent_id, key, value) VALUES (?,?,?)",
                       (uid, _rowid(db, "ABMultiValueEntryKey", key), value))
    return rowid


def write(out_dir, description, wal=False):
    os.makedirs(out_dir, exist_ok=True)
    persons = description.get("persons", [])
    book = os.path.join(out_dir, "AddressBook.sqlitedb")
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(book + suffix):
            os.remove(book + suffix)
    written = ["AddressBook.sqlitedb"]
    db = sqlite3.connect(book, isolation_level=None)
    db.executescript(SCHEMA)
    if wal:
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("PRAGMA wal_autocheckpoint=0")
        # The schema and the first person in the main file, the rest only in the log.
        db.execute("BEGIN")
        if persons:
            _add_person(db, persons[0])
        db.execute("COMMIT")
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        db.execute("BEGIN")
        for person in persons[1:]:
            _add_person(db, person)
        db.execute("COMMIT")
        # Copies taken while the connection is open: closing would fold the log into the file.
        tmp = tempfile.mkdtemp()
        try:
            shutil.copy(book, os.path.join(tmp, "main"))
            shutil.copy(book + "-wal", os.path.join(tmp, "wal"))
            db.close()
            for suffix in ("-wal", "-shm"):
                if os.path.exists(book + suffix):
                    os.remove(book + suffix)
            shutil.copy(os.path.join(tmp, "main"), book)
            shutil.copy(os.path.join(tmp, "wal"), book + "-wal")
        finally:
            shutil.rmtree(tmp)
        written.append("AddressBook.sqlitedb-wal")
    else:
        db.execute("BEGIN")
        for person in persons:
            _add_person(db, person)
        db.execute("COMMIT")
        db.close()

    if description.get("images", True):
        images = os.path.join(out_dir, "AddressBookImages.sqlitedb")
        if os.path.exists(images):
            os.remove(images)
        idb = sqlite3.connect(images)
        idb.execute("CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, "
                    "record_id INTEGER, crop_x INTEGER, crop_y INTEGER, crop_width INTEGER, "
                    "data BLOB)")
        for number, person in enumerate(persons, start=1):
            if person.get("image") is not None:
                idb.execute("INSERT INTO ABFullSizeImage (record_id, data) VALUES (?, ?)",
                            (number, bytes.fromhex(person["image"])))
        idb.commit()
        idb.close()
        written.append("AddressBookImages.sqlitedb")
    return written


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[2]) as f:
        desc = json.load(f)
    print(json.dumps(write(sys.argv[1], desc, wal="--wal" in sys.argv[3:])))
