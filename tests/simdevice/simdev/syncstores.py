"""Record stores for the mobile sync service (control: sync-store DEV CLASS KIND), in the form
mobilesync.py keeps them. Each kind is fixed, so tests can name what they expect.

  com.apple.Calendars  events45   calendars 1/1 Home, 1/2 Work, 1/3 Empty; 45 events 2/1..2/45
                                  (Home: odd numbers, Work: even), each a day apart from
                                  2016-03-01 09:00 UTC, summary "Event N"; 2/3 has the location
                                  "Room 4"; 2/5 repeats weekly every 2 (5/1), 2/6 daily (5/2)
                       hostile    events45 plus: calendar 1/4 "home"; unknown kinds 3/1, 9/9;
                                  a key "junk"; 2/50 whose value is no dictionary; 2/4294967296
                                  and 1/4294967297 (beyond 32 bits); 2/46 dated 1969-07-20 and
                                  2/47 dated 2040-02-29, both in 1/4; 2/48 naming 1/77, never sent;
                                  2/49 with "all day" as a boolean; 5/3 owned by 2/999
  com.apple.Notes      notes45    ModernNote/1..ModernNote/45, subject "Note N", content
                                  "<div>Body N</div>", created and modified a day apart
                       hostile    notes45 plus: "ModernNote/../../x" with a script in its content,
                                  "Note/17a", "Notes/3", ModernNote/50 whose value is no
                                  dictionary, ModernNote/51 without dates
  com.apple.Bookmarks  tree       folders 1 "Favorites", 2 "News" (in 1); bookmarks 3 (in 1),
                                  4 (in 2), 5 (top level), 6 (in 1, the address of 3)
                       hostile    tree plus: 20 whose parent 99 never comes, 21 and 22 naming each
                                  other as parent, 23 naming itself, 24 "javascript:" and 25
                                  "file:" addresses, "junk" whose value is no dictionary, 26 with
                                  an unknown entity name
"""

import datetime

ENTITY = "com.apple.syncservices.RecordEntityName"
UTC = datetime.timezone.utc


def _utc(*args):
    return datetime.datetime(*args, tzinfo=UTC).replace(tzinfo=None)


def events45():
    records = {
        "1/1": {ENTITY: "com.apple.calendars.Calendar", "title": "Home"},
        "1/2": {ENTITY: "com.apple.calendars.Calendar", "title": "Work"},
        "1/3": {ENTITY: "com.apple.calendars.Calendar", "title": "Empty"},
    }
    base = _utc(2016, 3, 1, 9, 0, 0)
    for n in range(1, 46):
        start = base + datetime.timedelta(days=n - 1)
        records["2/%d" % n] = {
            ENTITY: "com.apple.calendars.Event", "calendar": ["1/%d" % (1 if n % 2 else 2)],
            "summary": "Event %d" % n, "start date": start,
            "end date": start + datetime.timedelta(hours=1)}
    records["2/3"]["location"] = "Room 4"
    records["5/1"] = {ENTITY: "com.apple.calendars.Recurrence", "owner": ["2/5"],
                      "frequency": "Weekly", "interval": 2}
    records["5/2"] = {ENTITY: "com.apple.calendars.Recurrence", "owner": ["2/6"],
                      "frequency": "daily"}
    return records


def calendars_hostile():
    records = events45()
    event = lambda summary, start, cal: {
        ENTITY: "com.apple.calendars.Event", "calendar": [cal], "summary": summary,
        "start date": start, "end date": start + datetime.timedelta(hours=1)}
    records.update({
        "1/4": {ENTITY: "com.apple.calendars.Calendar", "title": "home"},
        "3/1": {ENTITY: "com.apple.calendars.DisplayAlarm", "owner": ["2/1"]},
        "9/9": {ENTITY: "com.apple.calendars.Unknown", "title": "Nine"},
        "junk": {ENTITY: "com.apple.calendars.Event", "summary": "Junk"},
        "2/50": "not a record",
        "2/4294967296": event("Too big", _utc(2016, 5, 1, 9), "1/1"),
        "1/4294967297": {ENTITY: "com.apple.calendars.Calendar", "title": "Huge"},
        "2/46": event("Moon landing", _utc(1969, 7, 20, 20, 17), "1/4"),
        "2/47": event("Leap day", _utc(2040, 2, 29, 12), "1/4"),
        "2/48": event("Orphan", _utc(2016, 6, 1, 9), "1/77"),
        "2/49": dict(event("Boolean day", _utc(2016, 7, 1), "1/2"), **{"all day": True}),
        "5/3": {ENTITY: "com.apple.calendars.Recurrence", "owner": ["2/999"],
                "frequency": "yearly"},
    })
    return records


def notes45():
    records = {}
    base = _utc(2017, 1, 1, 8, 0, 0)
    for n in range(1, 46):
        records["ModernNote/%d" % n] = {
            ENTITY: "com.apple.notes.Note", "subject": "Note %d" % n,
            "content": "<div>Body %d</div>" % n, "contentType": "text/html",
            "dateCreated": base + datetime.timedelta(days=n),
            "dateModified": base + datetime.timedelta(days=n, hours=1)}
    return records


def notes_hostile():
    records = notes45()
    note = lambda subject, content: {ENTITY: "com.apple.notes.Note", "subject": subject,
                                     "content": content, "dateCreated": _utc(2017, 2, 1),
                                     "dateModified": _utc(2017, 2, 2)}
    records.update({
        "ModernNote/../../x": note("Escape", "<script>alert('x')</script><div>Hi</div>"),
        "Note/17a": note("Seventeen a", "<div>a</div>"),
        "Notes/3": note("Notes three", "<div>b</div>"),
        "ModernNote/50": "not a record",
        "ModernNote/51": {ENTITY: "com.apple.notes.Note", "subject": "Undated",
                          "content": "<div>c</div>"},
    })
    return records


def _folder(name, position, parent=None):
    record = {ENTITY: "com.apple.bookmarks.Folder", "name": name, "position": position}
    if parent:
        record["parent"] = [parent]
    return record


def _bookmark(name, url, position, parent=None, entity="com.apple.bookmarks.Bookmark"):
    record = {ENTITY: entity, "name": name, "url": url, "position": position}
    if parent:
        record["parent"] = [parent]
    return record


def tree():
    return {
        "1": _folder("Favorites", 0),
        "2": _folder("News", 0, "1"),
        "3": _bookmark("Tides", "https://tides.example/", 1, "1"),
        "4": _bookmark("Daily", "https://daily.example/", 0, "2"),
        "5": _bookmark("Loose", "https://loose.example/", 1),
        "6": _bookmark("Tides again", "https://tides.example/", 2, "1"),
    }


def bookmarks_hostile():
    records = tree()
    records.update({
        "20": _bookmark("Lost", "https://lost.example/", 0, "99"),
        "21": _folder("Loop A", 3, "22"),
        "22": _folder("Loop B", 4, "21"),
        "23": _folder("Self", 5, "23"),
        "24": _bookmark("Script", "javascript:alert(1)", 6),
        "25": _bookmark("Local", "file:///etc/passwd", 7),
        "junk": "not a record",
        "26": _bookmark("Odd", "https://odd.example/", 8, None, "com.apple.bookmarks.Unknown"),
    })
    return records


KINDS = {
    ("com.apple.Calendars", "events45"): events45,
    ("com.apple.Calendars", "hostile"): calendars_hostile,
    ("com.apple.Notes", "notes45"): notes45,
    ("com.apple.Notes", "hostile"): notes_hostile,
    ("com.apple.Bookmarks", "tree"): tree,
    ("com.apple.Bookmarks", "hostile"): bookmarks_hostile,
}


def records(data_class, kind):
    make = KINDS.get((data_class, kind))
    if make is None:
        raise ValueError("no store %s for %s" % (kind, data_class))
    return make()
