/*
 * Drives the file-system page (FileSysMainForm) against a simulated paired device and checks its
 * tree, lazy listing, import, export, deletion and warnings. Message boxes and file dialogs go
 * through seams, so each test queues its answers and reads back the texts shown; a bare boxTexts()
 * call drops earlier texts, so later checks see only the command's own. initTestCase builds one
 * device node under a shared root, init empties the seams and the output folder, and cleanup
 * clears what the simulator was told. Helpers reach rows by a list of row numbers from the top,
 * and select() both selects a row and makes it current.
 */
#include "MediaTestSupport.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "common/WindowGrab.h"
#include "device/IOSDevice.h"
#include "media/FileStruct.h"
#include "media/FileSysMainForm.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"

#include <QHeaderView>
#include <QTest>

using namespace testsupport;
using namespace mediatest;

class TestFileSysPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(english.loaded);
        MessageBoxSeam::enable();
        FileDialogSeam::enable();
        // The simulator must be ready before any page is built; its error text is printed when it
        // is not.
        sim.reset(new SimDevice(SimDevice::Paired, { "iphone11-ios16" }));
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
        device = QSharedPointer<IOSDevice>::create();
        // The record takes the simulator's identifier, so the page reaches the same device whose
        // media folder media() resolves.
        device->udid = QLatin1String(simdev::NEW);
        // The node gets root as its parent and is also linked into root's children; every page is
        // built from this pair.
        deviceNode = new _IOSDeviceItemNode(device, QStringLiteral("iPhone"), device->udid, &root);
        root.children << deviceNode;
    }

    void init()
    {
        MessageBoxSeam::clear();
        FileDialogSeam::clear();
        // Each test starts from an empty output folder, so exported trees and import sources from
        // earlier tests cannot match later checks.
        QVERIFY(QDir(out.path()).removeRecursively() && QDir().mkpath(out.path()));
    }

    // Clears injected faults and delays, such as the afc-error in deleteRows, so they do not carry
    // into the next test.
    void cleanup() { sim->control(QStringLiteral("clear NEW")); }

    // Two roots; the applications in the installation proxy's order; the first level of the
    // media partition in the device's order, deeper levels sorted when first selected.
    void roots()
    {
        FileSysMainForm page(deviceNode, &root);
        ItemModelFileSys *model = page.fileModel();
        // Only Applications and Media are top rows; the device's files sit under Media.
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(text(page, { 0 }), QStringLiteral("Applications"));
        QCOMPARE(text(page, { 1 }), QStringLiteral("Media"));
        QStringList apps;
        for (int row = 0; row < model->rowCount(model->index(0, 0)); ++row)
            apps << text(page, { 0, row });
        // Only the first two applications are pinned, in the order they arrive.
        QCOMPARE(apps.mid(0, 2), QStringList({ "Pocket Notes", "Tides" }));
        // Unsorted: Recordings before iTunes_Control is the device's order; importIntoMedia shows
        // the sorted order after a re-list.
        QCOMPARE(children(page, { 1 }), QStringList({ "DCIM", "Downloads", "Recordings", "iTunes_Control" }));
        QVERIFY(boxTexts().isEmpty());
    }

    void lazyListing()
    {
        writeFile(media(QStringLiteral("Sorted/b.txt")), "b");
        writeFile(media(QStringLiteral("Sorted/A.txt")), "a");
        writeFile(media(QStringLiteral("Sorted/_x")), "x");
        FileSysMainForm page(deviceNode, &root);
        // Sorted lands at row 3 of Media in the device's order, and it has no rows before it is
        // selected.
        const QModelIndex sorted = indexOf(page, { 1, 3 });
        QCOMPARE(page.fileModel()->data(sorted).toString(), QStringLiteral("Sorted"));
        QCOMPARE(page.fileModel()->rowCount(sorted), 0);
        select(page, sorted);
        // Sorted on selection: '_' (0x5F) comes before 'a' once case is folded, and A.txt comes
        // before b.txt regardless of case.
        QCOMPARE(children(page, { 1, 3 }), QStringList({ "_x", "A.txt", "b.txt" }));
        // A second selection lists nothing again.
        writeFile(media(QStringLiteral("Sorted/c.txt")), "c");
        // Selecting another row and coming back must not list again, so c.txt, now on disk, stays
        // absent from the tree.
        select(page, indexOf(page, { 1, 0 }));
        select(page, indexOf(page, { 1, 3 }));
        QCOMPARE(children(page, { 1, 3 }), QStringList({ "_x", "A.txt", "b.txt" }));
        // Selecting a file lists nothing.
        select(page, indexOf(page, { 1, 3, 1 }));
        QCOMPARE(page.fileModel()->rowCount(indexOf(page, { 1, 3, 1 })), 0);
        QDir(media(QStringLiteral("Sorted"))).removeRecursively();
    }

    // An application container is out of reach: said once, and the entry stays empty.
    void applicationEntry()
    {
        FileSysMainForm page(deviceNode, &root);
        // Row 1 of Applications is Tides; selecting it raises exactly one message.
        select(page, indexOf(page, { 0, 1 }));
        QCOMPARE(boxTexts().size(), 1);
        select(page, indexOf(page, { 1 }));
        // Coming back raises nothing, so the message is shown once per page, and the row still
        // gets no children.
        select(page, indexOf(page, { 0, 1 }));
        QVERIFY(boxTexts().isEmpty());
        QCOMPARE(page.fileModel()->rowCount(indexOf(page, { 0, 1 })), 0);
    }

    void warnings_data()
    {
        QTest::addColumn<QString>("command");
        // A row path from the top, in the form indexOf takes.
        QTest::addColumn<QList<int>>("current"); // empty: nothing selected
        QTest::addColumn<QString>("text");
        QTest::newRow("import into a file")
            << "import" << QList<int> { 1, 1, 0 } << "Please select a target directory on device.";
        QTest::newRow("import without a row")
            << "import" << QList<int>() << "Please select a target directory on device.";
        QTest::newRow("import into Applications")
            << "import" << QList<int> { 0 } << "You can't import files into file directory Applications.";
        QTest::newRow("import into an application")
            << "import" << QList<int> { 0, 0 } << "You can't import files into file directory Pocket Notes.";
        QTest::newRow("delete nothing") << "delete" << QList<int>() << "Found no file to delete.";
        QTest::newRow("delete Media") << "delete" << QList<int> { 1 } << "Can't delete file Media.";
        QTest::newRow("export everything")
            << "export" << QList<int>()
            << "Can't export files from folder Applications. Please choose a subfolder to try again.";
    }

    void warnings()
    {
        QFETCH(QString, command);
        QFETCH(QList<int>, current);
        QFETCH(QString, text);
        FileSysMainForm page(deviceNode, &root);
        // A row three deep can only be reached after its parent folder was listed, which the
        // selection does.
        if (current.size() > 2)
            select(page, indexOf(page, current.mid(0, 2)));
        if (!current.isEmpty())
            select(page, indexOf(page, current));
        // Drops the texts left by the selections, so the comparison sees only the command's
        // warning.
        boxTexts();
        if (command == QLatin1String("import"))
            QMetaObject::invokeMethod(&page, "miImport");
        else if (command == QLatin1String("delete"))
            QMetaObject::invokeMethod(&page, "miDelete");
        else
            QMetaObject::invokeMethod(&page, "miToolbarExport");
        QCOMPARE(boxTexts(), QStringList { text });
        // The warning comes before any dialog: no file or folder dialog was requested.
        QVERIFY(FileDialogSeam::takeRequests().isEmpty());
    }

    // Import into "Media" uploads into "/"; the folder is listed again, sorted, and expanded.
    void importIntoMedia()
    {
        writeFile(QDir(out.path()).filePath(QStringLiteral("Aardvark.txt")), "imported");
        FileSysMainForm page(deviceNode, &root);
        auto *view = page.findChild<MyTreeView *>(QStringLiteral("treeFiles"));
        // Only the current index is set, not the selection, and import still finds Media as its
        // target.
        view->setCurrentIndex(indexOf(page, { 1 }));
        // Queues the file name that the next open-file dialog returns.
        FileDialogSeam::setNextFileNames({ QDir(out.path()).filePath(QStringLiteral("Aardvark.txt")) });
        boxTexts();
        QMetaObject::invokeMethod(&page, "miImport");
        QVERIFY(anyContains(boxTexts(), QStringLiteral("Successfully transferred 1 files to iPhone.")));
        QCOMPARE(readFile(media(QStringLiteral("Aardvark.txt"))), QByteArray("imported"));
        // After the upload, Media is listed again and sorted without regard to case, so
        // iTunes_Control now comes before Recordings.
        QCOMPARE(children(page, { 1 }),
            QStringList({ "Aardvark.txt", "DCIM", "Downloads", "iTunes_Control", "Recordings" }));
        QVERIFY(view->isExpanded(indexOf(page, { 1 })));
        // Selecting elsewhere and back shows each child once.
        select(page, indexOf(page, { 0 }));
        select(page, indexOf(page, { 1 }));
        // Five rows, not ten: selecting again after the re-list does not append the children a
        // second time.
        QCOMPARE(page.fileModel()->rowCount(indexOf(page, { 1 })), 5);
        QFile::remove(media(QStringLiteral("Aardvark.txt")));
    }

    // A deletion that fails leaves its row and is named; the others go.
    void deleteRows()
    {
        writeFile(media(QStringLiteral("Trash/a.txt")), "a");
        writeFile(media(QStringLiteral("Trash/b.txt")), "b");
        FileSysMainForm page(deviceNode, &root);
        // Trash's row is looked up by name; in the device's order it lands at row 3.
        const int trash = children(page, { 1 }).indexOf(QStringLiteral("Trash"));
        QCOMPARE(trash, 3);
        select(page, indexOf(page, { 1, trash }));
        auto *view = page.findChild<MyTreeView *>(QStringLiteral("treeFiles"));
        // Both files are selected as whole rows; the first call clears any earlier selection.
        view->selectionModel()->select(
            indexOf(page, { 1, trash, 0 }), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->selectionModel()->select(
            indexOf(page, { 1, trash, 1 }), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Makes a removal on the simulator fail; the checks below expect a.txt to be the one kept.
        QVERIFY(sim->ok(QStringLiteral("afc-error NEW remove_path_and_contents 10 1")));
        boxTexts();
        // Answers the confirmation question that comes before any removal.
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        QMetaObject::invokeMethod(&page, "miDelete");
        const QStringList texts = boxTexts();
        // One confirmation and one failure report; b.txt's successful removal shows no message.
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts.at(0), QStringLiteral("Confirm to delete selected files?"));
        QVERIFY2(texts.at(1).contains(QLatin1String("could not be deleted"))
                && texts.at(1).contains(QLatin1String("/Trash/a.txt")),
            qPrintable(texts.at(1)));
        // Only the failed row stays; b.txt's row goes with its file.
        QCOMPARE(children(page, { 1, trash }), QStringList { "a.txt" });
        QVERIFY(QFile::exists(media(QStringLiteral("Trash/a.txt"))));
        QVERIFY(!QFile::exists(media(QStringLiteral("Trash/b.txt"))));
        QDir(media(QStringLiteral("Trash"))).removeRecursively();
    }

    // Exporting a folder together with one of its files copies the folder once; a double click
    // copies one file.
    void exportRows()
    {
        FileSysMainForm page(deviceNode, &root);
        // DCIM and then 100APPLE are selected, so both are listed before the export reads the
        // model.
        select(page, indexOf(page, { 1, 0 }));
        select(page, indexOf(page, { 1, 0, 0 }));
        auto *view = page.findChild<MyTreeView *>(QStringLiteral("treeFiles"));
        view->selectionModel()->select(
            indexOf(page, { 1, 0 }), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->selectionModel()->select(
            indexOf(page, { 1, 0, 0 }), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        FileDialogSeam::setNextFolder(out.path());
        boxTexts();
        QMetaObject::invokeMethod(&page, "miExport");
        // Three files, not five: 100APPLE lies inside DCIM, so it is copied once with the folder
        // rather than again on its own.
        QVERIFY(anyContains(boxTexts(), QStringLiteral("Successfully extracted 3 files.")));
        // Keys ending in '/' are folders; the copy keeps DCIM's layout under the chosen folder.
        QCOMPARE(treeHashes(out.path()).keys(),
            QStringList({ "DCIM/", "DCIM/100APPLE/", "DCIM/100APPLE/IMG_0001.JPG",
                "DCIM/100APPLE/IMG_0002.JPG", "DCIM/101APPLE/", "DCIM/101APPLE/IMG_0101.JPG" }));

        select(page, indexOf(page, { 1, 1 }));
        FileDialogSeam::setNextFolder(out.path());
        // Double-clicking a file inside Downloads exports just that file into the queued folder.
        QMetaObject::invokeMethod(&page, "dbClicked", Q_ARG(QModelIndex, indexOf(page, { 1, 1, 0 })));
        QVERIFY(anyContains(boxTexts(), QStringLiteral("Successfully extracted 1 files.")));
        QCOMPARE(readFile(QDir(out.path()).filePath(QStringLiteral("sample-20000.bin"))),
            readFile(media(QStringLiteral("Downloads/sample-20000.bin"))));
        // A cancelled folder question copies nothing.
        QMetaObject::invokeMethod(&page, "dbClicked", Q_ARG(QModelIndex, indexOf(page, { 1, 2 })));
        QVERIFY(!QFileInfo::exists(QDir(out.path()).filePath(QStringLiteral("Recordings"))));
    }

    // A virtual device's files come from its folder; its identifier, here a connected device's,
    // never opens a connection; import and delete are refused.
    void virtualDevice()
    {
        // The virtual device's files live under file-sys inside this folder, and its entries
        // become the top rows, with no Applications or Media.
        const QString folder = QDir(out.path()).filePath(QStringLiteral("virtual"));
        writeFile(folder + QStringLiteral("/file-sys/Notes/b.txt"), "bravo");
        writeFile(folder + QStringLiteral("/file-sys/a.txt"), "alpha");
        auto virtualRecord = QSharedPointer<IOSDevice>::create();
        // Same identifier as the connected simulated device, so any AFC start would show in that
        // device's log.
        virtualRecord->udid = QLatin1String(simdev::NEW);
        virtualRecord->virtualFolder = folder;
        auto *virtualNode
            = new _IOSDeviceItemNode(virtualRecord, QStringLiteral("Old phone"), virtualRecord->udid, &root);
        root.children << virtualNode;
        // Counts AFC starts and records the folder's contents, so the checks after the page is
        // gone can show no connection and no change.
        const int before = afcStarts();
        const QHash<QString, QString> kept = folderState(folder);
        {
            FileSysMainForm page(virtualNode, &root);
            QCOMPARE(children(page, {}), QStringList({ "Notes", "a.txt" }));
            QCOMPARE(children(page, { 0 }), QStringList { "b.txt" });
            const QString target = QDir(out.path()).filePath(QStringLiteral("target"));
            QVERIFY(QDir().mkpath(target));
            FileDialogSeam::setNextFolder(target);
            boxTexts();
            QMetaObject::invokeMethod(&page, "miToolbarExport");
            // Two files, Notes/b.txt and a.txt, are exported straight from the folder.
            QVERIFY(anyContains(boxTexts(), QStringLiteral("Successfully extracted 2 files.")));
            QCOMPARE(readFile(target + QStringLiteral("/Notes/b.txt")), QByteArray("bravo"));
            QCOMPARE(readFile(target + QStringLiteral("/a.txt")), QByteArray("alpha"));
            select(page, indexOf(page, { 0 }));
            QMetaObject::invokeMethod(&page, "miImport");
            // Import and delete each give one refusal, and the first of the two is the import's.
            QMetaObject::invokeMethod(&page, "miDelete");
            const QStringList texts = boxTexts();
            QCOMPARE(texts.size(), 2);
            QVERIFY(texts.at(0).contains(QLatin1String("can only be extracted")));
        }
        QCOMPARE(folderState(folder), kept);
        QCOMPARE(afcStarts(), before);
        // Unlinked from root before deletion, so root keeps no pointer to a freed node.
        root.children.removeOne(virtualNode);
        delete virtualNode;
    }

    void columnWidths()
    {
        FileSysMainForm page(deviceNode, &root);
        // At width 1023 the four columns get 450, 200, 200 and 150 pixels.
        page.resize(1023, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QHeaderView *header = page.findChild<MyTreeView *>(QStringLiteral("treeFiles"))->header();
        QCOMPARE(QList<int>({ header->sectionSize(0), header->sectionSize(1), header->sectionSize(2),
                     header->sectionSize(3) }),
            QList<int>({ 450, 200, 200, 150 }));
        QCOMPARE(page.toolbarActions().size(), 3);
        // Screenshots are taken only when TR_SCREENSHOTS names a folder; the tree is listed and
        // expanded first so the picture shows files.
        if (!qEnvironmentVariableIsEmpty("TR_SCREENSHOTS")) {
            select(page, indexOf(page, { 1, 0 }));
            select(page, indexOf(page, { 1, 0, 0 }));
            page.findChild<MyTreeView *>(QStringLiteral("treeFiles"))->expandAll();
            grabWindow(&page, qEnvironmentVariable("TR_SCREENSHOTS") + QStringLiteral("/filesys.png"));
        }
    }

private:
    QString media(const QString &relative) const { return sim->media(QLatin1String(simdev::NEW), relative); }

    // Counts AFC service starts in the tail of the simulator's log; virtualDevice compares the
    // count before and after.
    int afcStarts() const { return sim->logTail(1000000).count(QLatin1String("StartService com.apple.afc")); }

    // Starts from the invalid index, the model's root, and steps down one level per entry; {1, 3}
    // is row 3 under Media, and an empty list gives the root itself.
    QModelIndex indexOf(FileSysMainForm &page, const QList<int> &rows) const
    {
        QModelIndex index;
        for (int row : rows)
            index = page.fileModel()->index(row, 0, index);
        return index;
    }

    QString text(FileSysMainForm &page, const QList<int> &rows) const
    {
        return page.fileModel()->data(indexOf(page, rows)).toString();
    }

    // Names of the rows under the given row path, in model order; a folder not yet listed gives an
    // empty list.
    QStringList children(FileSysMainForm &page, const QList<int> &rows) const
    {
        QStringList names;
        const QModelIndex parent = indexOf(page, rows);
        for (int row = 0; row < page.fileModel()->rowCount(parent); ++row)
            names << page.fileModel()->data(page.fileModel()->index(row, 0, parent)).toString();
        return names;
    }

    // ClearAndSelect replaces the whole selection with the row, and the current index is moved to
    // the same row.
    void select(FileSysMainForm &page, const QModelIndex &index) const
    {
        auto *view = page.findChild<MyTreeView *>(QStringLiteral("treeFiles"));
        view->selectionModel()->select(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->setCurrentIndex(index);
    }

    TemporaryHome home;
    English english;
    // Holds export targets and import sources, and init empties it before each test.
    QTemporaryDir out;
    QScopedPointer<SimDevice> sim;
    QSharedPointer<IOSDevice> device;
    // Parent of every device node the pages are built with.
    _RootDeviceItemNode root { QStringLiteral("Devices") };
    _IOSDeviceItemNode *deviceNode = nullptr;
};

QTEST_MAIN(TestFileSysPage)
#include "tst_filesyspage.moc"
