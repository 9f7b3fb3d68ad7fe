// The scans for deleted messages and handles, end to end on databases the message helper writes
// with rows deleted in known patterns, and their rules on rows built by hand.

#include "common/MsgGenerator.h"
#include "common/TestSupport.h"
#include "messages/CountryLibDb.h"
#include "messages/IOS5MessageDb.h"
#include "messages/IOS6MessageDb.h"
#include "messages/MessageListModels.h"
#include "messages/MessageScan.h"
#include "messages/PrivateTemp.h"
#include "resources/Resources.h"
#include "shell/ProgressForm.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

QString dbPath(const QDir &root)
{
    return root.absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db");
}

// Every file of the database's folder with the hash of its bytes and its change time.
QMap<QString, QByteArray> folderState(const QString &db)
{
    QMap<QString, QByteArray> state;
    const QDir dir = QFileInfo(db).dir();
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile f(info.filePath());
        f.open(QIODevice::ReadOnly);
        state.insert(info.fileName(),
            QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex() + ' '
                + QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
    }
    return state;
}

int workCopiesLeft()
{
    return g_privateTempDir().entryList({ QStringLiteral("scan-*") }, QDir::Dirs | QDir::Hidden).size();
}

QJsonObject writeDeleted(const QDir &root, const QString &variant, const QString &pattern)
{
    const QString keyPath = root.absoluteFilePath("key.json");
    if (msggen::run({ "deleted", dbPath(root), variant, pattern, "--key", keyPath }).isNull())
        return QJsonObject();
    QFile f(keyPath);
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

void copyDb(const QDir &from, const QDir &to)
{
    QDir().mkpath(QFileInfo(dbPath(to)).path());
    for (const char *suffix : { "", "-wal" }) {
        if (QFileInfo::exists(dbPath(from) + suffix))
            QFile::copy(dbPath(from) + suffix, dbPath(to) + suffix);
    }
}

_SqliteFileRowData rowOf(qint64 rowid, const QList<QVariant> &values)
{
    _SqliteFileRowData row;
    row.rowid = rowid;
    row.values = values;
    return row;
}

// A message row of the later layout with the given number of values; the values named in set
// replace the defaults.
_SqliteFileRowData ios6Row(int count, const QMap<int, QVariant> &set)
{
    QList<QVariant> v;
    for (int i = 0; i < count; ++i)
        v.append(QVariant(qint64(0)));
    v[1] = QStringLiteral("GUID-1");
    v[2] = QStringLiteral("hello");
    v[11] = QStringLiteral("SMS");
    v[15] = qint64(400000000);
    for (auto it = set.constBegin(); it != set.constEnd(); ++it)
        v[it.key()] = it.value();
    return rowOf(7, v);
}

// An iOS 5 message row: SMS by default.
_SqliteFileRowData ios5Row(int count, const QMap<int, QVariant> &set)
{
    QList<QVariant> v;
    for (int i = 0; i < 33; ++i)
        v.append(QVariant());
    v[1] = QStringLiteral("+1 555 010 0001");
    v[2] = qint64(1300000000);
    v[3] = QStringLiteral("hi");
    v[4] = qint64(2);
    v[10] = qint64(0);
    v[13] = QStringLiteral("us");
    v[16] = qint64(1);
    v[29] = qint64(0);
    for (auto it = set.constBegin(); it != set.constEnd(); ++it)
        v[it.key()] = it.value();
    return rowOf(9, v.mid(0, count));
}

qint64 archiveCount(const QString &path, const QString &table)
{
    Sqlite3DB db;
    db.openThrow(path, 1);
    Sqlite3Cursor c = db.queryThrow(QStringLiteral("select count(*) as n from %1").arg(table));
    return c.moveNext() ? c.getInt64("n") : -1;
}

} // namespace

Q_DECLARE_METATYPE(_SqliteFileRowData)

class TestMessageScans : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void percent_data();
    void percent();
    void fetchIos6_data();
    void fetchIos6();
    void fetchIos5_data();
    void fetchIos5();
    void recallAndPrecision_data();
    void recallAndPrecision();
    void conversationOfAHandle();
    void secondRunAndReadBackStoreNothing();
    void cancel_data();
    void cancel();
    void failingLookupRollsBack();

private:
    _CountryInfo us();
    testsupport::TemporaryHome m_home;
    QTemporaryDir m_dir;
    int m_serial = 0;
    QDir freshRoot() { return QDir(m_dir.filePath(QString::number(++m_serial))); }
};

void TestMessageScans::initTestCase()
{
    tr_initResources();
    testsupport::setTimeZone("UTC");
}

_CountryInfo TestMessageScans::us()
{
    CountryLibDb lib { QString() };
    bool found = false;
    return lib.infoByCode(QStringLiteral("us"), &found);
}

void TestMessageScans::percent_data()
{
    QTest::addColumn<int>("i");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("expected");
    QTest::newRow("first of 100") << 1 << 100 << 1;
    QTest::newRow("29th of 100") << 29 << 100 << 28;
    QTest::newRow("57th of 100") << 57 << 100 << 56;
    QTest::newRow("last") << 100 << 100 << 100;
    QTest::newRow("first of 3") << 1 << 3 << 33;
}

void TestMessageScans::percent()
{
    QFETCH(int, i);
    QFETCH(int, n);
    QFETCH(int, expected);
    QCOMPARE(messagescan::percent(i, n), expected);
}

void TestMessageScans::fetchIos6_data()
{
    QTest::addColumn<_SqliteFileRowData>("row");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("date");
    QTest::addColumn<int>("itemType");
    QTest::newRow("37 values") << ios6Row(37, {}) << false << 0 << 0;
    QTest::newRow("38 values") << ios6Row(38, {}) << true << 400000000 << 0;
    QTest::newRow("service in another case") << ios6Row(38, { { 11, "imessage" } }) << true << 400000000 << 0;
    QTest::newRow("other service") << ios6Row(38, { { 11, "Madrid" } }) << false << 400000000 << 0;
    QTest::newRow("null service") << ios6Row(38, { { 11, QVariant() } }) << false << 400000000 << 0;
    QTest::newRow("10^17 kept") << ios6Row(38, { { 15, qint64(100000000000000000LL) } }) << true
                                << int(qint64(100000000000000000LL)) << 0;
    QTest::newRow("10^17 + 1 divided")
        << ios6Row(38, { { 15, qint64(100000000000000001LL) } }) << true << 100000000 << 0;
    QTest::newRow("nanoseconds") << ios6Row(38, { { 15, qint64(600000000123456789LL) } }) << true << 600000000
                                 << 0;
    QTest::newRow("item_type read from 50 values")
        << ios6Row(50, { { 41, qint64(1) } }) << true << 400000000 << 1;
    QTest::newRow("item_type not read below 50")
        << ios6Row(49, { { 41, qint64(1) } }) << true << 400000000 << 0;
}

void TestMessageScans::fetchIos6()
{
    QFETCH(_SqliteFileRowData, row);
    QFETCH(bool, taken);
    QFETCH(int, date);
    QFETCH(int, itemType);
    _MsgMessage m;
    QCOMPARE(IOS6MessageDb::recoverFetchMessage(row, &m), taken);
    if (!taken)
        return;
    QCOMPARE(m.rowid, row.rowid);
    QCOMPARE(m.guid, QStringLiteral("GUID-1"));
    QCOMPARE(m.date, date);
    QCOMPARE(m.item_type, itemType);
}

void TestMessageScans::fetchIos5_data()
{
    const qint64 future = QDateTime::currentSecsSinceEpoch() + 86400;
    QTest::addColumn<_SqliteFileRowData>("row");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("service");
    QTest::addColumn<int>("date");
    QTest::addColumn<int>("fromMe");
    QTest::addColumn<QString>("chat");
    QTest::addColumn<QString>("address");
    const QString number = QStringLiteral("+15550100001");
    QTest::newRow("16 values") << ios5Row(16, {}) << false << "" << 0 << 0 << ""
                               << "";
    QTest::newRow("17-value SMS") << ios5Row(17, {}) << true << "SMS" << 321692800 << 0 << number << number;
    QTest::newRow("32 values: SMS whatever is_madrid says")
        << ios5Row(32, { { 29, qint64(7) } }) << true << "SMS" << 321692800 << 0 << number << number;
    QTest::newRow("flags 3 from me") << ios5Row(33, { { 4, qint64(3) } }) << true << "SMS" << 321692800 << 1
                                     << number << number;
    QTest::newRow("read 2") << ios5Row(33, { { 16, qint64(2) } }) << false << "" << 0 << 0 << ""
                            << "";
    QTest::newRow("UIFlags 3") << ios5Row(33, { { 10, qint64(3) } }) << false << "" << 0 << 0 << ""
                               << "";
    QTest::newRow("SMS with a madrid guid") << ios5Row(33, { { 20, "G" } }) << false << "" << 0 << 0 << ""
                                            << "";
    QTest::newRow("is_madrid 2") << ios5Row(33, { { 29, qint64(2) } }) << false << "" << 0 << 0 << ""
                                 << "";
    QTest::newRow("unknown country") << ios5Row(33, { { 13, "zz" } }) << false << "" << 0 << 0 << ""
                                     << "";
    QTest::newRow("empty country") << ios5Row(33, { { 13, "" }, { 1, "555-0100 01" } }) << true << "SMS"
                                   << 321692800 << 0 << "555010001"
                                   << "555010001";
    QTest::newRow("empty address") << ios5Row(33, { { 1, "" } }) << false << "" << 0 << 0 << ""
                                   << "";
    QTest::newRow("date 0") << ios5Row(33, { { 2, qint64(978307200) } }) << false << "" << 0 << 0 << ""
                            << "";
    QTest::newRow("future") << ios5Row(33, { { 2, future } }) << false << "" << 0 << 0 << ""
                            << "";
    const QMap<int, QVariant> madrid { { 1, QVariant() }, { 2, qint64(347112000) }, { 4, QVariant() },
        { 13, QVariant() }, { 18, "Bob@Example.com" }, { 20, "MADRID-GUID" }, { 23, "Madrid" },
        { 29, qint64(1) }, { 31, qint64(347112001) } };
    QTest::newRow("iMessage without a room")
        << ios5Row(33, madrid) << true << "iMessage" << 347112000 << 1 << "bob@example.com"
        << "bob@example.com";
    QMap<int, QVariant> room = madrid;
    room[22] = QStringLiteral("chat77");
    room[31] = qint64(0);
    QTest::newRow("iMessage in a room")
        << ios5Row(33, room) << true << "iMessage" << 347112000 << 0 << "chat77"
        << "bob@example.com";
    QMap<int, QVariant> lower = madrid;
    lower[23] = QStringLiteral("madrid");
    QTest::newRow("madrid in lower case") << ios5Row(33, lower) << false << "" << 0 << 0 << ""
                                          << "";
}

void TestMessageScans::fetchIos5()
{
    QFETCH(_SqliteFileRowData, row);
    QFETCH(bool, taken);
    QFETCH(QString, service);
    QFETCH(int, date);
    QFETCH(int, fromMe);
    QFETCH(QString, chat);
    QFETCH(QString, address);
    IOS5MessageDb db(freshRoot(), us());
    IOS5RecycleMsgItem item;
    QCOMPARE(db.recoverFetchMessage(row, item), taken);
    if (!taken)
        return;
    QCOMPARE(item.service, service);
    QCOMPARE(item.date, date);
    QCOMPARE(item.is_from_me, fromMe);
    QCOMPARE(item.chat_identifier, chat);
    QCOMPARE(item.handle_address, address);
    if (service == QLatin1String("SMS")) {
        QCOMPARE(item.date_read, date);
        QCOMPARE(item.date_delivered, date);
        IOS5RecycleMsgItem again;
        QVERIFY(db.recoverFetchMessage(row, again));
        QVERIFY(again.guid != item.guid);
    }
}

void TestMessageScans::recallAndPrecision_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("pattern");
    for (const char *variant : { "ios5", "ios6", "ios6-74", "ios6-78", "ios6-altered", "ios6-wal" }) {
        for (const char *pattern : { "scattered", "lowest", "conversations", "overwrite" })
            QTest::addRow("%s %s", variant, pattern) << variant << pattern;
    }
}

// What the read-back adds to a container of the live messages, against the answer key: a
// deleted message found again counts, a live one added again or anything else is false.
void TestMessageScans::recallAndPrecision()
{
    QFETCH(QString, variant);
    QFETCH(QString, pattern);
    const QDir root = freshRoot();
    const QJsonObject key = writeDeleted(root, variant, pattern);
    QVERIFY(!key.isEmpty());
    const bool ios5 = variant == QLatin1String("ios5");

    const QDir liveRoot = freshRoot();
    copyDb(root, liveRoot);
    MsgData data;
    std::unique_ptr<IOS6MessageDb> live6;
    std::unique_ptr<IOS5MessageDb> live5;
    if (ios5) {
        live5 = std::make_unique<IOS5MessageDb>(liveRoot, us());
        live5->messages(data, 0);
    } else {
        live6 = std::make_unique<IOS6MessageDb>(liveRoot, us(), false);
        live6->messages(data, 0);
    }
    const int liveCount = data.messages().size();
    QCOMPARE(liveCount, key.value("live").toArray().size());

    const auto before = folderState(dbPath(root));
    std::unique_ptr<IOS6MessageDb> db6;
    std::unique_ptr<IOS5MessageDb> db5;
    if (ios5) {
        db5 = std::make_unique<IOS5MessageDb>(root, us());
        db5->recycleDeletedMessages(nullptr);
    } else {
        db6 = std::make_unique<IOS6MessageDb>(root, us(), false);
        db6->recycleDeletedHandles(nullptr);
        db6->recycleDeletedMessages(data.chats(), nullptr);
    }
    QCOMPARE(folderState(dbPath(root)), before);
    QCOMPARE(workCopiesLeft(), 0);

    if (ios5)
        db5->deletedMessages(data);
    else
        db6->deletedMessages(data);

    QHash<int, QJsonObject> deleted;
    QMap<QString, int> total, found;
    for (const QJsonValue &v : key.value("deleted").toArray()) {
        const QJsonObject entry = v.toObject();
        deleted.insert(entry.value("date").toInt(), entry);
        total[entry.value("state").toString()]++;
    }
    int added = 0, right = 0;
    QSet<int> seen;
    for (const _MsgMessage *m : data.messages()) {
        if (!m->_marked)
            continue;
        ++added;
        const QJsonObject entry = deleted.value(m->date);
        const QString text = entry.value("text").toString();
        if (entry.isEmpty() || seen.contains(m->date) || QString(m->text) != text)
            continue;
        if (!ios5 || entry.value("service").toString() == QLatin1String("iMessage"))
            QCOMPARE(m->guid, entry.value("guid").toString());
        seen.insert(m->date);
        ++right;
        found[entry.value("state").toString()]++;
    }
    QCOMPARE(data.messages().size(), liveCount + added);

    const double recall = total.value("intact") ? double(found.value("intact")) / total.value("intact") : 1.0;
    const double precision = added ? double(right) / added : 1.0;
    qInfo("%s %s: recall %.2f (%d of %d intact), precision %.2f (%d of %d added); overwritten %d of %d, "
          "spilled %d of %d",
        qPrintable(variant), qPrintable(pattern), recall, found.value("intact"), total.value("intact"),
        precision, right, added, found.value("overwritten"), total.value("overwritten"),
        found.value("spilled"), total.value("spilled"));
    QVERIFY2(recall >= 0.9, "recall below 0.9");
    QVERIFY2(precision >= 0.9, "precision below 0.9");
}

// A handle in a group and in a one-to-one conversation gives the one-to-one conversation,
// whichever comes first; a message whose handle is in no conversation takes the address of a
// handle the handle scan kept, and without one stays without conversation.
void TestMessageScans::conversationOfAHandle()
{
    const QDir root = freshRoot();
    const QJsonObject key = writeDeleted(root, "ios6", "scattered");
    QVERIFY(!key.isEmpty());
    const QJsonObject first = key.value("deleted").toArray().at(0).toObject();

    for (bool groupFirst : { true, false }) {
        const QDir work = freshRoot();
        copyDb(root, work);
        IOS6MessageDb db(work, us(), false);
        // Conversations built by hand, every handle of the file in a group and in a one-to-one one.
        _MsgHandle handles[20];
        _MsgChat group, single[20];
        group.chat_identifier = QStringLiteral("the-group");
        QList<_MsgChat *> chats;
        for (int i = 0; i < 20; ++i) {
            handles[i].rowid = i + 1;
            handles[i].id = QStringLiteral("h%1").arg(i + 1);
            group._handles.insert(handles[i].id, &handles[i]);
            single[i].chat_identifier = QStringLiteral("one-%1").arg(i + 1);
            single[i]._handles.insert(handles[i].id, &handles[i]);
        }
        if (groupFirst)
            chats.append(&group);
        for (auto &c : single)
            chats.append(&c);
        if (!groupFirst)
            chats.append(&group);
        db.recycleDeletedMessages(chats, nullptr);

        Sqlite3DB archive;
        archive.openThrow(db.recycleDb().path(), 1);
        Sqlite3Sql sql(QStringLiteral("select chat_identifier, handle, src_rowid from message where guid=?"));
        sql.addTextParam(first.value("guid").toString());
        Sqlite3Cursor c = archive.queryThrow(sql);
        QVERIFY(c.moveNext());
        QVERIFY(c.getText("chat_identifier").startsWith(QLatin1String("one-")));
        QCOMPARE(c.getText("handle"), QStringLiteral("h") + c.getText("chat_identifier").mid(4));
    }

    // No conversations: a message takes the address of the kept handle of its handle's row id,
    // else stays without conversation. (A handle carved from a free block has lost its row id
    // with the block's header, so the kept handle is put there by hand.)
    const QDir gone = freshRoot();
    const QJsonObject goneKey = writeDeleted(gone, "ios6", "conversations");
    const QJsonObject lost = goneKey.value("deleted_handles").toArray().at(0).toObject();
    IOS6MessageDb db(gone, us(), false);
    db.recycleDeletedHandles(nullptr);
    QCOMPARE(archiveCount(db.recycleDb().path(), "handle"),
        qint64(goneKey.value("deleted_handles").toArray().size()));
    _MsgHandle kept;
    kept.id = QStringLiteral("+15550009999");
    db.recycleDb().insertHandle(&kept, lost.value("rowid").toInt());
    db.recycleDeletedMessages({}, nullptr);
    Sqlite3DB archive;
    archive.openThrow(db.recycleDb().path(), 1);
    Sqlite3Sql sql(QStringLiteral("select handle_id, chat_identifier, handle from message"));
    Sqlite3Cursor c = archive.queryThrow(sql);
    int withAddress = 0, without = 0;
    while (c.moveNext()) {
        if (c.getInt64("handle_id") == lost.value("rowid").toInt()) {
            QCOMPARE(c.getText("chat_identifier"), kept.id);
            QCOMPARE(c.getText("handle"), kept.id);
            ++withAddress;
        } else {
            QCOMPARE(c.getText("chat_identifier"), QString());
            ++without;
        }
    }
    QVERIFY(withAddress > 0);
    QVERIFY(without > 0);
}

void TestMessageScans::secondRunAndReadBackStoreNothing()
{
    for (const QString variant : { "ios6", "ios5" }) {
        const QDir root = freshRoot();
        QVERIFY(!writeDeleted(root, variant, "conversations").isEmpty());
        const QString archive = root.absoluteFilePath("recycle.db");
        const auto scan = [&]() {
            if (variant == QLatin1String("ios5")) {
                IOS5MessageDb db(root, us());
                db.recycleDeletedMessages(nullptr);
            } else {
                IOS6MessageDb db(root, us(), false);
                db.recycleDeletedHandles(nullptr);
                db.recycleDeletedMessages({}, nullptr);
            }
        };
        scan();
        const qint64 messages = archiveCount(archive, "message");
        const qint64 handles = archiveCount(archive, "handle");
        QVERIFY(messages > 0);
        scan();
        QCOMPARE(archiveCount(archive, "message"), messages);
        QCOMPARE(archiveCount(archive, "handle"), handles);

        MsgData data;
        const auto readBack = [&]() {
            if (variant == QLatin1String("ios5")) {
                IOS5MessageDb db(root, us());
                db.deletedMessages(data);
            } else {
                IOS6MessageDb db(root, us(), false);
                db.deletedMessages(data);
            }
        };
        readBack();
        const int once = data.messages().size();
        QVERIFY(once > 0);
        readBack();
        QCOMPARE(data.messages().size(), once);

        // In the message list, recovered messages are drawn in red.
        ItemModelSms list;
        list.loadSMS(data.messages());
        QCOMPARE(list.rowCount(), once);
        for (int row = 0; row < list.rowCount(); ++row)
            QCOMPARE(list.index(row, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    }
}

void TestMessageScans::cancel_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<int>("pass");
    QTest::addColumn<int>("afterTests");
    QTest::newRow("ios6 before the freelist") << "ios6" << 1 << 0;
    QTest::newRow("ios6 in the freelist") << "ios6" << 1 << 3;
    QTest::newRow("ios6 in the carving") << "ios6" << 2 << 4;
    QTest::newRow("ios5 in the carving") << "ios5" << 2 << 4;
}

// A cancel ends the pass under way; what was stored until then is committed and a scan run to
// its end afterwards finds the rest.
void TestMessageScans::cancel()
{
    QFETCH(QString, variant);
    QFETCH(int, pass);
    QFETCH(int, afterTests);
    const QDir root = freshRoot();
    QVERIFY(!writeDeleted(root, variant, "conversations").isEmpty());
    ProgressForm form(QStringLiteral("scan"));
    int tests = 0;
    int carvingTests = 0;
    messagescan::setCancelProbe([&](int p) {
        if (p == 2)
            ++carvingTests;
        if (p == pass && ++tests > afterTests)
            form.canceled = true;
    });
    const auto scan = [&](ProgressForm *f) {
        if (variant == QLatin1String("ios5")) {
            IOS5MessageDb db(root, us());
            db.recycleDeletedMessages(f);
            return !db.recycleDb().inEdit;
        }
        IOS6MessageDb db(root, us(), false);
        db.recycleDeletedMessages({}, f);
        return !db.recycleDb().inEdit;
    };
    QVERIFY(scan(&form));
    messagescan::setCancelProbe(nullptr);
    if (pass == 1)
        QCOMPARE(carvingTests, 1);
    const QString archive = root.absoluteFilePath("recycle.db");
    const qint64 partial = archiveCount(archive, "message");
    QVERIFY(scan(nullptr));
    QVERIFY(archiveCount(archive, "message") > partial);
    QCOMPARE(workCopiesLeft(), 0);
}

// A lookup in the live table that fails takes back what the run stored and leaves no edit open.
void TestMessageScans::failingLookupRollsBack()
{
    const QDir root = freshRoot();
    QVERIFY(!writeDeleted(root, "ios6-noguid", "scattered").isEmpty());
    IOS6MessageDb db(root, us(), false);
    bool raised = false;
    try {
        db.recycleDeletedMessages({}, nullptr);
    } catch (const std::exception &) {
        raised = true;
    }
    QVERIFY(raised);
    QVERIFY(!db.recycleDb().inEdit);
    QCOMPARE(archiveCount(db.recycleDb().path(), "message"), qint64(0));
    QCOMPARE(workCopiesLeft(), 0);
}

QTEST_MAIN(TestMessageScans)
#include "tst_messagescans.moc"
