#include "ImportItunesBackupThread.h"

#include "backup/BackupDbSets.h"
#include "backup/BkCacheDb.h"
#include "backup/MBDBParser.h"
#include "calls/IOSCallHistoryDb.h"
#include "calls/LocalCallHistoryDb.h"
#include "contacts/ContactCombineRule.h"
#include "contacts/IOSContactsDb.h"
#include "contacts/LocalContactsDb.h"
#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "messages/AbsMessageDb.h"
#include "messages/ExportMessagesDb.h"
#include "messages/IOS5MessageDb.h"
#include "messages/IOS6MessageDb.h"
#include "messages/MsgData.h"
#include "organizer/IOSBookmarkDb.h"
#include "organizer/IOSCalendarDb.h"
#include "organizer/IOSNotesDb.h"
#include "organizer/LocalBookmarkDb.h"
#include "organizer/LocalCalendarsDb.h"
#include "organizer/LocalNotesDb.h"
#include "shell/AbsLocalDb.h"
#include "shell/ProgressForm.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>

namespace {

const char kSmsDb[] = "file-relay/var/mobile/Library/SMS/sms.db";

int percentOf(int number, int count)
{
    return count > 0 ? int(double(number) / double(count) * 100.0) : 0;
}

} // namespace

ImportItunesBackupThread::ImportItunesBackupThread(
    BackupManifest *manifest, const QDir &localDbFolder, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , manifest(manifest)
    , localDbFolder(localDbFolder)
    , form(&form)
{
}

QDir ImportItunesBackupThread::cacheDirOf(const BackupManifest &manifest)
{
    return QDir(g_dataSaveDir().absoluteFilePath(QStringLiteral("itunes_cache/") + manifest.dirPathMd5()));
}

void ImportItunesBackupThread::makePrivateDir(const QDir &folder)
{
    const QString path = folder.absolutePath();
    if (QFileInfo(path).isDir())
        return;
    makePrivateDir(QDir(QFileInfo(path).absolutePath()));
    QDir().mkdir(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void ImportItunesBackupThread::copyFileOrFolderThrow(
    const QDir &target, const BackupManifest::_FileNode *node) const
{
    const QString name = g_formatFileName(QFileInfo(node->item.relativePath.toString()).fileName());
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        throw std::runtime_error(QStringLiteral("\"%1\" makes no file name.")
                                     .arg(node->item.relativePath.toString())
                                     .toStdString());
    if (node->item.isFolder()) {
        target.mkpath(name);
        const QDir folder(target.absoluteFilePath(name));
        for (const BackupManifest::_FileNode *child : node->children)
            copyFileOrFolderThrow(folder, child);
        return;
    }
    manifest->copyFile(node, target.absoluteFilePath(name));
}

void ImportItunesBackupThread::cancelCheck() const
{
    if (form->canceled)
        throw -1;
}

void ImportItunesBackupThread::startSection(const QString &status)
{
    form->invokeUpdateProgress(status, -1, QString());
    reportedPercent = -1;
    if (sectionStarted)
        sectionStarted(status);
}

void ImportItunesBackupThread::reportItem(const QString &text, int number, int count)
{
    // A report per item of a large section kept the window laying out texts long after the items
    // were written: the form hears of each percent, and of the last item.
    const int percent = percentOf(number, count);
    if (percent != reportedPercent || number == count) {
        reportedPercent = percent;
        form->invokeUpdateProgress(QString(), percent, text.arg(number).arg(count));
    }
    if (itemReported)
        itemReported(number, count);
}

namespace {

struct ReadWatch {
    ImportItunesBackupThread *worker;
    const __MsgData *data;
    int total;
    int percent;
};

} // namespace

// SQLite calls this every few hundred steps of the reader's queries; the messages read so far are
// those the container holds. A nonzero answer interrupts the query under way.
int ImportItunesBackupThread::onReading(void *context)
{
    auto *watch = static_cast<ReadWatch *>(context);
    ImportItunesBackupThread *self = watch->worker;
    if (self->form->canceled)
        return 1;
    const int read = watch->data->messages.size();
    const int percent = percentOf(read, watch->total);
    if (percent != watch->percent) {
        watch->percent = percent;
        self->form->invokeUpdateProgress(
            QString(), percent, tr("Reading messages: %1/%2").arg(read).arg(watch->total));
        if (self->rowsRead)
            self->rowsRead(read, watch->total);
    }
    return 0;
}

void ImportItunesBackupThread::readMessages(AbsIOSMessageDb &reader, MsgData &data)
{
    // Reading a large database takes seconds before the first message is written: the bar follows
    // the rows read, against the rows the message table holds.
    reader.openCheck();
    qint64 total = 0;
    {
        Sqlite3Cursor rows = reader.queryThrow(QStringLiteral("select count(*) from message"));
        if (rows.moveNext())
            total = rows.getInt64(0);
    }
    ReadWatch watch { this, data.p(), int(qMin<qint64>(total, INT_MAX)), 0 };
    form->invokeUpdateProgress(QString(), 0, tr("Reading messages: %1/%2").arg(0).arg(watch.total));
    sqlite3 *connection = reader.handle;
    sqlite3_progress_handler(connection, 1000, &ImportItunesBackupThread::onReading, &watch);
    struct Unwatch {
        sqlite3 *connection;
        ~Unwatch() { sqlite3_progress_handler(connection, 0, nullptr, nullptr); }
    } unwatch { connection };
    reader.messages(data, 0);
    // A read the cancel interrupted may end like a complete one.
    cancelCheck();
}

void ImportItunesBackupThread::run()
{
    const QDir cache = cacheDirOf(*manifest);
    QStringList failures;
    try {
        // The message cache worker may have made the folder already.
        makePrivateDir(cache);
        QFile::setPermissions(cache.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        failures = importAll(cache);
    } catch (int) {
        g_delDirCascade(cache.absolutePath());
        cancelled = true;
        return;
    } catch (const std::exception &e) {
        g_delDirCascade(cache.absolutePath());
        form->invokeErrorOccurred(g_errorText(e));
        return;
    }
    g_delDirCascade(cache.absolutePath());
    if (failures.isEmpty())
        form->invokeSucceed(tr("IDS_IMPORT_ITUNES_BACKUP_SUC"));
    else if (importedCategories == 0)
        form->invokeErrorOccurred(
            tr("IDS_IMPORT_ITUNES_BACKUP_NONE_%1").arg(failures.join(QLatin1Char('\n'))));
    else
        form->invokeErrorOccurred(
            tr("IDS_IMPORT_ITUNES_BACKUP_PART_%1").arg(failures.join(QLatin1Char('\n'))));
}

QString ImportItunesBackupThread::cancelledReport() const
{
    const QStringList failures = leftOutLines();
    if (!cancelled || failures.isEmpty())
        return QString();
    return tr("IDS_IMPORT_ITUNES_BACKUP_CANCELLED_%1").arg(failures.join(QLatin1Char('\n')));
}

QStringList ImportItunesBackupThread::leftOutLines() const
{
    QStringList lines;
    for (int category = 0; category < Categories; ++category) {
        if (!reasons[category].isEmpty())
            lines << QStringLiteral("%1: %2").arg(categoryName(category), reasons[category]);
    }
    return lines + additions.lines();
}

QString ImportItunesBackupThread::categoryName(int category)
{
    switch (category) {
    case Messages:
        return tr("Messages");
    case Contacts:
        return tr("Contacts");
    case Calendars:
        return tr("Calendars");
    case Calls:
        return tr("Call history");
    case Notes:
        return tr("Notes");
    default:
        return tr("Bookmarks");
    }
}

QStringList ImportItunesBackupThread::importAll(const QDir &cache)
{
    // What could not be read of each category, in the order of the sections: a database that cannot
    // be copied or read takes its own category out, and the others are imported all the same.
    for (QString &reason : reasons)
        reason.clear();
    // A backup without a message database has no messages to leave out, as it has no notes when
    // it holds no notes database.
    if (manifest->smsDbNode)
        reasons[Messages] = messagesFailure;
    additions = cacheLeftOut;
    importedCategories = 0;
    failedArchives.clear();

    startSection(QCoreApplication::translate("ITunesCacheSMSThread", "IDS_LOADING_ITUNES_BACKUP"));

    // The databases the sections read, fetched with the files SQLite keeps beside them by the one
    // rule of the caches: a database the backup does not hold leaves no copy that an earlier,
    // interrupted import made.
    const struct {
        const BackupManifest::_FileNode *node;
        BackupDbSets::Path path;
        int category;
    } databases[] = {
        { manifest->addressBookNode, { "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb" }, Contacts },
        { manifest->addressBookImagesNode, { "HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb" },
            ContactPhotos },
        { manifest->calendarNode, { "HomeDomain", "Library/Calendar/Calendar.sqlitedb" }, Calendars },
        { manifest->callHistoryStoreNode, { "HomeDomain", "Library/CallHistoryDB/CallHistory.storedata" },
            Calls },
        { manifest->callHistoryDbNode, { "WirelessDomain", "Library/CallHistory/call_history.db" }, Calls },
        { manifest->notesNode, { "HomeDomain", "Library/Notes/notes.sqlite" }, Notes },
        { manifest->bookmarksNode, { "HomeDomain", "Library/Safari/Bookmarks.db" }, Bookmarks },
    };
    int listed = 0;
    for (const auto &database : databases)
        listed += database.node ? 1 : 0;
    auto cached = [&cache](const BackupManifest::_FileNode *node) {
        return node ? cache.absoluteFilePath(node->item.backupFileName()) : QString();
    };
    // The call reader takes whichever generation's copy is there, the second before the first, as
    // on the call page: a generation the backup lists without its file leaves no copy, and the
    // other is read.
    bool callsHeld = false;
    {
        BkCacheDb index(cache.absoluteFilePath(QStringLiteral("manifest2.db")));
        int number = 0;
        for (const auto &database : databases) {
            cancelCheck();
            if (database.node)
                reportItem(tr("Files: %1/%2"), ++number, listed);
            try {
                if (BackupDbSets::refreshCopyThrow(*manifest, index, database.path, cache)
                    && database.category == Calls)
                    callsHeld = true;
            } catch (const std::exception &e) {
                // A failed copy leaves no copy behind: the address book's takes the contacts out
                // and leaves the calls and messages without names; the photos' leaves the contacts
                // without photos.
                const QString reason = g_errorText(e);
                if (database.category == ContactPhotos) {
                    if (additions.photos.isEmpty())
                        additions.photos = reason;
                    continue;
                }
                if (reasons[database.category].isEmpty())
                    reasons[database.category] = reason;
                if (database.node == manifest->addressBookNode && additions.names.isEmpty())
                    additions.names = reason;
            }
        }
    }
    auto isCached = [&cached](const BackupManifest::_FileNode *node) {
        return node && QFileInfo::exists(cached(node));
    };

    const QString smsPath = cache.absoluteFilePath(QLatin1String(kSmsDb));
    const auto archivePath
        = [this](const char *name) { return localDbFolder.absoluteFilePath(QLatin1String(name)); };
    // The sections in the order they are imported; each reads its items only when its turn comes.
    const struct {
        int category;
        AppRegistry::Category archive;
        bool present;
        QString status;
        std::function<void()> import;
    } sections[] = {
        { Messages, AppRegistry::Messages, QFileInfo::exists(smsPath),
            tr("IDS_IMPORTING_ITUNES_BACKUP_SMSMMS"),
            [&] {
                std::unique_ptr<AbsIOSMessageDb> reader;
                if (AbsIOSMessageDb::checkDbType(smsPath) == 5)
                    reader = std::make_unique<IOS5MessageDb>(cache, _CountryInfo());
                else
                    reader = std::make_unique<IOS6MessageDb>(cache, _CountryInfo(), false);
                MsgData data;
                readMessages(*reader, data);
                additions.add(reader->addressBookLeftOut());
                ExportMessagesDb writer(localDbFolder, _CountryInfo());
                writer.init();
                const QList<_MsgMessage *> messages = data.messages();
                writeItems(
                    tr("Messages: %1/%2"), messages.size(), [&](int i) { writer.write(*messages[i]); });
                writer.uninit();
            } },
        { Contacts, AppRegistry::Contacts, isCached(manifest->addressBookNode),
            tr("IDS_IMPORTING_ITUNES_BACKUP_CONTACTS"),
            [&] {
                IOSContactsDb reader(cache);
                QList<pim::_Contact> contacts = reader.contacts();
                additions.add(reader.leftOut());
                LocalContactsDb archive(archivePath("contacts.db"),
                    QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
                fillArchive(archive, tr("Contacts: %1/%2"), contacts.size(), [&](int i) {
                    pim::_Contact stored;
                    bool existed = false;
                    archive.combineContact(contacts[i], stored, existed);
                    // Freed once merged, while its memory is still in the processor's caches:
                    // freeing the whole list after the last merge went through every contact
                    // again out of memory and made the import of an unchanged address book take
                    // twice as long.
                    contacts[i] = pim::_Contact();
                });
            } },
        { Calendars, AppRegistry::Calendars, isCached(manifest->calendarNode),
            tr("IDS_IMPORTING_ITUNES_BACKUP_CALENDARS"),
            [&] {
                const QList<_Calendar> calendars = IOSCalendarDb(manifest, cache).calendars();
                LocalCalendarsDb archive(archivePath("calendars.db"));
                fillArchive(archive, tr("Calendars: %1/%2"), calendars.size(), [&](int i) {
                    for (const _CalEvent &event : calendars[i].events)
                        archive.saveEvent(0, event, nullptr);
                });
            } },
        { Calls, AppRegistry::Calls, callsHeld, tr("IDS_IMPORTING_ITUNES_BACKUP_CALLS"),
            [&] {
                IOSCallHistoryDb reader(cache);
                const QList<_CallHistory> calls = reader.callHistories();
                additions.add(reader.leftOut());
                LocalCallHistoryDb archive(archivePath("calls.db"));
                fillArchive(archive, tr("Calls: %1/%2"), calls.size(),
                    [&](int i) { archive.insertCallHistory(calls[i]); });
            } },
        { Notes, AppRegistry::Notes, isCached(manifest->notesNode), tr("IDS_IMPORTING_ITUNES_BACKUP_NOTES"),
            [&] {
                const QList<_Notes> notes = IOSNotesDb(manifest, cache).notes();
                LocalNotesDb archive(archivePath("notes.db"));
                fillArchive(
                    archive, tr("Notes: %1/%2"), notes.size(), [&](int i) { archive.saveNote(notes[i]); });
            } },
        { Bookmarks, AppRegistry::Bookmarks, isCached(manifest->bookmarksNode),
            tr("IDS_IMPORTING_ITUNES_BACKUP_BOOKMARKS"),
            [&] {
                QList<_Bookmark *> entries = IOSBookmarkDb(manifest, cache).bookmarks();
                // The trees are freed on every way out, the cancel integer included.
                struct Free {
                    QList<_Bookmark *> &list;
                    ~Free() { qDeleteAll(list); }
                } freeEntries { entries };
                // The report counts bookmarks, a folder entry with everything below it.
                int total = 0;
                for (const _Bookmark *entry : entries)
                    total += entry->bookmarkCount();
                int done = 0;
                LocalBookmarkDb archive(archivePath("bookmarks.db"));
                fillArchive(
                    archive, tr("Bookmarks: %1/%2"), entries.size(),
                    [&](int i) {
                        QList<_Bookmark *> inserted;
                        archive.saveBookmarks(entries[i], inserted);
                    },
                    [&](int i) { return std::make_pair(done += entries[i]->bookmarkCount(), total); });
            } },
    };
    for (const auto &section : sections) {
        if (!section.present || !reasons[section.category].isEmpty())
            continue;
        cancelCheck();
        startSection(section.status);
        // The section's archive is closed without its commit as the error leaves it: what the
        // section had written is dropped, and the next section begins on its own archive.
        try {
            section.import();
            ++importedCategories;
        } catch (const std::exception &e) {
            reasons[section.category] = g_errorText(e);
            failedArchives << section.archive;
        }
    }
    return leftOutLines();
}

void ImportItunesBackupThread::writeItems(const QString &text, int count,
    const std::function<void(int)> &write, const std::function<std::pair<int, int>(int)> &progressOf)
{
    for (int i = 0; i < count; ++i) {
        cancelCheck();
        const std::pair<int, int> progress = progressOf ? progressOf(i) : std::make_pair(i + 1, count);
        reportItem(text, progress.first, progress.second);
        write(i);
    }
    cancelCheck();
}

void ImportItunesBackupThread::fillArchive(AbsLocalDb &archive, const QString &text, int count,
    const std::function<void(int)> &write, const std::function<std::pair<int, int>(int)> &progressOf)
{
    archive.beginEdit();
    writeItems(text, count, write, progressOf);
    archive.endEdit(true);
    archive.close();
}
