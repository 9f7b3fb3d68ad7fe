#include "ImportCommands.h"

#include "backup/BackupManifest.h"
#include "backup/ITunesCacheSMSThread.h"
#include "backup/LoadItunesBackupDlg.h"
#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "importer/ImportItunesBackupThread.h"
#include "messages/BackupMMSThread.h"
#include "messages/MacMessagingDb.h"
#include "messages/MsgData.h"
#include "shell/LocalDbSelForm.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"

#include <QCoreApplication>
#include <QSharedPointer>
#include <exception>

namespace importcommands {

namespace {

QString trText(const char *key)
{
    return QCoreApplication::translate("ImporterCommands", key);
}

} // namespace

QString suggestedName(const QString &deviceName)
{
    return g_stripRefusedChars(deviceName) + QStringLiteral("-backup");
}

Result importBackup(QWidget *window, const QString &target)
{
    const QSharedPointer<BackupManifest> backup = LoadItunesBackupDlg::openChosen(window);
    if (!backup)
        return {};

    Result result;
    QDir folder(target);
    if (target.isEmpty()) {
        LocalDbSelForm chooser(window, suggestedName(backup->info.deviceName));
        if (chooser.exec() != 1)
            return {};
        folder = chooser.chosenDir;
        result.createdFolder = chooser.createdDir;
    }
    result.folderName = folder.dirName();

    // The cache holds plain copies of the backup's files: owner-only from the start.
    const QDir cache = ImportItunesBackupThread::cacheDirOf(*backup);
    ImportItunesBackupThread::makePrivateDir(cache);
    // Only the messages need this step: when it fails they are left out, and the import names them
    // with the other categories it could not import, in its one box.
    QString messagesFailure;
    AddressBookLeftOut cacheLeftOut;
    bool cached = false;
    {
        ProgressForm form(QString(), window);
        ITunesCacheSMSThread worker(*backup, form, window);
        worker.failed = [&messagesFailure](const QString &reason) { messagesFailure = reason; };
        cached = form.runWorker(worker);
        cacheLeftOut = worker.leftOut;
    }
    if (!cached) {
        // The import would have removed it; without an import nothing else does.
        if (cache.exists())
            g_delDirCascade(cache.absolutePath());
        return result;
    }
    ProgressForm form(trText("IMPORTING_ITUNES_BACKUP"), window);
    ImportItunesBackupThread worker(backup.data(), folder, form, window);
    worker.messagesFailure = messagesFailure;
    worker.cacheLeftOut = cacheLeftOut;
    result.succeeded = form.runWorker(worker);
    result.leftAsTheyWere = worker.failedArchives;
    // A cancel closes the form without a box: what the run had left out before it is told here.
    const QString report = worker.cancelledReport();
    if (!report.isEmpty())
        Tips::error(report);
    return result;
}

Result importComputerMessages(QWidget *window)
{
    Result result;
    try {
        MsgData data;
        {
            MacMessagingDb reader(QDir(QDir::homePath() + QStringLiteral("/Library/Messages")));
            reader.messages(data, 0);
        }
        LocalDbSelForm chooser(window, QStringLiteral("MAC_Messages_Backup"));
        if (chooser.exec() != 1)
            return result;
        const QDir folder = chooser.chosenDir;
        result.folderName = folder.dirName();
        result.createdFolder = chooser.createdDir;
        ProgressForm form(QCoreApplication::translate("ImporterCommands", "Backing up Messages..."), window);
        BackupMMSThread worker(folder, _CountryInfo(), data.messages(), form, window);
        result.succeeded = form.runWorker(worker);
        if (!worker.committed())
            result.leftAsTheyWere << AppRegistry::Messages;
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
        result.succeeded = false;
    }
    return result;
}

} // namespace importcommands
