// The pruned manifest database written for a restore: which rows stay, and the encrypted copy
// read back by the independent generator's reader.

#include "backup/BackupManifest.h"
#include "common/BackupGenerator.h"
#include "common/TestSupport.h"
#include "foundation/PathUtil.h"
#include "foundation/Sqlite3DB.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The generator encrypts the backup with this password, and the manifest code is then given the
// same password to open it.
const QString kPassword = QStringLiteral("restore-pw");

struct Row {
    const char *label;
    const char *domain;
    const char *path;
};

// Rows the generator writes; the missing file loses its content after writing.
const Row kGenerated[] = {
    { "safari file", "AppDomain-com.apple.mobilesafari", "Library/Safari/x.plist" },
    { "game file", "AppDomain-com.example.game", "Documents/save.dat" },
    { "sms file", "HomeDomain", "Library/SMS/sms.db" },
    { "missing file", "HomeDomain", "Library/Missing.txt" },
    { "link", "HomeDomain", "Library/link" },
    { "home folder", "HomeDomain", "Library" },
    { "media file", "MediaDomain", "Media/a.txt" },
};

// Turns kGenerated into the generator's input. Each row becomes a file whose text is its label,
// except that the link row becomes a symbolic link to "SMS".
QJsonObject description()
{
    QJsonArray files;
    for (const Row &row : kGenerated) {
        const QString label = QString::fromLatin1(row.label);
        if (label == QLatin1String("home folder"))
            continue; // made by the generator as the parent of the other HomeDomain rows
        QJsonObject entry { { "domain", row.domain }, { "path", row.path }, { "text", row.label } };
        if (label == QLatin1String("link")) {
            entry.insert("type", "symlink");
            entry.insert("target", "SMS");
        }
        files.append(entry);
    }
    return QJsonObject { { "files", files } };
}

QString idOf(const char *domain, const char *path)
{
    return MBDBParser::getFileHashName(QString::fromLatin1(domain), QString::fromLatin1(path));
}

// The labels of the rows a manifest database holds.
QStringList keptLabels(const QSet<QString> &ids, const QHash<QString, QString> &labels)
{
    QStringList kept;
    // Identifiers missing from the label table are ignored. The result is sorted so comparisons do
    // not depend on hash order.
    for (auto it = labels.constBegin(); it != labels.constEnd(); ++it) {
        if (ids.contains(it.key()))
            kept.append(it.value());
    }
    kept.sort();
    return kept;
}

QSet<QString> idsInDb(const QString &path)
{
    QSet<QString> ids;
    Sqlite3DB db;
    db.openThrow(path, 1);
    Sqlite3Cursor rows = db.queryThrow("select fileID from Files");
    while (rows.moveNext())
        ids.insert(rows.getText(0));
    return ids;
}

void removeContent(const QString &folder, const QString &id)
{
    // Passing false asks for the content path without creating its two-character subfolder.
    QVERIFY(QFile::remove(MBDBParser::getBKFilePath(QDir(folder), id, false)));
}

// -1 marks a callback that never ran, and -2 one whose count query returned no row.
int g_callbackRows = -1;
void countRows(Sqlite3DB *db)
{
    // The save calls this on the database it is writing, so the count shows what the callback was
    // handed.
    Sqlite3Cursor c = db->queryThrow("select count(*) from files");
    g_callbackRows = c.moveNext() ? c.getInt(0) : -2;
}

} // namespace

class TestManifestFilter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void decisionTable_data();
    void decisionTable();
    void encryptedCopyReadByGenerator();

private:
    testsupport::TemporaryHome m_home;
    QTemporaryDir m_tmp;
    QString m_plain;
    QHash<QString, QString> m_labels; // file identifier to row label
};

void TestManifestFilter::initTestCase()
{
    // Setup runs once; every test row shares the generated backup, and that backup must not
    // change.
    QVERIFY(m_home.isValid() && m_tmp.isValid());
    for (const Row &row : kGenerated)
        m_labels.insert(idOf(row.domain, row.path), QString::fromLatin1(row.label));
    m_plain = m_tmp.filePath(QStringLiteral("plain"));
    QVERIFY(
        backupgen::write(m_plain, description(), QStringList { QStringLiteral("--ios-version"), "14.4" }));
    // The missing file's row stays in the manifest, but its content file is gone.
    removeContent(m_plain, idOf("HomeDomain", "Library/Missing.txt"));

    // Rows no device writes but a manifest may hold: the fixed identifiers with and without
    // their file, a row without domain, an identifier too short to name a file, and one that
    // would name a file outside the folder, which exists there.
    const QString fixedPresent = QStringLiteral("5f5e43af7970eafdc1329b189f273793e709c809");
    const QString fixedMissing = QStringLiteral("80fa782261261e54bb73c0253e5b6beefb6a2f39");
    QVERIFY(QDir(m_plain).mkpath(fixedPresent.left(2)));
    // The file sits under the two-character subfolder its identifier names, so the "fixed id
    // present" row has content.
    QFile present(m_plain + '/' + fixedPresent.left(2) + '/' + fixedPresent);
    QVERIFY(present.open(QIODevice::WriteOnly));
    present.close();
    // The identifier "..x" names plain/../..x, which is this file in m_tmp, outside the backup
    // folder.
    QFile outside(m_tmp.filePath(QStringLiteral("..x")));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.close();
    const struct {
        QString id;
        const char *domain;
        int flags;
        const char *label;
    } extra[] = {
        { fixedPresent, "AppDomain-com.example.other", 1, "fixed id present" },
        { fixedMissing, "AppDomain-com.example.other", 1, "fixed id missing" },
        { QStringLiteral("0000000000000000000000000000000000000001"), nullptr, 1, "null domain" },
        { QStringLiteral("ab"), "AppDomain-com.example.x", 1, "short id" },
        { QStringLiteral("..x"), "HomeDomain", 1, "outside id" },
    };
    Sqlite3DB db;
    db.openThrow(m_plain + QStringLiteral("/Manifest.db"), 2);
    for (const auto &row : extra) {
        // Every extra row has path "x", flag 1 and an empty archive, so only identifier and domain
        // set the rows apart.
        Sqlite3Sql sql("insert into Files(fileID, domain, relativePath, flags, file) values(?,?,?,?,?)");
        sql.addTextParam(row.id);
        if (row.domain)
            sql.addTextParam(QString::fromLatin1(row.domain));
        else
            sql.addNullParam();
        sql.addTextParam(QStringLiteral("x"));
        sql.addIntParam(row.flags);
        sql.addBlobParam(QByteArray());
        db.executeThrow(sql);
        m_labels.insert(row.id, QString::fromLatin1(row.label));
    }
}

void TestManifestFilter::decisionTable_data()
{
    QTest::addColumn<bool>("keepSystemFiles");
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<QStringList>("kept");
    // These three rows stay in every case. The missing fixed identifier, the outside identifier,
    // the missing file and the link stay in none.
    const QStringList always { "fixed id present", "null domain", "short id" };
    // With system files and no domains, the com.apple app file, the system-domain files and the
    // home folder stay; the example game's file does not.
    QTest::newRow("system files, no domains")
        << true << QStringList()
        << QStringList({ "safari file", "sms file", "home folder", "media file" }) + always;
    // Without system files, a listed domain keeps only its own rows beside the always-kept ones;
    // the media and app files go.
    QTest::newRow("HomeDomain only") << false << QStringList({ "HomeDomain" })
                                     << QStringList({ "sms file", "home folder" }) + always;
    QTest::newRow("system files and a third-party domain")
        << true << QStringList({ "AppDomain-com.example.game" })
        << QStringList({ "safari file", "game file", "sms file", "home folder", "media file" }) + always;
}

void TestManifestFilter::decisionTable()
{
    QFETCH(bool, keepSystemFiles);
    QFETCH(QStringList, domains);
    QFETCH(QStringList, kept);
    kept.sort();
    // The source folder's hash before and after the save shows the filter writes nothing into the
    // backup it reads.
    const QByteArray before = backupgen::folderHash(m_plain);
    BackupManifest backup(m_plain);
    backup.readManifestInfo();
    const QString target = m_tmp.filePath(QStringLiteral("Manifest-sys.db"));
    g_callbackRows = -1;
    // The callback must see the same rows as the final file, so g_callbackRows is compared with
    // the identifiers read back from the target.
    backup.saveManifestDbAsThrow(
        keepSystemFiles, QSet<QString>(domains.begin(), domains.end()), target, countRows);

    const QSet<QString> ids = idsInDb(target);
    QCOMPARE(keptLabels(ids, m_labels), kept);
    QCOMPARE(g_callbackRows, ids.size());
    // No temporary or decrypted working file may be left beside the target.
    QVERIFY(!QFile::exists(target + QStringLiteral(".tmp")));
    QVERIFY(!QFile::exists(target + QStringLiteral("-decrypt")));
    QCOMPARE(backupgen::folderHash(m_plain), before);
}

// The copy of an encrypted manifest is encrypted with the manifest key, the folder gets nothing
// in plain, and the generator reads the backup with that copy as its manifest.
void TestManifestFilter::encryptedCopyReadByGenerator()
{
    const QString folder = m_tmp.filePath(QStringLiteral("encrypted"));
    QVERIFY(backupgen::write(folder, description(),
        QStringList { QStringLiteral("--ios-version"), QStringLiteral("14.4") }
            + backupgen::passwordArgs(kPassword)));
    removeContent(folder, idOf("HomeDomain", "Library/Missing.txt"));
    const QByteArray before = backupgen::folderHash(folder);

    auto backup = std::make_unique<BackupManifest>(folder);
    backup->readManifestInfo();
    QVERIFY(backup->setPasscodeNoUIThrow(kPassword));
    // A non-empty manifest key shows the passcode opened the encrypted manifest.
    QVERIFY(!backup->manifestDbKey.isEmpty());
    const QString target = folder + QStringLiteral("/Manifest-sys.db");
    backup->saveManifestDbAsThrow(true, QSet<QString>(), target, nullptr);

    QFile sys(target);
    QVERIFY(sys.open(QIODevice::ReadOnly));
    // An encrypted file cannot start with the SQLite header text.
    QVERIFY(!sys.read(16).startsWith("SQLite format 3"));
    sys.close();
    // The plain working copy sits beside the decrypted manifest rather than in the backup folder,
    // named after the target plus "-decrypt".
    const QString plainCopy
        = QFileInfo(backup->decryptedManifestPath).absolutePath() + "/Manifest-sys.db-decrypt";
    QVERIFY(QFile::exists(plainCopy));
    QCOMPARE(keptLabels(idsInDb(plainCopy), m_labels),
        QStringList({ "home folder", "media file", "safari file", "sms file" }));

    // The backup as the device would be sent it: the pruned copy in place of Manifest.db.
    QString error;
    // The whole backup is copied so the swap below leaves the original folder alone.
    QVERIFY2(pathutil::cpr(folder, QDir(m_tmp.filePath(QStringLiteral("sent"))), &error), qPrintable(error));
    const QString sent = m_tmp.filePath(QStringLiteral("sent/encrypted"));
    QVERIFY(QFile::remove(sent + "/Manifest.db"));
    QVERIFY(QFile::rename(sent + "/Manifest-sys.db", sent + "/Manifest.db"));
    // Empty output from the generator's verify command means it found nothing wrong.
    QCOMPARE(
        backupgen::run(QStringList { QStringLiteral("verify"), sent } + backupgen::passwordArgs(kPassword)),
        QByteArray());
    const QHash<QString, QJsonObject> theirs = backupgen::records(sent, kPassword);
    const QStringList ids = theirs.keys();
    QCOMPARE(keptLabels(QSet<QString>(ids.begin(), ids.end()), m_labels),
        QStringList({ "home folder", "media file", "safari file", "sms file" }));
    for (const QJsonObject &record : theirs) {
        const QString domain = record.value("domain").toString();
        // No third-party app domain may survive. Only flags 1 and 2 may remain, the values the
        // parser tests give files and folders, so no link is left.
        QVERIFY2(!domain.startsWith("AppDomain") || domain.contains("com.apple."), qPrintable(domain));
        QVERIFY(record.value("flags").toInt() == 1 || record.value("flags").toInt() == 2);
    }

    // Besides the file asked for, the backup folder is as it was; the plain copy goes with the object.
    QVERIFY(QFile::remove(target));
    QCOMPARE(backupgen::folderHash(folder), before);
    // Destroying the manifest object deletes its plain copy.
    backup.reset();
    QVERIFY(!QFile::exists(plainCopy));
}

QTEST_GUILESS_MAIN(TestManifestFilter)
#include "tst_manifestfilter.moc"
