/*
 * Exercises LocalNotesDb, an SQLite archive of notes keyed by a hash of title and content. Each
 * test saves notes through the class, then checks the raw rows with the sqlite shell or reads them
 * back. The tests cover overwriting a note with the same key, keeping apart notes whose keys match
 * but whose texts differ, lookups by note and by hash, and time storage with newest-first order.
 * They also cover archives with a unique hash index, and counting on missing or unreadable files.
 * Each test gets its own numbered folder.
 */
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "organizer/LocalNotesDb.h"
#include "resources/Resources.h"

#include <QtTest>

namespace {

using testsupport::sqliteShell;

// Makes a note from device dev-1 whose summary is the content's first five characters, created 100
// seconds before modified: modified 1700000000 gives created 1699999900.
_Notes note(const QString &title, const QString &content, qint64 modified, const QString &srcId = QString())
{
    _Notes n(QStringLiteral("dev-1"), srcId);
    n.title = title;
    n.content = content;
    n.summary = content.left(5);
    n.created = QDateTime::fromSecsSinceEpoch(modified - 100);
    n.modified = QDateTime::fromSecsSinceEpoch(modified);
    return n;
}

// One "title|content" string per note, in the order the archive returned them.
QStringList titles(const QList<_Notes> &notes)
{
    QStringList list;
    for (const _Notes &n : notes)
        list << n.title + QLatin1Char('|') + n.content;
    return list;
}

} // namespace

class TestLocalNotesDb : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;
    // Creates the numbered folder now; the file itself is left for the archive to make.
    QString freshPath()
    {
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return folder + QStringLiteral("/notes.db");
    }

private slots:
    void initTestCase()
    {
        tr_initResources();
        testsupport::setTimeZone("Asia/Kolkata");
    }

    void createAndShell()
    {
        const QString path = freshPath();
        {
            LocalNotesDb db(path);
            db.saveNote(
                note(QStringLiteral("Groceries"), QStringLiteral("<div>milk</div>"), 1700000000, "n1"));
        }
        QCOMPARE(sqliteShell(path, "PRAGMA integrity_check"), QStringLiteral("ok"));
        _Notes probe = note(QStringLiteral("Groceries"), QStringLiteral("<div>milk</div>"), 0);
        // The hash matches a probe with modified 0 and no source id, so times and srcId are not
        // part of the key.
        QCOMPARE(sqliteShell(path, "select * from notes"),
            QStringLiteral("1|1699999900|1700000000|Groceries|<div>|<div>milk</div>|dev-1|n1|%1")
                .arg(QString::fromLatin1(probe.toHash())));
        QCOMPARE(sqliteShell(path, "select name from sqlite_master where type='index' order by name"),
            QStringLiteral("note_create_date_index\nnote_hash_index"));

        LocalNotesDb reopened(path);
        const QList<_Notes> notes = reopened.notes();
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes[0].devId, QStringLiteral("dev-1"));
        QCOMPARE(notes[0].srcId, QStringLiteral("n1"));
        QCOMPARE(notes[0].summary, QStringLiteral("<div>"));
        QCOMPARE(notes[0].created, QDateTime::fromSecsSinceEpoch(1699999900));
        QCOMPARE(reopened.total(), qint64(1));
    }

    void saving_data()
    {
        QTest::addColumn<QString>("secondTitle");
        QTest::addColumn<QString>("secondContent");
        QTest::addColumn<QStringList>("stored"); // by modification, newest first

        // "a|bc" and "ab|c" share a key, per the row name, yet both are stored. Notes are told
        // apart by their title and content, not by the hash alone.
        QTest::newRow("same note overwrites") << QString("a") << QString("bc") << QStringList({ "a|bc" });
        QTest::newRow("one character differs")
            << QString("a") << QString("bd") << QStringList({ "a|bd", "a|bc" });
        QTest::newRow("same key, other note kept apart")
            << QString("ab") << QString("c") << QStringList({ "ab|c", "a|bc" });
    }

    void saving()
    {
        QFETCH(QString, secondTitle);
        QFETCH(QString, secondContent);
        QFETCH(QStringList, stored);
        LocalNotesDb db(freshPath());
        db.saveNote(note(QStringLiteral("a"), QStringLiteral("bc"), 1000, QStringLiteral("first")));
        _Notes second = note(secondTitle, secondContent, 2000, QStringLiteral("second"));
        second.devId = QStringLiteral("dev-2");
        db.saveNote(second);
        QCOMPARE(titles(db.notes()), stored);
        // A single stored note means the second save overwrote the first.
        if (stored.size() == 1) {
            // Every column but the key takes the second note's values, older or newer.
            const _Notes back = db.notes().at(0);
            QCOMPARE(back.srcId, QStringLiteral("second"));
            QCOMPARE(back.devId, QStringLiteral("dev-2"));
            QCOMPARE(back.modified, QDateTime::fromSecsSinceEpoch(2000));
            // An older time still overwrites: 10 replaces 2000.
            db.saveNote(note(QStringLiteral("a"), QStringLiteral("bc"), 10));
            QCOMPARE(db.notes().at(0).modified, QDateTime::fromSecsSinceEpoch(10));
        }

        // Each is found as itself, and deleting one leaves the other.
        for (const _Notes &n : db.notes()) {
            _Notes found { QString(), QString() };
            QVERIFY(db.findNote(n, found));
            QCOMPARE(found.title, n.title);
            QCOMPARE(found.content, n.content);
        }
        db.beginEdit();
        // Deletes only the exact "a|bc" note. In the shared-key row "ab|c" remains; in the
        // overwrite row the total drops to 0.
        db.deleteNote(note(QStringLiteral("a"), QStringLiteral("bc"), 0));
        db.endEdit(true);
        QCOMPARE(db.total(), qint64(stored.size() - 1));
    }

    void findByHash()
    {
        LocalNotesDb db(freshPath());
        db.saveNote(note(QStringLiteral("t"), QStringLiteral("c"), 5, QStringLiteral("s")));
        _Notes found(QStringLiteral("untouched"), QString());
        // A miss leaves found untouched.
        QVERIFY(!db.findNoteByHash(QByteArray("00000000000000000000000000000000"), found));
        QCOMPARE(found.devId, QStringLiteral("untouched"));
        QVERIFY(db.findNoteByHash(note(QStringLiteral("t"), QStringLiteral("c"), 0).toHash(), found));
        QCOMPARE(found.srcId, QStringLiteral("s"));
        QCOMPARE(found.devId, QStringLiteral("dev-1"));
    }

    void timesAndOrder()
    {
        const QString path = freshPath();
        LocalNotesDb db(path);
        _Notes unset(QStringLiteral("d"), QString());
        unset.title = QStringLiteral("unset");
        db.saveNote(unset);
        // A negative second count reads back exactly, a time before 1970.
        db.saveNote(note(QStringLiteral("old"), QString(), -1000000000)); // 1938
        db.saveNote(note(QStringLiteral("future"), QString(), 4102444800)); // 2100
        db.saveNote(note(QStringLiteral("now"), QString(), 1700000000));
        db.saveNote(note(QStringLiteral("epoch"), QString(), 0));
        QCOMPARE(sqliteShell(path, "select typeof(create_date) from notes where title='unset'"),
            QStringLiteral("null"));
        const QList<_Notes> notes = db.notes();
        // Newest first, with the unset note last.
        QCOMPARE(titles(notes), QStringList({ "future|", "now|", "epoch|", "old|", "unset|" }));
        QCOMPARE(notes[0].modified, QDateTime::fromSecsSinceEpoch(4102444800));
        QCOMPARE(notes[3].modified, QDateTime::fromSecsSinceEpoch(-1000000000));
        // A stored 0 is 1970-01-01; an unset time is stored as NULL, sorts last and reads back unset.
        QCOMPARE(notes[2].modified, QDateTime::fromSecsSinceEpoch(0));
        QVERIFY(!notes[4].created.isValid());
        QVERIFY(!notes[4].modified.isValid());
    }

    void archiveMadeElsewhereTakesSharedKeys()
    {
        const QString path = freshPath();
        QFile script(QStringLiteral(":res/local_notes_db.sql"));
        QVERIFY(script.open(QIODevice::ReadOnly));
        QString sql = QString::fromUtf8(script.readAll());
        // A unique hash index, as an archive made elsewhere may have. saveNote must still store
        // both shared-key notes without failing on the index.
        sql.replace(QStringLiteral("CREATE INDEX note_hash_index"),
            QStringLiteral("CREATE UNIQUE INDEX note_hash_index"));
        QCOMPARE(sqliteShell(path, sql + "select count(*) from notes;"), QStringLiteral("0"));
        LocalNotesDb db(path);
        db.saveNote(note(QStringLiteral("a"), QStringLiteral("bc"), 1));
        db.saveNote(note(QStringLiteral("ab"), QStringLiteral("c"), 2));
        QCOMPARE(db.total(), qint64(2));
    }

    void totalOnMissingAndUnreadable()
    {
        const QString path = freshPath();
        QCOMPARE(LocalNotesDb(path).total(), qint64(0));
        QVERIFY(QFile::exists(path));
        // 2048 bytes of 0x7f are not a database, so total reports uncounted instead of throwing.
        testsupport::writeFile(path, QByteArray(2048, '\x7f'));
        QCOMPARE(LocalNotesDb(path).total(), _LocalDbStat::uncounted);
        LocalNotesDb db(path);
        // After deleteDbFile nothing at the path reads as made, and counting gives 0.
        db.deleteDbFile();
        QVERIFY(g_databaseNotMade(path));
        QCOMPARE(db.total(), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestLocalNotesDb)
#include "tst_localnotesdb.moc"
