/*
 * Checks IOS6MessageDb, which reads both a device's SMS database and a local archive of the newer
 * layout, chosen by the third constructor argument. schema() flattens a database's tables, indexes
 * and triggers into strings, so the layout made or upgraded by openCheck can be compared before
 * and after. writeDevice generates one device database, with a row only in its write-ahead log,
 * that the reading slots share. Other slots cover newest dates, the order of a conversation,
 * attachment paths, archives that cannot be written and two objects making the same archive at
 * once through ArchiveFileSeam.
 */
#include "common/MsgGenerator.h"
#include "common/TestSupport.h"
#include "messages/IOS6MessageDb.h"
#include "resources/Resources.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

QString smsPath(const QDir &root)
{
    // IOS6MessageDb finds its database at this path below the given root, inside file-relay.
    return root.absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db");
}

// "name type" of every column, and "type name on table" of every index and trigger.
QStringList schema(const QString &path)
{
    Sqlite3DB db;
    db.openThrow(path, 1);
    QStringList out;
    Sqlite3Cursor objects
        = db.queryThrow("select type, name, tbl_name from sqlite_master where name not like "
                        "'sqlite_%' order by type, name");
    QStringList tables;
    while (objects.moveNext()) {
        if (objects.getText("type") == "table")
            tables << objects.getText("name");
        else
            out << objects.getText("type") + " " + objects.getText("name") + " on "
                    + objects.getText("tbl_name");
    }
    for (const QString &table : qAsConst(tables)) {
        // table_info lists columns in declared order, so the expected strings fix the column order
        // too.
        Sqlite3Cursor cols = db.queryThrow(QStringLiteral("pragma table_info(%1)").arg(table));
        QStringList names;
        while (cols.moveNext()) {
            QString col = cols.getText("name") + " " + cols.getText("type");
            if (cols.getInt("notnull"))
                col += " NOT NULL";
            // The default is taken as SQLite stores its text, for example "0" or "-1".
            if (!cols.getText("dflt_value").isEmpty())
                col += " DEFAULT " + cols.getText("dflt_value");
            names << col;
        }
        out << table + ": " + names.join(", ");
    }
    return out;
}

using testsupport::row;

QJsonObject raw(qint64 value)
{
    // Wraps a value as {"raw": value} for msggen; the rows below give dates this way, such as
    // 100000000000000000 for message 2.
    return QJsonObject { { "raw", value } };
}

} // namespace

class TestIOS6MessageDb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void newArchiveSchema();
    void upgradeOldArchive();
    void deviceCopyOpened();
    void reading();
    void readingFilters();
    void archiveLastAndTotal();
    void missingArchiveOnAPlaceThatCannotBeWritten_data();
    void missingArchiveOnAPlaceThatCannotBeWritten();
    void madeTwiceAtOnce_data();
    void madeTwiceAtOnce();
    void newestDate_data();
    void newestDate();
    void conversationOrder();
    void attachmentPaths_data();
    void attachmentPaths();

private:
    void writeDevice(const QDir &root, const QString &kind);
    testsupport::TemporaryHome m_home;
    QTemporaryDir m_dir;
};

void TestIOS6MessageDb::initTestCase()
{
    tr_initResources();
}

void TestIOS6MessageDb::newArchiveSchema()
{
    const QDir root(m_dir.filePath("new"));
    QVERIFY(QDir().mkpath(root.path()));
    {
        // A device copy: item types are reported off until openCheck has opened the file and found
        // the item_type column.
        IOS6MessageDb db(root, _CountryInfo(), false);
        QVERIFY(!db.isItemTypeEnabled());
        db.openCheck();
        QVERIFY(db.isItemTypeEnabled());
        QCOMPARE(db.type(), 6);
    }
    // These flag columns all share the type INTEGER DEFAULT 0, so they are built in a loop and
    // joined into the message line.
    const QString flags
        = "is_delivered, is_finished, is_emote, is_from_me, is_empty, is_delayed, is_auto_reply, "
          "is_prepared, is_read, is_system_message, is_sent, has_dd_results, is_service_message, "
          "is_forward, was_downgraded, is_archive, cache_has_attachments";
    QStringList flagCols;
    for (const QString &f : flags.split(", "))
        flagCols << f + " INTEGER DEFAULT 0";
    const QStringList expected {
        "index chat_idx_identifier on chat",
        "index chat_idx_last on chat",
        "index chat_message_join_idx_message_id on chat_message_join",
        "index message_idx_handle on message",
        "index message_idx_logic_hash on message",
        "attachment: ROWID INTEGER, guid TEXT NOT NULL, created_date INTEGER DEFAULT 0, start_date INTEGER "
        "DEFAULT "
        "0, filename TEXT, uti TEXT, mime_type TEXT, transfer_state INTEGER DEFAULT 0, is_outgoing INTEGER "
        "DEFAULT "
        "0, user_info BLOB, transfer_name TEXT, total_bytes INTEGER DEFAULT 0",
        "chat: ROWID INTEGER, guid TEXT NOT NULL, style INTEGER, state INTEGER, account_id TEXT, properties "
        "BLOB, "
        "chat_identifier TEXT, service_name TEXT, room_name TEXT, account_login TEXT, is_archived INTEGER "
        "DEFAULT 0, "
        "last_addressed_handle TEXT, display_name TEXT, group_id TEXT, _last INTEGER DEFAULT 0",
        "chat_handle_join: chat_id INTEGER, handle_id INTEGER",
        "chat_message_join: chat_id INTEGER, message_id INTEGER",
        "handle: ROWID INTEGER, id TEXT NOT NULL, country TEXT, service TEXT NOT NULL, uncanonicalized_id "
        "TEXT, "
        "_ct_name TEXT, _photo BLOB",
        "message: ROWID INTEGER, guid TEXT NOT NULL, text TEXT, replace INTEGER DEFAULT 0, service_center "
        "TEXT, "
        "handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT, attributedBody BLOB, version INTEGER "
        "DEFAULT 0, "
        "type INTEGER DEFAULT 0, service TEXT, account TEXT, account_guid TEXT, error INTEGER DEFAULT 0, "
        "date "
        "INTEGER, date_read INTEGER, date_delivered INTEGER, "
            + flagCols.join(", ")
            + ", cache_roomnames TEXT, was_data_detected INTEGER DEFAULT 0, was_deduplicated INTEGER DEFAULT "
              "0, "
              "is_audio_message INTEGER DEFAULT 0, is_played INTEGER DEFAULT 0, date_played INTEGER, "
              "item_type "
              "INTEGER DEFAULT 0, other_handle INTEGER DEFAULT -1, group_title TEXT, group_action_type "
              "INTEGER "
              "DEFAULT 0, share_status INTEGER, share_direction INTEGER, is_expirable INTEGER DEFAULT 0, "
              "expire_state INTEGER DEFAULT 0, message_action_type INTEGER DEFAULT 0, logic_hash TEXT",
        "message_attachment_join: message_id INTEGER, attachment_id INTEGER",
        "trigger clean_orphaned_attachments on message_attachment_join",
        "trigger clean_orphaned_handles on chat_handle_join",
        "trigger clean_orphaned_handles2 on message",
        "trigger clean_orphaned_messages on chat_message_join",
        "trigger clear_message_has_attachments on message_attachment_join",
        "trigger set_message_has_attachments on message_attachment_join",
    };
    QStringList actual = schema(smsPath(root));
    actual.removeAll("sqlite_sequence: name , seq ");
    // Both lists are sorted before comparing, so the order of objects in the file does not matter,
    // only their content.
    actual.sort();
    QStringList want = expected;
    want.sort();
    QCOMPARE(actual, want);
}

void TestIOS6MessageDb::upgradeOldArchive()
{
    // An archive of the first layout: no later message columns, no group id, no key.
    const QDir root(m_dir.filePath("old"));
    QVERIFY(QDir().mkpath(root.path()));
    // Generates the earliest layout; group_id is then dropped from chat so it is missing too.
    QVERIFY(msggen::write(smsPath(root), "chatdb"));
    {
        Sqlite3DB db;
        db.openThrow(smsPath(root), 2);
        QString error;
        // exec reports 0 on success and fills error otherwise.
        QCOMPARE(db.exec("alter table chat drop column group_id", error), 0);
    }
    const QStringList before = schema(smsPath(root));
    {
        IOS6MessageDb device(root, _CountryInfo(), false);
        device.openCheck();
    }
    // Opening as a device copy must leave the old layout exactly as it was.
    QCOMPARE(schema(smsPath(root)), before);
    {
        IOS6MessageDb archive(root, _CountryInfo(), true);
        archive.openCheck();
    }
    // Opening as an archive appends the later message columns at the end, adds group_id to chat
    // and creates the logic_hash index.
    const QStringList upgraded = schema(smsPath(root));
    const QString message = upgraded.filter(QRegularExpression("^message: ")).value(0);
    QVERIFY2(
        message.endsWith(
            "was_deduplicated INTEGER DEFAULT 0, is_audio_message INTEGER DEFAULT 0, is_played INTEGER "
            "DEFAULT 0, date_played INTEGER, item_type INTEGER DEFAULT 0, other_handle INTEGER DEFAULT -1, "
            "group_title TEXT, group_action_type INTEGER DEFAULT 0, share_status INTEGER, share_direction "
            "INTEGER, is_expirable INTEGER DEFAULT 0, expire_state INTEGER DEFAULT 0, message_action_type "
            "INTEGER DEFAULT 0, logic_hash TEXT"),
        qPrintable(message));
    QVERIFY(upgraded.filter(QRegularExpression("^chat: ")).value(0).endsWith("group_id TEXT"));
    QVERIFY(upgraded.contains("index message_idx_logic_hash on message"));
    {
        IOS6MessageDb again(root, _CountryInfo(), true);
        again.openCheck();
    }
    // Opening the upgraded archive again changes nothing.
    QCOMPARE(schema(smsPath(root)), upgraded);

    // A key column without its index gets none.
    const QDir keyed(m_dir.filePath("keyed"));
    // This layout gets logic_hash added by hand; the archive upgrade must then not create the
    // index for it.
    QVERIFY(msggen::write(smsPath(keyed), "chatdb-ns"));
    {
        Sqlite3DB db;
        db.openThrow(smsPath(keyed), 2);
        db.executeThrow("alter table message add column logic_hash TEXT");
    }
    {
        IOS6MessageDb archive(keyed, _CountryInfo(), true);
        archive.openCheck();
    }
    QVERIFY(schema(smsPath(keyed)).filter("message_idx_logic_hash").isEmpty());
}

void TestIOS6MessageDb::deviceCopyOpened()
{
    // Sync rows go; the device's triggers find their functions.
    const QDir root(m_dir.filePath("sync"));
    QVERIFY(QDir().mkpath(root.path()));
    QJsonObject desc;
    desc["message"] = QJsonArray { row({ { "ROWID", 1 }, { "guid", "m1" }, { "text", "x" } }) };
    desc["attachment"] = QJsonArray { row({ { "ROWID", 1 }, { "guid", "a1" }, { "filename", "~/a.jpg" } }) };
    desc["sync_deleted_messages"] = QJsonArray { row({ { "guid", "gone" } }) };
    desc["deleted_messages"] = QJsonArray { row({ { "guid", "gone" } }) };
    QVERIFY(msggen::write(smsPath(root), "ios6", desc));
    IOS6MessageDb db(root, _CountryInfo(), false);
    // openCheck on a device copy empties both sync tables, counted together below.
    db.openCheck();
    Sqlite3Cursor sync
        = db.queryThrow("select (select count(*) from sync_deleted_messages) + (select count(*) "
                        "from deleted_messages)");
    QVERIFY(sync.moveNext());
    QCOMPARE(sync.getInt(0), 0);
    // These deletes run the device's triggers, so they fail unless openCheck provided the
    // functions those triggers call.
    db.executeThrow("delete from message");
    db.executeThrow("delete from attachment");
}

void TestIOS6MessageDb::writeDevice(const QDir &root, const QString &kind)
{
    QJsonObject desc;
    // Handle 1 carries its own country, handle 2 has none, and handle 3 is a mixed-case address.
    desc["handle"] = QJsonArray {
        row({ { "ROWID", 1 }, { "id", "(212) 555-0123" }, { "country", "us" }, { "service", "SMS" } }),
        row({ { "ROWID", 2 }, { "id", "07400 123456" }, { "service", "SMS" } }),
        row({ { "ROWID", 3 }, { "id", "Ann@Example.COM" }, { "service", "iMessage" } }),
    };
    // Chat 3 gets no messages; chat 2 is a group of handles 2 and 3.
    desc["chat"] = QJsonArray {
        row({ { "ROWID", 1 }, { "guid", "SMS;-;+12125550123" }, { "chat_identifier", "+12125550123" } }),
        row({ { "ROWID", 2 }, { "guid", "iMessage;+;chat1" }, { "chat_identifier", "chat1" },
            { "display_name", "Trip" }, { "style", 43 } }),
        row({ { "ROWID", 3 }, { "guid", "SMS;-;empty" }, { "chat_identifier", "empty" } }),
    };
    desc["chat_handle_join"] = QJsonArray { row({ { "chat_id", 1 }, { "handle_id", 1 } }),
        row({ { "chat_id", 2 }, { "handle_id", 2 } }), row({ { "chat_id", 2 }, { "handle_id", 3 } }) };
    // Only message 7 points at another handle (3); all others use 0.
    auto message = [](int id, int handle, QJsonValue date, int itemType) {
        return row({ { "ROWID", id }, { "guid", QStringLiteral("m%1").arg(id) },
            { "text", QStringLiteral("text %1").arg(id) }, { "handle_id", handle }, { "date", date },
            { "item_type", itemType }, { "other_handle", id == 7 ? 3 : 0 } });
    };
    // Message 4 has item type 2 and message 5 item type 4; message 2 has a raw date far larger
    // than the rest.
    desc["message"] = QJsonArray { message(1, 1, 600000000, 0), message(2, 1, raw(100000000000000000LL), 0),
        message(3, 2, 600000100, 0), message(4, 2, 600000150, 2), message(5, 3, 600000160, 4),
        message(6, 1, 600000170, 0), message(7, 3, 600000180, 0) };
    // Message 6 is joined to chat 99, which has no row.
    desc["chat_message_join"] = QJsonArray { row({ { "chat_id", 1 }, { "message_id", 1 } }),
        row({ { "chat_id", 1 }, { "message_id", 2 } }), row({ { "chat_id", 2 }, { "message_id", 3 } }),
        row({ { "chat_id", 2 }, { "message_id", 4 } }), row({ { "chat_id", 2 }, { "message_id", 5 } }),
        row({ { "chat_id", 99 }, { "message_id", 6 } }), row({ { "chat_id", 2 }, { "message_id", 7 } }) };
    // Attachment 1 has a colon in its file name and attachment 2 a device path starting with
    // /var/mobile.
    desc["attachment"] = QJsonArray {
        row({ { "ROWID", 1 }, { "guid", "a1" }, { "filename", "~/Library/SMS/Attachments/x/a:b.jpg" },
            { "mime_type", "image/jpeg" } }),
        row({ { "ROWID", 2 }, { "guid", "a2" },
            { "filename", "/var/mobile/Library/SMS/Attachments/y.png" } }),
    };
    // Attachment 2 belongs to message 4, which is not read.
    desc["message_attachment_join"] = QJsonArray { row({ { "message_id", 3 }, { "attachment_id", 1 } }),
        row({ { "message_id", 4 }, { "attachment_id", 2 } }) };
    // Message 8 and its join go into the write-ahead log instead of the main file, so reading must
    // pick up that log.
    QJsonObject wal;
    wal["message"] = QJsonArray { message(8, 1, 600000300, 0) };
    wal["chat_message_join"] = QJsonArray { row({ { "chat_id", 1 }, { "message_id", 8 } }) };
    desc["wal"] = wal;
    QVERIFY(msggen::write(smsPath(root), kind, desc));
}

void TestIOS6MessageDb::reading()
{
    const QDir root(m_dir.filePath("ios11"));
    QVERIFY(QDir().mkpath(root.path()));
    writeDevice(root, "ios11");
    QVERIFY(QFileInfo::exists(smsPath(root) + "-wal"));
    // The home country comes from the GB entry, so numbers with no country of their own are read
    // as British.
    CountryLibDb countries { QString() };
    IOS6MessageDb db(root, countries.infoByCode("GB", nullptr), false);
    MsgData data;
    db.messages(data, 0);
    __MsgData *d = data.p();

    QCOMPARE(d->chats.size(), 3);
    // The country stored with the handle wins: "(212) 555-0123" with "us" becomes +12125550123.
    QCOMPARE(d->handles.value(1)->id, QStringLiteral("+12125550123"));
    QCOMPARE(d->handles.value(1)->country, QStringLiteral("us"));
    // With no stored country the home country applies: "07400 123456" becomes +447400123456 and
    // takes "gb".
    QCOMPARE(d->handles.value(2)->id, QStringLiteral("+447400123456"));
    QCOMPARE(d->handles.value(2)->country, QStringLiteral("gb"));
    // Addresses are lower-cased.
    QCOMPARE(d->handles.value(3)->id, QStringLiteral("ann@example.com"));
    QCOMPARE(d->chats.value(2)->_handles.size(), 2);
    QVERIFY(d->chats.value(2)->_handles.contains("3"));

    // Messages 4 (a group event) and 5 (location sharing) are not read; 8 is only in the "-wal".
    QCOMPARE(d->messages.keys(), QList<qint64>({ 1, 2, 3, 6, 7, 8 }));
    QCOMPARE(d->messages.value(1)->date, 600000000);
    // date is held as an int, and the expected value is the same int conversion of the stored
    // number.
    QCOMPARE(d->messages.value(2)->date, int(100000000000000000LL));
    QCOMPARE(d->messages.value(8)->text, QStringLiteral("text 8"));
    QCOMPARE(d->messages.value(1)->_src_rowid, qint64(1));
    // The message takes its country from its handle.
    QCOMPARE(d->messages.value(1)->country, QStringLiteral("us"));
    QCOMPARE(d->messages.value(1)->_chat, d->chats.value(1));
    // Message 6 names a chat that does not exist, so it has none, but still gets its handle.
    QCOMPARE(d->messages.value(6)->_chat, nullptr);
    QCOMPARE(d->messages.value(6)->_handle, d->handles.value(1));
    QCOMPARE(d->messages.value(7)->_other_handle, d->handles.value(3));
    // Chat 1's newest date is message 8's, found only in the log; chat 3 has no messages and stays
    // at 0.
    QCOMPARE(d->chats.value(1)->_last, 600000300);
    QCOMPARE(d->chats.value(2)->_last, 600000180);
    QCOMPARE(d->chats.value(3)->_last, 0);

    // The attachment of the skipped group event stays unlinked.
    QCOMPARE(d->attachments.size(), 2);
    // The attachment is keyed under its row id in decimal, matching how conversations key
    // messages.
    QCOMPARE(d->messages.value(3)->_attachments.value("1"), d->attachments.value(1));
    // The colon is dropped from the file name on the way to the local path.
    QCOMPARE(d->attachments.value(1)->_local_path,
        root.absoluteFilePath("file-relay/var/mobile/Library/SMS/Attachments/x/ab.jpg"));
    QCOMPARE(d->attachments.value(2)->_local_path,
        root.absoluteFilePath("file-relay/var/mobile/Library/SMS/Attachments/y.png"));

    // A second reading adds nothing and keeps the records.
    _MsgMessage *first = d->messages.value(1);
    db.messages(data, 0);
    QCOMPARE(d->messages.size(), 6);
    QCOMPARE(d->chats.size(), 3);
    QCOMPARE(d->handles.size(), 3);
    QCOMPARE(d->attachments.size(), 2);
    // The second read keeps the first records, pointer for pointer, and adds none.
    QCOMPARE(d->messages.value(1), first);
    QCOMPARE(d->chats.value(1)->_messages.size(), 3);
    // total gives 7 though only six messages were read, so it counts rows that reading skips.
    QCOMPARE(db.total(), qint64(7));
}

void TestIOS6MessageDb::readingFilters()
{
    const QDir root(m_dir.filePath("ios16"));
    QVERIFY(QDir().mkpath(root.path()));
    writeDevice(root, "ios16");
    IOS6MessageDb db(root, _CountryInfo(), false);
    MsgData data;
    // Chat id 2 reads only that conversation's messages, while all chats and handles are still
    // read.
    db.messages(data, 2);
    QCOMPARE(data.p()->chats.size(), 3);
    QCOMPARE(data.p()->handles.size(), 3);
    QCOMPARE(data.p()->messages.keys(), QList<qint64>({ 3, 7 }));
    // Both attachments are still listed, though attachment 2 belongs to a message not read here.
    QCOMPARE(data.p()->attachments.keys(), QList<qint64>({ 1, 2 }));
    // Without a home country the number is only cleaned.
    QCOMPARE(data.p()->handles.value(2)->id, QStringLiteral("07400123456"));
    QCOMPARE(data.p()->handles.value(2)->country, QString());

    MsgData all;
    // A chat id of -1 reads every conversation, like 0 does in the other slots.
    db.messages(all, -1);
    QCOMPARE(all.p()->messages.size(), 6);
}

void TestIOS6MessageDb::archiveLastAndTotal()
{
    // A local archive keeps its own _last, even below its newest message; rows of item types 1 to 3
    // are counted but not read.
    const QDir root(m_dir.filePath("archive"));
    QVERIFY(QDir().mkpath(root.path()));
    {
        IOS6MessageDb db(root, _CountryInfo(), true);
        db.openCheck();
        // The chat's stored _last of 50 is below its message's date of 100.
        db.executeThrow("insert into chat (ROWID, guid, chat_identifier, _last) values (1, 'c', 'c', 50)");
        db.executeThrow("insert into handle (ROWID, id, service) values (1, '+1', 'SMS')");
        db.executeThrow("insert into chat_handle_join values (1, 1)");
        // Item types 0, 1 and 4: only the first is read, and total counts two of the three rows.
        db.executeThrow(
            "insert into message (ROWID, guid, date, item_type, handle_id) values (1, 'a', 100, 0, 1), "
            "(2, 'b', 200, 1, 1), (3, 'c', 300, 4, 1)");
        db.executeThrow("insert into chat_message_join values (1, 1), (1, 2), (1, 3)");
    }
    IOS6MessageDb db(root, _CountryInfo(), true);
    MsgData data;
    db.messages(data, 0);
    QCOMPARE(data.p()->chats.value(1)->_last, 50);
    QCOMPARE(data.p()->messages.size(), 1);
    QCOMPARE(db.total(), qint64(2));
}

void TestIOS6MessageDb::missingArchiveOnAPlaceThatCannotBeWritten_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("reason");
    // A file of no bytes in the archive's place, as a copy cut short leaves it: not made either.
    QTest::addColumn<bool>("emptyFile");
    QTest::newRow("folder not writable")
        << int(testsupport::WriteFault::ReadOnlyFolder) << QString("the folder cannot be written") << false;
    QTest::newRow("full disk") << int(testsupport::WriteFault::FullDisk) << QString("the disk is full")
                               << false;
    QTest::newRow("full disk, a file of no bytes in its place")
        << int(testsupport::WriteFault::FullDisk) << QString("the disk is full") << true;
    QTest::newRow("file read-only, a file of no bytes")
        << int(testsupport::WriteFault::ReadOnlyFile) << QString("the file is read-only") << true;
}

// A local database without a message archive, on a place that cannot make one: its messages read
// as none and count 0 without a failure, a change is refused saying why, and the place is left as
// it was, without a file or a folder on the way to one.
void TestIOS6MessageDb::missingArchiveOnAPlaceThatCannotBeWritten()
{
    QFETCH(int, fault);
    QFETCH(QString, reason);
    QFETCH(bool, emptyFile);
    // The data column holds the kind as an int; the slot is skipped where that kind of write
    // failure cannot be produced.
    testsupport::WriteFault place { testsupport::WriteFault::Kind(fault) };
    if (!place.isValid())
        QSKIP(qPrintable(place.skipReason()));
    const QDir root(place.folder());
    // The empty sms.db is put in place before the write failure is applied, so it is covered by
    // it.
    if (emptyFile) {
        QVERIFY(root.mkpath(QFileInfo(smsPath(root)).path()));
        testsupport::writeFile(smsPath(root), QByteArray());
    }
    if (!place.apply(smsPath(root)))
        QSKIP(qPrintable(place.skipReason()));
    // A snapshot of the folder before any reading, compared at the end.
    const auto before = testsupport::folderState(root.path());

    const QRegularExpression logged(QStringLiteral("sms\\.db: not there, read as empty .*") + reason);
    // Each ignoreMessage matches one occurrence, so the reads below must log this warning twice or
    // the slot fails.
    QTest::ignoreMessage(QtWarningMsg, logged);
    QTest::ignoreMessage(QtWarningMsg, logged);
    IOS6MessageDb page(root, _CountryInfo(), false);
    try {
        // A temporary archive object on the same place also counts 0 without throwing.
        QCOMPARE(IOS6MessageDb(root, _CountryInfo(), true).total(), qint64(0));
        MsgData data;
        page.chats(data);
        page.messages(data, 0);
        QCOMPARE(data.p()->chats.size(), 0);
        QCOMPARE(data.p()->messages.size(), 0);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    try {
        _MsgHandle handle;
        handle.id = QStringLiteral("+4930123");
        // Changing needs the archive, which cannot be made here, so insertHandle must throw with
        // the native path and the reason.
        page.insertHandle(handle);
        QFAIL("changed an archive that could not be made");
    } catch (const std::exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
            QDir::toNativeSeparators(smsPath(root)) + QStringLiteral(" cannot be changed: ") + reason
                + QLatin1Char('.'));
    }
    // A file of no bytes the making made may stay, with the folders on its way: it reads as not made.
    QVERIFY(g_databaseNotMade(smsPath(root)));
    QHash<QString, QString> after = testsupport::folderState(root.path());
    // New entries under file-relay are allowed to stay; they are dropped from the comparison, and
    // everything else must match.
    for (auto entry = after.begin(); entry != after.end();) {
        if (!before.contains(entry.key()) && entry.key().startsWith(QLatin1String("file-relay")))
            entry = after.erase(entry);
        else
            ++entry;
    }
    QCOMPARE(after, before);
}

void TestIOS6MessageDb::madeTwiceAtOnce_data()
{
    QTest::addColumn<bool>("emptyFile");
    QTest::addColumn<bool>("makingFails");
    QTest::newRow("not there") << false << false;
    QTest::newRow("not there, the later making fails") << false << true;
    QTest::newRow("a file of no bytes") << true << false;
    QTest::newRow("a file of no bytes, the later making fails") << true << true;
}

// Two objects open an archive not made yet at the same moment: the one that makes it first reads
// it empty and saves a change while the other is still making it. That change stays in the file,
// whether the later making goes on (it then opens the archive made and adds its own) or fails, and
// no file of either making is left beside the archive.
void TestIOS6MessageDb::madeTwiceAtOnce()
{
    QFETCH(bool, emptyFile);
    QFETCH(bool, makingFails);
    // Each row gets its own temporary directory so no archive carries over from another row.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    const QString folder = QFileInfo(smsPath(root)).path();
    if (emptyFile) {
        QVERIFY(root.mkpath(folder));
        testsupport::writeFile(smsPath(root), QByteArray());
    }
    // Builds an SMS handle with the given id; the two saves use different ids so the file shows
    // whose change stayed.
    const auto handle = [](const char *id) {
        _MsgHandle h;
        h.id = QString::fromLatin1(id);
        h.service = QStringLiteral("SMS");
        return h;
    };

    qint64 firstRead = -1;
    bool firstSaved = false;
    // The hook runs once, just before the later object builds the archive: it clears itself first
    // so the nested object's own making does not call it again, then reads and saves through a
    // separate archive object.
    ArchiveFileSeam::setBeforeBuilding([&](const QString &) {
        ArchiveFileSeam::setBeforeBuilding(nullptr);
        IOS6MessageDb first(root, _CountryInfo(), true);
        firstRead = first.total();
        first.insertHandle(handle("+4930111"));
        firstSaved = true;
        if (makingFails)
            throw std::runtime_error("making cut short");
    });
    // A device-type object, yet insertHandle still makes the archive, which is what sets off the
    // hook.
    IOS6MessageDb later(root, _CountryInfo(), false);
    QString raised;
    try {
        later.insertHandle(handle("+4930222"));
    } catch (const std::exception &e) {
        raised = QString::fromUtf8(e.what());
    }
    // Cleared again in case the hook never ran, so later slots start without it.
    ArchiveFileSeam::setBeforeBuilding(nullptr);
    QVERIFY(firstSaved);
    QCOMPARE(firstRead, qint64(0));
    // The exception thrown by the hook reaches the later insertHandle call; when making goes on,
    // nothing is thrown.
    QCOMPARE(raised, makingFails ? QStringLiteral("making cut short") : QString());

    QStringList saved;
    try {
        Sqlite3DB file;
        file.openThrow(smsPath(root), 1);
        Sqlite3Cursor ids = file.queryThrow("select id from handle order by id");
        while (ids.moveNext())
            saved << ids.getText(0);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    // The first object's handle is always kept; the later one's only when its making went on.
    const QStringList expected
        = makingFails ? QStringList { "+4930111" } : QStringList { "+4930111", "+4930222" };
    QCOMPARE(saved, expected);
    // Hidden and system entries are listed too, so no journal or temporary file of either making
    // may remain beside sms.db.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList { "sms.db" });
}

void TestIOS6MessageDb::newestDate_data()
{
    // Each message row: its stored date (null for none) and item type (null for none).
    QTest::addColumn<QJsonArray>("rows");
    QTest::addColumn<int>("last");
    QTest::addColumn<QList<qint64>>("read");
    // Builds one row's cells as [date, item type].
    auto at = [](QJsonValue date, QJsonValue itemType) { return QJsonArray { date, itemType }; };
    const QJsonValue none = QJsonValue::Null;
    // A skipped newest row still sets the chat's _last: item type 4 gives 600000500, though only
    // message 1 is read.
    QTest::newRow("newest row a location notice")
        << QJsonArray { at(raw(600000000), 0), at(raw(600000500), 4) } << 600000500 << QList<qint64> { 1 };
    QTest::newRow("newest row a group event")
        << QJsonArray { at(raw(600000000), 0), at(raw(600000400), 2) } << 600000400 << QList<qint64> { 1 };
    // A row with no item type sets _last to 600000200 but is not read; only message 2 is.
    QTest::newRow("newest row without item type")
        << QJsonArray { at(raw(600000200), none), at(raw(600000100), 0) } << 600000200 << QList<qint64> { 2 };
    // A row with no date is read but does not count for _last, which comes from the other row,
    // -50.
    QTest::newRow("rows without a date pass over")
        << QJsonArray { at(none, 0), at(raw(-50), 0) } << -50 << QList<qint64> { 1, 2 };
    // With no dated row _last stays 0.
    QTest::newRow("no row with a date") << QJsonArray { at(none, 0) } << 0 << QList<qint64> { 1 };
}

void TestIOS6MessageDb::newestDate()
{
    QFETCH(QJsonArray, rows);
    QFETCH(int, last);
    QFETCH(QList<qint64>, read);
    const QDir root(m_dir.filePath(QStringLiteral("newest-%1").arg(QTest::currentDataTag())));
    QVERIFY(QDir().mkpath(root.path()));
    QJsonObject desc;
    desc["handle"] = QJsonArray { row({ { "ROWID", 1 }, { "id", "+12125550123" }, { "service", "SMS" } }) };
    desc["chat"] = QJsonArray { row({ { "ROWID", 1 }, { "guid", "SMS;-;a" }, { "chat_identifier", "a" } }),
        row({ { "ROWID", 2 }, { "guid", "SMS;-;b" }, { "chat_identifier", "b" } }) };
    QJsonArray messages, joins;
    // Row i becomes message i + 1 in chat 1.
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonArray cells = rows.at(i).toArray();
        messages.append(row({ { "ROWID", i + 1 }, { "guid", QStringLiteral("m%1").arg(i + 1) },
            { "handle_id", 1 }, { "date", cells.at(0) }, { "item_type", cells.at(1) } }));
        joins.append(row({ { "chat_id", 1 }, { "message_id", i + 1 } }));
    }
    // A second conversation whose one message is older than all of the first's.
    messages.append(row({ { "ROWID", 90 }, { "guid", "m90" }, { "handle_id", 1 }, { "date", raw(-100) } }));
    joins.append(row({ { "chat_id", 2 }, { "message_id", 90 } }));
    desc["message"] = messages;
    desc["chat_message_join"] = joins;
    QVERIFY(msggen::write(smsPath(root), "ios11", desc));

    IOS6MessageDb db(root, _CountryInfo(), false);
    MsgData data;
    db.messages(data, 0);
    const __MsgData *d = data.p();
    QCOMPARE(d->chats.value(1)->_last, last);
    QCOMPARE(d->chats.value(2)->_last, -100);
    QCOMPARE(d->messages.keys(), read + QList<qint64> { 90 });
    // Reading one conversation leaves every conversation's newest date as reading them all does.
    MsgData one;
    // Reading chat 2 alone must still give chat 1 the same _last as reading everything.
    db.messages(one, 2);
    QCOMPARE(one.p()->chats.value(1)->_last, last);
    QCOMPARE(one.p()->chats.value(2)->_last, -100);
}

void TestIOS6MessageDb::conversationOrder()
{
    // A conversation keys its messages by row id in decimal, in the order of those texts ("10"
    // before "9", "-12" before "-3"); the rows arrive out of order, and 5 and 1000 share a date, a
    // tie the sort leaves in the conversation's key order.
    const QList<qint64> rowids { 1000, 1, 25, 9, 10, -12, -3, 2, 100, 11, 5 };
    const QDir root(m_dir.filePath("order"));
    QVERIFY(QDir().mkpath(root.path()));
    QJsonObject desc;
    desc["handle"] = QJsonArray { row({ { "ROWID", 1 }, { "id", "+12125550123" }, { "service", "SMS" } }) };
    desc["chat"] = QJsonArray { row({ { "ROWID", 1 }, { "guid", "SMS;-;a" }, { "chat_identifier", "a" } }),
        row({ { "ROWID", 2 }, { "guid", "SMS;-;b" }, { "chat_identifier", "b" } }) };
    QJsonArray messages, joins;
    for (qint64 rowid : rowids) {
        // Each date is 600000000 plus 1000 times the row id, except message 5, which gets message
        // 1000's date.
        const qint64 date = 600000000 + 1000 * (rowid == 5 ? 1000 : rowid);
        messages.append(row({ { "ROWID", rowid }, { "guid", QStringLiteral("m%1").arg(rowid) },
            { "handle_id", 1 }, { "date", raw(date) } }));
        joins.append(row({ { "chat_id", 1 }, { "message_id", rowid } }));
    }
    // Message 7 sits alone in chat 2, so it must not appear among chat 1's keys.
    messages.append(
        row({ { "ROWID", 7 }, { "guid", "m7" }, { "handle_id", 1 }, { "date", raw(600000000) } }));
    joins.append(row({ { "chat_id", 2 }, { "message_id", 7 } }));
    desc["message"] = messages;
    desc["chat_message_join"] = joins;
    QVERIFY(msggen::write(smsPath(root), "ios6", desc));

    IOS6MessageDb db(root, _CountryInfo(), false);
    MsgData data;
    for (int pass = 0; pass < 2; ++pass) {
        // A second reading into the same container finds the same records in the same places.
        db.messages(data, 0);
        const __MsgData *d = data.p();
        QList<qint64> all = rowids + QList<qint64> { 7 };
        std::sort(all.begin(), all.end());
        QCOMPARE(d->messages.keys(), all);
        const _MsgChat *chat = d->chats.value(1);
        QStringList keys;
        for (qint64 rowid : rowids)
            keys << QString::number(rowid);
        // Sorting the decimal texts gives -12, -3, 1, 10, 100, 1000, 11, 2, 25, 5, 9, the order of
        // the conversation's keys.
        std::sort(keys.begin(), keys.end());
        QCOMPARE(chat->_messages.keys(), keys);
        for (auto it = chat->_messages.cbegin(); it != chat->_messages.cend(); ++it)
            QCOMPARE(QString::number(it.value()->rowid), it.key());
        QCOMPARE(d->chats.value(2)->_messages.keys(), QStringList { "7" });
        // The newest date is the one shared by messages 1000 and 5: 600000000 + 1000000.
        QCOMPARE(chat->_last, 600000000 + 1000 * 1000);

        // Merging the single chat 1 and sorting ascending orders by date; -12 comes first with
        // 599988000, and 1000 precedes 5 because "1000" comes before "5" among the keys.
        _MsgChatMerge merge;
        merge.chats = { d->chats.value(1) };
        QList<_MsgMessage *> shown = merge.messages();
        msgMergeSort(shown, compareMsgMessageAsc);
        QList<qint64> order;
        for (const _MsgMessage *m : qAsConst(shown))
            order << m->rowid;
        QCOMPARE(order, QList<qint64>({ -12, -3, 1, 2, 9, 10, 11, 25, 100, 1000, 5 }));
    }
}

void TestIOS6MessageDb::attachmentPaths_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("relative");
    // A home path maps ~ to var/mobile; an absolute /var/mobile path maps to the same place.
    QTest::newRow("home") << "~/Library/SMS/Attachments/a.jpg"
                          << "var/mobile/Library/SMS/Attachments/a.jpg";
    QTest::newRow("absolute") << "/var/mobile/Library/SMS/Attachments/a.jpg"
                              << "var/mobile/Library/SMS/Attachments/a.jpg";
    QTest::newRow("colon") << "~/Library/SMS/Attachments/a:b.jpg"
                           << "var/mobile/Library/SMS/Attachments/ab.jpg";
    // Backslash, * ? " < > |, tab, CR and LF are all removed from the path.
    QTest::newRow("forbidden characters") << "~/x/a\\*?\"<>|\t\r\nb"
                                          << "var/mobile/x/ab";
    QTest::newRow("empty") << ""
                           << "";
    // A path with any ".." step gives an empty result, also when the step comes after real
    // folders.
    QTest::newRow("up") << "~/../../x"
                        << "";
    QTest::newRow("up inside") << "~/Library/../../../../etc/passwd"
                               << "";
    // A path starting with two slashes also gives nothing.
    QTest::newRow("double slash") << "//x"
                                  << "";
    // Dots inside a name are kept; only a whole ".." step counts as climbing.
    QTest::newRow("dots in a name") << "~/a/..b/c.."
                                    << "var/mobile/a/..b/c..";
    // A path without ~ or a leading slash is kept as given.
    QTest::newRow("relative") << "Library/a.jpg"
                              << "Library/a.jpg";
}

void TestIOS6MessageDb::attachmentPaths()
{
    QFETCH(QString, filename);
    QFETCH(QString, relative);
    QCOMPARE(IOS6MessageDb::attachmentRelativePath(filename), relative);
    IOS6MessageDb db(QDir(m_dir.filePath("paths")), _CountryInfo(), false);
    const QString local = db.attachmentLocalPath(filename);
    // The local path is empty exactly when the relative path is, and otherwise lies inside the
    // object's file relay folder.
    QCOMPARE(local.isEmpty(), relative.isEmpty());
    if (!local.isEmpty())
        QVERIFY(local.startsWith(db.fileRelayDir.absolutePath() + "/"));
}

QTEST_GUILESS_MAIN(TestIOS6MessageDb)
#include "tst_ios6messagedb.moc"
