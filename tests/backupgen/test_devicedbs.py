#!/usr/bin/python3
"""Checks of the device-database writers: the layouts the readers expect, and rows left in the log."""
import os
import shutil
import sqlite3
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devicedbs  # noqa: E402


def count(path, table):
    conn = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        return conn.execute("SELECT count(*) FROM %s" % table).fetchone()[0]
    finally:
        conn.close()


def count_query(path, query):
    conn = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        return conn.execute(query).fetchone()[0]
    finally:
        conn.close()


class DeviceDbs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_rows_in_the_log_only(self):
        cases = (
            ("calendar", "CalendarItem", {"CalendarItem": [{"summary": "a"}]}),
            ("notes", "ZNOTE", {"ZNOTE": [{"ZTITLE": "a"}]}),
            ("bookmarks", "bookmarks", {"bookmarks": [{"parent": 0, "type": 0, "title": "a", "order_index": 0}]}),
        )
        for kind, table, rows in cases:
            with self.subTest(kind=kind):
                path = os.path.join(self.dir, kind + ".db")
                devicedbs.write(path, kind, dict(rows, wal=rows))
                alone = os.path.join(self.dir, kind + "-alone.db")
                shutil.copyfile(path, alone)
                with_log = os.path.join(self.dir, kind + "-log.db")
                shutil.copyfile(path, with_log)
                shutil.copyfile(path + "-wal", with_log + "-wal")
                self.assertEqual(count(with_log, table) - count(alone, table), 1)

    def test_wal_fixture(self):
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "simdevice", "devices",
                              "iphone4s-ios6", "backup")
        tables = {"addressbook": "ABPerson", "calendar": "CalendarItem", "calls": "call",
                  "callstore": "ZCALLRECORD", "notes": "ZNOTE", "bookmarks": "bookmarks", "messages": "message"}
        # The rows without any date, by category: the undated record more is one of them.
        undated = {"calendar": "CalendarItem WHERE start_date IS NULL AND end_date IS NULL",
                   "calls": "call WHERE date IS NULL", "callstore": "ZCALLRECORD WHERE ZDATE IS NULL",
                   "notes": "ZNOTE WHERE ZCREATIONDATE IS NULL AND ZMODIFICATIONDATE IS NULL"}
        self.assertEqual(sorted(undated), sorted(devicedbs.UNDATED_CATEGORIES))
        cases = ([(c, False, False, False) for c in devicedbs.WAL_CATEGORIES]
                 + [(c, True, False, False) for c in devicedbs.UNDATED_CATEGORIES]
                 + [(c, True, True, False) for c in devicedbs.SIBLING_CATEGORIES]
                 + [(c, True, False, True) for c in devicedbs.TWIN_CATEGORIES])
        for category, without_dates, siblings, twins in cases:
            with self.subTest(category=category, undated=without_dates, siblings=siblings, twins=twins):
                name = (category + ("-undated" if without_dates else "") + ("-siblings" if siblings else "")
                        + ("-twins" if twins else ""))
                backup = os.path.join(self.dir, name)
                shutil.copytree(source, backup)
                path = devicedbs.wal_fixture(backup, category, undated=without_dates, siblings=siblings,
                                             twins=twins)
                alone = os.path.join(self.dir, name + "-alone.db")
                shutil.copyfile(path, alone)
                with_log = os.path.join(self.dir, name + "-log.db")
                shutil.copyfile(path, with_log)
                shutil.copyfile(path + "-wal", with_log + "-wal")
                self.assertGreater(count(alone, tables[category]), 0)
                self.assertEqual(count(with_log, tables[category]) - count(alone, tables[category]),
                                 3 if siblings else 2 if twins else 1)
                if category in undated:
                    self.assertEqual(count(with_log, undated[category]) - count(alone, undated[category]),
                                     (2 if siblings or twins else 1) if without_dates else 0)
                if twins:
                    # Missed, of one number and length: nothing but the row tells them apart.
                    table = tables[category]
                    fields = ("address, duration, flags, answered" if category == "calls"
                              else "ZADDRESS, ZDURATION, ZORIGINATED, ZANSWERED")
                    rows = sqlite3.connect(with_log).execute(
                        "SELECT %s FROM %s WHERE %s" % (fields, table, undated[category].split(" WHERE ")[1]))
                    rows = rows.fetchall()
                    self.assertEqual(len(rows), 2)
                    self.assertEqual(rows[0], rows[1])
                    self.assertEqual(rows[0][3], 0)
        with self.assertRaises(ValueError):
            devicedbs.wal_fixture(os.path.join(self.dir, "bookmarks"), "bookmarks", undated=True)
        with self.assertRaises(ValueError):
            devicedbs.wal_fixture(os.path.join(self.dir, "notes"), "notes", undated=True, siblings=True)
        with self.assertRaises(ValueError):
            devicedbs.wal_fixture(os.path.join(self.dir, "calendar"), "calendar", undated=True, twins=True)

    def test_generations(self):
        """The older log laid over a newer database reads as the older state and passes the
        integrity check: the fault the generations are for."""
        trees = {}
        for kind in ("ios6", "ios16"):
            for name in devicedbs.GENERATIONS:
                trees[kind, name] = os.path.join(self.dir, kind, name)
                devicedbs.generation(trees[kind, name], name, kind)
        files = (("ios16", "HomeDomain/Library/SMS/sms.db", "SELECT count(*) FROM message", 4, 7),
                 ("ios16", "HomeDomain/Library/AddressBook/AddressBook.sqlitedb",
                  "SELECT group_concat(Last) FROM ABPerson", "Carter,Stone", "Lee,Stone"),
                 ("ios16", "HomeDomain/Library/CallHistoryDB/CallHistory.storedata",
                  "SELECT count(*) FROM ZCALLRECORD", 2, 3),
                 ("ios6", "WirelessDomain/Library/CallHistory/call_history.db", "SELECT count(*) FROM call", 2, 4))
        for kind, relative, query, older, newer in files:
            def path(name, suffix=""):
                return os.path.join(trees[kind, name], relative + suffix)
            mixed = os.path.join(self.dir, os.path.basename(relative))
            shutil.copyfile(path("newer"), mixed)
            self.assertFalse(os.path.exists(path("newer", "-wal")))
            shutil.copyfile(path("older", "-wal"), mixed + "-wal")
            conn = sqlite3.connect("file:%s?mode=ro" % mixed, uri=True)
            self.assertEqual(conn.execute("PRAGMA integrity_check").fetchone(), ("ok",))
            self.assertEqual(conn.execute(query).fetchone()[0], older)
            conn.close()
            with_log = os.path.join(self.dir, "log-" + os.path.basename(relative))
            shutil.copyfile(path("newer-log"), with_log)
            shutil.copyfile(path("newer-log", "-wal"), with_log + "-wal")
            conn = sqlite3.connect("file:%s?mode=ro" % with_log, uri=True)
            self.assertEqual(conn.execute(query).fetchone()[0], newer)
            conn.close()
            # The later log carries the earlier log's time to the second.
            self.assertEqual(os.stat(path("newer-log", "-wal")).st_mtime, os.stat(path("older", "-wal")).st_mtime)
            self.assertNotEqual(os.stat(path("newer-log")).st_mtime, os.stat(path("older")).st_mtime)

    def test_unfinished_and_missing(self):
        """A hot journal beside a database rolls the unfinished transaction back when SQLite opens the
        pair; without it the unfinished rows read as committed. The missing generations keep the
        folders without the databases, or only their logs."""
        for kind, relative, table in (("ios6", "WirelessDomain/Library/CallHistory/call_history.db", "call"),
                                      ("ios16", "HomeDomain/Library/CallHistoryDB/CallHistory.storedata",
                                       "ZCALLRECORD")):
            tree = os.path.join(self.dir, kind, "journal")
            devicedbs.generation(tree, "newer-journal", kind)
            for name, query, unfinished, committed in (
                    ("HomeDomain/Library/SMS/sms.db",
                     "SELECT count(*) FROM message JOIN chat_message_join ON message_id = message.ROWID", 8, 7),
                    (relative, "SELECT count(*) FROM %s" % table, 5 if kind == "ios6" else 4,
                     4 if kind == "ios6" else 3),
                    ("HomeDomain/Library/Voicemail/voicemail.db", "SELECT count(*) FROM voicemail", 4, 3),
                    ("HomeDomain/Library/AddressBook/AddressBook.sqlitedb",
                     "SELECT group_concat(Last) FROM ABPerson", "Unfinished,Stone", "Lee,Stone")):
                with self.subTest(kind=kind, database=name):
                    source = os.path.join(tree, name)
                    alone = os.path.join(self.dir, "alone.db")
                    shutil.copyfile(source, alone)
                    self.assertEqual(count_query(alone, query), unfinished)
                    shutil.copyfile(source + "-journal", alone + "-journal")
                    conn = sqlite3.connect(alone)
                    self.assertEqual(conn.execute(query).fetchone()[0], committed)
                    self.assertEqual(conn.execute("PRAGMA integrity_check").fetchone(), ("ok",))
                    conn.close()
                    self.assertFalse(os.path.exists(alone + "-journal"))
                    os.remove(alone)
        for name, left in (("missing", []), ("log-only", ["HomeDomain/Library/AddressBook/AddressBook.sqlitedb-wal",
                                                         "HomeDomain/Library/SMS/sms.db-wal",
                                                         "HomeDomain/Library/Voicemail/voicemail.db-wal",
                                                         "WirelessDomain/Library/CallHistory/call_history.db-wal"])):
            tree = os.path.join(self.dir, name)
            devicedbs.generation(tree, name)
            files = sorted(os.path.relpath(os.path.join(d, f), tree) for d, _, fs in os.walk(tree) for f in fs)
            self.assertEqual(files, left)
            self.assertTrue(os.path.isdir(os.path.join(tree, "HomeDomain/Library/SMS")))

    def test_layouts(self):
        path = os.path.join(self.dir, "b.db")
        devicedbs.write(path, "bookmarks", {"bookmarks": [
            {"id": 1, "parent": 0, "type": 1, "title": "F", "order_index": 0},
            {"id": 2, "parent": 1, "type": 0, "title": "a", "url": "http://a/", "order_index": 0}]})
        conn = sqlite3.connect(path)
        self.assertEqual(conn.execute("SELECT parent, type FROM bookmarks WHERE id = 0").fetchone(), (None, 1))
        self.assertEqual(conn.execute("SELECT num_children FROM bookmarks WHERE id = 1").fetchone(), (1,))
        conn.close()
        notes = os.path.join(self.dir, "n.db")
        devicedbs.write(notes, "notes", {"ZNOTEBODY": [{"Z_PK": 3, "ZCONTENT": "c"}],
                                          "ZNOTE": [{"Z_PK": 5, "ZBODY": 3}]})
        conn = sqlite3.connect(notes)
        self.assertEqual(dict(conn.execute("SELECT Z_NAME, Z_MAX FROM Z_PRIMARYKEY")), {
            "Account": 0, "Note": 5, "NoteAttachment": 0, "NoteBody": 3, "NoteChange": 0, "NoteStore": 0})
        conn.close()


if __name__ == "__main__":
    unittest.main()
