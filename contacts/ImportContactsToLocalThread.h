#pragma once

#include "Contact.h"

#include <QThread>

class ProgressForm;

// Reads a vCard or CSV file into a contact list behind a progress form. Records that name neither
// a person nor a company are passed over and counted, so that the page can tell the user.
class ImportContactsToLocalThread : public QThread {
    Q_OBJECT
public:
    enum TYPE { VCARD = 1, CSV = 2 };

    ImportContactsToLocalThread(
        const QString &path, TYPE kind, ProgressForm *form, QObject *parent = nullptr);

    // Valid after the worker has ended.
    const QList<pim::_Contact> &contacts() const { return m_contacts; }
    int skipped() const { return m_skipped; }

protected:
    void run() override;

private:
    QString path;
    TYPE kind;
    ProgressForm *form;
    QList<pim::_Contact> m_contacts;
    int m_skipped = 0;
};
