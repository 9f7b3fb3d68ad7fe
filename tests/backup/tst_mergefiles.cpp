// Placing local files into backups the independent generator wrote, plain and encrypted, in both
// manifest layouts, judged by the generator's own reader; and runs that fail or are cancelled at
// any step leave the backup folder exactly as it was.

#include "backup/BackupManifest.h"
#include "backup/IOSMergeWAFiles2iTunesBKThread.h"
#include "common/BackupGenerator.h"
#include "common/TestSupport.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <stdexcept>

using Item = IOSMergeWAFiles2iTunesBKThread::_Item;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const QString kPassword = QStringLiteral("pw");
const QString kSms = QStringLiteral("Library/SMS/sms.db");
const QString kOldAttachment = QStringLiteral("Library/SMS/Attachments/ab/IMG_0002.jpg");
const QString kNewAttachment = QStringLiteral("Library/SMS/Attachments/cd/01/IMG_0100.jpg");
const QString kNewPrefs = QStringLiteral("Library/Preferences/new.plist");

// Deterministic content of a given length. Byte i is (i*13 + seed) & 0xFF, so seed 1 gives 1, 14,
// 27, … and byte 20 is 261 & 0xFF = 5. Different seeds make a replaced file differ from the
// original byte for byte.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + seed) & 0xFF);
    return bytes;
}

// One file of the generator's description. Its content travels as base64, and every file gets the
// same modification time.
QJsonObject entry(const char *domain, const QString &path, const QByteArray &content, int protectionClass)
{
    return QJsonObject { { "domain", domain }, { "path", path },
        { "base64", QString::fromLatin1(content.toBase64()) }, { "mtime", 1500000000 },
        { "protection_class", protectionClass } };
}

// No file of protection class 3: new files of that class still get keys, from the keybag.
QJsonObject description()
{
    return QJsonObject { { "files",
        QJsonArray { entry("HomeDomain", kSms, pattern(9000, 1), 4),
            entry("MediaDomain", kOldAttachment, pattern(3000, 2), 4),
            entry("HomeDomain", QStringLiteral("Library/Preferences/p.plist"), pattern(100, 3), 4),
            entry("HomeDomain", QStringLiteral("Library/Notes/notes.sqlite"), pattern(4096, 4), 4) } } };
}

// The stored name of a file, computed by the project's own parser from domain and path, so records
// and stored files are looked up under the names the code under test uses.
QString fileId(const QString &domain, const QString &path)
{
    return MBDBParser::getFileHashName(domain, path);
}

// Copies the tree, hidden entries included, keeping relative paths: from/a/b lands at to/a/b
// because the prefix of from's length is cut off. A failed copy fails the running test through
// QVERIFY, which also returns from this function.
void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(
        from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            QVERIFY(QFile::copy(path, target));
    }
}

// Every file of a folder by relative path: its content digest and modification time.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The key drops the folder and its separating slash. The value joins the hex SHA-1 and the
        // millisecond mtime, so a rewrite with identical bytes still counts as a change.
        files.insert(path.mid(folder.size() + 1),
            QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1).toHex() + ' '
                + QByteArray::number(it.fileInfo().lastModified().toMSecsSinceEpoch()));
    }
    return files;
}

// What one run left behind: whether it finished, every value the progress bar took, the last
// "File: " label and the texts of the message boxes shown.
struct Run {
    bool done = false;
    QList<int> percents;
    QString detail;
    QStringList errors;
};

using Hook = std::function<void(const QString &step, const QString &path, ProgressForm &form)>;

// The worker as its callers run it: behind a modal progress form, waited for afterwards.
Run place(BackupManifest &backup, const QList<Item> &items, const Hook &hook = Hook())
{
    Run run;
    ProgressForm form { QString() };
    // Every change of the bar is recorded, so the test sees the whole sequence and not only the
    // final value.
    QObject::connect(form.findChild<QProgressBar *>(), &QProgressBar::valueChanged,
        [&run](int value) { run.percents.append(value); });
    IOSMergeWAFiles2iTunesBKThread worker(backup, items, form);
    // The hook is wrapped so that it also receives the form, which lets a test close the dialog
    // from inside a step.
    if (hook)
        worker.beforeStep = [&](const QString &step, const QString &path) { hook(step, path, form); };
    MessageBoxSeam::clear();
    // An error box the worker shows is answered at once instead of blocking the modal loop.
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    worker.start(QThread::InheritPriority);
    // A run counts as finished only when the dialog returned 1 and was not cancelled. The worker
    // is waited for afterwards, so no step is still running when the backup is inspected.
    run.done = form.exec() == 1 && !form.canceled;
    form.waitForThread(worker, true);
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
        run.errors.append(box.text);
    MessageBoxSeam::clear();
    // Several labels may carry a file name; the last one in child order wins.
    for (const QLabel *label : form.findChildren<QLabel *>()) {
        if (label->text().startsWith(QLatin1String("File: ")))
            run.detail = label->text();
    }
    return run;
}

} // namespace

class TestMergeFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void layouts_data();
    void placesFilesReadBackIndependently_data() { layouts_data(); }
    void placesFilesReadBackIndependently();
    void failuresLeaveBackupUnchanged_data();
    void failuresLeaveBackupUnchanged();

private:
    // One template folder per layout. Each is written once in initTestCase and after that only
    // copied.
    QString templateOf(const QString &layout) const
    {
        return m_tmp.filePath(QStringLiteral("tpl-") + layout);
    }
    // A fresh copy of a generated backup, opened, unlocked and parsed as the callers do.
    std::unique_ptr<BackupManifest> openCopy(const QString &layout, const QString &name);
    QList<Item> standardItems() const;

    testsupport::TemporaryHome m_home;
    QTemporaryDir m_tmp;
    // Folder of the local files the items point at.
    QString m_local;
};

void TestMergeFiles::initTestCase()
{
    // Without both the temporary home and the temporary folder no other test can run.
    QVERIFY(m_home.isValid() && m_tmp.isValid());
    // From here on message boxes go through the seam, which records them instead of showing them.
    MessageBoxSeam::enable();
    const struct {
        const char *name;
        const char *version;
        bool encrypted;
    } layouts[]
        = { { "db", "14.4", false }, { "db-encrypted", "14.4", true }, { "db-encrypted-10.1", "10.1", true },
              { "mbdb", "9.3", false }, { "mbdb-encrypted", "5.1.1", true } };
    // Five templates: Manifest.db plain, encrypted, and encrypted at 10.1, plus Manifest.mbdb
    // plain and encrypted. Only encrypted layouts are given the password.
    for (const auto &l : layouts) {
        QVERIFY(backupgen::write(templateOf(QString::fromLatin1(l.name)), description(),
            QStringList { QStringLiteral("--ios-version"), QString::fromLatin1(l.version) }
                + backupgen::passwordArgs(l.encrypted ? kPassword : QString())));
    }
    m_local = m_tmp.filePath(QStringLiteral("local"));
    // The sizes differ from the backup's files (12345 against the template sms.db's 9000), so a
    // size check tells new content from old.
    writeFile(m_local + QStringLiteral("/sms.db"), pattern(12345, 11));
    writeFile(m_local + QStringLiteral("/IMG_0100.jpg"), pattern(5000, 12));
    writeFile(m_local + QStringLiteral("/new.plist"), pattern(33, 13));
    writeFile(m_local + QStringLiteral("/other.jpg"), pattern(777, 14));
    // A zero-byte file, used by the second run in placesFilesReadBackIndependently.
    writeFile(m_local + QStringLiteral("/empty.txt"), QByteArray());
}

void TestMergeFiles::layouts_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("Manifest.db") << "db";
    QTest::newRow("Manifest.db, encrypted") << "db-encrypted";
    QTest::newRow("Manifest.db, encrypted, manifest in the clear") << "db-encrypted-10.1";
    QTest::newRow("Manifest.mbdb") << "mbdb";
    QTest::newRow("Manifest.mbdb, encrypted") << "mbdb-encrypted";
}

std::unique_ptr<BackupManifest> TestMergeFiles::openCopy(const QString &layout, const QString &name)
{
    const QString folder = m_tmp.filePath(name);
    // Each test row gets its own copy, so the templates stay untouched across rows.
    copyTree(templateOf(layout), folder);
    auto backup = std::make_unique<BackupManifest>(folder);
    backup->readManifestInfo();
    // A wrong password aborts the test rather than failing it, since every later check would be
    // meaningless.
    if (backup->info.isEncrypted && !backup->setPasscodeNoUIThrow(kPassword))
        qFatal("the generator's password does not unlock %s", qPrintable(layout));
    backup->parseInfo();
    return backup;
}

// A replaced message database, a new attachment in folders the backup lacks, a new class-3 file.
QList<Item> TestMergeFiles::standardItems() const
{
    // Each Item takes the domain, the local file, the path inside the backup and two flags the
    // worker receives as given.
    return { Item(QStringLiteral("HomeDomain"), m_local + QStringLiteral("/sms.db"), kSms, true, true),
        Item(QStringLiteral("MediaDomain"), m_local + QStringLiteral("/IMG_0100.jpg"), kNewAttachment, false,
            true),
        Item(QStringLiteral("HomeDomain"), m_local + QStringLiteral("/new.plist"), kNewPrefs, false, false) };
}

void TestMergeFiles::placesFilesReadBackIndependently()
{
    QFETCH(QString, layout);
    auto backup = openCopy(layout, QStringLiteral("ok-") + layout);
    const QString folder = backup->dir.absolutePath();
    // The generator's reader needs the password for encrypted layouts and none otherwise.
    const QString password = backup->info.isEncrypted ? kPassword : QString();
    const bool mbdb = layout.startsWith(QLatin1String("mbdb"));
    const QString manifestName = mbdb ? QStringLiteral("Manifest.mbdb") : QStringLiteral("Manifest.db");
    const QHash<QString, QJsonObject> before = backupgen::records(folder, password);
    const QMap<QString, QByteArray> filesBefore = snapshot(folder);
    // Whole seconds: the replaced file's recorded mtime must be at least this.
    const qint64 start = QDateTime::currentSecsSinceEpoch();

    const Run run = place(*backup, standardItems());
    QVERIFY2(run.done, qPrintable(run.errors.join('\n')));
    // Three items give one progress value each, ending at 100.
    QCOMPARE(run.percents, (QList<int> { 33, 66, 100 }));
    // The label is left showing the last item's file name.
    QCOMPARE(run.detail, QStringLiteral("File: new.plist"));
    // The generator's verify prints nothing for a consistent backup; any output is its complaint.
    QCOMPARE(QString::fromUtf8(backupgen::run(
                 QStringList { QStringLiteral("verify"), folder } + backupgen::passwordArgs(password))),
        QString());

    const QHash<QString, QJsonObject> after = backupgen::records(folder, password);
    const QString smsId = fileId("HomeDomain", kSms);
    const QJsonObject sms = after.value(smsId);
    QCOMPARE(sms.value("size").toInt(), 12345);
    QVERIFY(sms.value("mtime").toInt() >= start);
    QCOMPARE(sms.value("ctime"), sms.value("mtime"));
    QCOMPARE(sms.value("birth"), sms.value("mtime"));
    // The replaced file keeps its record's inode while its times come from the run.
    QCOMPARE(sms.value("inode"), before.value(smsId).value("inode"));
    QCOMPARE(sms.value("protection_class").toInt(), 4);
    // In an encrypted backup the replaced file must get a fresh key.
    if (backup->info.isEncrypted)
        QVERIFY(sms.value("encryption_key") != before.value(smsId).value("encryption_key"));

    const QStringList newFolders { QStringLiteral("Library/SMS/Attachments/cd"),
        QStringLiteral("Library/SMS/Attachments/cd/01") };
    // Both missing parent folders, cd and cd/01, must get records of their own.
    for (const QString &path : newFolders) {
        const QJsonObject record = after.value(fileId("MediaDomain", path));
        QCOMPARE(record.value("relative_path").toString(), path);
        QCOMPARE(record.value("flags").toInt(), 2);
        QCOMPARE(record.value("mode").toInt(), 0x41C0);
    }
    const QJsonObject attachment = after.value(fileId("MediaDomain", kNewAttachment));
    QCOMPARE(attachment.value("size").toInt(), 5000);
    QCOMPARE(attachment.value("protection_class").toInt(), 4);
    QCOMPARE(attachment.value("flags").toInt(), 1);
    // Class 3 even though no template file has that class, so its key can only come from the
    // keybag.
    QCOMPARE(after.value(fileId("HomeDomain", kNewPrefs)).value("protection_class").toInt(), 3);

    // Nothing else changed: the other records and files stay as they were, byte for byte.
    QCOMPARE(after.size(), before.size() + 4);
    // Every record except sms.db's must compare equal field by field.
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        if (it.key() != smsId)
            QCOMPARE(after.value(it.key()), it.value());
    }
    const QMap<QString, QByteArray> filesAfter = snapshot(folder);
    QStringList changed;
    // Only file names are kept, because stored files are named by their hashed id. Folder records
    // have no stored file, so they never appear here.
    for (auto it = filesAfter.constBegin(); it != filesAfter.constEnd(); ++it) {
        if (filesBefore.value(it.key()) != it.value())
            changed.append(QFileInfo(it.key()).fileName());
    }
    changed.sort();
    // Exactly four files may change: the manifest and the stored files of sms.db, the attachment
    // and new.plist.
    QStringList expected { manifestName, smsId, fileId("MediaDomain", kNewAttachment),
        fileId("HomeDomain", kNewPrefs) };
    expected.sort();
    QCOMPARE(changed, expected);

    // The generator's extraction gives back every placed file in the clear.
    const QString out = m_tmp.filePath(QStringLiteral("extract-") + layout);
    // The command's output is not checked here; the comparisons below check what it extracted.
    backupgen::run(
        QStringList { QStringLiteral("extract"), folder, out } + backupgen::passwordArgs(password));
    QCOMPARE(readFile(out + QStringLiteral("/HomeDomain/") + kSms), pattern(12345, 11));
    QCOMPARE(readFile(out + QStringLiteral("/MediaDomain/") + kNewAttachment), pattern(5000, 12));
    QCOMPARE(readFile(out + QStringLiteral("/HomeDomain/") + kNewPrefs), pattern(33, 13));
    // The untouched old attachment shows that unrelated content still decrypts too.
    QCOMPARE(readFile(out + QStringLiteral("/MediaDomain/") + kOldAttachment), pattern(3000, 2));

    // The backup object reads the new file with its new key.
    const QString copied = m_tmp.filePath(QStringLiteral("copied-") + layout);
    // copyFile reads through the in-memory backup object after the run, so that object must
    // already hold the new key and size.
    backup->copyFile(backup->smsDbNode, copied);
    QCOMPARE(readFile(copied), pattern(12345, 11));

    // A second run: a file the backup holds and keeps, a local file gone since it was listed, and
    // an empty file, whose record says 0 bytes however its stored content is padded.
    const QMap<QString, QByteArray> filesBetween = snapshot(folder);
    const QString empty = QStringLiteral("Library/SMS/Attachments/ab/empty.txt");
    const Run again = place(*backup,
        { Item(QStringLiteral("MediaDomain"), m_local + QStringLiteral("/other.jpg"), kOldAttachment, false,
              true),
            Item(QStringLiteral("HomeDomain"), m_local + QStringLiteral("/gone.db"),
                QStringLiteral("Library/SMS/gone.db"), true, true),
            Item(
                QStringLiteral("MediaDomain"), m_local + QStringLiteral("/empty.txt"), empty, false, true) });
    QVERIFY2(again.done, qPrintable(again.errors.join('\n')));
    QCOMPARE(QString::fromUtf8(backupgen::run(
                 QStringList { QStringLiteral("verify"), folder } + backupgen::passwordArgs(password))),
        QString());
    QHash<QString, QJsonObject> last = backupgen::records(folder, password);
    const QString emptyId = fileId("MediaDomain", empty);
    // The empty file's record is the only addition. Once it is taken out, the records equal those
    // after the first run, so the old attachment and gone.db left nothing changed.
    QCOMPARE(last.take(emptyId).value("size").toInt(), 0);
    QCOMPARE(last, after);
    QMap<QString, QByteArray> filesLast = snapshot(folder);
    QMap<QString, QByteArray> expectedLast = filesBetween;
    // Only the manifest and the empty file's stored file may differ. Both are dropped from both
    // sides before the comparison.
    for (const QString &name :
        { manifestName, MBDBParser::getBKFilePath(QDir(folder), emptyId, false).mid(folder.size() + 1) }) {
        QVERIFY(filesLast.contains(name));
        filesLast.remove(name);
        expectedLast.remove(name);
    }
    QCOMPARE(filesLast, expectedLast);
}

void TestMergeFiles::failuresLeaveBackupUnchanged_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("error");

    const struct {
        const char *fault;
        int at;
        const char *error;
    } faults[] = {
        { "stage", 1, "injected" },
        { "stage", 2, "injected" },
        { "manifest", 1, "injected" },
        { "rename", 1, "injected" },
        { "rename", 2, "injected" },
        { "rename", -1, "injected" }, // the manifest, the last of all
        { "cancel:stage", 2, nullptr }, // between items
        { "cancel:manifest", 1, nullptr }, // while the new manifest is written
        { "folder in the way", 0, "can not overwrite " },
        { "parent is a file", 0, "is not a folder" },
    };
    // Four layouts times ten faults make forty rows; the 10.1 layout is not among them.
    for (const char *layout : { "db", "db-encrypted", "mbdb", "mbdb-encrypted" }) {
        for (const auto &f : faults) {
            QTest::addRow("%s, %s %d", layout, f.fault, f.at)
                << layout << f.fault << f.at << (f.error ? QString::fromLatin1(f.error) : QString());
        }
    }
    // Items whose domain or path would name something outside the backup. They are tried on the
    // plain Manifest.db layout only, and each must fail with one message.
    const struct {
        const char *name;
        const char *domain;
        const char *path;
    } hostile[] = {
        { "parent folder", "HomeDomain", "Library/../../../x" },
        { "absolute path", "HomeDomain", "/etc/x" },
        { "slash in the domain", "Home/../Domain", "Library/x" },
        { "empty path", "HomeDomain", "" },
        { "dot folder", "HomeDomain", "Library/./x" },
    };
    for (const auto &h : hostile) {
        // Domain and path travel in the fault column as "hostile:domain|path". For the empty path
        // nothing follows the bar.
        QTest::addRow("hostile item, %s", h.name)
            << "db" << QStringLiteral("hostile:%1|%2").arg(QLatin1String(h.domain), QLatin1String(h.path))
            << 0 << "names no file inside the backup";
    }
}

void TestMergeFiles::failuresLeaveBackupUnchanged()
{
    QFETCH(QString, layout);
    QFETCH(QString, fault);
    QFETCH(int, at);
    QFETCH(QString, error);
    // Data tags contain spaces; they become underscores in the folder name.
    auto backup = openCopy(layout, QStringLiteral("fail-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    const QString folder = backup->dir.absolutePath();
    QList<Item> items = standardItems();
    if (fault == QLatin1String("folder in the way")) {
        // The new attachment's place is taken by a folder: the second rename fails.
        const QString id = fileId("MediaDomain", kNewAttachment);
        // A folder with a child now sits at the attachment's stored path, so the worker cannot
        // replace it.
        QVERIFY(QDir().mkpath(MBDBParser::getBKFilePath(QDir(folder), id, false) + QStringLiteral("/x")));
    } else if (fault == QLatin1String("parent is a file")) {
        // The new file's path lies under sms.db's path, which treats an existing file as a folder.
        items.append(Item(QStringLiteral("HomeDomain"), m_local + QStringLiteral("/other.jpg"),
            kSms + QStringLiteral("/inside.jpg"), false, true));
    } else if (fault.startsWith(QLatin1String("hostile:"))) {
        // mid(8) skips "hostile:". split keeps an empty second part, so parts.at(1) exists even
        // for the empty-path row.
        const QStringList parts = fault.mid(8).split(QLatin1Char('|'));
        items.append(Item(parts.at(0), m_local + QStringLiteral("/other.jpg"), parts.at(1), true, true));
    }
    // The folder's own mtime is checked beside the hash of its contents. It moves when an entry is
    // created or removed inside the folder, even if the contents end up as before.
    const QByteArray before = backupgen::folderHash(folder);
    const QDateTime folderTime = QFileInfo(folder).lastModified();
    // When the object keeps a decrypted copy of the manifest, that copy must also come through
    // unchanged.
    const QString decrypted = backup->decryptedManifestPath;
    const QByteArray decryptedBefore = decrypted.isEmpty() ? QByteArray() : readFile(decrypted);

    int seen = 0;
    // The worker calls this before each step with the step's name and path. seen counts the steps
    // that matched.
    const Run run = place(*backup, items, [&](const QString &step, const QString &path, ProgressForm &form) {
        if (fault.startsWith(QLatin1String("cancel:"))) {
            // A cancel row names its step after "cancel:" (7 characters). On the at-th such step
            // the dialog is closed with 0, and the blocking connection holds the worker until the
            // close has run on the form's thread.
            if (step == fault.mid(7) && ++seen == at)
                QMetaObject::invokeMethod(
                    &form, [&form] { form.done(0); }, Qt::BlockingQueuedConnection);
            return;
        }
        // Other rows count only steps whose name equals the fault, so "folder in the way", "parent
        // is a file" and hostile rows never throw.
        if (step != fault)
            return;
        ++seen;
        const bool manifest
            = path.endsWith(QLatin1String("/Manifest.db")) || path.endsWith(QLatin1String("/Manifest.mbdb"));
        // With at set to -1 the throw comes at whichever rename targets the manifest, however many
        // renames come before it.
        if (seen == at || (at == -1 && manifest))
            throw std::runtime_error("injected");
    });
    QVERIFY(!run.done);
    if (error.isEmpty()) {
        // Cancelled runs must show no box at all.
        QCOMPARE(run.errors, QStringList());
    } else {
        QCOMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors.first().contains(error), qPrintable(run.errors.first()));
    }
    // Proves the injected step was actually reached; for at -1, qMax demands at least one matching
    // step.
    if (fault.startsWith(QLatin1String("rename")) || fault.startsWith(QLatin1String("cancel")))
        QVERIFY(seen >= qMax(at, 1));
    QCOMPARE(backupgen::folderHash(folder), before);
    QCOMPARE(QFileInfo(folder).lastModified(), folderTime);
    if (!decrypted.isEmpty())
        QCOMPARE(readFile(decrypted), decryptedBefore);
    // The object still reads the old backup.
    const QString copied = m_tmp.filePath(QStringLiteral("copied-after-failure"));
    // After the failed run the object must still read the original 9000-byte sms.db with its old
    // key.
    backup->copyFile(backup->smsDbNode, copied);
    QCOMPARE(readFile(copied), pattern(9000, 1));
}

QTEST_MAIN(TestMergeFiles)
#include "tst_mergefiles.moc"
