// Every kind of local archive: deleting one takes its journal and logs with it, so the archive
// made next under the same name starts clean. A journal left by an interrupted write is "hot" to
// SQLite, which would otherwise copy its old pages into the new file on first read. An archive an
// earlier build left, on a place that cannot take a change, is read as it is.

#include "calls/LocalCallHistoryDb.h"
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "contacts/LocalContactsDb.h"
#include "media/LocalPlaylistDb.h"
#include "organizer/Bookmark.h"
#include "organizer/LocalBookmarkDb.h"
#include "organizer/LocalCalendarsDb.h"
#include "organizer/LocalNotesDb.h"
#include "resources/Resources.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <functional>
#include <memory>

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

// An archive as an earlier build left it, made by the sqlite3 shell from the schema script that
// made it then and the statements that follow, and read back through the archive's own class.
struct Earlier {
    const char *name;
    const char *schema;
    const char *statements;
    // The records the archive's class reads; it raises when the archive cannot be read.
    std::function<int(const QString &path)> read;
    // Asked of the file by the shell: what the archive's opening changes, before and after.
    const char *probe;
    const char *earlierAnswer;
    const char *currentAnswer;
};

template <class Archive, class... Extra>
std::unique_ptr<Archive> archiveAt(const QString &path, Extra... extra)
{
    return std::unique_ptr<Archive>(new Archive(path, extra...));
}

const Earlier kEarlier[] = {
    { "calls", ":res/local_callhistory_db.sql",
        "insert into call(address,date,duration,flags,hash) values('+4930123',1600000000,42,4,'k');",
        [](const QString &path) { return archiveAt<LocalCallHistoryDb>(path)->callHistories().size(); },
        "PRAGMA user_version", "0", "3" },
    { "calendars", ":res/local_calendars_db.sql",
        "insert into calendars(name) values('Home');"
        "insert into events(calendar_id,start_date,end_date,summary,hash) "
        "values(1,1600000000,1600003600,'Dentist','k');",
        [](const QString &path) {
            auto archive = archiveAt<LocalCalendarsDb>(path);
            int events = 0;
            for (const _Calendar &calendar : archive->calendars())
                events += archive->events(calendar.id, calendar.name).size();
            return events;
        },
        "PRAGMA user_version", "0", "1" },
    // Made elsewhere: the key index unique.
    { "notes", ":res/local_notes_db.sql",
        "DROP INDEX note_hash_index; CREATE UNIQUE INDEX note_hash_index ON notes (hash);"
        "insert into notes(title,content,hash) values('Shopping','Milk','k');",
        [](const QString &path) { return archiveAt<LocalNotesDb>(path)->notes().size(); },
        "select sql like '%UNIQUE%' from sqlite_master where name='note_hash_index'", "1", "0" },
    { "bookmarks", ":res/local_bookmarks_db.sql",
        "insert into bookmarks(parent,type,title,url,order_index,src_id) "
        "values(0,0,'Example','http://example.org/',0,'');",
        [](const QString &path) {
            const QList<_Bookmark *> top = archiveAt<LocalBookmarkDb>(path)->bookmarks();
            qDeleteAll(top);
            return top.size();
        },
        "select count(*) from bookmarks", "1", "1" },
    { "playlists", ":res/local_playlists_db.sql",
        "insert into playlists(name,members,hash) values('Road','a/b','k');",
        [](const QString &path) { return archiveAt<LocalPlaylistDb>(path)->playlists().size(); },
        "select count(*) from playlists", "1", "1" },
    { "contacts", ":res/local_contacts_db.sql",
        "insert into contact(full_name) values('Ada Lovelace');"
        "insert into data(type,contact_id,data1) values(3,1,'+4930123');",
        [](const QString &path) {
            return archiveAt<LocalContactsDb>(
                path, QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule))
                ->contacts()
                .size();
        },
        "PRAGMA user_version", "0", "3" },
};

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

QString single(AbsLocalDb &archive, const char *sql)
{
    Sqlite3Cursor cursor = archive.db.queryThrow(sql);
    return cursor.moveNext() ? cursor.getText(0) : QString();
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
        QTest::newRow("calendars") << kind<LocalCalendarsDb>();
        QTest::newRow("notes") << kind<LocalNotesDb>();
        QTest::newRow("bookmarks") << kind<LocalBookmarkDb>();
        QTest::newRow("calls") << kind<LocalCallHistoryDb>();
        QTest::newRow("contacts") << kind<LocalContactsDb>(
            QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
    }

    void deleteTakesCompanions()
    {
        QFETCH(Kind, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));

        // The old archive had a table of its own; its first page lists it.
        {
            std::unique_ptr<AbsLocalDb> old = kind.make(path);
            old->ensureOpen();
            old->db.executeThrow("create table leftover(x)");
            old->db.executeThrow("insert into leftover values('old')");
            old->close();
        }
        const QByteArray oldFile = readFile(path);
        const int pageSize = qFromBigEndian<quint16>(oldFile.constData() + 16);
        writeFile(path + QStringLiteral("-journal"),
            hotJournal(oldFile.left(pageSize), quint32(oldFile.size() / pageSize)));
        writeFile(path + QStringLiteral("-wal"), QByteArray(512, 'w'));
        writeFile(path + QStringLiteral("-shm"), QByteArray(512, 's'));

        std::unique_ptr<AbsLocalDb> archive = kind.make(path);
        kind.remove(*archive);
        QVERIFY(!QFile::exists(path));
        for (const char *companion : kCompanions)
            QVERIFY2(!QFile::exists(path + QLatin1String(companion)), companion);

        archive->ensureOpen();
        QCOMPARE(single(*archive, "select count(*) from sqlite_master where name='leftover'"),
            QStringLiteral("0"));
        QCOMPARE(single(*archive, "pragma integrity_check"), QStringLiteral("ok"));
        archive->close();
        for (const char *companion : kCompanions)
            QVERIFY2(!QFile::exists(path + QLatin1String(companion)), companion);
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
        QCOMPARE(sqliteShell(path, script + QLatin1String(kind.statements) + QLatin1String(kind.probe)),
            QString::fromLatin1(kind.earlierAnswer));
        const QByteArray before = readFile(path);
        if (!place.apply(path))
            QSKIP(qPrintable(place.skipReason()));

        const bool changes = qstrcmp(kind.earlierAnswer, kind.currentAnswer) != 0;
        if (changes)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("archive\\.db: read as it is .*") + reason));
        try {
            QCOMPARE(kind.read(path), 1);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        QCOMPARE(readFile(path), before);

        place.lift();
        QCOMPARE(kind.read(path), 1);
        QCOMPARE(sqliteShell(path, QLatin1String(kind.probe)), QString::fromLatin1(kind.currentAnswer));
    }
};

QTEST_GUILESS_MAIN(TestLocalArchives)
#include "tst_localarchives.moc"
