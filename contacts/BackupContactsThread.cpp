/*
 * A worker thread that merges contacts into the archive inside one edit, updating the progress
 * form for each contact. Its closing message tells new contacts apart from those merged into
 * entries the archive already held.
 */
#include "BackupContactsThread.h"

#include "LocalContactsDb.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

BackupContactsThread::BackupContactsThread(
    LocalContactsDb *archive, QList<pim::_Contact> contacts, ProgressForm *form, QObject *parent)
    : QThread(parent)
    , archive(archive)
    , contacts(std::move(contacts))
    , form(form)
{
}

void BackupContactsThread::run()
{
    const int total = contacts.size();
    int processed = 0;
    int merged = 0;
    try {
        archive->beginEdit();
        for (const pim::_Contact &contact : qAsConst(contacts)) {
            if (form->canceled)
                break;
            ++processed;
            // Percent of contacts handled so far: the 3rd of 12 gives 25. The division is reached
            // only inside the loop, so total is never zero there.
            form->invokeUpdateProgress(tr("IDS_IMPORTING_CONTACTS_TO_LOCALDB"),
                int(double(processed) / total * 100), tr("Contacts:%1/%2").arg(processed).arg(total));
            pim::_Contact stored;
            bool existed = false;
            archive->combineContact(contact, stored, existed);
            if (existed)
                ++merged;
        }
        // Also after a cancel: the contacts merged before it stay.
        archive->endEdit(true);
        m_committed = true;
    } catch (const std::exception &e) {
        // After an exception the edit is rolled back and m_committed stays false.
        archive->rollbackQuietly();
        form->invokeErrorOccurred(g_errorText(e));
        return;
    }
    // With 10 processed and 3 already present, the message reports 7 imported and 3 merged.
    if (merged != 0)
        form->invokeSucceed(tr("IDS_SUC_IMPORT_%1_TO_LOCALDB_%2_MERGED").arg(processed - merged).arg(merged));
    else
        form->invokeSucceed(tr("IDS_SUC_IMPORT_%1_TO_LOCALDB").arg(processed));
}
