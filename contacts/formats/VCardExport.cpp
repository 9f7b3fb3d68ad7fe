/*
 * Turns each contact into one vCard 3.0 card: VERSION and FN first, then properties for each
 * entity, chosen by the entity's type and built from its numbered data fields. Text goes through
 * control-character stripping and vCard escaping and is sent as UTF-8, mostly with CHARSET=UTF-8
 * named; the photo goes as base64. QVCardParser joins and folds the lines, and each card is
 * appended to the file opened by init. uninit closes it and keeps the first error.
 */
#include "VCardExport.h"

#include "QVCardParser.h"
#include "VCardTokens.h"
#include "foundation/ControlChars.h"

#include <stdexcept>

namespace {

// vCard allows no control character but tab in a value; line breaks are escaped below.
QString text(const pim::Entity &e, int key)
{
    // A field is read under "data" plus its number, so text(e, 3) reads data3; a missing field
    // gives an empty string.
    return controlchars::stripped(e.values.value(QStringLiteral("data%1").arg(key)).toString());
}

int code(const pim::Entity &e, int key)
{
    // A missing or non-numeric field reads as 0, which none of the code comparisons below match.
    return e.values.value(QStringLiteral("data%1").arg(key)).toInt();
}

// vCard 3.0 escaping of a text value or component: backslash, comma and semicolon behind a
// backslash, each line break (CR LF, LF or a lone CR) as "\n", since 3.0 has no other way to
// carry one.
QString esc(const QString &value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\\') || c == QLatin1Char(';') || c == QLatin1Char(',')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR LF counts as one break: "a;b\r\nc" becomes "a\;b\nc", with a single "\n".
            if (c == QLatin1Char('\r') && i + 1 < value.size() && value[i + 1] == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("\\n");
        } else {
            out += c;
        }
    }
    return out;
}

QString structured(const QStringList &components)
{
    QStringList escaped;
    for (const QString &component : components)
        escaped << esc(component);
    // Components are escaped one by one before the join, so a semicolon inside a component cannot
    // add a component.
    return escaped.join(QLatin1Char(';'));
}

// The image type the bytes have, by their signature; empty when they are none of the types a
// card names.
QString photoType(const QByteArray &bytes)
{
    // Only the leading bytes are tested; a photo in any other format is still written, just
    // without TYPE.
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("PNG");
    if (bytes.startsWith("\xff\xd8\xff"))
        return QStringLiteral("JPEG");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QStringLiteral("GIF");
    return QString();
}

QVCardParser::_Property property(const char *name, const QByteArray &value,
    std::initializer_list<std::pair<const char *, QString>> params = {})
{
    QVCardParser::_Property p;
    p.name = QString::fromLatin1(name);
    for (const auto &param : params)
        p.params.insert(QString::fromLatin1(param.first), param.second);
    p.value = value;
    return p;
}

// Named on the text properties whose values are converted with toUtf8.
const std::pair<const char *, QString> kUtf8 { "CHARSET", QStringLiteral("UTF-8") };

void appendEntity(QList<QVCardParser::_Property> &out, int type, const pim::Entity &e)
{
    switch (type) {
    case pim::ENTITY_NAME:
        // Five components, in the order data3, data2, data4, data5, data6.
        out << property("N",
            structured({ text(e, 3), text(e, 2), text(e, 4), text(e, 5), text(e, 6) }).toUtf8(), { kUtf8 });
        break;
    case pim::ENTITY_PHOTO: {
        const QByteArray bytes = e.values.value(QStringLiteral("data15")).toByteArray();
        // The raw bytes go out as one long base64 value; vcard2Bytes folds it into lines.
        auto p = property("PHOTO", bytes.toBase64(), { { "ENCODING", "B" } });
        const QString type = photoType(bytes);
        if (!type.isEmpty())
            p.params.insert(QStringLiteral("TYPE"), type);
        out << p;
        break;
    }
    case pim::ENTITY_PHONE: {
        const QString t = vcardtokens::tokensOf(vcardtokens::phone(), code(e, 2));
        auto p = property("TEL", esc(text(e, 1)).toUtf8());
        if (!t.isEmpty())
            p.params.insert(QStringLiteral("TYPE"), t);
        out << p;
        break;
    }
    case pim::ENTITY_EMAIL: {
        // The home or work type beside "internet", so that it reads back.
        const int c = code(e, 2);
        // Code 1 adds home and code 2 adds work; any other code leaves internet alone.
        const QString t = c == 1 ? QStringLiteral("internet,home")
            : c == 2             ? QStringLiteral("internet,work")
                                 : QStringLiteral("internet");
        out << property("EMAIL", esc(text(e, 1)).toUtf8(), { { "TYPE", t } });
        break;
    }
    case pim::ENTITY_NICKNAME:
        out << property("NICKNAME", esc(text(e, 1)).toUtf8(), { kUtf8 });
        break;
    case pim::ENTITY_EVENT:
        // Code 3 makes the birthday. Other codes become X-EVENT, with type anniversary for code 1
        // and other for the rest.
        if (code(e, 2) == 3)
            out << property("BDAY", esc(text(e, 1)).toUtf8());
        else
            out << property("X-EVENT", esc(text(e, 1)).toUtf8(),
                { { "TYPE", code(e, 2) == 1 ? QStringLiteral("anniversary") : QStringLiteral("other") } });
        break;
    case pim::ENTITY_GROUP:
        out << property("CATEGORIES", esc(text(e, 2)).toUtf8(), { kUtf8 });
        break;
    case pim::ENTITY_IM: {
        auto p = property("X-IM", esc(text(e, 1)).toUtf8(), { kUtf8 });
        const QString t = vcardtokens::tokensOf(vcardtokens::protocol(), code(e, 5));
        if (!t.isEmpty())
            p.params.insert(QStringLiteral("TYPE"), t);
        out << p;
        break;
    }
    case pim::ENTITY_NOTE:
        out << property("NOTE", esc(text(e, 1)).toUtf8(), { kUtf8 });
        break;
    case pim::ENTITY_ORG:
        out << property("TITLE", esc(text(e, 4)).toUtf8(), { kUtf8 });
        // Two components from data1 and data5, then two empty ones, four in all.
        out << property(
            "ORG", (structured({ text(e, 1), text(e, 5) }) + QStringLiteral(";;")).toUtf8(), { kUtf8 });
        break;
    case pim::ENTITY_RELATION: {
        auto p = property("X-REL", esc(text(e, 1)).toUtf8(), { kUtf8 });
        const QString t = vcardtokens::tokensOf(vcardtokens::relation(), code(e, 2));
        if (!t.isEmpty())
            p.params.insert(QStringLiteral("TYPE"), t);
        out << p;
        break;
    }
    case pim::ENTITY_ADDRESS: {
        const int c = code(e, 2);
        const QString t = c == 1 ? QStringLiteral("home")
            : c == 2             ? QStringLiteral("work")
                                 : QStringLiteral("intl");
        // Two empty leading components, then five from data4 and data7 to data10, seven in all.
        // Code 1 is typed home, 2 work, and anything else intl.
        const QString value = QStringLiteral(";;")
            + structured({ text(e, 4), text(e, 7), text(e, 8), text(e, 9), text(e, 10) });
        out << property("ADR", value.toUtf8(), { kUtf8, { "TYPE", t } });
        break;
    }
    case pim::ENTITY_URL: {
        const QString t = vcardtokens::tokensOf(vcardtokens::web(), code(e, 2));
        out << property(
            "URL", esc(text(e, 1)).toUtf8(), { { "TYPE", t.isEmpty() ? QStringLiteral("other") : t } });
        break;
    }
    // Other entity types add nothing to the card.
    default:
        break;
    }
}

} // namespace

VCardExport::VCardExport(const QString &path)
    : file(path)
{
}

void VCardExport::init()
{
    contactfile::openOrRaise(file);
}

QByteArray VCardExport::cardBytes(const pim::_Contact &contact)
{
    QList<QVCardParser::_Property> properties;
    properties << property("VERSION", "3.0");
    // A card must have a formatted name, and address books refuse one without: a company's card
    // carries the company's name there.
    QString formattedName = controlchars::stripped(contact.fullName);
    // A name of only blanks counts as none, and the company name takes its place, even when that
    // is empty too.
    if (formattedName.trimmed().isEmpty())
        formattedName = controlchars::stripped(contact.companyName());
    properties << property("FN", esc(formattedName).toUtf8(), { kUtf8 });
    // Entities follow the order in which the container yields their types, and within a type the
    // list order.
    for (auto it = contact.entities.cbegin(); it != contact.entities.cend(); ++it) {
        for (const pim::Entity &e : it.value())
            appendEntity(properties, it.key(), e);
    }
    return QVCardParser::vcard2Bytes(properties);
}

void VCardExport::write(const pim::_Contact &contact)
{
    // Each card is built in memory first and handed over in a single write.
    contactfile::writeOrRaise(file, cardBytes(contact));
}

void VCardExport::uninit()
{
    const QString error = contactfile::close(file);
    // A first error stays; a later close error does not replace it.
    if (closeError.isEmpty())
        closeError = error;
}
