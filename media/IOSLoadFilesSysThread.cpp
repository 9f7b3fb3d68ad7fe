#include "IOSLoadFilesSysThread.h"

#include "FileStruct.h"
#include "device/mobiledevice_afc.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <stdexcept>

IOSLoadFilesSysThread::IOSLoadFilesSysThread(
    mobiledevice_afc *afc, QList<_FileStruct *> roots, ProgressForm &progress, QObject *parent)
    : QThread(parent)
    , afc(afc)
    , roots(std::move(roots))
    , progress(&progress)
{
}

void IOSLoadFilesSysThread::run()
{
    try {
        progress->invokeUpdateProgress(QString(), 99, QString());
        for (_FileStruct *root : roots)
            loadFilesCascade(root);
        // A folder that cannot be read lists as empty: the export that follows must not take the
        // folders of an unplugged device for empty ones and report them extracted.
        if (afc && mobiledevice_gone(afc->device.udid))
            g_raise(mobiledevice_gone_text());
        progress->invokeSucceed(QString());
    } catch (int) {
        // Cancelled: the form is closed already.
    } catch (const std::exception &e) {
        progress->invokeErrorOccurred(g_errorText(e));
    }
}

void IOSLoadFilesSysThread::loadFilesCascade(_FileStruct *node)
{
    if (progress->canceled)
        throw -1;
    if (!node->isDir)
        return;
    // A listed folder whose device name is no single entry ("", "a/../b") would list its parent
    // or a sibling again, without end; the download engine refuses it by name.
    if (node->parent && node->name.isEmpty() && !isPlainEntryName(node->fileName))
        return;
    progress->invokeUpdateProgress(QString(), -1, tr("Loading:%1").arg(node->path));
    if (node->children.isEmpty())
        iosLoadFiles(afc, node->path, node, node->appId);
    for (_FileStruct *child : node->children)
        loadFilesCascade(child);
}
