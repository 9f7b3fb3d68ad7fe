/*
 * Tests helpers for copying a program folder, deleting folders that contain links, resolving
 * loader paths, and the pipe channel that exchanges length-prefixed plist messages with a child
 * process. Message boxes go through MessageBoxSeam, which is enabled once at start and cleared
 * after every test; tests queue answers in it and collect the boxes that were shown. The copy
 * worker reports through a ProgressForm, whose exec() result gives success or failure, and the
 * test waits on the thread afterwards. Pipe frames are written and read as raw bytes on the
 * child's descriptors.
 */
#include "common/TestSupport.h"
#include "device/CopyUWPItunesThread.h"
#include "device/mobiledevice_pipe.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <cstring>
#include <poll.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// A zero timeout makes poll return at once, so this reports whether data is waiting without
// blocking the test.
bool readable(int fd)
{
    pollfd entry { fd, POLLIN, 0 };
    return ::poll(&entry, 1, 0) > 0;
}

// Builds a frame as the raw four bytes of length in host byte order, followed by the body. The
// length need not match the body: message(100, "<?xml") is 9 bytes long but declares 100.
QByteArray message(quint32 length, const QByteArray &body)
{
    QByteArray bytes(reinterpret_cast<const char *>(&length), sizeof length);
    return bytes + body;
}

} // namespace

class TestDormant : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // Message boxes must be captured from the first test on, so none of them blocks the run.
        MessageBoxSeam::enable();
    }

    // Clearing after each test keeps queued answers and recorded boxes from carrying over into the
    // next one.
    void cleanup() { MessageBoxSeam::clear(); }

    // A copy into a folder that holds the files already keeps them as they are.
    void copyFiles()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("iTunes"));
        writeFile(source + QStringLiteral("/a.dll"), "a");
        writeFile(source + QStringLiteral("/sub/b.dll"), "b");

        CopyUWPItunesThread worker(source, false, nullptr);
        QString error;
        const QDir target(dir.filePath(QStringLiteral("target")));
        // The folder is copied under its own name inside the target, which is why b.dll is
        // expected under iTunes/sub.
        QVERIFY(worker.copyFiles(QFileInfo(source), target, error));
        QCOMPARE(readFile(target.filePath(QStringLiteral("iTunes/sub/b.dll"))), QByteArray("b"));

        // A second copy over an existing file leaves that file's content unchanged.
        writeFile(target.filePath(QStringLiteral("iTunes/a.dll")), "kept");
        QVERIFY(worker.copyFiles(QFileInfo(source), target, error));
        QCOMPARE(readFile(target.filePath(QStringLiteral("iTunes/a.dll"))), QByteArray("kept"));

        // A missing source still counts as success: nothing is created and no error text is set.
        QVERIFY(worker.copyFiles(QFileInfo(dir.filePath(QStringLiteral("nothing"))), target, error));
        QVERIFY(!QFileInfo::exists(target.filePath(QStringLiteral("nothing"))));
        QVERIFY(error.isEmpty());
    }

    void copyWorker()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("iTunes"));
        writeFile(source + QStringLiteral("/a.dll"), "a");
        // Cleaning first removes the old copy but never what a link in it points to.
        const QDir saved = CopyUWPItunesThread::uwpItunesSaveDir(source);
        // The save folder is resolved under the temporary home, so the test never touches a real
        // one.
        QCOMPARE(saved.absolutePath(), home.path() + QStringLiteral("/tessivarune_itunes/iTunes"));
        writeFile(saved.filePath(QStringLiteral("stale.dll")), "old");
        writeFile(dir.filePath(QStringLiteral("outside/keep.txt")), "keep");
        // The link inside the old copy points at an outside folder, which lets the test check that
        // cleaning deletes the link but not the folder it points to.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), saved.filePath(QStringLiteral("link"))));
        QVERIFY(!CopyUWPItunesThread::isUWPItunesCopied(saved));

        ProgressForm form { QString() };
        CopyUWPItunesThread worker(source, true, &form);
        worker.start();
        // exec() returns 1 when the worker finishes without error; waitForThread is still called
        // so that the thread is done before any file checks.
        QCOMPARE(form.exec(), 1);
        form.waitForThread(worker, true);
        QVERIFY(!form.canceled);
        QVERIFY(CopyUWPItunesThread::isUWPItunesCopied(saved));
        QCOMPARE(readFile(saved.filePath(QStringLiteral("a.dll"))), QByteArray("a"));
        QVERIFY(!QFileInfo::exists(saved.filePath(QStringLiteral("stale.dll"))));
        QVERIFY(!QFileInfo(saved.filePath(QStringLiteral("link"))).isSymLink());
        QCOMPARE(readFile(dir.filePath(QStringLiteral("outside/keep.txt"))), QByteArray("keep"));

        // A target that cannot be made is reported through the form.
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        // A plain file where the save folder's parent should be makes folder creation fail.
        writeFile(home.path() + QStringLiteral("/tessivarune_itunes"), "a file in the way");
        // Queues an answer for the error box the worker is expected to show.
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        ProgressForm failing { QString() };
        CopyUWPItunesThread broken(source, false, &failing);
        broken.start();
        // On failure the form returns 0, and exactly one box carrying the copy error text must
        // have been shown.
        QCOMPARE(failing.exec(), 0);
        failing.waitForThread(broken, true);
        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.at(0).text.contains(QLatin1String("Can not copy iTunes files. ")),
            qPrintable(boxes.at(0).text));
    }

    void delDirCascadeKeepsLinkTargets()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("outside/keep.txt")), "keep");
        writeFile(dir.filePath(QStringLiteral("tree/sub/file.txt")), "x");
        QVERIFY(QFile::link(
            dir.filePath(QStringLiteral("outside")), dir.filePath(QStringLiteral("tree/sub/link"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), dir.filePath(QStringLiteral("linked"))));

        // Removing a tree that contains a link deletes the link along with the tree but leaves the
        // link's target alone.
        delDirCascade(dir.filePath(QStringLiteral("tree")));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("tree"))));
        // Called on a link itself, the function removes the link, and the outside file survives
        // both calls.
        delDirCascade(dir.filePath(QStringLiteral("linked")));
        QVERIFY(!QFileInfo(dir.filePath(QStringLiteral("linked"))).isSymLink());
        QCOMPARE(readFile(dir.filePath(QStringLiteral("outside/keep.txt"))), QByteArray("keep"));
    }

    void loaderAndPaths()
    {
        // The helper name is appended to a fixed resources folder path.
        QCOMPARE(mobiledevice_exe32_path(QStringLiteral("helper")),
            QStringLiteral("/System/Library/PrivateFrameworks/MobileDevice.framework/Versions/A/"
                           "AppleMobileDeviceHelper.app/Contents/Resources/helper"));
        QString error = QStringLiteral("untouched");
        QStringList list { QStringLiteral("kept") };
        // The loader records the given path and returns 1 while leaving the caller's error text
        // and list unchanged; mobiledevice_init then clears the recorded path.
        QCOMPARE(mobiledevice_loader_ini(error, QStringLiteral("/opt/itunes"), list), 1);
        QCOMPARE(mobiledevice_loader_ini_uwpiTunesPath(), QStringLiteral("/opt/itunes"));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(list, QStringList { QStringLiteral("kept") });
        QCOMPARE(mobiledevice_init(), 1);
        QCOMPARE(mobiledevice_loader_ini_uwpiTunesPath(), QString());
        QVERIFY(MessageBoxSeam::takeShown().isEmpty());
    }

    // The child's ends are the descriptors named by childReadArg and childWriteArg.
    void pipeMessages()
    {
        mobiledevice_pipe channel(200);
        QVERIFY(channel.create());
        // The child-side descriptors travel as numeric strings, and here they must match the
        // request pipe's read end and the response pipe's write end.
        const int childRead = channel.childReadArg.toInt();
        const int childWrite = channel.childWriteArg.toInt();
        QCOMPARE(childRead, channel.requestPipe[0]);
        QCOMPARE(childWrite, channel.responsePipe[1]);

        PlistCFType request = PlistCFType::createCFDictionary();
        request.put(QStringLiteral("Command"), PlistCFType::createCFString(QStringLiteral("Ping")));
        // A request arrives on the child's end as a four-byte length followed by that many bytes
        // of XML plist.
        QVERIFY(channel.writeRequest(request));
        quint32 length = 0;
        QCOMPARE(::read(childRead, &length, sizeof length), ssize_t(sizeof length));
        QByteArray body(int(length), Qt::Uninitialized);
        QCOMPARE(::read(childRead, body.data(), length), ssize_t(length));
        QVERIFY(body.startsWith("<?xml"));
        QCOMPARE(PlistCFType::createCFPropertyList(body).get(QStringLiteral("Command")).CFStringQString(),
            QStringLiteral("Ping"));

        // A value that serialises to nothing is not sent.
        QVERIFY(channel.writeRequest(PlistCFType()));
        // An empty value still returns true but writes no bytes, so the pipe stays silent.
        QVERIFY(!readable(childRead));

        // A length of 0 ends the read at once; the next message is read whole.
        PlistCFType answer = PlistCFType::createCFArray();
        answer.append(PlistCFType::createCFNumberInt32(42));
        const QByteArray xml = answer.CFPropertyListToBytes(CFPropertyListXMLFormat);
        // Sends a zero-length frame followed by a real one. The first read returns null, and the
        // second must parse the whole array.
        const QByteArray wire = message(0, QByteArray()) + message(quint32(xml.size()), xml);
        QCOMPARE(::write(childWrite, wire.constData(), size_t(wire.size())), ssize_t(wire.size()));
        QVERIFY(!channel.readReponse().ref());
        QCOMPARE(channel.readReponse().at(0).CFNumberInt(0), 42);

        // A body shorter than its length, then silence: the wait ends at the time limit.
        const QByteArray cut = message(100, "<?xml");
        // The declared length is 100 but only five bytes follow, so the read waits until its limit
        // and returns null.
        QCOMPARE(::write(childWrite, cut.constData(), size_t(cut.size())), ssize_t(cut.size()));
        QVERIFY(!channel.readReponse().ref());

        // Closing zeroes the parent-side descriptors.
        channel.close();
        QCOMPARE(channel.responsePipe[0], 0);
        QCOMPARE(channel.requestPipe[1], 0);
        // After closing, a write sends nothing and returns 0, and a read returns null.
        QCOMPARE(channel.write("x", 1, true), 0);
        QVERIFY(!channel.readReponse().ref());
    }

private:
    TemporaryHome home;
};

QTEST_MAIN(TestDormant)
#include "tst_dormant.moc"
