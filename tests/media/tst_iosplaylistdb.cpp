/*
 * Reads playlists from media library databases written by a Python generator in several table
 * layouts, and checks IOSPlaylistDb's results and error messages. writeLibrary runs the generator
 * into a temporary media folder, and describe() turns playlists into lines sorted by id, so each
 * data row states what one layout yields.
 */
#include "common/TestSupport.h"
#include "media/IOSPlaylistDb.h"

#include <QtTest>
#include <algorithm>

using namespace testsupport;

namespace {

// Writes the generator's media library in one layout into `media`.
bool writeLibrary(const QString &media, const QString &layout, bool wal)
{
    // The generator script lives in the source tree and is run with the configured Python.
    QStringList args { sourceDir() + QStringLiteral("/tests/simdevice/mediagen.py"), QStringLiteral("music"),
        media, QStringLiteral("--layout"), layout };
    if (wal)
        args << QStringLiteral("--wal");
    QProcess generator;
    generator.setProcessChannelMode(QProcess::ForwardedChannels);
    generator.start(python(), args);
    // Fails on timeout or a nonzero exit; the generator's output is forwarded to the test log.
    return generator.waitForFinished(kPatienceMs) && generator.exitCode() == 0;
}

// "id name: member, member" per playlist, ordered by id.
QStringList describe(QList<_PlaylistStruct> list)
{
    // Sorted by id, so the result does not rest on the order in which the database returns rows.
    std::sort(list.begin(), list.end(),
        [](const _PlaylistStruct &a, const _PlaylistStruct &b) { return a.id < b.id; });
    QStringList lines;
    for (const _PlaylistStruct &playlist : list)
        lines << QStringLiteral("%1 %2: %3").arg(playlist.id).arg(playlist.name, playlist.members.join(", "));
    return lines;
}

} // namespace

class TestIOSPlaylistDb : public QObject {
    Q_OBJECT

private slots:
    void layouts_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("wal");
        QTest::addColumn<QStringList>("expected");

        // Packed: hidden playlists and those without a member row are left out, a 12-byte blob
        // gives no members, an identifier without a title is skipped.
        const QStringList packed { "1 Road Trip: Intro, Mr. Brown, Clip, Late Song",
            "3 Twelve: ", "5 road trip: Intro, Nowhere" };
        QTest::newRow("packed") << "packed" << false << packed;
        // --wal leaves the last member in the write-ahead log, and the result must still match.
        QTest::newRow("packed, last member in the log") << "packed" << true << packed;
        QTest::newRow("both tables read packed") << "both" << false << packed;
        // Rows: every playlist, an item without a title row is no member.
        QTest::newRow("rows") << "rows" << false
                              << QStringList { "1 Road Trip: Intro, Mr. Brown, Clip, Late Song",
                                     "2 Purchased: Intro",
                                     "3 Twelve: ", "4 No Items: ", "5 road trip: Intro, Nowhere" };
        // Without a membership table, no playlist is returned.
        QTest::newRow("no membership table") << "none" << false << QStringList();
    }

    void layouts()
    {
        QFETCH(QString, layout);
        QFETCH(bool, wal);
        QFETCH(QStringList, expected);
        QTemporaryDir media;
        QVERIFY(writeLibrary(media.path(), layout, wal));
        const QString path = media.filePath(QStringLiteral("iTunes_Control/iTunes/MediaLibrary.sqlitedb"));
        IOSPlaylistDb db(path);
        QCOMPARE(describe(db.playlists()), expected);
        // Opened once: the second read goes through the connection already open.
        for (const char *suffix : { "", "-wal", "-shm" })
            QFile::remove(path + QLatin1String(suffix));
        QCOMPARE(describe(db.playlists()), expected);
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QString>("error");
        QTest::newRow("missing copy") << QByteArray() << "unable to open";
        // A file of 4096 'z' bytes is not a SQLite database.
        QTest::newRow("not a database") << QByteArray(4096, 'z') << "not a database";
        QTest::newRow("no container table")
            << QByteArray("create table item_extra(item_pid, title);") << "no such table: container";
    }

    void failures()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("MediaLibrary.sqlitedb"));
        // Builds a real database holding item_extra and container_items but no container table.
        if (content.startsWith("create")) {
            Sqlite3DB db;
            db.openThrow(path, 6);
            db.executeThrow(QString::fromUtf8(content) + QStringLiteral(" "));
            db.executeThrow("create table container_items(container_pid, item_pid_data)");
        } else if (!content.isEmpty()) {
            writeFile(path, content);
        }
        IOSPlaylistDb db(path);
        try {
            db.playlists();
            QFAIL("no error raised");
        } catch (const std::runtime_error &e) {
            // Errors arrive as std::runtime_error whose text holds the SQLite message.
            QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestIOSPlaylistDb)
#include "tst_iosplaylistdb.moc"
