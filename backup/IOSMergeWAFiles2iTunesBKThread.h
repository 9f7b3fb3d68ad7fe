#pragma once

#include <QList>
#include <QString>
#include <QThread>
#include <functional>

class BackupManifest;
class ProgressForm;

// Places local files into a backup folder, plain or encrypted, in either manifest layout, and
// rewrites the backup's manifest to describe them. Runs behind a modal progress form on the
// caller's backup object, which must be unlocked when the backup is encrypted.
//
// All or nothing: a user's backup is changed in place, so every new or replacing file and the new
// manifest are first written into a staging folder inside the backup folder; only when all is
// written are they renamed into place, the manifest last, each replaced file kept until the end
// and put back if a later rename fails. An error or a cancel leaves the folder as it was.
class IOSMergeWAFiles2iTunesBKThread : public QThread {
    Q_OBJECT
public:
    // One file to place.
    struct _Item {
        _Item(const QString &domain, const QString &localPath, const QString &relativePath, bool overwrite,
            bool classFour);

        QString domain;
        // The file on this computer whose content is placed.
        QString localPath;
        // "/"-separated, inside the domain, without a leading "/".
        QString relativePath;
        // When the backup already holds the file: true replaces it, false keeps it and its record.
        bool overwrite;
        // Protection class 4 (the file's digest is recorded too), else class 3.
        bool classFour;
    };

    IOSMergeWAFiles2iTunesBKThread(
        BackupManifest &manifest, const QList<_Item> &items, ProgressForm &form, QObject *parent = nullptr);
    ~IOSMergeWAFiles2iTunesBKThread() override;

    // The items that put a database written whole (its log checkpointed into it, no journal) into
    // the backup: the database, then an empty file (emptyFile, on this computer) over each of its
    // companions, by the rule of DbCompanions, so that no log, index or journal is laid over it
    // when the device opens it.
    static QList<_Item> databaseItems(const _Item &database, const QString &emptyFile);

    // Records to drop from the manifest: every record of the item's domain whose relative path
    // begins with the item's, both without regard to case. Their files stay in the folder.
    void setRemoveItems(const QList<_Item> &items);

    BackupManifest *manifest; // not owned
    QList<_Item> fileItems;
    QList<_Item> removeItems;
    ProgressForm *form; // not owned

    // Test seam: when set, called on the worker before each step that changes the disk, with the
    // step ("stage": a file written into the staging folder; "manifest": the new manifest written
    // there; "rename": a file put in place) and the path concerned. What it throws counts as
    // that step's failure.
    std::function<void(const QString &step, const QString &path)> beforeStep;

protected:
    void run() override;

private:
    void runThrow();
};
