// The page's transfers of chosen messages: to another device by a restore of its backup, and into
// an iTunes backup on this computer.

#include "SMSMainForm.h"
#include "backup/BackupManifest.h"
#include "backup/IOSMergeWAFiles2iTunesBKThread.h"
#include "backup/ITunesCacheSMSThread.h"
#include "backup/LoadItunesBackupDlg.h"
#include "device/DeviceNodes.h"
#include "device/IOSDevice.h"
#include "device/IOSMobileRestoreThread.h"
#include "foundation/ErrorText.h"
#include "messages/CountryLibDb.h"
#include "messages/IOS6MessageDb.h"
#include "messages/IOS6RestoreMessagesThread.h"
#include "shell/DataSourceSelForm.h"
#include "shell/ItemModelMain.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <memory>

namespace {

// The device node the page belongs to, or null for a local database's page.
const AbsTreeItemModel::_ItemNode *ownDeviceNode(const AbsTreeItemModel::_ItemNode *node)
{
    // Walks up through the parents, so a page under a device node still finds that device. The
    // walk ends at the root's null parent.
    for (const AbsTreeItemModel::_ItemNode *n = node; n; n = n->parent) {
        if (n->type == ITEMNODE_IOS_DEVICE)
            return n;
    }
    return nullptr;
}

// The merge and the write into the backup, shared by both roads. The counts of the merge on
// success.
bool mergeIntoBackup(QWidget *page, BackupManifest &backup, const _CountryInfo &country,
    const QList<_MsgMessage *> &messages, int *accepted, int *unknown)
{
    // Three workers run in order, each behind its own progress form. First the backup's messages
    // are cached, then merged into a database read from that cache, then written into the backup.
    // The first one that fails ends the transfer with false. accepted and unknown are set only
    // once the merge has run.
    QDir cache;
    {
        ProgressForm form(QString(), page);
        ITunesCacheSMSThread worker(backup, form, page);
        if (!form.runWorker(worker))
            return false;
        cache = worker.cacheDir();
    }
    std::unique_ptr<IOS6MessageDb> database;
    try {
        // If the cached database cannot be opened, the error is shown and nothing is merged.
        database = std::make_unique<IOS6MessageDb>(cache, country, false);
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
        return false;
    }
    QList<IOSMergeWAFiles2iTunesBKThread::_Item> items;
    // The merged copy of the phone's message database is only for the write into the backup: it
    // goes when the transfer ends, however it ends, or every transfer would leave one in the cache.
    const auto discardCopy = qScopeGuard([&items] {
        if (!items.isEmpty())
            IOS6RestoreMessagesThread::discardCopy(items.first().localPath);
    });
    {
        ProgressForm form(QString(), page);
        IOS6RestoreMessagesThread worker(country, messages, database.get(), form, page);
        if (!form.runWorker(worker))
            return false;
        // restoreItems holds what the last worker writes into the backup. Its first entry also
        // names the copy that the guard discards.
        items = worker.restoreItems;
        *accepted = worker.acceptedCount;
        *unknown = worker.unknownChatCount;
    }
    database.reset();
    ProgressForm form(QString(), page);
    IOSMergeWAFiles2iTunesBKThread worker(backup, items, form, page);
    return form.runWorker(worker);
}

} // namespace

QList<AbsTreeItemModel::_ItemNode *> SMSMainForm::transferTargets() const
{
    return devicenodes::transferTargets(rootDeviceNode, ownDeviceNode(node));
}

// Checks run before any work: a device was picked and connects, its major version is above 5, its
// backup settings pass, and a non-iPhone needs the user's consent. transferThroughBackup then
// passes the device's backup to the merge.
void SMSMainForm::transfer2IOS(QList<_MsgMessage *> messages)
{
    QList<DataSourceSelForm::_SelItem> items;
    for (AbsTreeItemModel::_ItemNode *target : transferTargets())
        items << DataSourceSelForm::_SelItem(
            QStringLiteral(":res/iphone.png"), devicenodes::deviceOf(target)->deviceName, target);
    QSharedPointer<IOSDevice> device;
    {
        DataSourceSelForm picker(this);
        device = devicenodes::deviceOf(static_cast<AbsTreeItemModel::_ItemNode *>(
            picker.execSel(QCoreApplication::translate("QObject", "IDS_SEL_ONE_IOS_DEVICE"), items)));
    }
    // A null device here, from a cancelled pick or a lost connection, ends the transfer quietly.
    device = devicenodes::connectedTarget(device);
    if (!device)
        return;
    const QList<int> version = device->versionList();
    // An empty version list is let through. Only a known major version of 5 or lower is refused.
    if (!version.isEmpty() && version.first() <= 5) {
        Tips::warning(tr("Failed to recover. Only iOS 6 or above is supported."));
        return;
    }
    if (!device->checkiTunesBackupSettings(true, false))
        return;
    if (!device->productType.startsWith(QLatin1String("iPhone"), Qt::CaseInsensitive)
        && !Tips::question(tr("You can recover iMessage only to an iPad/iPod. Want to continue?")))
        return;
    int accepted = 0;
    int unknown = 0;
    const bool done = transferThroughBackup(device,
        tr("Failed to recover. The backup of this device uses the older \"Manifest.mbdb\" "
           "layout, to which messages cannot be restored."),
        this, [&](BackupManifest &backup) {
            _CountryInfo country;
            // The country comes from the device's locale. A failed lookup is shown and stops the
            // transfer before any worker runs.
            try {
                country = CountryLibDb::ofDevice(device->localeCountry);
            } catch (const std::exception &e) {
                Tips::error(g_errorText(e));
                return false;
            }
            return mergeIntoBackup(this, backup, country, messages, &accepted, &unknown);
        });
    if (!done)
        return;
    // unknown counts messages whose conversation could not be matched. The second text reports
    // them beside the accepted count.
    if (unknown < 1)
        Tips::info(tr("Successfully recovered %1 messages to iPhone. Now please disconnect your iPhone from "
                      "computer.")
                       .arg(accepted));
    else
        Tips::info(tr("Successfully recovered %1 messages to iPhone. %2 messages with unknown contact info "
                      "can't be recovered. Please right click the messages to set contact info and reconnect "
                      "your iPhone to computer to try again.")
                       .arg(accepted)
                       .arg(unknown));
}

// The same merge without a device: a default country and the backup the user opens. Nothing is
// restored afterwards.
void SMSMainForm::export2iTunes(const QList<_MsgMessage *> &messages)
{
    const QSharedPointer<BackupManifest> backup = LoadItunesBackupDlg::openChosen(this);
    if (!backup)
        return;
    int accepted = 0;
    int unknown = 0;
    if (!mergeIntoBackup(this, *backup, _CountryInfo(), messages, &accepted, &unknown))
        return;
    Tips::info(tr("Successfully exported %1 SMS.").arg(accepted));
}
