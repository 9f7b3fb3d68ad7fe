/*
 * Keeps a selective device backup. FakeBackup2ToolHook decides for each announced file whether it
 * is stored, using fixed names, patterns, the chosen applications and the container UUIDs that
 * readAppuids reads from the device. FakeDNameDb records every announced file with its device-side
 * name in an SQLite index beside the backup. beginThrow runs first: it drops an index that has no
 * Manifest.db beside it and opens an existing one. recvFileBegin opens or creates the index on the
 * first file, recvFileEnd stores the size, removeFile deletes rows and endRun commits and closes.
 * dirContents answers the device's listings from the index, taking size and time from disk only
 * for stored files, so dropped files still appear.
 */
#include "FakeBackup2ToolHook.h"

#include "device/iDevice.h"
#include "foundation/ErrorText.h"

#include <QDebug>
#include <QFileInfo>
#include <libimobiledevice/installation_proxy.h>
#include <plist/plist.h>
#include <stdexcept>

namespace {

// Rows per transaction: insert commits and begins a new transaction at every multiple of this
// count, so a long run is not held in one transaction.
constexpr quint64 kCommitEvery = 10000;

QString lastComponent(const QString &path)
{
    // Text after the last '/', or the whole text when it has none: "<udid>/ab/abcd" gives "abcd".
    return path.section(QLatin1Char('/'), -1);
}

// The container a device-side name lies in: data containers and application groups are named by
// a UUID in the device's paths.
QString containerUuid(const QString &text)
{
    // Finds the first UUID-form run anywhere in the text and uppercases it, so it matches the
    // UUIDs that readAppuids stores through this same function; empty when the text holds none.
    QRegExp uuid(QStringLiteral("([a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12})"),
        Qt::CaseInsensitive);
    return uuid.indexIn(text) >= 0 ? uuid.cap(1).toUpper() : QString();
}

// The identifier names the index's folder: one that could lead out of root is refused before any
// path is built from it.
QString dnamePath(const QDir &root, const QString &udid)
{
    if (!mobiledevice_udid_is_valid(udid))
        throw std::runtime_error("open dname.sqlite failed. Invalid device identifier.");
    // Gives "<root>/<udid>/dname.sqlite" as an absolute path.
    return QDir(root.absoluteFilePath(udid)).absoluteFilePath(QStringLiteral("dname.sqlite"));
}

} // namespace

FakeDNameDb::~FakeDNameDb()
{
    // Pending rows are committed even when endRun was never reached.
    commitAndClose();
}

bool FakeDNameDb::open(const QString &path, QString *error)
{
    if (isOpen())
        return true;
    try {
        // An existing file is opened without building the schema; a new one is created with the
        // table and an index on p, the column items queries by.
        if (QFileInfo::exists(path)) {
            openThrow(path, 2);
        } else {
            openThrow(path, 6);
            executeThrow("create table dname(f VARCHAR PRIMARY KEY, p VARCHAR, d VARCHAR, size INTEGER, "
                         "lastm INTEGER, incl INTEGER)");
            executeThrow("create index idx_dname on dname(p)");
        }
        // SQLite opens any file; the first statement finds out whether it is this index.
        queryThrow("select f, p, d, size, lastm, incl from dname limit 1");
        // Every later write runs inside this transaction until commitAndClose or the periodic
        // commit in insert.
        beginTran();
    } catch (const std::exception &e) {
        if (error)
            *error = g_errorText(e);
        // A failed open leaves no open handle, so isOpen stays false and every other method
        // returns at once.
        close();
        return false;
    }
    return true;
}

void FakeDNameDb::commitAndClose()
{
    if (!isOpen())
        return;
    try {
        // A failed commit is only logged; the connection is closed either way.
        commitTran();
    } catch (const std::exception &e) {
        qWarning() << "FakeDNameDb: commit failed:" << e.what();
    }
    close();
}

void FakeDNameDb::insert(const QString &f, const QString &d, bool incl, const QDateTime &lastm)
{
    if (!isOpen())
        return;
    try {
        // replace makes a repeated name overwrite its row, so a file announced again keeps one row
        // with its newest name and inclusion.
        Sqlite3Sql sql("replace into dname(f,p,d,size,lastm,incl) values(?,?,?,?,?,?)");
        sql.addTextParam(f);
        // Names of 32 or more characters are filed under their first two characters, the prefix
        // folder that dirContents lists them under; shorter ones such as "Info.plist" get an empty
        // p and are listed at the top level.
        sql.addTextParam(f.size() >= 32 ? f.left(2) : QString(QLatin1String("")));
        sql.addTextParam(d);
        // The size stays 0 until update records it at recvFileEnd.
        sql.addInt64Param(0);
        sql.addInt64Param(qint64(quint32(lastm.toSecsSinceEpoch())));
        sql.addIntParam(incl ? 1 : 0);
        executeThrow(sql);
        // The 10000th, 20000th and later multiples of inserts commit and begin a new transaction;
        // the count runs from construction and is not reset by reopening.
        if (++insertedRows % kCommitEvery == 0) {
            commitTran();
            beginTran();
        }
    } catch (const std::exception &e) {
        // Errors are logged and skipped so one bad row does not stop the backup.
        qWarning() << "FakeDNameDb::insert" << f << e.what();
    }
}

void FakeDNameDb::update(const QString &f, const QDateTime &lastm, qint64 size)
{
    if (!isOpen())
        return;
    try {
        Sqlite3Sql sql("update dname set size=?, lastm=? where f=?");
        sql.addInt64Param(size);
        sql.addInt64Param(qint64(quint32(lastm.toSecsSinceEpoch())));
        sql.addTextParam(f);
        executeThrow(sql);
    } catch (const std::exception &e) {
        qWarning() << "FakeDNameDb::update" << f << e.what();
    }
}

void FakeDNameDb::remove(const QString &f)
{
    if (!isOpen())
        return;
    try {
        Sqlite3Sql sql("delete from dname where f=?");
        sql.addTextParam(f);
        executeThrow(sql);
    } catch (const std::exception &e) {
        qWarning() << "FakeDNameDb::remove" << f << e.what();
    }
}

QString FakeDNameDb::getDName(const QString &f)
{
    if (!isOpen())
        return QString();
    try {
        Sqlite3Sql sql("select d from dname where f=?");
        sql.addTextParam(f);
        Sqlite3Cursor cursor = queryThrow(sql);
        // Only the first row is read; a missing row or any error gives an empty name, which
        // isFileIncluded treats as unknown.
        return cursor.moveNext() ? cursor.getText("d") : QString();
    } catch (const std::exception &) {
        return QString();
    }
}

QList<Backup2ToolHook::DirItem> FakeDNameDb::items(const QString &p)
{
    QList<Backup2ToolHook::DirItem> result;
    if (!isOpen())
        return result;
    try {
        // The root listing first gets one folder entry per non-empty p, with type 2 and the time
        // of that folder's newest row. It then goes on to list the rows with an empty p as files.
        if (p.isEmpty()) {
            Sqlite3Cursor folders = queryThrow("select p, max(lastm) as lastm from dname group by p");
            while (folders.moveNext()) {
                const QString name = folders.getText("p");
                if (name.isEmpty())
                    continue;
                Backup2ToolHook::DirItem item;
                item.name = name;
                item.type = 2;
                item.size = 0;
                item.modificationTime = QDateTime::fromSecsSinceEpoch(folders.getInt64("lastm"));
                result << item;
            }
        }
        Sqlite3Sql sql("select * from dname where p=?");
        sql.addTextParam(p.isEmpty() ? QString(QLatin1String("")) : p);
        Sqlite3Cursor files = queryThrow(sql);
        while (files.moveNext()) {
            Backup2ToolHook::DirItem item;
            item.name = files.getText("f");
            // Sizes and times come from the index, not the disk; dirContents replaces them for
            // stored files.
            item.type = 1;
            item.size = files.getInt64("size");
            item.modificationTime = QDateTime::fromSecsSinceEpoch(files.getInt64("lastm"));
            result << item;
        }
    } catch (const std::exception &e) {
        qWarning() << "FakeDNameDb::items" << p << e.what();
    }
    return result;
}

// Names are kept lower case because isFileIncluded lowercases the last path component before
// looking it up.
FakeBackup2ToolHook::FakeBackup2ToolHook()
    : alwaysKept { QStringLiteral("info.plist"), QStringLiteral("status.plist"),
        QStringLiteral("manifest.mbdb"), QStringLiteral("manifest.mbdx"), QStringLiteral("manifest.db"),
        QStringLiteral("manifest.plist"), QStringLiteral("80fa782261261e54bb73c0253e5b6beefb6a2f39") }
{
}

FakeBackup2ToolHook::~FakeBackup2ToolHook() = default;

bool FakeBackup2ToolHook::isFileIncluded(const QDir &, const QString &path, QString dname)
{
    const QString name = lastComponent(path);
    // A fixed name is stored whatever the other rules say.
    if (alwaysKept.contains(name.toLower()))
        return true;
    // With no name given, the one recorded at recvFileBegin is used; an unknown file leaves it
    // empty and skips the patterns.
    if (dname.isEmpty())
        dname = db.getDName(name);
    if (!dname.isEmpty()) {
        for (QRegExp pattern : keepPatterns) {
            if (pattern.indexIn(dname) >= 0)
                return true;
        }
    }
    // A file lying in a container of a chosen application is stored; an empty name gives an empty
    // uuid and skips this check.
    const QString uuid = containerUuid(dname);
    if (!uuid.isEmpty()) {
        for (const QString &bundleId : chosenBundleIds) {
            const auto it = containerUuidsByApp.constFind(bundleId);
            if (it != containerUuidsByApp.constEnd() && it->contains(uuid))
                return true;
        }
    }
    // Otherwise, with keepNonAppData set, a file is stored when its name has no container UUID or
    // the UUID belongs to no user application. Files of unchosen applications are therefore
    // dropped unless an earlier rule kept them.
    if (!keepNonAppData)
        return false;
    return uuid.isEmpty() || !allAppContainerUuids.contains(uuid);
}

void FakeBackup2ToolHook::readAppuids(const QString &udid)
{
    // A failure to open the device or start the service returns before any options are made and
    // leaves the collected UUIDs unchanged.
    iDevice device(udid);
    if (!device.open())
        return;
    instproxy_client_t client = nullptr;
    if (instproxy_client_start_service(device.device, &client, MOBILEDEVICE_CLIENT_LABEL)
        != INSTPROXY_E_SUCCESS)
        return;
    plist_t options = instproxy_client_options_new();
    instproxy_client_options_add(options, "ApplicationType", "User", nullptr);
    instproxy_client_options_set_return_attributes(
        options, "CFBundleIdentifier", "Container", "GroupContainers", nullptr);
    plist_t apps = nullptr;
    if (instproxy_browse(client, options, &apps) == INSTPROXY_E_SUCCESS && apps) {
        const PlistCFType list(apps, true);
        // apps is handed to list and cleared, so the plist_free below runs only when browse failed
        // but still returned a value.
        apps = nullptr;
        const int count = list.array_size();
        for (int i = 0; i < count; ++i) {
            const PlistCFType app = list.at(i);
            const QString bundleId = app.get(QStringLiteral("CFBundleIdentifier")).CFStringQString();
            QSet<QString> uuids;
            // Each UUID goes both to this application's set and to the set of all applications,
            // which isFileIncluded uses to tell application files from the rest.
            const auto take = [&](const QString &text) {
                const QString uuid = containerUuid(text);
                if (!uuid.isEmpty()) {
                    uuids << uuid;
                    allAppContainerUuids << uuid;
                }
            };
            take(app.get(QStringLiteral("Container")).CFStringQString());
            const PlistCFType groups = app.get(QStringLiteral("GroupContainers"));
            for (const PlistCFType &key : groups.dict_keys())
                take(groups.get(key).CFStringQString());
            // A second call replaces an application's set but only adds to allAppContainerUuids.
            containerUuidsByApp.insert(bundleId, uuids);
        }
    }
    if (apps)
        plist_free(apps);
    instproxy_client_options_free(options);
    instproxy_client_free(client);
}

void FakeBackup2ToolHook::beginThrow(const QDir &root, const QString &udid)
{
    const QString index = dnamePath(root, udid);
    const QDir folder(root.absoluteFilePath(udid));
    // An index is only worth keeping beside the manifest it describes.
    if (!folder.exists(QStringLiteral("Manifest.db"))) {
        // The index is closed before its file is removed, so the first recvFileBegin creates a new
        // one.
        db.commitAndClose();
        QFile::remove(index);
    }
    // Only an existing index is opened here; a fresh backup creates its index later, in
    // recvFileBegin.
    if (QFileInfo::exists(index)) {
        QString error;
        if (!db.open(index, &error))
            throw std::runtime_error(
                QStringLiteral("open dname.sqlite failed. %1").arg(error).toUtf8().toStdString());
    }
    // Container UUIDs are read after the index is settled. When the device cannot be asked, a new
    // hook has none, and every file then falls to the keepNonAppData rule.
    readAppuids(udid);
}

QList<Backup2ToolHook::DirItem> FakeBackup2ToolHook::dirContents(const QDir &root, const QString &path)
{
    const QString last = lastComponent(path);
    // Snapshot folders are listed from disk by the base hook.
    if (last.compare(QLatin1String("Snapshot"), Qt::CaseInsensitive) == 0)
        return Backup2ToolHook::dirContents(root, path);
    // A last component of one or two characters is taken as a prefix folder and listed from the
    // index by that prefix; any other path gets the root listing.
    const QString prefix = last.size() <= 2 ? last : QString();
    const QList<DirItem> recorded = db.items(prefix);
    // The root listing is returned from the index unchanged.
    if (prefix.isEmpty())
        return recorded;
    QList<DirItem> result;
    for (const DirItem &entry : recorded) {
        const QString filePath = path + QLatin1Char('/') + entry.name;
        // A dropped file is answered from its index row, so the device sees it as held.
        if (!isFileIncluded(root, filePath, QString())) {
            result << entry;
            continue;
        }
        QString absolute, error;
        // Stored files report their size and time on disk; one that cannot be resolved or is not a
        // regular file is left out of the listing.
        if (resolve(root, filePath, Follow::Through, absolute, error) != 0)
            continue;
        const QFileInfo onDisk(absolute);
        if (!onDisk.isFile())
            continue;
        DirItem item;
        item.name = entry.name;
        item.type = 1;
        item.size = onDisk.size();
        item.modificationTime = onDisk.lastModified();
        result << item;
    }
    return result;
}

void FakeBackup2ToolHook::recvFileBegin(
    const QDir &root, const QString &udid, const QString &path, const QString &dname)
{
    if (!db.isOpen()) {
        QString error;
        // The first file of a run without an index creates one; a failure raises, because later
        // listings are answered from the index.
        if (!db.open(dnamePath(root, udid), &error))
            throw std::runtime_error(
                QStringLiteral("open dname.sqlite failed. %1").arg(error).toUtf8().toStdString());
    }
    // The row is written with size 0 whether the file is stored or dropped; recvFileEnd fills in
    // the size.
    db.insert(lastComponent(path), dname, isFileIncluded(root, path, dname), QDateTime::currentDateTime());
}

int FakeBackup2ToolHook::recvFileOpenWrite(const QDir &root, const QString &path, QFile &file, QString &error)
{
    // A dropped file gets 0 without the base hook, so no file is opened for its data.
    if (!isFileIncluded(root, path, QString()))
        return 0;
    return Backup2ToolHook::recvFileOpenWrite(root, path, file, error);
}

void FakeBackup2ToolHook::recvFileEnd(const QDir &, const QString &path, quint64 size)
{
    // The size is the one passed in from the transfer, not read from disk, so it is recorded the
    // same way for stored and dropped files.
    db.update(lastComponent(path), QDateTime::currentDateTime(), qint64(size));
}

int FakeBackup2ToolHook::removeFile(const QDir &root, const QString &path, QString &error)
{
    const QString name = lastComponent(path);
    // Two-character names are prefix folders and snapshot paths are not indexed, so only other
    // names lose their row; the base hook removes the file either way.
    if (!path.contains(QLatin1String("snapshot"), Qt::CaseInsensitive) && name.size() > 2)
        db.remove(name);
    return Backup2ToolHook::removeFile(root, path, error);
}

int FakeBackup2ToolHook::copyFile(const QDir &, const QString &, const QString &, QString &)
{
    // Reports 0 without copying anything.
    return 0;
}

int FakeBackup2ToolHook::mkdir(const QDir &, const QString &, QString &)
{
    // Reports 0 without making a folder; the prefix folders in listings come from the index's p
    // column.
    return 0;
}

void FakeBackup2ToolHook::endRun(const QDir &, const QString &)
{
    // Commits and closes the index at the end of a run; the next run's beginThrow or recvFileBegin
    // opens it again.
    db.commitAndClose();
}
