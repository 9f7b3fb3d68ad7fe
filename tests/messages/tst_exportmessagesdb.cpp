/*
 * Writes in-memory message data into a local archive database with ExportMessagesDb and checks the
 * result through the program's own reader and through Python's sqlite3 run as a separate process.
 * Source builds one device's handles, chats, messages and an attachment; writeAll sorts its
 * messages with compareMsgMessageAsc and writes them between init and uninit. Most cases write the
 * same data more than once, or from two devices, and compare row counts, showing that a stored
 * message is found again by guid or by duplicate key and not written twice, and that attachment
 * files are copied below the archive's folder. Other cases cover device layouts, deletion, closing
 * of descriptors and a failed copy.
 */
#include "common/MsgGenerator.h"
#include "common/TestSupport.h"
#include "messages/ExportMessagesDb.h"
#include "resources/Resources.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <stdexcept>

namespace {

// One device's messages in memory: a two-person group and a one-to-one conversation.
struct Source {
    // prefix starts every message guid and the attachment guid, so two Sources with different
    // prefixes differ only in guids; folder is where the attachment's file is read from.
    Source(const QString &prefix, const QString &folder)
    {
        auto *ann = new _MsgHandle;
        ann->rowid = 1;
        ann->id = "+447400111111";
        ann->_ct_name = "Ann";
        ann->_photo = "\x89PNG";
        auto *bob = new _MsgHandle;
        bob->rowid = 2;
        bob->id = "bob@example.com";
        bob->service = "iMessage";
        d()->handles.insert(1, ann);
        d()->handles.insert(2, bob);
        auto *group = new _MsgChat;
        group->rowid = 1;
        group->guid = "iMessage;+;chat42";
        group->chat_identifier = "chat42";
        group->group_id = "G-1";
        group->style = 43;
        group->_handles.insert("1", ann);
        group->_handles.insert("2", bob);
        auto *single = new _MsgChat;
        single->rowid = 2;
        single->guid = "SMS;-;+447400111111";
        single->chat_identifier = "+447400111111";
        single->_handles.insert("1", ann);
        d()->chats.insert(1, group);
        d()->chats.insert(2, single);
        add(1, group, ann, 100, "hello", prefix);
        add(2, group, bob, 200, "hi", prefix);
        // Message 3, in the one-to-one conversation, has only U+FFFC as text and carries the
        // single attachment.
        add(3, single, ann, 300, QString(QChar(0xFFFC)), prefix);
        auto *picture = new _MsgAttachment;
        picture->rowid = 1;
        picture->guid = prefix + "-att";
        picture->filename = "~/Library/SMS/Attachments/ab/12/X/IMG_1.jpg";
        picture->mime_type = "image/jpeg";
        picture->_local_path = folder + "/IMG_1.jpg";
        d()->attachments.insert(1, picture);
        d()->messages.value(3)->_attachments.insert("1", picture);
        d()->messages.value(3)->attributedBody = "body";
        // Message 1 has a body but no attachment; the first write is expected to store only one
        // attributedBody, that of message 3.
        d()->messages.value(1)->attributedBody = "no attachment, no body";
    }
    // Adds the message to both its chat and the data, with rowid and _src_rowid both set to id and
    // guid "<prefix>-<id>", so id 4 with prefix "dev1" gives "dev1-4"; handle_id copies the
    // handle's rowid.
    void add(int id, _MsgChat *chat, _MsgHandle *handle, int date, const QString &text, const QString &prefix)
    {
        auto *m = new _MsgMessage;
        m->rowid = m->_src_rowid = id;
        m->guid = QStringLiteral("%1-%2").arg(prefix).arg(id);
        m->_chat = chat;
        m->_handle = handle;
        m->handle_id = handle->rowid;
        m->date = date;
        m->text = text;
        chat->_messages.insert(QString::number(id), m);
        d()->messages.insert(id, m);
    }
    __MsgData *d() const { return data.p(); }
    MsgData data;
};

// init must come before the first write and uninit after the last, or the archive is left open.
void writeAll(const QDir &folder, const MsgData &data)
{
    // The local database's folder, which the picker makes before a save writes into it.
    QDir().mkpath(folder.path());
    ExportMessagesDb writer(folder, _CountryInfo());
    writer.init();
    QList<_MsgMessage *> list = data.messages();
    msgMergeSort(list, compareMsgMessageAsc);
    for (_MsgMessage *m : qAsConst(list))
        writer.write(*m);
    writer.uninit();
}

// The archive as Python's sqlite3 reads it: row counts, and its own integrity check.
QJsonObject pythonView(const QString &path)
{
    QProcess peer;
    // The database is opened read-only through a URI, so the check cannot change what it reads.
    // "hashes" counts messages without logic_hash, "last" and "_ct_name" join one value per row
    // with '|', and "attachment_joins" lists each join row as "rowid:message_id:attachment_id".
    peer.start(testsupport::python(),
        { "-c", R"(
import json, sqlite3, sys
c = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
out = {t: c.execute("select count(*) from %s" % t).fetchone()[0]
       for t in ("chat", "handle", "message", "attachment", "chat_handle_join", "chat_message_join",
                 "message_attachment_join")}
out["integrity"] = c.execute("pragma integrity_check").fetchone()[0]
out["hashes"] = c.execute("select count(*) from message where logic_hash is null").fetchone()[0]
out["last"] = c.execute("select group_concat(last_addressed_handle, '|') from chat order by rowid").fetchone()[0]
out["_ct_name"] = c.execute("select group_concat(coalesce(_ct_name, ''), '|') from handle order by rowid").fetchone()[0]
# The rows themselves: a run that only finds what the archive holds must not write them anew.
out["attachment_joins"] = c.execute("select group_concat(rowid || ':' || message_id || ':' || attachment_id, '|') "
                                    "from (select rowid, * from message_attachment_join order by rowid) as j").fetchone()[0]
print(json.dumps(out))
)",
            path });
    // Waits at most kPatienceMs; if nothing valid is printed the result is an empty object, which
    // fails every later comparison of counts.
    peer.waitForFinished(testsupport::kPatienceMs);
    return QJsonDocument::fromJson(peer.readAllStandardOutput()).object();
}

QString archivePath(const QDir &folder)
{
    // Attachment files are copied below the same tree, under
    // "file-relay/var/mobile/Library/SMS/Attachments".
    return folder.absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db");
}

// Descriptors of this process open on the file or a companion of it ("-wal", "-shm", "-journal").
int openDescriptors(const QString &path)
{
    // Each entry of /proc/self/fd is a link to what that descriptor has open; the companions'
    // names begin with the database's own, so startsWith counts them too.
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    for (const QFileInfo &fd :
        QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System)) {
        if (fd.symLinkTarget().startsWith(target))
            ++count;
    }
    return count;
}

qint64 scalar(const QString &path, const QString &sql)
{
    Sqlite3DB db;
    db.openThrow(path, 1);
    Sqlite3Cursor c = db.queryThrow(sql);
    // -1 stands for a query that yields no row.
    return c.moveNext() ? c.getInt64(0) : -1;
}

} // namespace

class TestExportMessagesDb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void twiceAddsNothing();
    void secondDeviceAddsAttachments();
    void storedMessageGainsStoredAttachment();
    void duplicatesInOneRun_data();
    void duplicatesInOneRun();
    void foundByGuid_data();
    void foundByGuid();
    void skippedMessages_data();
    void skippedMessages();
    void deviceLayouts();
    void deleteMessage();
    void closedMeansClosed_data();
    void closedMeansClosed();
    void failedCopyCommitsNothing();
    void deviceToArchive();

private:
    testsupport::TemporaryHome m_home;
    // Holds the attachment source file written in initTestCase and one folder per case, so no case
    // sees another's archive.
    QTemporaryDir m_dir;
};

void TestExportMessagesDb::initTestCase()
{
    tr_initResources();
    testsupport::writeFile(m_dir.filePath("IMG_1.jpg"), "jpeg bytes");
}

void TestExportMessagesDb::twiceAddsNothing()
{
    const QDir folder(m_dir.filePath("twice"));
    QVERIFY(QDir().mkpath(folder.path()));
    Source source("dev1", m_dir.path());
    writeAll(folder, source.data);
    const QString path = archivePath(folder);
    const QJsonObject once = pythonView(path);
    QCOMPARE(once.value("integrity").toString(), QStringLiteral("ok"));
    QCOMPARE(once.value("chat").toInt(), 2);
    QCOMPARE(once.value("handle").toInt(), 2);
    QCOMPARE(once.value("message").toInt(), 3);
    QCOMPARE(once.value("attachment").toInt(), 1);
    // Three chat-handle links: two for the group and one for the conversation.
    QCOMPARE(once.value("chat_handle_join").toInt(), 3);
    QCOMPARE(once.value("message_attachment_join").toInt(), 1);
    QCOMPARE(once.value("hashes").toInt(), 0);
    // Only Ann has a contact name; the second handle gives the empty string.
    QCOMPARE(once.value("_ct_name").toString(), QStringLiteral("Ann|"));
    // The group names the sender of its last message; the one-to-one conversation its identifier.
    QCOMPARE(once.value("last").toString(), QStringLiteral("bob@example.com|+447400111111"));
    // The copy's path comes from the attachment's filename with "~" replaced by
    // "file-relay/var/mobile", so "~/Library/SMS/Attachments/ab/12/X/IMG_1.jpg" lands under the
    // same tail.
    QCOMPARE(testsupport::readFile(
                 folder.absoluteFilePath("file-relay/var/mobile/Library/SMS/Attachments/ab/12/X/IMG_1.jpg")),
        QByteArray("jpeg bytes"));
    QCOMPARE(scalar(path, "select count(*) from message where attributedBody is not null"), qint64(1));
    QCOMPARE(scalar(path, "select cache_has_attachments from message where guid='dev1-3'"), qint64(1));
    // The group's _last is the date of its latest message, 200, sent by the second handle.
    QCOMPARE(scalar(path, "select _last from chat where guid='iMessage;+;chat42'"), qint64(200));
    QCOMPARE(scalar(path, "select count(*) from chat where group_id='G-1'"), qint64(1));
    QCOMPARE(scalar(path, "select count(*) from handle where _photo=x'89504e47'"), qint64(1));
    QCOMPARE(scalar(path, "select count(*) from message where other_handle=-1"), qint64(3));

    writeAll(folder, source.data);
    // A second write of the same data leaves every count and joined value as it was.
    QCOMPARE(pythonView(path), once);

    // Read back and written again: the same archive.
    MsgData back;
    // Read back, the attachment points to its copy inside the archive; writing that data over the
    // archive again changes nothing.
    IOS6MessageDb reader(folder, _CountryInfo(), true);
    reader.messages(back, 0);
    QCOMPARE(back.messages().size(), 3);
    QCOMPARE(back.p()->attachments.value(1)->_local_path,
        folder.absoluteFilePath("file-relay/var/mobile/Library/SMS/Attachments/ab/12/X/IMG_1.jpg"));
    reader.close();
    writeAll(folder, back);
    QCOMPARE(pythonView(path), once);
}

void TestExportMessagesDb::secondDeviceAddsAttachments()
{
    const QDir folder(m_dir.filePath("two devices"));
    QVERIFY(QDir().mkpath(folder.path()));
    Source first("dev1", m_dir.path());
    Source second("dev2", m_dir.path());
    second.d()->messages.value(1)->_chat->_handles.remove("2");
    // Now the group is no group: its last handle stays as the first run left it.
    writeAll(folder, first.data);
    writeAll(folder, second.data);
    const QJsonObject view = pythonView(archivePath(folder));
    // Guids differ between the devices, yet 3 messages remain: the second device's messages match
    // the stored ones by duplicate key. Its attachment has another guid, "dev2-att", so it is
    // added and joined.
    QCOMPARE(view.value("message").toInt(), 3);
    QCOMPARE(view.value("attachment").toInt(), 2);
    QCOMPARE(view.value("message_attachment_join").toInt(), 2);
    QCOMPARE(view.value("last").toString(), QStringLiteral("bob@example.com|+447400111111"));
}

// A message the archive holds comes again with an attachment the archive holds for another
// message: the two are joined, once however often the message comes.
void TestExportMessagesDb::storedMessageGainsStoredAttachment()
{
    const QDir folder(m_dir.filePath("gains attachment"));
    QVERIFY(QDir().mkpath(folder.path()));
    Source source("dev1", m_dir.path());
    writeAll(folder, source.data);
    // Message 1 now holds attachment 1 too; the two later writes add one join and no second
    // attachment row.
    source.d()->messages.value(1)->_attachments.insert("1", source.d()->attachments.value(1));
    writeAll(folder, source.data);
    writeAll(folder, source.data);
    const QString path = archivePath(folder);
    QCOMPARE(scalar(path, "select count(*) from message"), qint64(3));
    QCOMPARE(scalar(path, "select count(*) from attachment"), qint64(1));
    QCOMPARE(scalar(path, "select count(*) from message_attachment_join"), qint64(2));
    QCOMPARE(scalar(path, "select cache_has_attachments from message where guid='dev1-1'"), qint64(1));
}

void TestExportMessagesDb::duplicatesInOneRun_data()
{
    QTest::addColumn<QString>("guid");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("messages");
    // A fourth message from Ann in the group, dated as the first ("hello").
    QTest::newRow("same duplicate key, other guid") << "dev1-4" << "hello" << 3;
    QTest::newRow("same guid, other text") << "dev1-1" << "changed" << 3;
    // Only a message that differs from message 1 in both guid and text is written as a fourth.
    QTest::newRow("new") << "dev1-4" << "changed" << 4;
}

void TestExportMessagesDb::duplicatesInOneRun()
{
    QFETCH(QString, guid);
    QFETCH(QString, text);
    QFETCH(int, messages);
    const QDir folder(m_dir.filePath(QString("one run %1").arg(QTest::currentDataTag())));
    QVERIFY(QDir().mkpath(folder.path()));
    Source source("dev1", m_dir.path());
    _MsgMessage *first = source.d()->messages.value(1);
    // Message 4 copies the chat, handle and date of message 1 and is written in the same run.
    source.add(4, first->_chat, first->_handle, first->date, text, "dev1");
    source.d()->messages.value(4)->guid = guid;
    writeAll(folder, source.data);
    const QString path = archivePath(folder);
    QCOMPARE(scalar(path, "select count(*) from message"), qint64(messages));
    QCOMPARE(scalar(path, "select count(*) from chat_message_join"), qint64(messages));
    // The second run adds nothing either.
    writeAll(folder, source.data);
    QCOMPARE(scalar(path, "select count(*) from message"), qint64(messages));
}

void TestExportMessagesDb::foundByGuid_data()
{
    QTest::addColumn<QString>("guid");
    QTest::newRow("plain") << "dev1-1";
    // Not valid UTF-16: it is stored as the bytes UTF-8 made of it, and found again by them.
    QTest::newRow("lone surrogate") << QString("dev1-") + QChar(0xD800);
    // A zero character inside the guid must not cut it short when stored and looked up.
    QTest::newRow("zero character") << QString("dev1-") + QChar(0) + "1";
}

void TestExportMessagesDb::foundByGuid()
{
    QFETCH(QString, guid);
    const QDir folder(m_dir.filePath(QString("guid %1").arg(QTest::currentDataTag())));
    QVERIFY(QDir().mkpath(folder.path()));
    Source source("dev1", m_dir.path());
    _MsgMessage *first = source.d()->messages.value(1);
    first->guid = guid;
    writeAll(folder, source.data);
    // Edited since: its duplicate key is another, its guid the same.
    first->text = "hello again";
    // The stored row keeps "hello": a message found by guid is neither added again nor updated.
    writeAll(folder, source.data);
    const QString path = archivePath(folder);
    QCOMPARE(scalar(path, "select count(*) from message"), qint64(3));
    QCOMPARE(scalar(path, "select count(*) from message where text='hello'"), qint64(1));
}

void TestExportMessagesDb::skippedMessages_data()
{
    QTest::addColumn<int>("itemType");
    QTest::addColumn<qint64>("chatRow");
    QTest::addColumn<bool>("withChat");
    QTest::addColumn<bool>("written");
    // Item type 4 is still written, a message with no chat is not, and chat rowid -2047483647 is
    // skipped while -2047483646 is written: the boundary these rows pin down.
    QTest::newRow("ordinary") << 0 << qint64(5) << true << true;
    QTest::newRow("location sharing") << 4 << qint64(5) << true << true;
    QTest::newRow("no conversation") << 0 << qint64(5) << false << false;
    QTest::newRow("recovered, unknown conversation") << 0 << qint64(-2047483647) << true << false;
    QTest::newRow("lowest known conversation") << 0 << qint64(-2047483646) << true << true;
}

void TestExportMessagesDb::skippedMessages()
{
    QFETCH(int, itemType);
    QFETCH(qint64, chatRow);
    QFETCH(bool, withChat);
    QFETCH(bool, written);
    const QDir folder(m_dir.filePath(QString("skip %1").arg(QTest::currentDataTag())));
    QVERIFY(QDir().mkpath(folder.path()));
    // Chat and message live on the stack; only guid, item type, text and chat are set.
    _MsgChat chat;
    chat.rowid = chatRow;
    chat.guid = "SMS;-;x";
    _MsgMessage m;
    m.guid = "g";
    m.item_type = itemType;
    m.text = "t";
    if (withChat)
        m._chat = &chat;
    ExportMessagesDb writer(folder, _CountryInfo());
    writer.init();
    writer.write(m);
    writer.uninit();
    QCOMPARE(scalar(archivePath(folder), "select count(*) from message"), qint64(written ? 1 : 0));
}

void TestExportMessagesDb::deviceLayouts()
{
    // A device database: nanoseconds where the message table has "ck_record_id", no contact columns,
    // no item type where the table has none.
    for (const QString kind : { "ios16", "ios6" }) {
        const QDir root(m_dir.filePath("device " + kind));
        // kind chooses the device layout msggen builds at the archive path.
        QVERIFY(msggen::write(archivePath(root), kind));
        IOS6MessageDb db(root, _CountryInfo(), false);
        // Edits go between beginEdit and endEdit(true), and close comes after.
        db.beginEdit();
        _MsgHandle handle;
        handle.id = "+1";
        handle._ct_name = "Name";
        _MsgChat chat;
        chat.guid = "SMS;-;+1";
        chat.chat_identifier = "+1";
        chat._handles.insert("1", &handle);
        const qint64 chatRow = db.insertChatAndHandles(chat);
        _MsgMessage m;
        m.guid = "m";
        m.date = 10;
        m.item_type = 4;
        const qint64 row = db.insertMessage(m, db.findHandle(handle), 0, QString());
        db.joinChatMessage(chatRow, row, qint64(m.date) * 1000000000LL);
        // Joined twice with the same date, yet only one chat_message_join row results.
        db.joinChatMessage(chatRow, row, qint64(m.date) * 1000000000LL);
        QCOMPARE(db.findMessageHash(m), qint64(0));
        QCOMPARE(db.isItemTypeEnabled(), kind == "ios16");
        db.endEdit(true);
        db.close();
        const QString path = archivePath(root);
        // For "ios16" the date 10 is stored as 10 × 1000000000 = 10000000000; for "ios6" it stays
        // 10.
        QCOMPARE(
            scalar(path, "select date from message"), kind == "ios16" ? qint64(10000000000) : qint64(10));
        QCOMPARE(scalar(path, "select count(*) from chat_message_join"), qint64(1));
        QCOMPARE(scalar(path, "select count(*) from handle where id='+1'"), qint64(1));
        QCOMPARE(scalar(path, "select last_addressed_handle = '+1' from chat"), qint64(1));
        // Only the "ios16" layout gets message_date in the join table, set to the value passed to
        // joinChatMessage.
        if (kind == "ios16")
            QCOMPARE(scalar(path, "select message_date from chat_message_join"), qint64(10000000000));
    }
}

void TestExportMessagesDb::deleteMessage()
{
    const QDir folder(m_dir.filePath("delete"));
    QVERIFY(QDir().mkpath(folder.path()));
    Source source("dev1", m_dir.path());
    writeAll(folder, source.data);
    IOS6MessageDb db(folder, _CountryInfo(), true);
    MsgData back;
    db.messages(back, 0);
    _MsgMessage *only = nullptr;
    for (_MsgMessage *m : back.messages()) {
        if (m->guid == "dev1-3")
            only = m;
    }
    // The message found is dev1-3, the only one in the one-to-one conversation and the one with
    // the attachment.
    QVERIFY(only);
    db.beginEdit();
    db.deleteMessage(only);
    db.endEdit(true);
    db.close();
    const QJsonObject view = pythonView(archivePath(folder));
    QCOMPARE(view.value("message").toInt(), 2);
    // Deleting it removes its conversation, its attachment and that attachment's join, leaving 2
    // messages and 1 chat.
    QCOMPARE(view.value("chat").toInt(), 1);
    QCOMPARE(view.value("attachment").toInt(), 0);
    QCOMPARE(view.value("message_attachment_join").toInt(), 0);
    // The conversation's handle links stay, and so do their handles.
    QCOMPARE(view.value("chat_handle_join").toInt(), 3);
    QCOMPARE(view.value("handle").toInt(), 2);
}

void TestExportMessagesDb::closedMeansClosed_data()
{
    QTest::addColumn<bool>("deleting");
    QTest::newRow("writer after uninit") << false;
    QTest::newRow("archive closed after a deletion") << true;
}

// The archive lets go of its file when closed, while the object lives on: nothing keeps it (or
// its log) open for a later copy, move or deletion of the local database.
void TestExportMessagesDb::closedMeansClosed()
{
    QFETCH(bool, deleting);
    const QDir folder(m_dir.filePath(QStringLiteral("closed-%1").arg(deleting)));
    QVERIFY(QDir().mkpath(folder.path()));
    Source source("dev1", m_dir.path());
    const QString path = archivePath(folder);
    ExportMessagesDb writer(folder, _CountryInfo());
    writer.init();
    for (_MsgMessage *m : source.data.messages())
        writer.write(*m);
    // Between init and uninit the writer holds the database open.
    QVERIFY(openDescriptors(path) > 0);
    writer.uninit();
    if (deleting) {
        // A reader opened after uninit, used for one deletion and closed, must also leave no
        // descriptor behind.
        IOS6MessageDb db(folder, _CountryInfo(), true);
        MsgData back;
        db.messages(back, 0);
        db.beginEdit();
        db.deleteMessage(back.messages().first());
        db.endEdit(true);
        db.close();
        QCOMPARE(openDescriptors(path), 0);
        QCOMPARE(pythonView(path).value("message").toInt(), 2);
    }
    QCOMPARE(openDescriptors(path), 0);
}

void TestExportMessagesDb::failedCopyCommitsNothing()
{
    const QDir folder(m_dir.filePath("unwritable"));
    // A file where the attachment folder must go: the copy cannot be made.
    testsupport::writeFile(
        folder.absoluteFilePath("file-relay/var/mobile/Library/SMS/Attachments"), "in the way");
    // A plain file takes the Attachments path, so making folders for message 3's attachment fails.
    Source source("dev1", m_dir.path());
    {
        // The writer lives in its own block, with uninit never called, so it is destroyed before
        // the archive is opened for the counts below.
        ExportMessagesDb writer(folder, _CountryInfo());
        writer.init();
        QList<_MsgMessage *> list = source.data.messages();
        msgMergeSort(list, compareMsgMessageAsc);
        bool failed = false;
        try {
            for (_MsgMessage *m : qAsConst(list))
                writer.write(*m);
        } catch (const std::runtime_error &e) {
            failed = true;
            // The error raised names the Attachments path.
            QVERIFY2(QString::fromUtf8(e.what()).contains("Attachments"), e.what());
        }
        QVERIFY(failed);
    }
    // Not even the messages and chats written before the failure are kept.
    QCOMPARE(scalar(archivePath(folder), "select count(*) from message"), qint64(0));
    QCOMPARE(scalar(archivePath(folder), "select count(*) from chat"), qint64(0));

    // A symbolic link is no regular file: the rows are written, nothing is copied.
    const QDir linked(m_dir.filePath("linked"));
    QVERIFY(QFile::link(m_dir.filePath("IMG_1.jpg"), m_dir.filePath("link.jpg")));
    Source withLink("dev1", m_dir.path());
    withLink.d()->attachments.value(1)->_local_path = m_dir.filePath("link.jpg");
    writeAll(linked, withLink.data);
    QCOMPARE(scalar(archivePath(linked), "select count(*) from attachment"), qint64(1));
    QVERIFY(!QFileInfo::exists(linked.absoluteFilePath("file-relay/var/mobile/Library/SMS/Attachments/ab")));
}

void TestExportMessagesDb::deviceToArchive()
{
    // A device cache of iOS 16 (nanoseconds) read and saved into an archive: dates in seconds, the
    // attachment file copied from the cache, the rows only in the "-wal" included.
    const QDir cache(m_dir.filePath("device cache"));
    // Builds a JSON row object from column name and value pairs.
    auto row = [](std::initializer_list<QPair<QString, QJsonValue>> cells) {
        QJsonObject o;
        for (const auto &cell : cells)
            o.insert(cell.first, cell.second);
        return o;
    };
    QJsonObject desc;
    // desc gives each table's rows, the attachment files with their contents under "files", and
    // under "wal" rows that exist only in the write-ahead log.
    desc["handle"] = QJsonArray { row({ { "ROWID", 1 }, { "id", "+15550001" }, { "service", "SMS" } }) };
    desc["chat"] = QJsonArray { row(
        { { "ROWID", 1 }, { "guid", "SMS;-;+15550001" }, { "chat_identifier", "+15550001" } }) };
    desc["chat_handle_join"] = QJsonArray { row({ { "chat_id", 1 }, { "handle_id", 1 } }) };
    desc["message"] = QJsonArray { row({ { "ROWID", 1 }, { "guid", "d1" }, { "text", QString(QChar(0xFFFC)) },
        { "handle_id", 1 }, { "date", 700000000 } }) };
    desc["chat_message_join"] = QJsonArray { row({ { "chat_id", 1 }, { "message_id", 1 } }) };
    desc["attachment"] = QJsonArray { row({ { "ROWID", 1 }, { "guid", "da1" },
        { "filename", "~/Library/SMS/Attachments/0a/10/da1/photo.jpg" }, { "mime_type", "image/jpeg" } }) };
    desc["message_attachment_join"] = QJsonArray { row({ { "message_id", 1 }, { "attachment_id", 1 } }) };
    desc["files"] = QJsonObject { { "~/Library/SMS/Attachments/0a/10/da1/photo.jpg",
        QJsonObject { { "text", "photo bytes" } } } };
    desc["wal"] = QJsonObject {
        { "message",
            QJsonArray { row({ { "ROWID", 2 }, { "guid", "d2" }, { "text", "later" }, { "handle_id", 1 },
                { "date", 700000100 } }) } },
        { "chat_message_join", QJsonArray { row({ { "chat_id", 1 }, { "message_id", 2 } }) } },
    };
    QVERIFY(msggen::write(archivePath(cache), "ios16", desc));
    IOS6MessageDb device(cache, _CountryInfo(), false);
    MsgData data;
    device.messages(data, 0);
    // Both messages come back, the one held only in the log included, and the attachment's
    // _local_path points to a real file in the cache.
    QCOMPARE(data.messages().size(), 2);
    QVERIFY(QFileInfo(data.p()->attachments.value(1)->_local_path).isFile());

    const QDir folder(m_dir.filePath("from device"));
    QVERIFY(QDir().mkpath(folder.path()));
    writeAll(folder, data);
    const QString path = archivePath(folder);
    // The dates given as 700000000 and 700000100 come back in seconds: the latest is 700000100,
    // which is also the chat's _last.
    QCOMPARE(scalar(path, "select max(date) from message"), qint64(700000100));
    QCOMPARE(scalar(path, "select _last from chat"), qint64(700000100));
    QCOMPARE(testsupport::readFile(folder.absoluteFilePath(
                 "file-relay/var/mobile/Library/SMS/Attachments/0a/10/da1/photo.jpg")),
        QByteArray("photo bytes"));
}

QTEST_GUILESS_MAIN(TestExportMessagesDb)
#include "tst_exportmessagesdb.moc"
