/*
 * Tests MacMessagingDb by writing a chat.db from JSON table rows with msggen::write, reading it
 * back into MsgData through messages(), and checking the resulting maps of chats, messages,
 * handles and attachments. Each test or data row writes into its own subfolder of m_dir, so
 * databases from different rows never share a file. The checks cover date conversion, how join
 * tables link records, how attachment paths are mapped, and what happens when the database file is
 * missing.
 */
#include "common/MsgGenerator.h"
#include "common/TestSupport.h"
#include "messages/MacMessagingDb.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// Wraps a value as {"raw": value}; the nanosecond rows pass their dates in this form, while the
// seconds row passes a plain number.
QJsonObject raw(qint64 value)
{
    return QJsonObject { { "raw", value } };
}

} // namespace

class TestMacMessagingDb : public QObject {
    Q_OBJECT

private slots:
    void dates_data();
    void dates();
    void reading();
    void attachmentPaths_data();
    void attachmentPaths();
    void missingFile();

private:
    testsupport::TemporaryHome m_home;
    QTemporaryDir m_dir;
};

// Worked cases: 600000000999999872 ns becomes 600000000 s, so the fraction is dropped rather than
// rounded up. -1500000000 ns is -1.5 s and expects -1, so the division truncates toward zero
// instead of flooring to -2. 5 ns expects 0, so a "chatdb-ns" value is read as nanoseconds
// whatever its size.
void TestMacMessagingDb::dates_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("seconds as stored") << "chatdb" << QJsonValue(600000000) << 600000000;
    QTest::newRow("nanoseconds cut") << "chatdb-ns" << QJsonValue(raw(600000000999999872LL)) << 600000000;
    QTest::newRow("negative toward zero") << "chatdb-ns" << QJsonValue(raw(-1500000000LL)) << -1;
    QTest::newRow("small value still ns") << "chatdb-ns" << QJsonValue(raw(5)) << 0;
}

void TestMacMessagingDb::dates()
{
    QFETCH(QString, kind);
    QFETCH(QJsonValue, stored);
    QFETCH(int, expected);
    // Naming the folder after the data tag gives every row a separate chat.db.
    const QDir folder(m_dir.filePath(QString("dates-%1").arg(QTest::currentDataTag())));
    // The same stored value goes into all three date columns, so each column's conversion is
    // checked.
    const QJsonObject message { { "ROWID", 1 }, { "guid", "m1" }, { "date", stored }, { "date_read", stored },
        { "date_delivered", stored } };
    QVERIFY(msggen::write(folder.absoluteFilePath("chat.db"), kind,
        { { "chat", QJsonArray { QJsonObject { { "ROWID", 1 }, { "guid", "c1" } } } },
            { "message", QJsonArray { message } },
            { "chat_message_join", QJsonArray { QJsonObject { { "chat_id", 1 }, { "message_id", 1 } } } } }));
    MacMessagingDb db(folder);
    MsgData data;
    db.messages(data, 0);
    // Messages are keyed by ROWID; a null pointer here means the row was not read at all.
    const _MsgMessage *m = data.p()->messages.value(1);
    QVERIFY(m);
    QCOMPARE(m->date, expected);
    QCOMPARE(m->date_read, expected);
    QCOMPARE(m->date_delivered, expected);
}

void TestMacMessagingDb::reading()
{
    const QDir folder(m_dir.filePath("reading"));
    const auto join = [](int chat, int message) {
        return QJsonObject { { "chat_id", chat }, { "message_id", message } };
    };
    // Chat 1 is linked to handle 1 through chat_handle_join. Message 2 has item_type 1, message 1
    // is joined to both chats, and message 3 carries its own country.
    QVERIFY(msggen::write(folder.absoluteFilePath("chat.db"), "chatdb-ns",
        {
            { "chat",
                QJsonArray { QJsonObject { { "ROWID", 1 }, { "guid", "iMessage;-;ann@example.com" } },
                    QJsonObject { { "ROWID", 2 }, { "guid", "iMessage;+;chat2" } } } },
            { "handle",
                QJsonArray { QJsonObject { { "ROWID", 1 }, { "id", "ann@example.com" }, { "country", "us" },
                    { "service", "iMessage" } } } },
            { "chat_handle_join", QJsonArray { QJsonObject { { "chat_id", 1 }, { "handle_id", 1 } } } },
            { "message",
                QJsonArray { QJsonObject { { "ROWID", 1 }, { "guid", "m1" }, { "handle_id", 1 } },
                    QJsonObject { { "ROWID", 2 }, { "guid", "m2" }, { "item_type", 1 } },
                    QJsonObject {
                        { "ROWID", 3 }, { "guid", "m3" }, { "handle_id", 1 }, { "country", "gb" } } } },
            { "chat_message_join", QJsonArray { join(1, 1), join(2, 1), join(1, 2), join(1, 3) } },
        }));
    MacMessagingDb db(folder);
    MsgData data;
    db.messages(data, 0);
    __MsgData *d = data.p();

    // A participant-added row is not read; a message joined twice is listed by both conversations.
    QCOMPARE(d->messages.keys(), QList<qint64>({ 1, 3 }));
    // A conversation's _messages are keyed by message ROWID as strings.
    QCOMPARE(d->chats.value(1)->_messages.keys(), QStringList({ "1", "3" }));
    QCOMPARE(d->chats.value(2)->_messages.keys(), QStringList({ "1" }));
    // Message 1 is joined to chat 1 first and then to chat 2, and its own _chat is expected to be
    // chat 2, the later join.
    QCOMPARE(d->messages.value(1)->_chat, d->chats.value(2));
    QCOMPARE(d->messages.value(1)->_handle, d->handles.value(1));
    // Message 1 stores no country and is expected to report "us", the country of its handle;
    // message 3 keeps its own "gb".
    QCOMPARE(d->messages.value(1)->country, QStringLiteral("us"));
    QCOMPARE(d->messages.value(3)->country, QStringLiteral("gb"));
    QCOMPARE(d->handles.value(1)->id, QStringLiteral("ann@example.com"));

    // A second reader finds the same records under the same guids.
    MacMessagingDb again(folder);
    MsgData second;
    // The second reader is called with 1 rather than 0, and the guids must still match.
    again.messages(second, 1);
    QCOMPARE(second.p()->messages.value(1)->guid, d->messages.value(1)->guid);
    QCOMPARE(second.p()->chats.value(1)->guid, d->chats.value(1)->guid);
}

void TestMacMessagingDb::attachmentPaths_data()
{
    // cleanPath keeps the expected local paths in the same normalised form as the reader's output.
    const QString home = QDir::cleanPath(QDir::homePath());
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("localPath");
    QTest::addColumn<QString>("filename");
    // Each expected filename is this directory plus the last component of the stored path.
    const QString deviceDir = "~/Library/SMS/Attachments/ab/cd/ABCD-1/";
    QTest::newRow("home relative") << "~/Library/Messages/Attachments/x/IMG 1.jpg"
                                   << home + "/Library/Messages/Attachments/x/IMG 1.jpg"
                                   << deviceDir + "IMG 1.jpg";
    QTest::newRow("absolute inside home")
        << home + "/Pictures/a.png" << home + "/Pictures/a.png" << deviceDir + "a.png";
    // A path outside home gets no local path but still keeps its base name in filename.
    QTest::newRow("absolute outside home") << "/etc/passwd" << QString() << deviceDir + "passwd";
    // "~/../.." resolves above home, so it is treated like an absolute path outside home.
    QTest::newRow("climbs out of home") << "~/../../etc/shadow" << QString() << deviceDir + "shadow";
    // Home itself is not a file, so the local path stays empty and filename is only the directory.
    QTest::newRow("home itself") << "~/" << QString() << deviceDir;
    QTest::newRow("empty") << QString() << QString() << QString();
}

void TestMacMessagingDb::attachmentPaths()
{
    QFETCH(QString, stored);
    QFETCH(QString, localPath);
    QFETCH(QString, filename);
    const QDir folder(m_dir.filePath(QString("atta-%1").arg(QTest::currentDataTag())));
    QJsonObject attachment { { "ROWID", 7 }, { "guid", "ABCD-1" } };
    // A null stored value leaves the filename column out entirely instead of writing an empty
    // string.
    if (!stored.isNull())
        attachment.insert("filename", stored);
    QVERIFY(msggen::write(folder.absoluteFilePath("chat.db"), "chatdb",
        { { "chat", QJsonArray { QJsonObject { { "ROWID", 1 }, { "guid", "c1" } } } },
            { "message", QJsonArray { QJsonObject { { "ROWID", 1 }, { "guid", "m1" } } } },
            { "chat_message_join", QJsonArray { QJsonObject { { "chat_id", 1 }, { "message_id", 1 } } } },
            { "attachment", QJsonArray { attachment } },
            { "message_attachment_join",
                QJsonArray { QJsonObject { { "message_id", 1 }, { "attachment_id", 7 } } } } }));
    MacMessagingDb db(folder);
    MsgData data;
    db.messages(data, 0);
    const _MsgAttachment *a = data.p()->attachments.value(7);
    QVERIFY(a);
    // The message's _attachments map is keyed by the attachment ROWID as a string and must hold
    // the same pointer as the global attachments map.
    QCOMPARE(data.p()->messages.value(1)->_attachments.value("7"), a);
    QCOMPARE(a->_local_path, localPath);
    QCOMPARE(a->filename, filename);
}

void TestMacMessagingDb::missingFile()
{
    const QDir folder(m_dir.filePath("missing"));
    MacMessagingDb db(folder);
    MsgData data;
    // The reader throws when the folder has no chat.db.
    QVERIFY_EXCEPTION_THROWN(db.messages(data, 0), std::runtime_error);
    // Opening must not create the database file as a side effect of the failed read.
    QVERIFY(!QFileInfo::exists(folder.absoluteFilePath("chat.db")));
}

// The tests run without a GUI application object.
QTEST_GUILESS_MAIN(TestMacMessagingDb)
#include "tst_macmessagingdb.moc"
