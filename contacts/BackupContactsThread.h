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

    // The batch was committed, whole or up to a cancel; read once the thread has ended.
    bool committed() const { return m_committed; }

protected:
    void run() override;

private:
    LocalContactsDb *archive;
    QList<pim::_Contact> contacts;
    ProgressForm *form;
    bool m_committed = false;
};
