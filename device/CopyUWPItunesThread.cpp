/*
 * Copies an installation folder into a fixed folder of the home directory on a worker thread,
 * reporting through a ProgressForm, and keeps a process-wide setting of the device layer. run
 * optionally clears the target, copies recursively with copyFiles, then writes the marker file
 * that isUWPItunesCopied looks for. The marker goes into the folder that copyFiles created for the
 * source, and only after a complete copy, so a cancelled or failed run leaves none. The remembered
 * installation path lives in one function-local static guarded by a mutex, so it can be set and
 * read from different threads.
 */
#include "CopyUWPItunesThread.h"

#include "foundation/PathUtil.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace {

const char kMarker[] = "__CopyUWPItunesThread";

QDir targetRoot()
{
    return QDir(QDir::homePath() + QStringLiteral("/tessivarune_itunes"));
}

struct LoaderState {
    QMutex mutex;
    QString uwpiTunesPath;
};

LoaderState &loaderState()
{
    static LoaderState state;
    return state;
}

} // namespace

CopyUWPItunesThread::CopyUWPItunesThread(
    const QString &sourcePath, bool cleanFirst, ProgressForm *form, QObject *parent)
    : QThread(parent)
    , sourcePath(sourcePath)
    , cleanFirst(cleanFirst)
    , form(form)
{
}

QDir CopyUWPItunesThread::uwpItunesSaveDir(const QString &sourcePath)
{
    return QDir(targetRoot().absoluteFilePath(QFileInfo(sourcePath).fileName()));
}

bool CopyUWPItunesThread::isUWPItunesCopied(const QDir &dir)
{
    return QFileInfo::exists(dir.absoluteFilePath(QLatin1String(kMarker)));
}

void CopyUWPItunesThread::run()
{
    form->invokeUpdateProgress(tr("Initiating iTunes..."), 99, QString());
    const QDir target = targetRoot();
    if (cleanFirst)
        delDirCascade(target.absolutePath());
    QString error;
    const bool copied = copyFiles(QFileInfo(sourcePath), target, error);
    // Cancel is checked before the result, so a copy stopped by cancel returns false but is not
    // reported as an error.
    if (form->canceled)
        return;
    if (!copied) {
        form->invokeErrorOccurred(QStringLiteral("Can not copy iTunes files. %1").arg(error));
        return;
    }
    QFile marker(uwpItunesSaveDir(sourcePath).absoluteFilePath(QLatin1String(kMarker)));
    marker.open(QIODevice::WriteOnly);
    marker.close();
    form->invokeSucceed(QString());
}

bool CopyUWPItunesThread::copyFiles(const QFileInfo &source, QDir target, QString &error)
{
    // mkpath(".") creates target itself along with its missing parents; an existing folder is
    // fine.
    target.mkpath(QStringLiteral("."));
    if (form && form->canceled)
        return false;
    if (source.isFile()) {
        if (form)
            form->invokeUpdateProgress(QString(), -1, source.fileName());
        const QString copy = target.absoluteFilePath(source.fileName());
        // A file that is already present is kept, so a rerun without cleanFirst only adds the
        // missing files.
        if (QFileInfo::exists(copy))
            return true;
        QFile file(source.absoluteFilePath());
        if (!file.copy(copy)) {
            error = file.errorString();
            return false;
        }
        return true;
    }
    if (source.isDir()) {
        const QDir folder(source.absoluteFilePath());
        // A folder goes into its namesake under target, and each of its entries recurses with that
        // folder as its target.
        const QDir inner(target.absoluteFilePath(source.fileName()));
        // Hidden entries are not in the listing and are therefore not copied.
        const QFileInfoList entries
            = folder.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            if (!copyFiles(entry, inner, error))
                return false;
        }
    }
    return true;
}

void delDirCascade(const QString &path)
{
    pathutil::rmpath(path);
}

int mobiledevice_init()
{
    QString error;
    QStringList list;
    const int result = mobiledevice_loader_ini(error, QString(), list);
    // Any result of 0 or below counts as failure and is reported as 0 after the warning.
    if (result <= 0) {
        Tips::warning(error);
        return 0;
    }
    return result;
}

int mobiledevice_loader_ini(QString &error, const QString &uwpiTunesPath, QStringList &list)
{
    Q_UNUSED(error)
    Q_UNUSED(list)
    LoaderState &state = loaderState();
    // Every thread shares the static, and the lock orders this write against the reads in
    // mobiledevice_loader_ini_uwpiTunesPath.
    QMutexLocker lock(&state.mutex);
    state.uwpiTunesPath = uwpiTunesPath;
    return 1;
}

QString mobiledevice_loader_ini_uwpiTunesPath()
{
    LoaderState &state = loaderState();
    QMutexLocker lock(&state.mutex);
    return state.uwpiTunesPath;
}

QString mobiledevice_exe32_path(const QString &name, const QStringList &environment)
{
    Q_UNUSED(environment)
    return QStringLiteral("/System/Library/PrivateFrameworks/MobileDevice.framework/Versions/A/"
                          "AppleMobileDeviceHelper.app/Contents/Resources/")
        + name;
}
