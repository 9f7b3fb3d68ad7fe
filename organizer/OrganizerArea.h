#pragma once

class AppRegistry;

// Registers the calendar, notes and bookmarks pages and the record counts of a local database's
// calendars, notes and bookmarks archives.
void registerOrganizerArea(AppRegistry &registry);
