/*
 * Sends, in one sync session, an edit the caller has already applied to the archive: the changes
 * to one contact, and deletions of contacts. send first works out whether the contact record must
 * go, whether any sub-records go, and which device ids to delete; when nothing is due, no session
 * is opened. The contact record is sent alone first, so a new contact gets the device id that its
 * sub-records then name as parent. Sub-records and deletions then share one send. The given ids
 * are written into the caller's open transaction.
 */
#include "IOSSendChangesThread.h"

#include "ContactSyncRecords.h"
#include "ContactSyncSession.h"
#include "LocalContactsDb.h"
#include "device/IOSDevice.h"
#include "device/mobiledevice_sync.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <QDateTime>
#include <QMap>
#include <algorithm>
#include <stdexcept>

namespace {

// Thrown when the form is cancelled; run catches it and reports nothing to the form.
struct Cancelled { };

// Value sent under a record id to ask the device to delete that record.
const QString kDelete = QStringLiteral("___EmptyParameterString___");

QString givenIdentifier(const PlistCFType &answer, const QString &sent)
{
    return contactsync::givenIdentifier(answer, sent, IOSSendChangesThread::tr("IDS_DEVICE_GAVE_NO_ID_%1"));
}

} // namespace

IOSSendChangesThread::IOSSendChangesThread(ProgressForm *form, QSharedPointer<IOSDevice> device,
    LocalContactsDb *archive, pim::_Contact *contact, const QList<ContactChangeList::_ChangeData> &changes,
    const QList<pim::_Contact> &deletedContacts, QObject *parent)
    : QThread(parent)
    , device(std::move(device))
    , archive(archive)
    , contact(contact)
    , changes(changes)
    , deletedContacts(deletedContacts)
    , form(form)
{
}

IOSSendChangesThread::~IOSSendChangesThread() = default;

void IOSSendChangesThread::run()
{
    // Sets the form's progress to 99 with empty texts while the single send runs.
    form->invokeUpdateProgress(QString(), 99, QString());
    try {
        send();
    } catch (const Cancelled &) {
        // The form has closed already; the caller rolls the edit back.
    } catch (const std::exception &e) {
        // Returns without invokeSucceed, so the form sees only the error.
        form->invokeErrorOccurred(g_errorText(e));
        return;
    }
    form->invokeSucceed(QString());
}

void IOSSendChangesThread::send()
{
    // Empty for a null contact or for one the device does not know yet.
    const QString parent = contact ? contact->srcId : QString();
    bool recordNeeded = false;
    QStringList deletions;
    for (const ContactChangeList::_ChangeData &change : qAsConst(changes)) {
        // Without a contact the change list is ignored.
        if (!contact)
            break;
        const pim::Entity &entity = change.entity;
        // A date read from the contact record names the contact: it changes the record, never
        // goes out as a deletion (which would delete the whole contact) or under that identifier.
        const bool ofRecord = !entity.srcId.isEmpty() && entity.srcId == parent;
        if (contactsync::carriedByContactRecord(change.type, entity) || ofRecord)
            recordNeeded = true;
        // Only sub-records with a device id can be deleted; one without was never on the device.
        if (change.action == ContactChangeList::ACTION_DELETED
            && !contactsync::carriedByContactRecord(change.type, entity) && !ofRecord
            && !entity.srcId.isEmpty())
            deletions << entity.srcId;
    }
    // Sub-records name their contact: a contact the device does not know is sent first.
    const bool subRecords
        = std::any_of(changes.cbegin(), changes.cend(), [](const ContactChangeList::_ChangeData &c) {
              // Any kept change outside the contact record is a sub-record that needs its parent's
              // device id.
              return c.action != ContactChangeList::ACTION_DELETED
                  && !contactsync::carriedByContactRecord(c.type, c.entity);
          });
    // e.g. a new contact with one added entity that its record does not carry: the record must go
    // first to get the id.
    if (contact && parent.isEmpty() && subRecords)
        recordNeeded = true;
    for (const pim::_Contact &gone : qAsConst(deletedContacts))
        // What the device never had needs no deletion.
        if (!gone.srcId.isEmpty())
            deletions << gone.srcId;

    // Nothing to send opens no session, and run still reports success.
    if (!recordNeeded && !subRecords && deletions.isEmpty())
        return;

    contactsync::SessionGuard session;
    const _mobiledevice_sync_ctx ctx(QStringLiteral("com.apple.Contacts"), QStringLiteral("---"),
        QDateTime::currentDateTime().toString(Qt::ISODate));
    mobiledevice_sync_start_throw(device->udid, ctx, session.holder);
    mobiledevice_sync_start_send_to_device_throw(session.holder);

    if (recordNeeded) {
        // The form is checked before each send and before the finish.
        if (form->canceled)
            throw Cancelled();
        PlistCFType records = PlistCFType::createCFDictionary();
        addPlistDataFromContact(records, *contact);
        const QString sent
            = contact->srcId.isEmpty() ? QStringLiteral("-%1").arg(contact->id) : contact->srcId;
        const PlistCFType answer
            = mobiledevice_sync_send_throw(session.holder, records, false, PlistCFType());
        // Only a new contact takes the given id, both in the archive and in the caller's object.
        if (contact->srcId.isEmpty()) {
            const QString given = givenIdentifier(answer, sent);
            archive->updateContactBaseSrcId(contact->id, given);
            contact->srcId = given;
            qDebug("IOS Sync, contact %llu given its device identifier", contact->id);
        }
        // What the contact record carries is named by the contact's identifier, as a download
        // names it.
        for (const ContactChangeList::_ChangeData &change : qAsConst(changes))
            if (change.action != ContactChangeList::ACTION_DELETED && change.entity.srcId.isEmpty()
                && contactsync::carriedByContactRecord(change.type, change.entity) && change.entity.id != 0)
                archive->updateEntitySrcId(change.entity.id, contact->srcId);
    }

    // One dictionary holds the sub-records and the deletions for a single send.
    PlistCFType records = PlistCFType::createCFDictionary();
    QMap<QString, quint64> temporary;
    if (contact) {
        for (const ContactChangeList::_ChangeData &change : qAsConst(changes)) {
            if (change.action == ContactChangeList::ACTION_DELETED
                || contactsync::carriedByContactRecord(change.type, change.entity))
                continue;
            const pim::Entity &entity = change.entity;
            const int before = records.dict_size();
            // contact->srcId is the device id by now, set above when the contact was new.
            addPlistDataFromEntity(records, contact->srcId, change.type, -qint64(entity.id), entity);
            if (records.dict_size() == before)
                continue;
            // The same rule as in a restore: an entity named by its contact's id goes out under a
            // temporary id.
            const bool own = !entity.srcId.isEmpty() && entity.srcId != contact->srcId;
            if (!own)
                temporary.insert(QStringLiteral("%1/%2/-%3")
                                     .arg(QString::number(contactsync::propertyNumber(change.type)),
                                         contact->srcId, QString::number(entity.id)),
                    entity.id);
        }
    }
    // Deleted contacts and deleted sub-records both go out as the deletion value under their
    // device ids.
    for (const QString &id : qAsConst(deletions))
        records.put(id, PlistCFType::createCFString(kDelete));

    if (records.dict_size() > 0) {
        if (form->canceled)
            throw Cancelled();
        const PlistCFType answer
            = mobiledevice_sync_send_throw(session.holder, records, false, PlistCFType());
        // Only records sent under temporary ids take an id from the answer.
        for (auto it = temporary.cbegin(); it != temporary.cend(); ++it) {
            const QString given = givenIdentifier(answer, it.key());
            archive->updateEntitySrcId(it.value(), given);
            qDebug("IOS Sync, entity %llu given its device identifier", it.value());
        }
    }
    if (form->canceled)
        throw Cancelled();
    mobiledevice_sync_send_finish_throw(session.holder);
    session.finished = true;
}
