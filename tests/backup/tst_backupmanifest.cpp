// The backup folder object on backups written by the independent generator: summary, file tree
// and well-known files, unlock and per-file cipher, and hostile record names.

#include "backup/BackupManifest.h"
#include "backup/QOpenSSLEVPAES.h"
#include "common/BackupGenerator.h"
#include "common/TestSupport.h"
#include "foundation/DataFolders.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

using Node = BackupManifest::_FileNode;

namespace {

using testsupport::writeFile;

// The same non-ASCII password as the generator is given, so the password's byte encoding matters
// for unlocking.
const QString kPassword = QStringLiteral("pässword");
// Used both as the generator's --udid and as the backup folder's name.
const QString kUdid = QStringLiteral("00008030-001a2b3c4d5e6f70");

// Byte i is (7 * i + seed) mod 256: seed 1 gives 1, 8, 15 and so on. A shifted, truncated or stale
// copy therefore shows in a byte compare.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

// 20000 bytes is not a multiple of the 8192-byte copy step, so a plain copy reports progress at
// 8192, 16384 and then 20000.
const QByteArray kSmsDb = pattern(20000, 1);
const QByteArray kNotes = pattern(4096, 2); // a whole number of cipher blocks
// Stored with class 3 below, which makes it the only class-3 file and so the class-3 sample of
// firstEncryptedItem.
const QByteArray kPrefs = pattern(100, 3);

// A file's content defaults to its own path, so an exported copy can be traced to its record. The
// protection class is 4 unless given.
QJsonObject file(const char *domain, const QString &path, int protectionClass = 4)
{
    return QJsonObject { { "domain", domain }, { "path", path }, { "text", path },
        { "protection_class", protectionClass } };
}

// Replaces the path text with exact bytes in base64, and sets the modification time that a copy
// must carry.
QJsonObject withContent(QJsonObject entry, const QByteArray &content, int mtime)
{
    entry.remove("text");
    entry.insert("base64", QString::fromLatin1(content.toBase64()));
    entry.insert("mtime", mtime);
    return entry;
}

// Every well-known file (the address book with its name, the call history with its domain in
// other letters), message files of each kind of key, camera-roll files, voicemail and
// recordings, and each kind of top folder.
QJsonObject description()
{
    const QJsonArray files {
        withContent(file("HomeDomain", "Library/SMS/sms.db"), kSmsDb, 1500000000),
        file("HomeDomain", "Library/AddressBook/ADDRESSBOOK.sqlitedb"),
        file("HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb"),
        withContent(file("HomeDomain", "Library/Notes/notes.sqlite"), kNotes, 1400000000),
        file("HomeDomain", "Library/Calendar/Calendar.sqlitedb"),
        file("HomeDomain", "Library/Calendar/Extras.db"),
        file("MediaDomain", "Media/Recordings/Recordings.db"),
        file("HomeDomain", "Library/Voicemail/voicemail.db"),
        file("HomeDomain", "Library/Safari/Bookmarks.db"),
        file("WIRELESSDOMAIN", "Library/CallHistory/call_history.db"),
        file("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata"),
        file("HomeDomain", "Library/Voicemail/12.amr"),
        file("HomeDomain", "Library/Voicemail/12.txt"),
        withContent(file("HomeDomain", "Library/Preferences/p.plist", 3), kPrefs, 1300000000),
        file("MediaDomain", "Library/SMS/Attachments/ab/12/IMG_0001-preview-left.jpg"),
        file("MediaDomain", "Library/SMS/Attachments/ab/IMG_0002.jpg"),
        file("MediaDomain", "Library/SMS/Parts/0a/03/12-1.jpg"),
        file("MediaDomain", "Media/Recordings/20200101 101010.m4a"),
        file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0003.JPG"),
        file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0004.MOV"),
        file("CameraRollDomain", "Media/PhotoData/MetaData/DCIM/100APPLE/IMG_0003.THM"),
        file("CameraRollDomain", "Media/DCIM/.THMB/x/100APPLE___IMG_0005.jpg"),
        file("AppDomain-com.example.app", "Documents/a.txt"),
        file("AppDomainGroup-group.example", "Library/x.plist"),
        file("SysContainerDomain-x", "a/b"),
    };
    return QJsonObject { { "files", files } };
}

// Climbs parent links up to the root, which has none, and joins the names from the top down; the
// root and null both give an empty string.
QString treePath(const Node *node)
{
    QStringList parts;
    for (; node && node->parent; node = node->parent)
        parts.prepend(node->name);
    return parts.join(QLatin1Char('/'));
}

// printableName renders non-text bytes of a domain or path in readable form, so the dump stays
// comparable as text.
QString recordText(const Node *node)
{
    return MBDBParser::printableName(node->item.domain.value) + QLatin1String(" | ")
        + MBDBParser::printableName(node->item.relativePath.value)
        + QLatin1String(node->item.isFolder() ? " | dir" : "");
}

// The whole tree, one node a line in child order with the record it carries, then every
// well-known node and index by tree path: two builds of one backup give the same text exactly
// when they made the same tree.
QString treeDump(const BackupManifest &backup)
{
    // Appended piece by piece: `out += a + b` with the string builder reserves the exact new
    // length, which reallocates the whole dump on every line.
    QString out;
    // Walks depth first in each node's stored child order, indenting two spaces per level. A child
    // whose parent pointer is not this node fails the test and ends that branch.
    std::function<void(const Node *, int)> walk = [&](const Node *node, int depth) {
        for (const Node *child : node->children) {
            QCOMPARE(child->parent, node);
            out.append(QString(depth * 2, QLatin1Char(' '))).append(child->name).append(QLatin1String(" ["));
            out.append(recordText(child)).append(QLatin1String("]\n"));
            walk(child, depth + 1);
        }
    };
    walk(&backup.rootNode, 0);
    // A null well-known node prints "-", which differs from any path.
    const auto line = [&](const QString &what, const Node *node) {
        out.append(what).append(QLatin1String(": "));
        out.append(node ? treePath(node) : QStringLiteral("-")).append(QLatin1Char('\n'));
    };
    // The fixed order here keeps the dump comparable between builds.
    const std::pair<const char *, const Node *> single[] = { { "sms", backup.smsDbNode },
        { "address book", backup.addressBookNode }, { "address book images", backup.addressBookImagesNode },
        { "notes", backup.notesNode }, { "calendar", backup.calendarNode },
        { "calendar extras", backup.calendarExtrasNode }, { "recordings", backup.recordingsDbNode },
        { "voicemail", backup.voicemailDbNode }, { "bookmarks", backup.bookmarksNode },
        { "call history", backup.callHistoryDbNode }, { "call history store", backup.callHistoryStoreNode } };
    for (const auto &known : single)
        line(QString::fromLatin1(known.first), known.second);
    for (const Node *node : backup.photoNodes)
        line(QStringLiteral("photo"), node);
    for (const Node *node : backup.videoNodes)
        line(QStringLiteral("video"), node);
    // QMap iterates in key order, so these lines do not depend on insertion order.
    const std::pair<const char *, const QMap<QString, Node *> *> maps[] = {
        { "thumb", &backup.photoThumbNodes }, { "part", &backup.smsPartNodes },
        { "attachment", &backup.smsAttachmentNodes }, { "sms file", &backup.smsFileNodes },
        { "recording", &backup.recordingNodes } };
    for (const auto &map : maps) {
        for (auto it = map.second->constBegin(); it != map.second->constEnd(); ++it)
            line(QString::fromLatin1(map.first) + QLatin1Char(' ') + it.key(), it.value());
    }
    for (auto it = backup.voicemailNodes.constBegin(); it != backup.voicemailNodes.constEnd(); ++it)
        line(QStringLiteral("voicemail %1").arg(it.key()), it.value());
    return out;
}

// Returns a marker rather than empty bytes, so a missing file can never match expected empty
// content.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(cannot read)");
}

// What the copy workers do with a tree: a folder per folder node, each file under its node's name.
void exportNode(const BackupManifest &backup, const Node *node, const QDir &target)
{
    // isFolder decides, not the child count, so a folder node without children still becomes an
    // empty directory.
    if (node->item.isFolder()) {
        target.mkdir(node->name);
        const QDir sub(target.filePath(node->name));
        for (const Node *child : node->children)
            exportNode(backup, child, sub);
    } else if (QFile::exists(MBDBParser::getBKFilePath(backup.dir, node->item.backupFileName(), false))) {
        backup.copyFile(node, target.filePath(node->name));
    }
}

// Kept global because qInstallMessageHandler takes a plain function; it is cleared before each
// use.
QStringList warnings;
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Only warnings are kept; other messages are dropped, not passed on to the previous handler.
    if (type == QtWarningMsg)
        warnings.append(text);
}

struct Progress {
    QList<QPair<qint64, qint64>> calls;
    // Static, with a context pointer, to fit the callback form copyFile takes; each call appends
    // its (total, done) pair.
    static void record(qint64 total, qint64 done, void *context)
    {
        static_cast<Progress *>(context)->calls.append({ total, done });
    }
};

} // namespace

class TestBackupManifest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void layouts_data();
    void summary_data() { layouts_data(); }
    void summary();
    void displayNameAndDate_data();
    void displayNameAndDate();
    void missingSummary();
    void dirPathMd5();
    void tree_data() { layouts_data(); }
    void tree();
    void copyAndCipher_data() { layouts_data(); }
    void copyAndCipher();
    void unlock_data();
    void unlock();
    void cipherFailures();
    void treeOfOverlappingDomains_data();
    void treeOfOverlappingDomains();
    void damagedPartWayLeavesNoTree_data();
    void damagedPartWayLeavesNoTree();
    void hostileNamesStayInside_data();
    void hostileNamesStayInside();

private:
    // The layout folder, then the identifier, so every generated backup's folder is named kUdid.
    QString folderOf(const QString &layout) const
    {
        return m_tmp.filePath(layout + QLatin1Char('/') + kUdid);
    }
    // A backup opened the way the device record opens one.
    std::unique_ptr<BackupManifest> open(const QString &layout, const QString &password);

    testsupport::TemporaryHome m_home;
    QTemporaryDir m_tmp;
};

void TestBackupManifest::initTestCase()
{
    // A fixed zone makes the local wall-clock date checked in displayNameAndDate the same on every
    // machine.
    testsupport::setTimeZone("Europe/Berlin");
    QVERIFY(m_home.isValid() && m_tmp.isValid());
    // Five backups are written once, before any test, and are shared by the data-driven tests;
    // each is seeded with its own name and has the device name "Tom".
    const struct {
        const char *name;
        const char *version;
        bool encrypted;
    } layouts[] = { { "ios14", "14.4", false }, { "ios14-encrypted", "14.4", true },
        { "ios10.1-encrypted", "10.1", true }, { "ios9", "9.3", false },
        { "ios5-encrypted", "5.1.1", true } };
    for (const auto &l : layouts) {
        QVERIFY(backupgen::write(folderOf(QString::fromLatin1(l.name)), description(),
            QStringList { QStringLiteral("--ios-version"), QString::fromLatin1(l.version),
                QStringLiteral("--udid"), kUdid, QStringLiteral("--device-name"), QStringLiteral("Tom"),
                QStringLiteral("--seed"), QString::fromLatin1(l.name) }
                + backupgen::passwordArgs(l.encrypted ? kPassword : QString())));
    }
}

void TestBackupManifest::layouts_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("encryptedManifestDb");
    // encryptedManifestDb is true only for the encrypted 14.4 layout; the encrypted 10.1 and 5.1.1
    // layouts keep their manifest unencrypted.
    QTest::newRow("iOS 14, Manifest.db") << "ios14" << QString() << false;
    QTest::newRow("iOS 14, encrypted, Manifest.db encrypted") << "ios14-encrypted" << kPassword << true;
    QTest::newRow("iOS 10.1, encrypted, one-stage keybag") << "ios10.1-encrypted" << kPassword << false;
    QTest::newRow("iOS 9, Manifest.mbdb") << "ios9" << QString() << false;
    QTest::newRow("iOS 5, encrypted, Manifest.mbdb") << "ios5-encrypted" << kPassword << false;
}

std::unique_ptr<BackupManifest> TestBackupManifest::open(const QString &layout, const QString &password)
{
    // The steps run in this order: the summary first, then the password only when the summary says
    // the backup is encrypted, then the tree.
    auto backup = std::make_unique<BackupManifest>(folderOf(layout));
    backup->readManifestInfo();
    if (backup->info.isEncrypted && !backup->setPasscodeNoUIThrow(password))
        qFatal("the generator's password does not unlock %s", qPrintable(layout));
    backup->parseInfo();
    return backup;
}

void TestBackupManifest::summary()
{
    QFETCH(QString, layout);
    QFETCH(QString, password);
    QFETCH(bool, encryptedManifestDb);
    BackupManifest backup(folderOf(layout));
    backup.readManifestInfo();
    // The two oldest layouts report an older product type.
    const bool old = layout == QLatin1String("ios9") || layout == QLatin1String("ios5-encrypted");
    QCOMPARE(backup.info.uniqueDeviceID, kUdid);
    QCOMPARE(backup.info.deviceName, QStringLiteral("Tom"));
    QCOMPARE(backup.info.productType, old ? QStringLiteral("iPhone4,1") : QStringLiteral("iPhone10,3"));
    QCOMPARE(backup.info.productVersion,
        QString::fromLatin1(layout == "ios14" || layout == "ios14-encrypted" ? "14.4"
                : layout == "ios10.1-encrypted"                              ? "10.1"
                : layout == "ios9"                                           ? "9.3"
                                                                             : "5.1.1"));
    QCOMPARE(backup.info.serialNumber, QStringLiteral("F2LTESTG0HGD"));
    QCOMPARE(backup.info.isEncrypted, !password.isEmpty());
    QVERIFY(!backup.info.backupKeyBag.isEmpty());
    // The stored manifest key field is 44 bytes where present, while the key unlocked from it (see
    // unlock) is 32 bytes.
    QCOMPARE(backup.info.manifestKey.size(), encryptedManifestDb ? 44 : 0);
    // The folder is named by the device identifier.
    QCOMPARE(backup.displayName, QStringLiteral("Tom"));
    // Nothing is unlocked or parsed by reading the summary.
    QVERIFY(backup.passcode.isEmpty() && backup.keybag.classKeys.isEmpty() && backup.items.isEmpty());
}

void TestBackupManifest::displayNameAndDate_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<bool>("withStatus");
    QTest::addColumn<QString>("displayName");
    // A folder named exactly by the identifier shows the device name. The identifier plus a suffix
    // shows the name with that suffix, "Tom-20210304-050607". Any other folder name is appended to
    // the device name, "Tom-MyPhone".
    QTest::newRow("identifier") << kUdid << false << "Tom";
    QTest::newRow("identifier and stamp") << kUdid + "-20210304-050607" << true << "Tom-20210304-050607";
    QTest::newRow("own name") << "MyPhone" << true << "Tom-MyPhone";
}

// The display name comes from the folder name; the date of "Manifest.plist" gives way to the
// time "Status.plist" was written.
void TestBackupManifest::displayNameAndDate()
{
    QFETCH(QString, folderName);
    QFETCH(bool, withStatus);
    QFETCH(QString, displayName);
    const QString folder = m_tmp.filePath(QStringLiteral("names/") + folderName);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(folderOf("ios14") + "/Manifest.plist", folder + "/Manifest.plist"));
    // A fixed instant, set as Status.plist's modification time.
    const QDateTime statusTime = QDateTime::fromSecsSinceEpoch(1641092645);
    if (withStatus) {
        // Only the file's modification time is used; its content is not a property list.
        writeFile(folder + "/Status.plist", "status");
        QFile f(folder + "/Status.plist");
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(statusTime, QFileDevice::FileModificationTime));
    }
    BackupManifest backup(folder);
    backup.readManifestInfo();
    QCOMPARE(backup.displayName, displayName);
    // The generator's date is a wall-clock reading, shown as such in the local zone.
    const QDateTime manifestDate(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
    QCOMPARE(
        backup.info.date.toSecsSinceEpoch(), (withStatus ? statusTime : manifestDate).toSecsSinceEpoch());
}

void TestBackupManifest::missingSummary()
{
    // The "&" and the space check that the message carries the folder name unescaped.
    const QString folder = m_tmp.filePath(QStringLiteral("empty & folder"));
    QVERIFY(QDir().mkpath(folder));
    BackupManifest backup(folder);
    try {
        backup.readManifestInfo();
        QFAIL("no error for a folder without Manifest.plist");
    } catch (const std::runtime_error &e) {
        const QString text = QString::fromUtf8(e.what());
        // Plain text: the box that shows it escapes the folder's name.
        QVERIFY2(
            text.startsWith(QStringLiteral("Cannot find ") + folder + QStringLiteral("/Manifest.plist\n")),
            qPrintable(text));
        QVERIFY(text.contains(QLatin1String("/help/allow-backup-folder-access.html.")));
    }
    // A failed read leaves the summary fields empty.
    QVERIFY(backup.info.uniqueDeviceID.isEmpty() && backup.displayName.isEmpty());
}

void TestBackupManifest::dirPathMd5()
{
    const QString folder = folderOf("ios14");
    // Reaches the same folder through ".." and ".", so the hash must come from the normalised
    // path.
    const QString same = m_tmp.filePath(QStringLiteral("ios9/../ios14/./") + kUdid);
    QCOMPARE(BackupManifest(same).dirPathMd5(), BackupManifest(folder).dirPathMd5());
    // The hash is g_pathHash of the absolute path, so every spelling of one folder gives one
    // value.
    QCOMPARE(BackupManifest(folder).dirPathMd5(), g_pathHash(QDir(folder).absolutePath()));
    QVERIFY(BackupManifest(folder).dirPathMd5() != BackupManifest(folderOf("ios9")).dirPathMd5());
}

void TestBackupManifest::tree()
{
    QFETCH(QString, layout);
    QFETCH(QString, password);
    // The folder's hash before and after shows that opening, parsing and destroying the object
    // write nothing into the backup.
    const QByteArray before = backupgen::folderHash(folderOf(layout));
    std::unique_ptr<BackupManifest> backup = open(layout, password);

    // Every record is held, with the highest inode the generator gave.
    const QHash<QString, QJsonObject> theirs = backupgen::records(folderOf(layout), password);
    QCOMPARE(backup->items.size(), theirs.size());
    qint64 maxInode = 0;
    for (const QJsonObject &r : theirs)
        maxInode = qMax(maxInode, qint64(r.value("inode").toDouble()));
    QCOMPARE(qint64(backup->maxInode), maxInode);

    // System domains merge into one tree; applications and other domains get top folders. Domain
    // names group exactly as written: only the well-known files are found in any letter case.
    QStringList top;
    // Sorted here so this check ignores child order, which treeOfOverlappingDomains checks
    // instead.
    for (const Node *n : backup->rootNode.children)
        top.append(n->name);
    top.sort();
    QCOMPARE(top,
        QStringList({ "AppDomainGroup", "Applications", "Library", "Media", "SysContainerDomain-x",
            "WIRELESSDOMAIN" }));
    // Library and Media carry records from the system domains. The other top folders are made
    // without a record of their own: folder type, zero size and zero time.
    for (const Node *n : backup->rootNode.children) {
        QCOMPARE(n->parent, &backup->rootNode);
        if (n->name == QLatin1String("Library") || n->name == QLatin1String("Media"))
            continue;
        QVERIFY(n->item.isFolder());
        QCOMPARE(n->item.size, qint64(0));
        QCOMPARE(n->item.lastModified, 0u);
    }

    struct Known {
        const char *name;
        Node *node;
        const char *path;
    };
    const Known known[] = {
        { "sms", backup->smsDbNode, "Library/SMS/sms.db" },
        { "address book", backup->addressBookNode, "Library/AddressBook/ADDRESSBOOK.sqlitedb" },
        { "address book images", backup->addressBookImagesNode,
            "Library/AddressBook/AddressBookImages.sqlitedb" },
        { "notes", backup->notesNode, "Library/Notes/notes.sqlite" },
        { "calendar", backup->calendarNode, "Library/Calendar/Calendar.sqlitedb" },
        { "calendar extras", backup->calendarExtrasNode, "Library/Calendar/Extras.db" },
        { "recordings", backup->recordingsDbNode, "Media/Recordings/Recordings.db" },
        { "voicemail", backup->voicemailDbNode, "Library/Voicemail/voicemail.db" },
        { "bookmarks", backup->bookmarksNode, "Library/Safari/Bookmarks.db" },
        { "call history", backup->callHistoryDbNode, "Library/CallHistory/call_history.db" },
        { "call history store", backup->callHistoryStoreNode, "Library/CallHistoryDB/CallHistory.storedata" },
    };
    for (const Known &k : known) {
        QVERIFY2(k.node, k.name);
        // call_history.db lies under the "WIRELESSDOMAIN" top folder and is still found as a
        // well-known node; the other well-known files sit under Library or Media.
        const QString top
            = k.node == backup->callHistoryDbNode ? QStringLiteral("WIRELESSDOMAIN/") : QString();
        QCOMPARE(treePath(k.node), top + QString::fromLatin1(k.path));
        // The record keeps its relative path as written, without any top-folder prefix.
        QCOMPARE(k.node->item.relativePath.toString(), QString::fromLatin1(k.path));
    }
    QCOMPARE(backup->smsDbNode->parent->name, QStringLiteral("SMS"));
    // sms.db sits at Library/SMS, two folders below the root.
    QCOMPARE(backup->smsDbNode->parent->parent->parent, &backup->rootNode);

    // Keyed by the number before ".amr". "12.txt", with the same number, is not a voicemail node,
    // so there is only one.
    QCOMPARE(treePath(backup->voicemailNodes.value(12)), QStringLiteral("Library/Voicemail/12.amr"));
    QCOMPARE(backup->voicemailNodes.size(), 1);
    // Keyed by the device path under "/var/mobile/" without the extension. A "-preview-left" file
    // is also filed under its "-preview" name, and both keys point at one node.
    const QString a = QStringLiteral("/var/mobile/Library/SMS/Attachments/ab/");
    QCOMPARE(QStringList(backup->smsFileNodes.keys()),
        QStringList({ a + "12/IMG_0001-preview", a + "12/IMG_0001-preview-left", a + "IMG_0002",
            "/var/mobile/Library/SMS/Parts/0a/03/12-1" }));
    QCOMPARE(backup->smsFileNodes.value(a + "12/IMG_0001-preview")->name,
        QStringLiteral("IMG_0001-preview-left.jpg"));
    // Only the attachment directly under "ab" is an attachment node, keyed as folder/name without
    // the extension; the one under "ab/12" appears only among the sms files.
    QCOMPARE(QStringList(backup->smsAttachmentNodes.keys()), QStringList({ "ab/IMG_0002" }));
    QCOMPARE(QStringList(backup->smsPartNodes.keys()), QStringList({ "12-1" }));
    // Recordings keep their extension in the key, unlike parts and attachments.
    QCOMPARE(QStringList(backup->recordingNodes.keys()), QStringList({ "20200101 101010.m4a" }));
    QCOMPARE(backup->photoNodes.size(), 1);
    QCOMPARE(backup->photoNodes.at(0)->name, QStringLiteral("IMG_0003.JPG"));
    QCOMPARE(backup->videoNodes.size(), 1);
    QCOMPARE(backup->videoNodes.at(0)->name, QStringLiteral("IMG_0004.MOV"));
    // IMG_0003 comes from the .THM metadata file. IMG_0005 comes from the .THMB file, whose
    // "100APPLE___" prefix and extension are dropped from the key.
    QCOMPARE(QStringList(backup->photoThumbNodes.keys()), QStringList({ "IMG_0003", "IMG_0005" }));

    // Starts from a node with no children, so a missing Applications folder fails the size check
    // below instead of leaving a null pointer.
    const Node *app = backup->smsDbNode;
    for (const Node *n : backup->rootNode.children) {
        if (n->name == QLatin1String("Applications"))
            app = n;
    }
    QCOMPARE(app->children.size(), 1);
    // The app domain's suffix becomes a folder under Applications, and the record's path continues
    // below that folder.
    QCOMPARE(treePath(app->children.at(0)->children.at(0)->children.at(0)),
        QStringLiteral("Applications/com.example.app/Documents/a.txt"));

    // A second call builds nothing more.
    const int nodes = backup->rootNode.children.size();
    const Node *sms = backup->smsDbNode;
    backup->parseInfo();
    QCOMPARE(backup->rootNode.children.size(), nodes);
    QCOMPARE(backup->smsDbNode, sms);

    // Destroyed before the hash is taken, so anything the destructor does to the folder would
    // show.
    backup.reset();
    QCOMPARE(backupgen::folderHash(folderOf(layout)), before);
}

// Files come out byte for byte with the record's time, encrypted or not; what is encrypted
// with a file key decrypts back; the folder is never written.
void TestBackupManifest::copyAndCipher()
{
    QFETCH(QString, layout);
    QFETCH(QString, password);
    const QByteArray before = backupgen::folderHash(folderOf(layout));
    std::unique_ptr<BackupManifest> backup = open(layout, password);
    QTemporaryDir out;

    Progress progress;
    const QString sms = out.filePath(QStringLiteral("deep/er/sms.db"));
    // The missing folders "deep/er" are created by copyFile.
    backup->copyFile(backup->smsDbNode, sms, &progress, &Progress::record);
    QCOMPARE(readAll(sms), kSmsDb);
    // The copy carries the record's modification time from the description.
    QCOMPARE(QFileInfo(sms).lastModified().toSecsSinceEpoch(), qint64(1500000000));
    // Plain copies report (total, done) every 8192 bytes; decrypting copies report nothing.
    if (password.isEmpty())
        QCOMPARE(progress.calls,
            (QList<QPair<qint64, qint64>> { { 20000, 8192 }, { 20000, 16384 }, { 20000, 20000 } }));
    else
        QVERIFY(progress.calls.isEmpty());

    // An existing copy is replaced; a null node does nothing.
    writeFile(out.filePath("notes"), pattern(9000, 9));
    // 9000 bytes are replaced by 4096, and the exact compare shows that the old tail is gone.
    backup->copyFile(backup->notesNode, out.filePath("notes"));
    QCOMPARE(readAll(out.filePath("notes")), kNotes);
    backup->copyFile(nullptr, out.filePath("nothing"));
    QVERIFY(!QFile::exists(out.filePath("nothing")));

    if (!password.isEmpty()) {
        MBDBParser::ProtectionClsKeyInfo class3, class4;
        backup->firstEncryptedItem(class3, class4);
        const MBDBParser::_MBDBItem prefs
            = backup->items.value(MBDBParser::getFileHashName("HomeDomain", "Library/Preferences/p.plist"));
        // p.plist is the only class-3 file, so the class-3 sample must carry its wrapped key.
        QCOMPARE(class3.protectionClass, 3);
        QCOMPARE(class3.wrappedKey.value, prefs.encryptionKey.value);
        QCOMPARE(class4.protectionClass, 4);
        // The sample's unwrapped key decrypts p.plist's backup file back to its original bytes.
        backup->decryptFileThrow(class3.key,
            MBDBParser::getBKFilePath(backup->dir, prefs.backupFileName(), false), out.filePath("prefs"));
        QCOMPARE(readAll(out.filePath("prefs")), kPrefs);

        // Round trip through the file cipher, with a length of whole blocks.
        BackupManifest::encryptFileThrow(out.filePath("notes"), out.filePath("notes.enc"), class4.key);
        // 4096 bytes is 256 whole blocks, so the padding adds a full 16-byte block: 4096 + 16 =
        // 4112.
        QCOMPARE(QFileInfo(out.filePath("notes.enc")).size(), qint64(4096 + 16));
        backup->decryptFileThrow(class4.key, out.filePath("notes.enc"), out.filePath("notes.back"));
        QCOMPARE(readAll(out.filePath("notes.back")), kNotes);
    }
    // With no key the file is copied as it is, and never over an existing one.
    BackupManifest::encryptFileThrow(out.filePath("notes"), out.filePath("notes.copy"), QByteArray());
    QCOMPARE(readAll(out.filePath("notes.copy")), kNotes);
    // The second copy to the same destination throws instead of overwriting it.
    QVERIFY_EXCEPTION_THROWN(
        BackupManifest::encryptFileThrow(out.filePath("notes"), out.filePath("notes.copy"), QByteArray()),
        std::runtime_error);

    backup.reset();
    QCOMPARE(backupgen::folderHash(folderOf(layout)), before);
}

void TestBackupManifest::unlock_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("encryptedManifestDb");
    QTest::newRow("iOS 14") << "ios14-encrypted" << true;
    QTest::newRow("iOS 10.1") << "ios10.1-encrypted" << false;
    QTest::newRow("iOS 5") << "ios5-encrypted" << false;
}

// A wrong password changes nothing but the keybag; the right one unlocks, and a decrypted
// manifest database lives only in the private cache of the object, gone with it.
void TestBackupManifest::unlock()
{
    QFETCH(QString, layout);
    QFETCH(bool, encryptedManifestDb);
    const QByteArray before = backupgen::folderHash(folderOf(layout));
    auto backup = std::make_unique<BackupManifest>(folderOf(layout));
    backup->readManifestInfo();

    // After a wrong password, the passcode, the manifest key and the decrypted path all stay
    // empty.
    QVERIFY(!backup->setPasscodeNoUIThrow(kPassword + "x"));
    QVERIFY(backup->passcode.isEmpty() && backup->manifestDbKey.isEmpty()
        && backup->decryptedManifestPath.isEmpty());
    // The check behind the progress form gives the same answers.
    QVERIFY(!backup->setPasscode(QStringLiteral("wrong")));
    QVERIFY(backup->setPasscode(kPassword));
    QCOMPARE(backup->passcode, kPassword);
    // A 32-byte key exists only where Manifest.db is encrypted.
    QCOMPARE(backup->manifestDbKey.size(), encryptedManifestDb ? 32 : 0);
    QCOMPARE(backup->decryptedManifestPath.isEmpty(), !encryptedManifestDb);

    const QString decrypted = backup->decryptedManifestPath;
    if (encryptedManifestDb) {
        QCOMPARE(QFileInfo(decrypted).fileName(), QStringLiteral("Manifest-decrypted.db"));
        // The decrypted copy lies under g_dataSaveDir, never in the backup folder.
        QVERIFY(decrypted.startsWith(g_dataSaveDir().absolutePath() + QLatin1Char('/')));
        // The first 16 bytes are the SQLite file header, so the decryption produced a database.
        QCOMPARE(readAll(decrypted).left(16), QByteArray("SQLite format 3\0", 16));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // The folder holding the copy grants no permission to group or others.
        QCOMPARE(QFileInfo(QFileInfo(decrypted).absolutePath()).permissions() & others, QFile::Permissions());
    }
    backup->parseInfo();
    QVERIFY(backup->smsDbNode);
    backup.reset();
    // Destroying the object removes the copy's whole folder.
    if (encryptedManifestDb)
        QVERIFY(!QFileInfo::exists(QFileInfo(decrypted).absolutePath()));
    QCOMPARE(backupgen::folderHash(folderOf(layout)), before);
}

void TestBackupManifest::cipherFailures()
{
    QTemporaryDir out;
    // The wrong key below differs from this one only in its pattern seed.
    const QByteArray key = pattern(32, 5);
    writeFile(out.filePath("plain"), kNotes);
    BackupManifest::encryptFileThrow(out.filePath("plain"), out.filePath("enc"), key);
    // A bare object on the scratch folder, with no summary read; it is used only for
    // decryptFileThrow.
    BackupManifest backup(out.path());

    // A wrong key shows in the padding of the last block.
    try {
        backup.decryptFileThrow(pattern(32, 6), out.filePath("enc"), out.filePath("wrong"));
        QFAIL("no error for a wrong key");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
            QStringLiteral("A file of the backup could not be decrypted: the backup may be damaged, or its "
                           "password changed."));
    }
    // A destination that cannot be made is an error, not a silent gap in the output.
    try {
        // "plain" is a file, so no path inside it can be created.
        backup.decryptFileThrow(key, out.filePath("enc"), out.filePath("plain/inside"));
        QFAIL("no error for a destination that cannot be made");
    } catch (const std::runtime_error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith("can not create " + out.filePath("plain/inside")),
            e.what());
    }
    // A missing source throws, and so does a 16-byte key given to the 256-bit cipher.
    QVERIFY_EXCEPTION_THROWN(
        backup.decryptFileThrow(key, out.filePath("missing"), out.filePath("x")), std::runtime_error);
    QVERIFY_EXCEPTION_THROWN(
        backup.decryptFileThrow(key.left(16), out.filePath("enc"), out.filePath("x")), std::runtime_error);

    // A locked encrypted backup copies no cipher text as if it were the file.
    BackupManifest locked(folderOf("ios5-encrypted"));
    locked.readManifestInfo();
    locked.parseInfo();
    QVERIFY(locked.smsDbNode);
    // The copy throws and leaves no file behind.
    QVERIFY_EXCEPTION_THROWN(locked.copyFile(locked.smsDbNode, out.filePath("sms")), std::runtime_error);
    QVERIFY(!QFile::exists(out.filePath("sms")));
    MBDBParser::ProtectionClsKeyInfo class3, class4;
    try {
        locked.firstEncryptedItem(class3, class4);
        QFAIL("sample keys from a locked keybag");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("BackupManifest::firstEncryptedItem, no valid keys"));
    }

    // A plain copy whose destination cannot be made is an error too.
    BackupManifest plain(folderOf("ios9"));
    plain.readManifestInfo();
    plain.parseInfo();
    QVERIFY_EXCEPTION_THROWN(plain.copyFile(plain.smsDbNode, out.filePath("plain/sms")), std::runtime_error);
}

void TestBackupManifest::treeOfOverlappingDomains_data()
{
    QTest::addColumn<int>("padding");
    QTest::addColumn<QString>("rowOrder");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("expected");
    // Duplicates resolve as follows. RootDomain's Library/Preferences/a.plist and the Applications
    // domain's a.txt land on paths already taken and do not appear. RootDomain's Media/Recordings
    // file gives way to MediaDomain's folder. "homedomain" gets its own top folder, yet its
    // notes.sqlite is still the notes node. x.amr, having no number, is not a voicemail node.
    const QByteArray few(R"(AppDomain- [ |  | dir]
  x.txt [AppDomain- | x.txt]
Applications [ |  | dir]
  com.example.app [AppDomain-com.example.app |  | dir]
    Documents [AppDomain-com.example.app | Documents | dir]
      a.txt [AppDomain-com.example.app | Documents/a.txt]
      b.txt [Applications | com.example.app/Documents/b.txt]
  r.txt [RootDomain | Applications/r.txt]
AppDomainGroup [ |  | dir]
  group.example [AppDomainGroup | group.example | dir]
    Library [AppDomainGroup | group.example/Library | dir]
      y.plist [AppDomainGroup | group.example/Library/y.plist]
      x.plist [AppDomainGroup-group.example | Library/x.plist]
AppDomainPlugin- [ |  | dir]
  y.txt [AppDomainPlugin- | y.txt]
Bad\xfe [ |  | dir]
  a.txt [Bad\xfe | a.txt]
Media [CameraRollDomain | Media | dir]
  DCIM [CameraRollDomain | Media/DCIM | dir]
    .THMB [CameraRollDomain | Media/DCIM/.THMB | dir]
      x [CameraRollDomain | Media/DCIM/.THMB/x | dir]
        100APPLE___IMG_0003.png [CameraRollDomain | Media/DCIM/.THMB/x/100APPLE___IMG_0003.png]
    100APPLE [CameraRollDomain | Media/DCIM/100APPLE | dir]
      IMG_0001.JPG [CameraRollDomain | Media/DCIM/100APPLE/IMG_0001.JPG]
      IMG_0002.MOV [CameraRollDomain | Media/DCIM/100APPLE/IMG_0002.MOV]
  PhotoData [CameraRollDomain | Media/PhotoData | dir]
    MetaData [CameraRollDomain | Media/PhotoData/MetaData | dir]
      DCIM [CameraRollDomain | Media/PhotoData/MetaData/DCIM | dir]
        100APPLE [CameraRollDomain | Media/PhotoData/MetaData/DCIM/100APPLE | dir]
          IMG_0001.THM [CameraRollDomain | Media/PhotoData/MetaData/DCIM/100APPLE/IMG_0001.THM]
  Recordings [MediaDomain | Media/Recordings | dir]
    Recordings.db [MediaDomain | Media/Recordings/Recordings.db]
    r.m4a [MediaDomain | Media/Recordings/r.m4a]
Library [HomeDomain | Library | dir]
  Preferences [HomeDomain | Library/Preferences | dir]
    a.plist [HomeDomain | Library/Preferences/a.plist]
    b.plist [RootDomain | Library/Preferences/b.plist]
  SMS [HomeDomain | Library/SMS | dir]
    sms.db [HomeDomain | Library/SMS/sms.db]
    Attachments [MediaDomain | Library/SMS/Attachments | dir]
      ab [MediaDomain | Library/SMS/Attachments/ab | dir]
        12 [MediaDomain | Library/SMS/Attachments/ab/12 | dir]
          IMG_0004-preview-left.jpg [MediaDomain | Library/SMS/Attachments/ab/12/IMG_0004-preview-left.jpg]
    Parts [MediaDomain | Library/SMS/Parts | dir]
      0a [MediaDomain | Library/SMS/Parts/0a | dir]
        03 [MediaDomain | Library/SMS/Parts/0a/03 | dir]
          12-1.jpg [MediaDomain | Library/SMS/Parts/0a/03/12-1.jpg]
  Voicemail [HomeDomain | Library/Voicemail | dir]
    3.amr [HomeDomain | Library/Voicemail/3.amr]
    x.amr [HomeDomain | Library/Voicemail/x.amr]
  \xff.txt [HomeDomain | Library/\xff.txt]
  CallHistory [WirelessDomain | Library/CallHistory | dir]
    call_history.db [WirelessDomain | Library/CallHistory/call_history.db]
homedomain [ |  | dir]
  Library [homedomain | Library | dir]
    Notes [homedomain | Library/Notes | dir]
      notes.sqlite [homedomain | Library/Notes/notes.sqlite]
    SMS [homedomain | Library/SMS | dir]
      sms.db [homedomain | Library/SMS/sms.db]
sms: Library/SMS/sms.db
address book: -
address book images: -
notes: homedomain/Library/Notes/notes.sqlite
calendar: -
calendar extras: -
recordings: Media/Recordings/Recordings.db
voicemail: -
bookmarks: -
call history: Library/CallHistory/call_history.db
call history store: -
photo: Media/DCIM/100APPLE/IMG_0001.JPG
video: Media/DCIM/100APPLE/IMG_0002.MOV
thumb IMG_0001: Media/PhotoData/MetaData/DCIM/100APPLE/IMG_0001.THM
thumb IMG_0003: Media/DCIM/.THMB/x/100APPLE___IMG_0003.png
part 12-1: Library/SMS/Parts/0a/03/12-1.jpg
sms file /var/mobile/Library/SMS/Attachments/ab/12/IMG_0004-preview: Library/SMS/Attachments/ab/12/IMG_0004-preview-left.jpg
sms file /var/mobile/Library/SMS/Attachments/ab/12/IMG_0004-preview-left: Library/SMS/Attachments/ab/12/IMG_0004-preview-left.jpg
sms file /var/mobile/Library/SMS/Parts/0a/03/12-1: Library/SMS/Parts/0a/03/12-1.jpg
recording r.m4a: Media/Recordings/r.m4a
voicemail 3: Library/Voicemail/3.amr
)");
    // Rows with padding compare the SHA-1 of the dump in hex instead of its full text.
    const QByteArray padded("4051a238a0c1d7ba8811defcc996e42dbea85e0a");
    // The sorted, shuffled and first-last listing orders, and both manifest layouts, must all give
    // the same expected result.
    QTest::newRow("few records") << 0 << "sorted" << "14.4" << few;
    QTest::newRow("few records, listed out of order") << 0 << "shuffled" << "14.4" << few;
    QTest::newRow("few records, older layout out of order") << 0 << "shuffled" << "9.3" << few;
    QTest::newRow("enough records to be built in parts") << 6000 << "sorted" << "14.4" << padded;
    QTest::newRow("enough records, listed out of order") << 6000 << "shuffled" << "14.4" << padded;
    QTest::newRow("enough records, the first listed last") << 6000 << "first_last" << "14.4" << padded;
}

// Domains whose records land on one tree path, domains told apart only by letter case, names
// that are not text, and thousands of records around them: the tree, its child order and every
// well-known node come out exactly as before, also where the manifest lists its records in
// another order than the tree's.
void TestBackupManifest::treeOfOverlappingDomains()
{
    QFETCH(int, padding);
    QFETCH(QString, rowOrder);
    QFETCH(QString, version);
    QFETCH(QByteArray, expected);
    QJsonArray files {
        file("HomeDomain", "Library/Preferences/a.plist"),
        file("HomeDomain", "Library/SMS/sms.db"),
        file("HomeDomain", "Library/Voicemail/3.amr"),
        file("HomeDomain", "Library/Voicemail/x.amr"),
        file("RootDomain", "Library/Preferences/a.plist"),
        file("RootDomain", "Library/Preferences/b.plist"),
        file("RootDomain", "Applications/r.txt"),
        file("RootDomain", "Media/Recordings"),
        file("homedomain", "Library/SMS/sms.db"),
        file("homedomain", "Library/Notes/notes.sqlite"),
        file("AppDomain-com.example.app", "Documents/a.txt"),
        file("Applications", "com.example.app/Documents/a.txt"),
        file("Applications", "com.example.app/Documents/b.txt"),
        file("AppDomain-", "x.txt"),
        file("AppDomainPlugin-", "y.txt"),
        file("AppDomainGroup-group.example", "Library/x.plist"),
        file("AppDomainGroup", "group.example/Library/y.plist"),
        file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG"),
        file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.MOV"),
        file("CameraRollDomain", "Media/DCIM/.THMB/x/100APPLE___IMG_0003.png"),
        file("CameraRollDomain", "Media/PhotoData/MetaData/DCIM/100APPLE/IMG_0001.THM"),
        file("MediaDomain", "Library/SMS/Attachments/ab/12/IMG_0004-preview-left.jpg"),
        file("MediaDomain", "Library/SMS/Parts/0a/03/12-1.jpg"),
        file("MediaDomain", "Media/Recordings/r.m4a"),
        file("MediaDomain", "Media/Recordings/Recordings.db"),
        file("WirelessDomain", "Library/CallHistory/call_history.db"),
        QJsonObject { { "domain", "HomeDomain" }, { "path_hex", QString::fromLatin1(QByteArray("Library/\xff.txt").toHex()) },
            { "text", "x" } },
        QJsonObject { { "domain_hex", QString::fromLatin1(QByteArray("Bad\xfe").toHex()) }, { "path", "a.txt" },
            { "text", "x" } },
    };
    // Odd i gives a photo in folders 101 to 107APPLE, so i = 3 gives
    // Media/DCIM/104APPLE/IMG_3.JPG. Even i gives an attachment in folder i mod 13, under the pad
    // app domain when i is a multiple of 4: i = 4 gives AppDomain-com.example.pad,
    // Library/SMS/Attachments/4/4.jpg.
    for (int i = 0; i < padding; ++i) {
        QJsonObject extra = i % 2
            ? file("CameraRollDomain", QStringLiteral("Media/DCIM/%1APPLE/IMG_%2.JPG").arg(101 + i % 7).arg(i))
            : file(i % 4 ? "MediaDomain" : "AppDomain-com.example.pad",
                QStringLiteral("Library/SMS/Attachments/%1/%2.jpg").arg(i % 13).arg(i));
        extra.insert("store", false);
        files.append(extra);
    }
    QTemporaryDir top;
    const QString folder = top.filePath(QStringLiteral("backup"));
    // row_order sets the order in which the generator lists the records in the manifest.
    QVERIFY(backupgen::write(folder, QJsonObject { { "files", files }, { "row_order", rowOrder } },
        QStringList { QStringLiteral("--ios-version"), version }));
    BackupManifest backup(folder);
    backup.readManifestInfo();
    backup.parseInfo();
    const QString dump = treeDump(backup);
    // Without padding the full text is compared, so a difference shows line by line.
    if (padding == 0)
        QCOMPARE(dump, QString::fromUtf8(expected));
    else
        QCOMPARE(QCryptographicHash::hash(dump.toUtf8(), QCryptographicHash::Sha1).toHex(), expected);
}

void TestBackupManifest::damagedPartWayLeavesNoTree_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("Manifest.db, a page of its table zeroed") << "14.4";
    QTest::newRow("Manifest.mbdb, cut short") << "9.3";
}

// A manifest damaged part way through raises, and leaves no tree behind: neither the part built
// from the records read before the damage nor, on a second try, another.
void TestBackupManifest::damagedPartWayLeavesNoTree()
{
    QFETCH(QString, version);
    QJsonArray files;
    // Folders run from 100 to 111APPLE by i / 1000; for example, i = 2500 gives
    // 102APPLE/IMG_2500.JPG.
    for (int i = 0; i < 12000; ++i) {
        QJsonObject photo
            = file("CameraRollDomain", QStringLiteral("Media/DCIM/%1APPLE/IMG_%2.JPG").arg(100 + i / 1000).arg(i));
        photo.insert("store", false);
        files.append(photo);
    }
    QTemporaryDir top;
    const QString folder = top.filePath(QStringLiteral("backup"));
    QVERIFY(backupgen::write(
        folder, QJsonObject { { "files", files } }, QStringList { QStringLiteral("--ios-version"), version }));
    const bool database = version == QLatin1String("14.4");
    QFile manifest(QDir(folder).filePath(database ? QStringLiteral("Manifest.db") : QStringLiteral("Manifest.mbdb")));
    QVERIFY(manifest.open(QIODevice::ReadWrite));
    if (database) {
        // A page a third into the file lies among the table's pages, which come before its indexes.
        constexpr qint64 page = 4096;
        // The offset is rounded down to a page boundary. For a 3,000,000-byte file: 3,000,000 / 3
        // = 1,000,000; / 4096 = 244; × 4096 = 999,424.
        QVERIFY(manifest.seek(manifest.size() / 3 / page * page));
        QCOMPARE(manifest.write(QByteArray(page, '\0')), page);
    } else {
        // The records before the last one are read, and most of them linked, before the end is found missing.
        QVERIFY(manifest.resize(manifest.size() - 10));
    }
    manifest.close();

    BackupManifest backup(folder);
    backup.readManifestInfo();
    // Run twice: the second attempt on the same object must also throw and also leave everything
    // empty.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVERIFY_EXCEPTION_THROWN(backup.parseInfo(), std::runtime_error);
        QVERIFY(backup.rootNode.children.isEmpty());
        QVERIFY(backup.photoNodes.isEmpty());
    }
}

void TestBackupManifest::hostileNamesStayInside_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("password");
    QTest::newRow("Manifest.db, encrypted") << "14.4" << kPassword;
    QTest::newRow("Manifest.mbdb") << "9.3" << QString();
}

// Records whose domain or path would leave the folder never become nodes, so copying the whole
// tree the way the workers do writes nothing outside the target folder.
void TestBackupManifest::hostileNamesStayInside()
{
    QFETCH(QString, version);
    QFETCH(QString, password);
    QTemporaryDir top;
    const QString folder = top.filePath(QStringLiteral("backup"));
    QJsonObject desc { { "files", QJsonArray { file("HomeDomain", "Library/SMS/sms.db") } } };
    // --hostile adds, beside sms.db, records whose domains or paths would escape the folder.
    QVERIFY(backupgen::write(folder, desc,
        QStringList { QStringLiteral("--hostile"), QStringLiteral("--ios-version"), version }
            + backupgen::passwordArgs(password)));
    const QDir inner(top.filePath(QStringLiteral("out/inner")));
    // inner sits one level below "out", so an escape through ".." from inner would land where the
    // scan below rejects it.
    QVERIFY(inner.mkpath(QStringLiteral(".")));

    BackupManifest backup(folder);
    backup.readManifestInfo();
    QVERIFY(!backup.info.isEncrypted || backup.setPasscodeNoUIThrow(password));
    warnings.clear();
    // The handler is installed only around parseInfo and restored right after it.
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    backup.parseInfo();
    qInstallMessageHandler(previous);
    // The ten hostile paths and domains and the folder named "..".
    QCOMPARE(warnings.filter(QStringLiteral("left out of the file tree, its domain or path")).size(), 11);
    // One summary warning gives the count of records left out.
    QVERIFY(warnings.filter(QStringLiteral("11 records of")).size() == 1);
    QVERIFY(backup.smsDbNode);

    std::function<void(const Node *)> check = [&](const Node *node) {
        for (const Node *child : node->children) {
            QVERIFY2(!child->name.isEmpty() && child->name != "." && child->name != ".."
                    && !child->name.contains('/') && !child->name.contains(QChar(0)),
                qPrintable(treePath(child)));
            check(child);
        }
    };
    check(&backup.rootNode);

    for (const Node *node : backup.rootNode.children)
        exportNode(backup, node, inner);
    // The exported sms.db holds its own path, the default content from file().
    QCOMPARE(readAll(inner.filePath("Library/SMS/sms.db")), QByteArray("Library/SMS/sms.db"));
    // Hidden and system entries are included, so an escape to a dot-named file is also seen.
    QDirIterator it(top.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Only the backup, inner and their contents, plus the "out" folder itself, may exist under
        // the temporary top folder.
        QVERIFY2(path.startsWith(folder + '/') || path.startsWith(inner.absolutePath() + '/')
                || path == folder || path == inner.absolutePath() || path == top.filePath("out"),
            qPrintable(path));
        if (path.startsWith(inner.absolutePath() + '/') && QFileInfo(path).isFile())
            QVERIFY2(!readAll(path).startsWith("hostile:"), qPrintable(path));
    }

    // Every file of the hostile backup is of class 4, so there is no class-3 sample key.
    if (!password.isEmpty()) {
        MBDBParser::ProtectionClsKeyInfo class3, class4;
        QVERIFY_EXCEPTION_THROWN(backup.firstEncryptedItem(class3, class4), std::runtime_error);
    }
}

QTEST_MAIN(TestBackupManifest)
#include "tst_backupmanifest.moc"
