#include "PrintTarget.h"

#include "foundation/StagedFile.h"
#include "shell/Tips.h"

#include <QFileInfo>
#include <QPaintEngine>
#include <QPdfWriter>
#include <QPrinter>

namespace {

// While the preview dialog renders its pages the printer draws through the preview's own engine,
// whatever its output format says; only a pass with the PDF engine writes the file.
bool writesPdfFile(QPrinter *printer)
{
    return printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty()
        && printer->paintEngine() && printer->paintEngine()->type() == QPaintEngine::Pdf;
}

} // namespace

PrintTarget::PrintTarget(QPrinter *printer)
    : m_printer(printer)
{
    if (!writesPdfFile(printer))
        return;
    m_file = std::make_unique<StagedFile>(printer->outputFileName());
    if (!m_file->open())
        return;
    m_writer = std::make_unique<QPdfWriter>(m_file.get());
    m_writer->setResolution(printer->resolution());
    m_writer->setPageLayout(printer->pageLayout());
    m_writer->setCreator(printer->creator());
    m_writer->setTitle(printer->docName());
}

PrintTarget::~PrintTarget() = default;

QPagedPaintDevice *PrintTarget::device() const
{
    if (!m_file)
        return m_printer;
    return m_writer.get();
}

bool PrintTarget::finish(bool painted)
{
    if (!m_file)
        return painted;
    // The writer is done with the file before it is put in place.
    m_writer.reset();
    if (painted && m_file->isOpen() && m_file->commit())
        return true;
    QString reason = m_file->errorString();
    m_file->discard();
    if (reason.isEmpty())
        reason = tr("IDS_PRINTOUT_INCOMPLETE");
    Tips::error(tr("IDS_PRINTOUT_NOT_SAVED_%1_%2")
                    .arg(QFileInfo(m_file->target()).fileName(), reason));
    return false;
}
