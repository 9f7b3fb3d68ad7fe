#pragma once

#include "backup/BackupManifest.h"
#include "foundation/AddressBookLeftOut.h"
#include "shell/AppRegistry.h"

#include <QDir>
#include <QStringList>
#include <QThread>
#include <functional>
#include <utility>

class AbsIOSMessageDb;
class AbsLocalDb;
class MsgData;
class ProgressForm;

// Imports one opened (and, when encrypted, unlocked) backup into a local database folder: the
// backup's device databases are copied, decrypted, into the backup's cache folder
// "itunes_cache/<dirPathMd5>", then messages, contacts, calendars, calls, notes and bookmarks go
// into the folder's archives, each archive leaving out what it already holds. The message
// database is read from the copy the message cache worker placed in the same cache folder.
//
// The cache folder holds plain copies of the backup's files: it is made owner-only and removed at
// the end of every run, also after an error or a cancel. Each section is one transaction of its
// archive: a cancel drops the section under way and stops the run, the sections before keep theirs.
// A category whose database cannot be copied or read, or whose archive cannot be written, is left
// out with what it had written, and the run goes on with the others; it then ends with an error
// that names each category left out and why.
class ImportItunesBackupThread : public QThread {
    Q_OBJECT
public:
    ImportItunesBackupThread(
        BackupManifest *manifest, const QDir &localDbFolder, ProgressForm &form, QObject *parent = nullptr);

    // "itunes_cache/<dirPathMd5>" in the data folder.
    static QDir cacheDirOf(const BackupManifest &manifest);
    // Makes the folder and its missing parents, each readable by the owner only.
    static void makePrivateDir(const QDir &folder);

    // Copies a backup node into target under its cleaned name: a folder node becomes a folder
    // holding copies of its children, a file node its backed-up file. Raises what the copy raises,
    // and for a name that cleans to nothing, "." or "..".
    void copyFileOrFolderThrow(const QDir &target, const BackupManifest::_FileNode *node) const;

    BackupManifest *manifest; // not owned
    QDir localDbFolder;
    ProgressForm *form; // not owned
    // Why the message cache worker could not place the message database, when it could not: the
    // messages of a backup that holds a message database are then a category left out for this
    // reason.
    QString messagesFailure;
    // The names and photos the message cache worker could not copy for the messages.
    AddressBookLeftOut cacheLeftOut;
    // Called on the worker thread as each section begins (the file copies, then each archive), after
    // its status report: a cancel made there lands at a known point of the run.
    std::function<void(const QString &status)> sectionStarted;
    // Called on the worker thread for each item, after its report (the form is told once per
    // percent), before the item is copied or written.
    std::function<void(int number, int count)> itemReported;
    // Called on the worker thread after each report of the messages read so far, while the message
    // database is read (before the first message is written).
    std::function<void(int read, int total)> rowsRead;

    // Set when the run ended by a cancel; the form then shows nothing.
    bool cancelled = false;
    // The archives of the sections that failed, each rolled back to what it held before the run.
    QList<AppRegistry::Category> failedArchives;
    // After a cancel, the box that names what the run had left out before it: the caller shows it,
    // as the cancelled form shows no error. Empty when there is nothing to tell.
    QString cancelledReport() const;

protected:
    void run() override;

private:
    enum { Messages, Contacts, Calendars, Calls, Notes, Bookmarks, Categories, ContactPhotos = Categories };
    static QString categoryName(int category);
    // Each category's line "name: reason" for those left out, then the names and photos left out.
    QStringList leftOutLines() const;
    // Each category's line "name: reason" for those that could not be imported, in their order.
    QStringList importAll(const QDir &cache);
    // Writes count items, each after a cancel check and the report of text with its number (or
    // the number and total progressOf gives), and checks for a cancel once more after the last.
    void writeItems(const QString &text, int count, const std::function<void(int)> &write,
        const std::function<std::pair<int, int>(int)> &progressOf = nullptr);
    // The same as one transaction of archive, committed and closed only after the last item.
    void fillArchive(AbsLocalDb &archive, const QString &text, int count, const std::function<void(int)> &write,
        const std::function<std::pair<int, int>(int)> &progressOf = nullptr);
    // Raises the cancel integer -1 once the form was cancelled.
    void cancelCheck() const;
    void startSection(const QString &status);
    void reportItem(const QString &text, int number, int count);
    // Reads every message of the reader into data, reporting the rows read as the reading goes and
    // stopping it on a cancel.
    void readMessages(AbsIOSMessageDb &reader, MsgData &data);
    static int onReading(void *context);

    // The percent of the section's last report to the form.
    int reportedPercent = -1;
    // Why each category was left out, empty for those that were not.
    QString reasons[Categories];
    AddressBookLeftOut additions;
    // The categories whose section wrote everything it read.
    int importedCategories = 0;
};
