// Damaged database files read with every reader and carved with the message and handle
// layouts: each ends with short results, never a crash, a hang or an allocation beyond the
// file. Findings of the fuzz target (tests/recovery/fuzz) join this table.

#include "PageImage.h"
#include "SqliteFileExercise.h"
#include "common/TestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace pageimage;

namespace {

// A small healthy file: page 1 a table leaf, page 2 a table leaf with two rows.
Image healthy(int pages = 4)
{
    Image img(4096, pages);
    img.btree(1, 13, {});
    img.btree(2, 13,
        { tableCell(1, record({ 0, 13 + 2 * 3 }, "abc")), tableCell(2, record({ 0, 13 + 2 * 3 }, "def")) });
    return img;
}

QByteArray withPageSize(int field)
{
    Image img = healthy();
    img.put16(16, field);
    return img.bytes;
}

} // namespace

class TestDamagedFiles : public QObject {
    Q_OBJECT

private slots:
    void damaged_data();
    void damaged();

private:
    QTemporaryDir m_dir;
};

void TestDamagedFiles::damaged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("cells");
    QTest::addColumn<int>("freeBlocks");
    QTest::addColumn<int>("freeLeaves");
    QTest::addColumn<int>("trunkPages");

    QTest::newRow("healthy") << healthy().bytes << QString() << 2 << 0 << 0 << 0;
    QTest::newRow("page size 0") << withPageSize(0) << "invalid page size." << 0 << 0 << 0 << 0;
    QTest::newRow("page size 1000") << withPageSize(1000) << "invalid page size." << 0 << 0 << 0 << 0;

    {
        // Cell offsets as a signed reader would see them negative, inside the header, past the
        // page; a free block past the page.
        Image img = healthy();
        const qint64 p2 = img.pageOffset(2);
        img.put16(p2 + 3, 5);
        img.put16(p2 + 12, 0xffff);
        img.put16(p2 + 14, 0x0003);
        img.put16(p2 + 16, 0x8000);
        img.put16(p2 + 1, 0xfff0);
        QTest::newRow("negative and out-of-page offsets") << img.bytes << QString() << 2 << 0 << 0 << 0;
    }
    {
        Image img = healthy();
        const qint64 p2 = img.pageOffset(2);
        img.put16(p2 + 1, 200);
        img.put16(p2 + 200, 300);
        img.put16(p2 + 202, 8);
        img.put16(p2 + 300, 200);
        img.put16(p2 + 302, 8);
        QTest::newRow("free-block chain looping back") << img.bytes << QString() << 2 << 2 << 0 << 0;
    }
    {
        Image img = healthy();
        img.put32(32, 3);
        img.put32(img.pageOffset(3), 4);
        img.put32(img.pageOffset(3) + 4, 1);
        img.put32(img.pageOffset(3) + 8, 2);
        img.put32(img.pageOffset(4), 3);
        QTest::newRow("trunk chain looping back") << img.bytes << QString() << 2 << 0 << 1 << 2;
    }
    {
        // Page 3 is an interior page whose right child is page 4, whose child is page 3 again;
        // page 4's cell names page 2, a leaf.
        Image img = healthy();
        img.btree(3, 5, { be(4, 4) + varint(9) }, 0, 3);
        img.btree(4, 5, { be(3, 4) + varint(1) }, 0, 2);
        QTest::newRow("child naming its parent") << img.bytes << QString() << 4 << 0 << 0 << 0;
    }
    {
        Image img = healthy();
        img.put32(32, 3);
        img.put32(img.pageOffset(3) + 4, 0x7fffffff);
        QTest::newRow("trunk count 2^31-1") << img.bytes << QString() << 2 << 0 << 4096 / 4 - 2 << 1;
    }
    {
        // A payload size of 2^62 on a chain from page 3 to itself, and a payload within the
        // file's size whose chain runs 3, 4, 3.
        Image img = healthy();
        img.btree(2, 13,
            { varint(qint64(1) << 62) + varint(1) + QByteArray(489, 'a') + be(3, 4),
                varint(1000 + 3 * 4092) + varint(2) + QByteArray(1000, 'b') + be(3, 4) });
        img.put32(img.pageOffset(3), 4);
        img.put32(img.pageOffset(4), 3);
        QTest::newRow("overflow cycle under a payload of 2^62") << img.bytes << QString() << 2 << 0 << 0 << 0;
    }
    {
        Image img = healthy();
        img.bytes.truncate(int(img.pageOffset(2) + 4084));
        QTest::newRow("file cut mid-page") << img.bytes << QString() << 1 << 0 << 0 << 0;
    }
    {
        // Interior pages each leading to the next, deeper than any real tree.
        Image img(512, 200);
        img.btree(1, 13, {});
        for (int n = 2; n < 200; ++n)
            img.btree(n, 5, {}, 0, n + 1);
        img.btree(200, 13, {});
        QTest::newRow("interior chain deeper than a tree") << img.bytes << QString() << 0 << 0 << 0 << 0;
    }
    {
        Image img = healthy();
        img.put16(img.pageOffset(2) + 3, 0xffff);
        img.put16(img.pageOffset(2) + 5, 0);
        QTest::newRow("cell count 65535, content start 0") << img.bytes << QString() << 0 << 0 << 0 << 0;
    }
    {
        // A record header claiming more columns than its payload holds.
        Image img = healthy();
        img.btree(2, 13, { tableCell(1, varint(120) + QByteArray(30, char(0x81))) });
        QTest::newRow("record header past its payload") << img.bytes << QString() << 1 << 0 << 0 << 0;
    }
}

void TestDamagedFiles::damaged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(int, cells);
    QFETCH(int, freeBlocks);
    QFETCH(int, freeLeaves);
    QFETCH(int, trunkPages);
    const QString path = m_dir.filePath(QStringLiteral("damaged.db"));
    testsupport::writeFile(path, bytes);
    // The readers warn once per damaged call; the table is about what they return.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const sqlitefile_exercise::Summary s = sqlitefile_exercise::exercise(path);
    qInstallMessageHandler(nullptr);
    QCOMPARE(s.error, error);
    QCOMPARE(s.opened, error.isEmpty());
    QCOMPARE(s.cells, qint64(cells));
    QCOMPARE(s.freeBlocks, qint64(freeBlocks));
    QCOMPARE(s.freeLeaves, qint64(freeLeaves));
    QCOMPARE(s.trunkPages, qint64(trunkPages));
    // Nothing read can outgrow the file.
    QVERIFY(s.payloadBytes <= bytes.size());
    QVERIFY(s.values <= bytes.size());
    QVERIFY(s.carvedRows <= bytes.size());
    QVERIFY(s.walkedPages <= 2 * s.pages * s.pages);
}

QTEST_GUILESS_MAIN(TestDamagedFiles)
#include "tst_damagedfiles.moc"
