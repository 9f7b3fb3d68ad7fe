/*
 * Drives the Messages page (SMSMainForm) through its context menus, tool bar and save, export,
 * extract and delete commands, against a small generated message archive. Each test builds a fresh
 * local database with localDb, which generates a device sms.db, reads it with IOS6MessageDb and
 * writes it out with BackupMMSThread. The test then hands that archive, or a device folder, to a
 * page under m_root and invokes the page's slots by name. Message boxes and file dialogs go
 * through MessageBoxSeam and FileDialogSeam, whose answers are queued before each call and whose
 * requests are read back afterwards. initTestCase must run first to enable those seams and load
 * English; cleanup deletes the device nodes and empties both seams after every test.
 */
#include "MsgJobFixture.h"
#include "backup/BackupManifest.h"
#include "backup/LoadItunesBackupDlg.h"
#include "common/BackupGenerator.h"
#include "common/CacheEntries.h"
#include "common/MsgGenerator.h"
#include "common/TestSupport.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "messages/BackupMMSThread.h"
#include "messages/HtmlEncode.h"
#include "messages/IOS6MessageDb.h"
#include "messages/SMSMainForm.h"
#include "resources/Resources.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/LocalDbSelForm.h"
#include "shell/MyTreeView.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>
#include <QTreeView>
#include <QtTest>
#include <memory>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Chat identifiers of the two one-to-one conversations; selectConversation matches them against
// the first chat of each conversation row.
const QString kAnn = QStringLiteral("+15550100001");
const QString kBob = QStringLiteral("+15550100002");
// The group conversation's chat_identifier, chat 3 in description().
const QString kGroup = QStringLiteral("chat7");
// Paths relative to a device folder or an archive folder. kPicture is the attachment file that
// localDb writes into the source and expects the archive writer to have copied.
const QString kSmsDb = QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db");
const QString kPicture
    = QStringLiteral("file-relay/var/mobile/Library/SMS/Attachments/aa/01/A1/IMG_0001.JPG");

using testsupport::row;

// Three conversations: Ann (1, 2 with a picture), Bob (3, 4) and a group of Bob and Carl (5, 6),
// which lists Bob's message 4 as well.
QJsonObject description()
{
    // Filled by the lambda below, so every message row and its chat joins are written in the same
    // call.
    QJsonArray messages, joins;
    // A handle of 0 marks a message sent by the owner (is_from_me 1); any other handle is the
    // sender's handle row.
    const auto message = [&](int rowid, QList<int> chats, int handle, int date) {
        messages.append(row({ { "ROWID", rowid }, { "guid", QStringLiteral("M%1").arg(rowid) },
            { "text", QStringLiteral("text %1").arg(rowid) }, { "handle_id", handle }, { "date", date },
            { "is_from_me", handle ? 0 : 1 }, { "service", "SMS" } }));
        // One chat_message_join row per listed chat, so message 4 gets a row for chat 2 and
        // another for chat 3.
        for (int chat : chats)
            joins.append(row({ { "chat_id", chat }, { "message_id", rowid } }));
    };
    // Dates rise with rowid, so inside each conversation the date order that the list shows is
    // also rowid order.
    message(1, { 1 }, 1, 600000000);
    message(2, { 1 }, 0, 600000100);
    message(3, { 2 }, 2, 600100000);
    // Message 4 is listed by Bob's chat and by the group. The deleting rows rely on this to check
    // that removing it from one conversation also removes it from the other.
    message(4, { 2, 3 }, 2, 600100100);
    message(5, { 3 }, 3, 600200000);
    message(6, { 3 }, 0, 600200100);
    // Handle 3 appears only in the group chat, which has style 43 and a display name; only message
    // 2 has an attachment.
    return {
        { "handle",
            QJsonArray { row({ { "ROWID", 1 }, { "id", "+15550100001" }, { "service", "SMS" } }),
                row({ { "ROWID", 2 }, { "id", "+15550100002" }, { "service", "SMS" } }),
                row({ { "ROWID", 3 }, { "id", "+15550100003" }, { "service", "SMS" } }) } },
        { "chat",
            QJsonArray { row({ { "ROWID", 1 }, { "guid", "SMS;-;+15550100001" },
                             { "chat_identifier", "+15550100001" } }),
                row({ { "ROWID", 2 }, { "guid", "SMS;-;+15550100002" },
                    { "chat_identifier", "+15550100002" } }),
                row({ { "ROWID", 3 }, { "guid", "SMS;+;chat7" }, { "chat_identifier", "chat7" },
                    { "style", 43 }, { "display_name", "Bob and Carl" } }) } },
        { "chat_handle_join",
            QJsonArray { row({ { "chat_id", 1 }, { "handle_id", 1 } }),
                row({ { "chat_id", 2 }, { "handle_id", 2 } }), row({ { "chat_id", 3 }, { "handle_id", 2 } }),
                row({ { "chat_id", 3 }, { "handle_id", 3 } }) } },
        { "message", messages },
        { "chat_message_join", joins },
        { "attachment",
            QJsonArray { row({ { "ROWID", 1 }, { "guid", "A1" }, { "mime_type", "image/jpeg" },
                { "filename", "~/Library/SMS/Attachments/aa/01/A1/IMG_0001.JPG" } }) } },
        { "message_attachment_join", QJsonArray { row({ { "message_id", 2 }, { "attachment_id", 1 } }) } },
    };
}

// Sorted so that comparisons do not depend on the order in which a model holds its messages.
QStringList texts(const QList<_MsgMessage *> &messages)
{
    QStringList list;
    for (const _MsgMessage *m : messages)
        list << m->text();
    list.sort();
    return list;
}

// "(off) " marks a disabled entry.
QStringList entryTexts(const QList<QAction *> &actions)
{
    // Keeps the menu order, because the expected lists in entries_data are written in the order
    // the entries appear.
    QStringList list;
    for (const QAction *action : actions)
        list << (action->isEnabled() ? QString() : QStringLiteral("(off) ")) + action->text();
    return list;
}

// takeShown drains the recorded boxes, so each call sees only the boxes raised since the previous
// call or clear.
QStringList boxTexts()
{
    QStringList list;
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
        list << box.text;
    return list;
}

// Questions are answered with `yes`, every other box with OK.
void answerBoxes(bool yes)
{
    // Clearing first drops answers left unused by an earlier command. Four queued answers cover a
    // command that shows more than one box, such as a confirmation followed by a result message.
    MessageBoxSeam::clear();
    for (int i = 0; i < 4; ++i) {
        MessageBoxSeam::setNextAnswer([yes](const MessageBoxSeam::Box &box) {
            if (box.icon == QMessageBox::Question)
                return int(yes ? QMessageBox::Yes : QMessageBox::No);
            return int(QMessageBox::Ok);
        });
    }
}

// Returns -1 only when the count query yields no row. The table name is pasted into the SQL, so
// callers pass only fixed names.
qint64 archiveCount(const QDir &folder, const QString &table)
{
    Sqlite3DB db;
    db.openThrow(folder.absoluteFilePath(kSmsDb), 1);
    Sqlite3Cursor c = db.queryThrow(QStringLiteral("select count(*) from ") + table);
    return c.moveNext() ? c.getInt64(0) : -1;
}

} // namespace

// Every test slot is independent: each one builds its own archive through localDb, and cleanup
// removes whatever devices it added.
class TestSMSMenus : public QObject {
    Q_OBJECT

    testsupport::TemporaryHome m_home;
    // Installed in initTestCase so that every caption, entry and box text is compared against
    // English.
    QTranslator m_english;
    // The device tree given to every page. addDevice puts nodes both under it and in its children,
    // and cleanup deletes those children.
    _RootDeviceItemNode m_root { QStringLiteral("Devices") };
    // Numbers each localDb call, so source folders and "Local N" archive folders never clash
    // within one run.
    int m_serial = 0;
    // Holds the generated device folders that feed each archive; these are removed with the test
    // object.
    QTemporaryDir m_sources;

    // A fresh local database holding the three conversations, written by the archive writer from
    // a device's database, and another archive beside them. The writer joins each message to one
    // conversation; the second listing of Bob's message is added afterwards.
    std::unique_ptr<_LocalDbItemNode> localDb()
    {
        // Because the serial is increased first, the first archive is "Local 1" and its source
        // folder is "1".
        ++m_serial;
        const QDir source(m_sources.filePath(QString::number(m_serial)));
        // Any failing step returns null instead of a half-built archive.
        if (!msggen::write(source.absoluteFilePath(kSmsDb), QStringLiteral("ios6"), description()))
            return nullptr;
        writeFile(source.absoluteFilePath(kPicture), "picture");
        MsgData data;
        {
            // The reader is closed in its own scope before the writer starts; only the MsgData it
            // filled is carried forward.
            IOS6MessageDb reader(source, _CountryInfo(), false);
            reader.chats(data);
            reader.messages(data, 0);
            reader.close();
        }
        // Each archive folder sits under g_localDbDir, where the save dialog and the device
        // folders also look.
        const QDir folder(g_localDbDir().filePath(QStringLiteral("Local %1").arg(m_serial)));
        // Made by the picker before a save writes into it.
        QDir().mkpath(folder.path());
        {
            // The writer reports through this form. runBehind returning 1 is taken as success; any
            // other value aborts.
            ProgressForm form { QString() };
            BackupMMSThread writer(folder, _CountryInfo(), data.messages(), form, nullptr);
            if (msgjob::runBehind(form, writer) != 1)
                return nullptr;
        }
        // Opened with mode 2 because it writes, while archiveCount reads with mode 1. "insert or
        // ignore" leaves alone the join that the writer already made for M4 and adds only the
        // missing one.
        Sqlite3DB db;
        db.openThrow(folder.absoluteFilePath(kSmsDb), 2);
        db.executeThrow(Sqlite3Sql(QStringLiteral(
            "insert or ignore into chat_message_join (chat_id, message_id) select chat.rowid, message.rowid "
            "from chat, message where chat.guid in ('SMS;-;+15550100002', 'SMS;+;chat7') and message.guid = "
            "'M4'")));
        db.close();
        // Copying the picture is part of what the writer must do, so a missing file counts as a
        // failed build.
        if (!QFileInfo::exists(folder.absoluteFilePath(kPicture)))
            return nullptr;
        // An unrelated file beside sms.db; deletingEverything checks that emptying the messages
        // leaves it untouched.
        writeFile(folder.absoluteFilePath(QStringLiteral("calls.db")), "other archive");
        return std::make_unique<_LocalDbItemNode>(folder, _LocalDbStat(), nullptr);
    }

    // A device folder (virtual device) unless connected.
    _IOSDeviceItemNode *addDevice(
        const QString &udid, const QString &name = QString(), bool connected = false)
    {
        // Shared with the node, which keeps the device for the life of the page.
        QSharedPointer<IOSDevice> device(new IOSDevice);
        device->udid = udid;
        device->deviceName = name.isEmpty() ? udid : name;
        device->localeCountry = QStringLiteral("us");
        // Only devices that are not connected get a virtualFolder; entries_data counts the two
        // kinds apart when it expects the transfer entries to be enabled.
        if (!connected)
            device->virtualFolder = g_localDbDir().filePath(udid);
        // Adding the node to children as well is what lets cleanup, and the takeLast in entries,
        // delete it.
        auto *node = new _IOSDeviceItemNode(device, udid, udid, &m_root);
        m_root.children << node;
        return node;
    }

    // Returns an invalid index when no conversation row has that identifier. For example, kGroup
    // ("chat7") matches only the row merged from chat 3.
    static QModelIndex conversation(SMSMainForm &page, const QString &chat)
    {
        for (const AbsTreeItemModel::_ItemNode *node : page.handleItemModel().nodes()) {
            if (ItemModelSMSHandle::mergeOf(node).chats.first()->chat_identifier == chat)
                return page.handleItemModel().indexOfItemNode(node);
        }
        return {};
    }

    static void selectConversation(SMSMainForm &page, const QString &chat)
    {
        // The tests expect this change of current row alone to load that conversation into the
        // message list that shownTexts reads.
        page.widgets().listHandle->setCurrentIndex(conversation(page, chat));
    }

    // Selects the message rows with these texts; the list shows them in date order.
    static void selectMessages(SMSMainForm &page, const QStringList &wanted)
    {
        // Cleared first so a previous selection never adds to the new one; whole rows are
        // selected, as a user's click would select them.
        QItemSelectionModel *selection = page.widgets().treeViewSMS->selectionModel();
        selection->clearSelection();
        for (int i = 0; i < page.smsItemModel().messages.size(); ++i) {
            if (wanted.contains(page.smsItemModel().messages.at(i)->text()))
                selection->select(page.smsItemModel().indexOfPos(i),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    static QStringList shownTexts(SMSMainForm &page) { return texts(page.smsItemModel().messages); }

    // The entries of the context menu the slot pops up, read while it is shown; empty when none
    // came up. With `pick`, that entry is chosen as a user would; otherwise the menu is closed.
    QStringList popUp(SMSMainForm &page, const char *slot, const QString &pick = QString())
    {
        // The zero timer fires inside the menu's own event loop while the slot is still blocked
        // showing it, so the entries can be read and a choice made before the slot returns.
        QStringList shown;
        QTimer::singleShot(0, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            shown = entryTexts(menu->actions());
            for (QAction *action : menu->actions()) {
                if (!action->isEnabled())
                    continue;
                // Every enabled entry is checked to have no shortcut, not only the picked one.
                QVERIFY(action->shortcut().isEmpty());
                if (action->text() == pick) {
                    menu->setActiveAction(action);
                    // Return activates the highlighted entry, so the slot receives the same
                    // triggered action as from a user's choice.
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
            // Closing without a choice lets the slot return with nothing done.
            menu->close();
        });
        // Invoked directly, so the call returns only after any menu has closed.
        QMetaObject::invokeMethod(&page, slot);
        // A slot that showed no menu returned before the timer fired.
        QCoreApplication::processEvents();
        return shown;
    }

private slots:
    // Runs once before all tests; the translator, time zone and seams stay in place for the whole
    // run.
    void initTestCase()
    {
        // A temporary home folder, so the exports and the extraction write under QDir::homePath
        // without touching a real one.
        QVERIFY(m_home.isValid());
        tr_initResources();
        QVERIFY(m_english.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_english);
        // UTC keeps the dated names and times that the page produces the same wherever the test
        // runs.
        testsupport::setTimeZone("UTC");
        setEmojiImageBase("http://127.0.0.1:9");
        // With the seams enabled, boxes and dialogs are recorded and answered from the queues
        // instead of waiting for a user.
        MessageBoxSeam::enable();
        FileDialogSeam::enable();
    }

    // Runs after every test row, so device nodes and unused queued answers never reach the next
    // row.
    void cleanup()
    {
        qDeleteAll(m_root.children);
        m_root.children.clear();
        MessageBoxSeam::clear();
        FileDialogSeam::clear();
    }

    // Each row gives the owner of the page, how many other connected devices and device folders
    // sit in the tree, and the three expected entry lists, with "(off) " marking disabled entries.
    void entries_data()
    {
        QTest::addColumn<bool>("device"); // the page's owner: a device folder, or a local database
        QTest::addColumn<int>("connected"); // other devices connected
        QTest::addColumn<int>("folders"); // other device folders in the tree
        QTest::addColumn<QStringList>("handleMenu");
        QTest::addColumn<QStringList>("messageMenu");
        QTest::addColumn<QStringList>("toolbar");
        const QString iTunes = QStringLiteral("Export SMS to iTunes Backup");
        const QStringList handleCommon { "Extract attachment from Messages with this contact",
            "Export Messages with this contact to file", "Print Messages with this contact" };
        const QStringList messageCommon { "Extract attachment from selected Messages",
            "Export selected Messages to file", "Print selected Messages" };
        const QStringList barCommon { "Extract attachment from Messages", "Export Messages to file",
            "Print Messages" };
        // A device folder cannot take a transfer: only connected devices enable it.
        for (const QPair<int, int> &others : { qMakePair(0, 0), qMakePair(1, 0), qMakePair(0, 1) }) {
            // For example, the pair (0, 1) has one folder and no connected device, so the transfer
            // entry is expected to be disabled.
            const QString off = others.first ? QString() : QStringLiteral("(off) ");
            // For a local database the iTunes export comes first, then the transfer, the common
            // entries and a delete entry last.
            QTest::addRow("local database, %d connected, %d folders", others.first, others.second)
                << false << others.first << others.second
                << QStringList { iTunes, off + "Transfer Messages with this contact from Database to iPhone" }
                    + handleCommon + QStringList { "Delete Messages with this contact" }
                << QStringList { iTunes, off + "Transfer selected Messages from Database to iPhone" }
                    + messageCommon + QStringList { "Delete selected Messages" }
                << QStringList { iTunes, off + "Transfer Messages from Database to iPhone" } + barCommon
                    + QStringList { "Delete Messages" };
        }
        for (const QPair<int, int> &others :
            { qMakePair(0, 0), qMakePair(1, 0), qMakePair(2, 0), qMakePair(0, 1) }) {
            const QString off = others.first ? QString() : QStringLiteral("(off) ");
            // For a device the backup entry replaces the iTunes export, and there is no delete
            // entry.
            QTest::addRow("device, %d connected, %d folders", others.first, others.second)
                << true << others.first << others.second
                << QStringList { "Backup Messages with this contact",
                       off + "Transfer Messages with this contact to other iPhone" }
                    + handleCommon
                << QStringList { "Backup selected Messages",
                       off + "Transfer selected Messages to other iPhone" }
                    + messageCommon
                << QStringList { "Backup Messages", off + "Transfer iPhone Messages to other iPhone" }
                    + barCommon;
        }
    }

    // The entries by owner and by the devices connected when they are built; both menus come up
    // only over a selected row.
    void entries()
    {
        QFETCH(bool, device);
        QFETCH(int, connected);
        QFETCH(int, folders);
        QFETCH(QStringList, handleMenu);
        QFETCH(QStringList, messageMenu);
        QFETCH(QStringList, toolbar);
        // An archive is built even for device rows, and its node is the owner when the row is not
        // a device.
        std::unique_ptr<_LocalDbItemNode> local = localDb();
        AbsTreeItemModel::_ItemNode *owner = local.get();
        if (device) {
            _IOSDeviceItemNode *node = addDevice(QStringLiteral("own folder"));
            owner = node;
            // A device owner reads its messages from the sms.db generated in its cache folder.
            QVERIFY(msggen::write(
                node->device->cacheDir().absoluteFilePath(kSmsDb), QStringLiteral("ios6"), description()));
        }
        for (int i = 0; i < connected; ++i)
            addDevice(QStringLiteral("device%1").arg(i), QString(), true);
        for (int i = 0; i < folders; ++i)
            addDevice(QStringLiteral("folder%1").arg(i));
        SMSMainForm page(owner, &m_root);
        // All six messages are shown before any conversation is selected.
        QCOMPARE(page.smsItemModel().messages.size(), 6);

        // Every tool bar entry must belong to the page and carry an icon, except the iTunes export
        // entry, which has none.
        const QList<QAction *> bar = page.toolbarActions();
        QCOMPARE(entryTexts(bar), toolbar);
        for (QAction *action : bar) {
            QCOMPARE(action->parent(), &page);
            QCOMPARE(action->icon().isNull(), action->text() == QLatin1String("Export SMS to iTunes Backup"));
        }
        // Built once: a device that arrives later leaves the built entries as they were.
        addDevice(QStringLiteral("late"), QString(), true);
        QCOMPARE(entryTexts(bar), toolbar);

        // With no conversation selected, neither slot shows a menu.
        QCOMPARE(popUp(page, "handleContextMenu"), QStringList());
        QCOMPARE(popUp(page, "SMSContextMenu"), QStringList());
        // Removes the late device again so that the context menus, built when they pop up, count
        // the same connected devices as the tool bar did; otherwise a row with 0 connected would
        // see the transfer entry enabled.
        delete m_root.children.takeLast();
        selectConversation(page, kBob);
        QCOMPARE(popUp(page, "handleContextMenu"), handleMenu);
        // A selected conversation alone is not enough for the message menu; a message row must be
        // selected too.
        QCOMPARE(popUp(page, "SMSContextMenu"), QStringList());
        selectMessages(page, { "text 3" });
        QCOMPARE(popUp(page, "SMSContextMenu"), messageMenu);
        // Building and showing the menus raised no message box.
        QVERIFY(boxTexts().isEmpty());
    }

    // Each row names the slot to invoke, the message rows selected in the group conversation, the
    // filter and name the dialog returns, and what the export must write.
    void exports_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QStringList>("selected"); // message rows selected in the shown conversation
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("answer"); // the name typed, in the home folder
        QTest::addColumn<QString>("written"); // what the export writes there; empty for nothing
        QTest::addColumn<QStringList>("exported");
        const QStringList group { "text 4", "text 5", "text 6" };
        // Sorted texts of the group, which lists message 4 as well as its own messages 5 and 6.
        QTest::newRow("tool bar, nothing selected: what is shown")
            << "miToolbarExport" << QStringList() << "Text Files(*.txt)"
            << "all"
            << "all.txt" << group;
        QTest::newRow("tool bar, two selected: those two")
            << "miToolbarExport" << QStringList { "text 4", "text 6" } << "CSV Files(*.csv)"
            << "two"
            << "two.csv" << QStringList { "text 4", "text 6" };
        QTest::newRow("message menu: the selected one")
            << "miExportMMS" << QStringList { "text 5" } << "Text Files(*.txt)"
            << "one.log"
            << "one.log" << QStringList { "text 5" };
        QTest::newRow("conversation menu: the conversation, whatever is selected")
            << "miExportHandle" << QStringList { "text 5" } << "Text Files(*.txt)"
            << "conversation.txt"
            << "conversation.txt" << group;
        // PDF writes a folder named after the part before the first dot plus "-pdf": "pick.me.pdf"
        // becomes "pick-pdf".
        QTest::newRow("PDF into a folder named up to the first dot")
            << "miToolbarExport" << QStringList() << "PDF Files(*.pdf)"
            << "pick.me.pdf"
            << "pick-pdf" << group;
        // HTML keeps the whole name and adds "-html", giving the folder
        // "mms(20240501-101010)-html".
        QTest::newRow("HTML, a name without suffix")
            << "miToolbarExport" << QStringList() << "HTML Files(*.html)"
            << "mms(20240501-101010)"
            << "mms(20240501-101010)-html" << group;
        // A filter that names none of the four formats produces a single critical box and writes
        // nothing.
        QTest::newRow("a filter naming no format exports nothing")
            << "miToolbarExport" << QStringList() << "All Files (*)"
            << "any" << QString() << QStringList();
    }

    // Which messages each export entry takes, and where the export goes for each filter.
    void exports()
    {
        // Every row works on the group conversation, so only rows 4, 5 and 6 can appear in an
        // export.
        QFETCH(QString, slot);
        QFETCH(QStringList, selected);
        QFETCH(QString, filter);
        QFETCH(QString, answer);
        QFETCH(QString, written);
        QFETCH(QStringList, exported);
        std::unique_ptr<_LocalDbItemNode> local = localDb();
        SMSMainForm page(local.get(), &m_root);
        selectConversation(page, kGroup);
        selectMessages(page, selected);
        const QDir home(QDir::homePath());
        // Listed before and after the call, so only the entries that the export added are
        // compared.
        const QStringList before = home.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // Queues the full path under home together with the filter the user is taken to have
        // chosen.
        FileDialogSeam::setNextFileName(home.filePath(answer), filter);
        answerBoxes(true);
        QVERIFY(QMetaObject::invokeMethod(&page, slot.toLatin1().constData()));

        const QList<FileDialogSeam::Request> asked = FileDialogSeam::takeRequests();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().caption, QStringLiteral("Please select Save Path for messages."));
        QCOMPARE(asked.first().filter,
            QStringLiteral("Text Files(*.txt);;CSV Files(*.csv);;PDF Files(*.pdf);;HTML Files(*.html)"));
        // The dialog starts at a dated name in home, mms(YYYYMMDD-HHMMSS), whatever the row.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\Q%1\\E/mms\\(\\d{8}-\\d{6}\\)$").arg(home.path()))
                     .match(asked.first().dir)
                     .hasMatch(),
            qPrintable(asked.first().dir));
        const QStringList after = home.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QStringList added;
        for (const QString &name : after) {
            if (!before.contains(name))
                added << name;
        }
        // For the unknown format the error box must name the cause between line breaks.
        if (written.isEmpty()) {
            QCOMPARE(added, QStringList());
            const QList<MessageBoxSeam::Box> shown = MessageBoxSeam::takeShown();
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown.first().icon, QMessageBox::Critical);
            QVERIFY2(shown.first().text.contains(QStringLiteral("<br/>unknown export format.<br/>")),
                qPrintable(shown.first().text));
            return;
        }
        QCOMPARE(added, QStringList { written });
        QStringList found;
        const QFileInfo target(home.filePath(written));
        QString content;
        // Folder outputs (PDF, HTML) are checked only for holding at least one file. File outputs
        // are scanned for "text 1" to "text 6" in order, so found comes out sorted like exported.
        if (target.isDir()) {
            QVERIFY(!QDir(target.filePath()).entryList(QDir::Files).isEmpty());
        } else {
            content = QString::fromUtf8(readFile(target.filePath()));
            for (int i = 1; i <= 6; ++i) {
                const QString text = QStringLiteral("text %1").arg(i);
                if (content.contains(text))
                    found << text;
            }
            QCOMPARE(found, exported);
        }
    }

    // A name typed without suffix is written with one; a file of that name already there gets the
    // question the dialog asks about the name it sees, and No goes back to the dialog.
    void suffixedTarget_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("typed"); // the answers to the dialog, in turn
        QTest::addColumn<QString>("existing"); // a file there before, holding "old"
        QTest::addColumn<QStringList>("answers"); // to the replace questions, in turn
        QTest::addColumn<QString>("written"); // the file that holds the export; empty for none
        const QString txt = QStringLiteral("Text Files(*.txt)");
        const QString csv = QStringLiteral("CSV Files(*.csv)");
        QTest::newRow("text, replaced after Yes")
            << txt << QStringList { "notes" } << "notes.txt" << QStringList { "yes" } << "notes.txt";
        QTest::newRow("text, No and then the dialog cancelled")
            << txt << QStringList { "notes" } << "notes.txt" << QStringList { "no" } << QString();
        QTest::newRow("CSV, No and then another name")
            << csv << QStringList { "notes", "other" } << "notes.csv" << QStringList { "no" } << "other.csv";
        QTest::newRow("CSV, No, then the same name and Yes")
            << csv << QStringList { "notes", "notes" } << "notes.csv" << QStringList { "no", "yes" }
            << "notes.csv";
        QTest::newRow("typed with its suffix: the dialog has asked")
            << txt << QStringList { "notes.txt" } << "notes.txt" << QStringList() << "notes.txt";
        QTest::newRow("another suffix there: no question")
            << txt << QStringList { "notes" } << "notes.csv" << QStringList() << "notes.txt";
    }

    // The tool bar export runs with no conversation selected, so the file written holds "text 1"
    // among all messages.
    void suffixedTarget()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, typed);
        QFETCH(QString, existing);
        QFETCH(QStringList, answers);
        QFETCH(QString, written);
        std::unique_ptr<_LocalDbItemNode> local = localDb();
        SMSMainForm page(local.get(), &m_root);
        QTemporaryDir target;
        const QDir folder(target.path());
        // The file of the existing name holds "old", so a replaced file can be told apart from an
        // untouched one.
        writeFile(folder.filePath(existing), "old");
        // One queued answer per dialog that is expected to be answered, used in turn.
        for (const QString &name : typed)
            FileDialogSeam::setNextFileName(folder.filePath(name), filter);
        MessageBoxSeam::clear();
        QStringList questions;
        for (int i = 0; i < 4; ++i) {
            // Records each replace question and answers it from answers at the same position.
            // value() yields an empty string past the end of the list, which counts as No.
            MessageBoxSeam::setNextAnswer([&](const MessageBoxSeam::Box &box) {
                if (box.icon != QMessageBox::Question)
                    return int(QMessageBox::Ok);
                questions << box.text;
                return int(answers.value(questions.size() - 1) == QLatin1String("yes") ? QMessageBox::Yes
                                                                                       : QMessageBox::No);
            });
        }
        QVERIFY(QMetaObject::invokeMethod(&page, "miToolbarExport"));

        // A cancelled last dialog is asked once more than it was answered.
        QCOMPARE(FileDialogSeam::takeRequests().size(), typed.size() + (written.isEmpty() ? 1 : 0));
        // Every listed answer was asked for, and no more questions came than were answered.
        QCOMPARE(questions.size(), answers.size());
        for (const QString &question : qAsConst(questions))
            QCOMPARE(
                question, QStringLiteral("%1 already exists.<br/>Do you want to replace it?").arg(existing));
        // Each file in the folder either holds the export or still holds "old".
        for (const QString &name : folder.entryList(QDir::Files)) {
            const QByteArray content = readFile(folder.filePath(name));
            if (name == written)
                QVERIFY2(content.contains("text 1"), content.constData());
            else
                QCOMPARE(content, QByteArray("old"));
        }
        // One file remains when nothing was written or the existing one was replaced, and two
        // otherwise; for example, notes.csv is left beside the new notes.txt.
        QCOMPARE(folder.entryList(QDir::Files).size(), written.isEmpty() || written == existing ? 1 : 2);
    }

    // Extraction asks for a folder in the home folder and writes a dated folder inside it; a
    // cancelled question writes nothing.
    void extracting()
    {
        // Ann's conversation holds message 2, whose picture is the one attachment in the archive.
        std::unique_ptr<_LocalDbItemNode> local = localDb();
        SMSMainForm page(local.get(), &m_root);
        selectConversation(page, kAnn);
        const QDir out(QDir::home().filePath(QStringLiteral("extracted")));
        QVERIFY(out.mkpath(QStringLiteral(".")));
        // No folder is queued for this first call, so the dialog returns nothing and nothing is
        // written.
        QVERIFY(QMetaObject::invokeMethod(&page, "miExtractHandleMedia"));
        QCOMPARE(out.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

        FileDialogSeam::setNextFolder(out.path());
        answerBoxes(true);
        QVERIFY(QMetaObject::invokeMethod(&page, "miExtractHandleMedia"));
        const QList<FileDialogSeam::Request> asked = FileDialogSeam::takeRequests();
        // Both calls asked the dialog, which makes two requests; the second one is the answered
        // one.
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.last().kind, QStringLiteral("folder"));
        QCOMPARE(asked.last().caption, QStringLiteral("Please select Save Path for media files."));
        // The folder dialog opens at the home folder itself, not at the chosen folder.
        QCOMPARE(asked.last().dir, QDir::home().absolutePath());
        const QStringList made = out.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(made.size(), 1);
        // Each extraction writes one folder named attachments(YYYYMMDD-HHMMSS) inside the chosen
        // folder.
        QVERIFY2(QRegularExpression(QStringLiteral("^attachments\\(\\d{8}-\\d{6}\\)$"))
                     .match(made.first())
                     .hasMatch(),
            qPrintable(made.first()));
        // The copy holds the same bytes that localDb wrote as the picture.
        QCOMPARE(
            readFile(out.filePath(made.first() + QStringLiteral("/IMG_0001.JPG"))), QByteArray("picture"));
    }

    // The iTunes backup entry of the tool bar takes every shown message, whatever is selected.
    void iTunesBackupTakesShownMessages()
    {
        // The first folder where iTunes backups are looked for is emptied, so the chooser lists
        // only the backup written next.
        QDir computer = BackupManifest::iTunesBackupDirs().first();
        computer.removeRecursively();
        const QString backup = computer.absoluteFilePath(QStringLiteral("00008030-001A2D4C3E68802E"));
        // Generates a backup from the device tree in the sources, with its version given
        // explicitly.
        backupgen::run({ "write", backup, "--tree",
            testsupport::sourceDir() + "/tests/simdevice/devices/iphone11-ios16/backup", "--ios-version",
            "14.4" });
        // The backup is cached first, and its entries are recorded so that anything the export
        // adds to the cache can be found afterwards.
        QVERIFY(testsupport::cacheBackup(backup, QString()));
        const QStringList cacheBefore = testsupport::cacheEntries(backup);
        QVERIFY(!cacheBefore.isEmpty());
        std::unique_ptr<_LocalDbItemNode> local = localDb();
        SMSMainForm page(local.get(), &m_root);
        selectConversation(page, kGroup);
        selectMessages(page, { "text 5" });
        bool chosen = false;
        // The zero timer runs inside the chooser's modal loop: it picks the only listed backup and
        // presses Load, and chosen shows that the chooser came up.
        QTimer::singleShot(0, this, [&chosen] {
            auto *chooser = qobject_cast<LoadItunesBackupDlg *>(QApplication::activeModalWidget());
            QVERIFY(chooser);
            auto *view = chooser->findChild<QTreeView *>(QStringLiteral("listBackups"));
            QCOMPARE(view->model()->rowCount(), 1);
            view->setCurrentIndex(view->model()->index(0, 0));
            chosen = true;
            emit chooser->findChild<QPushButton *>(QStringLiteral("btnLoad"))->pressed();
        });
        answerBoxes(true);
        const QList<QAction *> bar = page.toolbarActions();
        // For a local database the first tool bar entry is the iTunes export, as entries_data
        // expects.
        bar.first()->trigger();
        QVERIFY(chosen);
        // Three messages go although only "text 5" is selected: the shown group lists messages 4,
        // 5 and 6.
        QCOMPARE(boxTexts(), QStringList { "Successfully exported 3 SMS." });
        // What the export made for its own use is gone: the backup's cache is as it was.
        const QStringList left = testsupport::cacheEntriesAdded(backup, cacheBefore);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }

    // Each row gives the owner of the page and the name the save dialog must propose for the new
    // database.
    void saving_data()
    {
        QTest::addColumn<bool>("device");
        QTest::addColumn<QString>("proposed");
        // "My: iPhone\t <2>" loses its colon, tab and angle brackets, which gives "My iPhone 2"
        // before "-backup" is added.
        QTest::newRow("device: its name without the refused characters") << true << "My iPhone 2-backup";
        QTest::newRow("local database") << false << "-backup";
    }

    // Saving proposes a name for the new local database; the one chosen holds the messages and
    // is announced for the window's recount.
    void saving()
    {
        // The device row sets a name with refused characters so that the proposed name shows them
        // removed.
        QFETCH(bool, device);
        QFETCH(QString, proposed);
        std::unique_ptr<_LocalDbItemNode> local = localDb();
        AbsTreeItemModel::_ItemNode *owner = local.get();
        if (device) {
            _IOSDeviceItemNode *node = addDevice(QStringLiteral("saver"), QStringLiteral("My: iPhone\t <2>"));
            QVERIFY(msggen::write(
                node->device->cacheDir().absoluteFilePath(kSmsDb), QStringLiteral("ios6"), description()));
            owner = node;
        }
        SMSMainForm page(owner, &m_root);
        // Counts backupFinished; its first argument is the name of the database that was written.
        QSignalSpy finished(&page, &SMSMainForm::backupFinished);
        QString shown;
        // Runs inside the save dialog's modal loop: it reads the proposed name, types "Saved" over
        // it and presses OK.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<LocalDbSelForm *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            auto *names = dialog->findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"));
            shown = names->currentText();
            names->setCurrentText(QStringLiteral("Saved"));
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
        answerBoxes(true);
        // Called directly with every message in the list, so all six are saved.
        page.backupMMS(page.smsItemModel().messages);
        QCOMPARE(shown, proposed);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toString(), QStringLiteral("Saved"));
        const QDir saved(g_localDbDir().filePath(QStringLiteral("Saved")));
        // The new archive holds all six messages.
        QCOMPARE(archiveCount(saved, QStringLiteral("message")), qint64(6));
        // Removed so that the next row, which also saves as "Saved", starts without an existing
        // database of that name.
        QVERIFY(QDir(g_localDbDir().filePath(QStringLiteral("Saved"))).removeRecursively());
    }

    // Each row names a slot, the conversation and message rows selected, the answer to the
    // confirmation, and what the page and archive must show once the event loop has run.
    void deleting_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("chat"); // the conversation selected first
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("shownAfter"); // once the event loop ran
        QTest::addColumn<int>("conversationsAfter");
        QTest::addColumn<QStringList>("groupAfter"); // what the group then shows
        QTest::addColumn<bool>("pictureKept");
        const QStringList group { "text 4", "text 5", "text 6" };
        // Deleting message 2 also deletes its picture file, so pictureKept is false.
        QTest::newRow("selected messages: the conversation stays selected")
            << "miDelMMS" << kAnn << QStringList { "text 2" } << true << QStringList { "text 1" } << 3
            << group << false;
        // Removing message 4 through Bob also takes it out of the group, which then shows only
        // messages 5 and 6.
        QTest::newRow("a message two conversations list, from one of them")
            << "miDelMMS" << kBob << QStringList { "text 4" } << true << QStringList { "text 3" } << 3
            << QStringList { "text 5", "text 6" } << true;
        QTest::newRow("the same message from the other conversation, by the tool bar")
            << "miToolbarDel" << kGroup << QStringList { "text 4" } << true
            << QStringList { "text 5", "text 6" } << 3 << QStringList { "text 5", "text 6" } << true;
        QTest::newRow("all messages of a conversation from the message list: its row stays")
            << "miDelMMS" << kAnn << QStringList { "text 1", "text 2" } << true << QStringList() << 3 << group
            << false;
        // Deleting Bob's conversation removes messages 3 and 4; with no conversation left
        // selected, the list shows the four remaining messages.
        QTest::newRow("a conversation: the rest shows under All Messages")
            << "miDelHandle" << kBob << QStringList() << true
            << QStringList { "text 1", "text 2", "text 5", "text 6" } << 2
            << QStringList { "text 5", "text 6" } << true;
        QTest::newRow("a conversation by the tool bar")
            << "miToolbarDel" << kAnn << QStringList() << true
            << QStringList { "text 3", "text 4", "text 5", "text 6" } << 2 << group << false;
        QTest::newRow("answered No: nothing goes")
            << "miDelMMS" << kBob << QStringList { "text 4" } << false << QStringList { "text 3", "text 4" }
            << 3 << group << true;
    }

    // Deleting from the archive, and the page letting go of exactly what went: a message two
    // conversations list leaves neither pointing at it (run under the sanitizer build).
    void deleting()
    {
        // Each row starts from a fresh archive, so the counts of six messages and three
        // conversations hold before the call.
        QFETCH(QString, slot);
        QFETCH(QString, chat);
        QFETCH(QStringList, selected);
        QFETCH(bool, yes);
        QFETCH(QStringList, shownAfter);
        QFETCH(int, conversationsAfter);
        QFETCH(QStringList, groupAfter);
        QFETCH(bool, pictureKept);
        std::unique_ptr<_LocalDbItemNode> local = localDb();
        const QDir folder = local->dir;
        SMSMainForm page(local.get(), &m_root);
        selectConversation(page, chat);
        selectMessages(page, selected);
        answerBoxes(yes);
        QVERIFY(QMetaObject::invokeMethod(&page, slot.toLatin1().constData()));
        // Lets updates that the slot queued run before the results are read.
        QCoreApplication::processEvents();
        const QStringList shown = boxTexts();
        // The first box is always the confirmation, worded for a conversation when no rows are
        // selected and for messages otherwise.
        QCOMPARE(shown.value(0),
            selected.isEmpty() ? QStringLiteral("Confirm to delete Messages with this contact?")
                               : QStringLiteral("Confirm to delete selected messages?"));
        // Retried, because the list may be refreshed only after further events.
        QTRY_COMPARE(shownTexts(page), shownAfter);
        QCOMPARE(page.handleItemModel().nodes().size(), conversationsAfter);
        // Fewer than three conversation rows means a whole conversation went, and then the label
        // falls back to "All Messages".
        const bool conversationGone = conversationsAfter < 3;
        QCOMPARE(page.widgets().lbConversation->text(),
            conversationGone ? QStringLiteral("All Messages") : page.shownChat()->displayName(false));
        // For a deleted conversation, the messages gone are those not shown: Bob gives 6 - 4 = 2.
        // Otherwise they are the selected ones, such as 2 for both of Ann's; an answer of No
        // deletes 0.
        const int gone = yes ? (conversationGone ? 6 - shownAfter.size() : selected.size()) : 0;
        QCOMPARE(archiveCount(folder, QStringLiteral("message")), qint64(6 - gone));
        QCOMPARE(page.messageData().messages().size(), 6 - gone);
        // The picture survives exactly when message 2 does.
        QCOMPARE(QFileInfo::exists(folder.absoluteFilePath(kPicture)), pictureKept);

        // Reselecting the group checks that it dropped any message deleted through another
        // conversation.
        selectConversation(page, kGroup);
        QCOMPARE(shownTexts(page), groupAfter);
        // Every conversation lists live records only.
        for (const _MsgChat *c : page.messageData().chats()) {
            for (const _MsgMessage *m : c->_messages)
                QVERIFY(page.messageData().messages().contains(const_cast<_MsgMessage *>(m)));
        }
    }

    // With nothing selected the tool bar empties the message archive and deletes its files, and
    // only that.
    void deletingEverything()
    {
        // The tool bar is used with no conversation or row selected, which is the case that
        // targets all messages.
        std::unique_ptr<_LocalDbItemNode> local = localDb();
        const QDir folder = local->dir;
        SMSMainForm page(local.get(), &m_root);
        QCOMPARE(page.handleItemModel().nodes().size(), 3);
        // Answering No leaves the archive file and all six shown messages as they were.
        answerBoxes(false);
        QVERIFY(QMetaObject::invokeMethod(&page, "miToolbarDel"));
        QCOMPARE(boxTexts(), QStringList { "Confirm to delete all Messages?" });
        QVERIFY(QFileInfo::exists(folder.absoluteFilePath(kSmsDb)));
        QCOMPARE(page.smsItemModel().messages.size(), 6);

        // Answering Yes shows the confirmation again and then a success box.
        answerBoxes(true);
        QVERIFY(QMetaObject::invokeMethod(&page, "miToolbarDel"));
        QCOMPARE(boxTexts(),
            QStringList({ "Confirm to delete all Messages?", "Successfully deleted all Messages." }));
        {
            Sqlite3DB emptied;
            // The message table still exists but holds no rows, and the attachment file is gone.
            emptied.openThrow(folder.absoluteFilePath(kSmsDb), 1);
            Sqlite3Cursor messages = emptied.queryThrow("select count(*) from message");
            QVERIFY(messages.moveNext());
            QCOMPARE(messages.getInt(0), 0);
        }
        QVERIFY(!QFileInfo::exists(folder.absoluteFilePath(kPicture)));
        // The other archive beside sms.db keeps its content.
        QCOMPARE(readFile(folder.absoluteFilePath(QStringLiteral("calls.db"))), QByteArray("other archive"));
        QCOMPARE(page.handleItemModel().nodes().size(), 0);
        QCOMPARE(page.smsItemModel().messages.size(), 0);
        // The page drops every conversation and message, and its count label reads zero.
        QCOMPARE(page.widgets().lbCount->text(), QStringLiteral("Total: 0"));
    }
};

// Creates the application object and runs each private slot, with its data rows, in declaration
// order.
QTEST_MAIN(TestSMSMenus)
#include "tst_smsmenus.moc"
