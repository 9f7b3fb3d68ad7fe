/*
 * Tests the conversion of old message archives, folders holding an "mms.db", into the newer
 * message database that the checks read below "file-relay". writeOldArchive builds one archive
 * with odd addresses, a message with no handle and attachments that are missing, of other types or
 * reached only by leaving the "attachments" folder. One case converts a folder in place twice; the
 * others run UpdateLocalDbThread over every folder of the local database directory, for success
 * and for a broken archive, and finally through the application's start-up. The cases share that
 * directory, so each removes what it wrote there.
 */
#include "common/MsgGenerator.h"
#include "common/TestSupport.h"
#include "foundation/DataFolders.h"
#include "messages/IOS6MessageDb.h"
#include "messages/MessagesArea.h"
#include "messages/UpdateLocalDbThread.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/MainWindow.h"
#include "shell/ProgressForm.h"
#include "shell/Startup.h"
#include "shell/Tips.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QDirIterator>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace {

using testsupport::row;

// An old archive: a text message, a message with six attachments of every kind, a message whose
// handle is gone, and one with an e-mail address.
void writeOldArchive(const QDir &folder)
{
    QJsonObject desc;
    desc["handle"] = QJsonArray {
        row({ { "rowid", 1 }, { "address", "+44 (20) 7946-0000" }, { "person", "Ann" }, { "suffix", "a" } }),
        row({ { "rowid", 2 }, { "address", "Bob@Example.COM" }, { "suffix", "b" } })
    };
    // Message 2 has an empty body and carries every attachment; message 3 points at handle 99,
    // which has no row.
    desc["message"] = QJsonArray {
        row({ { "rowid", 1 }, { "date", 978307200 }, { "is_send", 1 }, { "body", "hello" },
            { "handle_id", 1 } }),
        row({ { "rowid", 2 }, { "date", 978307300 }, { "is_send", 0 }, { "body", "" }, { "handle_id", 1 } }),
        row({ { "rowid", 3 }, { "date", 978307400 }, { "is_send", 0 }, { "body", "lost" },
            { "handle_id", 99 } }),
        row({ { "rowid", 4 }, { "date", 978307500 }, { "is_send", 1 }, { "body", "mail" },
            { "handle_id", 2 } }),
    };
    // Only the first four entries get a file below "attachments"; "gone.png" has none, and the
    // last two lead out of the folder through ".." or through a symbolic link.
    const QList<QPair<QString, QString>> files { { "pics/a.jpg", "image/jpeg" },
        { "doc.pdf", "application/pdf" }, { "note.txt", "TEXT/plain" }, { "blank.txt", "text/plain" },
        { "gone.png", "image/png" }, { "../../outside.jpg", "image/jpeg" },
        { "linked/x.jpg", "image/jpeg" } };
    QJsonArray attachments, links;
    for (int i = 0; i < files.size(); ++i) {
        attachments.append(row({ { "rowid", i + 1 }, { "guid", QStringLiteral("g%1").arg(i) },
            { "filename", files[i].first }, { "mime_type", files[i].second } }));
        // Each attachment row is joined to message 2.
        links.append(row({ { "message_id", 2 }, { "attachment_id", i + 1 } }));
    }
    desc["attachment"] = attachments;
    desc["message_attachment"] = links;
    QVERIFY(msggen::write(folder.filePath("mms.db"), "mms", desc));
    testsupport::writeFile(folder.filePath("attachments/pics/a.jpg"), "jpeg");
    testsupport::writeFile(folder.filePath("attachments/doc.pdf"), "pdf");
    testsupport::writeFile(folder.filePath("attachments/note.txt"), " note text \n");
    testsupport::writeFile(folder.filePath("attachments/blank.txt"), " \n\t");
    // This file sits beside "attachments" and is reached only by the ".." name.
    testsupport::writeFile(folder.filePath("outside.jpg"), "not to be copied");
    // A link inside "attachments" that leads out of it.
    testsupport::writeFile(folder.filePath("elsewhere/x.jpg"), "not to be copied either");
    // The relative target is resolved from the "attachments" folder, so "linked" points at the
    // sibling "elsewhere".
    QVERIFY(QFile::link("../elsewhere", folder.filePath("attachments/linked")));
}

// Returns the first column of each result row of the converted database below "file-relay"; a
// failing open or query throws and fails the case.
QStringList column(const QDir &folder, const QString &sql)
{
    Sqlite3DB db;
    db.openThrow(folder.absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db"), 1);
    Sqlite3Cursor c = db.queryThrow(sql);
    QStringList out;
    while (c.moveNext())
        out << c.getText(0);
    return out;
}

// Finds the application's main window among the top-level widgets, or null while none exists.
MainWindow *mainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<MainWindow *>(widget))
            return window;
    }
    return nullptr;
}

} // namespace

class TestUpdateLocalDb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void convertOneArchive();
    void runConvertsEveryFolder();
    void failureKeepsOldArchive();
    void startupShowsTheForm();

private:
    testsupport::TemporaryHome m_home;
    // Holds the folder that convertOneArchive converts in place.
    QTemporaryDir m_dir;
};

void TestUpdateLocalDb::initTestCase()
{
    tr_initResources();
    testsupport::setTimeZone("UTC");
    MessageBoxSeam::enable();
    // A case that runs long on a busy machine would also meet the hint of a phone not found
    // among the boxes it counts.
    MainWindow::holdNoDeviceHint();
}

void TestUpdateLocalDb::convertOneArchive()
{
    const QDir folder(m_dir.filePath("one"));
    writeOldArchive(folder);
    ProgressForm form { QString() };
    UpdateLocalDbThread worker(form, nullptr);
    // Source and target are the same folder, so the new database lands beside "mms.db".
    worker.updateMessagesDbThrow(folder, folder);

    QCOMPARE(column(folder, "select id from handle order by id"),
        QStringList({ "+442079460000", "bob@example.com" }));
    QCOMPARE(column(folder, "select _ct_name from handle where id='+442079460000'"), QStringList { "Ann" });
    // Dates are the archive's less 978307200, so 978307500 becomes 300. Message 2 yields five rows
    // at 100: four object-replacement characters, one per attachment row, and the text of
    // "note.txt" as it is; the blank text file gives none, and message 3, whose handle is gone,
    // gives none either.
    QCOMPARE(column(folder, "select date || '|' || is_from_me || '|' || text from message order by rowid"),
        QStringList({ "0|1|hello", QString::fromUtf16(u"100|0|\xFFFC"), "100|0| note text \n",
            QString::fromUtf16(u"100|0|\xFFFC"), QString::fromUtf16(u"100|0|\xFFFC"),
            QString::fromUtf16(u"100|0|\xFFFC"), "300|1|mail" }));
    // Four image rows remain, so "doc.pdf" and the text files get no attachment row.
    QCOMPARE(column(folder, "select uti || ' ' || mime_type from attachment order by rowid"),
        QStringList({ "public.jpeg image/jpeg", "public.png image/png", "public.jpeg image/jpeg",
            "public.jpeg image/jpeg" }));
    // Each of the four placeholder messages has an attributed body.
    QCOMPARE(column(folder, "select length(attributedBody) from message where attributedBody is not null"),
        QStringList({ "308", "308", "308", "308" }));
    // One chat each for Ann's and Bob's handle.
    QCOMPARE(column(folder, "select count(*) from chat"), QStringList { "2" });
    QCOMPARE(
        column(folder, "select group_concat(account) from message"), QStringList { "e:,e:,e:,e:,e:,e:,e:" });
    const QStringList names = column(folder, "select filename from attachment order by rowid");
    // The copy goes into two hex levels and a GUID folder and keeps its original base name.
    QVERIFY2(QRegularExpression("^~/Library/SMS/Attachments/[0-9a-f]{2}/[0-9a-f]{2}/[0-9A-F-]{36}/a\\.jpg$")
                 .match(names.value(0))
                 .hasMatch(),
        qPrintable(names.value(0)));
    // Maps the stored "~/" name to the path below "file-relay" where the copy was written.
    const QString copied = IOS6MessageDb::attachmentRelativePath(names.value(0));
    QCOMPARE(testsupport::readFile(folder.absoluteFilePath("file-relay/" + copied)), QByteArray("jpeg"));
    // Only the picture inside "attachments" was copied.
    int files = 0;
    // Counts every file in the attachment tree: "outside.jpg" and the file behind the link must
    // not have been copied.
    QDirIterator it(folder.absoluteFilePath("file-relay/var/mobile/Library/SMS/Attachments"), QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
    }
    QCOMPARE(files, 1);

    // Converting the same archive again adds nothing.
    worker.updateMessagesDbThrow(folder, folder);
    // A second run over the same folder leaves 7 messages and 4 attachments; converting in place
    // does not remove "mms.db".
    QCOMPARE(column(folder, "select count(*) from message"), QStringList { "7" });
    QCOMPARE(column(folder, "select count(*) from attachment"), QStringList { "4" });
    QVERIFY(QFileInfo::exists(folder.filePath("mms.db")));
}

void TestUpdateLocalDb::runConvertsEveryFolder()
{
    const QDir root = g_localDbDir();
    const QDir old(root.filePath("Old"));
    writeOldArchive(old);
    const QDir again(root.filePath("Again"));
    writeOldArchive(again);
    // An existing backup name forces the run to choose another one for this folder.
    testsupport::writeFile(again.filePath("mms.db-bak"), "an earlier one");
    // A folder with no archive, which the run must leave empty.
    QVERIFY(root.mkpath("Plain"));

    ProgressForm form { QString() };
    form.setCancelable(false);
    UpdateLocalDbThread worker(form, nullptr);
    // Answers the single success box.
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    worker.start();
    form.exec();
    form.waitForThread(worker, true);
    QVERIFY(!form.canceled);
    const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).text, QStringLiteral("Successfully updated local database."));

    // The run renames each archive to "mms.db-bak", or to "mms(1).db-bak" when that name is taken,
    // leaving the earlier file untouched.
    QVERIFY(!QFileInfo::exists(old.filePath("mms.db")));
    QVERIFY(QFileInfo::exists(old.filePath("mms.db-bak")));
    QCOMPARE(column(old, "select count(*) from message"), QStringList { "7" });
    QVERIFY(!QFileInfo::exists(again.filePath("mms.db")));
    QCOMPARE(testsupport::readFile(again.filePath("mms.db-bak")), QByteArray("an earlier one"));
    QVERIFY(QFileInfo::exists(again.filePath("mms(1).db-bak")));
    QCOMPARE(QDir(root.filePath("Plain")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    // After the run the root holds no archive left to convert.
    QVERIFY(!hasOldMessageArchive(root));
    // Later cases run the converter over the same root, so these folders must not remain.
    for (const char *name : { "Old", "Again", "Plain" })
        g_delDirCascade(root.filePath(QLatin1String(name)));
}

void TestUpdateLocalDb::failureKeepsOldArchive()
{
    const QDir root = g_localDbDir();
    const QDir broken(root.filePath("Broken"));
    // The file begins with the SQLite header text, but the rest is filler, so reading it fails.
    testsupport::writeFile(
        broken.filePath("mms.db"), QByteArray("SQLite format 3") + QByteArray(300, '\x7f'));
    ProgressForm form { QString() };
    UpdateLocalDbThread worker(form, nullptr);
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    worker.start();
    form.exec();
    form.waitForThread(worker, true);
    // A failure ends the form as canceled, shows one critical box and keeps the archive.
    QVERIFY(form.canceled);
    const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).icon, QMessageBox::Critical);
    QVERIFY(QFileInfo::exists(broken.filePath("mms.db")));
    // Removed so that the start-up case finds only its own folder.
    g_delDirCascade(broken.path());
}

void TestUpdateLocalDb::startupShowsTheForm()
{
    WebSettings::setUpdateService(QUrl(QStringLiteral("http://127.0.0.1:9")));
    versioncheck::writeCheckTime(versioncheck::now());
    const QDir root = g_localDbDir();
    writeOldArchive(QDir(root.filePath("Phone")));
    AppRegistry area;
    registerMessagesArea(area);
    // The area's own converter, watched: the window may close only once start-up has released it
    // (a close from inside the form's loop would quit before the application's loop has started).
    AppRegistry registry = area;
    QPointer<QThread> worker;
    bool started = false;
    // The QPointer turns null once the converter's thread object is deleted, which the timer waits
    // for.
    registry.setArchiveConverter([&](ProgressForm &form, QObject *parent) -> QThread * {
        started = true;
        worker = area.createArchiveConverter(form, parent);
        return worker;
    });

    bool formSeen = false;
    bool windowUp = false;
    // Notes, when the success box shows, whether the progress form and the main window are
    // visible; always answers Ok.
    MessageBoxSeam::setNextAnswer([&](const MessageBoxSeam::Box &) {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<ProgressForm *>(widget) && widget->isVisible())
                formSeen = true;
        }
        windowUp = mainWindow() && mainWindow()->isVisible();
        return int(QMessageBox::Ok);
    });
    auto *timer = new QTimer;
    // Closes the window only once it is shown, no modal dialog is open, and the converter has
    // started and been deleted; deleteLater ends the polling.
    QObject::connect(timer, &QTimer::timeout, [timer, &started, &worker] {
        MainWindow *window = mainWindow();
        if (!window || !window->isVisible() || QApplication::activeModalWidget() || !started || worker)
            return;
        timer->deleteLater();
        window->close();
    });
    timer->start(20);
    QCOMPARE(runApplication(*qApp, registry), 0);
    QVERIFY(formSeen);
    QVERIFY(windowUp);
    QCOMPARE(
        MessageBoxSeam::takeShown().value(0).text, QStringLiteral("Successfully updated local database."));
    // The start-up conversion gives the same 7 messages as convertOneArchive.
    QCOMPARE(registry.count(QDir(root.filePath("Phone"))).messages, qint64(7));
}

QTEST_MAIN(TestUpdateLocalDb)
#include "tst_updatelocaldb.moc"
