#pragma once

#include "device/mobiledevice_afc.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QThread>

class _FileStruct;
class IOSDevice;
class ProgressForm;
class StagedFile;

// Copies device file records (folders with everything listed below them) into a local folder,
// behind a progress form, over an AFC connection of its own. For a virtual device the records
// name files inside its folder, which are copied from there; no device is contacted.
//
// Nothing a device names leaves the chosen folder: local names that are no single entry are
// refused, and so is a link met where a folder is to be used. Each file is written under a
// temporary name beside its target and takes the target's place only when it came whole, so an
// earlier file of that name stays as it was after a cancel or a failure. A record that cannot be
// read is named at the end and the run goes on; a local failure (a full disk) stops the run.
// A run that does not extract everything takes back the folders it made that hold nothing; the
// files it completed stay.
class IOSDownloadAfcFilesThread : public QThread {
    Q_OBJECT
public:
    IOSDownloadAfcFilesThread(QSharedPointer<IOSDevice> device, QList<_FileStruct *> files, QDir destDir,
        ProgressForm &progress, QObject *parent);
    ~IOSDownloadAfcFilesThread() override;

    // Files completed by the last run.
    qint64 completedFiles() const { return doneFiles; }
    // Shown names of the records not extracted by the last run.
    QStringList failedFiles() const { return failed; }

protected:
    void run() override;

private:
    void copy(_FileStruct *record, QDir target);
    void copyFile(_FileStruct *record, const QDir &target);
    bool fetch(const _FileStruct *record, StagedFile &part, QDateTime &mtime);
    void refuse(const _FileStruct *record);
    void measure(const _FileStruct *record);
    // The bar for the job with `current` bytes of the file in hand copied.
    int jobPercent(qint64 current) const;
    void removeEmptyMadeFolders();

    QSharedPointer<IOSDevice> device;
    QList<_FileStruct *> files;
    QDir destDir;
    ProgressForm *progress;
    mobiledevice_afc afc;
    qint64 totalFiles = 0;
    qint64 startedFiles = 0;
    qint64 doneFiles = 0;
    // The bar follows bytes: the sizes of the file records, the sum of them, and the part of it
    // that belongs to the records already passed.
    QHash<const _FileStruct *, qint64> sizes;
    qint64 totalBytes = 0;
    qint64 passedBytes = 0;
    qint64 currentSize = 0;
    QByteArray buffer;
    // The chosen folder and, for a virtual device, its folder, both with links resolved.
    QString destReal;
    QString localReal;
    QSet<QString> written;
    QStringList failed;
    // Folders this run created, in the order made.
    QStringList madeFolders;
};

// Copies one device file to localPath through the caller's started connection. False when the
// device file cannot be opened or read whole; the local file then stays as it was. Raises
// std::runtime_error when the local file cannot be written.
bool iosDownloadAfcFile(mobiledevice_afc &afc, const QString &devicePath, const QString &localPath);
// The same for a database with its "-shm" and "-wal" companions: those the device has are copied
// beside localPath, those it has not are removed there, so that a stale log never meets a newer
// database. The set is put in place only when every file of it came whole; otherwise the earlier
// set stays as it was.
bool iosDownloadAfcWalDbFile(mobiledevice_afc &afc, const QString &devicePath, const QString &localPath);
