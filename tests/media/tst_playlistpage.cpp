/*
 * Page-level tests for the playlist page, run over simulated devices, virtual device folders and
 * local databases. initTestCase runs the media generator script to write music libraries in two
 * layouts into two simulated devices and into a virtual folder; the third device gets none. Each
 * test hangs device nodes on the shared root and builds a PlaylistMainForm, which loads while it
 * is being constructed. It then checks the rows, the count label, the message-box texts and how
 * many service starts the simulator log gained. Save and delete are driven by invoking slots by
 * name with answers queued in the message-box seam, while a zero-delay timer answers the modal
 * database chooser.
 */
#include "MediaTestSupport.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "common/WindowGrab.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "media/LocalPlaylistDb.h"
#include "media/MediaArea.h"
#include "media/PlaylistMainForm.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"
#include "shell/LocalDbSelForm.h"
#include "shell/MyTreeView.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

using namespace testsupport;
using namespace mediatest;

class TestPlaylistPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(english.loaded);
        MessageBoxSeam::enable();
        // The third device, simdev::IPAD, gets no library, and noLibrary() depends on that.
        sim.reset(new SimDevice(SimDevice::Paired, { "iphone4s-ios6", "iphone11-ios16", "ipad-ios12" }));
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
        // The old device gets the "rows" layout, while the new one gets "packed" with "--wal";
        // connected_data() names the two cases.
        QVERIFY(generate({ "music", sim->media(QLatin1String(simdev::OLD), QString()), "--layout", "rows" }));
        QVERIFY(generate(
            { "music", sim->media(QLatin1String(simdev::NEW), QString()), "--layout", "packed", "--wal" }));
        QVERIFY(generate({ "virtual", virtualFolder() }));
    }

    // Only the message-box seam is used here, so only its record needs clearing.
    void init() { MessageBoxSeam::clear(); }

    void cleanup()
    {
        qDeleteAll(root.children);
        root.children.clear();
    }

    // Rows in name order regardless of case, members joined, an empty cell for none; the media
    // library is copied once per connection.
    void connected_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QStringList>("rows");
        // Each entry is "name|members", matching what shown() builds from the two columns.
        QTest::newRow("iOS 6, a row per member")
            << simdev::OLD
            << QStringList { "No Items|", "Purchased|Intro", "Road Trip|Intro, Mr. Brown, Clip, Late Song",
                   "road trip|Intro, Nowhere", "Twelve|" };
        QTest::newRow("iOS 16, packed members")
            << simdev::NEW
            << QStringList { "Road Trip|Intro, Mr. Brown, Clip, Late Song", "road trip|Intro, Nowhere",
                   "Twelve|" };
    }

    void connected()
    {
        QFETCH(QString, udid);
        QFETCH(QStringList, rows);
        _IOSDeviceItemNode *owner = addDevice(udid);
        const int starts = afcStarts();
        {
            PlaylistMainForm page(owner, &root);
            QAbstractItemModelTester tester(page.itemModel());
            // Names equal but for case have no order of their own.
            QStringList sorted = shown(page);
            for (int row = 1; row < sorted.size(); ++row)
                QVERIFY(sorted.at(row - 1).toLower().section('|', 0, 0)
                    <= sorted.at(row).toLower().section('|', 0, 0));
            std::sort(sorted.begin(), sorted.end());
            std::sort(rows.begin(), rows.end());
            QCOMPARE(sorted, rows);
            QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:%1").arg(rows.size()));
            // playlistsTime is set only when the library was read.
            QVERIFY(owner->device->playlistsTime.isValid());
            QVERIFY(boxTexts().isEmpty());
            // Exactly one new start is logged for this connection.
            QCOMPARE(afcStarts(), starts + 1);
            const QList<QAction *> actions = page.toolbarActions();
            QCOMPARE(actions.size(), 1);
            QCOMPARE(actions.first()->text(), QStringLiteral("Backup Playlist"));
            QVERIFY(!actions.first()->icon().isNull());
            screenshot(page, QStringLiteral("playlists-") + udid.left(8));
        }
        // A second page on the same owner shows the same rows and logs no further start.
        PlaylistMainForm again(owner, &root);
        QCOMPARE(again.itemModel()->rowCount(), rows.size());
        QCOMPARE(afcStarts(), starts + 1);
    }

    // A device without a media library: the copy's error, then the reader's; the next page tries
    // again.
    void noLibrary()
    {
        _IOSDeviceItemNode *owner = addDevice(QLatin1String(simdev::IPAD));
        PlaylistMainForm page(owner, &root);
        const QStringList texts = boxTexts();
        // The two messages come in a fixed order: the copy failure first, then the database open
        // failure.
        QCOMPARE(texts.size(), 2);
        QVERIFY2(texts.first().contains(
                     QLatin1String("<br/>Can not load /iTunes_Control/iTunes/MediaLibrary.sqlitedb.<br/>")),
            qPrintable(texts.first()));
        QVERIFY2(
            texts.at(1).contains(QLatin1String("unable to open database file")), qPrintable(texts.at(1)));
        QCOMPARE(page.itemModel()->rowCount(), 0);
        // On this failure path the label reads "Total: 0" with a space, unlike the "Total:%1" form
        // seen when loading succeeds.
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total: 0"));
        // playlistsTime stays invalid, which is what lets the next page try again.
        QVERIFY(!owner->device->playlistsTime.isValid());
    }

    // A virtual device folder's archive is read from a copy: the folder gains nothing and changes
    // in nothing, and its identifier (a connected device's) opens no connection.
    void virtualDevice()
    {
        const auto before = folderState(virtualFolder());
        const int starts = afcStarts();
        {
            PlaylistMainForm page(addDevice(QLatin1String(simdev::NEW), virtualFolder()), &root);
            // The order here is exact. The rows "a|bc" and "ab|c" join to the same letters, so the
            // split between the name column and the members column is what tells them apart.
            QCOMPARE(shown(page), QStringList({ "a|bc", "ab|c", "Morning|Track A, Only Title" }));
            QCOMPARE(page.toolbarActions().first()->text(), QStringLiteral("Backup Playlist"));
        }
        QTemporaryDir empty;
        {
            // This identifier is not a simulator device. An empty folder gives no rows and no
            // message box.
            PlaylistMainForm page(addDevice(QStringLiteral("empty folder"), empty.path()), &root);
            QCOMPARE(page.itemModel()->rowCount(), 0);
            QCOMPARE(page.countLabel()->text(), QStringLiteral("Total: 0"));
        }
        // Hidden entries are counted too, so even a hidden file created in the folder would fail
        // this check.
        QVERIFY(QDir(empty.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QCOMPARE(folderState(virtualFolder()), before);
        QCOMPARE(afcStarts(), starts);
        QVERIFY(boxTexts().isEmpty());
    }

    // Saving proposes the device name made safe; without a selection every playlist goes, with
    // one only the selected; both rows of one key are kept, and the window learns which database
    // to recount.
    void save()
    {
        _IOSDeviceItemNode *owner = addDevice(QLatin1String(simdev::NEW), virtualFolder());
        // The name contains ':', '?', '/' and a tab. The proposed database name "MyPhone-backup"
        // shows these characters dropped and "-backup" appended.
        owner->device->deviceName = QStringLiteral("My:Phone?/\t");
        PlaylistMainForm page(owner, &root);
        QSignalSpy finished(&page, &PlaylistMainForm::backupFinished);
        // Nothing is selected, so all three playlists are saved.
        QCOMPARE(pickDatabase(page, "miToolbarBackup"), QStringLiteral("MyPhone-backup"));
        QVERIFY(anyContains(boxTexts(), QStringLiteral("Successfully backup 3 Playlists.")));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toString(), QStringLiteral("MyPhone-backup"));
        const QDir saved(g_localDbDir().filePath(QStringLiteral("MyPhone-backup")));
        AppRegistry registry;
        // A registry with the media area registered can report the playlist count of a saved
        // database.
        registerMediaArea(registry);
        QVERIFY(registry.reportsBackupFinished(ITEMNODE_PLAYLISTS));
        QCOMPARE(registry.count(saved).playlists, qint64(3));

        // Only row 2 is selected, so the next save sends one playlist.
        page.view()->selectionModel()->select(
            page.itemModel()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(pickDatabase(page, "miToolbarBackup"), QStringLiteral("MyPhone-backup"));
        QVERIFY(anyContains(boxTexts(), QStringLiteral("Successfully backup 1 Playlists.")));
        QCOMPARE(finished.size(), 2);
        // Saving the single playlist into the same database leaves its count at 3.
        QCOMPARE(registry.count(saved).playlists, qint64(3));
    }

    // A local database: a missing archive is made on opening; delete selected and delete all,
    // each after a confirmation that "No" answers with nothing deleted.
    void localDatabase()
    {
        QTemporaryDir dir;
        // A local database node over an empty temporary folder, with a default stat and no parent.
        _LocalDbItemNode owner(QDir(dir.path()), _LocalDbStat(), nullptr);
        {
            PlaylistMainForm page(&owner, &root);
            QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:0"));
            // Merely opening the page creates playlists.db.
            QVERIFY(QFile::exists(dir.filePath(QStringLiteral("playlists.db"))));
            QCOMPARE(page.toolbarActions().first()->text(), QStringLiteral("Delete Playlist"));
        }
        {
            // The database object is closed at the end of this block, before the page below reads
            // the file.
            LocalPlaylistDb db(dir.filePath(QStringLiteral("playlists.db")));
            // "A" and "a" differ only in case; the page lists them as "A" then "a".
            for (const char *name : { "b", "A", "c", "a" }) {
                _PlaylistStruct playlist;
                playlist.name = QLatin1String(name);
                playlist.members << QStringLiteral("x");
                db.insertPlaylist(playlist);
            }
        }
        PlaylistMainForm page(&owner, &root);
        QCOMPARE(names(page), QStringList({ "A", "a", "b", "c" }));
        // Row 2 is "b".
        page.view()->selectionModel()->select(
            page.itemModel()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Answering "No" to the confirmation must leave all four rows in place.
        MessageBoxSeam::setNextAnswer(QMessageBox::No);
        QMetaObject::invokeMethod(&page, "miToolbarDelete");
        QCOMPARE(names(page), QStringList({ "A", "a", "b", "c" }));
        // The answers are queued in the order the boxes appear: "Yes" confirms and "Ok" closes the
        // success notice.
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QMetaObject::invokeMethod(&page, "miToolbarDelete");
        QCOMPARE(names(page), QStringList({ "A", "a", "c" }));
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:3"));
        QVERIFY(anyContains(boxTexts(), QStringLiteral("Successfully deleted selected Playlist.")));
        screenshot(page, QStringLiteral("playlists-localdb"));

        // With no selection, the same command deletes every playlist and asks a different
        // question.
        page.view()->clearSelection();
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QMetaObject::invokeMethod(&page, "miToolbarDelete");
        const QStringList texts = boxTexts();
        QVERIFY(texts.first().contains(QLatin1String("Confirm to delete all Playlist?")));
        QVERIFY(anyContains(texts, QStringLiteral("Successfully deleted all Playlist.")));
        QCOMPARE(page.itemModel()->rowCount(), 0);
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:0"));
        // Deleting every playlist empties the table but keeps the database file.
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("playlists.db"))));
    }

    void model_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("expected");
        // loadPlaylists orders the rows by name without regard to case, so "alpha" (id 8) is row 0
        // even though "Beta" was given first.
        QTest::newRow("name") << 0 << 0 << int(Qt::DisplayRole) << QVariant(QStringLiteral("alpha"));
        QTest::newRow("members as tool tip")
            << 0 << 1 << int(Qt::ToolTipRole) << QVariant(QStringLiteral("x, y"));
        QTest::newRow("no members") << 1 << 1 << int(Qt::DisplayRole) << QVariant(QString());
        // Backgrounds alternate by row after sorting: row 0 is light grey and row 1 is white.
        QTest::newRow("row 0 grey") << 0 << 1 << int(Qt::BackgroundRole)
                                    << QVariant(QBrush(QColor(250, 250, 250)));
        QTest::newRow("row 1 white") << 1 << 0 << int(Qt::BackgroundRole) << QVariant(QBrush(Qt::white));
        // The size hint fixes only the height, at 25.
        QTest::newRow("height") << 1 << 1 << int(Qt::SizeHintRole) << QVariant(QSize(0, 25));
        QTest::newRow("no icon in column 1") << 0 << 1 << int(Qt::DecorationRole) << QVariant();
        QTest::newRow("other role") << 0 << 0 << int(Qt::EditRole) << QVariant();
    }

    void model()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, role);
        QFETCH(QVariant, expected);
        ItemModelPlaylist model;
        _PlaylistStruct first(7), second(8);
        first.name = QStringLiteral("Beta");
        second.name = QStringLiteral("alpha");
        second.members = QStringList { "x", "y" };
        model.loadPlaylists({ first, second });
        QCOMPARE(model.data(model.index(row, column), role), expected);
        // Column 1 is headed "Members"; rows have no header.
        QCOMPARE(model.headerData(1, Qt::Horizontal), QVariant(QStringLiteral("Members")));
        QCOMPARE(model.headerData(1, Qt::Vertical), QVariant());
        QCOMPARE(model.data(model.index(0, 0), Qt::DecorationRole).value<QPixmap>().width(), 18);
    }

private:
    static bool generate(const QStringList &args)
    {
        QProcess generator;
        // The generator's output goes straight into the test log.
        generator.setProcessChannelMode(QProcess::ForwardedChannels);
        generator.start(
            python(), QStringList { sourceDir() + QStringLiteral("/tests/simdevice/mediagen.py") } + args);
        // Returns false on timeout or on a nonzero exit code.
        return generator.waitForFinished(kPatienceMs) && generator.exitCode() == 0;
    }

    QString virtualFolder() const { return QDir(out.path()).filePath(QStringLiteral("virtual")); }
    int afcStarts() const { return sim->logTail(1000000).count(QLatin1String("StartService com.apple.afc")); }

    // Unlike the photos helper, this one also sets deviceName, which save() then overrides.
    _IOSDeviceItemNode *addDevice(const QString &udid, const QString &folder = QString())
    {
        auto device = QSharedPointer<IOSDevice>::create();
        device->udid = udid;
        device->virtualFolder = folder;
        device->deviceName = QStringLiteral("iPhone");
        auto *node = new _IOSDeviceItemNode(device, QStringLiteral("iPhone"), udid, &root);
        root.children << node;
        return node;
    }

    // One "name|members" string per row, joining columns 0 and 1.
    static QStringList shown(PlaylistMainForm &page)
    {
        QStringList rows;
        ItemModelPlaylist *model = page.itemModel();
        for (int row = 0; row < model->rowCount(); ++row)
            rows << model->data(model->index(row, 0)).toString() + QLatin1Char('|')
                    + model->data(model->index(row, 1)).toString();
        return rows;
    }

    // Only the part of each row before the first '|', the playlist name.
    static QStringList names(PlaylistMainForm &page)
    {
        QStringList list;
        for (const QString &row : shown(page))
            list << row.section(QLatin1Char('|'), 0, 0);
        return list;
    }

    // Runs a save command, taking the proposed database name in the chooser; returns that name.
    QString pickDatabase(PlaylistMainForm &page, const char *slot)
    {
        QString proposed;
        // The slot called below blocks inside the chooser's modal event loop. This zero-delay
        // timer fires within that loop, reads the proposed name and presses OK. A QVERIFY failure
        // returns only from the lambda.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<LocalDbSelForm *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            proposed = dialog->findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"))->currentText();
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
        // Queued for the success box that follows the chooser.
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        QMetaObject::invokeMethod(&page, slot);
        return proposed;
    }

    void screenshot(PlaylistMainForm &page, const QString &name)
    {
        if (qEnvironmentVariableIsEmpty("TR_SCREENSHOTS"))
            return;
        // A fixed size keeps screenshots comparable between runs.
        page.resize(779, 534);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        grabWindow(
            &page, qEnvironmentVariable("TR_SCREENSHOTS") + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    TemporaryHome home;
    English english;
    QTemporaryDir out;
    QScopedPointer<SimDevice> sim;
    // Root node that holds every device node the tests add; cleanup() empties it.
    _RootDeviceItemNode root { QStringLiteral("Devices") };
};

QTEST_MAIN(TestPlaylistPage)
#include "tst_playlistpage.moc"
