/*
 * Checks the music, ringtone and voice-recording pages against a simulated set of paired devices
 * whose media folders are filled once, in initTestCase, by a Python generator script. Each test
 * adds a device node under root with addDevice, builds a MusicMainForm or RecordingMainForm on it,
 * and reads the page's model, count label and toolbar actions. Slots such as miToolbarExport are
 * triggered by name through the meta-object system. Message boxes and folder questions go through
 * MessageBoxSeam and FileDialogSeam: init clears them, and the tests read them back with boxTexts,
 * setNextFolder and takeRequests. afcStarts counts connection starts in the simulator log, which
 * lets the virtual-folder tests show that no connection was made.
 */
#include "MediaTestSupport.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "common/WindowGrab.h"
#include "device/IOSDevice.h"
#include "media/MusicMainForm.h"
#include "media/RecordingMainForm.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QTest>
#include <algorithm>

using namespace testsupport;
using namespace mediatest;

namespace {

// Uses the system locale rather than the default set in initTestCase, so expected date cells are
// built from whatever short format the machine gives and never from a fixed string.
QString shortDate(const QDateTime &time)
{
    return QLocale::system().toString(time, QLocale::ShortFormat);
}

// Every row of a model as its display texts joined by "|".
QStringList rows(QAbstractItemModel *model)
{
    QStringList list;
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->data(model->index(row, column)).toString();
        list << cells.join(QLatin1Char('|'));
    }
    return list;
}

} // namespace

// home, english, out and sim live for the whole run. root's device children are added by each test
// and freed in cleanup.
class TestAudioPages : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Stops the run early if the temporary home or the English texts are missing, because
        // every later comparison of visible text depends on them.
        QVERIFY(home.isValid());
        QVERIFY(english.loaded);
        // A fixed time zone makes the local-time dates in the expected rows the same on every
        // machine.
        setTimeZone("Europe/Berlin");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        MessageBoxSeam::enable();
        FileDialogSeam::enable();
        // Created once and shared by every test. A test that writes into its media folders, such
        // as brokenLibrary, has to undo that before the tests that follow.
        sim.reset(new SimDevice(SimDevice::Paired, { "iphone4s-ios6", "iphone11-ios16", "ipad-ios12" }));
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
        // With an empty relative path this is the device's media folder, which the generator calls
        // below then fill.
        const QString old = sim->media(QLatin1String(simdev::OLD), QString());
        const QString fresh = sim->media(QLatin1String(simdev::NEW), QString());
        // The two music libraries are generated with different layout options, and the newer one
        // with --wal as well. The music test expects one list for both, so the page must read
        // either form the same way.
        QVERIFY(generate({ "music", old, "--layout", "rows" }));
        QVERIFY(generate({ "music", fresh, "--layout", "packed", "--wal" }));
        QVERIFY(generate({ "ringtones", fresh }));
        QVERIFY(generate({ "recordings", old }));
        QVERIFY(generate({ "recordings", fresh }));
        // The virtual device folder lives under out, beside target, and outside the simulator's
        // media trees.
        QVERIFY(generate({ "virtual", virtualFolder() }));
    }

    void init()
    {
        MessageBoxSeam::clear();
        FileDialogSeam::clear();
        // Export tests compare the target folder's whole file list, so it is emptied and recreated
        // before every test and data row.
        QVERIFY(QDir(target()).removeRecursively() && QDir().mkpath(target()));
    }

    void cleanup()
    {
        // Nodes made by addDevice are appended to root.children. Deleting them here means
        // root.children.first() in the next test is that test's own first device.
        qDeleteAll(root.children);
        root.children.clear();
    }

    // Every item with a folder and a title row, whatever its kind; durations cut to whole seconds,
    // sizes to whole KB from the device's stat, an empty date where the file is missing.
    void music_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::newRow("iOS 6") << simdev::OLD;
        QTest::newRow("iOS 16, with its log") << simdev::NEW;
    }

    void music()
    {
        QFETCH(QString, udid);
        // The page is filled in its constructor: allMusic and the model are read right after it
        // with no event loop in between. The tester then checks the model's consistency while it
        // lives.
        MusicMainForm page(ITEMNODE_MUSIC, addDevice(udid), &root);
        QAbstractItemModelTester tester(page.itemModel());
        QStringList shown;
        // Each line is title|path|"dated" or "-"|duration|size. rowText finds the row by path, so
        // the cells and the title really belong to the same item.
        for (const _MusicStruct &item : page.allMusic())
            shown
                << QStringLiteral("%1|%2|%3").arg(item.title, item.path, item.mtime.isValid() ? "dated" : "-")
                    + QLatin1Char('|') + rowText(page, item.path);
        // Sorting takes the page's row order out of the comparison; only the content is checked
        // here.
        std::sort(shown.begin(), shown.end());
        // Nine lines, matching "Total:9" below. "Gone" is the item whose file is missing, so it
        // alone has no date, while its duration still comes through as 0' 4''.
        QCOMPARE(shown,
            QStringList({
                "..|/iTunes_Control/Music/F05/DOTS.m4a|dated|0' 2''|0 KB",
                "Absolute|/iTunes_Control/Music/F09/ABS.m4a|dated|0' 3''|0 KB",
                "Clip|/iTunes_Control/Music/F05/CLIP.m4v|dated|3' 5''|4,320 KB",
                "Gone|/iTunes_Control/Music/F03/MISSING.m4a|-|0' 4''|0 KB",
                "Intro|/iTunes_Control/Music/F03/ABCD.m4a|dated|0' 59''|0 KB",
                "Intro|/iTunes_Control/Music/F05/WXYZ.m4a|dated|0' 1''|0 KB",
                "Late Song|/iTunes_Control/Music/F03/LATE.m4a|dated|0' 6''|0 KB",
                "Mr. Brown|/iTunes_Control/Music/F03/EFGH.mp3|dated|1' 0''|1 KB",
                "Talk|/iTunes_Control/Music/F07/POD1.mp3|dated|62' 3''|0 KB",
            }));
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:9"));
        // A successful load shows no message box at all.
        QVERIFY(boxTexts().isEmpty());
        // Does nothing unless TR_SCREENSHOTS is set. The first eight characters of the udid keep
        // the two data rows' file names apart.
        screenshot(page, QStringLiteral("music-") + udid.left(8));
    }

    // The ringtone list: the entry without keys has no title, no identifier and no duration.
    void ringtones()
    {
        // Ringtones are only generated on the newer device, so it is the only one used here.
        MusicMainForm page(ITEMNODE_RINGTONES, addDevice(QLatin1String(simdev::NEW)), &root);
        QStringList shown;
        for (const _MusicStruct &item : page.allMusic())
            shown << QStringLiteral("%1|%2|%3").arg(item.id, item.title, item.path) + QLatin1Char('|')
                    + rowText(page, item.path);
        std::sort(shown.begin(), shown.end());
        // The NOKEYS entry sorts first-by-empty-identifier into the "||" line: empty id and title,
        // duration 0' 0''. Its size still comes from the file.
        QCOMPARE(shown,
            QStringList({
                "0F1E2D3C4B5A6978|Marimba Loop|/iTunes_Control/Ringtones/ZXCV.m4r|0' 29''|0 KB",
                "8877665544332211|Soft Chime|/iTunes_Control/Ringtones/ASDF.m4r|1' 0''|0 KB",
                "ABCDEF0123456789|My Tone|/iTunes_Control/Ringtones/ABC1.m4r|0' 30''|2 KB",
                "||/iTunes_Control/Ringtones/NOKEYS.m4r|0' 0''|2 KB",
            }));
        // The ringtone page has only the extract action. The music page on the same kind of node
        // has a transfer action as well (see transfer).
        const QList<QAction *> actions = page.toolbarActions();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first()->text(), QStringLiteral("Extract Ringtones"));
        screenshot(page, QStringLiteral("ringtones"));
    }

    // Sources that cannot be read give an empty list; only a media library that cannot be read
    // after it was copied is reported.
    void emptySources()
    {
        {
            // The iPad gets no ringtones from the generator, yet the page must still show an empty
            // list and a zero count rather than a message.
            MusicMainForm page(ITEMNODE_RINGTONES, addDevice(QLatin1String(simdev::IPAD)), &root);
            QCOMPARE(page.itemModel()->rowCount(), 0);
            QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:0"));
            // root.children.first() is the iPad node added just above. Its music library is
            // missing too.
            MusicMainForm music(ITEMNODE_MUSIC, root.children.first(), &root);
            QCOMPARE(music.itemModel()->rowCount(), 0);
            QTemporaryDir nothing;
            // An existing but empty directory acting as a virtual device folder. The udid "v"
            // matches no simulated device.
            MusicMainForm folder(ITEMNODE_MUSIC, addDevice(QStringLiteral("v"), nothing.path()), &root);
            QCOMPARE(folder.itemModel()->rowCount(), 0);
        }
        // Checked once all three pages are gone: none of them reported anything.
        QVERIFY(boxTexts().isEmpty());
    }

    // A virtual device folder's lists: each field as written, up to the first empty line.
    void virtualLists_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("expected");
        // Built through shortDate so the expected text follows the locale's short format. Rows
        // without a date expect an empty cell instead.
        const QString trackA = shortDate(QDateTime(QDate(2014, 3, 7), QTime(9, 5, 0)));
        const QString tooBig = shortDate(QDateTime(QDate(2014, 12, 31), QTime(23, 59, 59)));
        const QString tone = shortDate(QDateTime(QDate(2015, 1, 2), QTime(3, 4, 5)));
        QTest::newRow("music") << int(ITEMNODE_MUSIC)
                               << QStringList { "Track A|" + trackA + "|3' 35''|4,096 KB",
                                      "Only Title||0' 0''|0 KB", "Odd||0' 0''|0 KB",
                                      "Too Big|" + tooBig + "|60' 0''|0 KB" };
        QTest::newRow("ringtones") << int(ITEMNODE_RINGTONES)
                                   << QStringList { "My Tone|" + tone + "|0' 30''|1 KB",
                                          "Title Only||0' 0''|0 KB" };
    }

    void virtualLists()
    {
        QFETCH(int, type);
        QFETCH(QStringList, expected);
        // Folder contents and connection count are taken before the page exists. Then the page's
        // construction, its export attempt and its destruction can all be checked to change
        // neither.
        const auto before = folderState(virtualFolder());
        const int starts = afcStarts();
        {
            MusicMainForm page(
                ITEMNODE_TYPE(type), addDevice(QLatin1String(simdev::NEW), virtualFolder()), &root);
            QCOMPARE(rows(page.itemModel()), expected);
            QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:%1").arg(expected.size()));
            // Nothing to copy: one warning names the items, no folder is asked for.
            QMetaObject::invokeMethod(&page, "miToolbarExport");
            const QStringList texts = boxTexts();
            QCOMPARE(texts.size(), 1);
            // section('|', 0, 0) takes the text before the first "|", the title, e.g. "Track A".
            // It must appear right after a line break in the warning.
            QVERIFY2(texts.first().contains(QStringLiteral("<br/>") + expected.first().section('|', 0, 0)),
                qPrintable(texts.first()));
            // No folder question was asked, because there is nothing the page could copy.
            QVERIFY(FileDialogSeam::takeRequests().isEmpty());
        }
        // Compared after the inner scope ends, so the page's destructor is covered too.
        QCOMPARE(folderState(virtualFolder()), before);
        QCOMPARE(afcStarts(), starts);
    }

    // Titles become names with the device file's suffix; a title with a full stop is kept as it
    // is, one that leaves no name takes the device file's, and two equal titles both arrive. A
    // folder beside the target is left alone; the missing file is named.
    void exportMusic_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("files"); // name=device path
        QTest::addColumn<QString>("outcome");
        // The two "Intro" entries have no device path. Which of the two equal titles gets the
        // "(1)" name is not fixed, so their contents are checked as a set further down. Nine items
        // give eight files because "Gone" has no file.
        QTest::newRow("music") << int(ITEMNODE_MUSIC)
                               << QStringList { "Absolute.m4a=iTunes_Control/Music/F09/ABS.m4a",
                                      "Clip.m4v=iTunes_Control/Music/F05/CLIP.m4v",
                                      "DOTS.m4a=iTunes_Control/Music/F05/DOTS.m4a", "Intro(1).m4a=",
                                      "Intro.m4a=", "Late Song.m4a=iTunes_Control/Music/F03/LATE.m4a",
                                      "Mr. Brown=iTunes_Control/Music/F03/EFGH.mp3",
                                      "Talk.mp3=iTunes_Control/Music/F07/POD1.mp3" }
                               << "Extracted 8 of 9 files.";
        QTest::newRow("ringtones") << int(ITEMNODE_RINGTONES)
                                   << QStringList { "Marimba Loop.m4r=iTunes_Control/Ringtones/ZXCV.m4r",
                                          "My Tone.m4r=iTunes_Control/Ringtones/ABC1.m4r",
                                          "NOKEYS.m4r=iTunes_Control/Ringtones/NOKEYS.m4r",
                                          "Soft Chime.m4r=iTunes_Control/Ringtones/ASDF.m4r" }
                                   << "Successfully extracted 4 files.";
    }

    void exportMusic()
    {
        QFETCH(int, type);
        QFETCH(QStringList, files);
        QFETCH(QString, outcome);
        // out outlives every test, so this folder sits beside target. Its Intro.m4a shares a name
        // with an exported file and must stay unchanged.
        const QString sentinel = QDir(out.path()).filePath(QStringLiteral("sentinel"));
        writeFile(sentinel + QStringLiteral("/Intro.m4a"), "keep");
        const auto before = treeHashes(sentinel);
        MusicMainForm page(ITEMNODE_TYPE(type), addDevice(QLatin1String(simdev::NEW)), &root);
        // Answers the page's next folder question with the target folder.
        FileDialogSeam::setNextFolder(target());
        QMetaObject::invokeMethod(&page, "miToolbarExport");
        QVERIFY(anyContains(boxTexts(), outcome));
        QStringList names;
        for (const QString &file : files)
            names << file.section(QLatin1Char('='), 0, 0);
        // Compared as a whole list, so files is written in sorted order. "Intro(1).m4a" comes
        // before "Intro.m4a" because '(' sorts before '.'.
        QCOMPARE(treeHashes(target()).keys(), names);
        for (const QString &file : files) {
            // Everything after the first "=". An empty part skips the byte comparison for that
            // name.
            const QString device = file.section(QLatin1Char('='), 1);
            if (!device.isEmpty())
                QCOMPARE(readFile(target() + QLatin1Char('/') + file.section(QLatin1Char('='), 0, 0)),
                    readFile(media(simdev::NEW, device)));
        }
        if (type == ITEMNODE_MUSIC) {
            // A set of the two contents ignores which Intro file got which name. It still requires
            // that both device files arrived and that neither was overwritten by the other.
            const QSet<QByteArray> intros { readFile(target() + QStringLiteral("/Intro.m4a")),
                readFile(target() + QStringLiteral("/Intro(1).m4a")) };
            QCOMPARE(intros,
                QSet<QByteArray>({ readFile(media(simdev::NEW, "iTunes_Control/Music/F03/ABCD.m4a")),
                    readFile(media(simdev::NEW, "iTunes_Control/Music/F05/WXYZ.m4a")) }));
        }
        QCOMPARE(treeHashes(sentinel), before);

        // A cancelled folder question copies nothing and says nothing; a double click extracts
        // its one row.
        QDir(target()).removeRecursively();
        QDir().mkpath(target());
        // No folder was queued this time. The question therefore ends without a folder, and the
        // cancelled export must show no message.
        QMetaObject::invokeMethod(&page, "miToolbarExport");
        QVERIFY(boxTexts().isEmpty());
        FileDialogSeam::setNextFolder(target());
        // Picks the first item with a date: an item without one, like "Gone", has no file to copy.
        // This needs at least one dated item, otherwise row equals all.size() and the index is
        // invalid.
        const QList<_MusicStruct> all = page.allMusic();
        const int row = int(std::find_if(all.begin(), all.end(), [](const _MusicStruct &item) {
            return item.mtime.isValid();
        }) - all.begin());
        // The double click is sent straight to the slot with an index in column 2. Only the row
        // should matter for which item is extracted.
        QMetaObject::invokeMethod(&page, "dbClicked", Q_ARG(QModelIndex, page.itemModel()->index(row, 2)));
        // Exactly one file arrives, the double-clicked item's.
        QCOMPARE(treeHashes(target()).size(), 1);
    }

    // The transfer commands are disabled with one device; with two they show the notice, then ask
    // for a folder.
    void transfer()
    {
        {
            // Only one device is under root here, so the transfer action must be disabled.
            MusicMainForm page(ITEMNODE_MUSIC, addDevice(QLatin1String(simdev::OLD)), &root);
            const QList<QAction *> actions = page.toolbarActions();
            QCOMPARE(actions.size(), 2);
            QCOMPARE(actions.at(0)->text(), QStringLiteral("Transfer iPhone Music to other iPhone"));
            QVERIFY(!actions.at(0)->isEnabled());
            QCOMPARE(actions.at(1)->text(), QStringLiteral("Extract Music"));
        }
        // Adds a second device. The first node is still the old device, since cleanup only runs
        // between tests.
        addDevice(QLatin1String(simdev::NEW));
        MusicMainForm page(ITEMNODE_MUSIC, root.children.first(), &root);
        QVERIFY(page.toolbarActions().at(0)->isEnabled());
        // The notice comes first. The single folder request counted below follows it even though
        // no folder was queued.
        QMetaObject::invokeMethod(&page, "miToolbarI2I");
        const QStringList texts = boxTexts();
        QCOMPARE(texts.size(), 1);
        QVERIFY(
            texts.first().startsWith(QLatin1String("Currently can't directly transfer Music to iPhone.")));
        QVERIFY(texts.first().contains(
            QLatin1String("/help/sync-media-to-device.html\">Here</a> to view tutorial.")));
        QCOMPARE(FileDialogSeam::takeRequests().size(), 1);
    }

    // Newest first, equal dates in the database's order; the date without its fraction in local
    // time, the duration cut, the "/var/mobile/Media" prefix cut at the start only and in any
    // letter case, and a row of NULLs without a date, under a name that claims none.
    void recordings_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<QString>("folder");
        QTest::newRow("iOS 6") << simdev::OLD << QString();
        QTest::newRow("iOS 16") << simdev::NEW << QString();
        // The column only marks the row. The folder actually used is virtualFolder(), filled by
        // the generator in initTestCase.
        QTest::newRow("virtual device folder") << simdev::NEW << "virtual";
    }

    void recordings()
    {
        QFETCH(QString, udid);
        QFETCH(QString, folder);
        const auto before = folderState(virtualFolder());
        const int starts = afcStarts();
        RecordingMainForm page(addDevice(udid, folder.isEmpty() ? QString() : virtualFolder()), &root);
        QAbstractItemModelTester tester(page.itemModel());
        // b.m4a and a.m4a both carry this date. Their expected order, b before a, is therefore the
        // database's order and not a sort by date.
        const QString late = shortDate(QDateTime::fromSecsSinceEpoch(400000000 + 978307200));
        QCOMPARE(rows(page.itemModel()),
            QStringList({ "b.m4a|" + late + "|60 s", "a.m4a|" + late + "|61 s",
                "20130101 120000.m4a|" + shortDate(QDateTime(QDate(2012, 12, 24), QTime(1, 0))) + "|12 s",
                "c.m4a|" + shortDate(QDateTime::fromSecsSinceEpoch(300000000 + 978307200)) + "|3 s",
                "Unnamed recording||0 s" }));
        QStringList paths;
        for (const _Recording &recording : page.itemModel()->recordings)
            paths << recording.path;
        // a.m4a keeps its long path because it starts with "/private", so the media prefix is not
        // at its start. The NULL row has an empty path.
        QCOMPARE(paths,
            QStringList({ "/Recordings/b.m4a", "/private/var/mobile/Media/Recordings/a.m4a",
                "/Recordings/20130101 120000.m4a", "/Recordings/c.m4a", "" }));
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:5"));
        QVERIFY(boxTexts().isEmpty());
        // Reading a virtual device folder must neither start a connection nor write anything into
        // the folder.
        if (!folder.isEmpty()) {
            QCOMPARE(afcStarts(), starts);
            QCOMPARE(folderState(virtualFolder()), before);
        } else {
            screenshot(page, QStringLiteral("recordings-") + udid.left(8));
        }
    }

    // Each extracted recording keeps its device file name and replaces an earlier file of that
    // name; every recording not extracted is named, one without a path or date as such. A virtual
    // device folder's one recording comes from the folder byte for byte without a connection, the
    // others are named in a warning.
    void exportRecordings_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("selection");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("outcome");
        // Two of the five recordings cannot be extracted: a.m4a, whose path keeps its prefix, and
        // the unnamed row without path or date. earlier.txt stays untouched in the target.
        QTest::newRow("all") << QString() << false
                             << QStringList { "20130101 120000.m4a", "b.m4a", "c.m4a", "earlier.txt" }
                             << "Extracted 3 of 5 files. These could not be extracted:"
                                "<br/>/private/var/mobile/Media/Recordings/a.m4a<br/>Unnamed recording";
        // Row 2 in the page's order is "20130101 120000.m4a" (see recordings), so selecting it
        // limits the export to that one file.
        QTest::newRow("selected") << QString() << true << QStringList { "20130101 120000.m4a", "earlier.txt" }
                                  << "Successfully extracted 1 files.";
        // From a virtual folder only "20130101 120000.m4a" can be copied. b.m4a and a.m4a are
        // named in the warning.
        QTest::newRow("virtual device folder")
            << "virtual" << false << QStringList { "20130101 120000.m4a", "earlier.txt" }
            << "could not be extracted:<br/>/Recordings/b.m4a<br/>/private/var/mobile/Media/Recordings/a.m4a";
    }

    void exportRecordings()
    {
        QFETCH(QString, folder);
        QFETCH(bool, selection);
        QFETCH(QStringList, files);
        QFETCH(QString, outcome);
        // A file of the same name with other content proves that the export replaces it.
        // earlier.txt proves that other files in the target stay.
        writeFile(target() + QStringLiteral("/20130101 120000.m4a"), "earlier");
        writeFile(target() + QStringLiteral("/earlier.txt"), "earlier");
        const QString device = media(simdev::NEW, "Recordings/20130101 120000.m4a");
        const int starts = afcStarts();
        RecordingMainForm page(
            addDevice(QLatin1String(simdev::NEW), folder.isEmpty() ? QString() : virtualFolder()), &root);
        // Counted after construction, so the "+ 1" below is the export's own connection only.
        const int connections = afcStarts();
        if (selection)
            page.view()->selectionModel()->select(
                page.itemModel()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        FileDialogSeam::setNextFolder(target());
        QMetaObject::invokeMethod(&page, "miToolbarExport");
        const QStringList texts = boxTexts();
        QVERIFY2(anyContains(texts, outcome), qPrintable(texts.join('\n')));
        QCOMPARE(treeHashes(target()).keys(), files);
        // In every row the replaced file must now hold the device file's bytes exactly.
        QCOMPARE(readFile(target() + QStringLiteral("/20130101 120000.m4a")), readFile(device));
        // With a virtual folder not even the page's construction may start a connection, so the
        // count taken before it is used.
        if (!folder.isEmpty())
            QCOMPARE(afcStarts(), starts);
        else
            QCOMPARE(afcStarts(), connections + 1);
    }

    // A device without voice memos, and a virtual device folder without the database: one error
    // box, an empty list.
    void noRecordings_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<bool>("virtualDevice");
        QTest::addColumn<QString>("error");
        QTest::newRow("iPad") << simdev::IPAD << false << "can not load /Recordings/Recordings.db.";
        // "any" matches no simulated device. Everything comes from the empty temporary folder.
        QTest::newRow("empty folder") << "any" << true << "unable to open database file";
    }

    void noRecordings()
    {
        QFETCH(QString, udid);
        QFETCH(bool, virtualDevice);
        QFETCH(QString, error);
        QTemporaryDir empty;
        RecordingMainForm page(addDevice(udid, virtualDevice ? empty.path() : QString()), &root);
        const QStringList texts = boxTexts();
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts.first().contains(error), qPrintable(texts.first()));
        QCOMPARE(page.itemModel()->rowCount(), 0);
        // In this failure case the expected label has a space after the colon.
        QCOMPARE(page.countLabel()->text(), QStringLiteral("Total: 0"));
        if (virtualDevice)
            QVERIFY(QDir(empty.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    // A media library copy that is no database: its reader's error in a box, then an empty list.
    void brokenLibrary()
    {
        // The iPad gets no media library from the generator, so this file is created here only for
        // this test.
        const QString library
            = media(simdev::IPAD, QStringLiteral("iTunes_Control/iTunes/MediaLibrary.sqlitedb"));
        // 4096 bytes of one letter, which the database reader must reject with "not a database".
        writeFile(library, QByteArray(4096, 'j'));
        {
            MusicMainForm page(ITEMNODE_MUSIC, addDevice(QLatin1String(simdev::IPAD)), &root);
            const QStringList texts = boxTexts();
            QCOMPARE(texts.size(), 1);
            QVERIFY2(texts.first().contains(QLatin1String("not a database")), qPrintable(texts.first()));
            QCOMPARE(page.itemModel()->rowCount(), 0);
            QCOMPARE(page.countLabel()->text(), QStringLiteral("Total:0"));
        }
        // The shared simulator keeps its media between tests. Removing the file leaves the iPad
        // without a library again.
        QVERIFY(QFile::remove(library));
    }

    void models_data()
    {
        QTest::addColumn<int>("type"); // 17 or 19: music; 12: recordings
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("music row 0 white")
            << 17 << 0 << 2 << int(Qt::BackgroundRole) << QVariant(QBrush(Qt::white));
        QTest::newRow("music row 1 blue-grey")
            << 17 << 1 << 0 << int(Qt::BackgroundRole) << QVariant(QBrush(QColor(242, 246, 249)));
        QTest::newRow("music height") << 17 << 1 << 3 << int(Qt::SizeHintRole) << QVariant(QSize(0, 28));
        QTest::newRow("music tool tip")
            << 17 << 0 << 2 << int(Qt::ToolTipRole) << QVariant(QStringLiteral("3' 5''"));
        QTest::newRow("music no icon in column 1") << 17 << 0 << 1 << int(Qt::DecorationRole) << QVariant();
        QTest::newRow("ringtone size grouped")
            << 19 << 0 << 3 << int(Qt::DisplayRole) << QVariant(QStringLiteral("4,320 KB"));
        QTest::newRow("recording row 0 grey")
            << 12 << 0 << 1 << int(Qt::BackgroundRole) << QVariant(QBrush(QColor(250, 250, 250)));
        QTest::newRow("recording row 1 white")
            << 12 << 1 << 0 << int(Qt::BackgroundRole) << QVariant(QBrush(Qt::white));
        QTest::newRow("recording height") << 12 << 0 << 2 << int(Qt::SizeHintRole) << QVariant(QSize(0, 25));
        QTest::newRow("recording duration")
            << 12 << 0 << 2 << int(Qt::ToolTipRole) << QVariant(QStringLiteral("185 s"));
    }

    void models()
    {
        QFETCH(int, type);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, role);
        QFETCH(QVariant, expected);
        // 185 s shows as "3' 5''" on the music model and "185 s" on the recording model. 4423680
        // bytes divided by 1024 is 4320, shown grouped as "4,320 KB".
        _MusicStruct music;
        music.title = QStringLiteral("Song");
        music.duration = 185;
        music.size = 4423680;
        _Recording recording;
        recording.duration = 185;
        recording.path = QStringLiteral("/Recordings/x.m4a");
        // Both models are built for every row. For recording rows the music model is made as type
        // 17, but only the model chosen below is compared.
        ItemModelMusic musicModel(ITEMNODE_TYPE(type == 12 ? 17 : type));
        musicModel.addMusicNode(new ItemModelMusic::_MusicItemNode(music));
        musicModel.addMusicNode(new ItemModelMusic::_MusicItemNode(music));
        // Called after the nodes are added, before any data is read.
        musicModel.contentsUpdate();
        ItemModelRecording recordingModel;
        recordingModel.loadRecordings({ recording, recording });
        QAbstractItemModel *model
            = type == 12 ? static_cast<QAbstractItemModel *>(&recordingModel) : &musicModel;
        QCOMPARE(model->data(model->index(row, column), role), expected);
        // Row 0, column 0 must carry a pixmap in either model, whatever cell the row itself
        // checks.
        QVERIFY(!model->data(model->index(0, 0), Qt::DecorationRole).value<QPixmap>().isNull());
        QCOMPARE(model->headerData(1, Qt::Horizontal),
            QVariant(type == 12 ? QStringLiteral("Date") : QStringLiteral("Date modified")));
        // Only the music model answers for vertical headers.
        QCOMPARE(model->headerData(0, Qt::Vertical).isValid(), type != 12);
    }

private:
    static bool generate(const QStringList &args)
    {
        QProcess generator;
        // Forwarded channels put the script's output in the test log, where a failed generation
        // can be read.
        generator.setProcessChannelMode(QProcess::ForwardedChannels);
        generator.start(
            python(), QStringList { sourceDir() + QStringLiteral("/tests/simdevice/mediagen.py") } + args);
        // False on timeout as well as on a non-zero exit code. Either one fails initTestCase.
        return generator.waitForFinished(kPatienceMs) && generator.exitCode() == 0;
    }

    QString target() const { return QDir(out.path()).filePath(QStringLiteral("target")); }
    QString virtualFolder() const { return QDir(out.path()).filePath(QStringLiteral("virtual")); }
    QString media(const char *udid, const QString &path) const
    {
        return sim->media(QLatin1String(udid), path);
    }
    // Counts AFC service starts in a large tail of the simulator log. Tests only compare two
    // counts taken at different times.
    int afcStarts() const { return sim->logTail(1000000).count(QLatin1String("StartService com.apple.afc")); }

    // The node gets root as parent and is appended to root.children. Its IOSDevice carries only
    // the udid and, if given, the virtual folder.
    _IOSDeviceItemNode *addDevice(const QString &udid, const QString &folder = QString())
    {
        auto device = QSharedPointer<IOSDevice>::create();
        device->udid = udid;
        device->virtualFolder = folder;
        auto *node = new _IOSDeviceItemNode(device, QStringLiteral("iPhone"), udid, &root);
        root.children << node;
        return node;
    }

    // Duration and size cells of the row showing the item of that path.
    static QString rowText(MusicMainForm &page, const QString &path)
    {
        ItemModelMusic *model = page.itemModel();
        const QList<_MusicStruct> all = page.allMusic();
        // The index into allMusic is used as the model row, so this relies on both having the same
        // order.
        for (int row = 0; row < all.size(); ++row)
            if (all.at(row).path == path)
                return model->data(model->index(row, 2)).toString() + QLatin1Char('|')
                    + model->data(model->index(row, 3)).toString();
        // An empty result when no item has that path.
        return QString();
    }

    void screenshot(QWidget &page, const QString &name)
    {
        if (qEnvironmentVariableIsEmpty("TR_SCREENSHOTS"))
            return;
        // A fixed size, so screenshots of every page come out alike.
        page.resize(800, 520);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        grabWindow(
            &page, qEnvironmentVariable("TR_SCREENSHOTS") + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    TemporaryHome home;
    English english;
    // Holds target and the virtual folder. It lives for the whole run, so only target is reset
    // between tests.
    QTemporaryDir out;
    QScopedPointer<SimDevice> sim;
    // Parent of every device node the tests add. cleanup frees them.
    _RootDeviceItemNode root { QStringLiteral("Devices") };
};

QTEST_MAIN(TestAudioPages)
#include "tst_audiopages.moc"
