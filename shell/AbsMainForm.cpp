/*
 * Runs a job that stores records into a local database chosen in the picker, and reports through
 * localDbJobFailed a job that kept nothing, whether it raised or not.
 */
#include "AbsMainForm.h"

#include "LocalDbSelForm.h"

QString AbsMainForm::saveIntoLocalDb(
    const QString &defaultName, const std::function<bool(const QDir &folder)> &job)
{
    LocalDbSelForm chooser(this, defaultName);
    // Any result but 1 means the user gave up: no job runs and nothing is reported.
    if (chooser.exec() != 1)
        return QString();
    const QString name = chooser.chosenDir.dirName();
    bool kept = false;
    try {
        kept = job(chooser.chosenDir);
    } catch (...) {
        emit localDbJobFailed(name, chooser.createdDir);
        throw;
    }
    if (kept)
        return name;
    emit localDbJobFailed(name, chooser.createdDir);
    return QString();
}
