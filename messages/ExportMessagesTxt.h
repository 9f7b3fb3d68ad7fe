#pragma once

#include "foundation/AbsFormatExport.h"
#include "foundation/StagedFile.h"
#include "messages/ExportOutput.h"
#include "messages/MsgMessage.h"

#include <QString>
#include <QTextStream>

// One CSV cell: double quotes doubled, and the whole cell quoted when it holds a double quote, a
// comma, a line feed or a carriage return (which CSV readers take for the end of a row too).
QString g_csvFormat(const QString &text);

// The plain-text and CSV exports of messages into one UTF-8 file without byte-order mark. The file
// is written under a temporary name beside the target and takes the target's name only in
// uninit(), once every byte has been written: a cancelled or failed export leaves whatever was at
// the target before. init(), write() and uninit() raise std::runtime_error with the file's error.
class ExportMessagesTxt : public AbsFormatExport<_MsgMessage> {
public:
    explicit ExportMessagesTxt(const QString &path);
    ~ExportMessagesTxt() override;

    void init() override;
    // "Date: ", "From: " or "To: ", the summary and an empty line.
    void write(_MsgMessage &message) override;
    void uninit() override;

protected:
    void openThrow();
    void checkThrow();

    StagedFile file;
    QTextStream stream;
};

// One header line "date,send,person,number,content", then one line per message.
class ExportMessagesCsv : public ExportMessagesTxt {
public:
    using ExportMessagesTxt::ExportMessagesTxt;

    void init() override;
    void write(_MsgMessage &message) override;
};
