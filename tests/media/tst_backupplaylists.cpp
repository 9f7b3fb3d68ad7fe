/*
 * Tests BackupPlaylistsThread, which saves playlists into a LocalPlaylistDb archive. save builds a
 * RecordingForm, optionally makes its update callback cancel at the first report, runs the worker
 * through runWorker and collects the form's updates and the message box texts into an Outcome.
 * saving checks counts, progress and stored rows over two runs on one archive. untouched checks
 * that a cancelled or failing run leaves the file's bytes as they were.
 */
#include "MediaTestSupport.h"
#include "common/RecordingForm.h"
#include "common/TestSupport.h"
#include "media/BackupPlaylistsThread.h"
#include "media/LocalPlaylistDb.h"

#include <QtTest>

using namespace testsupport;
using namespace mediatest;

namespace {

QList<_PlaylistStruct> playlists(const QStringList &texts)
{
    QList<_PlaylistStruct> list;
    for (const QString &text : texts) {
        _PlaylistStruct playlist;
        playlist.name = text.section(QLatin1Char('='), 0, 0);
        // The text after "=" is split on commas, and an empty part gives no member. A text without
        // "=" becomes a name with no members.
        playlist.members = text.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        list << playlist;
    }
    return list;
}

struct Outcome {
    // Stays -1 only if runWorker never sets it.
    int result = -1;
    QStringList details;
    QList<int> percents;
    QStringList boxes;
};

} // namespace

class TestBackupPlaylists : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(english.loaded);
        MessageBoxSeam::enable();
    }

    void init() { MessageBoxSeam::clear(); }

    // Each run counts every playlist of its list, also those the archive holds already; progress
    // goes by playlist.
    void saving_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QList<int>>("percents");
        QTest::addColumn<int>("rows");

        // "ab=c" and "a=bc" join to the same letters yet give three stored rows with "Mix", so
        // name and members are kept apart. Progress is cut to whole numbers: 1/3 gives 33, 2/3
        // gives 66.
        QTest::newRow("three, one key shared")
            << QStringList { "ab=c", "a=bc", "Mix=x,y" }
            << QStringList { "Playlists:1 / 3", "Playlists:2 / 3", "Playlists:3 / 3" }
            << QList<int> { 33, 66, 100 } << 3;
        // The same playlist twice gives two reports but only one stored row.
        QTest::newRow("one twice") << QStringList { "Mix=x", "Mix=x" }
                                   << QStringList { "Playlists:1 / 2", "Playlists:2 / 2" }
                                   << QList<int> { 50, 100 } << 1;
        QTest::newRow("empty list") << QStringList() << QStringList() << QList<int>() << 0;
    }

    void saving()
    {
        QFETCH(QStringList, list);
        QFETCH(QStringList, details);
        QFETCH(QList<int>, percents);
        QFETCH(int, rows);
        QTemporaryDir dir;
        LocalPlaylistDb db(dir.filePath(QStringLiteral("playlists.db")));
        // The second run on the same archive must report the same and leave the row count
        // unchanged.
        for (int run = 0; run < 2; ++run) {
            const Outcome outcome = save(db, playlists(list));
            QCOMPARE(outcome.result, 1);
            QCOMPARE(outcome.details, details);
            QCOMPARE(outcome.percents, percents);
            QCOMPARE(outcome.boxes,
                QStringList { QStringLiteral("Successfully backup %1 Playlists.").arg(list.size()) });
            QCOMPARE(db.total(), qint64(rows));
        }
    }

    // A cancel between two playlists and a failing archive both leave the file as it was.
    void untouched_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("not a database") << false;
    }

    void untouched()
    {
        QFETCH(bool, cancel);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("playlists.db"));
        if (cancel) {
            // The scope closes this archive before the bytes are read.
            LocalPlaylistDb earlier(path);
            earlier.insertPlaylist(playlists({ QStringLiteral("Kept=a,b") }).first());
        } else {
            writeFile(path, QByteArray(4096, 'x'));
        }
        const QByteArray before = readFile(path);
        // Enough playlists that the run is still going when the first report has been shown.
        QStringList many;
        // 20000 playlists, so the run is still going when the first report arrives.
        for (int n = 0; n < 20000; ++n)
            many << QStringLiteral("List %1=t%1,u%1").arg(n);
        LocalPlaylistDb db(path);
        const Outcome outcome = save(db, playlists(many), cancel);
        QCOMPARE(outcome.result, 0);
        if (cancel) {
            QVERIFY(!anyContains(outcome.boxes, QStringLiteral("Successfully")));
            QVERIFY(outcome.details.size() < many.size());
        } else {
            QCOMPARE(outcome.boxes.size(), 1);
            QVERIFY2(outcome.boxes.first().contains(QLatin1String("not a database")),
                qPrintable(outcome.boxes.first()));
        }
        // Closed before reading, so the comparison sees the file as the run left it.
        db.close();
        QCOMPARE(readFile(path), before);
    }

private:
    Outcome save(LocalPlaylistDb &db, const QList<_PlaylistStruct> &list, bool cancelAtFirst = false)
    {
        RecordingForm form;
        // The Ok answer is queued only for runs expected to end with the success box.
        if (!cancelAtFirst)
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        if (cancelAtFirst)
            form.onUpdate = [&form](const RecordingForm::Update &) {
                if (!form.canceled)
                    form.cancelNow();
            };
        BackupPlaylistsThread worker(db, list, form, nullptr);
        Outcome outcome;
        outcome.result = runWorker(form, worker);
        for (const RecordingForm::Update &update : form.updates) {
            outcome.details << update.detail;
            outcome.percents << update.percent;
        }
        outcome.boxes = boxTexts();
        return outcome;
    }

    TemporaryHome home;
    English english;
};

QTEST_MAIN(TestBackupPlaylists)
#include "tst_backupplaylists.moc"
