/*
 * Runs a full download of the device's contacts on its own thread, through one sync session, into
 * a fresh database file beside the archive. Contact records are inserted as they arrive, and their
 * new ids are remembered under their device ids. Sub-records name their contacts through a
 * "contact" array; those whose contact has not arrived yet wait in a pending list until the stream
 * ends. Only after the new file is committed and the session finished does it replace the archive
 * by rename. A cancel or error cancels the session, rolls back, deletes the new file and reports
 * through the form.
 */
#include "IOSLoadContactsThread.h"

#include "ContactSyncRecords.h"
#include "LocalContactsDb.h"
#include "device/IOSDevice.h"
#include "device/mobiledevice_sync.h"
#include "foundation/DbCompanions.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <cstdio>
#include <stdexcept>

namespace {

// Thrown from the loop when the form is cancelled; it is caught on its own so the error text
// passed to the form stays empty.
struct Cancelled { };

// A sub-record waiting for a contact record that comes later in the load.
struct Pending {
    int type;
    pim::Entity entity;
    QString parent;
};

// Deletes the database at path together with its companion files, so the load never starts on top
// of a leftover file.
void removeFiles(const QString &path)
{
    DbCompanions::removeWithDatabase(path);
}

} // namespace

IOSLoadContactsThread::IOSLoadContactsThread(
    QSharedPointer<IOSDevice> device, LocalContactsDb &archive, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , device(std::move(device))
    , archive(&archive)
    , form(&form)
{
}

IOSLoadContactsThread::~IOSLoadContactsThread() = default;

void IOSLoadContactsThread::run()
{
    form->invokeUpdateProgress(tr("IDS_LOADING_IOS_DEVICE_CONTACTS"), 99, QString());
    const QString udid = device->udid;
    mobiledevice_sync_set_tethered_throw(udid, QStringLiteral("Contacts"), false);

    // The download lives in the archive's own folder, e.g. "x.db" becomes "x.db.download", so the
    // rename below only swaps names.
    const QString tempPath = archive->path + QStringLiteral(".download");
    removeFiles(tempPath);
    LocalContactsDb target(tempPath, archive->rule);
    mobiledevice_sync_client holder;
    // These two flags record how far the run got, so the cleanup after the catch rolls back only
    // an open edit and cancels only a session whose finish was not sent.
    bool inEdit = false;
    bool finished = false;
    QString error;
    try {
        const _mobiledevice_sync_ctx ctx(QStringLiteral("com.apple.Contacts"), QStringLiteral("---"),
            QDateTime::currentDateTime().toString(Qt::ISODate));
        mobiledevice_sync_start_throw(udid, ctx, holder);
        mobiledevice_sync_start_recv_all_records_throw(holder);
        target.beginEdit();
        inEdit = true;

        // Maps each contact's device id to the id it got in the new database, so sub-records can
        // find their parent.
        QMap<QString, qint64> contactIds;
        QList<Pending> pending;
        int records = 0;
        bool more = true;
        while (more) {
            if (form->canceled)
                throw Cancelled();
            PlistCFType batch;
            // The batch is a dictionary keyed by record id; the return value tells whether more
            // batches follow.
            more = mobiledevice_sync_record_next_throw(holder, batch, nullptr);
            for (const PlistCFType &keyValue : batch.dict_keys()) {
                const QString id = keyValue.CFStringQString();
                const PlistCFType record = batch.get(id);
                const QString entityName
                    = record.get(QStringLiteral("com.apple.syncservices.RecordEntityName")).CFStringQString();
                // Counts every record, including skipped ones, for the progress text only.
                ++records;
                if (entityName == QLatin1String("com.apple.contacts.Contact")) {
                    pim::_Contact contact = contactsync::contactFromRecord(id, record);
                    target.insertContactBase(contact);
                    contactIds.insert(id, qint64(contact.id));
                    for (auto it = contact.entities.begin(); it != contact.entities.end(); ++it)
                        for (pim::Entity &entity : it.value())
                            target.insertEntity(contact.id, it.key(), entity);
                    continue;
                }
                // Type 0 marks an entity name this loader does not store; the record is skipped.
                const int type = contactsync::subRecordType(entityName);
                if (type == 0)
                    continue;
                const pim::Entity entity = contactsync::entityFromSubRecord(id, type, record);
                const PlistCFType parents = record.get(QStringLiteral("contact"));
                // A sub-record may name several contacts; each one gets its own copy, because
                // insertEntity takes the entity by reference.
                for (int i = 0; i < parents.array_size(); ++i) {
                    const QString parent = parents.at(i).CFStringQString();
                    if (contactIds.contains(parent)) {
                        pim::Entity copy = entity;
                        target.insertEntity(quint64(contactIds.value(parent)), type, copy);
                    } else {
                        // The parent may come in a later batch, e.g. a sub-record in batch 1 and
                        // its contact in batch 3.
                        pending.append({ type, entity, parent });
                    }
                }
            }
            form->invokeUpdateProgress(QString(), 99, tr("IDS_CONTACT_RECORDS_READ_%1").arg(records));
        }
        // Every contact is known now; a parent still missing drops the record with only a log
        // line.
        for (Pending &p : pending) {
            if (contactIds.contains(p.parent))
                target.insertEntity(quint64(contactIds.value(p.parent)), p.type, p.entity);
            else
                qInfo("IOS Sync, record %s names no contact %s", qUtf8Printable(p.entity.srcId),
                    qUtf8Printable(p.parent));
        }
        // Commits before the device is told the load finished, so the session is only finished
        // once the records are stored.
        target.endEdit(true);
        inEdit = false;
        target.close();
        mobiledevice_sync_send_finish_throw(holder);
        finished = true;
        // The client is freed and nulled here, so the cleanup below cannot free it a second time
        // if the rename fails.
        mobilesync_client_free(holder.client);
        holder.client = nullptr;

        // The new cache replaces the old one in one step.
        archive->close();
        // A failed rename raises, and the cleanup deletes the download while the old archive file
        // keeps its name.
        if (std::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(archive->path).constData())
            != 0)
            throw std::runtime_error(tr("IDS_CONTACTS_CACHE_NOT_REPLACED").toStdString());
        // Companion files of the replaced file no longer belong to what is now under its name.
        DbCompanions::removeAll(archive->path);
        form->invokeSucceed(QString());
        return;
    } catch (const Cancelled &) {
    } catch (const std::exception &e) {
        error = g_errorText(e);
    }
    // A session still open is cancelled unless its finish was already sent, then freed.
    if (holder.client) {
        if (!finished)
            mobiledevice_sync_cancel(holder, QStringLiteral("The computer stopped loading contacts."));
        mobilesync_client_free(holder.client);
    }
    if (inEdit) {
        target.rollbackQuietly();
    }
    target.close();
    removeFiles(tempPath);
    // After a cancel the error is empty.
    form->invokeErrorOccurred(error);
}
