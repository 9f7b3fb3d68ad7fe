#!/usr/bin/python3
"""Seed corpora for the backup fuzz targets, cut from backups the generator builds.

  make_seeds.py OUT     writes OUT/plist, OUT/keybag, OUT/mbdb and OUT/manifestdb

plist: the summaries ("Manifest.plist", "Info.plist", "Status.plist") and record archives;
keybag: the keybags of both derivations (unlocked by "pw"); mbdb: "Manifest.mbdb" files;
manifestdb: records framed as fuzz_manifestdb reads them (domain length, domain, path length,
path, archive). The hostile records (NUL, "..", absolute paths) are among them.
"""

import os
import plistlib
import sqlite3
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "backupgen"))
import backupgen  # noqa: E402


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


def main():
    out = sys.argv[1]
    for kind in ("plist", "keybag", "mbdb", "manifestdb"):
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


if __name__ == "__main__":
    main()
