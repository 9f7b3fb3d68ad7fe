// Backup folders that no device writes (a manifest in write-ahead-log mode, content files that
// are links, names that are not text, keybags that are cut short, records without content,
// archive keys holding U+0000) read without leaving a trace, and files written into generated
// backups whose records the generator's own reader finds sound.

#include "backup/BackupManifest.h"
#include "common/BackupGenerator.h"
#include "common/TestSupport.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// Builds backup folders with the generator, some with contents no device writes, and checks two
// things. First, opening a folder and copying one record out of it through BackupManifest leaves
// the folder's hash and the sentinel file outside it unchanged. Second, files added with
// MBDBParser and saved back pass the generator's own verify, get folder records for every parent,
// and get inodes above the old highest. Every open follows the same order: readManifestInfo, then
// the passcode if the backup is encrypted, then parseInfo.
const QString kPassword = QStringLiteral("hostile-pw");
// Linked content files point at this file, and every read row compares its bytes at the end, so a
// write made through a link would show up there.
const QByteArray kSentinel = "sentinel: a file of the user outside the backup";

// A path goes as "path" only when its bytes survive a round trip through UTF-8 and hold no zero
// byte. For "Library/\xff", fromUtf8 turns the invalid byte into U+FFFD, which encodes back to
// three other bytes, so it goes as "path_hex".
QJsonObject file(const QByteArray &path, const QByteArray &text)
{
    QJsonObject entry { { "domain", "HomeDomain" }, { "text", QString::fromUtf8(text) } };
    // Names that are not text go to the generator as their bytes.
    if (QString::fromUtf8(path).toUtf8() == path && !path.contains('\0'))
        entry.insert("path", QString::fromUtf8(path));
    else
        entry.insert("path_hex", QString::fromLatin1(path.toHex()));
    return entry;
}

// Takes the entry by value and returns the changed copy, so a shared entry such as alpha stays
// unchanged for other rows.
QJsonObject with(QJsonObject entry, const char *key, const QJsonValue &value)
{
    entry.insert(QLatin1String(key), value);
    return entry;
}

// Top-level keys such as journal_mode or keybag_cut sit beside "files"; a "files" key in top is
// overwritten.
QJsonObject backupOf(const QJsonArray &files, const QJsonObject &top = QJsonObject())
{
    QJsonObject description = top;
    description.insert("files", files);
    return description;
}

const MBDBParser::_MBDBItem *findRecord(const BackupManifest &backup, const QByteArray &path)
{
    for (const MBDBParser::_MBDBItem &item : backup.items) {
        if (item.domain.value == "HomeDomain" && item.relativePath.value == path)
            return &item;
    }
    return nullptr;
}

// Folder records are left out, so the "files" column counts file records only.
int fileRecords(const BackupManifest &backup)
{
    int count = 0;
    for (const MBDBParser::_MBDBItem &item : backup.items)
        count += item.isFolder() ? 0 : 1;
    return count;
}

} // namespace

class TestHostileFolders : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readsLeaveNoTrace_data();
    void readsLeaveNoTrace();
    void writesDescribeContent_data();
    void writesDescribeContent();

private:
    QString newFolder();
    std::unique_ptr<BackupManifest> open(const QString &folder, bool encrypted);

    testsupport::TemporaryHome m_home;
    QTemporaryDir m_tmp;
    QString m_sentinel;
    // One counter numbers the backup folders and the copy, local and reread targets, so each row's
    // paths differ from every other row's.
    int m_count = 0;
};

void TestHostileFolders::initTestCase()
{
    QVERIFY(m_home.isValid() && m_tmp.isValid());
    m_sentinel = m_tmp.filePath(QStringLiteral("sentinel.txt"));
    testsupport::writeFile(m_sentinel, kSentinel);
}

QString TestHostileFolders::newFolder()
{
    return m_tmp.filePath(QStringLiteral("backup%1").arg(++m_count));
}

// Returns null only when the passcode is refused; an exception thrown while unlocking or parsing
// passes on to the caller.
std::unique_ptr<BackupManifest> TestHostileFolders::open(const QString &folder, bool encrypted)
{
    auto backup = std::make_unique<BackupManifest>(folder);
    backup->readManifestInfo();
    if (encrypted && !backup->setPasscodeNoUIThrow(kPassword))
        return nullptr;
    backup->parseInfo();
    return backup;
}

void TestHostileFolders::readsLeaveNoTrace_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QJsonObject>("description");
    QTest::addColumn<QString>("unlockError");
    QTest::addColumn<int>("files");
    QTest::addColumn<QByteArray>("copied");
    // A null QByteArray means the copy must throw; QByteArray("") is empty but not null and means
    // an empty copy.
    QTest::addColumn<QByteArray>("expected"); // the copy's content; null: the copy must fail

    const QJsonObject alpha = file("Library/a", "alpha");
    // The content file is swapped for a link to the sentinel, and the row expects the copy to
    // throw rather than follow the link.
    const QJsonObject linked = with(file("Library/secret.txt", "decoy"), "link_to", m_sentinel);
    // "store": false leaves the record without a content file, yet the row expects the copy to
    // succeed and produce an empty file.
    const QJsonObject empty = with(file("Library/empty", ""), "store", false);
    for (const char *version : { "14.4", "9.3" }) {
        for (const bool encrypted : { false, true }) {
            const QString layout = QStringLiteral("%1%2").arg(
                QLatin1String(version[0] == '9' ? "Manifest.mbdb" : "Manifest.db"),
                QLatin1String(encrypted ? ", encrypted" : ""));
            // newRow returns a reference to the row; the lambda returns its address so each call
            // site can keep streaming columns after version and encrypted.
            const auto row = [&](const char *name) {
                return &(QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name), layout)))
                    << QString::fromLatin1(version) << encrypted);
            };
            *row("content file links outside") << backupOf({ alpha, linked }) << QString() << 2
                                               << QByteArray("Library/secret.txt") << QByteArray();
            *row("empty record without content") << backupOf({ alpha, empty }) << QString() << 2
                                                 << QByteArray("Library/empty") << QByteArray("");
            *row("zero byte in a name") << backupOf(
                { file("Library/nul", "plain"), file(QByteArray("Library/nul\0tail", 16), "hidden") })
                                        << QString() << 2 << QByteArray("Library/nul") << QByteArray("plain");
            *row("bytes FF and FE in names")
                << backupOf({ file("Library/\xff", "ff"), file("Library/\xfe", "fe") }) << QString() << 2
                << QByteArray("Library/\xff") << QByteArray("ff");
            // Only encrypted backups have a keybag to cut; "damaged" must appear in the thrown
            // message, and the later columns are never read.
            if (encrypted)
                *row("keybag cut short") << backupOf({ alpha }, { { "keybag_cut", 10 } }) << "damaged" << 0
                                         << QByteArray() << QByteArray();
        }
    }
    // Write-ahead-log mode applies only to Manifest.db, so this row and the next two run in one
    // layout only.
    QTest::newRow("write-ahead-log Manifest.db")
        << "14.4" << false << backupOf({ alpha }, { { "journal_mode", "wal" } }) << QString() << 1
        << QByteArray("Library/a") << QByteArray("alpha");
    QTest::newRow("single-stage keybag with a manifest key")
        << "14.4" << true << backupOf({ alpha }, { { "two_stage", false }, { "encrypt_manifest", true } })
        << QString() << 1 << QByteArray("Library/a") << QByteArray("alpha");
    // fromUtf8 with an explicit length of 4 keeps the U+0000 and the trailing "x" in the key.
    QTest::newRow("archive key holding U+0000")
        << "14.4" << false
        << backupOf({ alpha,
               with(file("Library/b", "b"), "archive_keys",
                   QJsonObject { { QString::fromUtf8("\xc3\xa9\0x", 4), 1 } }) })
        << QString() << 1 << QByteArray("Library/a") << QByteArray("alpha");
}

void TestHostileFolders::readsLeaveNoTrace()
{
    QFETCH(QString, version);
    QFETCH(bool, encrypted);
    QFETCH(QJsonObject, description);
    QFETCH(QString, unlockError);
    QFETCH(int, files);
    QFETCH(QByteArray, copied);
    QFETCH(QByteArray, expected);

    const QString folder = newFolder();
    QVERIFY(backupgen::write(folder, description,
        QStringList { QStringLiteral("--ios-version"), version }
            + backupgen::passwordArgs(encrypted ? kPassword : QString())));
    // The hash is taken before BackupManifest touches the folder and is compared once every read
    // and copy has run.
    const QByteArray before = backupgen::folderHash(folder);

    BackupManifest backup(folder);
    backup.readManifestInfo();
    if (encrypted) {
        // An unlock either returns a result, which must be true and is allowed only when no error
        // is expected, or throws, which is allowed only when the message contains unlockError.
        try {
            QVERIFY(backup.setPasscodeNoUIThrow(kPassword));
            QVERIFY2(unlockError.isEmpty(), "the unlock should have failed");
        } catch (const std::runtime_error &e) {
            QVERIFY2(!unlockError.isEmpty() && QString::fromUtf8(e.what()).contains(unlockError), e.what());
        }
    }
    // After a failed unlock nothing is parsed; only the trace checks at the end run.
    if (unlockError.isEmpty()) {
        backup.parseInfo();
        QCOMPARE(fileRecords(backup), files);
        const MBDBParser::_MBDBItem *record = findRecord(backup, copied);
        QVERIFY(record);
        // The target lies in m_tmp, outside the backup folder, so a copy can never change the
        // folder's hash.
        const QString target = m_tmp.filePath(QStringLiteral("copy%1").arg(m_count));
        bool copiedWell = true;
        try {
            backup.copyItemThrow(*record, target);
        } catch (const std::runtime_error &) {
            copiedWell = false;
        }
        QCOMPARE(copiedWell, !expected.isNull());
        if (copiedWell)
            QCOMPARE(testsupport::readFile(target), expected);
        else
            QVERIFY(!QFileInfo::exists(target) || testsupport::readFile(target) != kSentinel);
    }
    QCOMPARE(backupgen::folderHash(folder), before);
    QCOMPARE(testsupport::readFile(m_sentinel), kSentinel);
}

void TestHostileFolders::writesDescribeContent_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("encrypted");
    // A JSON number is a double, and both 0x7FFFFFFF and 0xFFFFFFFF are exact in it; the two rows
    // put the old highest inode at the top of the signed and the unsigned 32-bit range.
    QTest::addColumn<qint64>("inode"); // of the backup's one file; 0: the generator's choice
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content");

    for (const char *version : { "14.4", "9.3" }) {
        for (const bool encrypted : { false, true }) {
            const QString layout = QStringLiteral("%1%2").arg(
                QLatin1String(version[0] == '9' ? "Manifest.mbdb" : "Manifest.db"),
                QLatin1String(encrypted ? ", encrypted" : ""));
            const auto row = [&](const char *name) {
                return &(QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name), layout)))
                    << QString::fromLatin1(version) << encrypted);
            };
            *row("empty file") << qint64(0) << "HomeDomain"
                               << "Library/new/empty.txt" << QByteArray("");
            *row("replaced file") << qint64(0) << "HomeDomain"
                                  << "Library/a" << QByteArray("a longer content than before");
            *row("file in a new domain") << qint64(0) << "NewDomain"
                                         << "x/y.txt" << QByteArray("new");
            *row("inode 0x7FFFFFFF") << qint64(0x7FFFFFFF) << "HomeDomain"
                                     << "Library/new/b.txt" << QByteArray("b");
            *row("inode 0xFFFFFFFF") << qint64(0xFFFFFFFF) << "HomeDomain"
                                     << "Library/new/b.txt" << QByteArray("b");
        }
    }
}

void TestHostileFolders::writesDescribeContent()
{
    QFETCH(QString, version);
    QFETCH(bool, encrypted);
    QFETCH(qint64, inode);
    QFETCH(QString, domain);
    QFETCH(QString, path);
    QFETCH(QByteArray, content);

    const QString folder = newFolder();
    QJsonObject alpha = file("Library/a", "alpha");
    if (inode)
        alpha.insert("inode", double(inode));
    QVERIFY(backupgen::write(folder, backupOf({ alpha }),
        QStringList { QStringLiteral("--ios-version"), version }
            + backupgen::passwordArgs(encrypted ? kPassword : QString())));
    const QString password = encrypted ? kPassword : QString();
    // Records are keyed by their hashed file name, the same key that getFileHashName gives below.
    const QHash<QString, QJsonObject> before = backupgen::records(folder, password);

    {
        // The block ends the backup and its map before the generator reads the folder.
        auto backup = open(folder, encrypted);
        QVERIFY(backup);
        MBDBParser::MBDBItemMap map = MBDBParser::parse(*backup);
        const QString local = m_tmp.filePath(QStringLiteral("local%1").arg(m_count));
        testsupport::writeFile(local, content);
        const QString target
            = MBDBParser::getBKFilePath(backup->dir, MBDBParser::getFileHashName(domain, path), true);
        // Removing any existing content file first lets the "replaced file" row write its longer
        // content in place of the old one.
        QFile::remove(target);
        MBDBParser::ProtectionClsKeyInfo key;
        // A class key is made only for encrypted backups; otherwise key keeps its default.
        if (encrypted)
            key = MBDBParser::newProtectionClsKey(backup->keybag, 4);
        BackupManifest::encryptFileThrow(local, target, key.key);
        QString error;
        QVERIFY2(MBDBParser::appendFile(map, true, target, domain, path, content.size(), &key, &key, &error),
            qPrintable(error));
        MBDBParser::save2File(map.items.values(), *backup);
    }

    // The verify command prints nothing for a sound backup, so empty output is the pass.
    QCOMPARE(
        backupgen::run(QStringList { QStringLiteral("verify"), folder } + backupgen::passwordArgs(password)),
        QByteArray());
    const QHash<QString, QJsonObject> after = backupgen::records(folder, password);
    const QJsonObject written = after.value(MBDBParser::getFileHashName(domain, path));
    QCOMPARE(written.value("size").toDouble(), double(content.size()));
    // The domain's root and every parent have their folder records.
    for (QString parent = path; !parent.isEmpty();) {
        const int slash = parent.lastIndexOf(QLatin1Char('/'));
        parent = slash < 0 ? QString() : parent.left(slash);
        QVERIFY2(after.value(MBDBParser::getFileHashName(domain, parent)).value("flags").toInt() == 2,
            qPrintable(domain + QLatin1Char('-') + parent));
    }
    // New records are numbered on from the highest inode, as the unsigned 64-bit number it is.
    double highest = 0;
    for (const QJsonObject &r : before)
        highest = qMax(highest, r.value("inode").toDouble());
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        if (!before.contains(it.key()))
            QVERIFY2(
                it->value("inode").toDouble() > highest, qPrintable(it->value("relative_path").toString()));
    }

    // The tree read afresh places the file under its domain, with its content.
    auto reread = open(folder, encrypted);
    QVERIFY(reread);
    const BackupManifest::_FileNode *node = &reread->rootNode;
    // HomeDomain files sit at the root by their path; files of any other domain sit under a node
    // named for the domain, so "NewDomain" with "x/y.txt" gives NewDomain, x, y.txt.
    const QStringList parts
        = (domain == QLatin1String("HomeDomain") ? path : domain + QLatin1Char('/') + path)
              .split(QLatin1Char('/'));
    for (const QString &part : parts) {
        const BackupManifest::_FileNode *next = nullptr;
        for (const BackupManifest::_FileNode *child : node->children)
            next = child->name == part ? child : next;
        QVERIFY2(next, qPrintable(part));
        node = next;
    }
    const QString copy = m_tmp.filePath(QStringLiteral("reread%1").arg(m_count));
    reread->copyFile(node, copy);
    // Reading afresh through the rebuilt tree proves that the appended record and its content file
    // agree.
    QCOMPARE(testsupport::readFile(copy), content);
}

QTEST_GUILESS_MAIN(TestHostileFolders)
#include "tst_hostilefolders.moc"
