#pragma once

#include <QDir>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThread>

class FakeBackup2ToolHook;
class IOSDevice;
class ProgressForm;
class backup2tool;

// "__tessivarune_iosbk_temp" in the default root folder (never redirected), with sub as one more
// folder level when it is not empty. Creates nothing.
QDir iosbackup_temp_dir(const QString &sub);
// Deletes every temporary device backup below sub, and the folder's ".path" note in the data
// folder.
void iosbackup_clear_temp(const QString &sub);

// The selective device backup behind the message, call-history and voicemail pages: one run of
// the backup protocol into iosbackup_temp_dir(sub)/<udid>, keeping only the files the system
// reads (FakeBackup2ToolHook). A finished backup of the same system version is brought up to date
// in place; any other folder of the device is discarded first.
//
// The job succeeded only when the form returned 1: a failed or cancelled run deletes the device's
// backup folder, since an interrupted run can leave an old "finished" status over half-changed
// files that the next run would reuse as complete.
class IOSMobileBackupThread : public QThread {
    Q_OBJECT
public:
    IOSMobileBackupThread(bool showTutorialNote, QSharedPointer<IOSDevice> device, bool keepNonAppData,
        const QString &sub, ProgressForm &form, QObject *parent = nullptr);
    ~IOSMobileBackupThread() override;

    QDir root() const { return m_root; }

    // Whether the device's backup folder may be brought up to date rather than made afresh.
    static bool isReusable(const QDir &folder, const QString &productVersion);
    // The user's text for a failed backup.
    static QString composeError(const QString &error, bool showTutorialNote);

    bool showTutorialNote;
    QSharedPointer<IOSDevice> device;
    ProgressForm *form; // not owned
    backup2tool *tool; // lives on the constructing thread; released with deleteLater()
    // Applications whose files are always kept; nothing fills it yet.
    QStringList bundleIds;
    QSharedPointer<FakeBackup2ToolHook> hook;

public slots:
    void backupUpdate(double pg, const QString &status1, const QString &status2);

protected:
    void run() override;

private:
    QDir m_root;
};
