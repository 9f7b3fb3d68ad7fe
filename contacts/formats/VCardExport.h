#pragma once

#include "ContactFileExport.h"
#include "contacts/Contact.h"

#include <QFile>

// Writes contacts as vCard 3.0, one card per contact, in UTF-8 with CR LF line ends and lines
// folded at 75 octets. Every text is escaped as vCard 3.0 requires, so no value can add a line,
// a property or a card.
class VCardExport : public ContactFileExport {
public:
    explicit VCardExport(const QString &path);
    void init() override;
    void write(const pim::_Contact &contact) override;
    void uninit() override;
    QString finishError() const override { return closeError; }

    static QByteArray cardBytes(const pim::_Contact &contact);

private:
    QFile file;
    QString closeError;
};
