/*
 * Runs the Python backup generator as a child process and wraps its commands: `write` builds a
 * backup folder from a JSON description, `list` reads one back as records, and `addressbook`
 * writes the two address-book databases. Every command goes through `run`, which returns standard
 * output only when the exit code is the expected one. `write` and `writeAddressBook` treat an
 * empty result as failure, and `records` treats it as no records. Two helpers work on backup
 * folders directly: one deletes the stored files of known databases, the other hashes a whole tree
 * so that any change can be detected.
 */
#include "BackupGenerator.h"

#include "common/TestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>
#include <QtGlobal>
#include <algorithm>

namespace backupgen {

// Waits up to 120 s and aborts the whole test program with qFatal if the generator has not
// finished. For example, a `list` expected to exit 0 that exits 2 logs a warning with both output
// streams and returns an empty array.
QByteArray run(const QStringList &args, int expectedExit)
{
    QProcess gen;
    gen.start(testsupport::python(),
        QStringList { testsupport::sourceDir() + QStringLiteral("/tests/backupgen/backupgen.py") } + args);
    if (!gen.waitForFinished(120000))
        qFatal("backupgen.py did not finish");
    const QByteArray out = gen.readAllStandardOutput();
    if (gen.exitStatus() != QProcess::NormalExit || gen.exitCode() != expectedExit)
        qWarning("backupgen.py %s: exit %d\n%s\n%s", qPrintable(args.join(' ')), gen.exitCode(),
            out.constData(), gen.readAllStandardError().constData());
    return gen.exitCode() == expectedExit ? out : QByteArray();
}

QStringList passwordArgs(const QString &password)
{
    return password.isEmpty() ? QStringList() : QStringList { QStringLiteral("--password"), password };
}

bool write(const QString &folder, const QJsonObject &description, const QStringList &extra)
{
    // The description file is flushed so the generator reads all of it, and it is deleted when
    // desc goes out of scope after run returns. Iteration counts 3 and 5 keep key derivation
    // cheap.
    QTemporaryFile desc;
    if (!desc.open())
        return false;
    desc.write(QJsonDocument(description).toJson());
    desc.flush();
    return !run(QStringList { QStringLiteral("write"), folder, QStringLiteral("--json"), desc.fileName(),
                    QStringLiteral("--iterations"), QStringLiteral("3"), QStringLiteral("--dp-iterations"),
                    QStringLiteral("5") }
        + extra)
                .isEmpty();
}

QHash<QString, QJsonObject> records(const QString &folder, const QString &password)
{
    QHash<QString, QJsonObject> found;
    const QByteArray out = run(QStringList { QStringLiteral("list"), folder } + passwordArgs(password));
    // One JSON object per non-blank line, keyed by its file_id; a later line with the same file_id
    // replaces the earlier one.
    for (const QByteArray &line : out.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        found.insert(o.value("file_id").toString(), o);
    }
    return found;
}

int unstoreGenerationDbs(const QString &folder)
{
    // Domain and relative path pairs. Each identifier is the SHA-1 hex of "domain-path", for
    // example of "HomeDomain-Library/Voicemail/voicemail.db".
    static const char *const databases[][2] = { { "HomeDomain", "Library/SMS/sms.db" },
        { "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb" },
        { "HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb" },
        { "HomeDomain", "Library/Voicemail/voicemail.db" },
        { "HomeDomain", "Library/CallHistoryDB/CallHistory.storedata" },
        { "WirelessDomain", "Library/CallHistory/call_history.db" } };
    int removed = 0;
    for (const auto &database : databases) {
        const QString id = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray(database[0]) + '-' + database[1], QCryptographicHash::Sha1)
                .toHex());
        // The layout of "Manifest.db" keeps a file in a folder named by the identifier's first two
        // digits, that of "Manifest.mbdb" at the top.
        for (const QString &path :
            { QString(folder + '/' + id.left(2) + '/' + id), QString(folder + '/' + id) })
            removed += QFile::remove(path) ? 1 : 0;
    }
    // Only files that existed and were deleted are counted, so 0 means none of the databases was
    // stored in either layout.
    return removed;
}

QByteArray folderHash(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next());
    // Sorting makes the hash independent of the order in which the directory iterator yields
    // entries.
    std::sort(entries.begin(), entries.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QDir base(folder);
    for (const QString &path : qAsConst(entries)) {
        const QFileInfo info(path);
        // A NUL byte ends the path and the time, and a newline ends each entry, so neighbouring
        // fields cannot run together. A file that cannot be opened adds only "file:".
        hash.addData(base.relativeFilePath(path).toUtf8() + '\0');
        hash.addData(QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + '\0');
        if (info.isSymLink()) {
            hash.addData("link:" + info.symLinkTarget().toUtf8());
        } else if (info.isDir()) {
            hash.addData("dir");
        } else {
            QFile f(path);
            hash.addData("file:");
            if (f.open(QIODevice::ReadOnly))
                hash.addData(&f);
        }
        hash.addData("\n", 1);
    }
    return hash.result().toHex();
}

} // namespace backupgen

namespace backupgen {

// Like write, but with the `addressbook` command and without iteration options; an empty output
// counts as failure.
bool writeAddressBook(const QString &folder, const QJsonObject &description)
{
    QTemporaryFile desc;
    if (!desc.open())
        return false;
    desc.write(QJsonDocument(description).toJson());
    desc.flush();
    return !run(
        QStringList { QStringLiteral("addressbook"), folder, QStringLiteral("--json"), desc.fileName() })
                .isEmpty();
}

} // namespace backupgen
