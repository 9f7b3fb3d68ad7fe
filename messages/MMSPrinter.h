#pragma once

#include "foundation/AbsFormatExport.h"
#include "foundation/StagedFile.h"
#include "messages/ExportOutput.h"
#include "messages/MsgMessage.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPainter>
#include <QRect>
#include <memory>

class QPagedPaintDevice;
class QPdfWriter;
class QPrinter;

// Messages as a chat transcript on pages: bubbles framed by pictures around their text (drawn as
// text, which a reader of the file can find), received messages on the left and sent ones on the right, a
// date line between messages more than a minute apart, system notices centred, and the page number under the
// drawing area.
//
// Every length is in points, whatever resolution the device reports: the painter is scaled from
// the device's dots to points. Bubble frames and pictures are drawn into QImages of their own
// size first (never QPixmaps: the PDF export draws in a worker thread). A bubble taller than the
// space left on a page continues on the following pages.
class MMSPrinterPrivacy {
public:
    MMSPrinterPrivacy() = default;
    ~MMSPrinterPrivacy();

    // Attaches to the device and begins painting on its first page; false when painting cannot
    // begin (nothing is drawn then).
    bool reset(QPagedPaintDevice *device);
    // Begins a new page unless `need` points are left on this one.
    void checkAndNextPage(int need);
    void print(const _MsgMessage *message);
    // Ends painting, which completes the device's output; false when the device failed.
    bool end();

    int pages() const { return pageNo; }

private:
    void newPage();
    void drawPageNo();
    void senderLine(const QString &sender, bool sent);
    void place(const QImage &bubble, bool sent);
    void placeText(const QString &text, int limit, bool sent);
    void drawTextBubble(const QString &text, int limit, bool sent);

    QPagedPaintDevice *printer = nullptr;
    QPainter painter;
    QRect contentRect;
    int curY = 0;
    int pageNo = 0;
    qint32 lastDividerTime = 0;
    // The first message of a printout is dated whatever its time.
    bool dated = false;
};

// The print command: a modal print preview of the messages.
class MMSPrinter : public QObject {
    Q_OBJECT
public:
    explicit MMSPrinter(QObject *parent);
    ~MMSPrinter() override;

    void printMMS(const QList<_MsgMessage *> &messages);

public slots:
    void onPaintRequested(QPrinter *printer);

private:
    QList<_MsgMessage *> m_messages;
};

// One conversation group as one PDF file. The file is written under a temporary name beside the
// path and takes the path's name in uninit(), once complete; a cancelled export leaves no file.
// The constructor raises std::runtime_error when the file cannot be begun, uninit() when it
// could not be written whole.
class ExportMessagesPdf : public AbsFormatExport<_MsgMessage> {
public:
    explicit ExportMessagesPdf(const QString &path);
    ~ExportMessagesPdf() override;

    void init() override { }
    void write(_MsgMessage &message) override;
    void uninit() override;

private:
    StagedFile m_file;
    std::unique_ptr<QPdfWriter> m_writer;
    MMSPrinterPrivacy m_engine;
};

// Fill colour of the pages and the bubble images.
extern const QColor BG_COLOR;

// A text bubble no wider than limit (text word-wrapped), at least 90 by 52.
QImage text_bubble(const QString &text, int limit, bool sent);
// A picture bubble: the picture, ten higher than it is, framed; empty for an empty picture.
QImage pm_bubble(const QImage &picture, bool sent);
// The nine-slice frame of a received or sent bubble over the rectangle.
void print_bubble(QPainter &painter, const QRect &rect, bool sent);
