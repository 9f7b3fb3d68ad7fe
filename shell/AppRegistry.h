#pragma once

#include "AbsTreeItemModel.h"
#include "LocalDbStat.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <functional>

class AbsDeviceLink;
class AbsMainForm;
class ProgressForm;
class QObject;
class QThread;
class QWidget;
class _RootDeviceItemNode;

// What the areas that build on the shell give the main window and start-up: the pages of the
// node types, the record counters of a local database's archives, the device link and the
// start-up conversion of old message archives. Start-up code fills one registry and hands it to
// runApplication; the window keeps a copy. Whatever is not registered is simply absent: a node
// type without a page shows none, a missing counter counts 0, no device link means no devices,
// no converter means no conversion.
class AppRegistry {
public:
    // Builds the page of a node: `type` is the node's type (the photos and music pages serve two),
    // `owner` the device or local-database node that owns the category (the node itself for a
    // device node), `deviceRoot` the model's device root, `parent` the main window. The page
    // creates its own actions.
    using PageCreator = std::function<AbsMainForm *(
        int type, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *deviceRoot, QWidget *parent)>;
    // Counts the records of one archive in a local database folder; _LocalDbStat::uncounted, or an
    // exception, when it cannot be counted.
    using Counter = std::function<qint64(const QDir &folder)>;
    // Creates the device link (owned by the caller).
    using DeviceLinkCreator = std::function<AbsDeviceLink *()>;
    // Creates, not yet started, the worker that converts every old message archive of the
    // local-database root behind the form, reporting through it.
    using ConverterCreator = std::function<QThread *(ProgressForm &form, QObject *parent)>;

    enum Category { Messages, Contacts, Calendars, Notes, Bookmarks, Calls, Playlists };

    // What an import command did to the database.
    struct ImportResult {
        // The folder name of the database the command wrote, or began to write, into; empty when
        // it ended before its first step (the user gave up in a dialog, the source is unreadable).
        QString folderName;
        // Every step succeeded.
        bool succeeded = false;
        // The database chooser made the folder for this command (a new name was typed).
        bool createdFolder = false;
        // The archives whose step failed and was rolled back, another program's lock refusing it
        // among the causes: they hold what they held before.
        QList<Category> leftAsTheyWere;
    };
    // Runs the command that imports a backup into a local database on top of the window: into the
    // folder at path `target`, or, when it is empty, into a database the user chooses or names.
    using BackupImporter = std::function<ImportResult(QWidget *window, const QString &target)>;
    // Runs the command that imports the computer's own messages into a database the user chooses.
    using MessagesImporter = std::function<ImportResult(QWidget *window)>;

    // `reportsBackupFinished`: the page has the signal backupFinished(QString), emitted with the
    // folder name of a local database it stored records into; the window then recounts it.
    void registerPage(int type, PageCreator creator, bool reportsBackupFinished);
    void registerCounter(Category category, Counter counter);
    void setDeviceLink(DeviceLinkCreator creator) { m_deviceLink = std::move(creator); }
    void setArchiveConverter(ConverterCreator creator) { m_converter = std::move(creator); }
    void setImporters(BackupImporter backup, MessagesImporter messages)
    {
        m_backupImporter = std::move(backup);
        m_messagesImporter = std::move(messages);
    }

    bool hasPage(int type) const { return m_pages.contains(type); }
    bool reportsBackupFinished(int type) const { return m_pages.value(type).reportsBackupFinished; }
    // Null when the type has no page registered.
    AbsMainForm *createPage(
        int type, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *deviceRoot, QWidget *parent) const;
    // The counts of a local database folder, archive by archive (messages, contacts, calendars,
    // calls, notes, bookmarks, playlists); the archive classes create a missing archive on counting.
    // A missing counter counts 0; one that raises leaves its archive uncounted, as do those of
    // `notCounted`, whose archives are not read. The counts share one wait for other programs' locks
    // (Sqlite3DB::OneLockWait).
    _LocalDbStat count(const QDir &folder, const QList<Category> &notCounted = {}) const;
    AbsDeviceLink *createDeviceLink() const { return m_deviceLink ? m_deviceLink() : nullptr; }
    bool hasArchiveConverter() const { return bool(m_converter); }
    QThread *createArchiveConverter(ProgressForm &form, QObject *parent) const;
    // Nothing done when no importer is registered.
    ImportResult importBackup(QWidget *window, const QString &target) const
    {
        return m_backupImporter ? m_backupImporter(window, target) : ImportResult();
    }
    ImportResult importComputerMessages(QWidget *window) const
    {
        return m_messagesImporter ? m_messagesImporter(window) : ImportResult();
    }

private:
    struct Page {
        PageCreator creator;
        bool reportsBackupFinished = false;
    };
    QHash<int, Page> m_pages;
    QHash<int, Counter> m_counters;
    DeviceLinkCreator m_deviceLink;
    ConverterCreator m_converter;
    BackupImporter m_backupImporter;
    MessagesImporter m_messagesImporter;
};
