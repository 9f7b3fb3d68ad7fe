// Every kind of local archive: deleting one takes its journal and logs with it, so the archive
// made next under the same name starts clean. A journal left by an interrupted write is "hot" to
// SQLite, which would otherwise copy its old pages into the new file on first read.

#include "calls/LocalCallHistoryDb.h"
#include "common/TestSupport.h"
#include "contacts/LocalContactsDb.h"
#include "organizer/LocalBookmarkDb.h"
#include "organizer/LocalCalendarsDb.h"
#include "organizer/LocalNotesDb.h"
#include "resources/Resources.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <functional>
#include <memory>

using namespace testsupport;

namespace {

// Makes an archive of one kind, and deletes one through that kind's own interface.
struct Kind {
    std::function<std::unique_ptr<AbsLocalDb>(const QString &path)> make;
    std::function<void(AbsLocalDb &archive)> remove;
};

template <class Archive, class... Extra> Kind kind(Extra... extra)
{
    return Kind { [=](const QString &path) {
                     return std::unique_ptr<AbsLocalDb>(new Archive(path, extra...));
                 },
        [](AbsLocalDb &archive) { static_cast<Archive &>(archive).deleteDbFile(); } };
}

const char *const kCompanions[] = { "-journal", "-wal", "-shm" };

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A rollback journal as SQLite leaves it when a write is cut short after the journal was synced:
// it holds the file's first page as it was before the write, so a reader restores that page.
QByteArray hotJournal(const QByteArray &firstPage, quint32 pageCount)
{
    const quint32 pageSize = quint32(firstPage.size());
    const quint32 nonce = 0x5a5a1234;
    const int sector = 512;
    QByteArray journal = QByteArray::fromHex("d9d505f920a163d7") + bigEndian(1) + bigEndian(nonce)
        + bigEndian(pageCount) + bigEndian(sector) + bigEndian(pageSize);
    journal.append(QByteArray(sector - journal.size(), '\0'));
    quint32 checksum = nonce;
    for (int i = int(pageSize) - 200; i > 0; i -= 200)
        checksum += quint8(firstPage.at(i));
    return journal + bigEndian(1) + firstPage + bigEndian(checksum);
}

QString single(AbsLocalDb &archive, const char *sql)
{
    Sqlite3Cursor cursor = archive.db.queryThrow(sql);
    return cursor.moveNext() ? cursor.getText(0) : QString();
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestLocalArchives : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { tr_initResources(); }

    void deleteTakesCompanions_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("calendars") << kind<LocalCalendarsDb>();
        QTest::newRow("notes") << kind<LocalNotesDb>();
        QTest::newRow("bookmarks") << kind<LocalBookmarkDb>();
        QTest::newRow("calls") << kind<LocalCallHistoryDb>();
        QTest::newRow("contacts") << kind<LocalContactsDb>(
            QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
    }

    void deleteTakesCompanions()
    {
        QFETCH(Kind, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.db"));

        // The old archive had a table of its own; its first page lists it.
        {
            std::unique_ptr<AbsLocalDb> old = kind.make(path);
            old->ensureOpen();
            old->db.executeThrow("create table leftover(x)");
            old->db.executeThrow("insert into leftover values('old')");
            old->close();
        }
        const QByteArray oldFile = readFile(path);
        const int pageSize = qFromBigEndian<quint16>(oldFile.constData() + 16);
        writeFile(path + QStringLiteral("-journal"),
            hotJournal(oldFile.left(pageSize), quint32(oldFile.size() / pageSize)));
        writeFile(path + QStringLiteral("-wal"), QByteArray(512, 'w'));
        writeFile(path + QStringLiteral("-shm"), QByteArray(512, 's'));

        std::unique_ptr<AbsLocalDb> archive = kind.make(path);
        kind.remove(*archive);
        QVERIFY(!QFile::exists(path));
        for (const char *companion : kCompanions)
            QVERIFY2(!QFile::exists(path + QLatin1String(companion)), companion);

        archive->ensureOpen();
        QCOMPARE(single(*archive, "select count(*) from sqlite_master where name='leftover'"),
            QStringLiteral("0"));
        QCOMPARE(single(*archive, "pragma integrity_check"), QStringLiteral("ok"));
        archive->close();
        for (const char *companion : kCompanions)
            QVERIFY2(!QFile::exists(path + QLatin1String(companion)), companion);
    }
};

QTEST_GUILESS_MAIN(TestLocalArchives)
#include "tst_localarchives.moc"
