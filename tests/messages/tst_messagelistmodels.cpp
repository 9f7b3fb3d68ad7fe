/*
 * Checks the two list models of the messages view against hand-built data: the conversation list
 * ItemModelSMSHandle, loaded from MsgData::chatMergeList, and the message table ItemModelSms,
 * loaded from a list of message pointers. A local Fixture creates chats, handles and messages with
 * new and inserts them into one MsgData. The models then read from those records, so the fixture
 * is declared before each model and outlives it. Where a QAbstractItemModelTester is attached, it
 * checks index and signal rules while rows are loaded and cleared.
 */
#include "messages/MessageListModels.h"
#include "resources/Resources.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QtTest>

namespace {

// Each record is created with new and inserted into the maps of data under its rowid, so
// chatMergeList and the models find the same objects.
struct Fixture {
    MsgData data;
    // Handle i of chat rowid gets rowid rowid*10+i and id "+1555000" followed by rowid and i. For
    // example, chat 2 with two handles yields rowids 20 and 21 and ids +155500020 and +155500021.
    // Ids therefore stay distinct between chats while each chat has fewer than ten handles.
    _MsgChat *chat(qint64 rowid, int last, int handles, const QString &identifier)
    {
        auto *c = new _MsgChat;
        c->rowid = rowid;
        c->_last = last;
        c->chat_identifier = identifier;
        for (int i = 0; i < handles; ++i) {
            auto *h = new _MsgHandle;
            h->rowid = rowid * 10 + i;
            h->id = QStringLiteral("+1555000%1%2").arg(rowid).arg(i);
            data.p()->handles.insert(h->rowid, h);
            c->_handles.insert(h->id, h);
        }
        data.p()->chats.insert(rowid, c);
        return c;
    }
    // The sender handle is the chat's first handle, or null when there is no chat or the chat has
    // no handles.
    _MsgMessage *message(qint64 rowid, _MsgChat *chat, int fromMe, const QString &service, int itemType)
    {
        auto *m = new _MsgMessage;
        m->rowid = m->_src_rowid = rowid;
        m->text = QStringLiteral("text %1").arg(rowid);
        m->is_from_me = fromMe;
        m->service = service;
        m->item_type = itemType;
        m->_chat = chat;
        m->_handle = chat && !chat->_handles.isEmpty() ? chat->_handles.first() : nullptr;
        data.p()->messages.insert(rowid, m);
        return m;
    }
};

} // namespace

class TestMessageListModels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { tr_initResources(); }
    void conversations();
    void messageCells_data();
    void messageCells();
    void messageModelShape();
};

void TestMessageListModels::conversations()
{
    Fixture f;
    f.chat(1, 100, 1, "a");
    f.chat(2, 300, 2, "b");
    f.chat(3, 200, 1, "c");
    f.chat(4, 250, 1, "c"); // shares its identifier with 3: one row
    ItemModelSMSHandle model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // An empty merge list must give no rows, and the tester checks the reset this causes.
    model.loadHandles({});
    QCOMPARE(model.rowCount(), 0);
    model.loadHandles(f.data.chatMergeList());
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 1);
    QStringList order;
    for (int row = 0; row < 3; ++row)
        order << ItemModelSMSHandle::mergeOf(
            static_cast<AbsTreeItemModel::_ItemNode *>(model.index(row, 0).internalPointer()))
                     .chats.first()
                     ->chat_identifier;
    // Rows sort by the merged last value, descending: b at 300, the c pair at 250, then a at 100.
    QCOMPARE(order, QStringList({ "b", "c", "a" }));
    const auto merged = ItemModelSMSHandle::mergeOf(
        static_cast<AbsTreeItemModel::_ItemNode *>(model.index(1, 0).internalPointer()));
    QCOMPARE(merged.chats.size(), 2);
    // The merge of chats 3 and 4 keeps the larger of their last values, 200 and 250.
    QCOMPARE(merged.last, 250);
    // Named and iconned after the first conversation of the merge; rows tinted from row 0.
    QCOMPARE(model.data(model.index(1, 0)).toString(), merged.chats.first()->displayName(true));
    // Row 0 is b, which has two handles, and shows the group picture. Row 2 is a, which has one
    // handle, and shows the single-handle picture. Both are scaled to 18 pixels wide.
    QCOMPARE(model.data(model.index(0, 0), Qt::DecorationRole).value<QImage>(),
        QImage(":/res/group.png").scaledToWidth(18, Qt::FastTransformation));
    QCOMPARE(model.data(model.index(2, 0), Qt::DecorationRole).value<QImage>(),
        QImage(":/res/sms_handle.png").scaledToWidth(18, Qt::FastTransformation));
    QCOMPARE(
        model.data(model.index(0, 0), Qt::BackgroundRole).value<QBrush>().color(), QColor(242, 246, 249));
    QCOMPARE(model.data(model.index(1, 0), Qt::BackgroundRole).value<QBrush>().color(), QColor(Qt::white));
    // No header is served, and a role past BackgroundRole yields an invalid value.
    QVERIFY(!model.headerData(0, Qt::Horizontal).isValid());
    QVERIFY(!model.data(model.index(0, 0), Qt::BackgroundRole + 1).isValid());
    // A hostile name reaches the tooltip as text, not as markup.
    f.data.p()->chats.value(1)->display_name = "<img src=http://127.0.0.1/x>";
    // Chat 1 is conversation a, which sorts to row 2 after the reload.
    model.loadHandles(f.data.chatMergeList());
    const QString tip = model.data(model.index(2, 0), Qt::ToolTipRole).toString();
    QVERIFY2(!tip.contains("<img"), qPrintable(tip));
    QCOMPARE(model.data(model.index(2, 0)).toString(), QStringLiteral("<img src=http://127.0.0.1/x>"));
}

void TestMessageListModels::messageCells_data()
{
    QTest::addColumn<int>("fromMe");
    QTest::addColumn<QString>("service");
    QTest::addColumn<int>("itemType");
    QTest::addColumn<bool>("group");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QColor>("background");
    // Only a sent SMS gets the tinted background. A group event shows an empty flag, and an empty
    // service is expected to take the SMS icons.
    QTest::newRow("sent SMS") << 1 << "SMS" << 0 << false << "To" << QColor(245, 255, 226);
    QTest::newRow("received, capital iMessage")
        << 0 << "IMESSAGE" << 0 << false << "From" << QColor(Qt::white);
    QTest::newRow("no service") << 0 << "" << 0 << false << "From" << QColor(Qt::white);
    QTest::newRow("group event") << 0 << "iMessage" << 2 << true << "" << QColor(Qt::white);
}

void TestMessageListModels::messageCells()
{
    QFETCH(int, fromMe);
    QFETCH(QString, service);
    QFETCH(int, itemType);
    QFETCH(bool, group);
    QFETCH(QString, flag);
    QFETCH(QColor, background);
    Fixture f;
    // A group row gets two handles. The chat name Friends is what the contact column must show for
    // a non-zero item type.
    _MsgChat *chat = f.chat(1, 0, group ? 2 : 1, "x");
    chat->display_name = "Friends";
    _MsgMessage *m = f.message(1, chat, fromMe, service, itemType);
    ItemModelSms model;
    model.loadSMS({ m });
    QCOMPARE(model.data(model.index(0, 1)).toString(), flag);
    QCOMPARE(model.data(model.index(0, 2)).toString(),
        itemType != 0 ? QStringLiteral("Friends") : m->contactInfo());
    QCOMPARE(model.data(model.index(0, 3)).toString(), m->summary());
    QCOMPARE(model.data(model.index(0, 3), Qt::BackgroundRole).value<QBrush>().color(), background);
    QCOMPARE(model.data(model.index(0, 0), Qt::SizeHintRole).toSize(), QSize(0, 23));
    const QPixmap icon = model.data(model.index(0, 0), Qt::DecorationRole).value<QPixmap>();
    QCOMPARE(icon.width(), 18);
    // The expected icon is chosen as the model is expected to choose it: iMessage in any letter
    // case gives the iMessage pictures, and any other service gives the SMS ones.
    const bool iMessage = service.compare("iMessage", Qt::CaseInsensitive) == 0;
    const QString expected = iMessage ? (fromMe ? ":/res/imsg-send.png" : ":/res/imsg-rec.png")
                                      : (fromMe ? ":/res/icon_sms-sent.png" : ":/res/icon_sms-receive.png");
    QCOMPARE(icon.toImage(), QPixmap(expected).scaledToWidth(18, Qt::FastTransformation).toImage());
    QVERIFY(!model.data(model.index(0, 1), Qt::DecorationRole).isValid());
    QVERIFY(!model.data(model.index(0, 0), Qt::ForegroundRole).isValid());
    // The model reads _marked from the message each time data is asked for, so setting it after
    // loadSMS turns the row red.
    m->_marked = true;
    QCOMPARE(model.data(model.index(0, 0), Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
}

void TestMessageListModels::messageModelShape()
{
    Fixture f;
    _MsgChat *chat = f.chat(1, 0, 1, "x");
    ItemModelSms model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 0);
    // Headers are served before any message is loaded.
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Content"));
    model.loadSMS({ f.message(1, chat, 0, "SMS", 0), f.message(2, chat, 1, "SMS", 0) });
    QCOMPARE(model.rowCount(), 2);
    QStringList headers;
    for (int section = 0; section < 4; ++section)
        headers << model.headerData(section, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({ "Date", "Flag", "Contact", "Content" }));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    // indexOfPos accepts only positions 0 to rowCount-1, so here -1 and 2 lie outside the two
    // loaded rows.
    QVERIFY(!model.indexOfPos(-1).isValid());
    QVERIFY(!model.indexOfPos(2).isValid());
    QCOMPARE(model.indexOfPos(1).internalPointer(), static_cast<void *>(model.messages.at(1)));
    QCOMPARE(model.indexOfPos(0).column(), 0);
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    // A plain column-2 index carries no message pointer, unlike the column-0 index that indexOfPos
    // returns.
    QVERIFY(!model.index(0, 2).internalPointer());
    model.clear();
    QCOMPARE(model.rowCount(), 0);
}

QTEST_MAIN(TestMessageListModels)
#include "tst_messagelistmodels.moc"
