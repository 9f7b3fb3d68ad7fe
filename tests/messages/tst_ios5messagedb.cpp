/*
 * Checks how IOS5MessageDb reads the older SMS database layout into MsgData. initTestCase
 * generates one sample database with msggen::run, and most slots open a new IOS5MessageDb on it
 * and look at the records through data.p(). SMS chats, messages and attachments keep their row ids
 * as keys, iMessage chats and attachments are keyed by negated row ids, and further MMS parts
 * become messages keyed below IOS5MessageDb::kExtraPartBase. Other slots build small databases
 * with msggen::write, or edit a copy with Sqlite3DB, to cover part files, attachment paths, guid
 * stability, failures and row ids at the limits of qint64.
 */
#include "common/MsgGenerator.h"
#include "common/TestSupport.h"
#include "messages/IOS5MessageDb.h"
#include "resources/Resources.h"

#include <QJsonArray>
#include <QtTest>
#include <limits>

namespace {

// U+FFFC, the object replacement character; the expected texts carry one for each attachment of a
// message.
const QString kMark(QChar(0xFFFC));

// IOS5MessageDb is given the root folder and finds the database at this path below it, inside
// file-relay.
QString dbPath(const QDir &root)
{
    return root.absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db");
}

using testsupport::row;

} // namespace

class TestIOS5MessageDb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void conversations_data();
    void conversations();
    void messages_data();
    void messages();
    void partFiles();
    void oneConversation_data();
    void oneConversation();
    void stableGuids();
    void madridPaths_data();
    void madridPaths();
    void failures();
    void smallestRowId();

private:
    testsupport::TemporaryHome m_home;
    QTemporaryDir m_dir;
    QDir m_sample;
};

void TestIOS5MessageDb::initTestCase()
{
    tr_initResources();
    m_sample = QDir(m_dir.filePath("sample"));
    // msggen::run writes the sample under m_sample once; every slot that reads m_sample depends on
    // it.
    QVERIFY(!msggen::run({ "sample", dbPath(m_sample), "ios5" }).isNull());
}

void TestIOS5MessageDb::conversations_data()
{
    QTest::addColumn<qint64>("rowid");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("guid");
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("handles");
    QTest::addColumn<int>("last");
    // The sample's base date 1325419200 less 978307200; the expected _last of the SMS chats is
    // this plus a few seconds, for example unix + 60 for chat 1.
    const int unix = 1325419200 - 978307200;
    // Chat 3 has no members, so it is named "unknown" and uses style 45 like a one-member chat.
    QTest::newRow("no members") << qint64(3) << "unknown"
                                << "SMS;-;333" << 45 << 0 << unix + 90;
    QTest::newRow("one member") << qint64(1) << "+15550100001"
                                << "SMS;-;+15550100001" << 45 << 1 << unix + 60;
    QTest::newRow("two members") << qint64(2) << "chat"
                                 << "SMS;+;chat" << 43 << 2 << unix + 240;
    // The iMessage chat with row id 1 is keyed -1; its _last 347112100 is given directly.
    QTest::newRow("iMessage of two") << qint64(-1) << "chat900"
                                     << "iMessage;+;chat900" << 43 << 2 << 347112100;
}

void TestIOS5MessageDb::conversations()
{
    QFETCH(qint64, rowid);
    QFETCH(QString, identifier);
    QFETCH(QString, guid);
    QFETCH(int, style);
    QFETCH(int, handles);
    QFETCH(int, last);
    IOS5MessageDb db(m_sample, _CountryInfo());
    MsgData data;
    db.chats(data);
    const _MsgChat *chat = data.p()->chats.value(rowid);
    QVERIFY(chat);
    // Only the start of identifier and guid is fixed, because the group rows get a generated
    // identifier.
    QVERIFY2(chat->chat_identifier.startsWith(identifier), qPrintable(chat->chat_identifier));
    QVERIFY2(chat->guid.startsWith(guid), qPrintable(chat->guid));
    QCOMPARE(chat->style, style);
    QCOMPARE(chat->_handles.size(), handles);
    QCOMPARE(chat->_last, last);
    // SMS groups are named from their first member through genChatIdentifier; guid, room_name and
    // account_id then all follow from that identifier.
    if (style == 43 && rowid > 0) {
        // A group is named from its first member, the same in every read.
        QCOMPARE(chat->chat_identifier, genChatIdentifier("SMS;-;+15550100002"));
        QCOMPARE(chat->guid, "SMS;+;" + chat->chat_identifier);
        QCOMPARE(chat->room_name, chat->chat_identifier);
        QCOMPARE(chat->account_id, hashUUID(chat->guid.toUtf8()));
    }
    // An SMS chat holds only handles with positive row ids and an iMessage chat only negative
    // ones.
    for (const _MsgHandle *handle : chat->_handles)
        QCOMPARE(handle->rowid < 0, rowid < 0);
    // A second reading into the same container adds nothing.
    const int count = data.p()->handles.size();
    // Reading chats again into the same MsgData must find the handles already there instead of
    // adding copies.
    db.chats(data);
    QCOMPARE(data.p()->handles.size(), count);
}

void TestIOS5MessageDb::messages_data()
{
    QTest::addColumn<qint64>("rowid");
    QTest::addColumn<qint64>("chat");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<int>("fromMe");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("attachments");
    QTest::newRow("incoming SMS") << qint64(1) << qint64(1) << "+15550100001" << 0 << "Hello from Ann" << 0;
    QTest::newRow("outgoing, one member") << qint64(2) << qint64(1) << "+15550100001" << 1 << "Hi Ann" << 0;
    QTest::newRow("group incoming") << qint64(4) << qint64(2) << "+15550100003" << 0 << "Group hello" << 0;
    // An outgoing group message has no handle, so its sender reads as an empty string.
    QTest::newRow("group outgoing") << qint64(6) << qint64(2) << QString() << 1 << "Sent to both" << 0;
    QTest::newRow("MMS text and picture")
        << qint64(5) << qint64(2) << "+15550100002" << 0 << "Look at these" + kMark << 1;
    // The MMS's second picture becomes a message of its own, holding only the mark and one
    // attachment.
    QTest::newRow("MMS further picture")
        << IOS5MessageDb::kExtraPartBase - 3 << qint64(2) << "+15550100002" << 0 << kMark << 1;
    QTest::newRow("iMessage received")
        << qint64(7) << qint64(-1) << "bob@example.com" << 0 << "iMessage in" << 0;
    // Two attachments, so the text is two marks.
    QTest::newRow("iMessage sent to a group")
        << qint64(8) << qint64(-1) << QString() << 1 << kMark + kMark << 2;
}

void TestIOS5MessageDb::messages()
{
    QFETCH(qint64, rowid);
    QFETCH(qint64, chat);
    QFETCH(QString, sender);
    QFETCH(int, fromMe);
    QFETCH(QString, text);
    QFETCH(int, attachments);
    IOS5MessageDb db(m_sample, _CountryInfo());
    MsgData data;
    // A chat id of 0 reads every conversation; oneConversation passes a chat id to read one.
    db.messages(data, 0);
    const _MsgMessage *m = data.p()->messages.value(rowid);
    QVERIFY(m);
    QVERIFY(m->_chat);
    QCOMPARE(m->_chat->rowid, chat);
    // A conversation keys its messages by the row id written in decimal.
    QVERIFY(m->_chat->_messages.contains(QString::number(rowid)));
    QCOMPARE(m->_handle ? m->_handle->id : QString(), sender);
    QCOMPARE(m->is_from_me, fromMe);
    QCOMPARE(QString(m->text), text);
    QCOMPARE(m->_attachments.size(), attachments);
    QCOMPARE(m->service, rowid == 7 || rowid == 8 ? "iMessage" : "SMS");
    // Every message gets a 36-character guid, the length of a UUID in text form.
    QCOMPARE(m->guid.size(), 36);
    if (attachments == 1)
        QCOMPARE(m->attributedBody, msgAttaAttributeBody(m->_attachments.first()->guid));
    if (attachments == 2)
        QCOMPARE(m->attributedBody, QByteArray::fromHex("0401020304"));
}

void TestIOS5MessageDb::partFiles()
{
    const QDir root(m_dir.filePath("parts"));
    // Group 300 holds message 21 with three pieces; message 22 names group 77, which has no row.
    QVERIFY(msggen::write(dbPath(root), "ios5",
        { { "msg_group", QJsonArray { row({ { "ROWID", 300 }, { "newest_message", 21 }, { "hash", 1 } }) } },
            { "message",
                QJsonArray { row({ { "ROWID", 21 }, { "date", 1325419200 }, { "group_id", 300 },
                                 { "flags", 3 }, { "is_madrid", 0 } }),
                    row({ { "ROWID", 22 }, { "date", 1325419200 }, { "group_id", 77 }, { "text", "lost" },
                        { "is_madrid", 0 } }) } },
            { "msg_pieces",
                QJsonArray { row({ { "ROWID", 1 }, { "message_id", 21 }, { "part_id", 4 },
                                 { "content_type", "image/jpeg" }, { "content_loc", "../a/b.j\"p&g" },
                                 { "data", QJsonObject { { "text_blob", "JPEGBYTES" } } } }),
                    row({ { "ROWID", 2 }, { "message_id", 21 }, { "part_id", 5 },
                        { "content_type", "image/gif" }, { "content_loc", "noext" } }),
                    row({ { "ROWID", 3 }, { "message_id", 21 }, { "part_id", 6 },
                        { "content_type", "image/gif" }, { "content_loc", "" } }) } } }));
    IOS5MessageDb db(root, _CountryInfo());
    MsgData data;
    db.messages(data, 0);
    __MsgData *d = data.p();
    // Group 300 is 2c in hexadecimal; message 21 modulo 16 is 05; the suffix keeps letters and digits.
    const _MsgAttachment *first = d->attachments.value(1);
    QVERIFY(first);
    // Message 21, piece 4: the file is named 21-4 and its suffix comes from content_loc, where
    // ".j\"p&g" keeps only j, p and g.
    const QString part = root.absoluteFilePath("file-relay/var/mobile/Library/SMS/Parts/2c/05/21-4.jpg");
    QCOMPARE(first->_local_path, part);
    // The piece's stored bytes are written out to that file.
    QCOMPARE(testsupport::readFile(part), QByteArray("JPEGBYTES"));
    // Message 21 has flags 3, which reads as outgoing.
    QCOMPARE(first->is_outgoing, 1);
    QCOMPARE(first->uti, QStringLiteral("public.jpeg"));
    // transfer_name keeps content_loc exactly as stored, quote and ampersand included.
    QCOMPARE(first->transfer_name, QStringLiteral("../a/b.j\"p&g"));
    // filename is a device-style path under Attachments, in a folder named by the lower-cased
    // first two characters of the guid.
    QVERIFY(first->filename.startsWith("~/Library/SMS/Attachments/" + first->guid.left(2).toLower() + "/"));
    // An empty part writes nothing but is still listed; one without location is not read.
    const _MsgAttachment *second = d->attachments.value(2);
    QVERIFY(second);
    // content_loc "noext" has no suffix, so the path ends in a bare dot.
    QVERIFY(second->_local_path.endsWith("/21-5."));
    QVERIFY(!QFileInfo::exists(second->_local_path));
    QVERIFY(!d->attachments.contains(3));
    // The listed second piece still makes its own extra message, keyed kExtraPartBase minus the
    // piece row id 2.
    QVERIFY(d->messages.contains(IOS5MessageDb::kExtraPartBase - 2));
    // An SMS whose group is not read stays without conversation.
    QVERIFY(d->messages.value(22));
    QVERIFY(!d->messages.value(22)->_chat);
    QVERIFY(!d->chats.contains(77));
}

void TestIOS5MessageDb::oneConversation_data()
{
    QTest::addColumn<qint64>("chatId");
    QTest::addColumn<QList<qint64>>("messages");
    QTest::addColumn<QList<qint64>>("attachments");
    // Keys come back in ascending order, so the extra part's message sorts before message 4.
    QTest::newRow("SMS group") << qint64(2) << QList<qint64> { IOS5MessageDb::kExtraPartBase - 3, 4, 5, 6 }
                               << QList<qint64> { 2, 3 };
    // The iMessage chat has no MMS pieces; its attachments are keyed by negated row ids.
    QTest::newRow("iMessage, no parts") << qint64(-1) << QList<qint64> { 7, 8 } << QList<qint64> { -2, -1 };
}

void TestIOS5MessageDb::oneConversation()
{
    QFETCH(qint64, chatId);
    QFETCH(QList<qint64>, messages);
    QFETCH(QList<qint64>, attachments);
    IOS5MessageDb db(m_sample, _CountryInfo());
    MsgData data;
    db.messages(data, chatId);
    QCOMPARE(data.p()->messages.keys(), messages);
    QCOMPARE(data.p()->attachments.keys(), attachments);
    // total counts all eight messages of the sample even when only one conversation is read.
    QCOMPARE(db.total(), qint64(8));
}

void TestIOS5MessageDb::stableGuids()
{
    // Gathers every guid into one map, adding 1000000 to attachment keys and 2000000 to chat keys
    // so the three kinds do not collide.
    const auto guids = [](const QDir &root) {
        IOS5MessageDb db(root, _CountryInfo());
        MsgData data;
        db.messages(data, 0);
        QMap<qint64, QString> all;
        for (auto it = data.p()->messages.cbegin(); it != data.p()->messages.cend(); ++it)
            all.insert(it.key(), it.value()->guid);
        for (auto it = data.p()->attachments.cbegin(); it != data.p()->attachments.cend(); ++it)
            all.insert(1000000 + it.key(), it.value()->guid);
        for (auto it = data.p()->chats.cbegin(); it != data.p()->chats.cend(); ++it)
            all.insert(2000000 + it.key(), it.value()->guid);
        return all;
    };
    const QMap<qint64, QString> first = guids(m_sample);
    // A second read of the same file must produce the same guids, so they are derived from the
    // stored data.
    QCOMPARE(guids(m_sample), first);
    // No guid appears twice among messages, attachments and chats.
    QCOMPARE(QSet<QString>(first.cbegin(), first.cend()).size(), first.size());

    // Another device's database with the same part path but other picture bytes names another
    // picture.
    const QDir other(m_dir.filePath("other"));
    QVERIFY(QDir().mkpath(QFileInfo(dbPath(other)).absolutePath()));
    QVERIFY(QFile::copy(dbPath(m_sample), dbPath(other)));
    {
        Sqlite3DB db;
        db.openThrow(dbPath(other), 2);
        // Only piece 2's bytes change, so only attachment 2's guid changes; attachment 3 and
        // message 1 keep theirs.
        db.executeThrow("update msg_pieces set data=x'00ff' where ROWID=2");
    }
    const QMap<qint64, QString> second = guids(other);
    QVERIFY(second.value(1000002) != first.value(1000002));
    QCOMPARE(second.value(1000003), first.value(1000003));
    QCOMPARE(second.value(1), first.value(1));
}

void TestIOS5MessageDb::madridPaths_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("local");
    QTest::newRow("device path") << "/var/mobile/Library/SMS/Attachments/aa/x.jpg"
                                 << "~/Library/SMS/Attachments/aa/x.jpg"
                                 << "var/mobile/Library/SMS/Attachments/aa/x.jpg";
    QTest::newRow("home path") << "~/Library/SMS/Attachments/a?b.jpg"
                               << "~/Library/SMS/Attachments/a?b.jpg"
                               << "var/mobile/Library/SMS/Attachments/ab.jpg";
    QTest::newRow("climbs out") << "/var/mobile/../../../etc/passwd"
                                << "~/../../../etc/passwd" << QString();
    QTest::newRow("empty") << QString() << QString() << QString();
}

void TestIOS5MessageDb::madridPaths()
{
    QFETCH(QString, stored);
    QFETCH(QString, filename);
    QFETCH(QString, local);
    // Each row gets its own root named after its data tag, so the rows do not share a database.
    const QDir root(m_dir.filePath(QString("madrid-%1").arg(QTest::currentDataTag())));
    const QString guid = "CCCC1111-2222-3333-4444-555555555555";
    // madrid_attachment row 5 is read as attachment -5.
    QJsonObject attachment = row({ { "ROWID", 5 }, { "attachment_guid", guid }, { "is_incoming", 1 } });
    // A null stored value leaves the filename column out of the row altogether.
    if (!stored.isNull())
        attachment.insert("filename", stored);
    // The message lists two guids, but only the first has a madrid_attachment row, so one
    // attachment is linked.
    QVERIFY(msggen::write(dbPath(root), "ios5",
        { { "message",
              QJsonArray { row({ { "ROWID", 1 }, { "date", 400000000 }, { "is_madrid", 1 },
                  { "madrid_handle", "x@example.com" },
                  { "madrid_attachmentInfo",
                      QJsonObject { { "attachment_info",
                          QJsonArray { guid, "DDDD1111-2222-3333-4444-555555555555" } } } } }) } },
            { "madrid_attachment", QJsonArray { attachment } } }));
    IOS5MessageDb db(root, _CountryInfo());
    MsgData data;
    db.messages(data, 0);
    const _MsgMessage *m = data.p()->messages.value(1);
    QVERIFY(m);
    // No chat row joins this message, so it has no conversation.
    QVERIFY(!m->_chat);
    const _MsgAttachment *a = data.p()->attachments.value(-5);
    QVERIFY(a);
    QCOMPARE(m->_attachments.value(guid), a);
    QCOMPARE(m->_attachments.size(), 1);
    QCOMPARE(m->attributedBody, msgAttaAttributeBody(guid));
    QCOMPARE(a->filename, filename);
    // The local path is the file name with ~ or /var/mobile mapped under file-relay and ? removed;
    // a path climbing out of that folder, or an empty one, gives none.
    QCOMPARE(a->_local_path, local.isEmpty() ? QString() : root.absoluteFilePath("file-relay/" + local));
    // is_incoming 1 is read as is_outgoing 0.
    QCOMPARE(a->is_outgoing, 0);
}

void TestIOS5MessageDb::failures()
{
    IOS5MessageDb missing(QDir(m_dir.filePath("missing")), _CountryInfo());
    MsgData data;
    // Reading a database that is not there throws, and the check after it shows the file is not
    // created in passing.
    QVERIFY_EXCEPTION_THROWN(missing.messages(data, 0), std::runtime_error);
    QVERIFY(!QFileInfo::exists(dbPath(QDir(m_dir.filePath("missing")))));
    // Without the iMessage tables only the SMS steps run.
    const QDir root(m_dir.filePath("nomadrid"));
    // An empty description still gives the full layout; the two iMessage tables are then dropped.
    QVERIFY(msggen::write(dbPath(root), "ios5", {}));
    {
        Sqlite3DB db;
        db.openThrow(dbPath(root), 2);
        db.executeThrow("drop table madrid_chat");
        db.executeThrow("drop table madrid_attachment");
    }
    IOS5MessageDb db(root, _CountryInfo());
    db.messages(data, 0);
    QCOMPARE(db.total(), qint64(0));
    // attachmentGuids takes 36-character guids out of the blob; the second run of characters is
    // one short of 36 and is not returned.
    QCOMPARE(IOS5MessageDb::attachmentGuids(QByteArray("xx\x01"
                                                       "AAAA1111-2222-3333-4444-555555555555"
                                                       "B\x02"
                                                       "bbbb1111-2222-3333-4444-55555555555")),
        QStringList { "AAAA1111-2222-3333-4444-555555555555" });
}

// An iMessage chat is keyed by its negated row id; the one row id without a negative twin is
// left out, and the rest reads as before.
void TestIOS5MessageDb::smallestRowId()
{
    const QDir root(m_dir.filePath("smallest"));
    QVERIFY(QDir().mkpath(QFileInfo(dbPath(root)).path()));
    QVERIFY(QFile::copy(dbPath(m_sample), dbPath(root)));
    {
        Sqlite3DB db;
        db.openThrow(dbPath(root), 2);
        // The smallest qint64 has no negative twin, so this chat is left out and only keys 1, 2
        // and 3 remain.
        db.executeThrow("update madrid_chat set rowid=-9223372036854775808 where rowid=1");
        db.executeThrow("update madrid_attachment set rowid=-9223372036854775808 "
                        "where rowid=(select min(rowid) from madrid_attachment)");
        // The extra part of this piece would be keyed from the largest row id; the loop below
        // shows no message key ends up that high.
        db.executeThrow("update msg_pieces set rowid=9223372036854775807 where rowid=(select max(rowid) from msg_pieces)");
    }
    IOS5MessageDb db(root, _CountryInfo());
    MsgData data;
    db.chats(data);
    QCOMPARE(data.p()->chats.keys(), QList<qint64>({ 1, 2, 3 }));
    db.messages(data, 0);
    QVERIFY(!data.p()->messages.isEmpty());
    // Nothing kept under a wrapped key: the attachment of the smallest row id has none, and
    // extra parts stay below their base.
    QVERIFY(!data.p()->attachments.contains(std::numeric_limits<qint64>::min()));
    for (qint64 key : data.p()->messages.keys())
        QVERIFY(key < std::numeric_limits<qint64>::max() / 2);
}

QTEST_GUILESS_MAIN(TestIOS5MessageDb)
#include "tst_ios5messagedb.moc"
