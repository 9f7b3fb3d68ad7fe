#pragma once

#include "Contact.h"
#include "contacts/workspace/ContactChangeList.h"

#include <QSharedPointer>
#include <QThread>

class IOSDevice;
class LocalContactsDb;
class ProgressForm;

// Sends one edit of a connected device's contacts in one sync session: the changes of one edited
// contact, or the deletion of contacts. The caller has applied the edit to the device's cache
// archive inside a transaction it keeps open over the run; the device's identifiers of new records
// land in that transaction, which the caller commits only when the form returned 1.
class IOSSendChangesThread : public QThread {
    Q_OBJECT
public:
    // `contact`: the edited contact as read back from the archive after the edit (its srcId is
    // updated when the device gives it one); null with an empty change list.
    IOSSendChangesThread(ProgressForm *form, QSharedPointer<IOSDevice> device, LocalContactsDb *archive,
        pim::_Contact *contact, const QList<ContactChangeList::_ChangeData> &changes,
        const QList<pim::_Contact> &deletedContacts, QObject *parent = nullptr);
    ~IOSSendChangesThread() override;

protected:
    void run() override;

private:
    void send();

    QSharedPointer<IOSDevice> device;
    LocalContactsDb *archive;
    pim::_Contact *contact;
    QList<ContactChangeList::_ChangeData> changes;
    QList<pim::_Contact> deletedContacts;
    ProgressForm *form;
};
