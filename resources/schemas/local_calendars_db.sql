CREATE TABLE calendars (
    _id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT,
    dev_id TEXT,
    src_id TEXT
);
CREATE UNIQUE INDEX index_calendars ON calendars (name);

CREATE TABLE events (
    _id INTEGER PRIMARY KEY AUTOINCREMENT,
    calendar_id INTEGER NOT NULL REFERENCES calendars (_id),
    tz TEXT,
    create_date INTEGER,
    start_date INTEGER,
    end_date INTEGER,
    summary TEXT,
    description TEXT,
    rrule TEXT,
    all_day INTEGER,
    dev_id TEXT,
    src_id TEXT,
    hash TEXT
);
CREATE INDEX index_events ON events (calendar_id, start_date);
CREATE INDEX index_events_hash ON events (hash);

CREATE TABLE reminders (
    _id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id INTEGER NOT NULL REFERENCES events (_id),
    minutes INTEGER,
    method INTEGER,
    dev_id TEXT,
    src_id TEXT
);
CREATE INDEX index_reminders ON reminders (event_id);
