/*
 * Draws contact cards and lays them out on printer pages. printContacts sets up an A4 page through
 * setUpCardPage, falling back to PDF output when no valid printer exists, and opens a preview.
 * Each paintRequested from the preview runs onPaintRequested, which resets a
 * ContactsPrinterPrivacy on the PrintTarget's device, prints each contact into the next grid cell
 * and ends the painter. drawCard draws one card from cardLines and photoOf, with sizes from
 * CardMetrics; printContact renders that same card into an image.
 */
#include "ContactsPrinter.h"

#include "contacts/ContactLines.h"
#include "contacts/LabelTables.h"
#include "shell/PrintTarget.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <algorithm>

namespace {

// Two columns by four rows; cell() and print() both use this count.
constexpr int kCardsPerPage = 8;

// Sizes of a card's parts, taken from the width of the first card drawn and kept for the process
// (printing and the PDF export share one page set-up, so every card has that width).
struct CardMetrics {
    explicit CardMetrics(int w)
        : fontSize(12 * w / 339)
        , lineSep(w / 113)
        , pattern(10 * w / 399)
        , borderW(2 * w / 399)
    {
    }
    int fontSize;
    int lineSep;
    int pattern;
    int borderW;
};

const CardMetrics &metrics(int w)
{
    // A function-local static, built on the first call only. Later calls with another w still get
    // the first card's sizes.
    static const CardMetrics m(w);
    return m;
}

// Returns the height that the line uses: the label's height when the value is empty or sits on the
// same line, and the wrapped value's height otherwise. The font is changed in place, bold italic
// for the label and normal for the value.
int drawEntityVal(QPainter &painter, QFont &font, int x, int y, int width, const QString &label,
    const QString &value, bool sameLine)
{
    font.setWeight(QFont::Bold);
    font.setItalic(true);
    painter.setFont(font);
    const QRect lr = painter.fontMetrics().boundingRect(QRect(x, y, width, 0), Qt::TextSingleLine, label);
    painter.drawText(lr, Qt::TextSingleLine, label);
    if (value.isEmpty())
        return lr.height();
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    painter.setFont(font);
    if (sameLine) {
        painter.drawText(QRect(QPoint(lr.right() + 3, lr.top()), QPoint(lr.left() + width - 2, lr.bottom())),
            Qt::TextSingleLine, value);
        return lr.height();
    }
    const QRect vr
        = painter.fontMetrics().boundingRect(QRect(lr.right() + 3, y, width, 0), Qt::TextWordWrap, value);
    painter.drawText(vr, Qt::TextWordWrap, value);
    return vr.height();
}

QImage photoOf(const pim::_Contact &contact)
{
    QImage image;
    const QList<pim::Entity> photos = contact.entities.value(pim::ENTITY_PHOTO);
    if (!photos.isEmpty()) {
        // The first photo's data15 bytes are tried as JPEG, then as PNG. If there is no photo or
        // neither format loads, the placeholder resource is used.
        const QByteArray bytes = photos.first().values.value(QStringLiteral("data15")).toByteArray();
        if (!image.loadFromData(bytes, "JPEG"))
            image.loadFromData(bytes, "PNG");
    }
    if (image.isNull())
        image.load(QStringLiteral(":res/empty_contact.png"));
    return image;
}

} // namespace

void setUpCardPage(QPrinter &printer)
{
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Point);
}

QList<CardLine> cardLines(const pim::_Contact &contact)
{
    QList<CardLine> lines;
    lines << CardLine { contact.fullName, QString(), false };

    const QList<pim::Entity> orgs = contact.entities.value(pim::ENTITY_ORG);
    if (!orgs.isEmpty()) {
        lines << CardLine { contactlines::organizationText(orgs.first()), QString(), false };
    }

    for (const pim::Entity &event : contact.entities.value(pim::ENTITY_EVENT)) {
        // Only the first event whose data2 equals 3 gives a line.
        if (event.values.value(QStringLiteral("data2")).toInt() != 3)
            continue;
        lines << CardLine { QStringLiteral("Birthday:"), contactlines::dateText(event), false };
        break;
    }

    QList<pim::Entity> phones = contact.entities.value(pim::ENTITY_PHONE);
    // stable_sort keeps the stored order among phones of equal priority, and at most the first
    // four are shown.
    std::stable_sort(phones.begin(), phones.end(), pim::comparePhoneLess);
    const QMap<int, QString> phoneLabels = pim::phoneTypeMap();
    for (int i = 0; i < phones.size() && i < 4; ++i) {
        // A type code that is missing from the map gives an empty label, so the line reads ":"
        // alone.
        const QString label = phoneLabels.value(phones[i].values.value(QStringLiteral("data2")).toInt());
        lines << CardLine { label + QLatin1Char(':'), phones[i].text("data1"), true };
    }

    const QList<pim::Entity> emails = contact.entities.value(pim::ENTITY_EMAIL);
    if (!emails.isEmpty())
        lines << CardLine { QStringLiteral("E-Mail:"), emails.first().text("data1"), true };

    const QList<pim::Entity> addresses = contact.entities.value(pim::ENTITY_ADDRESS);
    if (!addresses.isEmpty())
        lines << CardLine { QStringLiteral("Address:"), addresses.first().formattedAddr(), false };
    return lines;
}

void drawCard(QPainter &painter, int w, int h, const pim::_Contact &contact)
{
    const CardMetrics &m = metrics(w);
    painter.save();
    // The clip keeps overlong text and the border inside the card's rectangle.
    painter.setClipRect(QRect(0, 0, w, h));
    painter.fillRect(QRect(0, 0, w, h), QColor(255, 255, 255));

    painter.setPen(QPen(QColor(185, 185, 187), m.borderW, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // The border is inset by half its pen width, so the stroke is not cut at the top and left
    // edges.
    painter.drawRect(
        QRect(QPoint(m.borderW / 2, m.borderW / 2), QPoint(w - 1 - m.borderW, h - 1 - m.borderW)));

    // The photo fits into a w/3 square and keeps its aspect ratio.
    const QImage photo = photoOf(contact).scaled(w / 3, w / 3, Qt::KeepAspectRatio, Qt::FastTransformation);
    painter.drawImage(QPoint(m.pattern, m.pattern), photo);

    // The text column starts after the photo and the gaps. For example, w=339 gives x0 = 113 + 8 +
    // 3 = 124 and tw = 339 - 124 - 10 = 205.
    const int x0 = w / 3 + m.pattern + m.lineSep;
    const int tw = w - x0 - 10;
    int ty = m.pattern;
    painter.setPen(QColor(0, 0, 0));
    QFont font = QApplication::font();
    bool first = true;
    for (const CardLine &line : cardLines(contact)) {
        // The first line, the name, is one seventh larger: size 12 becomes 13.
        font.setPixelSize(first ? m.fontSize + m.fontSize / 7 : m.fontSize);
        first = false;
        ty += drawEntityVal(painter, font, x0, ty, tw, line.label, line.value, line.sameLine) + m.lineSep;
    }
    painter.restore();
}

QImage printContact(int w, int h, const pim::_Contact &contact)
{
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter painter(&image);
    drawCard(painter, w, h, contact);
    return image;
}

void ContactsPrinterPrivacy::reset(QPagedPaintDevice *target)
{
    printer = target;
    const int resolution = target->logicalDpiX();
    // Margins are set in points; the page is measured in device pixels, so the margins are turned
    // into pixels at the printer's resolution. The painter's origin is already inside the page
    // margins, and they are kept once more around the cards.
    const QMarginsF margins = printer->pageLayout().margins(QPageLayout::Point);
    // For example, at 96 dpi a 20-point margin becomes int(26.67) = 26 pixels.
    const double pixelsPerPoint = resolution / 72.0;
    const int l = int(margins.left() * pixelsPerPoint);
    const int t = int(margins.top() * pixelsPerPoint);
    const int r = int(margins.right() * pixelsPerPoint);
    const int b = int(margins.bottom() * pixelsPerPoint);
    const QRect page = printer->pageLayout().paintRectPixels(resolution);
    area = QRect(l, t, page.width() - l - r, page.height() - t - b);
    // All gaps and the card height follow from the area's width. A width of 700 gives colGap 17,
    // rowGap 55, cardW 341 and cardH 213.
    colGap = area.width() / 41;
    rowGap = area.width() * 45 / 570;
    cardW = (area.width() - colGap) / 2;
    cardH = cardW * 10 / 16;
    count = 0;
    // begin() can fail, for example on a PDF file that cannot be created. isActive() then reports
    // it and onPaintRequested prints nothing.
    if (painter.begin(printer))
        painter.setFont(QApplication::font());
}

QRect ContactsPrinterPrivacy::cell(int index) const
{
    // For example, index 9 gives onPage 1, column 1 and row 0: the right-hand cell of the top row
    // on the second page.
    const int onPage = index % kCardsPerPage;
    const int column = onPage % 2;
    const int row = onPage / 2;
    return QRect(area.left() + column * (cardW + colGap), area.top() + row * (cardH + rowGap), cardW, cardH);
}

void ContactsPrinterPrivacy::print(const pim::_Contact &contact)
{
    // Counting from 0, a new page starts before cards 8, 16 and so on, but never before the first
    // card.
    if (count > 0 && count % kCardsPerPage == 0)
        printer->newPage();
    // Drawn on the page itself, so that its lines are text a reader of the file finds.
    painter.save();
    painter.translate(cell(count).topLeft());
    drawCard(painter, cardW, cardH, contact);
    painter.restore();
    ++count;
}

bool ContactsPrinterPrivacy::end()
{
    // end() is called only on an active painter; otherwise the result is false.
    return painter.isActive() && painter.end();
}

ContactsPrinter::ContactsPrinter(QObject *parent)
    : QObject(parent)
{
}

void ContactsPrinter::printContacts(const QList<pim::_Contact> &list)
{
    contacts = list;
    // ScreenResolution makes the device pixels match the screen's DPI, which reset() uses to
    // convert margins and to size the grid.
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::NativeFormat);
    // Without an installed printer the preview still works, and prints into a PDF file.
    if (!printer.isValid())
        printer.setOutputFormat(QPrinter::PdfFormat);
    setUpCardPage(printer);

    QPrintPreviewDialog preview(&printer);
    preview.setFixedSize(900, 700);
    preview.setWindowModality(Qt::ApplicationModal);
    preview.setModal(true);
    preview.setWindowTitle(tr("IDS_PRINT_CONTACTS"));
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, &ContactsPrinter::onPaintRequested);
    preview.exec();
}

void ContactsPrinter::onPaintRequested(QPrinter *printer)
{
    // The finish call is told whether every card was painted and the painter ended.
    PrintTarget target(printer);
    ContactsPrinterPrivacy cards;
    bool painted = false;
    if (target.device()) {
        cards.reset(target.device());
        if (cards.isActive()) {
            for (const pim::_Contact &contact : qAsConst(contacts))
                cards.print(contact);
            painted = cards.end();
        }
    }
    target.finish(painted);
}
