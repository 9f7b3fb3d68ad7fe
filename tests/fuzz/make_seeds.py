#!/usr/bin/python3
"""Seed corpora for the fuzz targets, cut from backups and databases the generators build.

  make_seeds.py OUT     writes OUT/plist, OUT/keybag, OUT/mbdb, OUT/manifestdb, OUT/messages,
                        OUT/calls, OUT/organizer, OUT/addressbook, OUT/media and OUT/contactfiles

plist: the summaries ("Manifest.plist", "Info.plist", "Status.plist") and record archives;
keybag: the keybags of both derivations (unlocked by "pw"); mbdb: "Manifest.mbdb" files;
manifestdb: records framed as fuzz_manifestdb reads them (domain length, domain, path length,
path, archive). The hostile records (NUL, "..", absolute paths) are among them.
The database kinds hold the device databases of each layout, rows of the log folded into the
file (the targets read the file alone): messages of iOS 5 and later with deleted rows
(msggen, its deletion patterns), the call, voicemail, calendar, notes, bookmark and address-book
databases (devicedbs, backupgen), the voice memos, media library and photo library of both
generations (mediagen). contactfiles: vCard and CSV files of the shapes the importers read.
"""

import os
import plistlib
import shutil
import sqlite3
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
for folder in ("backupgen", "msggen", "simdevice"):
    sys.path.insert(0, os.path.join(HERE, "..", folder))
import backupgen  # noqa: E402
import deletions  # noqa: E402
import devicedbs  # noqa: E402
import mediagen  # noqa: E402
import msggen  # noqa: E402


def entries():
    found = [
        backupgen.Entry("HomeDomain", "Library/SMS/sms.db", data=b"sms"),
        backupgen.Entry("HomeDomain", "Library/Notes", kind="dir"),
        backupgen.Entry("HomeDomain", "Library/link", kind="symlink", target="../Notes"),
        backupgen.Entry("MediaDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", data=b"jpg", protection_class=4,
                        xattrs={"user.x": b"1"}),
        backupgen.Entry("AppDomain-com.example.app", "Documents/a.txt", data=b"", archive_keys={"Extra": 1}),
    ]
    return found + list(backupgen.hostile_entries())


def rows(manifest_db):
    with tempfile.NamedTemporaryFile(suffix=".db") as tmp:
        tmp.write(manifest_db)
        tmp.flush()
        db = sqlite3.connect(tmp.name)
        db.text_factory = bytes
        try:
            return db.execute("SELECT domain, relativePath, file FROM Files").fetchall()
        finally:
            db.close()


def folded(path):
    """The database's bytes with its log folded in, in rollback-journal mode."""
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, "db")
        for suffix in ("", "-wal"):
            if os.path.exists(path + suffix):
                shutil.copyfile(path + suffix, copy + suffix)
        db = sqlite3.connect(copy, isolation_level=None)
        db.execute("PRAGMA journal_mode=DELETE")
        db.close()
        with open(copy, "rb") as f:
            return f.read()


VCARDS = [
    b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nORG:Stone & Sons;Sales\r\n"
    b"TEL;TYPE=CELL;TYPE=pref:+44 7400 123456\r\nEMAIL;TYPE=INTERNET,HOME:ann@example.com\r\n"
    b"ADR;TYPE=WORK:;;High Street 1\\nFlat 2;London;;N1 1AA;UK\r\nBDAY:--0412\r\n"
    b"NOTE:line one\\, two\\; three\\nfour\r\nURL:http://www.example.com/\r\n"
    b"X-SOCIALPROFILE;type=twitter:x-apple:ann\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ==\r\n"
    b"END:VCARD\r\n",
    b"BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C3=84rger;J=\n=C3=BCrgen\n"
    b"TEL;WORK;VOICE:555 0100\nADR;HOME;ENCODING=QUOTED-PRINTABLE:;;Weg 1=0D=0AHof;Bonn;;53111;DE\n"
    b"item1.EMAIL;type=INTERNET:j@example.org\nitem1.X-ABLabel:_$!<Other>!$_\nEND:VCARD\n"
    b"BEGIN:VCARD\nVERSION:4.0\nFN:Company Ltd\nORG:Company Ltd\nX-ABShowAs:COMPANY\n"
    b"IMPP;X-SERVICE-TYPE=Jabber:xmpp:c@example.net\nBDAY:19800229\nEND:VCARD\n",
]

CSVS = [
    b"First Name,Last Name,Company,Mobile Phone,Home Phone,E-mail Address,Home Street,Home City,"
    b"Home Postal Code,Birthday,Notes\r\nAnn,Lee,Stone & Sons,+44 7400 123456,,ann@example.com,"
    b"\"High Street 1\r\nFlat 2\",London,N1 1AA,1980-04-12,\"say \"\"hi\"\"\"\r\n",
    b"Name,Given Name,Family Name,Phone 1 - Type,Phone 1 - Value,E-mail 1 - Type,E-mail 1 - Value\n"
    b"J\xc3\xbcrgen \xc3\x84rger,J\xc3\xbcrgen,\xc3\x84rger,Work,555 0100 ::: 555 0101,* Home,j@example.org\n",
]


def database_seeds(put):
    with tempfile.TemporaryDirectory() as work:
        def db(kind, name, path):
            put(kind, name, folded(path))

        for variant in deletions.VARIANTS:
            for pattern in deletions.PATTERNS:
                path = os.path.join(work, "sms-%s-%s.db" % (variant, pattern))
                deletions.write(path, variant, pattern)
                db("messages", "%s-%s" % (variant, pattern), path)
        path = os.path.join(work, "sms-ios5-sample.db")
        msggen.write(path, "ios5", msggen.ios5_sample())
        db("messages", "ios5-sample", path)
        for layout in ("ios6", "ios11", "ios16"):
            path = os.path.join(work, "sms-%s-sample.db" % layout)
            msggen.write(path, layout, msggen.device_sample())
            db("messages", "%s-sample" % layout, path)

        for kind in ("calls", "calls12", "calls7", "callstore", "callstore_recent"):
            path = os.path.join(work, kind + ".db")
            desc = devicedbs.fixture_calls("callstore" if kind.startswith("callstore") else "calls")
            conn = devicedbs.create(path, kind)
            for table, rows in desc.items():
                # The older layouts lack some of the later columns.
                have = {r[1] for r in conn.execute("PRAGMA table_info(%s)" % table)}
                devicedbs.fill(conn, kind, {table: [{k: v for k, v in r.items() if k in have} for r in rows]})
            conn.commit()
            conn.close()
            db("calls", kind, path)
        path = os.path.join(work, "voicemail.db")
        devicedbs.write(path, "voicemail", devicedbs.FIXTURE_VOICEMAIL)
        db("calls", "voicemail", path)

        calendar, notes, bookmarks = devicedbs.fixture_descriptions(True)
        for kind, desc in (("calendar", calendar), ("notes", notes), ("bookmarks", bookmarks)):
            path = os.path.join(work, kind + ".db")
            devicedbs.write(path, kind, desc)
            db("organizer", kind, path)

        book = os.path.join(work, "addressbook")
        backupgen.write_address_book(book, devicedbs.FIXTURE_PERSONS, images=False)
        db("addressbook", "persons", os.path.join(book, "AddressBook.sqlitedb"))

        media = os.path.join(work, "media")
        mediagen.write_recordings(media)
        db("media", "recordings", os.path.join(media, "Recordings", "Recordings.db"))
        for layout in ("packed", "rows", "both"):
            mediagen.write_music(media, layout, True)
            db("media", "music-" + layout, os.path.join(media, "iTunes_Control", "iTunes", "MediaLibrary.sqlitedb"))
        for generation in ("generic", "asset"):
            mediagen.write_database(os.path.join(media, "PhotoData"), generation)
            db("media", "photos-" + generation, os.path.join(media, "PhotoData", "Photos.sqlite"))


def main():
    out = sys.argv[1]
    for kind in ("plist", "keybag", "mbdb", "manifestdb", "messages", "calls", "organizer", "addressbook",
                 "media", "contactfiles"):
        os.makedirs(os.path.join(out, kind), exist_ok=True)

    def put(kind, name, data):
        with open(os.path.join(out, kind, name), "wb") as f:
            f.write(data)

    layouts = [("14.4", None), ("14.4", "pw"), ("10.1", "pw"), ("9.3", None), ("9.3", "pw")]
    for number, (version, password) in enumerate(layouts):
        image = backupgen.build_backup(entries(), ios_version=version, password=password, iterations=2,
                                       dp_iterations=2, seed="fuzz%d" % number)
        tag = "%s-%s" % (version, "enc" if password else "plain")
        put("plist", "manifest-%s" % tag, plistlib.dumps(image.manifest, fmt=plistlib.FMT_BINARY))
        put("plist", "info-%s.xml" % tag, plistlib.dumps(image.info, fmt=plistlib.FMT_XML))
        put("plist", "status-%s" % tag, plistlib.dumps(image.status, fmt=plistlib.FMT_BINARY))
        if password:
            put("keybag", tag, image.manifest["BackupKeyBag"])
        if image.uses_mbdb:
            put("mbdb", tag, image.mbdb)
            continue
        for index, (domain, path, archive) in enumerate(rows(image.plain_manifest_db or image.manifest_db)):
            domain, path = domain[:255], path[:255]
            put("manifestdb", "%s-%03d" % (tag, index), bytes([len(domain)]) + domain + bytes([len(path)]) + path
                + archive)
            if index < 8:
                put("plist", "record-%s-%03d" % (tag, index), archive)

    database_seeds(put)
    for index, card in enumerate(VCARDS):
        put("contactfiles", "vcard-%d.vcf" % index, card)
    for index, table in enumerate(CSVS):
        put("contactfiles", "table-%d.csv" % index, table)


if __name__ == "__main__":
    main()
