#pragma once

#include <QString>
#include <QThread>

class BackupManifest;
class ProgressForm;

// Checks a backup password on a worker thread (the key derivation takes seconds) while the
// progress form shows. A wrong password is no error of the worker: `unlocked` stays false and
// the run still ends in success.
class IOSiTunesBKSetPasswordThread : public QThread {
    Q_OBJECT
public:
    IOSiTunesBKSetPasswordThread(
        BackupManifest &manifest, const QString &passcode, ProgressForm &form, QObject *parent = nullptr);

    BackupManifest *manifest; // not owned
    QString passcode;
    ProgressForm *form; // not owned
    // Read by the caller once the thread has ended. canceled: the check was given up because
    // the form was cancelled (not for a wrong password or an error).
    bool unlocked = false;
    bool canceled = false;

protected:
    void run() override;
};
