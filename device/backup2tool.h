#pragma once

#include "device/Backup2ToolHook.h"
#include "foundation/PlistCFType.h"

#include <QDir>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <libimobiledevice/mobilebackup2.h>

enum backup2tool_op : qint32 { backup2tool_backup = 0, backup2tool_restore = 1 };

// One backup or restore request; the flags are a restore's options and do nothing for a backup.
class _backup2tool_req {
public:
    explicit _backup2tool_req(backup2tool_op op);

    backup2tool_op op;
    // Restore only: with it, "RestoreShouldReboot", "RestoreDontCopyBackup" and
    // "RemoveItemsNotRestored" are sent only when they differ from the device's defaults.
    bool minimalOptions = false;
    bool restoreSystemFiles = true;
    bool shouldReboot = true;
    bool dontCopyBackup = true;
    bool preserveSettings = true;
    bool removeItemsNotRestored = false;
    // Sent with a restore when not empty.
    QString password;
};

// The computer side of the device's mobile backup service ("com.apple.mobilebackup2"): one run
// takes a backup of the device into root/<udid> or restores that folder onto the device, serving
// the device's requests through the hook until the device ends the session.
//
// Created on the GUI thread and run (runThrow) on a worker's thread. update() is emitted on the
// running thread; cancel() may come from any thread: the flag is guarded by a mutex and polled
// before each device message and between the files and blocks sent to the device. A cancel is
// never lost: the flag is cleared only when a further run of the same object starts.
class backup2tool : public QObject {
    Q_OBJECT
public:
    // A null hook is replaced by a plain Backup2ToolHook. Opens nothing and creates no folder. A
    // udid that is not a device identifier (mobiledevice_udid_is_valid) makes every run fail.
    backup2tool(const QString &udid, const QDir &root, QSharedPointer<Backup2ToolHook> hook,
        QObject *parent = nullptr);
    ~backup2tool() override;

    // One complete session. Returns when the device ended it with success and when it was
    // cancelled; raises std::runtime_error with a text for the user (rich text: "<br/>" breaks,
    // a link for some codes) on every failure.
    void runThrow(const _backup2tool_req &req);
    // The last run failed because its device was unplugged, before or during the session; its
    // text is then that news alone. A worker adds no advice of its own to such a text: the phone
    // needs no restart, only to be connected again.
    bool deviceLeft() const { return left; }

    void setCancel();
    bool isCancel();

    const QString &status1() const { return statusText1; }
    const QString &status2() const { return statusText2; }
    double progress() const { return currentProgress; }

    // When not empty, the file of the device's folder sent whenever the device asks for a file
    // named "Manifest.db" (a restore's filtered manifest).
    QString manifestSubstitute;

public slots:
    void cancel();

signals:
    void update(double pg, QString status1, QString status2);

private:
    // The session proper: the result code (0 for success or cancel) and the device's error text.
    int innerRunThrow(const _backup2tool_req &req, QString &error);

    void sendFilesThrow(mobilebackup2_client_t client, const PlistCFType &message);
    void sendFileThrow(mobilebackup2_client_t client, const QString &path, PlistCFType &errors);
    void recvFilesThrow(mobilebackup2_client_t client, const PlistCFType &message);
    QString recvFileNameThrow(mobilebackup2_client_t client);
    int recvFileThrow(mobilebackup2_client_t client, const QString &dname, const QString &path, bool refused,
        QString &error);
    void sendDirContentsThrow(mobilebackup2_client_t client, const PlistCFType &message);
    void moveFilesThrow(mobilebackup2_client_t client, const PlistCFType &message);
    void removeFilesThrow(mobilebackup2_client_t client, const PlistCFType &message);
    void copyItemThrow(mobilebackup2_client_t client, const PlistCFType &message);
    void createDirectory(mobilebackup2_client_t client, const PlistCFType &message);
    void sendFreeDiskSpace(mobilebackup2_client_t client);

    // A device path checked against root (Backup2ToolHook::resolve), with a log line when refused.
    int checkPath(
        const QString &path, Backup2ToolHook::Follow follow, QString &absolute, QString &error) const;

    QMutex cancelMutex;
    QString udid;
    QDir root;
    QDir deviceDir;
    QSharedPointer<Backup2ToolHook> hook;
    QString statusText1;
    QString statusText2;
    double currentProgress = 0;
    bool cancelled = false;
    // "%1 not exists." for the last file asked for that did not exist; joins the device's error.
    QString missingFileNote;
    int runs = 0;
    // The run found the device: a failure after that may be its unplugging.
    bool reached = false;
    bool left = false;
};
