/*
 * Draws a contact card picture for a vCard file and keeps it as a JPEG. ct_info::fromVCard reads
 * the first card into fields, and lines turns those fields into label and value pairs.
 * printContact paints the photo on the left of a 200 x 90 canvas, with the name and those pairs on
 * the right. vcard_thumbnail ties these steps together: it saves the picture once under the
 * private temporary folder and, on later calls, returns its path without reading the vCard again.
 */
#include "VCardThumbnail.h"

#include "contacts/formats/QVCardParser.h"
#include "foundation/DataFolders.h"
#include "messages/PrivateTemp.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QPainter>

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 90;
constexpr int kPattern = 5;
constexpr int kLineSep = 1;
constexpr int kBorder = 1;
constexpr int kPhoto = 47;

// Draws label in bold italic and, when a value is given, the value after it in normal weight. It
// returns the height used, so the caller can move down. With sameLine the value is clipped to the
// label's row; otherwise it wraps, and the wrapped height is returned. The font passed in is
// changed and keeps its last weight and style.
int drawEntityVal(QPainter &painter, QFont &font, int x, int y, int width, const QString &label,
    const QString &value, bool sameLine)
{
    font.setWeight(75);
    font.setItalic(true);
    painter.setFont(font);
    const QRect labelRect
        = painter.fontMetrics().boundingRect(QRect(x, y, width, 0), Qt::TextSingleLine, label);
    painter.drawText(labelRect, Qt::TextSingleLine, label);
    if (value.isEmpty())
        return labelRect.bottom() - labelRect.top() + 1;
    font.setWeight(50);
    font.setItalic(false);
    painter.setFont(font);
    if (sameLine) {
        const QRect valueRect(QPoint(labelRect.right() + 3, labelRect.top()),
            QPoint(labelRect.left() + width - 2, labelRect.bottom()));
        painter.drawText(valueRect, Qt::TextSingleLine, value);
        return labelRect.bottom() - labelRect.top() + 1;
    }
    const QRect valueRect = painter.fontMetrics().boundingRect(
        QRect(labelRect.right() + 3, y, width, 0), Qt::TextWordWrap, value);
    painter.drawText(valueRect, Qt::TextWordWrap, value);
    return valueRect.bottom() - valueRect.top() + 1;
}

QImage printContact(const ct_info &info)
{
    QImage canvas(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(QColor(219, 226, 237));
    QPainter painter(&canvas);
    painter.setPen(QPen(QColor(185, 185, 187), kBorder, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawRect(0, 0, kWidth - kBorder, kHeight - kBorder);

    QImage photo;
    // The photo bytes are tried as JPEG, then as PNG. If both fail, or there are no bytes, the
    // placeholder resource is used; if even that fails, no photo is drawn.
    if (info.photo.isEmpty()
        || (!photo.loadFromData(info.photo, "JPEG") && !photo.loadFromData(info.photo, "PNG")))
        photo.load(QStringLiteral(":res/empty_contact.png"));
    if (!photo.isNull())
        painter.drawImage(QPoint(kPattern, kPattern),
            photo.scaled(kPhoto, kPhoto, Qt::KeepAspectRatio, Qt::FastTransformation));

    // Text column: x = 47 + 5 + 1 = 53 and width = 143 - 5 - 1 = 137, so it ends at 190, inside
    // the 200-pixel canvas.
    const int x = kPhoto + kPattern + kLineSep;
    const int width = 143 - kPattern - kLineSep;
    int y = kPattern;
    painter.setPen(Qt::black);
    QFont font = QApplication::font();
    font.setPixelSize(12);
    // The name is drawn as a label with no value, so it comes out in bold italic at 12 pixels.
    y += drawEntityVal(painter, font, x, y, width, info.name, QString(), false) + kLineSep;
    font.setPixelSize(11);
    const QList<QPair<QString, QString>> lines = info.lines();
    for (const auto &line : lines) {
        // Birthday and address wrap; every other line stays on one row. A title line, which has no
        // value, is drawn like a heading.
        const bool wrapped
            = line.first == QLatin1String("Birthday:") || line.first == QLatin1String("Address:");
        y += drawEntityVal(painter, font, x, y, width, line.first, line.second, !wrapped) + kLineSep;
    }
    return canvas;
}

} // namespace

ct_info ct_info::fromVCard(const QByteArray &vcf, bool *found)
{
    ct_info info;
    const QList<QVCardParser::Card> cards = QVCardParser().parse(vcf);
    if (found)
        *found = !cards.isEmpty();
    if (cards.isEmpty())
        return info;
    for (const QVCardParser::_Property &property : cards.first()) {
        // A device writes grouped properties ("item1.TEL"); the group does not change the meaning.
        const QString name = property.name.mid(property.name.lastIndexOf(QLatin1Char('.')) + 1).toUpper();
        if (name == QLatin1String("PHOTO"))
            info.photo = property.value;
        else if (name == QLatin1String("TEL"))
            info.phones.append(property.toString());
        else if (name == QLatin1String("FN"))
            info.name = property.toString();
        else if (name == QLatin1String("BDAY"))
            info.birthday = property.toString();
        else if (name == QLatin1String("ADR"))
            info.address = property.toString();
        else if (name == QLatin1String("EMAIL"))
            info.email = property.toString();
        else if (name == QLatin1String("TITLE"))
            info.title = property.toString();
        else if (name == QLatin1String("ORG"))
            info.org = property.toString();
    }
    return info;
}

QList<QPair<QString, QString>> ct_info::lines() const
{
    QList<QPair<QString, QString>> result;
    // Title and organization share one line with no value. An empty title gives just the
    // organization: "" and "Acme" give "Acme".
    if (!title.isEmpty() || !org.isEmpty())
        result.append({ QString(title + QLatin1Char(' ') + org).trimmed(), QString() });
    if (!birthday.isEmpty()) {
        // The birthday is read as ISO text; a birthday in any other form gives an invalid date.
        const QDateTime date = QDateTime::fromString(birthday, Qt::ISODate);
        result.append(
            { QStringLiteral("Birthday:"), QLocale::system().toString(date.date(), QLocale::ShortFormat) });
    }
    // mid(0, 4) takes at most the first four numbers; if there are fewer, all of them are taken.
    for (const QString &phone : phones.mid(0, 4))
        result.append({ QStringLiteral("Phone:"), phone });
    if (!email.isEmpty())
        result.append({ QStringLiteral("E-Mail:"), email });
    if (!address.isEmpty())
        result.append({ QStringLiteral("Address:"), address });
    return result;
}

QString vcard_thumbnail(const QString &vcfPath)
{
    // Our own folder: a card planted at a predictable name in the shared temporary folder would
    // otherwise be shown as this contact.
    const QString cardPath = g_privateTempDir().filePath(g_pathHash(vcfPath) + QStringLiteral(".jpg"));
    // An existing picture is returned as it is, so a vCard changed at the same path keeps its
    // first picture.
    if (QFileInfo::exists(cardPath))
        return cardPath;
    QFile file(vcfPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    bool found = false;
    const ct_info info = ct_info::fromVCard(file.readAll(), &found);
    if (!found)
        return QString();
    // Drawn only after a card was found. An unreadable or card-less file leaves no picture, and
    // the next call tries again.
    printContact(info).save(cardPath, "JPEG");
    return cardPath;
}
