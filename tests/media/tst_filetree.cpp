/*
 * Checks the file-record layer beneath the file-system page: counting files in a _FileStruct tree,
 * the order of names, listing one device folder into records, a cancellable background load, and
 * recursive deletion. All tests share one simulated paired device and one AFC connection started
 * in initTestCase; cleanup clears faults and delays set on the simulator. Device paths are given
 * from the media root, while sim->media() gives the same place on the host disk, so tests build
 * and inspect content directly.
 */
#include "MediaTestSupport.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "device/mobiledevice_afc.h"
#include "media/FileStruct.h"
#include "media/IOSLoadFilesSysThread.h"

#include <QFileInfo>
#include <QTest>
#include <algorithm>

using namespace testsupport;
using namespace mediatest;

namespace {

// Names of the records in list order, for comparing a listing with expected names.
QStringList namesOf(const QList<_FileStruct *> &records)
{
    QStringList names;
    for (const _FileStruct *record : records)
        names << record->fileName;
    return names;
}

} // namespace

class TestFileTree : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(english.loaded);
        MessageBoxSeam::enable();
        sim.reset(new SimDevice(SimDevice::Paired, { "iphone11-ios16" }));
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
        afc.reset(new mobiledevice_afc(QLatin1String(simdev::NEW)));
        // One AFC service serves every test; listing and deletion calls take its pointer.
        QVERIFY(afc->startService());
    }

    void init() { MessageBoxSeam::clear(); }
    void cleanup() { sim->control(QStringLiteral("clear NEW")); }

    void counts()
    {
        _FileStruct file(nullptr, false, QStringLiteral("/a"), QString(), true, true, true, QString());
        // A file counts as one.
        QCOMPARE(file.filesCount(), qint64(1));
        _FileStruct folder(nullptr, true, QStringLiteral("/f"), QString(), true, true, true, QString());
        // A folder counts only the files beneath it, so a fresh folder has zero.
        QCOMPARE(folder.filesCount(), qint64(0));
        folder.children << new _FileStruct(
            &folder, false, QStringLiteral("/f/x"), QString(), true, true, true, QString())
                        << new _FileStruct(&folder, true, QStringLiteral("/f/empty"), QString(), true, true,
                               true, QString());
        // One file and one empty folder give one: folders add only the files inside them.
        QCOMPARE(folder.filesCount(), qint64(1));
    }

    void order_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("letter case is ignored") << "A.txt"
                                                << "b.txt";
        // Passes only if case is folded to lower case: '_' (0x5F) is below 'a' (0x61) but above
        // 'A' (0x41).
        QTest::newRow("by code unit: _ before a") << "_x"
                                                  << "a";
        // '9' (0x39) is below both 'Z' and 'z'.
        QTest::newRow("digits before letters") << "9"
                                               << "Z";
    }

    void order()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        _FileStruct a(nullptr, false, QLatin1Char('/') + first, QString(), true, true, true, QString());
        _FileStruct b(nullptr, false, QLatin1Char('/') + second, QString(), true, true, true, QString());
        QVERIFY(compareFileStructLess(&a, &b));
        // Checked both ways, so for these pairs the relation must be strict.
        QVERIFY(!compareFileStructLess(&b, &a));
    }

    // Folders and regular files come as records, in the device's order, with every permission and
    // the folder's application identifier; links and what cannot be read give nothing.
    void listing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("paths");
        // Mixed holds a file, a folder and a link to the file; the link gives no record.
        QTest::newRow("link, file and folder") << "/Mixed" << QStringList { "file.txt", "sub" }
                                               << QStringList { "/Mixed/file.txt", "/Mixed/sub" };
        // Mixed shows up at root level too, because the listing test created it.
        QTest::newRow("the root") << "/"
                                  << QStringList { "DCIM", "Downloads", "Mixed", "Recordings",
                                         "iTunes_Control" }
                                  << QStringList { "/DCIM", "/Downloads", "/Mixed", "/Recordings",
                                         "/iTunes_Control" };
        // Listing a missing folder, or a file, gives no records.
        QTest::newRow("a missing folder") << "/nothing" << QStringList() << QStringList();
        QTest::newRow("a file") << "/Mixed/file.txt" << QStringList() << QStringList();
    }

    void listing()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, names);
        QFETCH(QStringList, paths);
        const QString mixed = sim->media(QLatin1String(simdev::NEW), QStringLiteral("Mixed"));
        // Mixed is built only once; later rows find it already there.
        if (!QFileInfo::exists(mixed + QStringLiteral("/file.txt"))) {
            writeFile(mixed + QStringLiteral("/file.txt"), "12345");
            QVERIFY(QDir().mkpath(mixed + QStringLiteral("/sub")));
            // A relative link to file.txt in the same folder.
            QVERIFY(QFile::link(QStringLiteral("file.txt"), mixed + QStringLiteral("/link")));
        }
        _FileStruct parent(nullptr, true, path, QString(), true, true, true, QStringLiteral("app.id"));
        const QList<_FileStruct *> records
            = iosLoadFiles(afc.data(), path, &parent, QStringLiteral("app.id"));
        QCOMPARE(records, parent.children);
        QCOMPARE(namesOf(records), names);
        QStringList listedPaths;
        for (const _FileStruct *record : records) {
            listedPaths << record->path;
            QVERIFY(record->canImport && record->canExport && record->canDelete);
            QCOMPARE(record->appId, QStringLiteral("app.id"));
            QCOMPARE(record->parent, &parent);
            // Listed records leave name empty and carry only fileName.
            QVERIFY(record->name.isEmpty());
            if (record->fileName == QLatin1String("file.txt")) {
                QVERIFY(!record->isDir);
                // Five bytes, the length of "12345".
                QCOMPARE(record->size, qint64(5));
                QVERIFY(record->mtime.isValid());
            } else {
                QVERIFY(record->isDir);
                // Folders come without a modification time.
                QVERIFY(!record->mtime.isValid());
            }
        }
        QCOMPARE(listedPaths, paths);
    }

    // A cancelled load keeps what it listed and reports nothing; a later load lists the rest.
    void loaderCancel()
    {
        _FileStruct root(
            nullptr, true, QStringLiteral("/"), QStringLiteral("Media"), true, true, false, QString());
        // Slows each directory read so that the cancel can land before the whole tree is listed.
        QVERIFY(sim->ok(QStringLiteral("afc-delay NEW read_dir 300")));
        {
            ProgressForm form(QStringLiteral("Loading"));
            IOSLoadFilesSysThread loader(afc.data(), { &root }, form, nullptr);
            const int result = runWorker(form, loader,
                [](const QString &detail) { return detail.startsWith(QLatin1String("Loading/DCIM")); });
            QCOMPARE(result, 0);
            QCOMPARE(boxTexts().size(), 1); // the cancel question alone
        }
        // The cancelled run still left what it had listed on the root.
        QVERIFY(!root.children.isEmpty());
        const qint64 partial = root.filesCount();
        sim->control(QStringLiteral("clear NEW"));
        ProgressForm form(QStringLiteral("Loading"));
        IOSLoadFilesSysThread loader(afc.data(), { &root }, form, nullptr);
        // The second run, with the delay cleared, finishes with 1 and adds the rest.
        QCOMPARE(runWorker(form, loader), 1);
        QVERIFY(boxTexts().isEmpty());
        QVERIFY(root.filesCount() > partial);
        // At least eight files after a full load of the generated media.
        QVERIFY(root.filesCount() >= 8);
    }

    // A folder with one entry that cannot be removed stays with its entries; a link to a folder
    // elsewhere goes as an entry and leaves that folder alone.
    void cascadeDelete_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("deleted");
        // With no fault injected, the folder goes entirely, link included.
        QTest::newRow("plain folder with a link out") << "" << true;
        QTest::newRow("an entry that cannot be removed")
            << "afc-error NEW remove_path_and_contents 10 1" << false;
    }

    void cascadeDelete()
    {
        QFETCH(QString, fault);
        QFETCH(bool, deleted);
        const QString doomed = sim->media(QLatin1String(simdev::NEW), QStringLiteral("Doomed"));
        const QString outside = sim->media(QLatin1String(simdev::NEW), QStringLiteral("Outside"));
        writeFile(doomed + QStringLiteral("/a.txt"), "a");
        writeFile(doomed + QStringLiteral("/b.txt"), "b");
        writeFile(doomed + QStringLiteral("/deep/c.txt"), "c");
        writeFile(outside + QStringLiteral("/keep.txt"), "keep");
        // A link inside the doomed tree points to a sibling folder, which the deletion must not
        // follow.
        QFile::link(QStringLiteral("../Outside"), doomed + QStringLiteral("/deep/out"));
        const auto outsideBefore = treeHashes(outside);
        if (!fault.isEmpty())
            QVERIFY(sim->ok(fault));
        // Returns whether /Doomed was removed; with the fault injected it is false.
        QCOMPARE(iosCascadeDelFiles(afc.data(), QStringLiteral("/Doomed")), deleted);
        // Outside is unchanged in both rows, so the link was removed as an entry.
        QCOMPARE(treeHashes(outside), outsideBefore);
        if (deleted) {
            QVERIFY(!QFileInfo::exists(doomed));
        } else {
            // On failure the folder keeps its files, not only the one that could not be removed.
            QCOMPARE(readFile(doomed + QStringLiteral("/a.txt")), QByteArray("a"));
            QCOMPARE(readFile(doomed + QStringLiteral("/b.txt")), QByteArray("b"));
            QDir(doomed).removeRecursively();
        }
        QDir(outside).removeRecursively();
    }

    void deleteSingleFile()
    {
        writeFile(sim->media(QLatin1String(simdev::NEW), QStringLiteral("single.txt")), "x");
        QVERIFY(iosCascadeDelFiles(afc.data(), QStringLiteral("/single.txt")));
        QVERIFY(!QFileInfo::exists(sim->media(QLatin1String(simdev::NEW), QStringLiteral("single.txt"))));
        // The file is already gone, so a second deletion reports failure.
        QVERIFY(!iosCascadeDelFiles(afc.data(), QStringLiteral("/single.txt")));
    }

private:
    TemporaryHome home;
    English english;
    QScopedPointer<SimDevice> sim;
    QScopedPointer<mobiledevice_afc> afc;
};

QTEST_MAIN(TestFileTree)
#include "tst_filetree.moc"
