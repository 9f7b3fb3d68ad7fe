/*
 * Tests the AFC file-service client against the simulated device. Each case except "types" gets a
 * fresh SimDevice from init, which cleanup destroys. The case then opens a mobiledevice_afc for
 * one simulated phone, starts its service, and checks listings, stats, reads, writes, renames,
 * deletes and file handles against the files the simulator keeps on disk. Commands sent through
 * sim->ok make the device fail a named request or cut the connection, so the failure paths can be
 * checked too. ChunkRecorder captures the size of each write the client makes, which shows how
 * reads are split into requests.
 */
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "device/mobiledevice_afc.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>

using namespace testsupport;

namespace {

// An output device that remembers the size of every write it was given.
class ChunkRecorder : public QBuffer {
public:
    // Sizes in call order, one entry per writeData call.
    QList<qint64> chunks;

protected:
    // Records the length before handing the bytes to QBuffer, so every write call the client makes
    // leaves one entry.
    qint64 writeData(const char *data, qint64 length) override
    {
        chunks << length;
        return QBuffer::writeData(data, length);
    }
};

// A missing file yields the "<missing>" marker, so it never compares equal to expected content,
// not even to empty data.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Keeps the records' order, so a QCOMPARE against a list also checks the order of the listing.
QStringList paths(const QList<_AfcFileInfo> &records)
{
    QStringList result;
    for (const _AfcFileInfo &record : records)
        result << record.path;
    return result;
}

} // namespace

class TestAfc : public QObject {
    Q_OBJECT

private slots:
    // The time zone is fixed because stat compares a local-time string: 1500000000 s is 02:40 UTC,
    // which is 04:40 in Berlin summer time.
    void initTestCase()
    {
        QVERIFY(home.isValid());
        setTimeZone("Europe/Berlin");
    }

    void init()
    {
        // "types" only checks _AfcFileInfo values in memory, so it needs no simulator.
        if (qstrcmp(QTest::currentTestFunction(), "types") == 0)
            return;
        sim.reset(new SimDevice);
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
    }

    // Dropping the simulator here makes every case start from an untouched device.
    void cleanup() { sim.reset(); }

    // Before the service is started, and after it is closed, nothing reaches the device.
    void notStarted()
    {
        mobiledevice_afc afc(QLatin1String(simdev::NEW));
        const QString file = QStringLiteral("/Downloads/sample-20000.bin");
        // Round 0 runs before the service is started and round 1 after it was started and closed;
        // the client pointer must be null both times.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(!afc.client);
            QVERIFY(!afc.fileInfo(file).isValid());
            QVERIFY(afc.ls(QStringLiteral("/"), false).isEmpty());
            QVERIFY(afc.ls_finfo(QStringLiteral("/")).isEmpty());
            QVERIFY(!afc.mkdir(QStringLiteral("/New")));
            QVERIFY(!afc.del(file));
            QVERIFY(!afc.rename(file, QStringLiteral("/moved.bin")));
            AfcFile handle;
            QVERIFY(!afc.readFile(file, handle));
            QVERIFY(afc.readFileContent(file).isEmpty());
            QVERIFY(!afc.writeFileContent(QStringLiteral("/new.bin"), QByteArray("x")));
            if (round == 0) {
                QVERIFY(afc.startService());
                afc.closeService();
            }
        }
        // The sample file still exists and no "New" folder appeared, so no request changed the
        // device's media.
        QVERIFY(QFile::exists(
            sim->media(QLatin1String(simdev::NEW), QStringLiteral("Downloads/sample-20000.bin"))));
        QVERIFY(!QFile::exists(sim->media(QLatin1String(simdev::NEW), QStringLiteral("New"))));
    }

    void listing()
    {
        mobiledevice_afc afc(QLatin1String(simdev::NEW));
        QVERIFY2(afc.startService(), qPrintable(sim->logTail()));
        // With false, "." and ".." are included; with true they are dropped.
        QCOMPARE(afc.ls(QStringLiteral("/"), false),
            QStringList({ ".", "..", "DCIM", "Downloads", "Recordings", "iTunes_Control" }));
        QCOMPARE(afc.ls(QStringLiteral("/"), true),
            QStringList({ "DCIM", "Downloads", "Recordings", "iTunes_Control" }));
        // A directory that does not exist gives an empty list.
        QVERIFY(afc.ls(QStringLiteral("/nothing"), true).isEmpty());

        const QList<_AfcFileInfo> top = afc.ls_finfo(QStringLiteral("/"));
        QCOMPARE(paths(top), QStringList({ "/DCIM", "/Downloads", "/Recordings", "/iTunes_Control" }));
        QVERIFY(top.at(0).isDir() && !top.at(0).isFile());
        const QList<_AfcFileInfo> photos = afc.ls_finfo(QStringLiteral("/DCIM/100APPLE"));
        QCOMPARE(
            paths(photos), QStringList({ "/DCIM/100APPLE/IMG_0001.JPG", "/DCIM/100APPLE/IMG_0002.JPG" }));
        QVERIFY(photos.at(0).isFile());
        QCOMPARE(photos.at(0).size, qint64(183));
        // A trailing slash on the directory still gives paths with a single separator.
        QCOMPARE(paths(afc.ls_finfo(QStringLiteral("/DCIM/"))),
            QStringList({ "/DCIM/100APPLE", "/DCIM/101APPLE" }));

        // An entry whose stat fails (it vanished after the listing) is left out.
        QVERIFY(sim->ok(QStringLiteral("afc-error NEW get_file_info 8 1")));
        QCOMPARE(paths(afc.ls_finfo(QStringLiteral("/DCIM/100APPLE"))),
            QStringList({ "/DCIM/100APPLE/IMG_0002.JPG" }));
    }

    void stat()
    {
        const QString local
            = sim->media(QLatin1String(simdev::NEW), QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"));
        // Access and modification times get the same value with 123456789 ns; the expected
        // 1500000000123 ms shows the time is cut to milliseconds.
        const timespec times[2] = { { 1500000000, 123456789 }, { 1500000000, 123456789 } };
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(local).constData(), times, 0), 0);

        mobiledevice_afc afc(QLatin1String(simdev::NEW));
        QVERIFY(afc.startService());
        const _AfcFileInfo info = afc.fileInfo(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"));
        QCOMPARE(info.path, QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"));
        QCOMPARE(info.type, QStringLiteral("S_IFREG"));
        QCOMPARE(info.size, qint64(183));
        QCOMPARE(info.mtime.toMSecsSinceEpoch(), qint64(1500000000123));
        // mtime is kept in local time, which is why initTestCase sets the zone.
        QCOMPARE(info.mtime.timeSpec(), Qt::LocalTime);
        QCOMPARE(info.mtime.toString(Qt::ISODateWithMs), QStringLiteral("2017-07-14T04:40:00.123"));

        // A stat that fails gives an invalid record with an empty path and an invalid mtime.
        const _AfcFileInfo missing = afc.fileInfo(QStringLiteral("/nothing"));
        QVERIFY(!missing.isValid());
        QVERIFY(missing.path.isEmpty());
        QVERIFY(!missing.mtime.isValid());
    }

    void types_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("dir");
        QTest::addColumn<bool>("link");
        QTest::newRow("file") << "S_IFREG" << true << false << false;
        // Lower case still counts as a directory, so the type comparison ignores case. S_IFCHR is
        // valid but is neither file, dir nor link.
        QTest::newRow("folder in lower case") << "s_ifdir" << false << true << false;
        QTest::newRow("link") << "S_IFLNK" << false << false << true;
        QTest::newRow("other") << "S_IFCHR" << false << false << false;
    }

    void types()
    {
        QFETCH(QString, type);
        QFETCH(bool, file);
        QFETCH(bool, dir);
        QFETCH(bool, link);
        // A record with only a path is invalid; setting any type makes it valid.
        _AfcFileInfo info(QStringLiteral("/x"));
        QVERIFY(!info.isValid());
        info.type = type;
        QVERIFY(info.isValid());
        QCOMPARE(info.isFile(), file);
        QCOMPARE(info.isDir(), dir);
        QCOMPARE(info.isLink(), link);
    }

    // 8192 bytes per request: a file of 20,000 bytes comes in three chunks.
    void readInChunks()
    {
        mobiledevice_afc afc(QLatin1String(simdev::NEW));
        QVERIFY(afc.startService());
        ChunkRecorder output;
        output.open(QIODevice::WriteOnly);
        QVERIFY(afc.readFileContent(QStringLiteral("/Downloads/sample-20000.bin"), output));
        // 20000 = 8192 + 8192 + 3616, one write per request.
        QCOMPARE(output.chunks, QList<qint64>({ 8192, 8192, 3616 }));
        const QByteArray expected = fileBytes(sourceDir()
            + QStringLiteral("/tests/simdevice/devices/iphone11-ios16/media/Downloads/sample-20000.bin"));
        QCOMPARE(output.data(), expected);
        // The overload without an output device returns the whole content; a missing file gives
        // empty data.
        QCOMPARE(afc.readFileContent(QStringLiteral("/Downloads/sample-20000.bin")), expected);
        QVERIFY(afc.readFileContent(QStringLiteral("/Downloads/missing.bin")).isEmpty());
    }

    void writeRenameDelete()
    {
        mobiledevice_afc afc(QLatin1String(simdev::OLD));
        QVERIFY(afc.startService());
        QByteArray data(20000, Qt::Uninitialized);
        // The fixed seed makes the run repeatable; 20000 / 4 = 5000 words fill every byte.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);

        // One call creates both levels, although /Uploads did not exist yet.
        QVERIFY(afc.mkdir(QStringLiteral("/Uploads/Deep")));
        QVERIFY(afc.writeFileContent(QStringLiteral("/Uploads/Deep/a.bin"), data));
        QCOMPARE(
            fileBytes(sim->media(QLatin1String(simdev::OLD), QStringLiteral("Uploads/Deep/a.bin"))), data);
        // Writing again empties the file first.
        QVERIFY(afc.writeFileContent(QStringLiteral("/Uploads/Deep/a.bin"), data.left(10)));
        QCOMPARE(afc.readFileContent(QStringLiteral("/Uploads/Deep/a.bin")), data.left(10));
        // Empty content still creates the file, with size 0.
        QVERIFY(afc.writeFileContent(QStringLiteral("/Uploads/Deep/empty.bin"), QByteArray()));
        QCOMPARE(afc.fileInfo(QStringLiteral("/Uploads/Deep/empty.bin")).size, qint64(0));

        QVERIFY(afc.rename(QStringLiteral("/Uploads/Deep/a.bin"), QStringLiteral("/Uploads/b.bin")));
        // The rename moved only a.bin; Deep stays, still holding empty.bin.
        QCOMPARE(afc.ls(QStringLiteral("/Uploads"), true), QStringList({ "Deep", "b.bin" }));
        // Renaming a source that does not exist fails.
        QVERIFY(!afc.rename(QStringLiteral("/Uploads/none"), QStringLiteral("/Uploads/c")));

        // One request removes a folder with what it holds.
        QVERIFY(afc.del(QStringLiteral("/Uploads")));
        QVERIFY(!afc.fileInfo(QStringLiteral("/Uploads")).isValid());
        QVERIFY(!QFile::exists(sim->media(QLatin1String(simdev::OLD), QStringLiteral("Uploads"))));
        // Deleting a path that is already gone fails.
        QVERIFY(!afc.del(QStringLiteral("/Uploads")));
    }

    // A copy that breaks off is reported as failed, never as the file.
    void brokenTransfers()
    {
        // libimobiledevice reports the chunk that the cut falls into as whole; the next read fails.
        QVERIFY(sim->ok(QStringLiteral("cut NEW com.apple.afc 12000 drop 1")));
        mobiledevice_afc afc(QLatin1String(simdev::NEW));
        QVERIFY(afc.startService());
        ChunkRecorder output;
        output.open(QIODevice::WriteOnly);
        QVERIFY(!afc.readFileContent(QStringLiteral("/Downloads/sample-20000.bin"), output));
        // Only the chunks delivered before the failure reached the output.
        QCOMPARE(output.chunks, QList<qint64>({ 8192, 8192 }));

        // The service is started again after the dropped connection.
        QVERIFY(afc.startService());
        QVERIFY(sim->ok(QStringLiteral("afc-error NEW file_read 20 1")));
        QVERIFY(afc.readFileContent(QStringLiteral("/Downloads/sample-20000.bin")).isEmpty());
        QVERIFY(sim->ok(QStringLiteral("afc-error NEW file_write 18 1")));
        QVERIFY(!afc.writeFileContent(QStringLiteral("/Downloads/full.bin"), QByteArray(100, 'x')));
        QVERIFY(sim->ok(QStringLiteral("unreadable NEW /Downloads/sample-20000.bin")));
        // Output still holds the earlier bytes; the read of an unreadable file fails anyway.
        QVERIFY(!afc.readFileContent(QStringLiteral("/Downloads/sample-20000.bin"), output));
    }

    void files()
    {
        // A handle that was never opened refuses read and write with -1, lock gives 1, and close
        // does no harm.
        AfcFile never;
        QByteArray buffer(16, '\0');
        QCOMPARE(never.read(buffer), -1);
        QCOMPARE(never.write("abc", 3), -1);
        QCOMPARE(never.lock(AFC_LOCK_EX), 1);
        never.close();

        mobiledevice_afc afc(QLatin1String(simdev::OLD));
        QVERIFY(afc.startService());
        AfcFile file;
        QVERIFY(afc.writeFile(QStringLiteral("/note.txt"), file));
        QCOMPARE(file.write("hello-world", 11), 11);
        QCOMPARE(file.lock(AFC_LOCK_EX), 0);
        // A second handle of the same file cannot take the lock.
        AfcFile reader;
        QVERIFY(afc.readFile(QStringLiteral("/note.txt"), reader));
        QCOMPARE(reader.lock(AFC_LOCK_EX), int(AFC_E_OP_WOULD_BLOCK));
        // The reader was opened for reading only, so its write is refused.
        QCOMPARE(reader.write("x", 1), -1);
        file.close();
        // After close the handle refuses writes.
        QCOMPARE(file.write("x", 1), -1);
        // A read asks for what the buffer holds, no more.
        QByteArray small(4, '\0');
        QCOMPARE(reader.read(small), 4);
        QCOMPARE(small, QByteArray("hell"));
        // The reader goes on from offset 4; 7 bytes remain, and the next read gives 0 at the end
        // of the file.
        QCOMPARE(reader.read(buffer), 7);
        QCOMPARE(buffer.left(7), QByteArray("o-world"));
        QCOMPARE(reader.read(buffer), 0);
        AfcFile both;
        // Opening for read and write keeps the content: writing 5 bytes replaces only the start,
        // leaving "-world".
        QVERIFY(afc.readWriteFile(QStringLiteral("/note.txt"), both));
        QCOMPARE(both.write("HELLO", 5), 5);
        both.close();
        QCOMPARE(afc.readFileContent(QStringLiteral("/note.txt")), QByteArray("HELLO-world"));
    }

private:
    // Checked in initTestCase; it lasts for the whole run.
    TemporaryHome home;
    // Held by pointer so init can make it and cleanup destroy it per case.
    std::unique_ptr<SimDevice> sim;
};

// The AFC tests need no GUI, so a GUI-less application runs them.
QTEST_GUILESS_MAIN(TestAfc)
#include "tst_afc.moc"
