"""Writes a simulated device's contact store (sync/com.apple.Contacts.plist) of hard cases:
a company, birthdays in 1920 and 2070, a sub-record naming two contacts, one naming no stored
contact, a record of an unknown entity name and type strings outside the tables.

    contact_store.py PATH"""

import datetime
import plistlib
import sys

E = "com.apple.syncservices.RecordEntityName"


def contact(**values):
    record = {E: "com.apple.contacts.Contact", "display as company": "person"}
    record.update({k.replace("_", " "): v for k, v in values.items()})
    return record


RECORDS = {
    "1": contact(first_name="Old", last_name="Timer", birthday=datetime.datetime(1920, 3, 4)),
    "2": contact(first_name="Far", last_name="Future", birthday=datetime.datetime(2070, 8, 9)),
    "3": {E: "com.apple.contacts.Contact", "display as company": "company", "company name": "Corner Bakery"},
    "4": contact(job_title="Clerk"),
    "5": contact(first_name="Summer", birthday=datetime.datetime(1990, 7, 1)),
    "3/1/10": {E: "com.apple.contacts.Phone Number", "contact": ["1", "2"], "type": "mobile", "value": "+1 555 0100"},
    "3/1/11": {E: "com.apple.contacts.Phone Number", "contact": ["1"], "type": "Mobile", "value": "+1 555 0101"},
    "3/9/12": {E: "com.apple.contacts.Phone Number", "contact": ["9"], "type": "home", "value": "+1 555 0102"},
    "3/2/13": {E: "com.apple.contacts.Phone Number", "contact": [], "type": "home", "value": "+1 555 0103"},
    "13/2/14": {E: "com.apple.contacts.IM", "contact": ["2"], "type": "other", "label": "Games", "service": "aim", "user": "far"},
    "12/2/15": {E: "com.apple.contacts.Date", "contact": ["2"], "type": "anniversary", "value": "not a date"},
    "99": {E: "com.apple.contacts.Group", "name": "Friends", "contact": ["1"]},
    "98": {E: "com.apple.contacts.contact", "first name": "Lower"},
}

with open(sys.argv[1], "wb") as f:
    plistlib.dump({"NextIdentifier": 100, "Records": RECORDS}, f, sort_keys=False)
