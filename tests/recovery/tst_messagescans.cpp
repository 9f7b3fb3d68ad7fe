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
#include <QProcess>
#include <QtTest>

namespace {

QString dbPath(const QDir &root)
{
    return root.absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db");
}

// Every file of the database's folder with the hash of its bytes and its change time.
QMap<QString, QByteArray> folderState(const QString &db)
{
    // Each value is the hex SHA-1 of the file's bytes, a space, then its change time in
    // milliseconds. Comparing two maps therefore catches both a rewrite and a mere touch of any
    // file in the folder, -wal and hidden files included.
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
    // Counts folders named scan-* in the private temp folder. The tests expect 0 after a scan,
    // even after a cancel or an exception, so each work copy a scan makes must be gone when it
    // ends.
    return g_privateTempDir().entryList({ QStringLiteral("scan-*") }, QDir::Dirs | QDir::Hidden).size();
}

QJsonObject writeDeleted(const QDir &root, const QString &variant, const QString &pattern, int pageSize = 0)
{
    const QString keyPath = root.absoluteFilePath("key.json");
    // Runs the message generator's deleted command. It writes the database under root with rows
    // deleted in the given pattern, and it writes the answer key to key.json beside that database.
    QStringList args { "deleted", dbPath(root), variant, pattern, "--key", keyPath };
    // A page size of 0 leaves the option out, so the generator chooses its own size.
    // recallAndPrecision passes 0 for the lowest pattern and for the extra layouts.
    if (pageSize)
        args << "--page-size" << QString::number(pageSize);
    // An empty object tells callers that the generator failed, and every caller checks isEmpty
    // before going on.
    if (msggen::run(args).isNull())
        return QJsonObject();
    QFile f(keyPath);
    f.open(QIODevice::ReadOnly);
    // The tests read the key's arrays live, deleted and deleted_handles, and its page_size.
    return QJsonDocument::fromJson(f.readAll()).object();
}

void copyDb(const QDir &from, const QDir &to)
{
    // The folder is made first because QFile::copy creates no folders. The -wal file travels with
    // the main file so rows held only in the log reach the copy, and an absent companion is
    // skipped.
    QDir().mkpath(QFileInfo(dbPath(to)).path());
    for (const char *suffix : { "", "-wal" }) {
        if (QFileInfo::exists(dbPath(from) + suffix))
            QFile::copy(dbPath(from) + suffix, dbPath(to) + suffix);
    }
}

_SqliteFileRowData rowOf(qint64 rowid, const QList<QVariant> &values)
{
    // Builds a carved row as the fetchers receive it, with framed set. The tests clear framed, or
    // set cutAt and spilled, to model the other cases.
    _SqliteFileRowData row;
    row.rowid = rowid;
    row.values = values.toVector();
    row.framed = true;
    return row;
}

// A message row of the later layout with the given number of values; the values named in set
// replace the defaults.
_SqliteFileRowData ios6Row(int count, const QMap<int, QVariant> &set)
{
    // Every value starts as integer 0. The defaults below write index 15 before any value from set
    // is applied, so count must be at least 16.
    QList<QVariant> v;
    for (int i = 0; i < count; ++i)
        v.append(QVariant(qint64(0)));
    v[1] = QStringLiteral("GUID-1");
    v[2] = QStringLiteral("hello");
    v[11] = QStringLiteral("SMS");
    // 400000000 is the default date, and fetchIos6_data expects it back unchanged.
    v[15] = qint64(400000000);
    for (auto it = set.constBegin(); it != set.constEnd(); ++it)
        v[it.key()] = it.value();
    // Row id 7, which fetchIos6 checks reaches the message.
    return rowOf(7, v);
}

// An iOS 5 message row: SMS by default.
_SqliteFileRowData ios5Row(int count, const QMap<int, QVariant> &set)
{
    QList<QVariant> v;
    // Unlike ios6Row, all 33 values are filled and count is applied only at the end through mid,
    // so a default past count drops out. For example, count 16 loses the 1 at index 16, and
    // fetchIos5_data expects that row to be refused.
    for (int i = 0; i < 33; ++i)
        v.append(QVariant());
    v[1] = QStringLiteral("+1 555 010 0001");
    // fetchIos5_data expects this date back as 321692800, which is 1300000000 less 978307200.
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
    // Opens with mode 1 and counts a table's rows. -1 means the count query returned no row.
    db.openThrow(path, 1);
    Sqlite3Cursor c = db.queryThrow(QStringLiteral("select count(*) as n from %1").arg(table));
    return c.moveNext() ? c.getInt64("n") : -1;
}

} // namespace

// Registers the row type with Qt's meta-type system so addColumn and QFETCH can carry it in data
// rows.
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
    void incompleteText_data();
    void incompleteText();
    void recallAndPrecision_data();
    void recallAndPrecision();
    void liveCopyWithDamagedText();
    void conversationOfAHandle();
    void secondRunAndReadBackStoreNothing();
    void cancel_data();
    void cancel();
    void failingLookupRollsBack();
    void workCopy_data();
    void workCopy();

private:
    // Country record for us, given to every IOS5MessageDb and IOS6MessageDb built here; the found
    // flag is not looked at.
    _CountryInfo us();
    testsupport::TemporaryHome m_home;
    // Parent of every test root; QTemporaryDir removes it with its contents when the test object
    // is destroyed.
    QTemporaryDir m_dir;
    int m_serial = 0;
    // Each call gives a new numbered subfolder, so no test sees another's database, archive or
    // key. The folder itself is not created here.
    QDir freshRoot() { return QDir(m_dir.filePath(QString::number(++m_serial))); }
};

void TestMessageScans::initTestCase()
{
    // Resources are loaded and the zone is set to UTC once, before any test runs, so the dates in
    // the expected values are the same on every machine.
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
    // The expected values round down: 29 of 100 gives 28 and 57 of 100 gives 56. Meanwhile 1 of 3
    // gives 33 and the last of 100 gives 100.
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
    // 37 values are too few for a message row of this layout, and from 38 on the row is taken.
    QTest::newRow("37 values") << ios6Row(37, {}) << false << 0 << 0;
    QTest::newRow("38 values") << ios6Row(38, {}) << true << 400000000 << 0;
    // The service is compared ignoring case, so imessage passes. Madrid and a null service are
    // refused.
    QTest::newRow("service in another case") << ios6Row(38, { { 11, "imessage" } }) << true << 400000000 << 0;
    QTest::newRow("other service") << ios6Row(38, { { 11, "Madrid" } }) << false << 400000000 << 0;
    QTest::newRow("null service") << ios6Row(38, { { 11, QVariant() } }) << false << 400000000 << 0;
    // A date of exactly 10^17 is refused. Above it the value is divided by 10^9, so 10^17 + 1
    // gives 100000000 and 600000000123456789 gives 600000000.
    QTest::newRow("10^17 seconds: no date of a message")
        << ios6Row(38, { { 15, qint64(100000000000000000LL) } }) << false << 0 << 0;
    QTest::newRow("10^17 + 1 divided")
        << ios6Row(38, { { 15, qint64(100000000000000001LL) } }) << true << 100000000 << 0;
    QTest::newRow("nanoseconds") << ios6Row(38, { { 15, qint64(600000000123456789LL) } }) << true << 600000000
                                 << 0;
    // A date of 0 and the lowest qint64 are both refused.
    QTest::newRow("date 0") << ios6Row(38, { { 15, qint64(0) } }) << false << 0 << 0;
    QTest::newRow("lowest date") << ios6Row(38, { { 15, std::numeric_limits<qint64>::min() } }) << false << 0 << 0;
    // A control character in the text or guid refuses the row. So does text holding the
    // replacement characters that QString::fromUtf8 puts in place of invalid bytes. Tab, carriage
    // return and line feed in the text are allowed.
    QTest::newRow("a text of a control character") << ios6Row(38, { { 2, QStringLiteral("\x08") } }) << false
                                                   << 0 << 0;
    QTest::newRow("a text of invalid bytes")
        << ios6Row(38, { { 2, QString::fromUtf8("ab\xff\xfe cd") } }) << false << 0 << 0;
    QTest::newRow("a guid with a control character") << ios6Row(38, { { 1, QStringLiteral("GU\x01ID") } })
                                                     << false << 0 << 0;
    // Clearing framed models a match that starts inside another record; such a row is refused.
    _SqliteFileRowData unframed = ios6Row(38, {});
    unframed.framed = false;
    QTest::newRow("a match inside another record") << unframed << false << 0 << 0;
    // The fetcher refuses a record cut at value 20, although soundText alone keeps the text when
    // only a later value is cut.
    _SqliteFileRowData cut = ios6Row(38, {});
    cut.cutAt = 20;
    QTest::newRow("a record cut short") << cut << false << 0 << 0;
    QTest::newRow("tab and line breaks") << ios6Row(38, { { 2, QStringLiteral("a\tb\r\nc") } }) << true
                                         << 400000000 << 0;
    // item_type, at index 41, is read only from rows of 50 values or more; at 49 values it stays
    // 0.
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
    // The fetch returns whether the row is taken, and the fields are checked only then. The guid
    // is always the ios6Row default.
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
    // One day ahead of now, for the row that must be refused as a future date.
    const qint64 future = QDateTime::currentSecsSinceEpoch() + 86400;
    QTest::addColumn<_SqliteFileRowData>("row");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("service");
    QTest::addColumn<int>("date");
    QTest::addColumn<int>("fromMe");
    QTest::addColumn<QString>("chat");
    QTest::addColumn<QString>("address");
    // The default address with its spaces removed, as the us country normalizes it.
    const QString number = QStringLiteral("+15550100001");
    // With 16 values the row ends before index 16, which ios5Row sets to 1, and it is refused; 17
    // values are enough.
    QTest::newRow("16 values") << ios5Row(16, {}) << false << "" << 0 << 0 << ""
                               << "";
    QTest::newRow("17-value SMS") << ios5Row(17, {}) << true << "SMS" << 321692800 << 0 << number << number;
    // With 32 values the 7 at index 29 has no effect. A 33-value row with is_madrid 2 is refused.
    QTest::newRow("32 values: SMS whatever is_madrid says")
        << ios5Row(32, { { 29, qint64(7) } }) << true << "SMS" << 321692800 << 0 << number << number;
    // Flags 3 makes is_from_me 1, while the default flags of 2 gives 0.
    QTest::newRow("flags 3 from me") << ios5Row(33, { { 4, qint64(3) } }) << true << "SMS" << 321692800 << 1
                                     << number << number;
    // Each of these refuses the row: 2 at index 16, 3 at index 10, any guid at index 20 on an SMS,
    // is_madrid 2, and a country code the country library does not know.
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
    // With an empty country the address keeps only its digits and gets no prefix, so 555-0100 01
    // becomes 555010001.
    QTest::newRow("empty country") << ios5Row(33, { { 13, "" }, { 1, "555-0100 01" } }) << true << "SMS"
                                   << 321692800 << 0 << "555010001"
                                   << "555010001";
    QTest::newRow("empty address") << ios5Row(33, { { 1, "" } }) << false << "" << 0 << 0 << ""
                                   << "";
    // The stored date 978307200 reduces to 0 under the SMS shift shown above, and it is refused,
    // as is a date one day ahead of now.
    QTest::newRow("date 0") << ios5Row(33, { { 2, qint64(978307200) } }) << false << "" << 0 << 0 << ""
                            << "";
    QTest::newRow("future") << ios5Row(33, { { 2, future } }) << false << "" << 0 << 0 << ""
                            << "";
    // A text cut at its own index with spilled set is still taken, its start kept with the mark by
    // the row's name. A cut at index 4, just after the text, refuses the row.
    _SqliteFileRowData textCut = ios5Row(33, { { 3, QStringLiteral("see you at") }, { 4, qint64(0) } });
    textCut.cutAt = 3;
    textCut.spilled = true;
    QTest::newRow("text cut: its start, marked") << textCut << true << "SMS" << 321692800 << 0 << number << number;
    _SqliteFileRowData flagsCut = ios5Row(33, {});
    flagsCut.cutAt = 4;
    QTest::newRow("cut after the text") << flagsCut << false << "" << 0 << 0 << "" << "";
    // In the iMessage row the SMS address, flags and country are nulled, and it has an email at
    // 18, a guid at 20, Madrid at 23, is_madrid 1 and a value at 31. Its date comes back unchanged
    // as 347112000, unlike SMS dates. With no room, the lower-cased email is both chat and
    // address, and is_from_me is 1.
    const QMap<int, QVariant> madrid { { 1, QVariant() }, { 2, qint64(347112000) }, { 4, QVariant() },
        { 13, QVariant() }, { 18, "Bob@Example.com" }, { 20, "MADRID-GUID" }, { 23, "Madrid" },
        { 29, qint64(1) }, { 31, qint64(347112001) } };
    QTest::newRow("iMessage without a room")
        << ios5Row(33, madrid) << true << "iMessage" << 347112000 << 1 << "bob@example.com"
        << "bob@example.com";
    // A room name at index 22 becomes the chat, while the address stays the email. A 0 at index 31
    // gives is_from_me 0.
    QMap<int, QVariant> room = madrid;
    room[22] = QStringLiteral("chat77");
    room[31] = qint64(0);
    QTest::newRow("iMessage in a room")
        << ios5Row(33, room) << true << "iMessage" << 347112000 << 0 << "chat77"
        << "bob@example.com";
    // The service must be Madrid in exactly that case; madrid refuses the row, unlike the ios6
    // service check.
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
    // SMS rows take their read and delivered dates from the message date. A second fetch of the
    // same row yields a different guid, so SMS guids are made at fetch time and cannot be matched
    // against a key.
    if (service == QLatin1String("SMS")) {
        QCOMPARE(item.date_read, date);
        QCOMPARE(item.date_delivered, date);
        IOS5RecycleMsgItem again;
        QVERIFY(db.recoverFetchMessage(row, again));
        QVERIFY(again.guid != item.guid);
    }
}

void TestMessageScans::incompleteText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cutAt");
    QTest::addColumn<bool>("spilled");
    QTest::addColumn<QString>("shown"); // empty: the row is dropped
    const QString mark = QString::fromUtf8(messagescan::kIncompleteMark);
    // cutAt is the index of the value where the record is cut, or -1 for none. A whole text is
    // kept as it is whether spilled is set or not.
    QTest::newRow("whole") << "see you at seven" << -1 << false << "see you at seven";
    QTest::newRow("whole, spilled") << "see you at seven" << -1 << true << "see you at seven";
    // By the row names, spilled true with a cut stands for a lost overflow chain and false for a
    // record reaching the end of its free block. Both give the text followed by the mark.
    QTest::newRow("chain lost") << "see you at" << 2 << true << QStringLiteral("see you at") + mark;
    QTest::newRow("end of the free block") << "see you at" << 2 << false << QStringLiteral("see you at") + mark;
    // With spilled set, garbage after a readable start keeps only a start: see you followed by a
    // control byte and invalid bytes shows see plus the mark. The same garbage in a whole record
    // drops the row.
    QTest::newRow("chain reused: garbage after the start")
        << QString::fromUtf8("see you\x01\xff\xfe") << -1 << true << QStringLiteral("see") + mark;
    QTest::newRow("garbage in a whole record") << QString::fromUtf8("see you\x01") << -1 << false << "";
    // A cut text this short with a control character is dropped, and so is a row cut at index 1,
    // before the text. A cut at index 5, after the text, leaves the text whole.
    QTest::newRow("too little left") << QString::fromUtf8("se\x02 you") << 2 << true << "";
    QTest::newRow("an earlier value cut") << "see you" << 1 << true << "";
    QTest::newRow("a later value cut") << "see you" << 5 << true << "see you";
}

void TestMessageScans::incompleteText()
{
    QFETCH(QString, text);
    QFETCH(int, cutAt);
    QFETCH(bool, spilled);
    QFETCH(QString, shown);
    _SqliteFileRowData row = ios6Row(38, { { 2, text } });
    row.cutAt = cutAt;
    row.spilled = spilled;
    QString out;
    // soundText returns whether the text is usable. An empty shown column stands for a dropped
    // row, so out is compared only for kept rows.
    QCOMPARE(messagescan::soundText(row, 2, out), !shown.isEmpty());
    if (!shown.isEmpty())
        QCOMPARE(out, shown);
}

void TestMessageScans::recallAndPrecision_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("pageSize");
    // Every deletion pattern on the three layouts at three page sizes.
    for (const char *variant : { "ios5", "ios6", "ios6-78" }) {
        for (int pageSize : { 1024, 4096, 8192 }) {
            for (const char *pattern :
                { "scattered", "run", "alternate", "pages", "overflow", "overwrite", "conversations" })
                QTest::addRow("%s %d %s", variant, pageSize, pattern) << variant << pattern << pageSize;
        }
        // The lowest pattern runs once per layout at the generator's default page size, passed as
        // 0.
        QTest::addRow("%s lowest", variant) << variant << "lowest" << 0;
    }
    // Three further layouts run four patterns each at the default size, adding 12 rows to the 66
    // from the first loop.
    for (const char *variant : { "ios6-74", "ios6-altered", "ios6-wal" }) {
        for (const char *pattern : { "scattered", "lowest", "conversations", "overwrite" })
            QTest::addRow("%s %s", variant, pattern) << variant << pattern << 0;
    }
}

// What the read-back adds to a container of the live messages, against the answer key: a
// deleted message found again counts when its text is whole, or when it is marked incomplete and
// what it shows is the start of the text; a live message added again, a message in the wrong
// conversation or anything else is false.
void TestMessageScans::recallAndPrecision()
{
    QFETCH(QString, variant);
    QFETCH(QString, pattern);
    QFETCH(int, pageSize);
    const QDir root = freshRoot();
    const QJsonObject key = writeDeleted(root, variant, pattern, pageSize);
    QVERIFY(!key.isEmpty());
    const bool ios5 = variant == QLatin1String("ios5");

    // The live read runs on a copy in another root, leaving the original folder untouched before
    // its state is taken.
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
    // Before any recovery, the live reader must yield exactly the key's live messages, so that
    // later counts can tell live messages from added ones.
    const int liveCount = data.messages().size();
    QCOMPARE(liveCount, key.value("live").toArray().size());

    // The scan must leave every file of the database's folder with the same bytes and change time,
    // and must remove its work copies.
    const auto before = folderState(dbPath(root));
    std::unique_ptr<IOS6MessageDb> db6;
    std::unique_ptr<IOS5MessageDb> db5;
    if (ios5) {
        db5 = std::make_unique<IOS5MessageDb>(root, us());
        db5->recycleDeletedMessages(nullptr);
    } else {
        db6 = std::make_unique<IOS6MessageDb>(root, us(), false);
        // On the later layouts handles are scanned before messages, and the live conversations are
        // passed so recovered messages can be placed in them.
        db6->recycleDeletedHandles(nullptr);
        db6->recycleDeletedMessages(data.chats(), nullptr);
    }
    QCOMPARE(folderState(dbPath(root)), before);
    QCOMPARE(workCopiesLeft(), 0);

    // Read-back adds recovered messages to the same container, flagged _marked, next to the live
    // ones.
    if (ios5)
        db5->deletedMessages(data);
    else
        db6->deletedMessages(data);

    // Key entries are looked up by date, so the test relies on dates being unique among a key's
    // messages.
    QHash<int, QJsonObject> deleted;
    QSet<int> liveDates;
    for (const QJsonValue &v : key.value("live").toArray())
        liveDates.insert(v.toObject().value("date").toInt());
    QMap<QString, int> total, found;
    for (const QJsonValue &v : key.value("deleted").toArray()) {
        const QJsonObject entry = v.toObject();
        deleted.insert(entry.value("date").toInt(), entry);
        total[entry.value("state").toString()]++;
    }
    const QString mark = QString::fromUtf8(messagescan::kIncompleteMark);
    int added = 0, right = 0, liveAgain = 0, incomplete = 0;
    QStringList wrong;
    QSet<int> seen;
    // Only added messages are judged. One is wrong when its date is not in the key, when it is the
    // second found for that date, or when its text or conversation differs. A text ending in the
    // mark need only start the key's text, so see you plus the mark matches see you at seven.
    for (const _MsgMessage *m : data.messages()) {
        if (!m->_marked)
            continue;
        ++added;
        if (liveDates.contains(m->date))
            ++liveAgain;
        const QJsonObject entry = deleted.value(m->date);
        const QString text = entry.value("text").toString();
        QString shown = m->text;
        const bool cut = shown.endsWith(mark);
        if (cut)
            shown.chop(mark.size());
        const bool textRight = cut ? text.startsWith(shown) : shown == text;
        const bool chatRight = m->_chat && m->_chat->chat_identifier == entry.value("chat").toString();
        if (entry.isEmpty() || seen.contains(m->date) || !textRight || !chatRight) {
            wrong << QStringLiteral("%1 [%2] in %3, key [%4] in %5")
                         .arg(QString::number(m->date), QString(m->text).left(60),
                             m->_chat ? m->_chat->chat_identifier : QString(), text.left(60),
                             entry.value("chat").toString());
            continue;
        }
        // Guids are compared everywhere except for iOS 5 SMS, whose guids fetchIos5 shows are
        // generated anew on each fetch.
        if (!ios5 || entry.value("service").toString() == QLatin1String("iMessage"))
            QCOMPARE(m->guid, entry.value("guid").toString());
        seen.insert(m->date);
        ++right;
        incomplete += cut ? 1 : 0;
        found[entry.value("state").toString()]++;
    }
    // The container grows by exactly the marked messages and nothing else.
    QCOMPARE(data.messages().size(), liveCount + added);

    // Recall counts only intact deleted messages; with none of them, or nothing added for
    // precision, the ratio is taken as 1. Overwritten and spilled finds are logged but not
    // asserted. For example, 19 of 20 intact gives 0.950, just enough.
    const double recall = total.value("intact") ? double(found.value("intact")) / total.value("intact") : 1.0;
    const double precision = added ? double(right) / added : 1.0;
    qInfo("%s %d %s: recall %.3f (%d of %d intact), precision %.3f (%d of %d added); overwritten %d of %d, "
          "spilled %d of %d, %d marked incomplete",
        qPrintable(variant), key.value("page_size").toInt(), qPrintable(pattern), recall, found.value("intact"),
        total.value("intact"), precision, right, added, found.value("overwritten"), total.value("overwritten"),
        found.value("spilled"), total.value("spilled"), incomplete);
    if (!wrong.isEmpty())
        qInfo("not right: %s", qPrintable(wrong.join(QLatin1String("; "))));
    // Intact messages not found are logged before the assertions, so a failing row shows them.
    QStringList missed;
    for (const QJsonObject &entry : qAsConst(deleted)) {
        if (entry.value("state").toString() == QLatin1String("intact") && !seen.contains(entry.value("date").toInt()))
            missed << QStringLiteral("%1 [%2]").arg(entry.value("date").toInt()).arg(entry.value("text").toString().left(40));
    }
    if (!missed.isEmpty())
        qInfo("missed: %s", qPrintable(missed.join(QLatin1String("; "))));
    // A live message carved and added again fails the row whatever the ratios are.
    QCOMPARE(liveAgain, 0);
    QVERIFY2(recall >= 0.95, "recall below 0.95");
    QVERIFY2(precision >= 0.995, "precision below 0.995");
}

// A carved copy of a live SMS whose text came out damaged at its end is the live message, found by
// its row id or by its date with its address; the same damaged text under another address or
// another date is not.
void TestMessageScans::liveCopyWithDamagedText()
{
    const QDir root = freshRoot();
    const QJsonObject key = writeDeleted(root, "ios5", "scattered");
    QJsonObject live;
    // The first live SMS in the key is the message whose copies go into the archive.
    for (const QJsonValue &v : key.value("live").toArray()) {
        if (v.toObject().value("service").toString() == QLatin1String("SMS")) {
            live = v.toObject();
            break;
        }
    }
    QVERIFY(!live.isEmpty());
    const QString text = live.value("text").toString();
    const QString mark = QString::fromUtf8(messagescan::kIncompleteMark);

    IOS5MessageDb db(root, us());
    MsgData data;
    db.messages(data, 0);
    const int liveCount = data.messages().size();
    // The same item is stored four times under a new guid each time; only text, date, address and
    // the row id argument change between inserts.
    IOS5RecycleMsgItem copy;
    copy.service = QStringLiteral("SMS");
    copy.guid = QStringLiteral("11111111-2222-3333-4444-555555555555");
    copy.date = live.value("date").toInt();
    // By its row id: the last character lost.
    copy.text = text.chopped(1);
    db.recycle.insertMessage(&copy, QStringLiteral("+19990000000"), QStringLiteral("+19990000000"),
        live.value("rowid").toInt());
    // By its date and address: a fragment marked incomplete.
    copy.guid = QStringLiteral("11111111-2222-3333-4444-555555555556");
    copy.text = text.left(8) + mark;
    db.recycle.insertMessage(&copy, live.value("handle").toString(), live.value("handle").toString(), 0);
    // Another address at that date, and another date at that address: other messages.
    copy.guid = QStringLiteral("11111111-2222-3333-4444-555555555557");
    db.recycle.insertMessage(&copy, QStringLiteral("+19990000000"), QStringLiteral("+19990000000"), 0);
    copy.guid = QStringLiteral("11111111-2222-3333-4444-555555555558");
    copy.date += 1;
    db.recycle.insertMessage(&copy, live.value("handle").toString(), live.value("handle").toString(), 0);

    db.deletedMessages(data);
    // Two copies are recognized as the live message and dropped, and the other two are read back
    // as new messages.
    QCOMPARE(data.messages().size(), liveCount + 2);
}

// A handle in a group and in a one-to-one conversation gives the one-to-one conversation,
// whichever comes first; a message whose handle is in no conversation takes the address of a
// handle the handle scan kept, and without one stays without conversation.
void TestMessageScans::conversationOfAHandle()
{
    const QDir root = freshRoot();
    const QJsonObject key = writeDeleted(root, "ios6", "scattered");
    QVERIFY(!key.isEmpty());
    // The key's first deleted message is the one whose archive row is checked in both list orders.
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
            // Handles h1 to h20, with row ids 1 to 20, sit both in the group and in one-N, so
            // every handle also has a one-to-one conversation.
            group._handles.insert(handles[i].id, &handles[i]);
            single[i].chat_identifier = QStringLiteral("one-%1").arg(i + 1);
            single[i]._handles.insert(handles[i].id, &handles[i]);
        }
        // The group goes first or last in the list, so the choice cannot come from list order.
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
        // The chat must be some one-N and the handle the h with the same N, for example one-3 with
        // h3.
        QVERIFY(c.getText("chat_identifier").startsWith(QLatin1String("one-")));
        QCOMPARE(c.getText("handle"), QStringLiteral("h") + c.getText("chat_identifier").mid(4));
    }

    // The handles of deleted conversations, carved from free blocks, have lost their row ids with
    // the blocks' headers. As many were found as the table misses ids, so they take those ids in
    // order and every message of those conversations gets its own address back.
    const QDir gone = freshRoot();
    const QJsonObject goneKey = writeDeleted(gone, "ios6", "conversations");
    const QJsonArray lostHandles = goneKey.value("deleted_handles").toArray();
    QVERIFY(lostHandles.size() >= 2);
    QHash<int, QString> addressOf; // message date -> address
    for (const QJsonValue &v : goneKey.value("deleted").toArray())
        addressOf.insert(v.toObject().value("date").toInt(), v.toObject().value("handle").toString());
    {
        IOS6MessageDb db(gone, us(), false);
        db.recycleDeletedHandles(nullptr);
        // The archive must hold exactly as many handles as the key lists as lost.
        QCOMPARE(archiveCount(db.recycleDb().path(), "handle"), qint64(lostHandles.size()));
        // No live conversations are passed, so each chat a message gets comes from a carved
        // handle; the chat identifier is then the address itself.
        db.recycleDeletedMessages({}, nullptr);
        Sqlite3DB archive;
        archive.openThrow(db.recycleDb().path(), 1);
        Sqlite3Cursor c = archive.queryThrow(QStringLiteral("select date, chat_identifier, handle from message"));
        int rows = 0;
        while (c.moveNext()) {
            // The archive keeps remnants of live rows too; reading back drops them.
            if (!addressOf.contains(c.getInt("date")))
                continue;
            ++rows;
            QCOMPARE(c.getText("handle"), addressOf.value(c.getInt("date")));
            QCOMPARE(c.getText("chat_identifier"), addressOf.value(c.getInt("date")));
        }
        QVERIFY(rows > 0);
    }

    // One more id missing than handles found: which handle had which id is a guess, so none is
    // paired. A message takes the address of a handle kept under its row id, else stays without
    // conversation.
    const QDir unsure = freshRoot();
    copyDb(gone, unsure);
    {
        Sqlite3DB live;
        // With secure_delete on, SQLite overwrites the deleted bytes, so the handle with row id 1
        // cannot be carved and one more id is lost than handles are found.
        live.openThrow(dbPath(unsure), 2);
        QString error;
        QCOMPARE(live.exec(QStringLiteral("PRAGMA secure_delete=ON; DELETE FROM chat_handle_join WHERE handle_id=1; "
                                         "DELETE FROM handle WHERE ROWID=1;"),
                     error),
            0);
    }
    const QJsonObject lost = lostHandles.at(0).toObject();
    IOS6MessageDb db(unsure, us(), false);
    db.recycleDeletedHandles(nullptr);
    // A handle stored in the archive under the lost handle's row id; messages with that handle_id
    // must take its address as both chat and handle.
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
            // Every other message has an empty chat, and both kinds must occur.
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
        // The scans store into recycle.db beside the database, and a second run must add no
        // message and no handle.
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

        // data starts empty and is shared by both read-backs, so the second must add nothing the
        // first already added.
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
        // The list holds only recovered messages because data has no live ones, and every row must
        // be drawn red.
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
    // By the row names, pass 1 is the freelist and 2 the carving. afterTests is how many probes of
    // that pass go by before the cancel, and 0 cancels at the first.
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
    // The probe runs at each cancel test with the pass number. It counts carving tests and sets
    // the form's canceled flag once the chosen pass has been probed more than afterTests times.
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
            // Each scan, cancelled or not, must end with no edit open on the archive.
            return !db.recycleDb().inEdit;
        }
        IOS6MessageDb db(root, us(), false);
        db.recycleDeletedMessages({}, f);
        return !db.recycleDb().inEdit;
    };
    QVERIFY(scan(&form));
    // The probe captures this function's locals by reference, so it is removed before the full
    // scan and before they go out of scope.
    messagescan::setCancelProbe(nullptr);
    // After a cancel in pass 1 the carving pass is still probed exactly once.
    if (pass == 1)
        QCOMPARE(carvingTests, 1);
    const QString archive = root.absoluteFilePath("recycle.db");
    const qint64 partial = archiveCount(archive, "message");
    QVERIFY(scan(nullptr));
    // The full scan without a form must store more messages than the cancelled one did, and leave
    // no work copy.
    QVERIFY(archiveCount(archive, "message") > partial);
    QCOMPARE(workCopiesLeft(), 0);
}

// A lookup in the live table that fails takes back what the run stored and leaves no edit open.
void TestMessageScans::failingLookupRollsBack()
{
    const QDir root = freshRoot();
    // The key's own comment says a live lookup fails on this database; the run must raise, close
    // its edit, store no message and leave no work copy.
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

void TestMessageScans::workCopy_data()
{
    QTest::addColumn<QString>("companion");
    QTest::addColumn<QStringList>("texts");
    // Rows only in the -wal log must be read. With a hot journal only the committed row is read,
    // because the unfinished insert is rolled back in the copy.
    QTest::newRow("rows only in the log") << "-wal" << QStringList { "committed", "logged" };
    QTest::newRow("unfinished transaction, its journal hot") << "-journal" << QStringList { "committed" };
}

// A scan reads a copy of the database with the files a copy takes beside it: the log, whose rows
// are in the copy's main file once the copy is opened, and a hot journal, rolled back in the copy
// so that the scan sees the committed rows, as the live reader does.
void TestMessageScans::workCopy()
{
    QFETCH(QString, companion);
    QFETCH(QStringList, texts);
    const QDir root = freshRoot();
    QVERIFY(root.mkpath(QStringLiteral(".")));
    // A bare two-column table is enough here, since the work copy is checked without the message
    // layouts.
    const QString path = root.absoluteFilePath(QStringLiteral("sms.db"));
    Sqlite3DB writer;
    writer.openThrow(path, 6);
    QString error;
    QCOMPARE(writer.exec(QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT);"
                                        "INSERT INTO message (text) VALUES ('committed');"),
                 error),
        0);
    if (companion == QLatin1String("-wal")) {
        // Held open, as a device holds the pair, so that closing does not fold the log in.
        QCOMPARE(writer.exec(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                                            "INSERT INTO message (text) VALUES ('logged');"),
                     error),
            0);
    } else {
        // The writer is closed first, then a Python helper leaves a hot journal for an unfinished
        // insert.
        writer.close();
        QProcess generator;
        generator.start(testsupport::python(),
            { testsupport::sourceDir() + QStringLiteral("/tests/backupgen/devicedbs.py"),
                QStringLiteral("journal"), path,
                QStringLiteral("INSERT INTO message (text) VALUES ('unfinished')") });
        // The helper must finish within the test's patience and exit with 0.
        QVERIFY(generator.waitForFinished(testsupport::kPatienceMs) && generator.exitCode() == 0);
    }
    // The companion file must hold content before the copy is made, or the case would check
    // nothing.
    QVERIFY(QFileInfo(path + companion).size() > 0);
    const auto before = folderState(path);

    QStringList read;
    {
        // The work copy lives only in this block. Once it is destroyed, no scan-* folder may
        // remain and the original folder with its companion must be unchanged.
        messagescan::WorkCopy copy(path);
        Sqlite3Cursor rows = copy.db().queryThrow("select text from message order by ROWID");
        while (rows.moveNext())
            read << rows.getText(0);
    }
    QCOMPARE(read, texts);
    QCOMPARE(folderState(path), before);
    QCOMPARE(workCopiesLeft(), 0);
}

// Runs each private slot as a test, feeding data rows where a _data slot exists. The moc include
// is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestMessageScans)
#include "tst_messagescans.moc"
