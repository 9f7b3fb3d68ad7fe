#pragma once

// The page walk that the scans for deleted messages and handles share. A scan never writes the
// database it looks at: it works on a copy, placed with its companions by the rule of DbCompanions
// (the log and a hot journal, rolled back there; never the log's index) in an owner-only folder of
// the private cache, checkpointed there so the main file holds every committed page, and removed
// at the end. Everything found goes into the recovery archive inside one edit, committed after
// the last page or a cancel and rolled back when something raises.

#include "foundation/Sqlite3DB.h"
#include "recovery/Sqlite3File.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <tuple>

class MessageRecycleDb;
class ProgressForm;

namespace messagescan {

// A checkpointed copy of a database file and a connection to it.
class WorkCopy {
public:
    // Raises std::runtime_error when the file cannot be copied.
    explicit WorkCopy(const QString &dbPath);
    ~WorkCopy();
    WorkCopy(const WorkCopy &) = delete;
    WorkCopy &operator=(const WorkCopy &) = delete;

    QString path() const { return m_path; }
    Sqlite3DB &db() { return m_db; }

private:
    QString m_folder;
    QString m_path;
    Sqlite3DB m_db;
};

using Layout = QList<_SqliteCol>;

struct Walk {
    QString table;
    ProgressForm *form = nullptr;
    // A cell of a table leaf page that went whole to the freelist.
    std::function<void(const _SqliteFileRowData &row)> standingRow;
    // The layouts to carve with, asked once the freelist has been walked.
    std::function<QList<Layout>(WorkCopy &copy)> layouts;
    // Carves one page of the carving pass, read once for all the layouts, and stores what it finds.
    std::function<void(
        WorkCopy &copy, const Sqlite3File &file, const QList<Layout> &layouts, const _SqliteBtreePage &page)>
        carvePage;
};

// Runs a scan of dbPath into the archive.
void run(const QString &dbPath, MessageRecycleDb &archive, const Walk &walk);

// Whether the user cancelled; every cancel test of a scan goes through here.
bool canceled(ProgressForm *form, int pass);
// The percent reported for the i-th of n pages: (i / n) * 100, truncated.
int percent(int i, int n);
// Carves one page: its free blocks and gap when it is a b-tree page, else all of its bytes.
QList<_SqliteFileRowData> carve(const Sqlite3File &file, const Layout &layout, const _SqliteBtreePage &page,
    const Sqlite3File::RowFilter &filter);
// Adds the table's own column list, and its first `prefix` columns, where they differ from the
// layouts already there: a table of another length, or rows written before an upgrade added
// columns, fit none of the fixed layouts.
void addOwnLayouts(QList<Layout> &layouts, Sqlite3DB &db, const QString &table, int prefix);
// What a user is shown after the sound start of a text whose end was lost.
extern const char kIncompleteMark[];

// The text a recovered message may show, from the value of its text column. A message text is
// valid UTF-8 without control characters other than tabs and line breaks. When the record's data
// ran out (a lost overflow chain, the end of its free block) or its text ran on into bytes that
// are no text, what came before is kept, marked as incomplete; a record that is neither and still
// holds such bytes is no message. False when the row is to be dropped.
bool soundText(const _SqliteFileRowData &row, int column, QString &text);

// Whether a date in seconds from 2001 can be a message's: after 2001 and not in the future.
bool plausibleDate(qint64 seconds);

// A carved column's text, empty for NULL; its whole number, 0 for NULL.
QString textOf(const QVariant &v);
int intOf(const QVariant &v);

// Flags: 1 NOT NULL, 2 a default, 4 the primary key.
Layout layout(const QList<std::tuple<const char *, const char *, int>> &columns);

// Called at every cancel test with the pass (1 the freelist, 2 the carving); lets tests cancel
// at a chosen point.
void setCancelProbe(std::function<void(int pass)> probe);

} // namespace messagescan
