#include "shell/AbsLocalDb.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

namespace {

class NotesArchive : public AbsLocalDb {
public:
    using AbsLocalDb::AbsLocalDb;
    void open() override
    {
        if (QFile::exists(path)) {
            db.openThrow(path, 2);
            return;
        }
        db.openThrow(path, 6);
        QString error;
        if (db.exec(
                QStringLiteral("create table notes (id integer primary key, title text not null);"), error)
            != 0) {
            db.close();
            QFile::remove(path);
            throw std::runtime_error(error.toStdString());
        }
    }
    qint64 add(const QString &title)
    {
        Sqlite3Sql sql("insert into notes (title) values (?)");
        sql.addTextParam(title);
        db.executeThrow(sql);
        return db.lastInsertId();
    }
    int count()
    {
        Sqlite3Cursor cursor = db.queryThrow("select count(*) from notes");
        return cursor.moveNext() ? cursor.getInt(0) : -1;
    }
};

} // namespace

class TestAbsLocalDb : public QObject {
    Q_OBJECT

private slots:
    void beginCreatesMissingArchive();
    void failedBatchLeavesNothing();
    void openFailurePasses();
    void nestedEdits();

private:
    QTemporaryDir m_dir;
};

void TestAbsLocalDb::beginCreatesMissingArchive()
{
    const QString file = m_dir.filePath(QStringLiteral("notes.db"));
    NotesArchive archive(file);
    QVERIFY(!archive.isOpened());
    archive.beginEdit();
    QVERIFY(archive.isOpened());
    QVERIFY(QFile::exists(file));
    QCOMPARE(archive.add(QStringLiteral("first")), qint64(1));
    archive.endEdit(true);
    archive.close();
    QVERIFY(!archive.isOpened());

    NotesArchive reopened(file);
    reopened.open();
    QCOMPARE(reopened.count(), 1);
}

void TestAbsLocalDb::failedBatchLeavesNothing()
{
    NotesArchive archive(m_dir.filePath(QStringLiteral("batch.db")));
    archive.beginEdit();
    archive.add(QStringLiteral("kept"));
    archive.endEdit(true);

    archive.beginEdit();
    archive.add(QStringLiteral("a"));
    archive.db.beginTran(); // a merge nested in the batch, which fails before its commit
    archive.add(QStringLiteral("b"));
    QVERIFY_EXCEPTION_THROWN(archive.db.executeThrow("insert into nope values (1)"), std::runtime_error);
    archive.endEdit(false);
    QCOMPARE(archive.count(), 1);

    // Rolling back a closed archive has nothing to undo and raises nothing; it stays closed, as
    // opening it again would meet whatever kept its batch from beginning a second time.
    archive.close();
    archive.endEdit(false);
    QVERIFY(!archive.isOpened());
    archive.open();
    QCOMPARE(archive.count(), 1);
}

// Two batches of one object, nested: the owner's rollback ends both, and the next batch begins and
// saves as any; the edit number of the owner's batch is back once the inner one ends. An inner batch
// that cannot begin, its owner's transaction ended by the rollback before, is ended by its caller as
// any failed batch: that end is its own, and the owner's change and commit raise.
void TestAbsLocalDb::nestedEdits()
{
    NotesArchive archive(m_dir.filePath(QStringLiteral("nested.db")));
    archive.beginEdit();
    const quint64 owner = archive.currentEdit();
    archive.add(QStringLiteral("owner's"));
    archive.beginEdit();
    QVERIFY(archive.currentEdit() != owner);
    archive.add(QStringLiteral("inner"));
    archive.endEdit(false);
    QCOMPARE(archive.currentEdit(), owner);
    QVERIFY_EXCEPTION_THROWN(archive.beginEdit(), std::runtime_error);
    archive.rollbackQuietly();
    QCOMPARE(archive.currentEdit(), owner);
    QVERIFY_EXCEPTION_THROWN(archive.add(QStringLiteral("after")), std::runtime_error);
    QVERIFY_EXCEPTION_THROWN(archive.endEdit(true), std::runtime_error);
    QCOMPARE(archive.currentEdit(), quint64(0));
    try {
        archive.beginEdit();
        archive.add(QStringLiteral("later"));
        archive.endEdit(true);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    QCOMPARE(archive.count(), 1);
}

void TestAbsLocalDb::openFailurePasses()
{
    NotesArchive archive(m_dir.filePath(QStringLiteral("missing/folder/notes.db")));
    QVERIFY_EXCEPTION_THROWN(archive.beginEdit(), std::runtime_error);
    QVERIFY(!archive.isOpened());
    QVERIFY_EXCEPTION_THROWN(archive.endEdit(true), std::runtime_error);
}

QTEST_GUILESS_MAIN(TestAbsLocalDb)
#include "tst_abslocaldb.moc"
