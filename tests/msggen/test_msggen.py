#!/usr/bin/python3
"""Checks of the message-database fixture helper: the layouts, the date units, the "-wal" part."""

import os
import plistlib
import shutil
import sqlite3
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import msggen  # noqa: E402

ROWS = {
    "handle": [{"ROWID": 1, "id": "+15551234", "service": "SMS"}],
    "chat": [{"ROWID": 1, "guid": "SMS;-;+15551234", "chat_identifier": "+15551234"}],
    "message": [{"ROWID": 1, "guid": "m1", "text": "hi", "handle_id": 1, "date": 600000000,
                 "attributedBody": {"hex": "0401"}}],
    "chat_message_join": [{"chat_id": 1, "message_id": 1}],
}


class MsgGen(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def tables(self, path):
        conn = sqlite3.connect(path)
        try:
            return {r[0] for r in conn.execute("select name from sqlite_master where type='table'")}
        finally:
            conn.close()

    def test_layouts(self):
        six = {"chat", "handle", "chat_handle_join", "message", "chat_message_join", "attachment",
               "message_attachment_join"}
        for kind in msggen.KINDS:
            path = os.path.join(self.dir, kind + ".db")
            msggen.write(path, kind)
            tables = self.tables(path)
            if kind == "mms":
                self.assertEqual(tables, {"handle", "message", "attachment", "message_attachment",
                                          "sqlite_sequence"})
            elif kind == "ios5":
                self.assertTrue({"message", "msg_group", "group_member", "msg_pieces"} <= tables)
                self.assertFalse(tables & {"chat", "handle"})
            else:
                self.assertTrue(six <= tables, kind)
                self.assertEqual("sync_deleted_messages" in tables, kind.startswith("ios"), kind)

    def test_date_units(self):
        for kind, date in (("ios6", 600000000), ("ios11", 600000000 * 10**9), ("ios16", 600000000 * 10**9),
                           ("chatdb", 600000000), ("chatdb-ns", 600000000 * 10**9)):
            path = os.path.join(self.dir, kind + ".db")
            msggen.write(path, kind, ROWS)
            conn = sqlite3.connect(path)
            self.assertEqual(conn.execute("select date, attributedBody from message").fetchone(),
                             (date, b"\x04\x01"), kind)
            conn.close()

    def test_device_triggers_need_the_functions(self):
        path = os.path.join(self.dir, "sms.db")
        msggen.write(path, "ios6", ROWS)
        conn = sqlite3.connect(path)
        with self.assertRaises(sqlite3.OperationalError):
            conn.execute("delete from message")
        conn.create_function("after_delete_message_plugin", 2, lambda a, b: 0)
        conn.execute("delete from message")
        self.assertEqual(conn.execute("select guid from sync_deleted_messages").fetchall(), [("m1",)])
        conn.close()

    def test_wal_rows_only_in_wal(self):
        path = os.path.join(self.dir, "sms.db")
        desc = dict(ROWS, wal={"message": [{"ROWID": 2, "guid": "m2", "text": "late", "date": 600000100}]})
        msggen.write(path, "ios16", desc)
        self.assertTrue(os.path.getsize(path + "-wal") > 0)
        alone = os.path.join(self.dir, "alone.db")
        shutil.copyfile(path, alone)
        conn = sqlite3.connect(alone)
        self.assertEqual(conn.execute("select count(*) from message").fetchone(), (1,))
        conn.close()
        conn = sqlite3.connect(path)
        self.assertEqual(conn.execute("select count(*) from message").fetchone(), (2,))
        conn.close()


    def test_ios5_sample(self):
        path = os.path.join(self.dir, "var/mobile/Library/SMS/sms.db")
        msggen.write(path, "ios5", msggen.ios5_sample())
        conn = sqlite3.connect(path)
        try:
            (participants,) = conn.execute("select participants from madrid_chat").fetchone()
            self.assertEqual(plistlib.loads(participants), ["bob@example.com", "+15550100004"])
            (info,) = conn.execute("select madrid_attachmentInfo from message where ROWID=8").fetchone()
            guids = [d["guid"] for d in plistlib.loads(info)]
            self.assertEqual(guids, ["AAAA1111-2222-3333-4444-555555555555",
                                     "BBBB1111-2222-3333-4444-555555555555"])
            members = dict(conn.execute("select group_id, count(*) from group_member group by group_id"))
            self.assertEqual(members, {1: 1, 2: 2})
            types = [r[0] for r in conn.execute("select content_type from msg_pieces order by ROWID")]
            self.assertEqual(types, ["text/plain", "image/png", "image/png", "application/smil"])
        finally:
            conn.close()
        home = os.path.dirname(os.path.dirname(os.path.dirname(path)))
        self.assertTrue(os.path.isfile(os.path.join(home, "Library/SMS/Attachments/aa/01/IMG_0003.png")))

    def test_device_fixtures(self):
        msggen.write_fixtures(self.dir)
        for device, kind in msggen.FIXTURE_DEVICES.items():
            backup = os.path.join(self.dir, device, "backup")
            conn = sqlite3.connect(os.path.join(backup, "HomeDomain/Library/SMS/sms.db"))
            try:
                count, first = conn.execute("select count(*), min(date) from message").fetchone()
                self.assertEqual(count, 7, device)
                self.assertEqual(first, 400000000 * (10**9 if kind in msggen.NANO_KINDS else 1), device)
                (name,) = conn.execute("select filename from attachment").fetchone()
            finally:
                conn.close()
            with open(os.path.join(backup, "MediaDomain", name[2:]), "rb") as f:
                self.assertTrue(f.read().startswith(b"\x89PNG\r\n\x1a\n"))

if __name__ == "__main__":
    unittest.main()
