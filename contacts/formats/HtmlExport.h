#pragma once

#include "ContactFileExport.h"
#include "contacts/ContactLines.h"

#include <QDir>
#include <QFile>

// Writes contacts as one XHTML 1.0 Transitional page in UTF-8 with a folder "photos" beside it:
// one block per contact with its picture, name and titled sections (the contact view's lines).
// Every text of a contact is escaped, in content and in attributes, and characters XML cannot
// carry are left out, so the page stays well-formed whatever the contacts hold. Pictures are named
// by the contact's place in the export, so contacts that share an id never share a picture.
class HtmlExport : public ContactFileExport {
public:
    explicit HtmlExport(const QString &path);
    void init() override;
    void write(const pim::_Contact &contact) override;
    void uninit() override;
    QString finishError() const override { return closeError; }

private:
    static QString entitiesHtml(const contactlines::Section &section);

    QFile file;
    QDir photoDir;
    int written = 0;
    QString closeError;
};
