/*
 * Hands contacts to a card printer drawing onto a printer set to PDF output. init checks that the
 * target can be created and starts the printer, write prints one card, and uninit ends the
 * document. finishError then checks the file on disk.
 */
#include "PdfExport.h"

#include <QFile>
#include <stdexcept>

PdfExport::PdfExport(const QString &path)
    : path(path)
    , printer(QPrinter::ScreenResolution)
{
}

void PdfExport::init()
{
    // The PDF writer says only that it could not begin; opening the file first gives the reason.
    QFile probe(path);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(
            QStringLiteral("create file error. %1").arg(probe.errorString()).toUtf8().toStdString());
    probe.close();

    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    setUpCardPage(printer);
    cardPrinter.reset(&printer);
    if (!cardPrinter.isActive())
        throw std::runtime_error(
            QStringLiteral("create file error. %1").arg(probe.errorString()).toUtf8().toStdString());
}

void PdfExport::write(const pim::_Contact &contact)
{
    cardPrinter.print(contact);
}

void PdfExport::uninit()
{
    if (cardPrinter.isActive()) {
        cardPrinter.end();
        ended = true;
    }
}

QString PdfExport::finishError() const
{
    if (!ended)
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("write file error. %1").arg(file.errorString());
    const qint64 size = file.size();
    // Only the last 16 bytes are read; for a shorter file the seek goes to its start. Trailing
    // blanks are trimmed before the trailer test.
    file.seek(std::max<qint64>(0, size - 16));
    if (!file.readAll().trimmed().endsWith("%%EOF"))
        return QStringLiteral("write file error. %1").arg(QStringLiteral("The file is incomplete."));
    return QString();
}
