// Every kind of local archive: deleting all of one empties it through SQLite where it lies, so that
// another program or object that keeps it open, a mapped reader among them, reads no records and
// writes into it, never to a file the name no longer leads to, and nothing of the deleted records
// stays: a journal left by an interrupted write, "hot" to SQLite, which would otherwise copy its old
// pages back on first read, is played back first. An object whose path leads to another file, or to
// none, opens what is there. An archive an earlier build left, the message archive among them, on a
// place that cannot take a change or under another program's lock, is read as it is, and a change on
// it waits for that lock once; opened by two at once, it takes its change once.

#include "calls/LocalCallHistoryDb.h"
#include "common/LockHolder.h"
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "contacts/LocalContactsDb.h"
#include "foundation/DataFolders.h"
#include "media/LocalPlaylistDb.h"
#include "messages/IOS6MessageDb.h"
#include "organizer/Bookmark.h"
#include "organizer/LocalBookmarkDb.h"
#include "organizer/LocalCalendarsDb.h"
#include "organizer/LocalNotesDb.h"
#include "resources/Resources.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtEndian>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace testsupport;

namespace {

// Makes an archive of one kind, and deletes one through that kind's own interface.
struct Kind {
    std::function<std::unique_ptr<AbsLocalDb>(const QString &path)> make;
    std::function<void(AbsLocalDb &archive)> remove;
};

template <class Archive, class... Extra> Kind kind(Extra... extra)
{
    return Kind { [=](const QString &path) {
                     return std::unique_ptr<AbsLocalDb>(new Archive(path, extra...));
                 },
        [](AbsLocalDb &archive) { static_cast<Archive &>(archive).deleteDbFile(); } };
}

const char *const kCompanions[] = { "-journal", "-wal", "-shm" };

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A rollback journal as SQLite leaves it when a write is cut short after the journal was synced:
// it holds the file's first page as it was before the write, so a reader restores that page.
QByteArray hotJournal(const QByteArray &firstPage, quint32 pageCount)
{
    const quint32 pageSize = quint32(firstPage.size());
    const quint32 nonce = 0x5a5a1234;
    const int sector = 512;
    QByteArray journal = QByteArray::fromHex("d9d505f920a163d7") + bigEndian(1) + bigEndian(nonce)
        + bigEndian(pageCount) + bigEndian(sector) + bigEndian(pageSize);
    journal.append(QByteArray(sector - journal.size(), '\0'));
    quint32 checksum = nonce;
    for (int i = int(pageSize) - 200; i > 0; i -= 200)
        checksum += quint8(firstPage.at(i));
    return journal + bigEndian(1) + firstPage + bigEndian(checksum);
}

// An archive object as a page or the tree's count holds one: a local archive, or the message
// archive, which is a connection of its own.
class Opened {
public:
    virtual ~Opened() = default;
    virtual ArchiveFile &db() = 0;
    // Opens it unless it is open, as each of its reads does.
    virtual void ensureOpen() = 0;
    virtual void beginEdit() = 0;
    virtual void endEdit(bool commit) = 0;
    virtual void rollbackQuietly() = 0;
    virtual void close() = 0;
    // Deletes all its records as the page's "delete all" does.
    virtual void deleteAll() = 0;
};

template <class Archive> class OpenedLocal : public Opened {
public:
    template <class... Extra>
    explicit OpenedLocal(const QString &path, Extra... extra)
        : archive(path, extra...)
    {
    }
    ArchiveFile &db() override { return archive.db; }
    void ensureOpen() override { archive.ensureOpen(); }
    void beginEdit() override { archive.beginEdit(); }
    void endEdit(bool commit) override { archive.endEdit(commit); }
    void rollbackQuietly() override { archive.rollbackQuietly(); }
    void close() override { archive.close(); }
    void deleteAll() override { archive.deleteDbFile(); }
    Archive archive;
};

// The message archive of a local database, at the path given instead of its place in the folder.
class OpenedMessages : public Opened {
public:
    explicit OpenedMessages(const QString &path)
        : archive(QFileInfo(path).absoluteDir(), _CountryInfo(), true)
    {
        archive.setIOSDbPath(path);
    }
    ArchiveFile &db() override { return archive; }
    void ensureOpen() override { archive.openCheck(); }
    void beginEdit() override { archive.beginEdit(); }
    void endEdit(bool commit) override { archive.endEdit(commit); }
    void rollbackQuietly() override { archive.rollbackQuietly(); }
    void close() override { archive.close(); }
    void deleteAll() override
    {
        archive.close();
        ArchiveFile::emptyDatabaseThrow(archive.dbPath);
    }
    IOS6MessageDb archive;
};

template <class Archive> Archive &as(Opened &opened)
{
    return static_cast<OpenedLocal<Archive> &>(opened).archive;
}

// An archive as an earlier build left it, made by the sqlite3 shell from the schema script that
// made it then, the statements that made its layout then and one record, and read back through the
// archive's own class.
struct Earlier {
    const char *name;
    const char *schema;
    const char *layout;
    // One record more, as a change through the archive's connection would add it. Its first
    // statement adds it to the layout; the others bring what an archive made anew lacks for it to be
    // read (its calendar, its message).
    const char *record;
    std::function<std::unique_ptr<Opened>(const QString &path)> make;
    // The records the archive's class reads; it raises when the archive cannot be read.
    std::function<int(Opened &archive)> read;
    // The count the tree shows.
    std::function<qint64(Opened &archive)> count;
    // Asked of the file by the shell: what the archive's opening changes, before and after.
    const char *probe;
    const char *earlierAnswer;
    const char *currentAnswer;
};

template <class Archive, class... Extra>
std::function<std::unique_ptr<Opened>(const QString &path)> maker(Extra... extra)
{
    return [=](const QString &path) {
        return std::unique_ptr<Opened>(new OpenedLocal<Archive>(path, extra...));
    };
}

template <class Archive> std::function<qint64(Opened &archive)> counter()
{
    return [](Opened &archive) { return as<Archive>(archive).total(); };
}

const Earlier kEarlier[] = {
    { "calls", ":res/local_callhistory_db.sql", "",
        "insert into call(address,date,duration,flags,hash) values('+4930123',1600000000,42,4,'k');",
        maker<LocalCallHistoryDb>(),
        [](Opened &archive) { return as<LocalCallHistoryDb>(archive).callHistories().size(); },
        counter<LocalCallHistoryDb>(), "PRAGMA user_version", "0", "3" },
    { "calendars", ":res/local_calendars_db.sql", "insert into calendars(name) values('Home');",
        "insert into events(calendar_id,start_date,end_date,summary,hash) "
        "values(1,1600000000,1600003600,'Dentist','k');"
        "insert or ignore into calendars(_id,name) values(1,'Home');",
        maker<LocalCalendarsDb>(),
        [](Opened &archive) {
            auto &calendars = as<LocalCalendarsDb>(archive);
            int events = 0;
            for (const _Calendar &calendar : calendars.calendars())
                events += calendars.events(calendar.id, calendar.name).size();
            return events;
        },
        counter<LocalCalendarsDb>(), "PRAGMA user_version", "0", "1" },
    // Made elsewhere: the key index unique.
    { "notes", ":res/local_notes_db.sql",
        "DROP INDEX note_hash_index; CREATE UNIQUE INDEX note_hash_index ON notes (hash);",
        "insert into notes(title,content,hash) values('Shopping','Milk','k');", maker<LocalNotesDb>(),
        [](Opened &archive) { return as<LocalNotesDb>(archive).notes().size(); }, counter<LocalNotesDb>(),
        "select sql like '%UNIQUE%' from sqlite_master where name='note_hash_index'", "1", "0" },
    { "bookmarks", ":res/local_bookmarks_db.sql", "",
        "insert into bookmarks(parent,type,title,url,order_index,src_id) "
        "values(0,0,'Example','http://example.org/',0,'');",
        maker<LocalBookmarkDb>(),
        [](Opened &archive) {
            const QList<_Bookmark *> top = as<LocalBookmarkDb>(archive).bookmarks();
            qDeleteAll(top);
            return top.size();
        },
        counter<LocalBookmarkDb>(), "select count(*) from bookmarks", "1", "1" },
    { "playlists", ":res/local_playlists_db.sql", "",
        "insert into playlists(name,members,hash) values('Road','a/b','k');", maker<LocalPlaylistDb>(),
        [](Opened &archive) { return as<LocalPlaylistDb>(archive).playlists().size(); },
        counter<LocalPlaylistDb>(), "select count(*) from playlists", "1", "1" },
    { "contacts", ":res/local_contacts_db.sql", "",
        "insert into contact(full_name) values('Ada Lovelace');"
        "insert into data(type,contact_id,data1) values(3,last_insert_rowid(),'+4930123');",
        maker<LocalContactsDb>(QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule)),
        [](Opened &archive) { return as<LocalContactsDb>(archive).contacts().size(); },
        counter<LocalContactsDb>(), "PRAGMA user_version", "0", "3" },
    // Without the later message columns and the group id; its messages are joined to a conversation
    // one at a time; a message stored anew takes the next number of the archive's own numbering.
    { "messages", ":res/localmsgdb_ddl.sql",
        "DROP INDEX message_idx_logic_hash; ALTER TABLE message DROP COLUMN logic_hash;"
        "ALTER TABLE message DROP COLUMN message_action_type; ALTER TABLE chat DROP COLUMN group_id;"
        "insert into chat(guid,chat_identifier) values('c','+4930123');"
        "insert into message(guid,text) values('m1','Hi'),('m2','Hi'),('m3','Hi');",
        "insert into chat_message_join(chat_id,message_id) "
        "select 1,coalesce(max(message_id),0)+1 from chat_message_join;"
        "insert or ignore into message(text,guid) "
        "select 'Back at noon','m'||max(message_id) from chat_message_join;"
        "update chat_message_join set message_id=(select max(rowid) from message) "
        "where rowid=(select max(rowid) from chat_message_join) and message_id not in (select rowid from "
        "message);",
        [](const QString &path) { return std::unique_ptr<Opened>(new OpenedMessages(path)); },
        [](Opened &archive) {
            MsgData data;
            static_cast<OpenedMessages &>(archive).archive.messages(data, 0);
            return data.p()->messages.size();
        },
        [](Opened &archive) { return static_cast<OpenedMessages &>(archive).archive.total(); },
        "select count(*) from pragma_table_info('message') where name='logic_hash'", "0", "1" },
};

// A row's place whose folder is not there at all.
constexpr int kFolderMissing = -1;

const Earlier &earlier(const QString &name)
{
    for (const Earlier &kind : kEarlier) {
        if (name == QLatin1String(kind.name))
            return kind;
    }
    qFatal("no archive kind %s", qPrintable(name));
}

QString schemaScript(const char *resource)
{
    QFile file(QString::fromLatin1(resource));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray script = file.readAll();
    const int nul = script.indexOf('\0');
    if (nul >= 0)
        script.truncate(nul);
    return QString::fromUtf8(script);
}

// Makes the archive at `path` as an earlier build left it, with the statements that made its layout
// then and one record, by the sqlite3 shell; what the kind's probe then answers.
QString makeEarlier(const Earlier &kind, const QString &path)
{
    return sqliteShell(path,
        schemaScript(kind.schema) + QLatin1String(kind.layout) + QLatin1String(kind.record)
            + QLatin1String(kind.probe));
}

// Counts the waits for another connection's lock on a file while it lives: each wait says so once
// in the log, when it begins. And the lines saying that the file is read as it is.
class LockWaits {
public:
    explicit LockWaits(const QString &file)
        : m_file(file)
    {
        s_current = this;
        s_previous = qInstallMessageHandler(&LockWaits::onMessage);
    }
    ~LockWaits()
    {
        qInstallMessageHandler(s_previous);
        s_current = nullptr;
    }
    // The waits since the last call.
    int take() { return m_count.exchange(0); }
    // The lines saying the file is read as it is, since the last call.
    int takeKept() { return m_kept.exchange(0); }
    // The waits of the calling thread since its last call.
    static int takeOfThisThread() { return std::exchange(t_count, 0); }
    // The next thread that begins to wait stays where it says so until resume(), between its tries,
    // where it holds no lock: what it meets when it goes on is what the test did meanwhile, whatever
    // the speed of either.
    void holdNextWaiter()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = Wanted;
    }
    // Whether that thread began to wait within kPatienceMs.
    bool waiterHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(
            lock, std::chrono::milliseconds(kPatienceMs), [this] { return m_hold == Held; });
    }
    void resume()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = None;
        m_changed.notify_all();
    }

private:
    enum Hold { None, Wanted, Held };

    static void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (s_current && text.contains(s_current->m_file)) {
            if (text.contains(QLatin1String("is locked by another connection"))) {
                ++s_current->m_count;
                ++t_count;
                std::unique_lock<std::mutex> lock(s_current->m_mutex);
                if (s_current->m_hold == Wanted) {
                    s_current->m_hold = Held;
                    s_current->m_changed.notify_all();
                    s_current->m_changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                        [] { return s_current->m_hold != Held; });
                }
            }
            if (text.contains(QLatin1String("read as it is")))
                ++s_current->m_kept;
        }
        if (s_previous)
            s_previous(type, context, text);
    }

    static inline LockWaits *s_current = nullptr;
    static inline thread_local int t_count = 0;
    static inline QtMessageHandler s_previous = nullptr;
    const QString m_file;
    std::atomic<int> m_count { 0 };
    std::atomic<int> m_kept { 0 };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Hold m_hold = None;
};

// Opens the archive at `path` on an object of its own, as a page or the tree's count does, and counts
// and reads its records: "counted <n>, read <n>, waits <n>" with the waits for a lock this thread met
// meanwhile (a LockWaits on the file counts them), or the failure's text.
QString countAndRead(const Earlier &kind, const QString &path)
{
    LockWaits::takeOfThisThread();
    try {
        const std::unique_ptr<Opened> archive = kind.make(path);
        const qint64 count = kind.count(*archive);
        const int read = kind.read(*archive);
        return QStringLiteral("counted %1, read %2, waits %3")
            .arg(count)
            .arg(read)
            .arg(LockWaits::takeOfThisThread());
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

// Another process's opening, started by the test with "--count-and-read <kind> <path>": it says
// "ready", opens once it reads a line, and writes what countAndRead saw.
int countAndReadInAnotherProcess(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    tr_initResources();
    const QString path = QString::fromLocal8Bit(argv[3]);
    const LockWaits waits(QFileInfo(path).fileName());
    QTextStream out(stdout);
    out << "ready" << Qt::endl;
    QTextStream(stdin).readLine();
    out << countAndRead(earlier(QString::fromLatin1(argv[2])), path) << Qt::endl;
    return 0;
}

// The column "layout" and a row for each kind.
void addKindRows()
{
    QTest::addColumn<QString>("layout");
    for (const Earlier &kind : kEarlier)
        QTest::newRow(kind.name) << QString::fromLatin1(kind.name);
}

// The next line another process writes, without its line break; empty where it ends first.
QString lineOf(QProcess &other)
{
    QDeadlineTimer deadline(kPatienceMs);
    while (!other.canReadLine() && other.state() != QProcess::NotRunning && !deadline.hasExpired())
        other.waitForReadyRead(100);
    return QString::fromUtf8(other.readLine()).trimmed();
}

// What `work` gave on each of `count` threads that begin it at the same moment.
QStringList onThreadsAtOnce(int count, const std::function<QString()> &work)
{
    QStringList seen;
    std::mutex mutex;
    std::atomic<int> ready { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&] {
            ++ready;
            while (ready < count)
                std::this_thread::yield();
            const QString outcome = work();
            const std::lock_guard<std::mutex> hold(mutex);
            seen << outcome;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    return seen;
}

// `openings` openings of the archive at `path` at the same moment, on threads of this process or in
// processes of their own: what each saw (countAndRead).
QStringList countAndReadAtOnce(const Earlier &kind, const QString &path, int openings, bool processes)
{
    if (!processes)
        return onThreadsAtOnce(openings, [&] { return countAndRead(kind, path); });
    QStringList seen;
    std::vector<std::unique_ptr<QProcess>> others;
    for (int i = 0; i < openings; ++i) {
        others.push_back(std::make_unique<QProcess>());
        others.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        others.back()->start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--count-and-read"), QString::fromLatin1(kind.name), path });
    }
    for (const auto &other : others) {
        if (lineOf(*other) != QLatin1String("ready"))
            seen << QStringLiteral("did not start");
    }
    // Written through at once: a process's input is otherwise sent only while the test waits on it.
    for (const auto &other : others) {
        other->write("go\n");
        other->waitForBytesWritten(kPatienceMs);
    }
    for (const auto &other : others) {
        seen << lineOf(*other);
        other->waitForFinished(kPatienceMs);
    }
    return seen;
}

QString recordTable(const Earlier &kind);

// Adds the kind's record `count` times in one batch, as the pages and workers change an archive; the
// last one's row number moved on by `moved` where asked.
void addRecords(Opened &archive, const Earlier &kind, int count, int moved = 0)
{
    archive.beginEdit();
    try {
        QString error;
        QString script = QString::fromLatin1(kind.record).repeated(count);
        if (moved != 0)
            script += QStringLiteral(";update %1 set rowid=rowid+%2 where rowid=(select max(rowid) from %1);")
                          .arg(recordTable(kind))
                          .arg(moved);
        if (archive.db().exec(script, error) != 0)
            throw std::runtime_error(error.toStdString());
        archive.endEdit(true);
    } catch (...) {
        archive.rollbackQuietly();
        throw;
    }
}

void addRecord(Opened &archive, const Earlier &kind, int moved = 0)
{
    addRecords(archive, kind, 1, moved);
}

QString single(Sqlite3DB &db, const char *sql)
{
    Sqlite3Cursor cursor = db.queryThrow(sql);
    return cursor.moveNext() ? cursor.getText(0) : QString();
}

QString single(AbsLocalDb &archive, const char *sql)
{
    return single(archive.db, sql);
}

// The table the kind's record goes into first.
QString recordTable(const Earlier &kind)
{
    return QString::fromLatin1(kind.record).section(QLatin1Char('('), 0, 0).section(QLatin1Char(' '), -1);
}

// Everything in a folder, hidden files too.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The first table the kind's record goes into that numbers its rows itself (AUTOINCREMENT), as the
// archive's records are numbered.
QString numberedTable(Sqlite3DB &db, const Earlier &kind)
{
    const QRegularExpression into(QStringLiteral("into (\\w+)"));
    for (auto tables = into.globalMatch(QLatin1String(kind.record)); tables.hasNext();) {
        const QString table = tables.next().captured(1);
        const QString numbered
            = QStringLiteral("select count(*) from sqlite_sequence where name='%1'").arg(table);
        if (single(db, qPrintable(numbered)) != QLatin1String("0"))
            return table;
    }
    return QString();
}

// The first statement of the kind's record: one change of its table.
QString firstStatement(const Earlier &kind)
{
    return QString::fromLatin1(kind.record).section(QLatin1Char(';'), 0, 0);
}

// The text the kind's record carries, which no byte of a deleted archive may keep.
QByteArray recordText(const Earlier &kind)
{
    return QRegularExpression(QStringLiteral("'([^']{2,})'"))
        .match(QLatin1String(kind.record))
        .captured(1)
        .toUtf8();
}

// Answers each line a process reads on its input with one line: what `answer` gives for it, or the
// text of its failure.
int answerEachLine(const std::function<QString(const QString &command)> &answer)
{
    QTextStream in(stdin);
    QTextStream out(stdout);
    for (QString command = in.readLine(); !command.isNull(); command = in.readLine()) {
        try {
            out << answer(command);
        } catch (const std::exception &e) {
            out << e.what();
        }
        out << Qt::endl;
    }
    return 0;
}

// Another copy of the application's page on the archive, started by the test with
// "--keep <kind> <path>": it keeps one archive object for its whole life and answers each line it
// reads with one line: "read" with the records its class reads, "save" with "saved" once the kind's
// record is committed in a batch through that object; a failure with its text.
int keepInAnotherProcess(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    tr_initResources();
    const Earlier &kind = earlier(QString::fromLatin1(argv[2]));
    const std::unique_ptr<Opened> archive = kind.make(QString::fromLocal8Bit(argv[3]));
    return answerEachLine([&](const QString &command) {
        if (command == QLatin1String("read"))
            return QString::number(kind.read(*archive));
        if (command == QLatin1String("save")) {
            addRecord(*archive, kind);
            return QStringLiteral("saved");
        }
        return QString();
    });
}

// Another program that reads the archive through a memory map on a plain connection, started by the
// test with "--map <kind> <path>": it answers each line with the count of the kind's records.
int mapInAnotherProcess(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Earlier &kind = earlier(QString::fromLatin1(argv[2]));
    Sqlite3DB db;
    try {
        db.openThrow(QString::fromLocal8Bit(argv[3]), 2);
        db.executeThrow("PRAGMA mmap_size=268435456");
    } catch (const std::exception &e) {
        QTextStream(stdout) << e.what() << Qt::endl;
        return 1;
    }
    return answerEachLine([&](const QString &) {
        return single(db, qPrintable(QStringLiteral("select count(*) from ") + recordTable(kind)));
    });
}

// Another program's large write, started by the test with "--hold <kind> <path>": on a plain
// connection it begins a transaction that makes a big table and adds the kind's record, so that its
// journal holds pages of the file, says "middle" and stays there until it is killed.
int holdInAnotherProcess(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Earlier &kind = earlier(QString::fromLatin1(argv[2]));
    QTextStream out(stdout);
    Sqlite3DB db;
    QString error;
    try {
        db.openThrow(QString::fromLocal8Bit(argv[3]), 2);
        // Kept in memory until the commit: a page written to the file early would take the lock
        // that every reader waits for.
        if (db.exec(QStringLiteral(
                        "PRAGMA cache_spill=OFF; BEGIN IMMEDIATE; CREATE TABLE big(x);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                        "INSERT INTO big SELECT randomblob(1000) FROM n;")
                    + QLatin1String(kind.record),
                error)
            != 0) {
            out << error << Qt::endl;
            return 1;
        }
    } catch (const std::exception &e) {
        out << e.what() << Qt::endl;
        return 1;
    }
    out << "middle" << Qt::endl;
    QTextStream(stdin).readLine();
    return 0;
}

// A line to another process and the line it answers.
QString ask(QProcess &other, const char *line)
{
    other.write(line);
    other.write("\n");
    other.waitForBytesWritten(kPatienceMs);
    return lineOf(other);
}

// Where a process that makes an archive is killed: before its write lock on a file of no bytes, once
// its journal is there, at its commit (the pages written, the journal not yet gone), once made. Or at
// the n-th step that writes, syncs, cuts or removes a file (AtStep + n), whatever it is doing then.
enum KillAt { BeforeTheLock, JournalMade, AtTheCommit, Made, AtStep };

// SQLite's file system as it is, but that the process is killed at one step of a making or an
// emptying: installed as the default in a child process only.
struct KillingFileSystem {
    static inline sqlite3_vfs *real = nullptr;
    static inline sqlite3_vfs vfs {};
    static inline int at = Made;
    // The methods of the files opened, and the copy each file is pointed at.
    static inline const sqlite3_io_methods *realMethods = nullptr;
    static inline sqlite3_io_methods killing {};
    static inline int steps = 0;

    static bool isJournal(const char *name) { return name && QByteArray(name).endsWith("-journal"); }
    // Counts a step that changes what lies on the disk, and dies at the one it was told.
    static void step()
    {
        if (at >= AtStep && ++steps == at - AtStep)
            ::raise(SIGKILL);
    }
    static int open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
    {
        const int rc = real->xOpen(real, name, file, flags, outFlags);
        if (at == JournalMade && isJournal(name))
            ::raise(SIGKILL);
        if (rc == SQLITE_OK && file->pMethods && (!realMethods || file->pMethods == realMethods)) {
            realMethods = file->pMethods;
            killing = *realMethods;
            killing.xWrite = &KillingFileSystem::write;
            killing.xTruncate = &KillingFileSystem::truncate;
            killing.xSync = &KillingFileSystem::sync;
            file->pMethods = &killing;
        }
        return rc;
    }
    static int write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
    {
        step();
        return realMethods->xWrite(file, data, amount, offset);
    }
    static int truncate(sqlite3_file *file, sqlite3_int64 size)
    {
        step();
        return realMethods->xTruncate(file, size);
    }
    static int sync(sqlite3_file *file, int flags)
    {
        step();
        return realMethods->xSync(file, flags);
    }
    static int remove(sqlite3_vfs *, const char *name, int syncDir)
    {
        if (at == AtTheCommit && isJournal(name))
            ::raise(SIGKILL);
        step();
        return real->xDelete(real, name, syncDir);
    }
    static void install(int killAt)
    {
        at = killAt;
        real = sqlite3_vfs_find(nullptr);
        vfs = *real;
        vfs.zName = "killing";
        vfs.xOpen = &KillingFileSystem::open;
        vfs.xDelete = &KillingFileSystem::remove;
        sqlite3_vfs_register(&vfs, 1);
    }
};

// Runs `work` in a child process that is killed at `step` (a KillAt); how the child ended, nothing
// where it was killed.
QString killedInAChild(int step, const std::function<void()> &work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        KillingFileSystem::install(step);
        try {
            work();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(3);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return QStringLiteral("no child");
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return QString();
    return QStringLiteral("the child ended with %1").arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// Opens the archive in a child process that is killed at `step` of its making.
QString killedWhileMaking(const Earlier &kind, const QString &path, KillAt step)
{
    return killedInAChild(step, [&] {
        if (step == BeforeTheLock)
            ArchiveFileSeam::setBeforeBuilding([](const QString &) { ::raise(SIGKILL); });
        kind.make(path)->ensureOpen();
        if (step == Made)
            ::raise(SIGKILL);
    });
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestLocalArchives : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { tr_initResources(); }

    void deleteTakesCompanions_data()
    {
        QTest::addColumn<Kind>("kind");
        // Another program removed the file alone: the archive made next lies beside its companions.
        QTest::addColumn<bool>("fileAlone");
        const QPair<const char *, Kind> kinds[] = {
            { "calendars", kind<LocalCalendarsDb>() },
            { "notes", kind<LocalNotesDb>() },
            { "bookmarks", kind<LocalBookmarkDb>() },
            { "calls", kind<LocalCallHistoryDb>() },
            { "contacts",
                kind<LocalContactsDb>(QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule)) },
        };
        for (const auto &entry : kinds)
            QTest::newRow(entry.first) << entry.second << false;
        for (const auto &entry : kinds)
            QTest::addRow("%s, the file removed alone by another program", entry.first)
                << entry.second << true;
    }

    void deleteTakesCompanions()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, fileAlone);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));

        // The old archive had a table of its own; its first page lists it.
        {
            std::unique_ptr<AbsLocalDb> old = kind.make(path);
            old->ensureOpen();
            old->db.executeThrow("create table leftover(x)");
            old->db.executeThrow("insert into leftover values('leftover record')");
            old->close();
        }
        const QByteArray oldFile = readFile(path);
        const int pageSize = qFromBigEndian<quint16>(oldFile.constData() + 16);
        writeFile(path + QStringLiteral("-journal"),
            hotJournal(oldFile.left(pageSize), quint32(oldFile.size() / pageSize)));
        writeFile(path + QStringLiteral("-wal"), QByteArray(512, 'w'));
        writeFile(path + QStringLiteral("-shm"), QByteArray(512, 's'));

        std::unique_ptr<AbsLocalDb> archive = kind.make(path);
        if (fileAlone) {
            QVERIFY(QFile::remove(path));
        } else {
            // The journal is played back and goes; a log and its index beside a file that keeps no
            // log are not read, and stay as they were.
            kind.remove(*archive);
            QVERIFY(!QFile::exists(path + QStringLiteral("-journal")));
            QVERIFY(!readFile(path).contains("leftover record"));
        }

        archive->ensureOpen();
        QCOMPARE(single(*archive, "select count(*) from sqlite_master where name='leftover'"),
            fileAlone ? QStringLiteral("0") : QStringLiteral("1"));
        if (!fileAlone)
            QCOMPARE(single(*archive, "select count(*) from leftover"), QStringLiteral("0"));
        QCOMPARE(single(*archive, "pragma integrity_check"), QStringLiteral("ok"));
        archive->close();
        QVERIFY(!QFile::exists(path + QStringLiteral("-journal")));
        // An index without its log tells nothing and is made anew from the next log.
        if (fileAlone)
            QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
    }

    // The archive reads every record as it is and the file keeps every byte; the log says why it
    // took no change where it needed one. Once the place takes changes, the next opening makes it.
    void earlierLayoutOnAPlaceThatCannotBeWritten_data()
    {
        QStringList kinds;
        for (const Earlier &kind : kEarlier)
            kinds << QString::fromLatin1(kind.name);
        WriteFault::addRows(kinds);
    }

    void earlierLayoutOnAPlaceThatCannotBeWritten()
    {
        QFETCH(int, fault);
        QFETCH(QString, reason);
        QFETCH(QString, layout);
        const Earlier &kind = earlier(layout);
        WriteFault place { WriteFault::Kind(fault) };
        if (!place.isValid())
            QSKIP(qPrintable(place.skipReason()));
        const QString path = place.folder() + QStringLiteral("/archive.db");
        const QString script = schemaScript(kind.schema);
        QVERIFY(!script.isEmpty());
        QCOMPARE(
            sqliteShell(path,
                script + QLatin1String(kind.layout) + QLatin1String(kind.record) + QLatin1String(kind.probe)),
            QString::fromLatin1(kind.earlierAnswer));
        const QByteArray before = readFile(path);
        if (!place.apply(path))
            QSKIP(qPrintable(place.skipReason()));

        const bool changes = qstrcmp(kind.earlierAnswer, kind.currentAnswer) != 0;
        if (changes)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("archive\\.db: read as it is .*") + reason));
        try {
            QCOMPARE(kind.read(*kind.make(path)), 1);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        QCOMPARE(readFile(path), before);

        place.lift();
        QCOMPARE(kind.read(*kind.make(path)), 1);
        QCOMPARE(sqliteShell(path, QLatin1String(kind.probe)), QString::fromLatin1(kind.currentAnswer));
    }

    // Another program's lock held past the wait, a write lock or a read it keeps open (which only a
    // commit waits for), is met like a place that takes no change: every use reads the records
    // without a wait while the lock stays, the tree's counts and the pages that each open the file
    // anew included, each opening saying once in the log why it reads the file as it is; a change is
    // refused in words within one wait. Once the lock is gone the next opening brings the layout up
    // to date, and so does a change made on the same page.
    void earlierLayoutUnderALock_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("begin");
        // With a write-ahead log, where only a writer keeps a commit out.
        QTest::addColumn<bool>("logMode");
        const struct {
            const char *name;
            const char *begin;
        } locks[] = { { "write lock", "BEGIN IMMEDIATE" }, { "read", LockHolder::kRead } };
        for (const auto &lock : locks) {
            for (const Earlier &kind : kEarlier) {
                QTest::addRow("%s, %s", lock.name, kind.name)
                    << QString::fromLatin1(kind.name) << QString::fromLatin1(lock.begin) << false;
            }
        }
        QTest::newRow("write lock, log mode, contacts") << "contacts"
                                                        << "BEGIN IMMEDIATE" << true;
    }

    void earlierLayoutUnderALock()
    {
        QFETCH(QString, layout);
        QFETCH(QString, begin);
        QFETCH(bool, logMode);
        const Earlier &kind = earlier(layout);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));
        QCOMPARE(makeEarlier(kind, path), QString::fromLatin1(kind.earlierAnswer));
        if (logMode)
            QCOMPARE(sqliteShell(path, QStringLiteral("PRAGMA journal_mode=WAL")), QStringLiteral("wal"));
        const QByteArray before = readFile(path);
        const bool changes = qstrcmp(kind.earlierAnswer, kind.currentAnswer) != 0;
        const QRegularExpression kept(
            QStringLiteral("archive\\.db: read as it is .*another program is using it"));
        const QString refused = QDir::toNativeSeparators(path)
            + QStringLiteral(" cannot be changed: another program is using it.");

        // Archive objects of their own, as each recount of the tree and each page opening makes one,
        // on threads of their own; what went wrong with any, or nothing.
        const auto freshObjects = [&kind, &path] {
            QStringList wrong;
            std::mutex mutex;
            std::vector<std::thread> threads;
            for (int i = 0; i < 4; ++i) {
                threads.emplace_back([&] {
                    QString outcome;
                    try {
                        const std::unique_ptr<Opened> archive = kind.make(path);
                        const qint64 count = kind.count(*archive);
                        const int read = kind.read(*archive);
                        if (count != 1 || read != 1)
                            outcome = QStringLiteral("counted %1, read %2").arg(count).arg(read);
                    } catch (const std::exception &e) {
                        outcome = QString::fromUtf8(e.what());
                    }
                    const std::lock_guard<std::mutex> hold(mutex);
                    if (!outcome.isEmpty())
                        wrong << outcome;
                });
            }
            for (std::thread &thread : threads)
                thread.join();
            return wrong.join(QStringLiteral("; "));
        };

        LockWaits waits(QStringLiteral("archive.db"));
        std::unique_ptr<Opened> page = kind.make(path);
        {
            LockHolder lock(path, begin, LockHolder::PastTheWait);
            QVERIFY(lock.held());
            if (changes)
                QTest::ignoreMessage(QtWarningMsg, kept);
            try {
                QCOMPARE(kind.read(*page), 1);
            } catch (const std::exception &e) {
                QFAIL(e.what());
            }
            QCOMPARE(waits.take(), 0);
            QCOMPARE(waits.takeKept(), changes ? 1 : 0);
            // The tree's count, another page, the page's own count and each later click: while the
            // lock stays, none waits, and the page's own uses say nothing again.
            QCOMPARE(kind.count(*kind.make(path)), qint64(1));
            QCOMPARE(kind.read(*kind.make(path)), 1);
            for (int use = 0; use < 3; ++use) {
                QCOMPARE(kind.count(*page), qint64(1));
                QCOMPARE(kind.read(*page), 1);
            }
            QCOMPARE(waits.take(), 0);
            QCOMPARE(waits.takeKept(), changes ? 2 : 0);
            // Nor on threads at once, where each one's try of the change holds the file for an
            // instant that another's read may meet: a wait that ran out would say so.
            QCOMPARE(freshObjects(), QString());
            QCOMPARE(waits.takeKept(), changes ? 4 : 0);
            waits.take();

            try {
                addRecord(*page, kind);
                QFAIL("changed under another program's lock");
            } catch (const std::exception &e) {
                QCOMPARE(QString::fromUtf8(e.what()), refused);
            }
            QCOMPARE(waits.take(), 1);
            QCOMPARE(kind.read(*page), 1);
            QCOMPARE(kind.count(*page), qint64(1));
            QCOMPARE(kind.count(*kind.make(path)), qint64(1));
            QCOMPARE(waits.take(), 0);
        }
        QCOMPARE(readFile(path), before);

        // The next opening, the tree's, makes the change.
        QCOMPARE(kind.count(*kind.make(path)), qint64(1));
        QCOMPARE(sqliteShell(path, QLatin1String(kind.probe)), QString::fromLatin1(kind.currentAnswer));

        // A change outside a batch, as a page's delete makes one, and then a batch.
        try {
            page->ensureOpen();
            page->db().executeThrow(firstStatement(kind));
            addRecord(*page, kind);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        QCOMPARE(kind.count(*page), qint64(3));
        QCOMPARE(waits.take(), 0);
        page.reset();
        if (changes)
            QCOMPARE(sqliteShell(path, QLatin1String(kind.probe)), QString::fromLatin1(kind.currentAnswer));
    }

    // A change on an opening kept for another program's lock waits for that lock as any change does,
    // once: a change outside a batch made while the lock lasts a moment more is saved once it goes,
    // with the one-time change the opening lacked; past the wait it is refused in the lock's words.
    void changeOnAnOpeningKeptForALock_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("begin");
        QTest::addColumn<bool>("past");
        const QPair<const char *, const char *> locks[]
            = { { "a write lock", "BEGIN IMMEDIATE" }, { "a read", LockHolder::kRead } };
        for (const auto &lock : locks) {
            for (const Earlier &kind : kEarlier) {
                QTest::addRow("%s, %s gone within the wait", kind.name, lock.first)
                    << QString::fromLatin1(kind.name) << QString::fromLatin1(lock.second) << false;
            }
            QTest::addRow("contacts, %s past the wait", lock.first)
                << "contacts" << QString::fromLatin1(lock.second) << true;
        }
        for (const Earlier &kind : kEarlier) {
            if (qstrcmp(kind.name, "contacts") != 0)
                QTest::addRow("%s, a write lock past the wait", kind.name)
                    << QString::fromLatin1(kind.name) << QStringLiteral("BEGIN IMMEDIATE") << true;
        }
    }

    void changeOnAnOpeningKeptForALock()
    {
        QFETCH(QString, layout);
        QFETCH(QString, begin);
        QFETCH(bool, past);
        const Earlier &kind = earlier(layout);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));
        QCOMPARE(makeEarlier(kind, path), QString::fromLatin1(kind.earlierAnswer));
        const bool changes = qstrcmp(kind.earlierAnswer, kind.currentAnswer) != 0;
        const std::unique_ptr<Opened> page = kind.make(path);
        QString failure;
        {
            LockHolder lock(path, begin, past ? LockHolder::PastTheWait : LockHolder::AfterAMoment);
            QVERIFY(lock.held());
            if (changes)
                QTest::ignoreMessage(QtWarningMsg,
                    QRegularExpression(
                        QStringLiteral("archive\\.db: read as it is .*another program is using it")));
            try {
                QCOMPARE(kind.read(*page), 1);
                QCOMPARE(page->db().keptForALock(), changes);
                // As a page's delete or a save of one record makes it.
                page->ensureOpen();
                page->db().executeThrow(firstStatement(kind));
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
            QCOMPARE(lock.waits(), 1);
        }
        if (past) {
            QCOMPARE(failure,
                QDir::toNativeSeparators(path)
                    + QStringLiteral(" cannot be changed: another program is using it."));
            QCOMPARE(sqliteShell(path, QStringLiteral("select count(*) from ") + recordTable(kind)),
                QStringLiteral("1"));
            return;
        }
        QCOMPARE(failure, QString());
        QCOMPARE(sqliteShell(path, QStringLiteral("select count(*) from ") + recordTable(kind)),
            QStringLiteral("2"));
        if (changes)
            QCOMPARE(sqliteShell(path, QLatin1String(kind.probe)), QString::fromLatin1(kind.currentAnswer));
    }

    // An opening kept for a lock leaves nothing to later ones: an archive of the earlier layout put
    // in the held file's place, which nothing holds, takes the change at its first opening.
    void earlierLayoutReplacedWhileKept()
    {
        const Earlier &kind = earlier(QStringLiteral("contacts"));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));
        const QString other = dir.filePath(QStringLiteral("other.db"));
        const QString script = schemaScript(kind.schema) + QLatin1String(kind.layout)
            + QLatin1String(kind.record) + QLatin1String(kind.probe);
        QCOMPARE(sqliteShell(path, script), QString::fromLatin1(kind.earlierAnswer));
        QCOMPARE(sqliteShell(other, script), QString::fromLatin1(kind.earlierAnswer));

        LockWaits waits(QStringLiteral("archive.db"));
        LockHolder lock(path, QLatin1String(LockHolder::kRead), LockHolder::PastTheWait);
        QVERIFY(lock.held());
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("archive\\.db: read as it is .*another program is using it")));
        QCOMPARE(kind.count(*kind.make(path)), qint64(1));
        QCOMPARE(kind.count(*kind.make(path)), qint64(1));
        QCOMPARE(waits.take(), 0);

        // The held file leaves the name, still open and held, as a restore or a copy replaces it.
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(other, path));
        QCOMPARE(kind.count(*kind.make(path)), qint64(1));
        QCOMPARE(waits.take(), 0);
        QCOMPARE(sqliteShell(path, QLatin1String(kind.probe)), QString::fromLatin1(kind.currentAnswer));
    }

    // Two archive objects of one kind, as the tree's count and a page make them on threads of their
    // own, open a file of the earlier layout at once. While another program's lock keeps the change
    // out, each reads the records within one wait and nothing is written. Once it is gone both find
    // the change missing; each reads the records, and the file takes the change once, at the latest
    // from the opening after them (where one's read keeps out the other's commit, neither waits for
    // it): it is written as often as by openings one after the other.
    void earlierLayoutOpenedTwiceAtOnce_data()
    {
        QTest::addColumn<QString>("layout");
        // Statements after the kind's layout.
        QTest::addColumn<QString>("more");
        // Readers pass either; a write lock keeps out the change's begin, a read its commit.
        QTest::addColumn<QString>("begin");
        const struct {
            const char *name;
            const char *begin;
        } locks[] = { { "write lock", "BEGIN IMMEDIATE" }, { "read", LockHolder::kRead } };
        for (const auto &lock : locks) {
            for (const Earlier &kind : kEarlier) {
                if (qstrcmp(kind.earlierAnswer, kind.currentAnswer) != 0) {
                    QTest::addRow("%s, %s", lock.name, kind.name)
                        << QString::fromLatin1(kind.name) << QString() << QString::fromLatin1(lock.begin);
                }
            }
            QTest::addRow("%s, calendars with the address column", lock.name)
                << "calendars"
                << "ALTER TABLE events ADD COLUMN url TEXT;" << QString::fromLatin1(lock.begin);
        }
    }

    void earlierLayoutOpenedTwiceAtOnce()
    {
        QFETCH(QString, layout);
        QFETCH(QString, more);
        QFETCH(QString, begin);
        const Earlier &kind = earlier(layout);
        QTemporaryDir apart;
        QTemporaryDir atOnce;
        QVERIFY(apart.isValid() && atOnce.isValid());
        const QString script = schemaScript(kind.schema) + QLatin1String(kind.layout) + more
            + QLatin1String(kind.record) + QLatin1String(kind.probe);
        const QString alone = apart.filePath(QStringLiteral("archive.db"));
        const QString path = atOnce.filePath(QStringLiteral("archive.db"));
        QCOMPARE(sqliteShell(alone, script), QString::fromLatin1(kind.earlierAnswer));
        QCOMPARE(sqliteShell(path, script), QString::fromLatin1(kind.earlierAnswer));
        // SQLite counts the transactions that wrote to a file in its header.
        const auto writes
            = [](const QString &file) { return qFromBigEndian<quint32>(readFile(file).constData() + 24); };

        const quint32 aloneBefore = writes(alone);
        for (int opening = 0; opening < 2; ++opening)
            QCOMPARE(kind.count(*kind.make(alone)), qint64(1));
        const quint32 writesApart = writes(alone) - aloneBefore;

        // Under the lock a wait can only be for the other opening's try of the change, an instant;
        // without it, for the other's commit, a moment, once per step.
        const auto allRight = [](const QStringList &seen, const char *waits) {
            const QRegularExpression right(
                QStringLiteral("^counted 1, read 1, waits %1$").arg(QLatin1String(waits)));
            for (const QString &one : seen) {
                if (!right.match(one).hasMatch())
                    return seen.join(QStringLiteral("; "));
            }
            return QString();
        };
        LockWaits waits(QStringLiteral("archive.db"));
        const quint32 before = writes(path);
        {
            LockHolder lock(path, begin, LockHolder::PastTheWait);
            QVERIFY(lock.held());
            QCOMPARE(allRight(countAndReadAtOnce(kind, path, 2, false), "[01]"), QString());
            QCOMPARE(writes(path), before);
        }
        QCOMPARE(allRight(countAndReadAtOnce(kind, path, 2, false), "\\d+"), QString());
        QVERIFY(writes(path) - before <= writesApart);
        QCOMPARE(kind.count(*kind.make(path)), qint64(1));
        QCOMPARE(sqliteShell(path, QLatin1String(kind.probe)), QString::fromLatin1(kind.currentAnswer));
        QCOMPARE(writes(path) - before, writesApart);
    }

    // Openings of an archive of the earlier layout at the same moment while another program keeps a
    // read open past the wait, on threads of one process (the tree's count and the pages) or in
    // processes of their own (two copies of the application on one data folder): the change would
    // wait for the read, and no opening keeps the others out meanwhile, so each counts and reads
    // every record within one wait. The file keeps its layout until the read is gone.
    void earlierLayoutOpenedAtOnceUnderARead_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("openings");
        QTest::addColumn<bool>("processes");
        for (const char *layout : { "contacts", "calls", "messages" }) {
            for (const int openings : { 2, 4 }) {
                for (const bool processes : { false, true }) {
                    QTest::addRow("%s, %d %s", layout, openings, processes ? "processes" : "threads")
                        << QString::fromLatin1(layout) << openings << processes;
                }
            }
        }
    }

    void earlierLayoutOpenedAtOnceUnderARead()
    {
        QFETCH(QString, layout);
        QFETCH(int, openings);
        QFETCH(bool, processes);
        const Earlier &kind = earlier(layout);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));
        QCOMPARE(makeEarlier(kind, path), QString::fromLatin1(kind.earlierAnswer));
        const QByteArray before = readFile(path);

        LockWaits waits(QStringLiteral("archive.db"));
        {
            LockHolder lock(path, QLatin1String(LockHolder::kRead), LockHolder::PastTheWait);
            QVERIFY(lock.held());
            const QStringList seen = countAndReadAtOnce(kind, path, openings, processes);
            QCOMPARE(seen.size(), openings);
            // Another opening's try of the change holds the file an instant, once: a moment's wait
            // for each other opening at most.
            const QRegularExpression right(
                QStringLiteral("^counted 1, read 1, waits [0-%1]$").arg(openings - 1));
            for (const QString &one : seen)
                QVERIFY2(right.match(one).hasMatch(), qPrintable(seen.join(QStringLiteral("; "))));
            QCOMPARE(readFile(path), before);
        }
        QCOMPARE(countAndRead(kind, path), QStringLiteral("counted 1, read 1, waits 0"));
        QCOMPARE(sqliteShell(path, QLatin1String(kind.probe)), QString::fromLatin1(kind.currentAnswer));
    }

    // An archive not made yet, where it cannot be made, is empty: it reads and counts nothing
    // without a failure, a change is refused with the place's cause, and nothing is left there.
    // Once the place takes a file, the next opening makes it.
    void missingArchiveOnAPlaceThatCannotBeWritten_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("layout");
        // A half-made file that a crash left beside the archive, where the folder keeps it.
        QTest::addColumn<bool>("leftBehind");
        // A file of no bytes in the archive's place, as a copy cut short leaves it: not made either.
        QTest::addColumn<bool>("emptyFile");
        const struct {
            const char *name;
            int fault;
            const char *reason;
            bool leftBehind;
            bool emptyFile;
        } places[] = {
            { "folder not writable", WriteFault::ReadOnlyFolder, "the folder cannot be written", false,
                false },
            { "folder not writable, a half-made file in it", WriteFault::ReadOnlyFolder,
                "the folder cannot be written", true, false },
            { "folder missing", kFolderMissing, "the folder does not exist", false, false },
            { "full disk", WriteFault::FullDisk, "the disk is full", false, false },
            { "folder not writable, a file of no bytes in its place", WriteFault::ReadOnlyFolder,
                "the folder cannot be written", false, true },
            { "file read-only, a file of no bytes", WriteFault::ReadOnlyFile, "the file is read-only", false,
                true },
            { "full disk, a file of no bytes in its place", WriteFault::FullDisk, "the disk is full", false,
                true },
        };
        for (const auto &place : places) {
            for (const Earlier &kind : kEarlier) {
                // The message archive makes the folders on its way: messages_ios6messagedb has its
                // own rows for a place that cannot make it.
                if (qstrcmp(kind.name, "messages") == 0)
                    continue;
                QTest::addRow("%s, %s", place.name, kind.name)
                    << place.fault << QString::fromLatin1(place.reason) << QString::fromLatin1(kind.name)
                    << place.leftBehind << place.emptyFile;
            }
        }
    }

    void missingArchiveOnAPlaceThatCannotBeWritten()
    {
        QFETCH(int, fault);
        QFETCH(QString, reason);
        QFETCH(QString, layout);
        QFETCH(bool, leftBehind);
        QFETCH(bool, emptyFile);
        const Earlier &kind = earlier(layout);
        QTemporaryDir parent;
        QVERIFY(parent.isValid());
        std::unique_ptr<WriteFault> place;
        QString folder = parent.filePath(QStringLiteral("gone"));
        if (fault != kFolderMissing) {
            place = std::make_unique<WriteFault>(WriteFault::Kind(fault));
            if (!place->isValid())
                QSKIP(qPrintable(place->skipReason()));
            folder = place->folder();
        }
        const QString path = folder + QStringLiteral("/archive.db");
        if (leftBehind) {
            QCOMPARE(sqliteShell(path + QStringLiteral(".creating"),
                         QStringLiteral("create table probe(x); create table contact(y);")),
                QString());
        }
        if (emptyFile)
            writeFile(path, QByteArray());
        if (place && !place->apply(path))
            QSKIP(qPrintable(place->skipReason()));
        const QString watched = place ? folder : parent.path();
        const QHash<QString, QString> before = folderState(watched);

        const QRegularExpression logged(QStringLiteral("archive\\.db: not there, read as empty .*") + reason);
        QTest::ignoreMessage(QtWarningMsg, logged);
        std::unique_ptr<Opened> page = kind.make(path);
        try {
            QCOMPARE(kind.read(*page), 0);
            QCOMPARE(kind.count(*kind.make(path)), qint64(0));
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        try {
            addRecord(*page, kind);
            QFAIL("changed an archive that could not be made");
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                QDir::toNativeSeparators(path) + QStringLiteral(" cannot be changed: ") + reason
                    + QLatin1Char('.'));
        }
        QCOMPARE(kind.read(*page), 0);
        // A file of no bytes the making made may stay: it reads as not made.
        QHash<QString, QString> after = folderState(watched);
        if (!before.contains(QStringLiteral("archive.db")) && g_databaseNotMade(path))
            after.remove(QStringLiteral("archive.db"));
        QCOMPARE(after, before);

        if (!place)
            return;
        place->lift();
        page->close();
        addRecord(*page, kind);
        QCOMPARE(kind.count(*kind.make(path)), qint64(1));
    }

    // Two objects open an archive not made yet at the same moment: the one that makes it first
    // reads it empty and saves a record while the other is still making it. The record stays in
    // the file, whether the later making goes on (it then opens the archive made and adds its own)
    // or fails, and no file of either making is left beside the archive. Where the first has a
    // batch open by then, the later one reads what is saved without waiting for it.
    void madeTwiceAtOnce_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("emptyFile");
        QTest::addColumn<int>("then");
        const char *const thens[] = { "", ", the later making fails", ", the first's batch open" };
        for (const Earlier &kind : kEarlier) {
            // Its record joins a message it lacks here: messages_ios6messagedb has rows of its own.
            if (qstrcmp(kind.name, "messages") == 0)
                continue;
            for (const bool emptyFile : { false, true }) {
                for (int then = GoesOn; then <= BatchOpen; ++then) {
                    QTest::addRow(
                        "%s, %s%s", kind.name, emptyFile ? "a file of no bytes" : "not there", thens[then])
                        << QString::fromLatin1(kind.name) << emptyFile << then;
                }
            }
        }
    }

    void madeTwiceAtOnce()
    {
        QFETCH(QString, layout);
        QFETCH(bool, emptyFile);
        QFETCH(int, then);
        const Earlier &kind = earlier(layout);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));
        if (emptyFile)
            writeFile(path, QByteArray());

        int firstRead = -1;
        std::unique_ptr<Opened> first;
        ArchiveFileSeam::setBeforeBuilding([&](const QString &) {
            ArchiveFileSeam::setBeforeBuilding(nullptr);
            first = kind.make(path);
            firstRead = kind.read(*first);
            addRecord(*first, kind);
            if (then == MakingFails)
                throw std::runtime_error("making cut short");
            if (then == BatchOpen) {
                first->beginEdit();
                first->db().executeThrow(firstStatement(kind));
            }
        });
        std::unique_ptr<Opened> later = kind.make(path);
        QString raised;
        try {
            if (then == BatchOpen) {
                QCOMPARE(kind.count(*later), qint64(1));
                first->endEdit(true);
            }
            addRecord(*later, kind);
        } catch (const std::exception &e) {
            raised = QString::fromUtf8(e.what());
        }
        ArchiveFileSeam::setBeforeBuilding(nullptr);
        QVERIFY(first);
        QCOMPARE(firstRead, 0);
        QCOMPARE(raised, then == MakingFails ? QStringLiteral("making cut short") : QString());
        first.reset();
        later.reset();
        QCOMPARE(kind.count(*kind.make(path)), qint64(then == GoesOn ? 2 : then == MakingFails ? 1 : 3));
        QCOMPARE(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("archive.db") });
    }

    // An opening that meets an archive another connection is making, in a file of no bytes, waits for
    // the making's commit only: once it is committed the opening reads it, though the maker at once
    // holds the write lock again for a batch of its own, as an import does. The tree's count and the
    // page's read that follows then see it empty, within the one wait the making cost. The maker
    // commits while the opening waits between its tries.
    void readWhileMade_data() { addKindRows(); }

    void readWhileMade()
    {
        QFETCH(QString, layout);
        const Earlier &kind = earlier(layout);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));
        writeFile(path, QByteArray());
        Sqlite3DB maker;
        QString error;
        maker.openThrow(path, 2);
        QVERIFY2(maker.exec(QStringLiteral("BEGIN IMMEDIATE;") + schemaScript(kind.schema), error) == 0,
            qPrintable(error));

        LockWaits waits(QStringLiteral("archive.db"));
        waits.holdNextWaiter();
        QString seen;
        std::thread reader([&] { seen = countAndRead(kind, path); });
        const bool waited = waits.waiterHeld();
        const bool committed = maker.exec(QStringLiteral("COMMIT"), error) == 0
            && maker.exec(QStringLiteral("BEGIN IMMEDIATE;") + firstStatement(kind), error) == 0;
        waits.resume();
        reader.join();
        maker.exec(QStringLiteral("ROLLBACK"), error);
        QVERIFY(waited);
        QVERIFY2(committed, qPrintable(error));
        QCOMPARE(seen, QStringLiteral("counted 0, read 0, waits 1"));
    }

    // On a file system without renames that keep what has the name and without hard links, each
    // kind of archive is made, and so it is by two makers at once, each keeping the other's record.
    void madeWithoutRenameOrLink_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("makers");
        for (const Earlier &kind : kEarlier) {
            QTest::addRow("%s", kind.name) << QString::fromLatin1(kind.name) << 1;
            QTest::addRow("%s, two makers at once", kind.name) << QString::fromLatin1(kind.name) << 2;
        }
    }

    void madeWithoutRenameOrLink()
    {
        QFETCH(QString, layout);
        QFETCH(int, makers);
        const Earlier &kind = earlier(layout);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));
        QStringList wrong;
        std::mutex mutex;
        std::atomic<bool> filtered { true };
        std::vector<std::thread> threads;
        for (int maker = 0; maker < makers; ++maker) {
            threads.emplace_back([&] {
                QString outcome;
                const bool ran = runWithoutRenameOrLink([&] {
                    try {
                        const std::unique_ptr<Opened> archive = kind.make(path);
                        addRecord(*archive, kind);
                    } catch (const std::exception &e) {
                        outcome = QString::fromUtf8(e.what());
                    }
                });
                if (!ran)
                    filtered = false;
                const std::lock_guard<std::mutex> hold(mutex);
                if (!outcome.isEmpty())
                    wrong << outcome;
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        if (!filtered)
            QSKIP("no seccomp filter can be installed here");
        QCOMPARE(wrong.join(QStringLiteral("; ")), QString());
        QCOMPARE(sqliteShell(path, QStringLiteral("select count(*) from ") + recordTable(kind)),
            QString::number(makers));
        QCOMPARE(entries(dir.path()), QStringList { QStringLiteral("archive.db") });
    }

    // A process killed at any step of making an archive where it lies leaves nothing that keeps the
    // next opening from reading it and writing to it, and nothing beside it.
    void makingKilledAtEachStep_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("emptyFile");
        QTest::addColumn<int>("step");
        const char *const steps[] = { "before its write lock", "its journal made", "at its commit", "made" };
        for (const Earlier &kind : kEarlier) {
            for (const bool emptyFile : { false, true }) {
                for (int step = BeforeTheLock; step <= Made; ++step) {
                    QTest::addRow("%s, %s, killed %s", kind.name,
                        emptyFile ? "a file of no bytes" : "not there", steps[step])
                        << QString::fromLatin1(kind.name) << emptyFile << step;
                }
            }
        }
    }

    void makingKilledAtEachStep()
    {
        QFETCH(QString, layout);
        QFETCH(bool, emptyFile);
        QFETCH(int, step);
        const Earlier &kind = earlier(layout);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));
        if (emptyFile)
            writeFile(path, QByteArray());
        QCOMPARE(killedWhileMaking(kind, path, KillAt(step)), QString());

        const std::unique_ptr<Opened> next = kind.make(path);
        try {
            QCOMPARE(kind.read(*next), 0);
            addRecord(*next, kind);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        next->close();
        QCOMPARE(sqliteShell(path, QStringLiteral("select count(*) from ") + recordTable(kind)),
            QStringLiteral("1"));
        QCOMPARE(entries(dir.path()), QStringList { QStringLiteral("archive.db") });
    }

    // "Delete all" while another copy of the application keeps the archive open on its page, reading
    // it or also writing to it: the file is emptied where it lies, so that the keeper reads it empty
    // at its next use and its next save goes into the same file, where every later connection finds
    // it. Another program killed within a large transaction on the archive made again leaves its
    // journal to the next opening, which rolls it back: the keeper's read meanwhile does not take it
    // for one of its own. An archive reached through a link is emptied in the file the link names.
    void deletedWhileKeptOpen_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("keeper");
        QTest::addColumn<bool>("throughALink");
        for (const Earlier &kind : kEarlier) {
            QTest::addRow("%s, another process reading", kind.name)
                << QString::fromLatin1(kind.name) << int(Reading) << false;
            QTest::addRow("%s, another process writing", kind.name)
                << QString::fromLatin1(kind.name) << int(Writing) << false;
            QTest::addRow("%s, another program reading through a memory map", kind.name)
                << QString::fromLatin1(kind.name) << int(Mapped) << false;
            QTest::addRow("%s, through a link", kind.name)
                << QString::fromLatin1(kind.name) << int(NoKeeper) << true;
        }
    }

    void deletedWhileKeptOpen()
    {
        QFETCH(QString, layout);
        QFETCH(int, keeper);
        QFETCH(bool, throughALink);
        const Earlier &kind = earlier(layout);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));
        // The file the name leads to.
        QString file = path;
        if (throughALink) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));
            file = dir.filePath(QStringLiteral("elsewhere/archive.db"));
        }
        const auto records
            = [&] { return sqliteShell(file, QStringLiteral("select count(*) from ") + recordTable(kind)); };
        try {
            addRecord(*kind.make(file), kind);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        if (throughALink)
            QVERIFY(QFile::link(file, path));
        const quint64 inode = inodeOf(file);

        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (keeper != NoKeeper) {
            other.start(QCoreApplication::applicationFilePath(),
                { QLatin1String(keeper == Mapped ? "--map" : "--keep"), QString::fromLatin1(kind.name),
                    path });
            QCOMPARE(ask(other, "read"), QStringLiteral("1"));
            if (keeper == Writing) {
                QCOMPARE(ask(other, "save"), QStringLiteral("saved"));
                QCOMPARE(records(), QStringLiteral("2"));
            }
        }
        try {
            kind.make(path)->deleteAll();
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        for (const QString &folder : { dir.path(), QFileInfo(file).absolutePath() }) {
            for (const QString &entry : entries(folder))
                QVERIFY2(!readFile(folder + QLatin1Char('/') + entry).contains(recordText(kind)),
                    qPrintable(entry));
        }
        if (throughALink)
            QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(records(), QStringLiteral("0"));
        // The records told saved since: the keeper's, then the test's own.
        int saved = 0;
        if (keeper != NoKeeper) {
            QCOMPARE(ask(other, "read"), QStringLiteral("0"));
            if (keeper == Writing) {
                QCOMPARE(ask(other, "save"), QStringLiteral("saved"));
                ++saved;
            }
        } else {
            QCOMPARE(kind.read(*kind.make(path)), 0);
        }
        try {
            addRecord(*kind.make(path), kind);
            ++saved;
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }

        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--hold"), QString::fromLatin1(kind.name), path });
        QCOMPARE(lineOf(writer), QStringLiteral("middle"));
        const QString journal = file + QStringLiteral("-journal");
        const QByteArray pages = readFile(journal);
        QVERIFY2(pages.size() > 4096, QByteArray::number(pages.size()).constData());
        if (keeper != NoKeeper) {
            QCOMPARE(ask(other, "read"), QString::number(saved));
            QCOMPARE(readFile(journal), pages);
        }
        writer.kill();
        QVERIFY(writer.waitForFinished(kPatienceMs));

        QCOMPARE(sqliteShell(path, QStringLiteral("pragma integrity_check")), QStringLiteral("ok"));
        QCOMPARE(records(), QString::number(saved));
        if (keeper != NoKeeper) {
            QCOMPARE(ask(other, "read"), QString::number(saved));
            other.closeWriteChannel();
            QVERIFY(other.waitForFinished(kPatienceMs));
        }
        QCOMPARE(kind.read(*kind.make(path)), saved);
        // The name kept its file.
        QCOMPARE(inodeOf(file), inode);
        QCOMPARE(QFileInfo(path).isSymLink(), throughALink);
    }

    // A process killed at any step of emptying an archive, as "delete all" does, each write, sync,
    // cut or removal of its own or of SQLite's in turn, leaves it whole or empty: the next opening
    // reads every record or none, and takes a record, with nothing beside it once closed. Where it
    // is empty, no byte of its records is left in any file once an opening was closed, also where the
    // kill came before the space they took was given back. An archive in log mode too.
    void emptyingKilledAtEachStep_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("logMode");
        for (const Earlier &kind : kEarlier)
            QTest::newRow(kind.name) << QString::fromLatin1(kind.name) << false;
        QTest::newRow("contacts, in log mode") << "contacts" << true;
    }

    void emptyingKilledAtEachStep()
    {
        QFETCH(QString, layout);
        QFETCH(bool, logMode);
        const Earlier &kind = earlier(layout);
        // Over several pages of each table, so that the deletion frees pages that hold them.
        constexpr int kRecords = 400;
        QString ended;
        int step = 1;
        for (; ended.isEmpty() && step < 2000; ++step) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            const QString path = dir.filePath(QStringLiteral("archive.db"));
            try {
                addRecords(*kind.make(path), kind, kRecords);
            } catch (const std::exception &e) {
                QFAIL(e.what());
            }
            if (logMode)
                QCOMPARE(sqliteShell(path, QStringLiteral("pragma journal_mode=wal")), QStringLiteral("wal"));
            ended = killedInAChild(AtStep + step, [&] { kind.make(path)->deleteAll(); });
            const QString at = QStringLiteral("killed at step %1").arg(step);
            if (!ended.isEmpty())
                QVERIFY2(ended == QLatin1String("the child ended with 3"), qPrintable(ended));
            try {
                if (kind.read(*kind.make(path)) == 0) {
                    for (const QString &entry : entries(dir.path()))
                        QVERIFY2(!readFile(dir.filePath(entry)).contains(recordText(kind)),
                            qPrintable(at + QStringLiteral(": ") + entry));
                }
            } catch (const std::exception &e) {
                QFAIL(qPrintable(at + QStringLiteral(": ") + QString::fromUtf8(e.what())));
            }

            const std::unique_ptr<Opened> next = kind.make(path);
            int left = -1;
            try {
                left = kind.read(*next);
                addRecord(*next, kind);
            } catch (const std::exception &e) {
                QFAIL(qPrintable(at + QStringLiteral(": ") + QString::fromUtf8(e.what())));
            }
            QVERIFY2(left == 0 || (left == kRecords && ended.isEmpty()), qPrintable(at));
            QCOMPARE(single(next->db(), "pragma integrity_check"), QStringLiteral("ok"));
            next->close();
            QCOMPARE(sqliteShell(path, QStringLiteral("select count(*) from ") + recordTable(kind)),
                QString::number(left + 1));
            QVERIFY2(entries(dir.path()) == QStringList { QStringLiteral("archive.db") },
                qPrintable(at + QStringLiteral(": ") + entries(dir.path()).join(QLatin1Char(' '))));
        }
        QVERIFY2(!ended.isEmpty(), "the emptying never ended");
        qInfo("%d steps", step - 1);
    }

    // "Delete all" of an archive in log mode that another program reads while a third keeps it open:
    // the log is copied in, which takes the records' bytes out of the file, once the reader is done
    // within the wait. Past the wait the emptying is done all the same, the log says what is left,
    // and the next opening, the reader gone, finishes it. So too where another program's write comes
    // between the deletion and the VACUUM and lasts past the wait: the records are deleted, the space
    // they took is given back at the next opening, and the write stays.
    void emptiedInLogModeUnderALock_data()
    {
        QTest::addColumn<bool>("writing");
        QTest::addColumn<bool>("pastTheWait");
        QTest::addColumn<QString>("told");
        QTest::newRow("a read within the wait") << false << false << QString();
        QTest::newRow("a read past the wait") << false << true << "another program is reading it";
        QTest::newRow("a write past the wait, before the VACUUM")
            << true << true << "another program is using it";
    }

    void emptiedInLogModeUnderALock()
    {
        QFETCH(bool, writing);
        QFETCH(bool, pastTheWait);
        QFETCH(QString, told);
        const Earlier &kind = earlier(QStringLiteral("calls"));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));
        constexpr int kRecords = 400;
        Sqlite3DB keeper;
        Sqlite3DB other;
        try {
            addRecords(*kind.make(path), kind, kRecords);
            QCOMPARE(sqliteShell(path, QStringLiteral("pragma journal_mode=wal")), QStringLiteral("wal"));
            keeper.openThrow(path, 2);
            QCOMPARE(single(keeper, "select count(*) from call"), QString::number(kRecords));
            other.openThrow(path, 2);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        const auto holdingText = [&] {
            QStringList holding;
            for (const QString &entry : entries(dir.path())) {
                if (readFile(dir.filePath(entry)).contains(recordText(kind)))
                    holding << entry;
            }
            return holding;
        };
        Sqlite3Cursor read;
        if (writing) {
            ArchiveFileSeam::setBeforeGivingBack([&](const QString &) {
                other.executeThrow("BEGIN IMMEDIATE");
                other.executeThrow("insert into call(address,date,duration,flags,hash) "
                                   "values('+4930999',1600000000,1,4,'w')");
            });
        } else {
            read = other.queryThrow("select * from call");
            QVERIFY(read.moveNext());
        }

        const LogCapture log;
        LockWaits waits(QFileInfo(path).fileName());
        if (!pastTheWait)
            waits.holdNextWaiter();
        QString failure;
        std::thread emptying([&] {
            try {
                kind.make(path)->deleteAll();
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
        });
        bool held = true;
        if (!pastTheWait) {
            held = waits.waiterHeld();
            read = Sqlite3Cursor();
            waits.resume();
        }
        emptying.join();
        ArchiveFileSeam::setBeforeGivingBack(nullptr);
        read = Sqlite3Cursor();
        if (writing)
            other.executeThrow("COMMIT");
        other.close();
        QVERIFY(held);
        QCOMPARE(failure, QString());
        QCOMPARE(waits.take(), 1);
        QStringList lines;
        for (const QString &line : log.lines()) {
            if (line.contains(QLatin1String("at a later opening")))
                lines << line;
        }
        if (told.isEmpty()) {
            QCOMPARE(lines, QStringList());
            QCOMPARE(holdingText(), QStringList());
        } else {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().contains(told), qPrintable(lines.first()));
        }

        const QString left = writing ? QStringLiteral("1") : QStringLiteral("0");
        try {
            QCOMPARE(QString::number(kind.read(*kind.make(path))), left);
            QCOMPARE(single(keeper, "select count(*) from call"), left);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        QCOMPARE(holdingText(), QStringList());
        QVERIFY(QFileInfo(path).size() <= 8 * 4096);
    }

    // Two "delete all" at once, on threads of their own, while a page keeps the archive open: both
    // empty it, the page reads it empty, and a fresh opening makes it and writes to it.
    void emptiedTwiceAtOnce_data() { addKindRows(); }

    void emptiedTwiceAtOnce()
    {
        QFETCH(QString, layout);
        const Earlier &kind = earlier(layout);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));
        const std::unique_ptr<Opened> page = kind.make(path);
        try {
            addRecord(*page, kind);
            QCOMPARE(kind.read(*page), 1);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        const QStringList failures = onThreadsAtOnce(2, [&] {
            try {
                kind.make(path)->deleteAll();
                return QString();
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
        });
        QCOMPARE(failures, QStringList({ QString(), QString() }));
        QCOMPARE(sqliteShell(path, QStringLiteral("select count(*) from ") + recordTable(kind)),
            QStringLiteral("0"));
        try {
            QCOMPARE(kind.read(*page), 0);
            addRecord(*kind.make(path), kind);
            QCOMPARE(kind.read(*page), 1);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        QCOMPARE(sqliteShell(path, QStringLiteral("pragma integrity_check")), QStringLiteral("ok"));
        QCOMPARE(entries(dir.path()), QStringList { QStringLiteral("archive.db") });
    }

    // An archive object a page keeps, that reads nothing meanwhile, while another empties its archive
    // and a third saves as many batches into it as the first did; or while its whole database is
    // deleted and a new one of the same name is made with the archive. Its next read shows what is
    // there now, never a deleted record, and its next change goes into that file and stays there.
    void keptAcrossEmptyingOrRemaking_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("remade");
        for (const Earlier &kind : kEarlier) {
            QTest::addRow("%s, emptied", kind.name) << QString::fromLatin1(kind.name) << false;
            QTest::addRow("%s, its database deleted and made again", kind.name)
                << QString::fromLatin1(kind.name) << true;
        }
    }

    void keptAcrossEmptyingOrRemaking()
    {
        QFETCH(QString, layout);
        QFETCH(bool, remade);
        const Earlier &kind = earlier(layout);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString database = dir.filePath(QStringLiteral("Work Phone"));
        QVERIFY(QDir().mkpath(database));
        const QString path = database + QStringLiteral("/archive.db");
        constexpr int kBatches = 3;
        const std::unique_ptr<Opened> kept = kind.make(path);
        try {
            for (int i = 0; i < kBatches; ++i)
                addRecord(*kept, kind);
            QCOMPARE(kind.read(*kept), kBatches);
            if (remade) {
                g_delDbDirCascadeThrow(database);
                QVERIFY(!QFileInfo::exists(database));
                // Read where nothing is: nothing is made there.
                QCOMPARE(kind.read(*kept), 0);
                QVERIFY(!QFileInfo::exists(database));
                QVERIFY(QDir().mkpath(database));
            } else {
                kind.make(path)->deleteAll();
            }
            // As many changes as the kept object saw, so that the file's counters could come back to
            // where that object left them.
            // Their records are told from the deleted ones by their row numbers: an emptied archive
            // numbers on after the deleted records, a database made again starts anew, and its
            // records are moved on.
            const int moved = remade ? 1000 : 0;
            const std::unique_ptr<Opened> other = kind.make(path);
            for (int i = 0; i < kBatches; ++i)
                addRecord(*other, kind, moved);
            QCOMPARE(kind.read(*kept), kBatches);
            const QString numbered = remade ? recordTable(kind) : numberedTable(kept->db(), kind);
            QVERIFY(!numbered.isEmpty());
            QCOMPARE(single(kept->db(),
                         qPrintable(QStringLiteral("select min(rowid) > %1 from %2")
                                        .arg(remade ? moved : kBatches)
                                        .arg(numbered))),
                QStringLiteral("1"));
            addRecord(*kept, kind);
            QCOMPARE(kind.read(*other), kBatches + 1);
            QCOMPARE(kind.read(*kept), kBatches + 1);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        kept->close();
        QCOMPARE(sqliteShell(path, QStringLiteral("pragma integrity_check")), QStringLiteral("ok"));
        QCOMPARE(sqliteShell(path, QStringLiteral("select count(*) from ") + recordTable(kind)),
            QString::number(kBatches + 1));
    }

    // What an earlier way of making left when it was cut short, the database built under a name of
    // its own beside the archive and its journal, goes at the next making of that archive; files of
    // other names stay.
    void earlierMakingsLeftoversGo_data() { addKindRows(); }

    void earlierMakingsLeftoversGo()
    {
        QFETCH(QString, layout);
        const Earlier &kind = earlier(layout);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));
        const QString built = path + QStringLiteral(".4bhz9nmak7.part");
        QCOMPARE(sqliteShell(built, schemaScript(kind.schema)), QString());
        const QByteArray page = readFile(built).left(4096);
        writeFile(built + QStringLiteral("-journal"), hotJournal(page, 1));
        writeFile(path + QStringLiteral(".0000000000.part-journal"), hotJournal(page, 1));
        writeFile(path + QStringLiteral(".zz0zz0zz0z.part"), QByteArray());
        const QStringList others { QStringLiteral("archive.db.bak"), QStringLiteral("archive.db.old.part"),
            QStringLiteral(".4bhz9nmak7.part") };
        for (const QString &other : others)
            writeFile(dir.filePath(other), "kept");

        const std::unique_ptr<Opened> archive = kind.make(path);
        try {
            addRecord(*archive, kind);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        archive->close();
        QStringList left = others;
        left << QStringLiteral("archive.db");
        left.sort();
        QCOMPARE(entries(dir.path()), left);
    }

    // A disk with a few pages free takes a small file but maybe not an archive's schema: the archive
    // is made and takes its record where they fit, and is otherwise read as empty, a change refused
    // in the archive's own name, with nothing left beside it. Once there is room, the next opening
    // makes it.
    void littleSpaceLeft_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("free");
        for (const int kib : { 8, 16, 48 }) {
            for (const Earlier &kind : kEarlier)
                QTest::addRow("%d KiB free, %s", kib, kind.name)
                    << QString::fromLatin1(kind.name) << kib * 1024;
        }
    }

    void littleSpaceLeft()
    {
        QFETCH(QString, layout);
        QFETCH(int, free);
        const Earlier &kind = earlier(layout);
        WriteFault place { WriteFault::FullDisk, free };
        if (!place.isValid())
            QSKIP(qPrintable(place.skipReason()));
        const QString path = place.folder() + QStringLiteral("/archive.db");
        if (!place.apply(path))
            QSKIP(qPrintable(place.skipReason()));

        const std::unique_ptr<Opened> page = kind.make(path);
        try {
            QCOMPARE(kind.read(*page), 0);
            QCOMPARE(kind.count(*kind.make(path)), qint64(0));
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        QString refused;
        try {
            addRecord(*page, kind);
        } catch (const std::exception &e) {
            refused = QString::fromUtf8(e.what());
        }
        page->close();
        const bool made = !g_databaseNotMade(path);
        if (!refused.isEmpty())
            QCOMPARE(refused,
                QDir::toNativeSeparators(path) + QStringLiteral(" cannot be changed: the disk is full."));
        if (!made)
            QVERIFY2(!refused.isEmpty(), "a record saved in an archive that was not made");
        // Nothing but the archive, made or of no bytes.
        QStringList left { QStringLiteral("filler") };
        if (QFileInfo::exists(path))
            left.prepend(QStringLiteral("archive.db"));
        QCOMPARE(entries(place.folder()), left);

        place.lift();
        try {
            addRecord(*kind.make(path), kind);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        QCOMPARE(sqliteShell(path, QStringLiteral("select count(*) from ") + recordTable(kind)),
            refused.isEmpty() ? QStringLiteral("2") : QStringLiteral("1"));
    }

private:
    enum Then { GoesOn, MakingFails, BatchOpen };
    // Another process that keeps the archive open while it is deleted.
    enum Keeper { NoKeeper, Reading, Writing, Mapped };
};

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--count-and-read") == 0)
        return countAndReadInAnotherProcess(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--keep") == 0)
        return keepInAnotherProcess(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--map") == 0)
        return mapInAnotherProcess(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--hold") == 0)
        return holdInAnotherProcess(argc, argv);
    QCoreApplication app(argc, argv);
    TestLocalArchives test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_localarchives.moc"
