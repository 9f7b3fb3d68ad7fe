#include "IOSiTunesBKSetPasswordThread.h"

#include "backup/BackupManifest.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <exception>

IOSiTunesBKSetPasswordThread::IOSiTunesBKSetPasswordThread(
    BackupManifest &manifest, const QString &passcode, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , manifest(&manifest)
    , passcode(passcode)
    , form(&form)
{
}

void IOSiTunesBKSetPasswordThread::run()
{
    unlocked = false;
    canceled = false;
    form->invokeUpdateProgress(tr("Verifying. Please wait..."), 99, QString());
    try {
        unlocked = manifest->setPasscodeNoUIThrow(passcode, &form->canceled);
        canceled = !unlocked && form->canceled;
        form->invokeSucceed(QString());
    } catch (const std::exception &e) {
        form->invokeErrorOccurred(QStringLiteral("IOSiTunesBKSetPasswordThread: %1").arg(g_errorText(e)));
    }
}
