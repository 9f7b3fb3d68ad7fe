#pragma once

#include "device/mobiledevice_afc.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QSharedPointer>
#include <QThread>

class IOSDevice;
class ProgressForm;

// Copies local files and folders into a device folder, behind a progress form, over an AFC
// connection of its own. Each file goes to a temporary device name and replaces an existing
// device file only once it is complete; a failure or a cancel removes the temporary file. A
// temporary file an upload cut short by an unplugging could not remove is removed by the next
// upload into its folder. The local walk follows links but never walks into a folder it is
// already inside.
class IOSUploadAfcFilesThread : public QThread {
    Q_OBJECT
public:
    IOSUploadAfcFilesThread(QSharedPointer<IOSDevice> device, QString devicePath, QString appId,
        QList<QFileInfo> files, ProgressForm &progress, QObject *parent);
    ~IOSUploadAfcFilesThread() override;

    int completedFiles() const { return doneFiles; }

protected:
    void run() override;

private:
    void uploadFile(QDir target, const QFileInfo &entry, QSet<QString> &walking);
    void sendFile(const QString &path, const QFileInfo &entry);
    // Renames the finished partPath to path in folder; raises when path keeps its old file.
    void putInPlace(const QString &partPath, const QString &path, const QString &folder);
    void removeOnDevice(const QString &path);
    // Removes the temporary files earlier uploads left in a device folder, once per run and folder.
    void removeLeftParts(const QString &folder);

    QSharedPointer<IOSDevice> device;
    QString devicePath;
    QString appId;
    QList<QFileInfo> files;
    ProgressForm *progress;
    QByteArray buffer;
    int totalFiles = 0;
    int startedFiles = 0;
    int doneFiles = 0;
    QSet<QString> cleanedFolders;
    mobiledevice_afc afc;
};
