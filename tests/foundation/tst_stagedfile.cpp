// Files put in place only when whole: names as long as the file system takes, a replaced file's
// permissions, and every way a write can fail leaving the target as it was and nothing beside it.

#include "common/TestSupport.h"
#include "foundation/PathUtil.h"
#include "foundation/StagedFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace testsupport;

namespace {

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

mode_t modeOf(const QString &path)
{
    struct stat st { };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

enum Fault { Cancelled, FullDisk, SizeLimit, TargetIsFolder, SpecialFile, NoFolder };

bool isPipe(const QString &path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestStagedFile : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int folders = 0;

    QString newFolder()
    {
        const QString path = tmp.filePath(QString::number(++folders));
        QDir().mkpath(path);
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void commitsUnderAnyName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("byPath");
        QTest::addColumn<bool>("replaces");
        QTest::addColumn<int>("sync");
        QTest::addColumn<QByteArray>("content");
        const QByteArray text("new content");
        // Larger than the writer's pieces and no multiple of them, every byte telling its place.
        QByteArray large((1 << 20) + 3, Qt::Uninitialized);
        for (int i = 0; i < large.size(); ++i)
            large[i] = char(i * 7 + i / 65536);
        const QString longest = QString(251, QLatin1Char('n')) + QStringLiteral(".txt");
        // 85 three-byte characters: 255 bytes, the limit of ext4 and tmpfs.
        const QString wide = QString(85, QChar(0x65E5));
        QTest::newRow("short name") << "notes.txt" << false << false << int(StagedFile::NoSync) << text;
        QTest::newRow("250 bytes") << QString(246, QLatin1Char('a')) + ".txt" << false << false
                                   << int(StagedFile::NoSync) << text;
        QTest::newRow("255 bytes, replacing") << longest << false << true << int(StagedFile::Sync) << text;
        QTest::newRow("255 bytes of UTF-8, replacing")
            << wide << false << true << int(StagedFile::NoSync) << text;
        QTest::newRow("255 bytes, written by path")
            << longest << true << false << int(StagedFile::Sync) << text;
        QTest::newRow("a megabyte in one write, replacing")
            << "large.mov" << false << true << int(StagedFile::NoSync) << large;
    }

    // The file appears under its name, alone in its folder; a replaced file's mode stays, a new
    // file gets the mode the umask gives any new file.
    void commitsUnderAnyName()
    {
        QFETCH(QString, name);
        QFETCH(bool, byPath);
        QFETCH(bool, replaces);
        QFETCH(int, sync);
        QFETCH(QByteArray, content);
        const QString folder = newFolder();
        const QString target = folder + '/' + name;
        if (replaces) {
            writeFile(target, "old");
            QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
        }
        const mode_t mask = ::umask(022);
        {
            StagedFile file(target);
            QVERIFY2(file.open(), qPrintable(file.errorString()));
            QVERIFY(QFileInfo(file.temporaryPath()).fileName().toUtf8().size() < 20);
            if (byPath) {
                QFile other(file.temporaryPath());
                QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
                QCOMPARE(other.write(content), qint64(content.size()));
            } else {
                QCOMPARE(file.write(content), qint64(content.size()));
            }
            QVERIFY2(file.commit(StagedFile::Durability(sync)), qPrintable(file.errorString()));
        }
        ::umask(mask);
        QVERIFY(readFile(target) == content);
        QCOMPARE(entries(folder), QStringList { name });
        QCOMPARE(int(modeOf(target)), replaces ? 0640 : 0644);
    }

    void failureLeavesTarget_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("error");
        QTest::newRow("destroyed uncommitted") << Cancelled << 0;
        QTest::newRow("full disk") << FullDisk << ENOSPC;
        QTest::newRow("file size limit") << SizeLimit << EFBIG;
        QTest::newRow("a folder stands at the target") << TargetIsFolder << EISDIR;
        // As a device would (/dev/full chosen by a superuser): never renamed over, never written.
        QTest::newRow("a pipe stands at the target") << SpecialFile << ENOTSUP;
        QTest::newRow("target folder missing") << NoFolder << ENOENT;
    }

    // A write that cannot be completed reports the errno and its text in the user's words ("The
    // disk is full."), removes the temporary and leaves the old file; so does a file given up before
    // commit, and a target that is no file at all.
    void failureLeavesTarget()
    {
        QFETCH(Fault, fault);
        QFETCH(int, error);
        std::unique_ptr<SmallFileSystem> small;
        QString folder = newFolder();
        if (fault == FullDisk) {
            small = std::make_unique<SmallFileSystem>(64 * 1024);
            if (!small->isValid())
                QSKIP("no tmpfs can be mounted here");
            folder = small->path();
        }
        const QString name = QString(250, QLatin1Char('x'));
        QString target = folder + '/' + name;
        if (fault == TargetIsFolder)
            writeFile(target + QStringLiteral("/inside"), "old");
        else if (fault == NoFolder)
            target = folder + QStringLiteral("/missing/") + name;
        else if (fault == SpecialFile)
            QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0600) == 0);
        else
            writeFile(target, "old");
        const QByteArray content(1 << 20, 'z');

        struct rlimit saved { };
        void (*oldHandler)(int) = nullptr;
        if (fault == SizeLimit) {
            ::getrlimit(RLIMIT_FSIZE, &saved);
            oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = saved;
            limit.rlim_cur = 4096;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        bool committed = false;
        int errorNumber = 0;
        QString errorText;
        {
            StagedFile file(target);
            if (file.open()) {
                file.write(content);
                file.write("more");
                if (fault != Cancelled)
                    committed = file.commit();
            }
            errorNumber = file.errorNumber();
            errorText = file.errorString();
        }
        if (fault == SizeLimit) {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
        }
        QVERIFY(!committed);
        QCOMPARE(errorNumber, error);
        if (fault == SpecialFile)
            QCOMPARE(errorText,
                QStringLiteral(
                    "A device or another special file has this name; only a file can be replaced."));
        else if (error)
            QCOMPARE(errorText, pathutil::writeErrorText(error));
        if (fault == TargetIsFolder)
            QCOMPARE(readFile(target + QStringLiteral("/inside")), QByteArray("old"));
        else if (fault == SpecialFile)
            QVERIFY(isPipe(target));
        else if (fault != NoFolder)
            QCOMPARE(readFile(target), QByteArray("old"));
        QCOMPARE(entries(folder), fault == NoFolder ? QStringList() : QStringList { name });
    }
};

QTEST_GUILESS_MAIN(TestStagedFile)
#include "tst_stagedfile.moc"
