/*
 * Checks LocalPlaylistDb, a SQLite archive of playlists, from outside the class. Each test makes
 * its archive in its own numbered folder under a temporary directory and drives it through its
 * public calls. It then reads the file back with Python's sqlite3 in read-only mode, so the
 * schema, the rows and the stored hash are checked apart from the class. Small helpers turn
 * "name=members" text into _PlaylistStruct values, run Python queries, and list stray files left
 * beside the archive. Counting through AppRegistry after registerMediaArea must agree with the
 * archive's own total, also for a file that is no database and a folder that cannot be written.
 */
#include "common/TestSupport.h"
#include "media/LocalPlaylistDb.h"
#include "media/MediaArea.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"

#include <QtTest>
#include <unistd.h>

namespace {

// "name=first,second"; nothing after "=" means no members.
_PlaylistStruct parsePlaylist(const QString &text)
{
    _PlaylistStruct playlist;
    // The last "=" splits the text, so a name may itself contain "=". For example, "x' or '1'='1="
    // gives the name x' or '1'='1 with no members, and "E=," gives two empty members.
    const int equals = text.lastIndexOf(QLatin1Char('='));
    playlist.name = text.left(equals);
    const QString members = text.mid(equals + 1);
    if (!members.isEmpty())
        playlist.members = members.split(QLatin1Char(','));
    return playlist;
}

// Python's sqlite3 reading the archive: one line per row of the query, fields joined by "|",
// runs of white space in a field shown as one space.
QStringList pythonRows(const QString &file, const QString &query)
{
    QProcess python;
    // Python reads the script from standard input ("-"), with the archive and the query as its two
    // arguments. The md5 function lets a query hash text the same way hashlib does over UTF-8.
    python.start(testsupport::python(), { QStringLiteral("-"), file, query });
    python.write("import hashlib, sqlite3, sys\n"
                 "con = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
                 "con.create_function('md5', 1, lambda s: hashlib.md5(s.encode()).hexdigest())\n"
                 "for row in con.execute(sys.argv[2]):\n"
                 "    print('|'.join(' '.join(str(v).split()) for v in row))\n");
    python.closeWriteChannel();
    if (!python.waitForFinished(testsupport::kPatienceMs) || python.exitCode() != 0) {
        qWarning() << "python failed:" << python.readAllStandardError();
        // A single marker row makes the caller's comparison fail and show that Python failed,
        // instead of returning an empty list that an empty expectation could match.
        return { QStringLiteral("<python failed>") };
    }
    // SkipEmptyParts drops the empty part after the last newline, and also drops any row that
    // prints as nothing.
    return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The files beside an archive under its name and something more: what a making left.
QStringList besides(const QString &path)
{
    const QFileInfo info(path);
    // The pattern needs at least one character after the archive's name. It therefore matches
    // files such as a "-journal" beside the archive but never the archive itself; hidden and
    // system entries are listed too.
    return info.dir().entryList(
        { info.fileName() + QStringLiteral("?*") }, QDir::AllEntries | QDir::Hidden | QDir::System);
}

} // namespace

class TestLocalPlaylistDb : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;
    QString freshFolder()
    {
        // Each call makes a new numbered folder, so no test finds an archive that an earlier test
        // left behind.
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return folder;
    }

private slots:
    void initTestCase() { tr_initResources(); }

    void newArchiveSchema()
    {
        const QString path = freshFolder() + QStringLiteral("/playlists.db");
        {
            LocalPlaylistDb db(path);
            QVERIFY(db.playlists().isEmpty());
        }
        QCOMPARE(pythonRows(path, "select type, name, tbl_name, sql from sqlite_master order by name"),
            QStringList({
                "index|index_playlists_hash|playlists|CREATE INDEX index_playlists_hash ON playlists (hash)",
                "index|index_playlists_name|playlists|CREATE INDEX index_playlists_name ON playlists (name)",
                "table|playlists|playlists|CREATE TABLE playlists ( _id INTEGER PRIMARY KEY AUTOINCREMENT, "
                "name TEXT NOT NULL, "
                "members TEXT, hash TEXT )",
                "table|sqlite_sequence|sqlite_sequence|CREATE TABLE sqlite_sequence(name,seq)",
            }));
        // Making an archive must leave no journal or other file beside it.
        QCOMPARE(besides(path), QStringList());
    }

    void storing_data()
    {
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QStringList>("rows"); // name|members as Python reads them, in name order

        // "ab=c" and "a=bc" both hash the same text, "abc", yet they stay two rows. The expected
        // rows show stored members joined with "/".
        QTest::newRow("one key, two playlists")
            << QStringList { "ab=c", "a=bc" } << QStringList { "a|bc", "ab|c" };
        QTest::newRow("saved twice") << QStringList { "Mix=x,y", "Mix=x,y" } << QStringList { "Mix|x/y" };
        QTest::newRow("names differ in case")
            << QStringList { "mix=x", "Mix=x" } << QStringList { "Mix|x", "mix|x" };
        QTest::newRow("members differ in order")
            << QStringList { "M=x,y", "M=y,x" } << QStringList { "M|x/y", "M|y/x" };
        QTest::newRow("quotes in name and members") << QStringList { "it's=a'b", "it's=a'b", "x' or '1'='1=" }
                                                    << QStringList { "it's|a'b", "x' or '1'='1|" };
        // "E=" stores no members and "E=," stores two empty ones, which read back as "/", so the
        // two rows differ.
        QTest::newRow("no members and one empty member")
            << QStringList { "E=", "E=," } << QStringList { "E|", "E|/" };
    }

    void storing()
    {
        QFETCH(QStringList, saved);
        QFETCH(QStringList, rows);
        const QString path = freshFolder() + QStringLiteral("/playlists.db");
        LocalPlaylistDb db(path);
        // ids keeps the id that each first save returned, so the second pass can be checked
        // against it.
        QList<qint64> ids;
        for (const QString &text : saved)
            ids << db.insertPlaylist(parsePlaylist(text));
        // Saving everything again finds every playlist where it was stored.
        for (int i = 0; i < saved.size(); ++i)
            QCOMPARE(db.insertPlaylist(parsePlaylist(saved[i])), ids[i]);
        // So does saving what reads back, even where "/" split a title or no member became one.
        const QList<_PlaylistStruct> stored = db.playlists();
        // Each playlist read back carries its id, and saving it again must return that same id
        // instead of adding a row.
        for (const _PlaylistStruct &playlist : stored)
            QCOMPARE(db.insertPlaylist(playlist), playlist.id);
        // Duplicate saves above add no rows, so total equals the number of distinct rows expected.
        QCOMPARE(db.total(), qint64(rows.size()));
        db.close();

        QCOMPARE(pythonRows(path, "select name, members from playlists order by name, members"), rows);
        // The stored key is the MD5 of the name's bytes followed by the joined members.
        QCOMPARE(pythonRows(path, "select count(*) from playlists where hash = md5(name || members)"),
            QStringList { QString::number(rows.size()) });
    }

    void total_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("count");
        // It may hold playlists it cannot give.
        QTest::newRow("not a database") << QStringLiteral("junk") << _LocalDbStat::uncounted;
        QTest::newRow("folder not writable") << QStringLiteral("read-only folder") << qint64(0);
    }

    void total()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, count);
        // Root writes into any folder with its mode bits cleared, but into none under /proc.
        const bool asRoot = ::geteuid() == 0;
        // As root, the read-only case uses /proc. Otherwise a fresh folder is made, and its write
        // bit is cleared below.
        const QString folder
            = kind == QLatin1String("read-only folder") && asRoot ? QStringLiteral("/proc") : freshFolder();
        const QString path = folder + QStringLiteral("/playlists.db");
        if (kind == QLatin1String("junk"))
            testsupport::writeFile(path, QByteArray(4096, 'p'));
        else if (!asRoot)
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        // The archive's bytes, if any, are kept so the test can prove afterwards that counting did
        // not rewrite them.
        const QByteArray content = QFile::exists(path) ? testsupport::readFile(path) : QByteArray();

        AppRegistry registry;
        registerMediaArea(registry);
        // The registry's count and LocalPlaylistDb's own total must both give the expected value
        // for the same folder.
        QCOMPARE(registry.count(QDir(folder)).playlists, count);
        QCOMPARE(LocalPlaylistDb(path).total(), count);
        // Nothing made and nothing overwritten.
        QCOMPARE(QFile::exists(path) ? testsupport::readFile(path) : QByteArray(), content);
        QCOMPARE(besides(path), QStringList());
        if (!asRoot)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void countedByTheWindow()
    {
        const QString folder = freshFolder();
        {
            // In a fresh archive the three saves get ids 1, 2 and 3, so deleting id 3 removes
            // "gone" and leaves two playlists.
            LocalPlaylistDb db(folder + QStringLiteral("/playlists.db"));
            db.insertPlaylist(parsePlaylist(QStringLiteral("ab=c")));
            db.insertPlaylist(parsePlaylist(QStringLiteral("a=bc")));
            db.insertPlaylist(parsePlaylist(QStringLiteral("gone=x")));
            db.deletePlaylist(3);
        }
        AppRegistry registry;
        registerMediaArea(registry);
        QCOMPARE(registry.count(QDir(folder)).playlists, qint64(2));

        LocalPlaylistDb db(folder + QStringLiteral("/playlists.db"));
        // A journal that is no journal beside the file is never rolled into it: it goes.
        testsupport::writeFile(db.path + QStringLiteral("-journal"), QByteArray(512, 'j'));
        // deleteDbFile removes the archive along with the junk journal. The object stays usable
        // afterwards: it reads back no playlists, and the registry then counts none.
        db.deleteDbFile();
        QVERIFY(db.playlists().isEmpty());
        QCOMPARE(registry.count(QDir(folder)).playlists, qint64(0));
        db.close();
        // After close only playlists.db exists again: the journal is gone, and no other companion
        // file remains.
        QCOMPARE(QDir(folder).entryList({ QStringLiteral("playlists.db*") }, QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("playlists.db") });
    }
};

QTEST_GUILESS_MAIN(TestLocalPlaylistDb)
#include "tst_localplaylistdb.moc"
