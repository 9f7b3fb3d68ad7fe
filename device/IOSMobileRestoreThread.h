#pragma once

#include <QDir>
#include <QSharedPointer>
#include <QString>
#include <QThread>
#include <functional>

class BackupManifest;
class IOSDevice;
class QWidget;
class ProgressForm;
class backup2tool;

// Restores the device's prepared backup in root/<udid> to the device: one run of the backup
// protocol with the default hook, system files included and the settings kept. A failure that the
// device blames on the backup's manifest ("MBErrorDomain/205") deletes the folder, so the next
// transfer takes a fresh backup; any other failure keeps it.
class IOSMobileRestoreThread : public QThread {
    Q_OBJECT
public:
    IOSMobileRestoreThread(bool showTutorialNote, QSharedPointer<IOSDevice> device, const QDir &root,
        bool minimalOptions, ProgressForm &form, QObject *parent = nullptr);
    ~IOSMobileRestoreThread() override;

    void setBackupPasscode(const QString &passcode) { password = passcode; }

    // The user's text for a failed restore.
    static QString composeError(const QString &error, bool showTutorialNote);

    bool showTutorialNote;
    QSharedPointer<IOSDevice> device;
    QDir root;
    ProgressForm *form; // not owned
    backup2tool *tool; // lives on the constructing thread; released with deleteLater()
    QString password;
    bool minimalOptions;
    bool restoreSystemFiles;
    // The file of the device's folder sent when the device asks for "Manifest.db"; set before
    // the worker starts.
    QString manifestSubstitute;

public slots:
    void backupUpdate(double pg, const QString &status1, const QString &status2);

protected:
    void run() override;
};

// Changes a device's data through a restore of its own backup: shows the note on the locating
// feature, takes the backup when this connection has none yet, opens it (asking for its password
// when the remembered one does not fit), lets merge change it, then saves the pruned manifest
// "Manifest-sys.db" beside it and restores it, answering the device's request for "Manifest.db"
// with that file. A backup of the older "Manifest.mbdb" layout has no manifest to send and is
// refused with olderLayoutText before anything in it changes. False after an error (already
// shown), a refusal or a cancel, or when merge returns false.
bool transferThroughBackup(const QSharedPointer<IOSDevice> &device, const QString &olderLayoutText,
    QWidget *parent, const std::function<bool(BackupManifest &)> &merge);
