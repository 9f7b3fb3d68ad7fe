/*
 * Tests the log message handler by running this same executable again as a child process for each
 * scenario, because installing the handler replaces the test framework's own and a fatal message
 * ends the process. main takes the child path when the first argument is --child. runChild
 * installs the handler on the given folder, passing 10, and emits that mode's messages. child()
 * starts it with TZ set to UTC and returns its exit status and standard output. Each test slot
 * then reads the dated files the child left in its own subfolder of m_dir and checks their names,
 * count and line shapes.
 */
#include "common/TestSupport.h"
#include "foundation/LogSaver.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>
#include <vector>

namespace {

// Eight threads of 300 lines each give 2400 lines, each with a distinct T<thread>-<index> tag that
// threadsNeverInterleave counts back.
constexpr int threadCount = 8;
constexpr int linesPerThread = 300;

// What the child processes do: the handler replaces the test framework's own, and a fatal
// message ends the process, so every installation happens in a child.
int runChild(const QString &mode, const QString &folder)
{
    // Installs the handler and logs nothing; trimsToTheNewestFiles shows that installation alone
    // prunes the folder.
    if (mode == QLatin1String("trim")) {
        logsaver_install_msghandler(folder, 10);
    } else if (mode == QLatin1String("kinds")) {
        logsaver_install_msghandler(folder, 10);
        // One message of each level, in the order lineOfEachKind expects its lines; qFatal then
        // ends the child abnormally, which is why that test expects CrashExit.
        qDebug("abc");
        qInfo("info");
        qWarning("warn %d", 2);
        qCritical() << "crit";
        // The stream form quotes a QString, so this line is logged and printed with surrounding
        // double quotes.
        qDebug() << QString::fromUtf8("\xc3\xa9t\xc3\xa9");
        qFatal("fatal end");
    } else if (mode == QLatin1String("threads")) {
        logsaver_install_msghandler(folder, 10);
        // Each line carries 4000 bytes of padding, so two writes from different threads that
        // overlap would produce a line that fails the shape check.
        const QByteArray padding(4000, 'x');
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([t, &padding] {
                for (int i = 0; i < linesPerThread; ++i)
                    qWarning("T%d-%d %s", t, i, padding.constData());
            });
        }
        // All threads are joined before runChild returns, so every message is handed to the
        // handler before the child exits.
        for (std::thread &thread : threads)
            thread.join();
    } else if (mode == QLatin1String("zones")) {
        logsaver_install_msghandler(folder, 10);
        // Etc/GMT+12 is twelve hours behind UTC and Etc/GMT-14 fourteen hours ahead, so "west" and
        // "east" are stamped with different local dates and must land in different files.
        testsupport::setTimeZone("Etc/GMT+12");
        qWarning("west");
        testsupport::setTimeZone("Etc/GMT-14");
        qWarning("east");
        // A log folder that went away is made again at the next message.
        QDir().rename(folder, folder + QStringLiteral(".old"));
        qWarning("again");
    }
    // Every mode except kinds reaches this return, so the parent sees NormalExit.
    return 0;
}

// What the parent keeps of a child run: how it ended and everything it wrote to standard output.
struct ChildResult {
    QProcess::ExitStatus status;
    QByteArray out;
};

// Runs this executable with --child, the mode and the folder, overriding TZ with UTC so the child
// starts on a known clock. It waits up to 60 seconds and reads only standard output; standard
// error is not collected.
ChildResult child(const QString &mode, const QString &folder)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--child"), mode, folder });
    process.waitForFinished(60000);
    return { process.exitStatus(), process.readAllStandardOutput() };
}

// Returns an empty list when the file can't be opened. One trailing newline is dropped before
// splitting, so "a\nb\n" gives [a, b] with no empty last entry; an empty file still gives one
// empty line.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

// For example, 3 January 2024 gives log-20240103.txt, so sorting the names by text also sorts them
// by date.
QString logName(const QDate &date)
{
    return QStringLiteral("log-%1.txt").arg(date.toString(QStringLiteral("yyyyMMdd")));
}

} // namespace

class TestLogSaver : public QObject {
    Q_OBJECT

private slots:
    void lineOfEachKind();
    void trimsToTheNewestFiles();
    void threadsNeverInterleave();
    void dateOfEachMessageNamesItsFile();

private:
    // Shared temporary folder for the whole test object; each slot works in its own subfolder, so
    // earlier slots leave nothing behind in later ones.
    QTemporaryDir m_dir;
};

void TestLogSaver::lineOfEachKind()
{
    // Neither kinds nor kinds/qlogs exists yet, so the handler has to create both levels.
    const QString folder = m_dir.filePath(QStringLiteral("kinds/qlogs"));
    // The UTC times before and after the child bound the time stamp of every line it writes.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const ChildResult result = child(QStringLiteral("kinds"), folder);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QCOMPARE(result.status, QProcess::CrashExit);
    QCOMPARE(result.out, QByteArray("abc\n\"\xc3\xa9t\xc3\xa9\"\n"));

    QStringList lines = readLines(QDir(folder).filePath(logName(after.date())));
    // When the run crossed midnight, the earlier lines are in the file named for the earlier date,
    // and they come first.
    if (lines.size() < 6) // the child ran across midnight
        lines = readLines(QDir(folder).filePath(logName(before.date()))) + lines;
    // The "@" marks where the time stamp sits; the info line carries no level letter.
    const QStringList expected = { QStringLiteral("(D @) abc"), QStringLiteral("(@) info"),
        QStringLiteral("(W @) warn 2"), QStringLiteral("(C @) crit"),
        QString::fromUtf8("(D @) \"\xc3\xa9t\xc3\xa9\""), QStringLiteral("(F @) fatal end") };
    QCOMPARE(lines.size(), expected.size());
    const QRegularExpression time(QStringLiteral("\\d\\d:\\d\\d:\\d\\d"));
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = time.match(lines.at(i));
        QVERIFY2(match.hasMatch(), qPrintable(lines.at(i)));
        QString shape = lines.at(i);
        // Replacing only the first HH:MM:SS match lets the rest of the line be compared exactly.
        shape.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("@"));
        QCOMPARE(shape, expected.at(i));
        const QTime at = QTime::fromString(match.captured(), QStringLiteral("hh:mm:ss"));
        QVERIFY(at.isValid());
        if (before.date() == after.date())
            QVERIFY(at >= before.time().addMSecs(-before.time().msec()) && at <= after.time());
    }
}

void TestLogSaver::trimsToTheNewestFiles()
{
    // The sub folder and the hidden file are here to show that trimming leaves both alone.
    const QString folder = m_dir.filePath(QStringLiteral("trim"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    QStringList created;
    // Twelve dated logs, 1 to 12 January 2024, two more than the ten that survive.
    for (int day = 1; day <= 12; ++day)
        created << logName(QDate(2024, 1, day));
    created << QStringLiteral(".hidden");
    for (const QString &name : qAsConst(created)) {
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    QCOMPARE(child(QStringLiteral("trim"), folder).status, QProcess::NormalExit);
    // The two oldest names, for the 1st and 2nd, are dropped; the hidden file stays. The list is
    // sorted to match entryList's name order, in which ".hidden" comes first.
    QStringList expected = created.mid(2);
    expected.sort();
    // QDir::Hidden is needed here, or ".hidden" would not be listed even though it was kept.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    QVERIFY(QFileInfo(folder + QStringLiteral("/sub")).isDir());

    // A name of another shape counts as a file too, and sorts before the logs.
    QFile other(QDir(folder).filePath(QStringLiteral("a-note.txt")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    // Now eleven visible files are present; "a-note.txt" sorts first by name, so it is the one
    // removed and ten remain.
    QCOMPARE(child(QStringLiteral("trim"), folder).status, QProcess::NormalExit);
    QVERIFY(!other.exists());
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 10);
}

void TestLogSaver::threadsNeverInterleave()
{
    const QString folder = m_dir.filePath(QStringLiteral("threads"));
    const ChildResult result = child(QStringLiteral("threads"), folder);
    QCOMPARE(result.status, QProcess::NormalExit);

    // Every file is read, because a run that crosses midnight splits the lines over two dated
    // files.
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QStringList lines;
    for (const QString &name : files)
        lines += readLines(QDir(folder).filePath(name));
    // Exactly 2400 lines means none was lost or split into two.
    QCOMPARE(lines.size(), threadCount * linesPerThread);
    // The whole line must match: a level of W, a time stamp, the tag, and exactly 4000 x's. Text
    // from another thread inside a line breaks the match.
    const QRegularExpression shape(QStringLiteral("^\\(W \\d\\d:\\d\\d:\\d\\d\\) (T\\d+-\\d+) x{4000}$"));
    QSet<QString> seen;
    for (const QString &line : qAsConst(lines)) {
        const QRegularExpressionMatch match = shape.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line.left(80)));
        seen.insert(match.captured(1));
    }
    // 2400 distinct tags means no line was written twice in place of another.
    QCOMPARE(seen.size(), threadCount * linesPerThread);
}

void TestLogSaver::dateOfEachMessageNamesItsFile()
{
    const QString folder = m_dir.filePath(QStringLiteral("zones"));
    // Both expected names are derived from the UTC time taken before the child starts.
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    QCOMPARE(child(QStringLiteral("zones"), folder).status, QProcess::NormalExit);

    // Twelve hours west and fourteen east of UTC always fall on different dates.
    const QString west = logName(utc.addSecs(-12 * 3600).date());
    const QString east = logName(utc.addSecs(14 * 3600).date());
    QVERIFY(west != east);
    const QString old = folder + QStringLiteral(".old");
    QStringList both = { west, east };
    both.sort();
    // The renamed folder holds exactly the two files written before the rename.
    QCOMPARE(QDir(old).entryList(QDir::Files, QDir::Name), both);
    const QStringList westLines = readLines(QDir(old).filePath(west));
    const QStringList eastLines = readLines(QDir(old).filePath(east));
    QCOMPARE(westLines.size(), 1);
    QVERIFY(westLines.first().endsWith(QLatin1String(") west")));
    QCOMPARE(eastLines.size(), 1);
    QVERIFY(eastLines.first().endsWith(QLatin1String(") east")));
    // The folder is made again and holds only the file for "again". That message was logged while
    // the zone was still fourteen hours ahead, so its file has the east date.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList { east });
    QVERIFY(readLines(QDir(folder).filePath(east)).first().endsWith(QLatin1String(") again")));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A child run needs the flag, the mode and the folder, so argc must be at least 4.
    if (argc > 3 && qstrcmp(argv[1], "--child") == 0)
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestLogSaver test;
    // Without the flag this is the ordinary test run, and the test framework's own message handler
    // stays in place.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logsaver.moc"
