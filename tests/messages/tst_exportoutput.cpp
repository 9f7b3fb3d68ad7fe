/*
 * Checks how ExportOutput names and cleans up the files of one export. uniqueName is asked for
 * names in a fresh folder for each data row, and the results are compared with the expected
 * numbering. Long names are measured against g_maxFileNameBytes and then created on disk.
 * discard() is run after makeFolder and addFile to show that only what the run made is removed.
 * Each slot works in its own numbered subfolder of one QTemporaryDir, so no row sees files left by
 * another.
 */
#include "common/TestSupport.h"
#include "foundation/DataFolders.h"
#include "messages/ExportOutput.h"

#include <QtTest>

// Names handed out within one export: unique against each other and against what the folder
// already holds, cut to what the file system takes with their suffix kept.
class TestExportOutput : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts the folders handed out; freshFolder increments it before use, so folder names start
    // at "1" and never repeat within a run.
    int m_serial = 0;

    QString freshFolder()
    {
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return folder;
    }

private slots:
    void uniqueNames_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("given");
        // Each base name keeps its own count: IMG_0001.JPG reaches (2) on its third request, while
        // a.txt starts again at (1).
        QTest::newRow("numbers go on per name")
            << QStringList()
            << QStringList({ "IMG_0001.JPG", "IMG_0001.JPG", "a.txt", "IMG_0001.JPG", "a.txt" })
            << QStringList({ "IMG_0001.JPG", "IMG_0001(1).JPG", "a.txt", "IMG_0001(2).JPG", "a(1).txt" });
        // Names already on disk count as taken, so the first request for x.jpg skips x.jpg and
        // x(1).jpg and is given x(2).jpg.
        QTest::newRow("files already there are passed over")
            << QStringList({ "x.jpg", "x(1).jpg" }) << QStringList({ "x.jpg", "x.jpg" })
            << QStringList({ "x(2).jpg", "x(3).jpg" });
        // b(1).png was handed out as asked, so the next b.png cannot be numbered (1) and gets (2).
        QTest::newRow("a name taken by numbering is not given again")
            << QStringList() << QStringList({ "b.png", "b(1).png", "b.png" })
            << QStringList({ "b.png", "b(1).png", "b(2).png" });
        // The number goes before the last dot only, so x.tar.gz becomes x.tar(1).gz; a name with
        // no dot gets the number at its end.
        QTest::newRow("no suffix, only the last one moves")
            << QStringList() << QStringList({ "notes", "notes", "x.tar.gz", "x.tar.gz" })
            << QStringList({ "notes", "notes(1)", "x.tar.gz", "x.tar(1).gz" });
    }

    void uniqueNames()
    {
        QFETCH(QStringList, present);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, given);
        const QString folder = freshFolder();
        // These files exist before ExportOutput is made, so uniqueName has to find them in the
        // folder itself.
        for (const QString &name : present)
            testsupport::writeFile(folder + '/' + name, "there before");
        // One ExportOutput serves every asked name, because uniqueness within an export depends on
        // what this object has already handed out.
        ExportOutput output;
        QStringList names;
        for (const QString &name : asked)
            names << output.uniqueName(folder, name);
        QCOMPARE(names, given);
    }

    // Long names, also of characters that take several bytes, still make files, numbered ones too.
    void longNamesAreCut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ASCII") << QString(300, 'a') + ".jpeg";
        QTest::newRow("three-byte characters") << QString(200, QChar(0x4E2D)) + ".html";
        QTest::newRow("characters beyond the first plane")
            << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(100) + ".pdf";
        QTest::newRow("a suffix too long to keep") << "x." + QString(300, 'b');
    }

    void longNamesAreCut()
    {
        QFETCH(QString, name);
        const QString folder = freshFolder();
        // The byte limit comes from the file system holding the folder, so the expected length
        // varies with where the temporary directory lives.
        const int max = g_maxFileNameBytes(folder);
        ExportOutput output;
        // For the "x." plus 300 b row the suffix is 301 characters long, so the size check below
        // skips the endsWith test for it.
        const QString suffix = name.mid(name.lastIndexOf('.'));
        // Twelve requests for the same name: request i (from 1) must carry "(i)", for example
        // "(3)" on the fourth pass.
        for (int i = 0; i < 12; ++i) {
            const QString given = output.uniqueName(folder, name);
            QVERIFY2(given.toUtf8().size() <= max, qPrintable(given));
            QVERIFY(!given.contains(QChar(0xFFFD)));
            // The given name must come back unchanged from a UTF-8 round trip.
            QVERIFY(given.toUtf8() == QString::fromUtf8(given.toUtf8()).toUtf8());
            if (suffix.size() < 30)
                QVERIFY(given.endsWith(suffix));
            if (i > 0)
                QVERIFY2(given.contains(QStringLiteral("(%1)").arg(i)), qPrintable(given));
            // Each name is created for real, so the file system's own limit is checked and each
            // later name has one more file to avoid.
            QFile file(folder + '/' + given);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        }
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 12);
    }

    // What a run made goes again, and nothing that was there before.
    void discardTakesBackTheRun()
    {
        const QString base = freshFolder();
        // The sentinel makes "kept" exist before the run, so discard must leave that folder and
        // its file alone.
        testsupport::writeFile(base + "/kept/sentinel", "sentinel");
        ExportOutput output;
        // makeFolder on a folder that already exists still reports success.
        QVERIFY(output.makeFolder(base + "/kept"));
        QVERIFY(output.makeFolder(base + "/new/deeper/deepest"));
        for (const QString &file : QStringList { base + "/kept/made", base + "/new/deeper/deepest/made" }) {
            testsupport::writeFile(file, "made");
            output.addFile(file);
        }
        // discard must remove both made files and the whole new/deeper/deepest chain, leaving only
        // what was there before.
        output.discard();
        QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { "kept" });
        QCOMPARE(QDir(base + "/kept").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList { "sentinel" });
    }
};

QTEST_GUILESS_MAIN(TestExportOutput)
#include "tst_exportoutput.moc"
