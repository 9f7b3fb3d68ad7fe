// A phone unplugged while one of its pages is open, or while a job talks to it: the application
// lives on, the device's node and page go, a running job ends with a box that says the device left,
// and the phone plugged in again works. The whole application is registered, as at start.

#include "calls/CallsArea.h"
#include "calls/LocalCallHistoryDb.h"
#include "common/CacheEntries.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "common/WindowNodes.h"
#include "contacts/ContactCombineRule.h"
#include "contacts/ContactsArea.h"
#include "contacts/LocalContactsDb.h"
#include "device/DeviceLink.h"
#include "device/IOSMobileBackupThread.h"
#include "device/iDevice.h"
#include "foundation/DataFolders.h"
#include "foundation/Opener.h"
#include "media/FileSysMainForm.h"
#include "media/MediaArea.h"
#include "messages/IOS6MessageDb.h"
#include "messages/MessagesArea.h"
#include "organizer/LocalBookmarkDb.h"
#include "organizer/LocalCalendarsDb.h"
#include "organizer/OrganizerArea.h"
#include "resources/Resources.h"
#include "shell/AbsMainForm.h"
#include "shell/AppRegistry.h"
#include "shell/DataSourceSelForm.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"
#include "shell/Tips.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <utility>

using namespace testsupport;

namespace {

const QString kGone = QStringLiteral("The device was disconnected. Connect it again and try once more.");
// The local database whose records (calls, contacts, messages, calendar events, bookmarks) are sent
// to the device.
const QString kCallsDb = QStringLiteral("Calls");

QStringList texts(const QList<MessageBoxSeam::Box> &boxes)
{
    QStringList list;
    for (const MessageBoxSeam::Box &box : boxes)
        list << QString::number(int(box.icon)) + QLatin1Char(' ') + box.text;
    return list;
}

// What a failure box says of the job: the box's head and its closing words about support left out.
QString errorText(const QString &box)
{
    const QString head = QStringLiteral("An Error Occurred. <br/><br/>");
    QString text = box.mid(box.indexOf(head) + head.size());
    text.truncate(text.lastIndexOf(QLatin1String("<br/><br/> Or you can contact ")));
    return text;
}

bool runGenerator(const QStringList &args)
{
    QProcess generator;
    generator.setProcessChannelMode(QProcess::ForwardedChannels);
    generator.start(python(), args);
    return generator.waitForFinished(kPatienceMs) && generator.exitCode() == 0;
}

} // namespace

class TestUnplug : public QObject {
    Q_OBJECT

    QTranslator m_translator;
    AppRegistry m_registry;
    QTemporaryDir m_out;
    std::unique_ptr<SimDevice> m_sim;
    const QString m_udid = QLatin1String(simdev::NEW);

    // Simulator commands of the row run while the job asks the user (its device picker or its
    // question), the first time only.
    QStringList m_atAsk;
    // The category of the local database a row of type ITEMNODE_LOCALDB opens.
    int m_localCategory = ITEMNODE_CALL_HISTORY;
    // Every wait of a row ends by then, so that a wait that runs out reports itself before the
    // test function's own time limit (300 s) ends the program.
    QDeadlineTimer m_rowEnd;

    QString media(const QString &path) const { return m_sim->media(m_udid, path); }

    int patience() const { return int(qMax<qint64>(1, m_rowEnd.remainingTime())); }

    // The device's state in the simulator: attached, detached or rebooting.
    QString simState()
    {
        for (const QString &entry : m_sim->control(QStringLiteral("list")).split(QLatin1Char(' '))) {
            if (entry.startsWith(m_udid + QLatin1Char(':')))
                return entry.section(QLatin1Char(':'), 2, 2);
        }
        return QString();
    }

    // Runs simulator commands; one that plugs or unplugs the phone returns once the multiplexer
    // lists the device, or no longer does, as a job that starts next would find it.
    void runCommands(const QStringList &commands)
    {
        for (const QString &command : commands) {
            QVERIFY2(m_sim->ok(command), qPrintable(command + m_sim->logTail()));
            const bool detach = command.startsWith(QLatin1String("detach "));
            if (detach || command.startsWith(QLatin1String("attach "))) {
                QVERIFY2(QTest::qWaitFor([&] { return mobiledevice_gone(m_udid) == detach; }, patience()),
                    qPrintable(command + m_sim->logTail()));
            }
        }
    }

    void runAsked() { runCommands(std::exchange(m_atAsk, {})); }

    // Runs simulator commands while a menu is open, as a user meets an unplugging while a menu is
    // open: device events wait until it closes, so the job started next finds the device's node,
    // and its page, still there.
    void runHeld(const QStringList &commands)
    {
        if (commands.isEmpty())
            return;
        QMenu menu;
        menu.addAction(QStringLiteral("Open"));
        menu.popup(QPoint(10, 10));
        QTRY_VERIFY(QApplication::activePopupWidget() == &menu);
        runCommands(commands);
        menu.close();
    }

    // Every box is answered as a user who goes on would: questions Yes, the rest OK.
    void answerBoxes()
    {
        MessageBoxSeam::clear();
        for (int i = 0; i < 40; ++i) {
            MessageBoxSeam::setNextAnswer([this](const MessageBoxSeam::Box &box) {
                if (box.icon != QMessageBox::Question)
                    return int(QMessageBox::Ok);
                runAsked();
                return int(QMessageBox::Yes);
            });
        }
    }

    // The row's page: a category of the device, the device's own page, or the call history or the
    // contacts of a local database.
    AbsTreeItemModel::_ItemNode *pageNode(MainWindow &window, int type)
    {
        if (type == ITEMNODE_LOCALDB) {
            for (AbsTreeItemModel::_ItemNode *database : window.model()->localDbRoot->children) {
                if (database->name == kCallsDb) {
                    // Selected once, a database lists its categories.
                    window.tree()->setCurrentIndex(window.model()->indexOfItemNode(database));
                    return childOfType(database, m_localCategory);
                }
            }
            return nullptr;
        }
        _IOSDeviceItemNode *device = deviceNode(window, m_udid);
        return device && type != ITEMNODE_IOS_DEVICE ? childOfType(device, type) : device;
    }

    AbsMainForm *openPage(MainWindow &window, int type)
    {
        AbsTreeItemModel::_ItemNode *node = pageNode(window, type);
        if (!node)
            return nullptr;
        window.tree()->setCurrentIndex(window.model()->indexOfItemNode(node));
        return window.page();
    }

    // Runs the row's job on its page as the user starts it; returns when the job has ended.
    void runJob(AbsMainForm *page, const QString &job)
    {
        if (job == QLatin1String("export files") || job == QLatin1String("import files")
            || job == QLatin1String("delete files")) {
            auto *files = qobject_cast<FileSysMainForm *>(page);
            QVERIFY(files);
            ItemModelFileSys *model = files->fileModel();
            const QModelIndex mediaRoot = model->index(1, 0);
            QModelIndex target = mediaRoot;
            const QString name = job == QLatin1String("export files") ? QStringLiteral("Big")
                : job == QLatin1String("delete files")                ? QStringLiteral("Doomed.bin")
                                                                      : QString();
            for (int row = 0; !name.isEmpty() && row < model->rowCount(mediaRoot); ++row) {
                if (model->data(model->index(row, 0, mediaRoot)).toString() == name)
                    target = model->index(row, 0, mediaRoot);
            }
            auto *view = files->findChild<MyTreeView *>(QStringLiteral("treeFiles"));
            view->selectionModel()->select(
                target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            view->setCurrentIndex(target);
            if (job == QLatin1String("export files")) {
                QVERIFY(target != mediaRoot);
                FileDialogSeam::setNextFolder(m_out.path());
                QVERIFY(QMetaObject::invokeMethod(page, "miToolbarExport"));
            } else if (job == QLatin1String("delete files")) {
                QVERIFY(target != mediaRoot);
                QVERIFY(QMetaObject::invokeMethod(page, "miDelete"));
            } else {
                FileDialogSeam::setNextFileNames({ m_out.filePath(QStringLiteral("upload.bin")) });
                QVERIFY(QMetaObject::invokeMethod(page, "miImport"));
            }
        } else if (job == QLatin1String("delete contacts")) {
            auto *view = page->findChild<MyTreeView *>(QStringLiteral("treeContacts"));
            QVERIFY(view && view->model()->rowCount() > 0);
            view->selectionModel()->select(
                view->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            QVERIFY(QMetaObject::invokeMethod(page, "miDelete"));
        } else if (job == QLatin1String("import contacts")) {
            FileDialogSeam::setNextFileName(
                m_out.filePath(QStringLiteral("contact.vcf")), QStringLiteral("VCard Files(*.vcf)"));
            QVERIFY(QMetaObject::invokeMethod(page, "miImport"));
        } else if (job == QLatin1String("export music")) {
            FileDialogSeam::setNextFolder(m_out.path());
            QVERIFY(QMetaObject::invokeMethod(page, "miToolbarExport"));
        } else if (job.startsWith(QLatin1String("send "))) {
            // The device chooser offers the one device there is.
            QTimer::singleShot(0, this, [this] {
                auto *picker = qobject_cast<DataSourceSelForm *>(QApplication::activeModalWidget());
                QVERIFY(picker);
                runAsked();
                QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
            });
            QVERIFY(QMetaObject::invokeMethod(page, "miToolbarDB2I"));
        } else {
            QFAIL(qPrintable(QStringLiteral("no job ") + job));
        }
    }

private slots:
    void initTestCase()
    {
        tr_initResources();
        QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_translator);
        MessageBoxSeam::enable();
        FileDialogSeam::enable();
        MainWindow::holdNoDeviceHint();
        opener::setLauncher([](const QString &, const QStringList &) { return true; });
        versioncheck::writeCheckTime(versioncheck::now());
        registerDeviceArea(m_registry);
        registerOrganizerArea(m_registry);
        registerCallsArea(m_registry);
        registerContactsArea(m_registry);
        registerMediaArea(m_registry);
        registerMessagesArea(m_registry);

        m_sim.reset(new SimDevice(SimDevice::Paired, { "iphone11-ios16" }));
        QVERIFY2(m_sim->isReady(), qPrintable(m_sim->error()));
        // What the media pages show; every item of the media library with its file, so that an
        // export that is left alone extracts them all.
        const QString mediagen = sourceDir() + QStringLiteral("/tests/simdevice/mediagen.py");
        QVERIFY(runGenerator(
            { mediagen, "write", media(QString()), "--generation", "asset", "--previews", "v2" }));
        QVERIFY(runGenerator({ mediagen, "music", media(QString()), "--layout", "packed" }));
        QVERIFY(runGenerator({ mediagen, "recordings", media(QString()) }));
        writeFile(media(QStringLiteral("iTunes_Control/Music/F03/MISSING.m4a")), QByteArray(2048, 'm'));
        writeFile(media(QStringLiteral("Doomed.bin")), QByteArray(100, 'd'));
        // Files big enough that a copy is still on its way when the device leaves.
        writeFile(media(QStringLiteral("Big/big.bin")), QByteArray(4 << 20, 'b'));
        writeFile(m_out.filePath(QStringLiteral("upload.bin")), QByteArray(4 << 20, 'u'));
        writeFile(m_out.filePath(QStringLiteral("contact.vcf")),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Quill;Ada;;;\r\nFN:Ada Quill\r\nTEL;TYPE=CELL:07400555222\r\n"
            "END:VCARD\r\n");

        QVERIFY(g_localDbDir().mkpath(kCallsDb));
        LocalCallHistoryDb archive(g_localDbDir().filePath(kCallsDb + QStringLiteral("/calls.db")));
        _CallHistory call;
        call.address = QStringLiteral("07400555111");
        call.flags = 5;
        call.duration = 42;
        call.date = QDateTime::fromSecsSinceEpoch(1500000000);
        archive.insertCallHistory(call);
        LocalContactsDb contacts(g_localDbDir().filePath(kCallsDb + QStringLiteral("/contacts.db")),
            QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
        contacts.beginEdit();
        pim::_Contact contact;
        pim::Entity name;
        name.values.insert(QStringLiteral("data1"), QStringLiteral("Ada Quill"));
        name.values.insert(QStringLiteral("data2"), QStringLiteral("Ada"));
        name.values.insert(QStringLiteral("data3"), QStringLiteral("Quill"));
        pim::Entity phone;
        phone.values.insert(QStringLiteral("data1"), QStringLiteral("07400555222"));
        contact.entities[pim::ENTITY_NAME] << name;
        contact.entities[pim::ENTITY_PHONE] << phone;
        contacts.insertContactBase(contact);
        for (auto it = contact.entities.begin(); it != contact.entities.end(); ++it)
            for (pim::Entity &entity : it.value())
                contacts.insertEntity(contact.id, it.key(), entity);
        contacts.endEdit(true);

        const QDir localDb(g_localDbDir().filePath(kCallsDb));
        IOS6MessageDb messages(localDb, _CountryInfo(), true);
        messages.beginEdit();
        _MsgHandle handle;
        handle.id = QStringLiteral("+447400555222");
        handle.service = QStringLiteral("SMS");
        _MsgChat chat;
        chat.guid = QStringLiteral("SMS;-;+447400555222");
        chat.chat_identifier = handle.id;
        chat.service_name = QStringLiteral("SMS");
        chat.style = 45;
        chat._handles.insert(QStringLiteral("1"), &handle);
        const qint64 chatRow = messages.insertChatAndHandles(chat);
        _MsgMessage message;
        message.guid = QStringLiteral("A0CA1000-0000-4000-8000-000000000001");
        message.text = QStringLiteral("Kept on the computer");
        message.date = 400000045;
        message.is_from_me = 1;
        message.service = QStringLiteral("SMS");
        messages.joinChatMessage(chatRow,
            messages.insertMessage(message, messages.findHandle(handle), 0, QString()), message.date);
        messages.endEdit(true);

        LocalCalendarsDb calendars(localDb.filePath(QStringLiteral("calendars.db")));
        _CalEvent event(0, 0, QStringLiteral("Work"));
        event.summary = QStringLiteral("Kept on the computer");
        event.start = QDateTime(QDate(2024, 6, 1), QTime(10, 0));
        event.end = event.start.addSecs(3600);
        bool existed = false;
        calendars.beginEdit();
        calendars.saveEvent(0, event, &existed);
        calendars.endEdit(true);

        LocalBookmarkDb bookmarks(localDb.filePath(QStringLiteral("bookmarks.db")));
        _Bookmark bookmark(nullptr, false, QStringLiteral("Kept on the computer"),
            QStringLiteral("https://kept.example/"), 0, QString(), 0);
        QList<_Bookmark *> added;
        bookmarks.beginEdit();
        bookmarks.saveBookmarks(&bookmark, added);
        bookmarks.endEdit(true);
    }

    void init()
    {
        m_rowEnd.setRemainingTime(270000);
        FileDialogSeam::clear();
        // A restore that ran to its end reboots the phone: it leaves the bus and comes back by
        // itself a moment later, which must not fall into the next row.
        QVERIFY2(QTest::qWaitFor([this] { return simState() != QLatin1String("rebooting"); }, patience()),
            qPrintable(m_sim->logTail()));
        // Whatever a failed row left: the device plugged in, no fault armed.
        runCommands({ QStringLiteral("attach NEW") });
        QVERIFY(m_sim->ok(QStringLiteral("clear NEW")));
        // The device's own records, as a job that ran to its end in another row did not leave
        // them: a record it sent there would leave the next job of its kind nothing to send.
        for (const char *dataClass : { "Contacts", "Calendars", "Bookmarks" })
            QVERIFY(m_sim->ok(QStringLiteral("sync-store NEW com.apple.%1 fixture").arg(dataClass)));
    }

    // Pages are left open and idle; jobs are started on their page ("open": the page's own load at
    // its opening) with the device's leaving armed in the simulator.
    void unplugged_data()
    {
        QTest::addColumn<int>("type"); // of the page's node
        QTest::addColumn<QString>("job"); // empty: the page is idle
        // Armed just before the job; "ask: " commands run when the job asks the user, "held: "
        // commands while a menu is open just before the job.
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<bool>("told"); // a box says that the device left
        // What that box says after that news, which it says alone when it is given nothing to say
        // besides; "!" before a text: what it must not say.
        QTest::addColumn<QStringList>("words");
        // What the application's log holds of the failure (a pattern; empty: nothing asked).
        QTest::addColumn<QString>("logged");

        QTest::newRow("device") << int(ITEMNODE_IOS_DEVICE) << QString() << QStringList() << false
                                << QStringList() << QString();
        QTest::newRow("photos") << int(ITEMNODE_PHOTOS) << QString() << QStringList() << false
                                << QStringList() << QString();
        QTest::newRow("videos") << int(ITEMNODE_VIDEOS) << QString() << QStringList() << false
                                << QStringList() << QString();
        QTest::newRow("music") << int(ITEMNODE_MUSIC) << QString() << QStringList() << false << QStringList()
                               << QString();
        QTest::newRow("ringtones") << int(ITEMNODE_RINGTONES) << QString() << QStringList() << false
                                   << QStringList() << QString();
        QTest::newRow("playlists") << int(ITEMNODE_PLAYLISTS) << QString() << QStringList() << false
                                   << QStringList() << QString();
        QTest::newRow("recordings") << int(ITEMNODE_RECORDINGS) << QString() << QStringList() << false
                                    << QStringList() << QString();
        QTest::newRow("file system") << int(ITEMNODE_FILESYS) << QString() << QStringList() << false
                                     << QStringList() << QString();
        QTest::newRow("messages") << int(ITEMNODE_SMS) << QString() << QStringList() << false << QStringList()
                                  << QString();
        QTest::newRow("call history") << int(ITEMNODE_CALL_HISTORY) << QString() << QStringList() << false
                                      << QStringList() << QString();
        QTest::newRow("voicemail") << int(ITEMNODE_VOICEMAIL) << QString() << QStringList() << false
                                   << QStringList() << QString();
        QTest::newRow("contacts") << int(ITEMNODE_CONTACTS) << QString() << QStringList() << false
                                  << QStringList() << QString();
        QTest::newRow("calendar") << int(ITEMNODE_CALENDAR) << QString() << QStringList() << false
                                  << QStringList() << QString();
        QTest::newRow("notes") << int(ITEMNODE_NOTES) << QString() << QStringList() << false << QStringList()
                               << QString();
        QTest::newRow("bookmarks") << int(ITEMNODE_BOOKMARKS) << QString() << QStringList() << false
                                   << QStringList() << QString();

        // The job's own connection is cut, and the device unplugged, after that many bytes. The
        // file jobs name what they did not copy.
        QTest::newRow("files out") << int(ITEMNODE_FILESYS) << "export files"
                                   << QStringList { "cut NEW com.apple.afc 200000 detach 1" } << true
                                   << QStringList { "/Big/big.bin" } << QString();
        QTest::newRow("files in") << int(ITEMNODE_FILESYS) << "import files"
                                  << QStringList { "cut NEW com.apple.afc 200000 detach 1" } << true
                                  << QStringList { "/upload.bin" } << QString();
        // The library is read whole; the thumbnail loader, which runs without a form beside the
        // page, meets the unplugging at its first request and the page goes.
        QTest::newRow("photo thumbnails")
            << int(ITEMNODE_PHOTOS) << "open"
            << QStringList { "cut NEW com.apple.afc 1000000000 drop 1", "cut NEW com.apple.afc 100 detach 1" }
            << false << QStringList() << QString();
        QTest::newRow("music out") << int(ITEMNODE_MUSIC) << "export music"
                                   << QStringList { "cut NEW com.apple.afc 3000 detach 1" } << true
                                   << QStringList { "/iTunes_Control/Music/" } << QString();
        // Every job of the backup protocol and of the sync service cut in the middle says that the
        // device left, alone: the protocol's or the library's account of the broken step would
        // only blame the phone, and goes to the log.
        const QString backupWords
            = QStringLiteral("Error attaching to device|Could not receive from mobilebackup2");
        const QString syncWords = QStringLiteral("mobilesync_\\w+ failed\\. return -?\\d+\\.");
        QTest::newRow("backup") << int(ITEMNODE_SMS) << "open"
                                << QStringList { "cut NEW com.apple.mobilebackup2 30000 detach 1" } << true
                                << QStringList { "!Note:", "!Tip:" } << backupWords;
        QTest::newRow("sync") << int(ITEMNODE_CONTACTS) << "open"
                              << QStringList { "cut NEW com.apple.mobilesync 3000 detach 1" } << true
                              << QStringList() << syncWords;
        QTest::newRow("calendar, cut in the load")
            << int(ITEMNODE_CALENDAR) << "open"
            << QStringList { "sync-fault NEW com.apple.Calendars records detach 1" } << true << QStringList()
            << syncWords;
        QTest::newRow("bookmarks, cut in the load")
            << int(ITEMNODE_BOOKMARKS) << "open"
            << QStringList { "sync-fault NEW com.apple.Bookmarks records detach 1" } << true << QStringList()
            << syncWords;
        QTest::newRow("contacts, changes cut on their way")
            << int(ITEMNODE_CONTACTS) << "delete contacts"
            << QStringList { "sync-fault NEW com.apple.Contacts send detach 1" } << true << QStringList()
            << syncWords;
        QTest::newRow("contacts, restore cut at its end")
            << int(ITEMNODE_CONTACTS) << "import contacts"
            << QStringList { "sync-fault NEW com.apple.Contacts finish detach 1" } << true << QStringList()
            << syncWords;
        QTest::newRow("contacts transfer, cut")
            << int(ITEMNODE_LOCALDB) << "send contacts"
            << QStringList { "sync-fault NEW com.apple.Contacts send detach 1" } << true << QStringList()
            << syncWords;
        QTest::newRow("calendar transfer, cut")
            << int(ITEMNODE_LOCALDB) << "send calendar"
            << QStringList { "sync-fault NEW com.apple.Calendars send detach 1" } << true << QStringList()
            << syncWords;
        QTest::newRow("bookmarks transfer, cut")
            << int(ITEMNODE_LOCALDB) << "send bookmarks"
            << QStringList { "sync-fault NEW com.apple.Bookmarks send detach 1" } << true << QStringList()
            << syncWords;
        // The transfers through a backup: the device's backup is cut, or it passes and the
        // restore of the merged backup is cut.
        QTest::newRow("transfer, backup cut")
            << int(ITEMNODE_LOCALDB) << "send calls"
            << QStringList { "cut NEW com.apple.mobilebackup2 30000 detach 1" } << true << QStringList()
            << backupWords;
        QTest::newRow("transfer") << int(ITEMNODE_LOCALDB) << "send calls"
                                  << QStringList { "cut NEW com.apple.mobilebackup2 1000000000 drop 1",
                                         "cut NEW com.apple.mobilebackup2 30000 detach 1" }
                                  << true << QStringList { "!Note:", "!Tip:" } << backupWords;
        QTest::newRow("messages transfer, backup cut")
            << int(ITEMNODE_LOCALDB) << "send messages"
            << QStringList { "cut NEW com.apple.mobilebackup2 30000 detach 1" } << true << QStringList()
            << backupWords;
        QTest::newRow("messages transfer, restore cut")
            << int(ITEMNODE_LOCALDB) << "send messages"
            << QStringList { "cut NEW com.apple.mobilebackup2 1000000000 drop 1",
                   "cut NEW com.apple.mobilebackup2 30000 detach 1" }
            << true << QStringList() << backupWords;
        // Chosen in the device picker, the device leaves before the transfer starts: nothing was
        // done, and there is nothing to restart.
        QTest::newRow("transfer, gone in the picker")
            << int(ITEMNODE_LOCALDB) << "send calls" << QStringList { "ask: detach NEW" } << true
            << QStringList { "!restart", "!No device found", "!Note:", "!Tip:" } << QString();
        // Chosen in the device picker, the device leaves and comes back: the transfer was for the
        // connection that ended, and a backup of it must not be restored to the device as if
        // nothing had happened.
        QTest::newRow("transfer, gone and back in the picker")
            << int(ITEMNODE_LOCALDB) << "send calls" << QStringList { "ask: detach NEW", "ask: attach NEW" }
            << true << QStringList { "!restart", "!Note:", "!Tip:" } << QString();
        // The same for the contacts, which go to the device through its sync service.
        QTest::newRow("contacts transfer, gone and back in the picker")
            << int(ITEMNODE_LOCALDB) << "send contacts"
            << QStringList { "ask: detach NEW", "ask: attach NEW" } << true
            << QStringList { "!mobiledevice", "!return" } << QString();
        // Every sync road with the device gone before its session starts: the sentence alone,
        // none of the library's words around it. (The notes of this device, iOS 16, are not
        // synced at all; the notes workers are tried on an older system in organizer_devicesync.)
        const QStringList alone { "!mobiledevice", "!mobilesync", "!return", "!error.", "!supported" };
        QTest::newRow("contacts, gone before the load")
            << int(ITEMNODE_CONTACTS) << "open" << QStringList { "held: detach NEW" } << true << alone
            << QString();
        QTest::newRow("calendar, gone before the load")
            << int(ITEMNODE_CALENDAR) << "open" << QStringList { "held: detach NEW" } << true << alone
            << QString();
        QTest::newRow("bookmarks, gone before the load")
            << int(ITEMNODE_BOOKMARKS) << "open" << QStringList { "held: detach NEW" } << true << alone
            << QString();
        QTest::newRow("contacts, changes sent after the device left")
            << int(ITEMNODE_CONTACTS) << "delete contacts" << QStringList { "ask: detach NEW" } << true
            << alone << QString();
        QTest::newRow("contacts, restored after the device left")
            << int(ITEMNODE_CONTACTS) << "import contacts" << QStringList { "held: detach NEW" } << true
            << alone << QString();
        QTest::newRow("delete files")
            << int(ITEMNODE_FILESYS) << "delete files" << QStringList { "ask: detach NEW" } << true
            << QStringList { "/Doomed.bin" } << QString();
    }

    void unplugged()
    {
        QFETCH(int, type);
        QFETCH(QString, job);
        QFETCH(QStringList, faults);
        QFETCH(bool, told);
        QFETCH(QStringList, words);
        QFETCH(QString, logged);
        LogCapture log;
        QStringList armed;
        QStringList held;
        m_atAsk.clear();
        for (const QString &fault : faults) {
            if (fault.startsWith(QLatin1String("ask: ")))
                m_atAsk << fault.mid(5);
            else if (fault.startsWith(QLatin1String("held: ")))
                held << fault.mid(6);
            else
                armed << fault;
        }
        const bool opening = job == QLatin1String("open");
        m_localCategory = job == QLatin1String("send contacts") ? ITEMNODE_CONTACTS
            : job == QLatin1String("send messages")             ? ITEMNODE_SMS
            : job == QLatin1String("send calendar")             ? ITEMNODE_CALENDAR
            : job == QLatin1String("send bookmarks")            ? ITEMNODE_BOOKMARKS
                                                                : ITEMNODE_CALL_HISTORY;
        answerBoxes();

        MainWindow window(m_registry);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(deviceNode(window, m_udid), patience());
        _IOSDeviceItemNode *device = deviceNode(window, m_udid);
        // The record of this connection: a node of the device plugged in again holds another.
        const QSharedPointer<IOSDevice> record = device->device;
        MessageBoxSeam::takeShown();

        if (opening) {
            for (const QString &fault : armed)
                QVERIFY2(m_sim->ok(fault), qPrintable(fault));
            runHeld(held);
        }
        QPointer<AbsMainForm> page = openPage(window, type);
        QVERIFY(page);
        const QStringList opened = texts(MessageBoxSeam::takeShown());
        QStringList ran;
        if (job.isEmpty()) {
            QVERIFY(m_sim->ok(QStringLiteral("detach NEW")));
        } else if (!opening) {
            for (const QString &fault : armed)
                QVERIFY2(m_sim->ok(fault), qPrintable(fault));
            runHeld(held);
            runJob(page, job);
            // The job's boxes to its end: a device back by then says hello after them.
            ran = texts(MessageBoxSeam::takeShown());
        }

        // The application lives on; the device's node and whatever page showed it are gone.
        QTRY_VERIFY2_WITH_TIMEOUT(!deviceNode(window, m_udid) || deviceNode(window, m_udid)->device != record,
            qPrintable(m_sim->logTail()), patience());
        if (type != ITEMNODE_LOCALDB)
            QTRY_VERIFY(page.isNull());
        QVERIFY(window.page());
        QVERIFY(!isWithin(currentNode(window), device));
        const QStringList later = texts(MessageBoxSeam::takeShown());
        const QStringList shown = (opening ? opened : ran) + (ran.isEmpty() ? later : QStringList());
        QVERIFY2(later.filter(QStringLiteral("Successfully")).isEmpty(), qPrintable(later.join('\n')));
        if (told) {
            QVERIFY2(!shown.isEmpty() && shown.last().startsWith(QString::number(QMessageBox::Critical)),
                qPrintable(shown.join(QLatin1Char('\n'))));
            QVERIFY2(shown.filter(QStringLiteral("Successfully")).isEmpty(), qPrintable(shown.join('\n')));
            const QString said = errorText(shown.last());
            if (words.filter(QRegularExpression(QStringLiteral("^[^!]"))).isEmpty())
                QCOMPARE(said, kGone);
            else
                QVERIFY2(said.startsWith(kGone), qPrintable(said));
            for (const QString &word : words) {
                const bool absent = word.startsWith(QLatin1Char('!'));
                QVERIFY2(said.contains(absent ? word.mid(1) : word, Qt::CaseInsensitive) != absent,
                    qPrintable(word + QLatin1Char('\n') + said));
            }
        } else {
            QVERIFY2(
                shown.filter(QRegularExpression(QStringLiteral("^%1 ").arg(QMessageBox::Critical))).isEmpty(),
                qPrintable(shown.join(QLatin1Char('\n'))));
            if (!opening)
                QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
        }

        if (!logged.isEmpty()) {
            QVERIFY2(!log.lines().filter(QRegularExpression(logged)).isEmpty(),
                qPrintable(logged + QLatin1Char('\n') + log.lines().join(QLatin1Char('\n'))));
        }

        // A transfer through the device's backup, cut short after the merge, leaves nothing of its
        // own in the cache of that backup.
        if (job == QLatin1String("send messages")) {
            const QStringList cache = testsupport::cacheEntries(
                iosbackup_temp_dir(QStringLiteral("sys")).absoluteFilePath(m_udid));
            const QStringList left = cache.filter(QRegularExpression(QStringLiteral("/sms\\.db\\d")));
            QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
        }

        // Plugged in again, the page opens as it did and the job runs to its end.
        runCommands({ QStringLiteral("attach NEW") });
        QTRY_VERIFY_WITH_TIMEOUT(deviceNode(window, m_udid), patience());
        MessageBoxSeam::takeShown();
        page = openPage(window, type);
        QVERIFY(page);
        const QStringList reopened = texts(MessageBoxSeam::takeShown());
        if (job.isEmpty()) {
            QCOMPARE(reopened, opened);
        } else if (opening) {
            QVERIFY2(reopened.filter(QRegularExpression(QStringLiteral("^%1 ").arg(QMessageBox::Critical)))
                         .isEmpty(),
                qPrintable(reopened.join(QLatin1Char('\n'))));
        } else {
            runJob(page, job);
            const QStringList again = texts(MessageBoxSeam::takeShown());
            QVERIFY2(!again.isEmpty() && again.last().contains(QLatin1String("Successfully")),
                qPrintable(again.join(QLatin1Char('\n'))));
        }
        // Whatever was cut, the phone is left no staged part of a file.
        QDirIterator files(media(QString()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext())
            QVERIFY2(!files.next().endsWith(QLatin1String(".part")), qPrintable(files.filePath()));
    }
};

QTEST_MAIN(TestUnplug)
#include "tst_unplug.moc"
