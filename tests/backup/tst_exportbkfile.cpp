// The export of chosen backup files into a folder, on backups written by the independent generator.

#include "backup/BackupManifest.h"
#include "backup/ExportBKFileThread.h"
#include "common/BackupGenerator.h"
#include "common/RecordingForm.h"
#include "common/TestSupport.h"
#include "resources/Resources.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QDirIterator>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>
#include <memory>
#include <unistd.h>

using namespace testsupport;
using Node = BackupManifest::_FileNode;

namespace {

const QString kPassword = QStringLiteral("export-pw");

QJsonObject file(const QString &path, const QString &text)
{
    return QJsonObject { { "domain", "HomeDomain" },
        { "path", QString(QStringLiteral("Library/Voicemail/") + path) }, { "text", text } };
}

// A file under its stored bytes, which need not be text.
QJsonObject rawFile(const QByteArray &path, const QString &text)
{
    return QJsonObject { { "domain", "HomeDomain" },
        { "path_hex", QString::fromLatin1(QByteArray("Library/Voicemail/" + path).toHex()) },
        { "text", text } };
}

const Node *child(const Node *parent, const QString &name)
{
    for (const Node *node : parent->children) {
        if (node->name == name)
            return node;
    }
    return nullptr;
}

QStringList tree(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

} // namespace

class TestExportBKFile : public QObject {
    Q_OBJECT

    TemporaryHome home;
    QTemporaryDir tmp;
    QTranslator translator;
    int folders = 0;
    std::unique_ptr<BackupManifest> backups[2];

    QString newFolder() { return tmp.filePath(QStringLiteral("out%1").arg(++folders)); }

    struct Run {
        int result = -1;
        QStringList errors;
        QList<RecordingForm::Update> updates;
        qint64 copied = -1;
    };

    Run exportNodes(const BackupManifest &backup, const QList<const Node *> &nodes, const QString &dest)
    {
        RecordingForm form;
        ExportBKFileThread worker(&backup, nodes, QDir(dest), form);
        MessageBoxSeam::clear();
        worker.start();
        Run run;
        run.result = form.exec();
        form.waitForThread(worker, true);
        for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
            run.errors << box.text;
        run.updates = form.updates;
        run.copied = worker.copiedFiles;
        return run;
    }

    const Node *voicemail(int which) const { return backups[which]->voicemailDbNode->parent; }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid() && tmp.isValid());
        tr_initResources();
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QApplication::installTranslator(&translator);
        MessageBoxSeam::enable();
        const QJsonArray files {
            file("voicemail.db", "index"),
            QJsonObject {
                { "domain", "HomeDomain" }, { "path", "Library/Voicemail/greetings" }, { "type", "dir" } },
            file("greetings/1.amr", "first greeting"),
            file("greetings/2.amr", "second greeting"),
            QJsonObject { { "domain", "HomeDomain" }, { "path", "Library/Voicemail/greetings/empty" },
                { "type", "dir" } },
            file("a:b?.amr", "cleaned"),
            file("?", "nameless"),
            file("x|y.amr", "first of two"),
            file("xy.amr", "second of two"),
            QJsonObject {
                { "domain", "HomeDomain" }, { "path", "Library/Voicemail/big.amr" }, { "size", 3000 } },
        };
        for (int i = 0; i < 2; ++i) {
            const QString folder = tmp.filePath(QStringLiteral("backup%1").arg(i));
            QVERIFY(backupgen::write(folder, QJsonObject { { "files", files } },
                i ? backupgen::passwordArgs(kPassword) : QStringList()));
            backups[i] = std::make_unique<BackupManifest>(folder);
            backups[i]->readManifestInfo();
            if (i)
                QVERIFY(backups[i]->setPasscodeNoUIThrow(kPassword));
            backups[i]->parseInfo();
            QVERIFY(backups[i]->voicemailDbNode);
        }
    }

    void init() { MessageBoxSeam::clear(); }

    void folderNode_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("plain") << 0;
        QTest::newRow("encrypted") << 1;
    }

    // A folder with two files and an empty folder: the folders are made, the files copied
    // decrypted, and the progress counts files.
    void folderNode()
    {
        QFETCH(int, which);
        const QString dest = newFolder();
        const Run run = exportNodes(*backups[which], { child(voicemail(which), "greetings") }, dest);
        QCOMPARE(run.result, 1);
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(run.copied, 2);
        QCOMPARE(tree(dest),
            (QStringList { "greetings", "greetings/1.amr", "greetings/2.amr", "greetings/empty" }));
        QCOMPARE(readFile(dest + QStringLiteral("/greetings/2.amr")), QByteArray("second greeting"));
        QStringList files;
        for (const RecordingForm::Update &u : run.updates) {
            if (!u.status.isEmpty())
                files << QStringLiteral("%1 %2 %3").arg(u.status).arg(u.percent).arg(u.detail);
        }
        QCOMPARE(files,
            (QStringList { "Copying file 1.amr now. Please wait. 50 Files:1/2",
                "Copying file 2.amr now. Please wait. 100 Files:2/2" }));
    }

    // Names cleaned of refused characters; a name that cleans to nothing takes the file identifier;
    // two names that clean alike both survive.
    void names()
    {
        const Node *folder = voicemail(0);
        const QString dest = newFolder();
        const Node *nameless = child(folder, "?");
        const Run run = exportNodes(*backups[0],
            { child(folder, "a:b?.amr"), nameless, child(folder, "x|y.amr"), child(folder, "xy.amr") }, dest);
        QCOMPARE(run.result, 1);
        QCOMPARE(run.copied, 4);
        const QString id = nameless->item.backupFileName();
        QStringList expected { "ab.amr", id, "xy(1).amr", "xy.amr" };
        expected.sort();
        QCOMPARE(tree(dest), expected);
        QCOMPARE(readFile(dest + QStringLiteral("/ab.amr")), QByteArray("cleaned"));
        QCOMPARE(readFile(dest + '/' + id), QByteArray("nameless"));
        QCOMPARE(readFile(dest + QStringLiteral("/xy.amr")), QByteArray("first of two"));
        QCOMPARE(readFile(dest + QStringLiteral("/xy(1).amr")), QByteArray("second of two"));

        // A file there before the export is replaced: the user asked for this copy.
        const Run again = exportNodes(*backups[0], { child(folder, "a:b?.amr") }, dest);
        QCOMPARE(again.result, 1);
        QCOMPARE(tree(dest), expected);
    }

    void everyFileArrives_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QJsonArray>("files");
        const QJsonArray notText { rawFile("bad\xfe.txt", "fe"), rawFile("bad\xff.txt", "ff"),
            rawFile("bad\\xfe.txt", "written out"), rawFile("dir\xfe/a", "in fe"),
            rawFile("dir\xff/a", "in ff") };
        // 255 bytes: the longest name ext4 and tmpfs take, in letters and in three-byte characters.
        const QJsonArray longNames { file(QString(251, QLatin1Char('v')) + QStringLiteral(".amr"), "long"),
            file(QString(85, QChar(0x65E5)), "wide") };
        for (const char *version : { "9.3", "14.4" }) {
            const QString layout = QLatin1String(version[0] == '9' ? "Manifest.mbdb" : "Manifest.db");
            QTest::newRow(qPrintable("names that are not text, " + layout)) << version << notText;
            QTest::newRow(qPrintable("names of 255 bytes, " + layout)) << version << longNames;
        }
    }

    // Every file of a folder reaches the target: names whose stored bytes differ only where they
    // are not text each keep a node of their own, and the longest names are written as they are.
    void everyFileArrives()
    {
        QFETCH(QString, version);
        QFETCH(QJsonArray, files);
        const QString folder = newFolder();
        QVERIFY(backupgen::write(folder, QJsonObject { { "files", files } },
            QStringList { QStringLiteral("--ios-version"), version }));
        BackupManifest backup(folder);
        backup.readManifestInfo();
        backup.parseInfo();
        const Node *voicemail = child(child(&backup.rootNode, "Library"), "Voicemail");
        QVERIFY(voicemail);
        const QString dest = newFolder();
        const Run run = exportNodes(backup, { voicemail }, dest);
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(run.result, 1);
        QCOMPARE(run.copied, files.size());
        QStringList expected;
        for (const QJsonValue &f : files)
            expected << f.toObject().value("text").toString();
        expected.sort();
        QStringList contents;
        QDirIterator it(dest, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            contents << QString::fromUtf8(readFile(it.next()));
        contents.sort();
        QCOMPARE(contents, expected);
    }

    // Byte progress of a 3,000-byte file copied in one chunk.
    void byteProgress()
    {
        const Run run = exportNodes(*backups[0], { child(voicemail(0), "big.amr") }, newFolder());
        QCOMPARE(run.result, 1);
        QStringList bytes;
        for (const RecordingForm::Update &u : run.updates) {
            if (u.status.isEmpty()) {
                QCOMPARE(u.percent, -1);
                bytes << u.detail;
            }
        }
        QCOMPARE(bytes, QStringList { "2KB / 2KB" });
    }

    // A destination that cannot be written ends the job with the error; nothing counts as copied.
    void unwritableDestination()
    {
        QString dest = newFolder();
        QVERIFY(QDir().mkpath(dest));
        if (::geteuid() == 0)
            dest = QStringLiteral(
                "/proc"); // permissions do not stop the superuser; a read-only file system does
        else
            QVERIFY(QFile::setPermissions(dest, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const Run run = exportNodes(*backups[1], { child(voicemail(1), "a:b?.amr") }, dest);
        QCOMPARE(run.result, 0);
        QCOMPARE(run.copied, 0);
        QCOMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors[0].contains(QLatin1String("can not create ")), qPrintable(run.errors[0]));
        QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/ab.amr")));
    }

    void fullDisk_data() { folderNode_data(); }

    // A disk that fills up during the copy: the user reads that the disk is full, and neither a part
    // of the file nor its temporary is left.
    void fullDisk()
    {
        QFETCH(int, which);
        SmallFileSystem disk(64 * 1024);
        if (!disk.isValid())
            QSKIP("no tmpfs can be mounted here");
        // Filled up to the last block but one page: the 3,000 bytes of big.amr do not fit.
        QFile filler(disk.path() + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(1024, 'f')) == 1024 && filler.flush()) { }
        filler.close();
        const Run run = exportNodes(*backups[which], { child(voicemail(which), "big.amr") }, disk.path());
        QCOMPARE(run.result, 0);
        QCOMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors[0].contains(QLatin1String("big.amr failed. The disk is full.")),
            qPrintable(run.errors[0]));
        QCOMPARE(tree(disk.path()), QStringList { "filler" });
    }

    // A cancel stops before the next node and reports nothing.
    void cancel()
    {
        const QString dest = newFolder();
        RecordingForm form;
        ExportBKFileThread worker(&*backups[0], { child(voicemail(0), "greetings") }, QDir(dest), form);
        // The flag as a confirmed cancel leaves it, before the first node.
        form.canceled = true;
        worker.start();
        QTimer::singleShot(0, &form, [&] { form.cancelNow(); });
        QCOMPARE(form.exec(), 0);
        form.waitForThread(worker, true);
        QCOMPARE(worker.copiedFiles, 0);
        QCOMPARE(tree(dest), QStringList());
        for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
            QCOMPARE(box.icon, QMessageBox::Question);
    }
};

QTEST_MAIN(TestExportBKFile)
#include "tst_exportbkfile.moc"
