/*
 * Tests where the data folder and its database folder end up, with and without a redirect file,
 * along with unique file naming, file-name cleaning, hashing, cascading folder deletion and the
 * hand-over of files and links to an outside opener. main also has a child mode: given
 * --print-data-folders it prints the two resolved paths and exits, and dataFolder reruns this same
 * binary that way under a temporary HOME. The opener cases swap in a recording launcher and
 * restore the previous one afterwards, so the calls can be checked.
 */
#include "common/TestSupport.h"
#include "foundation/DataFolders.h"
#include "foundation/Opener.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>

namespace {

// Folder name expected under whichever root is used; the redirect file's name is built from it
// too.
const char identifier[] = "5D3C09E7B14F2A6680C7E2D95B1A4F38";

// Creates missing parent folders, then writes; true only if the file opened and every byte went
// out, so empty content gives an empty file and true.
bool makeFile(const QString &path, const QByteArray &content = QByteArray())
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The owner must have read, write and execute while group and others have nothing: mode 0700
// passes, 0755 fails on the group and other bits.
bool ownerOnly(const QString &folder)
{
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions actual = QFile(folder).permissions();
    return (actual & others) == 0 && (actual & owner) == owner;
}

} // namespace

class TestDataFolders : public QObject {
    Q_OBJECT

private slots:
    void dataFolder_data();
    void dataFolder();
    void redirectFileRoundTrip();
    void uniquePath_data();
    void uniquePath();
    void cleanFileName_data();
    void cleanFileName();
    void hashes();
    void cascadeDelete();
    void openers_data();
    void openers();
};

// The data folder is worked out once per process, so each case asks a fresh child process.
void TestDataFolders::dataFolder_data()
{
    // A null redirect means no redirect file; otherwise @OTHER@ is replaced by the second
    // temporary folder's path before the bytes are written.
    QTest::addColumn<QByteArray>("redirect");
    QTest::addColumn<bool>("redirected");

    QTest::newRow("no redirect file") << QByteArray() << false;
    QTest::newRow("redirect to an existing folder") << QByteArray("@OTHER@") << true;
    QTest::newRow("text after a zero byte is ignored") << QByteArray("@OTHER@\0junk", 12) << true;
    QTest::newRow("a line break names nothing") << QByteArray("@OTHER@\n") << false;
    QTest::newRow("redirect to a missing folder") << QByteArray("@OTHER@/missing") << false;
    // QByteArray("") is empty but not null, so unlike the first row an empty redirect file is
    // written.
    QTest::newRow("empty redirect file") << QByteArray("") << false;
}

void TestDataFolders::dataFolder()
{
    QFETCH(QByteArray, redirect);
    QFETCH(bool, redirected);

    QTemporaryDir home;
    QTemporaryDir other;
    const QString defaultRoot = home.path() + QStringLiteral("/Library/Application Support/TessivaRune");
    const QString redirectFile
        = defaultRoot + QLatin1Char('/') + QLatin1String(identifier) + QStringLiteral(".redirect");
    if (!redirect.isNull()) {
        redirect.replace("@OTHER@", QFile::encodeName(other.path()));
        QVERIFY(makeFile(redirectFile, redirect));
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only HOME changes, which moves the child's default root into the temporary folder.
    env.insert(QStringLiteral("HOME"), home.path());
    child.setProcessEnvironment(env);
    // The application file is this test binary, so the child takes main's print branch.
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--print-data-folders") });
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Two paths, each ending in a line break, split into three parts, the last one empty.
    QCOMPARE(lines.size(), 3);

    const QString root = redirected ? other.path() : defaultRoot;
    const QString dataFolder = root + QLatin1Char('/') + QLatin1String(identifier);
    QCOMPARE(lines.at(0), dataFolder);
    QCOMPARE(lines.at(1), dataFolder + QStringLiteral("/local_databases"));
    QVERIFY(QFileInfo(lines.at(1)).isDir());
    QVERIFY(ownerOnly(dataFolder));
    QVERIFY(ownerOnly(lines.at(1)));
    // Without a redirect file the child itself creates the default root and Library; with one,
    // makeFile made them with default permissions, so they are not checked.
    if (!QFile::exists(redirectFile)) {
        QVERIFY(ownerOnly(defaultRoot));
        QVERIFY(ownerOnly(home.path() + QStringLiteral("/Library")));
    }
    // The redirect file is only read.
    if (QFile::exists(redirectFile)) {
        QFile file(redirectFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared with the bytes as written, so even the text after a zero byte must survive.
        QCOMPARE(file.readAll(), redirect);
    }
}

void TestDataFolders::redirectFileRoundTrip()
{
    testsupport::TemporaryHome home;
    QTemporaryDir other;
    g_setDataSaveDirLink(other.path());
    QCOMPARE(g_dataSaveDirLink(), QString()); // the default root does not exist, so nothing was written
    QVERIFY(QDir().mkpath(g_defaultSaveDirPath()));
    // A long path and then a shorter one: reading back exactly the shorter path shows no tail of
    // the longer text is left in the file.
    g_setDataSaveDirLink(other.path() + QStringLiteral("/long/path/that/is/replaced"));
    g_setDataSaveDirLink(other.path());
    QCOMPARE(g_dataSaveDirLink(), other.path());
    QCOMPARE(g_osAppDir().absolutePath(), home.path() + QStringLiteral("/Library/Application Support"));
}

void TestDataFolders::uniquePath_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("expected");

    QTest::newRow("free") << QStringList { "other.txt" } << "new.txt"
                          << "new.txt";
    // Only the text after the last dot is the suffix, and the number goes in front of it.
    QTest::newRow("several dots") << QStringList { "a.b.c" } << "a.b.c"
                                  << "a.b(1).c";
    QTest::newRow("archive suffix") << QStringList { "x.tar.gz" } << "x.tar.gz"
                                    << "x.tar(1).gz";
    QTest::newRow("no suffix") << QStringList { "README" } << "README"
                               << "README(1)";
    QTest::newRow("next number") << QStringList { "x.txt", "x(1).txt" } << "x.txt"
                                 << "x(2).txt";
    QTest::newRow("folder in the way") << QStringList { "dir.d/" } << "dir.d"
                                       << "dir(1).d";
    QTest::newRow("dangling link in the way") << QStringList { "l.txt@" } << "l.txt"
                                              << "l(1).txt";
    // The %2 in the name stays as plain text in the result.
    QTest::newRow("name holding a place marker") << QStringList { "50%2 off.txt" } << "50%2 off.txt"
                                                 << "50%2 off(1).txt";
    QTest::newRow("leading dot only") << QStringList { ".profile" } << ".profile"
                                      << ".profile(1)";
    // Names as long as the file system takes (255 bytes): the number takes the stem's place,
    // never half a character of it.
    const QString longest = QString(251, QLatin1Char('n')) + QStringLiteral(".mov");
    // 251 letters plus .mov fill 255 bytes; (1) adds three, so three letters go: 248 + 3 + 4 =
    // 255.
    QTest::newRow("255 bytes") << QStringList { longest } << longest
                               << QString(248, QLatin1Char('n')) + QStringLiteral("(1).mov");
    // 83 × 3 + 4 = 253 bytes, and adding (1) would make 256, so one whole character goes: 82 × 3 +
    // 3 + 4 = 253.
    const QString wide = QString(83, QChar(0x4E2D)) + QStringLiteral(".mov"); // 253 bytes
    QTest::newRow("three-byte characters")
        << QStringList { wide } << wide << QString(82, QChar(0x4E2D)) + QStringLiteral("(1).mov");
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Dropping the c alone would leave 254 + 3 = 257 bytes, so one four-byte character goes too: 2
    // + 62 × 4 + 3 = 253.
    const QString noSuffix = QStringLiteral("ab") + emoji.repeated(63) + QStringLiteral("c"); // 255 bytes
    QTest::newRow("four-byte characters, no suffix")
        << QStringList { noSuffix } << noSuffix
        << QStringLiteral("ab") + emoji.repeated(62) + QStringLiteral("(1)");
    // A space and forty letters after the dot do not count as a suffix, so the number goes at the
    // very end.
    QTest::newRow("a long text after the last dot is no suffix")
        << QStringList { "Re. " + QString(40, QLatin1Char('x')) } << "Re. " + QString(40, QLatin1Char('x'))
        << "Re. " + QString(40, QLatin1Char('x')) + "(1)";
}

void TestDataFolders::uniquePath()
{
    QFETCH(QStringList, present);
    QFETCH(QString, wanted);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    // Entries ending in '/' become folders, those ending in '@' links to a path that does not
    // exist, and the rest empty files.
    for (const QString &entry : present) {
        if (entry.endsWith(QLatin1Char('/')))
            QVERIFY(QDir(dir.path()).mkdir(entry.chopped(1)));
        else if (entry.endsWith(QLatin1Char('@')))
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(entry.chopped(1))));
        else
            QVERIFY(makeFile(dir.filePath(entry)));
    }
    const QString result = g_getValidFilePath(dir.filePath(wanted));
    QCOMPARE(result, dir.filePath(expected));
    // Finding a free name creates nothing; System is needed for broken links to be listed.
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                 .size(),
        present.size());
}

void TestDataFolders::cleanFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("blanks and refused characters") << "  a:b?c  "
                                                   << "abc";
    // Refused here: backslash, slash, colon, star, question mark, double quote, angle brackets,
    // bar, line feed, carriage return and tab; they are dropped, not replaced.
    QTest::newRow("every refused character") << "1\\2/3:4*5?6\"7<8>9|0\n\r\tx"
                                             << "1234567890x";
    QTest::newRow("unchanged") << QString::fromUtf8("Caf\xc3\xa9 & friends (2).txt")
                               << QString::fromUtf8("Caf\xc3\xa9 & friends (2).txt");
    // No fallback name is given when nothing is left.
    QTest::newRow("only refused") << "/:*"
                                  << "";
}

void TestDataFolders::cleanFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(g_formatFileName(name), expected);
}

void TestDataFolders::hashes()
{
    QCOMPARE(g_pathHash(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(g_pathHash(QString::fromUtf8("\xc3\xa9")), QStringLiteral("66ddcd97cfdeabb2f6fb8a999b4bc76f"));
    QCOMPARE(g_md5(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // With true the same 32 hex digits come back split 8-4-4-4-12 by dashes.
    QCOMPARE(g_md5(QByteArray("abc"), true), QStringLiteral("90015098-3cd2-4fb0-d696-3f7d28e17f72"));
    // The explicit length makes the zero byte part of the input.
    QCOMPARE(g_md5(QByteArray("\0\xff", 2), false), QStringLiteral("d07d34efac6328007ad67c7e0a985e00"));
}

void TestDataFolders::cascadeDelete()
{
    // Plain files, nested folders, a folder holding a hidden file, and links to a folder outside,
    // to a file outside and to nothing.
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QVERIFY(makeFile(outside + QStringLiteral("/keep.txt"), "keep"));
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QVERIFY(makeFile(tree + QStringLiteral("/a.txt")));
    QVERIFY(makeFile(tree + QStringLiteral("/sub/deeper/b.txt")));
    QVERIFY(makeFile(tree + QStringLiteral("/hidden/.dot")));
    QVERIFY(makeFile(tree + QStringLiteral("/hidden/c.txt")));
    QVERIFY(QFile::link(outside, tree + QStringLiteral("/link-to-outside")));
    QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), tree + QStringLiteral("/sub/link-to-file")));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), tree + QStringLiteral("/dangling")));

    g_delDirCascade(tree);
    // The folder holding a hidden file stays, and with it the tree's root; all else is gone.
    QCOMPARE(QDir(tree).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("hidden") });
    QCOMPARE(QDir(tree + QStringLiteral("/hidden"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral(".dot") });
    // Links are removed as links: the linked outside folder is not entered, so keep.txt survives.
    QCOMPARE(QDir(outside).entryList(QDir::Files), QStringList { QStringLiteral("keep.txt") });

    // With the hidden file gone, a second pass removes everything, the root included.
    QVERIFY(QFile::remove(tree + QStringLiteral("/hidden/.dot")));
    g_delDirCascade(tree);
    QVERIFY(!QFileInfo::exists(tree));

    // A link given as the folder itself goes, its target stays.
    const QString link = dir.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(outside, link));
    g_delDirCascade(link);
    // isSymLink, because exists would follow the link to the outside folder.
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(QFile::exists(outside + QStringLiteral("/keep.txt")));

    g_delDirCascade(dir.filePath(QStringLiteral("absent")));
    g_delDirCascade(outside + QStringLiteral("/keep.txt")); // a file is no folder: left alone
    QVERIFY(QFile::exists(outside + QStringLiteral("/keep.txt")));
}

void TestDataFolders::openers_data()
{
    QTest::addColumn<bool>("isLink");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("handedOver");

    const QString cwd = QDir::currentPath();
    // Made absolute against the current folder and handed over as one argument, spaces and shell
    // characters included.
    QTest::newRow("relative path") << false << "some dir/file; rm -rf ~" << cwd + "/some dir/file; rm -rf ~";
    // Prefixing the folder keeps the argument from starting with dashes.
    QTest::newRow("option-like path") << false << "--help" << cwd + "/--help";
    QTest::newRow("https") << true << "https://example.org/a?b=1&c=$(id)"
                           << "https://example.org/a?b=1&c=$(id)";
    QTest::newRow("http upper case") << true << "HTTP://example.org/"
                                     << "http://example.org/";
    // Only http and https are launched in these rows, with the scheme lowercased; every other row
    // expects no call.
    QTest::newRow("file address") << true << "file:///etc/passwd" << QString();
    QTest::newRow("javascript") << true << "javascript:alert(1)" << QString();
    QTest::newRow("other scheme") << true << "ftp://example.org/" << QString();
    QTest::newRow("bare path as link") << true << "/usr/bin/xterm" << QString();
    QTest::newRow("option as link") << true << "--version" << QString();
}

void TestDataFolders::openers()
{
    QFETCH(bool, isLink);
    QFETCH(QString, target);
    QFETCH(QString, handedOver);

    QList<QStringList> calls;
    // setLauncher returns the launcher it replaces; the recorder stores the program plus its
    // arguments and reports success.
    const opener::Launcher previous
        = opener::setLauncher([&calls](const QString &program, const QStringList &args) {
              calls.append(QStringList { program } + args);
              return true;
          });
    if (isLink)
        g_openLink(target);
    else
        g_openFileOrFolder(target);
    // Restored before any check, since a failing QCOMPARE returns early and would leave installed
    // a recorder that refers to the local list.
    opener::setLauncher(previous);

    if (handedOver.isEmpty()) {
        QVERIFY(calls.isEmpty());
    } else {
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first(), QStringList({ QStringLiteral("xdg-open"), handedOver }));
    }
}

int main(int argc, char *argv[])
{
    // Child mode for dataFolder, handled before any test runs: prints the data folder, then the
    // database folder, each followed by a line break.
    if (argc > 1 && qstrcmp(argv[1], "--print-data-folders") == 0) {
        QCoreApplication app(argc, argv);
        const QByteArray out = (g_dataSaveDir().absolutePath() + QLatin1Char('\n')
            + g_localDbDir().absolutePath() + QLatin1Char('\n'))
                                   .toUtf8();
        fwrite(out.constData(), 1, size_t(out.size()), stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestDataFolders test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_datafolders.moc"
