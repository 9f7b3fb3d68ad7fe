#pragma once

#include "ContactFileExport.h"
#include "contacts/workspace/ContactsPrinter.h"

#include <QPrinter>

// Writes contacts into a PDF file as cards, two to a row and eight to an A4 page: the same cards
// and page set-up as printing.
class PdfExport : public ContactFileExport {
public:
    explicit PdfExport(const QString &path);
    // Raises "create file error. %1" when the file cannot be created.
    void init() override;
    void write(const pim::_Contact &contact) override;
    void uninit() override;
    // The document is complete only when the file ends with its trailer: the PDF writer reports no
    // failed write, so a disk that filled up shows as a file cut short.
    QString finishError() const override;

private:
    QString path;
    QPrinter printer;
    ContactsPrinterPrivacy cardPrinter;
    bool ended = false;
};
