// Backups written by the independent generator (tests/backupgen) are read here with every field
// equal, and what this code writes into them is read back by the generator's own reader.

#include "backup/Keybag.h"
#include "backup/MBDBParser.h"
#include "backup/QOpenSSLEVPAES.h"
#include "common/BackupGenerator.h"
#include "common/TestSupport.h"
#include "foundation/PlistCFType.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <openssl/evp.h>

using Item = MBDBParser::_MBDBItem;

namespace {

// The password has a non-ASCII letter, so its byte encoding matters; the generator, the parser and
// unlockWithPasscode all receive this one value.
const QString kPassword = QStringLiteral("pässword");

// A record of every kind the readers meet: files of two classes, a folder, a link, a domain
// that holds nothing but its root, a name outside ASCII, and a file with 130 properties, more
// than a signed count byte can hold.
QJsonObject description()
{
    QJsonObject xattrs;
    // Names are zero-padded to three digits, so i = 7 gives "com.example.attr007" with the value
    // "v7", and all 130 names are distinct.
    for (int i = 0; i < 130; ++i)
        xattrs.insert(QStringLiteral("com.example.attr%1").arg(i, 3, 10, QLatin1Char('0')),
            QStringLiteral("v%1").arg(i));
    // Each record starts with only its domain and path; the entries below add just the fields
    // their case needs.
    auto file = [](const char *domain, const QString &path) {
        return QJsonObject { { "domain", domain }, { "path", path } };
    };
    QJsonObject sms = file("HomeDomain", "Library/SMS/sms.db");
    sms.insert("text", "SQLite format 3 and some rows");
    sms.insert("protection_class", 4);
    sms.insert("mtime", 1500000000);
    sms.insert("ctime", 1500000100);
    sms.insert("birth", 1400000000);
    QJsonObject notes = file("HomeDomain", "Library/Notes");
    notes.insert("type", "dir");
    // 0x41C0 is octal 040700: the directory type bit, with read, write and search for the owner
    // only.
    notes.insert("mode", 0x41C0);
    QJsonObject link = file("HomeDomain", "Library/link");
    link.insert("type", "symlink");
    link.insert("target", "../Notes");
    QJsonObject many = file("MediaDomain", "Media/many.txt");
    many.insert("size", 5000);
    many.insert("xattrs", xattrs);
    many.insert("uid", 0);
    many.insert("gid", 80);
    QJsonObject photo = file("CameraRollDomain", QString::fromUtf8("Media/DCIM/100APPLE/Café_0001.JPG"));
    photo.insert("size", 16);
    photo.insert("protection_class", 1);
    // An empty path makes this record the domain's own root folder, with nothing inside it.
    QJsonObject empty = file("AppDomain-com.example.empty", "");
    empty.insert("type", "dir");
    return QJsonObject { { "device", QJsonObject { { "DeviceName", "Interop Phone" } } },
        { "files", QJsonArray { sms, notes, link, many, photo, empty } } };
}

// An unencrypted backup passes an empty password and leaves the choice of arguments to
// backupgen::passwordArgs.
QStringList passwordArgs(bool encrypted)
{
    return backupgen::passwordArgs(encrypted ? kPassword : QString());
}

QHash<QString, QJsonObject> generatorRecords(const QString &folder, bool encrypted)
{
    return backupgen::records(folder, encrypted ? kPassword : QString());
}

// An absent or non-string value gives an empty array, so a record without a digest or key compares
// equal to an empty value; whether the field was present is checked separately.
QByteArray hexOrEmpty(const QJsonValue &value)
{
    return value.isString() ? QByteArray::fromHex(value.toString().toLatin1()) : QByteArray();
}

// Streams the file through AES-256-CBC with a zero 16-byte IV in 8192-byte chunks, and finalAll
// handles the last padded block. Returns an empty array on success and the error text otherwise,
// so a caller can compare the result with QByteArray() and see the message when it fails.
QByteArray aesCbcFile(const QString &from, const QString &to, const QByteArray &key, bool encrypt)
{
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return "cannot open";
    QOpenSSLEVPAES cipher;
    cipher.init(EVP_aes_256_cbc(), key, QByteArray(16, '\0'), encrypt);
    if (cipher.updateAll(&in, &out, 8192) < 0 || cipher.finalAll(&out, 8192) < 0)
        return cipher.lastError.toUtf8();
    return QByteArray();
}

// What the backup store does at unlock: the keybag opened with the password, the manifest key
// found and "Manifest.db" decrypted to its copy.
struct Unlocked {
    _KeybagInfo keybag;
    // Empty unless Manifest.db itself is encrypted.
    QByteArray manifestKey;
    // Path of the decrypted Manifest.db inside the backup folder; empty when none was made.
    QString copy;
};

Unlocked unlock(const QString &folder)
{
    Unlocked u;
    const PlistCFType plist
        = PlistCFType::createCFPropertyListFromFile(folder + QStringLiteral("/Manifest.plist"));
    // An unencrypted backup returns all three fields empty.
    if (!plist.get("IsEncrypted").CFNumberBool(false))
        return u;
    u.keybag = parseKeybag(plist.get("BackupKeyBag").CFDataBytes());
    // qFatal ends the whole test run, not just this data row.
    if (!unlockWithPasscode(kPassword.toUtf8(), u.keybag))
        qFatal("the generator's keybag does not unlock");
    // A keybag whose header lacks either DPIC or DPSL yields no manifest key, and the backup is
    // then read without one.
    if (!u.keybag.header.contains("DPIC") || !u.keybag.header.contains("DPSL"))
        return u;
    const QByteArray field = plist.get("ManifestKey").CFDataBytes();
    // The field's first four bytes are dropped before unwrapping. Each class key is tried in turn,
    // and the first non-empty result is kept.
    for (auto it = u.keybag.classKeys.constBegin(); it != u.keybag.classKeys.constEnd(); ++it) {
        u.manifestKey = unwrapKeyForClass(u.keybag, it.key(), field.mid(4));
        if (!u.manifestKey.isEmpty())
            break;
    }
    // The decrypted copy is written into the backup folder, beside Manifest.db.
    u.copy = folder + QStringLiteral("/Manifest-decrypted.db");
    const QByteArray error
        = aesCbcFile(folder + QStringLiteral("/Manifest.db"), u.copy, u.manifestKey, false);
    // A decryption failure ends the run with the cipher's own message.
    if (!error.isEmpty())
        qFatal("Manifest.db does not decrypt: %s", error.constData());
    return u;
}

void compareWithGenerator(const Item &ours, const QJsonObject &theirs, bool mbdb)
{
    // Used only to label the failure when a record's domain does not parse.
    const QString name = theirs.value("domain").toString() + '-' + theirs.value("relative_path").toString();
    QVERIFY2(ours.domain.isValid(), qPrintable(name));
    QCOMPARE(ours.domain.toString(), theirs.value("domain").toString());
    QCOMPARE(ours.relativePath.toString(), theirs.value("relative_path").toString());
    QCOMPARE(int(ours.mode), theirs.value("mode").toInt());
    // Manifest.mbdb keeps the inode in two 32-bit halves. For example, inodeHigh 1 and inodeNumber
    // 5 give (1 << 32) | 5 = 4294967301. The quint32 cast stops a negative low half from filling
    // the high bits.
    const qint64 inode = mbdb ? (qint64(ours.inodeHigh) << 32 | quint32(ours.inodeNumber)) : ours.inodeNumber;
    // JSON numbers are read as double so that inodes and times beyond the int range keep their
    // value.
    QCOMPARE(inode, qint64(theirs.value("inode").toDouble()));
    QCOMPARE(qint64(ours.userId), qint64(theirs.value("uid").toDouble()));
    QCOMPARE(qint64(ours.groupId), qint64(theirs.value("gid").toDouble()));
    QCOMPARE(qint64(ours.lastModified), qint64(theirs.value("mtime").toDouble()));
    QCOMPARE(qint64(ours.lastStatusChange), qint64(theirs.value("ctime").toDouble()));
    QCOMPARE(qint64(ours.birth), qint64(theirs.value("birth").toDouble()));
    QCOMPARE(ours.size, qint64(theirs.value("size").toDouble()));
    QCOMPARE(int(ours.protectionClass), theirs.value("protection_class").toInt());
    QCOMPARE(ours.digest.value.toHex(), hexOrEmpty(theirs.value("digest")).toHex());
    // Presence is compared as well as the bytes, because hexOrEmpty makes a missing digest and an
    // empty one look alike.
    QCOMPARE(ours.digest.isValid(), theirs.value("digest").isString());
    QCOMPARE(ours.encryptionKey.value.toHex(), hexOrEmpty(theirs.value("encryption_key")).toHex());
    QCOMPARE(ours.linkTarget.toString(), theirs.value("target").toString());
    QCOMPARE(ours.linkTarget.isValid(), theirs.value("target").isString());
    // Extended attributes are compared only for Manifest.mbdb records.
    if (!mbdb)
        return;
    const QJsonObject xattrs = theirs.value("xattrs").toObject();
    // The counts must agree first, so a property the reader left out fails here. The generator's
    // record gives each value as hex text, which is compared with our bytes in hex.
    QCOMPARE(ours.properties.size(), xattrs.size());
    for (const MBDBParser::_MBDBProperty &p : ours.properties)
        QCOMPARE(p.value.value.toHex(), xattrs.value(p.name.toString()).toString().toLatin1());
}

} // namespace

// Each test generates a fresh backup for each data row, so one row's writes never reach another
// row.
class TestBackupInterop : public QObject {
    Q_OBJECT

private slots:
    void layouts_data();
    void readGeneratedBackup_data() { layouts_data(); }
    void readGeneratedBackup();
    void writeIntoGeneratedBackup_data() { layouts_data(); }
    void writeIntoGeneratedBackup();

private:
    QString generate(const QString &version, bool encrypted);
    // Holds the shared description file and one numbered backup folder per generate call.
    QTemporaryDir m_tmp;
    // Counts generate calls; its value gives each row's backup and extract folders distinct names.
    int m_count = 0;
};

// The version picks the manifest layout: the 9.3 rows give Manifest.mbdb and the others
// Manifest.db, as readGeneratedBackup checks.
void TestBackupInterop::layouts_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("Manifest.db") << "14.4" << false;
    QTest::newRow("Manifest.db, encrypted manifest") << "14.4" << true;
    QTest::newRow("Manifest.db, encrypted, one-stage keybag") << "10.1" << true;
    QTest::newRow("Manifest.mbdb") << "9.3" << false;
    QTest::newRow("Manifest.mbdb, encrypted") << "9.3" << true;
}

QString TestBackupInterop::generate(const QString &version, bool encrypted)
{
    const QString desc = m_tmp.filePath(QStringLiteral("desc.json"));
    QFile f(desc);
    // The description is written on the first call only, and later rows reuse the file.
    if (!f.exists()) {
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(description()).toJson());
        f.close();
    }
    // The counter is incremented first, so the first backup is "backup1", then "backup2", and so
    // on, one fresh folder per row.
    const QString out = m_tmp.filePath(QStringLiteral("backup%1").arg(++m_count));
    // The small --iterations and --dp-iterations counts keep the password derivation short. The
    // same fixed --seed is given on every run.
    backupgen::run(QStringList { QStringLiteral("write"), out, QStringLiteral("--json"), desc,
                       QStringLiteral("--ios-version"), version, QStringLiteral("--iterations"),
                       QStringLiteral("3"), QStringLiteral("--dp-iterations"), QStringLiteral("5"),
                       QStringLiteral("--seed"), QStringLiteral("interop") }
        + passwordArgs(encrypted));
    return out;
}

void TestBackupInterop::readGeneratedBackup()
{
    QFETCH(QString, version);
    QFETCH(bool, encrypted);
    const QString folder = generate(version, encrypted);
    // The layout is detected from the folder rather than taken from the version, and is then
    // checked against the version.
    const bool mbdb = QFile::exists(folder + QStringLiteral("/Manifest.mbdb"));
    QCOMPARE(mbdb, version.startsWith(QLatin1String("9.")));

    const QHash<QString, QJsonObject> theirs = generatorRecords(folder, encrypted);
    QVERIFY(theirs.size() >= 10);
    const Unlocked u = unlock(folder);
    // Only the encrypted 14.4 row carries a manifest key; the encrypted 10.1 row must read
    // Manifest.db without one.
    QCOMPARE(!u.manifestKey.isEmpty(), encrypted && version == QLatin1String("14.4"));
    const MBDBParser::MBDBItemMap map
        = MBDBParser::parse(QDir(folder), u.manifestKey, u.copy, encrypted ? kPassword : QString());
    // Equal sizes, together with every generator key being found below, mean the two key sets are
    // the same.
    QCOMPARE(map.items.size(), theirs.size());
    qint64 maxInode = 0;
    for (auto it = theirs.constBegin(); it != theirs.constEnd(); ++it) {
        QVERIFY2(map.items.contains(it.key()), qPrintable(it.key()));
        compareWithGenerator(map.items.value(it.key()), it.value(), mbdb);
        // The highest inode comes from the generator's records and must equal the parser's
        // maxInode.
        maxInode = qMax(maxInode, qint64(it.value().value("inode").toDouble()));
    }
    QCOMPARE(map.maxInode, quint64(maxInode));

    // Each encrypted file opens with the key its own record carries.
    if (encrypted) {
        // The key is the name that getFileHashName derives from domain and path, the same key the
        // parser's map uses.
        const Item sms = map.items.value(MBDBParser::getFileHashName("HomeDomain", "Library/SMS/sms.db"));
        // The four-byte prefix is dropped as for the manifest key, and the record's own protection
        // class picks the class key.
        const QByteArray key
            = unwrapKeyForClass(u.keybag, sms.protectionClass, sms.encryptionKey.value.mid(4));
        const QString plain = m_tmp.filePath(QStringLiteral("sms.plain"));
        QCOMPARE(aesCbcFile(
                     MBDBParser::getBKFilePath(QDir(folder), sms.backupFileName(), false), plain, key, false),
            QByteArray());
        QFile f(plain);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The decrypted bytes equal the description's text exactly, so the padding was removed.
        QCOMPARE(f.readAll(), QByteArray("SQLite format 3 and some rows"));
    }
}

// A new file in new folders, a replaced file, a removed file and a rewritten link, written into
// the generator's backup and read back by its own reader.
void TestBackupInterop::writeIntoGeneratedBackup()
{
    QFETCH(QString, version);
    QFETCH(bool, encrypted);
    const QString folder = generate(version, encrypted);
    const QDir dir(folder);
    // Taken from the version here, since readGeneratedBackup already checks that it matches the
    // folder.
    const bool mbdb = version.startsWith(QLatin1String("9."));
    const Unlocked u = unlock(folder);
    const QString password = encrypted ? kPassword : QString();
    MBDBParser::MBDBItemMap map = MBDBParser::parse(dir, u.manifestKey, u.copy, password);

    // classFour picks protection class 4 or 3 for the new key, and also which sample slot of
    // appendFile receives it.
    struct Placed {
        QString path;
        QByteArray content;
        bool classFour;
    };
    // The first path lies under folders the backup lacks. The second replaces sms.db with longer
    // content and with class 3 instead of the 4 it had.
    const QList<Placed> placed {
        { QStringLiteral("Library/SMS/Attachments/ab/new.jpg"), QByteArray(10000, 'j'), true },
        { QStringLiteral("Library/SMS/sms.db"), QByteArray("replaced database, longer than before"), false }
    };
    for (const Placed &p : placed) {
        const QString local = m_tmp.filePath(QStringLiteral("local.bin"));
        QFile::remove(local);
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(p.content);
        f.close();
        const QString target
            = MBDBParser::getBKFilePath(dir, MBDBParser::getFileHashName("HomeDomain", p.path), true);
        // QFile::copy refuses an existing destination, so the old backup file of sms.db must be
        // removed first.
        QFile::remove(target);
        MBDBParser::ProtectionClsKeyInfo key;
        if (encrypted) {
            // A new key for the chosen class; the content is encrypted with key.key, and key
            // itself is passed to appendFile as the sample.
            key = MBDBParser::newProtectionClsKey(u.keybag, p.classFour ? 4 : 3);
            QCOMPARE(aesCbcFile(local, target, key.key, true), QByteArray());
        } else {
            QVERIFY(QFile::copy(local, target));
        }
        // An unencrypted backup passes no sample in either slot.
        const MBDBParser::ProtectionClsKeyInfo *sample = encrypted ? &key : nullptr;
        QString error;
        QVERIFY2(
            MBDBParser::appendFile(map, p.classFour, target, QStringLiteral("HomeDomain"), p.path,
                p.content.size(), p.classFour ? nullptr : sample, p.classFour ? sample : nullptr, &error),
            qPrintable(error));
    }
    const QString removedId = MBDBParser::getFileHashName("MediaDomain", "Media/many.txt");
    // The record stays in the map, flagged as removed, and its file is deleted from the folder.
    map.items[removedId].removed = 1;
    QFile::remove(MBDBParser::getBKFilePath(dir, removedId, false));
    const QString linkId = MBDBParser::getFileHashName("HomeDomain", "Library/link");
    // Only the changed flag is set; the link keeps its target, as checked below.
    map.items[linkId].changed = 1;

    // Every item is passed, the removed one included; the count below shows that it was left out
    // of the written manifest.
    MBDBParser::save2File(map.items.values(), dir, u.manifestKey, u.copy, password);

    // verify prints nothing for a backup that passes, so any output is its complaint, and QCOMPARE
    // shows it.
    QCOMPARE(backupgen::run(QStringList { QStringLiteral("verify"), folder } + passwordArgs(encrypted)),
        QByteArray());
    const QHash<QString, QJsonObject> theirs = generatorRecords(folder, encrypted);
    // One fewer than the map: the removed record.
    QCOMPARE(theirs.size(), map.items.size() - 1);
    QVERIFY(!theirs.contains(removedId));
    for (auto it = map.items.constBegin(); it != map.items.constEnd(); ++it) {
        if (it->removed)
            continue;
        QVERIFY2(theirs.contains(it.key()), qPrintable(it.key()));
        compareWithGenerator(it.value(), theirs.value(it.key()), mbdb);
    }
    QCOMPARE(theirs.value(linkId).value("target").toString(), QStringLiteral("../Notes"));
    // The rewritten link comes back with flags 4 and its target unchanged.
    QCOMPARE(theirs.value(linkId).value("flags").toInt(), 4);
    const QJsonObject added = theirs.value(MBDBParser::getFileHashName("HomeDomain", placed.at(0).path));
    QCOMPARE(added.value("size").toInt(), 10000);
    QCOMPARE(added.value("protection_class").toInt(), 4);
    // Attachments, a folder absent before, is now a record of its own with flags 2.
    QCOMPARE(theirs.value(MBDBParser::getFileHashName("HomeDomain", "Library/SMS/Attachments"))
                 .value("flags")
                 .toInt(),
        2);

    // The content the generator decrypts is the content placed.
    const QString extracted = m_tmp.filePath(QStringLiteral("extract%1").arg(m_count));
    backupgen::run(QStringList { QStringLiteral("extract"), folder, extracted } + passwordArgs(encrypted));
    for (const Placed &p : placed) {
        // The generator extracts each file as domain/path under the target folder.
        QFile f(extracted + QStringLiteral("/HomeDomain/") + p.path);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        QCOMPARE(f.readAll(), p.content);
    }
}

// The test needs no GUI application, so it runs without a display.
QTEST_GUILESS_MAIN(TestBackupInterop)
#include "tst_backupinterop.moc"
