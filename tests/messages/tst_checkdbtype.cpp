/*
 * Tests AbsIOSMessageDb::checkDbType, which sorts an sms.db file by its tables: 6 for the current
 * layout (also the computer's chat.db), 5 for the older layout with msg_pieces, and an exception
 * for anything else. Each row generates a database with msggen, may change it with SQL, and then
 * checks the result. Checking must leave the file's bytes unchanged and create no journal, and a
 * refusal must name the file and the tables it lacks in plain words. Each refused file is also
 * given to the matching reader, IOS5MessageDb or IOS6MessageDb, which must refuse it the same way,
 * except for a file of no bytes.
 */
#include "common/MsgGenerator.h"
#include "common/TestSupport.h"
#include "messages/AbsMessageDb.h"
#include "messages/IOS5MessageDb.h"
#include "messages/IOS6MessageDb.h"
#include "resources/Resources.h"

#include <QCryptographicHash>
#include <QtTest>
#include <memory>
#include <stdexcept>

namespace {

// Where the readers look for the message database below a backup root.
const QString kSmsDb = QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db");

// Returns what() of a std::exception thrown by `run`, or an empty string if it returns normally;
// exceptions of other types pass through.
QString errorOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

class TestCheckDbType : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void generation_data();
    void generation();
    void missingFileRaises();

private:
    testsupport::TemporaryHome m_home;
    QTemporaryDir m_dir;
};

void TestCheckDbType::initTestCase()
{
    tr_initResources();
}

// `missing` lists the tables a refusal names; a refused file is refused by both readers too.
void TestCheckDbType::generation_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("sql");
    // For accepted rows this is the generation checkDbType returns; for refused rows it throws,
    // and `generation` keeps its 0.
    QTest::addColumn<int>("expected"); // 0: fits no layout
    QTest::addColumn<QStringList>("missing");
    QTest::newRow("iOS 6") << "ios6" << QString() << 6 << QStringList();
    QTest::newRow("iOS 16, tables besides") << "ios16" << QString() << 6 << QStringList();
    QTest::newRow("computer's chat.db") << "chatdb" << QString() << 6 << QStringList();
    QTest::newRow("iOS 5") << "ios5" << QString() << 5 << QStringList();
    QTest::newRow("iOS 5 without conversations of the newer service")
        << "ios5"
        << "drop table madrid_chat; drop table madrid_attachment" << 5 << QStringList();
    // Only message and handle remain; the refusal must name the three missing tables the current
    // layout needs besides them.
    QTest::newRow("cut down to message and handle")
        << "ios6"
        << "drop table chat; drop table chat_handle_join; drop table chat_message_join; drop table "
           "attachment;"
           "drop table message_attachment_join"
        << 0 << QStringList { "chat", "chat_handle_join", "chat_message_join" };
    QTest::newRow("no chat_message_join")
        << "ios6"
        << "drop table chat_message_join" << 0 << QStringList { "chat_message_join" };
    // Two renames turn chat into Chat, and the join tables come back with other columns. Only chat
    // is named, so the table name is matched in its exact case.
    QTest::newRow("Chat, not chat") << "ios6"
                                    << "drop table chat_handle_join; drop table chat_message_join;"
                                       "alter table chat rename to tmp; alter table tmp rename to Chat;"
                                       "create table chat_handle_join (a); create table chat_message_join (b)"
                                    << 0 << QStringList { "chat" };
    QTest::newRow("iOS 5 without its pieces") << "ios5"
                                              << "drop table msg_pieces" << 0 << QStringList { "msg_pieces" };
    // No kind means an empty file, from which all five required tables are missing.
    QTest::newRow("empty file") << QString() << QString() << 0
                                << QStringList { "chat", "handle", "chat_handle_join", "message",
                                       "chat_message_join" };
}

void TestCheckDbType::generation()
{
    QFETCH(QString, kind);
    QFETCH(QString, sql);
    QFETCH(int, expected);
    QFETCH(QStringList, missing);
    // Each row gets its own folder named after its tag with spaces turned to underscores, so "iOS
    // 6" uses iOS_6.
    const QDir root(m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_')));
    const QString path = root.absoluteFilePath(kSmsDb);
    if (kind.isEmpty()) {
        testsupport::writeFile(path, QByteArray());
    } else {
        QVERIFY(msggen::write(path, kind));
    }
    if (!sql.isEmpty()) {
        // The changes run on their own connection, which lives only within this block.
        Sqlite3DB db;
        db.openThrow(path, 2);
        QString error;
        QCOMPARE(db.exec(sql, error), 0);
    }
    const QByteArray before = testsupport::readFile(path);
    int generation = 0;
    const QString refusal = errorOf([&] { generation = AbsIOSMessageDb::checkDbType(path); });
    QCOMPARE(testsupport::readFile(path), before);
    // A -journal file beside the database would mean checking had written to it.
    QVERIFY(!QFileInfo::exists(path + "-journal"));
    QCOMPARE(generation, expected);
    if (expected != 0) {
        QCOMPARE(refusal, QString());
        return;
    }
    // The refusal names the file and what it lacks, in words, never as SQLite's text of a failing
    // statement; each reader refuses the file with the same words.
    QVERIFY2(
        refusal.contains(path) && refusal.contains(QLatin1String("message database")), qPrintable(refusal));
    for (const QString &table : missing)
        QVERIFY2(refusal.contains(table), qPrintable(refusal));
    // Words from SQLite's own errors or statements must not show through.
    for (const char *sqlWord : { "select", "no such", "[" })
        QVERIFY2(!refusal.contains(QLatin1String(sqlWord), Qt::CaseInsensitive), qPrintable(refusal));
    MsgData data;
    const bool older = kind == QLatin1String("ios5");
    std::unique_ptr<AbsIOSMessageDb> reader;
    if (older)
        reader = std::make_unique<IOS5MessageDb>(root, _CountryInfo());
    else
        reader = std::make_unique<IOS6MessageDb>(root, _CountryInfo(), false);
    // Reading messages is what makes each reader look at the tables.
    const QString readerRefusal = errorOf([&] { reader->messages(data, 0); });
    // To the reader of the current layout a file of no bytes holds nothing, as a copy cut short
    // leaves one: a message archive not made yet, which it makes and reads as empty.
    if (kind.isEmpty()) {
        QCOMPARE(readerRefusal, QString());
        QCOMPARE(data.messages().size(), 0);
        return;
    }
    QVERIFY2(readerRefusal.contains(path), qPrintable(readerRefusal));
    for (const QString &table : missing) {
        // The older reader need only name the msg_ tables it lacks, such as msg_pieces.
        if (!older || table.startsWith(QLatin1String("msg_")))
            QVERIFY2(readerRefusal.contains(table), qPrintable(readerRefusal));
    }
    QVERIFY2(
        !readerRefusal.contains(QLatin1String("select"), Qt::CaseInsensitive), qPrintable(readerRefusal));
    QCOMPARE(data.messages().size(), 0);
}

void TestCheckDbType::missingFileRaises()
{
    QVERIFY_EXCEPTION_THROWN(AbsIOSMessageDb::checkDbType(m_dir.filePath("none.db")), std::runtime_error);
    QVERIFY(!QFileInfo::exists(m_dir.filePath("none.db")));
}

QTEST_GUILESS_MAIN(TestCheckDbType)
#include "tst_checkdbtype.moc"
