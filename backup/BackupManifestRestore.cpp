// The manifest database handed to a device in place of "Manifest.db" when a backup is restored:
// a copy without the rows of applications other than Apple's and of files the folder does not
// hold, so that a restore carries neither.

#include "BackupManifest.h"
#include "foundation/ErrorText.h"
#include "foundation/Sqlite3DB.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sqlite3.h>
#include <stdexcept>

namespace {

struct sqlite3fun_fvalid_ctx {
    QDir dir;
    bool keepSystemFiles = false;
    QSet<QString> domains;
};

// Rows of these files stay whenever their file is present, whatever their domain.
const QSet<QString> &keepItemsSet()
{
    static const QSet<QString> ids {
        QStringLiteral("70765829101933f25994c71bbee6dfd685535bff"),
        QStringLiteral("c159d5c126017800b79c85665222fbe894c3dd77"),
        QStringLiteral("5f5e43af7970eafdc1329b189f273793e709c809"),
        QStringLiteral("80fa782261261e54bb73c0253e5b6beefb6a2f39"),
    };
    return ids;
}

bool isHexDigits(const QString &text)
{
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    return true;
}

bool sqlite3fun_fvalid_check(
    const sqlite3fun_fvalid_ctx &ctx, const QString &fileId, const QString &domain, int flags)
{
    const bool appRow = domain.startsWith(QLatin1String("AppDomain"), Qt::CaseInsensitive);
    const bool appleAppRow = appRow && domain.contains(QLatin1String("com.apple."), Qt::CaseInsensitive);
    // The identifier comes from the database: only one made of hex digits names a file, so
    // that the presence test never looks outside the backup folder.
    const bool present = flags == 1 && isHexDigits(fileId)
        && QFileInfo::exists(ctx.dir.absoluteFilePath(fileId.left(2) + QLatin1Char('/') + fileId));
    const bool folderOrPresent = flags == 2 || present;
    if (keepItemsSet().contains(fileId.toLower()) || ctx.domains.contains(domain))
        return folderOrPresent;
    return folderOrPresent && (!appRow || appleAppRow) && ctx.keepSystemFiles;
}

void sqlite3fun_fvalid(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    const auto *ctx = static_cast<const sqlite3fun_fvalid_ctx *>(sqlite3_user_data(context));
    if (argc != 3 || !ctx || sqlite3_value_type(argv[0]) == SQLITE_NULL
        || sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_bytes(argv[0]) <= 2) {
        sqlite3_result_int(context, 1);
        return;
    }
    const auto text = [](sqlite3_value *value) {
        return QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_value_text(value)), sqlite3_value_bytes(value));
    };
    const QString fileId = text(argv[0]);
    const QString domain = text(argv[1]);
    sqlite3_result_int(
        context, sqlite3fun_fvalid_check(*ctx, fileId, domain, sqlite3_value_int(argv[2])) ? 1 : 0);
}

} // namespace

void BackupManifest::saveManifestDbAsThrow(
    bool keepSystemFiles, const QSet<QString> &domains, const QString &path, ManifestDbCallback callback)
{
    const bool encrypted = !manifestDbKey.isEmpty();
    const QString source
        = encrypted ? decryptedManifestPath : dir.absoluteFilePath(QStringLiteral("Manifest.db"));
    // The plain work file of an encrypted manifest stays in the private cache; only the
    // encrypted result goes to path.
    const QString name = QFileInfo(path).fileName();
    const QString work = encrypted ? QDir(privateDirThrow()).absoluteFilePath(name + QStringLiteral(".tmp"))
                                   : path + QStringLiteral(".tmp");
    QFile::remove(work);
    QFile::copy(source, work);

    {
        Sqlite3DB db;
        db.openThrow(work, 2);
        sqlite3fun_fvalid_ctx ctx;
        ctx.dir = dir;
        ctx.keepSystemFiles = keepSystemFiles;
        ctx.domains = domains;
        const int rc = sqlite3_create_function_v2(
            db.handle, "fvalid", 3, SQLITE_UTF8, &ctx, sqlite3fun_fvalid, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            g_raise(QStringLiteral("sqlite3_create_function_v2(fvalid) failed. return %1.").arg(rc));
        db.executeThrow("delete from files where not fvalid(fileid, domain, flags)");
        if (callback)
            callback(&db);
        db.executeThrow("vacuum");
        db.close();
    }

    if (!encrypted) {
        QFile::remove(path);
        if (!QFile::rename(work, path))
            g_raise(tr("can not write %1. %2").arg(path, tr("rename failed")));
        return;
    }
    const QString plain = QDir(privateDirThrow()).absoluteFilePath(name + QStringLiteral("-decrypt"));
    QFile::remove(plain);
    QFile::rename(work, plain);
    // Through a file beside path, so that path is either the old file or the whole new one.
    const QString encryptedWork = path + QStringLiteral(".tmp");
    QFile::remove(encryptedWork);
    encryptFileThrow(plain, encryptedWork, manifestDbKey);
    QFile::remove(path);
    if (!QFile::rename(encryptedWork, path))
        g_raise(tr("can not write %1. %2").arg(path, tr("rename failed")));
}
