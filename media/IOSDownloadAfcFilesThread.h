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
#include <QVector>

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
// read is named at the end and the run goes on, unless the device was unplugged: the records left
// are then named without being asked for, after the news that the device left. A local failure (a
// full disk) stops the run.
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

    // The bar's account of the job's bytes, record by record in the order they are copied.
    void listFiles(const _FileStruct *record);
    void noteSize(int at, qint64 size);
    void statAhead(int count);
    void beginFile();
    void measured(qint64 size);
    void advance(qint64 bytes);
    void endFile();
    void passUnstarted(const _FileStruct *record);
    double averageSize() const;
    double aheadEstimate() const;
    int jobPercent() const;
    void removeEmptyMadeFolders();
    // The report's text, after the news that the device left when it did.
    QString withDeviceNews(const QString &text) const;

    QSharedPointer<IOSDevice> device;
    QList<_FileStruct *> files;
    QDir destDir;
    ProgressForm *progress;
    mobiledevice_afc afc;
    qint64 totalFiles = 0;
    qint64 startedFiles = 0;
    qint64 doneFiles = 0;
    // A record could not be read because the device is no longer connected.
    bool deviceLeft = false;
    // The bar follows bytes. A record without a size is measured by the stat its copy makes anyway,
    // or earlier by a stat made between the chunks of an earlier file, which its copy then uses: no
    // file is asked for twice and the first byte does not wait for the whole list. Until then it
    // counts as the average size seen so far. Each byte moves the bar by its share of what is left,
    // so a changed estimate never takes the bar back, and the bar is exact once every size is known.
    QVector<const _FileStruct *> order;
    QVector<qint64> sizeAt; // -1: not known yet
    QHash<int, _AfcFileInfo> statsAhead;
    int nextAhead = 0;
    int current = -1;
    qint64 aheadBytes = 0; // known sizes of the records after the current one
    qint64 aheadUnknown = 0; // records after the current one without a known size
    qint64 seenBytes = 0;
    qint64 seenCount = 0;
    qint64 currentSize = 0;
    qint64 currentDone = 0;
    bool currentKnown = false;
    qint64 filesBehind = 0;
    double bar = 0;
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
// The same for a database with its companions, by the rule of DbCompanions: the log and journal
// the device has are copied beside localPath (a journal rolled back there), every other companion
// is removed there, so that a stale log never meets a newer database. The set is put in place only
// when every file of it came whole; otherwise the earlier set stays as it was.
bool iosDownloadAfcWalDbFile(mobiledevice_afc &afc, const QString &devicePath, const QString &localPath);
