#include "common/MsgGenerator.h"
#include "common/TestSupport.h"
#include "messages/AbsMessageDb.h"

#include <QCryptographicHash>
#include <QtTest>
#include <stdexcept>

class TestCheckDbType : public QObject {
    Q_OBJECT

private slots:
    void generation_data();
    void generation();
    void missingFileRaises();

private:
    QTemporaryDir m_dir;
};

void TestCheckDbType::generation_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("expected");
    QTest::newRow("iOS 6") << "ios6" << QString() << 6;
    QTest::newRow("iOS 16, tables besides") << "ios16" << QString() << 6;
    QTest::newRow("computer's chat.db") << "chatdb" << QString() << 6;
    QTest::newRow("iOS 5") << "ios5" << QString() << 5;
    QTest::newRow("no chat_message_join") << "ios6"
                                          << "drop table chat_message_join" << 5;
    QTest::newRow("Chat, not chat") << "ios6"
                                    << "drop table chat_handle_join; drop table chat_message_join;"
                                       "alter table chat rename to tmp; alter table tmp rename to Chat;"
                                       "create table chat_handle_join (a); create table chat_message_join (b)"
                                    << 5;
    QTest::newRow("empty file") << QString() << QString() << 5;
}

void TestCheckDbType::generation()
{
    QFETCH(QString, kind);
    QFETCH(QString, sql);
    QFETCH(int, expected);
    const QString path
        = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".db");
    if (kind.isEmpty()) {
        testsupport::writeFile(path, QByteArray());
    } else {
        QVERIFY(msggen::write(path, kind));
    }
    if (!sql.isEmpty()) {
        Sqlite3DB db;
        db.openThrow(path, 2);
        QString error;
        QCOMPARE(db.exec(sql, error), 0);
    }
    const QByteArray before = testsupport::readFile(path);
    QCOMPARE(AbsIOSMessageDb::checkDbType(path), expected);
    QCOMPARE(testsupport::readFile(path), before);
    QVERIFY(!QFileInfo::exists(path + "-journal"));
}

void TestCheckDbType::missingFileRaises()
{
    QVERIFY_EXCEPTION_THROWN(AbsIOSMessageDb::checkDbType(m_dir.filePath("none.db")), std::runtime_error);
    QVERIFY(!QFileInfo::exists(m_dir.filePath("none.db")));
}

QTEST_GUILESS_MAIN(TestCheckDbType)
#include "tst_checkdbtype.moc"
