// The workers that copy backup files into a cache folder (the message cache with its index, and the
// chosen-file copy), on backups written by the independent generator.

#include "backup/BackupDbCopy.h"
#include "backup/BackupManifest.h"
#include "backup/BkCacheDb.h"
#include "backup/ITunesCacheSMSThread.h"
#include "backup/LoadBkThread.h"
#include "common/BackupGenerator.h"
#include "common/LockHolder.h"
#include "common/RecordingForm.h"
#include "common/TestSupport.h"
#include "foundation/DataFolders.h"
#include "foundation/Sqlite3DB.h"
#include "resources/Resources.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QDirIterator>
#include <QJsonArray>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <memory>
#include <sqlite3.h>

using namespace testsupport;
using Node = BackupManifest::_FileNode;

namespace {

const QString kPassword = QStringLiteral("cache-pw");
const char kRelay[] = "file-relay/var/mobile/Library/";

QJsonObject file(const QString &path, const QString &text, qint64 mtime = 1600000000)
{
    return QJsonObject { { "domain", "HomeDomain" }, { "path", path }, { "text", text }, { "mtime", mtime } };
}

// A message folder with attachments, names that file systems refuse (one cleaning to nothing, one
// to ".." at every level, which would climb out of the cache), an address book, and a file
// outside both.
QJsonArray messageFiles(const QString &smsText = QStringLiteral("sms v1"), qint64 smsTime = 1600000000)
{
    return QJsonArray {
        file("Library/SMS/sms.db", smsText, smsTime),
        file("Library/SMS/Attachments/ab/01/IMG_0001.JPG", "picture"),
        file("Library/SMS/odd:name?.txt", "odd"),
        file("Library/SMS/???", "nameless"),
        file("Library/SMS/..?/..?/..?/..?/..?/..?/climb.txt", "climb"),
        file("Library/AddressBook/AddressBook.sqlitedb", "contacts"),
        file("Library/Notes/notes.sqlite", "notes"),
    };
}

std::unique_ptr<BackupManifest> openBackup(const QString &folder, const QString &password)
{
    auto backup = std::make_unique<BackupManifest>(folder);
    backup->readManifestInfo();
    if (!password.isEmpty() && !backup->setPasscodeNoUIThrow(password))
        return nullptr;
    backup->parseInfo();
    return backup;
}

BackupDbSets::Path homeDomain(const QString &path)
{
    return { QStringLiteral("HomeDomain"), path };
}

QString fileId(const QString &path)
{
    return MBDBParser::getFileHashName(QStringLiteral("HomeDomain"), path);
}

// The node of a file identifier below a node of the tree.
const Node *nodeWithId(const Node *node, const QString &id)
{
    for (const Node *child : node->children) {
        if (child->item.backupFileName() == id)
            return child;
        if (const Node *found = nodeWithId(child, id))
            return found;
    }
    return nullptr;
}

// The index's rows, identifier to time.
QMap<QString, qint64> indexRows(const QString &path)
{
    QMap<QString, qint64> rows;
    try {
        Sqlite3DB db;
        db.openThrow(path, 1);
        Sqlite3Cursor cursor = db.queryThrow("select file_name, last_date from manifest");
        while (cursor.moveNext())
            rows.insert(cursor.getText(0), cursor.getInt64(1));
    } catch (const std::exception &e) {
        // No index: the error stands for the rows, so that a comparison names it.
        return { { QString::fromUtf8(e.what()), -1 } };
    }
    return rows;
}

// What SQLite's integrity check says of a file, or why it could not run; a file SQLite opens
// read-only by its header counts as unsound.
QString integrityCheck(const QString &path)
{
    try {
        Sqlite3DB db;
        db.openThrow(path, 2);
        Sqlite3Cursor check = db.queryThrow("PRAGMA integrity_check");
        QStringList said;
        while (check.moveNext())
            said << check.getText(0);
        if (sqlite3_db_readonly(db.handle, "main") == 1)
            said << QStringLiteral("read-only");
        return said.join(QLatin1Char('\n'));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

// Every file and folder below a folder, relative to it.
QStringList tree(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

struct Run {
    int result = -1;
    QStringList errors;
    QList<RecordingForm::Update> updates;
    QStringList details() const
    {
        QStringList texts;
        for (const RecordingForm::Update &u : updates)
            texts << u.detail;
        return texts;
    }
};

// Runs a worker behind the form; onUpdate sees each report on the GUI thread.
Run runJob(QThread &worker, RecordingForm &form)
{
    MessageBoxSeam::clear();
    worker.start();
    Run run;
    run.result = form.exec();
    form.waitForThread(worker, true);
    QCoreApplication::processEvents();
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown()) {
        QString text = box.text;
        if (box.icon == QMessageBox::Critical) {
            const QString head = QStringLiteral("An Error Occurred. <br/><br/>");
            text.remove(0, text.indexOf(head) + head.size());
            text.truncate(text.lastIndexOf(QLatin1String("<br/><br/> Or you can contact ")));
            run.errors << text;
        } else if (box.icon != QMessageBox::Question) {
            run.errors << QStringLiteral("unexpected box: ") + text;
        }
    }
    run.updates = form.updates;
    return run;
}

// Sees every log message while it lives, on the thread that logs it, and keeps them in order; the
// messages still go where they went before.
class LogWatch {
public:
    explicit LogWatch(std::function<void(const QString &)> seen = {})
    {
        QMutexLocker lock(&mutex());
        current() = this;
        m_seen = std::move(seen);
        m_previous = qInstallMessageHandler(&LogWatch::handle);
    }
    ~LogWatch()
    {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    LogWatch(const LogWatch &) = delete;
    LogWatch &operator=(const LogWatch &) = delete;

    // Read once the threads that log have ended.
    QStringList messages;

private:
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static LogWatch *&current()
    {
        static LogWatch *watch = nullptr;
        return watch;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        std::function<void(const QString &)> seen;
        {
            QMutexLocker lock(&mutex());
            LogWatch *watch = current();
            if (!watch)
                return;
            watch->messages << text;
            seen = watch->m_seen;
            if (watch->m_previous)
                watch->m_previous(type, context, text);
        }
        // Outside the lock: what it does may wait for another thread that logs.
        if (seen)
            seen(text);
    }

    std::function<void(const QString &)> m_seen;
    QtMessageHandler m_previous = nullptr;
};

// What one run logged of a cache index: the lines naming it and SQLite's own, but the note that it
// waits for a lock.
QStringList indexLines(const QStringList &messages, const QString &index)
{
    QStringList lines;
    for (const QString &text : messages) {
        if ((text.contains(QFileInfo(index).fileName()) || text.startsWith(QLatin1String("SQLite:")))
            && !text.contains(QLatin1String("is locked by another connection: waiting")))
            lines << text;
    }
    return lines;
}

// A transaction of another process (Debian's sqlite3 shell) that holds a database locked from
// begin() until commit().
class OtherProcessLock {
public:
    ~OtherProcessLock()
    {
        if (shell.state() == QProcess::NotRunning)
            return;
        shell.closeWriteChannel();
        if (!shell.waitForFinished(kPatienceMs))
            shell.kill();
    }

    // Runs the statements after "BEGIN EXCLUSIVE"; true once they ran.
    bool begin(const QString &database, const QByteArray &statements)
    {
        shell.start(QStringLiteral("sqlite3"), { QStringLiteral("-batch"), database });
        shell.write("BEGIN EXCLUSIVE; " + statements + "\n.print locked\n");
        return readUntil("locked\n");
    }
    // What the shell said of the commit, once it ended; empty when the commit went through.
    QString commit()
    {
        shell.write("COMMIT;\n");
        shell.closeWriteChannel();
        if (!shell.waitForFinished(kPatienceMs))
            return QStringLiteral("<no answer>");
        committed = true;
        return QString::fromUtf8(shell.readAllStandardError()).trimmed();
    }
    bool committed = false;

private:
    bool readUntil(const QByteArray &line)
    {
        while (!output.contains(line)) {
            if (!shell.waitForReadyRead(kPatienceMs))
                return false;
            output += shell.readAllStandardOutput();
        }
        return true;
    }

    QProcess shell;
    QByteArray output;
};

Run cacheMessages(
    BackupManifest &backup, const QDir &cache, std::function<void(RecordingForm &)> prepare = {})
{
    RecordingForm form;
    ITunesCacheSMSThread worker(backup, cache, form);
    if (prepare)
        prepare(form);
    return runJob(worker, form);
}

// The message cache (its index "manifest.db"), or the chosen-file copy of the message database and
// the address book (its index "manifest2.db").
Run cacheMessagesOrLoad(bool messages, BackupManifest &backup, const QDir &cache)
{
    if (messages)
        return cacheMessages(backup, cache);
    RecordingForm form;
    LoadBkThread loader(&backup, cache, &form);
    loader.databases
        = { homeDomain("Library/SMS/sms.db"), homeDomain("Library/AddressBook/AddressBook.sqlitedb") };
    return runJob(loader, form);
}

} // namespace

class TestBkCache : public QObject {
    Q_OBJECT

    TemporaryHome home;
    QTemporaryDir tmp;
    QTranslator translator;
    int folders = 0;

    QString newFolder(const QString &name) { return tmp.filePath(name + QString::number(++folders)); }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid() && tmp.isValid());
        tr_initResources();
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QApplication::installTranslator(&translator);
        MessageBoxSeam::enable();
    }

    void indexLookups()
    {
        const QString path = tmp.filePath(QStringLiteral("index.db"));
        {
            BkCacheDb index(path);
            bool found = true;
            QCOMPARE(index.fileDateSecs(QStringLiteral("a"), &found), 0);
            QVERIFY(!found);
            index.setFileDate(QStringLiteral("a"), 0);
            index.setFileDate(QStringLiteral("b"), 4000000000LL);
            index.setFileDate(QStringLiteral("b"), 5);
            QCOMPARE(index.fileDateSecs(QStringLiteral("a"), &found), 0);
            QVERIFY(found);
            QCOMPARE(index.fileDateSecs(QStringLiteral("b")), 5);
            // Identifiers match exactly: no pattern, no other letter case.
            QCOMPARE(index.fileDateSecs(QStringLiteral("_"), &found), 0);
            QVERIFY(!found);
            QCOMPARE(index.fileDateSecs(QStringLiteral("B"), &found), 0);
            QVERIFY(!found);
            index.remove(QStringLiteral("a"));
        }
        // Kept when the object goes.
        QCOMPARE(indexRows(path), (QMap<QString, qint64> { { "b", 5 } }));

        // An index that cannot be made reads as empty and stores nothing, without raising.
        BkCacheDb nowhere(tmp.filePath(QStringLiteral("missing/folder/index.db")));
        nowhere.setFileDate(QStringLiteral("a"), 1);
        bool found = true;
        QCOMPARE(nowhere.fileDateSecs(QStringLiteral("a"), &found), 0);
        QVERIFY(!found);
        QVERIFY(BkCacheDb::cacheDir().absolutePath().endsWith(QLatin1String("/itunes_cache")));

        // An index written before sets were recorded stays readable: it holds no set, so every set
        // is fetched once more, and takes the records of the next fetch.
        const QString older = tmp.filePath(QStringLiteral("older-index.db"));
        {
            Sqlite3DB db;
            db.openThrow(older, 6);
            QString error;
            QCOMPARE(
                db.exec(QStringLiteral("CREATE TABLE manifest (file_name VARCHAR PRIMARY KEY, "
                                       "last_date INTEGER NOT NULL); INSERT INTO manifest VALUES ('a', 7);"),
                    error),
                0);
        }
        {
            BkCacheDb index(older);
            QCOMPARE(index.fileDateSecs(QStringLiteral("a")), 7);
            QCOMPARE(index.fetchedSet(QStringLiteral("a")), QString());
            index.setFetchedSet(QStringLiteral("a"), QStringLiteral("records"));
        }
        BkCacheDb reopened(older);
        QCOMPARE(reopened.fetchedSet(QStringLiteral("a")), QStringLiteral("records"));
    }

    void damagedIndex_data()
    {
        // "messages": the message cache's "manifest.db"; "chosen": the chosen-file copy's
        // "manifest2.db".
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("again"); // the next run fetches every set once more
        QTest::newRow("truncated") << "messages"
                                   << "truncated" << true;
        QTest::newRow("overwritten with garbage") << "messages"
                                                  << "overwritten" << true;
        QTest::newRow("not a database") << "messages"
                                        << "text" << true;
        QTest::newRow("manifest without its columns") << "messages"
                                                      << "columns" << true;
        QTest::newRow("a view in manifest's place") << "messages"
                                                    << "view" << true;
        QTest::newRow("a trigger that refuses every store") << "messages"
                                                            << "trigger" << true;
        QTest::newRow("a folder at its path") << "messages"
                                              << "folder" << true;
        // SQLite refuses to read a schema format above 4 ("unsupported file format").
        QTest::newRow("schema format 5") << "messages"
                                         << "schema-format" << true;
        // A write version above 2 opens read-only, so that every store fails.
        QTest::newRow("write version 3") << "messages"
                                         << "write-version" << true;
        // Nothing in the file is wrong: the index is kept and used for look-ups.
        QTest::newRow("read-only file") << "messages"
                                        << "read-only file" << false;
        QTest::newRow("read-only folder") << "messages"
                                          << "read-only folder" << false;
        // Neither replaced nor used: the run goes without it, and the first run that can write
        // makes it anew.
        QTest::newRow("overwritten, in a read-only folder") << "messages"
                                                            << "overwritten, read-only folder" << true;
        QTest::newRow("missing, in a read-only folder") << "messages"
                                                        << "missing, read-only folder" << true;
        QTest::newRow("a folder at its path, in a read-only folder") << "messages"
                                                                     << "folder, read-only folder" << true;
        // quick_check passes it; look-ups by key miss every row.
        QTest::newRow("index b-trees missing their rows") << "messages"
                                                          << "empty-key-index" << true;
        QTest::newRow("locked by another connection") << "messages"
                                                      << "locked" << false;
        // Waited for as long as the run waits, in vain: that run goes without the index.
        QTest::newRow("locked past the wait") << "messages"
                                              << "locked-through" << true;
        QTest::newRow("chosen-file copy, a view in manifest's place") << "chosen"
                                                                      << "view" << true;
        QTest::newRow("chosen-file copy, a folder at its path") << "chosen"
                                                                << "folder" << true;
        QTest::newRow("chosen-file copy, index b-trees missing their rows") << "chosen"
                                                                            << "empty-key-index" << true;
        QTest::newRow("chosen-file copy, locked by another connection") << "chosen"
                                                                        << "locked" << false;
    }

    // An index that cannot be read, or that another layout makes refuse every store, costs one more
    // copy of everything, once: the next run makes a new one, and the run after it copies nothing.
    // A folder found in its place is set aside with what it holds. An index another process holds
    // locked is waited for, never taken for a broken one: that process's commit goes through, and
    // what the index holds saves the copies.
    void damagedIndex()
    {
        QFETCH(QString, worker);
        QFETCH(QString, damage);
        QFETCH(bool, again);
        const bool locked = damage.startsWith(QLatin1String("locked"));
        const bool messages = worker == QLatin1String("messages");
        const QString folder = newFolder(QStringLiteral("backup"));
        QVERIFY(backupgen::write(folder, QJsonObject { { "files", messageFiles() } }, {}));
        auto backup = openBackup(folder, QString());
        QVERIFY(backup);
        // A fault the file does not cause: the cache is the fault's folder.
        std::unique_ptr<WriteFault> fault;
        // The index can be neither used nor replaced while the fault holds.
        const bool keptAside = damage.endsWith(QLatin1String(", read-only folder"));
        if (damage.startsWith(QLatin1String("read-only")) || keptAside) {
            fault = std::make_unique<WriteFault>(damage == QLatin1String("read-only file")
                    ? WriteFault::ReadOnlyFile
                    : WriteFault::ReadOnlyFolder);
            if (!fault->isValid())
                QSKIP(qPrintable(fault->skipReason()));
        }
        const QDir cache(fault ? fault->folder() : newFolder(QStringLiteral("cache")));
        const QString index
            = cache.absoluteFilePath(QLatin1String(messages ? "manifest.db" : "manifest2.db"));
        const QString copy = messages
            ? cache.absoluteFilePath(QLatin1String(kRelay) + QStringLiteral("SMS/sms.db"))
            : cache.absoluteFilePath(fileId(QStringLiteral("Library/SMS/sms.db")));
        const auto load = [&] { return cacheMessagesOrLoad(messages, *backup, cache); };
        QCOMPARE(load().result, 1);
        const QStringList rows = indexRows(index).keys();
        QVERIFY(rows.size() >= 2);

        QFile file(index);
        const qint64 size = file.size();
        QVERIFY(size > 4096);
        // Another process's transaction, holding the index locked until the run waits for it.
        OtherProcessLock other;
        QString commitError = QStringLiteral("<not committed>");
        const auto sql = [](const QString &path, const QString &script) {
            Sqlite3DB db;
            db.openThrow(path, 6);
            QString error;
            QCOMPARE(db.exec(script, error), 0);
        };
        if (damage == QLatin1String("truncated") || damage.startsWith(QLatin1String("overwritten"))
            || damage == QLatin1String("text")) {
            QVERIFY(file.open(QIODevice::ReadWrite));
            if (damage == QLatin1String("truncated")) {
                QVERIFY(file.resize(4096));
            } else if (damage.startsWith(QLatin1String("overwritten"))) {
                QVERIFY(file.seek(4096));
                file.write(QByteArray(int(size - 4096), 'Z'));
            } else {
                QVERIFY(file.resize(0));
                file.write("not a database\n");
            }
            file.close();
        } else if (damage == QLatin1String("columns") || damage == QLatin1String("view")) {
            QVERIFY(QFile::remove(index));
            sql(index,
                damage == QLatin1String("columns")
                    ? QStringLiteral(
                        "CREATE TABLE manifest (name TEXT); CREATE TABLE fetched_set (name TEXT);")
                    : QStringLiteral(
                        "CREATE TABLE files (file_name VARCHAR PRIMARY KEY, last_date INTEGER NOT NULL);"
                        "CREATE TABLE sets (file_name VARCHAR PRIMARY KEY, records TEXT NOT NULL);"
                        "CREATE VIEW manifest AS SELECT file_name, last_date FROM files;"
                        "CREATE VIEW fetched_set AS SELECT file_name, records FROM sets;"));
        } else if (damage == QLatin1String("trigger")) {
            sql(index,
                QStringLiteral("DELETE FROM manifest; DELETE FROM fetched_set;"
                               "CREATE TRIGGER refuse BEFORE INSERT ON fetched_set BEGIN "
                               "SELECT RAISE(ABORT, 'refused'); END;"));
        } else if (damage == QLatin1String("schema-format") || damage == QLatin1String("write-version")) {
            // Header fields: the schema format at offset 44 (4 bytes, big-endian), the write
            // version at 18.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(damage == QLatin1String("schema-format") ? 47 : 18));
            file.write(damage == QLatin1String("schema-format") ? "\x05" : "\x03", 1);
            file.close();
        } else if (damage == QLatin1String("empty-key-index")) {
            // Each primary key's index is one leaf page here: it becomes an empty leaf, while its
            // table keeps every row.
            QList<qint64> roots;
            qint64 pageSize = 0;
            {
                Sqlite3DB db;
                db.openThrow(index, 1);
                Sqlite3Cursor size = db.queryThrow("PRAGMA page_size");
                QVERIFY(size.moveNext());
                pageSize = size.getInt64(0);
                Sqlite3Cursor rootRows = db.queryThrow(
                    "select rootpage from sqlite_master where name like 'sqlite_autoindex_%'");
                while (rootRows.moveNext())
                    roots << rootRows.getInt64(0);
            }
            QCOMPARE(roots.size(), 2);
            QVERIFY(file.open(QIODevice::ReadWrite));
            for (const qint64 root : roots) {
                QVERIFY(file.seek((root - 1) * pageSize));
                QCOMPARE(file.read(1), QByteArray("\x0a", 1));
                QByteArray leaf(int(pageSize), '\0');
                leaf[0] = 0x0a;
                leaf[5] = char((pageSize >> 8) & 0xff);
                leaf[6] = char(pageSize & 0xff);
                QVERIFY(file.seek((root - 1) * pageSize));
                QCOMPARE(file.write(leaf), pageSize);
            }
            file.close();
        } else if (damage.startsWith(QLatin1String("missing"))) {
            QVERIFY(QFile::remove(index));
        } else if (damage.startsWith(QLatin1String("folder"))) {
            QVERIFY(QFile::remove(index));
            writeFile(index + QStringLiteral("/kept.txt"), "the user's");
        } else if (locked) {
            QVERIFY(other.begin(index, "INSERT INTO fetched_set VALUES ('held', 'by another process');"));
        }
        if (fault && !fault->apply(index))
            QSKIP(qPrintable(fault->skipReason()));

        // The other process commits as soon as the run waits for it (past the wait: after the run),
        // and the run goes on once it has: the commit runs on this thread while the run is held in
        // the report that it waits.
        bool waited = false;
        QSemaphore released;
        LogWatch watch([&](const QString &text) {
            if (waited || !text.contains(QLatin1String("is locked")))
                return;
            waited = true;
            if (damage != QLatin1String("locked"))
                return;
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    commitError = other.commit();
                    released.release();
                },
                Qt::QueuedConnection);
            released.tryAcquire(1, kPatienceMs);
        });
        writeFile(copy, "edited here");
        const Run second = load();
        QCOMPARE(second.result, 1);
        QCOMPARE(second.errors, QStringList());
        if (locked) {
            if (!other.committed)
                commitError = other.commit();
            QCOMPARE(commitError, QString());
            QVERIFY(waited);
        }
        QCOMPARE(readFile(copy), QByteArray(again ? "sms v1" : "edited here"));
        if (again && !locked && !keptAside && damage != QLatin1String("folder"))
            QCOMPARE(watch.messages.filter(QStringLiteral("making it anew")).size(), 1);
        // One line for the run at most, however many look-ups and stores met the same fault.
        QCOMPARE(indexLines(watch.messages, index).size(),
            damage == QLatin1String("read-only folder") || damage == QLatin1String("locked") ? 0 : 1);
        if (fault) {
            QCOMPARE(watch.messages.filter(QStringLiteral("making it anew")), QStringList());
            // Said once for a file opened read-only; a folder that takes no journal stops no store
            // when nothing changed.
            QCOMPARE(watch.messages.filter(QStringLiteral("fully -")).size(),
                damage == QLatin1String("read-only folder") ? 0 : 1);
            fault->lift();
        }
        if (keptAside) {
            // The first run that can write makes it, and fetches everything once more.
            watch.messages.clear();
            QCOMPARE(load().result, 1);
            QCOMPARE(watch.messages.filter(QStringLiteral("making it anew")).size(),
                damage.startsWith(QLatin1String("overwritten")) ? 1 : 0);
            QCOMPARE(readFile(copy), QByteArray("sms v1"));
        }
        if (damage.startsWith(QLatin1String("folder"))) {
            QStringList kept;
            for (const QString &entry : tree(cache.absolutePath())) {
                if (entry.endsWith(QLatin1String("/kept.txt"))
                    && readFile(cache.absoluteFilePath(entry)) == QByteArray("the user's"))
                    kept << entry;
            }
            QCOMPARE(kept.size(), 1);
            QVERIFY(QFileInfo(index).isFile());
        }

        writeFile(copy, "edited here");
        watch.messages.clear();
        const Run third = load();
        QCOMPARE(third.result, 1);
        QCOMPARE(third.errors, QStringList());
        QCOMPARE(indexLines(watch.messages, index), QStringList());
        QCOMPARE(readFile(copy), QByteArray("edited here"));
        QCOMPARE(indexRows(index).keys(), rows);
        QCOMPARE(integrityCheck(index), QStringLiteral("ok"));
    }

    void indexUnderLock_data()
    {
        QTest::addColumn<QString>("worker");
        QTest::addColumn<int>("release");
        QTest::addColumn<QString>("begin");
        for (const char *worker : { "messages", "chosen" }) {
            QTest::addRow("%s, write lock of a moment", worker)
                << worker << int(LockHolder::AfterAMoment) << "BEGIN IMMEDIATE";
            QTest::addRow("%s, held past the wait", worker)
                << worker << int(LockHolder::PastTheWait) << "BEGIN IMMEDIATE";
            // The stores go in, and the commit is refused after the wait.
            QTest::addRow("%s, read held past the wait", worker)
                << worker << int(LockHolder::PastTheWait) << LockHolder::kRead;
            // Nor can anything be looked up: every set is fetched again.
            QTest::addRow("%s, every lock held past the wait", worker)
                << worker << int(LockHolder::PastTheWait) << "BEGIN EXCLUSIVE";
        }
    }

    // Another program holds the index locked while a load stores what it copies: a lock of a moment
    // is waited for and the stores go in, so the next load copies nothing again. Past the wait the
    // log says which file and why, in one line for the load however many stores it gave up; the
    // load still succeeds, and the next one, without the lock, copies again only what was not
    // recorded (everything, when the lock kept out the look-ups too).
    void indexUnderLock()
    {
        QFETCH(QString, worker);
        QFETCH(int, release);
        QFETCH(QString, begin);
        const bool exclusive = begin == QLatin1String("BEGIN EXCLUSIVE");
        const bool messages = worker == QLatin1String("messages");
        const QString folder = newFolder(QStringLiteral("backup"));
        QVERIFY(backupgen::write(folder, QJsonObject { { "files", messageFiles() } }, {}));
        auto backup = openBackup(folder, QString());
        QVERIFY(backup);
        const QDir cache(newFolder(QStringLiteral("cache")));
        const QString index
            = cache.absoluteFilePath(QLatin1String(messages ? "manifest.db" : "manifest2.db"));
        const auto copyOf = [&](const QString &path) {
            return messages ? cache.absoluteFilePath(QLatin1String(kRelay) + path.mid(8))
                            : cache.absoluteFilePath(fileId(path));
        };
        const QString sms = copyOf(QStringLiteral("Library/SMS/sms.db"));
        const QString book = copyOf(QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"));
        const auto load = [&] { return cacheMessagesOrLoad(messages, *backup, cache); };
        QCOMPARE(load().result, 1);
        const QMap<QString, qint64> rows = indexRows(index);
        // The message database's set is to be stored again; the address book's copy must never be
        // made again.
        const QString smsId = fileId(QStringLiteral("Library/SMS/sms.db"));
        {
            Sqlite3DB db;
            db.openThrow(index, 2);
            QString error;
            QCOMPARE(db.exec(QStringLiteral("delete from manifest where file_name='%1';"
                                            "delete from fetched_set where file_name='%1';")
                                 .arg(smsId),
                         error),
                0);
        }
        writeFile(sms, "edited here");
        writeFile(book, "edited here");

        LogWatch watch;
        {
            LockHolder lock(index, begin, LockHolder::Release(release));
            QVERIFY(lock.held());
            const Run second = load();
            QCOMPARE(second.result, 1);
            QCOMPARE(second.errors, QStringList());
            QVERIFY(lock.waitedFor());
        }
        QCOMPARE(readFile(sms), QByteArray("sms v1"));
        const QStringList told = watch.messages.filter(QDir::toNativeSeparators(index)
            + (exclusive ? QStringLiteral(" cannot be read: another program is using it.")
                         : QStringLiteral(" cannot be changed: another program is using it.")));
        // One line for the run, whatever it stored or failed to store after the wait.
        const QStringList lines = indexLines(watch.messages, index);
        if (release == int(LockHolder::AfterAMoment)) {
            QCOMPARE(told, QStringList());
            QCOMPARE(lines.size(), 0);
            QCOMPARE(indexRows(index), rows);
        } else {
            QCOMPARE(told.size(), 1);
            QCOMPARE(lines.size(), 1);
            writeFile(sms, "edited here");
            watch.messages.clear();
            QCOMPARE(load().result, 1);
            QCOMPARE(readFile(sms), QByteArray("sms v1"));
            QCOMPARE(indexLines(watch.messages, index), QStringList());
        }
        writeFile(sms, "edited here");
        QCOMPARE(load().result, 1);
        QCOMPARE(readFile(sms), QByteArray("edited here"));
        QCOMPARE(readFile(book), QByteArray(exclusive ? "contacts" : "edited here"));
        QCOMPARE(indexRows(index), rows);
    }

    void messageCache_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("password");
        QTest::newRow("Manifest.db") << "14.4" << QString();
        QTest::newRow("Manifest.db, encrypted") << "14.4" << kPassword;
        QTest::newRow("Manifest.mbdb") << "9.3" << QString();
        QTest::newRow("Manifest.mbdb, encrypted") << "9.3" << kPassword;
    }

    // A first run copies the two folders decrypted; a second copies nothing yet shows every node;
    // a newer record and a copy deleted by hand are copied again.
    void messageCache()
    {
        QFETCH(QString, version);
        QFETCH(QString, password);
        const QString folder = newFolder(QStringLiteral("backup"));
        const QStringList extra
            = QStringList { "--ios-version", version } + backupgen::passwordArgs(password);
        QVERIFY(backupgen::write(folder, QJsonObject { { "files", messageFiles() } }, extra));
        auto backup = openBackup(folder, password);
        QVERIFY(backup);
        const QDir cache(newFolder(QStringLiteral("cache")));
        const QString relay = cache.absoluteFilePath(QLatin1String(kRelay));

        const Run first = cacheMessages(*backup, cache);
        QCOMPARE(first.result, 1);
        QCOMPARE(first.errors, QStringList());
        QCOMPARE(first.updates.value(0).status, QStringLiteral("Loading iTunes Backup..."));
        QCOMPARE(first.updates.value(0).percent, 99);
        const QString nameless = fileId(QStringLiteral("Library/SMS/???"));
        // Each "..?" cleans to "..": it is stored under its identifier, level by level.
        QStringList expected { "AddressBook", "AddressBook/AddressBook.sqlitedb", "SMS", "SMS/" + nameless,
            "SMS/Attachments", "SMS/Attachments/ab", "SMS/Attachments/ab/01",
            "SMS/Attachments/ab/01/IMG_0001.JPG", "SMS/oddname.txt", "SMS/sms.db" };
        QString devicePath = QStringLiteral("Library/SMS");
        QString stored = QStringLiteral("SMS");
        for (int level = 0; level < 6; ++level) {
            devicePath += QStringLiteral("/..?");
            stored += QLatin1Char('/') + fileId(devicePath);
            expected << stored;
        }
        expected << stored + QStringLiteral("/climb.txt");
        expected.sort();
        QCOMPARE(tree(relay), expected);
        QCOMPARE(readFile(relay + QStringLiteral("SMS/sms.db")), QByteArray("sms v1"));
        QCOMPARE(readFile(relay + QStringLiteral("SMS/oddname.txt")), QByteArray("odd"));
        QCOMPARE(readFile(relay + QStringLiteral("SMS/") + nameless), QByteArray("nameless"));
        QCOMPARE(
            readFile(relay + QStringLiteral("AddressBook/AddressBook.sqlitedb")), QByteArray("contacts"));
        // The index names each copy by its file identifier, whatever its cleaned name.
        const QMap<QString, qint64> rows = indexRows(cache.absoluteFilePath(QStringLiteral("manifest.db")));
        QCOMPARE(rows.size(), 6);
        QCOMPARE(rows.value(fileId(QStringLiteral("Library/SMS/odd:name?.txt"))), 1600000000);
        QCOMPARE(rows.value(nameless), 1600000000);
        QVERIFY(rows.contains(fileId(QStringLiteral("Library/SMS/..?/..?/..?/..?/..?/..?/climb.txt"))));

        // Unchanged: nothing copied (a copy edited by hand stays as it is), every node shown.
        writeFile(relay + QStringLiteral("SMS/sms.db"), "edited here");
        const Run second = cacheMessages(*backup, cache);
        QCOMPARE(second.result, 1);
        QCOMPARE(readFile(relay + QStringLiteral("SMS/sms.db")), QByteArray("edited here"));
        QCOMPARE(second.details(), first.details());
        QVERIFY(second.details().contains(QStringLiteral("Saving sms.db...")));
        QVERIFY(second.details().contains(QStringLiteral("Saving odd:name?.txt...")));

        // A copy deleted by hand comes back.
        QVERIFY(QFile::remove(relay + QStringLiteral("SMS/oddname.txt")));
        QCOMPARE(cacheMessages(*backup, cache).result, 1);
        QCOMPARE(readFile(relay + QStringLiteral("SMS/oddname.txt")), QByteArray("odd"));

        // A newer record is copied again, and only it.
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(backupgen::write(
            folder, QJsonObject { { "files", messageFiles(QStringLiteral("sms v2"), 1700000000) } }, extra));
        writeFile(relay + QStringLiteral("AddressBook/AddressBook.sqlitedb"), "edited here");
        backup = openBackup(folder, password);
        QVERIFY(backup);
        QCOMPARE(cacheMessages(*backup, cache).result, 1);
        QCOMPARE(readFile(relay + QStringLiteral("SMS/sms.db")), QByteArray("sms v2"));
        // The older layout records the digest of the stored content, which the rewrite encrypted
        // anew: that record changed too.
        const bool digestChanged = version == QLatin1String("9.3") && !password.isEmpty();
        QCOMPARE(readFile(relay + QStringLiteral("AddressBook/AddressBook.sqlitedb")),
            QByteArray(digestChanged ? "contacts" : "edited here"));
        QCOMPARE(indexRows(cache.absoluteFilePath(QStringLiteral("manifest.db")))
                     .value(fileId(QStringLiteral("Library/SMS/sms.db"))),
            1700000000);
    }

    // A database and the files SQLite keeps beside it are one set: laid over a newer database, an
    // earlier log brings back the earlier rows. The first backup is cached, the cached files are
    // changed as a run that ends early or a reader may leave them (an empty text removes a file),
    // and a later backup is cached into the same folder; "-" expects no file.
    void databaseSets_data()
    {
        QTest::addColumn<QJsonArray>("earlier");
        QTest::addColumn<QVariantMap>("between");
        QTest::addColumn<QJsonArray>("later");
        QTest::addColumn<QVariantMap>("expected");
        const QJsonArray withLog { file("Library/SMS/sms.db", "db 1", 1600000000),
            file("Library/SMS/sms.db-wal", "log 1", 1600000100) };
        const QJsonArray alone { file("Library/SMS/sms.db", "db 1", 1600000000) };
        QTest::newRow("newer database without a log")
            << withLog << QVariantMap {} << QJsonArray { file("Library/SMS/sms.db", "db 2", 1700000000) }
            << QVariantMap { { "SMS/sms.db", "db 2" }, { "SMS/sms.db-wal", "-" } };
        QTest::newRow("newer database, log of the same second")
            << withLog << QVariantMap {}
            << QJsonArray { file("Library/SMS/sms.db", "db 2", 1700000000),
                   file("Library/SMS/sms.db-wal", "log 2", 1600000100) }
            << QVariantMap { { "SMS/sms.db", "db 2" }, { "SMS/sms.db-wal", "log 2" } };
        QTest::newRow("log gone, database of the same second")
            << withLog << QVariantMap {} << alone
            << QVariantMap { { "SMS/sms.db", "db 1" }, { "SMS/sms.db-wal", "-" } };
        // What SQLite's readers do to the copies is no change: the set is judged by the backup's
        // records against those it was fetched by.
        QTest::newRow("copy read since: log folded in")
            << withLog << QVariantMap { { "SMS/sms.db", "db 1 and log 1" }, { "SMS/sms.db-wal", "" } }
            << withLog << QVariantMap { { "SMS/sms.db", "db 1 and log 1" }, { "SMS/sms.db-wal", "-" } };
        QTest::newRow("reader stopped: its log and index left")
            << alone
            << QVariantMap { { "SMS/sms.db", "edited" }, { "SMS/sms.db-wal", "junk" },
                   { "SMS/sms.db-shm", "index" } }
            << alone
            << QVariantMap { { "SMS/sms.db", "edited" }, { "SMS/sms.db-wal", "junk" },
                   { "SMS/sms.db-shm", "index" } };
        QTest::newRow("log folded in by a reader, then gone from the backup")
            << withLog << QVariantMap { { "SMS/sms.db", "db 1 and log 1" }, { "SMS/sms.db-wal", "" } }
            << alone << QVariantMap { { "SMS/sms.db", "db 1" }, { "SMS/sms.db-wal", "-" } };
        // A database the backup lacks leaves nothing of the earlier backup: the readers see what a
        // fresh cache shows.
        const QJsonObject other = file("Library/SMS/other.txt", "other");
        QJsonObject lostDb = file("Library/SMS/sms.db", "db 2", 1700000000);
        lostDb.insert("lost", true);
        QTest::newRow("database not listed")
            << withLog << QVariantMap {} << QJsonArray { other }
            << QVariantMap { { "SMS/sms.db", "-" }, { "SMS/sms.db-wal", "-" }, { "SMS/other.txt", "other" } };
        QTest::newRow("database listed, its backed-up file missing")
            << withLog << QVariantMap {}
            << QJsonArray { lostDb, file("Library/SMS/sms.db-wal", "log 2", 1700000000) }
            << QVariantMap { { "SMS/sms.db", "-" }, { "SMS/sms.db-wal", "-" } };
        QTest::newRow("only its log listed")
            << withLog << QVariantMap {} << QJsonArray { file("Library/SMS/sms.db-wal", "log 2", 1700000000) }
            << QVariantMap { { "SMS/sms.db", "-" }, { "SMS/sms.db-wal", "log 2" } };
        QTest::newRow("address book not listed")
            << QJsonArray { file("Library/SMS/sms.db", "db 1"),
                   file("Library/AddressBook/AddressBook.sqlitedb", "book 1", 1600000000) }
            << QVariantMap {} << QJsonArray { file("Library/SMS/sms.db", "db 1") }
            << QVariantMap { { "SMS/sms.db", "db 1" }, { "AddressBook/AddressBook.sqlitedb", "-" } };
        QTest::newRow("unchanged set")
            << withLog << QVariantMap { { "SMS/sms.db", "edited" } } << withLog
            << QVariantMap { { "SMS/sms.db", "edited" }, { "SMS/sms.db-wal", "log 1" } };
        QTest::newRow("address book, journal")
            << QJsonArray { file("Library/SMS/sms.db", "db 1"),
                   file("Library/AddressBook/AddressBook.sqlitedb", "book 1", 1600000000),
                   file("Library/AddressBook/AddressBook.sqlitedb-journal", "journal 1", 1600000100) }
            << QVariantMap {}
            << QJsonArray { file("Library/SMS/sms.db", "db 1"),
                   file("Library/AddressBook/AddressBook.sqlitedb", "book 2", 1700000000) }
            << QVariantMap { { "AddressBook/AddressBook.sqlitedb", "book 2" },
                   { "AddressBook/AddressBook.sqlitedb-journal", "-" } };
    }

    void databaseSets()
    {
        QFETCH(QJsonArray, earlier);
        QFETCH(QVariantMap, between);
        QFETCH(QJsonArray, later);
        QFETCH(QVariantMap, expected);
        const QString folder = newFolder(QStringLiteral("backup"));
        const QDir cache(newFolder(QStringLiteral("cache")));
        const QString relay = cache.absoluteFilePath(QLatin1String(kRelay));
        QVERIFY(backupgen::write(folder, QJsonObject { { "files", earlier } }, {}));
        auto backup = openBackup(folder, QString());
        QCOMPARE(cacheMessages(*backup, cache).result, 1);
        for (auto it = between.cbegin(); it != between.cend(); ++it) {
            if (it.value().toString().isEmpty())
                QVERIFY(QFile::remove(relay + it.key()));
            else
                writeFile(relay + it.key(), it.value().toString().toUtf8());
        }
        // The later backup is taken into the same folder.
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(backupgen::write(folder, QJsonObject { { "files", later } }, {}));
        for (const QJsonValue &value : later) {
            if (value.toObject().value("lost").toBool())
                QVERIFY(QFile::remove(MBDBParser::getBKFilePath(
                    QDir(folder), fileId(value.toObject().value("path").toString()), false)));
        }
        backup = openBackup(folder, QString());
        const Run run = cacheMessages(*backup, cache);
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(run.result, 1);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const QString want = it.value().toString();
            if (want == QLatin1String("-"))
                QVERIFY2(!QFileInfo::exists(relay + it.key()), qPrintable(it.key()));
            else
                QCOMPARE(readFile(relay + it.key()), want.toUtf8());
        }
    }

    // A record whose time is 0 is copied once, not taken for a copy the index never had.
    void recordTimeZero()
    {
        const QString folder = newFolder(QStringLiteral("backup"));
        QVERIFY(backupgen::write(
            folder, QJsonObject { { "files", QJsonArray { file("Library/SMS/sms.db", "zero", 0) } } }, {}));
        auto backup = openBackup(folder, QString());
        const QDir cache(newFolder(QStringLiteral("cache")));
        const QString copy = cache.absoluteFilePath(QLatin1String(kRelay) + QStringLiteral("SMS/sms.db"));
        QCOMPARE(cacheMessages(*backup, cache).result, 1);
        QCOMPARE(readFile(copy), QByteArray("zero"));
        writeFile(copy, "edited here");
        QCOMPARE(cacheMessages(*backup, cache).result, 1);
        QCOMPARE(readFile(copy), QByteArray("edited here"));
    }

    void longNames_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("password");
        QTest::newRow("Manifest.db") << "14.4" << QString();
        QTest::newRow("Manifest.mbdb, encrypted") << "9.3" << kPassword;
    }

    // Names as long as the file system takes (255 bytes, in letters and in three-byte characters)
    // are cached under those names, and nothing else is left beside them.
    void longNames()
    {
        QFETCH(QString, version);
        QFETCH(QString, password);
        const QString ascii = QString(251, QLatin1Char('a')) + QStringLiteral(".jpg");
        const QString wide = QString(85, QChar(0x65E5));
        const QString folder = newFolder(QStringLiteral("backup"));
        QVERIFY(backupgen::write(folder,
            QJsonObject { { "files",
                QJsonArray { file("Library/SMS/sms.db", "sms"),
                    file("Library/SMS/Attachments/ab/01/" + ascii, "long picture"),
                    file("Library/SMS/" + wide, "wide") } } },
            QStringList { "--ios-version", version } + backupgen::passwordArgs(password)));
        auto backup = openBackup(folder, password);
        QVERIFY(backup);
        const QDir cache(newFolder(QStringLiteral("cache")));
        const Run run = cacheMessages(*backup, cache);
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(run.result, 1);
        const QString relay = cache.absoluteFilePath(QLatin1String(kRelay));
        QCOMPARE(tree(relay),
            (QStringList { "SMS", "SMS/Attachments", "SMS/Attachments/ab", "SMS/Attachments/ab/01",
                "SMS/Attachments/ab/01/" + ascii, "SMS/sms.db", "SMS/" + wide }));
        QCOMPARE(readFile(relay + "SMS/Attachments/ab/01/" + ascii), QByteArray("long picture"));
        QCOMPARE(readFile(relay + "SMS/" + wide), QByteArray("wide"));
    }

    void noMessageFolder_data()
    {
        QTest::addColumn<QJsonArray>("files");
        QTest::addColumn<bool>("found");
        QTest::newRow("other letter case")
            << QJsonArray { file("library/sms/sms.db", "sms"), file("library/ADDRESSBOOK/x", "ab") } << true;
        QTest::newRow("only the first Library is searched")
            << QJsonArray { file("LIBRARY/Notes/notes.sqlite", "notes"), file("library/SMS/sms.db", "sms") }
            << false;
        QTest::newRow("no message folder")
            << QJsonArray { file("Library/Notes/notes.sqlite", "notes") } << false;
        QTest::newRow("no Library") << QJsonArray { file("Media/SMS/sms.db", "sms") } << false;
        QTest::newRow("messages but no address book")
            << QJsonArray { file("Library/SMS/sms.db", "sms") } << true;
    }

    void noMessageFolder()
    {
        QFETCH(QJsonArray, files);
        QFETCH(bool, found);
        const QString folder = newFolder(QStringLiteral("backup"));
        QVERIFY(backupgen::write(folder, QJsonObject { { "files", files } }, {}));
        auto backup = openBackup(folder, QString());
        const QDir cache(newFolder(QStringLiteral("cache")));
        const Run run = cacheMessages(*backup, cache);
        QCOMPARE(run.result, found ? 1 : 0);
        if (found) {
            QVERIFY(QFileInfo::exists(cache.absoluteFilePath(QLatin1String(kRelay))));
        } else {
            QCOMPARE(run.errors, QStringList { "Found no message database file in this iTunes backup." });
            QVERIFY(!cache.exists());
        }
    }

    void failureKeepsOtherCaches_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("failed copy") << false;
        QTest::newRow("cancelled") << true;
    }

    // A device's cache folder holds that device's other caches: a failed or cancelled run takes
    // away only its own index and copies.
    void failureKeepsOtherCaches()
    {
        QFETCH(bool, cancel);
        const QString folder = newFolder(QStringLiteral("backup"));
        QVERIFY(backupgen::write(folder, QJsonObject { { "files", messageFiles() } },
            cancel ? QStringList() : backupgen::passwordArgs(kPassword)));
        auto backup = openBackup(folder, cancel ? QString() : kPassword);
        const QString smsFile
            = MBDBParser::getBKFilePath(QDir(folder), fileId(QStringLiteral("Library/SMS/sms.db")), false);
        const QDir cache(newFolder(QStringLiteral("device-cache")));
        // The copy of the message database waits in the open of its backed-up file until the cancel
        // has been made, so that the cancel surely comes in the middle of the run.
        std::unique_ptr<OpenGate> gate;
        if (cancel) {
            gate = std::make_unique<OpenGate>(smsFile);
            if (!gate->isValid())
                QSKIP("opens cannot be held here");
        } else {
            writeFile(smsFile, "short"); // not a whole cipher block: the decryption fails
        }
        writeFile(cache.absoluteFilePath(QStringLiteral("contacts.db")), "contacts cache");
        writeFile(cache.absoluteFilePath(QStringLiteral("manifest2.db")), "call cache index");
        const Run run = cacheMessages(*backup, cache, [&](RecordingForm &form) {
            form.onUpdate = [&](const RecordingForm::Update &u) {
                if (cancel && u.detail == QLatin1String("Saving sms.db...")) {
                    form.cancelNow();
                    gate->release();
                }
            };
        });
        QCOMPARE(run.result, 0);
        if (cancel)
            QCOMPARE(run.errors, QStringList {});
        else
            QCOMPARE(run.errors.size(), 1);
        // Files were copied before the end came.
        QVERIFY(run.details().contains(QStringLiteral("Saving IMG_0001.JPG...")));
        QCOMPARE(tree(cache.absolutePath()), (QStringList { "contacts.db", "manifest2.db" }));
        QCOMPARE(
            readFile(cache.absoluteFilePath(QStringLiteral("contacts.db"))), QByteArray("contacts cache"));
        QCOMPARE(
            readFile(cache.absoluteFilePath(QStringLiteral("manifest2.db"))), QByteArray("call cache index"));
    }

    // The cache of a chosen backup is named by the folder's digest; one left with nothing else in it
    // goes after a failure.
    void chosenBackupCache()
    {
        const QString folder = newFolder(QStringLiteral("backup"));
        QVERIFY(backupgen::write(
            folder, QJsonObject { { "files", messageFiles() } }, backupgen::passwordArgs(kPassword)));
        auto backup = openBackup(folder, kPassword);
        RecordingForm form;
        ITunesCacheSMSThread worker(*backup, form);
        QCOMPARE(
            worker.cacheDir().absolutePath(), BkCacheDb::cacheDir().absoluteFilePath(backup->dirPathMd5()));
        QCOMPARE(runJob(worker, form).result, 1);
        QVERIFY(QFileInfo::exists(worker.cacheDir().absoluteFilePath(QStringLiteral("manifest.db"))));

        // The next run must copy the message database again, and cannot decrypt it.
        QVERIFY(QFile::remove(
            worker.cacheDir().absoluteFilePath(QLatin1String(kRelay) + QStringLiteral("SMS/sms.db"))));
        writeFile(
            MBDBParser::getBKFilePath(QDir(folder), fileId(QStringLiteral("Library/SMS/sms.db")), false),
            "short");
        RecordingForm failing;
        ITunesCacheSMSThread again(*backup, failing);
        QCOMPARE(runJob(again, failing).result, 0);
        QVERIFY(!worker.cacheDir().exists());
    }

    // Hostile records, and names that would climb out once cleaned, write nothing outside the cache.
    void hostileBackups_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("Manifest.db") << QStringList { "--hostile" };
        QTest::newRow("Manifest.mbdb, encrypted")
            << (QStringList { "--hostile", "--ios-version", "9.3" } + backupgen::passwordArgs(kPassword));
    }

    void hostileBackups()
    {
        QFETCH(QStringList, extra);
        const QString folder = newFolder(QStringLiteral("backup"));
        QVERIFY(backupgen::write(folder, QJsonObject { { "files", messageFiles() } }, extra));
        auto backup
            = openBackup(folder, extra.contains(QStringLiteral("--password")) ? kPassword : QString());
        QVERIFY(backup);
        const QString box = newFolder(QStringLiteral("box"));
        const QDir cache(box + QStringLiteral("/a/b/c/d/e/f/g/cache"));
        QCOMPARE(cacheMessages(*backup, cache).result, 1);
        QStringList outside;
        for (const QString &entry : tree(box)) {
            if (!entry.startsWith(QLatin1String("a/b/c/d/e/f/g/cache"))
                && !QFileInfo(box + '/' + entry).isDir())
                outside << entry;
        }
        QCOMPARE(outside, QStringList());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/escape-absolute.txt")));
    }

    // The chosen-file copy: files under their identifiers, decrypted, progress per present file, and
    // an index that saves the copies next time.
    void loadBk_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("password");
        QTest::newRow("Manifest.db, encrypted") << "14.4" << kPassword;
        QTest::newRow("Manifest.mbdb") << "9.3" << QString();
    }

    void loadBk()
    {
        QFETCH(QString, version);
        QFETCH(QString, password);
        const QString folder = newFolder(QStringLiteral("backup"));
        const QJsonArray files { file("Library/CallHistoryDB/CallHistory.storedata", "calls"),
            file("Library/AddressBook/AddressBook.sqlitedb", "contacts"),
            file("Library/Notes/notes.sqlite", "notes"),
            file("Library/Voicemail/voicemail.db", "voicemail") };
        const QStringList extra
            = QStringList { "--ios-version", version } + backupgen::passwordArgs(password);
        QVERIFY(backupgen::write(folder, QJsonObject { { "files", files } }, extra));
        auto backup = openBackup(folder, password);
        QVERIFY(backup);
        // The notes have no backed-up file.
        QVERIFY(QFile::remove(
            MBDBParser::getBKFilePath(QDir(folder), backup->notesNode->item.backupFileName(), false)));
        const QList<BackupDbSets::Path> databases { homeDomain("Library/CallHistoryDB/CallHistory.storedata"),
            homeDomain("Library/AddressBook/AddressBook.sqlitedb"), homeDomain("Library/Notes/notes.sqlite"),
            homeDomain("Library/Voicemail/voicemail.db") };
        const QDir dest(newFolder(QStringLiteral("cache")) + QStringLiteral("/deep/dest"));
        const auto load = [&] {
            RecordingForm form;
            LoadBkThread worker(backup.get(), dest, &form);
            worker.databases = databases;
            return runJob(worker, form);
        };
        const auto copyOf
            = [&](const Node *node) { return dest.absoluteFilePath(node->item.backupFileName()); };

        const Run first = load();
        QCOMPARE(first.result, 1);
        QCOMPARE(first.errors, QStringList());
        QList<int> percents;
        for (const RecordingForm::Update &u : first.updates) {
            percents << u.percent;
            QCOMPARE(u.status, QStringLiteral("Loading iTunes Backup now. Please wait..."));
        }
        QCOMPARE(percents, (QList<int> { 25, 50, 75 }));
        QCOMPARE(
            first.updates.value(2).detail, QStringLiteral("Saving cache files voicemail.db. Please wait..."));
        QCOMPARE(readFile(copyOf(backup->callHistoryStoreNode)), QByteArray("calls"));
        QCOMPARE(readFile(copyOf(backup->voicemailDbNode)), QByteArray("voicemail"));
        QVERIFY(!QFileInfo::exists(copyOf(backup->notesNode)));
        QCOMPARE(indexRows(dest.absoluteFilePath(QStringLiteral("manifest2.db"))).size(), 3);

        // The second run copies nothing, yet reports each present file; a deleted copy comes back.
        writeFile(copyOf(backup->addressBookNode), "edited here");
        QVERIFY(QFile::remove(copyOf(backup->voicemailDbNode)));
        const Run second = load();
        QCOMPARE(second.result, 1);
        QCOMPARE(second.updates.size(), 3);
        QCOMPARE(readFile(copyOf(backup->addressBookNode)), QByteArray("edited here"));
        QCOMPARE(readFile(copyOf(backup->voicemailDbNode)), QByteArray("voicemail"));
    }

    // The chosen-file copy keeps a database and its companions as one set too: a first backup is
    // copied, the copies are changed as a reader or a run that ends early may leave them (keys: the
    // database's copy and the files beside it where SQLite looks), a later backup is copied into
    // the same folder, and the reader's view is laid out; "-" expects no file.
    void chosenFileSets_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QJsonArray>("earlier");
        QTest::addColumn<QVariantMap>("between");
        QTest::addColumn<QJsonArray>("later");
        QTest::addColumn<QVariantMap>("expected");
        const QString calls = QStringLiteral("Library/CallHistoryDB/CallHistory.storedata");
        const QString voicemail = QStringLiteral("Library/Voicemail/voicemail.db");
        const auto withLog
            = [](const QString &path, const QString &db, qint64 dbTime, const QString &log, qint64 logTime) {
                  return QJsonArray { file(path, db, dbTime), file(path + "-wal", log, logTime) };
              };
        const QJsonArray earlier = withLog(calls, "db 1", 1600000000, "log 1", 1600000100);
        const QJsonArray alone { file(calls, "db 1", 1600000000) };
        QJsonArray logLost = withLog(calls, "db 2", 1700000000, "log 2", 1700000000);
        QJsonObject lost = logLost[1].toObject();
        lost.insert("lost", true);
        logLost[1] = lost;

        QTest::newRow("newer database without a log")
            << calls << earlier << QVariantMap {} << QJsonArray { file(calls, "db 2", 1700000000) }
            << QVariantMap { { "", "db 2" }, { "-wal", "-" } };
        QTest::newRow("newer database, log of the same second")
            << calls << earlier << QVariantMap {} << withLog(calls, "db 2", 1700000000, "log 2", 1600000100)
            << QVariantMap { { "", "db 2" }, { "-wal", "log 2" } };
        QTest::newRow("log listed, its backed-up file gone")
            << calls << earlier << QVariantMap {} << logLost
            << QVariantMap { { "", "db 2" }, { "-wal", "-" } };
        QTest::newRow("log gone, database of the same second")
            << calls << earlier << QVariantMap {} << alone << QVariantMap { { "", "db 1" }, { "-wal", "-" } };
        // What a reader leaves beside the copy is its own state of the same set: no change.
        QTest::newRow("reader stopped: its log and index left")
            << calls << alone << QVariantMap { { "", "edited" }, { "-wal", "junk" }, { "-shm", "index" } }
            << alone << QVariantMap { { "", "edited" }, { "-wal", "junk" }, { "-shm", "index" } };
        QTest::newRow("unchanged set")
            << calls << earlier << QVariantMap { { "", "edited" }, { "-wal", "junk" } } << earlier
            << QVariantMap { { "", "edited" }, { "-wal", "log 1" } };
        QJsonArray dbLost = withLog(calls, "db 2", 1700000000, "log 2", 1700000000);
        QJsonObject lostDb = dbLost[0].toObject();
        lostDb.insert("lost", true);
        dbLost[0] = lostDb;
        QTest::newRow("database listed, its backed-up file missing")
            << calls << earlier << QVariantMap {} << dbLost << QVariantMap { { "", "-" }, { "-wal", "-" } };
        QTest::newRow("database listed alone, log of the same second")
            << voicemail << withLog(voicemail, "db 1", 1600000000, "log 1", 1600000100) << QVariantMap {}
            << withLog(voicemail, "db 2", 1700000000, "log 2", 1600000100)
            << QVariantMap { { "", "db 2" }, { "-wal", "log 2" } };
    }

    void chosenFileSets()
    {
        QFETCH(QString, database);
        QFETCH(QJsonArray, earlier);
        QFETCH(QVariantMap, between);
        QFETCH(QJsonArray, later);
        QFETCH(QVariantMap, expected);
        const QString folder = newFolder(QStringLiteral("backup"));
        const QDir dest(newFolder(QStringLiteral("cache")));
        const QString copy = dest.absoluteFilePath(fileId(database));
        const auto load = [&](const QJsonArray &files) {
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(backupgen::write(folder, QJsonObject { { "files", files } }, {}));
            auto backup = openBackup(folder, QString());
            for (const QJsonValue &value : files) {
                const QJsonObject spec = value.toObject();
                const QString path = spec.value("path").toString();
                const Node *node = nodeWithId(&backup->rootNode, fileId(path));
                QVERIFY2(node, qPrintable(path));
                if (spec.value("lost").toBool())
                    QVERIFY(QFile::remove(
                        MBDBParser::getBKFilePath(QDir(folder), node->item.backupFileName(), false)));
            }
            RecordingForm form;
            LoadBkThread worker(backup.get(), dest, &form);
            worker.databases = { homeDomain(database) };
            const Run run = runJob(worker, form);
            QCOMPARE(run.errors, QStringList());
            QCOMPARE(run.result, 1);
        };
        load(earlier);
        if (QTest::currentTestFailed())
            return;
        for (auto it = between.cbegin(); it != between.cend(); ++it)
            writeFile(copy + it.key(), it.value().toString().toUtf8());
        // The later backup is taken into the same folder.
        load(later);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(prepareBackupDbCopy(dest, QStringLiteral("HomeDomain"), database), copy);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const QString want = it.value().toString();
            if (want == QLatin1String("-"))
                QVERIFY2(!QFileInfo::exists(copy + it.key()), qPrintable(it.key()));
            else
                QCOMPARE(readFile(copy + it.key()), want.toUtf8());
        }
    }

    void loadBkFailures()
    {
        const QString folder = newFolder(QStringLiteral("backup"));
        QVERIFY(backupgen::write(folder,
            QJsonObject { { "files",
                QJsonArray { file("Library/AddressBook/AddressBook.sqlitedb", "contacts"),
                    file("Library/Notes/notes.sqlite", "notes") } } },
            backupgen::passwordArgs(kPassword)));
        auto backup = openBackup(folder, kPassword);
        const QList<BackupDbSets::Path> databases { homeDomain("Library/AddressBook/AddressBook.sqlitedb"),
            homeDomain("Library/Notes/notes.sqlite") };
        const QString notesFile
            = MBDBParser::getBKFilePath(QDir(folder), backup->notesNode->item.backupFileName(), false);

        // A file that cannot be decrypted ends the run; what was copied before stays, indexed.
        writeFile(notesFile, "short");
        const QDir dest(newFolder(QStringLiteral("cache")));
        {
            RecordingForm form;
            LoadBkThread worker(backup.get(), dest, &form);
            worker.databases = databases;
            const Run run = runJob(worker, form);
            QCOMPARE(run.result, 0);
            QCOMPARE(run.errors.size(), 1);
            QVERIFY2(run.errors[0].startsWith(
                         QStringLiteral("Copy %1 error. ").arg(backup->notesNode->item.backupFileName())),
                qPrintable(run.errors[0]));
        }
        QCOMPARE(tree(dest.absolutePath()),
            (QStringList { backup->addressBookNode->item.backupFileName(), "manifest2.db" }));
        QCOMPARE(indexRows(dest.absoluteFilePath(QStringLiteral("manifest2.db"))).keys(),
            QStringList { backup->addressBookNode->item.backupFileName() });

        // A cancel ends the run without a report to the closed form.
        QVERIFY(QFile::remove(dest.absoluteFilePath(backup->addressBookNode->item.backupFileName())));
        OpenGate gate(notesFile);
        if (!gate.isValid())
            QSKIP("opens cannot be held here");
        RecordingForm form;
        form.onUpdate = [&](const RecordingForm::Update &u) {
            if (u.detail.contains(QLatin1String("notes.sqlite"))) {
                form.cancelNow();
                gate.release();
            }
        };
        LoadBkThread worker(backup.get(), dest, &form);
        worker.databases = { databases.at(1), databases.at(0) };
        const Run run = runJob(worker, form);
        QCOMPARE(run.result, 0);
        QCOMPARE(run.errors, QStringList());
        QVERIFY(!QFileInfo::exists(dest.absoluteFilePath(backup->addressBookNode->item.backupFileName())));

        // An index that cannot be made ends the run before anything is copied.
        const QString inTheWay = newFolder(QStringLiteral("file"));
        writeFile(inTheWay, "a file where the folder should be");
        const QDir blocked(inTheWay + QStringLiteral("/dest"));
        RecordingForm failing;
        LoadBkThread noIndex(backup.get(), blocked, &failing);
        noIndex.databases = databases;
        const Run refused = runJob(noIndex, failing);
        QCOMPARE(refused.result, 0);
        QCOMPARE(refused.errors.size(), 1);
        QVERIFY2(refused.errors[0].startsWith(QLatin1String("open cache DB error.")),
            qPrintable(refused.errors[0]));
    }
};

QTEST_MAIN(TestBkCache)
#include "tst_bkcache.moc"
