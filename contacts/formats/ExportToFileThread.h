#pragma once

#include "contacts/Contact.h"

#include <QThread>
#include <memory>

class ContactFileExport;
class ProgressForm;

// Writes a list of contacts into one file of a chosen format behind the progress form. The output
// is built beside its target (a temporary file, or a temporary folder for the HTML page with its
// pictures) and put in place only when every byte arrived and the user did not cancel, so that a
// failure or a cancel leaves whatever stood at the target before.
class ExportToFileThread : public QThread {
    Q_OBJECT
public:
    enum TYPE { VCARD = 1, CSV = 2, TXT = 3, HTML = 4, PDF = 5 };

    ExportToFileThread(const QList<pim::_Contact> &contacts, TYPE type, QString path, ProgressForm *form,
        QObject *parent = nullptr);

protected:
    void run() override;
    // The exporter of the chosen format, writing to `file`.
    virtual std::unique_ptr<ContactFileExport> makeExporter(const QString &file) const;

private:

    QList<pim::_Contact> contacts;
    TYPE type;
    QString path;
    ProgressForm *form;
};
