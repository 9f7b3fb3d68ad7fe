/*
 * Checks the message-record helpers: the two message orders and the merge sort that uses them,
 * chat grouping in MsgData, the content hash that decides whether two messages count as the same,
 * the identifier and UUID generators, and the attributed body built for an attachment. Records are
 * built on the heap by make, owned by unique_ptr or vectors of them, and passed around as raw
 * pointers. The sort tests copy one list several times and compare the outputs, so each check
 * relies on msgMergeSort giving the same answer for the same input.
 */
#include "messages/MsgData.h"

#include <QRandomGenerator>
#include <QtTest>

// Registers QList<qint64> as a metatype so the type can be carried in a QVariant.
Q_DECLARE_METATYPE(QList<qint64>)

namespace {

// Minimal recipe for a message; make copies row into both _src_rowid and rowid, and marked into
// _marked.
struct Msg {
    qint64 row;
    int date;
    bool marked;
};

// Returns a heap record that the caller must own; every test here wraps it in a unique_ptr. All
// other fields keep their defaults.
_MsgMessage *make(const Msg &m)
{
    auto *message = new _MsgMessage;
    message->_src_rowid = m.row;
    message->rowid = m.row;
    message->date = m.date;
    message->_marked = m.marked;
    return message;
}

// Reduces a list to its _src_rowid values so that sort results can be compared as numbers.
QList<qint64> rows(const QList<_MsgMessage *> &list)
{
    QList<qint64> out;
    for (const _MsgMessage *m : list)
        out << m->_src_rowid;
    return out;
}

} // namespace

class TestMsgData : public QObject {
    Q_OBJECT

private slots:
    void order_data();
    void order();
    void cycleSortsInsideTheList();
    void manyTiesSortSameTwice();
    void grouping();
    void logicalHash_data();
    void logicalHash();
    void logicalHashBytes();
    void identifiers();
    void attributedBody();
};

// Each row gives two messages and the expected results of compareMsgMessageAsc(a, b) and (b, a);
// only a can be marked. The rows fix the rule: row ids at most 20 apart and dates at most 120
// seconds apart order by row id, and anything else orders by date. Rows 120 and 100 with dates
// 1000 and 1120 sit on both edges, so row 100 goes first although its date is later; one more row
// or second of difference switches to date order.
void TestMsgData::order_data()
{
    QTest::addColumn<qint64>("rowA");
    QTest::addColumn<int>("dateA");
    QTest::addColumn<bool>("markedA");
    QTest::addColumn<qint64>("rowB");
    QTest::addColumn<int>("dateB");
    QTest::addColumn<bool>("aFirst");
    QTest::addColumn<bool>("bFirst");
    QTest::newRow("window keeps row order")
        << qint64(100) << 1000 << false << qint64(105) << 940 << true << false;
    QTest::newRow("21 rows apart: date")
        << qint64(100) << 1000 << false << qint64(121) << 940 << false << true;
    QTest::newRow("121 seconds apart: date")
        << qint64(100) << 1121 << false << qint64(105) << 1000 << false << true;
    QTest::newRow("20 rows, 120 s: rows")
        << qint64(120) << 1000 << false << qint64(100) << 1120 << false << true;
    // A row id of 0 does not take part in the window: rows 0 and 5 are only 5 apart, yet the
    // earlier date 990 decides.
    QTest::newRow("row 0: date") << qint64(0) << 1000 << false << qint64(5) << 990 << false << true;
    QTest::newRow("negative row: date") << qint64(-3) << 990 << false << qint64(-1) << 1000 << true << false;
    // Being marked also forces date order, although the rows and the dates are inside the window.
    QTest::newRow("marked: date") << qint64(100) << 1000 << true << qint64(105) << 940 << false << true;
    // Both directions are false even though the dates differ by 40, so an equal row id makes the
    // pair equal.
    QTest::newRow("same row: equal") << qint64(7) << 10 << false << qint64(7) << 50 << false << false;
    // Rows 1 and 900 are outside the window and the dates tie, so neither message goes first.
    QTest::newRow("same date outside: equal")
        << qint64(1) << 500 << false << qint64(900) << 500 << false << false;
    // The dates differ by 4,000,000,000, more than an int can hold, and the expected result is
    // still the signed order with a first.
    QTest::newRow("dates far apart, signed")
        << qint64(1) << -2000000000 << false << qint64(2) << 2000000000 << true << false;
}

// The descending order is checked as the ascending one with its arguments swapped, so one table
// row covers both directions of both orders.
void TestMsgData::order()
{
    QFETCH(qint64, rowA);
    QFETCH(int, dateA);
    QFETCH(bool, markedA);
    QFETCH(qint64, rowB);
    QFETCH(int, dateB);
    QFETCH(bool, aFirst);
    QFETCH(bool, bFirst);
    std::unique_ptr<_MsgMessage> a(make({ rowA, dateA, markedA }));
    std::unique_ptr<_MsgMessage> b(make({ rowB, dateB, false }));
    QCOMPARE(compareMsgMessageAsc(a.get(), b.get()), aFirst);
    QCOMPARE(compareMsgMessageAsc(b.get(), a.get()), bFirst);
    QCOMPARE(compareMsgMessageDesc(b.get(), a.get()), aFirst);
    QCOMPARE(compareMsgMessageDesc(a.get(), b.get()), bFirst);
}

void TestMsgData::cycleSortsInsideTheList()
{
    // 1 < 15 (rows), 15 < 30 (rows), 30 < 1 (dates): no order satisfies all three.
    std::vector<std::unique_ptr<_MsgMessage>> owned;
    QList<_MsgMessage *> list;
    for (const Msg &m : { Msg { 30, 150, false }, Msg { 15, 100, false }, Msg { 1, 200, false } }) {
        owned.emplace_back(make(m));
        list << owned.back().get();
    }
    // Confirms the cycle first: row 1 before 15 (14 rows and 100 s apart), 15 before 30 (15 rows,
    // 50 s), and 30 before 1 (29 rows apart, so date 150 before 200).
    QVERIFY(compareMsgMessageAsc(list[2], list[1]) && compareMsgMessageAsc(list[1], list[0])
        && compareMsgMessageAsc(list[0], list[2]));
    // Since no order fits the comparator everywhere, the sort is only required to keep all three
    // pointers and to give the same result on a second copy of the input.
    QList<_MsgMessage *> sorted = list;
    msgMergeSort(sorted, compareMsgMessageAsc);
    QCOMPARE(rows(sorted).size(), 3);
    QCOMPARE(
        QSet<_MsgMessage *>(sorted.begin(), sorted.end()), QSet<_MsgMessage *>(list.begin(), list.end()));
    QList<_MsgMessage *> again = list;
    msgMergeSort(again, compareMsgMessageAsc);
    QCOMPARE(again, sorted);
}

void TestMsgData::manyTiesSortSameTwice()
{
    // A fixed seed keeps the ten thousand records the same on every run.
    QRandomGenerator random(20240611);
    std::vector<std::unique_ptr<_MsgMessage>> owned;
    QList<_MsgMessage *> list;
    for (int i = 0; i < 10000; ++i) {
        // Row ids in [-5, 400), dates in [0, 600) and about one in fifty marked give many window
        // ties and many inconsistent triples.
        owned.emplace_back(
            make({ qint64(random.bounded(-5, 400)), int(random.bounded(0, 600)), random.bounded(50) == 0 }));
        list << owned.back().get();
    }
    QList<_MsgMessage *> first = list;
    msgMergeSort(first, compareMsgMessageAsc);
    QList<_MsgMessage *> second = list;
    msgMergeSort(second, compareMsgMessageAsc);
    // Two sorts of equal input must agree, and the output must be a permutation: the same size,
    // with no pointer lost or repeated.
    QCOMPARE(first, second);
    QCOMPARE(first.size(), list.size());
    QCOMPARE(QSet<_MsgMessage *>(first.begin(), first.end()).size(), list.size());
    // Where the comparison is consistent (dates far apart) the result follows it.
    for (int i = 1; i < first.size(); ++i)
        QVERIFY(first[i - 1]->date <= first[i]->date + 120);
    // The descending sort is only checked for its size here, and against the template path below.
    QList<_MsgMessage *> desc = list;
    msgMergeSort(desc, compareMsgMessageDesc);
    QCOMPARE(desc.size(), list.size());
    // The message orders sort on copies of their fields, to the very list the records give.
    QList<_MsgMessage *> byRecords = list;
    // The explicit template argument rules out any non-template msgMergeSort overload, so these
    // calls go through the template; its output must match the earlier calls for both orders.
    msgMergeSort<_MsgMessage *>(byRecords, compareMsgMessageAsc);
    QCOMPARE(first, byRecords);
    byRecords = list;
    msgMergeSort<_MsgMessage *>(byRecords, compareMsgMessageDesc);
    QCOMPARE(desc, byRecords);
}

// Five chats go straight into the private data keyed by rowid, with identifiers "X" twice and "x"
// and "" once each. Four groups result, so grouping is by the exact identifier: case matters, and
// the empty identifier forms a group of its own. A group's last is the largest _last among its
// chats, 30 for "X".
void TestMsgData::grouping()
{
    MsgData data;
    const QList<QPair<QString, int>> chats { { "X", 10 }, { "Y", 5 }, { "X", 30 }, { "x", 1 }, { "", 2 } };
    for (int i = 0; i < chats.size(); ++i) {
        auto *chat = new _MsgChat;
        chat->rowid = i + 1;
        chat->chat_identifier = chats[i].first;
        chat->_last = chats[i].second;
        data.p()->chats.insert(chat->rowid, chat);
    }
    const QList<_MsgChatMerge> groups = data.chatMergeList();
    QCOMPARE(groups.size(), 4);
    QMap<QString, _MsgChatMerge> byId;
    // Groups are keyed by the identifier of their first chat, which works because every chat in a
    // group shares it.
    for (const _MsgChatMerge &g : groups)
        byId.insert(g.chats.first()->chat_identifier, g);
    QCOMPARE(byId.value("X").chats.size(), 2);
    QCOMPARE(byId.value("X").last, 30);
    QCOMPARE(byId.value("x").chats.size(), 1);
    QCOMPARE(byId.value("").last, 2);
    // A copy of MsgData shares the private data: its p() is the same pointer, and it sees all five
    // chats.
    MsgData copy = data;
    QCOMPARE(copy.p(), data.p());
    QCOMPARE(copy.chats().size(), 5);
}

void TestMsgData::logicalHash_data()
{
    // Each row changes one thing of a base message: "+44ABC", date 1000, from me, text "hi",
    // attachments "~/a/B.JPG" and "x/a.png".
    QTest::addColumn<QString>("change");
    // Each row names the change made to the second message and says whether the two hashes must
    // still match.
    QTest::addColumn<bool>("same");
    QTest::newRow("handle case") << "handle case" << true;
    QTest::newRow("object marks in text") << "marks" << true;
    QTest::newRow("attachment order and case") << "attachments" << true;
    QTest::newRow("attachment without file name") << "nameless attachment" << true;
    QTest::newRow("is_from_me") << "from me" << false;
    QTest::newRow("is_from_me high byte only") << "from me high" << true;
    QTest::newRow("date") << "date" << false;
    QTest::newRow("one character") << "text" << false;
    QTest::newRow("no handle") << "no handle" << false;
    QTest::newRow("guid only matters for events") << "guid" << true;
}

void TestMsgData::logicalHash()
{
    QFETCH(QString, change);
    QFETCH(bool, same);
    _MsgHandle handle;
    handle.id = QStringLiteral("+44ABC");
    _MsgAttachment a1, a2, a3;
    a1.filename = QStringLiteral("~/a/B.JPG");
    a2.filename = QStringLiteral("x/a.png");
    // Both messages get these fields and the attachments a1 and a2; afterwards only m2 is changed,
    // as the row's name selects.
    auto base = [&](_MsgMessage &m) {
        m.guid = QStringLiteral("g1");
        m._handle = &handle;
        m.date = 1000;
        m.is_from_me = 1;
        m.text = QStringLiteral("hi");
        m._attachments.insert("1", &a1);
        m._attachments.insert("2", &a2);
    };
    _MsgMessage m1, m2;
    base(m1);
    base(m2);
    _MsgHandle upper;
    upper.id = QStringLiteral("+44abc");
    // b1 and b2 carry the same base names as a1 and a2, in other case, in other folders and in the
    // other order.
    _MsgAttachment b1, b2;
    b1.filename = QStringLiteral("A.PNG");
    b2.filename = QStringLiteral("/q/b.jpg");
    if (change == "handle case")
        m2._handle = &upper;
    else if (change == "marks")
        m2.text = QString(QChar(0xFFFC)) + QStringLiteral("h") + QChar(0xFFFC) + QStringLiteral("i");
    else if (change == "attachments") {
        m2._attachments.clear();
        m2._attachments.insert("1", &b1);
        m2._attachments.insert("2", &b2);
    } else if (change == "nameless attachment")
        m2._attachments.insert("3", &a3);
    else if (change == "from me")
        m2.is_from_me = 0;
    else if (change == "from me high")
        m2.is_from_me = 0x101;
    else if (change == "date")
        m2.date = 1001;
    else if (change == "text")
        m2.text = QStringLiteral("hI");
    else if (change == "no handle")
        m2._handle = nullptr;
    else if (change == "guid")
        m2.guid = QStringLiteral("g2");
    // Handle case, U+FFFC marks in the text, attachment order, case and folders, an attachment
    // without a file name, and the guid leave the hash alone; is_from_me, the date, one
    // character's case and a missing handle change it. Only the low byte of is_from_me counts, so
    // 0x101 hashes like 1.
    QCOMPARE(m1.logicalHash() == m2.logicalHash(), same);

    // Group events are keyed by their guid alone.
    m1.item_type = m2.item_type = 2;
    m2.guid = m1.guid;
    // The texts now differ, and the hashes still match because only the guid is used.
    m2.text = QStringLiteral("other");
    QCOMPARE(m1.logicalHash(), m2.logicalHash());
}

// Pins exact hex digests, so a change in field order, byte layout or normalisation shows up even
// where the relative checks above still pass. The inputs exercise the normalisation: a mixed-case
// handle, a negative date, a U+FFFC and a non-ASCII letter in the text, and a folder before one
// attachment name.
void TestMsgData::logicalHashBytes()
{
    // MD5 of "+44abc", date -5 as 4 bytes little-endian, 1, "hié" in UTF-8, "a.png", "b.jpg",
    // worked out apart from this code.
    _MsgHandle handle;
    handle.id = QStringLiteral("+44AbC");
    _MsgAttachment a1, a2;
    a1.filename = QStringLiteral("~/x/B.JPG");
    a2.filename = QStringLiteral("a.png");
    _MsgMessage m;
    m._handle = &handle;
    m.date = -5;
    m.is_from_me = 1;
    m.text = QString::fromUtf16(u"hi\xFFFC\x00E9");
    m._attachments.insert("7", &a1);
    m._attachments.insert("8", &a2);
    QCOMPARE(m.logicalHash(), QStringLiteral("061009fa3953943022a1509ec0214e62"));
    // With item_type 3 and a guid set, the hash switches to the guid-only form used for events.
    m.item_type = 3;
    m.guid = QStringLiteral("guid-1");
    QCOMPARE(m.logicalHash(), QStringLiteral("a65edd3ea9607c89b21fa6200ea07f71"));
}

// Pins exact outputs of genChatIdentifier for empty, ASCII and non-ASCII input, and of hashUUID,
// which prints 32 uppercase hex digits grouped 8-4-4-4-12; the results must not vary between runs.
void TestMsgData::identifiers()
{
    QCOMPARE(genChatIdentifier(QString()), QStringLiteral("chat922209552194357126"));
    QCOMPARE(
        genChatIdentifier(QStringLiteral("SMS;-;+447400123456")), QStringLiteral("chat178016063820864998"));
    QCOMPARE(genChatIdentifier(QString::fromUtf16(u"h\x00E9llo")), QStringLiteral("chat123134837021463993"));
    QCOMPARE(hashUUID(QByteArray()), QStringLiteral("D41D8CD9-8F00-B204-E980-0998ECF8427E"));
    QCOMPARE(hashUUID("SMS;+;chat123"), QStringLiteral("AF1EF04C-2F4C-90E5-6469-CD074ACE9A80"));
    // genUUID must match the uppercase 8-4-4-4-12 pattern and differ from one call to the next.
    const QString uuid = genUUID();
    QVERIFY2(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                 .match(uuid)
                 .hasMatch(),
        qPrintable(uuid));
    QVERIFY(genUUID() != uuid);
}

// For a 36-character guid the body has a fixed length of 308 bytes and starts with the typedstream
// header. The guid sits at offset 200, right after the key bytes found by indexOf. A guid of any
// other length, 5 or 37 characters here, gives an empty body instead of a shifted layout.
void TestMsgData::attributedBody()
{
    const QString guid = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    const QByteArray body = msgAttaAttributeBody(guid);
    QCOMPARE(body.size(), 308);
    QVERIFY(body.startsWith(QByteArray("\x04\x0bstreamtyped", 13)));
    // The guid is the NSString after its attribute name, with its length byte 36 before it.
    const QByteArray key("\x22__kIMFileTransferGUIDAttributeName\x86\x92\x84\x98\x98\x24");
    QCOMPARE(body.indexOf(key) + key.size(), 200);
    QCOMPARE(body.mid(200, 36), guid.toLatin1());
    // The body also holds this fixed byte run and ends with the fixed bytes checked next; both are
    // the same for every guid.
    QVERIFY(body.contains(QByteArray("\x01+\x03\xef\xbf\xbc")));
    QVERIFY(body.endsWith(QByteArray::fromHex("849B9B00868686")));
    // Any fresh UUID also yields 308 bytes, because genUUID returns 36 characters.
    QVERIFY(msgAttaAttributeBody(genUUID()).size() == 308);
    QVERIFY(msgAttaAttributeBody(QStringLiteral("short")).isEmpty());
    QVERIFY(msgAttaAttributeBody(guid + QStringLiteral("0")).isEmpty());
}

QTEST_GUILESS_MAIN(TestMsgData)
#include "tst_msgdata.moc"
