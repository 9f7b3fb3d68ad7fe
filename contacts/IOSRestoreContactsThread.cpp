/*
 * Merges the given contacts into the archive in batches, each batch inside one archive edit and,
 * when the merge wrote anything, one sync session. combineContact returns what the merge wrote,
 * grouped by entity type. Contacts whose record fields changed go out first as contact records,
 * then every changed contact's sub-records. Records without device ids are sent under temporary
 * ids, "-<id>" for contacts and "<property>/<parent>/-<id>" for sub-records. The ids in the answer
 * are stored in the archive, so the sub-record pass can name its parent. The members done, merged
 * and inEdit carry the progress and tell run whether the current batch must be rolled back.
 */
#include "IOSRestoreContactsThread.h"

#include "ContactSyncRecords.h"
#include "ContactSyncSession.h"
#include "LocalContactsDb.h"
#include "device/IOSDevice.h"
#include "device/mobiledevice_sync.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <QDateTime>
#include <QRegExp>
#include <QSet>
#include <stdexcept>

namespace {

// Contacts per archive edit and session.
constexpr int kBatchContacts = 10;
// Records per send; e.g. 45 contact records go out as sends of 20, 20 and 5.
constexpr int kRecordsPerSend = 20;

struct Cancelled { };

// True when the merge wrote any type held in the contact record itself, or a date that must leave
// that record.
bool needsContactRecord(const pim::_Contact &stored, const QMap<int, QList<pim::Entity>> &written)
{
    for (int type :
        { pim::ENTITY_NAME, pim::ENTITY_PHOTO, pim::ENTITY_NOTE, pim::ENTITY_ORG, pim::ENTITY_NICKNAME })
        if (!written.value(type).isEmpty())
            return true;
    for (const pim::Entity &date : written.value(pim::ENTITY_EVENT)) {
        // A date that was read from the contact record changed kind: the record must lose it.
        if (date.values.value(QStringLiteral("data2")).toInt() == 3
            || (!date.srcId.isEmpty() && date.srcId == stored.srcId))
            return true;
    }
    return false;
}

// Passes this class's translated message to the shared lookup of the id the device gave.
QString givenIdentifier(const PlistCFType &answer, const QString &sent)
{
    return contactsync::givenIdentifier(
        answer, sent, IOSRestoreContactsThread::tr("IDS_DEVICE_GAVE_NO_ID_%1"));
}

// Answer keys this send did not carry are only logged; the batch goes on.
void logUnsent(const PlistCFType &answer, const QSet<QString> &sent)
{
    for (const PlistCFType &key : answer.dict_keys())
        if (!sent.contains(key.CFStringQString()))
            qWarning("IOS Sync, answer names %s, which this send did not carry",
                qUtf8Printable(key.CFStringQString()));
}

} // namespace

IOSRestoreContactsThread::IOSRestoreContactsThread(QSharedPointer<IOSDevice> device, LocalContactsDb &archive,
    QList<pim::_Contact> contacts, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , device(std::move(device))
    , archive(&archive)
    , contacts(std::move(contacts))
    , form(&form)
{
}

IOSRestoreContactsThread::~IOSRestoreContactsThread() = default;

void IOSRestoreContactsThread::run()
{
    // Counters are reset so each run starts from the first contact.
    total = contacts.size();
    done = 0;
    merged = 0;
    inEdit = false;
    form->invokeUpdateProgress(tr("IDS_SENDING_CONTACTS"), 0, QString());
    QString error;
    bool failed = false;
    try {
        // handleBatch advances done itself; e.g. 25 contacts run as batches of 10, 10 and 5.
        while (done < total)
            handleBatch(done, qMin(kBatchContacts, total - done));
    } catch (const Cancelled &) {
        failed = true;
    } catch (const std::exception &e) {
        failed = true;
        error = g_errorText(e);
    }
    // Only the current batch is rolled back; earlier batches stay committed.
    if (failed) {
        if (inEdit) {
            archive->rollbackQuietly();
            inEdit = false;
        }
        form->invokeErrorOccurred(error);
        return;
    }
    // e.g. 25 done with 4 merged reports 21 new and 4 merged.
    if (merged > 0)
        form->invokeSucceed(
            tr("IDS_SUC_TRANSFER_%1_CONTACTS_TO_IOS_MERGED_%2").arg(done - merged).arg(merged));
    else
        form->invokeSucceed(tr("IDS_SUC_TRANSFER_%1_CONTACTS_TO_IOS").arg(done));
}

void IOSRestoreContactsThread::handleBatch(int first, int count)
{
    // The edit spans the whole batch, sends included, so the device ids written back are committed
    // together with the merge.
    archive->beginEdit();
    inEdit = true;

    QMap<unsigned long long, QString> deviceIds;
    QMap<unsigned long long, QMap<int, QList<pim::Entity>>> changed;
    QList<pim::_Contact> recordContacts;
    for (int i = first; i < first + count; ++i) {
        if (form->canceled)
            throw Cancelled();
        // Progress is the share of contacts reached, e.g. 3 of 25 gives int(12.0) = 12.
        ++done;
        form->invokeUpdateProgress(QString(), int(double(done) / total * 100),
            QStringLiteral("Contacts: %1/%2").arg(done).arg(total));
        pim::_Contact stored;
        bool existed = false;
        const QMap<int, QList<pim::Entity>> written
            = archive->combineContact(contacts.at(i), stored, existed);
        if (existed)
            ++merged;
        // A contact the merge left unchanged sends nothing, but it still counts as done and, if it
        // existed, as merged.
        if (written.isEmpty())
            continue;
        // srcId is empty for a contact the device does not know yet; the contact pass below fills
        // it in.
        deviceIds.insert(stored.id, stored.srcId);
        changed.insert(stored.id, written);
        if (needsContactRecord(stored, written))
            recordContacts.append(stored);
    }

    // A batch that wrote nothing opens no session, but its edit is still committed below.
    if (!recordContacts.isEmpty() || !changed.isEmpty()) {
        contactsync::SessionGuard session;
        const _mobiledevice_sync_ctx ctx(QStringLiteral("com.apple.Contacts"), QStringLiteral("---"),
            QDateTime::currentDateTime().toString(Qt::ISODate));
        mobiledevice_sync_start_throw(device->udid, ctx, session.holder);
        mobiledevice_sync_start_send_to_device_throw(session.holder);

        for (int from = 0; from < recordContacts.size(); from += kRecordsPerSend) {
            if (form->canceled)
                throw Cancelled();
            PlistCFType records = PlistCFType::createCFDictionary();
            QMap<QString, unsigned long long> temporary;
            QSet<QString> sent;
            for (int i = from; i < qMin(from + kRecordsPerSend, recordContacts.size()); ++i) {
                const pim::_Contact &contact = recordContacts.at(i);
                addPlistDataFromContact(records, contact);
                // e.g. archive contact 42 without a device id goes out as "-42".
                const QString id
                    = contact.srcId.isEmpty() ? QStringLiteral("-%1").arg(contact.id) : contact.srcId;
                sent.insert(id);
                if (contact.srcId.isEmpty())
                    temporary.insert(id, contact.id);
            }
            const PlistCFType answer
                = mobiledevice_sync_send_throw(session.holder, records, false, PlistCFType());
            logUnsent(answer, sent);
            // New contacts take the ids the device gave, in the archive and in deviceIds, which
            // the sub-record pass uses as parent.
            for (auto it = temporary.cbegin(); it != temporary.cend(); ++it) {
                const QString given = givenIdentifier(answer, it.key());
                qDebug("IOS Sync, cid:%llu => %s", it.value(), qUtf8Printable(given));
                archive->updateContactBaseSrcId(it.value(), given);
                deviceIds.insert(it.value(), given);
            }
            // What the contact record carries is named by the contact's identifier, as a
            // download names it.
            for (int i = from; i < qMin(from + kRecordsPerSend, recordContacts.size()); ++i) {
                // Every contact in recordContacts was also put in changed, so this lookup finds
                // its entry.
                const unsigned long long id = recordContacts.at(i).id;
                const QMap<int, QList<pim::Entity>> &written = changed[id];
                for (auto it = written.cbegin(); it != written.cend(); ++it)
                    for (const pim::Entity &entity : it.value())
                        if (entity.srcId.isEmpty() && contactsync::carriedByContactRecord(it.key(), entity))
                            archive->updateEntitySrcId(entity.id, deviceIds.value(id));
            }
        }

        const QList<unsigned long long> ids = changed.keys();
        for (int from = 0; from < ids.size(); from += kRecordsPerSend) {
            if (form->canceled)
                throw Cancelled();
            PlistCFType records = PlistCFType::createCFDictionary();
            QMap<QString, unsigned long long> temporary;
            QSet<QString> sent;
            for (int i = from; i < qMin(from + kRecordsPerSend, ids.size()); ++i) {
                // A contact with no device id at this point was never sent as a record; raising
                // rolls the batch back.
                const QString parent = deviceIds.value(ids.at(i));
                if (parent.isEmpty())
                    throw std::runtime_error(tr("IDS_DEVICE_GAVE_NO_ID_%1")
                                                 .arg(QStringLiteral("-%1").arg(ids.at(i)))
                                                 .toUtf8()
                                                 .toStdString());
                const QMap<int, QList<pim::Entity>> &byType = changed[ids.at(i)];
                for (auto it = byType.cbegin(); it != byType.cend(); ++it) {
                    for (const pim::Entity &entity : it.value()) {
                        const int before = records.dict_size();
                        addPlistDataFromEntity(records, parent, it.key(), -qint64(entity.id), entity);
                        // An entity for which no record was added gets no temporary id.
                        if (records.dict_size() == before)
                            continue;
                        // An entity with its own device id keeps it. One named by the contact's id
                        // came from the contact record and goes out under a new temporary id, e.g.
                        // property P, parent "ABC", entity 7 gives "P/ABC/-7".
                        const bool own = !entity.srcId.isEmpty() && entity.srcId != parent;
                        const QString id = own
                            ? entity.srcId
                            : QStringLiteral("%1/%2/-%3")
                                  .arg(QString::number(contactsync::propertyNumber(it.key())), parent,
                                      QString::number(entity.id));
                        sent.insert(id);
                        if (!own)
                            temporary.insert(id, entity.id);
                    }
                }
            }
            // No send is made when every changed entity was skipped.
            if (records.dict_size() == 0)
                continue;
            const PlistCFType answer
                = mobiledevice_sync_send_throw(session.holder, records, false, PlistCFType());
            logUnsent(answer, sent);
            for (auto it = temporary.cbegin(); it != temporary.cend(); ++it) {
                const QString given = givenIdentifier(answer, it.key());
                qDebug("IOS Sync, ent:%s => %s", qUtf8Printable(it.key()), qUtf8Printable(given));
                archive->updateEntitySrcId(it.value(), given);
            }
        }
        // finished is set only after the finish call returns without raising.
        mobiledevice_sync_send_finish_throw(session.holder);
        session.finished = true;
    }

    // Committed only after the session finished, so a failed send leaves this batch uncommitted.
    archive->endEdit(true);
    inEdit = false;
}
