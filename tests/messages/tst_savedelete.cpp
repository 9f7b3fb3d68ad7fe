/*
 * Tests saving messages into a local archive folder with BackupMMSThread and deleting them again
 * with DeleteMMSThread. Each test checks row counts in the archive's sms.db, the message boxes
 * shown, progress updates and which attachment files remain. Device builds ten messages with
 * picture files on disk. save and remove run a worker on a RecordingForm, with an optional cancel
 * point armed on a progress text. Archive reads a saved archive back into the message objects that
 * remove takes, and every test works in fresh numbered folders under one temporary directory.
 */
#include "MsgJobFixture.h"
#include "common/LockHolder.h"
#include "common/RecordingForm.h"
#include "messages/BackupMMSThread.h"
#include "messages/DeleteMMSThread.h"
#include "messages/IOS6MessageDb.h"
#include "resources/Resources.h"
#include "shell/WebSettings.h"

#include <QtTest>

using namespace msgjob;
using testsupport::RecordingForm;

namespace {

// Where attachment files land inside an archive folder; tests append the part that follows
// "~/Library/SMS/Attachments/" in a row's path, e.g. "aa/own.jpg".
const QString kAttachments = QStringLiteral("file-relay/var/mobile/Library/SMS/Attachments/");

// Returns the first column of the first row that sql yields from the folder's archive database, or
// -1 when there is no row.
qint64 scalar(const QDir &folder, const QString &sql)
{
    Sqlite3DB db;
    db.openThrow(folder.absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db"), 1);
    Sqlite3Cursor c = db.queryThrow(sql);
    return c.moveNext() ? c.getInt64(0) : -1;
}

// Ten messages of a device: a conversation of eight with pictures, two of them sharing one file
// under two attachment rows (as two devices' rows do), and a conversation of two.
struct Device : Fixture {
    // Even i pass Ann as the handle and odd i pass none, alternating the direction; dates step by
    // 100 from 1000, so i = 3 gets 1300.
    explicit Device(const QString &files)
    {
        _MsgHandle *ann = handle("+4915100000001", "Ann");
        _MsgHandle *bob = handle("+4915100000002");
        _MsgChat *withAnn = chat("+4915100000001", { ann });
        _MsgChat *withBob = chat("+4915100000002", { bob });
        for (int i = 0; i < 8; ++i)
            message(
                withAnn, i % 2 ? nullptr : ann, 1000 + 100 * i, QStringLiteral("to and from Ann %1").arg(i));
        testsupport::writeFile(files + "/own.jpg", "own picture");
        testsupport::writeFile(files + "/shared.jpg", "shared picture");
        attach(list[0], "~/Library/SMS/Attachments/aa/own.jpg", "image/jpeg", files + "/own.jpg");
        // Rows of list[1] and list[2] name the same archive path and the same source file;
        // deleting one of them must leave the file for the other.
        attach(list[1], "~/Library/SMS/Attachments/bb/shared.jpg", "image/jpeg", files + "/shared.jpg");
        attach(list[2], "~/Library/SMS/Attachments/bb/shared.jpg", "image/jpeg", files + "/shared.jpg");
        message(withBob, bob, 5000, "Bob's first");
        // Reuses shared.jpg as its source but under its own path cc/bob.jpg, so the archive holds
        // it as a separate file; the attachment rows total four.
        attach(message(withBob, nullptr, 5100, "Bob's last"), "~/Library/SMS/Attachments/cc/bob.jpg",
            "image/jpeg", files + "/shared.jpg");
    }
};

// The archive of the folder read back as a page reads it.
struct Archive {
    // The database is closed once data holds the messages, so removals run while an Archive still
    // lives do not meet this connection.
    explicit Archive(const QDir &folder)
        : db(folder, _CountryInfo(), true)
    {
        db.messages(data, 0);
        db.close();
    }
    // Keeps data's order; a text that matches no message just yields nothing, so callers compare
    // the size.
    QList<_MsgMessage *> byText(const QStringList &texts) const
    {
        QList<_MsgMessage *> found;
        for (_MsgMessage *m : data.messages()) {
            if (texts.contains(m->text()))
                found << m;
        }
        return found;
    }
    IOS6MessageDb db;
    MsgData data;
};

} // namespace

class TestSaveDelete : public QObject {
    Q_OBJECT

    QTranslator m_english;
    // Installed as a translator and armed by save and remove with a progress text and the cancelAt
    // count.
    CancelAt m_cancel;
    QTemporaryDir m_dir;
    testsupport::TemporaryHome m_home;
    int m_serial = 0;

    // Makes subfolder 1, 2, ... on successive calls, so device files, archives and outside folders
    // never share a path.
    QDir freshFolder()
    {
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return QDir(folder);
    }

    // Returns runBehind's result, which the tests expect to be 1 after a finished run and 0 after
    // a cancel; boxes, when given, receives the boxes shown.
    int save(const QDir &folder, const QList<_MsgMessage *> &messages,
        QList<MessageBoxSeam::Box> *boxes = nullptr, RecordingForm *form = nullptr, int cancelAt = 0)
    {
        RecordingForm own;
        RecordingForm &f = form ? *form : own;
        m_cancel.arm(f, "IDS_BACKING_UP_MMS", cancelAt);
        BackupMMSThread worker(folder, _CountryInfo(), messages, f, nullptr);
        const int result = runBehind(f, worker, boxes);
        // Cleared because own is destroyed on return and m_cancel must not keep pointing at it.
        m_cancel.form = nullptr;
        return result;
    }

    int remove(const QDir &folder, const QList<_MsgMessage *> &messages,
        QList<MessageBoxSeam::Box> *boxes = nullptr, RecordingForm *form = nullptr, int cancelAt = 0)
    {
        RecordingForm own;
        RecordingForm &f = form ? *form : own;
        // Armed on the untranslated per-message progress text of the deletion.
        m_cancel.arm(f, "Messages: %1/%2", cancelAt);
        DeleteMMSThread worker(folder, messages, f, nullptr);
        const int result = runBehind(f, worker, boxes);
        m_cancel.form = nullptr;
        return result;
    }

private slots:
    void initTestCase()
    {
        tr_initResources();
        // Texts are compared in English, so the English translation must load first.
        QVERIFY(m_english.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_english);
        QCoreApplication::installTranslator(&m_cancel);
        MessageBoxSeam::enable();
    }

    // The same ten messages saved twice: both runs report ten, the second adds nothing.
    void saveTwiceAddsNothing()
    {
        const QDir files = freshFolder();
        Device device(files.path());
        const QDir folder = freshFolder();
        for (int run = 0; run < 2; ++run) {
            QList<MessageBoxSeam::Box> boxes;
            QCOMPARE(save(folder, device.list, &boxes), 1);
            QCOMPARE(boxes.value(0).text, QStringLiteral("Successfully backup 10 messages."));
            QCOMPARE(scalar(folder, "select count(*) from message"), qint64(10));
            QCOMPARE(scalar(folder, "select count(*) from chat"), qint64(2));
            // Four rows: own.jpg, two naming shared.jpg and Bob's; a second save must not
            // duplicate any.
            QCOMPARE(scalar(folder, "select count(*) from attachment"), qint64(4));
        }
        // Only one copy exists for the two rows naming bb/shared.jpg.
        QCOMPARE(testsupport::readFile(folder.filePath(kAttachments + "bb/shared.jpg")),
            QByteArray("shared picture"));
    }

    void saveProgressAndEmptyList()
    {
        const QDir files = freshFolder();
        Device device(files.path());
        RecordingForm form;
        QCOMPARE(save(freshFolder(), device.list.mid(0, 3), nullptr, &form), 1);
        // One update to start at 0 percent, then one per message: 100*1/3 truncates to 33, 100*2/3
        // to 66, and the third reaches 100.
        QCOMPARE(form.updates.size(), 4);
        QCOMPARE(form.updates[0].status, QStringLiteral("Backing up Messages to Local Database..."));
        QCOMPARE(form.updates[0].percent, 0);
        QCOMPARE(form.updates[2].detail, QStringLiteral("Messages:2 / 3"));
        QCOMPARE(QList<int>({ form.updates[1].percent, form.updates[2].percent, form.updates[3].percent }),
            QList<int>({ 33, 66, 100 }));

        // Nothing to save still makes the archive.
        const QDir empty = freshFolder();
        QList<MessageBoxSeam::Box> boxes;
        // An empty list still creates the database with zero messages.
        QCOMPARE(save(empty, {}, &boxes), 1);
        QCOMPARE(boxes.value(0).text, QStringLiteral("Successfully backup 0 messages."));
        QCOMPARE(scalar(empty, "select count(*) from message"), qint64(0));
    }

    void cancelledSaveCommitsNothing()
    {
        const QDir files = freshFolder();
        Device device(files.path());
        const QDir folder = freshFolder();
        QList<MessageBoxSeam::Box> boxes;
        // Cancelling at the third step returns 0 after a question box; no message or chat row is
        // committed.
        QCOMPARE(save(folder, device.list, &boxes, nullptr, 3), 0);
        QCOMPARE(boxes.value(0).icon, QMessageBox::Question);
        QCOMPARE(scalar(folder, "select count(*) from message"), qint64(0));
        QCOMPARE(scalar(folder, "select count(*) from chat"), qint64(0));
        // Files copied before the cancel stay.
        QCOMPARE(
            testsupport::readFile(folder.filePath(kAttachments + "aa/own.jpg")), QByteArray("own picture"));
    }

    // Deleting takes rows and files together; a file goes only with the last row naming it.
    void deleteRowsAndFiles()
    {
        const QDir files = freshFolder();
        Device device(files.path());
        const QDir folder = freshFolder();
        QCOMPARE(save(folder, device.list), 1);

        {
            Archive archive(folder);
            const QList<_MsgMessage *> chosen = archive.byText(
                { "to and from Ann 0", "to and from Ann 1", "Bob's first", QString::fromUtf8("Bob's last") });
            QCOMPARE(chosen.size(), 4);
            RecordingForm form;
            QList<MessageBoxSeam::Box> boxes;
            QCOMPARE(remove(folder, chosen, &boxes, &form), 1);
            QCOMPARE(boxes.value(0).text, QStringLiteral("Successfully Deleted 4 Messages."));
            QCOMPARE(form.updates.value(0).status, QStringLiteral("Deleting Messages..."));
            // The first update is the heading, then one per message, so the fifth reads 4/4 and
            // the third stands at 2 of 4, i.e. 50 percent.
            QCOMPARE(form.updates.value(4).detail, QStringLiteral("Messages: 4/4"));
            QCOMPARE(form.updates.value(2).percent, 50);
        }
        QCOMPARE(scalar(folder, "select count(*) from message"), qint64(6));
        // Bob's conversation went with its last message.
        QCOMPARE(scalar(folder, "select count(*) from chat"), qint64(1));
        // own.jpg was named only by the row of "to and from Ann 0", so it goes with it.
        QVERIFY(!QFileInfo::exists(folder.filePath(kAttachments + "aa/own.jpg")));
        QVERIFY(!QFileInfo::exists(folder.filePath(kAttachments + "cc/bob.jpg")));
        // A remaining message's attachment row still names the shared file.
        QCOMPARE(testsupport::readFile(folder.filePath(kAttachments + "bb/shared.jpg")),
            QByteArray("shared picture"));

        Archive archive(folder);
        // Deleting the last message whose row names the shared file removes the file too.
        QCOMPARE(remove(folder, archive.byText({ "to and from Ann 2" })), 1);
        QVERIFY(!QFileInfo::exists(folder.filePath(kAttachments + "bb/shared.jpg")));
    }

    // Another program keeps a read of the archive open past the wait: the deletion's commit is
    // refused in words and ends there, rows and files stay, and others can read the archive at
    // once. Once the reader is gone the same deletion goes through.
    void deleteUnderAnotherProgramsRead()
    {
        const QDir files = freshFolder();
        Device device(files.path());
        const QDir folder = freshFolder();
        QCOMPARE(save(folder, device.list), 1);
        const QString path = folder.absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db");
        Archive archive(folder);
        const QList<_MsgMessage *> chosen = archive.byText({ "to and from Ann 0", "Bob's first" });
        {
            // A read lock on the archive held longer than the deletion waits for it.
            testsupport::LockHolder lock(
                path, testsupport::LockHolder::kRead, testsupport::LockHolder::PastTheWait);
            QVERIFY(lock.held());
            QList<MessageBoxSeam::Box> boxes;
            QCOMPARE(remove(folder, chosen, &boxes), 0);
            // The deletion waited once for the lock before giving up.
            QCOMPARE(lock.waits(), 1);
            QCOMPARE(boxes.size(), 1);
            // The box text gives the path in native separators and HTML-escaped, so the expected
            // text is escaped the same way.
            const QString told = QDir::toNativeSeparators(path)
                + QStringLiteral(" cannot be changed: another program is using it.");
            QVERIFY2(boxes.first().text.contains(told.toHtmlEscaped()), qPrintable(boxes.first().text));
            QCOMPARE(scalar(folder, "select count(*) from message"), qint64(10));
            QVERIFY(QFileInfo::exists(folder.filePath(kAttachments + "aa/own.jpg")));
        }
        // The lock is released at the end of the scope above, so the same chosen messages delete
        // now.
        QList<MessageBoxSeam::Box> boxes;
        QCOMPARE(remove(folder, chosen, &boxes), 1);
        QCOMPARE(boxes.value(0).text, QStringLiteral("Successfully Deleted 2 Messages."));
        QCOMPARE(scalar(folder, "select count(*) from message"), qint64(8));
        QVERIFY(!QFileInfo::exists(folder.filePath(kAttachments + "aa/own.jpg")));
    }

    void cancelledDeleteKeepsEverything()
    {
        const QDir files = freshFolder();
        Device device(files.path());
        const QDir folder = freshFolder();
        QCOMPARE(save(folder, device.list), 1);
        Archive archive(folder);
        QList<MessageBoxSeam::Box> boxes;
        // Cancelling at the second step of deleting all ten messages must leave every row and file
        // in place.
        QCOMPARE(remove(folder, archive.data.messages(), &boxes, nullptr, 2), 0);
        QCOMPARE(boxes.value(0).icon, QMessageBox::Question);
        QCOMPARE(scalar(folder, "select count(*) from message"), qint64(10));
        QCOMPARE(scalar(folder, "select count(*) from attachment"), qint64(4));
        for (const char *file : { "aa/own.jpg", "bb/shared.jpg", "cc/bob.jpg" })
            QVERIFY2(QFileInfo::exists(folder.filePath(kAttachments + file)), file);
    }

    // A link inside "file-relay" that leads out of it: the file behind it is not the archive's.
    void deleteStaysInsideFileRelay()
    {
        const QDir files = freshFolder();
        const QDir outside = freshFolder();
        testsupport::writeFile(outside.filePath("x.jpg"), "not the archive's");
        Fixture f;
        _MsgChat *c = f.chat("+100", { f.handle("+100") });
        // An empty source path gives the attachment row no file of its own in the archive.
        f.attach(f.message(c, nullptr, 100, "linked"), "~/Library/SMS/Attachments/zz/x.jpg", "image/jpeg",
            QString());
        f.message(c, nullptr, 200, "stays");
        const QDir folder = freshFolder();
        QCOMPARE(save(folder, f.list), 1);
        QVERIFY(folder.mkpath(kAttachments));
        // Makes zz a link to the outside folder, so the row's path reaches outside/x.jpg through
        // it.
        QVERIFY(QFile::link(outside.path(), folder.filePath(kAttachments + "zz")));
        Archive archive(folder);
        // The row goes, but the file reached through the link outside file-relay stays.
        QCOMPARE(remove(folder, archive.byText({ "linked" })), 1);
        QCOMPARE(scalar(folder, "select count(*) from attachment"), qint64(0));
        QCOMPARE(testsupport::readFile(outside.filePath("x.jpg")), QByteArray("not the archive's"));
    }
};

QTEST_MAIN(TestSaveDelete)
#include "tst_savedelete.moc"
