#pragma once

#include "Contact.h"

#include <QMap>
#include <QSharedPointer>
#include <QThread>

class IOSDevice;
class LocalContactsDb;
class ProgressForm;

// Merges a contact list into a device's cache archive and sends the device what the merge wrote,
// ten contacts per transaction and sync session. New records go out under temporary identifiers;
// the identifiers the device gives them are stored in the cache, so that it names every record as
// the device does. A failed or cancelled batch is rolled back and its session cancelled; the
// batches before it stay.
class IOSRestoreContactsThread : public QThread {
    Q_OBJECT
public:
    IOSRestoreContactsThread(QSharedPointer<IOSDevice> device, LocalContactsDb &archive,
        QList<pim::_Contact> contacts, ProgressForm &form, QObject *parent = nullptr);
    ~IOSRestoreContactsThread() override;

protected:
    void run() override;

private:
    void handleBatch(int first, int count);

    QSharedPointer<IOSDevice> device;
    LocalContactsDb *archive;
    QList<pim::_Contact> contacts;
    ProgressForm *form;
    int total = 0;
    int done = 0;
    int merged = 0;
    bool inEdit = false;
};
