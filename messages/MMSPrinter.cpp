/*
 * Draws message transcripts as chat bubbles on paged devices: the printer's preview and a PDF
 * file. Bubble frames are nine-slice images from the "bubble" folder beside the application; text
 * is measured with a shared layout so that measurement and drawing agree. MMSPrinterPrivacy holds
 * the page state (cursor curY, page number, last time divider). reset must come first, then print
 * per message, then end. MMSPrinter sorts messages and repaints them with a fresh engine on each
 * preview paint request; ExportMessagesPdf drives one engine over a QPdfWriter and finishes the
 * file in uninit.
 */
#include "MMSPrinter.h"

#include "messages/Emoji.h"
#include "messages/MsgData.h"
#include "messages/VCardThumbnail.h"
#include "shell/PrintTarget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QPageLayout>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextLayout>
#include <array>
#include <stdexcept>

const QColor BG_COLOR(219, 226, 237);

namespace {

// Colour of page numbers, sender lines, time dividers and system lines.
const QColor kPageTextColor(146, 146, 165);

// Fixed sizes of a bubble image's corners; the edges and the centre stretch between them.
struct BorderWidth {
    int top, right, bottom, left;
};
constexpr BorderWidth BB1_BORDER_WIDTH { 28, 29, 24, 40 };
constexpr BorderWidth BB2_BORDER_WIDTH { 27, 41, 25, 29 };

const QString &g_bubbleSrcDir()
{
    static const QString dir
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bubble"));
    return dir;
}

using Pictures = std::array<QImage, 9>;

// Loads prefix_01.png to prefix_09.png; a missing file leaves a null image, and print_bubble then
// skips that cell.
Pictures loadPictures(const char *prefix)
{
    Pictures pictures;
    for (int i = 0; i < 9; ++i)
        pictures[size_t(i)].load(QStringLiteral("%1/%2_%3.png")
                                     .arg(g_bubbleSrcDir(), QLatin1String(prefix),
                                         QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'))));
    return pictures;
}

// The font of the transcript at a size in points; the painters work in points, so the size is
// given in their units.
QFont transcriptFont(int points)
{
    static const QFont base = QGuiApplication::font();
    QFont font(base);
    // setPixelSize with the point size is right because the painter is scaled so one unit is one
    // point.
    font.setPixelSize(points);
    return font;
}

QImage loadPicture(const QString &path)
{
    QImage picture;
    // Tries JPEG and then PNG, whatever the file's suffix.
    if (!picture.load(path, "JPEG"))
        picture.load(path, "PNG");
    return picture;
}

QImage pictureOrPlaceholder(const QString &path)
{
    QImage picture = loadPicture(path);
    if (picture.isNull())
        picture = loadPicture(QDir(g_bubbleSrcDir()).filePath(QStringLiteral("empty_photo.jpg")));
    return picture;
}

// The text of a plain-text attachment up to its first zero byte; false when it cannot be read.
bool readPlainText(const QString &path, QString &text)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // Bytes "hi\0xx" give "hi".
    const int zero = bytes.indexOf('\0');
    text = QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
    return true;
}

// A text bubble's size and where its text goes inside it: the text word-wrapped at limit - 50.
struct TextBubbleLayout {
    QRect text;
    QSize size;
};

// Text starts 20 from the left for a sent bubble and 30 for a received one. Measured text 100 wide
// and 16 high gives a bubble 150 by 52 (height at least 32 + 20); "ok" at 15 wide still gets 40 +
// 50 = 90.
TextBubbleLayout textBubbleLayout(const QString &text, int limit, bool sent)
{
    const QFontMetrics metrics(transcriptFont(12));
    const QRect measured
        = metrics.boundingRect(QRect(sent ? 20 : 30, 10, limit - 50, 1 << 24), Qt::TextWordWrap, text);
    // Drawn at the wrapping width it was measured at, so that every device breaks the same lines.
    return { QRect(measured.left(), measured.top(), limit - 50, measured.height()),
        QSize(qMax(measured.width(), 40) + 50, qMax(measured.height(), 32) + 20) };
}

constexpr int kTextFlags = Qt::TextWordWrap | Qt::TextDontClip;

// The text's lines as a bubble of that wrapping width shows them, its own line breaks included.
QStringList wrappedLines(const QString &text, int width)
{
    QStringList lines;
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, transcriptFont(12));
        layout.setTextOption(option);
        layout.beginLayout();
        const int before = lines.size();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        // An empty paragraph still yields one empty line, so blank lines survive the later join
        // with "\n".
        if (lines.size() == before)
            lines << QString();
    }
    return lines;
}

// The frame of a text bubble of that size, without its text.
QImage bubbleFrame(const QSize &size, bool sent)
{
    QImage image(size, QImage::Format_ARGB32);
    // Filled with the page colour first, so the transparent parts of the frame images blend with
    // the page.
    image.fill(BG_COLOR);
    QPainter painter(&image);
    print_bubble(painter, image.rect(), sent);
    return image;
}

} // namespace

QImage text_bubble(const QString &text, int limit, bool sent)
{
    const TextBubbleLayout layout = textBubbleLayout(text, limit, sent);
    QImage image = bubbleFrame(layout.size, sent);
    QPainter painter(&image);
    painter.setFont(transcriptFont(12));
    painter.drawText(layout.text, kTextFlags, text);
    return image;
}

QImage pm_bubble(const QImage &picture, bool sent)
{
    if (picture.isNull())
        return QImage();
    const int w = picture.width();
    const int h = picture.height();
    // Example: a 30 by 20 picture gives a 90 by 52 bubble (width at least 40 + 50, height at least
    // 22 + 30).
    QImage image(qMax(w, 40) + 50, qMax(h, 22) + 30, QImage::Format_ARGB32);
    image.fill(BG_COLOR);
    QPainter painter(&image);
    print_bubble(painter, image.rect(), sent);
    painter.drawImage(QRect(sent ? 20 : 30, 10, w, h + 10), picture);
    return image;
}

void print_bubble(QPainter &painter, const QRect &rect, bool sent)
{
    static const Pictures received = loadPictures("bb1");
    static const Pictures own = loadPictures("bb2");
    const Pictures &pictures = sent ? own : received;
    const BorderWidth b = sent ? BB2_BORDER_WIDTH : BB1_BORDER_WIDTH;
    const int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    // Row by row: corners keep their border sizes, edges stretch along one axis, the centre along
    // both. A sent 140 by 60 bubble has a centre 70 wide (140 - 29 - 41) and 8 high (60 - 27 -
    // 25).
    const QRect cells[9] = {
        { x, y, b.left, b.top },
        { x + b.left, y, w - b.left - b.right, b.top },
        { x + w - b.right, y, b.right, b.top },
        { x, y + b.top, b.left, h - b.top - b.bottom },
        { x + b.left, y + b.top, w - b.left - b.right, h - b.top - b.bottom },
        { x + w - b.right, y + b.top, b.right, h - b.top - b.bottom },
        { x, y + h - b.bottom, b.left, b.bottom },
        { x + b.left, y + h - b.bottom, w - b.left - b.right, b.bottom },
        { x + w - b.right, y + h - b.bottom, b.right, b.bottom },
    };
    for (int i = 0; i < 9; ++i) {
        if (!pictures[size_t(i)].isNull())
            painter.drawImage(cells[i], pictures[size_t(i)]);
    }
}

// --- the engine ---

MMSPrinterPrivacy::~MMSPrinterPrivacy()
{
    // Ends any painting still active, for example when end was never reached.
    if (painter.isActive())
        painter.end();
}

bool MMSPrinterPrivacy::reset(QPagedPaintDevice *device)
{
    printer = device;
    const QPageLayout layout = device->pageLayout();
    const QMarginsF margins = layout.margins(QPageLayout::Point);
    const QRectF page = layout.paintRect(QPageLayout::Point);
    contentRect
        = QRect(int(margins.left()), int(margins.top()), int(page.width() - margins.left() - margins.right()),
            int(page.height() - margins.top() - margins.bottom()));
    // Returns false without drawing when the painter cannot begin, and callers then print nothing.
    curY = int(margins.top());
    pageNo = 1;
    lastDividerTime = 0;
    dated = false;
    if (!painter.begin(device))
        return false;
    // Devices report 72, 96, 1200 dots per inch or anything else: one unit is one point on all.
    painter.scale(device->logicalDpiX() / 72.0, device->logicalDpiY() / 72.0);
    painter.setFont(transcriptFont(12));
    painter.setPen(kPageTextColor);
    painter.fillRect(contentRect, BG_COLOR);
    drawPageNo();
    return true;
}

void MMSPrinterPrivacy::drawPageNo()
{
    // The number sits in an 18-point strip right below the drawing area, aligned right.
    painter.drawText(QRect(contentRect.left(), contentRect.bottom() + 2, contentRect.width(), 18),
        Qt::AlignRight | Qt::AlignVCenter, QString::number(pageNo));
}

void MMSPrinterPrivacy::newPage()
{
    // Does nothing before reset has begun painting.
    if (!painter.isActive())
        return;
    printer->newPage();
    painter.fillRect(contentRect, BG_COLOR);
    curY = contentRect.top();
    ++pageNo;
    drawPageNo();
}

// The lowest `top` points of the drawing area stay empty: positions count from the page
// rectangle's top while the room left is measured against the drawing area's height.
void MMSPrinterPrivacy::checkAndNextPage(int need)
{
    if (contentRect.height() - curY >= need)
        return;
    newPage();
}

bool MMSPrinterPrivacy::end()
{
    // false when no painting is active, as after a failed reset or a second end.
    if (!painter.isActive())
        return false;
    return painter.end();
}

void MMSPrinterPrivacy::senderLine(const QString &sender, bool sent)
{
    if (sender.isEmpty())
        return;
    // 19 points: an 18-point line plus a 1-point gap.
    checkAndNextPage(19);
    painter.drawText(QRect(contentRect.left() + 25, curY, contentRect.width() - 50, 18),
        (sent ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, sender);
    curY += 19;
}

void MMSPrinterPrivacy::place(const QImage &bubble, bool sent)
{
    // A missing bubble still advances the cursor by the 10-point gap between bubbles.
    if (bubble.isNull()) {
        curY += 10;
        return;
    }
    const int w = bubble.width();
    const int h = bubble.height();
    const int x = sent ? contentRect.left() + contentRect.width() - 1 - w : contentRect.left();
    // Compares against the room of a fresh page, since newPage resets curY to the top; a bubble
    // that fits there is never split.
    if (h <= contentRect.height() - contentRect.top()) {
        checkAndNextPage(h);
        painter.drawImage(QPoint(x, curY), bubble);
        curY += h + 10;
        return;
    }
    // Taller than a whole page: slice by slice, from where the page has room, onto the next pages.
    int done = 0;
    while (done < h) {
        // When room is 0 or less, a new page starts and the loop retries without drawing; after
        // each slice that leaves more, the next page begins.
        const int room = contentRect.height() - curY;
        if (room <= 0) {
            newPage();
            continue;
        }
        const int slice = qMin(room, h - done);
        painter.drawImage(QPoint(x, curY), bubble, QRect(0, done, w, slice));
        done += slice;
        curY += slice;
        if (done < h)
            newPage();
    }
    curY += 10;
}

void MMSPrinterPrivacy::drawTextBubble(const QString &text, int limit, bool sent)
{
    const TextBubbleLayout layout = textBubbleLayout(text, limit, sent);
    checkAndNextPage(layout.size.height());
    const int x
        = sent ? contentRect.left() + contentRect.width() - 1 - layout.size.width() : contentRect.left();
    painter.drawImage(QPoint(x, curY), bubbleFrame(layout.size, sent));
    painter.save();
    painter.setFont(transcriptFont(12));
    // The pen set in reset is the grey page colour; save and restore keep it for the lines that
    // follow.
    painter.setPen(Qt::black);
    // The text rectangle is relative to the bubble, so it is shifted by the bubble's place on the
    // page.
    painter.drawText(layout.text.translated(x, curY), kTextFlags, text);
    painter.restore();
    curY += layout.size.height() + 10;
}

// The text is drawn as text, so that readers of the file find, copy and search it; a bubble taller
// than a page is cut between lines into bubbles that each fit where they stand.
void MMSPrinterPrivacy::placeText(const QString &text, int limit, bool sent)
{
    const int pageRoom = contentRect.height() - contentRect.top();
    if (textBubbleLayout(text, limit, sent).size.height() <= pageRoom) {
        drawTextBubble(text, limit, sent);
        return;
    }
    QStringList lines = wrappedLines(text, limit - 50);
    while (!lines.isEmpty()) {
        const int room = contentRect.height() - curY;
        int fit = 0; // the most lines whose bubble fits the room
        int high = lines.size();
        // Binary search for the most lines that fit; rounding the midpoint up keeps the loop
        // moving when high is fit + 1. With 5 lines it tries 3 first, then 4 or 1 depending on the
        // fit.
        while (fit < high) {
            const int n = (fit + high + 1) / 2;
            if (textBubbleLayout(lines.mid(0, n).join(QLatin1Char('\n')), limit, sent).size.height() <= room)
                fit = n;
            else
                high = n - 1;
        }
        // Nothing fits below other drawing: go on at the top of a new page. At the top of a page
        // at least one line is drawn, even if it overflows, so the loop always ends.
        if (fit == 0 && curY > contentRect.top()) {
            newPage();
            continue;
        }
        fit = qMax(fit, 1);
        drawTextBubble(lines.mid(0, fit).join(QLatin1Char('\n')), limit, sent);
        lines = lines.mid(fit);
    }
}

void MMSPrinterPrivacy::print(const _MsgMessage *message)
{
    const bool sent = message->is_from_me != 0;
    const _MsgChat *chat = message->_chat;
    QString sender;
    if (chat) {
        // A sent message's line reads "To:" and the chat's title; a received one shows its
        // handle's name, or the chat title when there is no handle. Group chats use their
        // chat_identifier as title.
        const QString title = chat->isGroup() ? chat->chat_identifier : chat->displayName(false);
        if (sent)
            sender = QStringLiteral("To: ") + title;
        else if (message->_handle)
            sender = message->_handle->displayName(false);
        else
            sender = title;
    }

    // A message with a nonzero item_type is printed as a centred summary in 10-point text instead
    // of a bubble, and the 12-point font is set back afterwards.
    if (message->item_type != 0) {
        painter.setFont(transcriptFont(10));
        const QString text = message->summary();
        const int h = painter.fontMetrics()
                          .boundingRect(QRect(0, 0, contentRect.width(), 1 << 24),
                              Qt::TextWordWrap | Qt::AlignHCenter, text)
                          .height();
        checkAndNextPage(h + 8);
        painter.drawText(QRect(contentRect.left(), curY, contentRect.width(), h),
            Qt::TextWordWrap | Qt::AlignHCenter, text);
        curY += h + 8;
        painter.setFont(transcriptFont(12));
        return;
    }

    const QDateTime when = dtFromDate21(message->date);
    const qint32 seconds = qint32(when.toSecsSinceEpoch());
    // A divider is drawn for the first message and then whenever 61 or more seconds have passed
    // since the last divider, not since the last message: messages at 0, 30, 60 and 90 seconds get
    // dividers at 0 and 90. The unsigned subtraction keeps the difference from overflowing.
    if (!dated || qint32(quint32(seconds) - quint32(lastDividerTime)) >= 61) {
        dated = true;
        lastDividerTime = seconds;
        checkAndNextPage(24);
        painter.drawText(
            QRect(contentRect.left(), curY, contentRect.width(), 22), Qt::AlignCenter, g_msgTimeText(when));
        curY += 24;
    }

    QString body;
    if (!message->subject.isEmpty())
        body = QStringLiteral("<Subject:%1>\n").arg(message->subject);
    body += message->text();
    body = emoji_replace(body, emoji_replace_handler, nullptr);
    // Bubbles take up to 80% of the drawing width.
    const int limit = int(contentRect.width() * 0.8);
    // A message with neither text nor attachments still gets an empty bubble, so it is not dropped
    // from the transcript.
    if (!body.isEmpty() || message->_attachments.isEmpty()) {
        senderLine(sender, sent);
        placeText(body, limit, sent);
    }
    for (const _MsgAttachment *attachment : message->attachments()) {
        senderLine(sender, sent);
        QString text;
        // Images print as their thumbnail, or the placeholder photo when it cannot be loaded. A
        // vCard with a thumbnail image prints as a picture, and plain text prints as its content.
        // Other types print as a bracketed label; an unreadable text file leaves only a gap.
        if (mimeStarts(attachment, "image/")) {
            place(pm_bubble(pictureOrPlaceholder(attachment->thumbnail()), sent), sent);
            continue;
        }
        if (mimeStarts(attachment, "video/")) {
            text = QStringLiteral("[VIDEO]");
        } else if (mimeStarts(attachment, "audio/")) {
            text = QStringLiteral("[AUDIO]");
        } else if (mimeIs(attachment, "text/x-vCard") || mimeIs(attachment, "text/vcard")) {
            const QString card = vcard_thumbnail(attachment->_local_path);
            if (!card.isEmpty() && QFileInfo::exists(card)) {
                place(pm_bubble(pictureOrPlaceholder(card), sent), sent);
                continue;
            }
            text = QStringLiteral("[VCARD]");
        } else if (!mimeIs(attachment, "text/plain")) {
            text = QStringLiteral("[ATTACHMENT]");
        } else if (!readPlainText(attachment->_local_path, text)) {
            place(QImage(), sent);
            continue;
        }
        placeText(text, limit, sent);
    }
}

// --- print preview ---

MMSPrinter::MMSPrinter(QObject *parent)
    : QObject(parent)
{
}

MMSPrinter::~MMSPrinter() = default;

void MMSPrinter::printMMS(const QList<_MsgMessage *> &messages)
{
    m_messages = messages;
    // Sorts a copy, so the caller's list keeps its order.
    msgMergeSort(m_messages, compareMsgMessageAsc);
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setOutputFormat(QPrinter::NativeFormat);
    // Falls back to PDF output when no native printer is usable.
    if (!printer.isValid())
        printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Point);
    QPrintPreviewDialog dialog(&printer, nullptr);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setModal(true);
    dialog.setWindowTitle(tr("IDS_PRINT_MMS"));
    // The preview may ask to paint more than once; each request repaints every message with a
    // fresh engine.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, &MMSPrinter::onPaintRequested);
    dialog.exec();
}

void MMSPrinter::onPaintRequested(QPrinter *printer)
{
    PrintTarget target(printer);
    MMSPrinterPrivacy engine;
    bool painted = false;
    if (target.device() && engine.reset(target.device())) {
        for (const _MsgMessage *message : qAsConst(m_messages))
            engine.print(message);
        painted = engine.end();
    }
    target.finish(painted);
}

// --- PDF export ---

ExportMessagesPdf::ExportMessagesPdf(const QString &path)
    : m_file(path)
{
    // Throws when the file cannot be opened or the first page cannot begin, so a constructed
    // exporter is always ready to write.
    if (!m_file.open())
        throw std::runtime_error(
            QStringLiteral("can not create %1. %2").arg(path, m_file.errorString()).toUtf8().toStdString());
    m_writer = std::make_unique<QPdfWriter>(&m_file);
    m_writer->setPageSize(QPageSize(QPageSize::A4));
    m_writer->setPageOrientation(QPageLayout::Portrait);
    m_writer->setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Point);
    m_writer->setCreator(QCoreApplication::applicationName());
    if (!m_engine.reset(m_writer.get()))
        throw std::runtime_error(
            QStringLiteral("can not begin the PDF file %1.").arg(path).toUtf8().toStdString());
}

// An unfinished file is dropped with its temporary name; the path never holds a part of it.
ExportMessagesPdf::~ExportMessagesPdf() = default;

void ExportMessagesPdf::write(_MsgMessage &message)
{
    // Messages go out in the order they are written; unlike printMMS, nothing is sorted here.
    m_engine.print(&message);
}

void ExportMessagesPdf::uninit()
{
    const bool ended = m_engine.end();
    // The file reaches its path only when painting ends and the commit succeeds; either failure
    // throws with the target path.
    if (!ended || !m_file.commit())
        throw std::runtime_error(QStringLiteral("write %1 failed. %2")
                                     .arg(m_file.target(), m_file.errorString())
                                     .toUtf8()
                                     .toStdString());
}
