#pragma once

#include "device/DeviceNodes.h"
#include "shell/AbsTreeItemModel.h"
#include "shell/ProgressForm.h"
#include "shell/RecordListPage.h"

#include <QDateTime>
#include <QDir>
#include <QSharedPointer>
#include <QString>
#include <functional>

class AbsLocalDb;
class QTreeView;
class QWidget;
class _RootDeviceItemNode;

// What the calendar, notes and bookmarks pages share beyond the device nodes: the folder notes are
// viewed from.
namespace organizerpage {

// The owner-only folder in the application's cache where notes are written to be viewed;
// created when missing. Emptied by clearing the caches and at exit.
QDir noteViewerDir();
void clearNoteViewerDir();

} // namespace organizerpage

// Base of the calendar, notes and bookmarks pages: their commands, the deletion flow, the first
// download of a connected device and the transfer to another device.
class OrganizerPage : public RecordListPage {
    Q_OBJECT
public:
    // The keys of the texts that differ between the pages.
    struct Keys {
        const char *toolbarBackup;
        const char *menuBackup;
        const char *toolbarExport;
        const char *menuExport;
        const char *toolbarDelete;
        const char *confirmDelete;
        const char *deleted;
        const char *confirmDeleteAll;
        const char *deletedAll;
    };

    OrganizerPage(AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, const Keys &keys,
        QWidget *parent = nullptr);

    virtual void reload() = 0;

signals:
    void backupFinished(QString name);

protected slots:
    void miExport();
    void miToolbarExport();
    void miBackup();
    void miToolbarBackup();
    void miDelete();
    void miToolbarDelete();
    void miI2I();
    void miToolbarI2I();
    void miDB2I();
    void miToolbarDB2I();

protected:
    enum class Job { Export, Backup, Transfer };
    // Runs `job` on the selected records; from the tool bar without a selection on every record.
    virtual void runJob(Job job, bool toolbar) = 0;
    QList<Command> commands() override;
    // The page's archive, for the deletions.
    virtual AbsLocalDb &localArchive() = 0;
    // Deletes the selected records inside the open transaction; raises on failure.
    virtual void deleteSelection() = 0;

    // For a tool-bar command: whether it takes every record because nothing is selected.
    bool takesEverything(bool toolbar) const { return toolbar && !hasSelection(); }
    QSharedPointer<IOSDevice> device() const { return devicenodes::deviceOf(node); }
    bool isConnectedDevice() const { return device() && device()->virtualFolder.isEmpty(); }

    // Saves records into a local database chosen or named in the picker, the device's name
    // proposed: `job` writes them into the database's folder and tells whether it kept any
    // (AbsMainForm::saveIntoLocalDb). Records kept are reported with backupFinished.
    void saveRecords(const std::function<bool(const QDir &folder)> &job);

    // The first download of a connected device's page: runs while `loadedAt` is unset, and sets it
    // only after a download that succeeded, so a failed one is tried again on the next page.
    template <class Load, class Db> void downloadOnce(Db &cache, QDateTime &loadedAt)
    {
        if (loadedAt.isValid())
            return;
        ProgressForm form(QString(), this);
        Load load(device(), cache, form, this);
        if (form.runWorker(load))
            loadedAt = QDateTime::currentDateTime();
    }

    // Sends records to a chosen connected device: its cache archive `fileName` is refreshed first
    // (its completion time left alone), and nothing is sent when that refresh did not succeed.
    template <class Db, class Load, class Restore, class Records>
    void transferRecords(const QString &fileName, const char *titleKey, const Records &records)
    {
        const QSharedPointer<IOSDevice> target = devicenodes::chooseTarget(this, root, node);
        if (!target)
            return;
        Db cache(target->cacheDir().filePath(fileName));
        {
            ProgressForm form(QString(), this);
            Load load(target, cache, form, this);
            if (!form.runWorker(load))
                return;
        }
        ProgressForm form(text(titleKey), this);
        Restore restore(target, cache, records, form, this);
        form.runWorker(restore);
    }

private:
    Keys keys;
};
