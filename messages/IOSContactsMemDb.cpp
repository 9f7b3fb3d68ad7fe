/*
 * Keeps a small SQLite cache of names, photos and normalised phone numbers, copied from the
 * address book under a root folder, and answers which person owns a phone number. openCheck
 * compares modification times, rebuilds the cache into a ".building" file with rebuildThrow when
 * they differ, renames it into place and opens it. contactInfoByNumber calls openCheck on every
 * lookup, so the first lookup does the build. Photos come from a separate image database and may
 * be dropped without failing the build; leftOut records why. Two helpers map content types to file
 * suffixes and back through one shared table.
 */
#include "IOSContactsMemDb.h"

#include "foundation/ErrorText.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <utime.h>

namespace {

// person keeps the address book's own rowid, so that tel.person_id (the address book's record_id)
// joins to it; the index on tel.number serves the lookup by number.
const char kCacheSchema[]
    = "CREATE TABLE person(  rowid INTEGER PRIMARY KEY,  first TEXT,  last TEXT,  middle TEXT,  "
      "photo BLOB);CREATE TABLE tel(  person_id INTEGER,  number TEXT,  UNIQUE(person_id, "
      "number));CREATE INDEX index_tel_number on tel(number);";

// Returns 0 when the file cannot be stat'ed.
qint64 mtimeSecs(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return qint64(info.st_mtime);
}

} // namespace

// Empty or blank parts add nothing, and the whole result is trimmed: first "Ann", middle " ", last
// "Lee" gives "Ann Lee".
QString _IOSContactPhoneInfo::displayName() const
{
    QString name = first;
    if (!middle.trimmed().isEmpty())
        name += QLatin1Char(' ') + middle.trimmed();
    if (!last.trimmed().isEmpty())
        name += QLatin1Char(' ') + last.trimmed();
    return name.trimmed();
}

IOSContactsMemDb::IOSContactsMemDb(const QDir &root, const _CountryInfo &country)
    : root(root)
    , country(country)
{
}

IOSContactsMemDb::~IOSContactsMemDb() = default;

void IOSContactsMemDb::openCheck()
{
    // Once open, later calls do not check the times again.
    if (handle)
        return;
    const QString cachePath = root.absoluteFilePath(QStringLiteral("ct-phone.db"));
    const QString bookPath = root.absoluteFilePath(
        QStringLiteral("file-relay/var/mobile/Library/AddressBook/AddressBook.sqlitedb"));
    const QString imagesPath = root.absoluteFilePath(
        QStringLiteral("file-relay/var/mobile/Library/AddressBook/AddressBookImages.sqlitedb"));
    if (!QFileInfo::exists(bookPath))
        return;
    const QString walPath = bookPath + QStringLiteral("-wal");
    // With a WAL file present, its time counts, because recent writes may sit only there.
    const qint64 bookTime = mtimeSecs(QFileInfo::exists(walPath) ? walPath : bookPath);
    const qint64 cacheTime = QFileInfo::exists(cachePath) ? mtimeSecs(cachePath) : 0;
    // Any difference rebuilds: an older address book copied in (a restored device, another
    // backup) must not keep the names of the newer one.
    if (cacheTime != bookTime || !QFileInfo::exists(cachePath)) {
        // The old cache is gone before the build starts, so a failed build leaves no cache at all.
        QFile::remove(cachePath);
        const QString building = cachePath + QStringLiteral(".building");
        leftOut = AddressBookLeftOut();
        try {
            rebuildThrow(building, bookPath, imagesPath);
        } catch (...) {
            QFile::remove(building);
            throw;
        }
        // A cache built without the photos keeps the time of its build, so that the next open
        // tries them again.
        if (leftOut.photos.isEmpty()) {
            struct utimbuf times;
            times.actime = time_t(bookTime);
            times.modtime = time_t(bookTime);
            ::utime(QFile::encodeName(building).constData(), &times);
        }
        // rename replaces the cache in one step; on failure errno describes the rename.
        if (::rename(QFile::encodeName(building).constData(), QFile::encodeName(cachePath).constData())
            != 0) {
            QFile::remove(building);
            throw std::runtime_error(QStringLiteral("can not create %1. %2")
                                         .arg(cachePath, QString::fromLocal8Bit(strerror(errno)))
                                         .toUtf8()
                                         .constData());
        }
    }
    openThrow(cachePath, 1);
}

void IOSContactsMemDb::rebuildThrow(
    const QString &cachePath, const QString &bookPath, const QString &imagesPath)
{
    qDebug() << "rebuild IOSContactsMemDb.";
    QFile::remove(cachePath);
    Sqlite3DB cache;
    // Everything below runs in one transaction; an exception from the names or numbers skips the
    // commit, and openCheck deletes the file.
    cache.openThrow(cachePath, 6);
    QString error;
    if (cache.exec(QString::fromLatin1(kCacheSchema), error) != 0)
        throw std::runtime_error(
            QStringLiteral("create IOSContactsMemDb error. %1").arg(error).toUtf8().constData());
    cache.beginTran();
    {
        // The user's address book is only read.
        Sqlite3DB book;
        book.openThrow(bookPath, 1);
        Sqlite3Cursor persons = book.queryThrow("select rowid, first, last, middle from ABPerson");
        while (persons.moveNext()) {
            Sqlite3Sql insert("insert into person(rowid, first, last, middle) values(?,?,?,?)");
            insert.addInt64Param(persons.getInt64(0));
            insert.addTextParam(persons.getText(1));
            insert.addTextParam(persons.getText(2));
            insert.addTextParam(persons.getText(3));
            cache.executeThrow(insert);
        }
        Sqlite3Cursor numbers = book.queryThrow("select record_id, value from ABMultiValue where property=3");
        while (numbers.moveNext()) {
            // With UNIQUE(person_id, number), two raw numbers of one person that format to the
            // same string keep a single row.
            Sqlite3Sql replace("replace into tel(person_id, number) values(?,?)");
            replace.addInt64Param(numbers.getInt64(0));
            // Numbers are stored as formatNumber gives them, so lookups must pass a number
            // formatted the same way.
            replace.addTextParam(country.formatNumber(numbers.getText(1)));
            cache.executeThrow(replace);
        }
    }
    if (QFileInfo::exists(imagesPath)) {
        // The photos are an addition to the names: an image database that cannot be read leaves
        // every person without a photo.
        try {
            Sqlite3DB images;
            images.openThrow(imagesPath, 1);
            Sqlite3Cursor thumbs = images.queryThrow("select record_id, data from ABThumbnailImage");
            while (thumbs.moveNext()) {
                Sqlite3Sql update("update person set photo=? where rowid=?");
                update.addBlobParam(thumbs.getBlob(1));
                update.addInt64Param(thumbs.getInt64(0));
                cache.executeThrow(update);
            }
        } catch (const std::exception &e) {
            leftOut.photos = g_errorText(e);
            // Clears any photos already set in this transaction, so that no person keeps a photo
            // from a partial read.
            cache.executeThrow("update person set photo=null");
        }
    }
    cache.commitTran();
    cache.close();
}

_IOSContactPhoneInfo IOSContactsMemDb::contactInfoByNumber(const QString &number)
{
    openCheck();
    _IOSContactPhoneInfo info;
    if (!handle)
        return info;
    // When several persons share a number, only the first row the query returns is used.
    Sqlite3Sql sql("select p.* from person as p inner join tel as t on p.rowid=t.person_id and t.number=?");
    sql.addTextParam(number);
    Sqlite3Cursor cursor = queryThrow(sql);
    if (cursor.moveNext()) {
        info.first = cursor.getText("first");
        info.middle = cursor.getText("middle");
        info.last = cursor.getText("last");
        info.photo = cursor.getBlob("photo");
    }
    return info;
}

namespace {

struct MimeExt {
    const char *mt;
    const char *ext;
};

// First pair wins in both directions.
constexpr MimeExt kMimeTable[] = { { "image/bmp", "bmp" }, { "image/gif", "gif" }, { "image/jpeg", "jpg" },
    { "image/png", "png" }, { "image/tiff", "tif" }, { "image/vnd.wap.wbmp", "wbmp" },
    { "image/webp", "webp" }, { "audio/mpeg", "mp3" }, { "audio/aac", "aac" }, { "audio/x-wav", "wav" },
    { "video/3gpp", "3gp" }, { "video/x-flv", "flv" }, { "video/quicktime", "mov" }, { "video/mp4", "mp4" } };

} // namespace

QString mimetype2ext(const QString &mimeType)
{
    for (const MimeExt &pair : kMimeTable) {
        if (mimeType == QLatin1String(pair.mt))
            return QString::fromLatin1(pair.ext);
    }
    return QString();
}

// The suffix must match exactly, case included, while the prefix match ignores case: ("mp4",
// "video/") gives "video/mp4", ("mp4", "audio/") gives an empty string.
QString ext2mimetype(const QString &ext, const QString &typePrefix)
{
    for (const MimeExt &pair : kMimeTable) {
        if (ext == QLatin1String(pair.ext)
            && (typePrefix.isEmpty() || QLatin1String(pair.mt).startsWith(typePrefix, Qt::CaseInsensitive)))
            return QString::fromLatin1(pair.mt);
    }
    return QString();
}
