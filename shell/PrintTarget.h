#pragma once

#include <QCoreApplication>
#include <QString>
#include <memory>

class QPagedPaintDevice;
class QPdfWriter;
class QPrinter;
class StagedFile;

// Where a printout is drawn. A printer that writes a PDF file (the print preview's print when no
// printer is installed, or a print dialog's "print to file") has the file drawn under a short
// temporary name in its folder and put in place only when whole: a disk that fills up leaves no
// broken file, and the user is told why the printout is missing. Any other printer, and the
// preview's own pages, are drawn on directly.
class PrintTarget {
    Q_DECLARE_TR_FUNCTIONS(PrintTarget)
public:
    explicit PrintTarget(QPrinter *printer);
    ~PrintTarget();

    // The device to draw on; null when the file could not even be begun (finish() says why).
    QPagedPaintDevice *device() const;
    // After painting ended, painted telling whether it ended well: puts the file in place, or
    // tells the user why it could not be completed and leaves the target as it was. False then.
    bool finish(bool painted);

private:
    QPrinter *m_printer;
    std::unique_ptr<StagedFile> m_file;
    std::unique_ptr<QPdfWriter> m_writer;
};
