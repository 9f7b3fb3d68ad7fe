/*
 * Tests pathutil's file-name encodings, its data folder, open, recursive removal and copy, and the
 * texts it gives for write errors. Most slots build a real tree in a QTemporaryDir with
 * testsupport::writeFile, run one function and compare the result through tree(). tree() lists
 * every entry below a root, hidden ones included, and shows symbolic links as name -> target
 * without following them. Data-driven slots pair inputs with expected outputs. open is checked
 * through opener's replaceable launcher. The full-disk text is also checked once against a small
 * mounted file system, and that slot is skipped when none can be mounted.
 */
#include "common/TestSupport.h"
#include "foundation/Opener.h"
#include "foundation/PathUtil.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Every entry below root (hidden ones too), relative, links marked with "->" and their text.
QStringList tree(const QString &root)
{
    // Entries are sorted by name at each level. A folder appears as name/ followed by its contents
    // with that prefix: a folder sub holding b.txt gives "sub/" and then "sub/b.txt". Links are
    // tested before isDir, which follows links, so a link to a folder is never descended into and
    // a link loop cannot recurse.
    QStringList out;
    QDir dir(root);
    for (const QFileInfo &e : dir.entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (e.isSymLink()) {
            out << e.fileName() + QStringLiteral(" -> ") + QFile::symLinkTarget(e.absoluteFilePath());
        } else if (e.isDir()) {
            out << e.fileName() + QLatin1Char('/');
            for (const QString &sub : tree(e.absoluteFilePath()))
                out << e.fileName() + QLatin1Char('/') + sub;
        } else {
            out << e.fileName();
        }
    }
    return out;
}

} // namespace

class TestPathUtil : public QObject {
    Q_OBJECT

private slots:
    void fileNameSchemes_data();
    void fileNameSchemes();
    void decode_data();
    void decode();
    void sysDataDir();
    void openPassesOneAbsoluteArgument();
    void rmpathStaysInside();
    void cprCopiesTree();
    void cprKeepsLinksAndStopsOnFailure();
    void writeErrorText_data();
    void writeErrorText();
    void writeErrorTextOfRealFullDisk();
};

void TestPathUtil::fileNameSchemes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("win");

    // The percent scheme writes upper-case hex digits and the Win scheme lower-case ones; both
    // encode "/" and ":".
    QTest::newRow("separators") << "a/b:c"
                                << "a%2Fb%3Ac"
                                << "a%2fb%3ac";
    // A reserved device name has every character encoded, whatever its case, so the stored name no
    // longer matches the reserved word.
    QTest::newRow("reserved lower") << "con"
                                    << "%63%6F%6E"
                                    << "%63%6f%6e";
    QTest::newRow("reserved mixed") << "Nul"
                                    << "%4E%75%6C"
                                    << "%4e%75%6c";
    QTest::newRow("reserved clock") << "CLOCK$"
                                    << "%43%4C%4F%43%4B%24"
                                    << "%43%4c%4f%43%4b%24";
    QTest::newRow("reserved com9") << "com9"
                                   << "%63%6F%6D%39"
                                   << "%63%6f%6d%39";
    // Only the whole name is reserved, so a reserved word followed by an extension is kept
    // unchanged.
    QTest::newRow("not whole name") << "CON.txt"
                                    << "CON.txt"
                                    << "CON.txt";
    QTest::newRow("com10 not reserved") << "COM10"
                                        << "COM10"
                                        << "COM10";
    // The percent scheme encodes a non-ASCII character as its UTF-8 bytes; the Win scheme keeps it
    // as it is.
    QTest::newRow("non-ascii") << QStringLiteral("\u00e4.txt") << "%C3%A4.txt"
                               << QStringLiteral("\u00e4.txt");
    // "%" is itself encoded as %25, so decoding returns "100%41" and not "100A".
    QTest::newRow("percent sign") << "100%41"
                                  << "100%2541"
                                  << "100%2541";
    QTest::newRow("refused characters") << "q\"*<>?\\|"
                                        << "q%22%2A%3C%3E%3F%5C%7C"
                                        << "q%22%2a%3c%3e%3f%5c%7c";
    // Control characters are encoded in both schemes: tab is %09, line feed %0A and carriage
    // return %0D.
    QTest::newRow("controls") << "t\tn\nr\r"
                              << "t%09n%0Ar%0D"
                              << "t%09n%0ar%0d";
    QTest::newRow("kept punctuation") << " `~!@#$^&()-=_+[]{};',."
                                      << " `~!@#$^&()-=_+[]{};',."
                                      << " `~!@#$^&()-=_+[]{};',.";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestPathUtil::fileNameSchemes()
{
    QFETCH(QString, name);
    QFETCH(QString, percent);
    QFETCH(QString, win);
    // Each scheme must decode its own encoding back to the original name.
    QCOMPARE(pathutil::encodeFileName(name), percent);
    QCOMPARE(pathutil::decodeFileName(percent), name);
    QCOMPARE(pathutil::encodeFileNameWin(name), win);
    QCOMPARE(pathutil::decodeFileNameWin(win), name);
}

void TestPathUtil::decode_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("percent"); // decodeFileName
    QTest::addColumn<QString>("win"); // decodeFileNameWin

    // decodeFileName and decodeFileNameWin both accept either case of hex digit.
    QTest::newRow("letter") << "%41"
                            << "A"
                            << "A";
    // decodeFileName reads the decoded bytes as UTF-8, so a lone e4 byte is invalid and becomes
    // U+FFFD. decodeFileNameWin maps each byte to the character with the same value.
    QTest::newRow("byte e4") << "%e4" << QStringLiteral("\ufffd") << QStringLiteral("\u00e4");
    // The same two bytes give one character as UTF-8 and two characters under the
    // byte-per-character reading.
    QTest::newRow("utf-8 pair") << "%C3%A4" << QStringLiteral("\u00e4") << QStringLiteral("\u00c3\u00a4");
    QTest::newRow("upper hex") << "%2F"
                               << "/"
                               << "/";
    // A decoded zero byte ends the result in the percent scheme; the Win scheme drops it and goes
    // on.
    QTest::newRow("zero byte") << "ab%00cd"
                               << "ab"
                               << "abcd";
    // An escape with too few hex digits is kept literally.
    QTest::newRow("cut short") << "x%4"
                               << "x%4"
                               << "x%4";
    // Decoding is a single pass: "%25" yields "%" and "%41" yields "A", and the new "%A" is not
    // decoded again.
    QTest::newRow("adjacent") << "%25%41"
                              << "%A"
                              << "%A";
}

void TestPathUtil::decode()
{
    QFETCH(QString, input);
    QFETCH(QString, percent);
    QFETCH(QString, win);
    QCOMPARE(pathutil::decodeFileName(input), percent);
    QCOMPARE(pathutil::decodeFileNameWin(input), win);
}

void TestPathUtil::sysDataDir()
{
    // With the home folder moved to a temporary one, the data folder is derived from it and is not
    // created.
    testsupport::TemporaryHome home;
    const QDir dir = pathutil::sysDataDir();
    QCOMPARE(dir.absolutePath(), home.path() + QStringLiteral("/Library/Application Support"));
    QVERIFY(!dir.exists());
}

void TestPathUtil::openPassesOneAbsoluteArgument()
{
    QList<QStringList> calls;
    opener::setLauncher([&calls](const QString &program, const QStringList &args) {
        calls << QStringList { program } + args;
        // open ignores the launcher's result, so a failed start causes no error.
        return false; // a failing opener is not reported
    });
    // A relative name that starts with "-" and holds shell characters still reaches the launcher
    // as one argument, made absolute against the current folder.
    pathutil::open(QStringLiteral("-x; rm -rf ~"));
    opener::setLauncher(opener::Launcher());
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0),
        (QStringList { QStringLiteral("xdg-open"), QDir::currentPath() + QStringLiteral("/-x; rm -rf ~") }));
}

void TestPathUtil::rmpathStaysInside()
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("root"));
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/keep.txt"), "keep");
    writeFile(root + QStringLiteral("/a.txt"), "a");
    writeFile(root + QStringLiteral("/sub/deeper/c.txt"), "c");
    writeFile(root + QStringLiteral("/hid/.hidden"), "h");
    writeFile(root + QStringLiteral("/hid/visible"), "v");
    // Three links: one to a folder outside root, one looping back to its own folder, and one to a
    // file outside root.
    QVERIFY(QFile::link(outside, root + QStringLiteral("/out")));
    QVERIFY(QFile::link(QStringLiteral("."), root + QStringLiteral("/sub/loop")));
    QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), root + QStringLiteral("/filelink")));

    pathutil::rmpath(root);
    // rmpath removes visible files, folders and links without following the links, but leaves
    // hidden files, and any folder still holding one.
    QCOMPARE(tree(root), (QStringList { QStringLiteral("hid/"), QStringLiteral("hid/.hidden") }));
    QCOMPARE(tree(outside), QStringList { QStringLiteral("keep.txt") });

    // With the hidden file gone, a second call removes root itself.
    QFile::remove(root + QStringLiteral("/hid/.hidden"));
    pathutil::rmpath(root);
    QVERIFY(!QFileInfo::exists(root));

    // A link given as the folder goes itself; its target stays whole.
    const QString link = tmp.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(outside, link));
    pathutil::rmpath(link);
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(readFile(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));

    // A missing folder is not treated as a failure.
    pathutil::rmpath(tmp.filePath(QStringLiteral("missing"))); // nothing to do, nothing reported

    // An empty path names no folder, not the current one.
    const QString cwd = QDir::currentPath();
    // The current folder is moved to outside, so removing it by mistake would show in the
    // comparison below.
    QVERIFY(QDir::setCurrent(outside));
    pathutil::rmpath(QString());
    QDir::setCurrent(cwd);
    QCOMPARE(tree(outside), QStringList { QStringLiteral("keep.txt") });
}

void TestPathUtil::cprCopiesTree()
{
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("src"));
    writeFile(src + QStringLiteral("/a.txt"), "new a");
    writeFile(src + QStringLiteral("/sub/b.txt"), "b");
    writeFile(src + QStringLiteral("/.hidden"), "h");
    QVERIFY(QDir().mkpath(src + QStringLiteral("/empty")));
    // The destination is two levels deep and already holds src/a.txt with different content.
    const QString dst = tmp.filePath(QStringLiteral("dst/deep"));
    writeFile(dst + QStringLiteral("/src/a.txt"), "old a");

    QString error;
    QVERIFY(pathutil::cpr(src, QDir(dst), &error));
    QVERIFY(error.isEmpty());
    // The source folder is copied into dst under its own name. The hidden file and the empty
    // folder are not copied.
    QCOMPARE(tree(dst),
        (QStringList { QStringLiteral("src/"), QStringLiteral("src/a.txt"), QStringLiteral("src/sub/"),
            QStringLiteral("src/sub/b.txt") }));
    // An existing file in the destination is not overwritten.
    QCOMPARE(readFile(dst + QStringLiteral("/src/a.txt")), QByteArray("old a"));
    QCOMPARE(readFile(dst + QStringLiteral("/src/sub/b.txt")), QByteArray("b"));

    // A single file, a folder with nothing in it and a missing source.
    const QString one = tmp.filePath(QStringLiteral("one"));
    // A single file is copied into the destination, which is created for it; a null error pointer
    // is allowed.
    QVERIFY(pathutil::cpr(src + QStringLiteral("/sub/b.txt"), QDir(one), nullptr));
    QCOMPARE(tree(one), QStringList { QStringLiteral("b.txt") });
    const QString none = tmp.filePath(QStringLiteral("none"));
    // Copying a folder with nothing in it creates the destination folder but no subfolder inside
    // it.
    QVERIFY(pathutil::cpr(src + QStringLiteral("/empty"), QDir(none), &error));
    QVERIFY(QFileInfo(none).isDir());
    QVERIFY(tree(none).isEmpty());
    // A missing source also counts as success.
    QVERIFY(pathutil::cpr(tmp.filePath(QStringLiteral("missing")), QDir(none), &error));
}

void TestPathUtil::cprKeepsLinksAndStopsOnFailure()
{
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("src"));
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/secret.txt"), "s");
    writeFile(src + QStringLiteral("/f.txt"), "f");
    // The link to ".." would loop if it were followed during the copy.
    QVERIFY(QFile::link(QStringLiteral(".."), src + QStringLiteral("/up"))); // a loop through the parent
    QVERIFY(QFile::link(QStringLiteral("f.txt"), src + QStringLiteral("/rel"))); // relative, stays relative
    QVERIFY(QFile::link(outside, src + QStringLiteral("/out")));

    const QString dst = tmp.filePath(QStringLiteral("dst"));
    QString error;
    QVERIFY(pathutil::cpr(src, QDir(dst), &error));
    // Links are copied as links. An absolute target stays as it is; a relative target is written
    // as an absolute path resolved at the new place. So "up -> .." inside dst/src becomes a link
    // to dst, and rel points at the copied f.txt.
    QCOMPARE(tree(dst),
        (QStringList { QStringLiteral("src/"), QStringLiteral("src/f.txt"),
            QStringLiteral("src/out -> ") + outside,
            QStringLiteral("src/rel -> ") + dst + QStringLiteral("/src/f.txt"),
            QStringLiteral("src/up -> ") + dst }));

    // A file standing where a folder must be made: the first file copy fails and is reported.
    const QString blocked = tmp.filePath(QStringLiteral("blocked"));
    // A file named src already stands where the copy has to create its folder.
    writeFile(blocked + QStringLiteral("/src"), "in the way");
    error.clear();
    QVERIFY(!pathutil::cpr(src, QDir(blocked), &error));
    QVERIFY(!error.isEmpty());
    // Failure is still returned when no error text is wanted.
    QVERIFY(!pathutil::cpr(src, QDir(blocked), nullptr));
}

void TestPathUtil::writeErrorText_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    const QString full = QStringLiteral("The disk is full.");
    // Both out-of-space and over-quota give the same disk-full text.
    QTest::newRow("no space") << ENOSPC << full;
    QTest::newRow("quota") << EDQUOT << full;
    QTest::newRow("too large") << EFBIG
                               << QStringLiteral("The file is too large for the target file system.");
    // Codes with no text of their own fall back to the system's strerror text.
    QTest::newRow("other") << EACCES << QString::fromLocal8Bit(std::strerror(EACCES));
    // Zero is reported with the text for EIO.
    QTest::newRow("none") << 0 << QString::fromLocal8Bit(std::strerror(EIO));
}

void TestPathUtil::writeErrorText()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    QCOMPARE(pathutil::writeErrorText(error), text);
}

// A write that really meets a full disk gives the same text: a small file system of the test's
// own, never a device of the machine.
void TestPathUtil::writeErrorTextOfRealFullDisk()
{
    // The file system holds 16 KiB; the loop below can write up to 64 blocks of 4096 bytes, or 256
    // KiB, so a write must fail well before the loop ends.
    testsupport::SmallFileSystem disk(16 * 1024);
    if (!disk.isValid())
        QSKIP("no tmpfs can be mounted here");
    const int fd = ::open(QFile::encodeName(disk.path() + QStringLiteral("/fill")).constData(),
        O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    const QByteArray block(4096, 'x');
    int error = 0;
    for (int i = 0; i < 64 && !error; ++i) {
        // errno is cleared before each write so that the code kept belongs to the write that
        // failed; the loop stops at the first failure.
        errno = 0;
        if (::write(fd, block.constData(), size_t(block.size())) < 0)
            error = errno;
    }
    ::close(fd);
    // If no write had failed, error would still be 0, which gives the EIO text, and this
    // comparison would fail.
    QCOMPARE(pathutil::writeErrorText(error), QStringLiteral("The disk is full."));
}

QTEST_GUILESS_MAIN(TestPathUtil)
#include "tst_pathutil.moc"
