#pragma once

#include "Contact.h"

#include <QThread>

class LocalContactsDb;
class ProgressForm;

// Merges a list of contacts into a contacts archive in one transaction, behind a progress form.
// A cancel keeps what was merged before it; a failure leaves the archive as it was.
class BackupContactsThread : public QThread {
    Q_OBJECT
public:
    BackupContactsThread(LocalContactsDb *archive, QList<pim::_Contact> contacts, ProgressForm *form,
        QObject *parent = nullptr);

protected:
    void run() override;

private:
    LocalContactsDb *archive;
    QList<pim::_Contact> contacts;
    ProgressForm *form;
};
