#pragma once

#include "contacts/Contact.h"
#include "foundation/AbsFormatExport.h"

#include <QByteArray>
#include <QString>

class QFile;

// A contact exporter whose output the export thread can vouch for before it puts the file in
// place of its target: after uninit(), finishError() says whether every byte reached the disk.
class ContactFileExport : public AbsFormatExport<pim::_Contact const> {
public:
    // Empty when the output is complete; otherwise the text for the user ("write file error. ..."):
    // a buffer that could not be flushed, a close that failed, a document left unfinished.
    virtual QString finishError() const = 0;
};

// The file handling the contact exporters share. Files are written unbuffered and every write is
// checked to its last byte, so that a disk filling up part-way is a failure, not a short file.
namespace contactfile {

// Opens the file for writing (an existing file is emptied); raises "create file error. %1".
void openOrRaise(QFile &file);
// Writes every byte; raises "write file error. %1" when any is refused.
void writeOrRaise(QFile &file, const QByteArray &bytes);
// Closes an open file; the text for finishError(): empty when the close succeeded, also for a
// file that was never opened.
QString close(QFile &file);

} // namespace contactfile
